#include "answer_pieces.h"

#include "models.h"

#include <QStringEncoder>

namespace quillora::server {

namespace {
// Bytes decoded at a time: a piece is a few words, so one stretch usually
// holds several.
constexpr qsizetype kDecodeBytes = 256;
// The most UTF-8 a block holds.
constexpr qsizetype kBlockBytes = 4 * 1024;
} // namespace

AnswerPieces::AnswerPieces(const QString& text) {
    // Encoded a stretch at a time, each into one block: a long answer never
    // passes through a UTF-8 copy of the whole. A stretch of this many code
    // units takes at most kBlockBytes in UTF-8; the encoder carries a
    // surrogate pair cut at a stretch's end over to the next.
    constexpr qsizetype stretch = kBlockBytes / 3;
    QStringEncoder encoder(QStringEncoder::Utf8);
    for (qsizetype at = 0; at < text.size(); at += stretch) {
        QByteArray utf8 =
            encoder.encode(QStringView(text).sliced(at, std::min(stretch, text.size() - at)));
        if (!utf8.isEmpty())
            m_blocks.append(utf8);
    }
    if (encoder.hasError()) {
        m_blocks.clear();
        m_utf16 = text;
        return;
    }
    // A short answer stays one plain block; a longer one is kept compressed,
    // each block on its own so that one can be opened without the others.
    m_compressed = m_blocks.size() > 1;
    for (QByteArray& block : m_blocks) {
        if (m_compressed)
            block = qCompress(block);
        block.squeeze(); // both are made for the worst case
    }
    m_blocks.squeeze();
}

QByteArray AnswerPieces::block(qsizetype i) const {
    return m_compressed ? qUncompress(m_blocks.at(i)) : m_blocks.at(i);
}

bool AnswerPieces::atEnd() const {
    if (!m_utf16.isNull())
        return m_offset >= m_utf16.size();
    return m_ahead.isEmpty() && m_openDecoded >= m_open.size() && m_nextBlock >= m_blocks.size();
}

bool AnswerPieces::decodeMore() {
    if (m_openDecoded >= m_open.size()) {
        if (m_nextBlock >= m_blocks.size())
            return false;
        m_open = block(m_nextBlock++);
        m_openDecoded = 0;
    }
    const qsizetype n = std::min(kDecodeBytes, m_open.size() - m_openDecoded);
    m_ahead += m_decoder.decode(QByteArrayView(m_open).sliced(m_openDecoded, n));
    m_openDecoded += n;
    if (m_openDecoded >= m_open.size())
        m_open = QByteArray(); // a stream may wait long before the next block
    return true;
}

QString AnswerPieces::next() {
    if (!m_utf16.isNull()) {
        const qsizetype end = pieceEnd(m_utf16, m_offset);
        const QString piece = m_utf16.mid(m_offset, end - m_offset);
        m_offset = end;
        return piece;
    }
    // A piece is complete once a word follows it (its last blanks are then
    // all there), or at the end of the text.
    qsizetype end = pieceEnd(m_ahead, 0);
    while (end >= m_ahead.size() && decodeMore())
        end = pieceEnd(m_ahead, 0);
    const QString piece = m_ahead.left(end);
    m_ahead.remove(0, end);
    // A long word leaves a large buffer behind; the stream may last a while.
    if (m_ahead.capacity() > 8 * kDecodeBytes)
        m_ahead.squeeze();
    return piece;
}

QString AnswerPieces::text() const {
    if (!m_utf16.isNull())
        return m_utf16;
    QByteArray utf8;
    for (qsizetype i = 0; i < m_blocks.size(); ++i)
        utf8 += block(i);
    return QString::fromUtf8(utf8);
}

} // namespace quillora::server

#include "answer_pieces.h"

#include "models.h"

#include <QStringEncoder>

namespace quillora::server {

namespace {
// Bytes decoded at a time: a piece is a few words, so one stretch usually
// holds several.
constexpr qsizetype kDecodeBytes = 256;
} // namespace

AnswerPieces::AnswerPieces(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf8);
    m_utf8 = encoder.encode(text);
    if (encoder.hasError()) {
        m_utf8 = QByteArray();
        m_utf16 = text;
        return;
    }
    // The encoder reserves for the worst case (three bytes per code unit).
    m_utf8.squeeze();
}

bool AnswerPieces::atEnd() const {
    if (!m_utf16.isNull())
        return m_offset >= m_utf16.size();
    return m_ahead.isEmpty() && m_decoded >= m_utf8.size();
}

bool AnswerPieces::decodeMore() {
    if (m_decoded >= m_utf8.size())
        return false;
    const qsizetype n = std::min(kDecodeBytes, m_utf8.size() - m_decoded);
    // The decoder keeps a sequence cut at the stretch's end for the next one.
    m_ahead += m_decoder.decode(QByteArrayView(m_utf8).sliced(m_decoded, n));
    m_decoded += n;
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
    return m_utf16.isNull() ? QString::fromUtf8(m_utf8) : m_utf16;
}

} // namespace quillora::server

// A ready answer kept as compactly as it can be while it is streamed out in
// the pieces of textPieces, cut one at a time as their turn comes. A slow
// reader may keep a stream open for a long while; what the stream holds
// meanwhile is the answer in UTF-8, a long one compressed in blocks of a few
// KiB (one of them open at a time), plus the few words ahead of the next
// piece.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

namespace quillora::server {

class AnswerPieces {
public:
    explicit AnswerPieces(const QString& text);

    bool atEnd() const;
    // The next piece; empty at the end.
    QString next();
    // The whole text again, as it was given.
    QString text() const;

private:
    QByteArray block(qsizetype i) const;
    // Decodes the next stretch of the UTF-8 text into m_ahead; false when
    // all of it is decoded already.
    bool decodeMore();

    QList<QByteArray> m_blocks; // the UTF-8 text in blocks, compressed when m_compressed
    bool m_compressed = false;
    // A text holding a lone surrogate has no UTF-8 form; it is kept as it is.
    QString m_utf16;
    qsizetype m_nextBlock = 0; // the block to open after m_open
    QByteArray m_open;         // the block being decoded, uncompressed
    qsizetype m_openDecoded = 0;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_ahead;        // decoded, not yet handed out
    qsizetype m_offset = 0; // in m_utf16: where the next piece begins
};

} // namespace quillora::server

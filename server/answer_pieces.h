// A ready answer kept as compactly as it can be while it is streamed out in
// the pieces of textPieces, cut one at a time as their turn comes. A slow
// reader may keep a stream open for a long while; what the stream holds
// meanwhile is the answer in UTF-8 (about half its UTF-16 size for Latin
// text, and never more than 1.5 times) plus the few words ahead of the
// next piece.
#pragma once

#include <QByteArray>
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
    // Decodes the next stretch of the UTF-8 text into m_ahead; false when
    // all of it is decoded already.
    bool decodeMore();

    QByteArray m_utf8;
    // A text holding a lone surrogate has no UTF-8 form; it is kept as it is.
    QString m_utf16;
    qsizetype m_decoded = 0; // bytes of m_utf8 decoded into m_ahead so far
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_ahead;        // decoded, not yet handed out
    qsizetype m_offset = 0; // in m_utf16: where the next piece begins
};

} // namespace quillora::server

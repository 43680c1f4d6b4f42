#include "search_grams.h"

#include <QList>
#include <unordered_set>

namespace quillora::server {

namespace {
void appendHex(QByteArray& out, char32_t cp) {
    static const char digits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = digits[cp & 0xf];
        cp >>= 4;
    } while (cp);
    while (n)
        out.append(buf[--n]);
}

void appendToken(QByteArray& out, char32_t a, char32_t b, bool pair) {
    out.append('g');
    appendHex(out, a);
    if (pair) {
        out.append('x');
        appendHex(out, b);
    }
}
} // namespace

QList<char32_t> foldedCodePoints(const QString& text) {
    QList<char32_t> out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        char32_t cp = c.unicode();
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            cp = QChar::surrogateToUcs4(c, text[++i]);
        else if (c.isSurrogate())
            cp = 0xFFFD;
        out.append(QChar::toCaseFolded(cp));
    }
    return out;
}

QByteArray gramTokens(const QString& prompt, const QString& answer) {
    std::unordered_set<quint64> seen;
    QByteArray out;
    out.reserve((prompt.size() + answer.size()) * 4);
    // Key: bit 63 marks a pair; code points need 21 bits each.
    auto add = [&](char32_t a, char32_t b, bool pair) {
        const quint64 key = pair ? (quint64(1) << 63) | (quint64(a) << 21) | b : quint64(a);
        if (!seen.insert(key).second)
            return;
        if (!out.isEmpty())
            out.append(' ');
        appendToken(out, a, b, pair);
    };
    for (const QString* text : {&prompt, &answer}) {
        const QList<char32_t> cps = foldedCodePoints(*text);
        for (qsizetype i = 0; i < cps.size(); ++i) {
            add(cps[i], 0, false);
            if (i + 1 < cps.size())
                add(cps[i], cps[i + 1], true);
        }
    }
    return out;
}

QByteArray gramToken(const QString& keyword) {
    const QList<char32_t> cps = foldedCodePoints(keyword);
    QByteArray out;
    if (cps.size() == 1)
        appendToken(out, cps[0], 0, false);
    else if (cps.size() == 2)
        appendToken(out, cps[0], cps[1], true);
    return out;
}

QString trigramPhrase(const QString& keyword) {
    QString escaped = keyword;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace quillora::server

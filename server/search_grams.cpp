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

void appendToken(QByteArray& out, const char32_t* cps, qsizetype n) {
    out.append('g');
    for (qsizetype i = 0; i < n; ++i) {
        if (i)
            out.append('x');
        appendHex(out, cps[i]);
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
    out.reserve((prompt.size() + answer.size()) * 12);
    // Key: the length in the top two bits, then up to three 21-bit code points.
    auto add = [&](const char32_t* cps, qsizetype n) {
        quint64 key = quint64(n) << 62;
        for (qsizetype i = 0; i < n; ++i)
            key |= quint64(cps[i]) << (21 * i);
        if (!seen.insert(key).second)
            return;
        if (!out.isEmpty())
            out.append(' ');
        appendToken(out, cps, n);
    };
    for (const QString* text : {&prompt, &answer}) {
        const QList<char32_t> cps = foldedCodePoints(*text);
        for (qsizetype i = 0; i < cps.size(); ++i)
            for (qsizetype n = 1; n <= 3 && i + n <= cps.size(); ++n)
                add(cps.constData() + i, n);
    }
    return out;
}

QByteArray gramToken(const QString& keyword) {
    const QList<char32_t> cps = foldedCodePoints(keyword);
    QByteArray out;
    if (!cps.isEmpty() && cps.size() <= 3)
        appendToken(out, cps.constData(), cps.size());
    return out;
}

QString trigramPhrase(const QString& keyword) {
    QString escaped = keyword;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace quillora::server

#include "search_grams.h"

#include <QList>
#include <QSet>
#include <algorithm>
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

namespace {
// 21 bits per code point: the first in the high half, the second (0 for a
// one-character sequence; no text holds NUL) in the low one; the user above.
// With no code point at all it is the user's own key.
qint64 gramKey(qint64 userId, char32_t first, char32_t second) {
    return (userId << 42) | (qint64(first) << 21) | qint64(second);
}

qint64 trigramKey(const char32_t* cps) {
    return qint64(quint64(1) << 63 | quint64(cps[0]) << 42 | quint64(cps[1]) << 21 |
                  quint64(cps[2]));
}

// The most three-character sequences of a long keyword that are looked up:
// each is a list to read, and the texts found are read again anyway.
constexpr qsizetype kMaxKeywordTrigrams = 12;
} // namespace

QByteArray gramKeys(qint64 userId, const QString& prompt, const QString& answer) {
    if (userId <= 0 || userId >= kGramKeyUserLimit)
        return {};
    std::unordered_set<qint64> keys;
    keys.insert(gramKey(userId, 0, 0));
    for (const QString* text : {&prompt, &answer}) {
        const QList<char32_t> cps = foldedCodePoints(*text);
        for (qsizetype i = 0; i < cps.size(); ++i) {
            keys.insert(gramKey(userId, cps[i], 0));
            if (i + 1 < cps.size())
                keys.insert(gramKey(userId, cps[i], cps[i + 1]));
            if (i + 2 < cps.size())
                keys.insert(trigramKey(cps.constData() + i));
        }
    }
    QByteArray out;
    out.reserve(qsizetype(keys.size()) * 21 + 2);
    out.append('{');
    for (qint64 key : keys) {
        if (out.size() > 1)
            out.append(',');
        out.append(QByteArray::number(key));
    }
    out.append('}');
    return out;
}

std::optional<KeywordKeys> keywordKeys(qint64 userId, const QString& keyword) {
    const QList<char32_t> cps = foldedCodePoints(keyword);
    if (userId <= 0 || userId >= kGramKeyUserLimit || cps.isEmpty())
        return std::nullopt;
    KeywordKeys out;
    if (cps.size() <= 2) {
        out.keys.append(gramKey(userId, cps[0], cps.size() == 2 ? cps[1] : 0));
        out.exact = true;
        return out;
    }
    out.keys.append(gramKey(userId, 0, 0));
    out.exact = cps.size() == 3;
    // Spread over the keyword, its first and last sequences among them.
    const qsizetype count = cps.size() - 2;
    const qsizetype taken = std::min(count, kMaxKeywordTrigrams);
    for (qsizetype j = 0; j < taken; ++j) {
        const qsizetype i = taken == 1 ? 0 : j * (count - 1) / (taken - 1);
        const qint64 key = trigramKey(cps.constData() + i);
        if (!out.keys.contains(key))
            out.keys.append(key);
    }
    return out;
}

QByteArray keyArray(const QList<qint64>& keys) {
    QByteArray array = "{";
    for (qint64 key : keys) {
        if (array.size() > 1)
            array.append(',');
        array.append(QByteArray::number(key));
    }
    return array + '}';
}

QList<qint64> parseIdArray(const QByteArray& text) {
    QList<qint64> ids;
    ids.reserve(text.count(',') + 1);
    qint64 n = 0;
    bool inNumber = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            inNumber = true;
        } else if (inNumber) {
            ids.append(n);
            n = 0;
            inNumber = false;
        }
    }
    return ids;
}

QString foldedText(const QString& text) {
    const QList<char32_t> cps = foldedCodePoints(text);
    // Never a null string: an empty text is bound as '', not NULL.
    return cps.isEmpty() ? QStringLiteral("") : QString::fromUcs4(cps.constData(), cps.size());
}

namespace {
// Letters and digits of the scripts that separate words by spaces (up to
// Sinhala, and the extended Latin and Greek letters): Chinese, Japanese or
// Thai text has no words to find this way and is searched by its sequences.
bool isWordCodePoint(char32_t cp) {
    return (cp < 0x0E00 || (cp >= 0x1E00 && cp < 0x2000)) && QChar::isLetterOrNumber(cp);
}

// Word numbers go into the keys' first code point slot beyond Unicode's
// last code point (0x110000 on), the rest into the second slot; the last
// value of both is the key of a word numbered beyond that room.
constexpr qint64 kWordSlotBase = 0x110000;
constexpr qint64 kSlotMax = 0x1FFFFF;
constexpr qint64 kWordIdLimit = (kSlotMax - kWordSlotBase) << 21;

// The runs of word code points of folded text, each with whether a single
// space follows it up to the next run.
struct Run {
    qsizetype from, to;
    bool spaceAfter;
};
QList<Run> wordRuns(const QList<char32_t>& cps) {
    QList<Run> runs;
    for (qsizetype i = 0; i < cps.size();) {
        if (!isWordCodePoint(cps[i])) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < cps.size() && isWordCodePoint(cps[end]))
            ++end;
        const bool space =
            end + 1 < cps.size() && cps[end] == U' ' && isWordCodePoint(cps[end + 1]);
        runs.append({i, end, space});
        i = end;
    }
    return runs;
}

bool wordLength(qsizetype n) {
    return n >= kMinWordLength && n <= kMaxWordLength;
}
} // namespace

QStringList textWords(const QString& prompt, const QString& answer) {
    QStringList out;
    QSet<QString> seen;
    bool longRun = false;
    for (const QString* text : {&prompt, &answer}) {
        const QList<char32_t> cps = foldedCodePoints(*text);
        for (const Run& run : wordRuns(cps)) {
            if (run.to - run.from > kMaxWordLength) {
                longRun = true;
            } else if (wordLength(run.to - run.from)) {
                QString word = QString::fromUcs4(cps.constData() + run.from, run.to - run.from);
                if (!seen.contains(word)) {
                    seen.insert(word);
                    out.append(std::move(word));
                }
            }
        }
    }
    if (longRun)
        out.append(QStringLiteral(""));
    return out;
}

std::optional<QString> keywordWord(const QString& keyword) {
    const QList<char32_t> cps = foldedCodePoints(keyword);
    if (cps.size() < kMinWordLength || cps.size() > kMaxWordLength ||
        !std::all_of(cps.cbegin(), cps.cend(), isWordCodePoint))
        return std::nullopt;
    return QString::fromUcs4(cps.constData(), cps.size());
}

qint64 unkeyedWordKey(qint64 userId) {
    return gramKey(userId, char32_t(kSlotMax), char32_t(kSlotMax));
}

namespace {
// FNV-1a over the code points of both words and the space between them.
quint64 pairHash(const char32_t* a, qsizetype an, const char32_t* b, qsizetype bn) {
    quint64 h = 14695981039346656037ull;
    auto add = [&](char32_t cp) {
        for (int shift = 0; shift < 32; shift += 8) {
            h ^= (cp >> shift) & 0xff;
            h *= 1099511628211ull;
        }
    };
    for (qsizetype i = 0; i < an; ++i)
        add(a[i]);
    add(U' ');
    for (qsizetype i = 0; i < bn; ++i)
        add(b[i]);
    return h;
}

// Beyond every three-character key: the first slot from 0x110000 on.
qint64 pairKeyOf(quint64 h) {
    const quint64 high = (h >> 42) % quint64(kSlotMax - kWordSlotBase + 1);
    return qint64(quint64(1) << 63 | (quint64(kWordSlotBase) + high) << 42 |
                  (h & ((quint64(1) << 42) - 1)));
}
} // namespace

QList<qint64> wordPairKeys(const QString& prompt, const QString& answer) {
    QList<qint64> out;
    std::unordered_set<qint64> seen;
    for (const QString* text : {&prompt, &answer}) {
        const QList<char32_t> cps = foldedCodePoints(*text);
        const QList<Run> runs = wordRuns(cps);
        for (qsizetype r = 0; r + 1 < runs.size(); ++r) {
            const Run& a = runs[r];
            const Run& b = runs[r + 1];
            if (!a.spaceAfter || !wordLength(a.to - a.from) || !wordLength(b.to - b.from))
                continue;
            const qint64 key = pairKeyOf(pairHash(cps.constData() + a.from, a.to - a.from,
                                                  cps.constData() + b.from, b.to - b.from));
            if (seen.insert(key).second)
                out.append(key);
        }
    }
    return out;
}

qint64 wordPairKey(const QString& first, const QString& second) {
    const QList<char32_t> a = foldedCodePoints(first);
    const QList<char32_t> b = foldedCodePoints(second);
    return pairKeyOf(pairHash(a.constData(), a.size(), b.constData(), b.size()));
}

QStringList keywordPhraseWords(const QString& keyword) {
    const QList<char32_t> cps = foldedCodePoints(keyword);
    const QList<Run> runs = wordRuns(cps);
    if (runs.size() < 2 || runs.first().from != 0 || runs.last().to != cps.size())
        return {};
    QStringList words;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        // Runs joined by exactly one space, nothing else between them.
        if (!wordLength(run.to - run.from) || (r + 1 < runs.size() && !run.spaceAfter))
            return {};
        words.append(QString::fromUcs4(cps.constData() + run.from, run.to - run.from));
    }
    return words;
}

QString keysCondition(const KeywordKeys& keys, const QString& column) {
    QStringList parts;
    if (!keys.keys.isEmpty())
        parts.append(column + QStringLiteral(" @> CAST(? AS BIGINT[])"));
    for (qsizetype i = 0; i < keys.anyOf.size(); ++i)
        parts.append(column + QStringLiteral(" && CAST(? AS BIGINT[])"));
    return parts.join(QStringLiteral(" AND "));
}

bool matchesNothing(const KeywordKeys& keys) {
    return std::any_of(keys.anyOf.cbegin(), keys.anyOf.cend(),
                       [](const QList<qint64>& any) { return any.isEmpty(); });
}

QString wordKeySql() {
    return QStringLiteral("CASE WHEN s.id < %1 THEN (s.user_id << 42) | ((%2 + (s.id >> 21)) << "
                          "21) | (s.id & %3) ELSE (s.user_id << 42) | %4 END")
        .arg(kWordIdLimit)
        .arg(kWordSlotBase)
        .arg(kSlotMax)
        .arg((kSlotMax << 21) | kSlotMax);
}

QString textArray(const QStringList& items) {
    QString out = QStringLiteral("{");
    for (const QString& item : items) {
        if (out.size() > 1)
            out.append(QLatin1Char(','));
        out.append(QLatin1Char('"'));
        for (QChar c : item) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out.append(QLatin1Char('\\'));
            out.append(c);
        }
        out.append(QLatin1Char('"'));
    }
    return out + QLatin1Char('}');
}

QString trigramPhrase(const QString& keyword) {
    QString escaped = keyword;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The keyword as a LIKE pattern (escape character a backslash) that matches it literally.
QString likePattern(const QString& keyword) {
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (QChar c : keyword) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace quillora::server

// PostgreSQL: the entries' words (search_grams.h), written with an entry's
// row of keys and looked up for a keyword of four and more letters and
// digits, whose matches they then give exactly.
#include "storage.h"

#include "search_grams.h"

#include <QVariant>

namespace quillora::server {

void Storage::writeEntryKeys(qint64 userId, qint64 entryId, const QByteArray& keys,
                             const QString& prompt, const QString& answer) {
    // An account beyond the keys' room has no keys, and no words either.
    const QStringList words = keys.isEmpty() ? QStringList() : textWords(prompt, answer);
    const QString array = textArray(words);
    if (!words.isEmpty()) {
        // Only the words the user has never written yet; an entry written
        // meanwhile in another transaction may add the same word, which then
        // has two numbers, both found for it.
        QSqlQuery& w = prepared(QStringLiteral(
            "INSERT INTO search_words (user_id, word) SELECT ?, n.w FROM unnest(CAST(? AS "
            "TEXT[])) AS n(w) WHERE NOT EXISTS (SELECT 1 FROM search_words s WHERE s.user_id = ? "
            "AND s.word = n.w)"));
        w.addBindValue(userId);
        w.addBindValue(array);
        w.addBindValue(userId);
        exec(w, "index entry words");
        w.finish();
    }
    QSqlQuery& q = prepared(
        QStringLiteral("INSERT INTO entry_grams (entry_id, keys, words_indexed) SELECT ?, CAST(? "
                       "AS BIGINT[]) || ARRAY(SELECT %1 FROM search_words s WHERE s.user_id = ? "
                       "AND s.word = ANY(CAST(? AS TEXT[]))), true ON CONFLICT (entry_id) DO "
                       "UPDATE SET keys = EXCLUDED.keys, words_indexed = true")
            .arg(wordKeySql()));
    q.addBindValue(entryId);
    q.addBindValue(keys.isEmpty() ? QStringLiteral("{}") : QString::fromLatin1(keys));
    q.addBindValue(userId);
    q.addBindValue(array);
    exec(q, "index entry");
    q.finish();
}

std::optional<KeywordKeys> Storage::wordKeys(qint64 userId, const QString& word) {
    if (userId <= 0 || userId >= kGramKeyUserLimit)
        return std::nullopt;
    // The empty word first when the user has it (a run too long for a
    // word), then the keys of the words containing the keyword, one more
    // than may be looked up.
    QSqlQuery& q = prepared(
        QStringLiteral("(SELECT false, 0 FROM search_words WHERE user_id = ? AND word = '' LIMIT "
                       "1) UNION ALL (SELECT true, %1 FROM search_words s WHERE s.user_id = ? AND "
                       "s.word LIKE ? ESCAPE '\\' LIMIT %2)")
            .arg(wordKeySql())
            .arg(kMaxKeywordWords + 1));
    q.addBindValue(userId);
    q.addBindValue(userId);
    q.addBindValue(likePattern(word));
    exec(q, "search words");
    KeywordKeys out;
    out.exact = true;
    out.any = true;
    bool usable = true;
    const qint64 unkeyed = unkeyedWordKey(userId);
    while (usable && q.next()) {
        const qint64 key = q.value(1).toLongLong();
        usable = q.value(0).toBool() && key != unkeyed;
        out.keys.append(key);
    }
    q.finish();
    if (!usable || out.keys.size() > kMaxKeywordWords)
        return std::nullopt;
    return out;
}

std::optional<KeywordKeys> Storage::entryKeywordKeys(qint64 userId, const QString& keyword) {
    const SearchIndexState state = searchIndexState();
    const qsizetype length = foldedCodePoints(keyword).size();
    if (!state.grams || (length > 2 && !state.texts))
        return std::nullopt;
    if (state.words && length > 3)
        if (const std::optional<QString> word = keywordWord(keyword))
            if (std::optional<KeywordKeys> keys = wordKeys(userId, *word))
                return keys;
    return keywordKeys(userId, keyword);
}

} // namespace quillora::server

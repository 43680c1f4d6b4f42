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
    // The pairs of words go with the sequences' keys.
    QByteArray all = keys;
    if (!keys.isEmpty()) {
        all.chop(1); // the closing brace
        for (qint64 key : wordPairKeys(prompt, answer))
            all += ',' + QByteArray::number(key);
        all += '}';
    }
    QSqlQuery& q = prepared(
        QStringLiteral("INSERT INTO entry_grams (entry_id, keys, words_indexed) SELECT ?, CAST(? "
                       "AS BIGINT[]) || ARRAY(SELECT %1 FROM search_words s WHERE s.user_id = ? "
                       "AND s.word = ANY(CAST(? AS TEXT[]))), true ON CONFLICT (entry_id) DO "
                       "UPDATE SET keys = EXCLUDED.keys, words_indexed = true")
            .arg(wordKeySql()));
    q.addBindValue(entryId);
    q.addBindValue(keys.isEmpty() ? QStringLiteral("{}") : QString::fromLatin1(all));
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
    QList<qint64> found;
    bool usable = true;
    const qint64 unkeyed = unkeyedWordKey(userId);
    while (usable && q.next()) {
        const qint64 key = q.value(1).toLongLong();
        usable = q.value(0).toBool() && key != unkeyed;
        found.append(key);
    }
    q.finish();
    if (!usable || found.size() > kMaxKeywordWords)
        return std::nullopt;
    KeywordKeys out;
    out.anyOf.append(found);
    out.exact = true;
    return out;
}

std::optional<KeywordKeys> Storage::phraseKeys(qint64 userId, const QStringList& words) {
    if (userId <= 0 || userId >= kGramKeyUserLimit)
        return std::nullopt;
    // The user's words that may stand at either end: ending with the first
    // word (0), beginning with the last (2); the inner words are whole
    // words of the text. The empty word as for one word.
    QString firstPattern = likePattern(words.first());
    firstPattern.chop(1); // no '%' after it: the word ends with it
    QString lastPattern = likePattern(words.last());
    lastPattern.remove(0, 1); // no '%' before it
    QSqlQuery& q = prepared(
        QStringLiteral("(SELECT -1, '', 0 FROM search_words WHERE user_id = ? AND word = '' "
                       "LIMIT 1) UNION ALL (SELECT 0, s.word, %1 FROM search_words s WHERE "
                       "s.user_id = ? AND s.word LIKE ? ESCAPE '\\' LIMIT %2) UNION ALL "
                       "(SELECT 2, s.word, %1 FROM search_words s WHERE s.user_id = ? AND s.word "
                       "LIKE ? ESCAPE '\\' LIMIT %2)")
            .arg(wordKeySql())
            .arg(kMaxKeywordWords + 1));
    q.addBindValue(userId);
    q.addBindValue(userId);
    q.addBindValue(firstPattern);
    q.addBindValue(userId);
    q.addBindValue(lastPattern);
    exec(q, "search words");
    QStringList starts, ends;
    QList<qint64> startKeys;
    bool usable = true;
    const qint64 unkeyed = unkeyedWordKey(userId);
    while (usable && q.next()) {
        const int role = q.value(0).toInt();
        usable = role >= 0 && q.value(2).toLongLong() != unkeyed;
        if (role == 0) {
            starts.append(q.value(1).toString());
            startKeys.append(q.value(2).toLongLong());
        } else {
            ends.append(q.value(1).toString());
        }
    }
    q.finish();
    // A two-word phrase pairs a start with an end; a longer one a start with
    // its second word, and its last but one with an end.
    if (!usable || ends.size() > kMaxKeywordWords ||
        starts.size() * (words.size() == 2 ? ends.size() : 1) > kMaxKeywordWords)
        return std::nullopt;
    QList<qint64> firstPairs, lastPairs;
    if (words.size() == 2) {
        for (const QString& a : std::as_const(starts))
            for (const QString& b : std::as_const(ends))
                firstPairs.append(wordPairKey(a, b));
    } else {
        for (const QString& a : std::as_const(starts))
            firstPairs.append(wordPairKey(a, words[1]));
        for (const QString& b : std::as_const(ends))
            lastPairs.append(wordPairKey(words[words.size() - 2], b));
    }
    KeywordKeys out;
    // A start word of the user's first: its key is the user's alone.
    out.anyOf.append(startKeys);
    out.anyOf.append(firstPairs);
    if (words.size() > 2)
        out.anyOf.append(lastPairs);
    return out;
}

std::optional<KeywordKeys> Storage::entryKeywordKeys(qint64 userId, const QString& keyword) {
    const SearchIndexState state = searchIndexState();
    const qsizetype length = foldedCodePoints(keyword).size();
    if (!state.grams || (length > 2 && !state.texts))
        return std::nullopt;
    if (state.words && length > 3) {
        if (const std::optional<QString> word = keywordWord(keyword)) {
            if (std::optional<KeywordKeys> keys = wordKeys(userId, *word))
                return keys;
        } else if (const QStringList words = keywordPhraseWords(keyword); !words.isEmpty()) {
            if (std::optional<KeywordKeys> keys = phraseKeys(userId, words))
                return keys;
        }
    }
    return keywordKeys(userId, keyword);
}

} // namespace quillora::server

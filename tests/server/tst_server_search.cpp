// Search with remembered results against a model of the user's entries,
// through a random sequence of additions, deletions, deleted notebooks and
// bulk imports (more changes at once than the change log keeps), on SQLite
// and on PostgreSQL. Two storages with caches of their own stand for two
// server processes on one database; one of them searches rarely, so its
// lists are many changes behind.
#include "search_cache.h"
#include "server_test_support.h"
#include "storage.h"

#include <QSqlQuery>
#include <QTest>
#include <map>
#include <random>

using namespace quillora::server;

class ServerSearchTest : public QObject {
    Q_OBJECT

    struct Model {
        qint64 notebookId;
        QString prompt;
        QString answer;
    };

    static QString randomText(std::mt19937& rng) {
        static const QString alphabet = QStringLiteral("aAbB矩阵%_ q");
        QString out;
        const int n = 1 + int(rng() % 13);
        for (int i = 0; i < n; ++i)
            out.append(alphabet.at(qsizetype(rng() % alphabet.size())));
        return out;
    }

    static QList<qint64> expected(const std::map<qint64, Model>& entries, const QString& keyword) {
        const QString k = keyword.toCaseFolded();
        QList<qint64> out;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->second.prompt.toCaseFolded().contains(k) ||
                it->second.answer.toCaseFolded().contains(k))
                out.append(it->first);
        return out;
    }

    static bool open(Storage& s, bool migrate) {
        QString error;
        const bool ok = s.open(&error) && (!migrate || s.migrate(&error));
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok;
    }

    static std::unique_ptr<qtest::PostgresDatabase>
    databaseFor(const QString& kind, const QTemporaryDir& dir, QString* url) {
        *url = QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/search.sqlite3");
        if (kind != QLatin1String("postgres"))
            return nullptr;
        auto pg = std::make_unique<qtest::PostgresDatabase>();
        *url = pg->url();
        return pg;
    }

private slots:
    void databases_data() {
        QTest::addColumn<QString>("database");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    // Keywords of one and two characters, which the indexes of short
    // sequences serve, find exactly the entries whose prompt or answer holds
    // them (simple case folding): Latin, Greek and Chinese text, sequences
    // that would span the prompt and the answer, characters beyond the BMP,
    // wildcards and blanks as plain characters. On PostgreSQL the same holds
    // while the index of an older database is still being filled, and after.
    void shortKeywordsMatchSubstrings_data() { databases_data(); }
    void shortKeywordsMatchSubstrings() {
        QFETCH(QString, database);
        QTemporaryDir dir;
        QString url;
        const auto pg = databaseFor(database, dir, &url);
        if (pg && url.isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL tests skipped: ") + pg->problem()));
        Storage s(url, QStringLiteral("short-keywords"));
        QVERIFY(open(s, true));
        const QList<QPair<QString, QString>> texts{
            {"Machine learning 机器学习", "梯度下降 gradient"},
            {"机器学", "习题 AI"},       // 学习 only across prompt and answer
            {"ΟΔΟΣ", "Straße 100% a_b"}, // Σ folds to σ
            {"οδος", "strasse"},         // final ς folds to σ too
            {"emoji 😀 here", "x😀y"},
            {"ai", "能量守恒"},
            {"", "函数 f(x)"},
            {"QQ", "q q"},
        };
        const QStringList keywords{"学",   "学习", "习题", "器学", "ai", "AI",   "Ai", "σ",
                                   "ς",    "Σ",    "ß",    "ss",   "SS", "%",    "_",  "0%",
                                   "😀",    "x😀",   "😀y",   "q",    "q ", " q",   "qq", "能量",
                                   "量守", "f(",   "(x",   "x)",   "zz", "习机", "a_", " "};
        const auto user = s.createUser("short@example.com", "short@example.com", "u", "x", 1);
        const auto other = s.createUser("other@example.com", "other@example.com", "o", "x", 1);
        QVERIFY(user && other);
        const qint64 nb = s.createNotebook(*user, "nb", 1)->id;
        const qint64 theirs = s.createNotebook(*other, "nb", 1)->id;
        std::map<qint64, Model> entries;
        for (const auto& [prompt, answer] : texts) {
            const auto e = s.addEntry(*user, nb, "m", prompt, answer, {}, 1);
            QVERIFY(e);
            entries[e->id] = {nb, prompt, answer};
            s.addEntry(*other, theirs, "m", prompt, answer, {}, 1); // never found for user
        }
        // An answer changed afterwards is found by its new text only.
        const qint64 changed = entries.begin()->first;
        QVERIFY(s.updateEntryAnswer(*user, changed, "Σ σ 新答案"));
        entries[changed].answer = "Σ σ 新答案";
        auto compare = [&](Storage& by, const char* when, const QStringList& skipped = {}) {
            for (const QString& keyword : keywords) {
                if (skipped.contains(keyword))
                    continue;
                const QList<qint64> want = expected(entries, keyword);
                const EntryPage got = by.search(*user, keyword, 1, 100);
                QList<qint64> ids;
                for (const EntryRecord& e : got.entries)
                    ids.append(e.id);
                if (ids != want || got.total != want.size())
                    qWarning("%s: keyword \"%s\": %lld found, %lld expected", when,
                             qPrintable(keyword), qint64(ids.size()), qint64(want.size()));
                QCOMPARE(ids, want);
            }
        };
        try {
            compare(s, "indexed as written");
            if (!pg)
                return;
            QVERIFY(!s.searchIndexMissing());
            // A database from before the index: its rows are filled in
            // batches while searches (by a server started meanwhile) go on.
            QSqlQuery wipe(QSqlDatabase::database("short-keywords"));
            QVERIFY(wipe.exec("DELETE FROM entry_grams"));
            QVERIFY(wipe.exec("UPDATE search_index_state SET grams_complete = false"));
            Storage fresh(url, QStringLiteral("short-keywords-fresh"));
            QVERIFY(open(fresh, false));
            QVERIFY(fresh.searchIndexMissing());
            // Without the index PostgreSQL's own case rules apply, which do
            // not take a final ς for σ.
            compare(fresh, "before the fill", {"σ", "ς", "Σ"});
            Storage filler(url, QStringLiteral("short-keywords-filler"));
            QVERIFY(open(filler, false));
            QVERIFY(filler.claimSearchIndexFill());
            qint64 after = 0;
            for (int batch = 0; batch < 20 && filler.searchIndexMissing(); ++batch)
                filler.fillEntryIndex(&after, 3);
            QVERIFY(!filler.searchIndexMissing());
            QVERIFY(!fresh.searchIndexMissing());
            compare(fresh, "after the fill");
        } catch (const StorageError& e) {
            QFAIL(e.what());
        }
    }

    // Keywords of every length find exactly the entries, and the
    // conversation prompts and answers, that hold them (simple case
    // folding): one to three characters straight from the index, longer
    // ones read again in the candidates' texts. Wildcards and the escape
    // character are plain characters; sequences across the prompt and the
    // answer are not in either. On PostgreSQL the same holds while the index
    // of an older database is still being filled, and after.
    void everyKeywordLengthMatchesSubstrings_data() { databases_data(); }
    void everyKeywordLengthMatchesSubstrings() {
        QFETCH(QString, database);
        QTemporaryDir dir;
        QString url;
        const auto pg = databaseFor(database, dir, &url);
        if (pg && url.isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL tests skipped: ") + pg->problem()));
        Storage s(url, QStringLiteral("every-length"));
        QVERIFY(open(s, true));
        const QList<QPair<QString, QString>> texts{
            {"Machine learning 机器学习算法", "梯度下降 gradient descent, 100% sure"},
            {"机器学", "习算法 AI"}, // 机器学习 only across prompt and answer
            {"ΟΔΟΣ Straße", "a_b a%b a\\b C:\\path\\to"},
            {"οδος strasse", "MATRIX eigenvalue"},
            {"emoji 😀😀 here", "x😀y matrices"},
            {"", "函数 f(x) = x\\_1"},
            {"the theorem", "ThE end; in the matrix"},
            {"quantum", "mechanics"}, // quantum mechanics only across
            {"aaaa", "aaa"},
            {"Théorème de Pythagore", "naïve café, version 2024"},
            {"linear algebra basics", "basic linear  algebras"},
        };
        const QStringList greek{"οδος", "ΟΔΟΣ", "δοσ", "ος s"};
        const QStringList keywords =
            QStringList{"a", "%", "_", "\\", "ma", "a_", "a%", "\\b", "\\_", "the", "THE", "a\\b",
                        "机器学", "学习算", "f(x", "😀😀", "x😀y", "aaaa", "aaaaa", "matrix", "MaTrIx",
                        "matrices", "eigenvalue", "100% sure", "gradient descent", "机器学习算法",
                        "机器学习", "quantum mechanics", "c:\\path", "\\path\\to", "a_b a%b",
                        "x\\_1", "%b a", "straße", "zebra", "不存在的词", "in the matrix",
                        "e theorem", "算法 ai",
                        // one word, or inside one
                        "atri", "ATRICES", "eigenval", "envalue", "strass", "mechanic", "descent",
                        "théorème", "HÉOR", "café", "2024", "needle", "zzneedle",
                        // phrases of words, whole or cut at the ends
                        "linear algebra basics", "near algebra basi", "LINEAR ALGEBRAS",
                        "linear algebra", "algebra basic", "basic linear", "inear algebr",
                        "οδοσ straße", "achine learning", "mechanics quantum"} +
            greek;
        const auto user = s.createUser("every@example.com", "every@example.com", "u", "x", 1);
        const auto other = s.createUser("else@example.com", "else@example.com", "o", "x", 1);
        QVERIFY(user && other);
        try {
            const qint64 nb = s.createNotebook(*user, "nb", 1)->id;
            const qint64 theirs = s.createNotebook(*other, "nb", 1)->id;
            const qint64 conversation = s.createConversation(*user, "c", "new", {"m"}, 1)->id;
            const qint64 theirConversation = s.createConversation(*other, "c", "new", {"m"}, 1)->id;
            std::map<qint64, Model> entries;
            // The conversation texts in the order written: "t<turn id>" for a
            // prompt, "a<answer id>" for an answer.
            QList<QPair<QString, QString>> conversationTexts;
            for (const auto& [prompt, answer] : texts) {
                const auto e = s.addEntry(*user, nb, "m", prompt, answer, {}, 1);
                QVERIFY(e);
                entries[e->id] = {nb, prompt, answer};
                s.addEntry(*other, theirs, "m", prompt, answer, {}, 1); // never found for user
                for (const auto& [who, in] :
                     {std::pair{*user, conversation}, std::pair{*other, theirConversation}}) {
                    const TurnOutcome turn = s.addTurn(who, in, prompt, "[]", {}, 1, 1000);
                    QCOMPARE(turn.result, TurnOutcome::Result::Added);
                    StoredAnswer a;
                    a.id = s.reserveAnswerIds(1);
                    a.userId = who;
                    a.turnId = turn.turn.id;
                    a.model = "m";
                    a.outcome.state = AnswerState::Complete;
                    a.outcome.text = answer;
                    a.createdMs = 1;
                    s.storeAnswers({a});
                    if (who == *user) {
                        conversationTexts.append({"t" + QString::number(turn.turn.id), prompt});
                        conversationTexts.append({"a" + QString::number(a.id), answer});
                    }
                }
            }
            auto compare = [&](Storage& by, const char* when, const QStringList& skipped) {
                for (const QString& keyword : keywords) {
                    if (skipped.contains(keyword))
                        continue;
                    const QList<qint64> want = expected(entries, keyword);
                    const EntryPage got = by.search(*user, keyword, 1, 100);
                    QList<qint64> ids;
                    for (const EntryRecord& e : got.entries)
                        ids.append(e.id);
                    if (ids != want || got.total != want.size())
                        qWarning("%s: entries, keyword \"%s\": %lld found, %lld expected", when,
                                 qPrintable(keyword), qint64(ids.size()), qint64(want.size()));
                    QCOMPARE(ids, want);
                    QCOMPARE(got.total, qint64(want.size()));

                    QStringList wantHits;
                    const QString k = keyword.toCaseFolded();
                    for (auto it = conversationTexts.crbegin(); it != conversationTexts.crend();
                         ++it)
                        if (it->second.toCaseFolded().contains(k))
                            wantHits.append(it->first);
                    const ConversationHitPage hits = by.searchConversations(*user, keyword, 1, 100);
                    QStringList gotHits;
                    for (const ConversationHit& h : hits.hits)
                        gotHits.append(h.answerId ? "a" + QString::number(*h.answerId)
                                                  : "t" + QString::number(h.turnId));
                    if (gotHits != wantHits)
                        qWarning("%s: conversations, keyword \"%s\": %s found, %s expected", when,
                                 qPrintable(keyword), qPrintable(gotHits.join(',')),
                                 qPrintable(wantHits.join(',')));
                    QCOMPARE(gotHits, wantHits);
                    QCOMPARE(hits.total, qint64(wantHits.size()));
                    // Smaller pages are slices of the same lists, one past the end empty.
                    for (const qint64 size : {1, 3}) {
                        for (qint64 page = 1; (page - 2) * size < qint64(want.size()); ++page) {
                            const EntryPage part = by.search(*user, keyword, page, size);
                            QList<qint64> partIds;
                            for (const EntryRecord& e : part.entries)
                                partIds.append(e.id);
                            QCOMPARE(partIds, want.mid((page - 1) * size, size));
                            QCOMPARE(part.total, qint64(want.size()));
                        }
                        for (qint64 page = 1; (page - 2) * size < qint64(wantHits.size()); ++page) {
                            const ConversationHitPage part =
                                by.searchConversations(*user, keyword, page, size);
                            QStringList partHits;
                            for (const ConversationHit& h : part.hits)
                                partHits.append(h.answerId ? "a" + QString::number(*h.answerId)
                                                           : "t" + QString::number(h.turnId));
                            QCOMPARE(partHits, wantHits.mid((page - 1) * size, size));
                            QCOMPARE(part.total, qint64(wantHits.size()));
                        }
                    }
                }
            };
            // A run of letters too long for a word: the user's words no
            // longer serve the search, which still finds what is inside it.
            auto addLongRun = [&] {
                const QString longRun = QString(70, QLatin1Char('z')) + QStringLiteral("needle");
                const auto e = s.addEntry(*user, nb, "m", "long", longRun, {}, 1);
                QVERIFY(e);
                entries[e->id] = {nb, "long", longRun};
            };
            compare(s, "indexed as written", {});
            if (!pg) {
                addLongRun();
                compare(s, "with a run too long for a word", {});
                return;
            }
            QVERIFY(!s.searchIndexMissing());
            // A database from before the index of long keywords: the rows
            // are filled in batches while a server started meanwhile searches.
            QSqlQuery wipe(QSqlDatabase::database("every-length"));
            QVERIFY(wipe.exec("DELETE FROM entry_texts"));
            QVERIFY(wipe.exec("DELETE FROM conversation_grams"));
            QVERIFY(wipe.exec("DELETE FROM conversation_texts"));
            // Rows of the previous version held the keys of one- and two-
            // character sequences only (positive, with a sequence).
            QVERIFY(wipe.exec("UPDATE entry_grams SET keys = ARRAY(SELECT k FROM unnest(keys) k "
                              "WHERE k > 0 AND k & ((CAST(1 AS BIGINT) << 42) - 1) <> 0 AND "
                              "(k >> 21) & 2097151 < 1114112), words_indexed = false"));
            QVERIFY(wipe.exec("DELETE FROM search_words"));
            QVERIFY(wipe.exec("UPDATE search_index_state SET texts_complete = false, "
                              "words_complete = false, conversations_complete = false"));
            Storage fresh(url, QStringLiteral("every-length-fresh"));
            QVERIFY(open(fresh, false));
            QVERIFY(fresh.searchIndexMissing());
            // Without the index PostgreSQL's own case rules apply, which do
            // not take a final ς for σ.
            compare(fresh, "before the fill", greek);
            Storage filler(url, QStringLiteral("every-length-filler"));
            QVERIFY(open(filler, false));
            QVERIFY(filler.claimSearchIndexFill());
            qint64 afterEntry = 0, afterTurn = 0, afterAnswer = 0;
            for (int batch = 0; batch < 100 && filler.searchIndexMissing(); ++batch) {
                if (filler.entryIndexMissing())
                    filler.fillEntryIndex(&afterEntry, 4);
                else
                    filler.fillConversationIndex(&afterTurn, &afterAnswer, 4);
            }
            QVERIFY(!filler.searchIndexMissing());
            QVERIFY(!fresh.searchIndexMissing());
            compare(fresh, "after the fill", {});
            addLongRun();
            compare(fresh, "with a run too long for a word", {});
        } catch (const StorageError& e) {
            QFAIL(e.what());
        }
    }

    void matchesModel_data() {
        QTest::addColumn<QString>("database");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }

    void matchesModel() {
        QFETCH(QString, database);
        QTemporaryDir dir;
        std::unique_ptr<qtest::PostgresDatabase> pg;
        QString url = QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/search.sqlite3");
        if (database == QLatin1String("postgres")) {
            pg = std::make_unique<qtest::PostgresDatabase>();
            if (pg->url().isEmpty())
                QSKIP(qPrintable(QStringLiteral("PostgreSQL tests skipped: ") + pg->problem()));
            url = pg->url();
        }
        Storage writer(url, QStringLiteral("search-writer"));
        Storage often(url, QStringLiteral("search-often"));
        Storage rarely(url, QStringLiteral("search-rarely"));
        QVERIFY(open(writer, true));
        QVERIFY(open(often, false));
        QVERIFY(open(rarely, false));
        often.setSearchCache(std::make_shared<SearchCache>(1 << 20));
        rarely.setSearchCache(std::make_shared<SearchCache>(1 << 20));

        const QStringList keywords{"a",   "B",    "ab",   "矩",    "矩阵",   "%",   "_",
                                   "a%_", "abab", "阵 q", "AbA矩", "b矩阵%", "q q", "zzzz"};
        std::mt19937 rng(20250421);
        std::map<qint64, Model> entries;
        QList<qint64> notebooks;
        try {
            const auto user = writer.createUser("s@example.com", "s@example.com", "s", "x", 1);
            const auto bystander = writer.createUser("t@example.com", "t@example.com", "t", "x", 1);
            QVERIFY(user && bystander);
            const qint64 theirs = writer.createNotebook(*bystander, "theirs", 1)->id;
            for (int i = 0; i < 3; ++i)
                notebooks.append(writer.createNotebook(*user, "nb", 1)->id);

            auto check = [&](Storage& s, const char* who, int step) {
                const QString& keyword = keywords.at(qsizetype(rng() % keywords.size()));
                const QList<qint64> want = expected(entries, keyword);
                const qint64 page = 1 + qint64(rng() % 3);
                const EntryPage got = s.search(*user, keyword, page, 6);
                QList<qint64> gotIds;
                for (const EntryRecord& e : got.entries)
                    gotIds.append(e.id);
                const QList<qint64> wantIds = want.mid((page - 1) * 6, 6);
                const bool same = got.total == want.size() && gotIds == wantIds;
                if (!same)
                    qWarning("step %d, %s, keyword \"%s\", page %lld: total %lld (want %lld)", step,
                             who, qPrintable(keyword), page, got.total, qint64(want.size()));
                return same;
            };

            for (int step = 0; step < 160; ++step) {
                const unsigned op = rng() % 10;
                if (step == 60 || step == 120) {
                    // More changes in one go than the log keeps.
                    QList<EntryRecord> batch;
                    for (int i = 0; i < 300; ++i)
                        batch.append({0, 0, "m", randomText(rng), randomText(rng), {}, 1});
                    const qint64 nb = notebooks.at(qsizetype(rng() % notebooks.size()));
                    QVERIFY(writer.importEntries(*user, nb, batch));
                    entries.clear();
                    // Imports report no ids: read the whole state back once.
                    for (qint64 n : std::as_const(notebooks)) {
                        const auto pageOf = writer.entriesPage(*user, n, 1, 100000);
                        for (const EntryRecord& e : pageOf->entries)
                            entries[e.id] = {n, e.prompt, e.answer};
                    }
                } else if (op < 5) {
                    const qint64 nb = notebooks.at(qsizetype(rng() % notebooks.size()));
                    const QString prompt = randomText(rng);
                    const QString answer = randomText(rng);
                    const auto e = writer.addEntry(*user, nb, "m", prompt, answer, {}, 1);
                    QVERIFY(e);
                    entries[e->id] = {nb, prompt, answer};
                } else if (op < 7 && !entries.empty()) {
                    auto it = entries.begin();
                    std::advance(it, rng() % entries.size());
                    QVERIFY(writer.deleteEntry(*user, it->first));
                    entries.erase(it);
                } else if (op == 7) {
                    const qsizetype i = qsizetype(rng() % notebooks.size());
                    QVERIFY(writer.deleteNotebook(*user, notebooks.at(i)));
                    std::erase_if(entries, [&](const auto& e) {
                        return e.second.notebookId == notebooks[i];
                    });
                    notebooks[i] = writer.createNotebook(*user, "nb", 1)->id;
                } else if (op == 8) {
                    // Another user's writes change nothing for this one.
                    writer.addEntry(*bystander, theirs, "m", "a ab 矩阵 % _", "abab", {}, 1);
                }
                for (int i = 0; i < 3; ++i)
                    QVERIFY(check(often, "often", step));
                if (step % 7 == 0)
                    QVERIFY(check(rarely, "rarely", step));
            }
        } catch (const StorageError& e) {
            QFAIL(e.what());
        }
    }
};

QTEST_GUILESS_MAIN(ServerSearchTest)
#include "tst_server_search.moc"

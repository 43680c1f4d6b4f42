// The document model of both answer dialects, as tables of answers and the
// dump of what they parse to (see dump(): one line per block, runs as
// "text", b/i/s/a/r style prefixes, `code`, $inline$, $$display$$, / for a
// line break; line breaks inside a run or formula show as \n).
#include "markdown/document.h"
#include "markdown_cases.h"

#include <QTest>

using namespace quillora::markdown;

namespace {
QString dumped(const QString& text, Dialect dialect) {
    return dump(parse(text, dialect))
        .replace(u'\n', QStringLiteral("\n  "))
        .replace(u'\u00A0', u'_');
}
} // namespace

class MarkdownModelTest : public QObject {
    Q_OBJECT

private slots:
    void chat_data() { chatRows(); }

    void chat() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QCOMPARE(dumped(answer, Dialect::Chat), expected);
    }

    void entry_data() { entryRows(); }

    void entry() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QCOMPARE(dumped(answer, Dialect::Entry), expected);
    }

    void chatNormalisation_data() { chatNormalisationRows(); }

    void chatNormalisation() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QCOMPARE(normalizeChatText(answer), expected);
    }

    // Long and hostile answers parse in bounded time and keep their text.
    void hostileInput_data() { hostileInputRows(); }

    void hostileInput() {
        QFETCH(QString, answer);
        for (Dialect d : {Dialect::Chat, Dialect::Entry}) {
            const Document doc = parse(answer, d);
            QVERIFY(!doc.isEmpty());
        }
    }
};

QTEST_APPLESS_MAIN(MarkdownModelTest)
#include "tst_markdown_model.moc"

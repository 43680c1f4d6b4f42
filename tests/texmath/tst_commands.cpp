// The command tables: every name is listed once. The lookup is built from the
// rows of many family files, and a name listed twice would quietly lose one of
// its rows.
#include "parse/commands.h"

#include <QtTest>

class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void everyNameListedOnce() {
        QStringList repeated;
        for (const std::string_view name : texmath::detail::repeatedCommandNames())
            repeated << QString::fromUtf8(name.data(), qsizetype(name.size()));
        QCOMPARE(repeated, QStringList());
    }

    void namesAreFound() {
        for (const char32_t* name : {U"frac", U"alpha", U"text", U"color", U"begin", U"sum"})
            QVERIFY2(texmath::detail::findCommand(name) != nullptr,
                     qPrintable(QString::fromUcs4(name)));
        QCOMPARE(texmath::detail::findCommand(U"nosuchcommand"), nullptr);
    }
};

QTEST_APPLESS_MAIN(TestCommands)
#include "tst_commands.moc"

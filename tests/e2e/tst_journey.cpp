// The whole product as one: a new user's first session through every screen,
// against the real server.
#include "app_fixture.h"
#include "journey.h"

#include <QTest>

class JourneyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }

    void firstSessionThroughEveryScreen() {
        Journey journey;
        QVERIFY2(journey.run(), qPrintable(journey.failure()));
    }
};

QTEST_MAIN(JourneyTest)
#include "tst_journey.moc"

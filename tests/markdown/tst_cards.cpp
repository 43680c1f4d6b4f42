// The entry card and the card grid from the client's QML module: slot
// geometry, only visible cards alive, what a card shows, and the "View" button.
#include "quillora_application.h"
#include "widgets/answer_view.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {
// Items below root in the item tree (delegates are not QObject children of their view).
void collect(QQuickItem* root, QList<QQuickItem*>& out) {
    // A parent is listed before its children, so the first match in a search is the outermost one
    // of its branch.
    for (QQuickItem* child : root->childItems()) {
        out << child;
        collect(child, out);
    }
}

// A null root gives an empty list, so the result of slotOf() can be passed straight in.
// isVisible() is also false below a hidden parent, but it does not tell whether an item is
// scrolled out of view.
QList<QQuickItem*> visibleNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> all;
    QList<QQuickItem*> result;
    if (!root)
        return result;
    collect(root, all);
    for (QQuickItem* item : all)
        if (item->objectName() == name && item->isVisible())
            result << item;
    return result;
}
} // namespace

// Each test calls open() itself, with the number of records it needs; cleanup() takes down what
// open() and makeRecords() built.
class CardsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by the test and filled by makeRecords(). The QML side holds plain pointers to them, so
    // they have to outlive the window.
    QList<QQmlPropertyMap*> m_records;
    QQuickItem* m_view = nullptr; // the GridView

    // Records are appended to m_records, so index i there is record i only for the first call in a
    // test; a second call continues behind the first. The optional fill runs after the defaults
    // and can replace them.
    QVariantList makeRecords(int count,
                             const std::function<void(QQmlPropertyMap&, int)>& fill = {}) {
        QVariantList list;
        for (int i = 0; i < count; ++i) {
            auto* r = new QQmlPropertyMap(this);
            r->insert(QStringLiteral("api_name"), QStringLiteral("model-%1").arg(i));
            r->insert(QStringLiteral("prompt"), QStringLiteral("Prompt %1").arg(i));
            r->insert(QStringLiteral("answer"),
                      QStringLiteral("Answer **%1** with $x^%1$.").arg(i));
            if (fill)
                fill(*r, i);
            m_records << r;
            // Wrapped as QObject*, so QML reads the fields as properties of the shared object and
            // not from a copy.
            list << QVariant::fromValue<QObject*>(r);
        }
        return list;
    }

    // A failed check leaves open() but not its caller. That is why the tests ask
    // currentTestFailed() right after it, before they touch m_window or m_view.
    void open(int count, const std::function<void(QQmlPropertyMap&, int)>& fill = {},
              int cardsPerFrame = 0) {
        const QVariantList list = makeRecords(count, fill);
        m_engine = std::make_unique<QQmlEngine>();
        // Has to be set before the component is loaded, as the imports of the scene are resolved
        // then.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(m_engine.get(),
                                QUrl::fromLocalFile(QFINDTESTDATA("cards_scene.qml")));
        QObject* object = component.create();
        QVERIFY2(object, qPrintable(component.errorString()));
        // Set before the records, so that the limit already holds for the first cards.
        object->property("grid").value<QObject*>()->setProperty("cardsPerFrame", cardsPerFrame);
        object->setProperty("records", list);
        // From here on the window is owned by the test. The cast gives null if the root of the
        // scene is not a window.
        m_window.reset(qobject_cast<QQuickWindow*>(object));
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view = m_window->findChild<QQuickItem*>(QStringLiteral("cardGridView"));
        QVERIFY(m_view);
    }

    // A slot is recognised by having both a position and a record property, since the delegates
    // are not found by name. Returns null while the slot does not exist, so tests wait with
    // QTRY_VERIFY(slotOf(n)).
    QQuickItem* slotOf(int index) {
        QList<QQuickItem*> all;
        collect(m_view, all);
        for (QQuickItem* item : all) {
            const QVariant p = item->property("position");
            if (p.isValid() && item->property("record").isValid() && p.toInt() == index &&
                item->isVisible())
                return item;
        }
        return nullptr;
    }

private slots:
    // Runs once, before open() creates the first engine.
    void initTestCase() { QuilloraApplication::prepareProcess(); }

    // The window and the engine go first: bindings on the cards read the records, which must not
    // be deleted under them.
    void cleanup() {
        m_window.reset();
        m_engine.reset();
        qDeleteAll(m_records);
        m_records.clear();
    }

    void threeColumnsWithGapsOfFour() {
        // Two full rows and one card, so that the start of a third row is checked too.
        open(7);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(slotOf(6));
        // The window is 1000 wide and 16 is four gaps of 4: one at each side and two between the
        // columns. (1000 - 16) / 3 gives cards of 328.
        const qreal cardWidth = std::floor((1000 - 16) / 3.0);
        for (int i = 0; i < 7; ++i) {
            QQuickItem* slot = slotOf(i);
            QVERIFY(slot);
            // Mapped to the window, because the slot's own position is relative to its parent
            // inside the grid.
            const QPointF at = slot->mapToItem(m_window->contentItem(), QPointF(0, 0));
            QCOMPARE(slot->height(), 200.0);
            QCOMPARE(slot->width(), cardWidth);
            // Card 5 is in column 2 of row 1: x = 4 + 2 * 332 = 668 and y = 4 + 204 = 208. Its
            // right edge is at 996, which leaves the last gap of 4.
            QCOMPARE(at.x(), 4 + (i % 3) * (cardWidth + 4));
            QCOMPARE(at.y(), 4.0 + (i / 3) * 204);
        }
    }

    void onlyVisibleCardsAreAlive() {
        open(1000);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(!visibleNamed(m_view, "entryCardViewButton").isEmpty());
        // 700 high: rows of 204 from 4, so 4 rows of 3 are in view; the grid
        // may start the next row, but of 1000 records only a dozen cards live.
        const int live = int(visibleNamed(m_view, "entryCardViewButton").size());
        // Rows start at 4, 208, 412 and 616, which makes 12 cards; the next row, at 820, would
        // make 15.
        QVERIFY2(live >= 10 && live <= 15, qPrintable(QString::number(live)));
        QMetaObject::invokeMethod(m_view, "positionViewAtEnd");
        QTRY_VERIFY(slotOf(999));
        // The first slot must go, not only the last one come; otherwise cards would pile up while
        // scrolling.
        QTRY_VERIFY(!slotOf(0));
        QVERIFY(visibleNamed(m_view, "entryCardViewButton").size() <= 15);
    }

    void cardShowsTheEntry() {
        open(2, [](QQmlPropertyMap& r, int i) {
            if (i == 1) {
                r.insert(QStringLiteral("answer"), QVariant()); // missing answer: empty area
                r.insert(QStringLiteral("prompt"), 42);         // not text: shown empty
            }
        });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(slotOf(1));
        auto text = [&](int slot, const char* name) {
            const auto items = visibleNamed(slotOf(slot), name);
            return items.isEmpty() ? QStringLiteral("<none>")
                                   : items.first()->property("text").toString();
        };
        QCOMPARE(text(0, "entryCardApiLabel"), QStringLiteral("API: model-0"));
        // makeRecords() puts no time into a record, so this text has to be made on the QML side.
        QCOMPARE(text(0, "entryCardTime"), QStringLiteral("time 0"));
        QCOMPARE(text(0, "entryCardPrompt"), QStringLiteral("Prompt 0"));
        QCOMPARE(text(1, "entryCardPrompt"), QString());
        auto* answer0 =
            qobject_cast<AnswerView*>(visibleNamed(slotOf(0), "entryCardAnswer").first());
        auto* answer1 =
            qobject_cast<AnswerView*>(visibleNamed(slotOf(1), "entryCardAnswer").first());
        QVERIFY(answer0 && answer1);
        // The cast to AnswerView above would accept a chat view as well; cards have to use the
        // entry kind.
        QVERIFY(qobject_cast<EntryAnswerView*>(answer0));
        // text() gives back the Markdown source with its marks, not the words as drawn.
        QCOMPARE(answer0->text(), QStringLiteral("Answer **0** with $x^0$."));
        QVERIFY(answer0->implicitHeight() > 0);
        QCOMPARE(answer1->implicitHeight(), 0.0);

        QQuickItem* label = visibleNamed(slotOf(0), "entryCardApiLabel").first();
        const QFont labelFont = label->property("font").value<QFont>();
        QCOMPARE(labelFont.pixelSize(), 10);
        QVERIFY(labelFont.bold());
        const QFont promptFont =
            visibleNamed(slotOf(0), "entryCardPrompt").first()->property("font").value<QFont>();
        QCOMPARE(promptFont.pixelSize(), 30);

        // An edit of the shared record shows on the card.
        m_records[0]->insert(QStringLiteral("answer"), QStringLiteral("Edited"));
        // QQmlPropertyMap emits valueChanged for changes made from QML, not for insert(), so the
        // signal is sent by hand for those who listen to it.
        emit m_records[0]->valueChanged(QStringLiteral("answer"), QStringLiteral("Edited"));
        // Read through the pointer taken before the edit: the card is updated in place and not
        // replaced.
        QTRY_COMPARE(answer0->text(), QStringLiteral("Edited"));
    }

    // Records that come together get their slots at once and their cards over the next
    // frames, in order, never more than cardsPerFrame in one frame; slots that go before
    // their turn give it up.
    void cardsComeAtMostAFewPerFrame_data() {
        QTest::addColumn<int>("perFrame");
        QTest::addRow("one a frame") << 1;
        QTest::addRow("two a frame") << 2;
    }
    void cardsComeAtMostAFewPerFrame() {
        QFETCH(int, perFrame);
        // Opened without records, so that the frame counter is connected before the first card can
        // come.
        open(0, {}, perFrame);
        if (QTest::currentTestFailed())
            return;
        QObject* grid = m_window->property("grid").value<QObject*>();
        QList<int> made; // slot positions, in the order their cards came
        int mostInOneFrame = 0;
        int frames = 0;
        // The window emits this once per frame, so what is new since the last call came within one
        // frame.
        connect(m_window.get(), &QQuickWindow::afterAnimating, this, [&] {
            ++frames;
            int added = 0;
            // Looks at 12 positions, more than the 9 records need. Slots are visited in rising
            // order, so the list shows the order between frames but not that within one frame.
            for (int i = 0; i < 12; ++i) {
                QQuickItem* slot = slotOf(i);
                if (slot && !visibleNamed(slot, "entryCardViewButton").isEmpty() &&
                    !made.contains(i)) {
                    made << i;
                    ++added;
                }
            }
            mostInOneFrame = std::max(mostInOneFrame, added);
        });
        m_window->setProperty("records", makeRecords(9));
        QTRY_VERIFY(slotOf(8));
        QTRY_COMPARE(made.size(), 9);
        // Nine different positions without a gap: a card that overtook an earlier slot in a
        // previous frame would stand out here.
        QCOMPARE(made, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
        QVERIFY2(mostInOneFrame <= perFrame, qPrintable(QString::number(mostInOneFrame)));
        // One a frame needs 9 frames. For two a frame the integer division asks for at least 4.
        QVERIFY(frames >= 9 / perFrame);
        QCOMPARE(grid->property("waitingCount").toInt(), 0);

        // Slots waiting for their turn go (the records are replaced): the turns are not
        // handed to them, and the new slots get theirs.
        m_window->setProperty("records", makeRecords(6));
        // No event loop runs between the two assignments, so the six slots are replaced before a
        // frame could give them their cards.
        m_window->setProperty("records", makeRecords(5));
        // Exactly five: cards made for the replaced slots would raise the number, and turns lost
        // to them would keep it lower.
        QTRY_COMPARE(visibleNamed(m_view, "entryCardViewButton").size(), 5);
        QTRY_COMPARE(grid->property("waitingCount").toInt(), 0);
    }

    void viewButtonHandsOverTheEntryItself() {
        open(3);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(slotOf(2));
        QQuickItem* button = visibleNamed(slotOf(2), "entryCardViewButton").first();
        // ToolTip.text is an attached property. Its name can be resolved only with the imports of
        // the button's own QML context.
        QCOMPARE(QQmlProperty(button, QStringLiteral("ToolTip.text"), qmlContext(button))
                     .read()
                     .toString(),
                 QStringLiteral("View (查看)"));
        QCOMPARE(button->width(), 36.0);
        QVERIFY(button->height() >= 36);
        // Scene coordinates are those of the window, which is what mouseClick() expects.
        const QPointF c = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, c.toPoint());
        const QVariantList viewed = m_window->property("viewed").toList();
        QCOMPARE(viewed.size(), 1);
        // Pointers are compared, so an equal copy would fail. open(3) was the first call of this
        // test, hence index 2 is the record of slot 2.
        QCOMPARE(viewed.first().value<QObject*>(), m_records[2]);
    }
};

QTEST_MAIN(CardsTest)
#include "tst_cards.moc"

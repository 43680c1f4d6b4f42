// The answer view items in a real scene: natural height, painting only the
// visible part in bounded tiles while the parent scrolls, sideways scrolling
// of wide formulas, and what they draw.
#include "widgets/answer_view.h"

#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {
// A Flickable of the given size holding one answer view, as the cards and the
// record screen place them.
const char* kScene = R"(
import QtQuick
import AnswerViewsTest
Window {
    width: 420; height: 320; visible: true; color: "white"
    property alias area: area
    property alias chat: chat
    property alias entry: entry
    Flickable {
        id: area
        x: 10; y: 10; width: 400; height: 200; clip: true
        contentWidth: width
        contentHeight: chat.visible ? chat.implicitHeight : entry.implicitHeight
        ChatAnswerView { id: chat; width: area.width; height: implicitHeight }
        EntryAnswerView { id: entry; width: area.width; height: implicitHeight; visible: false }
    }
}
)";

QString longAnswer(int lines) {
    QStringList l;
    for (int i = 0; i < lines; ++i)
        l << QStringLiteral("Line %1 with \\(x_{%1}^2\\) and **bold** text").arg(i);
    return l.join(u'\n');
}

// True at the first pixel darker than the threshold; false means that the whole rectangle was
// scanned. bottom() and right() are inclusive, so QRect(12, 12, 300, 190) covers x 12 to 311 and y
// 12 to 201. The rectangle must lie inside the image.
bool inked(const QImage& image, const QRect& rect) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (QColor(image.pixel(x, y)).lightness() < 160)
                return true;
    return false;
}
} // namespace

// init() builds a new engine and window before each test function, so no text, scroll position or
// parse count carries over from one test to the next.
class AnswerViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;
    // Declared after the engine so that it is also destroyed first when the members go, the order
    // cleanup() uses.
    std::unique_ptr<QQuickWindow> m_window;
    // The three items belong to the window. These pointers are valid from init() until cleanup()
    // and must not be used to delete anything.
    QQuickItem* m_area = nullptr;
    AnswerView* m_chat = nullptr;
    AnswerView* m_entry = nullptr;

    // Tiles alive must cover the visible band and stay near it.
    void checkTiles(AnswerView* view) {
        // Compared directly with the tile positions below, so both have to be in the view's own
        // coordinates.
        const QRectF visible = view->visibleRect();
        // A failing check returns from checkTiles() only. The failure is recorded, but the calling
        // test goes on with its next line.
        QVERIFY(!visible.isEmpty());
        const auto tiles = view->liveTiles();
        QVERIFY(!tiles.isEmpty());
        // A fixed bound, whatever the length of the answer: the number of tiles may depend on the
        // visible band but not on the text.
        QVERIFY2(tiles.size() <= 5, qPrintable(QStringLiteral("%1 tiles").arg(tiles.size())));
        qreal covered = 0;
        for (AnswerTile* t : tiles) {
            QVERIFY(t->height() <= AnswerView::kTileHeight);
            const QRectF r(t->position(), t->size());
            QVERIFY2(r.bottom() >= visible.top() - 2 * AnswerView::kTileHeight &&
                         r.top() <= visible.bottom() + 2 * AnswerView::kTileHeight,
                     "a tile far from the visible band is alive");
            // Heights are added up, so a gap makes the sum too small and an overlap makes it too
            // large. For a band from 500 to 700, two tiles that meet at 600 give 100 + 100 = 200,
            // the height of the band.
            covered += r.intersected(visible).height();
        }
        QCOMPARE(qRound(covered), qRound(visible.height()));
    }

private slots:
    // Must run before the first init(): the scene imports AnswerViewsTest 1.0, and the component
    // cannot be created while that module is unknown.
    void initTestCase() {
        qmlRegisterType<ChatAnswerView>("AnswerViewsTest", 1, 0, "ChatAnswerView");
        qmlRegisterType<EntryAnswerView>("AnswerViewsTest", 1, 0, "EntryAnswerView");
    }

    // When a check fails here, QtTest skips the test function, so the tests may use the three
    // items without testing them for null.
    void init() {
        m_engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(m_engine.get());
        component.setData(kScene, QUrl());
        // If the scene does not load, create() returns null and the cast keeps it null; the next
        // check then prints the QML error.
        m_window.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_area = m_window->property("area").value<QQuickItem*>();
        m_chat = m_window->property("chat").value<AnswerView*>();
        m_entry = m_window->property("entry").value<AnswerView*>();
        QVERIFY(m_area && m_chat && m_entry);
    }

    // The window goes before the engine, since its items and bindings still depend on the engine
    // that made them.
    void cleanup() {
        m_window.reset();
        m_engine.reset();
    }

    void emptyAnswerDrawsNothing() {
        m_chat->setText(QString());
        QCOMPARE(m_chat->implicitHeight(), 0.0);
        m_chat->setText(QStringLiteral("Hello"));
        QVERIFY(m_chat->implicitHeight() > 0);
        // Set after "Hello", so the height has to fall back from a positive value: text of blanks
        // and newlines counts as empty.
        m_chat->setText(QStringLiteral("  \n "));
        QCOMPARE(m_chat->implicitHeight(), 0.0);
        // Waited for, because tiles may be given up later than the call to setText().
        QVERIFY(QTest::qWaitFor([&] { return m_chat->liveTiles().isEmpty(); }));
    }

    void naturalHeightFollowsWidth() {
        m_chat->setText(QStringLiteral("word ").repeated(300));
        const qreal wide = m_chat->implicitHeight();
        // The view's width is bound to this item, so it halves from 400 to 200. The 1500
        // characters then need about twice the lines; the factor 1.5 leaves room for margins and
        // for where the lines break.
        m_area->setWidth(200);
        QVERIFY(m_chat->implicitHeight() > wide * 1.5);
    }

    void longAnswerIsPaintedInBoundedTilesWhileScrolling() {
        m_chat->setText(longAnswer(3000));
        // More than 42000 pixels, over 200 times the height of the scrolling area.
        QVERIFY(m_chat->implicitHeight() > 3000 * 14);
        QTRY_VERIFY(!m_chat->liveTiles().isEmpty());
        checkTiles(m_chat);
        // Far jumps in both directions: to the middle, almost to the end, back up and to the top.
        // Tiles left over from the place before would fail the distance check.
        for (qreal fraction : {0.5, 0.999, 0.25, 0.0}) {
            m_area->setProperty("contentY",
                                (m_chat->implicitHeight() - m_area->height()) * fraction);
            // Tiles from before the jump can already fulfil this, so events are processed and the
            // view is polished before the tiles are checked at the new place.
            QTRY_VERIFY(!m_chat->liveTiles().isEmpty() && m_chat->liveTiles().first()->isVisible());
            QCoreApplication::processEvents();
            m_chat->ensurePolished();
            checkTiles(m_chat);
        }
        // What is shown is drawn: the visible band of the window has ink, the
        // part of the window outside the scrolling area has none.
        m_area->setProperty("contentY", m_chat->implicitHeight() / 2);
        // The rectangle ends at x 311 and y 201, inside the area, which covers x 10 to 409 and y
        // 10 to 209.
        QTRY_VERIFY(inked(m_window->grabWindow(), QRect(12, 12, 300, 190)));
        // Rows 230 to 309 lie below the area, so ink here would mean that tiles are drawn past its
        // clip.
        QVERIFY(!inked(m_window->grabWindow(), QRect(0, 230, 420, 80)));
    }

    void wideFormulaScrollsSideways() {
        // Both views lie at the same place. Hiding the chat view also makes contentHeight follow
        // the entry view.
        m_chat->setVisible(false);
        m_entry->setVisible(true);
        // 40 times 16 characters and a final c, 641 in all, to be far wider than the 400 pixels of
        // the view.
        const QString formula = QStringLiteral("a_{1} + b_{2} + ").repeated(40) + u'c';
        m_entry->setText(QStringLiteral("Before\n\n$$\n%1\n$$\n\nAfter").arg(formula));
        QTRY_COMPARE(m_entry->liveStrips().size(), 1);
        FormulaStrip* strip = m_entry->liveStrips().first();
        QVERIFY(strip->maxOffset() > 100);
        QCOMPARE(strip->offset(), 0.0);
        QCOMPARE(strip->width(), m_entry->width());

        // A sideways wheel turn scrolls it; a vertical one is left to the parent.
        const QPointF centre = strip->mapToScene(QPointF(strip->width() / 2, strip->height() / 2));
        // Two notches of 120 sideways. The negative sign moves towards the right end of the
        // formula, so the offset grows.
        QWheelEvent sideways(centre, m_window->mapToGlobal(centre.toPoint()), QPoint(),
                             QPoint(-240, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                             false);
        QCoreApplication::sendEvent(m_window.get(), &sideways);
        QVERIFY(strip->offset() > 0);
        const qreal afterWheel = strip->offset();
        QWheelEvent vertical(centre, m_window->mapToGlobal(centre.toPoint()), QPoint(),
                             QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                             false);
        QCoreApplication::sendEvent(m_window.get(), &vertical);
        QCOMPARE(strip->offset(), afterWheel);

        // Dragging to the left moves further; the offset stays within bounds.
        const QPoint start = centre.toPoint();
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, start);
        // Fifteen moves of 10 pixels each, ending 150 to the left of the press, as a real drag
        // would arrive.
        for (int dx = 10; dx <= 150; dx += 10)
            QTest::mouseMove(m_window.get(), start - QPoint(dx, 0));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, start - QPoint(150, 0));
        QVERIFY(strip->offset() > afterWheel);
        // Both ends are clamped. As maxOffset() is above 100, the two results cannot be mistaken
        // for each other.
        strip->setOffset(1e9);
        QCOMPARE(strip->offset(), strip->maxOffset());
        strip->setOffset(-5);
        QCOMPARE(strip->offset(), 0.0);
    }

    // An answer given piece by piece (as it is written) ends as the whole text would: the
    // same text and drawing, shown or hidden meanwhile; a hidden view parses nothing
    // until it is shown again.
    void piecesAddedAtTheEndGiveTheWholeText() {
        QString answer;
        // Steps 0 to 9 have 47 characters and steps 10 to 29 have 50, so the text has 1470 and
        // comes in 87 pieces. As 17 divides neither 47 nor 50, the cuts fall at changing places,
        // also inside formulas and fences.
        for (int i = 0; i < 30; ++i)
            answer +=
                QStringLiteral("Step %1: \\(x_%1\\) and **text**.\n\n```\ncode %1\n```\n\n").arg(i);
        // Draws the layout in one go, without tiles or scrolling, so that two layouts can be
        // compared over their full height.
        const auto drawing = [](const AnswerView* view) {
            const quillora::markdown::AnswerLayout& layout = view->answerLayout();
            QImage image(int(layout.width()), int(layout.height()), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            layout.draw(&painter, QRectF(0, 0, image.width(), image.height()));
            return image;
        };
        constexpr qsizetype kPiece = 17;
        int parsesWhenHidden = 0;
        for (qsizetype at = 0; at < answer.size(); at += kPiece) {
            // Position 680. The view is hidden before this piece is added, so the pieces from here
            // to position 1020, 21 of them, arrive while it is hidden.
            if (at == 40 * kPiece) {
                m_chat->setVisible(false);
                parsesWhenHidden = m_chat->parseCount();
            }
            m_chat->appendText(answer.mid(at, kPiece));
            if (at == 60 * kPiece) {
                QCOMPARE(m_chat->parseCount(), parsesWhenHidden);
                // Showing the view catches up on all 21 pieces with a single parse.
                m_chat->setVisible(true);
                QCOMPARE(m_chat->parseCount(), parsesWhenHidden + 1);
            }
        }
        QCOMPARE(m_chat->text(), answer);
        const QImage pieces = drawing(m_chat);
        // Cleared first, so that the answer then arrives whole and not as a text equal to the one
        // already there.
        m_chat->setText(QString());
        m_chat->setText(answer);
        QCOMPARE(drawing(m_chat), pieces);
    }

    void itemsOutsideTheWindowPaintNothing() {
        m_chat->setText(longAnswer(50));
        QTRY_VERIFY(!m_chat->liveTiles().isEmpty());
        // Only the position changes, not the text or the size, so tiles have to follow where the
        // view lies in the window.
        m_area->setX(2000); // moved out of the window
        QTRY_VERIFY(m_chat->liveTiles().isEmpty());
        m_area->setX(10);
        QTRY_VERIFY(!m_chat->liveTiles().isEmpty());
    }
};

QTEST_MAIN(AnswerViewsTest)
#include "tst_answer_views.moc"

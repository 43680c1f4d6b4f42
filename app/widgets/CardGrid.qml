import QtQuick
import QtQuick.Controls
import Quillora

// The grid of record cards shared by the chat history, the entries of a
// notebook and the search results: three columns, gaps of 4, an outer margin
// of 4, every card exactly 200 high, filled row by row from the left in list
// order, scrolling vertically. Only the cards in view exist; a grid of
// thousands of records holds a few dozen live cards.
// The screen gives the model and the card:
//     CardGrid {
//         model: records
//         card: Component { EntryCard { property var modelData; property int index; entry: modelData } }
//     }
// A card that declares `modelData` and `index` gets them bound to its record
// and position; it is sized to its slot (cardWidth x cardHeight).
// With cardsPerFrame above 0, at most that many cards are made per frame; the slots of
// the others stay empty until their turn comes in the next frames, first come first
// served (thirteen records arriving together would otherwise make and lay out thirteen
// cards in one frame). The slots themselves, their records and positions are there at once.
// With holdCards, waiting slots get no card until it is false again (the grid is covered).
// A card control that gets the keyboard focus is scrolled into view together with the edge
// of the next and the previous row, so that their cards exist and Tab and Shift+Tab go on
// through every card of the list.
Item {
    id: grid

    property alias model: view.model
    property Component card
    property int cardsPerFrame: 0
    property bool holdCards: false
    readonly property int gap: 4
    readonly property int cardHeight: 200
    // Cards are whole pixels wide; what is left over goes to the right margin.
    readonly property int cardWidth: Math.max(0, Math.floor((width - 2 * gap - 2 * gap) / 3))
    readonly property alias count: view.count
    readonly property alias view: view
    // Slots waiting for their card.
    readonly property alias waitingCount: pacer.waiting

    // Scrolls the slot into view with a pixel of the rows above and below it, where the
    // view is tall enough for that (else the slot alone).
    function reveal(slot) {
        const top = slot.y;
        const bottom = slot.y + slot.height;
        let lowest = bottom + gap + 1 - view.height;
        let highest = top - gap - 1;
        if (lowest > highest) {
            lowest = bottom - view.height;
            highest = top;
        }
        const start = view.originY - view.topMargin;
        const end = Math.max(start, view.originY + view.contentHeight + view.bottomMargin - view.height);
        view.contentY = Math.max(start, Math.min(Math.max(lowest, Math.min(view.contentY, highest)), end));
    }

    GridView {
        id: view

        objectName: "cardGridView"
        anchors.fill: parent
        leftMargin: grid.gap
        topMargin: grid.gap
        cellWidth: grid.cardWidth + grid.gap
        cellHeight: grid.cardHeight + grid.gap
        flow: GridView.FlowLeftToRight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 0
        // No current card: a view keeps its current item alive even out of
        // sight, and makes the first card current whenever its model changes.
        currentIndex: -1
        keyNavigationEnabled: false
        onCurrentIndexChanged: if (currentIndex !== -1)
            currentIndex = -1
        clip: true

        delegate: Item {
            id: slot

            // The record: the element of a list or object-list model, else the roles of the row.
            readonly property var record: typeof modelData !== "undefined" ? modelData : model
            readonly property int position: index
            // Whether its card may be made (see cardsPerFrame).
            property bool admitted: grid.cardsPerFrame <= 0

            width: grid.cardWidth
            height: grid.cardHeight
            Component.onCompleted: if (!admitted)
                pacer.request(slot)
            Component.onDestruction: if (!admitted && pacer)
                pacer.withdraw(slot)

            Loader {
                anchors.fill: parent
                active: slot.admitted
                sourceComponent: grid.card
                onLoaded: {
                    if ("modelData" in item)
                        item.modelData = Qt.binding(() => slot.record);
                    if ("index" in item)
                        item.index = Qt.binding(() => slot.position);
                }
            }
        }

        ScrollBar.vertical: ScrollBar {
        }
    }

    // A control of a card that got the focus from the keyboard: its slot comes into view.
    Connections {
        function onActiveFocusItemChanged() {
            const focused = grid.Window.activeFocusItem;
            if (!focused || focused.visualFocus !== true)
                return;
            for (let item = focused; item; item = item.parent) {
                if (item.parent === view.contentItem) {
                    grid.reveal(item);
                    return;
                }
            }
        }

        target: grid.Window.window
    }

    FramePacer {
        id: pacer

        perFrame: grid.cardsPerFrame
        paused: grid.holdCards
        onGranted: slot => slot.admitted = true
    }
}

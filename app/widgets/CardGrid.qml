import QtQuick
import QtQuick.Controls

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
Item {
    id: grid

    property alias model: view.model
    property Component card
    readonly property int gap: 4
    readonly property int cardHeight: 200
    // Cards are whole pixels wide; what is left over goes to the right margin.
    readonly property int cardWidth: Math.max(0, Math.floor((width - 2 * gap - 2 * gap) / 3))
    readonly property alias count: view.count
    readonly property alias view: view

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

            width: grid.cardWidth
            height: grid.cardHeight

            Loader {
                anchors.fill: parent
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
}

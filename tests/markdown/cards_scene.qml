import QtQuick
import Quillora

// A window with the card grid of entry cards over the records it is given.
Window {
    id: root

    property alias grid: grid
    property var records: []
    property var viewed: []

    width: 1000
    height: 700
    visible: true

    CardGrid {
        id: grid

        anchors.fill: parent
        model: root.records
        card: Component {
            EntryCard {
                property var modelData
                property int index

                entry: modelData
                timeText: "time " + index
                onViewRequested: entry => root.viewed = root.viewed.concat([entry])
            }
        }
    }
}

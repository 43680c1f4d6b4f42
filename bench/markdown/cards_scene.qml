import QtQuick
import Quillora

// The card grid of entry cards over the records it is given, in a window of
// the client's default size.
Window {
    id: root

    property alias grid: grid
    property var records: []

    width: 1280
    height: 860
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
                timeText: "2025-04-21T11:06:00"
            }
        }
    }
}

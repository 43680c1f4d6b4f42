import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// Thumbnails of a prompt's images, each named for screen readers. With removable each has a
// remove button, which Tab reaches (the attachments of the prompt being written).
Flow {
    id: row

    // The images: {name, thumbnail, size, scaled} each (thumbnail "" when no decoder reads it;
    // scaled "" unless the image goes scaled down).
    property var images: []
    property bool removable: false
    property int side: 48
    // Object names of the tiles: prefix + "-" + index.
    property string namePrefix: "thumbnail"

    signal removeRequested(int index)

    spacing: 6
    visible: images.length > 0

    Repeater {
        model: row.images

        delegate: Rectangle {
            id: tile

            required property var modelData
            required property int index
            // Said after the name and size when the image goes scaled down.
            readonly property string scaledNote: modelData.scaled ? ", " + modelData.scaled : ""

            objectName: row.namePrefix + "-" + index
            width: row.side
            height: row.side
            radius: 4
            color: Theme.fieldFill
            border.color: Theme.primary
            border.width: 1
            Accessible.role: Accessible.Graphic
            Accessible.name: "Image (图片): " + modelData.name + ", " + modelData.size + scaledNote
            ToolTip.text: modelData.name + " (" + modelData.size + scaledNote + ")"
            ToolTip.visible: tileHover.hovered
            ToolTip.delay: 500

            HoverHandler {
                id: tileHover
            }

            Image {
                anchors.fill: parent
                anchors.margins: 2
                visible: tile.modelData.thumbnail !== ""
                source: tile.modelData.thumbnail
                sourceSize.width: row.side
                sourceSize.height: row.side
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                Accessible.ignored: true
            }

            MaterialIcon {
                anchors.centerIn: parent
                visible: tile.modelData.thumbnail === ""
                name: "image"
                size: row.side / 2
            }

            IconButton {
                objectName: "removeImage-" + tile.index
                visible: row.removable
                anchors.right: parent.right
                anchors.top: parent.top
                text: "Remove image (移除图片): " + tile.modelData.name
                iconName: "close"
                iconSize: 14
                padding: 0
                implicitWidth: 20
                implicitHeight: 20
                onClicked: row.removeRequested(tile.index)

                // Seen on any picture.
                background: Rectangle {
                    radius: 10
                    color: Theme.fieldFill
                    opacity: 0.85
                }
            }
        }
    }
}

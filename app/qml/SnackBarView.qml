import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// Draws the message the snack-bar host is showing.
Rectangle {
    objectName: "snackBar"
    visible: SnackBars.visible
    height: visible ? Math.max(48, row.implicitHeight + 28) : 0
    color: SnackBars.background
    z: 100

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 8

        Text {
            Layout.fillWidth: true
            text: SnackBars.text
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }

        Button {
            objectName: "snackBarAction"
            visible: SnackBars.actionLabel !== ""
            text: SnackBars.actionLabel
            flat: !SnackBars.actionFramed
            font.capitalization: Font.MixedCase
            onClicked: SnackBars.triggerAction()

            contentItem: Text {
                text: parent.text
                color: SnackBars.actionColor
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                color: "transparent"
                border.width: SnackBars.actionFramed ? 1 : 0
                border.color: SnackBars.actionColor
                radius: 4
            }
        }
    }
}

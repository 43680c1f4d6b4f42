import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// Draws the message the snack-bar host is showing: floating above the bottom
// edge with margins and rounded corners. A click on it dismisses it.
Item {
    objectName: "snackBarArea"
    visible: SnackBars.visible
    height: visible ? bar.height + 15 : 0
    z: 100

    Rectangle {
        id: bar

        objectName: "snackBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        height: Math.max(48, row.implicitHeight + 28)
        radius: 4
        color: SnackBars.background
        Accessible.role: Accessible.AlertMessage
        Accessible.name: SnackBars.text

        MouseArea {
            objectName: "snackBarDismiss"
            anchors.fill: parent
            onClicked: SnackBars.dismiss()
        }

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
                id: action

                objectName: "snackBarAction"
                visible: SnackBars.actionLabel !== ""
                text: SnackBars.actionLabel
                flat: !SnackBars.actionFramed
                font.capitalization: Font.MixedCase
                // Only there while the message has an action.
                Accessible.ignored: !visible
                Accessible.onPressAction: AccessiblePress.press(action)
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

                // The framed action: a white line of width 1 with corners of radius 4.
                background: Rectangle {
                    color: "transparent"
                    border.width: SnackBars.actionFramed ? 1 : 0
                    border.color: "white"
                    radius: 4
                }

                FocusRing {
                    border.color: "white"
                }
            }
        }
    }
}

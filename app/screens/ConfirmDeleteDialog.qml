import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillora

// "Confirm Delete (确认删除)" with the given question, "Cancel (取消)" and a
// red "Delete (删除)". Delete closes the dialog, then reports `confirmed`;
// Cancel, Escape and a tap outside just close it.
AppDialog {
    id: dialog

    property string text

    signal confirmed

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 480, 480)
    title: "Confirm Delete (确认删除)"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.fontFamily

    Text {
        objectName: "confirmDeleteText"
        width: dialog.availableWidth
        text: dialog.text
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: 16
        color: Theme.textOnSurface
        textFormat: Text.PlainText
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "confirmDeleteCancel"
            text: "Cancel (取消)"
            onClicked: dialog.close()
        }

        FlatTextButton {
            objectName: "confirmDeleteButton"
            text: "Delete (删除)"
            textColor: "red"
            onClicked: {
                dialog.close();
                dialog.confirmed();
            }
        }
    }
}

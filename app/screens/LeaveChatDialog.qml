import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillora

// Asked before the chat screen lets go of answers that nothing keeps (the server keeps no
// conversations, or could not record them, and they are not saved to a notebook): "Stay (留下)"
// keeps everything; the red "Leave (离开)" closes the dialog and runs `action`. Escape and a
// tap outside stay.
AppDialog {
    id: dialog

    // What leaving does (going back, or showing another conversation).
    property var action: null

    function ask(what) {
        action = what;
        open();
    }

    objectName: "leaveChatDialog"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 480, 480)
    title: "Leave these answers? (放弃这些回答？)"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.fontFamily
    onOpened: stayButton.forceActiveFocus()

    Text {
        objectName: "leaveChatText"
        width: dialog.availableWidth
        text: "The answers on this screen that are neither kept by the server nor saved to a notebook will be lost. (本页面上既未由服务器保存、也未保存到笔记本的回答将会丢失。)"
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
            id: stayButton

            objectName: "leaveChatStay"
            text: "Stay (留下)"
            onClicked: dialog.close()
        }

        FlatTextButton {
            objectName: "leaveChatLeave"
            text: "Leave (离开)"
            textColor: "red"
            onClicked: {
                const what = dialog.action;
                dialog.action = null;
                dialog.close();
                if (what)
                    what();
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillora

// "Save to Notebook (保存到笔记本)": one row per notebook name, in the given
// order, in a list 300 high; tapping a row reports it and leaves the dialog
// open (the caller closes it). Cancel, Escape and a tap outside close it.
AppDialog {
    id: dialog

    property var names: []

    signal chosen(int index)

    objectName: "saveToNotebookDialog"
    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 420, 420)
    title: "Save to Notebook (保存到笔记本)"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.fontFamily

    ListView {
        id: list

        objectName: "saveDialogList"
        implicitWidth: dialog.availableWidth
        implicitHeight: 300
        width: dialog.availableWidth
        height: 300
        clip: true
        model: dialog.names
        boundsBehavior: Flickable.StopAtBounds

        // Tab reaches every row (the list scrolls to it); Space or Enter chooses it.
        delegate: ItemDelegate {
            id: row

            objectName: "saveDialogRow" + index
            width: ListView.view.width
            text: modelData
            font.family: Theme.fontFamily
            font.capitalization: Font.MixedCase
            focusPolicy: Qt.StrongFocus
            Accessible.onPressAction: AccessiblePress.press(row)
            onClicked: dialog.chosen(index)
            onActiveFocusChanged: if (activeFocus)
                ListView.view.positionViewAtIndex(index, ListView.Contain)

            FocusRing {
                radius: 0
            }
        }

        ScrollBar.vertical: ScrollBar {
        }
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "saveDialogCancel"
            text: "Cancel (取消)"
            onClicked: dialog.close()
        }
    }
}

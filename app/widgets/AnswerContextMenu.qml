import QtQuick
import QtQuick.Controls
import Quillora

// The menu of a selectable answer view, opened by a right click on it: copy the
// selection, select all. Placed inside the view, which it covers without taking
// the left button.
MouseArea {
    id: area

    // The answer view the menu works on: its parent.
    readonly property Item view: parent

    anchors.fill: parent
    acceptedButtons: Qt.RightButton
    onPressed: mouse => {
        view.forceActiveFocus();
        menu.popup();
    }

    Menu {
        id: menu

        objectName: "answerContextMenu"
        font.family: Theme.fontFamily

        MenuItem {
            objectName: "answerMenuCopy"
            text: "Copy (复制)"
            enabled: area.view.hasSelection
            onTriggered: area.view.copySelection()
        }

        MenuItem {
            objectName: "answerMenuSelectAll"
            text: "Select All (全选)"
            enabled: area.view.text !== ""
            onTriggered: area.view.selectAll()
        }
    }
}

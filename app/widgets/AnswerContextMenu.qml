import QtQuick
import QtQuick.Controls
import Quillora

// The menu of a selectable answer view, opened by a right click on it: copy the
// selection, select all. Placed inside the view, which it covers without taking
// the left button. The menu is made on the first right click: its bindings on the
// view's text would otherwise run at every piece of an answer being written.
MouseArea {
    id: area

    // The answer view the menu works on: its parent.
    readonly property Item view: parent
    property Menu menu: null

    anchors.fill: parent
    acceptedButtons: Qt.RightButton
    onPressed: mouse => {
        view.forceActiveFocus();
        if (!menu)
            menu = menuComponent.createObject(area);
        menu.popup();
    }

    Component {
        id: menuComponent

        Menu {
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
}

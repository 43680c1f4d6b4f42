import QtQuick
import QtQuick.Controls
import Quillora

// The usual menu of a text field, opened by a right click on it: undo, redo,
// cut, copy, paste and select all, each enabled when it can do something.
// Placed inside the field (a TextInput or TextEdit, or their controls), which
// it covers without taking the left button.
MouseArea {
    id: area

    // The field the menu works on: its parent.
    readonly property Item target: parent
    readonly property bool editable: !target.readOnly
    readonly property bool masked: target.echoMode !== undefined && target.echoMode !== TextInput.Normal

    anchors.fill: parent
    acceptedButtons: Qt.RightButton
    onPressed: mouse => {
        target.forceActiveFocus();
        menu.popup();
    }

    Menu {
        id: menu

        objectName: "textContextMenu"
        font.family: Theme.fontFamily

        MenuItem {
            objectName: "textMenuUndo"
            text: "Undo (撤销)"
            enabled: area.editable && area.target.canUndo
            onTriggered: area.target.undo()
        }

        MenuItem {
            objectName: "textMenuRedo"
            text: "Redo (重做)"
            enabled: area.editable && area.target.canRedo
            onTriggered: area.target.redo()
        }

        MenuSeparator {
        }

        MenuItem {
            objectName: "textMenuCut"
            text: "Cut (剪切)"
            enabled: area.editable && !area.masked && area.target.selectedText !== ""
            onTriggered: area.target.cut()
        }

        MenuItem {
            objectName: "textMenuCopy"
            text: "Copy (复制)"
            enabled: !area.masked && area.target.selectedText !== ""
            onTriggered: area.target.copy()
        }

        MenuItem {
            objectName: "textMenuPaste"
            text: "Paste (粘贴)"
            enabled: area.editable && area.target.canPaste
            onTriggered: area.target.paste()
        }

        MenuSeparator {
        }

        MenuItem {
            objectName: "textMenuSelectAll"
            text: "Select All (全选)"
            enabled: area.target.text !== ""
            onTriggered: area.target.selectAll()
        }
    }
}

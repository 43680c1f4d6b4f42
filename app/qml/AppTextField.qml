import QtQuick
import QtQuick.Layouts
import Quillora

// A filled, outlined text field with a floating label, a hint, and an error
// text under it. Enter does nothing here; screens decide what it means. Tab
// reaches it; a right click opens the usual editing menu; screen readers know
// it by its label (a password field by its label too, through `labelledBy`:
// see LabelledFieldAccessible).
ColumnLayout {
    id: field

    property alias text: input.text
    property alias input: input
    property string label
    property string hint
    property string errorText
    property bool password: false
    property color borderColor: Theme.primary
    property int borderWidth: 1
    property int borderRadius: Theme.fieldRadius
    readonly property bool raised: input.activeFocus || input.text !== ""
    // Controls shown inside the field at its trailing end.
    property alias trailing: trailingRow.data

    // Enter was pressed in the field.
    signal accepted

    spacing: 4

    Rectangle {
        id: box

        Layout.fillWidth: true
        implicitHeight: 56
        color: Theme.fieldFill
        radius: input.activeFocus ? Theme.fieldRadius : field.borderRadius
        border.width: input.activeFocus ? 2 : field.borderWidth
        border.color: input.activeFocus ? Theme.secondary : field.errorText !== "" ? Theme.error : field.borderColor

        Text {
            id: labelText

            x: 12
            y: field.raised ? 6 : (box.height - height) / 2
            text: field.label
            color: field.errorText !== "" ? Theme.error : input.activeFocus ? Theme.secondary : Theme.textOnBackground
            font.family: Theme.fontFamily
            font.pixelSize: field.raised ? 12 : 16
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        TextInput {
            id: input

            // The label screen readers announce a password field by.
            property Item labelledBy: labelText

            objectName: field.objectName + "Input"
            anchors.left: parent.left
            anchors.right: trailingRow.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.bottomMargin: 8
            height: 24
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            echoMode: field.password ? TextInput.Password : TextInput.Normal
            passwordCharacter: "•"
            passwordMaskDelay: 0
            activeFocusOnTab: true
            persistentSelection: true
            Accessible.role: Accessible.EditableText
            Accessible.name: field.label
            Accessible.description: field.hint
            Accessible.passwordEdit: field.password
            color: Theme.textOnBackground
            selectionColor: Theme.primary
            font.family: Theme.fontFamily
            font.pixelSize: 16
            onAccepted: field.accepted()

            TextContextMenu {
            }

            Text {
                visible: input.activeFocus && input.text === "" && field.hint !== ""
                text: field.hint
                color: Theme.hint
                font: input.font
                anchors.verticalCenter: parent.verticalCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        MouseArea {
            anchors.fill: parent
            anchors.rightMargin: trailingRow.width
            cursorShape: Qt.IBeamCursor
            onPressed: mouse => {
                input.forceActiveFocus();
                mouse.accepted = false;
            }
        }

        Row {
            id: trailingRow

            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Text {
        objectName: field.objectName + "Error"
        visible: field.errorText !== ""
        text: field.errorText
        color: Theme.error
        font.family: Theme.fontFamily
        font.pixelSize: 12
        Layout.leftMargin: 12
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

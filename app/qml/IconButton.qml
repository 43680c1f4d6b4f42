import QtQuick
import QtQuick.Controls
import Quillora

// A button shown as an icon only: its label is the tooltip and the name screen readers read.
// The keyboard reaches it (Tab) and presses it (Space, Enter), with the focus shown.
ToolButton {
    id: control

    property string iconName
    property color iconColor: Theme.primary
    property int iconSize: 24
    property color focusRingColor: Theme.focusRing

    ToolTip.text: text
    ToolTip.visible: hovered && text !== ""
    ToolTip.delay: 500
    Accessible.name: text
    Accessible.onPressAction: AccessiblePress.press(control)
    display: AbstractButton.IconOnly

    contentItem: MaterialIcon {
        name: control.iconName
        size: control.iconSize
        color: control.iconColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    FocusRing {
        border.color: control.focusRingColor
    }
}

import QtQuick
import Quillora

// The keyboard focus made visible: a frame of 2 around the control it is put in, shown while
// the control has the focus from the keyboard (Tab, Shift+Tab, arrows), not after a click.
// Put it inside the control; on the blue app bar give it the bar's foreground colour.
//     ToolButton { … FocusRing {} }
Rectangle {
    // The control whose focus is shown (a Control has `visualFocus`; any other item shows
    // its active focus).
    property Item control: parent
    // How far the frame stands outside the control (for filled buttons).
    property int outset: 0

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -outset
    radius: 6
    z: 100
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: !!control && (control.visualFocus !== undefined ? control.visualFocus : control.activeFocus)
}

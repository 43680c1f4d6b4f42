import QtQuick
import QtQuick.Controls
import Quillora

// A text button in the theme's primary colour and label-large type (16, bold),
// label shown exactly as given; a frame shows the keyboard focus.
Button {
    id: control

    property color textColor: Theme.primary

    flat: true
    font.family: Theme.fontFamily
    font.pixelSize: Theme.labelLarge.pixelSize
    font.weight: Theme.labelLarge.weight
    font.capitalization: Font.MixedCase
    Accessible.onPressAction: AccessiblePress.press(control)

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    FocusRing {
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quillora

// The theme's raised button: blue with white text, rounded 12, lifted by a
// shadow where the renderer draws shader effects; flat and grey while disabled. The label is
// shown exactly as given; a frame just outside the button shows the keyboard focus.
Button {
    id: control

    property color fill: Theme.primary

    leftPadding: Theme.buttonPaddingH
    rightPadding: Theme.buttonPaddingH
    topPadding: Theme.buttonPaddingV
    bottomPadding: Theme.buttonPaddingV
    topInset: 0
    bottomInset: 0
    font.family: Theme.fontFamily
    font.pixelSize: 16
    font.weight: Font.Bold
    font.capitalization: Font.MixedCase
    Accessible.onPressAction: AccessiblePress.press(control)

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? "white" : Theme.disabledText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 48
        radius: Theme.buttonRadius
        color: !control.enabled ? Theme.disabledFill : control.down ? Qt.darker(control.fill, 1.15) : control.hovered ? Qt.lighter(control.fill, 1.08) : control.fill
        layer.enabled: control.enabled && SceneGraph.effects
        layer.effect: ElevationEffect {
            elevation: control.down ? 8 : 4
        }
    }

    FocusRing {
        outset: 3
        radius: Theme.buttonRadius + 3
    }
}

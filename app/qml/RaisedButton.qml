import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quillora

// The theme's raised button: blue with white text, rounded 12, lifted by a
// shadow. The label is shown exactly as given.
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

    contentItem: Text {
        text: control.text
        font: control.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 48
        radius: Theme.buttonRadius
        color: control.down ? Qt.darker(control.fill, 1.15) : control.hovered ? Qt.lighter(control.fill, 1.08) : control.fill
        layer.enabled: true
        layer.effect: ElevationEffect {
            elevation: control.down ? 8 : 4
        }
    }
}

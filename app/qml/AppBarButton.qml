import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// A white text button of the app bar: an icon followed by its label, spelled
// exactly as given (no upper-casing).
ToolButton {
    id: control

    property string iconName

    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase

    contentItem: RowLayout {
        spacing: 8

        MaterialIcon {
            name: control.iconName
            size: 18
            color: Theme.appBarForeground
        }

        Text {
            text: control.text
            font: control.font
            color: Theme.appBarForeground
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// A text button of the app bar: an icon followed by its label, spelled exactly
// as given (no upper-casing). When the app bar is too narrow for every label
// (ScreenPage sets `compact`), only the icon shows and the label becomes its
// tooltip; screen readers read the label either way. A white frame shows the
// keyboard focus.
ToolButton {
    id: control

    property string iconName
    property color color: Theme.appBarForeground
    property bool compact: false
    // The button's width with its label, shown or not: the page decides from it whether labels fit.
    readonly property real fullWidth: leftPadding + rightPadding + icon.implicitWidth + row.spacing + label.implicitWidth

    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    ToolTip.text: text
    ToolTip.visible: compact && hovered
    ToolTip.delay: 500
    Accessible.onPressAction: AccessiblePress.press(control)

    contentItem: RowLayout {
        id: row

        spacing: 8

        MaterialIcon {
            id: icon

            name: control.iconName
            size: 18
            color: control.color
        }

        Text {
            id: label

            visible: !control.compact
            text: control.text
            font: control.font
            color: control.color
        }
    }

    FocusRing {
        border.color: Theme.appBarForeground
    }
}

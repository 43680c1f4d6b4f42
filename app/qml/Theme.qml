pragma Singleton
import QtQuick
import Quillora

// The light theme of the whole application: colours, text styles and the
// shapes of cards, buttons and fields.
QtObject {
    readonly property color primary: "#00A1FF"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color secondary: "#FF007A"
    readonly property color textOnSecondary: "#FFFFFF"
    readonly property color background: "#FFFFFF"
    readonly property color textOnBackground: Qt.rgba(0, 0, 0, 0.87)
    readonly property color surface: "#F0F4F8"
    readonly property color textOnSurface: Qt.rgba(0, 0, 0, 0.87)
    readonly property color divider: Qt.rgba(0, 0, 0, 0.12)
    readonly property color hint: Qt.rgba(0, 0, 0, 0.54)
    readonly property color error: "#B00020"
    // The frame around the control that has the keyboard focus.
    readonly property color focusRing: secondary

    readonly property string fontFamily: FontSetup.family
    readonly property string iconFamily: "Material Icons"

    readonly property font displayLarge: Qt.font({
            "family": fontFamily,
            "pixelSize": 26,
            "weight": Font.Black
        })
    readonly property font headlineMedium: Qt.font({
            "family": fontFamily,
            "pixelSize": 28
        })
    readonly property font titleLarge: Qt.font({
            "family": fontFamily,
            "pixelSize": 22
        })
    readonly property font bodyLarge: Qt.font({
            "family": fontFamily,
            "pixelSize": 16
        })
    readonly property font bodyMedium: Qt.font({
            "family": fontFamily,
            "pixelSize": 14
        })
    readonly property font labelLarge: Qt.font({
            "family": fontFamily,
            "pixelSize": 16,
            "weight": Font.Bold
        })
    readonly property color displayLargeColor: primary
    readonly property color bodyLargeColor: textOnBackground
    readonly property color bodyMediumColor: hint
    readonly property color labelLargeColor: "#FFFFFF"

    readonly property color appBarBackground: primary
    readonly property color appBarForeground: "#FFFFFF"
    readonly property int appBarTitleSize: 22

    readonly property color cardColor: surface
    readonly property int cardElevation: 4
    readonly property int cardMargin: 8
    readonly property int cardRadius: 16

    readonly property int buttonRadius: 12
    readonly property int buttonPaddingH: 24
    readonly property int buttonPaddingV: 16
    readonly property color buttonShadow: Qt.rgba(0, 0, 0, 0.26)
    // Disabled buttons, as Material draws them: a faint grey fill and grey text.
    readonly property color disabledFill: Qt.rgba(0, 0, 0, 0.12)
    readonly property color disabledText: Qt.rgba(0, 0, 0, 0.38)

    readonly property color fieldFill: surface
    readonly property int fieldRadius: 12

    readonly property color listIcon: primary
    readonly property color listRow: surface
    readonly property color listRowSelected: secondary

    // The chips of the live strip: running, the one open in the live view, failed.
    readonly property color liveChip: "#EEF6FC"
    readonly property color liveChipOpen: "#D6EEFF"
    readonly property color liveChipFailed: "#FDECEA"
}

pragma Singleton
import QtQuick
import Quillora

// The theme of the whole application: colours, text styles and the shapes of
// cards, buttons and fields. The light colours are the product's own; the dark
// ones (Settings, or `--theme dark`) keep its blue and pink on dark surfaces.
QtObject {
    readonly property bool dark: ThemeSetting.dark

    readonly property color primary: "#00A1FF"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color secondary: "#FF007A"
    readonly property color textOnSecondary: "#FFFFFF"
    readonly property color background: dark ? "#121417" : "#FFFFFF"
    readonly property color textOnBackground: dark ? Qt.rgba(1, 1, 1, 0.87) : Qt.rgba(0, 0, 0, 0.87)
    readonly property color surface: dark ? "#1E2328" : "#F0F4F8"
    readonly property color textOnSurface: dark ? Qt.rgba(1, 1, 1, 0.87) : Qt.rgba(0, 0, 0, 0.87)
    readonly property color divider: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color hint: dark ? Qt.rgba(1, 1, 1, 0.6) : Qt.rgba(0, 0, 0, 0.54)
    readonly property color error: dark ? "#FF6B7D" : "#B00020"
    // The frame around the control that has the keyboard focus.
    readonly property color focusRing: dark ? "#FF4FA0" : secondary

    // Texts and fills of single screens.
    readonly property color headline: dark ? "#90CAF9" : "#1565C0"
    readonly property color secondaryText: dark ? "#BDBDBD" : "#616161"
    readonly property color mutedText: dark ? "#A8A8A8" : "#757575"
    readonly property color faintText: dark ? "#8C8C8C" : "#9E9E9E"
    readonly property color greyText: dark ? "#9E9E9E" : "grey"
    readonly property color infoText: dark ? "#64B5F6" : "#1E88E5"
    readonly property color infoFill: dark ? "#102A43" : "#E3F2FD"
    readonly property color successText: dark ? "#81C784" : "#2E7D32"
    readonly property color fieldOutline: dark ? Qt.rgba(1, 1, 1, 0.7) : "black"
    readonly property color tokenBand: dark ? "#2A3038" : "#EEEEEE"
    readonly property color tokenText: dark ? "#BDBDBD" : "#616161"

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

    readonly property color appBarBackground: dark ? "#0B3A5A" : primary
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
    readonly property color disabledFill: dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color disabledText: dark ? Qt.rgba(1, 1, 1, 0.38) : Qt.rgba(0, 0, 0, 0.38)

    readonly property color fieldFill: surface
    readonly property int fieldRadius: 12

    readonly property color listIcon: primary
    readonly property color listRow: surface
    readonly property color listRowSelected: secondary

    // The chips of the live strip: running, the one open in the live view, failed.
    readonly property color liveChip: dark ? "#17293A" : "#EEF6FC"
    readonly property color liveChipOpen: dark ? "#1F4463" : "#D6EEFF"
    readonly property color liveChipFailed: dark ? "#3B1E24" : "#FDECEA"
}

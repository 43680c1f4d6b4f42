import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// "Settings (设置)": the theme, System / Light / Dark. A choice is saved and drawn at once;
// OK, Escape and a tap outside close the dialog. Opened from "Me (我的)" on the chat screen
// and from the landing page's app bar.
AppDialog {
    id: dialog

    objectName: "settingsDialog"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 420, 420)
    title: "Settings (设置)"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.fontFamily
    onOpened: themeChoices.itemAt(["system", "light", "dark"].indexOf(ThemeSetting.choice)).forceActiveFocus()

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 4

        Label {
            text: "Theme (主题)"
            font.family: Theme.fontFamily
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ColumnLayout {
            spacing: 0

            Repeater {
                id: themeChoices

                model: [{
                        "name": "system",
                        "label": "System (跟随系统)"
                    }, {
                        "name": "light",
                        "label": "Light (浅色)"
                    }, {
                        "name": "dark",
                        "label": "Dark (深色)"
                    }]

                RadioButton {
                    id: choice

                    required property var modelData

                    objectName: "theme-" + modelData.name
                    text: modelData.label
                    checked: ThemeSetting.choice === modelData.name
                    font.family: Theme.fontFamily
                    font.capitalization: Font.MixedCase
                    Accessible.onPressAction: AccessiblePress.press(choice)
                    Accessible.onToggleAction: AccessiblePress.press(choice)
                    onToggled: if (checked)
                        ThemeSetting.choice = modelData.name

                    FocusRing {
                    }
                }
            }
        }
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "settingsOk"
            text: "OK"
            onClicked: dialog.close()
        }
    }
}

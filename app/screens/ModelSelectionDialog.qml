import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// "Select Models 模型选择": one checkbox row per offered model, grouped under the
// provider that serves it, each with a button to its settings. Every change is
// made on the state's selection at once; there is no cancel, so closing the
// dialog in any way keeps what was chosen.
AppDialog {
    id: dialog

    property ChatScreenState chatState

    objectName: "modelSelectionDialog"
    title: "Select Models 模型选择"
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            FlatTextButton {
                objectName: "select-all-button"
                text: "Select All 全选"
                onClicked: dialog.chatState.selectAllModels()
            }

            Item {
                Layout.fillWidth: true
            }

            FlatTextButton {
                objectName: "clean-all-button"
                text: "Clean All 清除选择"
                onClicked: dialog.chatState.cleanAllModels()
            }
        }

        ListView {
            id: list

            objectName: "modelList"
            implicitWidth: 300
            implicitHeight: 300
            Layout.preferredWidth: 300
            Layout.preferredHeight: 300
            clip: true
            model: dialog.chatState ? dialog.chatState.dialogRows : []
            boundsBehavior: Flickable.StopAtBounds

            // A provider's heading stands above its first model.
            delegate: Column {
                id: entry

                required property var modelData
                readonly property string modelId: modelData.id
                readonly property bool selected: dialog.chatState.selectedModels.indexOf(modelId) >= 0

                width: ListView.view.width

                Text {
                    objectName: "providerHeading-" + entry.modelId
                    visible: entry.modelData.provider !== ""
                    text: entry.modelData.provider
                    topPadding: 6
                    leftPadding: 4
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.bold: true
                    color: Theme.textOnBackground
                    Accessible.role: Accessible.Heading
                }

                ItemDelegate {
                    id: row

                    objectName: "modelRow-" + entry.modelId
                    Accessible.name: entry.modelData.label
                    Accessible.onPressAction: AccessiblePress.press(row)
                    width: entry.width
                    padding: 4
                    onClicked: dialog.chatState.setModelSelected(entry.modelId, !entry.selected)

                    contentItem: RowLayout {
                        spacing: 8

                        MaterialIcon {
                            objectName: "modelCheckMark-" + entry.modelId
                            name: "check_circle"
                            size: 20
                            color: "#4CAF50"
                            opacity: entry.selected ? 1 : 0
                            visible: entry.selected
                            Layout.preferredWidth: 20
                        }

                        Text {
                            objectName: "modelLabel-" + entry.modelId
                            text: entry.modelData.label
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            color: Theme.textOnBackground
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }

                        IconButton {
                            readonly property bool customised: dialog.chatState.modelOptions.revision >= 0 && dialog.chatState.modelOptions.isCustomised(entry.modelId)

                            objectName: "modelOptionsButton-" + entry.modelId
                            text: "Settings of " + entry.modelData.label + " (模型设置)"
                            iconName: customised ? "tune" : "settings"
                            iconColor: customised ? Theme.primary : Theme.textOnBackground
                            iconSize: 18
                            padding: 2
                            implicitWidth: 28
                            implicitHeight: 28
                            onClicked: optionsDialog.openFor(entry.modelId, entry.modelData.label)
                        }

                        CheckBox {
                            id: checkBox

                            objectName: "modelCheckBox-" + entry.modelId
                            // Screen readers name the box after its model, like the row's label.
                            Accessible.name: entry.modelData.label
                            Accessible.onPressAction: AccessiblePress.press(checkBox)
                            Accessible.onToggleAction: AccessiblePress.press(checkBox)
                            checked: entry.selected
                            onToggled: {
                                dialog.chatState.setModelSelected(entry.modelId, checked);
                                // A press sets `checked` itself; the selection stays its source.
                                checked = Qt.binding(() => entry.selected);
                            }

                            FocusRing {
                            }
                        }
                    }
                }
            }

            ScrollBar.vertical: ScrollBar {
            }
        }
    }

    ModelOptionsDialog {
        id: optionsDialog

        options: dialog.chatState ? dialog.chatState.modelOptions : null
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "modelSelectionOk"
            text: "OK"
            onClicked: dialog.close()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// "Select Models 模型选择": one checkbox row per offered model. Every change is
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
            model: dialog.chatState ? dialog.chatState.availableModels : []
            boundsBehavior: Flickable.StopAtBounds

            delegate: ItemDelegate {
                id: row

                required property string modelData
                readonly property bool selected: dialog.chatState.selectedModels.indexOf(modelData) >= 0

                objectName: "modelRow-" + modelData
                Accessible.name: dialog.chatState.dialogLabel(modelData)
                Accessible.onPressAction: AccessiblePress.press(row)
                width: ListView.view.width
                padding: 4
                onClicked: dialog.chatState.setModelSelected(modelData, !selected)

                contentItem: RowLayout {
                    spacing: 8

                    MaterialIcon {
                        objectName: "modelCheckMark-" + row.modelData
                        name: "check_circle"
                        size: 20
                        color: "#4CAF50"
                        opacity: row.selected ? 1 : 0
                        visible: row.selected
                        Layout.preferredWidth: 20
                    }

                    Text {
                        objectName: "modelLabel-" + row.modelData
                        text: dialog.chatState.dialogLabel(row.modelData)
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: Theme.textOnBackground
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }

                    CheckBox {
                        id: checkBox

                        objectName: "modelCheckBox-" + row.modelData
                        // Screen readers name the box after its model, like the row's label.
                        Accessible.name: dialog.chatState.dialogLabel(row.modelData)
                        Accessible.onPressAction: AccessiblePress.press(checkBox)
                        Accessible.onToggleAction: AccessiblePress.press(checkBox)
                        checked: row.selected
                        onToggled: {
                            dialog.chatState.setModelSelected(row.modelData, checked);
                            // A press sets `checked` itself; the selection stays its source.
                            checked = Qt.binding(() => row.selected);
                        }

                        FocusRing {
                        }
                    }
                }
            }

            ScrollBar.vertical: ScrollBar {
            }
        }
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "modelSelectionOk"
            text: "OK"
            onClicked: dialog.close()
        }
    }
}

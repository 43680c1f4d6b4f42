import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The settings of one model: the system prompt that opens a new conversation, and the
// temperature and the maximum answer length, which are sent only when set. "Save" remembers
// them (a field in error keeps the dialog open with the reason); "Reset" returns to the
// defaults.
AppDialog {
    id: dialog

    property ModelOptionsState options
    property string modelId

    function openFor(id, label) {
        modelId = id;
        title = label + " — Settings 设置";
        promptArea.text = options.systemPrompt(id);
        temperatureField.text = options.temperature(id);
        maxTokensField.text = options.maxTokens(id);
        errorLabel.text = "";
        open();
    }

    objectName: "modelOptionsDialog"
    modal: true
    closePolicy: Popup.CloseOnEscape

    ColumnLayout {
        spacing: 8

        Label {
            text: "System prompt (系统提示语)"
        }

        ScrollView {
            Layout.preferredWidth: 320
            Layout.preferredHeight: 96

            TextArea {
                id: promptArea

                objectName: "modelSystemPrompt"
                wrapMode: TextEdit.Wrap
                placeholderText: dialog.options ? dialog.options.defaultSystemPrompt : ""
                Accessible.name: "System prompt (系统提示语)"
            }
        }

        AppTextField {
            id: temperatureField

            objectName: "modelTemperature"
            label: "Temperature (温度)"
            hint: "0 – 2; empty: the model's default"
            Layout.fillWidth: true
        }

        AppTextField {
            id: maxTokensField

            objectName: "modelMaxTokens"
            label: "Max tokens (最大令牌数)"
            hint: "Empty: the model's default"
            Layout.fillWidth: true
        }

        Label {
            id: errorLabel

            objectName: "modelOptionsError"
            visible: text !== ""
            color: Theme.error
            wrapMode: Text.Wrap
            Layout.preferredWidth: 320
        }
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "modelOptionsReset"
            text: "Reset 重置"
            onClicked: {
                dialog.options.reset(dialog.modelId);
                dialog.close();
            }
        }

        FlatTextButton {
            objectName: "modelOptionsSave"
            text: "Save 保存"
            onClicked: {
                errorLabel.text = dialog.options.save(dialog.modelId, promptArea.text, temperatureField.text, maxTokensField.text);
                if (errorLabel.text === "")
                    dialog.close();
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// "Server (服务器)": the address of the server every request goes to, a check
// of a typed address, Cancel and Save. Opened from the landing page's app bar
// and from the line under the login form.
AppDialog {
    id: dialog

    // The address in use.
    readonly property alias address: dialogState.address

    function save() {
        if (dialogState.save(addressField.text))
            dialog.close();
    }

    objectName: "serverDialog"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 560, 560)
    title: "Server (服务器)"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.fontFamily
    onAboutToShow: {
        dialogState.reset();
        addressField.text = dialogState.address;
    }
    onOpened: addressField.input.forceActiveFocus()

    ServerDialogState {
        id: dialogState
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 8

        AppTextField {
            id: addressField

            objectName: "serverAddressField"
            label: "Server address (服务器地址)"
            hint: "https://quillora.example.org"
            errorText: dialogState.problem
            Layout.fillWidth: true
            onAccepted: dialog.save()
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            FlatTextButton {
                objectName: "serverCheck"
                text: "Check (检查)"
                enabled: !dialogState.isChecking
                onClicked: dialogState.check(addressField.text)
            }

            BusyIndicator {
                objectName: "serverCheckProgress"
                visible: dialogState.isChecking
                running: visible
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
            }

            Text {
                objectName: "serverCheckResult"
                visible: !dialogState.isChecking && text !== ""
                text: dialogState.checkResult
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: text === "Reachable (可以连接)" ? Theme.successText : Theme.error
                Layout.fillWidth: true
            }
        }
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "serverCancel"
            text: "Cancel (取消)"
            onClicked: dialog.close()
        }

        FlatTextButton {
            objectName: "serverSave"
            text: "Save (保存)"
            onClicked: dialog.save()
        }
    }
}

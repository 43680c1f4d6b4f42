import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// Create an account: a checked e-mail address, a password and the number
// captcha. Success leads to the login screen.
ScreenPage {
    id: screen

    objectName: "RegisterScreen"
    title: "Register (注册) "
    firstField: emailField.input

    RegisterScreenState {
        id: screenState

        screen: screen
        email: emailField.text
        password: passwordField.text
    }

    AppDialog {
        id: errorDialog

        objectName: "errorDialog"
        modal: true
        anchors.centerIn: parent
        width: Math.min(screen.width - 48, 440)
        title: "Error (错误)"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        Text {
            width: errorDialog.availableWidth
            objectName: "errorDialogText"
            text: screenState.errorDialogText
            font.family: Theme.fontFamily
            font.pixelSize: 16
            color: Theme.textOnBackground
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: DialogButtonBox {
            FlatTextButton {
                objectName: "errorDialogOk"
                text: "OK (确定)"
                onClicked: errorDialog.close()
            }
        }
    }

    Connections {
        function onErrorDialogRequested() {
            errorDialog.open();
        }

        target: screenState
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 0

        AppTextField {
            id: emailField

            objectName: "emailField"
            label: "Email (邮箱)"
            hint: "Enter your email address (使用邮箱注册)"
            errorText: screenState.emailError
            borderColor: Theme.fieldOutline
            borderRadius: 4
            Layout.fillWidth: true
        }

        AppTextField {
            id: passwordField

            objectName: "passwordField"
            label: "Password (密码)"
            password: true
            Layout.fillWidth: true
            Layout.topMargin: 5
        }

        RaisedButton {
            objectName: "registerSubmit"
            visible: !screenState.isLoading
            text: "Register (注册)"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            onClicked: screenState.registerUser()
        }

        BusyIndicator {
            objectName: "registerProgress"
            visible: screenState.isLoading
            running: visible
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
        }

        FlatTextButton {
            objectName: "toLogin"
            text: "Already have an account? Login (已有账号？登录)"
            Layout.alignment: Qt.AlignHCenter
            onClicked: Navigator.pushNamed("/login")
        }

        Item {
            Layout.fillHeight: true
        }
    }
}

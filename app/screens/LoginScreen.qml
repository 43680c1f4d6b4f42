import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// Log in with e-mail and password, after the number captcha.
ScreenPage {
    id: screen

    objectName: "LoginScreen"
    title: "Lgoin (登录) "
    firstField: emailField.input

    LoginScreenState {
        id: screenState

        screen: screen
        email: emailField.text
        password: passwordField.text
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 0

        AppTextField {
            id: emailField

            objectName: "emailField"
            label: "Email (邮箱)"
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

        RowLayout {
            spacing: 10
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20

            RaisedButton {
                objectName: "loginSubmit"
                visible: !screenState.isLoading
                text: "Login (登录)"
                onClicked: screenState.login()
            }

            BusyIndicator {
                objectName: "loginProgress"
                visible: screenState.isLoading
                running: visible
            }

            FlatTextButton {
                objectName: "toRegister"
                text: "Register (注册)"
                onClicked: Navigator.pushNamed("/register")
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}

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

        // The server this login goes to; a click changes it.
        AbstractButton {
            id: serverLine

            objectName: "serverLine"
            text: "Server (服务器): " + serverDialog.address
            Accessible.name: text
            Accessible.onPressAction: AccessiblePress.press(serverLine)
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            onClicked: serverDialog.open()

            contentItem: Text {
                text: serverLine.text
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.underline: serverLine.hovered || serverLine.visualFocus
                color: Theme.mutedText
            }

            FocusRing {
                outset: 2
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    ServerDialog {
        id: serverDialog
    }
}

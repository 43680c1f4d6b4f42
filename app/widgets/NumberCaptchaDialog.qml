import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillora

// The number captcha: type the number in the picture. Check compares and
// draws a new number after a wrong one; Enter compares and keeps the number;
// a tap outside or Escape gives up. `finished` reports the result once.
AppDialog {
    id: dialog

    signal finished(bool passed)

    property bool reported: false

    function report(passed) {
        if (reported)
            return;
        reported = true;
        finished(passed);
        close();
    }

    function check(drawNewOnMismatch) {
        if (image.matches(input.text)) {
            report(true);
            return;
        }
        error.visible = true;
        input.text = "";
        if (drawNewOnMismatch)
            image.refresh();
        input.forceActiveFocus();
    }

    objectName: "numberCaptcha"
    modal: true
    anchors.centerIn: parent
    title: "Enter correct number (输入图片中数字)"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.accent: "#2196F3"
    font.family: Theme.fontFamily
    onOpened: input.forceActiveFocus()
    onClosed: report(false)

    ColumnLayout {
        spacing: 8

        RowLayout {
            spacing: 8

            CaptchaImage {
                id: image

                objectName: "captchaImage"
                // The name stays "captcha image"; the digits, one by one, are its description.
                Accessible.role: Accessible.Graphic
                Accessible.name: "captcha image"
                Accessible.description: "Number (数字): " + spokenNumber
                implicitWidth: 160
                implicitHeight: 56
            }

            IconButton {
                objectName: "captchaRefresh"
                text: "Refresh (刷新)"
                iconName: "refresh"
                iconColor: "#2196F3"
                onClicked: image.refresh()
            }
        }

        TextField {
            id: input

            objectName: "captchaInput"
            placeholderText: "Enter Number (输入)"
            Accessible.name: placeholderText
            persistentSelection: true
            inputMethodHints: Qt.ImhDigitsOnly
            Layout.fillWidth: true
            onAccepted: dialog.check(false)
            onTextEdited: error.visible = false

            validator: RegularExpressionValidator {
                regularExpression: /[0-9]*/
            }

            TextContextMenu {
            }
        }

        Text {
            id: error

            objectName: "captchaError"
            visible: false
            text: "Invalid code (错误，请重新输入)"
            color: Theme.error
            font.family: Theme.fontFamily
            font.pixelSize: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        RaisedButton {
            objectName: "captchaCheck"
            text: "Check (校验)"
            Layout.alignment: Qt.AlignRight
            onClicked: dialog.check(true)
        }
    }
}

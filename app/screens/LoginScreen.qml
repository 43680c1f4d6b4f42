import QtQuick
import Quillora

ScreenPage {
    objectName: "LoginScreen"
}

import QtQuick
import Quillora

ScreenPage {
    objectName: "RegisterScreen"
}

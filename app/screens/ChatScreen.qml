import QtQuick
import Quillora

ScreenPage {
    objectName: "ChatScreen"
}

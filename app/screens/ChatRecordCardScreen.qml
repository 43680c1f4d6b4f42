import QtQuick
import Quillora

ScreenPage {
    property var chat
    property bool showSaveButton

    objectName: "ChatRecordCardScreen"
}

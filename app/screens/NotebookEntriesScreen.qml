import QtQuick
import Quillora

ScreenPage {
    property var notebookId

    objectName: "NotebookEntriesScreen"
}

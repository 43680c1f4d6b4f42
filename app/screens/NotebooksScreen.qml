import QtQuick
import Quillora

ScreenPage {
    objectName: "NotebooksScreen"
}

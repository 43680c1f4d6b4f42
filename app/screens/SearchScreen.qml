import QtQuick
import Quillora

ScreenPage {
    objectName: "SearchScreen"
}

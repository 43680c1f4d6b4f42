import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 1280
    height: 860
    visible: true
    title: "Quillora"
}

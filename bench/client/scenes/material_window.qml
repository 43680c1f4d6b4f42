import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A Material application window of the client's size with one raised button:
// what the controls' style costs before the application's screens.
ApplicationWindow {
    width: 1280
    height: 860
    visible: true
    Material.theme: Material.Light

    Button {
        text: "Select Models 模型选择"
        highlighted: true
    }
}

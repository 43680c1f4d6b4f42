import QtQuick

// A bare Qt Quick window of the client's size: what the scene graph costs
// before any control or screen.
Window {
    width: 1280
    height: 860
    visible: true
    color: "white"
}

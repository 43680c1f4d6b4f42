import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillora

// The one window: a stack of screens driven by the Navigator, and the
// snack-bar host at the bottom.
ApplicationWindow {
    id: window

    width: 1280
    height: 860
    minimumWidth: 640
    minimumHeight: 420
    visible: true
    title: MyApp.title
    color: Theme.background
    font.family: Theme.fontFamily
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.secondary
    Material.background: Theme.background
    Material.foreground: Theme.textOnBackground

    StackView {
        id: stack

        // The Navigator calls these; each takes a screen's QML file and its arguments.
        function pushScreen(url, args) {
            push(url, args, StackView.Immediate);
        }

        function replaceScreen(url, args) {
            replace(currentItem, url, args, StackView.Immediate);
        }

        function replaceAllScreens(url, args) {
            replace(null, url, args, StackView.Immediate);
        }

        function popScreen() {
            pop(StackView.Immediate);
        }

        objectName: "screenStack"
        anchors.fill: parent
        Component.onCompleted: {
            Navigator.attach(stack);
            Navigator.pushNamed(MyApp.initialRoute);
        }
    }

    SnackBarView {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}

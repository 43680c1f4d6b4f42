import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quillora

// The one window: a stack of screens driven by the Navigator, and the
// snack-bar host at the bottom.
ApplicationWindow {
    id: window

    // No larger than the screen's free area, wherever that is smaller.
    width: Math.min(1280, Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1280)
    height: Math.min(860, Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight : 860)
    minimumWidth: 640
    minimumHeight: 420
    visible: true
    title: MyApp.title
    color: Theme.background
    font.family: Theme.fontFamily
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    // Radio buttons, check boxes and progress rings take the primary colour.
    Material.accent: Theme.primary
    Material.background: Theme.background
    Material.foreground: Theme.textOnBackground

    StackView {
        id: stack

        // The Navigator calls these; each takes a screen's QML file and its arguments.
        // The screens are made here rather than by the StackView, which would destroy
        // whatever it pops: a screen under others can then be replaced where it stands
        // (those above are taken off and put back). A screen is destroyed when it leaves.
        function create(url, args) {
            const component = Qt.createComponent(url);
            if (component.status !== Component.Ready) {
                console.warn(component.errorString());
                return null;
            }
            return component.createObject(stack, args);
        }

        function pushScreen(url, args) {
            const screen = create(url, args);
            if (screen)
                push(screen, {}, StackView.Immediate);
            return screen;
        }

        function replaceScreen(url, args) {
            return replaceScreenAt(currentItem, url, args);
        }

        function replaceScreenAt(target, url, args) {
            const at = target ? target.StackView.index : -1;
            if (at < 0)
                return null;
            const screen = create(url, args);
            if (!screen)
                return null;
            const above = [];
            for (let i = at + 1; i < depth; ++i)
                above.push(get(i, StackView.DontLoad));
            if (above.length > 0)
                pop(target, StackView.Immediate);
            replace(target, screen, {}, StackView.Immediate);
            if (above.length > 0)
                push(above, StackView.Immediate);
            target.destroy();
            return screen;
        }

        function replaceAllScreens(url, args) {
            const screen = create(url, args);
            if (!screen)
                return null;
            const old = [];
            for (let i = 0; i < depth; ++i)
                old.push(get(i, StackView.DontLoad));
            replace(null, screen, {}, StackView.Immediate);
            old.forEach(item => item.destroy());
            return screen;
        }

        function popScreen() {
            const old = currentItem;
            pop(StackView.Immediate);
            old.destroy();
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

import QtQuick
import QtQuick.Shapes
import QtQuick.Controls.Material.impl
import Quillora

// The product's banner at the start of every app bar: the web address on a
// pink-to-blue gradient with a soft shadow. A tap goes to the chat screen when
// a login token is stored and to the login screen otherwise. It is a button
// for the keyboard (Tab, then Space or Enter) and for screen readers too.
Item {
    id: logo

    // How the tap leaves the screen: at once, unless the screen asks first (ScreenPage).
    property var leave: how => how()

    function activate() {
        leave(() => tap.tap());
    }

    objectName: "logo"
    implicitWidth: label.implicitWidth + 32
    implicitHeight: label.implicitHeight + 32
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: MyApp.webAddress
    Accessible.focusable: true
    Accessible.onPressAction: activate()
    Keys.onSpacePressed: activate()
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    // Black at 20 %, 4 pixels down, blur radius 8.
    BoxShadow {
        source: logo
        offsetY: 4
        blurRadius: 8
        color: Qt.rgba(0, 0, 0, 0.2)
    }

    Shape {
        anchors.fill: parent

        ShapePath {
            strokeWidth: -1

            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: logo.width
                y2: logo.height

                GradientStop {
                    position: 0
                    color: "#E91E63"
                }

                GradientStop {
                    position: 1
                    color: "#2196F3"
                }
            }

            startX: 0
            startY: 0

            PathLine {
                x: logo.width
                y: 0
            }

            PathLine {
                x: logo.width
                y: logo.height
            }

            PathLine {
                x: 0
                y: logo.height
            }

            PathLine {
                x: 0
                y: 0
            }
        }
    }

    Text {
        id: label

        anchors.centerIn: parent
        text: MyApp.webAddress
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: 22
        font.weight: Font.Bold
        font.letterSpacing: 1.5
    }

    // The keyboard focus: a white frame inside the banner.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        visible: logo.activeFocus
        color: "transparent"
        border.width: 2
        border.color: "white"
    }

    LogoTap {
        id: tap
    }

    TapHandler {
        onTapped: logo.activate()
    }
}

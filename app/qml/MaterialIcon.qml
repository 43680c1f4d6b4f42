import QtQuick
import Quillora

// A Material Design icon, named as in the icon set ("hub", "login"). Screen
// readers skip it: the control it sits in carries the name.
Text {
    property string name
    property int size: 24

    Accessible.ignored: true
    text: name
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.primary
    renderType: Text.QtRendering
}

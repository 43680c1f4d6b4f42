import QtQuick
import Quillora

// A Material Design icon, named as in the icon set ("hub", "login").
Text {
    property string name
    property int size: 24

    text: name
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.primary
    renderType: Text.QtRendering
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quillora

// Material's dialog with a background every renderer can draw: its shadow is
// a shader effect, left out where the software renderer cannot draw one.
Dialog {
    id: control

    background: Rectangle {
        radius: 2
        color: control.Material.dialogColor
        layer.enabled: SceneGraph.effects && control.Material.elevation > 0
        layer.effect: ElevationEffect {
            elevation: control.Material.elevation
        }
    }
}

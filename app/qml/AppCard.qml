import QtQuick
import QtQuick.Controls.Material.impl
import Quillora

// A Material card: a rounded surface lifted by a shadow of the given elevation,
// or outlined where the renderer cannot draw the shadow's shader effect.
// Children go into the card's content area.
Item {
    id: card

    property int elevation: Theme.cardElevation
    property int radius: Theme.cardRadius
    property color color: Theme.cardColor
    default property alias content: surface.data

    Rectangle {
        id: surface

        anchors.fill: parent
        radius: card.radius
        color: card.color
        border.width: SceneGraph.effects ? 0 : 1
        border.color: Theme.divider
        layer.enabled: card.elevation > 0 && SceneGraph.effects
        layer.effect: ElevationEffect {
            elevation: card.elevation
        }
    }
}

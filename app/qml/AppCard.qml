import QtQuick
import QtQuick.Controls.Material.impl
import Quillora

// A Material card: a rounded surface lifted by a shadow of the given elevation.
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
        layer.enabled: card.elevation > 0
        layer.effect: ElevationEffect {
            elevation: card.elevation
        }
    }
}

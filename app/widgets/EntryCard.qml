import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The card of one saved entry, shared by the notebook entries screen and the
// search screen: a header band (API name, time text, the "View" button), the
// prompt and the answer in the entry answer view, which scrolls vertically
// inside the card. The card fills the slot it is given, 2 inside its edges.
Item {
    id: card

    // The entry: api_name, prompt and answer are read from it (missing or
    // non-text values show as empty).
    property var entry
    // What the time slot shows; each screen formats it its own way.
    property string timeText
    // How the card names the entry's model; empty: by its api_name.
    property string modelName

    // "View (查看)" was pressed: the screen opens the entry full screen.
    signal viewRequested(var entry)

    function textOf(value) {
        return typeof value === "string" ? value : "";
    }

    implicitWidth: 300
    implicitHeight: 200

    // Elevation 2 as two soft edges under the card. An effect layer per card
    // (as AppCard has) costs some 3 MB of textures, too much for a grid.
    Rectangle {
        anchors.fill: frame
        anchors.topMargin: 1
        anchors.bottomMargin: -2
        radius: frame.radius
        color: Qt.rgba(0, 0, 0, 0.1)
    }

    Rectangle {
        anchors.fill: frame
        anchors.leftMargin: -1
        anchors.rightMargin: -1
        anchors.bottomMargin: -1
        radius: frame.radius + 1
        color: Qt.rgba(0, 0, 0, 0.06)
    }

    Rectangle {
        id: frame

        anchors.fill: parent
        anchors.margins: 2
        radius: Theme.cardRadius
        color: Theme.cardColor

        // Header band: the theme's primary colour at one tenth over the card.
        Rectangle {
            id: header

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: headerColumn.implicitHeight + 4
            radius: frame.radius
            color: Qt.tint(frame.color, Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1))

            // Square lower corners: only the card's own corners are round.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.min(parent.height, frame.radius)
                color: parent.color
            }

            ColumnLayout {
                id: headerColumn

                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                anchors.topMargin: 2
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    Text {
                        objectName: "entryCardApiLabel"
                        Layout.fillWidth: true
                        text: "API: " + (card.modelName !== "" ? card.modelName : card.textOf(card.entry ? card.entry.api_name : undefined))
                        font.family: Theme.fontFamily
                        font.pixelSize: 10
                        font.bold: true
                        color: Theme.textOnSurface
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        objectName: "entryCardTime"
                        text: card.timeText
                        font.family: Theme.fontFamily
                        font.pixelSize: 9
                        color: Theme.faintText
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                IconButton {
                    id: viewButton

                    objectName: "entryCardViewButton"
                    text: "View (查看)"
                    iconName: "fullscreen"
                    iconColor: Theme.textOnSurface
                    iconSize: 24
                    Layout.alignment: Qt.AlignRight
                    padding: 4
                    implicitWidth: Math.max(36, implicitContentWidth + leftPadding + rightPadding)
                    implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
                    onClicked: card.viewRequested(card.entry)
                }
            }
        }

        // Body: prompt and answer.
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            anchors.margins: 6
            spacing: 0

            Text {
                text: "Prompt:"
                font.family: Theme.fontFamily
                font.pixelSize: 10
                font.bold: true
                color: Theme.textOnSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "entryCardPrompt"
                Layout.fillWidth: true
                text: card.textOf(card.entry ? card.entry.prompt : undefined)
                font.family: Theme.fontFamily
                font.pixelSize: 30
                font.bold: true
                color: Theme.textOnSurface
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                Layout.topMargin: 4
                text: "Response:"
                font.family: Theme.fontFamily
                font.pixelSize: 10
                font.bold: true
                color: Theme.textOnSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Flickable {
                id: answerArea

                objectName: "entryCardAnswerArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: answer.implicitHeight
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds

                EntryAnswerView {
                    id: answer

                    dark: Theme.dark
                    objectName: "entryCardAnswer"
                    width: answerArea.width
                    height: implicitHeight
                    text: card.textOf(card.entry ? card.entry.answer : undefined)
                }

                // An answer longer than the card fades out at its lower edge instead of being
                // cut through a line or a formula; scrolled to its end it shows whole.
                Rectangle {
                    objectName: "entryCardFade"
                    parent: answerArea
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 28
                    z: 1
                    visible: answerArea.contentY + answerArea.height < answerArea.contentHeight - 1

                    gradient: Gradient {
                        GradientStop {
                            position: 0
                            color: Qt.rgba(Theme.cardColor.r, Theme.cardColor.g, Theme.cardColor.b, 0)
                        }

                        GradientStop {
                            position: 1
                            color: Theme.cardColor
                        }
                    }
                }

                ScrollBar.vertical: ScrollBar {
                    z: 2
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The card of one chat answer in the chat history: a header band (model label,
// the time to the second, Save and View, and Regenerate where offered), how the
// answer ended when it did not complete ("Stopped (已停止)", "Failed (失败): …"),
// the prompt, the answer in the chat answer view scrolling inside the card, and
// the token count when the answer came with usage figures (with the answer's
// time and rate when they are known).
Item {
    id: card

    // The record (a ChatRecord) and its position in the history.
    property var modelData
    property int index: -1
    // The label of the record's model (the state's card label).
    property string modelLabel
    // Whether the card offers "Regenerate (重新生成)".
    property bool canRegenerate: false
    readonly property var record: modelData

    signal saveRequested(int position)
    signal viewRequested(int position)
    signal compareRequested(int position)
    signal regenerateRequested(int position)

    function textOf(value) {
        return typeof value === "string" ? value : "";
    }

    // The timestamp up to its first ".".
    function timeText(value) {
        const text = textOf(value);
        const dot = text.indexOf(".");
        return dot < 0 ? text : text.substring(0, dot);
    }

    implicitWidth: 300
    implicitHeight: 200

    Rectangle {
        anchors.fill: frame
        anchors.topMargin: 1
        anchors.bottomMargin: -2
        radius: frame.radius
        color: Qt.rgba(0, 0, 0, 0.1)
    }

    Rectangle {
        id: frame

        anchors.fill: parent
        anchors.margins: 2
        radius: Theme.cardRadius
        color: Theme.cardColor
        clip: true

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header band: the theme's primary colour at one tenth over the card.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: headerColumn.implicitHeight + 4
                color: Qt.tint(frame.color, Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1))

                ColumnLayout {
                    id: headerColumn

                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    anchors.topMargin: 4
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Text {
                            objectName: "chatCardModel"
                            Layout.fillWidth: true
                            text: "Model (模型名称): " + card.modelLabel
                            font.family: Theme.fontFamily
                            font.pixelSize: 11
                            font.bold: true
                            color: Theme.textOnSurface
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        // The answer marked the best of its turn in the compare view.
                        MaterialIcon {
                            objectName: "chatCardBest"
                            visible: card.record ? card.record.best === true : false
                            name: "star"
                            size: 13
                            color: Theme.primary
                            Accessible.ignored: false
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Best (最佳)"
                        }

                        Text {
                            objectName: "chatCardTime"
                            text: card.timeText(card.record ? card.record.timestamp : undefined)
                            font.family: Theme.fontFamily
                            font.pixelSize: 9
                            color: Theme.faintText
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0

                        Text {
                            objectName: "chatCardState"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: card.record ? card.record.answerStateLabel : ""
                            font.family: Theme.fontFamily
                            font.pixelSize: 10
                            font.bold: true
                            color: card.record && card.record.answerState === "failed" ? Theme.error : Theme.secondaryText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        Item {
                            Layout.fillWidth: true
                            visible: !card.record || card.record.answerStateLabel === ""
                        }

                        IconButton {
                            objectName: "chatCardRegenerateButton"
                            visible: card.canRegenerate
                            text: "Regenerate (重新生成)"
                            iconName: "refresh"
                            iconColor: Theme.textOnSurface
                            iconSize: 20
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            onClicked: card.regenerateRequested(card.index)
                        }

                        IconButton {
                            objectName: "chatCardCopyButton"
                            text: "Copy (复制)"
                            iconName: "content_copy"
                            iconColor: Theme.textOnSurface
                            iconSize: 20
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            onClicked: CopyAction.copyText(card.textOf(card.record ? card.record.answer : undefined))
                        }

                        IconButton {
                            objectName: "chatCardCompareButton"
                            text: "Compare (对比)"
                            iconName: "view_column"
                            iconColor: Theme.textOnSurface
                            iconSize: 20
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            onClicked: card.compareRequested(card.index)
                        }

                        IconButton {
                            objectName: "chatCardSaveButton"
                            text: "Save (保存)"
                            iconName: "save"
                            iconColor: Theme.textOnSurface
                            iconSize: 20
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            onClicked: card.saveRequested(card.index)
                        }

                        IconButton {
                            objectName: "chatCardViewButton"
                            text: "View (查看)"
                            iconName: "fullscreen"
                            iconColor: Theme.textOnSurface
                            iconSize: 20
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            onClicked: card.viewRequested(card.index)
                        }
                    }
                }
            }

            // Body: prompt and answer.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 6
                spacing: 0

                Text {
                    text: "Prompt (我的询问):"
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    font.bold: true
                    color: Theme.textOnSurface
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "chatCardPrompt"
                    Layout.fillWidth: true
                    text: card.textOf(card.record ? card.record.prompt : undefined)
                    font.family: Theme.fontFamily
                    font.pixelSize: 20
                    font.bold: true
                    color: Theme.textOnSurface
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                // The prompt's images, and the note when this model was sent the text only.
                RowLayout {
                    Layout.fillWidth: true
                    visible: card.record ? card.record.images.length > 0 : false
                    spacing: 6

                    PromptThumbnails {
                        objectName: "chatCardImages"
                        namePrefix: "chatCardImage"
                        side: 32
                        images: card.record ? card.record.images : []
                    }

                    Text {
                        objectName: "chatCardImagesNote"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: card.record ? card.record.imagesNote : ""
                        font.family: Theme.fontFamily
                        font.pixelSize: 10
                        font.italic: true
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }

                Text {
                    Layout.topMargin: 2
                    text: "Response (Ai回复):"
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    font.bold: true
                    color: Theme.textOnSurface
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Flickable {
                    id: answerArea

                    objectName: "chatCardAnswerArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    contentWidth: width
                    contentHeight: answer.implicitHeight
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds

                    ChatAnswerView {
                        id: answer

                        dark: Theme.dark
                        objectName: "chatCardAnswer"
                        width: answerArea.width
                        height: implicitHeight
                        text: card.textOf(card.record ? card.record.answer : undefined)
                    }

                    // An answer longer than the card fades out at its lower edge instead of being
                    // cut through a line or a formula; scrolled to its end it shows whole.
                    Rectangle {
                        objectName: "chatCardFade"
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

            // The token count, only for an answer that came with usage figures.
            Rectangle {
                objectName: "chatCardTokens"
                visible: card.record ? card.record.hasUsage && card.record.usage.total_tokens != null : false
                Layout.fillWidth: true
                implicitHeight: tokens.implicitHeight + 4
                color: Theme.tokenBand

                Text {
                    id: tokens

                    objectName: "chatCardTokensText"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Tokens: " + (card.record && card.record.hasUsage ? card.record.usage.total_tokens : "") + (card.record && card.record.timing ? " · " + card.record.timing : "")
                    font.family: Theme.fontFamily
                    font.pixelSize: 9
                    color: Theme.tokenText
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}

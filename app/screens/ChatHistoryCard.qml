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
    signal regenerateRequested(int position)
    signal compareRequested(int position)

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

                        Text {
                            objectName: "chatCardTime"
                            text: card.timeText(card.record ? card.record.timestamp : undefined)
                            font.family: Theme.fontFamily
                            font.pixelSize: 9
                            color: "#9E9E9E"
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
                            color: card.record && card.record.answerState === "failed" ? Theme.error : "#E65100"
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

                        ToolButton {
                            objectName: "chatCardRegenerateButton"
                            visible: card.canRegenerate
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            ToolTip.text: "Regenerate (重新生成)"
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            Accessible.name: ToolTip.text
                            onClicked: card.regenerateRequested(card.index)

                            contentItem: MaterialIcon {
                                name: "refresh"
                                size: 20
                                color: Theme.textOnSurface
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                        }

                        ToolButton {
                            objectName: "chatCardCopyButton"
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            ToolTip.text: "Copy (复制)"
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            Accessible.name: ToolTip.text
                            onClicked: CopyAction.copyText(card.textOf(card.record ? card.record.answer : undefined))

                            contentItem: MaterialIcon {
                                name: "content_copy"
                                size: 20
                                color: Theme.textOnSurface
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                        }

                        ToolButton {
                            objectName: "chatCardCompareButton"
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            ToolTip.text: "Compare (对比)"
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            Accessible.name: ToolTip.text
                            onClicked: card.compareRequested(card.index)

                            contentItem: MaterialIcon {
                                name: "view_column"
                                size: 20
                                color: Theme.textOnSurface
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                        }

                        ToolButton {
                            objectName: "chatCardSaveButton"
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            ToolTip.text: "Save (保存)"
                            Accessible.name: ToolTip.text
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            onClicked: card.saveRequested(card.index)

                            contentItem: MaterialIcon {
                                name: "save"
                                size: 20
                                color: Theme.textOnSurface
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                        }

                        ToolButton {
                            objectName: "chatCardViewButton"
                            padding: 2
                            implicitWidth: 32
                            implicitHeight: 32
                            ToolTip.text: "View (查看)"
                            Accessible.name: ToolTip.text
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            onClicked: card.viewRequested(card.index)

                            contentItem: MaterialIcon {
                                name: "fullscreen"
                                size: 20
                                color: Theme.textOnSurface
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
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

                        objectName: "chatCardAnswer"
                        width: answerArea.width
                        height: implicitHeight
                        text: card.textOf(card.record ? card.record.answer : undefined)
                    }

                    ScrollBar.vertical: ScrollBar {
                    }
                }
            }

            // The token count, only for an answer that came with usage figures.
            Rectangle {
                objectName: "chatCardTokens"
                visible: card.record ? card.record.hasUsage && card.record.usage.total_tokens != null : false
                Layout.fillWidth: true
                implicitHeight: tokens.implicitHeight + 4
                color: "#EEEEEE"

                Text {
                    id: tokens

                    objectName: "chatCardTokensText"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Tokens: " + (card.record && card.record.hasUsage ? card.record.usage.total_tokens : "") + (card.record && card.record.timing ? " · " + card.record.timing : "")
                    font.family: Theme.fontFamily
                    font.pixelSize: 9
                    color: "#616161"
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The models of the running dispatches that have not finished, one chip each in the order
// they were sent (card label, seconds, characters so far, stop), the failed ones in red
// with their reason and a retry. The chips of one dispatch stand together on a line of
// their own after the dispatch's prompt, shortened. A chip keeps its width while its
// answer grows: its counters have cells of their own, as wide as the widest digit, so that
// neither it nor the chips and buttons after it move. "Stop all (全部停止)" and "Retry failed
// (重试失败)" end the strip. Pressing a chip (or Space or Enter on it) opens its model's live
// view.
Column {
    id: strip

    required property var chatState

    // The number as the cells show it: kilo-characters and minutes past the cells.
    function fit(value, cells, unitSize, unit) {
        const text = String(value);
        return text.length <= cells ? text : Math.floor(value / unitSize) + unit;
    }

    spacing: 4
    visible: chatState.liveStrip.count > 0

    Repeater {
        model: strip.chatState.liveStrip.groups

        delegate: Flow {
            id: dispatchLine

            required property var modelData

            objectName: "liveGroup-" + modelData.group
            width: strip.width
            spacing: 6

            Text {
                objectName: "liveGroupPrompt-" + dispatchLine.modelData.group
                width: Math.min(implicitWidth, 280)
                height: 30
                verticalAlignment: Text.AlignVCenter
                text: "“" + dispatchLine.modelData.prompt.replace(/\s+/g, " ") + "”"
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.bold: true
                color: Theme.hint
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Repeater {
                model: strip.chatState.liveStrip

                delegate: Rectangle {
                    id: chip

                    required property int key
                    required property string label
                    required property int seconds
                    required property int characters
                    required property bool failed
                    required property string reason
                    required property int group
                    required property string note

                    objectName: "liveChip-" + key
                    visible: group === dispatchLine.modelData.group
                    // The keyboard and assistive technology open the live view too.
                    activeFocusOnTab: true
                    Keys.onSpacePressed: strip.chatState.openLiveView(key)
                    Keys.onReturnPressed: strip.chatState.openLiveView(key)
                    Keys.onEnterPressed: strip.chatState.openLiveView(key)
                    Accessible.role: Accessible.Button
                    Accessible.name: note === "" ? chipRow.text : chipRow.text + " — " + note
                    Accessible.focusable: true
                    Accessible.onPressAction: strip.chatState.openLiveView(key)
                    height: 30
                    width: chipRow.implicitWidth + 16
                    radius: 15
                    color: failed ? Theme.liveChipFailed : (strip.chatState.liveViewKey === key ? Theme.liveChipOpen : Theme.liveChip)
                    border.width: 1
                    border.color: failed ? Theme.error : Theme.primary

                    ToolTip.text: chip.failed ? chip.reason : chip.note
                    ToolTip.visible: (chip.failed || chip.note !== "") && chipArea.containsMouse
                    ToolTip.delay: 300

                    FocusRing {
                        radius: chip.radius
                    }

                    MouseArea {
                        id: chipArea

                        objectName: "liveChipOpen-" + chip.key
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: strip.chatState.openLiveView(chip.key)
                    }

                    RowLayout {
                        id: chipRow

                        // What the chip says, as one line (screen readers read it).
                        readonly property string text: chip.label + "  " + chip.seconds + " s  " + chip.characters + " chars"
                        readonly property color ink: chip.failed ? Theme.error : Theme.textOnBackground

                        objectName: "liveChipText-" + chip.key
                        anchors.centerIn: parent
                        spacing: 0

                        Text {
                            text: chip.label + "  "
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: chipRow.ink
                            textFormat: Text.PlainText
                        }

                        TabularNumber {
                            objectName: "liveChipSeconds-" + chip.key
                            cells: 3
                            text: strip.fit(chip.seconds, 3, 60, "m")
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: chipRow.ink
                        }

                        Text {
                            text: " s  "
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: chipRow.ink
                        }

                        TabularNumber {
                            objectName: "liveChipCharacters-" + chip.key
                            cells: 5
                            text: strip.fit(chip.characters, 5, 1000, "k")
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: chipRow.ink
                        }

                        Text {
                            text: " chars"
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            color: chipRow.ink
                            Layout.rightMargin: 6
                        }

                        // The prompt's images went to the models that take them, not to this one.
                        Text {
                            objectName: "liveChipNote-" + chip.key
                            visible: chip.note !== ""
                            text: "Images not sent (图片未发送)"
                            font.family: Theme.fontFamily
                            font.pixelSize: 11
                            font.italic: true
                            color: Theme.secondaryText
                            Layout.rightMargin: 6
                        }

                        IconButton {
                            objectName: chip.failed ? "liveChipRetry-" + chip.key : "liveChipStop-" + chip.key
                            text: chip.failed ? "Retry (重试)" : "Stop (停止)"
                            iconName: chip.failed ? "refresh" : "stop"
                            iconColor: chip.failed ? Theme.error : Theme.primary
                            iconSize: 18
                            implicitWidth: 22
                            implicitHeight: 22
                            padding: 0
                            Accessible.name: text + " " + chip.label
                            onClicked: chip.failed ? strip.chatState.retryModel(chip.key) : strip.chatState.stopModel(chip.key)
                        }
                    }
                }
            }
        }
    }

    Row {
        spacing: 6

        FlatTextButton {
            objectName: "liveCompareButton"
            height: 30
            topPadding: 0
            bottomPadding: 0
            text: "Compare (对比)"
            onClicked: strip.chatState.compare.openLatest()
        }

        FlatTextButton {
            objectName: "stopAllButton"
            height: 30
            topPadding: 0
            bottomPadding: 0
            visible: strip.chatState.liveStrip.runningCount > 0
            text: "Stop all (全部停止)"
            textColor: Theme.error
            onClicked: strip.chatState.stopAll()
        }

        FlatTextButton {
            objectName: "retryFailedButton"
            height: 30
            topPadding: 0
            bottomPadding: 0
            visible: strip.chatState.liveStrip.failedCount > 0
            text: "Retry failed (重试失败)"
            onClicked: strip.chatState.retryFailed()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The models of the running dispatches that have not finished, one chip each in the order
// they were sent (card label, seconds, characters so far, stop), the failed ones in red
// with their reason and a retry, and "Stop all (全部停止)" at the end. Pressing a chip
// opens its model's live view.
Flow {
    id: strip

    required property var chatState

    spacing: 6
    visible: chatState.liveStrip.count > 0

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

            objectName: "liveChip-" + key
            height: 30
            width: chipRow.implicitWidth + 16
            radius: 15
            color: failed ? "#FDECEA" : (strip.chatState.liveViewKey === key ? "#D6EEFF" : "#EEF6FC")
            border.width: 1
            border.color: failed ? Theme.error : Theme.primary

            ToolTip.text: chip.reason
            ToolTip.visible: chip.failed && chipArea.containsMouse
            ToolTip.delay: 300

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

                anchors.centerIn: parent
                spacing: 6

                Text {
                    objectName: "liveChipText-" + chip.key
                    text: chip.label + "  " + chip.seconds + " s  " + chip.characters + " chars"
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: chip.failed ? Theme.error : Theme.textOnBackground
                    textFormat: Text.PlainText
                }

                ToolButton {
                    objectName: chip.failed ? "liveChipRetry-" + chip.key : "liveChipStop-" + chip.key
                    implicitWidth: 22
                    implicitHeight: 22
                    padding: 0
                    ToolTip.text: chip.failed ? "Retry (重试)" : "Stop (停止)"
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    Accessible.name: ToolTip.text + " " + chip.label
                    onClicked: chip.failed ? strip.chatState.retryModel(chip.key) : strip.chatState.stopModel(chip.key)

                    contentItem: MaterialIcon {
                        name: chip.failed ? "refresh" : "stop"
                        size: 18
                        color: chip.failed ? Theme.error : Theme.primary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }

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
}

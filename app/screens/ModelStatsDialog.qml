import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// "Your models (模型对比统计)": a table of the user's models over the conversations the server
// keeps (turns answered, times marked best, median time to the first piece, median tokens per
// second), asked for each time it opens. Escape or Close closes it; Tab reaches the rows, which
// screen readers read as one sentence each.
AppDialog {
    id: dialog

    // The screen the dialog belongs to (for the expired-login message).
    required property var hostScreen

    objectName: "modelStatsDialog"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 60 : 640, 640)
    height: Math.min(parent ? parent.height - 60 : 480, 480)
    title: "Your models (模型对比统计)"
    closePolicy: Popup.CloseOnEscape
    font.family: Theme.fontFamily
    onOpened: {
        stats.load();
        closeButton.forceActiveFocus();
    }

    ModelStatsState {
        id: stats

        screen: dialog.hostScreen
    }

    component Cell: Text {
        property bool heading: false

        Layout.preferredWidth: 90
        horizontalAlignment: Text.AlignRight
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.bold: heading
        color: Theme.textOnSurface
        elide: Text.ElideRight
        maximumLineCount: heading ? 2 : 1
        wrapMode: heading ? Text.Wrap : Text.NoWrap
        textFormat: Text.PlainText
        Accessible.ignored: true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 4

        RowLayout {
            objectName: "modelStatsHeader"
            Layout.fillWidth: true
            spacing: 8

            Cell {
                heading: true
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: "Model (模型)"
            }

            Cell {
                heading: true
                text: "Turns answered (回答轮数)"
            }

            Cell {
                heading: true
                text: "Marked best (最佳次数)"
            }

            Cell {
                heading: true
                text: "First piece, median (首字中位数)"
            }

            Cell {
                heading: true
                text: "Tokens/s, median (速度中位数)"
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.divider
        }

        Text {
            objectName: "modelStatsMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: stats.status === "loading" ? "Loading… (加载中)" : stats.message
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: stats.status === "failed" ? Theme.error : Theme.faintText
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ListView {
            id: table

            objectName: "modelStatsTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: stats.rows
            activeFocusOnTab: true
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.Table
            Accessible.name: dialog.title

            delegate: Rectangle {
                required property var modelData
                required property int index

                objectName: "modelStatsRow-" + index
                width: table.width
                height: 32
                color: ListView.isCurrentItem && table.activeFocus ? Theme.infoFill : "transparent"
                Accessible.role: Accessible.Row
                Accessible.name: modelData.summary

                RowLayout {
                    anchors.fill: parent
                    spacing: 8

                    Cell {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: modelData.label
                    }

                    Cell {
                        text: modelData.turns
                    }

                    Cell {
                        text: modelData.best
                    }

                    Cell {
                        text: modelData.firstPiece
                    }

                    Cell {
                        text: modelData.rate
                    }
                }
            }

            ScrollBar.vertical: ScrollBar {
            }
        }
    }

    footer: DialogButtonBox {
        FlatTextButton {
            id: closeButton

            objectName: "modelStatsClose"
            text: "Close (关闭)"
            onClicked: dialog.close()
        }
    }
}

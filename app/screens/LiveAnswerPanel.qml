import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The live view: one model's answer as it grows, in the chat answer view. It follows the
// end of the text while the user has not scrolled up, and stays on the end once they
// scroll back down to it.
Rectangle {
    id: panel

    required property var chatState

    visible: chatState.liveViewKey !== 0
    radius: Theme.cardRadius
    color: Theme.cardColor
    border.width: 1
    border.color: Theme.divider
    clip: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 4

        RowLayout {
            Layout.fillWidth: true

            Text {
                objectName: "liveViewTitle"
                Layout.fillWidth: true
                text: panel.chatState.liveViewLabel + " · " + ({
                        "running": "writing…",
                        "done": "done",
                        "stopped": "stopped",
                        "failed": "failed"
                    }[panel.chatState.liveViewState] || "")
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.bold: true
                color: panel.chatState.liveViewState === "failed" ? Theme.error : Theme.textOnSurface
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }

            IconButton {
                objectName: "liveViewClose"
                text: "Close (关闭)"
                iconName: "close"
                iconColor: Theme.textOnSurface
                iconSize: 18
                implicitWidth: 26
                implicitHeight: 26
                padding: 0
                onClicked: panel.chatState.closeLiveView()
            }
        }

        Flickable {
            id: flick

            // True while the view shows the end of the answer: any scrolling by the user
            // decides it anew, the view's own scrolling to the end keeps it.
            property bool followsEnd: true
            property bool scrollingToEnd: false

            function atEnd() {
                return contentY >= contentHeight - height - 2;
            }

            objectName: "liveViewArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: liveAnswer.implicitHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            onContentYChanged: if (!scrollingToEnd)
                followsEnd = atEnd()
            onContentHeightChanged: {
                if (!followsEnd)
                    return;
                scrollingToEnd = true;
                contentY = Math.max(0, contentHeight - height);
                scrollingToEnd = false;
            }

            ChatAnswerView {
                id: liveAnswer

                dark: Theme.dark
                objectName: "liveViewAnswer"
                width: flick.width
                height: implicitHeight
                Component.onCompleted: text = panel.chatState.liveViewText
            }

            ScrollBar.vertical: ScrollBar {
            }
        }
    }

    // The view is given each piece as it comes rather than the whole text, which it would
    // have to compare with the text it holds; other changes hand it the whole text.
    Connections {
        property bool pieceAdded: false

        function onLiveViewChanged() {
            flick.followsEnd = true;
        }

        function onLiveViewTextAppended(piece) {
            liveAnswer.appendText(piece);
            pieceAdded = true;
        }

        function onLiveViewTextChanged() {
            if (!pieceAdded)
                liveAnswer.text = panel.chatState.liveViewText;
            pieceAdded = false;
        }

        target: panel.chatState
    }
}

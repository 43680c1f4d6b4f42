import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// One model's answer in the compare view: a header of fixed size (tick for combining, model,
// state, figures, and its controls, which never move while text arrives) over the answer in
// the chat answer view, which follows the end of a growing answer while the user has not
// scrolled up. The column's frame, name and focus mark are there at once; its header and
// answer are made when the view's pacer gives the column its turn (a few columns a frame,
// so that opening thirteen does not make them all in one frame).
Rectangle {
    id: root

    required property var column
    required property int index
    required property var chatState
    // Set by the view: the focused column, and whether the columns scroll together.
    property bool current: false
    property bool scrollTogether: false
    // Hands out the turns to make the header and the answer; without one they are made at once.
    property FramePacer pacer: null
    // Whether the header and the answer may be made (see pacer).
    property bool admitted: pacer === null

    // This column scrolled by the user, as a share of how far it can scroll.
    signal scrolledByUser(real ratio)
    signal activated

    // Another column scrolled: follow it when the columns scroll together.
    function followScroll(ratio) {
        if (scrollTogether && body.item)
            body.item.followScroll(ratio);
    }

    function controlName(action) {
        return action + ": " + column.model;
    }

    // A control of the header: an icon whose accessible name carries the column's model.
    component CompareColumnButton: ToolButton {
        property string iconName
        property string label
        property string model
        property color iconColor: Theme.textOnSurface

        implicitWidth: 30
        implicitHeight: 30
        padding: 0
        ToolTip.text: label
        ToolTip.visible: hovered
        ToolTip.delay: 500
        Accessible.name: label + ": " + model

        contentItem: MaterialIcon {
            name: parent.iconName
            size: 18
            color: parent.enabled ? parent.iconColor : Theme.disabledText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    objectName: "compareColumn-" + index
    radius: 8
    color: Theme.cardColor
    border.width: current ? 2 : 1
    border.color: current ? Theme.primary : Theme.divider
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: column.label + (column.combined ? " (combined 合并)" : "")
    Component.onCompleted: if (!admitted)
        pacer.request(root)
    Component.onDestruction: if (!admitted && pacer)
        pacer.withdraw(root)

    Loader {
        id: body

        anchors.fill: parent
        anchors.margins: 6
        active: root.admitted
        sourceComponent: content
    }

    Component {
        id: content

        ColumnLayout {
            function followScroll(ratio) {
                flick.applying = true;
                flick.contentY = Math.max(0, ratio * (flick.contentHeight - flick.height));
                flick.applying = false;
                flick.followsEnd = flick.atEnd();
            }

            spacing: 4

            // The header: two lines of fixed height; the buttons sit at fixed places on the right.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 52

                CheckBox {
                    id: tick

                    objectName: "compareTick-" + root.index
                    x: -4
                    y: -4
                    checked: root.column.ticked
                    enabled: root.column.state === "done"
                    Accessible.name: root.controlName("Include in combining (参与合并)")
                    onToggled: root.column.ticked = checked
                }

                Text {
                    objectName: "compareLabel-" + root.index
                    x: 32
                    y: 4
                    width: buttons.x - x - 4
                    text: root.column.label + (root.column.combined ? " · combined (合并)" : "") + " · " + ({
                            "running": "writing…",
                            "done": "done",
                            "stopped": "stopped",
                            "failed": "failed"
                        }[root.column.state] || "")
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.bold: true
                    color: root.column.state === "failed" ? Theme.error : (root.column.combined ? Theme.secondary : Theme.textOnSurface)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "compareFigures-" + root.index
                    x: 32
                    y: 26
                    width: parent.width - x
                    text: root.column.state === "failed" ? root.column.reason : root.column.figures
                    font.family: Theme.fontFamily
                    font.pixelSize: 11
                    color: root.column.state === "failed" ? Theme.error : Theme.hint
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.column.label + ": " + text
                }

                Row {
                    id: buttons

                    anchors.right: parent.right
                    y: 0
                    spacing: 0

                    CompareColumnButton {
                        objectName: (root.column.state === "running" ? "compareStop-" : "compareRetry-") + root.index
                        iconName: root.column.state === "running" ? "stop" : "refresh"
                        label: root.column.state === "running" ? "Stop (停止)" : root.column.state === "failed" ? "Retry (重试)" : "Regenerate (重新生成)"
                        model: root.column.model
                        onClicked: root.column.state === "running" ? root.chatState.stopColumn(root.index) : root.chatState.retryColumn(root.index)
                    }

                    CompareColumnButton {
                        objectName: "compareContinue-" + root.index
                        iconName: root.column.carried ? "check_circle" : "reply"
                        label: "Continue with this answer (用此回答继续)"
                        model: root.column.model
                        enabled: root.column.state === "done" && root.chatState.compare.shownIsLatest
                        iconColor: root.column.carried ? Theme.primary : Theme.textOnSurface
                        onClicked: root.chatState.continueWithColumn(root.index)
                    }

                    CompareColumnButton {
                        objectName: "compareBest-" + root.index
                        iconName: root.column.best ? "star" : "star_border"
                        label: "Best (最佳)"
                        model: root.column.label
                        checkable: true
                        checked: root.column.best
                        enabled: root.column.hasRecord
                        iconColor: root.column.best ? Theme.primary : Theme.textOnSurface
                        Accessible.checkable: true
                        Accessible.checked: checked
                        // The state decides (one best per turn); the button only follows it.
                        onClicked: {
                            checked = Qt.binding(() => root.column.best);
                            root.chatState.markBestColumn(root.index);
                        }
                    }

                    CompareColumnButton {
                        objectName: "compareSave-" + root.index
                        iconName: "save"
                        label: "Save (保存)"
                        model: root.column.model
                        enabled: root.column.hasRecord
                        onClicked: root.chatState.saveColumn(root.index)
                    }

                    CompareColumnButton {
                        objectName: "compareCopy-" + root.index
                        iconName: "content_copy"
                        label: "Copy (复制)"
                        model: root.column.model
                        enabled: root.column.state !== "running"
                        onClicked: CopyAction.copyText(root.column.text)
                    }
                }
            }

            Flickable {
                id: flick

                // True while the view shows the end of the answer (see the live view).
                property bool followsEnd: true
                property bool applying: false

                function atEnd() {
                    return contentY >= contentHeight - height - 2;
                }

                objectName: "compareArea-" + root.index
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: answer.implicitHeight
                flickableDirection: Flickable.VerticalFlick
                boundsBehavior: Flickable.StopAtBounds
                onContentYChanged: {
                    if (applying)
                        return;
                    followsEnd = atEnd();
                    if (root.scrollTogether && contentHeight > height)
                        root.scrolledByUser(contentY / (contentHeight - height));
                }
                onContentHeightChanged: {
                    if (!followsEnd)
                        return;
                    applying = true;
                    contentY = Math.max(0, contentHeight - height);
                    applying = false;
                }

                ChatAnswerView {
                    id: answer

                    objectName: "compareAnswer-" + root.index
                    width: flick.width
                    height: implicitHeight
                    selectable: true
                    dark: Theme.dark
                    onCopyRequested: text => CopyAction.copyText(text)
                    Component.onCompleted: root.column.showIn(answer)

                    AnswerContextMenu {
                    }
                }

                ScrollBar.vertical: ScrollBar {
                }

                TapHandler {
                    onTapped: root.activated()
                }
            }

            // The column hands the answer view each piece as it comes, and the whole text
            // otherwise (showIn); a new text is read from its start.
            Connections {
                function onTextReplaced() {
                    flick.followsEnd = true;
                }

                target: root.column
            }
        }
    }
}

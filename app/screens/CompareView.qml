import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The compare view of one dispatch over the chat screen: the prompt once at the top, then
// every model's answer in its own column, as columns side by side (scrolling sideways
// beyond what fits), a grid of 2–4 per row, or tabs, as the user picks. Ctrl+Left/Right
// move between the columns, Ctrl+. stops the focused one, Escape closes the view only.
Popup {
    id: view

    required property var chatState
    readonly property var compare: chatState.compare
    property int currentIndex: 0

    function moveCurrent(step) {
        if (compare.count === 0)
            return;
        currentIndex = Math.max(0, Math.min(compare.count - 1, currentIndex + step));
        if (bodyLoader.item && bodyLoader.item.showIndex)
            bodyLoader.item.showIndex(currentIndex);
    }

    // One column scrolled by the user: the others follow when they scroll together.
    function scrolled(source, ratio) {
        if (!compare.scrollTogether || !bodyLoader.item)
            return;
        for (const item of bodyLoader.item.columnItems())
            if (item !== source)
                item.followScroll(ratio);
    }

    objectName: "compareView"
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 800
    height: parent ? parent.height : 600
    modal: true
    focus: true
    padding: 10
    closePolicy: Popup.CloseOnEscape
    // There at once when it opens: the style's zooming in would paint the whole window scaled
    // and faded in every frame of it (11–16 ms each in software, while thirteen columns are
    // being made).
    enter: null
    // Gone at once when it closes: the style's fading out would leave the view over the whole
    // window for a moment, taking the next click (Send pressed right after Close was lost).
    exit: null
    onClosed: compare.close()
    onOpened: currentIndex = 0

    // The state opens and closes the view (a binding on visible would be broken by the
    // popup's own closing on Escape).
    Connections {
        function onIsOpenChanged() {
            if (view.compare.isOpen)
                view.open();
            else
                view.close();
        }

        target: view.compare
    }

    background: Rectangle {
        color: Theme.background
    }

    Shortcut {
        sequence: "Ctrl+Right"
        // The window's shortcuts do not reach into a popup.
        context: Qt.ApplicationShortcut
        enabled: view.opened
        onActivated: view.moveCurrent(1)
    }

    Shortcut {
        sequence: "Ctrl+Left"
        // The window's shortcuts do not reach into a popup.
        context: Qt.ApplicationShortcut
        enabled: view.opened
        onActivated: view.moveCurrent(-1)
    }

    Shortcut {
        sequence: "Ctrl+."
        // The window's shortcuts do not reach into a popup.
        context: Qt.ApplicationShortcut
        enabled: view.opened
        onActivated: view.chatState.stopColumn(view.currentIndex)
    }

    component LayoutButton: Button {
        required property string layoutName

        flat: true
        checkable: true
        checked: view.compare.layout === layoutName
        font.family: Theme.fontFamily
        font.capitalization: Font.MixedCase
        Accessible.name: text
        onClicked: view.compare.layout = layoutName
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        // The bar: title, layout, scrolling, combining, close.
        Flow {
            Layout.fillWidth: true
            spacing: 6

            Text {
                height: 36
                verticalAlignment: Text.AlignVCenter
                text: "Compare (对比)"
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
                color: Theme.textOnBackground
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            LayoutButton {
                objectName: "compareLayoutColumns"
                layoutName: "columns"
                text: "Columns (分栏)"
            }

            LayoutButton {
                objectName: "compareLayoutGrid"
                layoutName: "grid"
                text: "Grid (网格)"
            }

            LayoutButton {
                objectName: "compareLayoutTabs"
                layoutName: "tabs"
                text: "Tabs (标签页)"
            }

            SpinBox {
                objectName: "comparePerRow"
                visible: view.compare.layout === "grid"
                from: 2
                to: 4
                value: view.compare.perRow
                Accessible.name: "Columns per row (每行列数)"
                onValueModified: view.compare.perRow = value
            }

            Switch {
                objectName: "compareScrollTogether"
                text: "Scroll together (同步滚动)"
                font.family: Theme.fontFamily
                checked: view.compare.scrollTogether
                Accessible.name: text
                onToggled: view.compare.scrollTogether = checked
            }

            ComboBox {
                id: combineModel

                objectName: "compareCombineModel"
                width: 220
                model: view.chatState.availableModels
                displayText: view.chatState.cardLabel(currentText)
                Accessible.name: "Combine with (合并用的模型): " + displayText
            }

            Button {
                objectName: "compareCombine"
                text: "Combine (合并)"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                Accessible.name: text + ": " + combineModel.currentText
                onClicked: view.chatState.combine(combineModel.currentText)
            }

            Button {
                objectName: "compareModelStats"
                visible: view.chatState.conversations.kept
                flat: true
                text: "Your models (模型对比统计)"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: modelStats.open()
            }

            ToolButton {
                objectName: "compareClose"
                text: "Close (关闭)"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                Accessible.name: text
                onClicked: view.close()
            }
        }

        Text {
            objectName: "comparePrompt"
            Layout.fillWidth: true
            text: view.compare.prompt
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.bold: true
            color: Theme.textOnBackground
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: "Prompt (提示语): " + text
        }

        Loader {
            id: bodyLoader

            Layout.fillWidth: true
            Layout.fillHeight: true
            active: view.opened || view.visible
            sourceComponent: view.compare.layout === "grid" ? gridLayout : view.compare.layout === "tabs" ? tabsLayout : columnsLayout
        }
    }

    // The settings every column takes from the view, whatever the layout.
    component ViewColumn: CompareColumn {
        chatState: view.chatState
        pacer: columnPacer
        current: index === view.currentIndex
        scrollTogether: view.compare.scrollTogether
        onScrolledByUser: ratio => view.scrolled(this, ratio)
        onActivated: view.currentIndex = index
    }

    Component {
        id: columnsLayout

        ListView {
            id: list

            function showIndex(i) {
                positionViewAtIndex(i, ListView.Contain);
            }

            function columnItems() {
                return contentItem.children.filter(c => c.followScroll !== undefined);
            }

            readonly property real columnWidth: Math.max(360, (width - spacing * (count - 1)) / Math.max(1, count))

            objectName: "compareColumns"
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: view.compare
            // Every column exists (and grows) while the view is open, also those off-screen.
            cacheBuffer: 13 * 400
            delegate: ViewColumn {
                width: list.columnWidth
                height: list.height
            }

            ScrollBar.horizontal: ScrollBar {
            }
        }
    }

    Component {
        id: gridLayout

        GridView {
            id: grid

            function showIndex(i) {
                positionViewAtIndex(i, GridView.Contain);
            }

            function columnItems() {
                return contentItem.children.filter(c => c.followScroll !== undefined);
            }

            objectName: "compareGrid"
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            cellWidth: width / view.compare.perRow
            cellHeight: Math.max(320, height / Math.min(2, Math.ceil(count / view.compare.perRow)))
            model: view.compare
            cacheBuffer: 4000
            delegate: ViewColumn {
                width: grid.cellWidth - 8
                height: grid.cellHeight - 8
            }

            ScrollBar.vertical: ScrollBar {
            }
        }
    }

    Component {
        id: tabsLayout

        ColumnLayout {
            function showIndex(i) {
            }

            function columnItems() {
                return [];
            }

            objectName: "compareTabs"
            spacing: 4

            TabBar {
                id: tabs

                Layout.fillWidth: true
                currentIndex: view.currentIndex
                onCurrentIndexChanged: view.currentIndex = currentIndex

                Repeater {
                    model: view.compare

                    TabButton {
                        required property var column
                        required property int index

                        objectName: "compareTab-" + index
                        width: Math.max(120, implicitWidth)
                        text: column.label + (column.combined ? " (合并)" : "")
                        font.family: Theme.fontFamily
                        font.capitalization: Font.MixedCase
                        Accessible.name: text
                    }
                }
            }

            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: view.currentIndex

                Repeater {
                    model: view.compare

                    ViewColumn {
                    }
                }
            }
        }
    }

    // The columns' headers and answers are made one a frame, in order: the view's first frame
    // shows the first column (and the frames of the others), the rest follow frame by frame.
    FramePacer {
        id: columnPacer

        perFrame: 1
        onGranted: column => column.admitted = true
    }

    ModelStatsDialog {
        id: modelStats

        hostScreen: view.chatState.screen
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// The conversations the server keeps, beside the chat history: fold and unfold, New
// conversation, a search over prompts and answers whose hits open a conversation at that
// turn, and the list (newest first, with relative times) whose rows open, rename and delete
// a conversation. Against a server that keeps none it only says so, in grey.
// Keyboard: Tab reaches the fold button, New conversation, the search field and the list;
// in the list the arrows move, Enter opens, F2 renames and Delete deletes (after asking).
Rectangle {
    id: panel

    required property var chatState
    readonly property var conversations: chatState.conversations
    readonly property bool folded: conversations.folded
    readonly property bool kept: conversations.kept
    readonly property bool searching: conversations.keyword !== ""

    // Runs what would replace the history; the screen asks first while it holds answers that
    // would be lost with it.
    function replaceHistory(action) {
        if (chatState.holdsUnsavedRecords)
            discardRequested(action);
        else
            action();
    }

    function askRename(conversationId, title) {
        renameDialog.conversationId = conversationId;
        renameField.text = title;
        renameDialog.open();
    }

    function askDelete(conversationId, title) {
        deleteDialog.conversationId = conversationId;
        deleteDialog.text = "Delete the conversation “" + title + "” with all its answers? (删除此对话及其所有回答？)";
        deleteDialog.open();
    }

    signal discardRequested(var action)

    objectName: "conversationsPanel"
    implicitWidth: folded ? 44 : 260
    color: Qt.tint(Theme.background, Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.05))
    border.color: Theme.divider
    border.width: 1
    radius: 4
    Accessible.role: Accessible.Pane
    Accessible.name: "Conversations (对话)"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 2

            IconButton {
                objectName: "conversationsFoldButton"
                padding: 4
                implicitWidth: 36
                implicitHeight: 36
                text: panel.folded ? "Show conversations (显示对话)" : "Hide conversations (隐藏对话)"
                iconName: panel.folded ? "chevron_right" : "chevron_left"
                iconSize: 22
                iconColor: Theme.textOnBackground
                onClicked: panel.conversations.folded = !panel.folded
            }

            Text {
                visible: !panel.folded
                Layout.fillWidth: true
                text: "Conversations (对话)"
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.bold: true
                color: Theme.textOnBackground
                elide: Text.ElideRight
                Accessible.ignored: true
            }

            IconButton {
                objectName: "modelStatsButton"
                visible: panel.kept && !panel.folded
                padding: 4
                implicitWidth: 36
                implicitHeight: 36
                text: "Your models (模型对比统计)"
                iconName: "bar_chart"
                iconSize: 22
                iconColor: Theme.textOnBackground
                onClicked: modelStats.open()
            }
        }

        Text {
            objectName: "conversationsNote"
            visible: !panel.folded && text !== ""
            Layout.fillWidth: true
            text: panel.conversations.note
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.faintText
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Button {
            id: newButton

            objectName: "newConversationButton"
            visible: panel.kept && !panel.folded
            Layout.fillWidth: true
            flat: true
            text: "New conversation (新对话)"
            font.family: Theme.fontFamily
            font.capitalization: Font.MixedCase
            Accessible.name: text
            Accessible.onPressAction: AccessiblePress.press(newButton)
            onClicked: panel.replaceHistory(() => panel.conversations.newConversation())

            FocusRing {
            }

            contentItem: RowLayout {
                spacing: 6

                MaterialIcon {
                    name: "add_comment"
                    size: 18
                }

                Text {
                    Layout.fillWidth: true
                    text: "New conversation (新对话)"
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    color: Theme.primary
                    elide: Text.ElideRight
                }
            }
        }

        TextField {
            id: searchField

            objectName: "conversationSearchField"
            visible: panel.kept && !panel.folded
            Layout.fillWidth: true
            placeholderText: "Search conversations (搜索对话)"
            font.family: Theme.fontFamily
            font.pixelSize: 13
            selectByMouse: true
            Accessible.name: "Search conversations (搜索对话)"
            onAccepted: panel.conversations.search(text)
            // A field emptied by hand shows the list again.
            onTextChanged: if (text === "")
                panel.conversations.clearSearch()
            // Escape empties the field first; on an empty field it goes back as anywhere.
            Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape && text !== ""
            Keys.onEscapePressed: event => {
                if (text === "") {
                    event.accepted = false;
                    return;
                }
                text = "";
            }
        }

        Text {
            objectName: "conversationsEmpty"
            visible: panel.kept && !panel.folded && (panel.searching ? hitList.count === 0 : conversationList.count === 0)
            Layout.fillWidth: true
            text: panel.searching ? "No matches (没有匹配)" : "No conversations kept yet (还没有保存的对话)"
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.faintText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        ListView {
            id: conversationList

            objectName: "conversationList"
            visible: panel.kept && !panel.folded && !panel.searching
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.conversations.list
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightFollowsCurrentItem: true
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "Conversations (对话)"
            Keys.onReturnPressed: if (currentItem)
                currentItem.openIt()
            Keys.onEnterPressed: if (currentItem)
                currentItem.openIt()
            // The keyboard starts on the first row.
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0)
                currentIndex = 0
            Keys.onPressed: event => {
                if (!currentItem)
                    return;
                if (event.key === Qt.Key_F2) {
                    currentItem.renameIt();
                    event.accepted = true;
                } else if (event.key === Qt.Key_Delete) {
                    currentItem.deleteIt();
                    event.accepted = true;
                }
            }

            ScrollBar.vertical: ScrollBar {
            }

            delegate: ItemDelegate {
                id: row

                required property int index
                required property var conversationId
                required property string title
                required property string when
                required property bool isOpen

                function openIt() {
                    if (!isOpen)
                        panel.replaceHistory(() => panel.conversations.open(conversationId));
                }

                function renameIt() {
                    panel.askRename(conversationId, title);
                }

                function deleteIt() {
                    panel.askDelete(conversationId, title);
                }

                objectName: "conversationRow-" + index
                width: ListView.view.width
                padding: 6
                highlighted: isOpen || (ListView.view.activeFocus && ListView.isCurrentItem)
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.ListItem
                Accessible.name: title + ", " + when
                Accessible.selected: isOpen
                Accessible.onPressAction: AccessiblePress.press(row)
                onClicked: {
                    ListView.view.currentIndex = index;
                    openIt();
                }

                contentItem: RowLayout {
                    spacing: 2

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0

                        Text {
                            objectName: "conversationTitle"
                            Layout.fillWidth: true
                            text: row.title
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                            font.bold: row.isOpen
                            color: Theme.textOnBackground
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                        }

                        Text {
                            objectName: "conversationWhen"
                            text: row.when
                            font.family: Theme.fontFamily
                            font.pixelSize: 10
                            color: Theme.mutedText
                            textFormat: Text.PlainText
                        }
                    }

                    // The keyboard renames and deletes from the list (F2, Delete).
                    IconButton {
                        objectName: "renameConversationButton"
                        padding: 2
                        implicitWidth: 28
                        implicitHeight: 28
                        focusPolicy: Qt.NoFocus
                        text: "Rename (重命名)"
                        iconName: "edit"
                        iconSize: 16
                        iconColor: Theme.textOnBackground
                        onClicked: row.renameIt()
                    }

                    IconButton {
                        objectName: "deleteConversationButton"
                        padding: 2
                        implicitWidth: 28
                        implicitHeight: 28
                        focusPolicy: Qt.NoFocus
                        text: "Delete (删除)"
                        iconName: "delete"
                        iconSize: 16
                        iconColor: Theme.error
                        onClicked: row.deleteIt()
                    }
                }
            }

            footer: FlatTextButton {
                objectName: "moreConversationsButton"
                visible: panel.conversations.hasMore
                height: visible ? implicitHeight : 0
                width: ListView.view ? ListView.view.width : implicitWidth
                text: "Load more (加载更多)"
                onClicked: panel.conversations.loadMore()
            }
        }

        ListView {
            id: hitList

            objectName: "conversationHits"
            visible: panel.kept && !panel.folded && panel.searching
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.conversations.hits
            activeFocusOnTab: true
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "Search results (搜索结果)"
            Keys.onReturnPressed: if (currentItem)
                currentItem.openIt()
            Keys.onEnterPressed: if (currentItem)
                currentItem.openIt()

            ScrollBar.vertical: ScrollBar {
            }

            delegate: ItemDelegate {
                id: hit

                required property int index
                required property string title
                required property string answerModel
                required property string snippet
                required property string when

                function openIt() {
                    panel.replaceHistory(() => panel.conversations.openHit(index));
                }

                objectName: "conversationHit-" + index
                width: ListView.view.width
                padding: 6
                highlighted: ListView.view.activeFocus && ListView.isCurrentItem
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.ListItem
                Accessible.name: title + ": " + snippet
                Accessible.onPressAction: AccessiblePress.press(hit)
                onClicked: openIt()

                contentItem: ColumnLayout {
                    spacing: 0

                    Text {
                        Layout.fillWidth: true
                        text: hit.title
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                        font.bold: true
                        color: Theme.textOnBackground
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }

                    Text {
                        objectName: "conversationHitSnippet"
                        Layout.fillWidth: true
                        text: (hit.answerModel !== "" ? hit.answerModel + ": " : "") + hit.snippet
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        color: Theme.textOnBackground
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }

                    Text {
                        text: hit.when
                        font.family: Theme.fontFamily
                        font.pixelSize: 10
                        color: Theme.mutedText
                        textFormat: Text.PlainText
                    }
                }
            }

            footer: FlatTextButton {
                objectName: "moreHitsButton"
                visible: panel.conversations.hitsHaveMore
                height: visible ? implicitHeight : 0
                width: ListView.view ? ListView.view.width : implicitWidth
                text: "More results (更多结果)"
                onClicked: panel.conversations.searchMore()
            }
        }

        Item {
            visible: !conversationList.visible && !hitList.visible
            Layout.fillHeight: true
        }
    }

    AppDialog {
        id: renameDialog

        property var conversationId: 0

        objectName: "renameConversationDialog"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 80 : 420, 420)
        title: "Rename conversation (重命名对话)"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: renameField.forceActiveFocus()

        TextField {
            id: renameField

            objectName: "renameConversationField"
            width: renameDialog.availableWidth
            font.family: Theme.fontFamily
            selectByMouse: true
            maximumLength: 200
            Accessible.name: "Title (标题)"
            onAccepted: renameSave.clicked()
        }

        footer: DialogButtonBox {
            FlatTextButton {
                objectName: "renameConversationCancel"
                text: "Cancel (取消)"
                onClicked: renameDialog.close()
            }

            FlatTextButton {
                id: renameSave

                objectName: "renameConversationSave"
                text: "Save (保存)"
                onClicked: {
                    renameDialog.close();
                    panel.conversations.rename(renameDialog.conversationId, renameField.text);
                }
            }
        }
    }

    ConfirmDeleteDialog {
        id: deleteDialog

        property var conversationId: 0

        objectName: "deleteConversationDialog"
        onConfirmed: panel.conversations.remove(conversationId)
    }

    ModelStatsDialog {
        id: modelStats

        hostScreen: panel.chatState.screen
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Quillora

// The hub after login: choose models and a conversation mode, send one prompt
// to every chosen model at once, and read the answers as cards, newest first.
// Beside them, the conversations the server keeps (ConversationsPanel).
ScreenPage {
    id: screen

    // The count the selection line shows; it follows the selection when the
    // model dialog closes (while the dialog is open only the dialog redraws).
    property int shownSelectionCount: 0

    objectName: "ChatScreen"
    firstField: promptInput
    // Leaving asks first while answers would be lost with the screen.
    holdsChanges: chatState.holdsUnsavedRecords
    onLeaveRequested: leave => leaveDialog.ask(leave)
    Component.onCompleted: shownSelectionCount = chatState.selectedModels.length
    actions: [
        AppBarButton {
            objectName: "notebooksAction"
            iconName: "book"
            text: "Notebooks (笔记本)"
            onClicked: Navigator.pushNamed("/notebooks")
        },
        AppBarButton {
            objectName: "searchAction"
            iconName: "search"
            text: "Search (搜索)"
            onClicked: Navigator.pushNamed("/search")
        },
        AppBarButton {
            objectName: "docAction"
            iconName: "menu_book"
            text: "Doc (使用说明书)"
            onClicked: chatState.openUserManual()
        },
        AppBarButton {
            objectName: "meAction"
            iconName: "info"
            text: "Me (我的)"
            onClicked: userInfoDialog.open()
        }
    ]

    ChatScreenState {
        id: chatState

        screen: screen
        // A conversation opened shows its selection at once.
        onSelectionRestored: screen.shownSelectionCount = selectedModels.length
        onHistoryPositionRequested: position => historyGrid.view.positionViewAtIndex(position, GridView.Beginning)
    }

    LeaveChatDialog {
        id: leaveDialog
    }

    ConversationsPanel {
        id: conversationsPanel

        visible: chatState.offersConversations
        width: visible ? implicitWidth : 0
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: visible ? 12 : 0
        anchors.rightMargin: 0
        chatState: chatState
        onDiscardRequested: action => leaveDialog.ask(action)
    }

    Shortcut {
        sequence: "Ctrl+F"
        enabled: screen.onTop
        onActivated: Navigator.pushNamed("/search")
    }

    // The answers of one dispatch side by side, over the screen.
    Shortcut {
        sequence: "Ctrl+Shift+C"
        enabled: screen.onTop && chatState.compare.hasTurns
        onActivated: chatState.compare.openLatest()
    }

    CompareView {
        chatState: chatState
    }

    SettingsDialog {
        id: settingsDialog
    }

    ModelSelectionDialog {
        id: modelDialog

        chatState: chatState
        anchors.centerIn: parent
        onClosed: screen.shownSelectionCount = chatState.selectedModels.length
    }

    AppDialog {
        id: userInfoDialog

        objectName: "userInfoDialog"
        title: "User Information (用户使用信息)"
        modal: true
        anchors.centerIn: parent
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        ColumnLayout {
            spacing: 8

            Text {
                objectName: "userInfoEmail"
                text: "Email (注册邮箱): " + chatState.userEmail
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.textOnBackground
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "userInfoSupport"
                text: "Customer Service (客服邮件): " + chatState.supportEmail
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.infoText
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        footer: DialogButtonBox {
            Button {
                id: logoutButton

                objectName: "logoutButton"
                Accessible.onPressAction: AccessiblePress.press(logoutButton)
                flat: true
                text: "Logout (退出登录)"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                onClicked: {
                    userInfoDialog.close();
                    chatState.logout();
                }

                FocusRing {
                }

                contentItem: RowLayout {
                    spacing: 6

                    MaterialIcon {
                        name: "logout"
                        size: 18
                        color: "red"
                    }

                    Text {
                        text: "Logout (退出登录)"
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: "red"
                    }
                }
            }

            FlatTextButton {
                objectName: "userInfoSettings"
                text: "Settings (设置)"
                onClicked: {
                    userInfoDialog.close();
                    settingsDialog.open();
                }
            }

            FlatTextButton {
                objectName: "userInfoOk"
                text: "Ok (好的) "
                onClicked: userInfoDialog.close()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        anchors.leftMargin: 12 + conversationsPanel.width + (conversationsPanel.visible ? 12 : 0)
        spacing: 8

        // Models and conversation mode.
        Flow {
            Layout.fillWidth: true
            // The rows the Flow wraps into at its width (its implicit height does not follow).
            Layout.preferredHeight: childrenRect.height
            spacing: 12

            RaisedButton {
                objectName: "selectModelsButton"
                text: "Select Models 模型选择"
                topPadding: 10
                bottomPadding: 10
                leftPadding: 16
                rightPadding: 16
                onClicked: modelDialog.open()

                contentItem: RowLayout {
                    spacing: 8

                    MaterialIcon {
                        name: "model_training"
                        size: 20
                        color: "white"
                    }

                    Text {
                        text: "Select Models 模型选择"
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.weight: Font.Bold
                        color: "white"
                    }
                }
            }

            Rectangle {
                height: 36
                width: selectionLine.implicitWidth + 20
                anchors.verticalCenter: undefined
                radius: 6
                color: Theme.infoFill
                border.color: Theme.infoText
                border.width: 1
                y: 6

                Text {
                    id: selectionLine

                    objectName: "selectionLine"
                    anchors.centerIn: parent
                    text: "Selected: " + screen.shownSelectionCount + " model(s) 已选择模型数量"
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: Theme.infoText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            RadioButton {
                id: continueModeRadio

                objectName: "continueModeRadio"
                Accessible.onPressAction: AccessiblePress.press(continueModeRadio)
                Accessible.onToggleAction: AccessiblePress.press(continueModeRadio)
                text: "Continue Current Conversation (多轮会话模式)"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                checked: chatState.conversationMode === "continue"
                onToggled: if (checked)
                    chatState.conversationMode = "continue"

                FocusRing {
                }
            }

            RadioButton {
                id: newModeRadio

                objectName: "newModeRadio"
                Accessible.onPressAction: AccessiblePress.press(newModeRadio)
                Accessible.onToggleAction: AccessiblePress.press(newModeRadio)
                text: "Start New Conversation (单轮会话模式)"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                checked: chatState.conversationMode === "new"
                onToggled: if (checked)
                    chatState.conversationMode = "new"

                FocusRing {
                }
            }

            RadioButton {
                objectName: "ownModeRadio"
                text: "Each model keeps its own thread (各模型独立对话)"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                checked: chatState.conversationMode === "own"
                onToggled: if (checked)
                    chatState.conversationMode = "own"
            }
        }

        // The prompt, two lines high, with the send button inside at its end. Image files
        // dropped on it are attached to the prompt.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 80
            radius: Theme.fieldRadius
            color: Theme.fieldFill
            border.width: promptInput.activeFocus || imageDrop.containsDrag ? 2 : 1
            border.color: promptInput.activeFocus || imageDrop.containsDrag ? Theme.secondary : Theme.primary

            Text {
                x: 12
                y: 4
                text: "Enter Prompt (输入提示语)"
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: promptInput.activeFocus ? Theme.secondary : Theme.textOnBackground
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            ScrollView {
                id: promptScroll

                anchors.left: parent.left
                anchors.right: sendButton.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.leftMargin: 8
                anchors.topMargin: 22
                anchors.bottomMargin: 4

                TextArea {
                    id: promptInput

                    objectName: "promptFieldInput"
                    wrapMode: TextEdit.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    color: Theme.textOnBackground
                    topPadding: 2
                    bottomPadding: 2
                    background: null
                    text: chatState.prompt
                    persistentSelection: true
                    Accessible.name: "Enter Prompt (输入提示语)"
                    onTextChanged: chatState.prompt = text
                    // Escape in the prompt stays in the prompt: it never leaves the screen.
                    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape
                    Keys.onEscapePressed: event => event.accepted = true
                    // Enter breaks the line; Ctrl+Enter sends; Tab and Shift+Tab go on to the
                    // next or previous control instead of typing a tab.
                    // Ctrl+V of an image (or of image files) attaches it; text pastes as usual.
                    Keys.onPressed: event => {
                        if (event.matches(StandardKey.Paste) && chatState.attachments.paste()) {
                            event.accepted = true;
                        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                            event.accepted = true;
                            chatState.sendPrompt();
                        } else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                            event.accepted = true;
                            const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier);
                            nextItemInFocusChain(forward).forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
                        }
                    }

                    TextContextMenu {
                    }
                }
            }

            ToolButton {
                id: sendButton

                objectName: "sendButton"
                Accessible.name: "Send (发送)"
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                onClicked: chatState.sendPrompt()

                contentItem: Item {
                    implicitWidth: 28
                    implicitHeight: 28

                    MaterialIcon {
                        anchors.centerIn: parent
                        visible: !chatState.isLoading
                        name: "send"
                        size: 24
                    }

                    BusyIndicator {
                        objectName: "sendProgress"
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        padding: 0
                        visible: chatState.isLoading
                        running: visible
                    }
                }

                FocusRing {
                }
            }

            // Over the field, so that dropped files are attached rather than typed as their
            // paths; it takes file drags only, dragged text goes on to the field.
            DropArea {
                id: imageDrop

                objectName: "promptImageDrop"
                anchors.fill: parent
                keys: ["text/uri-list"]
                onDropped: drop => {
                    if (!drop.hasUrls)
                        return;
                    drop.accept(Qt.CopyAction);
                    chatState.attachments.addFiles(drop.urls);
                }
            }
        }

        // The prompt's images: the picker, a thumbnail with a remove button each, and a note
        // when some selected models take text only.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            IconButton {
                objectName: "attachImageButton"
                text: "Attach image (添加图片)"
                iconName: "add_photo_alternate"
                iconSize: 22
                implicitWidth: 36
                implicitHeight: 36
                onClicked: imageDialog.open()
            }

            PromptThumbnails {
                objectName: "promptThumbnails"
                Layout.fillWidth: chatState.attachmentsNote === ""
                namePrefix: "promptImage"
                images: chatState.attachments.items
                removable: true
                onRemoveRequested: index => chatState.attachments.remove(index)
            }

            Text {
                objectName: "attachmentsNote"
                Layout.fillWidth: true
                visible: text !== ""
                text: chatState.attachmentsNote
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Item {
                Layout.fillWidth: true
                visible: chatState.attachments.count === 0
            }
        }

        FileDialog {
            id: imageDialog

            objectName: "attachImageDialog"
            title: "Attach image (添加图片)"
            fileMode: FileDialog.OpenFiles
            nameFilters: ["Images (*.png *.jpg *.jpeg *.webp)"]
            onAccepted: chatState.attachments.addFiles(selectedFiles)
        }

        LiveStrip {
            objectName: "liveStrip"
            Layout.fillWidth: true
            chatState: chatState
        }

        LiveAnswerPanel {
            objectName: "liveView"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(160, screen.height * 0.35)
            chatState: chatState
        }

        // History header.
        RowLayout {
            Layout.fillWidth: true

            Text {
                text: "Conversation History (对话历史)"
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.bold: true
                color: Theme.textOnBackground
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                readonly property int n: chatState.history.count

                objectName: "historyCount"
                text: n + " " + (n === 1 ? "conversation" : "conversations") + " (" + n + "条对话)"
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.mutedText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "emptyHistory"
                anchors.centerIn: parent
                visible: chatState.history.count === 0
                text: "No conversations yet. Start chatting! (还没有对话。开始聊天吧！)"
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.faintText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            CardGrid {
                id: historyGrid

                objectName: "historyGrid"
                anchors.fill: parent
                visible: chatState.history.count > 0
                model: chatState.history
                // Answers that end together come in one card a frame, so that no frame
                // has to make and lay out all of them.
                cardsPerFrame: 1
                // The compare view covers the history: its new cards are made when it closes,
                // not in the frames where the columns' answers end.
                holdCards: chatState.compare.isOpen

                card: Component {
                    ChatHistoryCard {
                        modelLabel: chatState.modelCardLabel(record ? record.api_name : "")
                        canRegenerate: chatState.offersConversations
                        onSaveRequested: position => chatState.saveToNotebook(position)
                        onViewRequested: position => chatState.showFullScreen(position)
                        onRegenerateRequested: position => chatState.regenerate(position)
                        onCompareRequested: position => chatState.compare.openForRecord(chatState.history.recordAt(position))
                    }
                }
            }
        }
    }
}

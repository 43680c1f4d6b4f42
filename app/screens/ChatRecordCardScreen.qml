import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillora

// One record full screen: prompt, answer (rendered, or editable), token usage;
// Edit/Preview, Copy, Delete and, when offered, Save in the app bar. The
// rendered answer's text can be selected and copied. Ctrl+E
// switches between editing and the preview, Ctrl+S saves; the editor keeps its
// cursor in view. Leaving asks nothing: the opener's record keeps the edit.
// The page scrolls by Page Up/Down, Home/End and the arrows wherever the focus
// is (the editor keeps the keys it moves its cursor with), and shows its
// scroll bar whenever the answer is longer than the window.
ScreenPage {
    id: screen

    // The opener's record object itself (a ChatRecord).
    property var chat
    property bool showSaveButton
    // Opened from a notebook's entries: the saved entry can be updated in place.
    property bool showUpdateButton
    // That notebook's name, for its entries shown again after a delete ("" when not known).
    property string notebookName

    // Scrolls the page so that the editor's cursor (with a little room) is shown.
    function revealCursor() {
        if (!editor.visible)
            return;
        const r = editor.mapToItem(scroller.contentItem, editor.cursorRectangle);
        const top = r.y - 8;
        const bottom = r.y + r.height + 8;
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top);
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = bottom - scroller.height;
    }

    objectName: "ChatRecordCardScreen"
    Keys.onPressed: event => {
        const page = scroller.height - 40;
        const steps = {
            [Qt.Key_PageDown]: page,
            [Qt.Key_PageUp]: -page,
            [Qt.Key_Down]: 40,
            [Qt.Key_Up]: -40,
            [Qt.Key_End]: scroller.contentHeight,
            [Qt.Key_Home]: -scroller.contentHeight
        };
        if (!(event.key in steps) || (event.modifiers & ~(Qt.ControlModifier | Qt.KeypadModifier)))
            return;
        event.accepted = true;
        scroller.scrollBy(steps[event.key]);
    }
    actions: [
        AppBarButton {
            objectName: "recordToggleEdit"
            text: screenState.isEditing ? "Preview 预览" : "Edit 编辑"
            iconName: screenState.isEditing ? "visibility" : "edit"
            onClicked: screenState.toggleEditing()
        },
        AppBarButton {
            objectName: "recordCopy"
            text: "Copy 复制"
            iconName: "content_copy"
            onClicked: screenState.copyAnswer()
        },
        AppBarButton {
            objectName: "recordDelete"
            text: "Delete 删除"
            iconName: "delete"
            color: "red"
            font.weight: Font.Normal
            onClicked: screenState.requestDelete()
        },
        AppBarButton {
            objectName: "recordExport"
            text: "Export (导出)"
            iconName: "file_download"
            onClicked: exportDialog.open()
        },
        AppBarButton {
            objectName: "recordSave"
            visible: screen.showSaveButton
            text: "Save 保存"
            iconName: "save"
            onClicked: screenState.save()
        },
        AppBarButton {
            objectName: "recordUpdate"
            visible: screen.showUpdateButton && screenState.hasEntryId
            text: "Update (更新)"
            iconName: "update"
            onClicked: screenState.update()
        }
    ]

    ChatRecordCardScreenState {
        id: screenState

        screen: screen
        chat: screen.chat
        offersUpdate: screen.showUpdateButton
        onConfirmDeleteRequested: confirmDialog.open()
    }

    Shortcut {
        sequence: "Ctrl+E"
        enabled: screen.onTop
        onActivated: screenState.toggleEditing()
    }

    Shortcut {
        sequence: "Ctrl+S"
        enabled: screen.onTop && screen.showSaveButton
        onActivated: screenState.save()
    }

    Flickable {
        id: scroller

        objectName: "recordScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        function scrollBy(dy) {
            contentY = Math.max(0, Math.min(contentY + dy, contentHeight - height));
        }

        ScrollBar.vertical: ScrollBar {
            objectName: "recordScrollBar"
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: column

            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    Layout.alignment: Qt.AlignTop
                    text: "Prompt (我的询问):"
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.textOnSurface
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                TextEdit {
                    objectName: "recordPrompt"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: screenState.chat && typeof screenState.chat.prompt === "string" ? screenState.chat.prompt : ""
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    color: Theme.textOnSurface
                    textFormat: TextEdit.PlainText
                }
            }

            // The prompt's images, and the note when this model was sent the text only.
            PromptThumbnails {
                objectName: "recordImages"
                Layout.fillWidth: true
                Layout.topMargin: 8
                namePrefix: "recordImage"
                side: 96
                images: screenState.chat && screenState.chat.images ? screenState.chat.images : []
            }

            Text {
                objectName: "recordImagesNote"
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: text !== ""
                text: screenState.chat && screenState.chat.imagesNote ? screenState.chat.imagesNote : ""
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.italic: true
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                Layout.topMargin: 16
                text: "Response (Ai回复):"
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
                color: Theme.textOnSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // The rendered answer: the mouse selects its text, Ctrl+C or the context menu
            // copies it (formulas as their TeX).
            ChatAnswerView {
                dark: Theme.dark
                objectName: "recordAnswerView"
                visible: !screenState.isEditing
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                text: screenState.answerText
                selectable: true
                onCopyRequested: text => CopyAction.copyText(text)

                AnswerContextMenu {
                }
            }

            TextArea {
                id: editor

                objectName: "recordAnswerEditor"
                visible: screenState.isEditing
                Layout.fillWidth: true
                leftPadding: 8
                rightPadding: 8
                topPadding: 8
                bottomPadding: 8
                wrapMode: TextEdit.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 14
                textFormat: TextEdit.PlainText
                Component.onCompleted: text = screenState.answerText
                onVisibleChanged: {
                    if (!visible)
                        return;
                    if (text !== screenState.answerText)
                        text = screenState.answerText;
                    forceActiveFocus();
                }
                onTextChanged: if (screenState.isEditing)
                    screenState.answerText = text
                onCursorRectangleChanged: if (activeFocus)
                    Qt.callLater(screen.revealCursor)
                // Tab and Shift+Tab go on to the next or previous control instead of typing a tab.
                Keys.onPressed: event => {
                    if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab)
                        return;
                    event.accepted = true;
                    const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier);
                    nextItemInFocusChain(forward).forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
                }
                persistentSelection: true
                Accessible.name: "Response (Ai回复):"

                TextContextMenu {
                }

                background: Rectangle {
                    border.width: editor.activeFocus ? 2 : 1
                    border.color: editor.activeFocus ? Theme.primary : Theme.hint
                    radius: 4
                    color: "transparent"
                }
            }

            Rectangle {
                visible: screenState.usageLine !== ""
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                implicitHeight: 1
                color: Theme.divider
            }

            Text {
                visible: screenState.usageLine !== ""
                text: "Token Usage:"
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
                color: Theme.textOnSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "recordUsage"
                visible: screenState.usageLine !== ""
                text: screenState.usageLine
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.textOnSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    ConfirmDeleteDialog {
        id: confirmDialog

        objectName: "confirmDeleteEntryDialog"
        text: "Are you sure you want to delete this entry? (确定要删除此条目吗?)"
        onConfirmed: screenState.deleteEntry()
    }

    ExportDialog {
        id: exportDialog

        hostScreen: screen
        record: screenState.chat
    }
}

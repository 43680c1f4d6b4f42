import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillora

// The user's notebooks: a row to create one, then the list (or a progress
// indicator, or the empty-list text). A row opens the notebook's entries; its
// red button deletes the notebook after confirmation.
ScreenPage {
    id: screen

    // Asks before deleting the notebook with this id and name.
    function confirmDelete(notebookId, name) {
        confirmDialog.notebookId = notebookId;
        confirmDialog.notebookName = name;
        confirmDialog.open();
    }

    // Offers the export of the notebook with this id and name.
    function openExport(notebookId, name) {
        exportDialog.notebookId = notebookId;
        exportDialog.notebookName = name;
        exportDialog.open();
    }

    objectName: "NotebooksScreen"
    title: "Notebooks (笔记本)"
    firstField: nameField.input
    Component.onCompleted: Qt.callLater(() => screenState.fetchNotebooks())
    actions: [
        IconButton {
            objectName: "refreshNotebooks"
            text: "Refresh Notebooks (刷新笔记本)"
            iconName: "refresh"
            iconColor: Theme.appBarForeground
            focusRingColor: Theme.appBarForeground
            onClicked: screenState.fetchNotebooks()
        }
    ]

    NotebooksScreenState {
        id: screenState

        screen: screen
        notebookName: nameField.text
        onClearNameField: nameField.text = ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8

            AppTextField {
                id: nameField

                objectName: "notebookNameField"
                label: "New Notebook Name (输入新笔记本名称)"
                borderColor: Theme.fieldOutline
                borderWidth: 1
                borderRadius: 4
                Layout.fillWidth: true
            }

            RaisedButton {
                objectName: "createNotebookButton"
                text: "Create a new Notebook (创建新笔记本)"
                onClicked: screenState.createNotebook()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "notebooksProgress"
                anchors.centerIn: parent
                visible: screenState.isLoading
                running: visible
            }

            Text {
                objectName: "noNotebooksText"
                anchors.centerIn: parent
                visible: !screenState.isLoading && screenState.notebooks.length === 0
                text: "No notebooks found (未找到笔记本)."
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.textOnBackground
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            ListView {
                id: list

                objectName: "notebookList"
                anchors.fill: parent
                visible: !screenState.isLoading && screenState.notebooks.length > 0
                clip: true
                model: screenState.notebooks
                boundsBehavior: Flickable.StopAtBounds

                delegate: ItemDelegate {
                    id: row

                    readonly property var notebook: modelData
                    readonly property string name: typeof notebook.name === "string" ? notebook.name : "Unnamed Notebook"
                    readonly property string created: typeof notebook.created_at === "string" ? notebook.created_at : (notebook.created_at === undefined || notebook.created_at === null ? "Unknown time" : String(notebook.created_at))

                    objectName: "notebookRow" + index
                    Accessible.name: row.name + ", Created: " + row.created
                    width: ListView.view.width
                    height: 72
                    // Tab reaches every row (the list scrolls to it); Space or Enter opens it.
                    focusPolicy: Qt.StrongFocus
                    Accessible.onPressAction: AccessiblePress.press(row)
                    onClicked: screenState.openNotebook(notebook.id, row.name)
                    onActiveFocusChanged: if (activeFocus)
                        ListView.view.positionViewAtIndex(index, ListView.Contain)

                    background: Rectangle {
                        color: row.down || row.visualFocus ? Qt.darker(Theme.listRow, 1.06) : row.hovered ? Qt.darker(Theme.listRow, 1.03) : Theme.listRow
                    }

                    FocusRing {
                        radius: 0
                    }

                    contentItem: RowLayout {
                        spacing: 16

                        MaterialIcon {
                            name: "book"
                            color: Theme.listIcon
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Text {
                                objectName: "notebookTitle" + index
                                Layout.fillWidth: true
                                text: row.name
                                font.family: Theme.fontFamily
                                font.pixelSize: 16
                                color: Theme.textOnSurface
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                            }

                            Text {
                                objectName: "notebookSubtitle" + index
                                Layout.fillWidth: true
                                text: "Created: " + row.created
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                                color: Theme.hint
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                            }
                        }

                        IconButton {
                            objectName: "exportNotebook" + index
                            text: "Export (导出)"
                            iconName: "file_download"
                            iconColor: Theme.listIcon
                            onClicked: screen.openExport(row.notebook.id, row.name)
                        }

                        IconButton {
                            objectName: "deleteNotebook" + index
                            text: "Delete Notebook (删除笔记本)"
                            iconName: "delete"
                            iconColor: "red"
                            onClicked: screen.confirmDelete(row.notebook.id, row.name)
                        }
                    }
                }

                ScrollBar.vertical: ScrollBar {
                }
            }
        }
    }

    ConfirmDeleteDialog {
        id: confirmDialog

        property var notebookId
        property string notebookName

        objectName: "confirmDeleteNotebookDialog"
        text: "Are you sure you want to delete the notebook \"" + notebookName + "\"? (确定要删除笔记本 \"" + notebookName + "\" 吗?)"
        onConfirmed: screenState.deleteNotebook(notebookId)
    }

    ExportDialog {
        id: exportDialog

        hostScreen: screen
    }
}

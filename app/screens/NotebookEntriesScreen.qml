import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quillora

// The entries of one notebook, six per page: a header with the page number
// and the two page buttons over the grid of entry cards. The app bar names the
// notebook when the opener knows its name.
ScreenPage {
    id: screen

    property var notebookId
    property string notebookName

    objectName: "NotebookEntriesScreen"
    title: notebookName
    Component.onCompleted: Qt.callLater(() => screenState.fetchEntries())

    NotebookEntriesScreenState {
        id: screenState

        screen: screen
        notebookId: screen.notebookId
    }

    // Page Up and Page Down do what the page buttons do, while they are shown.
    Shortcut {
        sequence: "PgUp"
        enabled: previousPageButton.visible && previousPageButton.enabled
        onActivated: screenState.previousPage()
    }

    Shortcut {
        sequence: "PgDown"
        enabled: nextPageButton.visible && nextPageButton.enabled
        onActivated: screenState.nextPage()
    }

    Item {
        anchors.fill: parent
        anchors.margins: 16

        BusyIndicator {
            objectName: "entriesProgress"
            anchors.centerIn: parent
            visible: screenState.isLoading
            running: visible
        }

        ColumnLayout {
            anchors.fill: parent
            visible: !screenState.isLoading
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                spacing: 0

                Text {
                    objectName: "entriesHeader"
                    Layout.fillWidth: true
                    text: "Notebook Entries (笔记本条目)"
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.textOnSurface
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "entriesPageText"
                    text: "Page " + screenState.currentPage + " of " + screenState.totalPages
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    color: Theme.greyText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Item {
                    implicitWidth: 8
                }

                IconButton {
                    id: previousPageButton

                    objectName: "entriesPreviousPage"
                    text: "Previous Page"
                    iconName: "arrow_back_ios"
                    iconColor: enabled ? Theme.textOnSurface : Theme.hint
                    enabled: screenState.currentPage >= 2
                    onClicked: screenState.previousPage()
                }

                IconButton {
                    id: nextPageButton

                    objectName: "entriesNextPage"
                    text: "Next Page"
                    iconName: "arrow_forward_ios"
                    iconColor: enabled ? Theme.textOnSurface : Theme.hint
                    enabled: screenState.currentPage < screenState.totalPages
                    onClicked: screenState.nextPage()
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Text {
                    objectName: "noEntriesText"
                    anchors.centerIn: parent
                    visible: screenState.entries.length === 0
                    text: "No entries found (没有找到条目)"
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    color: Theme.greyText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                CardGrid {
                    objectName: "entriesGrid"
                    anchors.fill: parent
                    visible: screenState.entries.length > 0
                    model: screenState.entries

                    card: Component {
                        EntryCard {
                            property var modelData
                            property int index

                            entry: modelData
                            modelName: modelData && typeof modelData.api_name === "string" ? (screenState.modelLabels[modelData.api_name] || "") : ""
                            timeText: modelData && typeof modelData.created_at === "string" ? modelData.created_at.split(".")[0] : ""
                            onViewRequested: record => screenState.showFullScreenDialog(record)
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora

// Keyword search over every saved entry, six hits a page, each with the time
// since it was saved.
ScreenPage {
    id: screen

    objectName: "SearchScreen"
    title: "Search (搜索)"
    firstField: keywordField.input

    SearchScreenState {
        id: screenState

        screen: screen
        searchText: keywordField.text
    }

    // Page Up and Page Down page through the hits of the keywords searched; after the field
    // was changed they search its keywords from page 1.
    Shortcut {
        sequence: "PgUp"
        enabled: screen.onTop && !screenState.isLoading
        onActivated: screenState.pageByKey(-1)
    }

    Shortcut {
        sequence: "PgDown"
        enabled: screen.onTop && !screenState.isLoading
        onActivated: screenState.pageByKey(1)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        AppTextField {
            id: keywordField

            objectName: "keywordField"
            label: "Enter keywords (输入关键词)"
            borderColor: Theme.textOnSurface
            Layout.fillWidth: true
            Layout.margins: 8
            onAccepted: screenState.startSearch()
            trailing: [
                BusyIndicator {
                    objectName: "searchProgress"
                    visible: screenState.isLoading
                    running: visible
                    width: 40
                    height: 40
                    padding: 8
                },
                IconButton {
                    objectName: "searchButton"
                    text: "Search (搜索)"
                    iconName: "search"
                    visible: !screenState.isLoading
                    onClicked: screenState.startSearch()
                }
            ]
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 4
            Layout.bottomMargin: 4

            Text {
                text: "Search Results (搜索结果)"
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.weight: Font.Bold
                color: Theme.textOnBackground
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                readonly property int n: screenState.results.length

                objectName: "resultCount"
                text: n + " " + (n === 1 ? "result" : "results") + " (" + n + "条结果)"
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.greyText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // The hits of every page and the page shown, where the server counts them.
            Text {
                readonly property var total: screenState.totalResults

                objectName: "resultTotal"
                visible: total >= 0 && screenState.results.length > 0
                text: " · " + total + " in all (共" + total + "条) · Page " + screenState.currentPage + " of " + screenState.totalPages
                font.family: Theme.fontFamily
                font.pixelSize: 12
                color: Theme.greyText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        CardGrid {
            objectName: "resultGrid"
            visible: screenState.results.length > 0
            model: screenState.results
            Layout.fillWidth: true
            Layout.fillHeight: true

            card: Component {
                EntryCard {
                    property var modelData
                    property int index

                    entry: modelData
                    modelName: modelData && typeof modelData.api_name === "string" ? (screenState.modelLabels[modelData.api_name] || "") : ""
                    timeText: modelData ? screenState.formatTimestamp(modelData.created_at) : ""
                    onViewRequested: entry => screenState.showFullScreenDialog(entry)
                }
            }
        }

        RowLayout {
            visible: screenState.results.length > 0
            Layout.fillWidth: true
            Layout.margins: 8

            RaisedButton {
                id: previousPageButton

                objectName: "previousPage"
                text: "Previous Page"
                enabled: screenState.currentPage > 1
                onClicked: screenState.previousPage()
            }

            Text {
                objectName: "pageLine"
                text: "Page " + screenState.currentPage + " of " + screenState.totalPages
                horizontalAlignment: Text.AlignHCenter
                font.family: Theme.fontFamily
                font.pixelSize: 14
                color: Theme.textOnBackground
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            RaisedButton {
                id: nextPageButton

                objectName: "nextPage"
                text: "Next Page"
                enabled: screenState.currentPage < screenState.totalPages
                onClicked: screenState.nextPage()
            }
        }

        Text {
            objectName: "searchPlaceholder"
            visible: screenState.results.length === 0
            text: screenState.isLoading ? "Searching... (搜索中...)" : "No results found (没有找到相关结果)"
            color: Theme.greyText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
            Layout.fillHeight: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}

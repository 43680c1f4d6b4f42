import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Quillora

// Export of a notebook (notebookId and notebookName set) or of one record
// (record set): the format, for PDF the paper size, then the save dialog for
// the destination, shown instead of this one (not over it) and back to it when
// the file is chosen or the choice cancelled. While the export runs the dialog
// shows its progress and Cancel stops it; the dialog closes when it ends.
AppDialog {
    id: dialog

    // The screen that opens the dialog (messages appear while it is shown).
    property var hostScreen
    property var notebookId
    property string notebookName
    // A ChatRecord, for the export of one record.
    property var record: null
    readonly property string format: pdfChoice.checked ? "pdf" : "md"
    readonly property string paper: letterChoice.checked ? "letter" : "a4"
    readonly property string exportTitle: record ? (typeof record.prompt === "string" && record.prompt.length > 0 ? record.prompt.substring(0, 60) : "Record") : notebookName

    // Writes the export to this file URL (what the save dialog chose).
    function exportTo(fileUrl) {
        if (record)
            exportState.exportRecord(record, fileUrl, format, paper);
        else
            exportState.exportNotebook(notebookId, notebookName, fileUrl, format, paper);
    }

    objectName: "exportDialog"
    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 420, 420)
    title: record ? "Export record (导出记录)" : "Export notebook (导出笔记本)"
    closePolicy: exportState.running ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    font.family: Theme.fontFamily

    ExportState {
        id: exportState

        screen: dialog.hostScreen
        onEnded: dialog.close()
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 4

        Label {
            text: "Format (格式)"
            font.family: Theme.fontFamily
            font.bold: true
        }

        RowLayout {
            enabled: !exportState.running

            RadioButton {
                id: markdownChoice

                objectName: "exportFormatMarkdown"
                Accessible.onPressAction: AccessiblePress.press(markdownChoice)
                Accessible.onToggleAction: AccessiblePress.press(markdownChoice)
                text: "Markdown"
                checked: true
                font.family: Theme.fontFamily

                FocusRing {
                }
            }

            RadioButton {
                id: pdfChoice

                objectName: "exportFormatPdf"
                Accessible.onPressAction: AccessiblePress.press(pdfChoice)
                Accessible.onToggleAction: AccessiblePress.press(pdfChoice)
                text: "PDF"
                font.family: Theme.fontFamily

                FocusRing {
                }
            }
        }

        Label {
            visible: pdfChoice.checked
            text: "Paper (纸张)"
            font.family: Theme.fontFamily
            font.bold: true
        }

        RowLayout {
            visible: pdfChoice.checked
            enabled: !exportState.running

            RadioButton {
                id: a4Choice

                objectName: "exportPaperA4"
                Accessible.onPressAction: AccessiblePress.press(a4Choice)
                Accessible.onToggleAction: AccessiblePress.press(a4Choice)
                text: "A4"
                checked: true
                font.family: Theme.fontFamily

                FocusRing {
                }
            }

            RadioButton {
                id: letterChoice

                objectName: "exportPaperLetter"
                Accessible.onPressAction: AccessiblePress.press(letterChoice)
                Accessible.onToggleAction: AccessiblePress.press(letterChoice)
                text: "Letter"
                font.family: Theme.fontFamily

                FocusRing {
                }
            }
        }

        ProgressBar {
            objectName: "exportProgress"
            visible: exportState.running
            Layout.fillWidth: true
            Layout.topMargin: 8
            indeterminate: exportState.progressValue < 0
            value: Math.max(0, exportState.progressValue)
        }

        Text {
            objectName: "exportProgressText"
            visible: exportState.running
            text: exportState.progressText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            color: Theme.textOnSurface
        }
    }

    footer: DialogButtonBox {
        FlatTextButton {
            objectName: "exportCancel"
            text: "Cancel (取消)"
            onClicked: exportState.running ? exportState.cancel() : dialog.close()
        }

        FlatTextButton {
            objectName: "exportChooseFile"
            text: "Export (导出)"
            visible: !exportState.running
            onClicked: {
                fileDialog.selectedFile = exportState.suggestedFile(dialog.exportTitle, dialog.format);
                dialog.close();
                fileDialog.open();
            }
        }
    }

    FileDialog {
        id: fileDialog

        objectName: "exportFileDialog"
        title: dialog.title
        fileMode: FileDialog.SaveFile
        acceptLabel: "Save (保存)"
        rejectLabel: "Cancel (取消)"
        defaultSuffix: dialog.format
        nameFilters: dialog.format === "pdf" ? ["PDF (*.pdf)"] : ["Markdown (*.md)"]
        onAccepted: {
            dialog.open();
            dialog.exportTo(selectedFile);
        }
        onRejected: dialog.open()
    }
}

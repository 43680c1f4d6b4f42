#pragma once

#include "export/export_job.h"
#include "screens/chat_record.h"
#include "screens/screen_state.h"

#include <QPointer>
#include <QUrl>

// The export dialog's state: exports a notebook (every entry, fetched page by page) or one
// record to a Markdown or PDF file, with progress and Cancel. The screen it belongs to is the
// one that opened the dialog. When the export ends: a message saying where the file went, that
// it was cancelled or why it failed (a 401 while fetching is an expired login: the usual message,
// then the login screen). Nothing is written unless the whole export succeeded.
class ExportState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    // "Exporting 120 of 1,000 (正在导出)" while fetching, "Writing … (正在写入)" while writing.
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    // 0..1; -1 while the total is not known yet.
    Q_PROPERTY(qreal progressValue READ progressValue NOTIFY progressChanged)

public:
    using ScreenState::ScreenState;

    bool running() const { return m_job != nullptr; }
    QString progressText() const { return m_progressText; }
    qreal progressValue() const { return m_progressValue; }

    // Where the save dialog starts: the documents folder and the title made safe as a file name
    // with the format's extension ("md" or "pdf").
    Q_INVOKABLE static QUrl suggestedFile(const QString& title, const QString& format);

    // format: "md" or "pdf"; paper: "a4" or "letter".
    Q_INVOKABLE void exportNotebook(const QVariant& notebookId, const QString& name,
                                    const QUrl& file, const QString& format, const QString& paper);
    Q_INVOKABLE void exportRecord(ChatRecord* record, const QUrl& file, const QString& format,
                                  const QString& paper);
    Q_INVOKABLE void cancel();

    // The job running now (tests).
    ExportJob* job() const { return m_job; }

signals:
    void runningChanged();
    void progressChanged();
    // The export ended (written, cancelled or failed).
    void ended(bool written);

private:
    ExportJob* startJob(const QUrl& file, const QString& title, const QString& format,
                        const QString& paper, quillora::markdown::Dialect dialect);
    void onProgress(ExportJob::Phase phase, qint64 done, qint64 total);
    void onFinished(ExportJob::Outcome outcome, const QString& path);
    void showIfShown(SnackBarMessage message);

    QPointer<ExportJob> m_job;
    QString m_progressText;
    qreal m_progressValue = -1;
};

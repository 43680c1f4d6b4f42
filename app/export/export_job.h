#pragma once

#include "export/export_document.h"
#include "export/pdf_export.h"
#include "services/backend_api.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSaveFile>

#include <chrono>
#include <memory>

class EntryFetcher;
class PdfExportWriter;

enum class ExportFormat { Markdown, Pdf };

// One export from start to file: fetching a notebook's entries (or taking the records given),
// writing Markdown or PDF, and putting the file in place. The file is written beside its
// destination under a temporary name and moved into place only when everything succeeded, so a
// cancel, a failed fetch (an expired login included) or a failed write leaves no file behind
// and an existing file untouched.
//
// The PDF is written in slices on this thread, each about `sliceBudget` long, with the event
// loop running in between. Ends exactly once with finished() unless cancelled; cancel() ends
// it with finished(Cancelled).
class ExportJob : public QObject {
    Q_OBJECT

public:
    enum class Outcome { Written, Cancelled, FetchFailed, WriteFailed };
    Q_ENUM(Outcome)
    enum class Phase { Fetching, Writing };
    Q_ENUM(Phase)

    struct Options {
        ExportFormat format = ExportFormat::Markdown;
        PaperSize paper = PaperSize::A4;
        QString path; // destination file
        QString title;
        QDateTime exportedAt; // invalid: now
        ExportDocument::Labeller labeller;
        // The record screen's dialect, in which it shows an entry too.
        quillora::markdown::Dialect dialect = quillora::markdown::Dialect::Chat;
        std::chrono::milliseconds sliceBudget{20};
        int pageSize = 100;
    };

    ExportJob(BackendApi* api, Options options, QObject* parent = nullptr);
    ~ExportJob() override;

    // Fetches every entry of the notebook with the api's login, then writes them. With an
    // expiry, a 401 while fetching is the end of the login (see BackendApi).
    void exportNotebook(qint64 notebookId, std::optional<LoginExpiry> expiry = {});
    // Writes these records (e.g. the one record a screen shows).
    void exportRecords(const QList<QJsonObject>& records);
    void cancel();
    bool isRunning() const { return m_running; }

    // After finished(): the fetch's error (FetchFailed) or the write's text (WriteFailed).
    const RequestError& fetchError() const { return m_fetchError; }
    QString writeError() const { return m_writeError; }
    // After a PDF was written: its pages.
    int pageCount() const { return m_pageCount; }
    qint64 bytesWritten() const { return m_bytes; }

signals:
    void progress(ExportJob::Phase phase, qint64 done, qint64 total);
    void finished(ExportJob::Outcome outcome);

private:
    void write(const QList<QJsonObject>& records);
    void writeSlice();
    void end(Outcome outcome);

    BackendApi* m_api;
    Options m_options;
    bool m_running = false;
    QPointer<EntryFetcher> m_fetcher;
    ExportDocument m_document;
    std::unique_ptr<QSaveFile> m_file;
    std::unique_ptr<PdfExportWriter> m_pdf;
    RequestError m_fetchError;
    QString m_writeError;
    int m_pageCount = 0;
    qint64 m_bytes = 0;
};

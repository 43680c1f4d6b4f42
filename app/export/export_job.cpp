#include "export/export_job.h"

#include "export/entry_fetcher.h"
#include "export/markdown_export.h"

#include <QTimer>

ExportJob::ExportJob(BackendApi* api, Options options, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_options(std::move(options)) {}

ExportJob::~ExportJob() {
    m_pdf.reset(); // ends its painter before the file goes
    if (m_file)
        m_file->cancelWriting();
}

void ExportJob::exportNotebook(qint64 notebookId, std::optional<LoginExpiry> expiry) {
    m_running = true;
    auto* fetcher = new EntryFetcher(m_api, notebookId, this);
    fetcher->setPageSize(m_options.pageSize);
    fetcher->setLoginExpiry(std::move(expiry));
    m_fetcher = fetcher;
    connect(fetcher, &EntryFetcher::progress, this, [this](qint64 fetched, qint64 total) {
        emit progress(Phase::Fetching, fetched, total);
    });
    connect(fetcher, &EntryFetcher::failed, this, [this](const RequestError& error) {
        m_fetchError = error;
        end(Outcome::FetchFailed);
    });
    connect(fetcher, &EntryFetcher::finished, this,
            [this](const QList<QJsonObject>& entries) { write(entries); });
    fetcher->start();
}

void ExportJob::exportRecords(const QList<QJsonObject>& records) {
    m_running = true;
    // Asynchronous like a notebook's export: the caller connects after starting.
    QTimer::singleShot(0, this, [this, records] {
        if (m_running)
            write(records);
    });
}

void ExportJob::cancel() {
    if (!m_running)
        return;
    end(Outcome::Cancelled);
}

void ExportJob::write(const QList<QJsonObject>& records) {
    m_document.title = m_options.title;
    m_document.exportedAt =
        m_options.exportedAt.isValid() ? m_options.exportedAt : QDateTime::currentDateTime();
    m_document.dialect = m_options.dialect;
    m_document.entries.reserve(records.size());
    for (const QJsonObject& record : records)
        m_document.entries.append(ExportDocument::entryFrom(record, m_options.labeller));

    m_file = std::make_unique<QSaveFile>(m_options.path);
    if (!m_file->open(QIODevice::WriteOnly)) {
        m_writeError = m_file->errorString();
        end(Outcome::WriteFailed);
        return;
    }
    const qint64 total = m_document.entries.size();
    emit progress(Phase::Writing, 0, total);
    if (!m_running)
        return;
    if (m_options.format == ExportFormat::Markdown) {
        const QByteArray bytes = markdownExport(m_document);
        if (m_file->write(bytes) != bytes.size()) {
            m_writeError = m_file->errorString();
            end(Outcome::WriteFailed);
            return;
        }
        emit progress(Phase::Writing, total, total);
        if (m_running)
            end(Outcome::Written);
        return;
    }
    m_pdf = std::make_unique<PdfExportWriter>(m_document, m_options.paper, m_file.get());
    writeSlice();
}

void ExportJob::writeSlice() {
    if (!m_running || !m_pdf)
        return;
    const bool more = m_pdf->writeSome(m_options.sliceBudget);
    emit progress(Phase::Writing, m_pdf->entriesWritten(), m_document.entries.size());
    if (!m_running)
        return;
    if (more) {
        QTimer::singleShot(0, this, &ExportJob::writeSlice);
        return;
    }
    if (!m_pdf->finish()) {
        m_writeError = m_pdf->errorString();
        end(Outcome::WriteFailed);
        return;
    }
    m_pageCount = m_pdf->pageCount();
    end(Outcome::Written);
}

void ExportJob::end(Outcome outcome) {
    m_running = false;
    if (m_fetcher)
        m_fetcher->cancel();
    if (m_pdf && outcome != Outcome::Written)
        m_pdf->finish();
    m_pdf.reset();
    if (m_file) {
        if (outcome == Outcome::Written) {
            m_bytes = m_file->size();
            if (!m_file->commit()) {
                m_writeError = m_file->errorString();
                outcome = Outcome::WriteFailed;
            }
        } else {
            m_file->cancelWriting();
        }
        m_file.reset();
    }
    emit finished(outcome);
}

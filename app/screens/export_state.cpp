#include "screens/export_state.h"

#include "services/debug_log.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace {

const QString kFailed = QStringLiteral("Export failed (导出失败): ");

QString count(qint64 n) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

} // namespace

QUrl ExportState::suggestedFile(const QString& title, const QString& format) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(
        QDir(folder).filePath(suggestedFileName(title, format == u"pdf" ? format : "md")));
}

void ExportState::showIfShown(SnackBarMessage message) {
    if (isShown())
        snackBars().show(std::move(message));
}

ExportJob* ExportState::startJob(const QUrl& file, const QString& title, const QString& format,
                                 const QString& paper, quillora::markdown::Dialect dialect) {
    if (m_job)
        return nullptr;
    if (!file.isLocalFile()) {
        showIfShown({.text = kFailed + QStringLiteral("choose a file on this computer")});
        return nullptr;
    }
    ExportJob::Options options;
    options.format = format == u"pdf" ? ExportFormat::Pdf : ExportFormat::Markdown;
    options.paper = paper == u"letter" ? PaperSize::Letter : PaperSize::A4;
    options.path = file.toLocalFile();
    options.title = title;
    // The catalogue as it is now: a model the server added goes by its label.
    options.labeller = [catalogue = services().catalogue()](const QString& apiName) {
        return catalogue.cardLabel(apiName);
    };
    options.dialect = dialect;
    auto* job = new ExportJob(&api(), options, this);
    m_job = job;
    connect(job, &ExportJob::progress, this, &ExportState::onProgress);
    connect(job, &ExportJob::finished, this,
            [this, path = options.path](ExportJob::Outcome outcome) { onFinished(outcome, path); });
    m_progressValue = -1;
    m_progressText = QStringLiteral("Exporting (正在导出)");
    emit progressChanged();
    emit runningChanged();
    return job;
}

void ExportState::exportNotebook(const QVariant& notebookId, const QString& name, const QUrl& file,
                                 const QString& format, const QString& paper) {
    bool ok = false;
    const double number = notebookId.toDouble(&ok);
    if (!ok || number != double(qint64(number))) {
        showIfShown({.text = kFailed + QStringLiteral("the notebook has no integer id")});
        return;
    }
    // Entries print as the record screen shows them: the chat view's dialect (tables, fenced
    // code, \[ \]), not the entry card's.
    ExportJob* job = startJob(file, name, format, paper, quillora::markdown::Dialect::Chat);
    if (!job)
        return;
    job->exportNotebook(qint64(number), loginExpiry());
}

void ExportState::exportRecord(ChatRecord* record, const QUrl& file, const QString& format,
                               const QString& paper) {
    if (!record)
        return;
    const QString prompt = record->prompt().toString();
    const QString title =
        prompt.isEmpty() ? QStringLiteral("Record") : prompt.simplified().left(60);
    // The record screen shows the answer in the chat view's dialect.
    ExportJob* job = startJob(file, title, format, paper, quillora::markdown::Dialect::Chat);
    if (job)
        job->exportRecords({record->entryJson()});
}

void ExportState::cancel() {
    if (m_job)
        m_job->cancel();
}

void ExportState::onProgress(ExportJob::Phase phase, qint64 done, qint64 total) {
    if (phase == ExportJob::Phase::Fetching)
        m_progressText =
            QStringLiteral("Exporting %1 of %2 (正在导出)").arg(count(done), count(total));
    else
        m_progressText =
            QStringLiteral("Writing %1 of %2 (正在写入)").arg(count(done), count(total));
    m_progressValue = total > 0 ? qreal(done) / qreal(total) : -1;
    emit progressChanged();
}

void ExportState::onFinished(ExportJob::Outcome outcome, const QString& path) {
    ExportJob* job = m_job;
    if (!job)
        return;
    m_job = nullptr;
    job->deleteLater();
    emit runningChanged();
    switch (outcome) {
    case ExportJob::Outcome::Written:
        debugLine(QStringLiteral("Exported to ") + path);
        showIfShown(
            {.text = QStringLiteral("Exported to %1 (导出成功)").arg(QFileInfo(path).fileName()),
             .durationMs = 4000});
        break;
    case ExportJob::Outcome::Cancelled:
        showIfShown({.text = QStringLiteral("Export cancelled (导出已取消)"), .durationMs = 4000});
        break;
    case ExportJob::Outcome::FetchFailed: {
        const RequestError& error = job->fetchError();
        debugLine(QStringLiteral("Error exporting: ") + error.text());
        if (!isExpiredLogin(error)) // (the application shows an expired login itself)
            showIfShown({.text = kFailed + error.text()});
        break;
    }
    case ExportJob::Outcome::WriteFailed:
        debugLine(QStringLiteral("Error writing the export: ") + job->writeError());
        showIfShown({.text = kFailed + job->writeError()});
        break;
    }
    emit ended(outcome == ExportJob::Outcome::Written);
}

#include "export/export_document.h"

#include <QJsonValue>
#include <QTimeZone>

namespace {

QString textOf(const QJsonObject& record, const QString& key) {
    const QJsonValue value = record.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

ExportEntry ExportDocument::entryFrom(const QJsonObject& record, const Labeller& labeller) {
    ExportEntry entry;
    const QString apiName = textOf(record, QStringLiteral("api_name"));
    entry.label = labeller ? labeller(apiName) : apiName;
    QString time = textOf(record, QStringLiteral("created_at"));
    if (time.isEmpty())
        time = textOf(record, QStringLiteral("timestamp"));
    entry.time = time.section(u'.', 0, 0);
    entry.prompt = textOf(record, QStringLiteral("prompt"));
    entry.answer = textOf(record, QStringLiteral("answer"));
    return entry;
}

QString ExportDocument::exportedAtText() const {
    const QDateTime t = exportedAt.isValid() ? exportedAt : QDateTime::currentDateTime();
    const int offset = t.offsetFromUtc();
    QString zone = QStringLiteral("UTC");
    if (offset != 0) {
        const int minutes = std::abs(offset) / 60;
        zone += (offset < 0 ? u'-' : u'+') + QStringLiteral("%1:%2")
                                                 .arg(minutes / 60, 2, 10, QChar(u'0'))
                                                 .arg(minutes % 60, 2, 10, QChar(u'0'));
    }
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm ")) + zone;
}

QString suggestedFileName(const QString& title, const QString& extension) {
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        const bool unsafe = c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' ||
                            c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
                            c == u'|' || c == QChar(0x7F);
        name += unsafe ? QChar(u'_') : c;
    }
    name = name.trimmed();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    name = name.trimmed().left(120);
    if (name.isEmpty())
        name = QStringLiteral("notebook");
    return name + u'.' + extension;
}

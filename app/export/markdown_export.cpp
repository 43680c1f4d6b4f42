#include "export/markdown_export.h"

#include <QStringList>

using quillora::markdown::Dialect;

namespace {

// The fence an answer leaves open ("```" or "~~~" of some length), or empty. Follows the
// CommonMark rules for fenced code blocks: up to three blanks of indentation, at least three
// backticks or tildes, closed by a run of the same character at least as long with nothing
// but blanks after it.
QString openFence(const QString& answer) {
    QString open;
    const QStringList lines = answer.split(u'\n');
    for (const QString& raw : lines) {
        QString line = raw;
        if (line.endsWith(u'\r'))
            line.chop(1);
        qsizetype indent = 0;
        while (indent < line.size() && indent < 4 && line[indent] == u' ')
            ++indent;
        if (indent > 3 || indent >= line.size())
            continue;
        const QChar c = line[indent];
        if (c != u'`' && c != u'~')
            continue;
        qsizetype run = indent;
        while (run < line.size() && line[run] == c)
            ++run;
        const qsizetype length = run - indent;
        if (length < 3)
            continue;
        const QString rest = line.mid(run);
        if (open.isEmpty()) {
            if (c == u'`' && rest.contains(u'`'))
                continue; // not a fence: an info string cannot hold backticks
            open = QString(length, c);
        } else if (c == open[0] && length >= open.size() && rest.trimmed().isEmpty()) {
            open.clear();
        }
    }
    return open;
}

QString quoted(const QString& text) {
    QStringList out;
    for (const QString& line : text.split(u'\n'))
        out << (line.trimmed().isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line);
    return out.join(u'\n');
}

} // namespace

// Brackets stay as they are: a backslash before them would start a formula.
QString escapeMarkdownText(const QString& text) {
    static const QString kSpecial = QStringLiteral("\\`*_<>#|~$&");
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r') {
            out += u' ';
            continue;
        }
        if (kSpecial.contains(c))
            out += u'\\';
        out += c;
    }
    return out;
}

QByteArray markdownExport(const ExportDocument& document) {
    QString out;
    out.reserve(256 + document.entries.size() * 4200);
    out += QStringLiteral("# ") + escapeMarkdownText(document.title) + u'\n';
    out += u'\n';
    out += QStringLiteral("Exported ") + escapeMarkdownText(document.exportedAtText()) +
           QStringLiteral(" · ") + QString::number(document.entries.size()) +
           (document.entries.size() == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries")) +
           u'\n';
    for (const ExportEntry& entry : document.entries) {
        out += QStringLiteral("\n---\n\n## ");
        out += escapeMarkdownText(entry.label.isEmpty() ? QStringLiteral("Unknown model")
                                                        : entry.label);
        if (!entry.time.isEmpty())
            out += QStringLiteral(" · ") + escapeMarkdownText(entry.time);
        out += QStringLiteral("\n\n");
        if (!entry.prompt.trimmed().isEmpty())
            out += quoted(entry.prompt) + QStringLiteral("\n\n");
        out += entry.answer;
        if (!entry.answer.endsWith(u'\n'))
            out += u'\n';
        // In the chat dialect a fence left open would run on over the entries below.
        const QString fence =
            document.dialect == Dialect::Chat ? openFence(entry.answer) : QString();
        if (!fence.isEmpty())
            out += fence + u'\n';
    }
    return out.toUtf8();
}

#include "export/markdown_export.h"

#include <QStringList>

#include <algorithm>

using quillora::markdown::Block;
using quillora::markdown::BlockKind;
using quillora::markdown::Dialect;
using quillora::markdown::parse;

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

// Whether the entry dialect reads the text as running on over what follows it: a "$" or "$$"
// line opens a formula that ends only at a closing line, so one left open would take the next
// entries in. Parsing is the only sure test; a text without such a line is spared it.
bool leavesDollarBlockOpen(const QString& answer) {
    const QStringList lines = answer.split(u'\n');
    if (std::none_of(lines.begin(), lines.end(), [](const QString& line) {
            const QString t = line.trimmed();
            return t == u"$" || t == u"$$";
        }))
        return false;
    const QList<Block> blocks =
        parse(answer + QStringLiteral("\n\n# end\n"), Dialect::Entry).blocks;
    return blocks.isEmpty() || blocks.last().kind != BlockKind::Heading ||
           blocks.last().inlines.isEmpty() || blocks.last().inlines.first().text != u"end";
}

// A code span of the text (its line ends as blanks), fenced by more backticks than any run of
// them inside.
QString codeSpan(QString text) {
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    qsizetype longest = 0;
    for (qsizetype i = 0, run = 0; i < text.size(); ++i) {
        run = text[i] == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(longest + 1, u'`');
    const bool pad = text.startsWith(u'`') || text.endsWith(u'`') ||
                     (text.startsWith(u' ') && text.endsWith(u' '));
    return pad ? fence + u' ' + text + u' ' + fence : fence + text + fence;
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
    bool mayLeaveFormulaOpen = false; // the answer before, as the chat dialect reads it
    for (const ExportEntry& entry : document.entries) {
        out += QStringLiteral("\n---\n\n## ");
        const QString label = entry.label.isEmpty() ? QStringLiteral("Unknown model") : entry.label;
        // The chat dialect pairs "$$", "\[" and "\begin" across paragraphs, quotes too, but
        // never across code: after a prompt or answer that may leave such a formula open, the
        // label is written as code, which keeps the formula out of this entry.
        out += mayLeaveFormulaOpen ? codeSpan(label) : escapeMarkdownText(label);
        const auto mayOpenFormula = [](const QString& text) {
            return text.contains(QStringLiteral("$$")) || text.contains(QStringLiteral("\\[")) ||
                   text.contains(QStringLiteral("\\begin"));
        };
        mayLeaveFormulaOpen = document.dialect == Dialect::Chat &&
                              (mayOpenFormula(entry.prompt) || mayOpenFormula(entry.answer));
        if (!entry.time.isEmpty())
            out += QStringLiteral(" · ") + escapeMarkdownText(entry.time);
        out += QStringLiteral("\n\n");
        if (!entry.prompt.trimmed().isEmpty())
            out += quoted(entry.prompt) + QStringLiteral("\n\n");
        out += entry.answer;
        if (!entry.answer.endsWith(u'\n'))
            out += u'\n';
        // A fence (chat dialect) or a "$$" formula (entry dialect) left open would run on over
        // the entries below: it is closed where the answer ends, as it is when read alone.
        const QString fence =
            document.dialect == Dialect::Chat ? openFence(entry.answer) : QString();
        if (!fence.isEmpty())
            out += fence + u'\n';
        if (document.dialect == Dialect::Entry && leavesDollarBlockOpen(entry.answer))
            out += QStringLiteral("$$\n");
    }
    return out.toUtf8();
}

#include "markdown/document.h"

#include <QStringList>

namespace quillora::markdown {
namespace {

QString esc(QString s) {
    return s.replace(u'\n', QStringLiteral("\\n"));
}

QString styled(const Inline& run) {
    QString prefix;
    if (run.style & Bold)
        prefix += u'b';
    if (run.style & Italic)
        prefix += u'i';
    if (run.style & Strike)
        prefix += u's';
    if (run.style & Link)
        prefix += u'a';
    if (run.style & Reference)
        prefix += u'r';
    return prefix;
}

QString inlines(const QList<Inline>& runs) {
    QStringList parts;
    for (const Inline& run : runs) {
        switch (run.kind) {
        case InlineKind::Text:
            parts << styled(run) + u'"' + esc(run.text) + u'"';
            break;
        case InlineKind::Code:
            parts << styled(run) + u'`' + esc(run.text) + u'`';
            break;
        case InlineKind::Math:
            parts << (run.display ? QStringLiteral("$$") + esc(run.text) + QStringLiteral("$$")
                                  : QStringLiteral("$") + esc(run.text) + QStringLiteral("$"));
            break;
        case InlineKind::LineBreak:
            parts << QStringLiteral("/");
            break;
        case InlineKind::Image:
            parts << QStringLiteral("img\"") + esc(run.text) + u'"';
            break;
        case InlineKind::Checkbox:
            parts << (run.checked ? QStringLiteral("[x]") : QStringLiteral("[ ]"));
            break;
        case InlineKind::Radio:
            parts << (run.checked ? QStringLiteral("(x)") : QStringLiteral("( )"));
            break;
        }
    }
    return parts.join(u' ');
}

} // namespace

QString dump(const Document& document) {
    QStringList lines;
    for (const Block& b : document.blocks) {
        QString head;
        switch (b.kind) {
        case BlockKind::Paragraph:
            head = QStringLiteral("P");
            break;
        case BlockKind::Heading:
            head = QStringLiteral("H%1").arg(b.level);
            break;
        case BlockKind::CodeBlock:
            head = QStringLiteral("CODE");
            break;
        case BlockKind::Rule:
            head = QStringLiteral("HR");
            break;
        case BlockKind::Table:
            head = QStringLiteral("TABLE");
            break;
        }
        if (b.quoteDepth > 0)
            head += QStringLiteral(" q%1").arg(b.quoteDepth);
        if (b.listDepth > 0)
            head += QStringLiteral(" l%1").arg(b.listDepth);
        switch (b.marker) {
        case ListMarker::None:
            break;
        case ListMarker::Bullet:
            head += QStringLiteral(" -");
            break;
        case ListMarker::Number:
            head += QStringLiteral(" %1.").arg(b.number);
            break;
        case ListMarker::TaskOpen:
            head += QStringLiteral(" [ ]");
            break;
        case ListMarker::TaskDone:
            head += QStringLiteral(" [x]");
            break;
        }
        QString body;
        if (b.kind == BlockKind::CodeBlock) {
            body = u'`' + esc(b.code) + u'`';
        } else if (b.kind == BlockKind::Table) {
            QStringList rows;
            for (const TableRow& row : b.rows) {
                QStringList cells;
                for (const TableCell& cell : row.cells)
                    cells << inlines(cell.inlines);
                rows << (row.header ? QStringLiteral("h ") : QString()) +
                            cells.join(QStringLiteral(" | "));
            }
            body = rows.join(QStringLiteral(" || "));
        } else {
            body = inlines(b.inlines);
        }
        lines << (body.isEmpty() ? head : head + QStringLiteral(": ") + body);
    }
    return lines.join(u'\n');
}

} // namespace quillora::markdown

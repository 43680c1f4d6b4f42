#include "poppler.h"

#include <QProcess>
#include <QRegularExpression>

namespace poppler {

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

int pageCount(const QString& pdf) {
    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString text(const QString& pdf, int page) {
    // Content-stream order: the order the lines were drawn in, whatever their layout.
    QStringList args{QStringLiteral("-raw"), QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
             << QString::number(page);
    args << pdf << QStringLiteral("-");
    return run(QStringLiteral("pdftotext"), args);
}

QList<Font> fonts(const QString& pdf) {
    // Columns: name, type, encoding, emb, sub, uni, object ID; the header's dashes give the
    // widths (names may hold blanks).
    const QStringList lines = run(QStringLiteral("pdffonts"), {pdf}).split(u'\n');
    QList<Font> out;
    if (lines.size() < 2)
        return out;
    const QStringList dashes = lines[1].split(u' ', Qt::SkipEmptyParts);
    QList<int> starts;
    int pos = 0;
    for (const QString& d : dashes) {
        pos = int(lines[1].indexOf(d, pos));
        starts << pos;
        pos += int(d.size());
    }
    if (starts.size() < 7)
        return out;
    auto column = [&](const QString& line, int i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : int(line.size());
        return line.mid(starts[i], end - starts[i]).trimmed();
    };
    for (qsizetype i = 2; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        out.append({column(lines[i], 0), column(lines[i], 1), column(lines[i], 3) == u"yes"});
    }
    return out;
}

} // namespace poppler

#include "markdown/growing_document.h"

#include "prepare.h"

namespace quillora::markdown {

namespace {

bool isBlank(QStringView line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

// A line that may continue the blocks before it even after a blank line, or change them:
// indented lines, list items, quotes, table rows, and link definitions (which change the
// links above them).
bool mayContinue(QStringView line) {
    const QChar first = line.front();
    if (first == u' ' || first == u'\t' || first == u'>' || first == u'|' || first == u'[')
        return true;
    if ((first == u'-' || first == u'*' || first == u'+') &&
        (line.size() == 1 || line[1] == u' ' || line[1] == u'\t'))
        return true;
    qsizetype i = 0;
    while (i < line.size() && i < 10 && line[i].isDigit())
        ++i;
    if (i > 0 && i < line.size() && (line[i] == u'.' || line[i] == u')'))
        return i + 1 == line.size() || line[i + 1] == u' ' || line[i + 1] == u'\t';
    return false;
}

// The fence a line opens or closes: its character and length, or none.
std::pair<QChar, int> fenceOf(QStringView line) {
    // Only blanks may come before a fence: after a form feed, say, the line is prose.
    qsizetype indent = 0;
    while (indent < line.size() && (line[indent] == u' ' || line[indent] == u'\t'))
        ++indent;
    const QStringView t = line.mid(indent).trimmed();
    if (t.size() < 3 || (t[0] != u'`' && t[0] != u'~') || t[0] != line[indent])
        return {QChar(), 0};
    int n = 0;
    while (n < t.size() && t[n] == t[0])
        ++n;
    // A backtick after a fence of backticks makes the line prose: "```a`" opens nothing.
    if (n < 3 || (t[0] == u'`' && t.mid(n).contains(u'`')))
        return {QChar(), 0};
    return {t[0], n};
}

// "[label]: ..." at the margin (up to three blanks in): a link definition, which changes
// links anywhere in the answer, above it too.
bool isLinkDefinition(QStringView line) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ')
        ++i;
    if (i >= line.size() || line[i] != u'[')
        return false;
    const qsizetype close = line.indexOf(u"]:", i + 1);
    return close > i + 1;
}

int count(QStringView line, QStringView what) {
    int n = 0;
    for (qsizetype at = line.indexOf(what); at >= 0; at = line.indexOf(what, at + what.size())) {
        if (what.startsWith(u'\\') && at > 0 && line[at - 1] == u'\\')
            continue; // "\\[" is a TeX line break with a length, not a display formula
        ++n;
    }
    return n;
}

} // namespace

GrowingDocument::GrowingDocument(Dialect dialect)
    : m_dialect(dialect) {}

void GrowingDocument::reset() {
    m_document = {};
    m_closedBlocks = 0;
    m_closedEnd = 0;
    m_closedHasParen = false;
    m_closedBlank = true;
    m_refusedCandidate = -1;
    m_scanAt = 0;
    m_candidate = 0;
    m_afterBlank = false;
    m_pipeSinceBlank = false;
    m_fenceChar = QChar();
    m_fenceLength = 0;
    m_openBrackets = 0;
    m_openEnvironments = 0;
    m_openDollars = false;
    m_incremental = true;
}

int GrowingDocument::setText(const QString& text) {
    const qsizetype before = m_text.size();
    const bool grows = text.size() >= before && text.startsWith(m_text);
    m_text = text;
    return update(grows ? before : -1);
}

int GrowingDocument::append(QStringView piece) {
    const qsizetype before = m_text.size();
    m_text.append(piece);
    return update(before);
}

int GrowingDocument::update(qsizetype grownFrom) {
    const bool grows = grownFrom >= 0;
    // A "\(" in the prose keeps the single dollars literal (as parse() decides it): the
    // closed blocks' share is known, the open end is looked at again each time (a code span
    // still open there may yet close over its "\(").
    const bool openAtStart = !grows || m_closedBlank;
    const bool inlineParen =
        m_dialect == Dialect::Chat &&
        ((grows && m_closedHasParen) ||
         detail::chatProseHasInlineParen(QStringView(m_text).mid(grows ? m_closedEnd : 0),
                                         {openAtStart, true}));
    int kept = m_closedBlocks;
    if (!grows || inlineParen != m_hasInlineParen || m_dialect != Dialect::Chat) {
        reset();
        kept = 0;
    }
    m_hasInlineParen = inlineParen;
    if (m_dialect != Dialect::Chat) {
        m_document = parse(m_text, m_dialect);
        return 0;
    }
    scanLines();
    if (isLinkDefinition(QStringView(m_text).mid(m_scanAt)))
        m_incremental = false; // the unfinished last line
    if (!m_incremental) {
        // A link definition may change any block: the whole text, every time.
        m_closedBlocks = 0;
        m_closedEnd = 0;
        m_closedHasParen = false;
        m_closedBlank = true;
        m_document = detail::parsePart(m_text, m_dialect, m_hasInlineParen);
        return 0;
    }
    // The closed blocks stay where they are in the document; the open ones after them are
    // replaced (the document is not shared, so nothing before them is copied). White space is
    // trimmed at the answer's ends only, not where a part ends or starts inside the answer.
    m_document.blocks.resize(m_closedBlocks);
    if (m_candidate > m_closedEnd && m_candidate != m_refusedCandidate) {
        // The scanner's guess; the parse of the part decides: a display formula that it
        // leaves open could still close over the candidate (its "$$" may pair with another
        // than the scanner thinks, across a code span).
        const QString closing = m_text.mid(m_closedEnd, m_candidate - m_closedEnd);
        const detail::PartEnds ends{m_closedBlank, false};
        bool mathLeftOpen = false;
        const Document part =
            detail::parsePart(closing, m_dialect, m_hasInlineParen, ends, &mathLeftOpen);
        if (mathLeftOpen) {
            m_refusedCandidate = m_candidate;
        } else {
            m_document.blocks.append(part.blocks);
            m_closedHasParen = m_closedHasParen || detail::chatProseHasInlineParen(closing, ends);
            m_closedBlank = m_closedBlank && detail::trimmedEnds(closing, {true, true}).isEmpty();
            m_closedBlocks = int(m_document.blocks.size());
            m_closedEnd = m_candidate;
        }
    }
    m_document.blocks.append(detail::parsePart(m_text.mid(m_closedEnd), m_dialect, m_hasInlineParen,
                                               {m_closedBlank, true})
                                 .blocks);
    return kept;
}

// Looks at every complete line not seen yet and moves the candidate to the start of the
// last line that opens a block after which the text before can no longer change.
void GrowingDocument::scanLines() {
    const QStringView all(m_text);
    while (true) {
        // Lines end as parse() ends them: at "\n", "\r\n" or a "\r" alone. A "\r" at the end
        // of the text so far may yet be followed by its "\n".
        qsizetype end = m_scanAt;
        while (end < all.size() && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        if (end >= all.size() || (all[end] == u'\r' && end + 1 == all.size()))
            return; // the last line may still grow
        const QStringView line = all.mid(m_scanAt, end - m_scanAt);
        const qsizetype start = m_scanAt;
        m_scanAt = end + (all[end] == u'\r' && all[end + 1] == u'\n' ? 2 : 1);
        if (isLinkDefinition(line))
            m_incremental = false;
        const auto [fenceChar, fenceLength] = fenceOf(line);
        if (m_fenceLength > 0) {
            if (fenceChar == m_fenceChar && fenceLength >= m_fenceLength &&
                line.trimmed().size() == fenceLength)
                m_fenceLength = 0;
            continue;
        }
        if (isBlank(line)) {
            m_afterBlank = true;
            m_pipeSinceBlank = false;
            continue;
        }
        const bool mathOpen = m_openBrackets > 0 || m_openEnvironments > 0 || m_openDollars;
        // A line of white space alone (a form feed, say) cannot be the start: if nothing else
        // followed, the trimming of the answer's end would reach into the block before it.
        if (m_afterBlank && !mathOpen && !mayContinue(line) && !line.trimmed().isEmpty())
            m_candidate = start;
        m_afterBlank = false;
        // In a table a line that looks like a fence is a row; where a table may be going on,
        // the line scanner cannot tell, and the whole text is parsed each time.
        if (fenceLength > 0 && m_pipeSinceBlank)
            m_incremental = false;
        if (line.contains(u'|'))
            m_pipeSinceBlank = true;
        if (fenceLength > 0) {
            m_fenceChar = fenceChar;
            m_fenceLength = fenceLength;
            continue;
        }
        m_openBrackets = std::max(0, m_openBrackets + count(line, u"\\[") - count(line, u"\\]"));
        m_openEnvironments =
            std::max(0, m_openEnvironments + count(line, u"\\begin{") - count(line, u"\\end{"));
        if (count(line, u"$$") % 2)
            m_openDollars = !m_openDollars;
    }
}

} // namespace quillora::markdown

// md4c events to the document model, with the cut-out formulas put back.

#include "markdown/document.h"
#include "prepare.h"

#include <QRegularExpression>

#include <md4c.h>

#include <climits>

namespace quillora::markdown {
namespace {

using detail::Cut;
using detail::placeholderAt;

QString decodeEntity(QStringView entity) {
    // entity is "&…;"
    const QStringView body = entity.sliced(1, entity.size() - 2);
    if (body.startsWith(u'#')) {
        bool ok = false;
        uint cp = 0;
        if (body.size() > 1 && (body[1] == u'x' || body[1] == u'X'))
            cp = body.sliced(2).toUInt(&ok, 16);
        else
            cp = body.sliced(1).toUInt(&ok, 10);
        if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        const char32_t c = cp;
        return QString::fromUcs4(&c, 1);
    }
    struct Named {
        const char16_t* name;
        char16_t ch;
    };
    static constexpr Named kNamed[] = {
        {u"amp", u'&'},   {u"lt", u'<'},        {u"gt", u'>'},     {u"quot", u'"'},
        {u"apos", u'\''}, {u"nbsp", u'\u00A0'}, {u"copy", u'©'},   {u"reg", u'®'},
        {u"trade", u'™'}, {u"times", u'×'},     {u"divide", u'÷'}, {u"hellip", u'…'},
        {u"mdash", u'—'}, {u"ndash", u'–'},     {u"laquo", u'«'},  {u"raquo", u'»'},
        {u"ldquo", u'“'}, {u"rdquo", u'”'},     {u"lsquo", u'‘'},  {u"rsquo", u'’'},
        {u"deg", u'°'},   {u"plusmn", u'±'},    {u"middot", u'·'}, {u"para", u'¶'},
        {u"sect", u'§'},  {u"euro", u'€'},      {u"pound", u'£'},  {u"yen", u'¥'},
        {u"cent", u'¢'},  {u"le", u'≤'},        {u"ge", u'≥'},     {u"ne", u'≠'},
        {u"rarr", u'→'},  {u"larr", u'←'},      {u"harr", u'↔'},   {u"uarr", u'↑'},
        {u"darr", u'↓'},  {u"infin", u'∞'},     {u"micro", u'µ'},  {u"alpha", u'α'},
        {u"beta", u'β'},  {u"gamma", u'γ'},     {u"delta", u'δ'},  {u"pi", u'π'},
        {u"sigma", u'σ'}, {u"mu", u'μ'},        {u"lambda", u'λ'}, {u"theta", u'θ'},
        {u"bull", u'•'},  {u"sup2", u'²'},      {u"sup3", u'³'},   {u"frac12", u'½'},
    };
    for (const Named& n : kNamed)
        if (body == QStringView(n.name))
            return QString(QChar(n.ch));
    return entity.toString();
}

struct ListState {
    bool ordered = false;
    bool tight = false;
    int next = 1;
};

class Builder {
public:
    Builder(const detail::Prepared& prepared, Dialect dialect)
        : m_prepared(prepared)
        , m_dialect(dialect) {}

    Document take() { return std::move(m_doc); }

    int enterBlock(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
        case MD_BLOCK_DOC:
            break;
        case MD_BLOCK_QUOTE:
            closeImplicit();
            ++m_quoteDepth;
            break;
        case MD_BLOCK_UL: {
            closeImplicit();
            const auto* d = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
            m_lists.push_back({false, d->is_tight != 0, 1});
            break;
        }
        case MD_BLOCK_OL: {
            closeImplicit();
            const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
            m_lists.push_back({true, d->is_tight != 0, int(d->start)});
            break;
        }
        case MD_BLOCK_LI: {
            closeImplicit();
            flushPendingMarker();
            const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            ++m_listDepth;
            m_markerNumber = 0;
            if (d->is_task)
                m_pendingMarker = (d->task_mark == 'x' || d->task_mark == 'X')
                                      ? ListMarker::TaskDone
                                      : ListMarker::TaskOpen;
            else if (!m_lists.empty() && m_lists.back().ordered) {
                m_pendingMarker = ListMarker::Number;
                m_markerNumber = m_lists.back().next++;
            } else
                m_pendingMarker = ListMarker::Bullet;
            break;
        }
        case MD_BLOCK_HR:
            closeImplicit();
            startLeaf(BlockKind::Rule);
            finishLeaf();
            break;
        case MD_BLOCK_H:
            closeImplicit();
            startLeaf(BlockKind::Heading);
            m_current->level = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            m_inlines = &m_current->inlines;
            break;
        case MD_BLOCK_CODE: {
            closeImplicit();
            startLeaf(BlockKind::CodeBlock);
            const auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
            m_current->info = attribute(d->info);
            m_inCodeBlock = true;
            break;
        }
        case MD_BLOCK_HTML: // not enabled; shown as a paragraph if it ever comes
        case MD_BLOCK_P:
            closeImplicit();
            startLeaf(BlockKind::Paragraph);
            m_inlines = &m_current->inlines;
            break;
        case MD_BLOCK_TABLE: {
            closeImplicit();
            startLeaf(BlockKind::Table);
            const auto* d = static_cast<MD_BLOCK_TABLE_DETAIL*>(detail);
            m_current->columns.fill(Align::Default, qsizetype(d->col_count));
            break;
        }
        case MD_BLOCK_THEAD:
            m_inHead = true;
            break;
        case MD_BLOCK_TBODY:
            m_inHead = false;
            break;
        case MD_BLOCK_TR:
            if (m_current && m_current->kind == BlockKind::Table) {
                m_current->rows.append(TableRow{{}, m_inHead});
                m_column = 0;
            }
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_current && m_current->kind == BlockKind::Table && !m_current->rows.isEmpty()) {
                const auto* d = static_cast<MD_BLOCK_TD_DETAIL*>(detail);
                if (m_column < m_current->columns.size())
                    m_current->columns[m_column] = align(d->align);
                ++m_column;
                m_current->rows.last().cells.append(TableCell{});
                m_inlines = &m_current->rows.last().cells.last().inlines;
                m_atLineStart = true;
            }
            break;
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type, void*) {
        switch (type) {
        case MD_BLOCK_QUOTE:
            closeImplicit();
            --m_quoteDepth;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            closeImplicit();
            if (!m_lists.empty())
                m_lists.pop_back();
            break;
        case MD_BLOCK_LI:
            closeImplicit();
            flushPendingMarker();
            --m_listDepth;
            break;
        case MD_BLOCK_H:
        case MD_BLOCK_P:
        case MD_BLOCK_HTML:
        case MD_BLOCK_TABLE:
            finishLeaf();
            break;
        case MD_BLOCK_CODE:
            if (m_current && m_current->code.endsWith(u'\n'))
                m_current->code.chop(1);
            m_inCodeBlock = false;
            finishLeaf();
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_inlines)
                finishInlines(*m_inlines);
            m_inlines = nullptr;
            break;
        default:
            break;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void* detail) {
        ensureInlineTarget();
        m_atLineStart = false;
        switch (type) {
        case MD_SPAN_EM:
            ++m_italic;
            break;
        case MD_SPAN_STRONG:
            ++m_bold;
            break;
        case MD_SPAN_DEL:
            ++m_strike;
            break;
        case MD_SPAN_A:
            m_links.push_back(attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
            break;
        case MD_SPAN_IMG:
            if (m_imageDepth++ == 0) {
                m_imageSource = attribute(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
                m_imageAlt.clear();
            }
            break;
        case MD_SPAN_CODE:
            m_inCodeSpan = true;
            break;
        default:
            break;
        }
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type, void*) {
        switch (type) {
        case MD_SPAN_EM:
            --m_italic;
            break;
        case MD_SPAN_STRONG:
            --m_bold;
            break;
        case MD_SPAN_DEL:
            --m_strike;
            break;
        case MD_SPAN_A:
            if (!m_links.empty())
                m_links.pop_back();
            break;
        case MD_SPAN_IMG:
            if (--m_imageDepth == 0 && m_inlines) {
                Inline image;
                image.kind = InlineKind::Image;
                image.style = style();
                image.text = m_imageAlt;
                image.url = m_imageSource;
                m_inlines->append(image);
            }
            break;
        case MD_SPAN_CODE:
            m_inCodeSpan = false;
            break;
        default:
            break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size) {
        if (m_inCodeBlock) {
            if (m_current)
                m_current->code += expandSource(text, size);
            return 0;
        }
        ensureInlineTarget();
        switch (type) {
        case MD_TEXT_NULLCHAR:
            appendText(QStringLiteral("\uFFFD"));
            break;
        case MD_TEXT_BR:
            appendBreak();
            break;
        case MD_TEXT_SOFTBR:
            // The chat view keeps the answer's line breaks; the entry view
            // joins the lines of a paragraph as core Markdown does.
            if (m_dialect == Dialect::Chat)
                appendBreak();
            else
                appendText(QStringLiteral(" "));
            break;
        case MD_TEXT_ENTITY:
            appendText(decodeEntity(QString::fromUtf8(text, size)));
            break;
        case MD_TEXT_CODE:
            if (m_imageDepth > 0)
                m_imageAlt += expandSource(text, size);
            else
                appendCode(expandSource(text, size));
            break;
        default:
            normalText(text, size);
            break;
        }
        return 0;
    }

private:
    std::uint16_t style() const {
        std::uint16_t s = 0;
        if (m_bold > 0)
            s |= Bold;
        if (m_italic > 0)
            s |= Italic;
        if (m_strike > 0)
            s |= Strike;
        if (!m_links.empty())
            s |= Link;
        return s;
    }

    QString linkUrl() const { return m_links.empty() ? QString() : m_links.back(); }

    static Align align(MD_ALIGN a) {
        switch (a) {
        case MD_ALIGN_LEFT:
            return Align::Left;
        case MD_ALIGN_CENTER:
            return Align::Center;
        case MD_ALIGN_RIGHT:
            return Align::Right;
        default:
            return Align::Default;
        }
    }

    const Cut* cutAt(const char* p, const char* end) const {
        const int index = placeholderAt(p, end);
        if (index < 0 || index >= int(m_prepared.cuts.size()))
            return nullptr;
        return &m_prepared.cuts[size_t(index)];
    }

    // Text with every placeholder put back as the answer's own text.
    QString expandSource(const char* text, MD_SIZE size) const {
        QString result;
        const char* end = text + size;
        const char* start = text;
        for (const char* p = text; p < end;) {
            if (const Cut* cut = cutAt(p, end)) {
                result += QString::fromUtf8(start, p - start);
                result += cut->source;
                p += 4;
                start = p;
            } else {
                ++p;
            }
        }
        result += QString::fromUtf8(start, end - start);
        return result;
    }

    QString attribute(const MD_ATTRIBUTE& a) const {
        QString result;
        if (!a.text || a.size == 0)
            return result;
        for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i) {
            const MD_OFFSET b = a.substr_offsets[i];
            const MD_OFFSET e = a.substr_offsets[i + 1];
            if (a.substr_types[i] == MD_TEXT_ENTITY)
                result += decodeEntity(QString::fromUtf8(a.text + b, e - b));
            else if (a.substr_types[i] == MD_TEXT_NULLCHAR)
                result += QChar(0xFFFD);
            else
                result += expandSource(a.text + b, e - b);
        }
        return result;
    }

    void normalText(const char* text, MD_SIZE size) {
        if (m_imageDepth > 0) {
            m_imageAlt += expandSource(text, size);
            return;
        }
        if (m_atLineStart)
            lineIndent(text);
        m_atLineStart = false;
        const char* end = text + size;
        const char* start = text;
        for (const char* p = text; p < end;) {
            const Cut* cut = cutAt(p, end);
            if (!cut || !cut->math) {
                if (cut) { // a literal placeholder stays text
                    appendText(QString::fromUtf8(start, p - start) + cut->source);
                    p += 4;
                    start = p;
                } else {
                    ++p;
                }
                continue;
            }
            appendText(QString::fromUtf8(start, p - start));
            Inline math;
            math.kind = InlineKind::Math;
            math.style = style();
            math.display = cut->display;
            math.text = cut->tex;
            math.url = linkUrl();
            m_inlines->append(math);
            p += 4;
            start = p;
        }
        appendText(QString::fromUtf8(start, end - start));
    }

    // Chat view: a line of a top-level paragraph that starts with two or more
    // blanks keeps its indentation.
    void lineIndent(const char* text) {
        if (m_dialect != Dialect::Chat || !m_current || m_current->kind != BlockKind::Paragraph ||
            m_quoteDepth > 0 || m_listDepth > 0)
            return;
        const char* base = m_prepared.text.constData();
        if (text < base || text > base + m_prepared.text.size())
            return;
        int blanks = 0;
        const char* p = text;
        while (p > base && (p[-1] == ' ' || p[-1] == '\t')) {
            --p;
            blanks += p[0] == '\t' ? 4 : 1;
        }
        if (blanks >= 2 && (p == base || p[-1] == '\n'))
            appendText(QString(blanks, QChar(0x00A0)));
    }

    void appendText(const QString& s) {
        if (s.isEmpty() || !m_inlines)
            return;
        const std::uint16_t st = style();
        const QString url = linkUrl();
        if (!m_inlines->isEmpty()) {
            Inline& last = m_inlines->last();
            if (last.kind == InlineKind::Text && last.style == st && last.url == url) {
                last.text += s;
                return;
            }
        }
        Inline run;
        run.style = st;
        run.text = s;
        run.url = url;
        m_inlines->append(run);
    }

    void appendCode(const QString& s) {
        if (!m_inlines)
            return;
        m_atLineStart = false;
        const std::uint16_t st = style();
        if (!m_inlines->isEmpty()) {
            Inline& last = m_inlines->last();
            if (last.kind == InlineKind::Code && last.style == st && m_codeSpanOpen) {
                last.text += s;
                return;
            }
        }
        Inline run;
        run.kind = InlineKind::Code;
        run.style = st;
        run.text = s;
        run.url = linkUrl();
        m_inlines->append(run);
        m_codeSpanOpen = m_inCodeSpan;
    }

    void appendBreak() {
        if (m_imageDepth > 0) {
            m_imageAlt += u' ';
            return;
        }
        if (!m_inlines)
            return;
        Inline br;
        br.kind = InlineKind::LineBreak;
        m_inlines->append(br);
        m_atLineStart = true;
    }

    void startLeaf(BlockKind kind) {
        if (m_current)
            finishLeaf();
        m_doc.blocks.append(Block{});
        m_current = &m_doc.blocks.last();
        m_current->kind = kind;
        m_current->quoteDepth = m_quoteDepth;
        m_current->listDepth = m_listDepth;
        m_current->tight = !m_lists.empty() && m_lists.back().tight && m_listDepth > 0;
        m_current->marker = m_pendingMarker;
        m_current->number = m_pendingMarker == ListMarker::Number ? m_markerNumber : 0;
        m_pendingMarker = ListMarker::None;
        m_atLineStart = true;
        m_codeSpanOpen = false;
    }

    void finishLeaf() {
        if (m_current && m_inlines == &m_current->inlines)
            finishInlines(m_current->inlines);
        m_current = nullptr;
        m_inlines = nullptr;
        m_implicit = false;
    }

    // Text inside a list item of a tight list comes without a paragraph.
    void ensureInlineTarget() {
        if (m_inlines)
            return;
        startLeaf(BlockKind::Paragraph);
        m_inlines = &m_current->inlines;
        m_implicit = true;
    }

    void closeImplicit() {
        if (m_implicit)
            finishLeaf();
    }

    // An item with no content of its own still shows its marker.
    void flushPendingMarker() {
        if (m_pendingMarker == ListMarker::None)
            return;
        startLeaf(BlockKind::Paragraph);
        finishLeaf();
    }

    void finishInlines(QList<Inline>& inlines) {
        m_codeSpanOpen = false;
        if (m_dialect != Dialect::Chat)
            return;
        lineMarkers(inlines);
        references(inlines);
    }

    // Chat view: "[ ] ", "[x] ", "( ) " and "(x) " at the start of a line are
    // check boxes and radio buttons.
    static void lineMarkers(QList<Inline>& inlines) {
        bool lineStart = true;
        for (qsizetype i = 0; i < inlines.size(); ++i) {
            Inline& run = inlines[i];
            if (run.kind == InlineKind::LineBreak) {
                lineStart = true;
                continue;
            }
            if (lineStart && run.kind == InlineKind::Text && run.text.size() >= 4 &&
                run.text[3] == u' ') {
                const QChar open = run.text[0];
                const QChar mark = run.text[1];
                const QChar close = run.text[2];
                const bool box = open == u'[' && close == u']';
                const bool radio = open == u'(' && close == u')';
                if ((box || radio) && (mark == u' ' || mark == u'x' || mark == u'X')) {
                    Inline marker;
                    marker.kind = box ? InlineKind::Checkbox : InlineKind::Radio;
                    marker.checked = mark != u' ';
                    run.text.remove(0, 3); // the blank stays as the gap after the marker
                    inlines.insert(i, marker);
                    ++i;
                }
            }
            lineStart = false;
        }
    }

    // Chat view: numeric source references such as [1] outside links.
    static void references(QList<Inline>& inlines) {
        static const QRegularExpression kReference(QStringLiteral("\\[\\d{1,4}\\]"));
        for (qsizetype i = 0; i < inlines.size(); ++i) {
            // Most runs hold no bracket at all: the expression is not asked about them.
            if (inlines[i].kind != InlineKind::Text || (inlines[i].style & Link) ||
                !inlines[i].text.contains(u'['))
                continue;
            const QRegularExpressionMatch m = kReference.match(inlines[i].text);
            if (!m.hasMatch())
                continue;
            const Inline run = inlines[i];
            Inline before = run;
            before.text = run.text.left(m.capturedStart());
            Inline ref = run;
            ref.style |= Reference;
            ref.text = m.captured();
            Inline after = run;
            after.text = run.text.mid(m.capturedEnd());
            inlines.removeAt(i);
            qsizetype at = i;
            if (!before.text.isEmpty())
                inlines.insert(at++, before);
            inlines.insert(at, ref);
            if (!after.text.isEmpty())
                inlines.insert(at + 1, after); // examined on the next turn
            i = at;
        }
    }

    const detail::Prepared& m_prepared;
    Dialect m_dialect;
    Document m_doc;
    Block* m_current = nullptr;
    QList<Inline>* m_inlines = nullptr;
    bool m_implicit = false;
    int m_quoteDepth = 0;
    int m_listDepth = 0;
    std::vector<ListState> m_lists;
    ListMarker m_pendingMarker = ListMarker::None;
    int m_markerNumber = 0;
    bool m_inHead = false;
    qsizetype m_column = 0;
    int m_bold = 0;
    int m_italic = 0;
    int m_strike = 0;
    std::vector<QString> m_links;
    int m_imageDepth = 0;
    QString m_imageSource;
    QString m_imageAlt;
    bool m_inCodeBlock = false;
    bool m_inCodeSpan = false;
    bool m_codeSpanOpen = false;
    bool m_atLineStart = false;
};

int enterBlockCb(MD_BLOCKTYPE t, void* d, void* u) {
    return static_cast<Builder*>(u)->enterBlock(t, d);
}
int leaveBlockCb(MD_BLOCKTYPE t, void* d, void* u) {
    return static_cast<Builder*>(u)->leaveBlock(t, d);
}
int enterSpanCb(MD_SPANTYPE t, void* d, void* u) {
    return static_cast<Builder*>(u)->enterSpan(t, d);
}
int leaveSpanCb(MD_SPANTYPE t, void* d, void* u) {
    return static_cast<Builder*>(u)->leaveSpan(t, d);
}
int textCb(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
    return static_cast<Builder*>(u)->text(t, s, n);
}

} // namespace

Document parse(const QString& text, Dialect dialect) {
    return detail::parsePart(text, dialect, std::nullopt);
}

Document detail::parsePart(const QString& text, Dialect dialect, std::optional<bool> hasInlineParen,
                           PartEnds ends, bool* mathLeftOpen) {
    const detail::Prepared prepared = detail::prepare(text, dialect, hasInlineParen, ends);
    if (mathLeftOpen)
        *mathLeftOpen = prepared.mathLeftOpen;
    Builder builder(prepared, dialect);
    MD_PARSER parser{};
    parser.flags = detail::md4cFlags(dialect);
    parser.enter_block = enterBlockCb;
    parser.leave_block = leaveBlockCb;
    parser.enter_span = enterSpanCb;
    parser.leave_span = leaveSpanCb;
    parser.text = textCb;
    md_parse(prepared.text.constData(), MD_SIZE(prepared.text.size()), &parser, &builder);
    Document doc = builder.take();
    // A paragraph that ended up empty (an empty list item keeps its marker) draws nothing.
    doc.blocks.removeIf([](const Block& b) {
        return b.kind == BlockKind::Paragraph && b.inlines.isEmpty() &&
               b.marker == ListMarker::None;
    });
    return doc;
}

QString normalizeChatText(const QString& text) {
    // Characters of the placeholder range are not special here: no cut is made.
    return QString::fromUtf8(detail::normalizeChat(text.trimmed().toUtf8()));
}

} // namespace quillora::markdown

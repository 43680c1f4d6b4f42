#include "prepare.h"

#include <QByteArrayView>
#include <QChar>

#include <md4c.h>

#include <cctype>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace quillora::markdown::detail {
namespace {

using Range = std::pair<int, int>; // bytes [first, second)

// Scanning for formula ends is bounded: a pathological answer (thousands of
// unmatched delimiters on one line) must not freeze the window. Past the
// budget, the rest of the text is taken as it stands.
struct Budget {
    qint64 left;
    // The allowance grows with the text and has a fixed floor: 1000 bytes give 1000 * 64 + 200000
    // = 264000 steps.
    explicit Budget(qsizetype size)
        : left(qint64(size) * 64 + 200000) {}
    // With one step left, the first call returns true and leaves 0; the next returns false and
    // leaves -1, and from then on exhausted() is true.
    bool spend() { return --left >= 0; }
    bool exhausted() const { return left < 0; }
};

// Reads the length from the lead byte; a stray continuation byte counts as one. The result is
// clipped to the bytes that remain, so a sequence cut off at the end of the text can't carry a
// scan past it. i must be a valid index.
int charLen(const QByteArray& s, int i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = 1;
    if (c >= 0xF0)
        len = 4;
    else if (c >= 0xE0)
        len = 3;
    else if (c >= 0xC0)
        len = 2;
    return std::min<int>(len, int(s.size()) - i);
}

// Joins the payload bits without checking the continuation bytes, so the text is expected to be
// UTF-8. For the bytes EF BC 8C the three parts are 0xF000, 0xF00 and 0x0C, which gives U+FF0C,
// the full-width comma.
char32_t decodeAt(const QByteArray& s, int i) {
    const auto* u = reinterpret_cast<const unsigned char*>(s.constData() + i);
    const int len = charLen(s, i);
    switch (len) {
    case 2:
        return (char32_t(u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    case 3:
        return (char32_t(u[0] & 0x0F) << 12) | (char32_t(u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    case 4:
        return (char32_t(u[0] & 0x07) << 18) | (char32_t(u[1] & 0x3F) << 12) |
               (char32_t(u[2] & 0x3F) << 6) | (u[3] & 0x3F);
    default:
        return u[0];
    }
}

bool startsWith(const QByteArray& s, int i, QByteArrayView what) {
    // The bounds test has to come first: callers may pass an i near or at the end of the text, and
    // the view must not be built beyond it.
    return i >= 0 && i + what.size() <= s.size() &&
           QByteArrayView(s.constData() + i, what.size()) == what;
}

bool isAsciiPunct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

// The newline is left out on purpose of the line scans: blankLineAt must be able to stop at it,
// and trimmedView adds it by itself.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The view points into s, also when it is empty, so callers work out offsets by subtracting
// s.constData() from its data(). It is valid as long as s is not changed.
QByteArrayView trimmedView(const QByteArray& s, int b, int e) {
    while (b < e && (isBlank(s[b]) || s[b] == '\n'))
        ++b;
    while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\n'))
        --e;
    return QByteArrayView(s.constData() + b, e - b);
}

// The newline itself is not included, and a last line without one ends at the size of the text.
// Callers therefore test lineEnd < n before they step over a newline.
int lineEndAt(const QByteArray& s, int i) {
    const int e = int(s.indexOf('\n', i));
    return e < 0 ? int(s.size()) : e;
}

// Copies s[i, …) up to the next character that `special` picks out (or the end) and
// returns where it stopped: the passes below look at such characters only, and copying
// the text between them in one piece keeps them from appending byte by byte.
template <typename Special>
int copyPlain(const QByteArray& s, int i, QByteArray& out, Special special) {
    const int n = int(s.size());
    int j = i;
    while (j < n && !special(s[j]))
        ++j;
    out.append(s.constData() + i, j - i);
    return j;
}

// Where the next byte `c` is from i on (memchr), or the end.
int nextByte(const QByteArray& s, int i, char c) {
    const void* at = std::memchr(s.constData() + i, c, size_t(s.size() - i));
    return at ? int(static_cast<const char*>(at) - s.constData()) : int(s.size());
}

// copyPlain() for one special character.
int copyPlain(const QByteArray& s, int i, QByteArray& out, char special) {
    const int j = nextByte(s, i, special);
    out.append(s.constData() + i, j - i);
    return j;
}

// Placeholders are four bytes beginning with this one.
constexpr char kPlaceholderLead = char(0xF3);

// The scans in expand and escapeReserved step over a placeholder as 4 bytes, which fits code
// points from U+10000 up, the last branch here.
void appendUtf8(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
        out.append(char(0x80 | (cp & 0x3F)));
    }
}

// Holds the cuts and writes placeholders.
class Cutter {
public:
    explicit Cutter(Prepared& prepared)
        : m_p(prepared) {}

    // A placeholder for the cut, or false when the placeholder range is used up.
    bool place(QByteArray& out, Cut cut) {
        if (int(m_p.cuts.size()) >= kMaxCuts)
            return false;
        // The number of cuts before the push is the index of the new one, so it must be written
        // first. The list may only grow at its end: removing or reordering cuts would make
        // placeholders already written refer to the wrong entry.
        appendUtf8(out, kPlaceholderBase + char32_t(m_p.cuts.size()));
        m_p.cuts.push_back(std::move(cut));
        return true;
    }

    // The text of a range with its literal placeholders put back.
    QString expand(const QByteArray& s, int b, int e) const {
        QString result;
        int start = b;
        for (int i = nextByte(s, b, kPlaceholderLead); i < e;) {
            const int index = placeholderAt(s.constData() + i, s.constData() + e);
            if (index >= 0 && index < int(m_p.cuts.size())) {
                result += QString::fromUtf8(s.constData() + start, i - start);
                result += m_p.cuts[size_t(index)].source;
                i += 4;
                start = i;
            } else {
                ++i;
            }
            i = nextByte(s, i, kPlaceholderLead);
        }
        result += QString::fromUtf8(s.constData() + start, e - start);
        return result;
    }

    // Writes a formula cut out of s[b, e) (its content s[cb, ce)); when no
    // placeholder is left, the text itself.
    void math(QByteArray& out, const QByteArray& s, int b, int e, int cb, int ce, bool display) {
        // Both the source with its delimiters and the trimmed content are expanded, since the text
        // being scanned was escaped beforehand. For "\( x \)" the source keeps everything and the
        // content becomes "x". On failure the raw bytes go out unexpanded, so literal placeholders
        // in them still lead to their cuts.
        Cut cut{true, display, expand(s, b, e), expand(s, cb, ce).trimmed()};
        if (!place(out, std::move(cut)))
            out.append(s.constData() + b, e - b);
    }

private:
    // Not owned: the Prepared must outlive the Cutter, and its cuts are filled while the caller
    // writes its text.
    Prepared& m_p;
};

// Characters of the placeholder range in the answer become literal cuts.
QByteArray escapeReserved(const QByteArray& in, Cutter& cutter) {
    QByteArray out;
    out.reserve(in.size() + 16);
    int start = 0;
    for (int i = nextByte(in, 0, kPlaceholderLead); i < in.size();) {
        if (placeholderAt(in.constData() + i, in.constData() + in.size()) >= 0) {
            out.append(in.constData() + start, i - start);
            if (!cutter.place(out, Cut{false, false, QString::fromUtf8(in.constData() + i, 4), {}}))
                out.append("\xEF\xBF\xBD"); // U+FFFD
            i += 4;
            start = i;
        } else {
            ++i;
        }
        i = nextByte(in, i, kPlaceholderLead);
    }
    out.append(in.constData() + start, in.size() - start);
    return out;
}

// ---- code regions, from a first md4c pass -----------------------------------

struct CodeCollector {
    // Start of the buffer given to md_parse. The callbacks turn md4c's text pointers into byte
    // offsets by subtracting it.
    const char* base = nullptr;
    int size = 0;
    bool spans = false;
    bool inBlock = false;
    bool inSpan = false;
    // The pair lo = INT_MAX and hi = -1 means that no text has been seen yet. It is reset on
    // entering each block or span of code, and hi < 0 on leaving means there is nothing to record.
    int lo = INT_MAX;
    int hi = -1;
    std::vector<Range> ranges;
};

int onEnterBlock(MD_BLOCKTYPE type, void*, void* user) {
    auto* c = static_cast<CodeCollector*>(user);
    if (type == MD_BLOCK_CODE) {
        c->inBlock = true;
        c->lo = INT_MAX;
        c->hi = -1;
    }
    // Zero tells md4c to go on; any other value from a callback would stop the parse and lose the
    // ranges still to come.
    return 0;
}

int onLeaveBlock(MD_BLOCKTYPE type, void*, void* user) {
    auto* c = static_cast<CodeCollector*>(user);
    if (type == MD_BLOCK_CODE && c->inBlock) {
        c->inBlock = false;
        if (c->hi >= 0) {
            int b = c->lo;
            int e = c->hi;
            // md4c reports the code without its indentation or quote markers, so the range is
            // widened to full lines. In "```\nx\n```" the text is at [4, 5) and stays so: the
            // fence lines are not part of the range.
            while (b > 0 && c->base[b - 1] != '\n')
                --b;
            while (e < c->size && c->base[e] != '\n')
                ++e;
            c->ranges.emplace_back(b, e);
        }
    }
    return 0;
}

int onEnterSpan(MD_SPANTYPE type, void*, void* user) {
    auto* c = static_cast<CodeCollector*>(user);
    if (type == MD_SPAN_CODE && c->spans) {
        c->inSpan = true;
        c->lo = INT_MAX;
        c->hi = -1;
    }
    return 0;
}

int onLeaveSpan(MD_SPANTYPE type, void*, void* user) {
    auto* c = static_cast<CodeCollector*>(user);
    if (type == MD_SPAN_CODE && c->inSpan) {
        c->inSpan = false;
        if (c->hi >= 0) {
            int b = c->lo;
            int e = c->hi;
            // md4c strips one space or line end next to the back-ticks, so that byte is stepped
            // over first, and only if a back-tick lies beyond it. In "`` a ``" the text is [3, 4);
            // this step and the loop below move the start to 0, and the mirrored steps move the
            // end to 7.
            if (b > 1 && (c->base[b - 1] == ' ' || c->base[b - 1] == '\n') && c->base[b - 2] == '`')
                --b;
            while (b > 0 && c->base[b - 1] == '`')
                --b;
            if (e + 1 < c->size && (c->base[e] == ' ' || c->base[e] == '\n') &&
                c->base[e + 1] == '`')
                ++e;
            while (e < c->size && c->base[e] == '`')
                ++e;
            c->ranges.emplace_back(b, e);
        }
    }
    return 0;
}

int onText(MD_TEXTTYPE, const MD_CHAR* text, MD_SIZE size, void* user) {
    auto* c = static_cast<CodeCollector*>(user);
    // md4c also passes strings that do not lie in the input, such as the line ends it adds inside
    // code blocks. They have no offset here and are skipped.
    if ((c->inBlock || c->inSpan) && text >= c->base && text + size <= c->base + c->size) {
        // The text of one block or span can arrive in several pieces, so the smallest start and
        // the largest end are kept.
        c->lo = std::min(c->lo, int(text - c->base));
        c->hi = std::max(c->hi, int(text - c->base + int(size)));
    }
    return 0;
}

// Byte ranges of code blocks (whole lines) and, if asked, code spans (with
// their back-ticks), sorted and merged.
std::vector<Range> codeRanges(const QByteArray& text, Dialect dialect, bool spans) {
    CodeCollector c;
    c.base = text.constData();
    c.size = int(text.size());
    // Without spans only code blocks are collected; the entry view asks for that because its
    // inline pass reads back-ticks by itself.
    c.spans = spans;
    MD_PARSER parser{};
    parser.flags = md4cFlags(dialect);
    parser.enter_block = onEnterBlock;
    parser.leave_block = onLeaveBlock;
    parser.enter_span = onEnterSpan;
    parser.leave_span = onLeaveSpan;
    parser.text = onText;
    md_parse(text.constData(), MD_SIZE(text.size()), &parser, &c);
    std::sort(c.ranges.begin(), c.ranges.end());
    std::vector<Range> merged;
    for (const auto& r : c.ranges) {
        // Ranges that merely touch are joined too: [0, 4) and [4, 9) become [0, 9). forSegments
        // depends on the result being sorted and free of overlaps.
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

// Calls plain(begin, end) for the text between code ranges and code(begin, end)
// for the ranges.
template <typename Plain, typename Code>
void forSegments(int size, const std::vector<Range>& code, Plain plain, Code codeFn) {
    // End of the last range handled. Together the calls cover [0, size) once and in order, so
    // callers can build their output by appending; empty stretches of prose are not reported.
    int at = 0;
    for (const auto& r : code) {
        if (r.first > at)
            plain(at, r.first);
        codeFn(r.first, r.second);
        at = r.second;
    }
    if (at < size)
        plain(at, size);
}

// Whether the prose between the code ranges holds a `\(`: one in code is part
// of the code, not the answer's own notation for formulas.
bool proseContainsParen(const QByteArray& s, const std::vector<Range>& code) {
    bool found = false;
    // Each backslash looked at in turn (memchr): much cheaper than a search for the pair.
    const auto holdsParen = [&](int b, int e) {
        const char* at = s.constData() + b;
        const char* const end = s.constData() + e;
        while (at < end) {
            at = static_cast<const char*>(std::memchr(at, '\\', size_t(end - at)));
            if (!at)
                return false;
            if (++at < end && *at == '(')
                return true;
        }
        return false;
    };
    forSegments(
        int(s.size()), code, [&](int b, int e) { found = found || holdsParen(b, e); },
        [](int, int) {});
    return found;
}

// ---- the chat view -----------------------------------------------------------

bool escapedAt(const QByteArray& s, int i) {
    // Looks back one byte within s. Callers pass single stretches of prose, so nothing counts as
    // escaped at the start of one.
    return i > 0 && s[i - 1] == '\\';
}

// "$$…$$" (shortest, across lines, neither pair after a backslash) to "\[…\]". leftOpen is
// set when a "$$" finds no partner.
QByteArray doubleDollars(const QByteArray& s, bool* leftOpen) {
    QByteArray out;
    out.reserve(s.size() + 8);
    int i = 0;
    const int n = int(s.size());
    while ((i = copyPlain(s, i, out, '$')) < n) {
        if (s[i] == '$' && i + 1 < n && s[i + 1] == '$' && !escapedAt(s, i)) {
            int j = i + 2;
            int close = -1;
            while ((j = int(s.indexOf("$$", j))) >= 0) {
                if (!escapedAt(s, j)) {
                    close = j;
                    break;
                }
                ++j;
            }
            if (close < 0) { // no pair can close any more
                out.append(s.constData() + i, n - i);
                if (leftOpen)
                    *leftOpen = true;
                return out;
            }
            out.append("\\[");
            out.append(s.constData() + i + 2, close - i - 2);
            out.append("\\]");
            i = close + 2;
            continue;
        }
        out.append(s[i]);
        ++i;
    }
    return out;
}

// "$…$" on one line (shortest, neither dollar after a backslash) to "\(…\)".
QByteArray singleDollars(const QByteArray& s) {
    QByteArray out;
    out.reserve(s.size() + 8);
    const int n = int(s.size());
    int i = 0;
    while ((i = copyPlain(s, i, out, '$')) < n) {
        if (s[i] == '$' && !escapedAt(s, i)) {
            const int lineEnd = lineEndAt(s, i);
            int close = -1;
            for (int j = i + 2; j < lineEnd; ++j) {
                if (s[j] == '$' && !escapedAt(s, j)) {
                    close = j;
                    break;
                }
            }
            if (close < 0) { // nothing on this line can close any more
                out.append(s.constData() + i, lineEnd - i);
                i = lineEnd;
                continue;
            }
            out.append("\\(");
            out.append(s.constData() + i + 1, close - i - 1);
            out.append("\\)");
            i = close + 1;
            continue;
        }
        out.append(s[i]);
        ++i;
    }
    return out;
}

// "\$" to "$" outside "[…]" and "(…)" groups of one line.
QByteArray escapedDollars(const QByteArray& s) {
    QByteArray out;
    out.reserve(s.size());
    const int n = int(s.size());
    int i = 0;
    const auto special = [](char c) { return c == '[' || c == '(' || c == '\\'; };
    while ((i = copyPlain(s, i, out, special)) < n) {
        const char c = s[i];
        if (c == '[' || c == '(') {
            const char close = c == '[' ? ']' : ')';
            const int lineEnd = lineEndAt(s, i);
            const int j = int(s.indexOf(close, i + 1));
            if (j >= 0 && j < lineEnd) {
                out.append(s.constData() + i, j + 1 - i);
                i = j + 1;
                continue;
            }
        } else if (c == '\\' && i + 1 < n && s[i + 1] == '$') {
            out.append('$');
            i += 2;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

QByteArray normalizePlain(const QByteArray& s, bool hasInlineParen, bool* leftOpen = nullptr) {
    QByteArray t = doubleDollars(s, leftOpen);
    if (!hasInlineParen)
        t = escapedDollars(singleDollars(t));
    return t;
}

// In the chat view a line of three or more "-" is a rule, also right under a
// line of text (where core Markdown would make that text a heading): a blank
// line goes in before it.
QByteArray rulesNotUnderlines(const QByteArray& s) {
    // The starts of the rules right under text; most answers have none (a table's "|---|" is
    // no rule), and then the text is given back as it is.
    std::vector<int> under;
    bool previousHasText = false;
    const int n = int(s.size());
    for (int i = 0; i < n;) {
        const int lineEnd = lineEndAt(s, i);
        const QByteArrayView line = trimmedView(s, i, lineEnd);
        const int indent = int(line.data() - (s.constData() + i));
        const bool rule = line.size() >= 3 && indent <= 3 &&
                          std::all_of(line.begin(), line.end(), [](char c) { return c == '-'; });
        if (rule && previousHasText)
            under.push_back(i);
        previousHasText = !line.isEmpty() && !rule;
        i = lineEnd < n ? lineEnd + 1 : n;
    }
    if (under.empty())
        return s;
    QByteArray out;
    out.reserve(s.size() + qsizetype(under.size()));
    int from = 0;
    for (const int at : under) {
        out.append(s.constData() + from, at - from);
        out.append('\n');
        from = at;
    }
    out.append(s.constData() + from, n - from);
    return out;
}

// Where a "\begin{name}" at i ends, or -1; name gets the environment's name.
int beginEnd(const QByteArray& s, int i, QByteArray& name) {
    if (!startsWith(s, i, "\\begin{"))
        return -1;
    // Skips the 7 bytes of "\begin{". The name may hold ASCII letters and "*", must not be empty
    // and must be followed at once by "}"; name is written on success only.
    int j = i + 7;
    const int b = j;
    while (j < s.size() && (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '*'))
        ++j;
    if (j == b || j >= s.size() || s[j] != '}')
        return -1;
    name = s.mid(b, j - b);
    return j + 1;
}

// Whether the line after the line end at i holds nothing but blanks (as md4c sees a blank
// line: spaces and tabs only).
bool blankLineAfter(const QByteArray& s, int i) {
    for (int j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\n' || s[j] == '\r')
            return true;
        if (s[j] != ' ' && s[j] != '\t')
            return false;
    }
    return false; // the text ends on that line: the rest may not be blank
}

// Cuts "\(…\)", "\[…\]" and LaTeX environments out of a stretch of chat text. An inline
// formula belongs to one paragraph: it does not reach past a blank line. A display formula
// may hold blank lines; leftOpen is set when one finds no end.
void cutChat(const QByteArray& s, QByteArray& out, Cutter& cutter, Budget& budget, bool& leftOpen) {
    const int n = int(s.size());
    // No "\)" closes a "\(" before this point: a search from an earlier "\(" got there
    // without one (a "\(" after it looks again).
    int parenFailedUpTo = 0;
    bool bracketOpen = true;
    QList<QByteArray> unclosedEnvs;
    int i = 0;
    // The end of a formula closed by a backslash and `close`, with TeX's escapes inside; -1
    // when none follows before the end, or (inline) before a blank line, where `stop` is set.
    auto findClose = [&](int from, char close, int& stop) {
        stop = n;
        const auto paragraphEndsAt = [&](int j) {
            return close == ')' && s[j] == '\n' && blankLineAfter(s, j);
        };
        for (int j = from; j + 1 < n; ++j) {
            if (!budget.spend())
                return -1;
            if (paragraphEndsAt(j)) {
                stop = j;
                return -1;
            }
            if (s[j] == '\\') {
                if (s[j + 1] == close)
                    return j;
                if (paragraphEndsAt(++j)) {
                    stop = j;
                    return -1;
                }
            }
        }
        return -1;
    };
    while ((i = copyPlain(s, i, out, '\\')) < n) {
        if (s[i] == '\\' && i + 1 < n && !budget.exhausted()) {
            const char next = s[i + 1];
            if ((next == '(' && i >= parenFailedUpTo) || (next == '[' && bracketOpen)) {
                const char close = next == '(' ? ')' : ']';
                int stop = n;
                const int j = findClose(i + 2, close, stop);
                if (j >= 0) {
                    cutter.math(out, s, i, j + 2, i + 2, j, next == '[');
                    i = j + 2;
                    continue;
                }
                if (next == '(') {
                    parenFailedUpTo = stop;
                } else {
                    bracketOpen = false;
                    leftOpen = true;
                }
            } else if (next == 'b') {
                QByteArray name;
                const int contentBegin = beginEnd(s, i, name);
                if (contentBegin > 0 && !unclosedEnvs.contains(name)) {
                    const QByteArray open = "\\begin{" + name + '}';
                    const QByteArray close = "\\end{" + name + '}';
                    int depth = 1;
                    int j = contentBegin;
                    int end = -1;
                    while (depth > 0) {
                        const int o = int(s.indexOf(open, j));
                        const int c = int(s.indexOf(close, j));
                        if (c < 0 || !budget.spend())
                            break;
                        if (o >= 0 && o < c) {
                            ++depth;
                            j = o + int(open.size());
                        } else {
                            --depth;
                            j = c + int(close.size());
                            if (depth == 0)
                                end = j;
                        }
                    }
                    if (end > 0) {
                        cutter.math(out, s, i, end, i, end, true);
                        i = end;
                        continue;
                    }
                    unclosedEnvs.append(name);
                    leftOpen = true;
                }
            }
            if (isAsciiPunct(next)) { // a Markdown escape: keep the pair together
                out.append(s.constData() + i, 2);
                i += 2;
                continue;
            }
        }
        out.append(s[i]);
        ++i;
    }
}

// ---- the entry view ----------------------------------------------------------

struct Delimiter {
    QByteArrayView open;
    QByteArrayView close;
    bool display;
    bool whole; // the formula is the whole match, delimiters included
};

// The inline delimiters of the entry view, in the order in which they are tried.
constexpr Delimiter kDelimiters[] = {
    {"$$", "$$", true, false},   {"$", "$", false, false},     {"\\pu{", "}", false, true},
    {"\\ce{", "}", false, true}, {"\\(", "\\)", false, false}, {"( ", " )", false, false},
    {"\\[", "\\]", true, false}, {"[ ", " ]", true, false},
};

// What may follow the closing text of an inline formula.
bool followOk(const QByteArray& s, int i) {
    if (i >= s.size())
        return true;
    const char c = s[i];
    // A letter or digit after the closing text rules the match out, so in "$5 and $6" the second
    // dollar does not close and the text stays as it is.
    if (static_cast<unsigned char>(c) < 0x80)
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
               c == '?' || c == '!' || c == '.' || c == ',' || c == ':';
    const char32_t cp = decodeAt(s, i);
    switch (cp) {
    case U'？':
    case U'！':
    case U'。':
    case U'，':
    case U'：':
        return true;
    default:
        // QChar holds a single UTF-16 unit, hence the limit before the conversion.
        return cp < 0x10000 && QChar(char16_t(cp)).isSpace();
    }
}

// The end of an inline formula starting at p, or -1.
int matchInline(const QByteArray& s, int p, Budget& budget) {
    const int n = int(s.size());
    // When the "$$" row finds no end, the "$" row still gets its turn at the same position: "$$x$"
    // fails the first and matches the second.
    for (const Delimiter& d : kDelimiters) {
        if (!startsWith(s, p, d.open))
            continue;
        const int c = p + int(d.open.size());
        int q = c;
        while (budget.spend()) {
            // q > c demands some content. A closing text with the wrong character after it does
            // not end the search; a later one on the line may still fit. This test has to come
            // before the backslash skip below, because "\)" and "\]" start with a backslash
            // themselves.
            if (q > c && startsWith(s, q, d.close) && followOk(s, q + int(d.close.size())))
                return q + int(d.close.size());
            if (q >= n || s[q] == '\n')
                break;
            // An escaped character can't close the formula. An escaped newline is not skipped, so
            // that the test above still stops at the end of the line.
            if (s[q] == '\\' && q + 1 < n && s[q + 1] != '\n')
                q += 1 + charLen(s, q + 1);
            else
                q += charLen(s, q);
        }
    }
    return -1;
}

// The style and the formula of a match: the first delimiter pair whose opening
// starts it and whose closing ends it decides.
void cutInline(const QByteArray& s, int p, int r, QByteArray& out, Cutter& cutter) {
    const QByteArrayView m(s.constData() + p, r - p);
    for (const Delimiter& d : kDelimiters) {
        // The length test keeps the opening and closing text from sharing bytes: "$$$" is too
        // short for the "$$" row, which needs 4, and is cut by the "$" row with "$" as its
        // content.
        if (m.size() < d.open.size() + d.close.size() || !m.startsWith(d.open) ||
            !m.endsWith(d.close))
            continue;
        if (d.whole)
            cutter.math(out, s, p, r, p, r, d.display);
        else
            cutter.math(out, s, p, r, p + int(d.open.size()), r - int(d.close.size()), d.display);
        return;
    }
    out.append(m.data(), m.size()); // not reached: the matching row always fits
}

// i must be the start of a line. The end of the text counts as blank.
bool blankLineAt(const QByteArray& s, int i) {
    for (; i < s.size() && s[i] != '\n'; ++i)
        if (!isBlank(s[i]))
            return false;
    return true;
}

// The inline pass of the entry view over s[b, e): at each position the LaTeX
// delimiters first, then code spans and backslash escapes, which hide what
// they hold.
void cutEntryInline(const QByteArray& s, int b, int e, QByteArray& out, Cutter& cutter,
                    Budget& budget) {
    int i = b;
    const auto special = [](char c) {
        return c == '$' || c == '\\' || c == '(' || c == '[' || c == '`';
    };
    while (i < e) {
        int j = i;
        while (j < e && !special(s[j]))
            ++j;
        out.append(s.constData() + i, j - i);
        if ((i = j) == e)
            break;
        const char c = s[i];
        if ((c == '$' || c == '\\' || c == '(' || c == '[') && !budget.exhausted()) {
            const int r = matchInline(s, i, budget);
            if (r > 0 && r <= e) {
                cutInline(s, i, r, out, cutter);
                i = r;
                continue;
            }
        }
        if (c == '`') {
            int k = i;
            while (k < e && s[k] == '`')
                ++k;
            const int run = k - i;
            int close = -1;
            for (int j = k; j < e && budget.spend(); ++j) {
                if (s[j] == '\n' && blankLineAt(s, j + 1))
                    break;
                if (s[j] != '`')
                    continue;
                int m = j;
                while (m < e && s[m] == '`')
                    ++m;
                if (m - j == run) {
                    close = m;
                    break;
                }
                j = m - 1;
            }
            const int end = close > 0 ? close : k;
            out.append(s.constData() + i, end - i);
            i = end;
            continue;
        }
        if (c == '\\' && i + 1 < e && isAsciiPunct(s[i + 1])) {
            out.append(s.constData() + i, 2);
            i += 2;
            continue;
        }
        out.append(c);
        ++i;
    }
}

// Length of the block-quote markers at the start of a line ("> > "), 0 if none.
int quotePrefix(const QByteArray& s, int b, int e) {
    int i = b;
    int last = -1;
    while (i < e && (s[i] == ' ' || s[i] == '\t' || s[i] == '>')) {
        if (s[i] == '>')
            last = i;
        ++i;
    }
    if (last < 0)
        return 0;
    // The prefix runs through the last ">" and takes one space after it: "> > x" gives 4. Blanks
    // with no ">" among them give 0, so plain indentation is not a quote.
    int len = last + 1 - b;
    if (last + 1 < e && s[last + 1] == ' ')
        ++len;
    return len;
}

// Drops the blanks at the end, so that a line with ">" and one with "> " count as the same quote.
// Blanks between markers still count: "> >" and ">>" differ.
QByteArrayView prefixCore(const QByteArray& s, int b, int len) {
    QByteArrayView v(s.constData() + b, len);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

bool isDollarLine(QByteArrayView body) {
    return body == "$" || body == "$$";
}

bool isBracketLine(QByteArrayView body) {
    // Four bytes are needed so that the two delimiters do not overlap, and so that the slice has a
    // valid length. "\[a\] \[b\]" holds a "\]" inside and is left to the inline pass.
    return body.size() >= 4 && body.startsWith("\\[") && body.endsWith("\\]") &&
           !body.sliced(2, body.size() - 4).contains("\\]");
}

// A code fence is not special in the entry view: an empty literal before its
// back-ticks keeps md4c from seeing a fence, while the back-ticks still make a
// code span the way core Markdown reads them.
QByteArray neutralizeFences(const QByteArray& s, Cutter& cutter) {
    QByteArray out;
    out.reserve(s.size() + 16);
    int i = 0;
    const int n = int(s.size());
    while (i < n) {
        const int lineEnd = lineEndAt(s, i);
        int k = i;
        // Fences can sit inside nested quotes and list items, so markers are skipped until none is
        // left: in "> 1. - ```" the scan passes three of them before it meets the back-ticks.
        for (bool more = true; more && k < lineEnd;) {
            more = false;
            while (k < lineEnd && (s[k] == ' ' || s[k] == '\t' || s[k] == '>')) {
                ++k;
                more = true;
            }
            if (k + 1 < lineEnd && (s[k] == '-' || s[k] == '*' || s[k] == '+') &&
                (s[k + 1] == ' ' || s[k + 1] == '\t')) {
                k += 2;
                more = true;
            } else {
                int d = k;
                // Markdown allows at most 9 digits in the number of a list item.
                while (d < lineEnd && d - k < 9 && std::isdigit(static_cast<unsigned char>(s[d])))
                    ++d;
                if (d > k && d + 1 < lineEnd && (s[d] == '.' || s[d] == ')') &&
                    (s[d + 1] == ' ' || s[d + 1] == '\t')) {
                    k = d + 2;
                    more = true;
                }
            }
        }
        if (startsWith(s, k, "```") || startsWith(s, k, "~~~")) {
            // The markers go out first so that the placeholder lands right before the fence
            // characters; moving i to k keeps them from being written twice.
            out.append(s.constData() + i, k - i);
            cutter.place(out, Cut{false, false, {}, {}});
            i = k;
        }
        const int next = lineEnd < n ? lineEnd + 1 : n;
        out.append(s.constData() + i, next - i);
        i = next;
    }
    return out;
}

void emitBlockMath(QByteArray& out, QByteArrayView core, Cutter& cutter, const QString& source,
                   const QString& tex) {
    QByteArray placeholder;
    // With no placeholder left the formula is shown as its source text.
    if (!cutter.place(placeholder, Cut{true, true, source, tex}))
        placeholder = source.toUtf8();
    // The formula gets a paragraph of its own. In a quote each added line must repeat the markers,
    // or the quote would break there: for the core ">" the output is ">", "> " with the
    // placeholder, and ">".
    if (core.isEmpty()) {
        out.append('\n');
        out.append(placeholder);
        out.append("\n\n");
    } else {
        out.append(core);
        out.append('\n');
        out.append(core);
        out.append(' ');
        out.append(placeholder);
        out.append('\n');
        out.append(core);
        out.append('\n');
    }
}

void prepareEntry(const QByteArray& t1, Prepared& prepared, Cutter& cutter) {
    // Fences are disarmed by now, but this dialect still has indented code blocks, which must be
    // copied untouched. The ranges hold offsets into t1, so it must not change after this.
    const std::vector<Range> code = codeRanges(t1, Dialect::Entry, false);
    QByteArray& out = prepared.text;
    out.reserve(t1.size() + 64);
    Budget budget(t1.size());
    const int n = int(t1.size());
    size_t codeIndex = 0;
    // codeIndex moves forward only, so i must not decrease from call to call. Ranges cover whole
    // lines, so testing the start of a line is enough.
    auto inCode = [&](int i) {
        while (codeIndex < code.size() && code[codeIndex].second <= i)
            ++codeIndex;
        return codeIndex < code.size() && code[codeIndex].first <= i;
    };
    // Start of the text still waiting for the inline pass. It is flushed before anything else is
    // written to out, or the output would get out of order; flush does not move pending, so each
    // caller sets it.
    int pending = 0;
    auto flush = [&](int upTo) {
        if (upTo > pending)
            cutEntryInline(t1, pending, upTo, out, cutter, budget);
    };
    int i = 0;
    while (i < n) {
        const int lineEnd = lineEndAt(t1, i);
        const int next = lineEnd < n ? lineEnd + 1 : n;
        if (inCode(i)) {
            flush(i);
            out.append(t1.constData() + i, next - i);
            i = pending = next;
            continue;
        }
        const int plen = quotePrefix(t1, i, lineEnd);
        const QByteArrayView core = prefixCore(t1, i, plen);
        const QByteArrayView body = trimmedView(t1, i + plen, lineEnd);
        if (isDollarLine(body)) {
            // A block formula: up to a closing line, the end of the quote, or the end.
            QString formula;
            QString extraTex; // a closing "\[…\]" line is a formula of its own
            bool extra = false;
            int j = next;
            bool first = true;
            while (j < n) {
                const int le = lineEndAt(t1, j);
                const int nx = le < n ? le + 1 : n;
                const int pl = quotePrefix(t1, j, le);
                // The formula ends with the quote it began in: a line with other markers is not
                // consumed and is read again as an ordinary line.
                if (prefixCore(t1, j, pl) != core)
                    break;
                const QByteArrayView b2 = trimmedView(t1, j + pl, le);
                if (isDollarLine(b2)) {
                    j = nx;
                    break;
                }
                if (isBracketLine(b2)) {
                    const int off = int(b2.data() - t1.constData());
                    extraTex = cutter.expand(t1, off + 2, off + int(b2.size()) - 2).trimmed();
                    extra = true;
                    j = nx;
                    break;
                }
                if (!first)
                    formula += u'\n';
                // Lines are added without their quote markers. The lines "$$", "a", "b", "$$" give
                // the formula "a\nb".
                formula += cutter.expand(t1, j + pl, le);
                first = false;
                j = nx;
            }
            flush(i);
            int sourceEnd = j;
            // The last newline is not part of the source.
            if (sourceEnd > i && t1[sourceEnd - 1] == '\n')
                --sourceEnd;
            emitBlockMath(out, core, cutter, cutter.expand(t1, i, sourceEnd), formula.trimmed());
            if (extra)
                emitBlockMath(out, core, cutter, QStringLiteral("\\[%1\\]").arg(extraTex),
                              extraTex);
            i = pending = j;
            continue;
        }
        if (isBracketLine(body)) {
            const int off = int(body.data() - t1.constData());
            flush(i);
            emitBlockMath(out, core, cutter, cutter.expand(t1, off, off + int(body.size())),
                          cutter.expand(t1, off + 2, off + int(body.size()) - 2).trimmed());
            i = pending = next;
            continue;
        }
        // Ordinary lines pile up until the next flush, so that the inline pass can follow a code
        // span across line ends.
        i = next;
    }
    flush(n);
}

} // namespace

// codeRanges parses with the same flags, so that what it takes for code agrees with a later parse
// of the same dialect. Chat turns indented code blocks off, the entry view keeps them.
unsigned md4cFlags(Dialect dialect) {
    if (dialect == Dialect::Chat)
        return MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
               MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_NOHTML | MD_FLAG_PERMISSIVEURLAUTOLINKS |
               MD_FLAG_PERMISSIVEWWWAUTOLINKS;
    return MD_FLAG_NOHTML;
}

QByteArray normalizeChat(const QByteArray& s) {
    const std::vector<Range> code = codeRanges(s, Dialect::Chat, true);
    // Decided once for the whole text: a single "\(" in any stretch of prose stops the rewriting
    // of single dollars in all of them.
    const bool hasInlineParen = proseContainsParen(s, code);
    QByteArray out;
    out.reserve(s.size() + 16);
    forSegments(
        int(s.size()), code,
        [&](int b, int e) { out.append(normalizePlain(s.mid(b, e - b), hasInlineParen)); },
        [&](int b, int e) { out.append(s.constData() + b, e - b); });
    return out;
}

QStringView trimmedEnds(QStringView text, PartEnds ends) {
    qsizetype b = 0;
    qsizetype e = text.size();
    if (ends.start)
        while (b < e && text[b].isSpace())
            ++b;
    if (ends.end)
        while (e > b && text[e - 1].isSpace())
            --e;
    return text.sliced(b, e - b);
}

bool chatProseHasInlineParen(QStringView text, PartEnds ends) {
    const QByteArray s = trimmedEnds(text, ends).toUtf8();
    return proseContainsParen(s, codeRanges(s, Dialect::Chat, true));
}

Prepared prepare(const QString& text, Dialect dialect, std::optional<bool> inlineParen,
                 PartEnds ends) {
    Prepared prepared;
    Cutter cutter(prepared);
    if (dialect == Dialect::Entry) {
        QByteArray t1 = escapeReserved(text.toUtf8(), cutter);
        t1 = neutralizeFences(t1, cutter);
        prepareEntry(t1, prepared, cutter);
        return prepared;
    }
    const QByteArray t1 = escapeReserved(trimmedEnds(text, ends).toUtf8(), cutter);
    const std::vector<Range> code = codeRanges(t1, Dialect::Chat, true);
    const bool hasInlineParen = inlineParen.value_or(proseContainsParen(t1, code));
    Budget budget(t1.size());
    QByteArray& out = prepared.text;
    out.reserve(t1.size() + 64);
    forSegments(
        int(t1.size()), code,
        [&](int b, int e) {
            const QByteArray plain =
                normalizePlain(t1.mid(b, e - b), hasInlineParen, &prepared.mathLeftOpen);
            cutChat(rulesNotUnderlines(plain), out, cutter, budget, prepared.mathLeftOpen);
        },
        [&](int b, int e) { out.append(t1.constData() + b, e - b); });
    return prepared;
}

} // namespace quillora::markdown::detail

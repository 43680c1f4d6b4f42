/*
 * Turns a parsed TeX formula into a flat list of glyphs, rules and lines with pixel positions,
 * using the constants of the font's OpenType MATH table. layoutFormula() starts a recursive walk:
 * node() hands plain groups to list(), which spaces atoms by class, and other nodes to atom(),
 * which picks a builder by kind and then attaches scripts or limits. Builders append items around
 * the origin and return a box with their metrics and index range, and the parent shifts that range
 * into place. A box's items must therefore stay contiguous. Coordinates have y up until
 * layoutFormula() flips them at the end.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>

namespace texmath::detail {

namespace {

using K = hb_ot_math_constant_t;

// A math style: 0 display, 1 text, 2 script, 3 scriptscript; cramped or not.
struct St {
    // Indexes Layouter's sizes[4], so a value above 3 would read past its end; collect() clamps
    // the levels that come from the parse tree.
    std::uint8_t level = 0;
    // Selects the font's separate cramped shift for superscripts in scripts(); it has no influence
    // on glyph size.
    bool cramped = false;
};

// Display and text both step to script (0 and 1 give 2), script and scriptscript to scriptscript
// (2 and 3 give 3). Cramping is inherited, as in TeX.
St supStyle(St s) {
    return {static_cast<std::uint8_t>(s.level <= 1 ? 2 : 3), s.cramped};
}
// Same levels as supStyle(), but subscripts are cramped whatever surrounds them, so a superscript
// inside one takes the cramped shift.
St subStyle(St s) {
    return {static_cast<std::uint8_t>(s.level <= 1 ? 2 : 3), true};
}
// Steps down one level at a time: display gives text, text gives script, the rest gives
// scriptscript. It differs from supStyle() for display alone, where a numerator stays at full
// size.
St numStyle(St s) {
    return {static_cast<std::uint8_t>(s.level == 0 ? 1 : s.level == 1 ? 2 : 3), s.cramped};
}
St denStyle(St s) {
    return {numStyle(s).level, true};
}
// Keeps the level, and so the size; used for material under an overbar, a radical sign or an
// accent.
St cramp(St s) {
    return {s.level, true};
}

// A laid-out box: metrics plus the range of display items that belong to it.
// Coordinates inside the layout have y pointing up; the box origin is the left
// end of its baseline.
struct Box {
    // d is measured downwards, so a box reaching 2 px below the baseline has d = 2. Moving a box
    // up by dy means adding dy to h and taking it from d, which shift() leaves to its callers.
    float w = 0, h = 0, d = 0;
    // Slant that sticks out to the right of w. atom() adds it to the width of a lone glyph, while
    // scripts() and limits() use it to offset the scripts.
    float italic = 0;
    float topAccent = NAN; // single glyph: its accent attachment point
    // Half-open range of indices into the shared item list. Copies of a box refer to the same
    // items, so moving one copy moves the drawing of all of them.
    std::uint32_t begin = 0, end = 0;
    bool glyph = false; // a single glyph (scripts use the glyph's math kerning)
    // Makes scripts() place scripts by the box's height and depth, and apply the italic correction
    // to the subscript instead of the superscript.
    bool largeOp = false;
    std::uint32_t glyphId = 0;
};

// One element of a horizontal list together with its spacing classes, kept until list() knows both
// neighbours and can work out its position.
struct Entry {
    Box box;
    // The gap before an entry is looked up from the right class of the previous atom and the left
    // class of this one.
    Cls left = Cls::Ord, right = Cls::Ord;
    bool atom = true; // false for spaces: they do not take part in spacing
};

// Inter-atom spacing: 0 none, 1 thin, 2 medium, 3 thick; negative: only in
// display and text styles.
constexpr std::int8_t kSpacing[8][8] = {
    //        Ord Op  Bin Rel Open Close Punct Inner
    /*Ord*/ {0, 1, -2, -3, 0, 0, 0, -1},
    /*Op*/ {1, 1, 0, -3, 0, 0, 0, -1},
    /*Bin*/ {-2, -2, 0, 0, -2, 0, 0, -2},
    /*Rel*/ {-3, -3, 0, 0, -3, 0, 0, -3},
    /*Open*/ {0, 0, 0, 0, 0, 0, 0, 0},
    /*Close*/ {0, 1, -2, -3, 0, 0, 0, -1},
    /*Punct*/ {-1, -1, 0, -1, -1, -1, -1, -1},
    /*Inner*/ {-1, 1, -2, -3, -1, 0, -1, -1},
};

// Holds the state of one walk over a formula. Colour, size scale and the error flag are inherited
// by nested nodes, and the methods that change them put them back before returning. Use a new
// object for each formula, because the counts of equation numbers add up.
class Layouter {
public:
    Layouter(FontData& f, const LayoutParams& p, std::vector<DisplayItem>& items)
        : f(f)
        , p(p)
        , items(items)
        , color(p.color) {
        // Display and text styles share the full size; the two script levels use the font's own
        // scale-down constants directly as factors.
        sizes[0] = sizes[1] = p.pixelSize;
        sizes[2] = p.pixelSize * f.c(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN);
        sizes[3] = p.pixelSize * f.c(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN);
    }

    Box list(const Node* n, St st, Cls leading = Cls::Ord, bool hasLeading = false);
    Box node(const Node* n, St st);
    Box textBox(std::u32string_view text, St st);
    void shift(Box& b, float dx, float dy);
    void inkExtent(const Box& b, float* low, float* high);
    // Marks the items of an equation number (they can be moved to the line's right edge).
    void markNumber(const Box& b) {
        // The flag sits on the items and not on the box, because layoutFormula() later goes
        // through the flat list and needs to tell the numbers' ink from the rest.
        for (std::uint32_t i = b.begin; i < b.end; ++i)
            items[i].number = true;
        // Counts tags, not display items: a tag such as (12) adds one here although it consists of
        // several glyphs.
        ++numbersCount;
    }

    // The array whose row tags are the formula's equation numbers (a column at its right
    // end); tags of arrays inside the formula stay where they are.
    const Node* numbered = nullptr;
    float numbersWidth = 0; // width of that array's tag column, without the gap before it
    int numbersCount = 0;   // tags in the column

private:
    // The font, the parameters and the item list are held by reference and must outlive this
    // object.
    FontData& f;
    const LayoutParams& p;
    std::vector<DisplayItem>& items;
    float sizes[4];
    // Inherited by everything laid out next. list(), node() and boxed() save and restore it so
    // that a colour change ends with its group.
    QRgb color;
    // While set, new items take the error colour whatever the current colour is, and carry the
    // error mark as well.
    bool inError = false;
    float scale = 1; // \tiny .. \Huge

    // Em size in pixels for a style. A size command multiplies the style's own size, so a script
    // inside \Large grows in proportion.
    float size(St s) const { return sizes[s.level] * scale; }
    // Converts a font constant, expressed in em, to pixels at the size of the given style.
    float c(K k, St s) const { return f.c(k) * size(s); }
    // Rounds a rule's thickness to whole device pixels, with one as the least, so that thin rules
    // do not vanish. At a ratio of 2, 0.6 becomes round(1.2) / 2 = 0.5, and 0.1 also becomes 0.5.
    // The floor of 0.25 on the ratio prevents a division by zero.
    float snap(float t) const {
        const float dpr = std::max(0.25f, p.devicePixelRatio);
        return std::max(1.0f, std::round(t * dpr)) / dpr;
    }
    std::uint32_t begin() const { return static_cast<std::uint32_t>(items.size()); }
    // Gives the box everything appended since start. Call it after the last child has been laid
    // out, as later items would otherwise not move along with the box.
    void close(Box& b, std::uint32_t start) const {
        b.begin = start;
        b.end = static_cast<std::uint32_t>(items.size());
    }
    QRgb currentColor() const { return inError ? p.errorColor : color; }

    Box glyphBox(std::uint8_t font, std::uint32_t glyph, char32_t cp, float px);
    Box charBox(char32_t cp, St st, bool text);
    void addRule(float x, float y, float w, float h);
    void addLine(float x1, float y1, float x2, float y2, float t);
    void collect(const Node* n, St& st, std::vector<Entry>& out);
    Entry atom(const Node* n, St st);
    Box scripts(Box nucleus, const Node* sup, const Node* sub, St st);
    Box limits(Box nucleus, const Node* sup, const Node* sub, St st);
    Box largeOp(char32_t cp, St st);
    Box stretchV(char32_t cp, float target, St st, bool centerOnAxis);
    Box stretchH(char32_t cp, float target, St st);
    Box assembly(const std::vector<Part>& parts, float target, float px, bool vertical);
    Box fraction(const Node* n, St st);
    Box radical(const Node* n, St st);
    Box accent(const Node* n, St st);
    Box bar(const Node* n, St st);
    Box leftRight(const Node* n, St st);
    Box bigDelim(const Node* n, St st);
    Box array(const Node* n, St st);
    Box overUnder(const Node* n, St st);
    Box brace(const Node* n, St st);
    Box xarrow(const Node* n, St st);
    Box boxed(const Node* n, St st);
    Box cancel(const Node* n, St st);
    Box notOverlay(const Node* n, St st);
    Box phantom(const Node* n, St st);
    Box prescripts(const Node* n, St st);
    Box dots(const Node* n, St st);
    Box decor(const Node* n, St st);
    Box delimited(Box inner, char32_t left, char32_t right, St st, bool cover = false);
    Box delimiterFor(char32_t cp, float target, St st);
};

// Measures the vertical ink from the current item positions, since h and d are clamped at zero and
// cannot tell how far a glyph floats above the baseline. Line items are not counted. Without
// glyphs or rules, both results are 0.
void Layouter::inkExtent(const Box& b, float* low, float* high) {
    float lo = 1e9f, hi = -1e9f;
    for (std::uint32_t i = b.begin; i < b.end; ++i) {
        const DisplayItem& it = items[i];
        if (it.kind == DisplayItem::Glyph) {
            const GlyphInfo& gi =
                it.font == 0 ? f.info(it.glyph) : FallbackFonts::instance().info(it.font, it.glyph);
            lo = std::min(lo, it.y + gi.ymin * it.size);
            hi = std::max(hi, it.y + gi.ymax * it.size);
        } else if (it.kind == DisplayItem::Rule) {
            lo = std::min(lo, it.y);
            hi = std::max(hi, it.y + it.h);
        }
    }
    // Nothing was measured, so the starting sentinels are still in reversed order.
    if (lo > hi)
        lo = hi = 0;
    *low = lo;
    *high = hi;
}

// Moves the items of a box and leaves its metrics alone, so a caller that moves a box vertically
// has to correct h and d itself. The cost grows with the number of items, as nested boxes are
// moved again at each level.
void Layouter::shift(Box& b, float dx, float dy) {
    for (std::uint32_t i = b.begin; i < b.end; ++i) {
        items[i].x += dx;
        items[i].y += dy;
    }
}

// Appends one glyph at the origin and derives its box by multiplying em-based glyph metrics by px.
// Font 0 is the main font; other numbers refer to the fallback fonts.
Box Layouter::glyphBox(std::uint8_t font, std::uint32_t glyph, char32_t cp, float px) {
    const GlyphInfo& gi = font == 0 ? f.info(glyph) : FallbackFonts::instance().info(font, glyph);
    const std::uint32_t start = begin();
    DisplayItem it;
    it.kind = DisplayItem::Glyph;
    it.font = font;
    it.glyph = glyph;
    it.codepoint = cp;
    it.size = px;
    it.color = currentColor();
    it.error = inError;
    items.push_back(it);
    Box b;
    b.w = gi.adv * px;
    // Both extents are clamped at zero: a mark whose ink runs from 0.5 to 0.7 em gets d = 0, not
    // -0.5 em. Code that needs the real lower edge calls inkExtent().
    b.h = std::max(0.0f, gi.ymax * px);
    b.d = std::max(0.0f, -gi.ymin * px);
    b.italic = font == 0 ? gi.italic * px : 0;
    b.topAccent = std::isnan(gi.topAccent) ? NAN : gi.topAccent * px;
    // Stays false for fallback fonts, because glyphId is later used to look up kerning in the main
    // font and would name an unrelated glyph there.
    b.glyph = font == 0;
    b.glyphId = glyph;
    close(b, start);
    return b;
}

// Finds a glyph in the main font first and then in the fallback fonts. If neither has the
// character, glyph 0 of the main font is drawn. With text set, the special script-size glyph forms
// are not used.
Box Layouter::charBox(char32_t cp, St st, bool text) {
    // A private range of 52 code points stands for A to Z and then a to z: offset 27 gives 'a' +
    // 1, the letter b. If no script font has the letter, cp already holds the calligraphic one and
    // the normal lookup below carries on with it.
    if (cp >= 0xF0000 && cp < 0xF0000 + 52) {
        // \mathscr: the roundhand letters where a font has them, else \mathcal's.
        cp = mapVariant(cp - 0xF0000 < 26 ? 'A' + (cp - 0xF0000) : 'a' + (cp - 0xF0000 - 26),
                        Variant::Cal);
        std::uint8_t font = 0;
        std::uint32_t fg = 0;
        if (FallbackFonts::instance().findScript(cp, &font, &fg))
            return glyphBox(font, fg, cp, size(st));
    }
    std::uint32_t g = f.glyphFor(cp);
    if (g == 0) {
        std::uint8_t font = 0;
        std::uint32_t fg = 0;
        if (FallbackFonts::instance().find(cp, &font, &fg))
            return glyphBox(font, fg, cp, size(st));
    }
    // Script level 2 asks for the first set of script forms and level 3 for the second. The
    // replacement glyph is still scaled down by size(st).
    if (!text && st.level >= 2)
        g = f.scriptGlyph(g, st.level - 1);
    return glyphBox(0, g, cp, size(st));
}

// x and y give the lower left corner while y points up; layoutFormula() relies on this when it
// flips the rule.
void Layouter::addRule(float x, float y, float w, float h) {
    DisplayItem it;
    it.kind = DisplayItem::Rule;
    it.x = x;
    it.y = y;
    it.w = w;
    it.h = h;
    it.color = currentColor();
    it.error = inError;
    items.push_back(it);
}

// For a line, w and h hold the signed distance to the end point and size holds the thickness. h is
// negative for a line that falls to the right.
void Layouter::addLine(float x1, float y1, float x2, float y2, float t) {
    DisplayItem it;
    it.kind = DisplayItem::Line;
    it.x = x1;
    it.y = y1;
    it.w = x2 - x1;
    it.h = y2 - y1;
    it.size = t;
    it.color = currentColor();
    it.error = inError;
    items.push_back(it);
}

// Sets characters side by side by their advance widths, without class spacing or math italics
// handling.
Box Layouter::textBox(std::u32string_view text, St st) {
    const std::uint32_t start = begin();
    Box out;
    for (char32_t cp : text) {
        Box b = charBox(cp, st, true);
        shift(b, out.w, 0);
        out.w += b.w;
        out.h = std::max(out.h, b.h);
        out.d = std::max(out.d, b.d);
    }
    close(out, start);
    return out;
}

// Lays out the children of a list and records them as entries, still unplaced. Style, colour and
// size commands produce no entry; they change the state for the siblings that follow. The style
// comes by reference so that a change lasts until the end of this list.
void Layouter::collect(const Node* n, St& st, std::vector<Entry>& out) {
    for (const Node* item : n->items) {
        if (!item)
            continue;
        switch (item->kind) {
        case NK::StyleChange:
            // An explicit style command also ends cramping, as in TeX.
            st.level = static_cast<std::uint8_t>(std::clamp<int>(item->iv, 0, 3));
            st.cramped = false;
            continue;
        case NK::ColorChange:
            color = item->color;
            continue;
        case NK::SizeChange:
            // Replaces the current scale and does not multiply it, so one size command inside
            // another does not compound.
            scale = std::clamp(item->value, 0.1f, 10.0f);
            continue;
        case NK::Space: {
            Entry e;
            e.atom = false;
            // Measured in em of the style in force at this point, so the same space is narrower
            // inside a script.
            e.box.w = item->value * size(st);
            e.box.begin = e.box.end = begin();
            out.push_back(e);
            continue;
        }
        default:
            break;
        }
        // A transparent group is flattened into its parent so that its atoms are spaced against
        // the neighbours outside it. A binary operator in such a group keeps its binary spacing.
        // With scripts attached it must remain one atom, and text mode has no class spacing, so
        // both go through atom().
        if (item->kind == NK::List && (item->flags & kTransparent) && !item->sup && !item->sub &&
            !(item->flags & kTextMode)) {
            const QRgb saved = color;
            // A copy, so that a style change inside the group does not reach the siblings after
            // it.
            St inner = st;
            collect(item, inner, out);
            color = saved;
            continue;
        }
        out.push_back(atom(item, st));
    }
}

// Builds a horizontal list in three passes: collect the boxes, settle which binary operators
// really are binary, then place everything with class spacing. When hasLeading is set, the first
// atom is treated as if an atom of class leading stood before it.
Box Layouter::list(const Node* n, St st, Cls leading, bool hasLeading) {
    const std::uint32_t start = begin();
    const QRgb savedColor = color;
    const float savedScale = scale;
    std::vector<Entry> entries;
    entries.reserve(n->items.size());
    St cur = st;
    collect(n, cur, entries);
    // Restored before the spacing is computed, so gaps depend on the size at the start of the list
    // and not on a size command within it.
    color = savedColor;
    scale = savedScale;

    // Binary operators without an operand on one side act as ordinary atoms.
    int prev = -1;
    Cls prevCls = leading;
    bool havePrev = hasLeading;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        Entry& e = entries[i];
        if (!e.atom)
            continue;
        // In a = -b the minus follows a relation and becomes ordinary, so no space separates it
        // from b. The same happens at the start of a list without a leading atom.
        if (e.left == Cls::Bin) {
            if (!havePrev || prevCls == Cls::Bin || prevCls == Cls::Op || prevCls == Cls::Rel ||
                prevCls == Cls::Open || prevCls == Cls::Punct) {
                e.left = e.right = Cls::Ord;
            }
        }
        // The other side: a binary operator directly before a relation, closing or punctuation
        // atom has no right operand. It is changed in the earlier entry, which is why prev is
        // remembered.
        if ((e.left == Cls::Rel || e.left == Cls::Close || e.left == Cls::Punct) && prev >= 0 &&
            entries[prev].right == Cls::Bin) {
            entries[prev].left = entries[prev].right = Cls::Ord;
        }
        // Spaces were skipped above, so an explicit space between two atoms neither hides their
        // classes from each other nor suppresses their normal gap.
        prev = i;
        prevCls = e.right;
        havePrev = true;
    }
    // A binary operator at the end of the list has no right operand either.
    if (prev >= 0 && entries[prev].right == Cls::Bin)
        entries[prev].left = entries[prev].right = Cls::Ord;

    const bool script = st.level >= 2;
    // One math unit, 1/18 em. A style command inside the list does not alter it.
    const float mu = size(st) / 18.0f;
    Box out;
    float x = 0;
    prevCls = leading;
    havePrev = hasLeading;
    for (Entry& e : entries) {
        if (e.atom) {
            if (havePrev) {
                // An ordinary atom before a relation gives -3: 5 mu in display and text, nothing
                // in scripts. At 18 px one mu is 1 px, so the gap is 5 px. Positive codes apply in
                // script styles as well.
                const int code = kSpacing[static_cast<int>(prevCls)][static_cast<int>(e.left)];
                if (code > 0 || (code < 0 && !script)) {
                    const int k = code < 0 ? -code : code;
                    x += (k == 1 ? 3 : k == 2 ? 4 : 5) * mu;
                }
            }
            prevCls = e.right;
            havePrev = true;
        }
        // Entries were laid out at the origin, so one horizontal move puts each of them in its
        // final place within the list.
        shift(e.box, x, 0);
        x += e.box.w;
        out.h = std::max(out.h, e.box.h);
        out.d = std::max(out.d, e.box.d);
    }
    out.w = x;
    close(out, start);
    if (entries.size() == 1 && entries[0].atom) {
        const Box& only = entries[0].box;
        out.italic = only.italic;
        out.topAccent = only.topAccent;
    }
    return out;
}

// Lays out a subtree that stands on its own. A null node gives an empty box, so callers can pass
// optional children without a check. Plain groups go straight to list(); the rest needs atom() for
// scripts, operator class or text mode.
Box Layouter::node(const Node* n, St st) {
    if (!n) {
        Box b;
        b.begin = b.end = begin();
        return b;
    }
    if (n->kind == NK::List && !n->sup && !n->sub && n->cls == Cls::Ord && !(n->flags & kTextMode))
        return list(n, st, Cls::Ord, (n->flags & kLeadingOrd) != 0);
    const std::uint32_t start = begin();
    St cur = st;
    const QRgb saved = color;
    Entry e = atom(n, cur);
    color = saved;
    Box b = e.box;
    b.begin = start;
    return b;
}

// Builds the nucleus for the node's kind, attaches scripts or limits to it, and returns it with
// its spacing classes. The class comes from the node, except that fractions, \left...\right groups
// and delimited arrays become inner atoms.
Entry Layouter::atom(const Node* n, St st) {
    Entry e;
    e.left = e.right = n->cls;
    // Saved here and restored at the end, so an erroneous node marks its whole subtree, scripts
    // included, but not its siblings.
    const bool savedError = inError;
    if (n->flags & kError)
        inError = true;
    const std::uint32_t start = begin();
    Box nucleus;
    bool isOp = false;
    bool limitsDefault = false;
    switch (n->kind) {
    case NK::Symbol:
        if (n->flags & kLargeOp) {
            nucleus = largeOp(n->cp, st);
            isOp = true;
            limitsDefault = n->iv == 1;
        } else {
            nucleus = charBox(n->cp, st, false);
        }
        break;
    case NK::Text:
        nucleus = textBox(std::u32string_view(n->text.data(), n->text.size()), st);
        if (n->cls == Cls::Op) {
            isOp = true;
            limitsDefault = n->iv == 1;
        }
        break;
    case NK::List:
        if (n->flags & kTextMode) {
            const QRgb saved = color;
            const float savedScale = scale;
            Box out;
            // Text mode joins its items by their widths alone, without the class spacing of
            // list(). Colour and size changes last until the end of the text.
            for (const Node* item : n->items) {
                if (!item)
                    continue;
                if (item->kind == NK::ColorChange) {
                    color = item->color;
                    continue;
                }
                if (item->kind == NK::SizeChange) {
                    scale = std::clamp(item->value, 0.1f, 10.0f);
                    continue;
                }
                Box b = item->kind == NK::Space
                            ? Box{item->value * size(st), 0, 0, 0, NAN, begin(), begin()}
                            : node(item, st);
                shift(b, out.w, 0);
                out.w += b.w;
                out.h = std::max(out.h, b.h);
                out.d = std::max(out.d, b.d);
            }
            color = saved;
            scale = savedScale;
            nucleus = out;
        } else {
            nucleus = list(n, st, Cls::Ord, (n->flags & kLeadingOrd) != 0);
        }
        if (n->cls == Cls::Op) {
            isOp = true;
            limitsDefault = n->iv == 1;
        }
        break;
    case NK::Frac:
        nucleus = fraction(n, st);
        e.left = e.right = Cls::Inner;
        break;
    case NK::Radical:
        nucleus = radical(n, st);
        break;
    case NK::Accent:
        nucleus = accent(n, st);
        break;
    case NK::Bar:
        nucleus = bar(n, st);
        break;
    case NK::LeftRight:
        nucleus = leftRight(n, st);
        e.left = e.right = Cls::Inner;
        break;
    case NK::BigDelim:
        nucleus = bigDelim(n, st);
        break;
    case NK::Array:
        nucleus = array(n, st);
        if (n->cp || n->cp2)
            e.left = e.right = Cls::Inner;
        break;
    case NK::OverUnder:
        nucleus = overUnder(n, st);
        break;
    case NK::Brace:
        nucleus = brace(n, st);
        isOp = true;
        limitsDefault = true;
        break;
    case NK::XArrow:
        nucleus = xarrow(n, st);
        break;
    case NK::Boxed:
        nucleus = boxed(n, st);
        break;
    case NK::Cancel:
        nucleus = cancel(n, st);
        break;
    case NK::NotOverlay:
        nucleus = notOverlay(n, st);
        break;
    case NK::Error: {
        inError = true;
        St text = st;
        nucleus = textBox(std::u32string_view(n->text.data(), n->text.size()), text);
        break;
    }
    case NK::Phantom:
        nucleus = phantom(n, st);
        break;
    case NK::Prescripts:
        nucleus = prescripts(n, st);
        break;
    case NK::Dots:
        nucleus = dots(n, st);
        break;
    case NK::RuleBox: {
        const float em = size(st);
        // The three numbers are width, height and raise in em; with any other count the box is
        // empty. A raise of -0.2 em with a height of 1 em gives h = 0.8 em and d = 0.2 em. A zero
        // width or height draws nothing but still takes up the other dimension.
        const float w = n->rowGaps.size() == 3 ? n->rowGaps[0] * em : 0;
        const float h = n->rowGaps.size() == 3 ? n->rowGaps[1] * em : 0;
        const float raise = n->rowGaps.size() == 3 ? n->rowGaps[2] * em : 0;
        if (w > 0 && h > 0)
            addRule(0, raise, w, h);
        nucleus.w = w;
        nucleus.h = std::max(0.0f, raise + h);
        nucleus.d = std::max(0.0f, -raise);
        break;
    }
    case NK::Lap: {
        nucleus = node(n->a, st);
        // The drawing hangs to the left, is centred on the point, or runs to the right. The width
        // becomes zero in all three cases, so the next atom starts at the same place.
        const float dx = n->iv == 0 ? -nucleus.w : n->iv == 2 ? -nucleus.w / 2 : 0;
        shift(nucleus, dx, 0);
        nucleus.w = 0;
        nucleus.glyph = false;
        break;
    }
    case NK::Choice:
        // Picks one of four ready-made branches by the current style. With any other number of
        // branches the result is an empty box.
        nucleus = node(n->items.size() == 4 ? n->items[std::min<int>(st.level, 3)] : nullptr, st);
        break;
    case NK::Raise: {
        nucleus = node(n->a, st);
        // Either centres the box on the math axis or lifts it by a distance in em. With h = 10, d
        // = 2 and the axis at 3, the move is 3 - 4 = -1, which leaves h = 9 and d = 3.
        const float dy = n->iv == 1
                             ? c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st) - (nucleus.h - nucleus.d) / 2
                             : n->value * size(st);
        shift(nucleus, 0, dy);
        nucleus.h = std::max(0.0f, nucleus.h + dy);
        nucleus.d = std::max(0.0f, nucleus.d - dy);
        nucleus.glyph = false;
        break;
    }
    case NK::Decor:
        nucleus = decor(n, st);
        break;
    case NK::SizeChange:
        nucleus.begin = nucleus.end = begin();
        e.atom = false;
        break;
    // collect() consumes these kinds itself, so they get here only through a direct call of
    // node(), where they take no room.
    case NK::Space:
    case NK::StyleChange:
    case NK::ColorChange:
        nucleus.begin = nucleus.end = begin();
        e.atom = false;
        break;
    }
    // Claims everything appended since the start. Some branches above, such as text mode and rule
    // boxes, return a box without a range of its own, and their items would not move without this.
    nucleus.begin = start;
    nucleus.end = begin();
    Box result;
    if (!n->sup && !n->sub) {
        result = nucleus;
        // A lone slanted glyph is widened by its italic correction so that the next atom clears
        // its top. With scripts, scripts() or limits() deals with the correction.
        if (nucleus.glyph && !nucleus.largeOp) {
            result.w += nucleus.italic;
        }
    } else {
        // An explicit setting wins over the default. Without one, limits go above and below in
        // display style alone, so a sum in running text gets ordinary side scripts.
        const bool useLimits =
            isOp && (n->limits == 1 || (n->limits == 0 && limitsDefault && st.level == 0));
        if (isOp && !nucleus.largeOp)
            nucleus.largeOp = !nucleus.glyph; // named operators: no italic handling
        result =
            useLimits ? limits(nucleus, n->sup, n->sub, st) : scripts(nucleus, n->sup, n->sub, st);
    }
    result.begin = start;
    result.end = begin();
    inError = savedError;
    e.box = result;
    return e;
}

// Places scripts to the right of the nucleus. The vertical shifts come first, then the gap between
// the two scripts, then the horizontal positions, because math kerning depends on the final
// heights.
Box Layouter::scripts(Box nuc, const Node* supN, const Node* subN, St st) {
    const std::uint32_t start = nuc.begin;
    const bool isChar = nuc.glyph && !nuc.largeOp;
    const bool op = nuc.largeOp;
    Box sup, sub;
    float shiftUp = 0, shiftDown = 0;
    // A single character uses the font's standard shifts alone. For a taller nucleus the scripts
    // follow its top and bottom edges, so an exponent on a big bracket sits near the bracket's
    // top.
    const float supDrop =
        isChar ? 0 : nuc.h - c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, st);
    const float subDrop =
        isChar ? 0 : nuc.d + c(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, st);
    if (supN) {
        sup = node(supN, supStyle(st));
        // The largest demand wins: the edge of the nucleus, the standard shift, or keeping the
        // superscript's bottom high enough above the baseline.
        shiftUp = std::max({supDrop,
                            c(st.cramped ? HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED
                                         : HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP,
                              st),
                            sup.d + c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, st)});
    }
    if (subN) {
        sub = node(subN, subStyle(st));
        if (!supN) {
            shiftDown = std::max({subDrop, c(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st),
                                  sub.h - c(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, st)});
        } else {
            shiftDown = std::max(subDrop, c(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st));
            // Distance between the superscript's bottom and the subscript's top. With shiftUp = 5,
            // sup.d = 1, sub.h = 4 and shiftDown = 3 it is 4 - 1 = 3; a minimum of 4 then pushes
            // the subscript down by 1.
            const float gap = (shiftUp - sup.d) - (sub.h - shiftDown);
            const float minGap = c(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, st);
            if (gap < minGap) {
                shiftDown += minGap - gap;
                const float psi = c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, st) -
                                  (shiftUp - sup.d);
                // If the superscript's bottom is still lower than the font wants, both scripts
                // move up by the same amount, which keeps the gap just set.
                if (psi > 0) {
                    shiftUp += psi;
                    shiftDown -= psi;
                }
            }
        }
    }
    // For ordinary nuclei the superscript moves right past the slant; for large operators the
    // subscript moves left under it instead, as suits an integral sign.
    float supX = nuc.w + (op ? 0 : nuc.italic);
    float subX = nuc.w - (op ? nuc.italic : 0);
    // Math kerning: let the scripts tuck into the shape of a single glyph.
    if (isChar && f.info(nuc.glyphId).hasKern) {
        // The kern tables are read at heights in em, hence the divisions by px.
        const float px = size(st);
        if (supN) {
            // The kern is read at two heights, the script's near edge and the far edge of the base
            // glyph. The larger value wins, so the script tucks in no further than both heights
            // allow.
            const float k1 = f.kern(nuc.glyphId, HB_OT_MATH_KERN_TOP_RIGHT, (shiftUp - sup.d) / px);
            const float k2 = f.kern(nuc.glyphId, HB_OT_MATH_KERN_TOP_RIGHT, nuc.h / px);
            supX = nuc.w + std::max(k1, k2) * px;
        }
        if (subN) {
            const float k1 =
                f.kern(nuc.glyphId, HB_OT_MATH_KERN_BOTTOM_RIGHT, (sub.h - shiftDown) / px);
            const float k2 = f.kern(nuc.glyphId, HB_OT_MATH_KERN_BOTTOM_RIGHT, -nuc.d / px);
            subX = nuc.w + std::max(k1, k2) * px;
        }
    }
    // Starts from the nucleus but clears the single-glyph properties, since the result must not be
    // kerned or corrected again as if it were one character.
    Box out = nuc;
    out.glyph = false;
    out.italic = 0;
    out.topAccent = NAN;
    float w = nuc.w + (op ? 0 : nuc.italic);
    if (supN) {
        shift(sup, supX, shiftUp);
        w = std::max(w, supX + sup.w);
        out.h = std::max(out.h, shiftUp + sup.h);
        out.d = std::max(out.d, sup.d - shiftUp);
    }
    if (subN) {
        shift(sub, subX, -shiftDown);
        w = std::max(w, subX + sub.w);
        out.d = std::max(out.d, shiftDown + sub.d);
        out.h = std::max(out.h, sub.h - shiftDown);
    }
    // Adds the font's space after scripts even when the scripts are narrower than the nucleus.
    out.w = w + c(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, st);
    close(out, start);
    return out;
}

// Stacks the limits above and below the nucleus, all centred in the widest of the three.
Box Layouter::limits(Box nuc, const Node* supN, const Node* subN, St st) {
    const std::uint32_t start = nuc.begin;
    Box sup, sub;
    if (supN)
        sup = node(supN, supStyle(st));
    if (subN)
        sub = node(subN, subStyle(st));
    // Half of the italic correction moves the upper limit to the right and the other half moves
    // the lower one to the left, following the slant of the operator.
    const float delta = nuc.glyph ? nuc.italic : 0;
    const float w = std::max({nuc.w, supN ? sup.w : 0.0f, subN ? sub.w : 0.0f});
    Box out;
    shift(nuc, (w - nuc.w) / 2, 0);
    out.h = nuc.h;
    out.d = nuc.d;
    if (supN) {
        // Each limit baseline keeps a minimum distance, and the limit's near edge keeps a minimum
        // gap. The second one decides when the limit is tall.
        const float y = nuc.h + std::max(c(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, st),
                                         c(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, st) + sup.d);
        shift(sup, (w - sup.w) / 2 + delta / 2, y);
        out.h = y + sup.h;
    }
    if (subN) {
        const float y = nuc.d + std::max(c(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, st),
                                         c(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, st) + sub.h);
        shift(sub, (w - sub.w) / 2 - delta / 2, -y);
        out.d = y + sub.d;
    }
    out.w = w;
    close(out, start);
    return out;
}

// Picks the operator glyph for the style and centres it on the axis. A character missing from the
// main font is set at normal size by charBox(), without centring.
Box Layouter::largeOp(char32_t cp, St st) {
    std::uint32_t g = f.glyphFor(cp);
    if (g == 0)
        return charBox(cp, st, false);
    if (st.level == 0) {
        const Stretch& s = f.stretch(g, true);
        const float minH = f.c(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT);
        // Takes the first variant that reaches the display minimum, or the last one if none does.
        // Both values are in em, so no pixel size enters the comparison.
        for (const GlyphVariant& v : s.variants) {
            g = v.glyph;
            if (v.advance >= minH)
                break;
        }
    }
    Box b = glyphBox(0, g, cp, size(st));
    // Centre on the math axis.
    const float axis = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st);
    // With h = 10, d = 0 and the axis at 3, dy is -2 and the glyph ends up with h = 8 and d = 2: 5
    // px on each side of the axis.
    const float dy = axis - (b.h - b.d) / 2;
    shift(b, 0, dy);
    b.h += dy;
    b.d -= dy;
    b.largeOp = true;
    return b;
}

// Builds a stretched glyph from parts. It repeats the extenders until the target can be reached
// with the least overlap, then increases the overlap to come down to the target. A vertical result
// stands on the baseline with d = 0, so the caller has to position it.
Box Layouter::assembly(const std::vector<Part>& parts, float target, float px, bool vertical) {
    const float overlap = (vertical ? f.minOverlapV : f.minOverlapH) * px;
    float fixedSum = 0, extSum = 0;
    int fixedCount = 0, extCount = 0;
    for (const Part& part : parts) {
        if (part.extender) {
            extSum += part.full * px;
            ++extCount;
        } else {
            fixedSum += part.full * px;
            ++fixedCount;
        }
    }
    int repeats = 0;
    if (extCount > 0) {
        const float perRepeat = extSum - extCount * overlap;
        // Fixed parts of 20 px in two pieces, an extender of 10 px and an overlap of 2 px reach
        // 18, 26 and 34 px with 0, 1 and 2 repeats, so a target of 30 px takes two. An extender no
        // longer than its overlap adds nothing and stops the loop, and 300 repeats is the upper
        // bound.
        while (repeats < 300) {
            const int n = fixedCount + repeats * extCount;
            const float maxSize = fixedSum + repeats * extSum - std::max(0, n - 1) * overlap;
            if (maxSize >= target || perRepeat <= 0)
                break;
            ++repeats;
        }
    }
    // Expand the part list.
    std::vector<const Part*> seq;
    for (const Part& part : parts) {
        if (part.extender) {
            for (int r = 0; r < repeats; ++r)
                seq.push_back(&part);
        } else {
            seq.push_back(&part);
        }
    }
    if (seq.empty()) {
        Box b;
        b.begin = b.end = begin();
        return b;
    }
    float total = 0;
    for (const Part* part : seq)
        total += part->full * px;
    float ov = overlap;
    if (seq.size() > 1) {
        // A joint can overlap by no more than the shorter of the two connectors that meet there,
        // and one overlap is used for all joints, so the tightest joint sets the limit.
        float maxOv = 1e9f;
        for (std::size_t i = 1; i < seq.size(); ++i)
            maxOv = std::min(maxOv, std::min(seq[i - 1]->end, seq[i]->start) * px);
        // In the example above, 40 px of parts with three joints need (40 - 30) / 3 = 3.33 px of
        // overlap each. The inner max keeps the upper bound from falling below the lower one,
        // which std::clamp requires.
        ov = std::clamp((total - target) / static_cast<float>(seq.size() - 1), overlap,
                        std::max(overlap, maxOv));
    }
    const std::uint32_t start = begin();
    float pos = 0;
    Box out;
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const Part* part = seq[i];
        Box g = glyphBox(0, part->glyph, 0, px);
        const GlyphInfo& gi = f.info(part->glyph);
        if (vertical) {
            // Puts the part's lowest ink at pos, because a part's origin need not be at its
            // bottom.
            shift(g, 0, pos - gi.ymin * px);
            out.w = std::max(out.w, g.w);
        } else {
            shift(g, pos, 0);
            out.h = std::max(out.h, g.h);
            out.d = std::max(out.d, g.d);
        }
        // No overlap is taken off after the last part, so pos ends at the true total length.
        pos += part->full * px - (i + 1 < seq.size() ? ov : 0);
    }
    if (vertical) {
        out.h = pos;
        out.d = 0;
    } else {
        out.w = pos;
    }
    close(out, start);
    return out;
}

// Tries the ready-made variants in order, then an assembly of parts, then the last variant even if
// it is too short. A character from a fallback font is not stretched at all.
Box Layouter::stretchV(char32_t cp, float target, St st, bool centerOnAxis) {
    const float px = size(st);
    std::uint32_t g = f.glyphFor(cp);
    Box b;
    if (g == 0) {
        b = charBox(cp, st, false);
    } else {
        const Stretch& s = f.stretch(g, true);
        bool done = false;
        for (const GlyphVariant& v : s.variants) {
            if (v.advance * px >= target) {
                b = glyphBox(0, v.glyph, cp, px);
                done = true;
                break;
            }
        }
        if (!done && !s.parts.empty()) {
            b = assembly(s.parts, target, px, true);
            done = true;
        }
        if (!done)
            b = glyphBox(0, s.variants.empty() ? g : s.variants.back().glyph, cp, px);
    }
    if (centerOnAxis) {
        const float axis = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st);
        // Gives the shape equal reach above and below the axis. A small glyph lifted clear of the
        // baseline ends up with a negative d, which is valid here.
        const float dy = axis - (b.h - b.d) / 2;
        shift(b, 0, dy);
        b.h += dy;
        b.d -= dy;
    }
    // A stretched delimiter no longer counts as a character, so its scripts follow its edges and
    // it gets no italic correction.
    b.glyph = false;
    return b;
}

// Horizontal counterpart of stretchV(), with the same order of choices. The result may be narrower
// than the target, so callers use the returned width.
Box Layouter::stretchH(char32_t cp, float target, St st) {
    const float px = size(st);
    std::uint32_t g = f.glyphFor(cp);
    if (g == 0)
        return charBox(cp, st, false);
    const Stretch& s = f.stretch(g, false);
    for (const GlyphVariant& v : s.variants) {
        if (v.advance * px >= target)
            return glyphBox(0, v.glyph, cp, px);
    }
    if (!s.parts.empty())
        return assembly(s.parts, target, px, false);
    return glyphBox(0, s.variants.empty() ? g : s.variants.back().glyph, cp, px);
}

// Lays out a fraction or a stack without a rule, with optional delimiters. Numerator and
// denominator are measured first, then moved apart until the font's minimum gaps hold.
Box Layouter::fraction(const Node* n, St st) {
    const std::uint32_t start = begin();
    St fs = st;
    if (n->iv == 1)
        fs.level = 0;
    else if (n->iv == 2)
        fs.level = std::max<std::uint8_t>(fs.level, 1);
    Box num = node(n->a, numStyle(fs));
    Box den = node(n->b, denStyle(fs));
    const bool disp = fs.level == 0;
    const float axis = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, fs);
    float up, down;
    float t = 0;
    // The stored thickness has three meanings: zero means no rule, a negative value the font's
    // default, and a positive value a thickness in em.
    const bool rule = n->value != 0;
    if (rule) {
        t = snap(n->value < 0 ? c(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, fs)
                              : n->value * size(fs));
        up = c(disp ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP
                    : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
               fs);
        down = c(disp ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN
                      : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN,
                 fs);
        const float gapN = c(disp ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                                  : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN,
                             fs);
        const float gapD = c(disp ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                                  : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN,
                             fs);
        // The rule is centred on the axis, so the numerator's bottom must clear axis + t / 2 and
        // the denominator's top must clear axis - t / 2. These minimums take over when the parts
        // are tall.
        up = std::max(up, axis + t / 2 + gapN + num.d);
        down = std::max(down, den.h + gapD - axis + t / 2);
    } else {
        up = c(disp ? HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP
                    : HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP,
               fs);
        down = c(disp ? HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN
                      : HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN,
                 fs);
        const float minGap = c(disp ? HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN
                                    : HB_OT_MATH_CONSTANT_STACK_GAP_MIN,
                               fs);
        const float gap = (up - num.d) - (den.h - down);
        // Without a rule the missing space is shared: a gap of 2 with a minimum of 6 moves each
        // part by 2.
        if (gap < minGap) {
            up += (minGap - gap) / 2;
            down += (minGap - gap) / 2;
        }
    }
    const bool delims = n->cp || n->cp2;
    // A bare fraction gets a little room on both sides so that neighbouring rules do not touch;
    // delimiters make it unnecessary.
    const float pad = delims ? 0 : 0.12f * size(fs);
    const float w = std::max(num.w, den.w);
    shift(num, pad + (w - num.w) / 2, up);
    shift(den, pad + (w - den.w) / 2, -down);
    if (rule)
        addRule(pad, axis - t / 2, w, t);
    Box out;
    out.w = w + 2 * pad;
    out.h = std::max(up + num.h, rule ? axis + t / 2 : 0.0f);
    out.d = std::max(down + den.d, rule ? t / 2 - axis : 0.0f);
    close(out, start);
    if (delims) {
        // The delimiters get a fixed size by style, or more if the contents need it. They are made
        // after out is closed, so shifting out moves the fraction and not the delimiters.
        const float target = size(fs) * (disp ? 2.39f : 1.01f);
        const float needed = 2 * std::max(out.h - axis, out.d + axis) * 0.901f;
        Box l = delimiterFor(n->cp, std::max(target, needed), fs);
        Box r = delimiterFor(n->cp2, std::max(target, needed), fs);
        shift(out, l.w, 0);
        shift(r, l.w + out.w, 0);
        Box all;
        all.w = l.w + out.w + r.w;
        all.h = std::max({out.h, l.h, r.h});
        all.d = std::max({out.d, l.d, r.d});
        close(all, start);
        return all;
    }
    return out;
}

// A missing delimiter, as in \left. , still takes 0.12 em of blank width and draws nothing.
Box Layouter::delimiterFor(char32_t cp, float target, St st) {
    if (cp == 0) {
        Box b;
        b.w = 0.12f * size(st);
        b.begin = b.end = begin();
        return b;
    }
    return stretchV(cp, target, st, true);
}

// The radicand is measured first, since the sign has to cover its height and depth plus the gap
// and the rule. Sign, rule and radicand are then set side by side after the optional degree.
Box Layouter::radical(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box rad = node(n->a, cramp(st));
    const float t = snap(c(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, st));
    float gap = c(st.level == 0 ? HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP
                                : HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP,
                  st);
    const float extra = c(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, st);
    const float target = rad.h + rad.d + gap + t;
    Box sign = stretchV(0x221A, target, st, false);
    const float total = sign.h + sign.d;
    // A sign that is taller than needed gives half of its excess to the gap above the radicand.
    // With a target of 12, a sign of 16 and a gap of 1, the gap becomes 3 and the rest hangs
    // below.
    if (total > target)
        gap += (total - target) / 2;
    const float top = rad.h + gap + t;
    // Aligns the top of the sign with the top of the rule, whatever baseline stretchV() gave the
    // sign.
    const float dy = top - sign.h;
    shift(sign, 0, dy);
    const float signBottom = dy - sign.d;
    float x = 0;
    Box out;
    if (n->b) {
        Box deg = node(n->b, St{3, true});
        const float before = c(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, st);
        const float after = c(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, st);
        // The degree's height is a share of the sign's total height counted from its bottom, so it
        // climbs as the sign grows.
        const float raise = f.c(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT) * total;
        const float y = signBottom + raise + deg.d;
        shift(deg, before, y);
        // The kern after the degree can be negative and pull the sign under it; the sign itself
        // never starts left of the origin.
        x = std::max(0.0f, before + deg.w + after);
        out.h = std::max(out.h, y + deg.h);
        if (before + deg.w + after < 0) {
            // Degree wider than the kern allows: nothing to do, it overlaps the sign.
        }
    }
    shift(sign, x, 0);
    shift(rad, x + sign.w, 0);
    addRule(x + sign.w, rad.h + gap, rad.w, t);
    out.w = x + sign.w + rad.w;
    out.h = std::max(out.h, top + extra);
    out.d = std::max(rad.d, -signBottom);
    close(out, start);
    return out;
}

// Puts an accent over or under a base by aligning two attachment points. The result keeps the
// base's width, so a wide accent may stick out without pushing its neighbours away.
Box Layouter::accent(const Node* n, St st) {
    const std::uint32_t start = begin();
    const bool under = n->flags & kUnder;
    Box base = node(n->a, under ? st : cramp(st));
    const float px = size(st);
    Box acc;
    std::uint32_t g = f.glyphFor(n->cp);
    bool stretched = false;
    if (n->iv == 1 && g) {
        acc = stretchH(n->cp, base.w, st);
        stretched = true;
    } else {
        acc = charBox(n->cp, st, true);
    }
    float accAttach;
    const std::uint32_t accItem = acc.begin;
    // A stretched accent is centred by its ink, since the attachment point of the small glyph need
    // not fit the chosen variant or assembly.
    if (!stretched && !std::isnan(acc.topAccent)) {
        accAttach = acc.topAccent;
    } else {
        // Ink centre of everything in the accent box.
        float lo = 1e9f, hi = -1e9f;
        for (std::uint32_t i = acc.begin; i < acc.end; ++i) {
            if (items[i].kind != DisplayItem::Glyph || items[i].font != 0)
                continue;
            const GlyphInfo& gi = f.info(items[i].glyph);
            lo = std::min(lo, items[i].x + gi.xmin * items[i].size);
            hi = std::max(hi, items[i].x + gi.xmax * items[i].size);
        }
        accAttach = lo <= hi ? (lo + hi) / 2 : acc.w / 2;
    }
    (void)accItem;
    // The base's own attachment point is used for one bare symbol. Anything larger is accented at
    // the middle of its width.
    const bool single = n->a && (n->a->kind == NK::Symbol) && !n->a->sup && !n->a->sub;
    const float baseAttach =
        single && !std::isnan(base.topAccent) && !under ? base.topAccent : base.w / 2;
    Box out;
    out.w = base.w;
    if (under) {
        const float gap = 0.08f * px;
        const float dy = -base.d - gap - acc.h;
        shift(acc, baseAttach - accAttach, dy);
        out.h = base.h;
        out.d = std::max(base.d, acc.d - dy);
    } else {
        const float abh = c(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, st);
        // Accent glyphs are drawn to fit a base of height abh, so they rise by the excess alone. A
        // base of 7 with abh at 4.5 lifts the accent by 2.5; a lower base leaves it where the font
        // put it.
        float dy = base.h > abh ? base.h - abh : 0;
        if (stretched) {
            // Stretched variants of combining marks keep the mark's height above x-height.
            dy = std::max(dy, 0.0f);
        }
        if (n->cp >= 0x2190 && n->cp <= 0x21FF) {
            // Arrows and harpoons proper sit on the axis: set them above the base's ink.
            float lo = 0, hi = 0;
            inkExtent(acc, &lo, &hi);
            // Subtracting lo cancels the arrow's own height above the baseline, so its lowest ink
            // ends 0.1 em above the base.
            dy = base.h + 0.1f * px - lo;
        }
        shift(acc, baseAttach - accAttach, dy);
        out.h = std::max(base.h, acc.h + dy);
        out.d = base.d;
    }
    out.italic = base.italic;
    close(out, start);
    return out;
}

// The height or depth includes the font's extra clearance beyond the rule. Nothing is drawn there,
// but it keeps the next bar or line apart.
Box Layouter::bar(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box out;
    if (n->iv == 0) {
        Box base = node(n->a, cramp(st));
        const float t = snap(c(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS, st));
        const float gap = c(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP, st);
        addRule(0, base.h + gap, base.w, t);
        out.w = base.w;
        out.h = base.h + gap + t + c(HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER, st);
        out.d = base.d;
    } else {
        Box base = node(n->a, st);
        const float t = snap(c(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS, st));
        const float gap = c(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, st);
        addRule(0, -base.d - gap - t, base.w, t);
        out.w = base.w;
        out.h = base.h;
        out.d = base.d + gap + t + c(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER, st);
    }
    close(out, start);
    return out;
}

// `cover`: the delimiters reach over the whole of `inner` (matrices), instead
// of TeX's \left rule that lets them fall short by a little.
Box Layouter::delimited(Box inner, char32_t left, char32_t right, St st, bool cover) {
    const std::uint32_t start = inner.begin;
    const float axis = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st);
    // The larger distance from the axis counts, because delimiters are centred on the axis and
    // must reach the farther edge.
    const float delta = std::max(inner.h - axis, inner.d + axis);
    const float target =
        cover ? 2 * delta : std::max(2 * delta * 0.901f, 2 * delta - 0.5f * size(st));
    // inner is already complete, so the delimiters form ranges of their own and each of the three
    // can be moved separately.
    Box l = delimiterFor(left, target, st);
    Box r = delimiterFor(right, target, st);
    shift(inner, l.w, 0);
    shift(r, l.w + inner.w, 0);
    Box out;
    out.w = l.w + inner.w + r.w;
    out.h = std::max({inner.h, l.h, r.h});
    out.d = std::max({inner.d, l.d, r.d});
    close(out, start);
    return out;
}

// The node holds the delimiters in order, the first left, the last right and any \middle ones
// between, with the bodies in the gaps. All bodies are laid out before any delimiter, as one
// target height is shared by all.
Box Layouter::leftRight(const Node* n, St st) {
    const std::uint32_t start = begin();
    std::vector<Box> bodies;
    bodies.reserve(n->items.size());
    float h = 0, d = 0;
    for (const Node* body : n->items) {
        // Each body is treated as following an opening atom, so a minus at its start is a sign and
        // not a binary operator.
        Box b = body ? list(body, st, Cls::Open, true) : Box{};
        if (!body)
            b.begin = b.end = begin();
        h = std::max(h, b.h);
        d = std::max(d, b.d);
        bodies.push_back(b);
    }
    const float axis = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st);
    const float delta = std::max(h - axis, d + axis);
    // At a size of 10 px, delta = 20 gives max(36.04, 35), so the percentage decides; delta = 100
    // gives max(180.2, 195), so the fixed shortfall of half an em decides.
    const float target = std::max(2 * delta * 0.901f, 2 * delta - 0.5f * size(st));
    Box out;
    float x = 0;
    const float thin = 3 * size(st) / 18;
    for (std::size_t i = 0; i < n->text.size(); ++i) {
        Box del = delimiterFor(n->text[i], target, st);
        const bool middle = i > 0 && i + 1 < n->text.size();
        // A visible middle delimiter gets a thin space on both sides, in display and text styles
        // only.
        if (middle && n->text[i] && st.level < 2)
            x += thin;
        shift(del, x, 0);
        x += del.w;
        if (middle && n->text[i] && st.level < 2)
            x += thin;
        out.h = std::max(out.h, del.h);
        out.d = std::max(out.d, del.d);
        if (i < bodies.size()) {
            shift(bodies[i], x, 0);
            x += bodies[i].w;
        }
    }
    out.w = x;
    out.h = std::max(out.h, h);
    out.d = std::max(out.d, d);
    close(out, start);
    return out;
}

Box Layouter::bigDelim(const Node* n, St st) {
    // Heights in em for the four \big sizes. The second at 10 px asks for 16.2 px; the target
    // follows scripts and size commands, as it is multiplied by size(st).
    static constexpr float kSizes[] = {1.08f, 1.62f, 2.16f, 2.7f};
    const int i = std::clamp<int>(n->iv, 1, 4) - 1;
    if (n->cp == 0) {
        Box b;
        b.w = 0.12f * size(st);
        b.begin = b.end = begin();
        return b;
    }
    return stretchV(n->cp, kSizes[i] * p.pixelSize * (size(st) / p.pixelSize), st, true);
}

// Lays out a grid of cells stored row by row. It measures the cells, derives column widths and row
// heights, places columns from the left and rows from the top, then adds rules and equation
// numbers. At the end the whole block is centred on the axis and wrapped in its delimiters.
Box Layouter::array(const Node* n, St st) {
    const std::uint32_t start = begin();
    const int cols = std::max<int>(1, n->iv);
    const std::size_t rows = n->items.size() / static_cast<std::size_t>(cols);
    const ArrayKind kind = n->arrayKind;
    // Cells of a small matrix are at least script sized and those of ordinary matrices at most
    // text sized, while aligned, gathered and stacked lines keep the surrounding style unless
    // display cells are asked for.
    St cellSt = st;
    if (n->displayCells)
        cellSt = St{0, false};
    else if (kind == ArrayKind::SmallMatrix)
        cellSt = St{static_cast<std::uint8_t>(std::max(2, int(st.level))), st.cramped};
    else if (kind != ArrayKind::Substack && kind != ArrayKind::Aligned &&
             kind != ArrayKind::Gathered)
        cellSt = St{static_cast<std::uint8_t>(std::max(1, int(st.level))), st.cramped};
    const float px = size(st);
    const float cpx = size(cellSt);

    // Column alignment and spacing.
    std::vector<char> align(static_cast<std::size_t>(cols), 'c');
    // One entry more than there are columns: index cols stands for the right edge.
    std::vector<int> rulesBefore(static_cast<std::size_t>(cols) + 1, 0);
    std::vector<float> gapBefore(static_cast<std::size_t>(cols) + 1, 0);
    switch (kind) {
    case ArrayKind::Matrix:
        for (int i = 1; i < cols; ++i)
            gapBefore[i] = 1.0f * px;
        if (!n->text.empty())
            std::fill(align.begin(), align.end(), static_cast<char>(n->text[0]));
        break;
    case ArrayKind::SmallMatrix:
        for (int i = 1; i < cols; ++i)
            gapBefore[i] = 0.5f * px;
        break;
    case ArrayKind::Cases:
    case ArrayKind::RCases:
        std::fill(align.begin(), align.end(), 'l');
        for (int i = 1; i < cols; ++i)
            gapBefore[i] = 1.0f * px;
        break;
    case ArrayKind::Aligned:
        for (int i = 0; i < cols; ++i) {
            // Columns come in pairs that meet at the alignment point, right-aligned then
            // left-aligned with no gap. Four columns give r l, a gap of 1 em, then r l.
            align[i] = i % 2 == 0 ? 'r' : 'l';
            if (i > 0 && i % 2 == 0)
                gapBefore[i] = 1.0f * px;
        }
        break;
    case ArrayKind::Gathered:
    case ArrayKind::Substack:
        break;
    case ArrayKind::Array: {
        int col = 0;
        for (char32_t ch : n->text) {
            // A bar belongs to the boundary before the next column, so c|c puts its rule at
            // boundary 1. Letters beyond the last column are ignored, and columns without a letter
            // stay centred.
            if (ch == '|') {
                rulesBefore[std::min(col, cols)] += 1;
            } else if (col < cols) {
                align[col++] = static_cast<char>(ch);
            }
        }
        for (int i = 0; i <= cols; ++i)
            gapBefore[i] = (i == 0 || i == cols) ? 0.5f * px : 1.0f * px;
        break;
    }
    }

    // Lay out the cells.
    std::vector<Box> cells(n->items.size());
    std::vector<float> colW(static_cast<std::size_t>(cols), 0);
    std::vector<float> rowH(rows, 0), rowD(rows, 0);
    // A strut is the least height and depth of a row, so rows of small letters keep an even
    // distance. jot is extra space between rows and is not affected by \arraystretch.
    float strutH = 0, strutD = 0, jot = 0;
    switch (kind) {
    case ArrayKind::Matrix:
    case ArrayKind::Array:
        strutH = 0.84f * px;
        strutD = 0.36f * px;
        break;
    case ArrayKind::Cases:
    case ArrayKind::RCases:
        strutH = 1.2f * 0.84f * px;
        strutD = 1.2f * 0.36f * px;
        break;
    case ArrayKind::Aligned:
    case ArrayKind::Gathered:
        strutH = 0.84f * px;
        strutD = 0.36f * px;
        jot = 0.3f * px;
        break;
    case ArrayKind::SmallMatrix:
        strutH = 0.85f * cpx;
        strutD = 0.35f * cpx;
        break;
    case ArrayKind::Substack:
        break;
    }
    if (n->value > 0) { // \arraystretch
        strutH *= n->value;
        strutD *= n->value;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        rowH[r] = strutH;
        rowD[r] = strutD;
        for (int col = 0; col < cols; ++col) {
            const std::size_t i = r * cols + col;
            const Node* cell = n->items[i];
            if (!cell) {
                // An empty cell gets an empty range at the current end, so the shift further down
                // does nothing to it.
                cells[i].begin = cells[i].end = begin();
                continue;
            }
            cells[i] = node(cell, cellSt);
            colW[col] = std::max(colW[col], cells[i].w);
            rowH[r] = std::max(rowH[r], cells[i].h);
            rowD[r] = std::max(rowD[r], cells[i].d);
        }
    }
    // Column positions.
    const float ruleW = snap(0.04f * px);
    std::vector<float> colX(static_cast<std::size_t>(cols), 0);
    std::vector<float> ruleX;
    float x = 0;
    for (int col = 0; col <= cols; ++col) {
        // Column space on each side of vertical rules: before the first column
        // the rules come first, after the last one they come last.
        const float gap = gapBefore[col];
        // A gap of 10 px between two columns leaves 5 px on each side of the rule. At the left
        // edge the rules come before the gap, at the right edge after it.
        const float pre = col == 0 ? 0 : col == cols ? gap : gap / 2;
        x += pre;
        for (int k = 0; k < rulesBefore[col]; ++k) {
            ruleX.push_back(x);
            x += ruleW + (k + 1 < rulesBefore[col] ? 0.2f * px : 0);
        }
        x += gap - pre;
        if (col < cols) {
            colX[col] = x;
            x += colW[col];
        }
    }
    const float totalW = x;
    // Rows, from the top; y is the baseline of each row.
    const float lineT = snap(0.04f * px);
    std::vector<float> lineY;
    std::vector<float> rowY(rows, 0);
    float y = 0;
    for (std::size_t r = 0; r <= rows; ++r) {
        const int lines = r < n->hlines.size() ? n->hlines[r] : 0;
        // Extra space given after a row is stored at that row's index, hence r - 1, and is
        // measured in em.
        if (r > 0 && r < rows)
            y -= jot + (r - 1 < n->rowGaps.size() ? n->rowGaps[r - 1] * px : 0);
        // The pass with r equal to rows handles the lines below the last row. lineY stores the
        // lower edge, because addRule() draws upwards from it.
        for (int k = 0; k < lines; ++k) {
            lineY.push_back(y - lineT);
            y -= lineT + (k + 1 < lines ? 0.2f * px : 0);
        }
        if (r < rows) {
            y -= rowH[r];
            rowY[r] = y;
            y -= rowD[r];
        }
    }
    const float height = -y; // total, top at 0
    // The cells move only now, since a column's width is known after its last cell. Any alignment
    // other than c or r leaves the cell at the left.
    for (std::size_t r = 0; r < rows; ++r) {
        for (int col = 0; col < cols; ++col) {
            Box& b = cells[r * cols + col];
            float cx = colX[col];
            if (align[col] == 'c')
                cx += (colW[col] - b.w) / 2;
            else if (align[col] == 'r')
                cx += colW[col] - b.w;
            shift(b, cx, rowY[r]);
        }
    }
    for (float ly : lineY)
        addRule(0, ly, totalW, lineT);
    for (float rx : ruleX)
        addRule(rx, -height, ruleW, height);
    // Equation numbers: a column of their own, right-aligned, each centred on its row.
    float tagsW = 0;
    if (n->c) {
        const St tagSt{1, false};
        std::vector<Box> tags;
        for (std::size_t r = 0; r < rows && r < n->c->items.size(); ++r) {
            const Node* t = n->c->items[r];
            if (!t)
                continue;
            Box b = node(t, tagSt);
            // Middle of the row relative to its baseline: a row with height 8.4 and depth 3.6 has
            // it 2.4 above. The tag is centred there and not set on the baseline.
            const float rowMid = rowY[r] + (rowH[r] - rowD[r]) / 2;
            shift(b, 0, rowMid - (b.h - b.d) / 2);
            tagsW = std::max(tagsW, b.w);
            tags.push_back(b);
        }
        // layoutFormula() subtracts the same 2 em gap to get the width of the body, so the two
        // values must change together.
        const float left = totalW + 2.0f * px;
        for (Box& b : tags) {
            shift(b, left + tagsW - b.w, 0);
            if (n == numbered)
                markNumber(b);
        }
        // Stored before the gap is added, as numbersWidth covers the tags alone.
        if (n == numbered)
            numbersWidth = tagsW;
        if (!tags.empty())
            tagsW += 2.0f * px;
    }
    // Centre on the axis.
    Box out;
    const float axis = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st);
    const float dy = kind == ArrayKind::Substack && rows > 0
                         ? -rowY[0] // first line on the baseline (limits grow outward)
                         : axis + height / 2;
    out.begin = start;
    out.end = begin();
    // Rows were placed with their top at 0 and going down. One shift moves cells, rules and tags
    // together, which is why the range is set just before it.
    shift(out, 0, dy);
    out.w = totalW + tagsW;
    out.h = dy;
    out.d = height - dy;
    if (kind == ArrayKind::Substack && rows > 0) {
        out.h = rowH[0];
        out.d = height - rowH[0];
    }
    close(out, start);
    if (n->cp || n->cp2)
        return delimited(out, n->cp, n->cp2, st, true);
    return out;
}

// Stacks material above and below a base at fixed gaps of 0.1 em, centred in the widest part.
// Either of the two may be absent.
Box Layouter::overUnder(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box base = node(n->a, st);
    Box out = base;
    float w = base.w;
    Box over, under;
    if (n->b) {
        over = node(n->b, supStyle(st));
        w = std::max(w, over.w);
    }
    if (n->c) {
        under = node(n->c, subStyle(st));
        w = std::max(w, under.w);
    }
    shift(base, (w - base.w) / 2, 0);
    const float gap = 0.1f * size(st);
    if (n->b) {
        const float y = base.h + gap + over.d;
        shift(over, (w - over.w) / 2, y);
        out.h = y + over.h;
    }
    if (n->c) {
        const float y = base.d + gap + under.h;
        shift(under, (w - under.w) / 2, -y);
        out.d = y + under.d;
    }
    out.w = w;
    out.glyph = false;
    out.italic = 0;
    close(out, start);
    return out;
}

Box Layouter::brace(const Node* n, St st) {
    const std::uint32_t start = begin();
    const bool under = n->flags & kUnder;
    Box base = node(n->a, st);
    Box br = stretchH(n->cp, base.w, st);
    const float gap = 0.1f * size(st);
    const float w = std::max(base.w, br.w);
    shift(base, (w - base.w) / 2, 0);
    // Copies the metrics of the base; the items moved above are shared, so out needs no shift of
    // its own.
    Box out = base;
    // Brace glyphs sit well above (or below) their baseline: place them by their ink.
    float inkLow = 0, inkHigh = 0;
    inkExtent(br, &inkLow, &inkHigh);
    if (under) {
        const float y = -base.d - gap - inkHigh;
        shift(br, (w - br.w) / 2, y);
        out.d = std::max(base.d, -(y + inkLow));
    } else {
        // With a base height of 10, a gap of 1 and brace ink from 6 to 8, y is 5 and the ink lands
        // at 11 to 13, which gives h = 13.
        const float y = base.h + gap - inkLow;
        shift(br, (w - br.w) / 2, y);
        out.h = y + inkHigh;
    }
    out.w = w;
    out.glyph = false;
    // Lets the label of the brace be placed like the scripts of an operator, without
    // single-character handling.
    out.largeOp = true;
    out.italic = 0;
    close(out, start);
    return out;
}

// Measures the labels first, since the arrow has to be 0.8 em wider than the wider label and asks
// for at least 1.5 em.
Box Layouter::xarrow(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box over, under;
    float labelW = 0;
    if (n->b) {
        over = node(n->b, supStyle(st));
        labelW = std::max(labelW, over.w);
    }
    if (n->c) {
        under = node(n->c, subStyle(st));
        labelW = std::max(labelW, under.w);
    }
    const float px = size(st);
    const float target = std::max(labelW + 0.8f * px, 1.5f * px);
    Box arrow;
    if (n->cp == 0x1E || n->cp == 0x1F) {
        // An equilibrium lying to one side: a long and a short harpoon, apart
        // as in U+21CC, each centred.
        const std::uint32_t at = begin();
        const bool right = n->cp == 0x1F;
        // One harpoon gets the full length and the other 60 percent of it; which of them is long
        // gives the direction of the equilibrium.
        Box top = stretchH(0x21C0, right ? target : 0.6f * target, st);
        Box bottom = stretchH(0x21BD, right ? 0.6f * target : target, st);
        const float w = std::max(top.w, bottom.w);
        const float apart = 0.1f * px;
        shift(top, (w - top.w) / 2, apart);
        shift(bottom, (w - bottom.w) / 2, -apart);
        arrow.w = w;
        arrow.h = std::max(top.h + apart, bottom.h - apart);
        arrow.d = std::max(top.d - apart, bottom.d + apart);
        close(arrow, at);
    } else {
        arrow = stretchH(n->cp, target, st);
    }
    const float w = arrow.w;
    Box out = arrow;
    const float gap = 0.12f * px;
    if (n->b) {
        // The labels are centred on the width the arrow really got, which may exceed the target.
        const float y = arrow.h + gap + over.d;
        shift(over, (w - over.w) / 2, y);
        out.h = std::max(out.h, y + over.h);
    }
    if (n->c) {
        const float y = arrow.d + gap + under.h;
        shift(under, (w - under.w) / 2, -y);
        out.d = std::max(out.d, y + under.d);
    }
    out.w = w;
    out.glyph = false;
    close(out, start);
    return out;
}

// Puts padding, and a background or a frame, around the content. An unfilled box adds the frame's
// thickness to its size, while a filled box with a frame draws the frame inside its padding.
Box Layouter::boxed(const Node* n, St st) {
    const std::uint32_t start = begin();
    const bool filled = n->flags & kColorBox;
    std::uint32_t bg = 0;
    if (filled) {
        // The background has to come before the content in the item list to lie under it, but its
        // size is not known yet. An empty rule holds the place. It is kept by index, since later
        // appends may reallocate the vector and make a reference invalid.
        bg = begin();
        addRule(0, 0, 0, 0);
        items[bg].color = n->color;
    }
    Box in = node(n->a, st);
    const float px = size(st);
    const float pad = 0.3f * px;
    const float t = filled ? 0 : snap(0.04f * px);
    shift(in, pad + t, 0);
    const float w = in.w + 2 * (pad + t);
    const float top = in.h + pad + t;
    const float bottom = in.d + pad + t;
    if (filled) {
        DisplayItem& r = items[bg];
        r.x = 0;
        r.y = -bottom;
        r.w = w;
        r.h = top + bottom;
    }
    if (n->flags & kFramed) {
        const QRgb saved = color;
        // The frame has its own colour, set just for these four rules. The local f in this block
        // hides the font member.
        color = n->cp2;
        const float f = snap(0.04f * px);
        addRule(0, -bottom, w, f);
        addRule(0, top - f, w, f);
        addRule(0, -bottom, f, top + bottom);
        addRule(w - f, -bottom, f, top + bottom);
        color = saved;
    } else if (!filled) {
        addRule(0, -bottom, w, t);
        addRule(0, top - t, w, t);
        addRule(0, -bottom, t, top + bottom);
        addRule(w - t, -bottom, t, top + bottom);
    }
    Box out;
    out.w = w;
    out.h = top;
    out.d = bottom;
    close(out, start);
    return out;
}

// Strikes the content through with a rising line, a falling one, both, or a horizontal rule. The
// box keeps the content's size although the slanted lines reach 0.05 em beyond it; layoutFormula()
// adds that overhang through the ink extents.
Box Layouter::cancel(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box in = node(n->a, st);
    const float t = 0.05f * size(st);
    const float pad = 0.1f * size(st);
    if (n->iv == 0 || n->iv == 2)
        addLine(-pad * 0.5f, -in.d - pad * 0.5f, in.w + pad * 0.5f, in.h + pad * 0.5f, t);
    if (n->iv == 1 || n->iv == 2)
        addLine(-pad * 0.5f, in.h + pad * 0.5f, in.w + pad * 0.5f, -in.d - pad * 0.5f, t);
    if (n->iv == 3) {
        const float axis = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, st);
        addRule(0, axis - t / 2, in.w, snap(t));
    }
    Box out = in;
    out.glyph = false;
    close(out, start);
    return out;
}

Box Layouter::notOverlay(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box in = node(n->a, st);
    Box slash = charBox(0x338, st, true);
    const GlyphInfo& gi = f.info(slash.glyphId);
    const float px = size(st);
    // Uses the middle of the slash's ink because a combining mark is usually drawn away from its
    // own origin.
    const float cx = (gi.xmin + gi.xmax) / 2 * px;
    shift(slash, in.w / 2 - cx, 0);
    Box out = in;
    out.h = std::max(in.h, slash.h);
    out.d = std::max(in.d, slash.d);
    out.glyph = false;
    close(out, start);
    return out;
}

// The content is laid out in full to get its size, and then its items or some of its dimensions
// are dropped. The variants keep all dimensions, the width alone, the height alone, or the drawing
// without height and depth.
Box Layouter::phantom(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box in = node(n->a, st);
    Box out = in;
    out.glyph = false;
    // Everything from start on belongs to the content just laid out, so cutting the list here
    // removes nothing else.
    if (n->iv != 3)
        items.resize(start); // nothing drawn
    if (n->iv == 1)
        out.h = out.d = 0;
    if (n->iv == 2)
        out.w = 0;
    if (n->iv == 3)
        out.h = out.d = 0;
    close(out, start);
    return out;
}

// Sets scripts to the left of a base, both right-aligned against it. The shifts follow the rules
// of scripts() in simpler form: a gap that is too small is corrected by lowering the subscript
// alone.
Box Layouter::prescripts(const Node* n, St st) {
    const std::uint32_t start = begin();
    Box base = node(n->a, st);
    Box sup = node(n->b, supStyle(st));
    Box sub = node(n->c, subStyle(st));
    float up = std::max({c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP, st),
                         sup.d + c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, st),
                         base.h - c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, st)});
    float down = std::max(c(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, st),
                          base.d + c(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, st));
    const float gap = (up - sup.d) - (sub.h - down);
    const float minGap = c(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, st);
    if (gap < minGap)
        down += minGap - gap;
    const float w = std::max(sup.w, sub.w);
    shift(sup, w - sup.w, up);
    shift(sub, w - sub.w, -down);
    shift(base, w, 0);
    Box out;
    out.w = w + base.w;
    out.h = std::max({base.h, up + sup.h});
    out.d = std::max({base.d, down + sub.d});
    close(out, start);
    return out;
}

// \phase (an angle: a line below and a slanted one to the left), \angl (the
// actuarial angle: a line above and one to the right), \overlinesegment and
// \underlinesegment (a line with ticks at its ends).
Box Layouter::decor(const Node* n, St st) {
    const std::uint32_t start = begin();
    const float em = size(st);
    const float t = snap(0.04f * em);
    Box in = node(n->a, st);
    Box out = in;
    out.glyph = false;
    out.italic = 0;
    switch (n->iv) {
    case 0: { // \phase
        const float bottom = -in.d - 0.1f * em;
        const float top = in.h + 0.1f * em;
        // The slanted line leans by a quarter of its height: from -2 to 6 it is 8 tall and runs 2
        // to the right.
        const float slant = 0.5f * (top - bottom) * 0.5f;
        shift(in, slant + 0.1f * em, 0);
        addRule(0, bottom, slant + 0.2f * em + in.w, t);
        addLine(0, bottom + t / 2, slant, top, t);
        out.w = slant + 0.2f * em + in.w;
        out.h = top;
        out.d = -bottom + t;
        break;
    }
    case 1: { // \angl
        const float top = in.h + 0.1f * em;
        shift(in, 0.05f * em, 0);
        addRule(0, top, in.w + 0.15f * em, t);
        addRule(in.w + 0.15f * em - t, -in.d, t, top + in.d + t);
        out.w = in.w + 0.2f * em;
        out.h = top + t;
        break;
    }
    default: { // line segments
        const bool under = n->iv == 3;
        const float tick = 0.15f * em;
        const float y = under ? -in.d - 0.1f * em - t : in.h + 0.1f * em;
        addRule(0, y, in.w, t);
        // The ticks are centred on the outer edge of the line: its top when above the content, its
        // bottom when below. The height or depth set afterwards includes the outer half of a tick.
        addRule(0, under ? y - tick / 2 : y - tick / 2 + t, t, tick);
        addRule(in.w - t, under ? y - tick / 2 : y - tick / 2 + t, t, tick);
        if (under)
            out.d = -y + tick / 2;
        else
            out.h = y + tick / 2 + t;
        break;
    }
    }
    close(out, start);
    return out;
}

// \vdots, \ddots and \iddots with plain TeX's measures: baselines 0.4 em apart,
// 1.5 em tall (so that a matrix row holding them grows), \ddots stepping 2 mu
// between dots.
Box Layouter::dots(const Node* n, St st) {
    const std::uint32_t start = begin();
    const float em = size(st);
    const float mu = em / 18;
    Box out;
    for (int i = 0; i < 3; ++i) {
        Box dot = charBox('.', st, false);
        if (n->iv == 0) {
            // Baselines at 0, 0.4 and 0.8 em, all in the same column.
            shift(dot, 0, 0.4f * em * i);
            out.w = dot.w;
        } else {
            // The raises are 0.7, 0.4 and 0.1 em for dots that fall to the right, and the reverse
            // for dots that rise.
            const float raise = 0.1f + 0.3f * (n->iv == 1 ? 2 - i : i);
            shift(dot, mu + i * (dot.w + 2 * mu), raise * em);
            // One mu at each end and two gaps of 2 mu make up the 6 mu.
            out.w = 6 * mu + 3 * dot.w;
        }
    }
    out.h = 1.5f * em;
    close(out, start);
    return out;
}

} // namespace

// Lays out the whole formula, adds an explicit tag, measures the real ink, and converts everything
// to Qt coordinates with the origin at the left end of the baseline. The result's item list is
// cleared first, so items from an earlier formula do not remain.
void layoutFormula(const ParseResult& parsed, FontData& font, const LayoutParams& params,
                   LayoutResult* result) {
    std::vector<DisplayItem>& items = result->items;
    items.clear();
    Layouter l(font, params, items);
    const St st{static_cast<std::uint8_t>(params.display ? 0 : 1), false};
    // A numbered environment that is the whole formula has its numbers in a column of
    // their own at the right end.
    const Node* root = parsed.root;
    if (root && root->kind == NK::List && root->items.size() == 1 && !root->sup && !root->sub)
        root = root->items.front();
    // Has to be set before the layout runs, as array() compares its own node with this pointer to
    // decide which tags count as equation numbers.
    if (root && root->kind == NK::Array && root->c && !root->sup && !root->sub)
        l.numbered = root;
    Box box = l.node(parsed.root, st);
    const float gap = 2.0f * params.pixelSize;
    float numbersW = l.numbersWidth;
    if (parsed.tag) {
        // Centred on the line as the numbers of array rows are on theirs (a line no taller
        // than a row's strut keeps it on the baseline).
        Box tag = l.node(parsed.tag, St{1, false});
        const float px = params.pixelSize;
        // The strut minimums match those of an array row. At 10 px a low formula with h = 5 and d
        // = 1 is treated as 8.4 and 3.6, so its middle is 2.4 above the baseline.
        const float mid = (std::max(box.h, 0.84f * px) - std::max(box.d, 0.36f * px)) / 2;
        const float dy = mid - (tag.h - tag.d) / 2;
        l.shift(tag, box.w + gap, dy);
        l.markNumber(tag);
        numbersW = tag.w;
        box.w += gap + tag.w;
        box.h = std::max(box.h, tag.h + dy);
        box.d = std::max(box.d, tag.d - dy);
    }
    // Ink extents, in y-up coordinates.
    float left = 0, right = box.w, top = box.h, bottom = -box.d;
    float inkL = 1e9f, inkR = -1e9f, inkT = -1e9f, inkB = 1e9f;
    float numL = 1e9f, numR = -1e9f, numT = -1e9f, numB = 1e9f; // of the equation numbers
    auto& fallback = FallbackFonts::instance();
    for (const DisplayItem& it : items) {
        float x0, x1, y0, y1;
        if (it.kind == DisplayItem::Glyph) {
            const GlyphInfo& gi =
                it.font == 0 ? font.info(it.glyph) : fallback.info(it.font, it.glyph);
            // Glyphs without ink, such as spaces, would otherwise stretch the extents to their
            // empty position.
            if (gi.xmax <= gi.xmin)
                continue;
            x0 = it.x + gi.xmin * it.size;
            x1 = it.x + gi.xmax * it.size;
            y0 = it.y + gi.ymin * it.size;
            y1 = it.y + gi.ymax * it.size;
        } else if (it.kind == DisplayItem::Rule) {
            x0 = it.x;
            x1 = it.x + it.w;
            y0 = it.y;
            y1 = it.y + it.h;
        } else {
            // A line may run in either direction, so its ends are sorted. Half the thickness is
            // added on all sides, which covers the stroke whatever its slope.
            x0 = std::min(it.x, it.x + it.w) - it.size / 2;
            x1 = std::max(it.x, it.x + it.w) + it.size / 2;
            y0 = std::min(it.y, it.y + it.h) - it.size / 2;
            y1 = std::max(it.y, it.y + it.h) + it.size / 2;
        }
        inkL = std::min(inkL, x0);
        inkR = std::max(inkR, x1);
        inkB = std::min(inkB, y0);
        inkT = std::max(inkT, y1);
        if (it.number) {
            numL = std::min(numL, x0);
            numR = std::max(numR, x1);
            numB = std::min(numB, y0);
            numT = std::max(numT, y1);
        }
    }
    float dx = 0;
    if (inkL < inkR) {
        // Ink left of the origin, for example from an accent wider than its base, pushes the whole
        // formula to the right. Ink starting at -2 gives dx = 2, and every width below grows with
        // it.
        if (inkL < 0)
            dx = -inkL;
        right = std::max(right, inkR);
        top = std::max(top, inkT);
        bottom = std::min(bottom, inkB);
    }
    (void)left;
    // To Qt coordinates: y down, everything at x >= 0.
    for (DisplayItem& it : items) {
        it.x += dx;
        if (it.kind == DisplayItem::Glyph) {
            it.y = -it.y;
        } else if (it.kind == DisplayItem::Rule) {
            // A rule is anchored at its lower edge with y up and at its upper edge with y down: y
            // = 2 and h = 1 becomes y = -3 with the same h.
            it.y = -(it.y + it.h);
        } else {
            it.y = -it.y;
            // The height of a line is a signed distance, so it changes sign together with the
            // start point.
            it.h = -it.h;
        }
    }
    result->width = right + dx;
    result->numbersWidth = numbersW;
    result->numbersRight = box.w + dx;
    // Width without the number column and the gap before it: a box of 130 with a gap of 20 and
    // numbers 10 wide leaves a body of 100.
    result->bodyWidth = numbersW > 0 ? box.w - gap - numbersW + dx : result->width;
    result->numbersCount = numbersW > 0 ? l.numbersCount : 0;
    if (numbersW > 0 && numL < numR)
        result->numbersInk = QRectF(numL + dx, -numT, numR - numL, numT - numB);
    // Neither value goes below zero, so the baseline always lies within the reported height.
    result->ascent = std::max(0.0f, top);
    result->descent = std::max(0.0f, -bottom);
    // The rectangle has its top edge at -inkT because y now points down. A formula that draws
    // nothing gets an empty rectangle, as the sentinels were never replaced.
    if (inkL < inkR)
        result->ink = QRectF(inkL + dx, -inkT, inkR - inkL, inkT - inkB);
    else
        result->ink = QRectF();
}

} // namespace texmath::detail

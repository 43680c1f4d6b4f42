// Colour: \color for the rest of the group, \textcolor for its argument,
// \colorbox and \fcolorbox behind text; colours named, #rrggbb, or [model]{spec}.
#include "parse/parser_core.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace texmath::detail {

namespace {

// Returns false for what names no colour and leaves *rgb untouched then, so callers keep the value
// they started with. A model other than HTML, rgb and RGB is ignored and the specification is read
// as a name or hex value.
bool parseColor(const std::u32string& spec, const std::u32string& model, QRgb* rgb) {
    QString name = toQString(spec).trimmed();
    const QString m = toQString(model).trimmed();
    if (m.compare(QLatin1String("HTML"), Qt::CaseInsensitive) == 0 && !name.startsWith('#'))
        name.prepend('#');
    if (m.compare(QLatin1String("rgb"), Qt::CaseInsensitive) == 0 ||
        m.compare(QLatin1String("RGB"), Qt::CaseSensitive) == 0) {
        const QStringList parts = name.split(',');
        if (parts.size() != 3)
            return false;
        // Only the exact spelling RGB means 0 to 255; any other casing means fractions of 1. So
        // rgb 0.5 gives 127.5, rounded to 128, the same as RGB 128. Values outside the range are
        // clamped.
        const double scale = m == QLatin1String("RGB") ? 1.0 : 255.0;
        int v[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            v[i] =
                std::clamp(static_cast<int>(std::lround(parts[i].toDouble(&ok) * scale)), 0, 255);
            if (!ok)
                return false;
        }
        *rgb = qRgb(v[0], v[1], v[2]);
        return true;
    }
    if (name.isEmpty() || name.size() > 40)
        return false;
    // Six bare hex digits are taken as a hex colour even without a model: ff8000 becomes #ff8000,
    // while orange has letters beyond f and stays a name.
    if (!name.startsWith('#') && name.size() == 6 &&
        std::all_of(name.begin(), name.end(), [](QChar ch) { return isxdigit(ch.unicode()); }))
        name.prepend('#');
    QColor color = QColor::fromString(name);
    if (!color.isValid())
        color = QColor::fromString(name.toLower());
    if (!color.isValid())
        return false;
    *rgb = color.rgba();
    return true;
}

// Only makes the error node; the caller has to add it to its list.
Node* unknownColour(Parser& p, const Call& c, const std::u32string& spec) {
    return p.error(p.since(c.start), QStringLiteral("unknown colour %1").arg(toQString(spec)));
}

// The [model]{spec} of a colour command in math; an error node added when it names no colour.
bool readColour(Parser& p, const Call& c, QRgb* rgb) {
    std::u32string model;
    p.skipSpace();
    if (p.peek() == '[') {
        ++p.pos;
        while (!p.atEnd() && p.s[p.pos] != ']')
            model.push_back(p.s[p.pos++]);
        if (!p.atEnd())
            ++p.pos;
    }
    std::u32string spec;
    // parseColor runs only if there was a group to read.
    const bool read = p.readRawGroup(&spec);
    const bool ok = read && parseColor(spec, model, rgb);
    if (!ok)
        c.items().push_back(unknownColour(p, c, spec));
    return ok;
}

// \color{spec} and \textcolor{spec}{..} in text, where they take no model.
void colourInText(Parser& p, const Call& c, bool argument) {
    // Needs c.textVariant to be set, which color and textColor check before they come here. A bad
    // colour adds the error, but the argument of \textcolor is still read and shown, just without
    // a colour change.
    std::u32string spec;
    p.readRawGroup(&spec);
    QRgb rgb = 0;
    const bool ok = parseColor(spec, {}, &rgb);
    Node* cc = p.make(NK::ColorChange);
    cc->color = rgb;
    if (!ok) {
        cc->color = 0;
        c.items().push_back(unknownColour(p, c, spec));
    }
    if (argument) {
        Node* inner = p.parseTextArgument(*c.textVariant, c.name);
        Node* wrap = p.makeList();
        wrap->flags |= kTextMode | kTransparent;
        // The change goes ahead of the argument in the same list, since it acts on what follows
        // it.
        if (ok)
            wrap->items.push_back(cc);
        wrap->items.push_back(inner);
        c.items().push_back(wrap);
    } else if (ok) {
        c.items().push_back(cc);
    }
}

void color(Parser& p, const Call& c) {
    if (c.textVariant)
        return colourInText(p, c, false);
    QRgb rgb = 0;
    if (readColour(p, c, &rgb)) {
        Node* n = p.make(NK::ColorChange);
        n->color = rgb;
        c.items().push_back(n);
    }
}

void textColor(Parser& p, const Call& c) {
    if (c.textVariant)
        return colourInText(p, c, true);
    QRgb rgb = 0;
    const bool ok = readColour(p, c, &rgb);
    // Parsed even after a bad colour, so that the argument is used up here and still shows behind
    // the error.
    Node* arg = p.parseArgument(c.name);
    // The coloured atoms stay atoms of the list around (for spacing and scripts).
    Node* wrap = p.makeList();
    wrap->flags |= kTransparent;
    if (ok) {
        Node* n = p.make(NK::ColorChange);
        n->color = rgb;
        wrap->items.push_back(n);
    }
    // A plain list is unpacked: for a+b the wrapper holds the colour change, a, + and b. A list
    // with scripts, a class of its own or text mode goes in whole, because those belong to the
    // list node and would be lost with it.
    if (arg->kind == NK::List && !(arg->flags & kTextMode) && arg->cls == Cls::Ord && !arg->sup &&
        !arg->sub) {
        for (Node* item : arg->items)
            wrap->items.push_back(item);
    } else {
        wrap->items.push_back(arg);
    }
    c.items().push_back(wrap);
}

// After a bad colour the box is still made, with colour 0, so its text is not lost.
void colorBox(Parser& p, const Call& c) {
    QRgb rgb = 0;
    const bool ok = readColour(p, c, &rgb);
    Node* n = p.make(NK::Boxed);
    n->a = p.parseTextArgument(Variant::Rm, c.name);
    n->flags |= kColorBox;
    n->color = ok ? rgb : 0;
    c.items().push_back(n);
}

// \fcolorbox{frame}{fill}{text}
void fcolorBox(Parser& p, const Call& c) {
    std::u32string frame, fill;
    QRgb frameRgb = 0, fillRgb = 0;
    // Both groups are read before either is parsed, so a bad name in one still leaves the position
    // at the text. Neither takes a model.
    const bool ok = p.readRawGroup(&frame) && p.readRawGroup(&fill) &&
                    parseColor(frame, {}, &frameRgb) && parseColor(fill, {}, &fillRgb);
    if (!ok)
        c.items().push_back(unknownColour(p, c, ok ? fill : frame));
    Node* n = p.make(NK::Boxed);
    n->a = p.parseTextArgument(Variant::Rm, c.name);
    n->flags |= kColorBox | kFramed;
    n->color = fillRgb;
    // The node's color already holds the fill, so the frame's colour travels in cp2; kFramed is
    // set along with it.
    n->cp2 = frameRgb;
    c.items().push_back(n);
}

// The InText::Own rows handle text mode themselves, branching on c.textVariant; the two boxes have
// no such branch.
constexpr CommandRow kRows[] = {
    {"color", {.handler = color, .inText = InText::Own}},
    {"textcolor", {.handler = textColor, .inText = InText::Own}},
    {"colorbox", {.handler = colorBox}},
    {"fcolorbox", {.handler = fcolorBox}},
};

} // namespace

std::span<const CommandRow> colourCommands() {
    return kRows;
}

} // namespace texmath::detail

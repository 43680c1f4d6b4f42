// Helpers for the texmath tests: an independent reading of the math font through
// HarfBuzz (to compare the layout with the font's own constants) and lookups in
// a formula's display list.
#pragma once

#include <texmath/texmath.h>

#include <QRectF>

#include <hb-ot.h>
#include <hb.h>

#include <vector>

namespace texmath_test {

class FontProbe {
public:
    FontProbe() {
        blob = hb_blob_create_from_file(texmath::MathFont::defaultFontPath().toUtf8().constData());
        face = hb_face_create(blob, 0);
        font = hb_font_create(face);
        upem = static_cast<int>(hb_face_get_upem(face));
        hb_font_set_scale(font, upem, upem);
    }
    ~FontProbe() {
        hb_font_destroy(font);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    FontProbe(const FontProbe&) = delete;
    FontProbe& operator=(const FontProbe&) = delete;

    bool valid() const { return hb_ot_math_has_data(face); }
    // A MATH constant in pixels at the given size.
    double constant(hb_ot_math_constant_t k, double px) const {
        return hb_ot_math_get_constant(font, k) * px / upem;
    }
    // Ink box of a glyph drawn at the item's position (Qt coordinates, y down).
    QRectF ink(const texmath::DisplayItem& it) const {
        hb_glyph_extents_t e{};
        hb_font_get_glyph_extents(font, it.glyph, &e);
        const double s = it.size / upem;
        return QRectF(it.x + e.x_bearing * s, it.y - e.y_bearing * s, e.width * s, -e.height * s);
    }
    double advance(const texmath::DisplayItem& it) const {
        return hb_font_get_glyph_h_advance(font, it.glyph) * it.size / upem;
    }
    unsigned glyphOf(char32_t cp) const {
        hb_codepoint_t g = 0;
        hb_font_get_nominal_glyph(font, cp, &g);
        return g;
    }

private:
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    int upem = 1000;
};

inline std::vector<texmath::DisplayItem> glyphs(const texmath::Formula& f, char32_t cp) {
    std::vector<texmath::DisplayItem> out;
    for (const auto& it : f.items())
        if (it.kind == texmath::DisplayItem::Glyph && it.codepoint == cp)
            out.push_back(it);
    return out;
}

inline std::vector<texmath::DisplayItem> rules(const texmath::Formula& f) {
    std::vector<texmath::DisplayItem> out;
    for (const auto& it : f.items())
        if (it.kind == texmath::DisplayItem::Rule)
            out.push_back(it);
    return out;
}

// Math italic letters as the layout draws them.
constexpr char32_t italic(char c) {
    return c == 'h' ? U'\u210E'
                    : (c >= 'a' && c <= 'z' ? 0x1D44E + (c - 'a') : 0x1D434 + (c - 'A'));
}

inline texmath::Formula layout(const QString& tex, texmath::Style style = texmath::Style::Display,
                               double px = 20) {
    texmath::Options o;
    o.pixelSize = px;
    o.style = style;
    return texmath::Formula::layout(tex, o);
}

} // namespace texmath_test

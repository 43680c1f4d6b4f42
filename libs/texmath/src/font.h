// The loaded math font: HarfBuzz face for the MATH table, per-glyph metrics
// cache, glyph variants and assemblies, and QRawFont instances for drawing.
#pragma once

#include <QByteArray>
#include <QRawFont>
#include <QString>

#include <hb-ot.h>
#include <hb.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace texmath::detail {

// Metrics of one glyph in em units, y pointing up.
struct GlyphInfo {
    float adv = 0, xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    float italic = 0;
    float topAccent = NAN; // NaN: the font gives no attachment point
    std::uint32_t sstyGlyph[2] = {0, 0};
    bool loaded = false;
    bool hasKern = false;
    bool sstyLoaded = false;
};

struct GlyphVariant {
    std::uint32_t glyph;
    float advance; // em
};

struct Part {
    std::uint32_t glyph;
    float start, end, full; // connector lengths and full advance, em
    bool extender;
};

// The ways a glyph can grow in one direction: bigger variants, then an assembly.
struct Stretch {
    std::vector<GlyphVariant> variants; // smallest first, the base glyph included
    std::vector<Part> parts;            // empty when there is no assembly
};

struct FontData {
    QString path;
    QByteArray bytes;
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    int upem = 1000;
    float invUpem = 0.001f;
    float minOverlapH = 0, minOverlapV = 0;
    std::array<float, HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT + 1> constants{};

    std::vector<GlyphInfo> glyphs;
    std::array<std::uint32_t, 128> asciiGlyph{};
    std::unordered_map<char32_t, std::uint32_t> cmap; // glyph, 0 = missing
    std::vector<unsigned> sstyLookups;
    std::unordered_map<std::uint64_t, Stretch> stretches;
    // The application thread's raw fonts (another thread keeps its own, see rawFont).
    std::unordered_map<std::uint32_t, QRawFont> rawFonts; // key: pixel size * 64
    QRawFont rawBase;
    std::uint64_t id = 0; // names the font among the threads' own raw fonts

    ~FontData();
    static std::shared_ptr<FontData> load(const QString& path, QString* error);

    float c(hb_ot_math_constant_t k) const { return constants[k]; }
    std::uint32_t glyphFor(char32_t cp);
    const GlyphInfo& info(std::uint32_t glyph);
    std::uint32_t scriptGlyph(std::uint32_t glyph, int level); // ssty alternate, level 1 or 2
    float kern(std::uint32_t glyph, hb_ot_math_kern_t corner, float heightEm);
    const Stretch& stretch(std::uint32_t glyph, bool vertical);
    QRawFont rawFont(float pixelSize);
};

// Fonts tried for characters the math font lacks (CJK in \text, emoji, ...):
// Noto Sans CJK, then the system's general font. Needs a QGuiApplication.
struct FallbackFonts {
    struct Entry {
        QRawFont font; // at a reference size
        std::unordered_map<std::uint32_t, GlyphInfo> glyphs;
        std::unordered_map<std::uint32_t, QRawFont> sized;
    };
    std::vector<Entry> fonts;
    std::unordered_map<char32_t, std::uint32_t> lookupCache; // (font << 24) | glyph, 0 = none
    bool initialised = false;
    int scriptFont =
        -1; // index of the roundhand script font in `fonts`, -1: not loaded yet, -2: none

    static FallbackFonts& instance();
    // Font index (1-based, as in DisplayItem::font) and glyph, or false.
    bool find(char32_t cp, std::uint8_t* font, std::uint32_t* glyph);
    // A letter of the Unicode script alphabet from a font whose script is a
    // roundhand (STIX Math); false when there is none.
    bool findScript(char32_t cp, std::uint8_t* font, std::uint32_t* glyph);
    const GlyphInfo& info(std::uint8_t font, std::uint32_t glyph);
    QRawFont rawFont(std::uint8_t font, float pixelSize);
};

} // namespace texmath::detail

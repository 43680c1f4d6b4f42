#include "font.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>

namespace texmath::detail {

namespace {
constexpr std::uint32_t kUnknown = 0xffffffffu;
constexpr float kFallbackReferencePx = 1000.0f;
} // namespace

namespace {

// Fonts alive in the process; their Qt font engines are dropped when the
// QGuiApplication goes away, so that nothing of Qt's font system outlives it.
std::vector<FontData*>& liveFonts() {
    static auto* fonts = new std::vector<FontData*>;
    return *fonts;
}

void releaseQtFonts() {
    for (FontData* f : liveFonts()) {
        f->rawFonts.clear();
        f->rawBase = QRawFont();
    }
    FallbackFonts& fb = FallbackFonts::instance();
    fb.fonts.clear();
    fb.lookupCache.clear();
    fb.initialised = false;
    fb.scriptFont = -1;
}

void watchApplication() {
    static bool registered = false;
    if (!registered && QCoreApplication::instance()) {
        registered = true;
        qAddPostRoutine(releaseQtFonts);
    }
}

} // namespace

FontData::~FontData() {
    auto& live = liveFonts();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (font)
        hb_font_destroy(font);
    if (face)
        hb_face_destroy(face);
    if (blob)
        hb_blob_destroy(blob);
}

std::shared_ptr<FontData> FontData::load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the font file %1").arg(path);
        return nullptr;
    }
    static std::atomic<std::uint64_t> lastId{0};
    auto d = std::make_shared<FontData>();
    d->id = ++lastId;
    liveFonts().push_back(d.get());
    d->path = path;
    d->bytes = file.readAll();
    d->blob = hb_blob_create(d->bytes.constData(), static_cast<unsigned>(d->bytes.size()),
                             HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    d->face = hb_face_create(d->blob, 0);
    if (!hb_ot_math_has_data(d->face)) {
        if (error)
            *error = QStringLiteral("%1 has no OpenType MATH table").arg(path);
        return nullptr;
    }
    d->font = hb_font_create(d->face);
    d->upem = static_cast<int>(hb_face_get_upem(d->face));
    if (d->upem <= 0)
        d->upem = 1000;
    d->invUpem = 1.0f / static_cast<float>(d->upem);
    hb_font_set_scale(d->font, d->upem, d->upem);
    for (int k = 0; k < static_cast<int>(d->constants.size()); ++k) {
        const auto v = static_cast<float>(
            hb_ot_math_get_constant(d->font, static_cast<hb_ot_math_constant_t>(k)));
        const bool percent = k == HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN ||
                             k == HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN ||
                             k == HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT;
        d->constants[k] = percent ? v / 100.0f : v * d->invUpem;
    }
    // Fonts that leave the script scales out get TeX's usual 70% and 50%.
    if (d->constants[HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN] <= 0)
        d->constants[HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN] = 0.7f;
    if (d->constants[HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN] <= 0)
        d->constants[HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN] = 0.5f;
    d->minOverlapH = hb_ot_math_get_min_connector_overlap(d->font, HB_DIRECTION_LTR) * d->invUpem;
    d->minOverlapV = hb_ot_math_get_min_connector_overlap(d->font, HB_DIRECTION_BTT) * d->invUpem;
    d->glyphs.resize(hb_face_get_glyph_count(d->face));
    d->asciiGlyph.fill(kUnknown);

    hb_set_t* lookups = hb_set_create();
    const hb_tag_t features[] = {HB_TAG('s', 's', 't', 'y'), HB_TAG_NONE};
    hb_ot_layout_collect_lookups(d->face, HB_OT_TAG_GSUB, nullptr, nullptr, features, lookups);
    for (hb_codepoint_t it = HB_SET_VALUE_INVALID; hb_set_next(lookups, &it);)
        d->sstyLookups.push_back(it);
    hb_set_destroy(lookups);
    return d;
}

std::uint32_t FontData::glyphFor(char32_t cp) {
    if (cp < 128) {
        std::uint32_t& g = asciiGlyph[cp];
        if (g == kUnknown) {
            hb_codepoint_t glyph = 0;
            g = hb_font_get_nominal_glyph(font, cp, &glyph) ? glyph : 0;
        }
        return g;
    }
    auto it = cmap.find(cp);
    if (it != cmap.end())
        return it->second;
    hb_codepoint_t glyph = 0;
    const std::uint32_t g = hb_font_get_nominal_glyph(font, cp, &glyph) ? glyph : 0;
    cmap.emplace(cp, g);
    return g;
}

const GlyphInfo& FontData::info(std::uint32_t glyph) {
    if (glyph >= glyphs.size()) {
        static const GlyphInfo empty;
        return empty;
    }
    GlyphInfo& gi = glyphs[glyph];
    if (!gi.loaded) {
        gi.loaded = true;
        gi.adv = hb_font_get_glyph_h_advance(font, glyph) * invUpem;
        hb_glyph_extents_t e{};
        if (hb_font_get_glyph_extents(font, glyph, &e)) {
            gi.xmin = e.x_bearing * invUpem;
            gi.xmax = (e.x_bearing + e.width) * invUpem;
            gi.ymax = e.y_bearing * invUpem;
            gi.ymin = (e.y_bearing + e.height) * invUpem;
        }
        gi.italic = hb_ot_math_get_glyph_italics_correction(font, glyph) * invUpem;
        const hb_position_t ta = hb_ot_math_get_glyph_top_accent_attachment(font, glyph);
        // HarfBuzz answers half the advance when the font has no entry.
        const hb_position_t half = hb_font_get_glyph_h_advance(font, glyph) / 2;
        gi.topAccent = ta != half ? ta * invUpem : NAN;
        for (auto corner : {HB_OT_MATH_KERN_TOP_RIGHT, HB_OT_MATH_KERN_BOTTOM_RIGHT,
                            HB_OT_MATH_KERN_TOP_LEFT, HB_OT_MATH_KERN_BOTTOM_LEFT}) {
            unsigned count = 0;
            if (hb_ot_math_get_glyph_kernings(font, glyph, corner, 0, &count, nullptr) > 0)
                gi.hasKern = true;
        }
    }
    return gi;
}

std::uint32_t FontData::scriptGlyph(std::uint32_t glyph, int level) {
    if (level <= 0 || glyph >= glyphs.size() || sstyLookups.empty())
        return glyph;
    GlyphInfo& gi = glyphs[glyph];
    if (!gi.sstyLoaded) {
        gi.sstyLoaded = true;
        gi.sstyGlyph[0] = gi.sstyGlyph[1] = glyph;
        for (unsigned lookup : sstyLookups) {
            hb_codepoint_t alts[2] = {0, 0};
            unsigned count = 2;
            hb_ot_layout_lookup_get_glyph_alternates(face, lookup, glyph, 0, &count, alts);
            if (count >= 1) {
                gi.sstyGlyph[0] = alts[0];
                gi.sstyGlyph[1] = count >= 2 ? alts[1] : alts[0];
                break;
            }
        }
    }
    return gi.sstyGlyph[std::min(level, 2) - 1];
}

float FontData::kern(std::uint32_t glyph, hb_ot_math_kern_t corner, float heightEm) {
    return hb_ot_math_get_glyph_kerning(font, glyph, corner,
                                        static_cast<hb_position_t>(heightEm * upem)) *
           invUpem;
}

const Stretch& FontData::stretch(std::uint32_t glyph, bool vertical) {
    const std::uint64_t key = (std::uint64_t(glyph) << 1) | (vertical ? 1 : 0);
    auto it = stretches.find(key);
    if (it != stretches.end())
        return it->second;
    Stretch s;
    const hb_direction_t dir = vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR;
    hb_ot_math_glyph_variant_t vars[32];
    unsigned count = 32;
    hb_ot_math_get_glyph_variants(font, glyph, dir, 0, &count, vars);
    for (unsigned i = 0; i < count; ++i)
        s.variants.push_back({vars[i].glyph, vars[i].advance * invUpem});
    hb_ot_math_glyph_part_t parts[16];
    unsigned partCount = 16;
    hb_position_t italic = 0;
    hb_ot_math_get_glyph_assembly(font, glyph, dir, 0, &partCount, parts, &italic);
    for (unsigned i = 0; i < partCount; ++i)
        s.parts.push_back({parts[i].glyph, parts[i].start_connector_length * invUpem,
                           parts[i].end_connector_length * invUpem, parts[i].full_advance * invUpem,
                           (parts[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0});
    return stretches.emplace(key, std::move(s)).first->second;
}

// The same font as the system's font database has it, when it has it (else `fromData`): Qt's
// PDF writer embeds only fonts it knows by their file and draws the others as outlines, which
// are not text. The tables "head" and "maxp" tell that it is the very same font.
static QRawFont systemInstance(const QRawFont& fromData) {
    if (!fromData.isValid() || !QFontDatabase::hasFamily(fromData.familyName()))
        return fromData;
    QFont font(fromData.familyName());
    font.setStyleName(fromData.styleName());
    font.setPixelSize(qMax(1, qRound(fromData.pixelSize())));
    font.setHintingPreference(QFont::PreferNoHinting);
    QRawFont system = QRawFont::fromFont(font);
    if (!system.isValid() || system.fontTable("head") != fromData.fontTable("head") ||
        system.fontTable("maxp") != fromData.fontTable("maxp"))
        return fromData;
    system.setPixelSize(fromData.pixelSize());
    return system;
}

QRawFont FontData::rawFont(float pixelSize) {
    const auto key = static_cast<std::uint32_t>(std::lround(pixelSize * 64));
    // A raw font belongs to the thread that made it, and one made by a thread that has ended
    // cannot be drawn with. The ones kept with the font are the application thread's, which
    // draws; a thread of its own that lays formulas out (and draws them itself) keeps its
    // own raw fonts, made the same way, which go with it.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        thread_local std::map<std::uint64_t, QRawFont> ownBase;
        thread_local std::map<std::pair<std::uint64_t, std::uint32_t>, QRawFont> own;
        auto [sized, added] = own.try_emplace({id, key});
        if (added) {
            QRawFont& base = ownBase[id];
            if (!base.isValid())
                base = systemInstance(QRawFont(bytes, pixelSize, QFont::PreferNoHinting));
            sized->second = base;
            sized->second.setPixelSize(pixelSize);
        }
        return sized->second;
    }
    auto it = rawFonts.find(key);
    if (it != rawFonts.end())
        return it->second;
    watchApplication();
    if (!rawBase.isValid())
        rawBase = systemInstance(QRawFont(bytes, pixelSize, QFont::PreferNoHinting));
    QRawFont f = rawBase;
    f.setPixelSize(pixelSize);
    rawFonts.emplace(key, f);
    return f;
}

FallbackFonts& FallbackFonts::instance() {
    static auto* fonts = new FallbackFonts; // never destroyed, see releaseQtFonts()
    return *fonts;
}

bool FallbackFonts::find(char32_t cp, std::uint8_t* font, std::uint32_t* glyph) {
    if (!qGuiApp)
        return false;
    if (!initialised) {
        initialised = true;
        watchApplication();
        const QStringList families = {
            QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
            QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()};
        for (const QString& family : families) {
            QFont f(family);
            f.setPixelSize(static_cast<int>(kFallbackReferencePx));
            QRawFont raw = QRawFont::fromFont(f);
            if (raw.isValid() && fonts.size() < 200)
                fonts.push_back({raw, {}, {}});
        }
    }
    auto it = lookupCache.find(cp);
    if (it == lookupCache.end()) {
        std::uint32_t found = 0;
        for (std::size_t i = 0; i < fonts.size() && !found; ++i) {
            const QRawFont& raw = fonts[i].font;
            if (!raw.supportsCharacter(cp))
                continue;
            char32_t ucs4[1] = {cp};
            const QString s = QString::fromUcs4(ucs4, 1);
            const QList<quint32> idx = raw.glyphIndexesForString(s);
            if (!idx.isEmpty() && idx.first() != 0 && idx.first() < (1u << 24))
                found = (std::uint32_t(i + 1) << 24) | idx.first();
        }
        it = lookupCache.emplace(cp, found).first;
    }
    if (!it->second)
        return false;
    *font = static_cast<std::uint8_t>(it->second >> 24);
    *glyph = it->second & 0xffffffu;
    return true;
}

bool FallbackFonts::findScript(char32_t cp, std::uint8_t* font, std::uint32_t* glyph) {
    if (!qGuiApp)
        return false;
    if (scriptFont == -1) {
        scriptFont = -2;
        watchApplication();
        QRawFont raw(QStringLiteral(TEXMATH_SCRIPT_FONT), kFallbackReferencePx,
                     QFont::PreferNoHinting);
        if (raw.isValid() && raw.supportsCharacter(cp) && fonts.size() < 200) {
            fonts.push_back({raw, {}, {}});
            scriptFont = static_cast<int>(fonts.size()) - 1;
        }
    }
    if (scriptFont < 0)
        return false;
    char32_t ucs4[1] = {cp};
    const QList<quint32> idx =
        fonts[scriptFont].font.glyphIndexesForString(QString::fromUcs4(ucs4, 1));
    if (idx.isEmpty() || idx.first() == 0)
        return false;
    *font = static_cast<std::uint8_t>(scriptFont + 1);
    *glyph = idx.first();
    return true;
}

const GlyphInfo& FallbackFonts::info(std::uint8_t font, std::uint32_t glyph) {
    static const GlyphInfo empty;
    if (font == 0 || font > fonts.size())
        return empty;
    Entry& e = fonts[font - 1];
    auto it = e.glyphs.find(glyph);
    if (it != e.glyphs.end())
        return it->second;
    GlyphInfo gi;
    gi.loaded = true;
    const QList<QPointF> adv = e.font.advancesForGlyphIndexes(QList<quint32>{glyph});
    const float inv = 1.0f / kFallbackReferencePx;
    gi.adv = adv.isEmpty() ? 0.0f : static_cast<float>(adv.first().x()) * inv;
    const QRectF r = e.font.boundingRect(glyph);
    gi.xmin = static_cast<float>(r.left()) * inv;
    gi.xmax = static_cast<float>(r.right()) * inv;
    gi.ymax = static_cast<float>(-r.top()) * inv;
    gi.ymin = static_cast<float>(-r.bottom()) * inv;
    return e.glyphs.emplace(glyph, gi).first->second;
}

QRawFont FallbackFonts::rawFont(std::uint8_t font, float pixelSize) {
    if (font == 0 || font > fonts.size())
        return {};
    Entry& e = fonts[font - 1];
    const auto key = static_cast<std::uint32_t>(std::lround(pixelSize * 64));
    auto it = e.sized.find(key);
    if (it != e.sized.end())
        return it->second;
    QRawFont f = e.font;
    f.setPixelSize(pixelSize);
    e.sized.emplace(key, f);
    return f;
}

} // namespace texmath::detail

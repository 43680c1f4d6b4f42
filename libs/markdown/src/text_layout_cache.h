#pragma once

// Laid-out stretches of text kept for the next layout of the same text. Shaping the text
// (HarfBuzz inside QTextLayout) is most of what laying out an answer costs, and the same
// answer is laid out again and again at the same width: each time the card grid makes its
// card anew as it scrolls into view, when a screen showing it is opened again, when the
// history is filtered. A stretch laid out for the same text, formats, font, width and
// inline objects comes out the same, so the finished QTextLayout is shared instead.

#include <QFont>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillora::markdown::detail {

// An inline object's character in the text and the height it gives its line.
struct ObjectSlot {
    int position = 0;
    qreal ascent = 0;
    qreal descent = 0;
    bool operator==(const ObjectSlot&) const = default;
};

// Everything a stretch's layout depends on.
struct TextLayoutKey {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QFont font;
    qreal width = 0;
    int alignment = 0;
    qreal lineGap = 0;
    std::vector<ObjectSlot> objects;
    bool operator==(const TextLayoutKey&) const = default;
};

size_t qHash(const TextLayoutKey& key, size_t seed = 0) noexcept;

// A laid-out stretch, immutable once made: its lines are positioned, relative to its
// top-left corner.
struct LaidOutText {
    std::shared_ptr<QTextLayout> layout;
    qreal height = 0;
    qreal firstAscent = 0;                      // of the first line (with its objects)
    qreal naturalWidth = 0;                     // of the widest line
    std::vector<std::pair<qreal, qreal>> bands; // per line: top and bottom
    // Per object of the key: its line's y and ascent and its x in the line; none when its
    // character is on no line.
    struct Place {
        qreal x = 0;
        qreal lineY = 0;
        qreal lineAscent = 0;
    };
    std::vector<std::optional<Place>> objectPlaces;
};

// The stretch for `key`: the one kept, or made by `make` (and kept, on the GUI thread, up to
// a bound on the characters held; other threads do not share).
std::shared_ptr<const LaidOutText>
laidOutText(TextLayoutKey key, const std::function<LaidOutText(const TextLayoutKey&)>& make);

// Whether stretches are kept on this thread (the GUI thread), and whether the one for `key`
// is.
bool keepsLaidOutText();
bool isKept(const TextLayoutKey& key);

// Forgets the kept stretches.
void clearTextLayoutCache();

} // namespace quillora::markdown::detail

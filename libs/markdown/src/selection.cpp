// Text selection over a laid-out answer: from a point to a position, the word at a
// point, the text between two positions as it is copied, and the rectangles that show it.

#include "layout_data.h"

#include <QTextLine>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillora::markdown {

using detail::DisplayPiece;
using detail::PlacedBlock;
using detail::Segment;
using detail::TextPiece;

namespace {

// Offsets in a text segment count the UTF-16 units of its layout's text, so an inline object's
// character counts as one. A display formula has length 1: offset 0 lies before it and 1 after it,
// so it is selected whole or not at all.
int lengthOf(const PlacedBlock& block, const Segment& segment) {
    return segment.kind == Segment::Text
               ? int(block.box->texts[size_t(segment.index)].layout->text().size())
               : 1;
}

QRectF displayRect(const DisplayPiece& piece) {
    // A piece with a wideId takes the rectangle stored in its strip. For the others the rectangle
    // is built around the baseline: with the baseline at y 50, an ascent of 12 and a descent of 5,
    // it runs from 38 to 55.
    if (piece.wideId >= 0)
        return piece.strip;
    return QRectF(piece.baseline.x(), piece.baseline.y() - piece.formula.ascent(),
                  piece.formula.width(), piece.formula.ascent() + piece.formula.descent());
}

QRectF textRect(const TextPiece& piece) {
    const QRectF bounds = piece.layout->boundingRect();
    // The height comes from the line bands, not from the layout's bounds, so hit testing uses the
    // same vertical extents as the selection rectangles. Without bands the rectangle has no height
    // and sits at the piece's top.
    const qreal top = piece.lineBands.empty() ? 0 : piece.lineBands.front().first;
    const qreal bottom = piece.lineBands.empty() ? 0 : piece.lineBands.back().second;
    // As wide as the width it was laid out for, or its longest line where that is longer.
    const qreal width =
        std::min(bounds.width(), std::max(piece.width, piece.layout->maximumWidth()));
    return QRectF(piece.pos.x() + bounds.left(), piece.pos.y() + top, width, bottom - top);
}

QRectF segmentRect(const PlacedBlock& block, const Segment& segment) {
    return segment.kind == Segment::Text ? textRect(block.box->texts[size_t(segment.index)])
                                         : displayRect(block.box->displays[size_t(segment.index)]);
}

// The line of a text piece that a height (relative to the piece) falls on: lines meet
// halfway between their bands.
int lineAtY(const TextPiece& piece, qreal y) {
    const auto& bands = piece.lineBands;
    for (size_t i = 0; i + 1 < bands.size(); ++i)
        if (y < (bands[i].second + bands[i + 1].first) / 2)
            return int(i);
    return int(bands.size()) - 1;
}

bool isObjectAt(const TextPiece& piece, int position) {
    return std::any_of(piece.objectSources.begin(), piece.objectSources.end(),
                       [&](const auto& source) { return source.first == position; });
}

bool isWordChar(const TextPiece& piece, int position) {
    const QString& text = piece.layout->text();
    // Positions outside the text count as not in a word. The loops in wordAt rely on this: they
    // probe one position past either end and have no bounds check of their own.
    if (position < 0 || position >= text.size() || isObjectAt(piece, position))
        return false;
    const QChar c = text[position];
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

// The block holding segment `g` (of the layout's `data`) and the segment's number there.
std::pair<const PlacedBlock*, int> locate(const AnswerLayout::Data& data, int g) {
    // Passes over the blocks whose segments all come before g. A block with firstSegment 3 and two
    // segments holds 3 and 4, so it is passed over for g = 5, as is an empty block with
    // firstSegment 5. Callers must give a g from 0 to segmentCount() - 1, because the result is
    // used unchecked.
    const size_t i = detail::firstNotBefore(data.blockCount(), [&](size_t b) {
        const PlacedBlock& placed = data.block(b);
        return placed.firstSegment + int(placed.box->segments.size()) <= g;
    });
    const PlacedBlock& placed = data.block(i);
    return {&placed, g - placed.firstSegment};
}

// Gives blockCount() when y lies below the last block, so callers must compare the result before
// they use it as an index.
size_t firstBlockReaching(const AnswerLayout::Data& data, qreal y) {
    return detail::firstNotBefore(data.blockCount(),
                                  [&](size_t b) { return data.block(b).box->bottom < y; });
}

} // namespace

TextPosition AnswerLayout::endPosition() const {
    const int count = d ? d->segmentCount() : 0;
    if (count == 0)
        return {};
    const auto [placed, local] = locate(*d, count - 1);
    return {count - 1, lengthOf(*placed, placed->box->segments[size_t(local)])};
}

TextPosition AnswerLayout::positionAt(const QPointF& point) const {
    if (!d || d->segmentCount() == 0)
        return {};
    // The first block that reaches down to the point and holds text.
    size_t at = firstBlockReaching(*d, point.y());
    // Blocks without segments have no positions, so a point on one goes on to the next block that
    // has some.
    while (at < d->blockCount() && d->block(at).box->segments.empty())
        ++at;
    if (at == d->blockCount())
        return endPosition();
    const PlacedBlock& block = d->block(at);
    // Its segment nearest to the point: first up and down, then sideways (table cells).
    size_t best = 0;
    qreal bestDy = std::numeric_limits<qreal>::max();
    qreal bestDx = bestDy;
    for (size_t i = 0; i < block.box->segments.size(); ++i) {
        const QRectF r = segmentRect(block, block.box->segments[i]);
        const qreal dy = std::max<qreal>({0, r.top() - point.y(), point.y() - r.bottom()});
        const qreal dx = std::max<qreal>({0, r.left() - point.x(), point.x() - r.right()});
        // Vertical distance decides first. Cells of one table row that the point is level with all
        // have dy 0, so there dx picks the cell. On a full tie the earlier segment stays.
        if (dy < bestDy || (dy == bestDy && dx < bestDx)) {
            best = i;
            bestDy = dy;
            bestDx = dx;
        }
    }
    const Segment& segment = block.box->segments[best];
    const int number = block.firstSegment + int(best);
    if (segment.kind == Segment::Display) {
        const QRectF r = segmentRect(block, segment);
        // The left half of a formula means before it, the right half after it.
        return {number, point.x() < r.center().x() ? 0 : 1};
    }
    const TextPiece& piece = block.box->texts[size_t(segment.index)];
    const QTextLine line = piece.layout->lineAt(lineAtY(piece, point.y() - piece.pos.y()));
    if (!line.isValid())
        return {number, 0};
    int offset = line.xToCursor(point.x() - piece.pos.x());
    // After the last character of a line that ends in a line break means before the break.
    const int lineEnd = line.textStart() + line.textLength();
    // For "ab", a line separator and "cd", a point far right on the first line gives offset 3,
    // which is already the start of the second line; stepping back gives 2. The check against
    // textStart() keeps the look at offset - 1 within this line.
    if (offset == lineEnd && offset > line.textStart() &&
        piece.layout->text()[offset - 1] == QChar::LineSeparator)
        --offset;
    return {number, offset};
}

std::pair<TextPosition, TextPosition> AnswerLayout::wordAt(const QPointF& point) const {
    const TextPosition at = positionAt(point);
    if (!d || d->segmentCount() == 0)
        return {at, at};
    const auto [placed, local] = locate(*d, at.segment);
    const PlacedBlock& block = *placed;
    const Segment& segment = block.box->segments[size_t(local)];
    if (segment.kind == Segment::Display)
        return {{at.segment, 0}, {at.segment, 1}};
    const TextPiece& piece = block.box->texts[size_t(segment.index)];
    const int length = int(piece.layout->text().size());
    if (length == 0)
        return {at, at};
    // The character under the point: the one after the position unless only the one
    // before it belongs to a word.
    int c = at.offset;
    // In "foo bar", offset 3 is the space after "foo": it is no word character but the one before
    // it is, so c becomes 2 and the word is 0 to 3. At offset 4 the "b" itself counts, which gives
    // 4 to 7. At the text's end, c moves to the last character.
    if (c >= length || (!isWordChar(piece, c) && isWordChar(piece, c - 1)))
        c = std::max(0, c - 1);
    // A space, a punctuation mark or an inline object is selected as a single character.
    if (!isWordChar(piece, c))
        return {{at.segment, c}, {at.segment, c + 1}};
    int start = c;
    int end = c + 1;
    while (isWordChar(piece, start - 1))
        --start;
    while (isWordChar(piece, end))
        ++end;
    return {{at.segment, start}, {at.segment, end}};
}

QString AnswerLayout::textBetween(TextPosition from, TextPosition to) const {
    if (!d || d->segmentCount() == 0)
        return {};
    // The ends may come in either order, as when a selection is dragged backwards.
    if (to < from)
        std::swap(from, to);
    // When to.segment lies past the last segment, no g equals it, so the last segment is taken to
    // its full length.
    const int last = std::min(to.segment, d->segmentCount() - 1);
    QString out;
    for (int g = std::max(0, from.segment); g <= last; ++g) {
        const auto [placed, local] = locate(*d, g);
        const PlacedBlock& block = *placed;
        const Segment& segment = block.box->segments[size_t(local)];
        const int length = lengthOf(block, segment);
        const int a = g == from.segment ? std::clamp(from.offset, 0, length) : 0;
        const int b = g == to.segment ? std::clamp(to.offset, 0, length) : length;
        // Skipping here, before the separator is added, keeps a selection that ends at offset 0 of
        // the next segment from gaining a trailing separator.
        if (a >= b)
            continue;
        // A separator belongs to what follows it: the block's own before its first segment, the
        // segment's before the others. The first text copied gets none.
        if (!out.isEmpty())
            out += local == 0 ? block.separator : segment.separator;
        if (segment.kind == Segment::Display) {
            out += block.box->displays[size_t(segment.index)].source;
            continue;
        }
        const TextPiece& piece = block.box->texts[size_t(segment.index)];
        const QString& text = piece.layout->text();
        auto object = piece.objectSources.begin();
        for (int i = a; i < b; ++i) {
            // One forward walk serves the whole range, which needs objectSources in ascending
            // order of position. Objects before a are passed over on the first round.
            while (object != piece.objectSources.end() && object->first < i)
                ++object;
            if (object != piece.objectSources.end() && object->first == i)
                out += object->second;
            else if (text[i] == QChar::LineSeparator)
                out += u'\n';
            else
                out += text[i];
        }
    }
    return out;
}

QList<QRectF> AnswerLayout::selectionRects(TextPosition from, TextPosition to,
                                           const QRectF& clip) const {
    QList<QRectF> rects;
    if (!d || d->segmentCount() == 0 || from == to)
        return rects;
    if (to < from)
        std::swap(from, to);
    // Only blocks that touch the clip's height are visited, which relies on the blocks being
    // ordered from top to bottom.
    for (size_t b = firstBlockReaching(*d, clip.top());
         b < d->blockCount() && d->block(b).box->top <= clip.bottom(); ++b) {
        const PlacedBlock& block = d->block(b);
        for (size_t local = 0; local < block.box->segments.size(); ++local) {
            const int g = block.firstSegment + int(local);
            if (g < from.segment)
                continue;
            // Segment numbers rise from block to block, so nothing after this one can be selected.
            if (g > to.segment)
                return rects;
            const Segment& segment = block.box->segments[local];
            const int length = lengthOf(block, segment);
            const int a = g == from.segment ? std::clamp(from.offset, 0, length) : 0;
            const int b = g == to.segment ? std::clamp(to.offset, 0, length) : length;
            if (a >= b)
                continue;
            if (segment.kind == Segment::Display) {
                const QRectF r = displayRect(block.box->displays[size_t(segment.index)]);
                if (r.intersects(clip))
                    rects.append(r);
                continue;
            }
            const TextPiece& piece = block.box->texts[size_t(segment.index)];
            const QTextLayout& layout = *piece.layout;
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                const int start = std::max(a, line.textStart());
                const int end = std::min(b, line.textStart() + line.textLength());
                if (start >= end)
                    continue;
                // lineBands is indexed by line number, so it must hold one band for each line of
                // the layout.
                const auto [top, bottom] = piece.lineBands[size_t(i)];
                const qreal x1 = line.cursorToX(start);
                // An empty line (a line break alone) still shows that it is selected.
                const qreal x2 = std::max(line.cursorToX(end), x1 + 4);
                const QRectF r(piece.pos.x() + x1, piece.pos.y() + top, x2 - x1, bottom - top);
                if (r.intersects(clip))
                    rects.append(r);
            }
        }
    }
    return rects;
}

} // namespace quillora::markdown

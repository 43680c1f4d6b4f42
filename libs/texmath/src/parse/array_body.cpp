// The rows and cells of arrays, alignments and the formula itself: cells split at
// &, rows at \\ (with extra space [2pt]), rules from \hline, and the tags and
// numbers of the lines.
#include "parse/parser_core.h"

#include <algorithm>
#include <vector>

namespace texmath::detail {

namespace {

// Both limits bound the grid: rows are padded to the widest one at the end, so an array holds at
// most 2000 * 64 = 128000 item slots, however long the input is.
constexpr std::size_t kMaxColumns = 64;
constexpr std::size_t kMaxRows = 2000;

} // namespace

// The tag becomes a text-mode list of its own, so it is set as text whatever the line around it
// is. The content goes in as a single node, between upright parentheses when parens is set.
Node* Parser::tagText(Node* content, bool parens) {
    Node* tag = makeList();
    tag->flags |= kTextMode;
    if (parens)
        tag->items.push_back(makeText(U"(", Variant::Rm));
    tag->items.push_back(content);
    if (parens)
        tag->items.push_back(makeText(U")", Variant::Rm));
    return tag;
}

// The tag of the line just finished (explicit, or the next number), and a fresh
// start for the next line.
Node* Parser::takeRowTag(bool automatic) {
    Node* tag = rowTag;
    // An explicit tag wins, and the counter moves only when a number is really handed out. With
    // nextNumber at 3, a tagged line between two plain ones gives (3), the tag, (4).
    if (!tag && automatic && !rowNoTag) {
        const int number = nextNumber++;
        std::u32string digits;
        for (const QChar ch : QString::number(number))
            digits.push_back(ch.unicode());
        Node* text = makeList();
        text->flags |= kTextMode;
        text->items.push_back(makeText(digits, Variant::Rm));
        tag = tagText(text, true);
    }
    // Both marks belong to one line only. Left set, they would carry over to the next line.
    rowTag = nullptr;
    rowNoTag = false;
    return tag;
}

void Parser::parseArrayBody(Node* arr, unsigned endStop, Numbering numbering) {
    // Environments without numbers leave \tag to the line they sit on.
    const bool numbers = numbering != Numbering::None;
    const bool perRow = numbering == Numbering::Rows || numbering == Numbering::RowsAuto;
    const bool automatic = numbering == Numbering::RowsAuto || numbering == Numbering::WholeAuto;
    // An environment with numbers can sit inside a line that already has a tag or a no-number
    // mark. The outer marks are put aside here and restored once the inner rows are done.
    Node* const outerTag = rowTag;
    const bool outerNoTag = rowNoTag;
    if (numbers) {
        rowTag = nullptr;
        rowNoTag = false;
    }
    std::vector<Node*> tags;
    std::vector<std::vector<Node*>> rows;
    std::vector<std::uint8_t> hlines;
    std::vector<float> gaps;
    std::vector<Node*> row;
    std::uint8_t pendingLines = 0;
    bool rowStart = true;
    bool cut = false;
    const bool leadingOrd = arr->arrayKind == ArrayKind::Aligned;
    while (true) {
        skipSpace();
        if (rowStart) {
            while (true) {
                const auto cs = peekCs();
                if (cs != U"hline" && cs != U"hdashline")
                    break;
                readCs();
                skipSpace();
                // Rules past the eighth are still read, so they don't end up in the first cell,
                // but they are no longer counted.
                if (pendingLines < 8)
                    ++pendingLines;
            }
            // The entry goes in before the row is known to be kept. Each path below that drops the
            // row must pop it again, or the rules shift against the rows.
            hlines.push_back(pendingLines);
            pendingLines = 0;
            rowStart = false;
        }
        unsigned stopped = 0;
        // A font switch inside a cell ends with that cell.
        const Variant saved = variant;
        Node* cell = parseList(StopAmp | StopNewline | endStop | StopEnd, &stopped);
        variant = saved;
        // row.size() is the index of the cell about to be added, so in a &= b & c &= d the cells 1
        // and 3, the right-hand ones of each pair, get the flag.
        if (leadingOrd && row.size() % 2 == 1)
            cell->flags |= kLeadingOrd;
        // Cells over the limit are parsed all the same, which moves pos on to the real end of the
        // body. They are just not stored, and cut keeps the error to one per array.
        if (row.size() < kMaxColumns && rows.size() < kMaxRows) {
            row.push_back(cell);
        } else if (!cut) {
            cut = true;
            out->errors.push_back(QStringLiteral("array larger than %1 rows of %2 columns, cut")
                                      .arg(kMaxRows)
                                      .arg(kMaxColumns));
        }
        if (stopped == StopAmp) {
            ++pos;
            continue;
        }
        if (stopped == StopNewline) {
            readCs();
            if (peek() == '*')
                ++pos;
            float gap = 0;
            skipSpace();
            if (peek() == '[') {
                ++pos;
                readDimension(&gap, false);
                // Anything left between the dimension and the ] is skipped; without a ] this runs
                // to the end of the input.
                while (!atEnd() && s[pos] != ']')
                    ++pos;
                if (!atEnd())
                    ++pos;
            }
            if (!row.empty()) {
                rows.push_back(std::move(row));
                gaps.push_back(gap);
                if (perRow)
                    tags.push_back(takeRowTag(automatic));
            } else {
                // The row can be empty here only when kMaxRows was reached and its cells were
                // dropped, so its rule entry goes too.
                hlines.pop_back();
            }
            // A moved-from vector has no specified content, so it is emptied before reuse.
            row.clear();
            rowStart = true;
            continue;
        }
        if (!row.empty() || rows.empty()) {
            if (row.empty())
                row.push_back(makeList());
            rows.push_back(std::move(row));
            gaps.push_back(0);
        } else {
            hlines.pop_back();
        }
        break;
    }
    // A final \\ before the end leaves an empty last row: drop it, keeping its rules.
    if (rows.size() > 1 && rows.back().size() == 1 && rows.back()[0]->items.empty() &&
        !rows.back()[0]->sup && !rows.back()[0]->sub) {
        const std::uint8_t lines = hlines.back();
        rows.pop_back();
        hlines.pop_back();
        gaps.pop_back();
        hlines.push_back(lines);
        // A \tag written after that last \\ belongs to the line before.
        if (perRow && rowTag && !tags.empty() && tags.size() >= rows.size() && !tags.back())
            tags.back() = rowTag;
        rowTag = nullptr;
    } else {
        // hlines ends up one longer than rows: entry i is the rules above row i, and the last
        // entry those below the array.
        hlines.push_back(0);
        if (perRow)
            tags.push_back(takeRowTag(automatic));
    }
    // The environment as a whole has one tag at most, held by its last row: three rows give null,
    // null, tag. It is taken once, so at most one number is used up.
    if (numbering == Numbering::Whole || numbering == Numbering::WholeAuto) {
        tags.assign(rows.size(), nullptr);
        if (!tags.empty())
            tags.back() = takeRowTag(automatic);
    }
    if (numbers) {
        rowTag = outerTag;
        rowNoTag = outerNoTag;
        if (std::any_of(tags.begin(), tags.end(), [](Node* t) { return t != nullptr; })) {
            arr->c = makeList();
            arr->c->items.assign(tags.begin(), tags.end());
            // tags can be one too long when the last row was dropped at the limit. arr->c is set
            // only if some row has a tag, and then matches the rows one to one.
            arr->c->items.resize(rows.size(), nullptr);
        }
    }
    std::size_t cols = 1;
    for (const auto& r : rows)
        cols = std::max(cols, r.size());
    arr->iv = static_cast<std::int16_t>(cols);
    for (auto& r : rows) {
        for (std::size_t i = 0; i < cols; ++i)
            arr->items.push_back(i < r.size() ? r[i] : nullptr);
    }
    arr->hlines.assign(hlines.begin(), hlines.end());
    arr->rowGaps.assign(gaps.begin(), gaps.end());
}

} // namespace texmath::detail

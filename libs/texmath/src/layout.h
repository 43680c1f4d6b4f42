// Node tree to display list, following TeX's rules for math typesetting with
// the parameters of the font's OpenType MATH table.
#pragma once

#include "ast.h"
#include "font.h"

#include <texmath/texmath.h>

#include <vector>

namespace texmath::detail {

struct LayoutParams {
    float pixelSize = 16;
    bool display = true;
    QRgb color = 0xff000000;
    QRgb errorColor = 0xffcc0000;
    float devicePixelRatio = 1;
};

struct LayoutResult {
    std::vector<DisplayItem> items;
    float width = 0, ascent = 0, descent = 0;
    QRectF ink;
    // Equation numbers (items marked `number`): their column's width and right end, and
    // the width of the formula without them.
    float numbersWidth = 0, numbersRight = 0, bodyWidth = 0;
    int numbersCount = 0;
    QRectF numbersInk;
};

void layoutFormula(const ParseResult& parsed, FontData& font, const LayoutParams& params,
                   LayoutResult* result);

} // namespace texmath::detail

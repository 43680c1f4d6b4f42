#include "formula_box.h"

#include <QPainter>

#include <texmath/texmath.h>

namespace quillora::markdown::detail {

struct FormulaBox::Impl {
    texmath::Formula formula;
};

FormulaBox FormulaBox::layout(const QString& tex, bool display, qreal pixelSize,
                              const QColor& color, qreal devicePixelRatio, int firstNumber) {
    FormulaBox box;
    if (tex.trimmed().isEmpty())
        return box; // an empty formula draws nothing
    texmath::Options options;
    options.pixelSize = pixelSize;
    options.style = display ? texmath::Style::Display : texmath::Style::Inline;
    options.devicePixelRatio = devicePixelRatio;
    options.color = color;
    options.firstEquationNumber = firstNumber;
    const texmath::Formula f = texmath::FormulaCache::global().get(tex, options);
    box.m_width = f.width();
    box.m_ascent = f.ascent();
    box.m_descent = f.descent();
    box.m_numbers = f.equationNumbers();
    box.m_numbersWidth = f.numbersWidth();
    box.m_bodyWidth = f.bodyWidth();
    box.m_numbersCount = f.numbersCount();
    box.m_numbersInk = f.numbersInk();
    box.m_impl = std::make_shared<const Impl>(Impl{f});
    return box;
}

void FormulaBox::draw(QPainter* painter, QPointF baselineOrigin, qreal numbersRight,
                      qreal numbersDown) const {
    if (!m_impl)
        return;
    if (numbersRight >= 0)
        m_impl->formula.draw(painter, baselineOrigin, numbersRight, numbersDown);
    else
        m_impl->formula.draw(painter, baselineOrigin);
}

} // namespace quillora::markdown::detail

/*
 * Measures one TeX formula and paints it at a baseline, with two builds of the same interface
 * chosen by QUILLORA_HAVE_TEXMATH. In both, layout() fills the metrics and stores what draw()
 * needs in a shared, constant Impl, so copies of a box paint from the same data. A blank source
 * leaves the Impl null, and draw() then paints nothing.
 */
#include "formula_box.h"

#include <QPainter>

#ifdef QUILLORA_HAVE_TEXMATH
#include <texmath/texmath.h>
#else
#include <QFontMetricsF>
#endif

namespace quillora::markdown::detail {

#ifdef QUILLORA_HAVE_TEXMATH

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

#else

struct FormulaBox::Impl {
    QString text;
    QFont font;
    QColor color;
};

FormulaBox FormulaBox::layout(const QString& tex, bool, qreal pixelSize, const QColor& color, qreal,
                              int) {
    FormulaBox box;
    if (tex.trimmed().isEmpty())
        return box;
    QFont font(QStringLiteral("serif"));
    // At least 1, because Qt does not accept a pixel size of 0: a size of 0.4 rounds to 0 and
    // becomes 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setItalic(true);
    const QFontMetricsF fm(font);
    box.m_width = fm.horizontalAdvance(tex);
    box.m_ascent = fm.ascent();
    box.m_descent = fm.descent();
    // There is no column of equation numbers here, so the body is the whole width and the number
    // metrics stay 0.
    box.m_bodyWidth = box.m_width;
    box.m_impl = std::make_shared<const Impl>(Impl{tex, font, color});
    return box;
}

void FormulaBox::draw(QPainter* painter, QPointF baselineOrigin, qreal, qreal) const {
    if (!m_impl)
        return;
    // The painter belongs to the caller, so its font and pen are put back afterwards.
    painter->save();
    painter->setFont(m_impl->font);
    painter->setPen(m_impl->color);
    painter->drawText(baselineOrigin, m_impl->text);
    painter->restore();
}

#endif

} // namespace quillora::markdown::detail

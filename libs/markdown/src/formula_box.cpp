#include "formula_box.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>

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
    // The process-wide cache is the GUI thread's: a laid-out formula holds the fonts of the
    // thread that laid it out, which go when that thread ends, so a formula another thread
    // kept there would be drawn with fonts gone. Other threads lay out their own.
    const QCoreApplication* app = QCoreApplication::instance();
    const bool guiThread = app && QThread::currentThread() == app->thread();
    const texmath::Formula f = guiThread ? texmath::FormulaCache::global().get(tex, options)
                                         : texmath::Formula::layout(tex, options);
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

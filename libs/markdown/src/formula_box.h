#pragma once

// One formula as the layout sees it: a box with a baseline, drawn at a point.
// Formulas are laid out by texmath (and cached there); without texmath the
// TeX source is drawn as italic text.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>

class QPainter;

namespace quillora::markdown::detail {

class FormulaBox {
public:
    // firstNumber: the number of the formula's first automatic equation number.
    static FormulaBox layout(const QString& tex, bool display, qreal pixelSize, const QColor& color,
                             qreal devicePixelRatio, int firstNumber = 1);

    bool isEmpty() const { return m_width <= 0 && m_ascent + m_descent <= 0; }
    qreal width() const { return m_width; }
    qreal ascent() const { return m_ascent; }
    qreal descent() const { return m_descent; }
    // How many automatic equation numbers the formula used.
    int equationNumbers() const { return m_numbers; }
    // The column of equation numbers at the formula's right end (0: none) and the
    // width of the formula without it and the gap before it.
    qreal numbersWidth() const { return m_numbersWidth; }
    qreal bodyWidth() const { return m_bodyWidth; }
    // How many numbers that column holds, and their ink (relative to the baseline origin).
    int numbersCount() const { return m_numbersCount; }
    QRectF numbersInk() const { return m_numbersInk; }
    // Draws the formula; with numbersRight >= 0 the right end of its equation numbers
    // is there (relative to baselineOrigin) and they are moved down by numbersDown,
    // else they follow the formula.
    void draw(QPainter* painter, QPointF baselineOrigin, qreal numbersRight = -1,
              qreal numbersDown = 0) const;

    struct Impl;

private:
    qreal m_width = 0;
    qreal m_ascent = 0;
    qreal m_descent = 0;
    qreal m_numbersWidth = 0;
    qreal m_bodyWidth = 0;
    int m_numbers = 0;
    int m_numbersCount = 0;
    QRectF m_numbersInk;
    std::shared_ptr<const Impl> m_impl;
};

} // namespace quillora::markdown::detail

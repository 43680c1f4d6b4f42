#pragma once

// One formula as the layout sees it: a box with a baseline, drawn at a point.
// Formulas are laid out by texmath (and cached there); without texmath the
// TeX source is drawn as italic text.

#include <QColor>
#include <QPointF>
#include <QString>

#include <memory>

class QPainter;

namespace quillora::markdown::detail {

class FormulaBox {
public:
    static FormulaBox layout(const QString& tex, bool display, qreal pixelSize, const QColor& color,
                             qreal devicePixelRatio);

    bool isEmpty() const { return m_width <= 0 && m_ascent + m_descent <= 0; }
    qreal width() const { return m_width; }
    qreal ascent() const { return m_ascent; }
    qreal descent() const { return m_descent; }
    void draw(QPainter* painter, QPointF baselineOrigin) const;

    struct Impl;

private:
    qreal m_width = 0;
    qreal m_ascent = 0;
    qreal m_descent = 0;
    std::shared_ptr<const Impl> m_impl;
};

} // namespace quillora::markdown::detail

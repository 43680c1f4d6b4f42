#include "widgets/answer_view.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

using namespace quillora::markdown;

namespace {
// Tiles kept hidden for reuse while scrolling.
constexpr int kPoolSize = 4;
} // namespace

// ---- AnswerTile ----------------------------------------------------------------

AnswerTile::AnswerTile(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setOpaquePainting(false);
}

void AnswerTile::show(const AnswerLayout& layout, const QRectF& documentRect) {
    m_layout = layout;
    m_rect = documentRect;
    setPosition(documentRect.topLeft());
    setSize(documentRect.size());
    setVisible(true);
    update();
}

void AnswerTile::paint(QPainter* painter) {
    painter->translate(-m_rect.topLeft());
    m_layout.draw(painter, m_rect, true);
}

// ---- FormulaStrip --------------------------------------------------------------

FormulaStrip::FormulaStrip(AnswerView* view, const AnswerLayout& layout, const WideFormula& formula,
                           qreal offset)
    : QQuickPaintedItem(view)
    , m_view(view)
    , m_layout(layout)
    , m_formula(formula) {
    setAntialiasing(true);
    setOpaquePainting(false);
    setZ(1);
    setAcceptedMouseButtons(Qt::LeftButton);
    setPosition(formula.strip.topLeft());
    setSize(formula.strip.size());
    m_maxOffset = std::max<qreal>(0, formula.contentWidth - formula.strip.width());
    m_offset = std::clamp<qreal>(offset, 0, m_maxOffset);
}

void FormulaStrip::setOffset(qreal offset) {
    offset = std::clamp<qreal>(offset, 0, m_maxOffset);
    if (qFuzzyCompare(offset + 1, m_offset + 1))
        return;
    m_offset = offset;
    if (m_view)
        m_view->m_offsets.insert(m_formula.id, offset);
    update();
    emit offsetChanged();
}

void FormulaStrip::paint(QPainter* painter) {
    m_layout.drawWide(painter, m_formula.id, m_offset);
    // A thin bar at the bottom shows that the formula goes on sideways, and where we are.
    const qreal w = width();
    const qreal total = std::max<qreal>(w, m_formula.contentWidth);
    const qreal thumb = std::max<qreal>(16, w * w / total);
    const qreal x = m_maxOffset > 0 ? (w - thumb) * m_offset / m_maxOffset : 0;
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 20));
    painter->drawRoundedRect(QRectF(0, height() - 3, w, 3), 1.5, 1.5);
    painter->setBrush(QColor(0, 0, 0, 90));
    painter->drawRoundedRect(QRectF(x, height() - 3, thumb, 3), 1.5, 1.5);
}

void FormulaStrip::wheelEvent(QWheelEvent* event) {
    qreal delta = event->pixelDelta().x();
    if (delta == 0)
        delta = event->angleDelta().x() / 2.0;
    if (delta == 0 && (event->modifiers() & Qt::ShiftModifier))
        delta = event->angleDelta().y() / 2.0;
    const qreal before = m_offset;
    if (delta != 0)
        setOffset(m_offset - delta);
    // Vertical wheel turns (and sideways turns at either end) go on to the scrolling parent.
    event->setAccepted(delta != 0 && m_offset != before);
}

void FormulaStrip::mousePressEvent(QMouseEvent* event) {
    m_pressX = event->position().x();
    m_pressOffset = m_offset;
    event->accept();
}

void FormulaStrip::mouseMoveEvent(QMouseEvent* event) {
    const qreal dx = event->position().x() - m_pressX;
    if (std::abs(dx) >= QGuiApplication::styleHints()->startDragDistance())
        setKeepMouseGrab(true); // a sideways drag: the vertical scroller must not take it
    setOffset(m_pressOffset - dx);
    event->accept();
}

void FormulaStrip::mouseReleaseEvent(QMouseEvent* event) {
    setKeepMouseGrab(false);
    event->accept();
}

// ---- AnswerView ----------------------------------------------------------------

AnswerView::AnswerView(Dialect dialect, QQuickItem* parent)
    : QQuickItem(parent)
    , m_dialect(dialect) {
    setFlag(ItemHasContents, false);
}

AnswerView::~AnswerView() {
    for (const auto& c : std::as_const(m_watch))
        disconnect(c);
}

void AnswerView::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    m_document = parse(text, m_dialect);
    relayout();
    emit textChanged();
}

void AnswerView::relayout() {
    releaseAll();
    for (FormulaStrip* strip : std::as_const(m_strips))
        delete strip;
    m_strips.clear();
    m_offsets.clear();
    if (width() <= 0) {
        m_layout = {};
        setImplicitHeight(0);
        return;
    }
    RenderStyle style = m_dialect == Dialect::Chat ? RenderStyle::chat() : RenderStyle::entry();
    m_layoutDpr = window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
    style.devicePixelRatio = m_layoutDpr;
    m_layout = AnswerLayout::build(m_document, style, width());
    setImplicitHeight(m_layout.height());
    polish();
}

void AnswerView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
    else
        polish();
}

void AnswerView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemParentHasChanged || change == ItemSceneChange) {
        watchAncestors();
        if (change == ItemSceneChange && value.window &&
            value.window->effectiveDevicePixelRatio() != m_layoutDpr)
            relayout();
        polish();
    }
}

// The part of the view shown is decided by every ancestor (a scrolling
// parent moves its content, a grid moves its delegates), so the view follows
// their geometry.
void AnswerView::watchAncestors() {
    for (const auto& c : std::as_const(m_watch))
        disconnect(c);
    m_watch.clear();
    for (QQuickItem* a = parentItem(); a; a = a->parentItem()) {
        m_watch << connect(a, &QQuickItem::xChanged, this, &QQuickItem::polish)
                << connect(a, &QQuickItem::yChanged, this, &QQuickItem::polish)
                << connect(a, &QQuickItem::widthChanged, this, &QQuickItem::polish)
                << connect(a, &QQuickItem::heightChanged, this, &QQuickItem::polish)
                << connect(a, &QQuickItem::visibleChanged, this, &QQuickItem::polish)
                << connect(a, &QQuickItem::parentChanged, this, [this] {
                       watchAncestors();
                       polish();
                   });
    }
}

QRectF AnswerView::visibleRect() const {
    if (!window() || !isVisible())
        return {};
    QRectF r(0, 0, width(), height());
    for (QQuickItem* a = parentItem(); a && !r.isEmpty(); a = a->parentItem()) {
        if (!a->isVisible())
            return {};
        if (a->clip() || a->inherits("QQuickFlickable"))
            r &= mapRectFromItem(a, QRectF(0, 0, a->width(), a->height()));
    }
    r &= mapRectFromScene(QRectF(0, 0, window()->width(), window()->height()));
    return r;
}

void AnswerView::updatePolish() {
    updateTiles();
}

void AnswerView::releaseAll() {
    for (AnswerTile* tile : std::as_const(m_tiles)) {
        if (m_pool.size() < kPoolSize) {
            tile->setVisible(false);
            m_pool.append(tile);
        } else {
            delete tile;
        }
    }
    m_tiles.clear();
}

void AnswerView::updateTiles() {
    const qreal h = m_layout.height();
    const QRectF visible = visibleRect();
    if (h <= 0 || width() <= 0 || visible.isEmpty()) {
        releaseAll();
        for (FormulaStrip* strip : std::as_const(m_strips))
            delete strip;
        m_strips.clear();
        return;
    }
    const int count = int(std::ceil(h / kTileHeight));
    const int first = std::clamp(int(std::floor(visible.top() / kTileHeight)), 0, count - 1);
    const int last =
        std::clamp(int(std::floor((visible.bottom() - 0.001) / kTileHeight)), 0, count - 1);
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (it.key() < first || it.key() > last) {
            if (m_pool.size() < kPoolSize) {
                it.value()->setVisible(false);
                m_pool.append(it.value());
            } else {
                delete it.value();
            }
            it = m_tiles.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        if (m_tiles.contains(i))
            continue;
        AnswerTile* tile = m_pool.isEmpty() ? new AnswerTile(this) : m_pool.takeLast();
        const qreal top = i * kTileHeight;
        tile->show(m_layout, QRectF(0, top, width(), std::min(kTileHeight, h - top)));
        m_tiles.insert(i, tile);
    }
    // Strips of wide formulas near the visible part.
    const QRectF band(0, first * kTileHeight, width(), (last - first + 1) * kTileHeight);
    for (const WideFormula& f : m_layout.wideFormulas()) {
        const bool wanted = f.strip.intersects(band);
        auto it = m_strips.find(f.id);
        if (wanted && it == m_strips.end())
            m_strips.insert(f.id, new FormulaStrip(this, m_layout, f, m_offsets.value(f.id)));
        else if (!wanted && it != m_strips.end()) {
            delete it.value();
            m_strips.erase(it);
        }
    }
}

ChatAnswerView::ChatAnswerView(QQuickItem* parent)
    : AnswerView(Dialect::Chat, parent) {}

EntryAnswerView::EntryAnswerView(QQuickItem* parent)
    : AnswerView(Dialect::Entry, parent) {}

#include "widgets/answer_view.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QStyleHints>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace quillora::markdown;

namespace {
// Tiles kept hidden for reuse while scrolling.
constexpr int kPoolSize = 4;
} // namespace

// ---- PaintedImageItem ----------------------------------------------------------

PaintedImageItem::PaintedImageItem(QQuickItem* parent)
    : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

void PaintedImageItem::repaint() {
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
    const QSize size(qCeil(width() * dpr), qCeil(height() * dpr));
    m_empty = size.isEmpty() || !window();
    if (m_empty) {
        m_image = QImage();
    } else {
        m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(dpr);
        m_image.fill(Qt::transparent);
        QPainter painter(&m_image);
        paintImage(&painter);
    }
    m_imageChanged = !m_empty;
    update();
}

// Runs on the render thread while the GUI thread waits. The image goes once
// it is a texture; should the scene graph lose the texture, the item paints
// again on the GUI thread.
QSGNode* PaintedImageItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(oldNode);
    if (m_empty) {
        delete node;
        return nullptr;
    }
    if (!node && !m_imageChanged) {
        QMetaObject::invokeMethod(this, &PaintedImageItem::repaint, Qt::QueuedConnection);
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    if (m_imageChanged) {
        node->setTexture(window()->createTextureFromImage(m_image));
        node->setRect(QRectF(0, 0, m_image.width() / m_image.devicePixelRatio(),
                             m_image.height() / m_image.devicePixelRatio()));
        m_image = QImage();
        m_imageChanged = false;
    }
    return node;
}

void PaintedImageItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange && value.window && isVisible())
        repaint(); // a new window may have another pixel ratio
}

// ---- AnswerTile ----------------------------------------------------------------

AnswerTile::AnswerTile(QQuickItem* parent)
    : PaintedImageItem(parent) {}

void AnswerTile::show(const AnswerLayout& layout, const QRectF& documentRect) {
    m_layout = layout;
    m_rect = documentRect;
    setPosition(documentRect.topLeft());
    setSize(documentRect.size());
    setVisible(true);
    repaint();
}

void AnswerTile::release() {
    setVisible(false);
    m_layout = {};
    repaint(); // to an empty image: the texture goes
}

void AnswerTile::paintImage(QPainter* painter) {
    painter->translate(-m_rect.topLeft());
    m_layout.draw(painter, m_rect, true);
}

// ---- FormulaStrip --------------------------------------------------------------

FormulaStrip::FormulaStrip(AnswerView* view, const AnswerLayout& layout, const WideFormula& formula,
                           qreal offset)
    : PaintedImageItem(view)
    , m_view(view)
    , m_layout(layout)
    , m_formula(formula) {
    setZ(1);
    setAcceptedMouseButtons(Qt::LeftButton);
    setPosition(formula.strip.topLeft());
    setSize(formula.strip.size());
    m_maxOffset = std::max<qreal>(0, formula.contentWidth - formula.strip.width());
    m_offset = std::clamp<qreal>(offset, 0, m_maxOffset);
    repaint();
}

void FormulaStrip::setOffset(qreal offset) {
    offset = std::clamp<qreal>(offset, 0, m_maxOffset);
    if (qFuzzyCompare(offset + 1, m_offset + 1))
        return;
    m_offset = offset;
    if (m_view)
        m_view->m_offsets.insert(m_formula.id, offset);
    repaint();
    emit offsetChanged();
}

void FormulaStrip::paintImage(QPainter* painter) {
    m_layout.drawWide(painter, m_formula.id, m_offset);
    // A thin bar at the bottom shows that the formula goes on sideways, and where we are.
    const qreal w = width();
    const qreal total = std::max<qreal>(w, m_formula.contentWidth);
    const qreal thumb = std::max<qreal>(16, w * w / total);
    const qreal x = m_maxOffset > 0 ? (w - thumb) * m_offset / m_maxOffset : 0;
    painter->setRenderHint(QPainter::Antialiasing);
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
    , m_dialect(dialect)
    , m_document(dialect) {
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
    // A hidden view (a preview behind its editor, a card on a screen under
    // others) parses when it is shown again, so that typing into a long
    // answer does not lay it out once per key for nobody to see.
    m_textPending = true;
    if (isVisible())
        reparse();
    emit textChanged();
}

void AnswerView::appendText(const QString& piece) {
    if (piece.isEmpty())
        return;
    m_text += piece;
    if (m_textPending || !isVisible()) {
        m_textPending = true;
        if (isVisible())
            reparse();
    } else {
        // The document holds the text up to this piece.
        ++m_parseCount;
        relayout(m_document.append(piece));
    }
    emit textChanged();
}

void AnswerView::reparse() {
    m_textPending = false;
    ++m_parseCount;
    relayout(m_document.setText(m_text));
}

void AnswerView::relayout(int unchangedBlocks) {
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
    const bool keep =
        unchangedBlocks > 0 && width() > 0 && width() == m_layout.width() && dpr == m_layoutDpr;
    if (!keep) {
        releaseAll();
        for (FormulaStrip* strip : std::as_const(m_strips))
            delete strip;
        m_strips.clear();
        m_offsets.clear();
        updateCopyButtons({}); // they stand where the old layout put the blocks
    }
    if (width() <= 0) {
        m_layout = {};
        setImplicitHeight(0);
        return;
    }
    RenderStyle style = m_dialect == Dialect::Chat ? RenderStyle::chat() : RenderStyle::entry();
    m_layoutDpr = dpr;
    style.devicePixelRatio = m_layoutDpr;
    m_layout = AnswerLayout::build(m_document.document(), style, width(),
                                   keep ? m_layout : AnswerLayout(), keep ? unchangedBlocks : 0);
    if (keep) {
        // Above the first change the old drawing is the new one: those tiles and strips stay.
        const qreal changed = m_layout.firstChangedTop();
        for (auto it = m_tiles.begin(); it != m_tiles.end();) {
            if (it.key() * kTileHeight + it.value()->height() > changed) {
                releaseTile(it.value());
                it = m_tiles.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_strips.begin(); it != m_strips.end();) {
            if (it.value()->y() + it.value()->height() > changed) {
                delete it.value();
                it = m_strips.erase(it);
            } else {
                ++it;
            }
        }
        // Below the change a number may now stand for another formula.
        for (auto it = m_offsets.begin(); it != m_offsets.end();) {
            if (it.key() >= m_layout.wideFormulaCount() ||
                m_layout.wideFormula(it.key()).strip.bottom() > changed)
                it = m_offsets.erase(it);
            else
                ++it;
        }
        for (auto it = m_copyButtons.begin(); it != m_copyButtons.end();) {
            if (it.key() >= m_layout.codeBlockCount() ||
                m_layout.codeBlock(it.key()).rect.bottom() > changed) {
                delete it.value();
                it = m_copyButtons.erase(it);
            } else {
                ++it;
            }
        }
    }
    setImplicitHeight(m_layout.height());
    polish();
}

void AnswerView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width() && !m_textPending)
        relayout();
    else
        polish();
}

void AnswerView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged) {
        if (value.boolValue && m_textPending)
            reparse();
        polish();
    }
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

void AnswerView::releaseTile(AnswerTile* tile) {
    if (m_pool.size() < kPoolSize) {
        tile->release();
        m_pool.append(tile);
    } else {
        delete tile;
    }
}

void AnswerView::releaseAll() {
    for (AnswerTile* tile : std::as_const(m_tiles))
        releaseTile(tile);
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
        updateCopyButtons({});
        return;
    }
    const int count = int(std::ceil(h / kTileHeight));
    const int first = std::clamp(int(std::floor(visible.top() / kTileHeight)), 0, count - 1);
    const int last =
        std::clamp(int(std::floor((visible.bottom() - 0.001) / kTileHeight)), 0, count - 1);
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (it.key() < first || it.key() > last) {
            releaseTile(it.value());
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
    const QList<WideFormula> wanted = m_layout.wideFormulasIn(band);
    for (auto it = m_strips.begin(); it != m_strips.end();) {
        const int id = it.key();
        if (std::none_of(wanted.begin(), wanted.end(),
                         [id](const WideFormula& f) { return f.id == id; })) {
            delete it.value();
            it = m_strips.erase(it);
        } else {
            ++it;
        }
    }
    for (const WideFormula& f : wanted)
        if (!m_strips.contains(f.id))
            m_strips.insert(f.id, new FormulaStrip(this, m_layout, f, m_offsets.value(f.id)));
    updateCopyButtons(band);
}

// The copy controls of the code blocks that meet the band (none for an empty
// band), made from CodeCopyButton.qml in the view's own QML engine.
void AnswerView::updateCopyButtons(const QRectF& band) {
    const QList<CodeBlockArea> blocks =
        band.isEmpty() ? QList<CodeBlockArea>() : m_layout.codeBlocksIn(band);
    for (auto it = m_copyButtons.begin(); it != m_copyButtons.end();) {
        const int id = it.key();
        if (std::none_of(blocks.begin(), blocks.end(),
                         [id](const CodeBlockArea& b) { return b.id == id; })) {
            delete it.value();
            it = m_copyButtons.erase(it);
        } else {
            ++it;
        }
    }
    if (band.isEmpty() || blocks.isEmpty())
        return;
    if (!m_copyButton) {
        QQmlEngine* engine = qmlEngine(this);
        if (!engine)
            return; // a view made without QML: no controls
        m_copyButton = new QQmlComponent(
            engine, QUrl(QStringLiteral("qrc:/qt/qml/Quillora/widgets/CodeCopyButton.qml")), this);
        if (m_copyButton->isError())
            qWarning().noquote() << m_copyButton->errorString();
    }
    if (!m_copyButton->isReady())
        return;
    for (const CodeBlockArea& block : blocks) {
        const QRectF& r = block.rect;
        if (m_copyButtons.contains(block.id))
            continue;
        auto* button = qobject_cast<QQuickItem*>(m_copyButton->createWithInitialProperties(
            {{QStringLiteral("code"), block.code}}, qmlContext(this)));
        if (!button)
            continue;
        button->setParent(this);
        button->setParentItem(this);
        button->setZ(2);
        button->setPosition(QPointF(
            r.right() - button->width() - 4,
            r.top() +
                std::max<qreal>(0, (std::min<qreal>(r.height(), 34) - button->height()) / 2)));
        m_copyButtons.insert(block.id, button);
    }
}

ChatAnswerView::ChatAnswerView(QQuickItem* parent)
    : AnswerView(Dialect::Chat, parent) {}

EntryAnswerView::EntryAnswerView(QQuickItem* parent)
    : AnswerView(Dialect::Entry, parent) {}

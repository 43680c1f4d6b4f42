#include "widgets/answer_view.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QStyleHints>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace quillora::markdown;

namespace {
// Tiles kept hidden for reuse while scrolling.
constexpr int kPoolSize = 4;
// The selection over the text: the theme's primary colour, translucent so that the text
// (and a code block's background) shows through.
const QColor kSelectionColor(0x00, 0xA1, 0xFF, 72);

// The view's style on a dark background: the same sizes, light ink (texmath draws formulas in
// the text's colour), dark fills for code, quotes and table heads.
RenderStyle onDark(RenderStyle style, Dialect dialect) {
    style.text = QColor(255, 255, 255, 222);
    style.muted = QColor(255, 255, 255, 153);
    style.link = QColor(0x4F, 0xC3, 0xF7);
    style.rule = QColor(255, 255, 255, 40);
    style.inlineCodeBackground = QColor(0x2A, 0x30, 0x38);
    style.codeBlockBackground =
        dialect == Dialect::Chat ? QColor(0x1A, 0x1F, 0x25) : QColor(0x2A, 0x30, 0x38);
    style.quoteBackground = QColor(0x26, 0x2B, 0x31);
    style.quoteBar = QColor(0x4A, 0x55, 0x60);
    style.tableHeaderBackground = QColor(0x26, 0x2B, 0x31);
    return style;
}
} // namespace

// ---- SelectionHighlight --------------------------------------------------------

SelectionHighlight::SelectionHighlight(QQuickItem* parent)
    : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    setZ(1.5); // over the tiles and wide formulas, under the copy controls
}

void SelectionHighlight::setRects(const QList<QRectF>& rects) {
    if (rects == m_rects)
        return;
    m_rects = rects;
    update();
}

// One rectangle node per rectangle under a plain node, all made anew for each change: a
// selection in view has a few dozen rectangles at most, and nodes kept from the previous
// frame and given new rectangles were drawn out of place by Qt 6.4's renderer here.
QSGNode* SelectionHighlight::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    delete oldNode;
    if (m_rects.isEmpty())
        return nullptr;
    auto* root = new QSGNode;
    for (const QRectF& r : std::as_const(m_rects)) {
        QSGRectangleNode* node = window()->createRectangleNode();
        node->setRect(r);
        node->setColor(kSelectionColor);
        root->appendChildNode(node);
    }
    return root;
}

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
    m_autoScroll.setInterval(30);
    connect(&m_autoScroll, &QTimer::timeout, this, &AnswerView::autoScroll);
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
        setSelection({}, {});
        relayout(m_document.append(piece));
    }
    emit textChanged();
}

void AnswerView::reparse() {
    m_textPending = false;
    ++m_parseCount;
    // Positions belong to the old text.
    setSelection({}, {});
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
    if (m_dark)
        style = onDark(style, m_dialect);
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
    updateHighlight();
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

// ---- Selection -----------------------------------------------------------------

void AnswerView::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    // Every block is drawn anew in the other colours (a hidden view waits until shown).
    if (!m_textPending)
        relayout();
    emit darkChanged();
}

void AnswerView::setSelectable(bool selectable) {
    if (selectable == m_selectable)
        return;
    m_selectable = selectable;
    setAcceptedMouseButtons(selectable ? Qt::LeftButton : Qt::NoButton);
#if QT_CONFIG(cursor)
    if (selectable)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
#endif
    if (!selectable)
        setSelection({}, {});
    emit selectableChanged();
}

QString AnswerView::selectedText() const {
    return m_layout.textBetween(m_anchor, m_cursor);
}

void AnswerView::selectAll() {
    if (m_selectable)
        setSelection({}, m_layout.endPosition());
}

void AnswerView::clearSelection() {
    setSelection(m_cursor, m_cursor);
}

void AnswerView::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty())
        emit copyRequested(text);
}

QList<QRectF> AnswerView::selectionRects() const {
    return m_highlight ? m_highlight->rects() : QList<QRectF>();
}

void AnswerView::setSelection(TextPosition anchor, TextPosition cursor) {
    if (anchor == m_anchor && cursor == m_cursor)
        return;
    const bool had = hasSelection();
    m_anchor = anchor;
    m_cursor = cursor;
    updateHighlight();
    if (had || hasSelection())
        emit selectionChanged();
}

// The rectangles of the part of the selection in view; the answer itself is neither laid
// out nor painted again.
void AnswerView::updateHighlight() {
    if (!hasSelection()) {
        if (m_highlight)
            m_highlight->setRects({});
        return;
    }
    if (!m_highlight)
        m_highlight = new SelectionHighlight(this);
    m_highlight->setSize(size());
    m_highlight->setRects(m_layout.selectionRects(m_anchor, m_cursor, visibleRect()));
}

bool AnswerView::event(QEvent* event) {
    // Copy and select all go to a selectable view with focus before any shortcut.
    if (event->type() == QEvent::ShortcutOverride && m_selectable) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QQuickItem::event(event);
}

void AnswerView::keyPressEvent(QKeyEvent* event) {
    if (m_selectable && event->matches(QKeySequence::Copy)) {
        copySelection();
    } else if (m_selectable && event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

void AnswerView::mousePressEvent(QMouseEvent* event) {
    if (!m_selectable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    // A drag over the text selects it: the scrolling parent must not take it for a flick.
    setKeepMouseGrab(true);
    m_selectingWords = false;
    const TextPosition at = m_layout.positionAt(event->position());
    if (event->modifiers() & Qt::ShiftModifier)
        setSelection(m_anchor, at);
    else
        setSelection(at, at);
    event->accept();
}

void AnswerView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selectable || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    dragTo(event->scenePosition());
    if (autoScrollStep() != 0)
        m_autoScroll.start();
    else
        m_autoScroll.stop();
    event->accept();
}

QQuickItem* AnswerView::scroller() const {
    QQuickItem* item = parentItem();
    while (item && !item->inherits("QQuickFlickable"))
        item = item->parentItem();
    return item;
}

// How far to scroll the scrolling ancestor on the next tick: the dragging mouse in the band
// of kEdge pixels along its top or bottom edge, or beyond it, scrolls that way, faster the
// further out it is.
qreal AnswerView::autoScrollStep() const {
    constexpr qreal kEdge = 16;
    const QQuickItem* flickable = scroller();
    if (!flickable)
        return 0;
    const qreal y = flickable->mapFromScene(m_dragScenePoint).y();
    qreal beyond = 0;
    if (y < kEdge)
        beyond = y - kEdge;
    else if (y > flickable->height() - kEdge)
        beyond = y - (flickable->height() - kEdge);
    return std::clamp<qreal>(beyond / 2, -40, 40);
}

void AnswerView::dragTo(const QPointF& scenePoint) {
    m_dragScenePoint = scenePoint;
    const QPointF point = mapFromScene(scenePoint);
    if (m_selectingWords) {
        const auto [start, end] = m_layout.wordAt(point);
        if (start < m_word.first)
            setSelection(m_word.second, start);
        else
            setSelection(m_word.first, std::max(end, m_word.second));
    } else {
        setSelection(m_anchor, m_layout.positionAt(point));
    }
}

void AnswerView::autoScroll() {
    QQuickItem* flickable = scroller();
    const qreal step = autoScrollStep();
    if (!flickable || step == 0) {
        m_autoScroll.stop();
        return;
    }
    const qreal top = flickable->property("originY").toReal();
    const qreal bottom = top + std::max<qreal>(0, flickable->property("contentHeight").toReal() -
                                                      flickable->height());
    const qreal from = flickable->property("contentY").toReal();
    const qreal to = std::clamp(from + step, top, bottom);
    if (to == from)
        return; // at the end: wait for the mouse to move back
    flickable->setProperty("contentY", to);
    dragTo(m_dragScenePoint); // the same place on the screen is now another place in the text
}

void AnswerView::mouseReleaseEvent(QMouseEvent* event) {
    setKeepMouseGrab(false);
    m_autoScroll.stop();
    event->setAccepted(m_selectable);
}

void AnswerView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_selectable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_word = m_layout.wordAt(event->position());
    m_selectingWords = true;
    setKeepMouseGrab(true);
    setSelection(m_word.first, m_word.second);
    event->accept();
}

void AnswerView::mouseUngrabEvent() {
    setKeepMouseGrab(false);
    m_autoScroll.stop();
    m_selectingWords = false;
}

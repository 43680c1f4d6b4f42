#pragma once

// The two answer views: an answer's Markdown with LaTeX drawn at its natural
// height (reported as implicitHeight) for a vertically scrolling parent.
//
// Only what is visible is painted: the answer is drawn in tiles of a fixed
// height that exist only for the part of the view that its scrolling
// ancestors and the window show, so no texture is ever taller than a tile,
// however long the answer, and a card showing 60 px of an answer holds one or
// two small tiles. When the text grows at its end (an answer being written), only the
// blocks after the last closed one are parsed and laid out again, and only the tiles
// from the first changed block down are painted again. A hidden view keeps its last
// layout (and implicit height) until it is shown again. A display formula wider than
// the view sits in a strip of its own that scrolls sideways (wheel, shift +
// wheel, or dragging). Each code block shown has a copy control at its top
// right corner. Links do nothing.
//
// A selectable view (the record screen's) lets the mouse select its text: press and drag
// (to an edge of the scrolling parent, which then scrolls), a double click for a word,
// Shift+click to extend, and Ctrl+A once it has focus. The
// selection is drawn as translucent rectangles over the tiles, so a change of selection
// neither lays out nor paints the answer again. Ctrl+C (and copySelection()) hand the
// selected text, formulas as their TeX, to copyRequested.

#include "markdown/document.h"
#include "markdown/growing_document.h"
#include "markdown/layout.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class AnswerView;
class QQmlComponent;
class QSGNode;

// An item showing an image painted on the GUI thread. Answers are painted
// there (not on the scene graph's render thread, as a QQuickPaintedItem
// would) because their text layouts and formulas belong to the GUI thread.
class PaintedImageItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit PaintedImageItem(QQuickItem* parent = nullptr);

protected:
    // Paints the item's content into a fresh image of its size.
    void repaint();
    virtual void paintImage(QPainter* painter) = 0;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    QImage m_image; // painted, not yet a texture
    bool m_imageChanged = false;
    bool m_empty = true;
};

// The rectangles of a selection, over the tiles.
class SelectionHighlight : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit SelectionHighlight(QQuickItem* parent = nullptr);
    void setRects(const QList<QRectF>& rects);
    const QList<QRectF>& rects() const { return m_rects; }

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) override;

private:
    QList<QRectF> m_rects;
};

// One horizontal band of an answer.
class AnswerTile : public PaintedImageItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit AnswerTile(QQuickItem* parent = nullptr);
    void show(const quillora::markdown::AnswerLayout& layout, const QRectF& documentRect);
    void release();

protected:
    void paintImage(QPainter* painter) override;

private:
    quillora::markdown::AnswerLayout m_layout;
    QRectF m_rect;
};

// A display formula wider than its view, scrolled sideways.
class FormulaStrip : public PaintedImageItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qreal offset READ offset WRITE setOffset NOTIFY offsetChanged)
    Q_PROPERTY(qreal maxOffset READ maxOffset CONSTANT)

public:
    FormulaStrip(AnswerView* view, const quillora::markdown::AnswerLayout& layout,
                 const quillora::markdown::WideFormula& formula, qreal offset);

    int formulaId() const { return m_formula.id; }
    qreal offset() const { return m_offset; }
    qreal maxOffset() const { return m_maxOffset; }
    void setOffset(qreal offset);

signals:
    void offsetChanged();

protected:
    void paintImage(QPainter* painter) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<AnswerView> m_view;
    quillora::markdown::AnswerLayout m_layout;
    quillora::markdown::WideFormula m_formula;
    qreal m_offset = 0;
    qreal m_maxOffset = 0;
    qreal m_pressX = 0;
    qreal m_pressOffset = 0;
};

class AnswerView : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool selectable READ selectable WRITE setSelectable NOTIFY selectableChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    // Drawn for a dark background: light text and formulas, dark code blocks, quotes and
    // table heads. Colours an answer writes itself (\color in a formula) stay as written.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

public:
    static constexpr qreal kTileHeight = 128;

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool selectable() const { return m_selectable; }
    void setSelectable(bool selectable);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool hasSelection() const { return m_anchor != m_cursor; }
    QString selectedText() const;
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    // Asks for the selected text to be copied (copyRequested), when there is one.
    Q_INVOKABLE void copySelection();
    // Adds a piece at the end of the text (an answer being written). Costs what the piece
    // costs, where setText() with the longer text would first compare it with the previous
    // one; holding on to a copy of text() costs a copy of it at the next piece.
    Q_INVOKABLE void appendText(const QString& piece);

    const quillora::markdown::AnswerLayout& answerLayout() const { return m_layout; }
    // For tests: the tiles and strips alive now, and the band of the view that is visible.
    QList<AnswerTile*> liveTiles() const { return m_tiles.values(); }
    QList<FormulaStrip*> liveStrips() const { return m_strips.values(); }
    // The selection's rectangles drawn now (view coordinates).
    QList<QRectF> selectionRects() const;
    // How often the text has been parsed and laid out so far.
    int parseCount() const { return m_parseCount; }
    QRectF visibleRect() const;

signals:
    void textChanged();
    void selectableChanged();
    void darkChanged();
    void selectionChanged();
    void copyRequested(const QString& text);

protected:
    AnswerView(quillora::markdown::Dialect dialect, QQuickItem* parent);
    ~AnswerView() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void updatePolish() override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    friend class FormulaStrip;
    void reparse();
    // Lays the document out again; the first `unchangedBlocks` blocks keep their layout
    // (and the tiles above the first change stay).
    void relayout(int unchangedBlocks = 0);
    void watchAncestors();
    void updateTiles();
    void updateCopyButtons(const QRectF& band);
    void releaseTile(AnswerTile* tile);
    void releaseAll();
    void setSelection(quillora::markdown::TextPosition anchor,
                      quillora::markdown::TextPosition cursor);
    // Moves the selection's moving end to the mouse (scene coordinates) while it drags.
    void dragTo(const QPointF& scenePoint);
    // While the dragging mouse is at or beyond an edge of the nearest scrolling ancestor,
    // scrolls that way, a step per tick.
    void autoScroll();
    qreal autoScrollStep() const;
    QQuickItem* scroller() const;
    void updateHighlight();

    quillora::markdown::Dialect m_dialect;
    QString m_text;
    bool m_textPending = false; // m_text not yet parsed: set while the view was hidden
    int m_parseCount = 0;
    // Text that grows at its end (a streamed answer) is parsed again only after its
    // closed blocks.
    quillora::markdown::GrowingDocument m_document;
    quillora::markdown::AnswerLayout m_layout;
    qreal m_layoutDpr = 1;
    QHash<int, AnswerTile*> m_tiles;
    QList<AnswerTile*> m_pool;
    QHash<int, FormulaStrip*> m_strips;
    QHash<int, qreal> m_offsets;           // sideways position of each wide formula
    QHash<int, QQuickItem*> m_copyButtons; // by code block, for those near the visible part
    QQmlComponent* m_copyButton = nullptr; // made on first use
    QList<QMetaObject::Connection> m_watch;
    bool m_selectable = false;
    bool m_dark = false;
    quillora::markdown::TextPosition m_anchor; // where the selection started
    quillora::markdown::TextPosition m_cursor; // where it ends (before or after the anchor)
    // After a double click the drag goes word by word from the word clicked.
    bool m_selectingWords = false;
    std::pair<quillora::markdown::TextPosition, quillora::markdown::TextPosition> m_word;
    SelectionHighlight* m_highlight = nullptr; // made on the first selection
    QPointF m_dragScenePoint;
    QTimer m_autoScroll;
};

// The chat answer view: the dialect of language models, after the dollar
// normalisation, in the theme's default styles.
class ChatAnswerView : public AnswerView {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ChatAnswerView(QQuickItem* parent = nullptr);
};

// The entry answer view: core Markdown with the two LaTeX syntaxes of saved
// entries, body 10, code 9 on light grey, quotes on a light-grey box.
class EntryAnswerView : public AnswerView {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit EntryAnswerView(QQuickItem* parent = nullptr);
};

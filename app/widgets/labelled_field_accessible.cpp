/*
 * Presents a Qt Quick text input to assistive technology by reading and driving the item through
 * its properties and methods by name, which needs no private Qt header. The factory picks the
 * items; after that the methods reach the item through field() and give an empty or neutral answer
 * once it is gone. The text, its length and its ranges all come from the displayed text, so they
 * agree with each other in a password field too. No item state is cached, so an answer reflects
 * the field at the time of the call.
 */
#include "widgets/labelled_field_accessible.h"

#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// TextInput.Password
constexpr int kPasswordEchoMode = 2;

// A null result makes Qt go on to the factories installed earlier, so other objects keep their
// usual interface. A returned interface belongs to Qt's accessibility cache, which deletes it.
QAccessibleInterface* labelledFieldFactory(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    // inherits() compares class names up the inheritance chain, so QML types derived from
    // TextInput match too. The property index is -1 when the item declares no `labelledBy`.
    if (!item || !item->inherits("QQuickTextInput") ||
        item->metaObject()->indexOfProperty("labelledBy") < 0)
        return nullptr;
    return new LabelledFieldAccessible(item);
}

} // namespace

void LabelledFieldAccessible::install() {
    QAccessible::installFactory(labelledFieldFactory);
}

LabelledFieldAccessible::LabelledFieldAccessible(QQuickItem* field)
    : QAccessibleObject(field) {}

// object() turns null when the item is destroyed, so callers test the result. The static cast
// holds because the constructor takes nothing but a QQuickItem.
QQuickItem* LabelledFieldAccessible::field() const {
    return static_cast<QQuickItem*>(object());
}

QQuickItem* LabelledFieldAccessible::label() const {
    return field() ? field()->property("labelledBy").value<QQuickItem*>() : nullptr;
}

QString LabelledFieldAccessible::shownText() const {
    return field() ? field()->property("displayText").toString() : QString();
}

QRect LabelledFieldAccessible::onScreen(const QRectF& inField) const {
    QQuickItem* item = field();
    if (!item || !item->window())
        return {};
    // Scene coordinates are those of the window, so mapToGlobal() completes the way to the screen.
    // For a scaled or rotated field this is the bounding box of the transformed rectangle.
    const QRectF scene = item->mapRectToScene(inField);
    return QRect(item->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

QWindow* LabelledFieldAccessible::window() const {
    return field() ? field()->window() : nullptr;
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
LabelledFieldAccessible::relations(QAccessible::Relation match) const {
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> found;
    if (match & QAccessible::Label) {
        // With no label set the query gets null and returns null, and no relation is reported. The
        // pair states that the returned object labels this one, not the reverse.
        if (QAccessibleInterface* labelInterface = QAccessible::queryAccessibleInterface(label()))
            found.append({labelInterface, QAccessible::Label});
    }
    return found;
}

QAccessibleInterface* LabelledFieldAccessible::parent() const {
    // The nearest ancestor that counts the field among its accessible children (items
    // without an accessible part of their own are skipped, as Qt Quick does).
    QQuickItem* item = field();
    if (!item)
        return nullptr;
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(up);
        if (!candidate)
            continue;
        // An ancestor can have an interface and still not list the field, so its children are
        // compared by object. Accepting it regardless would give a tree where going up and then
        // down does not lead back to the field.
        for (int i = 0; i < candidate->childCount(); ++i) {
            QAccessibleInterface* child = candidate->child(i);
            if (child && child->object() == item)
                return candidate;
        }
    }
    // When no ancestor lists the field, the window stands in as its parent.
    return QAccessible::queryAccessibleInterface(item->window());
}

QString LabelledFieldAccessible::text(QAccessible::Text t) const {
    QQuickItem* item = field();
    if (!item)
        return {};
    switch (t) {
    case QAccessible::Name:
        // Without a label the name stays empty; it does not fall back to the field's own text.
        return label() ? label()->property("text").toString() : QString();
    case QAccessible::Description:
        // This is an attached property, which QObject::property() cannot find by that name.
        // QQmlProperty resolves it through the imports of the item's QML context.
        return QQmlProperty(item, QStringLiteral("Accessible.description"), qmlContext(item))
            .read()
            .toString();
    case QAccessible::Value:
        return shownText();
    default:
        return {};
    }
}

QRect LabelledFieldAccessible::rect() const {
    QQuickItem* item = field();
    return item && item->isVisible() ? onScreen(item->boundingRect()) : QRect();
}

QAccessible::State LabelledFieldAccessible::state() const {
    QAccessible::State state;
    QQuickItem* item = field();
    if (!item)
        return state;
    state.editable = true;
    state.focusable = true;
    state.passwordEdit = item->property("echoMode").toInt() == kPasswordEchoMode;
    state.selectableText = true;
    state.focused = item->hasActiveFocus();
    state.invisible = !item->isVisible();
    state.disabled = !item->isEnabled();
    return state;
}

// The class has several bases, so each interface part lies at its own address. The casts adjust
// the pointer before it becomes void*; returning plain `this` would make Qt call through the wrong
// virtual table.
void* LabelledFieldAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return QAccessibleObject::interface_cast(type);
}

void LabelledFieldAccessible::selection(int selectionIndex, int* startOffset,
                                        int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
    if (selectionIndex == 0 && field()) {
        *startOffset = field()->property("selectionStart").toInt();
        *endOffset = field()->property("selectionEnd").toInt();
    }
}

int LabelledFieldAccessible::selectionCount() const {
    int start = 0;
    int end = 0;
    selection(0, &start, &end);
    // Equal offsets mean that nothing is selected: 4 and 4 count as no selection, 2 and 5 as one.
    // A field that is gone yields 0 and 0, hence also none.
    return start != end ? 1 : 0;
}

// A text input holds a single selection, so adding one replaces the current one.
void LabelledFieldAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void LabelledFieldAccessible::removeSelection(int) {
    if (field())
        QMetaObject::invokeMethod(field(), "deselect");
}

void LabelledFieldAccessible::setSelection(int, int startOffset, int endOffset) {
    if (field())
        QMetaObject::invokeMethod(field(), "select", Q_ARG(int, startOffset),
                                  Q_ARG(int, endOffset));
}

int LabelledFieldAccessible::cursorPosition() const {
    return field() ? field()->property("cursorPosition").toInt() : 0;
}

void LabelledFieldAccessible::setCursorPosition(int position) {
    if (field())
        field()->setProperty("cursorPosition", position);
}

QString LabelledFieldAccessible::text(int startOffset, int endOffset) const {
    // The end offset is exclusive: 2 and 5 ask for three characters, those at 2, 3 and 4.
    return shownText().mid(startOffset, endOffset - startOffset);
}

int LabelledFieldAccessible::characterCount() const {
    return int(shownText().size());
}

QRect LabelledFieldAccessible::characterRect(int offset) const {
    QRectF at;
    if (field())
        QMetaObject::invokeMethod(field(), "positionToRectangle", Q_RETURN_ARG(QRectF, at),
                                  Q_ARG(int, offset));
    return onScreen(at);
}

int LabelledFieldAccessible::offsetAtPoint(const QPoint& point) const {
    QQuickItem* item = field();
    if (!item || !item->window())
        return -1;
    // Takes the way of onScreen() backwards: screen to window, then window to item.
    const QPointF local = item->mapFromScene(item->window()->mapFromGlobal(point));
    int offset = -1;
    QMetaObject::invokeMethod(item, "positionAt", Q_RETURN_ARG(int, offset),
                              Q_ARG(qreal, local.x()), Q_ARG(qreal, local.y()));
    return offset;
}

// Reports one run without attributes over the whole text, so a reader that walks from run to run
// is done after the first.
QString LabelledFieldAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

QStringList LabelledFieldAccessible::actionNames() const {
    return {setFocusAction()};
}

void LabelledFieldAccessible::doAction(const QString& actionName) {
    // Other action names are ignored. forceActiveFocus() also activates the focus scopes around
    // the field; setting focus alone could leave it inside an inactive scope.
    if (actionName == setFocusAction() && field())
        field()->forceActiveFocus(Qt::OtherFocusReason);
}

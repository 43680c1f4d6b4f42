#pragma once

#include <QAccessibleObject>
#include <QPointer>

class QQuickItem;

// What assistive technology finds of a text field that names its label item in a property
// `labelledBy` (AppTextField's input). Qt Quick 6.4 gives a password field no name on the
// accessibility bus (a text input's name falls back to its text, which a password field must
// not give away), so a screen reader announced an unnamed "password text". This interface
// gives such a field the label's text as its name and as its labelled-by relation (what Orca
// reads); its value is the text as shown, which is bullets for a password, never the
// password; the caret, selection and focus are the field's own.
//
// The factory decides by the property alone: it is asked while the field is still being made,
// before its bindings (echo mode, label) have their values.
// LabelledFieldAccessible::install() once the first window exists: Qt Quick installs its
// own factory with its first window, and the factory installed last is asked first.
class LabelledFieldAccessible : public QAccessibleObject,
                                public QAccessibleTextInterface,
                                public QAccessibleActionInterface {
public:
    static void install();

    explicit LabelledFieldAccessible(QQuickItem* field);

    QWindow* window() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // The text as shown.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // Focus is the one action.
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QQuickItem* field() const;
    QQuickItem* label() const;
    // The text as the field shows it (bullets in a password field).
    QString shownText() const;
    QRect onScreen(const QRectF& inField) const;
};

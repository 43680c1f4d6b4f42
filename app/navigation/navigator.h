#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <QVariantMap>

// The one navigator of the window: a stack of screens over the QML StackView
// in Main.qml. Screens are named by their route ("/chat") or, for the two
// screens built with arguments, by their class name ("NotebookEntriesScreen").
// The C++ side keeps the list of names so that tests and screens can ask what
// is shown without reaching into QML.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList routes READ routes NOTIFY changed)
    Q_PROPERTY(int depth READ depth NOTIFY changed)

public:
    static Navigator* create(QQmlEngine*, QJSEngine*);
    static Navigator* instance();

    // Not default-constructible, so that QML uses create() and gets this one.
    explicit Navigator(QObject* parent);
    ~Navigator() override;

    // Called once by Main.qml with the StackView that shows the screens.
    Q_INVOKABLE void attach(QQuickItem* stackView);

    Q_INVOKABLE void pushNamed(const QString& route);
    Q_INVOKABLE void replaceNamed(const QString& route);
    Q_INVOKABLE void pushNamedAndRemoveAll(const QString& route);
    Q_INVOKABLE void pushPage(const QString& screen, const QVariantMap& arguments);
    Q_INVOKABLE void replacePage(const QString& screen, const QVariantMap& arguments);
    // Replaces the given screen where it stands, whatever lies over it, and only while it
    // is still on the stack: what a screen's own request leads to.
    void replaceScreenNamed(const QQuickItem* screen, const QString& route);
    Q_INVOKABLE void pop();

    QStringList routes() const { return m_routes; }
    int depth() const { return int(m_routes.size()); }
    QString currentRoute() const { return m_routes.value(m_routes.size() - 1); }
    QQuickItem* currentItem() const;

    // Whether the screen item is still on the stack (possibly under others).
    bool isOnStack(const QQuickItem* screen) const;

signals:
    void changed();

private:
    enum class Operation { Push, Replace, ReplaceAll };
    void show(Operation op, const QString& name, const QUrl& url, const QVariantMap& arguments);
    qsizetype indexOf(const QQuickItem* screen) const;

    QPointer<QQuickItem> m_stackView;
    QStringList m_routes;
    QList<QPointer<QQuickItem>> m_screens; // parallel to m_routes
};

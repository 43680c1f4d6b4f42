#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QUrl>

// The application description: title, initial route, the table of named
// routes, the two screens that are built with arguments, and the compiled-in
// settings that views show. Everything here is constant.
class MyApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString initialRoute READ initialRoute CONSTANT)
    Q_PROPERTY(QString webAddress READ webAddress CONSTANT)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)

public:
    static QString title() { return QStringLiteral("Quillora"); }
    static QString initialRoute() { return QStringLiteral("/landingpage"); }
    static QString webAddress();
    static QString supportEmail();

    // The QML file of a named route, or an invalid URL for a name outside the table.
    static QUrl routeUrl(const QString& route);
    // The QML file of a screen that takes arguments ("ChatRecordCardScreen",
    // "NotebookEntriesScreen"), or an invalid URL.
    static QUrl pageUrl(const QString& screen);
};

#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

// Copying a text that the user asked for with a copy control (a card's answer,
// a code block): onto the clipboard, then the short message "Copied (已复制)".
class CopyAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void copyText(const QString& text) { copy(text); }
    static void copy(const QString& text);
};

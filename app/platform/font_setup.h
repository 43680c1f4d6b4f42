#pragma once

#include <QObject>
#include <QQmlEngine>

// Loads the fonts the program ships (Poppins, the Material icon font) from its
// resources and makes Poppins the default. Without Poppins the system's sans
// font is used. CJK text falls back to the system's CJK font.
class FontSetup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    static void load();
    static QString family();
};

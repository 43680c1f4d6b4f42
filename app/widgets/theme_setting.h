#pragma once

#include <QObject>
#include <QQmlEngine>

// Which theme the client draws in: "light" (the default, as the product has always looked),
// "dark", or "system" (dark when the desktop's palette is). The choice of the settings dialog
// is kept in the settings file under "theme"; `quillora --theme …` picks one for a run without
// touching the file, until the user chooses in the dialog. One per application; QML reaches it
// as the singleton ThemeSetting, and Theme.qml turns `dark` into colours.
class ThemeSetting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // What the settings dialog shows as chosen: this run's theme, else the saved one.
    Q_PROPERTY(QString choice READ choice WRITE choose NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)

public:
    static ThemeSetting* create(QQmlEngine*, QJSEngine*);
    static ThemeSetting* instance();
    // "light", "dark" and "system"; anything else is no theme.
    static bool isChoice(const QString& name);

    // forThisRun: a checked choice, or "" for the saved one.
    explicit ThemeSetting(const QString& forThisRun, QObject* parent);
    ~ThemeSetting() override;

    QString choice() const;
    // Saves the choice and draws in it from now on (this run's theme gives way).
    void choose(const QString& choice);
    bool dark() const;
    // The desktop's palette is a dark one.
    static bool systemIsDark();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_saved;
    QString m_forThisRun;
};

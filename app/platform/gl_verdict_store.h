#pragma once

// What quillora-gl-probe found on this machine, kept in a small file under the user's
// cache folder so that later starts need not wait for it (it takes about 0.1 s, most of
// it the driver's loading). A verdict holds for one display, graphics driver and Qt
// version: the key is made from all that decides which OpenGL a new process gets, so an
// installed or updated driver, another display or another Qt asks the probe again.

#include <QByteArray>
#include <QString>

#include <optional>

struct GlVerdict {
    bool noOpenGl = false; // the display offers no OpenGL at all
    QString renderer;      // else the renderer's name (GL_RENDERER)
    bool operator==(const GlVerdict&) const = default;
};

class GlVerdictStore {
public:
    explicit GlVerdictStore(QString file);
    // quillora's file in the user's cache folder.
    static QString defaultFile();

    // The key of this process's display, graphics driver and Qt version (and of the probe
    // program itself). Needs the QGuiApplication.
    static QByteArray currentKey(const QString& probeProgram);

    // The verdict remembered under the key; none when there is none, or the file is
    // missing or unreadable.
    std::optional<GlVerdict> find(const QByteArray& key) const;
    // Remembers a verdict (the newest first; a few are kept, for machines whose displays
    // change). Failing to write only means asking the probe again next time.
    void remember(const QByteArray& key, const GlVerdict& verdict) const;

private:
    QString m_file;
};

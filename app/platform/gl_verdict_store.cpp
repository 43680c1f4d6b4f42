#include "gl_verdict_store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>

namespace {

constexpr int kMaxEntries = 8;
constexpr qint64 kMaxFileBytes = 64 * 1024;

// Variables that change which OpenGL a process gets, or how Qt reaches it.
constexpr const char* kDriverVariables[] = {
    "LIBGL_ALWAYS_SOFTWARE",
    "LIBGL_DRIVERS_PATH",
    "GALLIUM_DRIVER",
    "MESA_LOADER_DRIVER_OVERRIDE",
    "MESA_GL_VERSION_OVERRIDE",
    "__GLX_VENDOR_LIBRARY_NAME",
    "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__EGL_VENDOR_LIBRARY_DIRS",
    "DRI_PRIME",
    "LD_LIBRARY_PATH",
    "QT_XCB_GL_INTEGRATION",
    "QT_OPENGL",
    "QT_QPA_PLATFORM",
    "DISPLAY",
    "WAYLAND_DISPLAY",
};

void addFile(QByteArray& out, const QFileInfo& f) {
    out += f.absoluteFilePath().toUtf8() + ' ' + QByteArray::number(f.size()) + ' ' +
           QByteArray::number(f.lastModified().toMSecsSinceEpoch()) + '\n';
}

// The OpenGL libraries, Mesa's drivers and the EGL vendors where the loader finds them, by
// size and time: installing or updating a driver changes them. The loader's cache changes
// with any library installed, which catches vendors' libraries by other names too.
void addDriverFiles(QByteArray& out) {
    addFile(out, QFileInfo(QStringLiteral("/etc/ld.so.cache")));
    QStringList dirs = qEnvironmentVariable("LD_LIBRARY_PATH").split(u':', Qt::SkipEmptyParts);
    for (const QFileInfo& multiarch :
         QDir(QStringLiteral("/usr/lib"))
             .entryInfoList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        dirs << multiarch.absoluteFilePath();
    dirs << QStringLiteral("/usr/lib64") << QStringLiteral("/usr/lib")
         << QStringLiteral("/usr/local/lib");
    static const char* const kLibraries[] = {
        "libGL.so.1",         "libGLX.so.0", "libGLX_mesa.so.0", "libGLX_nvidia.so.0",
        "libGLdispatch.so.0", "libEGL.so.1", "libEGL_mesa.so.0", "libEGL_nvidia.so.0",
        "libOpenGL.so.0",     "libgbm.so.1", "libdrm.so.2",
    };
    for (const QString& d : dirs) {
        const QDir dir(d);
        for (const char* name : kLibraries)
            if (const QFileInfo f(dir.filePath(QLatin1String(name))); f.exists())
                addFile(out, f);
        for (const QFileInfo& f :
             QDir(dir.filePath(QStringLiteral("dri"))).entryInfoList(QDir::Files, QDir::Name))
            addFile(out, f);
    }
    for (const QString& d : {QStringLiteral("/usr/share/glvnd/egl_vendor.d"),
                             QStringLiteral("/etc/glvnd/egl_vendor.d")})
        for (const QFileInfo& f : QDir(d).entryInfoList(QDir::Files, QDir::Name))
            addFile(out, f);
}

// The GPUs the kernel offers and their kernel drivers.
void addDevices(QByteArray& out) {
    for (const QFileInfo& node :
         QDir(QStringLiteral("/sys/class/drm"))
             .entryInfoList({QStringLiteral("card*"), QStringLiteral("renderD*")},
                            QDir::Dirs | QDir::System, QDir::Name)) {
        const QString driver =
            QFileInfo(node.absoluteFilePath() + QStringLiteral("/device/driver")).symLinkTarget();
        out += node.fileName().toUtf8() + ' ' + QFileInfo(driver).fileName().toUtf8() + '\n';
    }
    QFile nvidia(QStringLiteral("/proc/driver/nvidia/version"));
    if (nvidia.open(QIODevice::ReadOnly))
        out += nvidia.readLine(512);
}

GlVerdict fromJson(const QJsonObject& o) {
    return {o.value(QStringLiteral("noOpenGl")).toBool(),
            o.value(QStringLiteral("renderer")).toString()};
}

QJsonArray readEntries(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.object().value(QStringLiteral("verdicts")).toArray();
}

} // namespace

GlVerdictStore::GlVerdictStore(QString file)
    : m_file(std::move(file)) {}

QString GlVerdictStore::defaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/opengl-probe.json");
}

QByteArray GlVerdictStore::currentKey(const QString& probeProgram) {
    QByteArray text = "qt " + QByteArray(qVersion()) + ' ' +
                      QLibraryInfo::path(QLibraryInfo::PluginsPath).toUtf8() + '\n';
    text += "platform " + QGuiApplication::platformName().toUtf8() + '\n';
    for (const char* name : kDriverVariables)
        text += QByteArray(name) + '=' + qgetenv(name) + '\n';
    for (const QScreen* s : QGuiApplication::screens())
        text += "screen " + s->name().toUtf8() + ' ' + s->manufacturer().toUtf8() + ' ' +
                s->model().toUtf8() + ' ' + s->serialNumber().toUtf8() + ' ' +
                QByteArray::number(s->depth()) + '\n';
    addFile(text, QFileInfo(probeProgram));
    addDevices(text);
    addDriverFiles(text);
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

std::optional<GlVerdict> GlVerdictStore::find(const QByteArray& key) const {
    const QString wanted = QString::fromLatin1(key);
    for (const QJsonValue& v : readEntries(m_file)) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("key")).toString() == wanted)
            return fromJson(o);
    }
    return std::nullopt;
}

void GlVerdictStore::remember(const QByteArray& key, const GlVerdict& verdict) const {
    const QString k = QString::fromLatin1(key);
    QJsonArray entries{QJsonObject{{QStringLiteral("key"), k},
                                   {QStringLiteral("noOpenGl"), verdict.noOpenGl},
                                   {QStringLiteral("renderer"), verdict.renderer}}};
    for (const QJsonValue& v : readEntries(m_file)) {
        if (entries.size() >= kMaxEntries)
            break;
        if (v.toObject().value(QStringLiteral("key")).toString() != k)
            entries.append(v);
    }
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("verdicts"), entries}}).toJson());
    file.commit();
}

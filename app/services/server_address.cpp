/*
 * Decides which server address is in use and keeps the user's choice across runs. Text read from
 * the settings file goes through checkServerAddress(), which gives either a normalized address or
 * a message for the user. ServerSetting holds up to three candidates and picks the effective one
 * on each call, so a change to a field takes effect at once. store() does not check its argument,
 * so it must be given an address that has passed the check.
 */
#include "services/server_address.h"

#include "services/debug_log.h"

#include <QHostAddress>
#include <QSettings>
#include <QUrl>

namespace {
const QString organisation = QStringLiteral("Quillora");
const QString application = QStringLiteral("Quillora");
const QString serverKey = QStringLiteral("server");

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}
} // namespace

ServerAddressCheck checkServerAddress(const QString& input) {
    QString text = input.trimmed();
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    ServerAddressCheck check;
    if (text.isEmpty()) {
        check.problem = QStringLiteral("Enter the server's address (请输入服务器地址)");
        return check;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        check.problem =
            QStringLiteral("Not an address like https://quillora.example.org (地址格式不正确)");
    } else if (!url.userInfo().isEmpty()) {
        check.problem =
            QStringLiteral("No user name or password in the address (地址中不能包含用户名或密码)");
    } else if (url.hasFragment()) {
        check.problem = QStringLiteral("No \"#\" part in the address (地址中不能包含 #)");
    } else if (!url.path().isEmpty() || url.hasQuery()) {
        check.problem = QStringLiteral(
            "Only scheme, host and port, no path or query (只能包含协议、主机和端口)");
    } else if (scheme == QLatin1String("http") && !isLoopbackHost(url.host())) {
        check.problem =
            QStringLiteral("Use https:// for this host; plain http is only for this computer "
                           "(此主机请使用 https://)");
    } else {
        check.address = url.toString(QUrl::FullyEncoded);
    }
    return check;
}

ServerSetting::ServerSetting(QString compiledIn, QString forThisRun, QObject* parent)
    : QObject(parent)
    , m_compiledIn(std::move(compiledIn))
    , m_forThisRun(std::move(forThisRun)) {
    const QSettings settings(QSettings::UserScope, organisation, application);
    const QString stored = settings.value(serverKey).toString();
    if (stored.isEmpty())
        return;
    // A hand-edited file may hold anything: an unusable address is left unused.
    const ServerAddressCheck check = checkServerAddress(stored);
    if (check.ok())
        m_stored = check.address;
    else
        debugLine(QStringLiteral("--@--the stored server address is not used: ") + check.problem);
}

QString ServerSetting::address() const {
    return m_forThisRun.isEmpty() ? savedAddress() : m_forThisRun;
}

QString ServerSetting::savedAddress() const {
    return m_stored.isEmpty() ? m_compiledIn : m_stored;
}

QString ServerSetting::store(const QString& address) {
    QSettings settings(QSettings::UserScope, organisation, application);
    settings.setValue(serverKey, address);
    // Forces the write now, so that status() can report its failure while the address in use is
    // still unchanged.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("The address could not be saved in %1").arg(settings.fileName());
    // Taken before the fields change: saving the address already given for this run leaves
    // address() the same, so no signal is emitted.
    const QString before = this->address();
    m_stored = address;
    m_forThisRun.clear();
    if (this->address() != before)
        emit addressChanged();
    return {};
}

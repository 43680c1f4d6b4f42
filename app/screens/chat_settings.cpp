/*
 * Stores small values under fixed "chat/" keys, each function opening a short-lived Settings
 * object for its one lookup or write. A getter converts what it finds, so a missing key comes back
 * as an empty list, an empty string, false or 0. The last conversation and the draft are different
 * on writing: their "nothing" value removes the key instead of storing it.
 */
#include "screens/chat_settings.h"

#include <QSettings>

namespace {

// The application's settings file, the one the session store writes the e-mail address to.
struct Settings : QSettings {
    Settings()
        : QSettings(QSettings::UserScope, QStringLiteral("Quillora"), QStringLiteral("Quillora")) {}
};

// One key per server and user: the address may hold any character, so it goes in hex.
QString lastKey(const QString& server, qint64 userId) {
    // Server "ab" and user 7 give "chat/lastConversation/6162-7". Hex holds no slash or dash, so
    // the server can't open a further settings group or blur into the user id.
    return QStringLiteral("chat/lastConversation/") + QString::fromLatin1(server.toUtf8().toHex()) +
           u'-' + QString::number(userId);
}

} // namespace

namespace chat_settings {

QStringList selectedModels() {
    return Settings().value(QStringLiteral("chat/selectedModels")).toStringList();
}

void setSelectedModels(const QStringList& models) {
    Settings().setValue(QStringLiteral("chat/selectedModels"), models);
}

QString mode() {
    return Settings().value(QStringLiteral("chat/mode")).toString();
}

void setMode(const QString& mode) {
    Settings().setValue(QStringLiteral("chat/mode"), mode);
}

qint64 lastConversation(const QString& server, qint64 userId) {
    bool ok = false;
    const qint64 id = Settings().value(lastKey(server, userId)).toLongLong(&ok);
    // A missing key or text that is no number leaves ok false, and a stored -5 fails the second
    // test; both read as 0.
    return ok && id > 0 ? id : 0;
}

void setLastConversation(const QString& server, qint64 userId, qint64 conversationId) {
    Settings s;
    if (conversationId > 0)
        s.setValue(lastKey(server, userId), conversationId);
    else
        s.remove(lastKey(server, userId));
}

QString draft() {
    return Settings().value(QStringLiteral("chat/draft")).toString();
}

void setDraft(const QString& prompt) {
    Settings s;
    if (prompt.isEmpty())
        s.remove(QStringLiteral("chat/draft"));
    else
        s.setValue(QStringLiteral("chat/draft"), prompt);
}

bool panelFolded() {
    return Settings().value(QStringLiteral("chat/panelFolded"), false).toBool();
}

void setPanelFolded(bool folded) {
    Settings().setValue(QStringLiteral("chat/panelFolded"), folded);
}

} // namespace chat_settings

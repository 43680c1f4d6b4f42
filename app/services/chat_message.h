#pragma once

#include <QString>
#include <QStringList>

// One message of the list a chat request carries.
struct ChatMessage {
    QString role; // "system" or "user"
    QString content;
    // Images sent with the text (data: URLs); a message with none is sent as plain text.
    QStringList images = {};

    bool operator==(const ChatMessage&) const = default;
};

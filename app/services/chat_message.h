#pragma once

#include <QString>

// One message of the list a chat request carries.
struct ChatMessage {
    QString role; // "system" or "user"
    QString content;

    bool operator==(const ChatMessage&) const = default;
};

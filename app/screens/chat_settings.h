#pragma once

#include <QString>
#include <QStringList>

// What the chat screen keeps between runs in the settings file (beside the e-mail address) when it
// offers kept conversations: the model selection and the mode, the conversation last open for each
// server and user, the prompt being written when the screen closed, and whether the conversations
// panel is folded. Every value is read afresh, so that a chat screen made later in the same run
// sees what an earlier one left.
namespace chat_settings {

QStringList selectedModels();
void setSelectedModels(const QStringList& models);
// "new", "continue", "own", or "" when none is kept.
QString mode();
void setMode(const QString& mode);
// 0 when none is kept for that server and user.
qint64 lastConversation(const QString& server, qint64 userId);
void setLastConversation(const QString& server, qint64 userId, qint64 conversationId);
QString draft();
void setDraft(const QString& prompt);
bool panelFolded();
void setPanelFolded(bool folded);

} // namespace chat_settings

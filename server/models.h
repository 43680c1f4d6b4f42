// The models the server routes (model id → vendor) and the built-in offline model that
// answers for a vendor without an API key (it names the images of a prompt to a model that
// takes them, without looking at them).
#pragma once

#include <catalogue/builtin_models.h>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace quillora::server {

struct ChatMessage {
    QString role;
    QString content;
    QStringList images = {}; // data: URLs, for a model that takes images
};

struct ChatUsage {
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
    qint64 totalTokens = 0;
    QJsonObject toJson() const;
};

using ModelInfo = catalogue::Model;

// The built-in catalogue, in the client's order; the one the server routes, with what its
// configuration adds, is Config::models.
inline const QList<ModelInfo>& modelCatalogue() {
    return catalogue::builtinModels();
}

// The vendor that serves a model id; empty for an unknown id.
QString vendorOfModel(const QString& modelId);
// The name messages give a vendor ("DeepSeek" for "deepseek"); the key itself for an unknown one.
QString vendorDisplayName(const QString& vendor);

// Roles as the vendors expect them: the client carries earlier answers under
// "system", so every "system" message after the first becomes "assistant".
QList<ChatMessage> upstreamMessages(const QList<ChatMessage>& messages);

// A rough, deterministic token count: a run of letters or digits counts
// one, every other visible character (a CJK character included) counts one.
qint64 countTokens(const QString& text);

// What the offline model says of the images a prompt carried, e.g. "(1 image received:
// image/png, 12 KB)"; empty without images.
QString imagesReceived(const QStringList& images);

struct OfflineReply {
    QString text;
    ChatUsage usage;
};
OfflineReply offlineReply(const QString& vendor, const QString& modelId,
                          const QList<ChatMessage>& messages);

// A text cut into pieces of a few words each, every piece keeping the blanks
// after its words, so that the pieces joined give the text back. The offline
// model streams its reply in these.
QStringList textPieces(const QString& text, int wordsPerPiece = 3);
// Where the piece that begins at start ends (the pieces of textPieces one at
// a time, for a long answer streamed without a list of all its pieces).
qsizetype pieceEnd(const QString& text, qsizetype start, int wordsPerPiece = 3);

// Token counts as the offline model makes them, for an answer whose vendor
// reported none.
ChatUsage countedUsage(const QList<ChatMessage>& messages, const QString& answer);

} // namespace quillora::server

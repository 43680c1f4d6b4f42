#include "models.h"

#include <QStringList>
#include <algorithm>

namespace quillora::server {

QJsonObject ChatUsage::toJson() const {
    return QJsonObject{{QStringLiteral("prompt_tokens"), promptTokens},
                       {QStringLiteral("completion_tokens"), completionTokens},
                       {QStringLiteral("total_tokens"), totalTokens}};
}

QString vendorOfModel(const QString& modelId) {
    const ModelInfo* model = catalogue::findModel(modelId);
    return model ? QString::fromLatin1(model->vendor) : QString();
}

QString vendorDisplayName(const QString& vendor) {
    const catalogue::Vendor* known = catalogue::findVendor(vendor);
    return known ? QString::fromLatin1(known->name) : vendor;
}

QList<ChatMessage> upstreamMessages(const QList<ChatMessage>& messages) {
    QList<ChatMessage> out = messages;
    for (qsizetype i = 1; i < out.size(); ++i)
        if (out[i].role == QLatin1String("system"))
            out[i].role = QStringLiteral("assistant");
    return out;
}

qint64 countTokens(const QString& text) {
    qint64 count = 0;
    bool inWord = false;
    for (QChar c : text) {
        if (c.isLowSurrogate())
            continue;
        const bool wordChar =
            (c.isLetterOrNumber() && c.unicode() < 0x2E80) || c == QLatin1Char('_');
        if (wordChar) {
            if (!inWord)
                ++count;
            inWord = true;
            continue;
        }
        inWord = false;
        if (!c.isSpace())
            ++count;
    }
    return count;
}

QString imagesReceived(const QStringList& images) {
    if (images.isEmpty())
        return {};
    QStringList each;
    for (const QString& url : images) {
        // data:image/png;base64,... (checked when the request was read)
        const qsizetype comma = url.indexOf(u',');
        const QStringView data = QStringView(url).mid(comma + 1);
        const qsizetype padding = data.endsWith(QLatin1String("==")) ? 2
                                  : data.endsWith(u'=')              ? 1
                                                                     : 0;
        const qint64 bytes = data.size() / 4 * 3 - padding;
        each << QStringLiteral("%1, %2 KB")
                    .arg(url.mid(5, url.indexOf(u';') - 5))
                    .arg(std::max<qint64>(1, (bytes + 512) / 1024));
    }
    return QStringLiteral("(%1 %2 received: %3)")
        .arg(images.size())
        .arg(images.size() == 1 ? QStringLiteral("image") : QStringLiteral("images"),
             each.join(QStringLiteral("; ")));
}

OfflineReply offlineReply(const QString& vendor, const QString& modelId,
                          const QList<ChatMessage>& messages) {
    QString prompt;
    QStringList images;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->role == QLatin1String("user")) {
            prompt = it->content;
            images = it->images;
            break;
        }
    }
    // The prompt quoted line by line, built in place: a long prompt would
    // otherwise pass through a list of its lines and a joined copy.
    QString quoted;
    quoted.reserve(prompt.size() + 2 * (prompt.count(QLatin1Char('\n')) + 1));
    for (qsizetype start = 0;;) {
        const qsizetype end = prompt.indexOf(QLatin1Char('\n'), start);
        const QStringView line =
            QStringView(prompt).sliced(start, (end < 0 ? prompt.size() : end) - start);
        quoted += QLatin1Char('>');
        if (!line.isEmpty()) {
            quoted += QLatin1Char(' ');
            quoted += line;
        }
        if (end < 0)
            break;
        quoted += QLatin1Char('\n');
        start = end + 1;
    }
    const qint64 promptChars = prompt.size();
    const qint64 promptTokens = countedUsage(messages, {}).promptTokens;

    QString text;
    text.reserve(quoted.size() + 2048); // the rest: a few hundred characters and the names
    text += QStringLiteral("**Offline model (离线模型)** — this answer was written by the server's "
                           "built-in offline model for `%1`, because no API key is configured for "
                           "%2. It is the same for the same question.\n\n")
                .arg(modelId, vendorDisplayName(vendor));
    text += QStringLiteral("Your prompt:\n\n");
    text += quoted;
    text += QStringLiteral("\n\n");
    // The offline model cannot look at images; it says which arrived.
    if (!images.isEmpty())
        text += imagesReceived(images) + QStringLiteral("\n\n");
    text += QStringLiteral("What the offline model can tell you:\n\n");
    text += QStringLiteral("- the model you asked for: `%1`\n").arg(modelId);
    text += QStringLiteral("- messages in this conversation: %1\n").arg(messages.size());
    text += QStringLiteral("- characters in your prompt: %1\n\n").arg(promptChars);
    text += QStringLiteral("A formula inline, \\(E = mc^2\\), and one on its own line:\n\n");
    text += QStringLiteral("\\[\n\\int_0^1 x^2 \\, dx = \\frac{1}{3}\n\\]\n\n");
    text += QStringLiteral("| Item | Value |\n|---|---|\n");
    text += QStringLiteral("| Model | `%1` |\n").arg(modelId);
    text += QStringLiteral("| Vendor | %1 |\n").arg(vendorDisplayName(vendor));
    text += QStringLiteral("| Prompt tokens | %1 |\n\n").arg(promptTokens);
    text += QStringLiteral("Set an API key for %1 on the server to get real answers.")
                .arg(vendorDisplayName(vendor));

    return OfflineReply{text, countedUsage(messages, text)};
}

ChatUsage countedUsage(const QList<ChatMessage>& messages, const QString& answer) {
    ChatUsage usage;
    for (const ChatMessage& m : messages)
        usage.promptTokens += countTokens(m.content);
    usage.completionTokens = countTokens(answer);
    usage.totalTokens = usage.promptTokens + usage.completionTokens;
    return usage;
}

qsizetype pieceEnd(const QString& text, qsizetype start, int wordsPerPiece) {
    qsizetype i = start;
    for (int words = 0; words < wordsPerPiece && i < text.size(); ++words) {
        // A word: a run of non-blanks; the blanks after it belong to it.
        while (i < text.size() && !text[i].isSpace())
            ++i;
        while (i < text.size() && text[i].isSpace())
            ++i;
    }
    return i;
}

QStringList textPieces(const QString& text, int wordsPerPiece) {
    QStringList pieces;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype end = pieceEnd(text, start, wordsPerPiece);
        pieces << text.mid(start, end - start);
        start = end;
    }
    return pieces;
}

} // namespace quillora::server

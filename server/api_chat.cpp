#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "chat_options.h"
#include "chat_stream.h"
#include "server_context.h"
#include "vendor_client.h"

#include <QJsonArray>
#include <QPointer>
#include <memory>

namespace quillora::server::handlers {

namespace {

constexpr qsizetype kMaxMessages = 100;
constexpr qsizetype kMaxMessageChars = 200'000;

// A vendor's answer as JSON once it is complete.
void forwardVendorAnswer(Call& call, VendorRequest request) {
    auto pending = std::make_shared<HttpResponder>(std::move(call.responder));
    VendorCallbacks callbacks;
    callbacks.done = [pending](VendorResult r) {
        if (r.status != 200) {
            pending->send(chatErrorResponse(r.status, r.error, r.retryAfterSeconds));
            return;
        }
        pending->send(
            jsonResponse(200, chatSuccessJson(r.response, r.usage ? QJsonValue(r.usage->toJson())
                                                                  : QJsonValue(QJsonValue::Null))));
    };
    QPointer<VendorClient> vendors = &call.vendors;
    const quint64 id = vendors->chat(std::move(request), std::move(callbacks));
    // Nobody waits for the answer any more: stop paying for it.
    pending->onPeerGone([vendors, id] {
        if (vendors)
            vendors->cancel(id);
    });
}

// A vendor's answer as events while it is written.
void streamVendorAnswer(Call& call, VendorRequest request) {
    QPointer<ChatEventStream> stream = new ChatEventStream(
        std::move(call.responder), call.context.config.streamKeepAliveMs, call.owner);
    VendorCallbacks callbacks;
    // The stream begins with the vendor's first chunk; failures before it are
    // answered as JSON with their status.
    callbacks.started = [stream] {
        if (stream)
            stream->begin();
    };
    callbacks.delta = [stream](const QString& piece) {
        if (stream)
            stream->delta(piece);
    };
    callbacks.done = [stream, messages = request.messages](VendorResult r) {
        if (!stream)
            return;
        if (r.status != 200) {
            stream->fail(r.status, r.error, r.retryAfterSeconds);
            return;
        }
        // A vendor that answered with plain JSON sent no pieces: its whole
        // answer is the one piece.
        if (!stream->hasBegun())
            stream->delta(r.response);
        stream->done(r.response, r.usage ? *r.usage : countedUsage(messages, r.response));
    };
    QPointer<VendorClient> vendors = &call.vendors;
    const quint64 id = vendors->chat(std::move(request), std::move(callbacks));
    if (stream)
        stream->onClientGone([vendors, id] {
            if (vendors)
                vendors->cancel(id);
        });
}

// A chat for the model the body names; pathVendor: the vendor of the chat path, none on
// the path that serves every model.
HttpResponse chatWithModel(Call& call, const std::optional<QString>& pathVendor) {
    const HttpRequest& request = call.request;
    QString problem;
    const auto body = bodyObject(request, &problem);
    if (!body)
        return chatErrorResponse(400, problem);
    Members m{*body, {}};
    const auto model = m.string("model", 200);
    if (!m.ok())
        return chatErrorResponse(400, m.problem);
    const QJsonValue save = body->value(QLatin1String("save_to_notebook"));
    if (!save.isUndefined() && !save.isBool() && !save.isNull())
        return chatErrorResponse(400,
                                 QStringLiteral("member \"save_to_notebook\" must be a boolean"));
    const QJsonValue list = body->value(QLatin1String("messages"));
    if (list.isUndefined())
        return chatErrorResponse(400, QStringLiteral("member \"messages\" is missing"));
    if (!list.isArray())
        return chatErrorResponse(400, QStringLiteral("member \"messages\" must be an array"));
    const QJsonArray array = list.toArray();
    if (array.isEmpty())
        return chatErrorResponse(400, QStringLiteral("member \"messages\" must not be empty"));
    if (array.size() > kMaxMessages)
        return chatErrorResponse(
            400, QStringLiteral("too many messages (at most %1)").arg(kMaxMessages));
    QList<ChatMessage> messages;
    qsizetype chars = 0;
    qsizetype images = 0;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject o = array.at(i).toObject();
        const QJsonValue role = o.value(QLatin1String("role"));
        const QJsonValue content = o.value(QLatin1String("content"));
        if (!array.at(i).isObject() || !role.isString() ||
            (!content.isString() && !content.isArray()))
            return chatErrorResponse(
                400,
                QStringLiteral(
                    "message %1 must be an object with string members \"role\" and \"content\"")
                    .arg(i));
        const auto parts = readMessageContent(content, &problem);
        if (!parts)
            return chatErrorResponse(
                400, QStringLiteral("member \"content\" of message %1 %2").arg(i).arg(problem));
        if (const char* why = textProblem(parts->text))
            return chatErrorResponse(400, QStringLiteral("member \"content\" of message %1 %2")
                                              .arg(i)
                                              .arg(QLatin1String(why)));
        const QString r = role.toString();
        if (r != QLatin1String("system") && r != QLatin1String("user") &&
            r != QLatin1String("assistant"))
            return chatErrorResponse(
                400, QStringLiteral("message %1 has an unknown role; use system, user or assistant")
                         .arg(i));
        chars += parts->text.size();
        images += parts->images.size();
        messages.append({r, parts->text, parts->images});
    }
    if (images > kMaxImagesPerRequest)
        return chatErrorResponse(
            400, QStringLiteral("too many images (at most %1)").arg(kMaxImagesPerRequest));
    const auto parameters = readChatParameters(*body, &problem);
    if (!parameters)
        return chatErrorResponse(400, problem);
    if (chars > kMaxMessageChars)
        return chatErrorResponse(400,
                                 QStringLiteral("the messages are too long (at most %1 characters)")
                                     .arg(kMaxMessageChars));
    const Config& config = call.context.config;
    const ModelSettings* entry = config.findModel(*model);
    if (!entry || entry->hidden)
        return chatErrorResponse(400, QStringLiteral("unknown model \"%1\"").arg(model->left(100)));
    if (pathVendor && entry->pathVendor != *pathVendor)
        return chatErrorResponse(
            400, entry->pathVendor.isEmpty()
                     ? QStringLiteral("model \"%1\" is served at %2").arg(*model, entry->endpoint())
                     : QStringLiteral("model \"%1\" is served by %2, not by %3")
                           .arg(*model, entry->pathVendor, *pathVendor));

    if (images > 0 && !entry->images)
        return chatErrorResponse(
            400,
            QStringLiteral("model \"%1\" (%2) does not take images").arg(*model, entry->label));

    const QString vendor = entry->provider;
    const VendorSettings settings = config.vendors.value(vendor);
    const bool stream = acceptsEventStream(request);
    if (settings.needsKey && settings.apiKey.isEmpty()) {
        const OfflineReply reply = offlineReply(vendor, *model, messages);
        if (!stream)
            return jsonResponse(200, chatSuccessJson(reply.text, reply.usage.toJson()));
        streamPieces(
            new ChatEventStream(std::move(call.responder), config.streamKeepAliveMs, call.owner),
            reply.text, reply.usage, config.offlineStreamDelayMs);
        return {};
    }
    VendorRequest upstream{settings, *model, entry->upstream, messages, stream, call.userId};
    upstream.maxTokens = parameters->maxTokens.value_or(0);
    upstream.temperature = parameters->temperature;
    upstream.topP = parameters->topP;
    if (stream)
        streamVendorAnswer(call, std::move(upstream));
    else
        forwardVendorAnswer(call, std::move(upstream));
    return {};
}

} // namespace

HttpResponse chat(Call& call) {
    const QString vendor = QString::fromUtf8(call.path.value("vendor"));
    if (!vendorNames().contains(vendor))
        return chatErrorResponse(
            400, QStringLiteral("unknown vendor \"%1\"; use one of %2")
                     .arg(vendor.left(40), vendorNames().join(QStringLiteral(", "))));
    return chatWithModel(call, vendor);
}

HttpResponse chatAnyModel(Call& call) {
    return chatWithModel(call, std::nullopt);
}

} // namespace quillora::server::handlers

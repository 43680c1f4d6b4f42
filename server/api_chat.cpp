#include "answer_recorder.h"
#include "api_handlers.h"
#include "api_json.h"
#include "api_validation.h"
#include "chat_options.h"
#include "chat_stream.h"
#include "server_context.h"
#include "storage.h"
#include "vendor_client.h"

#include <QPointer>
#include <memory>

namespace quillora::server::handlers {

namespace {

// A vendor's answer as JSON once it is complete.
void forwardVendorAnswer(Call& call, VendorRequest request,
                         std::shared_ptr<AnswerRecorder> recorder) {
    auto pending = std::make_shared<HttpResponder>(std::move(call.responder));
    VendorCallbacks callbacks;
    callbacks.done = [pending, recorder](VendorResult r) {
        HttpResponse response =
            r.status != 200
                ? chatErrorResponse(r.status, r.error, r.retryAfterSeconds)
                : jsonResponse(200,
                               chatSuccessJson(r.response, r.usage ? QJsonValue(r.usage->toJson())
                                                                   : QJsonValue(QJsonValue::Null)));
        if (!recorder)
            return pending->send(std::move(response));
        // Answered once the answer is stored, so that what the client reads
        // next holds it.
        auto send = [pending, response = recorder->withHeader(std::move(response))] {
            pending->send(response);
        };
        if (r.status != 200)
            recorder->failed(r.error, std::move(send));
        else
            recorder->complete(r.response, r.usage, std::move(send));
    };
    QPointer<VendorClient> vendors = &call.vendors;
    const quint64 id = vendors->chat(std::move(request), std::move(callbacks));
    // Nobody waits for the answer any more: stop paying for it.
    pending->onPeerGone([vendors, id, recorder] {
        if (recorder)
            recorder->stopped();
        if (vendors)
            vendors->cancel(id);
    });
}

// A vendor's answer as events while it is written.
void streamVendorAnswer(Call& call, VendorRequest request, std::shared_ptr<AnswerRecorder> recorder,
                        std::shared_ptr<void> slot) {
    QPointer<ChatEventStream> stream = new ChatEventStream(
        std::move(call.responder), call.context.config.streamKeepAliveMs, call.owner);
    stream->hold(std::move(slot));
    stream->record(std::move(recorder));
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
    const auto read = chatMessages(body->value(QLatin1String("messages")), &problem);
    if (!read)
        return chatErrorResponse(400, problem);
    const QList<ChatMessage>& messages = *read;
    qsizetype images = 0;
    for (const ChatMessage& message : messages)
        images += message.images.size();
    if (images > kMaxImagesPerRequest)
        return chatErrorResponse(
            400, QStringLiteral("too many images (at most %1)").arg(kMaxImagesPerRequest));
    const auto parameters = readChatParameters(*body, &problem);
    if (!parameters)
        return chatErrorResponse(400, problem);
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
    std::shared_ptr<void> slot;
    if (stream && !(slot = call.context.streams->take(call.userId)))
        return chatErrorResponse(
            429,
            QStringLiteral("%1 live answers of this account are running already; try again when "
                           "one has ended")
                .arg(config.maxStreamsPerUser),
            1);

    // A request naming a turn of a conversation has its answer stored
    // there; a turn that is not the user's is refused before anything else.
    std::shared_ptr<AnswerRecorder> recorder;
    if (const QByteArray turn = request.header(kTurnHeader); !turn.isNull()) {
        const auto turnId = parseId(turn);
        if (!turnId)
            return chatErrorResponse(
                400, QStringLiteral("header %1 must be a positive integer (a turn id)")
                         .arg(QLatin1String(kTurnHeader)));
        // A database that fails just now costs the stored copy, not the
        // answer: it goes out without x-quillora-answer.
        bool stored = true;
        try {
            recorder = AnswerRecorder::start(call.storage, *call.context.answers, call.owner,
                                             call.userId, *turnId, *model);
        } catch (const StorageError& e) {
            qWarning("chat: the answer for turn %lld is not stored: %s", *turnId, e.what());
            stored = false;
        }
        if (stored && !recorder)
            return chatErrorResponse(404, QStringLiteral("conversation turn not found"));
    }

    if (settings.needsKey && settings.apiKey.isEmpty()) {
        const OfflineReply reply = offlineReply(vendor, *model, messages);
        if (!stream) {
            HttpResponse response =
                jsonResponse(200, chatSuccessJson(reply.text, reply.usage.toJson()));
            if (!recorder)
                return response;
            auto pending = std::make_shared<HttpResponder>(std::move(call.responder));
            recorder->complete(
                reply.text, reply.usage,
                [pending, response = recorder->withHeader(response)] { pending->send(response); });
            return {};
        }
        auto* events =
            new ChatEventStream(std::move(call.responder), config.streamKeepAliveMs, call.owner);
        events->hold(std::move(slot));
        events->record(std::move(recorder));
        streamPieces(events, reply.text, reply.usage, config.offlineStreamDelayMs);
        return {};
    }
    VendorRequest upstream{settings, *model, entry->upstream, messages, stream, call.userId};
    upstream.maxTokens = parameters->maxTokens.value_or(0);
    upstream.temperature = parameters->temperature;
    upstream.topP = parameters->topP;
    if (stream)
        streamVendorAnswer(call, std::move(upstream), std::move(recorder), std::move(slot));
    else
        forwardVendorAnswer(call, std::move(upstream), std::move(recorder));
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

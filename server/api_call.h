// What a route's handler is given, and how the failures it throws become
// answers.
#pragma once

#include "http_message.h"
#include "http_responder.h"
#include "route_pattern.h"

#include <functional>

class QObject;

namespace quillora::server {

struct ServerContext;
class Storage;
class VendorClient;

// One request on its way through its handler, with the worker's services.
// A handler answers by returning the response, or takes the responder
// (moves from it) to answer later through it; what it returns is then
// dropped.
struct Call {
    const ServerContext& context;
    Storage& storage;      // this worker's database connection
    VendorClient& vendors; // this worker's vendor client
    QObject* owner;        // parent of timers and streams; work for the request stops with it
    HttpRequest& request;
    HttpResponder& responder;
    const PathCaptures& path; // the route's captures
    qint64 userId;            // the token's user on routes that need one, else 0
};

using Handler = HttpResponse (*)(Call& call);

// Runs step, turning storage failures into 503 and any other failure
// into 500.
HttpResponse guarded(const HttpRequest& request, const std::function<HttpResponse()>& step);

} // namespace quillora::server

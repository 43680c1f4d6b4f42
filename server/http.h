// A small HTTP/1.1 server: one listening socket, connections spread over
// worker threads, requests parsed incrementally so that limits (head size,
// declared body size, the route's own checks of the head) are enforced
// before anything large is buffered, and answers that may be sent later,
// whole or in pieces over time, through a movable responder.
//
// Its parts, each in its own header: the messages and their bytes
// (http_message.h), the request parser (http_parser.h), the responder a
// handler answers through (http_responder.h), one connection
// (http_connection.h), the listening socket and its workers
// (http_server.h), and the request log (access_log.h). Code that needs one
// part includes that part; this header is for code that uses the whole.
#pragma once

#include "access_log.h"
#include "http_connection.h"
#include "http_message.h"
#include "http_parser.h"
#include "http_responder.h"
#include "http_server.h"

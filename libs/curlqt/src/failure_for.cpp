#include "failure_for.h"

namespace curlqt::detail {

namespace {

Failure::Kind kindOf(CURLcode code, bool headArrived) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // curl's own connect time-out
        return Failure::Kind::Unreachable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return Failure::Kind::TlsFailed;
    case CURLE_GOT_NOTHING:
        return Failure::Kind::NoAnswer;
    case CURLE_PARTIAL_FILE:
        return Failure::Kind::CutShort;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
        return Failure::Kind::ConnectionFailed;
    case CURLE_OUT_OF_MEMORY:
        // Before the head is complete: curl's limit on one header line.
        return headArrived ? Failure::Kind::Unreadable : Failure::Kind::HeadTooLarge;
    default:
        return Failure::Kind::Unreadable;
    }
}

} // namespace

Failure failureFor(CURLcode code, const char* errorBuffer, bool headArrived) {
    Failure failure;
    failure.kind = kindOf(code, headArrived);
    failure.detail = errorBuffer && errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                                   : QString::fromUtf8(curl_easy_strerror(code));
    return failure;
}

} // namespace curlqt::detail

// What a request must be before it goes out: its URL read by curl's URL parser, its
// method and header fields fit for a request head.
#pragma once

#include "curlqt/transfer.h"

#include <curl/curl.h>

#include <QString>
#include <memory>
#include <optional>

namespace curlqt::detail {

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

struct PreparedUrl {
    UrlHandle url; // for CURLOPT_CURLU
    QString host;  // in its ASCII form, for messages
};

// The URL as Request::url describes it, or why it cannot be used.
std::optional<PreparedUrl> prepareUrl(const QString& text, QString* problem);

// Why the method or a header field cannot be sent; empty when they can.
QString fieldProblem(const QByteArray& method, const HeaderList& headers);

} // namespace curlqt::detail

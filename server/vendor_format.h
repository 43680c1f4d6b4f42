// What a provider is sent, by the protocol it speaks: the JSON body of an OpenAI-style
// chat-completions request or of an Anthropic Messages request, and the headers that carry
// the key.
#pragma once

#include "vendor_client.h"

#include <QByteArray>
#include <curlqt/transfer.h>

namespace quillora::server {

// Anthropic's Messages API requires max_tokens; a request without one gets this.
constexpr int kDefaultMessagesMaxTokens = 4096;
// The version of the Messages API these requests and the stream reader follow.
inline constexpr char kAnthropicVersion[] = "2023-06-01";

QByteArray vendorRequestBody(const VendorRequest& request);
curlqt::HeaderList vendorRequestHeaders(const VendorRequest& request);

} // namespace quillora::server

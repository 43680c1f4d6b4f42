// What a CURLcode means for the caller of a transfer.
#pragma once

#include "curlqt/transfer.h"

#include <curl/curl.h>

namespace curlqt::detail {

// `errorBuffer` is the transfer's CURLOPT_ERRORBUFFER (curl's words for this failure,
// when it left any); `headArrived` tells whether the answer's head was complete.
Failure failureFor(CURLcode code, const char* errorBuffer, bool headArrived);

} // namespace curlqt::detail

// The head of an answer as curl has read it.
#pragma once

#include "curlqt/transfer.h"

#include <curl/curl.h>

#include <QByteArrayView>

namespace curlqt::detail {

// The final head, read from curl once its blank line has arrived. The status line is
// the one curl handed to the header callback: curl keeps no reason phrase.
Head readHead(CURL* easy, QByteArrayView statusLine);

// Several Content-Length fields must name one length (curl would take the last).
bool lengthsAgree(const Head& head);

} // namespace curlqt::detail

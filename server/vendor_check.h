// `quillora-server check-vendors`: asks each catalogue model for one token
// with the settings the server would use, and reports what came back.
#pragma once

#include "config.h"

#include <QTextStream>

namespace quillora::server {

// Writes one line per catalogue model (catalogue id, upstream model, vendor,
// result) and returns the exit status: 1 when a model of a vendor with a key
// failed, else 0. Runs the calling thread's event loop until all are done.
int checkVendors(const Config& config, QTextStream& out);

} // namespace quillora::server

// What every worker thread's endpoints share: the settings and the secrets,
// limits and caches of the whole process. Immutable or thread-safe.
#pragma once

#include "answer_store.h"
#include "auth.h"
#include "client_limits.h"
#include "config.h"
#include "password_pool.h"
#include "search_cache.h"
#include "vendor_gate.h"

#include <memory>

namespace quillora::server {

struct ServerContext {
    Config config;
    TokenSigner signer;
    std::shared_ptr<LoginLimiter> limiter;
    std::shared_ptr<WindowCounter> registrations; // per client address
    std::shared_ptr<PasswordPool> passwords;
    PasswordCost passwordCost;
    QByteArray dummyHash;                     // verified against for unknown e-mails (equal timing)
    std::shared_ptr<SearchCache> searchCache; // shared by the worker threads; may be null
    std::shared_ptr<VendorGate> vendorGate;   // the vendors' limits, shared by the worker threads
    std::shared_ptr<StreamSlots> streams;     // live answers per account
    std::shared_ptr<AnswerStore> answers;     // writes the conversations' answers
};

} // namespace quillora::server

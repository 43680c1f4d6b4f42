// The endpoints' handlers, grouped by resource, one file per group; the
// route table (api_routes.cpp) names the method and path of each.
#pragma once

#include "api_call.h"

namespace quillora::server::handlers {

// api_status.cpp
HttpResponse healthz(Call& call);
HttpResponse vendorsStatus(Call& call);

// api_auth.cpp
HttpResponse registerUser(Call& call);
HttpResponse login(Call& call);

// api_notebooks.cpp
HttpResponse listNotebooks(Call& call);
HttpResponse createNotebook(Call& call);
HttpResponse deleteNotebook(Call& call);

// api_entries.cpp
HttpResponse addEntry(Call& call);
HttpResponse deleteEntry(Call& call);
HttpResponse updateEntry(Call& call);
HttpResponse entriesPage(Call& call);

// api_search.cpp
HttpResponse search(Call& call);

// api_chat.cpp
HttpResponse chat(Call& call);
// The chat of any model of the catalogue, named by the body's "model".
HttpResponse chatAnyModel(Call& call);

// api_models.cpp
HttpResponse listModels(Call& call);

// api_conversations.cpp
HttpResponse listConversations(Call& call);
HttpResponse createConversation(Call& call);
HttpResponse readConversation(Call& call);
HttpResponse updateConversation(Call& call);
HttpResponse deleteConversation(Call& call);
HttpResponse addTurn(Call& call);
HttpResponse markAnswer(Call& call);
HttpResponse searchConversations(Call& call);
HttpResponse conversationStats(Call& call);

} // namespace quillora::server::handlers

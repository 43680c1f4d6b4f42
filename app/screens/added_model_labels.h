#pragma once

#include <QVariantMap>

class AppServices;
class BackendApi;
class ModelCatalogue;

// How the cards of saved entries (the entries screen, the search results) name the models a
// server added: id → the label of the server's catalogue. A built-in model is not in the map:
// its card names it by its api_name, as it always has.
QVariantMap addedModelLabels(const ModelCatalogue& catalogue);

// Reads the server's catalogue (GET /api/models, with the asking screen's `api`) into the
// application's services, unless it is there already or the client is set not to ask servers
// for one; false when it did not ask. Without a readable catalogue the services keep the
// built-in one.
bool readServerCatalogue(AppServices& services, BackendApi& api);

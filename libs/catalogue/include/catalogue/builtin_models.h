// The built-in model catalogue: the models the client offers and the server routes, in the
// order the client offers them, and the vendors that serve them. It is plain data, so that a
// catalogue read at run time (a server's settings, a list a server publishes) can start from it
// and a program that has no other keeps working with it.
#pragma once

#include <QAnyStringView>
#include <QList>
#include <QString>

#include <optional>

namespace quillora::catalogue {

// A vendor the server forwards chats to; each has a chat path of its own on the server.
struct Vendor {
    // "deepseek": the vendor part of the chat path and of the server's settings.
    const char* key;
    // "DeepSeek": how the server's messages name the vendor.
    const char* name;
    // The path the client posts a chat with one of the vendor's models to.
    const char* endpoint;
};

struct Model {
    // What the client sends as "model" and a record keeps as "api_name".
    const char* id;
    // The key of the vendor that serves it.
    const char* vendor;
    // The display name, in UTF-8.
    const char* label;
    // The context window in tokens, as the vendor documents it.
    int context;
};

const QList<Vendor>& builtinVendors();
const QList<Model>& builtinModels();

// The entry of a model id or a vendor key; nullptr for one outside the catalogue.
const Model* findModel(QAnyStringView id);
const Vendor* findVendor(QAnyStringView key);

// The chat path that serves a model id, or none for an id outside the catalogue.
std::optional<QString> endpointFor(QAnyStringView id);

} // namespace quillora::catalogue

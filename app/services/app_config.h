#pragma once

#include <QString>
#include <chrono>

// The client's settings as compiled in from the CMake cache variables
// QUILLORA_BACKEND_URL, QUILLORA_MANUAL_URL, QUILLORA_WEB_ADDRESS and
// QUILLORA_SUPPORT_EMAIL. The backend address is only the default: the user's
// saved server address or `--server` replace it (see ServerSetting), and
// AppServices keeps backendBaseUrl at the address in use. Tests take
// compiledIn() and replace fields (the base URL of a scripted server, short
// time-outs).
struct AppConfig {
    // scheme://host[:port], no trailing slash; request paths are appended to it.
    QString backendBaseUrl;
    // An absolute URL, or a file path relative to the executable's folder made
    // into a file URL by compiledIn().
    QString manualUrl;
    QString webAddress;
    QString supportEmail;
    // Inactivity time-outs of the chat requests (sending the body, and waiting
    // for / reading the answer). 60 seconds each in the product.
    std::chrono::milliseconds chatSendTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds chatReceiveTimeout{std::chrono::seconds(60)};
    // A file of CA certificates that every HTTP client of the application trusts instead of
    // the system's store; empty for the system's store. For a deployment tested with a CA of
    // its own.
    QString caBundlePath;
    // Whether the chat screen offers the conversations our server keeps (it asks the server, and
    // tells one that keeps none apart). Off, the chat screen is the original one alone and sends
    // only the original requests: the UI tests of the original screens start the client so, to
    // check those requests one by one.
    bool offerConversations = true;
    // How long the server dialog's check waits for /healthz.
    std::chrono::milliseconds serverCheckTimeout{std::chrono::seconds(5)};

    // Whether the chat screen asks the server for the models it serves (GET /api/models); off,
    // it offers the built-in catalogue alone.
    bool modelsFromServer = true;

    static AppConfig compiledIn();
};

#pragma once

#include "services/backend_api.h"
#include "services/http_client.h"

#include <QObject>

// One backend request whose outcome the user hears of even when the screen that started it
// has closed meanwhile: an entry deleted on the server is gone whether its screen is still
// open or not, and an update asked for from the message shown on leaving has no screen left
// at all. The request has its own HTTP client, belongs to the given owner (the snack-bar
// host, which lives as long as the window) and deletes itself once its answer has been handled.
//
//     auto* request = new LastingRequest(&snackBars());
//     request->api().deleteEntry(id, request->finishing([](const auto& result) { … }));
class LastingRequest : public QObject {
    Q_OBJECT

public:
    explicit LastingRequest(QObject* owner);

    // The backend at the server address in use now.
    BackendApi& api();

    // Wraps a result callback so that this request goes away after it has run.
    template <typename F> auto finishing(F f) {
        return [this, f = std::move(f)](auto&&... args) {
            f(std::forward<decltype(args)>(args)...);
            deleteLater();
        };
    }

private:
    HttpClient* m_http;
    BackendApi m_api;
};

#include "screens/server_dialog.h"

#include "app_services.h"
#include "services/http_client.h"

namespace {
const QString reachable = QStringLiteral("Reachable (可以连接)");
}

ServerDialogState::ServerDialogState(QObject* parent)
    : QObject(parent) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        const auto ms = AppServices::instance()->config().serverCheckTimeout.count();
        endCheck(QStringLiteral("No answer within %1 s (没有应答)").arg(double(ms) / 1000.0));
    });
    connect(&AppServices::instance()->server(), &ServerSetting::addressChanged, this,
            &ServerDialogState::addressChanged);
}

QString ServerDialogState::address() const {
    return AppServices::instance()->server().address();
}

void ServerDialogState::reset() {
    setProblem({});
    endCheck({});
}

void ServerDialogState::check(const QString& typed) {
    endCheck({});
    const ServerAddressCheck checked = checkServerAddress(typed);
    setProblem(checked.problem);
    if (!checked.ok())
        return;
    auto* http = new HttpClient(this);
    http->setCaBundle(AppServices::instance()->config().caBundlePath);
    m_checking = http;
    HttpRequest request;
    request.url = checked.address + QStringLiteral("/healthz");
    http->send(request, [this, http](const Result<HttpResponse>& result) {
        if (http != m_checking)
            return;
        if (result.ok() || result.error().isStatus(404))
            endCheck(reachable);
        else
            endCheck(result.error().text());
    });
    m_deadline.start(AppServices::instance()->config().serverCheckTimeout);
    emit checkChanged();
}

bool ServerDialogState::save(const QString& typed) {
    const ServerAddressCheck checked = checkServerAddress(typed);
    setProblem(checked.problem);
    if (!checked.ok())
        return false;
    AppServices& services = *AppServices::instance();
    // An address given for this run only is saved like any other; going back to the saved
    // address from one keeps the saved server's session.
    const bool savedChanges = checked.address != services.server().savedAddress();
    if (checked.address == services.server().address() && !savedChanges)
        return true;
    const QString failure = services.server().store(checked.address);
    if (!failure.isEmpty()) {
        setProblem(failure);
        return false;
    }
    if (savedChanges)
        services.session().removeToken(nullptr, [] {});
    return true;
}

void ServerDialogState::setProblem(const QString& problem) {
    if (m_problem == problem)
        return;
    m_problem = problem;
    emit problemChanged();
}

void ServerDialogState::endCheck(const QString& result) {
    m_deadline.stop();
    if (m_checking) {
        // Its request may still be running; without its client the answer is dropped.
        m_checking->deleteLater();
        m_checking = nullptr;
    }
    m_checkResult = result;
    emit checkChanged();
}

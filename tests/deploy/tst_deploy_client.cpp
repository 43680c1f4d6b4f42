// The real client against a team's deployment that scale_out.sh has started:
// nginx at QUILLORA_DEPLOY_URL (TLS from a CA of the test's own, in the file
// QUILLORA_DEPLOY_CA, trusted by this client only) before two servers on one
// PostgreSQL database, and a forward proxy at QUILLORA_DEPLOY_PROXY.
#include "journey.h"
#include "services/http_client.h"

#include <QTest>

namespace {
QString deployUrl() {
    return qEnvironmentVariable("QUILLORA_DEPLOY_URL");
}
QString testCa() {
    return qEnvironmentVariable("QUILLORA_DEPLOY_CA");
}
HttpRequest healthz() {
    HttpRequest request;
    request.url = deployUrl() + "/healthz";
    return request;
}
// The client trusts the test's CA, and only this client: the system's store is untouched.
void trustTestCa(AppServices::Options& options) {
    options.config.caBundlePath = testCa();
}
} // namespace

class DeployClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (deployUrl().isEmpty() || testCa().isEmpty())
            QSKIP("run by scale_out.sh, which starts the deployment");
        QuilloraApplication::prepareProcess();
    }

    // The client's own HTTP stack negotiates HTTP/2 with nginx (the logs checked by
    // scale_out.sh show it for every request of the journeys as well).
    void clientSpeaksHttp2() {
        HttpClient http;
        http.setCaBundle(testCa());
        std::optional<Result<HttpResponse>> answer;
        http.send(healthz(), [&answer](const Result<HttpResponse>& result) { answer = result; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 20000);
        QVERIFY2(answer->ok(), qPrintable(answer->ok() ? QString() : answer->error().text()));
        QCOMPARE(answer->value().statusCode, 200);
        QCOMPARE(answer->value().httpVersion, QByteArray("2"));
    }

    // A client that does not trust the test's CA refuses the proxy's certificate.
    void anotherClientDoesNotTrustTheTestCa() {
        HttpClient http;
        std::optional<Result<HttpResponse>> answer;
        http.send(healthz(), [&answer](const Result<HttpResponse>& result) { answer = result; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 20000);
        QVERIFY(!answer->ok());
        QCOMPARE(answer->error().kind, RequestError::Kind::ConnectionError);
    }

    // Register, log in, thirteen models, save, page a notebook, search, delete: through
    // nginx, whose two servers share the database, so that every step may land on either.
    void wholeJourneyThroughTheProxy() {
        Journey journey({}, Journey::Target{deployUrl(), trustTestCa});
        QVERIFY2(journey.run(), qPrintable(journey.failure()));
    }

    // The same account through a forward proxy: https_proxy is set in this process only,
    // so that only this client uses it.
    void loginAndOneAnswerThroughAForwardProxy() {
        const QByteArray proxy = qgetenv("QUILLORA_DEPLOY_PROXY");
        QVERIFY(!proxy.isEmpty());
        qputenv("https_proxy", proxy);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        AppFixture fixture(deployUrl(), AppFixture::CaptchaKind::Scripted, trustTestCa);
        QVERIFY(fixture.start());
        fixture.app().snackBars().setDurationScale(0.02);
        QVERIFY(fixture.click("loginButton"));
        QVERIFY(fixture.type("emailField", Journey::email()));
        QVERIFY(fixture.type("passwordField", Journey::password()));
        QVERIFY(fixture.click("loginSubmit"));
        QTRY_VERIFY2_WITH_TIMEOUT(fixture.routes() == (QStringList{"/landingpage", "/chat"}),
                                  qPrintable(fixture.app().snackBars().history().join(" | ")),
                                  20000);

        QVERIFY(fixture.click("selectModelsButton"));
        QTRY_VERIFY(fixture.find("modelCheckBox-deepseek-chat"));
        QVERIFY(fixture.click("modelCheckBox-deepseek-chat"));
        QVERIFY(fixture.click("modelSelectionOk"));
        QTRY_VERIFY(!fixture.find("modelSelectionDialog"));
        QVERIFY(fixture.type("promptField", "One answer through the proxy"));
        QVERIFY(fixture.click("sendButton"));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.find("historyCount") &&
                                     fixture.find("historyCount")->property("text").toString() ==
                                         "1 conversation (1条对话)",
                                 20000);
        qunsetenv("https_proxy");
    }
};

QTEST_MAIN(DeployClientTest)
#include "tst_deploy_client.moc"

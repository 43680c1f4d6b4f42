// Pure value helpers of the client's services: URI-component encoding, the ordered
// JSON writer, decoding the user id from a token, request-error texts, content types.
#include "services/app_config.h"
#include "services/http_client.h"
#include "services/json_writer.h"
#include "services/request_error.h"
#include "services/session_store.h"
#include "services/uri_component.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

namespace {
QString tokenWithPayload(const QByteArray& payload,
                         QByteArray::Base64Options options = QByteArray::Base64UrlEncoding |
                                                             QByteArray::OmitTrailingEquals) {
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(payload.toBase64(options)) + QStringLiteral(".c2lnbmF0dXJl");
}
} // namespace

class ServiceValuesTest : public QObject {
    Q_OBJECT

private slots:
    void uriComponent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("blank, slash, Chinese") << QStringLiteral("a b/中") << "a%20b%2F%E4%B8%AD";
        QTest::newRow("kept marks") << QStringLiteral("AZaz09-_.!~*'()") << "AZaz09-_.!~*'()";
        QTest::newRow("reserved") << QStringLiteral("?&=#+:;,@$%")
                                  << "%3F%26%3D%23%2B%3A%3B%2C%40%24%25";
        QTest::newRow("empty") << QString() << "";
        QTest::newRow("emoji (surrogate pair)") << QStringLiteral("😀") << "%F0%9F%98%80";
        QTest::newRow("control and DEL") << QStringLiteral("\n\x7f") << "%0A%7F";
    }
    void uriComponent() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(encodeUriComponent(text), encoded);
    }

    void orderedJsonKeepsMemberOrder() {
        const OrderedJson body = OrderedJson::object(
            {{"messages",
              OrderedJson::array(
                  {OrderedJson::object({{"role", "system"}, {"content", "be \"nice\"\n"}}),
                   OrderedJson::object({{"role", "user"}, {"content", "中文"}})})},
             {"model", "m"},
             {"save_to_notebook", false},
             {"n", qint64(1712345678901)},
             {"missing", QJsonValue(QJsonValue::Undefined)},
             {"null", nullptr},
             {"sorted", QJsonObject{{"b", 1}, {"a", 2}}}});
        QCOMPARE(
            body.toJson(),
            QByteArray("{\"messages\":[{\"role\":\"system\",\"content\":\"be \\\"nice\\\"\\n\"},"
                       R"({"role":"user","content":"中文"}],"model":"m",)"
                       R"("save_to_notebook":false,"n":1712345678901,"missing":null,)"
                       R"("null":null,"sorted":{"a":2,"b":1}})"));
        QCOMPARE(OrderedJson::object({}).toJson(), QByteArray("{}"));
        QCOMPARE(OrderedJson::array({}).toJson(), QByteArray("[]"));
    }

    void userId_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("error");
        QTest::newRow("integer claim")
            << tokenWithPayload(R"({"id":42,"exp":1})") << true << qint64(42) << QString();
        QTest::newRow("standard alphabet with padding")
            << tokenWithPayload(R"({"id":7,"n":"??>>"})", QByteArray::Base64Encoding) << true
            << qint64(7) << QString();
        QTest::newRow("url-safe alphabet")
            << tokenWithPayload(R"({"n":"??>>","id":8})") << true << qint64(8) << QString();
        QTest::newRow("large id") << tokenWithPayload(R"({"id":9007199254740993})") << true
                                  << qint64(9007199254740993) << QString();
        QTest::newRow("id as text")
            << tokenWithPayload(R"({"id":"42"})") << false << qint64(0)
            << "The token's claim \"id\" is not an integer (it is a string)";
        QTest::newRow("id with fraction") << tokenWithPayload(R"({"id":4.5})") << false << qint64(0)
                                          << "The token's claim \"id\" is not an integer "
                                             "(it is a number with a fraction or out of range)";
        QTest::newRow("id missing") << tokenWithPayload(R"({"user":1})") << false << qint64(0)
                                    << "The token's payload has no claim \"id\"";
        QTest::newRow("empty token") << QString() << false << qint64(0) << "Invalid token";
        QTest::newRow("two parts")
            << QStringLiteral("a.b") << false << qint64(0) << "Invalid token";
        QTest::newRow("four parts")
            << QStringLiteral("a.b.c.d") << false << qint64(0) << "Invalid token";
        QTest::newRow("not base64")
            << QStringLiteral("a.#$%.c") << false << qint64(0) << "Invalid payload";
        QTest::newRow("impossible length")
            << QStringLiteral("a.abcde.c") << false << qint64(0) << "Invalid payload";
        QTest::newRow("not JSON") << tokenWithPayload("hello") << false << qint64(0)
                                  << "Invalid payload";
        QTest::newRow("JSON array")
            << tokenWithPayload("[42]") << false << qint64(0) << "Invalid payload";
        QTest::newRow("malformed UTF-8") << tokenWithPayload("{\"id\":1,\"n\":\"\xff\"}") << false
                                         << qint64(0) << "Invalid payload";
        QTest::newRow("empty payload")
            << QStringLiteral("a..c") << false << qint64(0) << "Invalid payload";
    }
    void userId() {
        QFETCH(QString, token);
        QFETCH(bool, ok);
        QFETCH(qint64, id);
        QFETCH(QString, error);
        const UserIdResult result = userIdFromToken(token);
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.id, id);
        QCOMPARE(result.error, error);
    }

    void requestErrorTexts() {
        const RequestError notFound = RequestError::badResponse(404, QStringLiteral("Not Found"),
                                                                QJsonObject{{"error", "gone"}});
        QCOMPARE(notFound.text(),
                 QStringLiteral("Bad response: The server answered with status 404 (Not Found)."));
        QVERIFY(notFound.message.contains(QStringLiteral("404")));
        QCOMPARE(notFound.bodyErrorMember(), QStringLiteral("gone"));
        QVERIFY(notFound.isStatus(404) && !notFound.isStatus(401) && notFound.hasResponse());
        QVERIFY(!notFound.isNoResponse());
        QCOMPARE(RequestError::badResponse(500, {}, QJsonValue(QStringLiteral("x"))).message,
                 QStringLiteral("The server answered with status 500."));
        QCOMPARE(
            RequestError::badResponse(500, {}, QJsonValue(QStringLiteral("x"))).bodyErrorMember(),
            QString());
        QCOMPARE(RequestError::other(QStringLiteral("API response indicated failure for model: m"))
                     .text(),
                 QStringLiteral("Exception: API response indicated failure for model: m"));
        RequestError timeout;
        timeout.kind = RequestError::Kind::ReceiveTimeout;
        timeout.message = QStringLiteral("late.");
        QCOMPARE(timeout.text(), QStringLiteral("Receive timeout: late."));
        QVERIFY(timeout.isNoResponse() && !timeout.hasResponse() && !timeout.statusCode);
        QCOMPARE(RequestError::kindName(RequestError::Kind::SendTimeout),
                 QStringLiteral("Send timeout"));
        QCOMPARE(RequestError::kindName(RequestError::Kind::ConnectionError),
                 QStringLiteral("Connection error"));
    }

    void jsonContentTypes_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("json");
        QTest::newRow("application/json") << QByteArray("application/json") << true;
        QTest::newRow("with charset") << QByteArray("application/json; charset=utf-8") << true;
        QTest::newRow("upper case") << QByteArray("Application/JSON") << true;
        QTest::newRow("text/json") << QByteArray("text/json") << true;
        QTest::newRow("+json") << QByteArray("application/problem+json") << true;
        QTest::newRow("vendor +json") << QByteArray("application/vnd.x+json;v=1") << true;
        QTest::newRow("text/plain") << QByteArray("text/plain") << false;
        QTest::newRow("html") << QByteArray("text/html; charset=utf-8") << false;
        QTest::newRow("bare +json") << QByteArray("+json") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("jsonp") << QByteArray("application/jsonp") << false;
    }
    void jsonContentTypes() {
        QFETCH(QByteArray, type);
        QFETCH(bool, json);
        QCOMPARE(isJsonContentType(type), json);
    }

    void compiledInSettings() {
        const AppConfig config = AppConfig::compiledIn();
        QVERIFY(config.backendBaseUrl.startsWith(QStringLiteral("http")));
        QVERIFY(!config.backendBaseUrl.endsWith(u'/'));
        // The manual is staged beside the programs by the build, as an install places it.
        const QUrl manual(config.manualUrl);
        QVERIFY(manual.isValid() && !manual.isRelative());
        if (manual.isLocalFile())
            QVERIFY2(QFileInfo::exists(manual.toLocalFile()), qPrintable(config.manualUrl));
        QVERIFY(!config.webAddress.isEmpty());
        QVERIFY(config.supportEmail.contains(u'@'));
        QCOMPARE(config.chatSendTimeout, std::chrono::milliseconds(60000));
        QCOMPARE(config.chatReceiveTimeout, std::chrono::milliseconds(60000));
    }
};

QTEST_GUILESS_MAIN(ServiceValuesTest)
#include "tst_service_values.moc"

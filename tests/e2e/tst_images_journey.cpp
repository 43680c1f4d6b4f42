// An image with a prompt through the real client and the real server (SQLite, offline model):
// the server's catalogue declares one model that takes images, whose offline answer names the
// image it got; a text-only model beside it answers the text and its card says so; the
// conversation the server keeps records the turn. A photo larger than the server takes in one
// request on its default settings goes scaled down, and the server takes it.
#include "app_fixture.h"
#include "screens/chat_screen.h"
#include "server_test_support.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class ImagesJourneyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<qtest::TestServer> server;
    std::unique_ptr<AppFixture> fixture;
    QByteArray token;
    ChatScreenState* state = nullptr;

    // The server (its default settings, with a model that takes images) and the client signed
    // in to it, on the chat screen.
    void start() {
        data = std::make_unique<QTemporaryDir>();
        quillora::server::Config config = qtest::testConfig(data->path());
        quillora::server::ModelSettings vision;
        vision.id = "qwen-vl";
        vision.provider = "qwen"; // no key: the offline model answers
        vision.upstream = "qwen-vl-max";
        vision.label = "Qwen VL";
        vision.images = true;
        config.models.append(vision);
        server = std::make_unique<qtest::TestServer>(config);
        QVERIFY2(server->ok(), qPrintable(server->error()));

        const QJsonObject account{{"username", "me@example.com"},
                                  {"email", "me@example.com"},
                                  {"password", "correct horse"}};
        qtest::Client(server->port()).post("/api/auth/register", account);
        token = qtest::Client(server->port())
                    .post("/api/auth/login", account)
                    .object()
                    .value("token")
                    .toString()
                    .toUtf8();
        fixture = std::make_unique<AppFixture>(
            QStringLiteral("http://127.0.0.1:%1").arg(server->port()),
            AppFixture::CaptchaKind::Scripted, [](AppServices::Options& options) {
                options.config.offerConversations = true;
                options.config.modelsFromServer = true;
            });
        QVERIFY(fixture->saveSession(QString::fromUtf8(token), "me@example.com"));
        QVERIFY(fixture->start());
        fixture->app().snackBars().setDurationScale(0.001);
        QVERIFY(fixture->click("logo"));
        QTRY_COMPARE(fixture->routes(), QStringList{"/chat"});
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        QTRY_VERIFY(state->availableModels().contains("qwen-vl"));
        QTRY_VERIFY(state->conversations()->status() == ConversationsPanelState::Status::Kept);
    }

private slots:
    void initTestCase() { QuilloraApplication::prepareProcess(); }

    void cleanup() {
        fixture.reset();
        server.reset();
        data.reset();
        state = nullptr;
    }

    void imageReachesTheVisionModelOnly() {
        start();
        if (QTest::currentTestFailed())
            return;
        const quint16 port = server->port();
        state->setModelSelected("qwen-vl", true);
        state->setModelSelected("glm-4", true);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QTemporaryDir files;
        const QString path = files.filePath("leaf.png");
        QVERIFY(image.save(path, "PNG"));
        state->attachments()->addFiles({QUrl::fromLocalFile(path)});
        QCOMPARE(state->attachments()->count(), 1);

        QSignalSpy finished(state, &ChatScreenState::dispatchFinished);
        state->setPrompt("What is on this picture?");
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(finished.wait(30000));
        QCOMPARE(state->history()->rowCount(), 2);
        for (const SharedRecord& record : state->history()->records()) {
            const bool takesImages = record->value("api_name") == "qwen-vl";
            QCOMPARE(record->answerText().contains("(1 image received: image/png, 1 KB)"),
                     takesImages);
            QCOMPARE(record->imagesNote().isEmpty(), takesImages);
            QCOMPARE(record->promptImages().size(), 1);
        }

        // The kept conversation has the turn, both answers in it; the turn's messages are the
        // text (the client records no images, the server would keep none).
        QTRY_VERIFY2(state->conversations()->openId() > 0,
                     qPrintable(fixture->app().snackBars().history().join(" | ")));
        const qint64 id = state->conversations()->openId();
        QTRY_COMPARE(qtest::Client(port)
                         .get("/api/conversations/" + QByteArray::number(id), token)
                         .object()
                         .value("turns")
                         .toArray()
                         .first()["answers"]
                         .toArray()
                         .size(),
                     2);
        const QJsonObject turn = qtest::Client(port)
                                     .get("/api/conversations/" + QByteArray::number(id), token)
                                     .object()
                                     .value("turns")
                                     .toArray()
                                     .first()
                                     .toObject();
        QCOMPARE(turn.value("messages").toArray().last()["content"],
                 QJsonValue("What is on this picture?"));
        const QJsonArray answers = turn.value("answers").toArray();
        for (const QJsonValue& answer : answers)
            QCOMPARE(answer["text"].toString().contains("(1 image received: image/png, 1 KB)"),
                     answer["model"] == "qwen-vl");
    }

    // A phone's photo larger than the server's default request body (2 MiB) once in base64: it
    // goes scaled down as a JPEG, which the server takes and hands to the vision model.
    void largePhotoReachesTheVisionModel() {
        start();
        if (QTest::currentTestFailed())
            return;
        state->setModelSelected("qwen-vl", true);
        QImage image(4000, 3000, QImage::Format_RGB32);
        QRandomGenerator grain(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int noise = int(grain.bounded(16));
                line[x] = qRgb((x * 255 / image.width() + noise) % 256,
                               (y * 255 / image.height() + noise) % 256, (x + y) % 256);
            }
        }
        QTemporaryDir files;
        const QString path = files.filePath("photo.jpg");
        QVERIFY(image.save(path, "JPEG", 92));
        QVERIFY2(QFileInfo(path).size() * 4 / 3 > server->config().maxBodyBytes,
                 qPrintable(QString::number(QFileInfo(path).size())));
        state->attachments()->addFiles({QUrl::fromLocalFile(path)});
        QCOMPARE(state->attachments()->count(), 1);

        QSignalSpy finished(state, &ChatScreenState::dispatchFinished);
        state->setPrompt("What is on this photo?");
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(finished.wait(30000));
        const SharedRecord record = state->history()->records().first();
        QVERIFY2(record->answerText().contains("(1 image received: image/jpeg, "),
                 qPrintable(record->answerText()));
        QCOMPARE(record->promptImages().first().name, "photo.jpg");
    }
};

QTEST_MAIN(ImagesJourneyTest)
#include "tst_images_journey.moc"

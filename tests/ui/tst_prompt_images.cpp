// Images attached to a prompt: picked or dropped files and pasted images, checked before they
// are attached; sent as content parts to the models whose catalogue entry takes images and left
// out, with a note on chip and record, for the others; shown on the records and named in the
// text of a saved entry.
#include "screens/chat_screen.h"
#include "screens/prompt_image.h"
#include "screens/prompt_image_fit.h"
#include "ui_test.h"

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray chatReply(const QString& response) {
    return QJsonDocument(QJsonObject{{"success", true}, {"response", response}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject model(const QString& id, const QString& provider, const QString& endpoint,
                  bool images) {
    return {
        {"id", id},        {"label", id + " label"}, {"provider", provider}, {"endpoint", endpoint},
        {"context", 8192}, {"images", images}};
}

// A deployment with a vision model beside a built-in text model.
const QJsonArray kCatalogue{
    model("deepseek-chat", "deepseek", "/api/ai/deepseek/chat", false),
    model("vision", "local", "/api/ai/chat", true),
};

QByteArray pngBytes(int width = 40, int height = 30) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
// A picture like a phone's photo: smooth shades with grain all over (the more grain, the less
// an encoder squeezes it). As JPEG at 4000 × 3000 it is several MiB, more than one request takes
// on a server's default settings.
QImage photo(int width, int height, int grainLevels = 16,
             QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    QRandomGenerator grain(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(grain.bounded(grainLevels));
            line[x] =
                qRgba((x * 255 / width + noise) % 256, (y * 255 / height + noise) % 256,
                      (x + y) % 256, format == QImage::Format_ARGB32 ? (x * 255 / width) : 255);
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}
} // namespace

class PromptImagesTest : public UiTest {
    Q_OBJECT

    QPointer<ChatScreenState> state;
    QTemporaryDir files;

    void openChat(bool catalogue = true) {
        if (catalogue)
            server->on("GET", "/api/models").replyJson(200, kCatalogue);
        startApp(AppFixture::CaptchaKind::Scripted,
                 [](AppServices::Options& options) { options.config.modelsFromServer = true; });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fixture->saveSession(kToken, "me@example.com"));
        fixture->app().navigator().pushNamedAndRemoveAll("/chat");
        QTRY_VERIFY(fixture->currentScreen() &&
                    fixture->currentScreen()->objectName() == "ChatScreen");
        state = fixture->currentScreen()->findChild<ChatScreenState*>();
        QVERIFY(state);
        QVERIFY(server->waitForRequestsTo("GET", "/api/models"));
        if (catalogue)
            QTRY_COMPARE(state->availableModels().size(), 2);
    }

    QUrl file(const QString& name, const QByteArray& bytes) {
        QFile out(files.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return QUrl::fromLocalFile(out.fileName());
    }

    void send(const QString& prompt) {
        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt(prompt);
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(finished.wait(10000));
    }

    // Files dragged onto the prompt field and dropped there.
    void drop(const QList<QUrl>& urls) {
        QQuickItem* area = fixture->find("promptImageDrop");
        QVERIFY(area);
        const QPointF at = area->mapToScene({area->width() / 2, area->height() / 2});
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(fixture->window(), &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(fixture->window(), &move);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(fixture->window(), &dropped);
        QVERIFY(dropped.isAccepted());
    }

    SharedRecord recordOf(const QString& model) const {
        for (const SharedRecord& r : state->history()->records())
            if (r->value("api_name").toString() == model)
                return r;
        return {};
    }

    QStringList snackBars() const { return fixture->app().snackBars().history(); }

    QString accessibleName(const QString& objectName) const {
        QAccessibleInterface* item =
            QAccessible::queryAccessibleInterface(fixture->find(objectName));
        return item ? item->text(QAccessible::Name) : QStringLiteral("<missing>");
    }

private slots:
    // The image goes as a content part to the vision model only; the text model gets today's
    // body, a note on its chip while it runs and on its record; both records show the image.
    void imageReachesOnlyTheImageModel() {
        server->on("POST", "/api/ai/chat").reply(200, chatReply("a cyan square"));
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("text only")).hold();
        openChat();
        state->setModelSelected("deepseek-chat", true);
        state->setModelSelected("vision", true);
        const QByteArray png = pngBytes();
        drop({file("photo.png", png)});
        QCOMPARE(state->attachments()->count(), 1);
        QCOMPARE(state->prompt(), QString()); // attached, not typed as a path
        QTRY_VERIFY(fixture->find("promptImage-0"));
        QCOMPARE(
            textOf("attachmentsNote"),
            "Images go to the 1 of 2 selected models that take them (图片仅发送给支持图片的模型)");

        QSignalSpy finished(state.data(), &ChatScreenState::dispatchFinished);
        state->setPrompt("describe");
        QVERIFY(fixture->click("sendButton"));
        QVERIFY(server->waitForRequestsTo("POST", "/api/ai/deepseek/chat"));
        // The text model's chip says its request went without the image.
        QTRY_COMPARE(state->liveStrip()->count(), 1);
        const LiveRequest& running = state->liveStrip()->entries().first();
        QCOMPARE(running.model, "deepseek-chat");
        QTRY_VERIFY(fixture->find("liveChipNote-" + QString::number(running.key)));
        server->releaseHeld();
        QVERIFY(finished.wait(10000));

        const QJsonArray content = server->requests("POST", "/api/ai/chat")
                                       .first()
                                       .json()["messages"][1]["content"]
                                       .toArray();
        QCOMPARE(
            content,
            (QJsonArray{
                QJsonObject{{"type", "text"}, {"text", "describe"}},
                QJsonObject{{"type", "image_url"},
                            {"image_url",
                             QJsonObject{{"url", "data:image/png;base64," +
                                                     QString::fromLatin1(png.toBase64())}}}}}));
        QCOMPARE(server->requests("POST", "/api/ai/deepseek/chat").first().body,
                 QByteArray(R"({"messages":[{"role":"system","content":"You are a helpful )"
                            R"(assistant."},{"role":"user","content":"describe"}],)"
                            R"("model":"deepseek-chat","save_to_notebook":false})"));

        // The prompt and its images go once the answers are in.
        QCOMPARE(state->attachments()->count(), 0);
        QVERIFY(!fixture->find("promptImage-0"));
        const SharedRecord text = recordOf("deepseek-chat");
        const SharedRecord vision = recordOf("vision");
        QVERIFY(text && vision);
        QCOMPARE(text->imagesNote(), kImagesNotSentNote);
        QCOMPARE(vision->imagesNote(), QString());
        QCOMPARE(text->promptImages().size(), 1);
        QCOMPARE(vision->promptImages().first().name, "photo.png");
        QTRY_COMPARE(fixture->findAll("chatCardImage-0").size(), 2);
        QCOMPARE(textOf("chatCardImagesNote"), kImagesNotSentNote);

        // The record screen shows the image and the note too.
        const int position = state->history()->records().indexOf(text);
        state->showFullScreen(position);
        QTRY_VERIFY(fixture->find("recordImage-0"));
        QCOMPARE(textOf("recordImagesNote"), kImagesNotSentNote);
    }

    // An image larger than one request on a server's default settings takes goes scaled down
    // to at most 2048 px on its longer side, re-encoded within 1 MiB: as JPEG, or as PNG when it
    // has transparency and the PNG fits. The thumbnail says so; the entry keeps the file's name.
    void largeImageGoesScaledDown_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QSize>("sent"); // invalid: smaller still, the proportions kept
        QTest::addColumn<QString>("scaled");
        const QByteArray camera = encoded(photo(4000, 3000), "JPEG", 92);
        QTest::newRow("phone photo")
            << "photo.jpg" << camera << "image/jpeg" << QSize(2000, 1500)
            << ", scaled down to 2000 × 1500 JPEG for sending, from 4000 × 3000, " +
                   imageSizeText(camera.size()) + " (已缩小后发送)";
        // Over the server's limit for one image as a file (here: trailing bytes after the
        // picture, as some cameras write), within it once scaled down.
        QByteArray padded = camera;
        padded.append(kMaxPromptImageBytes + 1024 * 1024 - padded.size(), '\0');
        QTest::newRow("photo over the server's limit")
            << "big.jpg" << padded << "image/jpeg" << QSize(2000, 1500)
            << ", scaled down to 2000 × 1500 JPEG for sending, from 4000 × 3000, " +
                   imageSizeText(padded.size()) + " (已缩小后发送)";
        // Under 2048 px but over 1 MiB as PNG: only re-encoded.
        const QByteArray screenshot = encoded(photo(1600, 1000), "PNG");
        QTest::newRow("large PNG")
            << "screen.png" << screenshot << "image/jpeg" << QSize(1600, 1000)
            << ", scaled down to 1600 × 1000 JPEG for sending, from 1600 × 1000, " +
                   imageSizeText(screenshot.size()) + " (已缩小后发送)";
        // A small file of many pixels.
        QImage banner(5000, 400, QImage::Format_RGB32);
        banner.fill(Qt::darkBlue);
        const QByteArray wide = encoded(banner, "PNG");
        QTest::newRow("wide banner")
            << "banner.png" << wide << "image/jpeg" << QSize(2048, 163)
            << ", scaled down to 2048 × 163 JPEG for sending, from 5000 × 400, " +
                   imageSizeText(wide.size()) + " (已缩小后发送)";
        QImage logo(3000, 3000, QImage::Format_ARGB32);
        logo.fill(Qt::transparent);
        const QByteArray clear = encoded(logo, "PNG");
        QTest::newRow("transparent PNG")
            << "logo.png" << clear << "image/png" << QSize(2048, 2048)
            << ", scaled down to 2048 × 2048 PNG for sending, from 3000 × 3000, " +
                   imageSizeText(clear.size()) + " (已缩小后发送)";
        const QByteArray shaded = encoded(photo(2400, 1600, 16, QImage::Format_ARGB32), "PNG");
        QTest::newRow("transparent PNG too large as PNG")
            << "shaded.png" << shaded << "image/jpeg" << QSize(2048, 1365)
            << ", scaled down to 2048 × 1365 JPEG for sending, from 2400 × 1600, " +
                   imageSizeText(shaded.size()) + " (已缩小后发送)";
        // So much fine detail that even at 2048 px a JPEG of good quality is over the bound.
        QTest::newRow("full of detail") << "grain.jpg" << encoded(photo(4000, 3000, 96), "JPEG", 60)
                                        << "image/jpeg" << QSize() << ", scaled down to ";
    }
    void largeImageGoesScaledDown() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QFETCH(QSize, sent);
        QFETCH(QString, scaled);
        QVERIFY(bytes.size() <= kMaxAttachedFileBytes);
        server->on("POST", "/api/ai/chat").reply(200, chatReply("a picture"));
        openChat();
        state->setModelSelected("vision", true);
        state->attachments()->addFiles({file(name, bytes)});
        QCOMPARE(state->attachments()->count(), 1);
        QTRY_VERIFY(fixture->find("promptImage-0"));
        const PromptImage& attached = state->attachments()->images().first();
        const QString said = accessibleName("promptImage-0");
        const QString expected =
            "Image (图片): " + name + ", " + imageSizeText(attached.bytes) + scaled;
        if (sent.isValid())
            QCOMPARE(said, expected);
        else
            QVERIFY2(said.startsWith(expected), qPrintable(said));
        send("what is it");

        const QJsonObject body = server->requests("POST", "/api/ai/chat").first().json().toObject();
        const QString url = body["messages"][1]["content"][1]["image_url"]["url"].toString();
        const QString prefix = "data:" + type + ";base64,";
        QVERIFY2(url.startsWith(prefix), qPrintable(url.left(40)));
        const QByteArray image = QByteArray::fromBase64(url.mid(prefix.size()).toLatin1());
        QVERIFY2(image.size() <= kMaxSentImageBytes, qPrintable(QString::number(image.size())));
        const QSize size = QImage::fromData(image).size();
        if (sent.isValid()) {
            QCOMPARE(size, sent);
        } else {
            QVERIFY2(size.width() <= kMaxSentImageSide && size.width() * 3 / 4 == size.height(),
                     qPrintable(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height())));
        }
        // One such image and its prompt stay well under a server's default 2 MiB body.
        QVERIFY(server->requests("POST", "/api/ai/chat").first().body.size() < 1536 * 1024);
        QCOMPARE(state->history()->records().first()->promptImages().first().name, name);
        QCOMPARE(state->history()->records().first()->answerText(), "a picture");
    }

    // A saved entry names its attachments at the end of its answer, and says when its model did
    // not get them.
    void savedEntryNotesItsAttachments() {
        server->on("POST", "/api/ai/chat").reply(200, chatReply("seen"));
        server->on("POST", "/api/ai/deepseek/chat").reply(200, chatReply("unseen"));
        server->on("GET", "/api/notebooks/42").reply(200, R"([{"id":7,"name":"Physics"}])");
        server->on("POST", "/api/notebooks/entry/add").reply(201, R"({"id":1})");
        openChat();
        state->setModelSelected("deepseek-chat", true);
        state->setModelSelected("vision", true);
        state->attachments()->addFiles({file("photo.png", pngBytes()), file("chart.jpg", [] {
                                            QImage image(20, 20, QImage::Format_RGB32);
                                            image.fill(Qt::red);
                                            QByteArray bytes;
                                            QBuffer buffer(&bytes);
                                            buffer.open(QIODevice::WriteOnly);
                                            image.save(&buffer, "JPEG");
                                            return bytes;
                                        }())});
        QCOMPARE(state->attachments()->count(), 2);
        send("look");

        const QStringList expected{
            "unseen\n\nAttachments (附件): 2 images (photo.png, chart.jpg), not sent to this model "
            "(未发送给该模型)",
            "seen\n\nAttachments (附件): 2 images (photo.png, chart.jpg)"};
        for (int i = 0; i < 2; ++i) {
            const SharedRecord record = recordOf(i == 0 ? "deepseek-chat" : "vision");
            const int position = state->history()->records().indexOf(record);
            state->saveToNotebook(position);
            QTRY_VERIFY(fixture->find("saveDialogRow0"));
            QVERIFY(fixture->click("saveDialogRow0"));
            QTRY_COMPARE(server->requests("POST", "/api/notebooks/entry/add").size(), i + 1);
            const QJsonObject posted =
                server->requests("POST", "/api/notebooks/entry/add").at(i).json().toObject();
            QCOMPARE(posted.value("answer").toString(), expected.at(i));
            QCOMPARE(posted.value("prompt").toString(), "look");
            QTRY_VERIFY(!fixture->find("saveDialogRow0"));
            // The record keeps its answer as it came.
            QCOMPARE(record->answerText(), i == 0 ? "unseen" : "seen");
        }
    }

    // What cannot go to the server is refused with a message and attaches nothing.
    void refusedFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QByteArray large = pngBytes();
        large.append(kMaxAttachedFileBytes + 1 - large.size(), '\0');
        QTest::newRow("too large")
            << "huge.png" << large
            << "huge.png is larger than 40 MiB, the largest image that is scaled down for sending "
               "(图片超过 40 MiB，无法添加)";
        QTest::newRow("text") << "notes.png" << QByteArray("just some text\n")
                              << "notes.png is not a PNG, JPEG or WebP image (仅支持 PNG、JPEG、"
                                 "WebP 图片)";
        QTest::newRow("gif") << "anim.gif" << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;")
                             << "anim.gif is not a PNG, JPEG or WebP image (仅支持 PNG、JPEG、"
                                "WebP 图片)";
        QTest::newRow("damaged") << "broken.png" << pngBytes().left(40)
                                 << "broken.png is damaged and cannot be read as an image "
                                    "(图片已损坏)";
    }
    void refusedFiles() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        openChat();
        state->attachments()->addFiles({file(name, bytes)});
        QCOMPARE(state->attachments()->count(), 0);
        QTRY_COMPARE(lastSnackBar(), message);
    }

    // The button opens the file dialog; the files chosen there are attached.
    void pickerAttachesTheChosenFile() {
        openChat();
        const QUrl png = file("picked.png", pngBytes());
        QVERIFY(fixture->click("attachImageButton"));
        QObject* dialog = fixture->window()->findChild<QObject*>("attachImageDialog");
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(files.path()));
        dialog->setProperty("selectedFile", png);
        // What the dialog does when its Open button is pressed on that file (its own accept()
        // takes the selection of its list view, which no test can reach).
        QVERIFY(QMetaObject::invokeMethod(dialog, "accepted"));
        QTRY_COMPARE(state->attachments()->count(), 1);
        QCOMPARE(state->attachments()->images().first().name, "picked.png");
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
    }

    void atMostEightImages() {
        openChat();
        const QUrl png = file("photo.png", pngBytes());
        state->attachments()->addFiles(QList<QUrl>(kMaxPromptImages + 1, png));
        QCOMPARE(state->attachments()->count(), kMaxPromptImages);
        QTRY_COMPARE(lastSnackBar(), "At most 8 images go with one prompt (每条提示最多 8 张图片)");
        state->attachments()->addFiles({QUrl("https://example.com/photo.png")});
        QTRY_COMPARE(lastSnackBar(), "photo.png is not a file on this computer (不是本机文件)");
    }

    // Ctrl+V in the prompt attaches an image the clipboard holds; text still pastes as text.
    void pasteAttachesAnImage() {
        openChat();
        QQuickItem* prompt = fixture->find("promptFieldInput");
        QVERIFY(prompt);
        prompt->forceActiveFocus();
        QTRY_VERIFY(prompt->hasActiveFocus());
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        QGuiApplication::clipboard()->setImage(image);
        QTRY_VERIFY(QGuiApplication::clipboard()->mimeData()->hasImage());
        QTest::keySequence(fixture->window(), QKeySequence::Paste);
        QTRY_COMPARE(state->attachments()->count(), 1);
        QCOMPARE(state->attachments()->images().first().name, "pasted-image-1.png");
        QCOMPARE(state->prompt(), QString());

        QGuiApplication::clipboard()->setText("words");
        QTRY_VERIFY(!QGuiApplication::clipboard()->mimeData()->hasImage());
        QTest::keySequence(fixture->window(), QKeySequence::Paste);
        QTRY_COMPARE(state->prompt(), "words");
        QCOMPARE(state->attachments()->count(), 1);

        // The remove button is reached from the picker with Tab and named after the image.
        QQuickItem* attach = fixture->find("attachImageButton");
        QVERIFY(attach);
        QCOMPARE(attach->nextItemInFocusChain(true), fixture->find("removeImage-0"));
        QCOMPARE(fixture->find("removeImage-0")->property("text").toString(),
                 "Remove image (移除图片): pasted-image-1.png");
        QVERIFY(fixture->click("removeImage-0"));
        QCOMPARE(state->attachments()->count(), 0);
    }

    // A large pasted picture goes scaled down as well; having no file, its note gives no size.
    void largePastedImageGoesScaledDown() {
        openChat();
        QGuiApplication::clipboard()->setImage(photo(3000, 2000));
        QTRY_VERIFY(QGuiApplication::clipboard()->mimeData()->hasImage());
        QVERIFY(state->attachments()->paste());
        QCOMPARE(state->attachments()->count(), 1);
        const PromptImage& pasted = state->attachments()->images().first();
        QCOMPARE(pasted.mimeType, "image/jpeg");
        QVERIFY(pasted.bytes <= kMaxSentImageBytes);
        QCOMPARE(
            QImage::fromData(QByteArray::fromBase64(pasted.dataUrl.section(u',', 1).toLatin1()))
                .size(),
            QSize(2048, 1365));
        QTRY_VERIFY(fixture->find("promptImage-0"));
        QCOMPARE(
            accessibleName("promptImage-0"),
            "Image (图片): pasted-image-1.png, " + imageSizeText(pasted.bytes) +
                ", scaled down to 2048 × 1365 JPEG for sending, from 3000 × 2000 (已缩小后发送)");
    }

    // A server without a catalogue: the built-in models take text only, which the row under the
    // prompt says; the request is exactly today's.
    void serverWithoutCatalogueSendsTheTextOnly() {
        server->on("GET", "/api/models").reply(404, R"({"error":"Not found"})");
        server->on("POST", "/api/ai/glm/chat").reply(200, chatReply("ok"));
        openChat(false);
        state->setModelSelected("glm-4", true);
        state->attachments()->addFiles({file("photo.png", pngBytes())});
        QTRY_COMPARE(textOf("attachmentsNote"),
                     "No selected model takes images: they will not be sent "
                     "(所选模型均不支持图片，图片不会发送)");
        send("hi");
        QCOMPARE(server->requests("POST", "/api/ai/glm/chat").first().body,
                 QByteArray(R"({"messages":[{"role":"system","content":"You are a helpful )"
                            R"(assistant."},{"role":"user","content":"hi"}],"model":"glm-4",)"
                            R"("save_to_notebook":false})"));
        QCOMPARE(state->history()->records().first()->imagesNote(), kImagesNotSentNote);
    }
};

QTEST_MAIN(PromptImagesTest)
#include "tst_prompt_images.moc"

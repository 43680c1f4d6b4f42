#pragma once

#include "scripted_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// The conversations of our server as a scripted backend keeps them, in memory, on a
// ScriptedServer: /api/conversations (list, create, read one, rename and follow, delete, turns,
// carried and best answers, search, the models' figures) and the chat endpoints recording into the
// turn named by x-quillora-turn (answering x-quillora-answer), for one user. Everything else of the
// server stays as the test scripts it. Ids count from 1 in each table; times are the server's ISO
// UTC.
class ConversationBackend {
public:
    struct Answer {
        qint64 id = 0;
        QString model;
        QString text;
        QString state = QStringLiteral("complete");
        QString reason;
        bool carried = false;
        bool best = false;
        QString createdAt;
    };
    struct Turn {
        qint64 id = 0;
        QString prompt;
        QJsonArray messages;
        QString createdAt;
        QList<Answer> answers;
    };
    struct Conversation {
        qint64 id = 0;
        QString title;
        QString mode = QStringLiteral("new");
        QStringList models;
        QString createdAt;
        QString updatedAt;
        QList<Turn> turns;
    };

    explicit ConversationBackend(ScriptedServer& server);

    // The answer a chat request gets (model, the message list it carried): by default
    // "<model> on <the last message's content>".
    std::function<QString(const QString& model, const QJsonArray& messages)> answerFor;
    // Chat answers as an event stream of these many pieces (0: one JSON reply); with
    // holdStreams the stream stays open after its pieces (for Stop), recording nothing.
    int streamPieces = 0;
    bool holdStreams = false;
    // Every request of /api/conversations and of the chat endpoints is refused with 401.
    bool refuseLogin = false;

    QList<Conversation> conversations;
    // The rows GET /api/conversations/stats answers with.
    QJsonArray modelStats;

    // Seeding: returns the id made.
    qint64 addConversation(const QString& title, const QString& mode, const QStringList& models,
                           const QString& updatedAt = {});
    qint64 addTurn(qint64 conversationId, const QString& prompt, const QJsonArray& messages);
    qint64 addAnswer(qint64 turnId, const QString& model, const QString& text,
                     const QString& state = QStringLiteral("complete"), const QString& reason = {},
                     bool carried = false);

    Conversation* conversation(qint64 id);
    Turn* turn(qint64 id);
    Answer* answer(qint64 id);
    static QJsonObject toJson(const Conversation& c, bool withTurns);
    static QJsonArray messages(const QList<std::pair<QString, QString>>& list);

private:
    ScriptedAnswer route(const RecordedRequest& request);
    ScriptedAnswer chat(const RecordedRequest& request);
    QString now();

    qint64 m_lastConversation = 0;
    qint64 m_lastTurn = 0;
    qint64 m_lastAnswer = 0;
    qint64 m_clock = 0;
};

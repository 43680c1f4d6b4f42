// Fills a Quillora database with one user and many entries of realistic
// length (chat answers in English and Chinese with Markdown and LaTeX) for
// the load benchmarks, and with conversations of such answers.
#include "auth.h"
#include "storage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <random>

using namespace quillora::server;

namespace {

const QStringList kEnglish =
    QStringLiteral(
        "the of and to in is that for it as with was on be by this are or from an at which not "
        "have "
        "can we you if will function value matrix integral derivative equation model data code "
        "python "
        "example result method system number vector space linear algebra probability distribution "
        "network neural learning training loss gradient descent optimization theorem proof limit "
        "series convergence energy quantum mechanics field wave particle state operator eigenvalue "
        "algorithm complexity sorting graph tree node edge memory cache thread process server "
        "client "
        "request response database query index table column row transaction commit error handling "
        "string array list map set key hash performance latency throughput benchmark design "
        "pattern "
        "interface class object method inheritance type template compile runtime library framework "
        "first second next then finally however therefore because since while where when how what "
        "why "
        "simple important different general specific common useful possible necessary following "
        "given")
        .split(QLatin1Char(' '));

const QString kChinese = QStringLiteral("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于"
                                        "出就分对成会可主发年动同工也能下过子说产"
                                        "种面而方后多定行学法所民得经十三之进着等部度家电力里如水化"
                                        "高自二理起小物现实加量都两体制机当使点从"
                                        "业本去把性好应开它合还因由其些然前外天政四日那社义事平形相"
                                        "全表间样与关各重新线内数正心反你明看原又"
                                        "么利比或但质气第向道命此变条只没结解问意建月公无系军很情者"
                                        "最立代想已通并提直题党程展五果料象员革位"
                                        "入常文总次品式活设及管特件长求老头基资边流路级少图山统接知"
                                        "较将组见计别她手角期根论运农指几九区强放"
                                        "函数矩阵积分导数方程模型网络神经学习训练损失梯度优化定理证"
                                        "明极限级数收敛能量子力场波粒状态算符特征值");

struct Gen {
    std::mt19937_64 rng{20250421};
    QStringList words;
    QList<QChar> hanzi;
    std::discrete_distribution<int> wordPick;
    std::discrete_distribution<int> hanziPick;

    // A vocabulary of about 6,000 words (the list above first, then made-up
    // words from syllables) and 3,500 characters, each drawn with Zipf's law
    // (the word of rank r with weight 1/r), as natural text is.
    Gen() {
        words = kEnglish;
        const QStringList syllables =
            QStringLiteral("ka ren to mi sa lo ve tra con der pen ix al or un ble ma the ric pro "
                           "ti on es ga no lu fi "
                           "sto ber an cel dy mo re vi ta ple")
                .split(QLatin1Char(' '));
        while (words.size() < 6000) {
            QString w;
            const int n = uniform(2, 4);
            for (int i = 0; i < n; ++i)
                w += syllables[uniform(0, int(syllables.size()) - 1)];
            words << w;
        }
        for (QChar c : kChinese)
            if (!hanzi.contains(c))
                hanzi << c;
        while (hanzi.size() < 3500)
            hanzi << QChar(char16_t(0x4E00 + uniform(0, 0x51A5)));
        std::vector<double> w1, w2;
        for (qsizetype r = 0; r < words.size(); ++r)
            w1.push_back(1.0 / double(r + 1));
        for (qsizetype r = 0; r < hanzi.size(); ++r)
            w2.push_back(1.0 / double(r + 1));
        wordPick = std::discrete_distribution<int>(w1.begin(), w1.end());
        hanziPick = std::discrete_distribution<int>(w2.begin(), w2.end());
    }
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    QString word() { return words[wordPick(rng)]; }
    QString englishSentence() {
        QString s;
        const int n = uniform(6, 18);
        for (int i = 0; i < n; ++i) {
            QString w = word();
            if (i == 0)
                w[0] = w[0].toUpper();
            s += (i ? QStringLiteral(" ") : QString()) + w;
        }
        return s + QLatin1Char('.');
    }
    QString chineseSentence() {
        QString s;
        const int n = uniform(8, 30);
        for (int i = 0; i < n; ++i)
            s += hanzi[hanziPick(rng)];
        return s + QStringLiteral("。");
    }
    QString sentence(bool chinese) { return chinese ? chineseSentence() : englishSentence(); }
    QString answer(bool chinese, int targetChars) {
        QString a;
        int block = 0;
        while (a.size() < targetChars) {
            switch (block++ % 5) {
            case 0:
                a += QStringLiteral("## ") + sentence(chinese) + QStringLiteral("\n\n");
                break;
            case 1:
                for (int i = 0; i < 3; ++i)
                    a += sentence(chinese) + QLatin1Char(' ');
                a += QStringLiteral("\n\n");
                break;
            case 2:
                a +=
                    QStringLiteral("\\[\n\\int_0^{%1} x^{%2} \\, dx = \\frac{%1^{%3}}{%3}\n\\]\n\n")
                        .arg(uniform(1, 9))
                        .arg(uniform(1, 5))
                        .arg(uniform(2, 6));
                break;
            case 3:
                for (int i = 0; i < 3; ++i)
                    a += QStringLiteral("- ") + sentence(chinese) + QLatin1Char('\n');
                a += QLatin1Char('\n');
                break;
            case 4:
                a += sentence(chinese) + QStringLiteral(" \\(E = mc^2\\) ") + sentence(chinese) +
                     QStringLiteral("\n\n");
                break;
            }
        }
        return a;
    }
};

const char* const kModels[] = {"deepseek-chat", "qwen-max", "ep-20250421110600-d9fwl", "glm-4"};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{"database", "sqlite:PATH or postgresql:// URL", "url"},
         {"entries", "number of entries", "n", "100000"},
         {"notebooks", "number of notebooks", "n", "50"},
         {"conversations", "number of conversations", "n", "0"},
         {"turns", "turns per conversation", "n", "2"},
         {"answers", "answers per turn", "n", "5"},
         {"answer-chars", "length of conversation answers (0: the usual mix)", "n", "0"},
         {"email", "account e-mail", "email", "bench@example.com"},
         {"password", "account password", "password", "bench"}});
    parser.addHelpOption();
    parser.process(app);
    if (!initCrypto())
        return 1;
    Storage storage(parser.value("database"), QStringLiteral("seed"));
    QString error;
    if (!storage.open(&error) || !storage.migrate(&error)) {
        std::fprintf(stderr, "seed: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    storage.setBulkLoad(true);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString email = parser.value("email");
    const auto userId = storage.createUser(
        email, email.toCaseFolded(), email,
        hashPassword(parser.value("password").toUtf8(), PasswordCost{1, 64 * 1024}), now);
    if (!userId) {
        std::fprintf(stderr, "seed: %s exists already\n", qPrintable(email));
        return 1;
    }
    const int total = parser.value("entries").toInt();
    const int notebooks = std::max(1, parser.value("notebooks").toInt());
    QList<qint64> notebookIds;
    for (int i = 0; i < notebooks; ++i)
        notebookIds
            << storage.createNotebook(*userId, QStringLiteral("Notebook %1").arg(i + 1), now)->id;
    Gen gen;
    qint64 chars = 0;
    const int batch = 2000;
    for (int done = 0; done < total;) {
        const int n = std::min(batch, total - done);
        // One batch per notebook in turn, so that notebooks fill evenly.
        const qint64 notebook = notebookIds[(done / batch) % notebooks];
        QList<EntryRecord> entries;
        for (int i = 0; i < n; ++i) {
            const bool chinese = gen.uniform(0, 9) < 3;
            EntryRecord e;
            e.apiName = QString::fromLatin1(kModels[gen.uniform(0, 3)]);
            e.prompt = gen.sentence(chinese);
            e.answer =
                gen.answer(chinese, chinese ? gen.uniform(150, 900) : gen.uniform(300, 2000));
            e.timestampMillis = now - (total - done - i) * 1000LL;
            e.createdMs = *e.timestampMillis;
            chars += e.prompt.size() + e.answer.size();
            entries << e;
        }
        if (!storage.importEntries(*userId, notebook, entries))
            return 1;
        done += n;
        std::fprintf(stderr, "\rseed: %d/%d entries", done, total);
    }
    std::fprintf(stderr, "\nseed: %d entries, %d notebooks, %.1f M characters in %.1f s\n", total,
                 notebooks, chars / 1e6, timer.elapsed() / 1000.0);
    // Conversations: each turn one prompt and its answers, each answer
    // stored as the chat endpoint stores it.
    const int conversations = parser.value("conversations").toInt();
    const int turns = parser.value("turns").toInt();
    const int answers = parser.value("answers").toInt();
    const int answerChars = parser.value("answer-chars").toInt();
    chars = 0;
    timer.restart();
    for (int c = 0; c < conversations; ++c) {
        // Oldest first, a minute apart, so that the newest is the last one made.
        const qint64 at = now - qint64(conversations - c) * 60'000;
        const bool chinese = gen.uniform(0, 9) < 3;
        const auto conversation = storage.createConversation(
            *userId, gen.sentence(chinese).left(60), QStringLiteral("continue"),
            {QString::fromLatin1(kModels[0]), QString::fromLatin1(kModels[3])}, at);
        for (int t = 0; t < turns; ++t) {
            const QString prompt = gen.sentence(chinese);
            const QByteArray messages =
                "[{\"role\":\"user\",\"content\":\"" + QByteArray::number(t) + "\"}]";
            const TurnOutcome turn =
                storage.addTurn(*userId, conversation->id, prompt, messages, {}, at + t, 1000);
            chars += prompt.size();
            for (int a = 0; a < answers; ++a) {
                const QString model = QString::fromLatin1(kModels[a % 4]);
                AnswerOutcome outcome;
                outcome.state = AnswerState::Complete;
                outcome.text = gen.answer(chinese, answerChars > 0 ? answerChars
                                                   : chinese       ? gen.uniform(150, 900)
                                                                   : gen.uniform(300, 2000));
                outcome.durationMs = gen.uniform(800, 20'000);
                outcome.firstPieceMs = gen.uniform(200, 800);
                chars += outcome.text.size();
                storage.storeAnswers({StoredAnswer{storage.reserveAnswerIds(1), *userId,
                                                   turn.turn.id, model, outcome, at + t}});
            }
        }
        if (c % 100 == 99 || c + 1 == conversations)
            std::fprintf(stderr, "\rseed: %d/%d conversations", c + 1, conversations);
    }
    storage.setBulkLoad(false);
    if (conversations > 0)
        std::fprintf(stderr,
                     "\nseed: %d conversations, %d turns, %d answers, %.1f M characters in "
                     "%.1f s\n",
                     conversations, conversations * turns, conversations * turns * answers,
                     chars / 1e6, timer.elapsed() / 1000.0);
    std::printf("user_id=%lld first_notebook=%lld\n", qint64(*userId), notebookIds.first());
    return 0;
}

// A new user's first session, from the landing page to logout, through every
// screen of the real client against the real quillora-server (SQLite in a
// temporary folder, offline model, a free port). The end-to-end test runs it;
// the screenshot program runs it too and saves a picture at every step.
#pragma once

#include "app_fixture.h"

#include <QString>

#include <functional>

class Journey {
public:
    // Called after each step with a short name ("01-landing", ...), while the
    // window shows what the step led to.
    using StepHook = std::function<void(const QString& step, AppFixture& fixture)>;

    // Where the journey goes: by default a quillora-server of its own (SQLite
    // in a temporary folder); with a backend URL, that server (a deployment),
    // with the client's options adjusted (e.g. a CA of its own).
    struct Target {
        QString backendUrl;
        AppFixture::Adjust adjust;
    };

    explicit Journey(StepHook onStep = {}, Target target = {});

    // Goes the whole way; false at the first thing that is not as expected,
    // with failure() saying what and where.
    bool run();
    QString failure() const { return m_failure; }

    // The account the journey registers.
    static QString email();
    static QString password();

private:
    struct Context;
    bool start(Context& c);
    bool landAndRegister(Context& c);
    bool logIn(Context& c);
    bool chatWithThirteenModels(Context& c);
    bool saveIntoNewNotebook(Context& c);
    bool editAndSaveRecordAgain(Context& c);
    bool search(Context& c);
    bool deleteEntry(Context& c);
    bool logOut(Context& c);

    StepHook m_onStep;
    Target m_target;
    QString m_failure;
};

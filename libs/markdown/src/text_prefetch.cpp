#include "text_prefetch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace quillora::markdown::detail {

namespace {

// Up to four workers, one core left to the layout's own thread: with more, the threads
// would spend more of their time taking turns at the font database's lock than they
// gain. The threads stay (their fonts and glyph metrics stay warm with them) until the
// application goes, before its fonts do.
int workerCount() {
    static const int count = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    return count;
}

QThreadPool& workers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(workerCount());
        p->setExpiryTimeout(-1);
        qAddPostRoutine([] { workers().waitForDone(); });
        return p;
    }();
    return *pool;
}

// The key with a font equal to its font but of this thread: a font keeps the font engines
// it found for one thread only, so threads laying out with one shared font would take turns
// finding them again (under the font database's lock). Each worker keeps the few fonts it
// has laid out with (an answer's body, heading and code fonts), their engines found once.
TextLayoutKey withOwnFont(TextLayoutKey key) {
    thread_local std::vector<QFont> own;
    const auto found = std::find(own.begin(), own.end(), key.font);
    if (found != own.end()) {
        key.font = *found;
        return key;
    }
    key.font.setStyleHint(key.font.styleHint(), key.font.styleStrategy());
    own.push_back(key.font);
    return key;
}

} // namespace

struct TextPrefetch::Shared {
    enum class State { Waiting, Begun, Done, Given };
    struct Job {
        TextLayoutKey key;
        State state = State::Waiting;
        std::optional<LaidOutText> result;
    };
    Lay lay = nullptr;
    std::deque<Job> jobs;       // in the layout's order; a deque keeps them in place as it grows
    std::vector<size_t> latest; // the jobs no worker has looked at, the latest last
    bool finished = false;      // no more jobs will come
    int running = 0;            // jobs a worker is laying out
    std::mutex mutex;
    std::condition_variable changed;

    // A worker's part: the latest job that nobody has begun, one after the other, so the
    // workers keep away from the layout, which goes from the first; waits for more until
    // the keys are all made.
    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return finished || !latest.empty(); });
            if (latest.empty())
                return;
            Job& job = jobs[latest.back()];
            latest.pop_back();
            if (job.state != State::Waiting)
                continue;
            job.state = State::Begun;
            ++running;
            lock.unlock();
            LaidOutText made = lay(withOwnFont(job.key));
            lock.lock();
            job.result = std::move(made);
            job.state = State::Done;
            --running;
            changed.notify_all();
        }
    }
};

TextPrefetch::TextPrefetch(Lay lay)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->lay = lay;
}

TextPrefetch::~TextPrefetch() {
    std::unique_lock lock(m_shared->mutex);
    for (Shared::Job& job : m_shared->jobs)
        if (job.state == Shared::State::Waiting)
            job.state = Shared::State::Given;
    m_shared->latest.clear();
    m_shared->finished = true;
    m_shared->changed.notify_all();
    m_shared->changed.wait(lock, [&] { return m_shared->running == 0; });
}

void TextPrefetch::add(TextLayoutKey key) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->jobs.push_back({std::move(key)});
    m_shared->latest.push_back(m_shared->jobs.size() - 1);
    m_inOrder = m_shared->jobs.size();
    if (m_started)
        m_shared->changed.notify_one();
}

void TextPrefetch::addNext(std::vector<TextLayoutKey> keys) {
    std::lock_guard lock(m_shared->mutex);
    m_soon.clear();
    m_soonNext = 0;
    for (TextLayoutKey& key : keys) {
        m_shared->jobs.push_back({std::move(key)});
        m_soon.push_back(m_shared->jobs.size() - 1);
        // The workers take the last of them first, away from the layout.
        m_shared->latest.push_back(m_shared->jobs.size() - 1);
    }
    if (m_started)
        m_shared->changed.notify_all();
}

void TextPrefetch::start() {
    m_started = true;
    for (int i = 0; i < workerCount(); ++i)
        workers().start([shared = m_shared] { shared->work(); });
}

void TextPrefetch::finish() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->finished = true;
    m_shared->changed.notify_all();
}

std::optional<LaidOutText> TextPrefetch::take(const TextLayoutKey& key) {
    // Only this thread adds jobs, so it reads them without the lock; their states it reads
    // with it.
    std::deque<Shared::Job>& jobs = m_shared->jobs;
    size_t i = 0;
    if (m_soonNext < m_soon.size() && jobs[m_soon[m_soonNext]].key == key) {
        i = m_soon[m_soonNext++];
    } else {
        // The layout asks in order, but skips keys it laid out otherwise.
        i = m_next;
        while (i < m_inOrder && !(jobs[i].key == key))
            ++i;
        if (i == m_inOrder)
            return std::nullopt;
        m_next = i + 1;
    }
    Shared::Job& job = jobs[i];
    std::unique_lock lock(m_shared->mutex);
    if (job.state == Shared::State::Waiting) {
        job.state = Shared::State::Given;
        lock.unlock();
        return m_shared->lay(job.key);
    }
    m_shared->changed.wait(lock, [&] { return job.state != Shared::State::Begun; });
    if (job.state != Shared::State::Done)
        return std::nullopt;
    job.state = Shared::State::Given;
    return std::move(job.result);
}

bool TextPrefetch::worthIt(qsizetype characters, size_t stretches) {
    // Waking a worker costs tens of microseconds; shaping costs about 0.3 µs a character.
    return stretches >= 3 && characters >= 1500;
}

} // namespace quillora::markdown::detail

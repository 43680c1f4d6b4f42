#include "text_prefetch.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quillora::markdown::detail {

namespace {

// Two workers: with the layout's own thread a new 4 KB answer's stretches are shared three
// ways. The threads stay (their fonts and glyph metrics stay warm with them) until the
// application goes, before its fonts do.
constexpr int kWorkers = 2;

QThreadPool& workers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(kWorkers);
        p->setExpiryTimeout(-1);
        qAddPostRoutine([] { workers().waitForDone(); });
        return p;
    }();
    return *pool;
}

// The key with a font equal to its font but not shared with it: a font keeps what it found
// for one thread only, so threads laying out with one shared font would take turns finding
// it again (under the font database's lock).
TextLayoutKey withOwnFont(TextLayoutKey key) {
    key.font.setStyleHint(key.font.styleHint(), key.font.styleStrategy());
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
    std::vector<Job> jobs;
    size_t fromEnd = 0; // jobs at the end looked at by the workers
    int running = 0;    // jobs a worker is laying out
    std::mutex mutex;
    std::condition_variable changed;

    // A worker's part: the jobs from the end that nobody has begun, one after the other.
    void work() {
        std::unique_lock lock(mutex);
        while (fromEnd < jobs.size()) {
            Job& job = jobs[jobs.size() - 1 - fromEnd++];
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

TextPrefetch::TextPrefetch(std::vector<TextLayoutKey> keys, Lay lay)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->lay = lay;
    m_shared->jobs.reserve(keys.size());
    for (TextLayoutKey& key : keys)
        m_shared->jobs.push_back({std::move(key)});
    const int count = std::min<int>(kWorkers, int(m_shared->jobs.size()) - 1);
    for (int i = 0; i < count; ++i)
        workers().start([shared = m_shared] { shared->work(); });
}

TextPrefetch::~TextPrefetch() {
    std::unique_lock lock(m_shared->mutex);
    for (Shared::Job& job : m_shared->jobs)
        if (job.state == Shared::State::Waiting)
            job.state = Shared::State::Given;
    m_shared->changed.wait(lock, [&] { return m_shared->running == 0; });
}

std::optional<LaidOutText> TextPrefetch::take(const TextLayoutKey& key) {
    std::vector<Shared::Job>& jobs = m_shared->jobs;
    // The layout asks in order, but skips keys it laid out otherwise.
    size_t i = m_next;
    while (i < jobs.size() && !(jobs[i].key == key))
        ++i;
    if (i == jobs.size())
        return std::nullopt;
    m_next = i + 1;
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

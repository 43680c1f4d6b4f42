#include "text_layout_cache.h"

#include <QCache>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QThread>

namespace quillora::markdown::detail {

size_t qHash(const TextLayoutKey& key, size_t seed) noexcept {
    // The text tells stretches apart; the rest only separates the same text laid out
    // differently, which the comparison of keys settles.
    return qHashMulti(seed, key.text, key.font, key.width, key.formats.size(), key.objects.size());
}

namespace {

// About 16 answers of 4 KB. A stretch holds its text, its glyphs and their positions:
// measured 22-40 bytes a character for English answers and about 100 for Chinese ones
// (shaped in runs of a fallback font), so the cache keeps 1.5-6.5 MB at most, besides what
// the answers in view hold anyway.
constexpr qsizetype kMaxCharacters = 64 * 1024;

struct Cache {
    QCache<TextLayoutKey, std::shared_ptr<const LaidOutText>> entries{kMaxCharacters};
    bool hooked = false;
};

Cache& cache() {
    static Cache c;
    return c;
}

// The kept stretches go with the application (the fonts they hold must not outlive it)
// and when the fonts change (a font added or removed): a stretch laid out before might then
// find other fonts for its characters. The key names its fonts in full, so the
// application's default font does not enter.
void hook(Cache& c) {
    if (c.hooked)
        return;
    c.hooked = true;
    qAddPostRoutine([] {
        cache().entries.clear();
        cache().hooked = false;
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app,
                         [] { cache().entries.clear(); });
    }
}

bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

std::shared_ptr<const LaidOutText>
laidOutText(TextLayoutKey key, const std::function<LaidOutText(const TextLayoutKey&)>& make) {
    if (!onGuiThread())
        return std::make_shared<const LaidOutText>(make(key));
    Cache& c = cache();
    hook(c);
    if (const std::shared_ptr<const LaidOutText>* kept = c.entries.object(key))
        return *kept;
    auto made = std::make_shared<const LaidOutText>(make(key));
    const qsizetype cost = std::max<qsizetype>(1, key.text.size());
    if (cost <= c.entries.maxCost())
        c.entries.insert(std::move(key), new std::shared_ptr<const LaidOutText>(made), cost);
    return made;
}

bool keepsLaidOutText() {
    return onGuiThread();
}

bool isKept(const TextLayoutKey& key) {
    return onGuiThread() && cache().entries.contains(key);
}

void clearTextLayoutCache() {
    if (onGuiThread())
        cache().entries.clear();
}

} // namespace quillora::markdown::detail

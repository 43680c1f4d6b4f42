#pragma once

// Stretches of an answer laid out ahead on worker threads while the layout goes through the
// answer from the top. Shaping the text (QTextLayout, HarfBuzz) is most of what laying out
// a new answer costs and cannot be made cheaper without changing the glyphs; stretches of
// text are independent of one another, so the workers take them from the answer's end while
// the layout's own thread works from its start and lays out itself whatever no worker has
// begun. A stretch is laid out by the same function for the same key wherever it is laid
// out, so what comes out does not depend on who laid it out.

#include "text_layout_cache.h"

#include <memory>
#include <optional>
#include <vector>

namespace quillora::markdown::detail {

class TextPrefetch {
public:
    using Lay = LaidOutText (*)(const TextLayoutKey&);

    explicit TextPrefetch(Lay lay);
    // Waits for the stretches a worker has begun; the others are not laid out.
    ~TextPrefetch();
    TextPrefetch(const TextPrefetch&) = delete;
    TextPrefetch& operator=(const TextPrefetch&) = delete;

    // The next key, in the order the layout will ask for them. Once the workers are started
    // they take each key as it comes, so they begin while the later keys are being made.
    void add(TextLayoutKey key);
    // Keys the layout asks for next, before the rest (a table's cells at their columns'
    // widths, known only when the layout reaches the table); also after finish().
    void addNext(std::vector<TextLayoutKey> keys);
    // Wakes the workers; until then the keys only wait.
    void start();
    bool started() const { return m_started; }
    // No more keys: a worker that finds none waiting goes.
    void finish();

    // The stretch for `key` if it is one of the keys: laid out by a worker (waited for if
    // it is still at it) or, if no worker has begun it, here. Each is given out once.
    std::optional<LaidOutText> take(const TextLayoutKey& key);

    // Whether laying out `characters` of text (as the answer's blocks hold it) in `stretches`
    // (blocks with text) ahead is worth waking the workers for.
    static bool worthIt(qsizetype characters, size_t stretches);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    size_t m_next = 0;          // the key the layout is expected to ask for next
    size_t m_inOrder = 0;       // the keys given by add()
    std::vector<size_t> m_soon; // the keys given by addNext() not asked for yet
    size_t m_soonNext = 0;
    bool m_started = false;
};

} // namespace quillora::markdown::detail

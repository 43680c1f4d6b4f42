#include "search_cache.h"

namespace quillora::server {

SearchCache::SearchCache(qint64 maxBytes)
    : m_maxBytes(maxBytes) {}

qint64 SearchCache::cost(const QString& keyword, qsizetype idCount) {
    return qint64(idCount) * qint64(sizeof(qint64)) + qint64(keyword.size()) * 2 * 2 + 160;
}

std::optional<SearchCache::Hit> SearchCache::find(qint64 userId, const QString& keyword) {
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.constFind(Key{userId, keyword});
    if (found == m_index.constEnd())
        return std::nullopt;
    const Order::iterator it = *found;
    m_order.splice(m_order.begin(), m_order, it);
    return Hit{it->version, it->ids};
}

void SearchCache::insert(qint64 userId, const QString& keyword, qint64 version,
                         const QList<qint64>& ids) {
    const qint64 itemCost = cost(keyword, ids.size());
    if (itemCost > m_maxBytes)
        return;
    QMutexLocker lock(&m_mutex);
    Key key{userId, keyword};
    const auto found = m_index.constFind(key);
    if (found != m_index.constEnd()) {
        if ((*found)->version >= version) {
            m_order.splice(m_order.begin(), m_order, *found);
            return;
        }
        eraseLocked(*found);
    }
    while (!m_order.empty() && m_bytes + itemCost > m_maxBytes)
        eraseLocked(std::prev(m_order.end()));
    m_order.push_front(Item{key, version, ids, itemCost});
    m_index.insert(std::move(key), m_order.begin());
    m_bytes += itemCost;
}

void SearchCache::eraseLocked(Order::iterator it) {
    m_bytes -= it->cost;
    m_index.remove(it->key);
    m_order.erase(it);
}

qint64 SearchCache::bytes() const {
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

qsizetype SearchCache::count() const {
    QMutexLocker lock(&m_mutex);
    return m_order.size();
}

} // namespace quillora::server

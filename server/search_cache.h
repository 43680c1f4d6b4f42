// Search results per (user, keyword): the ids of the matching entries, newest
// first, remembered together with the user's change counter at the time they
// were read. Every write to a user's entries bumps that counter in the
// database (in the same transaction), so a remembered list is valid exactly
// while the counter read in the current snapshot is the same; this holds for
// several server processes on one database as well. An older list can be
// brought up to date from the database's log of recent changes. Bounded by
// an approximate byte budget, least recently used first out. Thread-safe.
#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <list>
#include <optional>

namespace quillora::server {

class SearchCache {
public:
    // maxBytes <= 0 keeps nothing.
    explicit SearchCache(qint64 maxBytes);
    SearchCache(const SearchCache&) = delete;
    SearchCache& operator=(const SearchCache&) = delete;

    struct Hit {
        qint64 version;
        QList<qint64> ids; // implicitly shared with the cache
    };
    // The list remembered for this user and keyword, at whatever version.
    std::optional<Hit> find(qint64 userId, const QString& keyword);
    // Remembers ids read at version; a list read at a newer version is kept.
    void insert(qint64 userId, const QString& keyword, qint64 version, const QList<qint64>& ids);

    qint64 bytes() const;
    qsizetype count() const;
    qint64 maxBytes() const { return m_maxBytes; }
    // The estimate of what one list costs: the ids, the keyword and the
    // bookkeeping around them.
    static qint64 cost(const QString& keyword, qsizetype idCount);

private:
    struct Key {
        qint64 userId;
        QString keyword;
        bool operator==(const Key& o) const { return userId == o.userId && keyword == o.keyword; }
    };
    friend size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.userId, k.keyword); }
    struct Item {
        Key key;
        qint64 version;
        QList<qint64> ids;
        qint64 cost;
    };
    using Order = std::list<Item>; // most recently used first

    void eraseLocked(Order::iterator it);

    const qint64 m_maxBytes;
    mutable QMutex m_mutex;
    Order m_order;
    QHash<Key, Order::iterator> m_index;
    qint64 m_bytes = 0;
};

} // namespace quillora::server

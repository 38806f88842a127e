/*
 * Pairs a map for lookup with a list for recency under one mutex, each map entry holding the
 * iterator of its own list node.
 */
#include "etag_digests.h"

std::string EtagDigests::find(const std::string& key, std::uintmax_t size, const std::string& etag)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(Id(key, size, etag));
    if (it == entries_.end())
        return {};
    // Relinks the node without copying it, so the iterator kept in the entry stays valid.
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.md5;
}

void EtagDigests::remember(const std::string& key, std::uintmax_t size, const std::string& etag, const std::string& md5)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Id id(key, size, etag);
    auto it = entries_.find(id);
    if (it != entries_.end()) {
        it->second.md5 = md5;
        uses_.splice(uses_.begin(), uses_, it->second.use);
        return;
    }
    uses_.push_front(id);
    entries_.emplace(id, Entry{md5, uses_.begin()});
    while (entries_.size() > capacity_) {
        // The map goes first: its key is read from the node that pop_back() destroys.
        entries_.erase(uses_.back());
        uses_.pop_back();
    }
}

#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

// The MD5s of objects whose ETag is not one (objects uploaded in parts), once computed by
// reading them. An entry stands for the object's key, size and ETag together: an object
// written again gets a new ETag, so an old digest is never given for new bytes. Nothing here
// is needed for a right answer, only for a fast one: another server over the same bucket
// computes the same digests itself. The least recently used entries are dropped first.
class EtagDigests {
public:
    explicit EtagDigests(size_t capacity = 100000) : capacity_(capacity) { }

    // The digest remembered for the object, or empty.
    std::string find(const std::string& key, std::uintmax_t size, const std::string& etag);
    void remember(const std::string& key, std::uintmax_t size, const std::string& etag, const std::string& md5);

private:
    using Id = std::tuple<std::string, std::uintmax_t, std::string>;
    struct Entry {
        std::string md5;
        std::list<Id>::iterator use;
    };
    size_t capacity_;
    std::mutex mutex_;
    std::map<Id, Entry> entries_;
    std::list<Id> uses_; // most recent first
};

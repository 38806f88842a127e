#pragma once

#include <cstdint>
#include <string>

// Writes the body of a listing, {"items":[{"md5":...,"mtime":...,"path":...,"size":...},...]},
// item by item, in the same form whatever the storage: the client compares listings from
// any server by these members alone.
class ListingJson {
public:
    // `expected_bytes`: room to reserve for the whole text.
    explicit ListingJson(size_t expected_bytes = 0);

    // `path` must be valid UTF-8 (the storages leave other names out); an empty `md5` is
    // left out of the item.
    void add(const std::string& path, std::uintmax_t size, std::int64_t mtime, const std::string& md5);
    std::string finish();
    // The length of the text so far.
    size_t size() const { return body_.size(); }

    // Room a listing of `items` items whose paths add up to `path_bytes` is likely to need.
    static size_t estimate(size_t items, size_t path_bytes) { return 16 + path_bytes + items * 96; }

private:
    std::string body_;
    bool first_ = true;
};

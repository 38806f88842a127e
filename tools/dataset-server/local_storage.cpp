#include "local_storage.h"

#include "content_type.h"
#include "listing_json.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

// Files up to this size are sent in one piece; larger ones are streamed.
static constexpr std::uintmax_t WHOLE_FILE_LIMIT = 1 << 20;

static std::shared_ptr<const std::string> error_body(const std::string& message)
{
    return std::make_shared<const std::string>(
        json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::shared_ptr<const std::string> LocalStorage::listing_body(const fs::path& dir, DatasetTree::Walk walk,
                                                              bool with_md5, int* status, bool* as_walked)
{
    DatasetTree::Listing listing = tree_.list(std::move(walk), with_md5);
    *as_walked = listing.as_walked;
    if (!listing.error.empty()) {
        std::fprintf(stderr, "listing of %s refused: %s\n", dir.c_str(), listing.error.c_str());
        *status = 500;
        return error_body("the folder could not be read completely");
    }
    *status = 200;
    size_t path_bytes = 0;
    for (const DatasetTree::Item& item : listing.items)
        path_bytes += item.path.size();
    ListingJson body(ListingJson::estimate(listing.items.size(), path_bytes));
    for (size_t i = 0; i < listing.items.size(); ++i) {
        const DatasetTree::Item& item = listing.items[i];
        body.add(item.path, item.size, item.mtime, with_md5 ? DatasetTree::hex(listing.digests[i]) : std::string());
    }
    return std::make_shared<const std::string>(body.finish());
}

std::shared_ptr<const std::string> LocalStorage::unchanged_listing(const ListingKey& key, const fs::path& dir)
{
    std::lock_guard<std::mutex> lock(kept_mutex_);
    auto it = kept_.find(key);
    if (it == kept_.end() || !tree_.unchanged(dir, it->second.watched))
        return nullptr;
    it->second.last_used = ++kept_clock_;
    return it->second.body;
}

std::shared_ptr<const std::string> LocalStorage::kept_listing(const ListingKey& key, const DatasetTree::Walk& walk)
{
    std::lock_guard<std::mutex> lock(kept_mutex_);
    auto it = kept_.find(key);
    if (it == kept_.end() || it->second.fingerprint != walk.fingerprint)
        return nullptr;
    it->second.watched = walk.watched; // the answer stands for this later walk too
    it->second.last_used = ++kept_clock_;
    return it->second.body;
}

void LocalStorage::keep_listing(const ListingKey& key, const DatasetTree::Fingerprint& fingerprint,
                                DatasetTree::Watched watched, std::shared_ptr<const std::string> body)
{
    std::lock_guard<std::mutex> lock(kept_mutex_);
    KeptListing& kept = kept_[key];
    kept.fingerprint = fingerprint;
    kept.watched = std::move(watched);
    kept.body = std::move(body);
    kept.last_used = ++kept_clock_;
    if (kept_.size() > KEPT_LISTINGS) {
        auto oldest = kept_.begin();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->second.last_used < oldest->second.last_used)
                oldest = it;
        }
        kept_.erase(oldest);
    }
}

DatasetStorage::Listed LocalStorage::list(const std::string& folder, bool with_md5)
{
    Listed listed;
    const auto dir = tree_.resolve(folder);
    if (!dir) {
        listed.status = 400;
        listed.body = error_body("invalid path");
        return listed;
    }
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) {
        listed.status = 404;
        listed.body = error_body("no such folder");
        return listed;
    }
    const ListingKey key(dir->string(), with_md5);
    listed.body = unchanged_listing(key, *dir);
    if (listed.body)
        return listed;
    DatasetTree::Walk walk = tree_.walk(*dir);
    if (walk.error.empty())
        listed.body = kept_listing(key, walk);
    if (listed.body)
        return listed;
    const DatasetTree::Fingerprint fingerprint = walk.fingerprint;
    DatasetTree::Watched watched = std::move(walk.watched);
    bool as_walked = false;
    listed.body = listing_body(*dir, std::move(walk), with_md5, &listed.status, &as_walked);
    if (listed.status == 200 && as_walked)
        keep_listing(key, fingerprint, std::move(watched), listed.body);
    return listed;
}

DatasetStorage::Info LocalStorage::info(const std::string& path)
{
    Info info;
    const auto file = tree_.resolve(path);
    const auto item = file ? tree_.info(*file, true) : std::nullopt;
    if (!file) {
        info.status = 400;
        info.message = "invalid path";
    } else if (!item) {
        info.status = 404;
        info.message = "no such file";
    } else {
        info.path = item->path;
        info.size = item->size;
        info.mtime = item->mtime;
        info.md5 = item->md5;
    }
    return info;
}

DatasetStorage::Download LocalStorage::download(const std::string& path)
{
    Download d;
    auto fail = [&d](int status, const char* message) {
        d.status = status;
        d.message = message;
        return d;
    };
    const auto file = tree_.resolve(path);
    if (!file)
        return fail(400, "invalid path");
    std::error_code ec;
    if (!fs::is_regular_file(*file, ec) || DatasetTree::is_temp_name(file->filename().string()))
        return fail(404, "no such file");
    auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
    if (!*in)
        return fail(403, "cannot read the file");
    in->seekg(0, std::ios::end);
    d.size = std::uintmax_t(in->tellg());
    in->seekg(0);
    d.content_type = content_type_of(file->filename().string());
    if (d.size <= WHOLE_FILE_LIMIT) {
        d.body.resize(d.size);
        if (!in->read(d.body.data(), std::streamsize(d.size)))
            return fail(500, "cannot read the file");
        d.whole = true;
        return d;
    }
    const std::uintmax_t size = d.size;
    d.stream = [in, size](const Writer& write) {
        std::vector<char> buffer(256 * 1024);
        std::uintmax_t sent = 0;
        while (sent < size) {
            in->read(buffer.data(), std::streamsize(std::min<std::uintmax_t>(buffer.size(), size - sent)));
            const std::streamsize n = in->gcount();
            if (n <= 0)
                return false; // the file shrank under us: hang up rather than send garbage
            if (!write(buffer.data(), size_t(n)))
                return false;
            sent += std::uintmax_t(n);
        }
        return true;
    };
    return d;
}

DatasetStorage::UploadResult LocalStorage::begin_upload(const std::string& filename, const std::string& subdir,
                                                        std::uintmax_t, std::unique_ptr<Upload>* upload)
{
    std::unique_ptr<DatasetTree::PendingUpload> pending;
    UploadResult result = tree_.begin_upload(filename, subdir, &pending);
    if (pending)
        *upload = std::move(pending);
    return result;
}

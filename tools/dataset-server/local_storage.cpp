/*
 * Serves a local folder tree: JSON listings, file information, downloads and uploads. A path to be
 * read goes through the tree's resolve() first, and a refusal there becomes a 400. list() tries
 * the cheapest answer first: a kept body the tree vouches for, then a kept body whose fingerprint
 * matches a new walk, then a newly built one, which may be kept in turn. Requests share the kept
 * answers under kept_mutex_. An upload starts in begin_upload(), which checks names and makes
 * folders, and goes on with write() calls and one commit() on the object handed out.
 */
#include "local_storage.h"

#include "content_type.h"
#include "listing_json.h"
#include "path_rules.h"
#include "upload_temp_names.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

// Files up to this size are sent in one piece; larger ones are streamed.
static constexpr std::uintmax_t WHOLE_FILE_LIMIT = 1 << 20;

namespace {

// An upload being received: its bytes go to a temporary file beside the destination,
// which replaces the destination only when commit() is called. Dropped without commit(),
// the temporary file is removed and the destination stays as it was.
class LocalUpload : public DatasetStorage::Upload {
public:
    LocalUpload(std::string temp, fs::path target, std::string relative)
        : temp_(std::move(temp)), target_(std::move(target)), relative_(std::move(relative))
    {
    }
    ~LocalUpload() override;
    LocalUpload(const LocalUpload&) = delete;
    LocalUpload& operator=(const LocalUpload&) = delete;

    // Makes the temporary file from its mkstemp() template, with the permissions of an
    // ordinary file under `umask`; false with errno set when it cannot.
    bool open(unsigned umask)
    {
        // mkostemp() fills in the template in place, so from here on temp_ holds the name of the
        // real file.
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            temp_.clear(); // nothing was made to remove
            return false;
        }
        ::fchmod(fd_, 0666 & ~umask); // mkstemp makes it private; uploads are ordinary files
        return true;
    }

    bool write(const char* data, size_t length) override;
    std::uintmax_t written() const override { return written_; }
    DatasetStorage::UploadResult commit() override;

private:
    int fd_ = -1;
    bool failed_ = false;
    // The errno of the first failure, kept until commit() puts it into its message.
    int error_ = 0;
    std::uintmax_t written_ = 0;
    // Empty when there is no file for the destructor to remove.
    std::string temp_;
    fs::path target_;
    std::string relative_;
};

LocalUpload::~LocalUpload()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

bool LocalUpload::write(const char* data, size_t length)
{
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. After a
    // failure, later calls write nothing and return false.
    while (!failed_ && done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed_ = true;
            error_ = errno;
            break;
        }
        done += size_t(n);
    }
    written_ += done;
    return !failed_;
}

DatasetStorage::UploadResult LocalUpload::commit()
{
    DatasetStorage::UploadResult result;
    bool ok = !failed_;
    // The bytes must be on disk before the rename: otherwise a crash could leave the destination's
    // name on a file with missing contents.
    if (ok && ::fsync(fd_) != 0) {
        ok = false;
        error_ = errno;
    }
    // Closed even after an earlier failure, but then its own error is ignored, so that the message
    // names the first cause.
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    // The number may be given to another file as soon as it is closed; the destructor must not
    // close it a second time.
    fd_ = -1;
    // The rename replaces the destination in one step: a reader opens either the old file or the
    // complete new one, and a download already under way keeps reading the old one.
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error_ = errno;
    }
    if (!ok) {
        result.status = 500;
        result.message = std::string("cannot write: ") + std::strerror(error_);
        return result; // the destructor removes the temporary file
    }
    // The temporary name no longer exists; clearing it leaves the destructor nothing to unlink.
    temp_.clear();
    result.path = relative_;
    result.size = written_;
    return result;
}

} // namespace

static std::shared_ptr<const std::string> error_body(const std::string& message)
{
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; by
    // default dump() would throw on them.
    return std::make_shared<const std::string>(
        json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

LocalStorage::LocalStorage(DatasetTree& tree) : tree_(tree)
{
    // umask() can only be read by setting it; do that once, before any request thread
    // exists.
    umask_ = ::umask(0);
    ::umask(umask_);
}

std::shared_ptr<const std::string> LocalStorage::listing_body(const fs::path& dir, DatasetTree::Walk walk,
                                                              bool with_md5, int* status, bool* as_walked)
{
    DatasetTree::Listing listing = tree_.list(std::move(walk), with_md5);
    *as_walked = listing.as_walked;
    // The cause goes to the log, while the client gets a general message. A partial listing is not
    // sent, since files missing from it would look deleted.
    if (!listing.error.empty()) {
        std::fprintf(stderr, "listing of %s refused: %s\n", dir.c_str(), listing.error.c_str());
        *status = 500;
        return error_body("the folder could not be read completely");
    }
    *status = 200;
    // The sum lets the whole text be reserved at once: 10 items with 400 bytes of paths ask for 16
    // + 400 + 960 = 1376 bytes.
    size_t path_bytes = 0;
    for (const DatasetTree::Item& item : listing.items)
        path_bytes += item.path.size();
    ListingJson body(ListingJson::estimate(listing.items.size(), path_bytes));
    for (size_t i = 0; i < listing.items.size(); ++i) {
        const DatasetTree::Item& item = listing.items[i];
        // digests[i] belongs to items[i] and is read only when digests were asked for; the empty
        // string makes add() leave the member out.
        body.add(item.path, item.size, item.mtime, with_md5 ? DatasetTree::hex(listing.digests[i]) : std::string());
    }
    return std::make_shared<const std::string>(body.finish());
}

std::shared_ptr<const std::string> LocalStorage::unchanged_listing(const ListingKey& key, const fs::path& dir)
{
    std::lock_guard<std::mutex> lock(kept_mutex_);
    auto it = kept_.find(key);
    // An entry the tree cannot vouch for stays in the map, because kept_listing() may still match
    // it by fingerprint after a walk.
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
    // Makes a new entry or overwrites the one of this key; when two requests built the same
    // listing at once, the later one stays.
    KeptListing& kept = kept_[key];
    kept.fingerprint = fingerprint;
    kept.watched = std::move(watched);
    kept.body = std::move(body);
    kept.last_used = ++kept_clock_;
    // Each call adds at most one entry, so dropping one restores the limit. The entry just stored
    // has the highest last_used and is not the one dropped.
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
    // The flag is part of the key because the same folder has a different body with and without
    // digests.
    const ListingKey key(dir->string(), with_md5);
    listed.body = unchanged_listing(key, *dir);
    if (listed.body)
        return listed;
    DatasetTree::Walk walk = tree_.walk(*dir);
    // A walk that met an error may have missed entries, so its fingerprint is not compared with a
    // kept one.
    if (walk.error.empty())
        listed.body = kept_listing(key, walk);
    if (listed.body)
        return listed;
    // Both are taken out before the walk is moved into listing_body(); reading them from it
    // afterwards would find a moved-from object.
    const DatasetTree::Fingerprint fingerprint = walk.fingerprint;
    DatasetTree::Watched watched = std::move(walk.watched);
    bool as_walked = false;
    listed.body = listing_body(*dir, std::move(walk), with_md5, &listed.status, &as_walked);
    // Error bodies are not kept, nor is a listing the tree does not report as matching the walk:
    // it would be stored under a fingerprint that does not describe it.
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
    if (!tree_.is_published_file(*file))
        return fail(404, "no such file");
    // Shared with the stream function below, which runs after this call has returned and keeps the
    // file open until then.
    auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
    if (!*in)
        return fail(403, "cannot read the file");
    // The size comes from the open file, not from its name, so it still fits the contents when an
    // upload replaces the file meanwhile.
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
            // Asks for no more than the announced size, so bytes appended later are not sent. A
            // file of 1,100,000 bytes goes out as four pieces of 262,144 and one of 51,424.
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
    const auto refuse = &UploadResult::refused;
    if (const auto problem = upload_name_problem(filename, subdir))
        return refuse(400, *problem);
    if (is_upload_temp_name(filename))
        return refuse(400, "invalid filename");
    // Checked above: the sub-folder has safe segments.
    const std::vector<std::string> segments = safe_segments(subdir).value_or(std::vector<std::string>());

    // Walk down from "uploads", creating what is missing; a link or a file on the way is
    // refused, so the walk can never be led out of the tree.
    std::error_code ec;
    fs::path dir = tree_.uploads_root();
    fs::create_directory(dir, ec);
    if (fs::is_symlink(fs::symlink_status(dir, ec)) || !fs::is_directory(dir, ec))
        return refuse(500, "the uploads folder is not a folder");
    for (const std::string& segment : segments) {
        dir /= segment;
        const fs::file_status status = fs::symlink_status(dir, ec);
        if (fs::exists(status)) {
            if (fs::is_symlink(status) || !fs::is_directory(status))
                return refuse(400, "invalid subdir");
        } else if (!fs::create_directory(dir, ec) && ec) {
            return refuse(500, "cannot create folder: " + ec.message());
        }
    }
    const fs::path target = dir / filename;
    if (!tree_.contains(target.parent_path()))
        return refuse(400, "invalid subdir");
    // symlink_status() looks at the link itself. A link as the target is let through, and commit()
    // then replaces the link, not the file it points to. A folder is refused here because the
    // rename would fail on it after the whole body had been received.
    const fs::file_status target_status = fs::symlink_status(target, ec);
    if (fs::exists(target_status) && fs::is_directory(target_status))
        return refuse(409, "a folder of that name exists");

    // In the same folder as the target, because rename() cannot move a file from one file system
    // to another.
    const std::string temp = (dir / upload_temp_template(filename)).string();
    auto pending = std::make_unique<LocalUpload>(temp, target,
                                                 target.lexically_relative(tree_.root()).generic_string());
    if (!pending->open(umask_))
        return refuse(500, std::string("cannot write: ") + std::strerror(errno));
    *upload = std::move(pending);
    return UploadResult();
}

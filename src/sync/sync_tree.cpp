#include "sync/sync_tree.h"

#include "sync/connection_pool.h"
#include "sync/local_files.h"
#include "sync/sync_loop.h"

#include <QFile>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QVector>
#include <memory>

namespace {

// One remote entry as the sync uses it: where to fetch it and where it goes.
struct Entry {
    QString remote_rel; // as listed (for the URL)
    QString local_rel;  // normalised (the key shared with the local listing)
    QString local_path;
    QString md5;
    qint64 size = -1; // as listed; negative when the listing does not say
};

// A name that the server could not give as UTF-8: replaced by U+FFFD (the server's JSON
// cannot carry the bytes), or percent-encoded bytes that are not UTF-8 either. Such a
// name may not fetch anything, and its failure must not hold up the rest of the tree.
bool undecodable_name(const QString& rel)
{
    if (rel.contains(QChar::ReplacementCharacter))
        return true;
    static const QRegularExpression escape(QStringLiteral("%[0-9A-Fa-f]{2}"));
    if (!rel.contains(escape))
        return false;
    const QByteArray bytes = QByteArray::fromPercentEncoding(rel.toUtf8());
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars > 0;
}

// The local names a garbled listed name may stand for: each U+FFFD stands for one or
// more unknown characters.
QRegularExpression garbled_pattern(const QString& rel)
{
    QStringList pieces;
    for (const QString& piece : rel.split(QChar::ReplacementCharacter))
        pieces.append(QRegularExpression::escape(piece));
    return QRegularExpression(QRegularExpression::anchoredPattern(pieces.join(QStringLiteral(".+"))));
}

// The state of one tree sync; it lives until `done` has been called.
class TreeSync : public std::enable_shared_from_this<TreeSync> {
public:
    ConnectionPool* pool = nullptr;
    QPointer<QNetworkAccessManager> alive; // goes null when the pool is torn down
    Limiter* limiter = nullptr;
    SyncLoop* loop = nullptr;
    const std::atomic<bool>* stop = nullptr;
    QString label, local_dir, index_url, download_url;
    TreeProgress progress;
    TreeTimeouts timeouts;
    std::function<void(Outcome<TreeCounts>)> done;

    QVector<Entry> entries;
    QSet<QString> remote_keys;
    QVector<QRegularExpression> garbled; // patterns of the listed names with U+FFFD
    LocalListing local;
    QVector<int> to_download;  // indexes into entries
    QVector<QString> failures; // per download, null when it succeeded
    int downloads_left = 0;
    int downloads_done = 0;
    int made_room = 0;        // local files removed because the server has a folder or file there
    QVector<bool> skipped_at; // per download: its name is not valid UTF-8 and it failed
    QStringList skipped;      // their names

    void say(const QString& text) const
    {
        if (progress.message)
            progress.message(text);
    }

    void fail(const QString& error) { finish(Outcome<TreeCounts>::failure(error)); }

    void finish(Outcome<TreeCounts> outcome)
    {
        auto callback = std::move(done);
        done = nullptr;
        if (callback)
            callback(std::move(outcome));
    }

    void start()
    {
        say(label + QStringLiteral(": fetching file list from server..."));
        auto self = shared_from_this();
        list_remote_files_async(
            pool->primary(), index_url, [self](const Outcome<RemoteListing>& listing) { self->on_listing(listing); },
            timeouts.list_ms);
    }

    void on_listing(const Outcome<RemoteListing>& listing)
    {
        if (!listing.ok())
            return fail(listing.error());
        const RemoteListing& remote = listing.value();
        for (const QString& rel : remote.keys()) {
            const QString local_path = contained_local_path(local_dir, rel);
            if (local_path.isNull())
                continue; // would land outside the local folder
            const QString key = normalised_rel_path(rel);
            if (remote_keys.contains(key))
                continue;
            remote_keys.insert(key);
            const QJsonValue size = remote.value(rel).value(QStringLiteral("size"));
            entries.append({rel, key, local_path, remote.md5(rel), size.isDouble() ? qint64(size.toDouble()) : -1});
            if (key.contains(QChar::ReplacementCharacter))
                garbled.append(garbled_pattern(key));
        }
        // Only now that the server answered does the local folder come into being.
        try {
            make_folder(local_dir);
        } catch (const SyncError& e) {
            return fail(e.text());
        }
        auto self = shared_from_this();
        const QString dir = local_dir;
        const std::atomic<bool>* stop_flag = stop;
        loop->run_in_pool<LocalListing>(
            [dir, stop_flag]() { return list_local_files(dir, stop_flag); },
            [self](const Outcome<LocalListing>& result) { self->on_local_listing(result); });
    }

    void on_local_listing(const Outcome<LocalListing>& result)
    {
        if (!alive || (stop && stop->load()))
            return; // a listing cut short by a stop must not be taken for the folder
        if (!result.ok())
            return fail(result.error());
        local = result.value();

        QStringList to_hash;
        QVector<int> hashed_entries;
        for (int i = 0; i < entries.size(); ++i) {
            const Entry& e = entries.at(i);
            if (!local.contains(e.local_rel)) {
                to_download.append(i);
            } else if (!e.md5.isEmpty()) {
                to_hash.append(local.value(e.local_rel));
                hashed_entries.append(i);
            }
            // A local file without a remote digest is left alone.
        }
        if (to_hash.isEmpty())
            return confirm_then_download();

        // In one pass on the worker pool, one file after the other; a file that cannot be
        // read gets a null digest and is fetched again. A stop ends the pass between two
        // pieces of a file, so that closing never waits for a large folder to be read.
        auto self = shared_from_this();
        const std::atomic<bool>* stop_flag = stop;
        loop->run_in_pool<QVector<QString>>([to_hash, stop_flag]() { return md5_of_files(to_hash, stop_flag); },
                                            [self, hashed_entries](const Outcome<QVector<QString>>& digests) {
                                                if (!self->alive)
                                                    return;
                                                if (!digests.ok())
                                                    return self->fail(digests.error());
                                                if (digests.value().size() != hashed_entries.size())
                                                    return; // stopped: the run is ending
                                                for (int k = 0; k < hashed_entries.size(); ++k) {
                                                    const int i = hashed_entries.at(k);
                                                    if (digests.value().at(k) != self->entries.at(i).md5)
                                                        self->to_download.append(i);
                                                }
                                                // Keep the order of the listing.
                                                std::sort(self->to_download.begin(), self->to_download.end());
                                                self->confirm_then_download();
                                            });
    }

    // True for a local file that the deletion step removes. Never a link. Never a name
    // with U+FFFD: it is how names that are not UTF-8 read here, so it may not even be
    // the file's real name. And never a name that a garbled listed name may stand for:
    // the server may well have that file.
    bool is_stray(const QString& key, const QString& path) const
    {
        if (remote_keys.contains(key) || key.contains(QChar::ReplacementCharacter) || !is_plain_file(path))
            return false;
        for (const QRegularExpression& pattern : garbled)
            if (pattern.match(key).hasMatch())
                return false;
        return true;
    }

    // The local files that the deletion step would remove.
    QStringList strays() const
    {
        QStringList out;
        for (auto it = local.constBegin(); it != local.constEnd(); ++it)
            if (is_stray(it.key(), it.value()))
                out.append(it.key());
        return out;
    }

    void confirm_then_download()
    {
        const QStringList doomed = strays();
        if (!is_mass_deletion(doomed.size(), local.size()))
            return start_downloads();
        DeletionQuestion question;
        question.label = label;
        question.local_dir = local_dir;
        question.count = doomed.size();
        question.local_files = local.size();
        question.names = doomed.mid(0, 5);
        if (!progress.confirm_deletions)
            return decline(doomed.size());
        auto self = shared_from_this();
        progress.confirm_deletions(question, [self, count = doomed.size()](bool yes) {
            if (!self->alive)
                return;
            if (yes)
                self->start_downloads();
            else
                self->decline(count);
        });
    }

    void decline(int kept)
    {
        TreeCounts counts;
        counts.declined = true;
        counts.kept = kept;
        finish(Outcome<TreeCounts>::success(counts));
    }

    void start_downloads()
    {
        const int total = to_download.size();
        say(label + QStringLiteral(": downloading %1 file(s)...").arg(total));
        if (progress.downloads)
            progress.downloads(0, total);
        if (total == 0)
            return delete_strays();

        failures.fill(QString(), total);
        skipped_at.fill(false, total);
        downloads_left = total;
        auto self = shared_from_this();
        for (int k = 0; k < total; ++k) {
            // Queued at once; the limiter lets them through in order, and each takes the
            // least busy connection once it holds its permit.
            limiter->acquire(pool->primary(), [self, k](Limiter::Permit permit) {
                if (!self->alive)
                    return;
                const Entry& e = self->entries.at(self->to_download.at(k));
                // The server wins also when one side has a file where the other has a
                // folder: whatever stands in the way goes, inside the local folder only.
                // (The files removed are strays, so a mass deletion was asked about.)
                try {
                    self->made_room += make_room_for_file(self->local_dir, e.local_rel);
                } catch (const SyncError& error) {
                    return self->on_download_done(k, Outcome<void>::failure(error.text()));
                }
                QNetworkAccessManager* manager = self->pool->take();
                download_one_async(
                    manager ? manager : self->pool->primary(), self->download_url, e.remote_rel, e.local_path, nullptr,
                    [self, k, manager, permit = std::move(permit)](const Outcome<void>& result) {
                        if (manager)
                            self->pool->release(manager);
                        self->on_download_done(k, result);
                    },
                    self->timeouts.download_ms, download_limit_for(e.size));
            });
        }
    }

    void on_download_done(int k, const Outcome<void>& result)
    {
        const Entry& e = entries.at(to_download.at(k));
        if (!result.ok() && undecodable_name(e.remote_rel)) {
            // Said for this name at once; the tree goes on without it.
            say(QStringLiteral("%1: cannot download %2 (its name is not valid UTF-8): %3")
                    .arg(label, e.remote_rel, result.error()));
            skipped_at[k] = true;
        } else if (!result.ok()) {
            failures[k] = result.error();
        }
        ++downloads_done;
        if (progress.downloads)
            progress.downloads(downloads_done, to_download.size());
        if (--downloads_left > 0)
            return;
        for (int i = 0; i < skipped_at.size(); ++i) // in the order of the listing
            if (skipped_at.at(i))
                skipped.append(entries.at(to_download.at(i)).remote_rel);
        int failed = 0;
        QString first;
        for (const QString& f : failures) {
            if (f.isNull())
                continue;
            if (first.isNull())
                first = f;
            ++failed;
        }
        if (failed > 0)
            return fail(QStringLiteral("%1: %2 download(s) failed: %3").arg(label).arg(failed).arg(first));
        delete_strays();
    }

    void delete_strays()
    {
        TreeCounts counts;
        counts.downloaded = to_download.size() - skipped.size();
        counts.deleted = made_room;
        counts.skipped = skipped;
        for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
            // A file that already went to make room is not announced again.
            if (!is_stray(it.key(), it.value()))
                continue;
            say(label + QStringLiteral(": deleting ") + it.key());
            if (QFile::remove(it.value()))
                ++counts.deleted;
        }
        finish(Outcome<TreeCounts>::success(counts));
    }
};

} // namespace

bool is_mass_deletion(int deletions, int local_files)
{
    return deletions > MASS_DELETION_MIN && qint64(deletions) * 2 >= local_files;
}

void sync_one_tree_async(ConnectionPool* pool, Limiter* limiter, SyncLoop* loop, const QString& label,
                         const QString& local_dir, const QString& index_url, const QString& download_url,
                         const TreeProgress& progress, std::function<void(Outcome<TreeCounts>)> done,
                         const TreeTimeouts& timeouts, const std::atomic<bool>* stop)
{
    auto sync = std::make_shared<TreeSync>();
    sync->pool = pool;
    sync->alive = pool->primary();
    sync->limiter = limiter;
    sync->loop = loop;
    sync->label = label;
    sync->local_dir = local_dir;
    sync->index_url = index_url;
    sync->download_url = download_url;
    sync->progress = progress;
    sync->timeouts = timeouts;
    sync->stop = stop;
    sync->done = std::move(done);
    sync->start();
}

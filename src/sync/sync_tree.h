#pragma once

#include "sync/limiter.h"
#include "sync/outcome.h"
#include "sync/remote_ops.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class ConnectionPool;
class SyncLoop;

// Files downloaded and deleted while mirroring one tree.
struct TreeCounts {
    int downloaded = 0;
    int deleted = 0;
    // The user declined the deletions of this tree: nothing was downloaded or deleted,
    // and the run ends here. `kept` files the server does not list were left alone.
    bool declined = false;
    int kept = 0;
    // Listed names that are not valid UTF-8 and could not be downloaded; they do not fail
    // the tree.
    QStringList skipped;
};

// A sync that would delete many local files is asked about first: more than
// MASS_DELETION_MIN files that are also at least half of the tree's local files. A server
// that lost its files (a bad mount, an emptied folder, a wrong remote folder) answers with
// a listing that is valid but nearly empty, and mirroring it would wipe the local copy.
inline constexpr int MASS_DELETION_MIN = 20;
bool is_mass_deletion(int deletions, int local_files);

// What the user is asked before a mass deletion.
struct DeletionQuestion {
    QString label;     // "Images", "Labels"
    QString local_dir; // the local folder
    int count = 0;     // files that would be deleted
    int local_files = 0;
    QStringList names; // the first few of them, relative to the folder
};

// Where a tree sync reports while it runs. Both members may be empty.
struct TreeProgress {
    std::function<void(const QString&)> message;        // the status texts
    std::function<void(int done, int total)> downloads; // files done of files to download
    // Asked before a mass deletion; the answer (true: go on) may come later, on the loop's
    // thread. When unset, mass deletions are declined.
    std::function<void(const DeletionQuestion&, std::function<void(bool)> answer)> confirm_deletions;
};

struct TreeTimeouts {
    int list_ms = LIST_TIMEOUT_MS;
    int download_ms = DOWNLOAD_TIMEOUT_MS;
};

// Mirrors the remote folder into `local_dir`: lists it on the index server, downloads
// every file that is missing locally or whose digest differs (each holding a permit of
// the limiter, so at most its count at once, spread over the pool's connections), and,
// when every download succeeded, deletes the local files the server does not list. Entries that would land outside the
// local folder are ignored; only plain files are deleted, never folders. A mass deletion (see
// is_mass_deletion) is asked about through `progress.confirm_deletions` before any download;
// declined, the tree ends with nothing changed. `done` gets the counts or the failure text.
// `stop` (may be null), once set, ends the disk work on the loop's pool (listing and
// digests of the local folder) within one piece of a file.
void sync_one_tree_async(ConnectionPool* pool, Limiter* limiter, SyncLoop* loop, const QString& label,
                         const QString& local_dir, const QString& index_url, const QString& download_url,
                         const TreeProgress& progress, std::function<void(Outcome<TreeCounts>)> done,
                         const TreeTimeouts& timeouts = TreeTimeouts(), const std::atomic<bool>* stop = nullptr);

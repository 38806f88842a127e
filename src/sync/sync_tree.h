#pragma once

#include "sync/limiter.h"
#include "sync/outcome.h"
#include "sync/remote_ops.h"

#include <QString>
#include <functional>

class ConnectionPool;
class SyncLoop;

// Files downloaded and deleted while mirroring one tree.
struct TreeCounts {
    int downloaded = 0;
    int deleted = 0;
};

// Where a tree sync reports while it runs. Both members may be empty.
struct TreeProgress {
    std::function<void(const QString&)> message;        // the status texts
    std::function<void(int done, int total)> downloads; // files done of files to download
};

struct TreeTimeouts {
    int list_ms = LIST_TIMEOUT_MS;
    int download_ms = DOWNLOAD_TIMEOUT_MS;
};

// Mirrors the remote folder into `local_dir`: lists it on the index server, downloads
// every file that is missing locally or whose digest differs (each holding a permit of
// the limiter, so at most its count at once, spread over the pool's connections), and,
// when every download succeeded, deletes the local files the server does not list. Entries that would land outside the
// local folder are ignored; only plain files are deleted, never folders. `done` gets the counts or the failure text.
void sync_one_tree_async(ConnectionPool* pool, Limiter* limiter, SyncLoop* loop, const QString& label,
                         const QString& local_dir, const QString& index_url, const QString& download_url,
                         const TreeProgress& progress, std::function<void(Outcome<TreeCounts>)> done,
                         const TreeTimeouts& timeouts = TreeTimeouts());

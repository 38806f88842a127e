#pragma once

#include "sync/remote_ops.h"

#include <QJsonValue>
#include <QString>

// Blocking operations: each runs its request on a short-lived helper thread with a
// network manager of its own and blocks the calling thread until it is over. The caller's
// event loop does not run meanwhile (no nested loop), so nothing else on the calling
// thread can run under it. The time-out bounds connecting and each single wait for data.
// Failures are thrown as SyncError.

// Downloads download_url/rel_path into dest_path (through a temporary file that replaces
// the destination only when the whole body arrived with a 2xx status). Creates the
// destination's parent folders first, also when the request then fails.
void download_file(const QString& download_url, const QString& rel_path, const QString& dest_path,
                   int timeout_ms = BLOCKING_DOWNLOAD_TIMEOUT_MS);

// Uploads the file as `subdir`/<its file name>; returns the parsed JSON answer.
QJsonValue upload_file_simple(const QString& upload_url, const QString& subdir, const QString& local_path,
                              int timeout_ms = UPLOAD_TIMEOUT_MS);

// The index server's information on one file; returns the parsed JSON answer.
QJsonValue get_remote_file_info(const QString& folder_url, const QString& rel_path, int timeout_ms = INFO_TIMEOUT_MS);

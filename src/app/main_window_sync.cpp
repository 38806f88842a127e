// The window's side of server synchronisation: the start-up server step, "Sync with
// server", uploads after saving, the checks after loading, label conflicts, and stopping
// it all at close.
#include "app/main_window.h"

#include "canvas/canvas.h"
#include "formats/format_errors.h"
#include "sync/background_sync_manager.h"
#include "sync/download_dialog.h"
#include "sync/label_conflict_dialog.h"
#include "sync/outcome.h"
#include "sync/server_config.h"
#include "sync/server_config_dialog.h"
#include "sync/sync_controller.h"
#include "ui/constants.h"
#include "app/folder_paths.h"
#include "ui/dialog_host.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int LABEL_CHECK_INTERVAL_MS = 5000;
// The server's label file for Replace and Merge: the whole download must be over within
// this time, and a label file is never this large.
constexpr int CONFLICT_DOWNLOAD_TIMEOUT_MS = 60000;
constexpr qint64 CONFLICT_DOWNLOAD_MAX_BYTES = qint64(16) * 1024 * 1024;

// `path` relative to `folder` with "/" separators, or null when it would leave the folder.
QString relative_inside(const QString& folder, const QString& path)
{
    const QString rel = QDir(folder).relativeFilePath(path);
    if (rel.isEmpty() || rel.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(rel))
        return QString();
    return QDir::fromNativeSeparators(rel);
}

} // namespace

void MainWindow::init_sync_hooks()
{
    _label_sync_timer = new QTimer(this);
    _label_sync_timer->setInterval(LABEL_CHECK_INTERVAL_MS);
    connect(_label_sync_timer, &QTimer::timeout, this, &MainWindow::_periodic_label_sync_check);

    _sync_worker = new SyncController(this);
    sync_progress = new QProgressBar(this);
    sync_progress->setMaximumWidth(160);
    sync_progress->setFormat(QStringLiteral("%v / %m"));
    sync_progress->hide();
    statusBar()->addPermanentWidget(sync_progress);
    connect(_sync_worker, &SyncController::progress, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    connect(_sync_worker, &SyncController::download_progress, this, [this](int done, int total) {
        sync_progress->setRange(0, qMax(total, 1));
        sync_progress->setValue(done);
        sync_progress->setVisible(total > 0);
    });
    connect(_sync_worker, &SyncController::deletions_need_confirmation, this,
            [this](const QString&, const QString& folder, int count, int local_files, const QStringList& names) {
                const QMessageBox::StandardButton answer = dialogs().message(
                    this, QMessageBox::Warning, QStringLiteral("Sync"),
                    SyncController::deletion_question(folder, count, local_files, names),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                _sync_worker->answer_deletions(answer == QMessageBox::Yes);
            });
    connect(_sync_worker, &SyncController::finished_ok, this, &MainWindow::_on_sync_finished);
    connect(_sync_worker, &SyncController::failed, this, &MainWindow::_on_sync_failed);

    _bg_sync = new BackgroundSyncManager(this);
    connect(_bg_sync, &BackgroundSyncManager::upload_done, this, &MainWindow::_on_upload_done);
    connect(_bg_sync, &BackgroundSyncManager::upload_failed, this, &MainWindow::_on_upload_failed);
    connect(_bg_sync, &BackgroundSyncManager::image_updated, this, &MainWindow::_on_image_updated);
    connect(_bg_sync, &BackgroundSyncManager::label_checked, this, &MainWindow::_on_label_checked);
    connect(_bg_sync, &BackgroundSyncManager::label_check_failed, this, &MainWindow::_on_label_check_failed);
}

void MainWindow::init_sync_config(const QString& images_start)
{
    if (!settings.get(QString::fromLatin1(SETTING_SERVER_AT_START), true).toBool()) {
        sync_cfg.reset();
        return;
    }
    run_server_dialog(images_start);
}

void MainWindow::server_settings_command()
{
    // Accepting asks for both folders again and reopens the images folder.
    if (!may_continue())
        return;
    run_server_dialog(QString());
}

bool MainWindow::run_server_dialog(const QString& images_start)
{
    QMap<QString, QString> current;
    for (const QString& key : SERVER_CONFIG_KEYS)
        current.insert(key, settings.get(key, QString()).toString());
    ServerConfigDialog dialog(this, &current);
    dialog.set_show_at_every_start(settings.get(QString::fromLatin1(SETTING_SERVER_AT_START), true).toBool());
    const bool accepted = dialogs().run(dialog) == QDialog::Accepted;
    // The check box counts whichever button closed the dialog: a user who turns it off
    // and cancels does not want to see the dialog at the next start either.
    settings.set(QString::fromLatin1(SETTING_SERVER_AT_START), dialog.show_at_every_start());
    if (!accepted) {
        sync_cfg.reset();
        return false;
    }
    const QMap<QString, QString> values = dialog.values();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.set(it.key(), it.value());
    // Choosing the images folder opens its first image while the labels folder is still
    // the old one (or the images folder itself): a comparison made then would be about a
    // label file the user is not going to use, and could raise a conflict that does not
    // exist. So the server work starts once both folders are chosen.
    auto config = std::make_unique<ServerConfig>(values);
    sync_cfg.reset();
    select_local_folders(images_start, *config);
    sync_cfg = std::move(config);
    if (!file_path().isEmpty())
        after_image_loaded();
    return true;
}

void MainWindow::select_local_folders(const QString& images_start, const ServerConfig& config)
{
    // Both folders are asked for first and once each; the images folder is opened last,
    // when it is known where its annotations are.
    QString start = images_start;
    if (start.isEmpty())
        start = !last_open_dir.isEmpty() && QFileInfo::exists(last_open_dir) ? last_open_dir : QStringLiteral(".");
    const QString images = absolute_path(dialogs().existing_directory(
        this, QStringLiteral("%1 - Open Directory").arg(QString::fromLatin1(APP_NAME)), start));
    const QString labels = ask_annotation_folder();
    const QString refusal = images.isEmpty() || labels.size() <= 1 ? QString() : sync_refusal(&config, images, labels);
    if (!refusal.isNull())
        error_message(QStringLiteral("Sync"), refusal);
    else if (labels.size() > 1)
        default_save_dir = labels;
    if (default_save_dir.isNull())
        annotations_beside_images_ = true; // the labels folder was declined: not asked again
    else
        annotations_beside_images_ = false;
    if (!images.isEmpty()) {
        last_open_dir = images;
        import_dir_images(images);
    } else if (!file_path().isEmpty()) {
        load_file(file_path()); // its boxes from the labels folder now in force
    }
    const auto shown = [](const QString& folder) { return folder.isEmpty() ? QStringLiteral("(not set)") : folder; };
    statusBar()->showMessage(
        QStringLiteral("Images folder: %1 | Labels folder: %2").arg(shown(dir_name), shown(default_save_dir)));
}

void MainWindow::sync_with_server()
{
    const QString refusal = sync_refusal(sync_cfg.get(), dir_name, default_save_dir);
    if (!refusal.isNull()) {
        error_message(QStringLiteral("Sync"), refusal);
        return;
    }
    if (!_sync_worker->start(sync_jobs(*sync_cfg, dir_name, default_save_dir)))
        return;
    sync_button->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Syncing with server..."));
}

void MainWindow::_on_sync_finished(const QVariantMap& stats)
{
    sync_button->setEnabled(true);
    sync_progress->hide();
    const bool declined = stats.contains(QStringLiteral("declined_dir"));
    const QString finished = (declined ? SyncController::declined_text(stats) : SyncController::finished_text(stats)) +
                             SyncController::skipped_text(stats);
    if (declined)
        dialogs().message(this, QMessageBox::Information, QStringLiteral("Sync"), finished);
    // Rebuilding the list closes the open image. Its unsaved boxes are asked about before
    // anything is cleared: Cancel keeps them, with the image and the list as they are.
    if (!may_continue()) {
        statusBar()->showMessage(finished);
        return;
    }
    set_clean(); // saved, or the user chose to drop the changes
    const QString open_image = file_path();
    file_list_panel->model().clear();
    m_img_list.clear();
    import_dir_images(dir_name);
    if (!open_image.isEmpty() && QFileInfo::exists(open_image))
        load_file(open_image);
    else if (!m_img_list.isEmpty())
        load_file(m_img_list.first());
    // Last, so that the loads' own messages do not hide the totals.
    statusBar()->showMessage(finished);
}

void MainWindow::_on_sync_failed(const QString& error)
{
    sync_button->setEnabled(true);
    sync_progress->hide();
    error_message(QStringLiteral("Sync"), SyncController::failed_text(error));
}

void MainWindow::after_image_loaded()
{
    _label_sync_suppressed_for = QString();
    if (_image_refreshed_for != file_path())
        _image_refreshed_for = QString();
    check_image_freshness(file_path());
    check_label_sync(file_path());
    if (sync_cfg)
        _label_sync_timer->start();
}

void MainWindow::after_label_saved(const QString& saved_path)
{
    statusBar()->showMessage(sync_cfg ? QStringLiteral("Saved locally to %1 | Uploading to server...").arg(saved_path)
                                      : QStringLiteral("Saved locally to %1").arg(saved_path));
    upload_label_async(saved_path);
}

void MainWindow::stop_sync_work()
{
    _bg_sync->stop();
    _sync_worker->stop();
}

void MainWindow::upload_label_async(const QString& local_path)
{
    if (!sync_cfg || local_path.isEmpty() || !QFileInfo::exists(local_path))
        return;
    _failed_uploads.remove(local_path);
    _label_uploads.upload_started(local_path);
    // A file kept in a subfolder of the labels folder goes to the same subfolder on the
    // server, where a full sync brings it back to the same place.
    QString subdir = sync_cfg->labels_upload_subdir();
    if (keep_annotation_subfolders_ && !default_save_dir.isEmpty()) {
        const QString below = relative_inside(default_save_dir, QFileInfo(local_path).absolutePath());
        if (!below.isEmpty() && below != QLatin1String("."))
            subdir = subdir.isEmpty() ? below : subdir + QLatin1Char('/') + below;
    }
    _bg_sync->submit_upload(sync_cfg->upload_domain(), subdir, local_path);
}

void MainWindow::_on_upload_done(const QString& local_path)
{
    _label_uploads.upload_finished(local_path, true);
    if (_failed_uploads.contains(local_path) || !sync_cfg)
        return;
    statusBar()->showMessage(QStringLiteral("Saved locally to %1 | Uploaded to server (%2/%3)")
                                 .arg(local_path, sync_cfg->upload_domain(), sync_cfg->labels_upload_subdir()));
}

void MainWindow::_on_upload_failed(const QString& local_path, const QString& error)
{
    _label_uploads.upload_finished(local_path, false);
    _failed_uploads.insert(local_path);
    statusBar()->showMessage(QStringLiteral("Saved locally to %1 | Server upload FAILED: %2").arg(local_path, error));
}

void MainWindow::check_image_freshness(const QString& image_path)
{
    if (!sync_cfg || dir_name.isEmpty() || image_path.isEmpty())
        return;
    const QString rel = relative_inside(dir_name, image_path);
    if (rel.isNull())
        return;
    _bg_sync->submit_image_check(sync_cfg->images_index_url(), sync_cfg->images_download_url(), rel, image_path);
}

void MainWindow::_on_image_updated(const QString& local_path)
{
    // Reloading would drop the boxes drawn since the image was opened; the new pixels are
    // shown the next time it is opened.
    if (local_path != file_path() || dirty()) {
        statusBar()->showMessage(QStringLiteral("Image updated from server: %1").arg(local_path));
        return;
    }
    // One refresh per opening: if the server's copy still differs after it, say so
    // instead of reloading again and again.
    if (_image_refreshed_for == local_path) {
        statusBar()->showMessage(
            QStringLiteral("Image still differs from the server after a refresh: %1").arg(local_path));
        return;
    }
    _image_refreshed_for = local_path;
    load_file(local_path);
    // After the load, whose own "Loaded" message would hide it.
    statusBar()->showMessage(QStringLiteral("Image updated from server: %1").arg(local_path));
}

std::pair<QString, QString> MainWindow::_label_rel_and_local_path(const QString& image_file_path) const
{
    // An image sharing its file with another has no label of its own to compare or replace.
    if (default_save_dir.isEmpty() || image_file_path.isEmpty() || !shares_annotation_with(image_file_path).isNull())
        return {QString(), QString()};
    const QString local = annotation_file_for(image_file_path);
    const QString rel = relative_inside(default_save_dir, local);
    if (rel.isNull())
        return {QString(), QString()};
    return {rel, local};
}

void MainWindow::check_label_sync(const QString& image_file_path)
{
    if (!sync_cfg || image_file_path.isEmpty() || image_file_path == _label_sync_suppressed_for ||
        _label_conflicts_open.contains(image_file_path))
        return;
    const auto [rel, local] = _label_rel_and_local_path(image_file_path);
    if (rel.isNull())
        return;
    // The server's copy is older than the user's latest save until that save's upload
    // lands: comparing would only find that difference. A failed upload is tried again
    // instead, so the check also retries what the user was told had failed.
    if (_label_uploads.unsettled(local)) {
        if (_label_uploads.failed(local) && QFileInfo::exists(local))
            upload_label_async(local);
        return;
    }
    _label_uploads.check_sent(image_file_path);
    _bg_sync->submit_label_check(image_file_path, sync_cfg->labels_index_url(), rel, local);
}

void MainWindow::_periodic_label_sync_check()
{
    if (!file_path().isEmpty())
        check_label_sync(file_path());
}

void MainWindow::_on_label_checked(const QString& image_path, const QString& status)
{
    const QString label_path = _label_rel_and_local_path(image_path).second;
    if (!_label_uploads.take_answer(image_path, label_path))
        return; // about a copy the latest save has not reached yet
    if (image_path == _label_sync_suppressed_for || _label_conflicts_open.contains(image_path))
        return;
    if (status != QLatin1String("mismatch") && status != QLatin1String("missing_local"))
        return;
    const auto [rel, local] = _label_rel_and_local_path(image_path);
    if (!rel.isNull())
        handle_label_conflict(image_path, rel, local);
}

void MainWindow::_on_label_check_failed(const QString& image_path, const QString& error)
{
    _label_uploads.take_answer(image_path, _label_rel_and_local_path(image_path).second);
    // The check repeats every few seconds while the fault lasts: say it once, not each time.
    const QString report = QStringLiteral("Label check failed for %1: %2").arg(QFileInfo(image_path).fileName(), error);
    if (report == _last_label_check_failure)
        return;
    _last_label_check_failure = report;
    qWarning("%s", qUtf8Printable(report));
    if (image_path == file_path())
        statusBar()->showMessage(report);
}

void MainWindow::handle_label_conflict(const QString& image_file_path, const QString& rel, const QString& local_path)
{
    const QString label_name = QFileInfo(local_path).fileName();
    int choice = LabelConflictDialog::CANCEL;
    // While the dialog is open, and then while the server's file downloads (their event
    // loops keep timers and answers coming), no second dialog may open for this image.
    // Dialogs for other images may open on top of it, so every open one is remembered.
    _label_conflicts_open.insert(image_file_path);
    struct Resolved {
        QSet<QString>& open;
        QString image;
        ~Resolved() { open.remove(image); }
    } resolved{_label_conflicts_open, image_file_path};
    {
        LabelConflictDialog dialog(this, QFileInfo(image_file_path).fileName());
        dialogs().run(dialog);
        choice = dialog.result_choice();
    }
    if (choice == LabelConflictDialog::CANCEL) {
        _label_sync_suppressed_for = image_file_path;
        statusBar()->showMessage(QStringLiteral("Sync skipped for %1").arg(label_name));
        return;
    }
    const auto download = [&](const QString& dest) {
        return DownloadDialog::run(dialogs(), this,
                                   QStringLiteral("Downloading the server's version of %1...").arg(label_name),
                                   sync_cfg->labels_download_url(), rel, dest,
                                   HttpLimits{CONFLICT_DOWNLOAD_TIMEOUT_MS, true, CONFLICT_DOWNLOAD_MAX_BYTES});
    };
    const auto cancelled = [&](const Outcome<void>& outcome) {
        if (outcome.error() != DownloadDialog::DOWNLOAD_CANCELLED)
            return false;
        statusBar()->showMessage(QStringLiteral("Download cancelled; %1 was left as it was.").arg(label_name));
        return true;
    };
    if (choice == LabelConflictDialog::REPLACE) {
        const Outcome<void> replaced = download(local_path);
        if (cancelled(replaced))
            return;
        if (!replaced.ok()) {
            error_message(QStringLiteral("Sync"),
                          QStringLiteral("Failed to download the label from the server: %1").arg(replaced.error()));
            return;
        }
        refresh_file_mark(image_file_path);
        // Reloading compares the new file with the server's at once.
        _label_conflicts_open.remove(image_file_path);
        if (image_file_path == file_path())
            load_file(file_path());
        statusBar()->showMessage(QStringLiteral("Label replaced with the server version: %1").arg(label_name));
        return;
    }
    // Merge.
    _label_sync_suppressed_for = image_file_path;
    if (image_file_path != file_path()) {
        statusBar()->showMessage(QStringLiteral("Merge is only supported for the currently open image."));
        return;
    }
    const QString temp_path = local_path + QStringLiteral(".server_tmp.") + QFileInfo(local_path).suffix();
    QList<ShapeRecord> shapes;
    QString failure;
    const Outcome<void> fetched = download(temp_path);
    if (!fetched.ok()) {
        failure = fetched.error();
    } else {
        try {
            shapes = _parse_label_file_shapes(temp_path);
        } catch (const FormatError& e) {
            failure = e.reason();
        }
    }
    if (QFileInfo::exists(temp_path))
        QFile::remove(temp_path);
    if (cancelled(fetched))
        return;
    if (!failure.isNull()) {
        error_message(QStringLiteral("Sync"),
                      QStringLiteral("Failed to download/parse the server label: %1").arg(failure));
        return;
    }
    merge_labels(shapes);
    statusBar()->showMessage(
        QStringLiteral("Merged server boxes into %1 -- use \"Fix duplicate boxes\", review, then save.")
            .arg(label_name));
}

QList<ShapeRecord> MainWindow::_parse_label_file_shapes(const QString& label_path)
{
    const AnnotationFormat* format = FormatRegistry::instance().for_file(label_path);
    if (!format)
        return {};
    const ReadResult result = format->read(label_path, AnnotatedImage{file_path(), image});
    // A server file that does not parse must fail the merge, not merge as "no boxes".
    if (!result.complete)
        throw result.problems.isEmpty() ? FormatError(label_path, QStringLiteral("%1 cannot be read").arg(label_path))
                                        : result.problems.first();
    return result.boxes;
}

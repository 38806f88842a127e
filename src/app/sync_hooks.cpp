// The window's side of server synchronisation: the start-up server step, "Sync with
// server", uploads after saving, the checks after an image opens, label conflicts, and
// stopping it all at close.
#include "app/sync_hooks.h"

#include "formats/format_errors.h"
#include "formats/format_registry.h"
#include "sync/background_sync_manager.h"
#include "sync/download_dialog.h"
#include "sync/label_conflict_dialog.h"
#include "sync/outcome.h"
#include "sync/server_config.h"
#include "sync/server_config_dialog.h"
#include "sync/sync_controller.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "workspace/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QProgressBar>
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

SyncHooks::SyncHooks(std::unique_ptr<SyncWindow> window, QObject* parent)
    : QObject(parent), window_owner_(std::move(window)), window_(*window_owner_)
{
    label_check_timer_ = new QTimer(this);
    label_check_timer_->setInterval(LABEL_CHECK_INTERVAL_MS);
    connect(label_check_timer_, &QTimer::timeout, this, &SyncHooks::periodic_label_check);

    sync_controller_ = new SyncController(this);
    sync_progress_ = new QProgressBar(window_.widget());
    sync_progress_->setMaximumWidth(160);
    sync_progress_->setFormat(QStringLiteral("%v / %m"));
    sync_progress_->hide();
    window_.status_bar()->addPermanentWidget(sync_progress_);
    connect(sync_controller_, &SyncController::progress, this, [this](const QString& text) { show_status(text); });
    connect(sync_controller_, &SyncController::download_progress, this, [this](int done, int total) {
        sync_progress_->setRange(0, qMax(total, 1));
        sync_progress_->setValue(done);
        sync_progress_->setVisible(total > 0);
    });
    connect(sync_controller_, &SyncController::deletions_need_confirmation, this,
            [this](const QString&, const QString& folder, int count, int local_files, const QStringList& names) {
                const QMessageBox::StandardButton answer = window_.dialogs().message(
                    window_.widget(), QMessageBox::Warning, QStringLiteral("Sync"),
                    SyncController::deletion_question(folder, count, local_files, names),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                sync_controller_->answer_deletions(answer == QMessageBox::Yes);
            });
    connect(sync_controller_, &SyncController::finished_ok, this, &SyncHooks::on_sync_finished);
    connect(sync_controller_, &SyncController::failed, this, &SyncHooks::on_sync_failed);

    background_ = new BackgroundSyncManager(this);
    connect(background_, &BackgroundSyncManager::upload_done, this, &SyncHooks::on_upload_done);
    connect(background_, &BackgroundSyncManager::upload_failed, this, &SyncHooks::on_upload_failed);
    connect(background_, &BackgroundSyncManager::image_updated, this, &SyncHooks::on_image_updated);
    connect(background_, &BackgroundSyncManager::label_checked, this, &SyncHooks::on_label_checked);
    connect(background_, &BackgroundSyncManager::label_check_failed, this, &SyncHooks::on_label_check_failed);
}

SyncHooks::~SyncHooks() = default;

void SyncHooks::set_config(std::unique_ptr<ServerConfig> config)
{
    config_ = std::move(config);
}

void SyncHooks::show_status(const QString& message)
{
    window_.status_bar()->showMessage(message);
}

void SyncHooks::init_config(const QString& images_start)
{
    if (!window_.settings().get(QString::fromLatin1(SETTING_SERVER_AT_START), true).toBool()) {
        config_.reset();
        return;
    }
    run_server_dialog(images_start);
}

bool SyncHooks::run_server_dialog(const QString& images_start)
{
    Settings& settings = window_.settings();
    QMap<QString, QString> current;
    for (const QString& key : SERVER_CONFIG_KEYS)
        current.insert(key, settings.get(key, QString()).toString());
    ServerConfigDialog dialog(window_.widget(), &current);
    dialog.set_show_at_every_start(settings.get(QString::fromLatin1(SETTING_SERVER_AT_START), true).toBool());
    const bool accepted = window_.dialogs().run(dialog) == QDialog::Accepted;
    // The check box counts whichever button closed the dialog: a user who turns it off
    // and cancels does not want to see the dialog at the next start either.
    settings.set(QString::fromLatin1(SETTING_SERVER_AT_START), dialog.show_at_every_start());
    if (!accepted) {
        config_.reset();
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
    config_.reset();
    window_.select_local_folders(images_start, *config);
    config_ = std::move(config);
    if (!window_.open_image().isEmpty())
        image_opened(window_.open_image());
    return true;
}

void SyncHooks::sync_with_server()
{
    const QString images = window_.images_folder();
    const QString labels = window_.labels_folder();
    const QString refusal = sync_refusal(config_.get(), images, labels);
    if (!refusal.isNull()) {
        window_.error_message(QStringLiteral("Sync"), refusal);
        return;
    }
    if (!sync_controller_->start(sync_jobs(*config_, images, labels)))
        return;
    emit sync_running(true);
    show_status(QStringLiteral("Syncing with server..."));
}

void SyncHooks::on_sync_finished(const QVariantMap& stats)
{
    emit sync_running(false);
    sync_progress_->hide();
    const bool declined = stats.contains(QStringLiteral("declined_dir"));
    const QString finished = (declined ? SyncController::declined_text(stats) : SyncController::finished_text(stats)) +
                             SyncController::skipped_text(stats);
    if (declined)
        window_.dialogs().message(window_.widget(), QMessageBox::Information, QStringLiteral("Sync"), finished);
    // Rebuilding the list closes the open image; when the user keeps its unsaved boxes,
    // the image and the list stay as they are. Either way the totals come last, so that
    // the loads' own messages do not hide them.
    window_.reload_images_folder();
    show_status(finished);
}

void SyncHooks::on_sync_failed(const QString& error)
{
    emit sync_running(false);
    sync_progress_->hide();
    window_.error_message(QStringLiteral("Sync"), SyncController::failed_text(error));
}

void SyncHooks::image_opened(const QString& image_path)
{
    label_check_suppressed_for_ = QString();
    if (image_refreshed_for_ != image_path)
        image_refreshed_for_ = QString();
    check_image_freshness(image_path);
    check_label(image_path);
    if (config_)
        label_check_timer_->start();
}

void SyncHooks::annotation_saved(const QString& saved_path)
{
    show_status(config_ ? QStringLiteral("Saved locally to %1 | Uploading to server...").arg(saved_path)
                        : QStringLiteral("Saved locally to %1").arg(saved_path));
    upload_label(saved_path);
}

void SyncHooks::stop()
{
    background_->stop();
    sync_controller_->stop();
}

void SyncHooks::upload_label(const QString& local_path)
{
    if (!config_ || local_path.isEmpty() || !QFileInfo::exists(local_path))
        return;
    failed_uploads_.remove(local_path);
    label_uploads_.upload_started(local_path);
    // A file kept in a subfolder of the labels folder goes to the same subfolder on the
    // server, where a full sync brings it back to the same place.
    QString subdir = config_->labels_upload_subdir();
    if (window_.keep_annotation_subfolders() && !window_.labels_folder().isEmpty()) {
        const QString below = relative_inside(window_.labels_folder(), QFileInfo(local_path).absolutePath());
        if (!below.isEmpty() && below != QLatin1String("."))
            subdir = subdir.isEmpty() ? below : subdir + QLatin1Char('/') + below;
    }
    background_->submit_upload(config_->upload_domain(), subdir, local_path);
}

void SyncHooks::on_upload_done(const QString& local_path)
{
    label_uploads_.upload_finished(local_path, true);
    if (failed_uploads_.contains(local_path) || !config_)
        return;
    show_status(QStringLiteral("Saved locally to %1 | Uploaded to server (%2/%3)")
                    .arg(local_path, config_->upload_domain(), config_->labels_upload_subdir()));
}

void SyncHooks::on_upload_failed(const QString& local_path, const QString& error)
{
    label_uploads_.upload_finished(local_path, false);
    failed_uploads_.insert(local_path);
    show_status(QStringLiteral("Saved locally to %1 | Server upload FAILED: %2").arg(local_path, error));
}

void SyncHooks::check_image_freshness(const QString& image_path)
{
    if (!config_ || window_.images_folder().isEmpty() || image_path.isEmpty())
        return;
    const QString rel = relative_inside(window_.images_folder(), image_path);
    if (rel.isNull())
        return;
    background_->submit_image_check(config_->images_index_url(), config_->images_download_url(), rel, image_path);
}

void SyncHooks::on_image_updated(const QString& local_path)
{
    // Reloading would drop the boxes drawn since the image was opened; the new pixels are
    // shown the next time it is opened.
    if (local_path != window_.open_image() || window_.has_unsaved_changes()) {
        show_status(QStringLiteral("Image updated from server: %1").arg(local_path));
        return;
    }
    // One refresh per opening: if the server's copy still differs after it, say so
    // instead of reloading again and again.
    if (image_refreshed_for_ == local_path) {
        show_status(QStringLiteral("Image still differs from the server after a refresh: %1").arg(local_path));
        return;
    }
    image_refreshed_for_ = local_path;
    window_.load_image(local_path);
    // After the load, whose own "Loaded" message would hide it.
    show_status(QStringLiteral("Image updated from server: %1").arg(local_path));
}

std::pair<QString, QString> SyncHooks::label_rel_and_local_path(const QString& image_file_path) const
{
    // An image sharing its file with another has no label of its own to compare or replace.
    if (window_.labels_folder().isEmpty() || image_file_path.isEmpty() || window_.shares_annotation(image_file_path))
        return {QString(), QString()};
    const QString local = window_.annotation_file_for(image_file_path);
    const QString rel = relative_inside(window_.labels_folder(), local);
    if (rel.isNull())
        return {QString(), QString()};
    return {rel, local};
}

void SyncHooks::check_label(const QString& image_file_path)
{
    if (!config_ || image_file_path.isEmpty() || image_file_path == label_check_suppressed_for_ ||
        label_conflicts_open_.contains(image_file_path))
        return;
    const auto [rel, local] = label_rel_and_local_path(image_file_path);
    if (rel.isNull())
        return;
    // The server's copy is older than the user's latest save until that save's upload
    // lands: comparing would only find that difference. A failed upload is tried again
    // instead, so the check also retries what the user was told had failed.
    if (label_uploads_.unsettled(local)) {
        if (label_uploads_.failed(local) && QFileInfo::exists(local))
            upload_label(local);
        return;
    }
    label_uploads_.check_sent(image_file_path);
    background_->submit_label_check(image_file_path, config_->labels_index_url(), rel, local);
}

void SyncHooks::periodic_label_check()
{
    if (!window_.open_image().isEmpty())
        check_label(window_.open_image());
}

void SyncHooks::on_label_checked(const QString& image_path, LabelStatus status)
{
    const QString label_path = label_rel_and_local_path(image_path).second;
    if (!label_uploads_.take_answer(image_path, label_path))
        return; // about a copy the latest save has not reached yet
    if (image_path == label_check_suppressed_for_ || label_conflicts_open_.contains(image_path))
        return;
    if (status != LabelStatus::Mismatch && status != LabelStatus::MissingLocal)
        return;
    const auto [rel, local] = label_rel_and_local_path(image_path);
    if (!rel.isNull())
        handle_label_conflict(image_path, rel, local);
}

void SyncHooks::on_label_check_failed(const QString& image_path, const QString& error)
{
    label_uploads_.take_answer(image_path, label_rel_and_local_path(image_path).second);
    // The check repeats every few seconds while the fault lasts: say it once, not each time.
    const QString report = QStringLiteral("Label check failed for %1: %2").arg(QFileInfo(image_path).fileName(), error);
    if (report == last_label_check_failure_)
        return;
    last_label_check_failure_ = report;
    qWarning("%s", qUtf8Printable(report));
    if (image_path == window_.open_image())
        show_status(report);
}

void SyncHooks::handle_label_conflict(const QString& image_file_path, const QString& rel, const QString& local_path)
{
    const QString label_name = QFileInfo(local_path).fileName();
    int choice = LabelConflictDialog::CANCEL;
    // While the dialog is open, and then while the server's file downloads (their event
    // loops keep timers and answers coming), no second dialog may open for this image.
    // Dialogs for other images may open on top of it, so every open one is remembered.
    label_conflicts_open_.insert(image_file_path);
    struct Resolved {
        QSet<QString>& open;
        QString image;
        ~Resolved() { open.remove(image); }
    } resolved{label_conflicts_open_, image_file_path};
    {
        LabelConflictDialog dialog(window_.widget(), QFileInfo(image_file_path).fileName());
        window_.dialogs().run(dialog);
        choice = dialog.result_choice();
    }
    if (choice == LabelConflictDialog::CANCEL) {
        label_check_suppressed_for_ = image_file_path;
        show_status(QStringLiteral("Sync skipped for %1").arg(label_name));
        return;
    }
    const auto download = [&](const QString& dest) {
        return DownloadDialog::run(window_.dialogs(), window_.widget(),
                                   QStringLiteral("Downloading the server's version of %1...").arg(label_name),
                                   config_->labels_download_url(), rel, dest,
                                   HttpLimits{CONFLICT_DOWNLOAD_TIMEOUT_MS, true, CONFLICT_DOWNLOAD_MAX_BYTES});
    };
    const auto cancelled = [&](const Outcome<void>& outcome) {
        if (outcome.error() != DownloadDialog::DOWNLOAD_CANCELLED)
            return false;
        show_status(QStringLiteral("Download cancelled; %1 was left as it was.").arg(label_name));
        return true;
    };
    if (choice == LabelConflictDialog::REPLACE) {
        const Outcome<void> replaced = download(local_path);
        if (cancelled(replaced))
            return;
        if (!replaced.ok()) {
            window_.error_message(
                QStringLiteral("Sync"),
                QStringLiteral("Failed to download the label from the server: %1").arg(replaced.error()));
            return;
        }
        window_.refresh_file_mark(image_file_path);
        // Reloading compares the new file with the server's at once.
        label_conflicts_open_.remove(image_file_path);
        if (image_file_path == window_.open_image())
            window_.load_image(window_.open_image());
        show_status(QStringLiteral("Label replaced with the server version: %1").arg(label_name));
        return;
    }
    // Merge.
    label_check_suppressed_for_ = image_file_path;
    if (image_file_path != window_.open_image()) {
        show_status(QStringLiteral("Merge is only supported for the currently open image."));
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
            shapes = parse_label_file_shapes(temp_path);
        } catch (const FormatError& e) {
            failure = e.reason();
        }
    }
    if (QFileInfo::exists(temp_path))
        QFile::remove(temp_path);
    if (cancelled(fetched))
        return;
    if (!failure.isNull()) {
        window_.error_message(QStringLiteral("Sync"),
                              QStringLiteral("Failed to download/parse the server label: %1").arg(failure));
        return;
    }
    window_.merge_boxes(shapes);
    show_status(QStringLiteral("Merged server boxes into %1 -- use \"Fix duplicate boxes\", review, then save.")
                    .arg(label_name));
}

QList<ShapeRecord> SyncHooks::parse_label_file_shapes(const QString& label_path)
{
    const AnnotationFormat* format = FormatRegistry::instance().for_file(label_path);
    if (!format)
        return {};
    const ReadResult result = format->read(
        label_path, AnnotatedImage{window_.open_image(), window_.open_image_data(), window_.open_image_size()});
    // A server file that does not parse must fail the merge, not merge as "no boxes".
    if (!result.complete)
        throw result.problems.isEmpty() ? FormatError(label_path, QStringLiteral("%1 cannot be read").arg(label_path))
                                        : result.problems.first();
    return result.boxes;
}

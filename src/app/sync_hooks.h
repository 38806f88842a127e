#pragma once

#include "formats/records.h"
#include "sync/bg_label_status.h"
#include "sync/label_upload_state.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <utility>

class BackgroundSyncManager;
class DialogHost;
class QImage;
class QProgressBar;
class QStatusBar;
class QTimer;
class QWidget;
class ServerConfig;
class Settings;
class SyncController;

// What synchronisation needs of the window it serves, and nothing more: the open image,
// the folders, the status bar, and the few window steps a sync result leads to.
class SyncWindow {
public:
    virtual ~SyncWindow() = default;
    // The parent of the dialogs synchronisation shows.
    virtual QWidget* widget() = 0;
    virtual DialogHost& dialogs() = 0;
    virtual Settings& settings() = 0;
    virtual QStatusBar* status_bar() = 0;
    // The open image (null: none), its decoded pixels, and whether its boxes changed.
    virtual QString open_image() const = 0;
    virtual const QImage& open_image_data() const = 0;
    // Its own size: the data may be a reduced picture of it.
    virtual QSize open_image_size() const = 0;
    virtual bool has_unsaved_changes() const = 0;
    // The open images folder and the labels folder (null: none).
    virtual QString images_folder() const = 0;
    virtual QString labels_folder() const = 0;
    virtual bool keep_annotation_subfolders() const = 0;
    // Where the image's annotation file is in the save format in force.
    virtual QString annotation_file_for(const QString& image_path) const = 0;
    // Another image of the folder has the same annotation file.
    virtual bool shares_annotation(const QString& image_path) const = 0;
    virtual void load_image(const QString& image_path) = 0;
    virtual void refresh_file_mark(const QString& image_path) = 0;
    // Adds boxes to the open image's as one edit.
    virtual void merge_boxes(const QList<ShapeRecord>& boxes) = 0;
    virtual void error_message(const QString& title, const QString& message) = 0;
    // Asks about unsaved changes; false when the user chose to stay.
    virtual bool may_continue() = 0;
    // Asks for the images and labels folders (`images_start`: where the images chooser
    // starts, or null) and opens the images folder.
    virtual void select_local_folders(const QString& images_start, const ServerConfig& config) = 0;
    // Reads the images folder again and reopens the open image (or the first one); false,
    // with nothing changed, when the user kept unsaved changes.
    virtual bool reload_images_folder() = 0;
};

// The window's side of server synchronisation: the start-up server step, "Sync with
// server", uploads after saving, the checks after an image opens, label conflicts, and
// stopping it all at close.
class SyncHooks : public QObject {
    Q_OBJECT
public:
    // `window` lives as long as this object.
    SyncHooks(std::unique_ptr<SyncWindow> window, QObject* parent = nullptr);
    ~SyncHooks() override;

    // The start-up server step: shows the server dialog unless "Show at every start" was
    // turned off (then synchronisation stays off until "Server settings...").
    // `images_start`: where the images-folder chooser of the set-up starts, or null.
    void init_config(const QString& images_start = QString());
    // "Server settings...": the server dialog and, when accepted, the two folders. False
    // when it was cancelled (synchronisation is then off).
    bool run_server_dialog(const QString& images_start);
    // "Sync with server".
    void sync_with_server();

    // The window's moments (an image opened, closing) and the store's (a file saved).
    void image_opened(const QString& image_path);
    void annotation_saved(const QString& saved_path);
    void stop();

    // The server configuration; null: synchronisation off for this run.
    const ServerConfig* config() const { return config_.get(); }
    void set_config(std::unique_ptr<ServerConfig> config);

    // The parts tests watch and drive.
    SyncController* sync_controller() const { return sync_controller_; }
    BackgroundSyncManager* background() const { return background_; }
    QProgressBar* sync_progress() const { return sync_progress_; }
    QTimer* label_check_timer() const { return label_check_timer_; }
    // The image whose label comparisons the user set aside until it is opened again; null: none.
    const QString& label_check_suppressed_for() const { return label_check_suppressed_for_; }
    void periodic_label_check();
    void on_upload_done(const QString& local_path);
    void on_image_updated(const QString& local_path);
    void on_label_checked(const QString& image_path, LabelStatus status);

signals:
    // A full sync started (true) or ended (false).
    void sync_running(bool running);

private:
    void on_sync_finished(const QVariantMap& stats);
    void on_sync_failed(const QString& error);
    void upload_label(const QString& local_path);
    void on_upload_failed(const QString& local_path, const QString& error);
    void check_image_freshness(const QString& image_path);
    // (relative path, local path) of the image's label file, or two null texts.
    std::pair<QString, QString> label_rel_and_local_path(const QString& image_path) const;
    void check_label(const QString& image_path);
    void on_label_check_failed(const QString& image_path, const QString& error);
    void handle_label_conflict(const QString& image_path, const QString& rel, const QString& local_path);
    QList<ShapeRecord> parse_label_file_shapes(const QString& label_path);
    void show_status(const QString& message);

    std::unique_ptr<SyncWindow> window_owner_;
    SyncWindow& window_;
    std::unique_ptr<ServerConfig> config_;
    SyncController* sync_controller_ = nullptr; // runs "Sync with server"
    QProgressBar* sync_progress_ = nullptr;     // files downloaded of files to download, during a sync
    QTimer* label_check_timer_ = nullptr;
    QString label_check_suppressed_for_; // null: none
    BackgroundSyncManager* background_ = nullptr;
    QSet<QString> failed_uploads_;
    LabelUploadState label_uploads_;     // judges label comparisons against uploads not yet on the server
    QSet<QString> label_conflicts_open_; // images whose conflict dialog is open (they may nest)
    QString image_refreshed_for_;        // the opening whose image was already refreshed
    QString last_label_check_failure_;   // the last failed label check reported
};

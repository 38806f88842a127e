#pragma once

#include <QObject>
#include <QString>

class ImageWalker;
class NavigationWindow;
class ServerConfig;
class Workspace;

// The commands that choose or change folders: Open Dir (back to the image last on in the
// folder), Change Save Dir, "Keep Subfolders in Save Dir", the two folders of the server
// set-up, reading the images folder again after a sync, and Delete Image (which reads
// the folder again). Each asks about unsaved changes where it would drop them, and
// refuses a pair of folders the dataset server could not work with.
class FolderCommands : public QObject {
    Q_OBJECT
public:
    FolderCommands(Workspace& workspace, NavigationWindow& window, ImageWalker& walker, QObject* parent = nullptr);

    // "Open Dir": the unsaved-changes question, then the chooser.
    void open_dir_command();
    // "Change Save Dir": the unsaved-changes question, then the chooser.
    void change_save_dir_command();

    // Opens `dir_path` as the images folder: asks about unsaved changes, then (unless
    // `silent`) lets the user choose, starting at `dir_path` or the last images folder.
    // Without an annotation folder, annotations go to the images folder unless the user
    // asked for them beside each image.
    void open_images_folder(const QString& dir_path = QString(), bool silent = false);
    // Reads `dir_path` as the open folder and shows the image last on there (or the
    // first that decodes); the unsaved-changes question comes first.
    void import_images(const QString& dir_path);
    // The annotation-folder chooser, then the open image's boxes from the chosen folder.
    void choose_annotation_folder();
    // The chooser alone: the chosen folder (absolute) or empty when cancelled.
    QString ask_annotation_folder();
    // With a server configured, the images and labels folders must differ and not nest:
    // the sync's own refusal, shown under `title`. True when the pair may be used.
    bool folders_allowed(const QString& images, const QString& labels, const QString& title);

    // "Keep Subfolders in Save Dir": asks about unsaved changes, then reads the open
    // image's boxes from the new place. `keep` is the state asked for.
    void set_keep_subfolders(bool keep);

    // The two folders of the server set-up: asks for both, then opens the images folder.
    void select_local_folders(const QString& images_start, const ServerConfig& config);
    // After a sync: reads the images folder again and reopens the open image (or the
    // first); false, with nothing changed, when the user kept unsaved changes.
    bool reload_images_folder();
    // Moves the open image to the desktop trash and shows the image now at its place.
    void delete_image();

    // "a/x.jpg shares the annotation file x.xml with b/x.jpg (what to do about it)".
    QString shared_annotation_text(const QString& image_path) const;

signals:
    // The subfolder option as it now stands (also when a change asked for was refused).
    void keep_subfolders_settled(bool keep);

private:
    // Marks the file list's rows of images that share annotation files.
    void mark_clash_rows();
    const QString& open_image() const;

    Workspace& workspace_;
    NavigationWindow& window_;
    ImageWalker& walker_;
};

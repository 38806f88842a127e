#pragma once

#include <QString>

class AnnotationFormat;
class DialogHost;
class FileListPanel;
class QStatusBar;
class QWidget;
class ServerConfig;

// What walking through the images and the folder commands need from the window they
// serve: its dialogs, status bar and file list, and the loading and saving steps that
// belong to the window. The window gives one of these to ImageWalker and FolderCommands;
// tests reach both through the window.
class NavigationWindow {
public:
    virtual ~NavigationWindow() = default;

    // The parent of the dialogs.
    virtual QWidget* widget() = 0;
    virtual DialogHost& dialogs() = 0;
    virtual QStatusBar* status_bar() = 0;
    virtual FileListPanel& file_list() = 0;
    // A user-visible text by its id ("openDir").
    virtual QString text(const QString& id) const = 0;
    // The save format in force.
    virtual const AnnotationFormat& save_format() const = 0;
    // The dataset server's settings; null without a server.
    virtual const ServerConfig* server_config() const = 0;
    virtual void error_message(const QString& title, const QString& message) = 0;

    // The unsaved-changes question: false when the user keeps the changes (Cancel).
    virtual bool may_continue() = 0;
    // Saved, or the changes given up: the open image counts as unchanged.
    virtual void set_clean() = 0;
    // Opens and shows an image (with its boxes); false when it cannot be shown.
    virtual bool load_image(const QString& image_path) = 0;
    virtual void close_image() = 0;
    // Reads the open image's boxes again from where they are looked for now.
    virtual void reload_boxes() = 0;
    // Saves the open image's boxes (asking where, when that is not known yet).
    virtual void save() = 0;
    // The auto-save step before leaving the open image; false when the image must stay.
    virtual bool auto_save_before_moving() = 0;
    // Auto-save passes the open image's annotation file by (it could not be read whole,
    // or another image shares it) while its boxes are unchanged.
    virtual bool leave_annotation_alone() const = 0;
    // With the boxes unchanged and the annotation file changed on disk since it was read:
    // reads it again, says so, and gives true (the file is left as it is).
    virtual bool reread_changed_annotation() = 0;
    // The file list's marks follow the annotation folder and format in force.
    virtual void follow_file_marks() = 0;
};

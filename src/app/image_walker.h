#pragma once

#include <QObject>
#include <QString>

class NavigationWindow;
class Workspace;

// Moving from image to image through the open folder: next and previous (saving first
// when Auto Save is on, stepping over images that cannot be decoded), the jump to the
// next image without an annotation file, a row chosen in the file list, and one image
// opened on its own.
class ImageWalker : public QObject {
    Q_OBJECT
public:
    ImageWalker(Workspace& workspace, NavigationWindow& window, QObject* parent = nullptr);

    void open_next_image();
    void open_prev_image();
    // Shift+D / Shift+A: the next / previous image that has no annotation file in the
    // current save format where it would be read from.
    void open_next_unannotated();
    void open_prev_unannotated();
    // Opens the image of that row of the file list (double click or Enter). An image
    // that cannot be opened is not skipped: the status bar says why.
    void open_row(int row);
    // "Open": the file chooser, then the image (or the image of an annotation file).
    void open_file();

    // Shows the first image that decodes from `index` on, in steps of `step`; with
    // `unannotated_only` only images without an annotation file count. Unreadable images on
    // the way are skipped and named in the status bar; when none decodes, `fallback` (the
    // image shown before; a copy, since loading empties the open image's path) is shown
    // again. False when no new image was shown.
    bool show_readable_image(int index, int step, QString fallback, bool unannotated_only = false);

private:
    void move_to_unannotated(int step);
    const QString& open_image() const;

    Workspace& workspace_;
    NavigationWindow& window_;
};

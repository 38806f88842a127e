// Loading an image and its annotation boxes into the document; Close and Reset All.
#include "app/main_window.h"

#include "app/folder_commands.h"
#include "app/image_prefetcher.h"
#include "app/image_problems.h"
#include "app/reduced_decode.h"
#include "app/image_scan.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "workspace/box_editor.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "ui/label_panel.h"
#include "ui/constants.h"
#include "ui/utils.h"
#include "ui/view_status.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStatusBar>
#include <algorithm>
#include <thread>

namespace {

QString absolute_clean(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// The image beside an annotation file: same name, any readable image extension.
QString image_beside(const QString& annotation_path)
{
    const QFileInfo info(annotation_path);
    const QString stem = info.dir().filePath(info.completeBaseName());
    for (const QString& ext : image_extensions()) {
        for (const QString& candidate : {stem + ext, stem + ext.toUpper()}) {
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return QString();
}

// The images that "d" and "a" would open from row `index` of `images`, the next one first:
// the ones worth decoding ahead of time. None in single-file mode, where navigation does
// not move, or for an image not in the list (`index` -1).
QStringList navigation_neighbours(const QStringList& images, int count, int index)
{
    QStringList neighbours;
    const int limit = std::min(count, images.size());
    if (limit <= 1 || index < 0 || index >= limit)
        return neighbours;
    if (index + 1 < limit)
        neighbours.append(images.at(index + 1));
    if (index > 0)
        neighbours.append(images.at(index - 1));
    return neighbours;
}

// Images of more pixels than this take long enough to decode (a tenth of a second and
// more) that the user should see that one is being loaded.
constexpr qint64 LARGE_IMAGE_PIXELS = 4000000;

bool takes_long_to_decode(const QString& path)
{
    const QSize size = QImageReader(path).size(); // reads the header only
    return !size.isValid() || qint64(size.width()) * size.height() >= LARGE_IMAGE_PIXELS;
}

// Holds a widget's painting off for a while and asks for one paint at the end. Putting an
// image on show repaints the canvas at several steps (new pixmap, new boxes, selected
// box), and each is a full paint of a possibly very large image; the last one alone
// shows the same.
class PaintOnceAtEnd {
public:
    explicit PaintOnceAtEnd(QWidget* widget) : widget_(widget->updatesEnabled() ? widget : nullptr)
    {
        if (widget_)
            widget_->setUpdatesEnabled(false);
    }
    ~PaintOnceAtEnd() { finish(); }
    PaintOnceAtEnd(const PaintOnceAtEnd&) = delete;
    PaintOnceAtEnd& operator=(const PaintOnceAtEnd&) = delete;
    void finish()
    {
        if (widget_)
            widget_->setUpdatesEnabled(true); // schedules the paint
        widget_ = nullptr;
    }

private:
    QWidget* widget_;
};

} // namespace

void MainWindow::reset_state()
{
    // The old image's messages go with it: its load warnings, and the text of the box the
    // mouse was over.
    const QString shown = statusBar()->currentMessage();
    if (!shown.isEmpty() && (shown == image_message_ || shown == canvas->statusTip()))
        statusBar()->clearMessage();
    image_message_.clear();
    // The picture let go of here may be a large one that nothing else holds: returning
    // its memory takes a while, which the prefetcher's thread spends instead (or a decode
    // reuses it).
    QImage shown_image = store_->image();
    store_->close();
    canvas->reset_state();
    prefetcher_->recycle(std::move(shown_image));
    view_status_->show_image_size(QSize());
}

bool MainWindow::load_file(const QString& file_path_arg)
{
    // A copy first: callers reload the open image with load_file(file_path()), and
    // reset_state() empties file_path().
    const QString requested = file_path_arg; // NOLINT(performance-unnecessary-copy-initialization): may be file_path()
    reset_state();
    canvas->setEnabled(false);
    const QString given = requested.isEmpty() ? settings.get(QString::fromLatin1(SETTING_FILENAME)).toString()
                                              : requested;
    const QString path = absolute_clean(given);

    // The row of `path`: usually the one navigation just chose, found without a search
    // (a search is a long walk in a folder of 100,000 images).
    int list_index = -1;
    if (!path.isEmpty())
        list_index = dataset_.row_of(path, dataset_.current());
    if (!path.isEmpty() && file_list_panel->count() > 0) {
        const int index = list_index;
        if (index >= 0) {
            file_list_panel->set_current_row(index);
        } else {
            file_list_panel->model().clear();
            dataset_.drop_images();
            dataset_.update_clashes();
        }
    }
    // An image of the open folder that fails is reported in the status bar and marked in
    // the list (navigation skips it); a file opened on its own gets the error box.
    const bool in_folder = list_index >= 0 && !dataset_.images().isEmpty();
    const QString app = QString::fromLatin1(APP_NAME);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        if (in_folder) {
            dataset_.note_unreadable(path, unreadable_reason(path), list_index);
            setWindowTitle(app);
            image_status(
                QStringLiteral("Cannot open %1: %2").arg(QFileInfo(path).fileName(), dataset_.unreadable_reason(path)),
                0);
        }
        return false;
    }

    if (store_->format().matches(path)) {
        // An annotation file stands for its image: open the image beside it, whose own
        // lookup then finds the annotation.
        const QString image_path = image_beside(path);
        if (image_path.isEmpty()) {
            error_message(
                QStringLiteral("Error opening file"),
                QStringLiteral("<p><b>%1</b></p><p>Make sure <i>%2</i> is a valid label file.")
                    .arg(QStringLiteral("No image with the same name lies beside this annotation file."), path));
            status(QStringLiteral("Error reading %1").arg(path));
            return false;
        }
        return load_file(image_path);
    }
    // Images that are no longer neighbours are dropped before this one is decoded, so
    // that at most three large images are in memory at any time.
    const QStringList neighbours = navigation_neighbours(dataset_.images(), dataset_.count(),
                                                         in_folder ? list_index : -1);
    // A JPEG much larger than the view shows reduced first; its full decode runs on the
    // prefetcher's thread. With a second processor it starts at once, beside the reduced
    // one; with one, only after it, so that the two do not share the processor and the
    // picture on screen comes first.
    const QWidget* view = scroll_area ? static_cast<const QWidget*>(scroll_area->viewport()) : canvas;
    prefetcher_->set_view_size(QSizeF(view->size()) * view->devicePixelRatioF());
    ImagePrefetcher::Picture picture = prefetcher_->take_picture(path, neighbours);
    if (picture.image.isNull() && worth_reducing(path, prefetcher_->view_size())) {
        if (std::thread::hardware_concurrency() > 1)
            prefetcher_->decode_full_first(path);
        picture = prefetcher_->decode_reduced_now(path);
    }
    if (picture.reduced())
        prefetcher_->decode_full_first(path);
    QImage decoded = picture.image;
    if (decoded.isNull()) {
        // Not decoded ahead: a large image may take seconds. The old image and its boxes
        // are already gone (and the canvas takes no input); the user is told what is
        // happening before the decode holds the window. A small image is on show sooner
        // than that message could be read, and painting it would only slow the load.
        if (takes_long_to_decode(path)) {
            setWindowTitle(app);
            image_status(QStringLiteral("Loading %1...").arg(QFileInfo(path).fileName()), 0);
            if (isVisible()) {
                canvas->repaint();
                statusBar()->repaint();
            }
        }
        decoded = prefetcher_->decode_now(path); // as read() does, into memory let go of
    }
    if (decoded.isNull()) {
        const QString reason = unreadable_reason(path);
        setWindowTitle(app);
        if (in_folder) {
            dataset_.note_unreadable(path, reason, list_index);
            image_status(QStringLiteral("Cannot open %1: %2").arg(QFileInfo(path).fileName(), reason), 0);
        } else {
            error_message(
                QStringLiteral("Error opening file"),
                QStringLiteral("<p>Make sure <i>%1</i> is a valid image file.</p><p>%2</p>").arg(path, reason));
            status(QStringLiteral("Error reading %1").arg(path));
        }
        return false;
    }
    dataset_.note_readable(path, list_index);
    if (decoded_only_partly(path))
        image_status(QStringLiteral("Loaded %1, but only part of the picture could be read: the file is cut short")
                         .arg(QFileInfo(path).fileName()),
                     0);
    else
        image_status(QStringLiteral("Loaded %1").arg(QFileInfo(path).fileName()));
    PaintOnceAtEnd paint_once(canvas);
    // A new image is a new history: earlier edits cannot be taken back into it.
    const QSize full_size = picture.reduced() ? picture.full_size : decoded.size();
    store_->open(path, decoded, full_size);
    canvas->load_pixmap(QPixmap::fromImage(decoded), full_size, QPixmap::fromImage(picture.preview));
    set_clean();
    canvas->setEnabled(true);
    view_->fit_image();
    workspace_->recent_files().add(path);
    commands_->enable_image_commands(true);
    show_bounding_box_from_annotation_file(path);

    setWindowTitle(QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(APP_NAME), given, dataset_.counter_text()));
    label_panel->select_last_row();
    canvas->setFocus();
    paint_once.finish();
    // While the user looks at this image, its neighbours are decoded in the background.
    prefetcher_->prefetch(path, decoded, neighbours, full_size, picture.preview);
    dataset_.remember_resume_point(settings, file_path());
    emit image_opened(file_path());
    return true;
}

void MainWindow::show_full_picture(const QString& path, bool wait)
{
    if (path.isEmpty() || path != file_path() || !canvas->shows_reduced_picture())
        return;
    QImage full = prefetcher_->full_image(path, wait);
    if (full.isNull() && wait)
        full = prefetcher_->decode_now(path);
    // A file replaced by another picture since keeps the reduced one until it is reopened.
    if (full.isNull() || full.size() != canvas->image_size())
        return;
    store_->replace_image(full);
    canvas->replace_picture(QPixmap::fromImage(full));
}

void MainWindow::show_bounding_box_from_annotation_file(const QString& image_path, LoadAs how)
{
    if (image_path.isEmpty())
        return;
    dataset_.update_clashes(); // the folders may have changed since the list was checked
    if (!dataset_.shares_annotation_with(image_path).isNull()) {
        // Its boxes in that file may well be the other image's: showing them would invite
        // saving them over the other image's.
        if (how == LoadAs::Opened)
            store_->load_boxes({});
        image_status(QStringLiteral("Boxes not loaded: %1").arg(folder_commands_->shared_annotation_text(image_path)),
                     0);
        return;
    }
    const AnnotationStore::ReadOutcome outcome = store_->read_annotation(
        dataset_.annotation_location(store_->format().suffix()), image_path, how);
    // Boxes read for another image (the previous one's) come in as one edit.
    if (how == LoadAs::Edit && (outcome.kind == AnnotationStore::ReadOutcome::Kind::Whole ||
                                outcome.kind == AnnotationStore::ReadOutcome::Kind::Partly))
        workspace_->editor().copy_previous(outcome.boxes, outcome.verified);
    report_read(outcome, how);
}

void MainWindow::report_read(const AnnotationStore::ReadOutcome& outcome, LoadAs how)
{
    using Kind = AnnotationStore::ReadOutcome::Kind;
    const QString name = QFileInfo(outcome.annotation_path).fileName();
    if (outcome.kind == Kind::Unreadable)
        image_status(QStringLiteral("Could not read %1: %2").arg(name, outcome.problem), 0);
    else if (outcome.kind == Kind::Partly && how == LoadAs::Opened)
        image_status(QStringLiteral("Could not read all of %1: auto-save leaves it as it is until you change the boxes")
                         .arg(name),
                     0);
}

void MainWindow::close_file()
{
    if (!may_continue())
        return;
    reset_state();
    set_clean();
    commands_->enable_image_commands(false);
    canvas->setEnabled(false);
    actions().saveAs->setEnabled(false);
    // Nothing is on show: the neighbours decoded ahead would only hold memory.
    prefetcher_->clear();
}

void MainWindow::reset_all()
{
    settings.reset();
    if (close())
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

/*
 * Moves the window from one image of the dataset to another and opens single files. The commands
 * first deal with unsaved changes, then choose a starting index; next, previous and the two
 * unannotated jumps all go through show_readable_image, which tries images until one loads.
 * Opening a row or a chosen file loads exactly that image instead. The dataset's current index and
 * the document's image path are the shared state, and an empty path means that no image is open.
 */
#include "app/image_walker.h"

#include "app/navigation_window.h"
#include "document/annotation_document.h"
#include "formats/annotation_format.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "workspace/dataset.h"
#include "workspace/preferences.h"
#include "workspace/workspace.h"

#include <QFileInfo>
#include <QImageReader>
#include <QStatusBar>
#include <QStringList>

#include <algorithm>

ImageWalker::ImageWalker(Workspace& workspace, NavigationWindow& window, QObject* parent)
    : QObject(parent), workspace_(workspace), window_(window)
{
}

const QString& ImageWalker::open_image() const
{
    return workspace_.document().image_path();
}

bool ImageWalker::show_readable_image(int index, int step, QString fallback, bool unannotated_only)
{
    // A few names say enough; a folder of thousands of broken files must not make a
    // status line of all of them.
    constexpr int NAMED = 5;
    Dataset& dataset = workspace_.dataset();
    QStatusBar* status_bar = window_.status_bar();
    const QString suffix = window_.save_format().suffix();
    QStringList named;
    int skipped = 0;
    const QStringList& images = dataset.images();
    // The count and the list are read separately, so the smaller one bounds the loop and keeps
    // images.at(i) in range.
    const int limit = std::min(dataset.count(), int(images.size()));
    int i = unannotated_only ? dataset.find_unannotated(index, step, suffix) : index;
    bool shown = false;
    while (i >= 0 && i < limit) {
        const QString target = images.at(i);
        // The index moves before the load, so the dataset already points at the image being tried
        // and nothing is left to update when it loads.
        dataset.set_current(i);
        if (window_.load_image(target)) {
            shown = true;
            break;
        }
        // All failures are counted but only the first five named: seven broken files give five
        // names and " and 2 more".
        if (++skipped <= NAMED)
            named.append(
                QStringLiteral("%1 (%2)").arg(QFileInfo(target).fileName(), dataset.unreadable_reason(target)));
        // A step past either end leaves the range and ends the loop: from index 0 with step -1, i
        // becomes -1.
        i = unannotated_only ? dataset.find_unannotated(i + step, step, suffix) : i + step;
    }
    if (!shown && !fallback.isEmpty()) {
        // indexOf gives -1 for a fallback that is not in the list; max turns that into row 0, so
        // the current index never becomes negative here.
        dataset.set_current(std::max(0, int(images.indexOf(fallback))));
        window_.load_image(fallback);
    }
    if (skipped > 0) {
        QString names = named.join(QStringLiteral(", "));
        if (skipped > NAMED)
            names += QStringLiteral(" and %1 more").arg(skipped - NAMED);
        QString message = skipped == 1 ? QStringLiteral("Skipped unreadable image %1").arg(names)
                                       : QStringLiteral("Skipped %1 unreadable images: %2").arg(skipped).arg(names);
        // Loading the shown image may itself have reported that only part of something was read.
        // That message is kept in front, since showMessage would replace it.
        if (!shown)
            message += QStringLiteral(". No readable image further on.");
        else if (status_bar->currentMessage().contains(QLatin1String("only part")))
            message = status_bar->currentMessage() + QStringLiteral(" | ") + message;
        status_bar->showMessage(message);
    }
    return shown;
}

void ImageWalker::open_next_image()
{
    // Auto-save goes before may_continue, so a question about unsaved changes comes up only for
    // what was not saved. Either one can keep the image where it is.
    if (!window_.auto_save_before_moving())
        return;
    const Dataset& dataset = workspace_.dataset();
    if (!window_.may_continue() || dataset.count() <= 0 || dataset.images().isEmpty())
        return;
    const int next = dataset.current() + 1;
    // With no image open the walk starts at row 0 instead of skipping it, and there is no image to
    // fall back to.
    if (open_image().isEmpty())
        show_readable_image(0, 1, QString());
    else if (next < dataset.count() && next < dataset.images().size())
        show_readable_image(next, 1, open_image());
}

void ImageWalker::open_prev_image()
{
    if (!window_.auto_save_before_moving())
        return;
    const Dataset& dataset = workspace_.dataset();
    // Going back needs an open image to start from, unlike going forward, which can begin at the
    // first row.
    if (!window_.may_continue() || dataset.count() <= 0 || open_image().isEmpty())
        return;
    const int prev = dataset.current() - 1;
    if (prev >= 0 && prev < dataset.images().size())
        show_readable_image(prev, -1, open_image());
}

void ImageWalker::move_to_unannotated(int step)
{
    if (!window_.auto_save_before_moving())
        return;
    const Dataset& dataset = workspace_.dataset();
    if (!window_.may_continue() || dataset.count() <= 0 || dataset.images().isEmpty())
        return;
    // With row 4 open the search starts at 5 going forward and at 3 going back. With nothing open
    // it starts at 0 or -1, so the forward search includes the first row.
    const int from = open_image().isEmpty() ? (step > 0 ? 0 : -1) : dataset.current() + step;
    // A message starting with "Skipped" already explains why nothing was shown, so it is not
    // overwritten.
    if (!show_readable_image(from, step, open_image(), true) &&
        !window_.status_bar()->currentMessage().startsWith(QLatin1String("Skipped")))
        window_.status_bar()->showMessage(step > 0 ? QStringLiteral("No image without an annotation after this one")
                                                   : QStringLiteral("No image without an annotation before this one"),
                                          5000);
}

void ImageWalker::open_next_unannotated()
{
    move_to_unannotated(1);
}

void ImageWalker::open_prev_unannotated()
{
    move_to_unannotated(-1);
}

void ImageWalker::open_row(int row)
{
    Dataset& dataset = workspace_.dataset();
    // The panel's rows are the dataset's list, so the row is the index; a search only in
    // case they ever part.
    const QString path = window_.file_list().model().absolute_path(row);
    const int index = dataset.row_of(path, row);
    if (index < 0)
        return;
    // Like the other ways of leaving an image: auto-save, or ask before dropping changes.
    // Unlike them, it does not ask where annotations go: without a known place, only the
    // unsaved-changes question comes.
    if (workspace_.preferences().auto_save() && !window_.leave_annotation_alone() && dataset.annotation_place_known()) {
        // True means the annotation file had changed on disk and its boxes were read again. The
        // move stops here, so the user sees them and save() does not write over the file.
        if (window_.reread_changed_annotation())
            return;
        window_.save();
    }
    if (!window_.may_continue())
        return;
    dataset.set_current(index);
    window_.load_image(dataset.images().at(index));
}

void ImageWalker::open_file()
{
    if (!window_.may_continue())
        return;
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.%1").arg(QString::fromLatin1(format).toLower()));
    // Only the asterisk is put in front, because the format's suffix brings its own dot; the image
    // formats above come without one.
    patterns.append(QLatin1Char('*') + window_.save_format().suffix());
    const QString filter = QStringLiteral("Image & Label files (%1)").arg(patterns.join(QLatin1Char(' ')));
    // The chooser starts in the open image's folder.
    const QString start = open_image().isEmpty() ? QStringLiteral(".") : QFileInfo(open_image()).absolutePath();
    const QString chosen = window_.dialogs().open_file_name(
        window_.widget(), QStringLiteral("%1 - Choose Image or Label file").arg(QString::fromLatin1(APP_NAME)), start,
        filter);
    if (chosen.isEmpty())
        return;
    // Done only after a file was chosen, so cancelling the chooser leaves the open folder's list
    // as it was.
    workspace_.dataset().open_single();
    window_.load_image(chosen);
}

// Bringing the server's boxes into the open image and removing the near-duplicates that
// such a merge leaves.
#include "app/main_window.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "document/duplicate_boxes.h"

#include <QStatusBar>

void MainWindow::merge_labels(const QList<ShapeRecord>& records)
{
    QList<ShapeRecord> added;
    added.reserve(records.size());
    for (const ShapeRecord& record : records) {
        bool snapped = false;
        added.append(canvas->box_from_record(record, &snapped));
    }
    canvas->cancel_drawing();
    if (added.isEmpty())
        document_->mark_changed(); // the user chose to merge: the image counts as changed
    else
        document_->push(new AddBoxesCommand(document_, added, QStringLiteral("Merge Server Boxes")));
}

void MainWindow::auto_fix_duplicate_boxes()
{
    if (document_->is_empty()) {
        statusBar()->showMessage(QStringLiteral("No boxes to check."));
        return;
    }
    if (store_->image().isNull())
        return;
    const QVector<int> duplicates = near_duplicate_indexes(document_->boxes(),
                                                           duplicate_threshold(store_->image().size()));
    if (duplicates.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("No duplicate boxes found."));
        return;
    }
    canvas->cancel_drawing();
    canvas->de_select_shape();
    document_->push(new RemoveBoxesCommand(document_, duplicates, QStringLiteral("Fix Duplicate Boxes")));
    statusBar()->showMessage(QStringLiteral("Removed %1 duplicate box(es) -- review and save.").arg(duplicates.size()));
}

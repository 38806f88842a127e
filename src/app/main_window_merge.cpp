// Bringing the server's boxes into the open image and removing the near-duplicates that
// such a merge leaves.
#include "app/main_window.h"

#include "app/duplicate_boxes.h"
#include "canvas/canvas.h"
#include "ui/utils.h"

#include <QListWidget>
#include <QStatusBar>

void MainWindow::merge_labels(const QList<ShapeRecord>& records)
{
    QList<ShapePtr> added;
    for (const ShapeRecord& record : records) {
        ShapePtr shape = shape_from_record(record);
        add_label(shape);
        added.append(shape);
    }
    canvas->load_shapes(canvas->shapes + added);
    canvas->current.reset();
    canvas->update();
    set_dirty();
}

void MainWindow::auto_fix_duplicate_boxes()
{
    if (canvas->shapes.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("No boxes to check."));
        return;
    }
    if (image.isNull())
        return;
    const QList<ShapePtr> survivors = remove_near_duplicates(canvas->shapes, duplicate_threshold(image.size()));
    const int removed = canvas->shapes.size() - survivors.size();
    if (removed == 0) {
        statusBar()->showMessage(QStringLiteral("No duplicate boxes found."));
        return;
    }
    label_list->clear();
    items_to_shapes.clear();
    shapes_to_items.clear();
    for (const ShapePtr& shape : survivors)
        add_label(shape);
    canvas->load_shapes(survivors);
    canvas->current.reset();
    canvas->de_select_shape();
    canvas->update();
    set_dirty();
    statusBar()->showMessage(QStringLiteral("Removed %1 duplicate box(es) -- review and save.").arg(removed));
}

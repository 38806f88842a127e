// Bringing the server's boxes into the open image and removing the near-duplicates that
// such a merge leaves: the window puts the boxes into the image shown, lets go of the
// box being drawn and the selection, and says what came of it.
#include "app/main_window.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "workspace/box_editor.h"

#include <QStatusBar>

void MainWindow::merge_labels(const QList<ShapeRecord>& records)
{
    QList<ShapeRecord> boxes;
    boxes.reserve(records.size());
    for (const ShapeRecord& record : records) {
        bool snapped = false;
        boxes.append(canvas->box_from_record(record, &snapped));
    }
    canvas->cancel_drawing();
    workspace_->editor().merge_server_boxes(boxes);
}

void MainWindow::auto_fix_duplicate_boxes()
{
    if (document_->is_empty()) {
        statusBar()->showMessage(QStringLiteral("No boxes to check."));
        return;
    }
    BoxEditor& editor = workspace_->editor();
    const QVector<int> duplicates = editor.find_duplicate_boxes();
    if (duplicates.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("No duplicate boxes found."));
        return;
    }
    canvas->cancel_drawing();
    canvas->de_select_shape();
    editor.fix_duplicate_boxes(duplicates);
    statusBar()->showMessage(QStringLiteral("Removed %1 duplicate box(es) -- review and save.").arg(duplicates.size()));
}

#include "support/test_main.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "document/box_selection.h"
#include "ui/label_panel.h"
#include "workspace/label_policy.h"

#include <QListWidget>
#include <memory>

namespace {

ShapeRecord box_at(const QString& label, double x)
{
    ShapeRecord box;
    box.label = label;
    box.points = {{x, 10}, {x + 20, 10}, {x + 20, 30}, {x, 30}};
    return box;
}

// A canvas and a label panel over one document of three boxes, wired as in the window:
// the canvas (and with it the selection) follows the document before the panel does.
struct Views {
    AnnotationDocument document;
    LabelPolicy labels;
    Canvas canvas;
    std::unique_ptr<LabelPanel> panel_owner;
    LabelPanel& panel;

    Views()
        : panel_owner((canvas.set_document(&document),
                       std::make_unique<LabelPanel>(&document, canvas.selection(), &labels, LabelPanel::Texts()))),
          panel(*panel_owner)
    {
        document.open(QStringLiteral("a.png"), QSize(100, 50));
        document.load({box_at("cat", 0), box_at("dog", 30), box_at("eel", 60)}, false);
    }
    int list_row() const { return panel.current_box(); }
    int canvas_box() const { return canvas.selected_index(); }
};

} // namespace

class TestBoxSelection : public QObject {
    Q_OBJECT
private slots:
    // One selection, whichever view the user picks in; positions follow insertions and
    // removals made through the history.
    void selection_kept_in_step_between_canvas_and_list()
    {
        Views v;
        v.canvas.select_shape(v.canvas.shapes().at(1));
        QCOMPARE(v.list_row(), 1);
        QCOMPARE(v.canvas.selection()->index(), 1);

        v.panel.list()->item(2)->setSelected(true);
        v.panel.list()->item(1)->setSelected(false);
        QCOMPARE(v.canvas_box(), 2);
        QVERIFY(v.canvas.selected_shape() == v.canvas.shapes().at(2));

        v.canvas.de_select_shape();
        QCOMPARE(v.list_row(), -1);

        // Boxes removed and put back through the history: the views agree on the selection.
        v.canvas.select_shape(v.canvas.shapes().at(2));
        v.document.push(new RemoveBoxesCommand(&v.document, 0));
        QCOMPARE(v.canvas_box(), v.canvas.selection()->index());
        QCOMPARE(v.list_row(), v.canvas.selection()->index());
        v.document.undo_stack()->undo();
        QCOMPARE(v.canvas_box(), v.canvas.selection()->index());
        QCOMPARE(v.list_row(), v.canvas.selection()->index());

        // While a box is being drawn, a pick in the list selects nothing.
        v.canvas.set_editing(false);
        v.panel.list()->clearSelection();
        v.panel.list()->item(0)->setSelected(true);
        QCOMPARE(v.canvas_box(), -1);
        QCOMPARE(v.canvas.selection()->index(), -1);
    }

    // Hiding a box in either view hides it in both; a new image shows every box again.
    void visibility_kept_in_step_between_canvas_and_list()
    {
        Views v;
        v.panel.list()->item(1)->setCheckState(Qt::Unchecked);
        QVERIFY(!v.canvas.is_shape_visible(v.canvas.shapes().at(1)));
        QVERIFY(v.canvas.is_shape_visible(v.canvas.shapes().at(0)));

        v.canvas.set_shape_visible(v.canvas.shapes().at(0), false);
        QCOMPARE(v.panel.list()->item(0)->checkState(), Qt::Unchecked);

        v.panel.set_all_visible(true);
        for (const ShapePtr& shape : v.canvas.shapes())
            QVERIFY(v.canvas.is_shape_visible(shape));

        // A hidden box stays hidden when one before it is removed.
        v.canvas.set_shape_visible(v.canvas.shapes().at(2), false);
        v.document.push(new RemoveBoxesCommand(&v.document, 0));
        QVERIFY(!v.canvas.is_shape_visible(v.canvas.shapes().at(1)));
        QCOMPARE(v.panel.list()->item(1)->checkState(), Qt::Unchecked);

        v.document.load({box_at("cat", 0), box_at("dog", 30)}, false);
        QVERIFY(v.canvas.is_shape_visible(v.canvas.shapes().at(1)));
    }
};

BW_TEST_MAIN(TestBoxSelection)
#include "test_box_selection.moc"

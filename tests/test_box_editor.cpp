#include "support/box_corners.h"
#include "support/test_main.h"

#include "document/annotation_document.h"
#include "workspace/box_editor.h"
#include "workspace/label_colour.h"
#include "workspace/label_policy.h"
#include "workspace/workspace.h"

#include <QUndoStack>

// The box editor without a window: every intent is one entry of the history, named as the
// Edit menu shows it, that Undo takes back whole and Redo brings back; the label a drawn
// box gets; the reasons to save that are not edits.
namespace {

using bw_test::corners;

// "cat 10,10 40x30", then " difficult", and the colours when the box has its own: "label"
// for its label's colour, else the colour's name.
QString describe(const ShapeRecord& box)
{
    const QRectF rect = QPolygonF(box.points).boundingRect();
    QString text = QStringLiteral("%1 %2,%3 %4x%5")
                       .arg(box.label)
                       .arg(rect.x())
                       .arg(rect.y())
                       .arg(rect.width())
                       .arg(rect.height());
    if (box.difficult)
        text += QStringLiteral(" difficult");
    const auto colour = [&box](const std::optional<QColor>& c) {
        return *c == generate_color_by_text(box.label) ? QStringLiteral("label") : c->name();
    };
    if (box.line_color)
        text += QStringLiteral(" line=") + colour(box.line_color);
    if (box.fill_color)
        text += QStringLiteral(" fill=") + colour(box.fill_color);
    return text;
}

QStringList described(const AnnotationDocument& document)
{
    QStringList boxes;
    for (const ShapeRecord& box : document.boxes())
        boxes.append(describe(box));
    if (document.verified())
        boxes.append(QStringLiteral("(verified)"));
    return boxes;
}

ShapeRecord box(const QString& label, double x, double y, double w, double h, bool difficult = false)
{
    ShapeRecord record;
    record.label = label;
    record.points = corners(x, y, x + w, y + h);
    record.difficult = difficult;
    return record;
}

// A 200 x 150 image with three boxes as read from its file.
struct Opened {
    Workspace workspace;
    AnnotationDocument& document = workspace.document();
    BoxEditor& editor = workspace.editor();
    QUndoStack& history = *document.undo_stack();

    Opened()
    {
        document.open(QStringLiteral("a.png"), QSize(200, 150));
        document.load({box("cat", 10, 10, 40, 30), box("dog", 60, 20, 50, 40, true), box("cat", 120, 70, 30, 30)},
                      false);
    }
};

// What the user does, by name; `index` is the box it is done to.
void apply(Opened& o, const QString& intent, int index)
{
    BoxEditor& e = o.editor;
    if (intent == "create")
        e.create(corners(20, 80, 50, 110), QStringLiteral("bird"));
    else if (intent == "relabel")
        e.relabel(index, QStringLiteral("lion"));
    else if (intent == "mark difficult")
        e.set_difficult(index, true);
    else if (intent == "unmark difficult")
        e.set_difficult(index, false);
    else if (intent == "line colour")
        e.recolour_line(index, QColor(1, 2, 3));
    else if (intent == "fill colour")
        e.recolour_fill(index, QColor(4, 5, 6));
    else if (intent == "delete")
        e.remove(index);
    else if (intent == "duplicate")
        e.duplicate(index, corners(62, 22, 112, 62));
    else if (intent == "drop copy")
        e.drop_copy(index, corners(90, 90, 130, 120));
    else if (intent == "move")
        e.move(index, corners(15, 12, 55, 42));
    else if (intent == "resize")
        e.resize(index, corners(60, 20, 130, 90));
    else if (intent == "nudge")
        e.nudge(index, corners(11, 10, 51, 40));
    else if (intent == "copy previous")
        e.copy_previous({box("fox", 1, 2, 3, 4)}, true);
    else if (intent == "merge")
        e.merge_server_boxes({box("cow", 0, 0, 10, 10), box("cow", 5, 5, 10, 10)});
    else if (intent == "propose")
        e.propose({box("eel", 30, 30, 20, 20)}, QStringLiteral("Detect Objects"));
    else if (intent == "fix duplicates")
        e.fix_duplicate_boxes(e.find_duplicate_boxes());
    else
        QFAIL(qPrintable("unknown intent " + intent));
}

} // namespace

class TestBoxEditor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void each_intent_is_one_entry_data()
    {
        QTest::addColumn<QString>("intent");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("after");
        const QString cat = "cat 10,10 40x30", dog = "dog 60,20 50x40 difficult", last = "cat 120,70 30x30";
        QTest::newRow("create") << "create" << -1 << "Create Box 'bird'"
                                << QStringList{cat, dog, last, "bird 20,80 30x30 line=label fill=label"};
        // The line colour follows the new label; a fill colour of the box's own stays.
        QTest::newRow("relabel") << "relabel" << 0 << "Relabel Box 'cat' to 'lion'"
                                 << QStringList{"lion 10,10 40x30 line=label", dog, last};
        QTest::newRow("mark difficult") << "mark difficult" << 2 << "Mark Difficult 'cat'"
                                        << QStringList{cat, dog, "cat 120,70 30x30 difficult"};
        QTest::newRow("unmark difficult")
            << "unmark difficult" << 1 << "Unmark Difficult 'dog'" << QStringList{cat, "dog 60,20 50x40", last};
        QTest::newRow("line colour") << "line colour" << 1 << "Change Line Colour of 'dog'"
                                     << QStringList{cat, dog + " line=#010203", last};
        QTest::newRow("fill colour") << "fill colour" << 0 << "Change Fill Colour of 'cat'"
                                     << QStringList{cat + " fill=#040506", dog, last};
        QTest::newRow("delete") << "delete" << 1 << "Delete Box 'dog'" << QStringList{cat, last};
        QTest::newRow("duplicate") << "duplicate" << 1 << "Duplicate Box 'dog'"
                                   << QStringList{cat, dog, last, "dog 62,22 50x40 difficult"};
        QTest::newRow("drop copy") << "drop copy" << 2 << "Copy Box 'cat'"
                                   << QStringList{cat, dog, last, "cat 90,90 40x30"};
        QTest::newRow("move") << "move" << 0 << "Move Box 'cat'" << QStringList{"cat 15,12 40x30", dog, last};
        QTest::newRow("resize") << "resize" << 1 << "Resize Box 'dog'"
                                << QStringList{cat, "dog 60,20 70x70 difficult", last};
        QTest::newRow("nudge") << "nudge" << 0 << "Nudge Box 'cat'" << QStringList{"cat 11,10 40x30", dog, last};
        QTest::newRow("copy previous") << "copy previous" << -1 << "Copy Previous Boxes"
                                       << QStringList{"fox 1,2 3x4", "(verified)"};
        QTest::newRow("merge") << "merge" << -1 << "Merge Server Boxes"
                               << QStringList{cat, dog, last, "cow 0,0 10x10", "cow 5,5 10x10"};
        QTest::newRow("propose") << "propose" << -1 << "Detect Objects"
                                 << QStringList{cat, dog, last, "eel 30,30 20x20"};
    }
    void each_intent_is_one_entry()
    {
        QFETCH(QString, intent);
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(QStringList, after);
        Opened o;
        const QStringList before = described(o.document);

        apply(o, intent, index);
        QCOMPARE(described(o.document), after);
        QCOMPARE(o.history.count(), 1);
        QCOMPARE(o.history.undoText(), text);
        QVERIFY(o.document.is_modified());

        o.history.undo();
        QCOMPARE(described(o.document), before);
        QVERIFY(!o.document.is_modified());
        o.history.redo();
        QCOMPARE(described(o.document), after);
    }

    // Near-duplicates go in one step, the first of each group staying; the positions
    // found must still be those of the document.
    void fix_duplicates_removes_what_was_found()
    {
        Opened o;
        // The threshold is 2 pixels in a 200 x 150 image.
        o.editor.merge_server_boxes(
            {box("cat", 11, 9, 40, 30), box("cat", 13, 10, 40, 30), box("dog", 61, 21, 50, 40)});
        o.document.mark_saved();
        const QVector<int> found = o.editor.find_duplicate_boxes();
        QCOMPARE(found, (QVector<int>{3, 5}));

        // Found before an edit that took boxes away: those positions no longer fit.
        o.editor.remove(5);
        o.editor.fix_duplicate_boxes(found);
        QCOMPARE(o.document.count(), 5);
        o.history.undo();
        // Nor do positions out of order, or none.
        o.editor.fix_duplicate_boxes({5, 3});
        o.editor.fix_duplicate_boxes({});
        QVERIFY(o.history.canRedo()); // nothing was pushed over the undone delete
        QVERIFY(!o.document.is_modified());

        o.editor.fix_duplicate_boxes(found);
        QCOMPARE(o.history.undoText(), QString("Fix Duplicate Boxes"));
        QVERIFY(o.document.is_modified());
        QCOMPARE(described(o.document),
                 (QStringList{"cat 10,10 40x30", "dog 60,20 50x40 difficult", "cat 120,70 30x30", "cat 13,10 40x30"}));
        QVERIFY(o.editor.find_duplicate_boxes().isEmpty());
        o.history.undo();
        QCOMPARE(o.document.count(), 6);
        QCOMPARE(describe(o.document.box(5)), QString("dog 61,21 50x40"));
    }

    // Arrow-key nudges of one box are taken back at once; nudged there and back, nothing is
    // left to take back. Another box, or another gesture, starts a new entry.
    void nudges_of_one_box_are_one_entry()
    {
        Opened o;
        o.editor.nudge(0, corners(11, 10, 51, 40));
        o.editor.nudge(0, corners(12, 10, 52, 40));
        o.editor.nudge(0, corners(12, 11, 52, 41));
        QCOMPARE(o.history.count(), 1);
        o.history.undo();
        QCOMPARE(describe(o.document.box(0)), QString("cat 10,10 40x30"));
        o.history.redo();

        o.editor.nudge(1, corners(61, 20, 111, 60));
        o.editor.nudge(1, corners(60, 20, 110, 60));
        QCOMPARE(o.history.count(), 1);
        o.editor.move(0, corners(0, 0, 40, 30));
        o.editor.nudge(0, corners(1, 0, 41, 30));
        QCOMPARE(o.history.count(), 3);
        QCOMPARE(o.history.undoText(), QString("Nudge Box 'cat'"));
    }

    // A position that holds no box (nothing selected, or a box gone since) changes nothing:
    // no entry, and the image stays unchanged.
    void no_box_there_changes_nothing_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("none selected") << -1;
        QTest::newRow("past the end") << 3;
    }
    void no_box_there_changes_nothing()
    {
        QFETCH(int, index);
        for (const QString& intent : QStringList{"relabel", "mark difficult", "line colour", "fill colour", "delete",
                                                 "duplicate", "drop copy", "move", "resize", "nudge"}) {
            Opened o;
            apply(o, intent, index);
            QVERIFY2(o.history.count() == 0 && !o.document.is_modified(), qPrintable(intent));
        }
        Opened o;
        o.editor.relabel(0, QStringLiteral("cat")); // the label it has
        o.editor.propose({}, QStringLiteral("Detect Objects"));
        QCOMPARE(o.history.count(), 0);
        QVERIFY(!o.document.is_modified());
    }

    // The label of a drawn box: the default label while "Use default label" is on and one
    // is set, else single-class mode's label once a first one was given; otherwise the user
    // is asked.
    void label_without_asking_data()
    {
        QTest::addColumn<bool>("use_default");
        QTest::addColumn<QString>("default_label");
        QTest::addColumn<bool>("single_class");
        QTest::addColumn<QString>("last_answer");
        QTest::addColumn<QString>("label");
        QTest::newRow("default label") << true << "dog" << false << ""
                                       << "dog";
        QTest::newRow("default label over single class") << true << "dog" << true << "cat"
                                                         << "dog";
        QTest::newRow("use default off") << false << "dog" << false << "cat"
                                         << "";
        QTest::newRow("empty default label: ask") << true << "" << false << ""
                                                  << "";
        QTest::newRow("single class") << false << "dog" << true << "cat"
                                      << "cat";
        QTest::newRow("empty default, single class") << true << "" << true << "cat"
                                                     << "cat";
        QTest::newRow("single class before its first answer") << false << "" << true << ""
                                                              << "";
    }
    void label_without_asking()
    {
        QFETCH(bool, use_default);
        QFETCH(QString, default_label);
        QFETCH(bool, single_class);
        QFETCH(QString, last_answer);
        QFETCH(QString, label);
        Opened o;
        LabelPolicy& labels = o.workspace.labels();
        labels.set_default_label(default_label);
        labels.set_single_class(single_class);
        o.editor.label_answered(last_answer.isEmpty() ? std::nullopt : std::optional<QString>(last_answer));
        QCOMPARE(o.editor.label_without_asking(use_default).value_or(QString()), label);
    }

    // A created box's label is the one the next question offers, and a known class; a
    // cancelled question leaves single-class mode asking again.
    void created_label_is_remembered()
    {
        Opened o;
        LabelPolicy& labels = o.workspace.labels();
        labels.set_single_class(true);
        o.editor.label_answered(QStringLiteral("bird"));
        o.editor.create(corners(0, 0, 5, 5), QStringLiteral("bird"));
        QCOMPARE(o.editor.label_to_offer(), QString("bird"));
        QCOMPARE(labels.classes(), QStringList{"bird"});
        QCOMPARE(o.editor.label_without_asking(false).value_or(QString()), QString("bird"));
        o.editor.create(corners(0, 0, 5, 5), QStringLiteral("bird"));
        QCOMPARE(labels.classes(), QStringList{"bird"});
        o.editor.label_answered(std::nullopt);
        QVERIFY(!o.editor.label_without_asking(false));
        QCOMPARE(o.history.count(), 2);
    }

    // Reasons to save that are not box edits: the image is changed until the next save,
    // and stepping back through the history does not make it unchanged.
    void reasons_to_save_outlast_undo_data()
    {
        QTest::addColumn<QString>("reason");
        for (const char* reason : {"merge of nothing", "save format", "default colour", "corners pulled in"})
            QTest::newRow(reason) << QString::fromLatin1(reason);
    }
    void reasons_to_save_outlast_undo()
    {
        QFETCH(QString, reason);
        Opened o;
        o.editor.move(0, corners(0, 0, 40, 30));
        if (reason == "merge of nothing")
            o.editor.merge_server_boxes({});
        else if (reason == "save format")
            o.document.save_format_switched();
        else if (reason == "default colour")
            o.document.default_colour_changed();
        else
            o.document.corners_pulled_in();
        QCOMPARE(o.history.count(), 1);
        o.history.undo();
        QVERIFY(o.document.is_modified());
        o.document.mark_saved();
        QVERIFY(!o.document.is_modified());
        // Opening the image again starts unchanged.
        o.document.corners_pulled_in();
        o.document.load({}, false);
        QVERIFY(!o.document.is_modified());
    }
};

BW_TEST_MAIN(TestBoxEditor)
#include "test_box_editor.moc"

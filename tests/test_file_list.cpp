/*
 * Exercises the file list from the model up: rows and marks set directly on a FileListModel, the
 * filter and the counts line through a FileListPanel, and AnnotationMarks reading annotation files
 * from a temporary folder into a model. The helpers at the top write small annotation files and
 * turn a model's marks into short texts, so a whole reading is checked with one string list. A
 * reading delivers its results through the event loop. The reading tests therefore list the images
 * first, then start or follow a reading, and let the loop run before they look at the rows.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/annotation_marks.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "workspace/dataset.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Creates missing parent folders first, so a test can name a path in a subfolder directly. The
// file closes when it leaves scope, so its content is on disk before a reading starts.
void write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// With 0 boxes this is still a complete annotation, which is how the tests tell "0 boxes" from
// "none". An unverified file leaves the attribute out rather than giving it another value.
QByteArray voc(int boxes, bool verified)
{
    QByteArray xml = verified ? "<annotation verified=\"yes\">" : "<annotation>";
    xml += "<folder>f</folder><filename>a.png</filename><size><width>100</width><height>80</height>"
           "<depth>3</depth></size>";
    for (int i = 0; i < boxes; ++i)
        xml += "<object><name>cat</name><difficult>0</difficult><bndbox><xmin>1</xmin><ymin>1</ymin>"
               "<xmax>20</xmax><ymax>20</ymax></bndbox></object>";
    return xml + "</annotation>";
}

QByteArray createml(const QString& image, int boxes, bool verified)
{
    QByteArray json = "[{\"image\": \"" + image.toUtf8() + "\", \"verified\": " + (verified ? "true" : "false") +
                      ", \"annotations\": [";
    // The comma goes before every box but the first, because JSON allows none after the last; with
    // 0 boxes the list stays "[]".
    for (int i = 0; i < boxes; ++i)
        json += QByteArray(i ? "," : "") +
                "{\"label\": \"cat\", \"coordinates\": {\"x\": 10, \"y\": 10, \"width\": 8, \"height\": 8}}";
    return json + "]}]";
}

// The marks of a model's rows as texts: "-" unknown, "none", "3 boxes", "3 boxes verified",
// "unreadable file".
const AnnotationFormat& pascal_voc()
{
    return FormatRegistry::instance().default_format();
}

// The order of the checks matters: an unknown row is reported before its other fields are looked
// at, and a negative box count is tested before it could be printed as a number. For example,
// known, annotated, verified and 2 boxes gives "2 boxes verified".
QStringList marks_of(const FileListModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const FileMarks m = model.marks(row);
        if (!m.known)
            out << "-";
        else if (!m.annotated)
            out << "none";
        else if (m.boxes < 0)
            out << "unreadable file";
        else
            out << QString("%1 boxes%2").arg(m.boxes).arg(m.verified ? " verified" : "");
    }
    return out;
}

// Marks as they stand once a row has been looked at: known is set even when annotated is false, so
// passing them to set_marks takes the row out of the unknown count.
FileMarks known(bool annotated, bool verified, int boxes)
{
    FileMarks m;
    m.known = true;
    m.annotated = annotated;
    m.verified = verified;
    m.boxes = boxes;
    return m;
}

} // namespace

// The file list: its model (relative paths, marks, counts), the filter, the panel, and the
// background reading of the marks.
class TestFileList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rows_show_paths_below_the_opened_folder()
    {
        FileListModel model;
        model.set_images("/data/set", {"/data/set/a.png", "/data/set/sub/b.png", "/elsewhere/c.png"});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.index(0).data().toString(), QString("a.png"));
        QCOMPARE(model.index(1).data().toString(), QString("sub/b.png"));
        // Not below the folder: the whole path, rather than a misleading piece of it.
        QCOMPARE(model.index(2).data().toString(), QString("/elsewhere/c.png"));
        QCOMPARE(model.index(1).data(FileListModel::AbsolutePathRole).toString(), QString("/data/set/sub/b.png"));
        // A folder whose name starts like another's is not its parent.
        model.set_images("/data/se", {"/data/set/a.png"});
        QCOMPARE(model.index(0).data().toString(), QString("/data/set/a.png"));
        // Rows are looked up by absolute path, whatever text the row shows; a path that is not
        // listed gives -1.
        QCOMPARE(model.row_of("/data/set/a.png"), 0);
        QCOMPARE(model.row_of("/data/set/zzz.png"), -1);
    }

    void counts_follow_the_marks()
    {
        FileListModel model;
        // The spy is connected before the first fill, so the signal of set_images is counted as
        // well.
        QSignalSpy counts(&model, &FileListModel::counts_changed);
        model.set_images("/d", {"/d/1.png", "/d/2.png", "/d/3.png", "/d/4.png"});
        QCOMPARE(model.unknown_count(), 4);
        // Three marks for four rows: rows 0 and 1 are annotated, only row 0 is verified, and row 3
        // stays unknown.
        model.set_marks(0, {known(true, true, 2), known(true, false, 0), known(false, false, 0)});
        QCOMPARE(model.annotated_count(), 2);
        QCOMPARE(model.verified_count(), 1);
        QCOMPARE(model.unknown_count(), 1);
        // A row's marks replaced: the counts lose the old and gain the new.
        model.set_marks(0, {known(true, false, 5)});
        // Row 0 was annotated before and still is, so this count stays at 2, while its lost
        // verified flag takes the other count from 1 to 0.
        QCOMPARE(model.annotated_count(), 2);
        QCOMPARE(model.verified_count(), 0);
        QCOMPARE(model.index(0).data(FileListModel::BoxCountRole).toInt(), 5);
        // Rows past the end are ignored, not written past the list.
        model.set_marks(3, {known(true, true, 1), known(true, true, 1)});
        // Row 3 is the last row, so only the first of the two marks is used: annotated goes from 2
        // to 3 and unknown from 1 to 0.
        QCOMPARE(model.annotated_count(), 3);
        QCOMPARE(model.unknown_count(), 0);
        // Forgetting clears the marks but keeps the rows, so all four are unknown again.
        model.forget_marks();
        QCOMPARE(model.annotated_count(), 0);
        QCOMPARE(model.verified_count(), 0);
        QCOMPARE(model.unknown_count(), 4);
        // Five calls have changed the marks or the rows by now: one fill, three set_marks and one
        // forget_marks. A lower bound leaves the model free to signal more often.
        QVERIFY(counts.count() >= 5);
        // A refill starts from nothing known.
        model.set_marks(0, {known(true, true, 1)});
        model.set_images("/d", {"/d/1.png"});
        QCOMPARE(model.annotated_count(), 0);
        QCOMPARE(model.unknown_count(), 1);
    }

    void unreadable_images_are_marked_with_their_reason()
    {
        Dataset dataset;
        dataset.set_images({"/d/1.png", "/d/2.png"});
        FileListModel model;
        // The model learns of unreadable images from the dataset's notes, while its rows are still
        // given to it separately by set_images.
        model.follow(&dataset);
        model.set_images("/d", dataset.images());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        dataset.note_unreadable("/d/2.png", "the file is empty");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toModelIndex().row(), 1);
        QCOMPARE(model.unreadable_reason(1), QString("the file is empty"));
        QVERIFY(model.index(1).data(Qt::ToolTipRole).toString().contains("Cannot be opened: the file is empty"));
        // A readable image gives a null string, not just an empty one, so null is what means "no
        // problem noted".
        QVERIFY(model.index(0).data(FileListModel::UnreadableRole).toString().isNull());
        dataset.note_unreadable("/d/nothere.png", "x"); // not listed: nothing happens
        QCOMPARE(changed.count(), 1);
        dataset.note_readable("/d/2.png");
        QVERIFY(model.unreadable_reason(1).isNull());
        QCOMPARE(changed.count(), 2);
        // Found unreadable before the rows were listed: shown once they are.
        dataset.set_images({"/d/1.png", "/d/3.png"});
        // The model still lists 1.png and 2.png here, so this note matches no row. The reason has
        // to be picked up from the dataset when the rows are set below.
        dataset.note_unreadable("/d/3.png", "broken");
        model.set_images("/d", dataset.images());
        QCOMPARE(model.unreadable_reason(1), QString("broken"));
        // A new list forgets the old list's reasons.
        dataset.set_images({"/d/3.png"});
        model.set_images("/d", dataset.images());
        QVERIFY(model.unreadable_reason(0).isNull());
    }

    // QtTest runs this slot first and then calls the test of the same name once for each row added
    // here.
    void filter_keeps_rows_whose_path_contains_the_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty shows all") << "" << QStringList{"cat1.png", "Cats/b.png", "dog.png", "sub/cat.jpg"};
        // "Cats/b.png" matches through its folder alone, since its file name does not contain the
        // text.
        QTest::newRow("case ignored, folders count") << "CAT" << QStringList{"cat1.png", "Cats/b.png", "sub/cat.jpg"};
        QTest::newRow("folder part") << "sub/" << QStringList{"sub/cat.jpg"};
        // The opened folder's own path is not part of what is shown, so it does not match.
        QTest::newRow("opened folder not matched") << "root" << QStringList{};
    }

    void filter_keeps_rows_whose_path_contains_the_text()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        FileListPanel panel;
        panel.model().set_images("/root", {"/root/cat1.png", "/root/Cats/b.png", "/root/dog.png", "/root/sub/cat.jpg"});
        // The text goes in through the field itself, so the link from typing to filtering is
        // tested along with the matching.
        panel.filter_field()->setText(text);
        QStringList rows;
        // The view's model is the filtered one; panel.model() would still list all four images.
        QAbstractItemModel* view_model = panel.view()->model();
        for (int i = 0; i < view_model->rowCount(); ++i)
            rows << view_model->index(i, 0).data().toString();
        QCOMPARE(rows, shown);
    }

    void current_row_survives_the_filter()
    {
        FileListPanel panel;
        panel.model().set_images("/r", {"/r/a.png", "/r/b.png", "/r/c.png"});
        panel.set_current_row(2);
        QCOMPARE(panel.current_row(), 2);
        panel.set_filter_text("a.png"); // hides the image on show
        // A hidden row has no place in the view, so the panel reports -1, yet it must remember the
        // choice: clearing the filter below brings row 2 back.
        QCOMPARE(panel.current_row(), -1);
        panel.set_filter_text("");
        QCOMPARE(panel.current_row(), 2);
        // Activation reports the row of the window's list, not of the filtered view.
        panel.set_filter_text("c");
        QSignalSpy activated(&panel, &FileListPanel::row_activated);
        // Emitting the view's signal stands for a double click or Enter, with no need to show the
        // window. Only c.png passes the filter, so row 0 of the view is row 2 of the list.
        emit panel.view()->activated(panel.view()->model()->index(0, 0));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toInt(), 2);
    }

    void counts_line()
    {
        FileListPanel panel;
        panel.model().set_images("/r", {"/r/a.png", "/r/b.png", "/r/c.png"});
        // No row has been looked at yet, which is what adds "(checking...)"; once the unknown
        // count reaches 0 the addition goes.
        QCOMPARE(panel.counts_text(), QString("0 of 3 annotated, 0 verified (checking...)"));
        panel.model().set_marks(0, {known(true, true, 1), known(true, false, 0), known(false, false, 0)});
        QCOMPARE(panel.counts_text(), QString("2 of 3 annotated, 1 verified"));
        QCOMPARE(panel.counts_label()->text(), panel.counts_text());
    }

    void marks_read_from_each_format_data()
    {
        QTest::addColumn<QString>("format_id");
        QTest::addColumn<bool>("in_save_dir");
        QTest::addColumn<QStringList>("expected"); // a.png, sub/b.png, c.png (no file), d.png (broken file)
        QTest::newRow("voc beside") << "PascalVOC" << false
                                    << QStringList{"2 boxes verified", "0 boxes", "none", "unreadable file"};
        QTest::newRow("voc in folder") << "PascalVOC" << true
                                       << QStringList{"2 boxes verified", "0 boxes", "none", "unreadable file"};
        // A YOLO label file has no place for a verified flag, so the same two boxes are expected
        // without the word.
        QTest::newRow("yolo beside") << "YOLO" << false << QStringList{"2 boxes", "0 boxes", "none", "unreadable file"};
        QTest::newRow("createml in folder")
            << "CreateML" << true << QStringList{"2 boxes verified", "0 boxes", "none", "unreadable file"};
    }

    void marks_read_from_each_format()
    {
        QFETCH(QString, format_id);
        const AnnotationFormat& format = *FormatRegistry::instance().by_id(format_id);
        QFETCH(bool, in_save_dir);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString root = dir.path() + "/imgs";
        const QStringList images = {root + "/a.png", root + "/sub/b.png", root + "/c.png", root + "/d.png"};
        // A null folder means that the annotations lie beside their images.
        const QString save_dir = in_save_dir ? dir.path() + "/ann" : QString();
        // The paths come from AnnotationLocation rather than being spelled out here, so one test
        // body serves each suffix and both places.
        auto target = [&](const QString& image) {
            return AnnotationLocation(QString(), save_dir, false, format.suffix()).path(image);
        };
        // Files of the other formats lie around too: only the format in force counts.
        write(target(images[2]) + ".other", "x");
        // The decoy holds three verified boxes under c.png's base name. If the reading looked at
        // other suffixes, row 2 would show "3 boxes verified" instead of "none".
        write(QFileInfo(target(images[2])).path() + "/c" + (format_id == "YOLO" ? ".xml" : ".txt"), voc(3, true));
        if (format_id == "PascalVOC") {
            write(target(images[0]), voc(2, true));
            write(target(images[1]), voc(0, false));
            write(target(images[3]), "not xml");
        } else if (format_id == "YOLO") {
            // Class numbers are resolved against a list in the label file's own folder. Beside the
            // images, a.png and sub/b.png lie in different folders, so each gets a list.
            write(QFileInfo(target(images[0])).path() + "/classes.txt", "cat\ndog\n");
            write(QFileInfo(target(images[1])).path() + "/classes.txt", "cat\n");
            write(target(images[0]), "0 0.5 0.5 0.2 0.2\n1 0.3 0.3 0.1 0.1\n");
            // An empty label file is an annotation without boxes, so it must show "0 boxes" and
            // not "none".
            write(target(images[1]), "");
            write(target(images[3]), "7 0.5 0.5 0.2 0.2\n"); // class index outside the list
        } else {
            write(target(images[0]), createml("a.png", 2, true));
            write(target(images[1]), createml("b.png", 0, false));
            // Valid JSON, but with an object where the format has a list: the row must count as
            // unreadable rather than as having no boxes.
            write(target(images[3]), "{\"not\": \"a list\"}");
        }
        FileListModel model;
        model.set_images(root, images);
        AnnotationMarks marks(&model);
        QSignalSpy finished(&marks, &AnnotationMarks::finished);
        marks.start(save_dir, format);
        // The reading is busy as soon as start returns; its end is only seen once the wait below
        // runs the event loop.
        QVERIFY(marks.busy());
        QVERIFY(finished.wait(5000));
        QVERIFY(!marks.busy());
        QCOMPARE(marks_of(model), expected);
    }

    void a_new_reading_drops_every_batch_of_the_old_one()
    {
        // Two folders with different annotations; the second start comes while the first
        // reading is still sending. Nothing of the first may end up on the second list.
        QTemporaryDir dir;
        QStringList first_images, second_images;
        // Every second image of the first folder is verified, so even one stale batch would raise
        // the verified count. The second folder has no verified image at all.
        for (int i = 0; i < 6000; ++i) {
            first_images << QString("%1/one/%2.png").arg(dir.path()).arg(i);
            if (i % 2 == 0)
                write(QString("%1/one/%2.xml").arg(dir.path()).arg(i), voc(1, true));
        }
        for (int i = 0; i < 3; ++i)
            second_images << QString("%1/two/%2.png").arg(dir.path()).arg(i);
        write(dir.path() + "/two/1.xml", voc(4, false));

        FileListModel model;
        AnnotationMarks marks(&model);
        // What the list showed whenever a reading said it was done, and every row
        // verified at any moment.
        QStringList seen_when_finished;
        connect(&marks, &AnnotationMarks::finished, this, [&] { seen_when_finished << marks_of(model).join(", "); });
        // The highest count is kept, not just the last one, because a stale batch could be written
        // and then covered again by the second reading.
        int most_verified = 0;
        connect(&model, &FileListModel::counts_changed, this,
                [&] { most_verified = std::max(most_verified, model.verified_count()); });
        model.set_images(dir.path() + "/one", first_images);
        marks.start(QString(), pascal_voc());
        // The first reading's batches are posted but not delivered yet.
        QTest::qSleep(300);
        model.set_images(dir.path() + "/two", second_images);
        QVERIFY(!marks.busy()); // a refilled list cancels the reading
        marks.follow(QString(), pascal_voc());
        QTRY_VERIFY(!marks.busy());
        QTest::qWait(100); // anything still queued arrives now
        // One entry only: the cancelled reading must not report that it finished, and the second
        // reports once, with its own three rows.
        QCOMPARE(seen_when_finished, QStringList("none, 4 boxes, none"));
        QCOMPARE(most_verified, 0);
    }

    void a_fresh_read_of_one_image_is_not_overwritten_by_the_reading()
    {
        QTemporaryDir dir;
        QStringList images;
        for (int i = 0; i < 3000; ++i)
            images << QString("%1/%2.png").arg(dir.path()).arg(i);
        FileListModel model;
        model.set_images(dir.path(), images);
        AnnotationMarks marks(&model);
        QSignalSpy finished(&marks, &AnnotationMarks::finished);
        marks.start(QString(), pascal_voc());
        // Saved while the reading runs: the reading may have looked at it before.
        write(dir.path() + "/2999.xml", voc(1, true));
        // The refresh reads the file before it returns: the next check passes without the event
        // loop having run in between.
        marks.refresh(images.last());
        QCOMPARE(marks_of(model).last(), QString("1 boxes verified"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(marks_of(model).last(), QString("1 boxes verified"));
        // The image counts once, although both the refresh and the reading covered its row.
        QCOMPARE(model.annotated_count(), 1);
    }

    void follow_restarts_only_on_a_change()
    {
        QTemporaryDir dir;
        FileListModel model;
        model.set_images(dir.path(), {dir.path() + "/a.png"});
        // Both files belong to YOLO. Under Pascal VOC the image has no annotation, so the same
        // folder gives "none" first and "0 boxes" after the switch.
        write(dir.path() + "/a.txt", "");
        write(dir.path() + "/classes.txt", "");
        AnnotationMarks marks(&model);
        QSignalSpy finished(&marks, &AnnotationMarks::finished);
        marks.follow(QString(), pascal_voc());
        QVERIFY(finished.wait(5000));
        QCOMPARE(marks_of(model), QStringList{"none"});
        // Same folder and same format as the reading that just finished, so nothing is started.
        marks.follow(QString(), pascal_voc());
        QVERIFY(!marks.busy());
        marks.follow(QString(), *FormatRegistry::instance().by_id("YOLO"));
        // The count covers a reading that has already finished; waiting for another signal in that
        // case would run into the timeout.
        QVERIFY(finished.count() == 2 || finished.wait(5000));
        QCOMPARE(marks_of(model), QStringList{"0 boxes"});
        // The image's own folder given as the annotation folder reads the same files, but
        // is another setting: read again.
        marks.follow(dir.path(), *FormatRegistry::instance().by_id("YOLO"));
        QVERIFY(finished.count() == 3 || finished.wait(5000));
        QCOMPARE(marks_of(model), QStringList{"0 boxes"});
    }
};

BW_TEST_MAIN(TestFileList)
#include "test_file_list.moc"

/*
 * Drives an AnnotationStore directly on files in one temporary folder and compares the disk, the
 * document, the returned outcomes and the emitted signals. init() runs before each test and data
 * row, empties that folder of files and writes a new a.png, so no test meets an annotation left by
 * another. The usual path is open(), then load_boxes() or read_annotation() to fill the document,
 * then save() or reread_changed_annotation(). After these steps is_modified() and
 * leave_unread_annotation() tell what the store believes about the file. Boxes are compared as
 * short texts, which makes a failed comparison readable.
 */
#include "support/box_corners.h"
#include "support/file_helpers.h"
#include "support/test_main.h"

#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "formats/format_registry.h"
#include "workspace/annotation_location.h"
#include "workspace/annotation_store.h"
#include "workspace/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace bw_test;
using Kind = AnnotationStore::ReadOutcome::Kind;

// The data table below carries Kind inside a QVariant, which needs the type declared as a
// metatype, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AnnotationStore::ReadOutcome::Kind)

using bw_test::box;

namespace {

// Labels, corners and difficult flags: what every format keeps of a box.
QStringList described(const QList<ShapeRecord>& boxes)
{
    // One text per box, in list order. Numbers are printed with six significant digits, so a
    // smaller rounding error from a format that stores fractions does not count as a difference.
    QStringList out;
    for (const ShapeRecord& b : boxes) {
        QStringList corners;
        for (const QPointF& p : b.points)
            corners.append(QStringLiteral("%1,%2").arg(p.x()).arg(p.y()));
        // The three texts go in with a single arg() call, so a label that itself contained "%2"
        // would stay as it is.
        out.append(QStringLiteral("%1[%2]%3").arg(b.label, corners.join(' '), b.difficult ? "!" : ""));
    }
    return out;
}

} // namespace

// The open image's annotation file driven without a window: reading and writing through
// the formats, the read-whole flag, the changed-on-disk guard and the saved() signal.
class TestAnnotationStore : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Path of a.png, set again by init() before each test.
    QString image_;

    QString path(const QString& name) const { return dir_.filePath(name); }
    // Annotations beside the image, in `format`.
    AnnotationLocation beside(const QString& format_id) const
    {
        // The id has to be a registered one, since the result is used at once. The suffix is only
        // the preferred one: read_annotation() also finds a.txt or a.json when asked with the
        // PascalVOC location.
        return AnnotationLocation(dir_.path(), QString(), false, FormatRegistry::instance().by_id(format_id)->suffix());
    }
    // The picture is loaded from disk so that the store has its real size, 120 x 90, to which
    // boxes are limited.
    void open(AnnotationStore& store) const { store.open(image_, QImage(image_)); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir_.isValid());
        // A leftover a.xml would be found by the next read_annotation(). Folders are not listed
        // here, so the taken.xml folder of one test stays.
        for (const QString& name : QDir(dir_.path()).entryList(QDir::Files))
            QFile::remove(path(name));
        image_ = written_file(path("a.png"), png(Qt::green)); // 120 x 90
    }

    void every_format_reads_back_what_it_wrote_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("file");
        // The two flags state what survives the file. In the YOLO row both are lost, so the
        // difficult dog comes back as an ordinary box and the image as not verified.
        QTest::addColumn<bool>("keeps_difficult");
        QTest::addColumn<bool>("keeps_verified");
        QTest::newRow("voc") << "PascalVOC"
                             << "a.xml" << true << true;
        QTest::newRow("yolo") << "YOLO"
                              << "a.txt" << false << false;
        QTest::newRow("createml") << "CreateML"
                                  << "a.json" << false << true;
    }

    // One store writes and a second one reads, so nothing kept in memory can hide a loss in the
    // file.
    void every_format_reads_back_what_it_wrote()
    {
        QFETCH(QString, format);
        QFETCH(QString, file);
        QFETCH(bool, keeps_difficult);
        QFETCH(bool, keeps_verified);
        // The dog box ends exactly on the right and bottom edges of the image, x 120 and y 90,
        // which still counts as inside and must come back unmoved.
        const QList<ShapeRecord> boxes{box("cat", 10, 20, 60, 70), box("dog", 20, 30, 120, 90, true)};
        {
            AnnotationStore store;
            store.set_format(format);
            open(store);
            // The second argument marks the image as verified, which the VOC and CreateML rows
            // expect to find again.
            store.load_boxes(boxes, true);
            // The list lacks cat, the label of the first box, so a format that stores class
            // numbers has to cope with an unlisted label and still give the right names back.
            QStringList classes{"dog"};
            // Created after load_boxes(), so that it counts just the signals of the save.
            QSignalSpy saved(&store, &AnnotationStore::saved);
            // The target has no suffix; the format adds its own, which makes a.xml, a.txt or
            // a.json of it.
            const AnnotationStore::WriteOutcome outcome = store.save(path("a"), classes);
            QVERIFY(!outcome.failed);
            QCOMPARE(outcome.annotation_path, path(file));
            QCOMPARE(saved.count(), 1);
            QCOMPARE(saved.at(0).at(0).toString(), path(file));
            QVERIFY(!store.document().is_modified());
            QVERIFY(store.save_attempted());
        }
        // A fresh store (format left at its default) finds the file and takes its format.
        AnnotationStore store;
        open(store);
        const AnnotationStore::ReadOutcome read = store.read_annotation(beside("PascalVOC"), image_);
        QCOMPARE(read.kind, Kind::Whole);
        QCOMPARE(read.annotation_path, path(file));
        QCOMPARE(store.format().id(), format);
        QList<ShapeRecord> expected = boxes;
        // Only the dog was difficult, so the expected list differs from the input in this one flag
        // at most.
        expected[1].difficult = keeps_difficult;
        QCOMPARE(described(store.document().boxes()), described(expected));
        QCOMPARE(store.document().verified(), keeps_verified);
        QVERIFY(!store.document().is_modified());
        QVERIFY(!store.leave_unread_annotation());
        // A null path means that nothing was read again, as the file is still what the store has
        // just read.
        QVERIFY(store.reread_changed_annotation(beside(format)).isNull());
    }

    void a_file_not_read_whole_is_left_alone_until_the_boxes_change_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("boxes");
        // The first box read, the second one's "difficult" not a number.
        const QByteArray voc_bad = voc("a.png", "cat")
                                       .replace(
                                           "</annotation>",
                                           "<object><name>dog</name><difficult>x</difficult></object></annotation>");
        // The cat object before the broken one is kept, hence Partly with one box in the document.
        QTest::newRow("voc with a bad box") << "a.xml" << voc_bad << Kind::Partly << 1;
        // The line itself is well formed, but class number 0 has no name without a classes.txt, so
        // no box results.
        QTest::newRow("yolo without classes") << "a.txt" << QByteArray("0 0.5 0.5 0.2 0.2\n") << Kind::Unreadable << 0;
    }

    // Writing the few boxes that were read would lose the part of the file that was not.
    // leave_unread_annotation() is therefore true as long as the document is still as it was read.
    void a_file_not_read_whole_is_left_alone_until_the_boxes_change()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(Kind, kind);
        QFETCH(int, boxes);
        write_file(path(file), content);
        AnnotationStore store;
        open(store);
        const AnnotationStore::ReadOutcome read = store.read_annotation(beside("PascalVOC"), image_);
        QCOMPARE(read.kind, kind);
        QCOMPARE(store.document().count(), boxes);
        QVERIFY(store.leave_unread_annotation());

        // Changed boxes are the user's to save; taken back, the file is left alone again.
        store.document().push(new AddBoxesCommand(&store.document(), {box("new", 1, 1, 5, 5)}, "Add"));
        QVERIFY(!store.leave_unread_annotation());
        // After the undo the document equals what was read, so the answer has to follow the
        // present state and not whether an edit ever happened.
        store.document().undo_stack()->undo();
        QVERIFY(store.leave_unread_annotation());

        // Written whole, it is an ordinary file again.
        QStringList classes;
        QVERIFY(!store.save(path("a"), classes).failed);
        QVERIFY(!store.leave_unread_annotation());
        // Opened again, the image starts with nothing known of its file.
        write_file(path(file), content);
        // A YOLO save writes classes.txt too, while the YOLO row relies on there being none. Where
        // the file does not exist, remove() just returns false.
        QFile::remove(path("classes.txt"));
        QCOMPARE(store.read_annotation(beside("PascalVOC"), image_).kind, kind);
        // No read follows this open(), so it must be open() itself that drops the flag set by the
        // read just before.
        open(store);
        QVERIFY(!store.leave_unread_annotation());
    }

    // The cases build on one another through the same a.xml, so their order matters. A returned
    // path means the file was read again, null that the document was left as it is.
    void a_file_changed_on_disk_is_read_again_not_overwritten()
    {
        write_file(path("a.xml"), voc("a.png", "cat"));
        AnnotationStore store;
        open(store);
        store.read_annotation(beside("PascalVOC"), image_);
        QCOMPARE(store.document().box(0).label, QString("cat"));
        QVERIFY(store.reread_changed_annotation(beside("PascalVOC")).isNull());

        // Same size, same second: only the content tells.
        const QDateTime modified = QFileInfo(path("a.xml")).lastModified();
        // cow has as many letters as cat, which keeps the file size the same.
        write_file(path("a.xml"), voc("a.png", "cow"));
        QFile file(path("a.xml"));
        // setFileTime() needs an open file, and ReadWrite keeps the content that WriteOnly would
        // cut to nothing.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // With size and time both as before, a check of these two alone would miss the change.
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(store.reread_changed_annotation(beside("PascalVOC")), path("a.xml"));
        QCOMPARE(store.document().box(0).label, QString("cow"));
        QVERIFY(!store.document().is_modified());
        // Reading again also renews what the store knows of the file, so a second call finds
        // nothing new.
        QVERIFY(store.reread_changed_annotation(beside("PascalVOC")).isNull());

        // A file that appears where none was read counts as a change too.
        AnnotationStore fresh;
        open(fresh);
        // The file has to be gone before the read, so that the store learns that there was none.
        QFile::remove(path("a.xml"));
        fresh.read_annotation(beside("PascalVOC"), image_);
        write_file(path("a.xml"), voc("a.png", "cat"));
        QCOMPARE(fresh.reread_changed_annotation(beside("PascalVOC")), path("a.xml"));
        QCOMPARE(fresh.document().count(), 1);

        // Edited boxes win over the file.
        write_file(path("a.xml"), voc("a.png", "horse"));
        fresh.document().push(new AddBoxesCommand(&fresh.document(), {box("new", 1, 1, 5, 5)}, "Add"));
        QVERIFY(fresh.reread_changed_annotation(beside("PascalVOC")).isNull());
        // The cat from the file and the new box; the horse was not read, as that would have thrown
        // the edit away.
        QCOMPARE(fresh.document().count(), 2);

        // The store's own write is what it knows of the file from then on.
        QStringList classes;
        QVERIFY(!fresh.save(path("a"), classes).failed);
        QVERIFY(fresh.reread_changed_annotation(beside("PascalVOC")).isNull());
    }

    // One spy counts through the whole test: 0 after the cancelled and the failed save, 2 after
    // the two good ones.
    void saved_is_sent_once_per_write_and_never_for_a_failed_one()
    {
        AnnotationStore store;
        open(store);
        store.load_boxes({box("cat", 10, 20, 60, 70)});
        QSignalSpy saved(&store, &AnnotationStore::saved);
        QStringList classes;

        // A cancelled dialog: nothing written, nothing failed, not even an attempt.
        AnnotationStore::WriteOutcome outcome = store.save(QString(), classes);
        QVERIFY(!outcome.failed);
        QVERIFY(outcome.annotation_path.isNull());
        QVERIFY(!store.save_attempted());

        // A folder where the file should be cannot be replaced by it.
        QVERIFY(QDir().mkpath(path("taken.xml")));
        // Makes the document modified without touching a box, so that the check below can show
        // that a failed save does not clear that state.
        store.document().save_format_switched();
        outcome = store.save(path("taken"), classes);
        QVERIFY(outcome.failed);
        QVERIFY(!outcome.error.isEmpty());
        QVERIFY(store.save_attempted());
        QVERIFY(store.document().is_modified());
        QCOMPARE(saved.count(), 0);

        QVERIFY(!store.save(path("a"), classes).failed);
        QVERIFY(!store.save(path("a.xml"), classes).failed); // the suffix is not doubled
        QCOMPARE(saved.count(), 2);
        QCOMPARE(saved.at(1).at(0).toString(), path("a.xml"));
    }

    void the_save_format_follows_the_settings_and_the_cycle()
    {
        AnnotationStore store;
        QSignalSpy changed(&store, &AnnotationStore::format_changed);
        // An unknown id is ignored: the default format stays and no signal is sent.
        store.set_format("Other");
        QCOMPARE(store.format().id(), QString("PascalVOC"));
        QCOMPARE(changed.count(), 0);

        open(store);
        QStringList ids;
        // Three steps go once round, from PascalVOC through YOLO and CreateML and back to the
        // start.
        for (int i = 0; i < 3; ++i) {
            store.cycle_format();
            ids.append(store.format().id());
        }
        QCOMPARE(ids, QStringList({"YOLO", "CreateML", "PascalVOC"}));
        QCOMPARE(changed.count(), 3);
        // Not a box edit, but the file to write is another one.
        QVERIFY(store.document().is_modified());
        // The document counts as modified although the cycle ended where it began, yet there is
        // nothing to undo, since a switch is no command on the stack.
        QVERIFY(!store.document().undo_stack()->canUndo());

        store.set_format("CreateML");
        Settings settings;
        store.store_format(settings);
        // Starts with the default PascalVOC, so CreateML can only have come from the settings.
        AnnotationStore restored;
        restored.restore_format(settings);
        QCOMPARE(restored.format().id(), QString("CreateML"));
        Settings empty;
        // Settings that hold no format leave the current one alone instead of going back to the
        // default.
        restored.restore_format(empty);
        QCOMPARE(restored.format().id(), QString("CreateML"));
    }

    void boxes_are_pulled_into_the_image_and_coloured_by_label()
    {
        AnnotationStore store;
        open(store);
        store.load_boxes({box("cat", 10, 20, 60, 70)});
        QVERIFY(!store.document().is_modified());
        // QVERIFY leaves the test when the colour is missing, so the next line dereferences a
        // value that exists.
        QVERIFY(store.document().box(0).line_color.has_value());
        QCOMPARE(*store.document().box(0).line_color, *store.document().box(0).fill_color);

        // Pulled in, -5 becomes 0 and 130 becomes the width 120. The corner that is not a number
        // becomes 0 and not the height 90.
        store.load_boxes({box("cat", -5, 20, 130, qQNaN())});
        QCOMPARE(described(store.document().boxes()), described({box("cat", 0, 20, 120, 0)}));
        QVERIFY(store.document().is_modified()); // the file does not have the pulled-in corners
    }

    void boxes_read_as_an_edit_are_handed_back_not_loaded()
    {
        // The previous image's file, read for this one: its boxes are the caller's to put in.
        write_file(path("prev.xml"), voc("prev.png", "dog"));
        AnnotationStore store;
        open(store);
        // A box and a verified flag of the image's own, so that the checks below can tell whether
        // the other file has replaced either.
        store.load_boxes({box("cat", 1, 2, 3, 4)}, true);
        const AnnotationStore::ReadOutcome read = store.read_file(
            *FormatRegistry::instance().by_id("PascalVOC"), path("prev.xml"), image_, AnnotationStore::LoadAs::Edit);
        QCOMPARE(read.kind, Kind::Whole);
        QCOMPARE(described(read.boxes), described({box("dog", 10, 10, 50, 40)}));
        // The colours are set already, so the caller can add the boxes as they are.
        QVERIFY(read.boxes.at(0).line_color.has_value());
        // The flag of prev.xml is handed back in the outcome, while the document keeps its own
        // true.
        QVERIFY(!read.verified);
        QCOMPARE(store.document().box(0).label, QString("cat"));
        QVERIFY(store.document().verified());
        QVERIFY(!store.document().is_modified());
        // Nor is what is known of this image's own file touched.
        QVERIFY(store.reread_changed_annotation(beside("PascalVOC")).isNull());
    }
};

BW_TEST_MAIN(TestAnnotationStore)
#include "test_annotation_store.moc"

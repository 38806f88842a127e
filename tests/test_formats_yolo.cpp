/*
 * Checks YOLO annotation files together with the classes.txt that gives their indices a meaning.
 * Writer tests add boxes in pixels, save and compare the normalised lines; reader tests write both
 * files by hand and compare the corners, labels or errors that come back. Some tests go through
 * the format found in the registry, others use the writer and reader directly. Saving merges three
 * sources of names, the existing class file, the caller's list and the labels of the boxes, and
 * much of the code pins down the order of that merge, as a changed order would relabel earlier
 * annotations.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"
#include "support/box_corners.h"

#include "formats/format_errors.h"
#include "formats/format_registry.h"
#include "formats/yolo_io.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using bw_test::corners;
using bw_test::read_file;
using bw_test::written_file;

namespace {

// The lookup result is dereferenced directly, so these tests rely on a format being registered
// under this id.
const AnnotationFormat& yolo()
{
    return *FormatRegistry::instance().by_id("YOLO");
}

// A new QImage has undefined pixels, so it is filled. The expected results here depend on the
// width and height alone.
QImage image_of(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

class TestFormatsYolo : public QObject {
    Q_OBJECT

private slots:
    // A line holds the class index, then centre x, centre y, width and height as fractions of the
    // image. For 1, 1, 50, 60 the centre x is 25.5 / 640 = 0.039844 and the width is 49 / 640 =
    // 0.076563.
    void writer_lines_data()
    {
        QTest::addColumn<QVector<int>>("bndbox");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("line");
        // Image 640 x 480, classes dog, cat, person.
        QTest::newRow("from the origin") << QVector<int>{1, 1, 50, 60} << "dog"
                                         << QByteArray("0 0.039844 0.063542 0.076563 0.122917\n");
        QTest::newRow("class 2") << QVector<int>{100, 120, 300, 360} << "person"
                                 << QByteArray("2 0.312500 0.500000 0.312500 0.500000\n");
        QTest::newRow("whole image") << QVector<int>{0, 0, 640, 480} << "cat"
                                     << QByteArray("1 0.500000 0.500000 1.000000 1.000000\n");
        // The three known classes take 0 to 2, so bird becomes 3.
        QTest::newRow("new label gets the next index")
            << QVector<int>{1, 1, 2, 2} << "bird" << QByteArray("3 0.002344 0.003125 0.001563 0.002083\n");
    }
    void writer_lines()
    {
        QFETCH(QVector<int>, bndbox);
        QFETCH(QString, label);
        QFETCH(QByteArray, line);
        QTemporaryDir dir;
        // The size order is height, width, depth. Swapping the first two would divide x by 480 and
        // y by 640.
        YOLOWriter writer({480, 640, 3});
        writer.add_bnd_box(bndbox[0], bndbox[1], bndbox[2], bndbox[3], label, 0);
        // The list has to be a variable because save adds missing labels to it.
        QStringList classes{"dog", "cat", "person"};
        writer.save(classes, dir.filePath("a.txt"));
        QCOMPARE(read_file(dir.filePath("a.txt")), line);
    }

    void worked_example_matches_hand_written_files()
    {
        QTemporaryDir dir;
        QStringList classes{"dog", "cat", "person"};
        // The second shape starts from its bottom right corner, so its points come in another
        // order than those of the first and the minima have to be worked out from them.
        yolo().write(dir.filePath("0001.txt"), {"/d/img/0001.jpg", image_of(640, 480)},
                     {ShapeRecord{"dog", corners(0.0, 0.0, 50.5, 60.2), {}, {}, true},
                      ShapeRecord{"person", corners(300.0, 360.0, 100.0, 120.0), {}, {}, false}},
                     false, classes);
        QCOMPARE(read_file(dir.filePath("0001.txt")), read_file(BW_FIXTURES_DIR "/formats/yolo_640x480.txt"));
        QCOMPARE(read_file(dir.filePath("classes.txt")),
                 read_file(BW_FIXTURES_DIR "/formats/yolo_640x480_classes.txt"));
    }

    void no_boxes_writes_empty_file_and_classes()
    {
        QTemporaryDir dir;
        QStringList classes{"a", "b"};
        YOLOWriter writer({10, 10, 3});
        writer.save(classes, dir.filePath("a.txt"));
        QCOMPARE(read_file(dir.filePath("a.txt")), QByteArray(""));
        // The existence check tells a file that was written empty from one that was not written.
        QVERIFY(QFile::exists(dir.filePath("a.txt")));
        QCOMPARE(read_file(dir.filePath("classes.txt")), QByteArray("a\nb\n"));
    }

    // The existing classes.txt keeps its order; names it lacks go to its end, and the
    // caller's list only gains the labels it lacked.
    void classes_file_is_reconciled_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QStringList>("caller");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QByteArray>("expected_classes");
        QTest::addColumn<QByteArray>("expected_indices");
        QTest::addColumn<QStringList>("expected_caller");
        // A null array stands for no class file. The caller's a and b come first and c is added
        // after them, so the labels c and a get the indices 2 and 0.
        QTest::newRow("no file: caller order")
            << QByteArray() << QStringList{"a", "b"} << QStringList{"c", "a"} << QByteArray("a\nb\nc\n")
            << QByteArray("2 0") << QStringList{"a", "b", "c"};
        // In the file cat is 0 and dog is 1, so the labels dog and cat are written as 1 and 0
        // although the caller lists them the other way round.
        QTest::newRow("file order wins over caller order")
            << QByteArray("cat\ndog\n") << QStringList{"dog", "cat"} << QStringList{"dog", "cat"}
            << QByteArray("cat\ndog\n") << QByteArray("1 0") << QStringList{"dog", "cat"};
        // Names from the caller are appended before labels of boxes: bird becomes 2 and fish 3.
        // The caller's list gains fish and cat, in label order, and does not take over the order
        // of the file.
        QTest::newRow("new labels appended after the file's")
            << QByteArray("cat\ndog\n") << QStringList{"bird", "dog"} << QStringList{"fish", "cat"}
            << QByteArray("cat\ndog\nbird\nfish\n") << QByteArray("3 0") << QStringList{"bird", "dog", "fish", "cat"};
        QTest::newRow("CR LF file read like LF") << QByteArray("cat\r\ndog\r\n") << QStringList{} << QStringList{"dog"}
                                                 << QByteArray("cat\ndog\n") << QByteArray("1") << QStringList{"dog"};
        QTest::newRow("empty file holds no classes") << QByteArray("") << QStringList{} << QStringList{"dog"}
                                                     << QByteArray("dog\n") << QByteArray("0") << QStringList{"dog"};
        // The empty line keeps its place as index 1, so b stays at 2. Removing it would shift the
        // meaning of b in annotations already saved.
        QTest::newRow("inner empty line of the file stays")
            << QByteArray("a\n\nb\n") << QStringList{} << QStringList{"b"} << QByteArray("a\n\nb\n") << QByteArray("2")
            << QStringList{"b"};
        // Empty names are left out of the file but stay in the caller's list, so the two can
        // differ in length and an index is only valid for the file.
        QTest::newRow("empty names of the caller are not written")
            << QByteArray() << QStringList{"", "a", ""} << QStringList{"a"} << QByteArray("a\n") << QByteArray("0")
            << QStringList{"", "a", ""};
    }
    void classes_file_is_reconciled()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QStringList, caller);
        QFETCH(QStringList, labels);
        QFETCH(QByteArray, expected_classes);
        QFETCH(QByteArray, expected_indices);
        QFETCH(QStringList, expected_caller);
        QTemporaryDir dir;
        // A null array means that no file is created, while an empty one that is not null creates
        // an empty file. Testing with isEmpty would merge the two cases.
        if (!existing.isNull())
            written_file(dir.filePath("classes.txt"), existing);
        YOLOWriter writer({10, 10, 3});
        for (const QString& label : labels)
            writer.add_bnd_box(1, 1, 5, 5, label, 0);
        writer.save(caller, dir.filePath("a.txt"));
        QCOMPARE(read_file(dir.filePath("classes.txt")), expected_classes);
        QByteArrayList indices;
        // The final line end leaves an empty last piece after the split, which is skipped. The
        // first field of each remaining line is its class index.
        for (const QByteArray& line : read_file(dir.filePath("a.txt")).split('\n'))
            if (!line.isEmpty())
                indices << line.split(' ').first();
        QCOMPARE(indices.join(' '), expected_indices);
        QCOMPARE(caller, expected_caller);
    }

    // Saving in another run with another label order must not change what earlier files mean.
    void earlier_annotations_keep_their_classes_across_runs()
    {
        QTemporaryDir dir;
        const QImage image = image_of(100, 100);
        // The first run starts without names, so its labels define the class file: zebra is 0 and
        // ant is 1.
        QStringList first_run;
        yolo().write(dir.filePath("one.txt"), {"/d/one.png", image},
                     {ShapeRecord{"zebra", corners(10, 10, 20, 20), {}, {}, false},
                      ShapeRecord{"ant", corners(30, 30, 40, 40), {}, {}, false}},
                     false, first_run);
        // This caller knows only ant. If its list replaced the class file, ant would become 0 and
        // the zebra box in one.txt would be read as an ant.
        QStringList second_run{"ant"};
        yolo().write(dir.filePath("two.txt"), {"/d/two.png", image},
                     {ShapeRecord{"ant", corners(1, 1, 9, 9), {}, {}, false}}, false, second_run);
        const QList<ShapeRecord> one = YoloReader(dir.filePath("one.txt"), image).get_shapes();
        QCOMPARE(one.size(), 2);
        QCOMPARE(one[0].label, QString("zebra"));
        QCOMPARE(one[1].label, QString("ant"));
        QCOMPARE(YoloReader(dir.filePath("two.txt"), image).get_shapes()[0].label, QString("ant"));
    }

    // Fractions of a zero width or height cannot be computed, so save has to fail.
    void zero_sized_image_writes_nothing_data()
    {
        QTest::addColumn<QVector<int>>("img_size");
        QTest::newRow("no width") << QVector<int>{10, 0, 3};
        QTest::newRow("no height") << QVector<int>{0, 10, 3};
    }
    void zero_sized_image_writes_nothing()
    {
        QFETCH(QVector<int>, img_size);
        QTemporaryDir dir;
        YOLOWriter writer(img_size);
        writer.add_bnd_box(1, 1, 5, 5, "a", 0);
        QStringList classes;
        QVERIFY_EXCEPTION_THROWN(writer.save(classes, dir.filePath("a.txt")), FormatError);
        // No file at all may remain, so the size must be checked before classes.txt is written as
        // well as before the annotation.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // The annotation of classes.jpg would be stored under the very name of the class list. The
    // write is refused and the existing list stays as it was.
    void annotation_of_an_image_named_classes_does_not_replace_the_class_list()
    {
        QTemporaryDir dir;
        written_file(dir.filePath("classes.txt"), "dog\ncat\n");
        QStringList classes;
        QVERIFY_EXCEPTION_THROWN(yolo().write(dir.filePath("classes.txt"), {"/d/classes.jpg", image_of(10, 10)},
                                              {ShapeRecord{"cat", corners(1, 1, 5, 5), {}, {}, false}}, false, classes),
                                 FormatError);
        QCOMPARE(read_file(dir.filePath("classes.txt")), QByteArray("dog\ncat\n"));
    }

    // Corners are centre minus and plus half the size, scaled to pixels, rounded and then limited
    // to the image.
    void reader_corners_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QVector<QPointF>>("points");
        QTest::newRow("worked example") << QByteArray("0 0.039844 0.063542 0.076563 0.122917\n") << QSize(640, 480)
                                        << corners(1, 1, 50, 60);
        // The sides in x are 2.5 and 5.5, which become 2 and 6; in y they are 3.5 and 4.5, which
        // both become 4. Rounding halves upward would give 3 and 5 instead.
        QTest::newRow("halves go to even on 8 x 8")
            << QByteArray("0 0.5 0.5 0.375 0.125") << QSize(8, 8) << corners(2, 4, 6, 4);
        // The left side is 0.05 - 0.1 = -0.05, which is raised to 0, while the right side stays at
        // 0.15 * 100 = 15.
        QTest::newRow("left edge clamped to 0")
            << QByteArray("0 0.05 0.5 0.2 0.2\n") << QSize(100, 100) << corners(0, 40, 15, 60);
        // The height of 40 differs from the width, so each maximum must be limited by its own
        // side: 105 becomes 100 and 42 becomes 40.
        QTest::newRow("right and bottom clamped to the image")
            << QByteArray("0 0.95 0.95 0.2 0.2") << QSize(100, 40) << corners(85, 34, 100, 40);
        QTest::newRow("surrounding white space and CR LF")
            << QByteArray(" \t0 0.5 0.5 1 1 \r\n") << QSize(10, 10) << corners(0, 0, 10, 10);
        QTest::newRow("signs and exponents")
            << QByteArray("+0 5e-1 +0.5 1E0 .5") << QSize(10, 10) << corners(0, 2, 10, 8);
        // The minimum is limited only from below and the maximum only from above. So xmin stays at
        // 1e301 while xmax drops to 10, and the box comes back with its sides reversed.
        QTest::newRow("huge centre beyond the image") << QByteArray("0 1e300 0.5 0.1 0.1") << QSize(10, 10)
                                                      << QVector<QPointF>{{1e301, 4}, {10, 4}, {10, 6}, {1e301, 6}};
    }
    void reader_corners()
    {
        QFETCH(QByteArray, line);
        QFETCH(QSize, image);
        QFETCH(QVector<QPointF>, points);
        QTemporaryDir dir;
        written_file(dir.filePath("classes.txt"), "dog\n");
        YoloReader reader(written_file(dir.filePath("a.txt"), line), image_of(image.width(), image.height()));
        QCOMPARE(reader.get_shapes().size(), 1);
        const ShapeRecord& record = reader.get_shapes()[0];
        QCOMPARE(record.label, QString("dog"));
        QCOMPARE(record.points, points);
        // A line has no field for difficulty, colours or verification, so the reader reports them
        // as unset.
        QVERIFY(!record.difficult);
        QVERIFY(!record.line_color && !record.fill_color);
        QVERIFY(!reader.verified);
    }

    // Fields are separated by exactly one space. White space at the ends of a line is accepted, as
    // reader_corners shows, but not extra or different white space between fields.
    void reader_errors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty line") << QByteArray("0 0.5 0.5 0.1 0.1\n\n0 0.5 0.5 0.1 0.1\n");
        QTest::newRow("double space") << QByteArray("0  0.5 0.5 0.1 0.1\n");
        QTest::newRow("tab separated") << QByteArray("0\t0.5 0.5 0.1 0.1\n");
        QTest::newRow("tab beside a space") << QByteArray("0 0.5\t 0.5 0.1 0.1\n");
        QTest::newRow("four fields") << QByteArray("0 0.5 0.5 0.1\n");
        QTest::newRow("six fields") << QByteArray("0 0.5 0.5 0.1 0.1 7\n");
        // Two classes are listed, so 0 and 1 are the valid indices.
        QTest::newRow("index past the end") << QByteArray("2 0.5 0.5 0.1 0.1\n");
        QTest::newRow("negative index") << QByteArray("-1 0.5 0.5 0.1 0.1\n");
        QTest::newRow("huge index") << QByteArray("99999999999999999999999 0.5 0.5 0.1 0.1\n");
        QTest::newRow("fractional index") << QByteArray("1.0 0.5 0.5 0.1 0.1\n");
        QTest::newRow("word") << QByteArray("0 half 0.5 0.1 0.1\n");
        QTest::newRow("nan") << QByteArray("0 nan 0.5 0.1 0.1\n");
        QTest::newRow("infinity") << QByteArray("0 0.5 inf 0.1 0.1\n");
        QTest::newRow("overflowing number") << QByteArray("0 0.5 0.5 1e999 0.1\n");
        // 1e308 is a valid double by itself, but multiplied by the image width of 100 it
        // overflows, so the check must also cover the computed values.
        QTest::newRow("product beyond doubles") << QByteArray("0 1e308 0.5 0.1 0.1\n");
        QTest::newRow("decimal comma") << QByteArray("0 0,5 0.5 0.1 0.1\n");
        QTest::newRow("not UTF-8") << QByteArray("0 0.5 0.5 0.1 0.1\n\xff\xfe\n");
        // One bad line rejects the file as a whole, so the caller gets an exception and not the
        // two good boxes.
        QTest::newRow("good lines before a bad one") << QByteArray("0 0.5 0.5 0.1 0.1\n1 0.5 0.5 0.1 0.1\nx\n");
    }
    void reader_errors()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        written_file(dir.filePath("classes.txt"), "dog\ncat\n");
        QVERIFY_EXCEPTION_THROWN(YoloReader(written_file(dir.filePath("a.txt"), content), image_of(100, 100)),
                                 FormatError);
    }

    // The class list is missing first, then it is added and the annotation is missing. Writing
    // both files at the start would leave the first case untested.
    void missing_files_are_errors()
    {
        QTemporaryDir dir;
        written_file(dir.filePath("a.txt"), "0 0.5 0.5 0.1 0.1\n");
        QVERIFY_EXCEPTION_THROWN(YoloReader(dir.filePath("a.txt"), image_of(10, 10)), FormatError);
        written_file(dir.filePath("classes.txt"), "dog\n");
        QVERIFY_EXCEPTION_THROWN(YoloReader(dir.filePath("b.txt"), image_of(10, 10)), FormatError);
    }

    void class_names_data()
    {
        QTest::addColumn<QByteArray>("classes");
        QTest::addColumn<QStringList>("names");
        // Line ends are removed but spaces that belong to a name are kept.
        QTest::newRow("LF") << QByteArray("a\nb c \n") << QStringList{"a", "b c "};
        QTest::newRow("CR LF") << QByteArray("a\r\nb c \r\n") << QStringList{"a", "b c "};
        // Blank lines at both ends are dropped, while the one between the names keeps its place,
        // so b has index 2.
        QTest::newRow("leading and trailing blank lines")
            << QByteArray("\n\na\n\nb\n\n\n") << QStringList{"a", "", "b"};
        QTest::newRow("no final line end") << QByteArray("a\nb") << QStringList{"a", "b"};
        // The reader returns one empty name here, whereas the writer treats an empty class file as
        // holding no classes.
        QTest::newRow("empty file") << QByteArray("") << QStringList{""};
        QTest::newRow("UTF-8") << QByteArray("Straße\n犬\n")
                               << QStringList{QString::fromUtf8("Straße"), QString::fromUtf8("犬")};
    }
    void class_names()
    {
        QFETCH(QByteArray, classes);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        written_file(dir.filePath("classes.txt"), classes);
        // An empty annotation is valid and has no boxes, so only the class list matters in this
        // test.
        written_file(dir.filePath("a.txt"), "");
        QCOMPARE(YoloReader(dir.filePath("a.txt"), image_of(1, 1)).classes, names);
    }

    void explicit_class_list_path_and_symlinked_annotation()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("real"));
        QVERIFY(QDir(dir.path()).mkdir("links"));
        written_file(dir.filePath("real/classes.txt"), "real\n");
        written_file(dir.filePath("links/classes.txt"), "link\n");
        written_file(dir.filePath("other.txt"), "given\n");
        written_file(dir.filePath("real/a.txt"), "0 0.5 0.5 0.5 0.5\n");
        // Both directories hold a classes.txt with a different name in it, so the label reveals
        // which of them was used. The link is resolved before looking beside the annotation.
        QVERIFY(QFile::link(dir.filePath("real/a.txt"), dir.filePath("links/a.txt")));
        // Without a path the classes beside the real file are used.
        QCOMPARE(YoloReader(dir.filePath("links/a.txt"), image_of(4, 4)).get_shapes()[0].label, QString("real"));
        // A path given explicitly wins over both neighbouring lists.
        QCOMPARE(
            YoloReader(dir.filePath("links/a.txt"), image_of(4, 4), dir.filePath("other.txt")).get_shapes()[0].label,
            QString("given"));
    }

    void round_trip_through_the_format()
    {
        QTemporaryDir dir;
        // The largest box reaches 149 and 188, so the limits of 333 x 217 never cut one. Six
        // decimals put a side off by at most about 0.00025 pixels, which rounding removes again.
        const QImage image = image_of(333, 217);
        QStringList classes{"x"};
        QList<ShapeRecord> saved;
        // The seven labels repeat and are appended after x, so they use the indices 1 to 7. Boxes
        // are compared by position, which also requires the order of the lines to be kept.
        for (int i = 0; i < 50; ++i)
            saved << ShapeRecord{
                QStringLiteral("c%1").arg(i % 7), corners(i, 2 * i, 100 + i, 90 + 2 * i), {}, {}, false};
        yolo().write(dir.filePath("a.txt"), {"/d/a.png", image}, saved, false, classes);
        const QList<ShapeRecord> read = YoloReader(dir.filePath("a.txt"), image).get_shapes();
        QCOMPARE(read.size(), saved.size());
        for (int i = 0; i < saved.size(); ++i) {
            QCOMPARE(read[i].label, saved[i].label);
            // Minima below 1 were raised to 1 on saving.
            QCOMPARE(read[i].points, corners(std::max(i, 1), std::max(2 * i, 1), 100 + i, 90 + 2 * i));
        }
    }
};

// As the test class is defined in this source file, the moc output has to be included after it.
BW_TEST_MAIN(TestFormatsYolo)
#include "test_formats_yolo.moc"

/*
 * Tests the CreateML reader and writer on small files and, at the end, their JSON text form. The
 * writer merges one image's entry into the list already in the file, and the reader gathers the
 * boxes of every entry of its image, so many tests compare the whole file byte by byte after a
 * save. Bad input takes two ways: text that cannot be decoded gives a reader without boxes and
 * with decoded false, while a wrong structure throws FormatError. The writer throws for both and
 * leaves the file as it was. Python's json module serves as the reference for numbers and strings.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"
#include "support/box_corners.h"

#include "formats/create_ml_io.h"
#include "formats/format_errors.h"
#include "formats/json_text.h"
#include "formats/format_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstring>

using bw_test::corners;
using bw_test::read_file;
using bw_test::written_file;

namespace {

// BW_FIXTURES_DIR has to be a string literal, since it is joined with the text next to it when
// compiling. The files are read as raw bytes, so the comparisons also cover spacing and number
// forms.
QByteArray fixture(const char* name)
{
    return read_file(QStringLiteral(BW_FIXTURES_DIR "/formats/") + QLatin1String(name));
}

// A canvas rectangle dragged from (x1, y1) to (x2, y2), in the canvas's point order.
ShapeRecord dragged(const QString& label, double x1, double y1, double x2, double y2)
{
    ShapeRecord shape;
    shape.label = label;
    // The points go round the rectangle from the corner where the drag began, so points 0 and 2
    // are opposite corners whatever the direction. Point 0 is the top left one only for a drag
    // down and to the right.
    shape.points = {QPointF(x1, y1), QPointF(x2, y1), QPointF(x2, y2), QPointF(x1, y2)};
    return shape;
}

// Runs python3 with a script and stdin; null when python3 is not there.
QByteArray run_python(const QByteArray& script, const QByteArray& input)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        return QByteArray();
    QProcess process;
    process.start(python, {"-c", QString::fromUtf8(script)});
    process.write(input);
    // The scripts read their input to its end, so without closing the channel they would wait
    // until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray("python failed: ") + process.readAllStandardError();
    return process.readAllStandardOutput();
}

} // namespace

class TestFormatsCreateMl : public QObject {
    Q_OBJECT

private slots:
    void box_is_written_the_same_whichever_way_it_was_dragged_data()
    {
        QTest::addColumn<ShapeRecord>("shape");
        // All three rows describe the rectangle from (10.5, 20) to (110.5, 70) and have to give
        // the same file. As centre and size that is x 60.5, y 45, width 100 and height 50.
        QTest::newRow("down right") << dragged("dog", 10.5, 20.0, 110.5, 70.0);
        QTest::newRow("up left") << dragged("dog", 110.5, 70.0, 10.5, 20.0);
        QTest::newRow("up right") << dragged("dog", 10.5, 70.0, 110.5, 20.0);
    }
    void box_is_written_the_same_whichever_way_it_was_dragged()
    {
        QFETCH(ShapeRecord, shape);
        QTemporaryDir dir;
        CreateMLWriter writer("0001.jpg", {shape}, dir.filePath("0001.json"));
        writer.write();
        QCOMPARE(read_file(dir.filePath("0001.json")), fixture("createml_one_box.json"));
    }

    void box_reads_back_unrounded()
    {
        QTemporaryDir dir;
        // The reader gets a full path but finds the entry "0001.jpg", so only the file name of the
        // image counts.
        CreateMLReader reader(written_file(dir.filePath("a.json"), fixture("createml_one_box.json")), "/x/y/0001.jpg");
        QCOMPARE(reader.get_shapes().size(), 1);
        const ShapeRecord& record = reader.get_shapes()[0];
        QCOMPARE(record.label, QString("dog"));
        // The corners are compared exactly: 60.5 - 100 / 2 = 10.5 and 60.5 + 100 / 2 = 110.5 come
        // out without any rounding.
        QCOMPARE(record.points, corners(10.5, 20.0, 110.5, 70.0));
        QVERIFY(!record.difficult);
        QVERIFY(!record.line_color && !record.fill_color);
        QVERIFY(!reader.verified);
    }

    void entry_is_replaced_in_place_among_others()
    {
        QTemporaryDir dir;
        const QString path = written_file(dir.filePath("0001.json"), fixture("createml_three_entries.json"));
        // The file exists already, so the writer has to read it and put the new entry in the old
        // one's place, leaving the order of the list and the other images alone.
        CreateMLWriter writer("0001.jpg", {dragged("dog", 10.5, 20.0, 110.5, 70.0)}, path);
        writer.write();
        QCOMPARE(read_file(path), fixture("createml_three_entries_merged.json"));
    }

    void entry_of_a_new_image_is_appended_last()
    {
        QTemporaryDir dir;
        const QByteArray before = fixture("createml_three_entries.json");
        const QString path = written_file(dir.filePath("x.json"), before);
        CreateMLWriter writer("new.jpg", {}, path);
        // The flag is a member set after construction and used by write, so it has to be set
        // before that call.
        writer.verified = true;
        writer.write();
        // Everything up to the closing bracket must be unchanged, then the new entry follows.
        // Cutting off one byte relies on the fixture ending in "]" without a newline.
        QCOMPARE(read_file(path), before.left(before.size() - 1) +
                                      ", {\"image\": \"new.jpg\", \"verified\": true, \"annotations\": []}]");
    }

    // The reader gathers the boxes of every entry of an image, so a save must leave one
    // entry only; otherwise the later entries' boxes come back doubled at each load.
    void later_entries_of_the_image_are_dropped()
    {
        QTemporaryDir dir;
        const QByteArray box = "\"coordinates\": {\"x\": 5, \"y\": 5, \"width\": 2, \"height\": 2}";
        const QString path = written_file(dir.filePath("x.json"),
                                          "[{\"image\": \"a.jpg\", \"annotations\": [{\"label\": \"1\", " + box +
                                              "}]}, {\"image\": \"b.jpg\", \"annotations\": []}, "
                                              "{\"image\": \"a.jpg\", \"annotations\": [{\"label\": \"2\", " +
                                              box + "}]}]");
        QList<ShapeRecord> shapes;
        // The image has two entries with another image between them; the reader returns the boxes
        // of both, labelled "1" and "2".
        const CreateMLReader reader(path, "a.jpg");
        for (const ShapeRecord& record : reader.get_shapes())
            shapes << dragged(record.label, record.points[0].x(), record.points[0].y(), record.points[2].x(),
                              record.points[2].y());
        QCOMPARE(shapes.size(), 2);
        // Each round saves and loads again. If the later entry were left in the file, its box
        // would be added to the two just written and the count would no longer be 2.
        for (int cycle = 0; cycle < 3; ++cycle) {
            CreateMLWriter("a.jpg", shapes, path).write();
            QCOMPARE(CreateMLReader(path, "a.jpg").get_shapes().size(), 2);
        }
        // The merged entry stands where the image's first entry was. Its numbers are written as
        // doubles, 5.0 for 5, while the entry of b.jpg keeps its old text and gets no "verified"
        // member.
        QCOMPARE(read_file(path),
                 "[{\"image\": \"a.jpg\", \"verified\": false, \"annotations\": [{\"label\": \"1\", "
                 "\"coordinates\": {\"x\": 5.0, \"y\": 5.0, \"width\": 2.0, \"height\": 2.0}}, "
                 "{\"label\": \"2\", \"coordinates\": {\"x\": 5.0, \"y\": 5.0, \"width\": 2.0, \"height\": 2.0}}]}, "
                 "{\"image\": \"b.jpg\", \"annotations\": []}]");
    }

    void image_names_compare_exactly()
    {
        QTemporaryDir dir;
        // The names differ only in case, so this entry belongs to another image: it has to stay,
        // and a new one is added after it.
        const QString path = written_file(dir.filePath("x.json"), "[{\"image\": \"A.JPG\", \"annotations\": []}]");
        CreateMLWriter("a.jpg", {}, path).write();
        QCOMPARE(read_file(path), QByteArray("[{\"image\": \"A.JPG\", \"annotations\": []}, "
                                             "{\"image\": \"a.jpg\", \"verified\": false, \"annotations\": []}]"));
    }

    void non_ascii_label_is_escaped_and_reads_back()
    {
        QTemporaryDir dir;
        const QString label = QString::fromUtf8("Straße 🐕 犬");
        CreateMLWriter writer("0001.jpg", {dragged(label, 0, 0, 1, 0.5)}, dir.filePath("a.json"));
        writer.verified = true;
        writer.write();
        QCOMPARE(read_file(dir.filePath("a.json")), fixture("createml_non_ascii.json"));
        CreateMLReader reader(dir.filePath("a.json"), "0001.jpg");
        QCOMPARE(reader.get_shapes().size(), 1);
        QCOMPARE(reader.get_shapes()[0].label, label);
        QVERIFY(reader.verified);
    }

    void reader_picks_its_image_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("verified");
        // A box of width and height 2 centred on (5, 5), so its corners lie at (4, 4) and (6, 6),
        // which the test checks for each box.
        const QByteArray box = "\"coordinates\": {\"x\": 5, \"y\": 5, \"width\": 2, \"height\": 2}";
        QTest::newRow("other image verified, this one not")
            << "[{\"image\": \"b.jpg\", \"verified\": true, \"annotations\": [{\"label\": \"b\", " + box +
                   "}]}, {\"image\": \"a.jpg\", \"verified\": false, \"annotations\": [{\"label\": \"a\", " + box +
                   "}]}]"
            << QStringList{"a"} << false;
        QTest::newRow("empty annotations, verified still applies")
            << QByteArray("[{\"image\": \"a.jpg\", \"verified\": true, \"annotations\": []}]") << QStringList{} << true;
        // Without the key the image counts as not verified, rather than as an error.
        QTest::newRow("no verified key") << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": []}]") << QStringList{}
                                         << false;
        QTest::newRow("several entries: boxes follow, first verified counts")
            << "[{\"image\": \"a.jpg\", \"verified\": true, \"annotations\": [{\"label\": \"1\", " + box +
                   "}]}, {\"image\": \"a.jpg\", \"verified\": false, \"annotations\": [{\"label\": \"2\", " + box +
                   "}, {\"label\": \"3\", " + box + "}]}]"
            << QStringList{"1", "2", "3"} << true;
        QTest::newRow("no entry for this image")
            << QByteArray("[{\"image\": \"b.jpg\", \"verified\": true, \"annotations\": []}]") << QStringList{}
            << false;
        // Entries of other images are not held to the full structure: one lacks its annotations
        // and one has a number for a name, and both are passed over.
        QTest::newRow("other entries may lack annotations")
            << QByteArray("[{\"image\": \"b.jpg\"}, {\"image\": 7}, {\"image\": \"a.jpg\", \"annotations\": []}]")
            << QStringList{} << false;
        QTest::newRow("empty list") << QByteArray("[]") << QStringList{} << false;
    }
    void reader_picks_its_image()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, labels);
        QFETCH(bool, verified);
        QTemporaryDir dir;
        CreateMLReader reader(written_file(dir.filePath("x.json"), content), "/images/a.jpg");
        QStringList read_labels;
        for (const ShapeRecord& record : reader.get_shapes()) {
            read_labels << record.label;
            // Every box in the table has the same coordinates, so only labels and order can differ
            // between the rows.
            QCOMPARE(record.points, corners(4, 4, 6, 6));
            QVERIFY(!record.difficult);
        }
        QCOMPARE(read_labels, labels);
        QCOMPARE(reader.verified, verified);
    }

    void undecodable_files_give_no_boxes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("truncated") << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": [");
        QTest::newRow("trailing comma") << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": []},]");
        // Python's json module accepts NaN, but it is not JSON, so the file counts as undecodable.
        QTest::newRow("NaN") << QByteArray("[{\"image\": \"a.jpg\", \"verified\": NaN, \"annotations\": []}]");
        // The byte 0xff cannot occur in UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("[{\"image\": \"a\xff.jpg\", \"annotations\": []}]");
        // Half of a surrogate pair stands for no character, so the escape is refused even though
        // it has the right form.
        QTest::newRow("lone surrogate escape") << QByteArray("[{\"image\": \"\\ud800\", \"annotations\": []}]");
        // The number is in a member that has nothing to do with boxes, yet it is beyond the range
        // of a double and so makes the whole text undecodable.
        QTest::newRow("number out of range")
            << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": [], \"n\": 1e999}]");
    }
    void undecodable_files_give_no_boxes()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        CreateMLReader reader(written_file(dir.filePath("x.json"), content), "a.jpg");
        QVERIFY(reader.get_shapes().isEmpty());
        QVERIFY(!reader.verified);
        // This flag tells such a file apart from a good one that simply has no entry for the
        // image; the empty shape list alone would look the same.
        QVERIFY(!reader.decoded);
    }

    void wrong_structure_is_an_error_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The rows from here on are valid JSON, so they pass decoding and fail on what the reader
        // expects to find: a list of objects, each with a text as image name.
        QTest::newRow("top level object") << QByteArray("{\"image\": \"a.jpg\", \"annotations\": []}");
        QTest::newRow("top level string") << QByteArray("\"a.jpg\"");
        QTest::newRow("entry not an object") << QByteArray("[[\"a.jpg\"]]");
        QTest::newRow("entry without image") << QByteArray("[{\"annotations\": []}]");
        QTest::newRow("no annotations") << QByteArray("[{\"image\": \"a.jpg\"}]");
        QTest::newRow("annotations not a list") << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": {}}]");
        QTest::newRow("annotation not an object") << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": [1]}]");
        QTest::newRow("no label") << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": [{\"coordinates\": {\"x\": "
                                                "1, \"y\": 1, \"width\": 1, \"height\": 1}}]}]");
        QTest::newRow("label not text") << QByteArray(
            "[{\"image\": \"a.jpg\", \"annotations\": [{\"label\": 3, \"coordinates\": {\"x\": 1, \"y\": 1, \"width\": "
            "1, \"height\": 1}}]}]");
        QTest::newRow("no coordinates") << QByteArray(
            "[{\"image\": \"a.jpg\", \"annotations\": [{\"label\": \"a\"}]}]");
        QTest::newRow("missing height") << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": [{\"label\": \"a\", "
                                                      "\"coordinates\": {\"x\": 1, \"y\": 1, \"width\": 1}}]}]");
        // Text is not converted to a number, even where it would be easy to do.
        QTest::newRow("coordinate as text")
            << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": [{\"label\": \"a\", \"coordinates\": {\"x\": "
                          "\"1\", \"y\": 1, \"width\": 1, \"height\": 1}}]}]");
        // A boolean must not slip through as 1.
        QTest::newRow("coordinate true") << QByteArray(
            "[{\"image\": \"a.jpg\", \"annotations\": [{\"label\": \"a\", \"coordinates\": {\"x\": true, \"y\": 1, "
            "\"width\": 1, \"height\": 1}}]}]");
        // Both numbers are finite, but the right edge would be 1.7e308 + 0.85e308 = 2.55e308,
        // above the largest double of about 1.8e308.
        QTest::newRow("corner beyond doubles")
            << QByteArray("[{\"image\": \"a.jpg\", \"annotations\": [{\"label\": \"a\", \"coordinates\": {\"x\": "
                          "1.7e308, \"y\": 1, \"width\": 1.7e308, \"height\": 1}}]}]");
        // The brackets balance, so this is valid JSON, and the depth alone must lead to
        // FormatError. A parser or destructor that recursed once per level could run out of stack
        // here.
        QTest::newRow("deep nesting") << QByteArray(100000, '[') + QByteArray(100000, ']');
    }
    void wrong_structure_is_an_error()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        // The constructor does the reading, so the error must come from there and no reader object
        // is left behind.
        QVERIFY_EXCEPTION_THROWN(CreateMLReader(written_file(dir.filePath("x.json"), content), "a.jpg"), FormatError);
    }

    void missing_file_is_an_error()
    {
        // A file that cannot be opened throws, unlike one that opens but cannot be decoded.
        QVERIFY_EXCEPTION_THROWN(CreateMLReader("/nonexistent/x.json", "a.jpg"), FormatError);
    }

    void writer_leaves_unusable_files_alone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("this is not JSON");
        // An existing empty file is refused like any other text that is not JSON, and not treated
        // as a new list.
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("object at the top") << QByteArray("{\"image\": \"a.jpg\"}");
        QTest::newRow("entry not an object") << QByteArray("[1, 2]");
        QTest::newRow("entry of another image without image name")
            << QByteArray("[{\"im:ge\": \"b.jpg\", \"annotations\": []}]");
        QTest::newRow("not UTF-8") << QByteArray("[\"\xff\"]");
        // The brackets balance here as well, so it is the depth that the writer has to refuse;
        // other_entries_survive_unchanged shows that 100 levels are still accepted.
        QTest::newRow("too deep") << QByteArray(1000, '[') + QByteArray(1000, ']');
    }
    void writer_leaves_unusable_files_alone()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = written_file(dir.filePath("a.json"), content);
        CreateMLWriter writer("a.jpg", {dragged("x", 1, 1, 2, 2)}, path);
        QVERIFY_EXCEPTION_THROWN(writer.write(), FormatError);
        // After the error the file must hold its old bytes, so the writer may not touch it before
        // the old content has been accepted.
        QCOMPARE(read_file(path), content);
    }

    void writer_refuses_boxes_json_cannot_hold_data()
    {
        QTest::addColumn<ShapeRecord>("shape");
        QTest::newRow("nan") << dragged("a", qQNaN(), 1, 2, 2);
        QTest::newRow("infinity") << dragged("a", 1, 1, 2, qInf());
        // Both corners are finite, but the width would be 1.7e308 + 1.7e308 = 3.4e308, which no
        // double can hold.
        QTest::newRow("width overflows") << dragged("a", -1.7e308, 1, 1.7e308, 2);
        ShapeRecord two_points;
        // A box needs four points; with two there is no rectangle to take a centre and size from.
        two_points.points = {QPointF(1, 1), QPointF(2, 2)};
        QTest::newRow("two points") << two_points;
    }
    void writer_refuses_boxes_json_cannot_hold()
    {
        QFETCH(ShapeRecord, shape);
        QTemporaryDir dir;
        CreateMLWriter writer("a.jpg", {shape}, dir.filePath("a.json"));
        QVERIFY_EXCEPTION_THROWN(writer.write(), FormatError);
        // The refusal must also come before a new file is created, so that no empty or
        // half-written one stays behind.
        QVERIFY(!QFile::exists(dir.filePath("a.json")));
    }

    void other_entries_survive_unchanged()
    {
        // Nested content, odd members and escapes of another image come back byte for byte.
        QByteArray nested = "0";
        // Wraps a zero in 100 pairs of brackets, deep enough to be unusual but within what the
        // writer accepts.
        for (int i = 0; i < 100; ++i)
            nested = "[" + nested + "]";
        // The members are picked because a careless rewrite would change them.
        // 18446744073709551615 is the largest unsigned 64-bit number and would lose digits as a
        // double, "1e-07" keeps its two-digit exponent, 123456789012345.0 keeps its ".0", and the
        // control characters keep their escapes. They are already in the writer's own form, so
        // reading and writing must give the same text.
        const QByteArray other =
            "{\"image\": \"b.jpg\", \"x\": " + nested +
            ", \"s\": \"\\u0000\\u001f\\u007f\\\\\\b\\f\\t\\u00e9\", \"i\": -12, \"u\": 18446744073709551615, "
            "\"f\": [0.1, 1e-07, 123456789012345.0, 1.2345678901234568e+16, -1e+300], \"e\": {}, \"b\": false}";
        QTemporaryDir dir;
        const QString path = written_file(dir.filePath("a.json"), "[" + other + "]");
        CreateMLWriter("a.jpg", {}, path).write();
        QCOMPARE(read_file(path), "[" + other + ", {\"image\": \"a.jpg\", \"verified\": false, \"annotations\": []}]");
    }

    void create_ml_round_trip_through_the_format()
    {
        QTemporaryDir dir;
        QList<ShapeRecord> shapes;
        // The fixed seed gives the same random numbers in every run, so a failure can be repeated.
        QRandomGenerator random(7);
        for (int i = 0; i < 200; ++i)
            shapes << dragged(QStringLiteral("l%1").arg(i), random.generateDouble() * 1000,
                              random.generateDouble() * 800, random.generateDouble() * 1000,
                              random.generateDouble() * 800);
        QStringList classes;
        // Goes through the registry's format object, as a caller that knows only the id would. The
        // image is null, which works because CreateML stores pixels and needs no image size.
        FormatRegistry::instance()
            .by_id("CreateML")
            ->write(dir.filePath("a.json"), {"/d/a.png", QImage()}, shapes, false, classes);
        const QList<ShapeRecord> read = CreateMLReader(dir.filePath("a.json"), "/d/a.png").get_shapes();
        QCOMPARE(read.size(), shapes.size());
        for (int i = 0; i < shapes.size(); ++i) {
            // The random corners can lie either way round, so points 0 and 2 are sorted into
            // smallest and largest before comparing; the reader returns the points from the top
            // left corner on.
            const QPointF a = shapes[i].points[0];
            const QPointF c = shapes[i].points[2];
            const QVector<QPointF> expected = corners(std::min(a.x(), c.x()), std::min(a.y(), c.y()),
                                                      std::max(a.x(), c.x()), std::max(a.y(), c.y()));
            for (int k = 0; k < 4; ++k) {
                // Centre and size lose at most a rounding step on the way back.
                QVERIFY(std::abs(read[i].points[k].x() - expected[k].x()) < 1e-9);
                QVERIFY(std::abs(read[i].points[k].y() - expected[k].y()) < 1e-9);
            }
        }
    }

    // The number form is compared with Python's json module on tricky and random doubles.
    void numbers_match_the_reference_form()
    {
        // Python changes to exponents below 0.0001 and from 1e16 on, so the list has values on
        // both sides of each limit, such as 9.999999999999999e-05 and 9999999999999998.0. The
        // others include negative zero and the smallest and largest doubles.
        QVector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  100.0,
                                  60.5,
                                  0.1,
                                  0.0001,
                                  0.00011,
                                  9.999999999999999e-05,
                                  1e-05,
                                  1e15,
                                  1e16,
                                  9999999999999998.0,
                                  1.0000000000000002e16,
                                  123456789012345.67,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  -1.5e-7,
                                  3.14159,
                                  1e22,
                                  1e21,
                                  0.3,
                                  2.0 / 3.0,
                                  4.35,
                                  0.000123};
        QRandomGenerator random(20240607);
        while (values.size() < 20000) {
            // Random bit patterns reach every exponent, including the tiny subnormal numbers.
            // Infinities and NaN are dropped, because JSON has no form for them.
            const quint64 bits = random.generate64();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            if (std::isfinite(value))
                values << value;
            // Values of everyday magnitudes and of the switch-over points, too.
            values << (random.bounded(2000000) - 1000000) / std::pow(10.0, random.bounded(12))
                   << random.generateDouble() * std::pow(10.0, random.bounded(-8, 20));
        }
        QByteArray input;
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (double value : values) {
            quint64 bits;
            std::memcpy(&bits, &value, sizeof bits);
            // Each value goes to Python as its 64 bits in hexadecimal, so both sides format
            // exactly the same double. Sending decimal text would rely on the very conversion
            // under test.
            input += QByteArray::number(bits, 16) + '\n';
            array.push_back(value);
        }
        // The script packs and unpacks with the same byte order, so the result does not depend on
        // the machine. json.dumps then writes the whole list in one go, and its ", " between items
        // is part of what is compared.
        const QByteArray expected = run_python(
            "import sys, json, struct\n"
            "v = [struct.unpack('<d', struct.pack('<Q', int(l, 16)))[0] for l in sys.stdin.read().split()]\n"
            "sys.stdout.write(json.dumps(v))\n",
            input);
        // Only a missing python3 gives null; a failed run goes on to the comparison.
        if (expected.isNull())
            QSKIP("python3 is not available");
        QCOMPARE(QByteArray::fromStdString(to_createml_json(array)), expected);
    }

    void strings_match_the_reference_form()
    {
        QRandomGenerator random(99);
        QByteArray input;
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        // Characters where the escaping or the encoding changes: control characters with and
        // without a short escape, quote and backslash, the last and first values of each UTF-8
        // length (0x7f and 0x80, 0x7ff and 0x800, 0xffff and 0x10000), and the neighbours of the
        // surrogate range.
        const QVector<uint> interesting = {0,      1,      8,      9,      10,     12,      13,      0x1f,    ' ',
                                           '"',    '\\',   '/',    0x7e,   0x7f,   0x80,    0xe9,    0x7ff,   0x800,
                                           0xd7ff, 0xe000, 0xfeff, 0xfffd, 0xffff, 0x10000, 0x1f415, 0x10ffff};
        for (int s = 0; s < 3000; ++s) {
            std::u32string text;
            // Lengths run from 0 to 11, so empty strings are part of the test.
            const int length = random.bounded(12);
            for (int i = 0; i < length; ++i) {
                uint cp;
                // A uniform choice over all of Unicode would hardly ever hit ASCII, so the draw
                // first picks one of four groups: the list above, ASCII, everything up to 0xffff,
                // and the planes beyond.
                switch (random.bounded(4)) {
                case 0:
                    cp = interesting[random.bounded(interesting.size())];
                    break;
                case 1:
                    cp = random.bounded(0x80u);
                    break;
                case 2:
                    cp = random.bounded(0x10000u);
                    break;
                default:
                    cp = random.bounded(0x10000u, 0x110000u);
                    break;
                }
                // Surrogates are not characters and have no UTF-8 form, so a draw from that range
                // is replaced.
                if (cp >= 0xd800 && cp <= 0xdfff)
                    cp = 'x';
                text.push_back(static_cast<char32_t>(cp));
            }
            const QByteArray utf8 = QString::fromUcs4(text.data(), static_cast<int>(text.size())).toUtf8();
            // Hexadecimal keeps newlines and null bytes inside a string from breaking the
            // one-string-per-line input.
            input += utf8.toHex() + '\n';
            array.push_back(utf8.toStdString());
        }
        // The input is split at newlines and only the piece after the last one is dropped.
        // Splitting at whitespace, as the number test does, would lose the empty strings and shift
        // everything after them.
        const QByteArray expected = run_python(
            "import sys, json\n"
            "v = [bytes.fromhex(l).decode('utf-8') for l in sys.stdin.read().split('\\n')[:-1]]\n"
            "sys.stdout.write(json.dumps(v))\n",
            input);
        if (expected.isNull())
            QSKIP("python3 is not available");
        QCOMPARE(QByteArray::fromStdString(to_createml_json(array)), expected);
    }
};

BW_TEST_MAIN(TestFormatsCreateMl)
#include "test_formats_createml.moc"

/*
 * Checks the annotation formats through one shared interface: looking a format up, turning corner
 * points into whole-number boxes, gathering facts about an image, and saving and reading files.
 * Most tests fetch a format from the registry by id, write into a temporary folder and compare the
 * bytes, the boxes or the reported error. Saving takes the caller's class list by reference, so
 * several tests look at that list afterwards as well as at the files. Failures travel two ways: a
 * save throws `FormatError`, while a read hands its problems back inside the result.
 */
#include "support/test_main.h"
#include "support/box_corners.h"
#include "support/file_helpers.h"

#include "formats/format_registry.h"
#include "formats/pascal_voc_io.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using bw_test::box;
using bw_test::read_file;
using bw_test::written_file;

namespace {

// Colours the window gives boxes: no format stores them, so they change nothing written.
const QColor LINE(0, 255, 0, 128);
const QColor FILL(255, 0, 0, 128);

// The 32-bit default stores separate red, green and blue even for a grey colour, which lets the
// depth tests tell grey pixels apart from a grey storage format.
QImage filled_image(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// An unknown id stops the whole test program through `qFatal`, so callers can use the reference
// without a check. Tests that fetch a column named `format` have a local variable hiding this
// function and must call it as `::format`.
const AnnotationFormat& format(const QString& id)
{
    const AnnotationFormat* found = FormatRegistry::instance().by_id(id);
    if (!found)
        qFatal("no format %s", qPrintable(id));
    return *found;
}

QStringList ids(const QList<const AnnotationFormat*>& formats)
{
    QStringList out;
    for (const AnnotationFormat* f : formats)
        out << f->id();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in `_data` is not run as a test
// itself: it supplies the rows for the slot of the same name without that ending, which then runs
// once per row and reads the columns with `QFETCH`, so column names and types must match on both
// sides.
class TestFormatsRegistry : public QObject {
    Q_OBJECT

private slots:
    void registry_lists_the_formats_in_lookup_and_cycle_order()
    {
        const FormatRegistry& registry = FormatRegistry::instance();
        QCOMPARE(ids(registry.all()), (QStringList{"PascalVOC", "YOLO", "CreateML"}));
        QCOMPARE(registry.default_format().id(), QString("PascalVOC"));
        // Ctrl+Y: each format to the next, the last back to the first.
        QStringList cycle;
        const AnnotationFormat* current = &registry.default_format();
        // Four steps over three formats, so the last one shows the wrap. The starting format is
        // not recorded, only what `next` returns: PascalVOC gives YOLO, then CreateML, then
        // PascalVOC, then YOLO again.
        for (int i = 0; i < 4; ++i) {
            current = &registry.next(*current);
            cycle << current->id();
        }
        QCOMPARE(cycle, (QStringList{"YOLO", "CreateML", "PascalVOC", "YOLO"}));
        QVERIFY(!registry.by_id("Other"));
        QVERIFY(!registry.by_id("yolo")); // ids are exact
        // The stored values run from 1 to 3, so 0 and 4 are the nearest numbers on either side.
        // Both must give null rather than some fallback format, as a number read from outside
        // could be either.
        QVERIFY(!registry.by_stored_value(static_cast<LabelFileFormat>(0)));
        QVERIFY(!registry.by_stored_value(static_cast<LabelFileFormat>(4)));
    }

    // What a user sees and the settings file holds of each format.
    void format_facts_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("icon");
        // The numbers are spelled out here instead of being taken from the enum, so renumbering
        // the enum fails this test rather than silently changing what an already stored value
        // means.
        QTest::addColumn<int>("stored");
        QTest::newRow("voc") << "PascalVOC"
                             << "PascalVOC"
                             << ".xml"
                             << "format_voc" << 1;
        QTest::newRow("yolo") << "YOLO"
                              << "YOLO"
                              << ".txt"
                              << "format_yolo" << 2;
        QTest::newRow("createml") << "CreateML"
                                  << "CreateML"
                                  << ".json"
                                  << "format_createml" << 3;
    }
    void format_facts()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        QFETCH(QString, icon);
        QFETCH(int, stored);
        const FormatRegistry& registry = FormatRegistry::instance();
        const AnnotationFormat& f = format(id);
        QCOMPARE(f.display_name(), name);
        QCOMPARE(f.suffix(), suffix);
        QCOMPARE(f.icon_name(), icon);
        QCOMPARE(f.scope(), FormatScope::PerImage);
        QCOMPARE(static_cast<int>(f.stored_value()), stored);
        // Addresses are compared, not contents: a lookup by stored value or by file must return
        // the very object that the lookup by id returned.
        QCOMPARE(registry.by_stored_value(static_cast<LabelFileFormat>(stored)), &f);
        QCOMPARE(registry.for_file("/d/photo" + suffix), &f);
        QCOMPARE(registry.for_file("/d/photo" + suffix.toUpper()), &f);
        QCOMPARE(f.with_suffix("/d/photo"), "/d/photo" + suffix);
        // A path that already ends in the suffix, in whatever case, comes back unchanged:
        // `/d/photo.XML` does not become `/d/photo.XML.xml`.
        QCOMPARE(f.with_suffix("/d/photo" + suffix.toUpper()), "/d/photo" + suffix.toUpper());
        // A foreign extension is kept and the suffix goes after it, so `/d/photo.png` becomes
        // `/d/photo.png.xml` and not `/d/photo.xml`.
        QCOMPARE(f.with_suffix("/d/photo.png"), "/d/photo.png" + suffix);
    }

    void unknown_suffix_has_no_format_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("image") << "/d/photo.png";
        QTest::newRow("no extension") << "/d/xml";
        // A dot that starts the file name does not start an extension, so `.json` is a name
        // without one. The next row makes the same point for folders: a dot in a folder name must
        // not count for the file.
        QTest::newRow("hidden file named like a suffix") << "/d/.json";
        QTest::newRow("suffix only in the folder") << "/d.txt/photo";
        QTest::newRow("suffix before the last extension") << "/d/photo.xml.bak";
    }
    void unknown_suffix_has_no_format()
    {
        QFETCH(QString, path);
        // Null is the normal answer for a file that belongs to no format, so callers of `for_file`
        // have to check for it.
        QCOMPARE(FormatRegistry::instance().for_file(path), nullptr);
    }

    // The expected values are in the order x minimum, y minimum, x maximum, y maximum. In the
    // first row the smallest x, 0.4, is below 1 and becomes 1; the smallest y, 10.9, is cut to 10;
    // the largest x and y, 99.6 and 50.2, are cut to 99 and 50.
    void convert_points_to_bnd_box_data()
    {
        QTest::addColumn<QVector<QPointF>>("points");
        QTest::addColumn<QVector<int>>("expected");
        QTest::newRow("worked example: minima raised to 1, all truncated")
            << QVector<QPointF>{{0.4, 10.9}, {99.6, 10.9}, {99.6, 50.2}, {0.4, 50.2}} << QVector<int>{1, 10, 99, 50};
        QTest::newRow("corner at the origin")
            << QVector<QPointF>{{0.0, 0.0}, {20.0, 0.0}, {20.0, 30.0}, {0.0, 30.0}} << QVector<int>{1, 1, 20, 30};
        QTest::newRow("both x edges truncated: left moves out, right moves in")
            << QVector<QPointF>{{10.9, 5.0}, {20.9, 5.0}, {20.9, 9.0}, {10.9, 9.0}} << QVector<int>{10, 5, 20, 9};
        // Here the first point is the bottom right corner, so the result has to come from the
        // smallest and largest coordinates and not from the position of a point in the list.
        QTest::newRow("points in dragged-up-left order")
            << QVector<QPointF>{{80.5, 70.5}, {30.2, 70.5}, {30.2, 40.7}, {80.5, 40.7}} << QVector<int>{30, 40, 80, 70};
        QTest::newRow("negative minima become 1, maxima untouched")
            << QVector<QPointF>{{-5.0, -7.5}, {0.5, -7.5}, {0.5, 0.5}, {-5.0, 0.5}} << QVector<int>{1, 1, 0, 0};
        // Truncation drops the fraction, so -3.7 gives -3, where rounding down would give -4. Only
        // minima are raised to 1; a maximum may stay negative.
        QTest::newRow("negative maximum truncates toward zero")
            << QVector<QPointF>{{-9.0, 3.0}, {-3.7, 3.0}, {-3.7, 4.0}, {-9.0, 4.0}} << QVector<int>{1, 3, -3, 4};
    }
    void convert_points_to_bnd_box()
    {
        QFETCH(QVector<QPointF>, points);
        QFETCH(QVector<int>, expected);
        // The leading `::` is needed because this slot has the same name as the function under
        // test and would hide it inside the class. The array is copied into a `QVector` so that it
        // can be compared with the fetched column.
        const std::array<int, 4> box = ::convert_points_to_bnd_box(points);
        QCOMPARE((QVector<int>{box[0], box[1], box[2], box[3]}), expected);
    }

    // None of these can be turned into four integers: an empty list has no minimum, and converting
    // a value that is not finite or does not fit to `int` is undefined in C++. The function must
    // therefore throw before it converts.
    void convert_points_rejects_unusable_points_data()
    {
        QTest::addColumn<QVector<QPointF>>("points");
        QTest::newRow("no points") << QVector<QPointF>{};
        QTest::newRow("nan") << QVector<QPointF>{{1, 1}, {qQNaN(), 4}};
        QTest::newRow("infinity") << QVector<QPointF>{{1, 1}, {qInf(), 4}};
        // 1e12 is finite but far above 2147483647, the largest 32-bit `int`, so a check for finite
        // values alone would let it through.
        QTest::newRow("beyond int") << QVector<QPointF>{{1, 1}, {1e12, 4}};
    }
    void convert_points_rejects_unusable_points()
    {
        QFETCH(QVector<QPointF>, points);
        QVERIFY_EXCEPTION_THROWN(::convert_points_to_bnd_box(points), FormatError);
    }

    void is_label_file_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("xml while VOC") << ".xml"
                                       << "/a/photo.xml" << true;
        QTest::newRow("capital XML while VOC") << ".xml"
                                               << "/a/photo.XML" << true;
        QTest::newRow("xml while YOLO") << ".txt"
                                        << "/a/photo.xml" << false;
        QTest::newRow("txt while YOLO") << ".txt"
                                        << "/a/photo.txt" << true;
        QTest::newRow("json while CreateML") << ".json"
                                             << "photo.Json" << true;
        QTest::newRow("hidden file has no extension") << ".xml"
                                                      << "/a/.xml" << false;
        // In `..xml` both dots are leading ones, so there is no extension. In `.b.xml` of the next
        // row a letter stands between them, so the second dot does start one.
        QTest::newRow("leading dots do not start it") << ".xml"
                                                      << "/a/..xml" << false;
        QTest::newRow("hidden file with extension") << ".xml"
                                                    << "/a/.b.xml" << true;
        QTest::newRow("only the last extension") << ".xml"
                                                 << "/a/b.xml.jpg" << false;
        QTest::newRow("dot in folder only") << ".xml"
                                            << "/a.xml/photo" << false;
        QTest::newRow("no extension") << ".xml"
                                      << "xml" << false;
    }
    void is_label_file()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, path);
        QFETCH(bool, expected);
        // The `x` in front matters: a bare `.xml` counts as a hidden file without an extension,
        // and `for_file` would return null. The result is used without a check, so the suffix
        // column may hold only suffixes of registered formats.
        QCOMPARE(FormatRegistry::instance().for_file("x" + suffix)->matches(path), expected);
    }

    void image_facts_names_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::newRow("usual") << "/data/set1/img/0001.jpg"
                               << "img"
                               << "0001.jpg";
        QTest::newRow("root") << "/0001.jpg"
                              << ""
                              << "0001.jpg";
        // The empty part between two separators must not be taken for the folder name; the folder
        // is still `img`.
        QTest::newRow("doubled separator") << "/data/img//0001.jpg"
                                           << "img"
                                           << "0001.jpg";
        QTest::newRow("dots and spaces") << "/d/my set/a.b.jpeg"
                                         << "my set"
                                         << "a.b.jpeg";
    }
    void image_facts_names()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        const ImageFacts facts = image_facts({path, filled_image(3, 2, Qt::red)});
        QCOMPARE(facts.folder_name, folder);
        QCOMPARE(facts.file_name, file);
        // The size is listed as height, width, depth. The image is 3 wide and 2 high, and red
        // counts as colour, which gives 2, 3, 3. Unequal sides make a swap of the first two
        // visible.
        QCOMPARE(facts.img_size, (QVector<int>{2, 3, 3}));
    }

    void image_facts_depth_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("depth");
        QTest::newRow("colour pixels") << filled_image(4, 4, QColor(10, 20, 30)) << 3;
        // Depth follows the pixels and not the storage format: this image is stored in 32 bits,
        // but red, green and blue are equal in every pixel, so the depth is 1.
        QTest::newRow("grey pixels in a colour image") << filled_image(4, 4, QColor(77, 77, 77)) << 1;
        QTest::newRow("grey format") << filled_image(4, 4, QColor(9, 9, 9), QImage::Format_Grayscale8) << 1;
        QImage mixed = filled_image(4, 4, QColor(50, 50, 50));
        // Only the last pixel of the 4 x 4 image differs, and only by one step of green. A check
        // that samples some pixels, stops early or allows a tolerance would wrongly report depth
        // 1.
        mixed.setPixelColor(3, 3, QColor(50, 51, 50));
        QTest::newRow("one coloured pixel") << mixed << 3;
    }
    void image_facts_depth()
    {
        QFETCH(QImage, image);
        QFETCH(int, depth);
        QCOMPARE(image_facts({"/x/y.png", image}).img_size.value(2), depth);
    }

    void grey_colour_jpeg_is_loaded_from_its_path_with_depth_1()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("grey.jpg");
        QVERIFY(filled_image(16, 8, QColor(128, 128, 128)).save(path, "JPEG"));
        QImage reloaded(path);
        QVERIFY(!reloaded.isNull());
        // Confirms that the test proves something: were the file loaded in a grey or indexed
        // format, depth 1 could come from the format alone, without a look at the pixels.
        QVERIFY(reloaded.format() != QImage::Format_Grayscale8 && reloaded.format() != QImage::Format_Indexed8);
        // A null image makes `image_facts` load the file from the path. The saved picture is 16
        // wide and 8 high, hence 8, 16, 1.
        QCOMPARE(image_facts({path, QImage()}).img_size, (QVector<int>{8, 16, 1}));
    }

    void missing_image_gives_zero_size()
    {
        // With neither pixels nor a readable file the call still returns, with height and width 0,
        // instead of throwing. The depth is left unchecked for this case.
        const ImageFacts facts = image_facts({"/nonexistent/x.png", QImage()});
        QCOMPARE(facts.img_size.value(0), 0);
        QCOMPARE(facts.img_size.value(1), 0);
    }

    void pascal_voc_save_is_byte_exact()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("0001.xml");
        QStringList classes;
        format("PascalVOC")
            .write(
                target, {"/data/set1/img/0001.jpg", filled_image(640, 480, Qt::blue)},
                {box("dog", 0.0, 0.0, 50.5, 60.2, false, LINE, FILL), box("cat", 5, 5, 55.5, 65.2, true, LINE, FILL)},
                false, classes);
        // Comparing raw bytes also pins indentation, element order and line ends, so any change to
        // the writer's layout needs the fixture changed with it.
        QCOMPARE(read_file(target), read_file(BW_FIXTURES_DIR "/formats/voc_two_boxes.xml"));
        // Pascal VOC writes each label by name, so it must leave the caller's class list alone.
        QVERIFY(classes.isEmpty());
    }

    // The verified mark goes into the file and comes back out of it, in every format that
    // keeps one.
    void verified_mark_round_trips_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("kept");
        QTest::newRow("voc") << "PascalVOC" << true;
        QTest::newRow("yolo has no mark") << "YOLO" << false;
        QTest::newRow("createml") << "CreateML" << true;
    }
    void verified_mark_round_trips()
    {
        QFETCH(QString, id);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const AnnotationFormat& f = format(id);
        const AnnotatedImage image{dir.filePath("a.png"), filled_image(20, 20, Qt::red)};
        const QString target = dir.filePath("a" + f.suffix());
        QStringList classes;
        // Both saves go to the same target, marked first and unmarked second, so a mark left over
        // from the earlier file would show up in the second read.
        for (const bool verified : {true, false}) {
            f.write(target, image, {box("a", 2, 2, 10, 10, false, LINE, FILL)}, verified, classes);
            const ReadResult result = f.read(target, image);
            QVERIFY(result.complete);
            // For a format that keeps the mark this expects true and then false. For YOLO `kept`
            // is false, so both reads must report an unverified file, still complete and with its
            // one box.
            QCOMPARE(result.verified, verified && kept);
            QCOMPARE(result.boxes.size(), 1);
        }
    }

    void yolo_save_extends_the_callers_class_list()
    {
        QTemporaryDir dir;
        QStringList classes{"person", "car"};
        format("YOLO").write(
            dir.filePath("a.txt"), {"/d/a.png", filled_image(20, 20, Qt::red)},
            {box("car", 1, 1, 10, 10, false, LINE, FILL), box("bird", 1, 1, 10, 10, false, LINE, FILL)}, false,
            classes);
        // `car` is already in the list at index 1 and is not added again; `bird` is new and goes
        // to the end as index 2. Existing names must keep their places, since label files refer to
        // classes by index.
        QCOMPARE(classes, (QStringList{"person", "car", "bird"}));
        QCOMPARE(read_file(dir.filePath("classes.txt")), QByteArray("person\ncar\nbird\n"));
        // The first box is a `car`, so its line starts with 1, the position in the caller's list
        // and not the order in which labels appear in this image.
        QCOMPARE(read_file(dir.filePath("a.txt")).left(2), QByteArray("1 "));
    }

    void create_ml_save_takes_the_raw_points()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("0001.json");
        QStringList classes;
        // The image is null on purpose: this save has to work from the corner points alone,
        // without knowing the image size.
        format("CreateML")
            .write(target, {"/data/set1/img/0001.jpg", QImage()},
                   {box("dog", 10.5, 20.0, 110.5, 70.0, false, LINE, FILL)}, false, classes);
        QCOMPARE(read_file(target), read_file(BW_FIXTURES_DIR "/formats/createml_one_box.json"));
    }

    // Each save must fail with the one error, naming the target, and leave the earlier
    // file untouched.
    void failed_saves_raise_and_keep_the_old_file_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("image_width");
        // The escape takes all three hex digits after the `x`, so the label is `a` followed by the
        // character 0x1B, a control character that XML 1.0 cannot hold.
        QTest::newRow("VOC label XML cannot hold") << "PascalVOC" << QString("a\x01b") << 20;
        // YOLO stores positions as fractions of the image size, which cannot be worked out for a
        // width of 0. The test body turns that width into a null image.
        QTest::newRow("YOLO zero-width image") << "YOLO"
                                               << "a" << 0;
        // The class list holds one name per line, so this label would be read back as two classes
        // and shift the index of every class after it.
        QTest::newRow("YOLO label with line break") << "YOLO"
                                                    << "two\nclasses" << 20;
        QTest::newRow("YOLO empty label") << "YOLO"
                                          << "" << 20;
        // The label `inf` is a signal to the test body, which then makes the x of the second
        // corner infinite. The label itself is harmless.
        QTest::newRow("CreateML infinite point") << "CreateML"
                                                 << "inf" << 20;
        QTest::newRow("VOC infinite point") << "PascalVOC"
                                            << "inf" << 20;
    }
    void failed_saves_raise_and_keep_the_old_file()
    {
        QFETCH(QString, format);
        QFETCH(QString, label);
        QFETCH(int, image_width);
        QTemporaryDir dir;
        const QString target = dir.filePath("a" + ::format(format).suffix());
        const QByteArray old_content("old annotation\n");
        const QByteArray old_classes("keep\n");
        written_file(target, old_content);
        written_file(dir.filePath("classes.txt"), old_classes);

        // The list starts with a name that none of the rows use, so a save that added the new
        // label before it failed would leave a visible trace.
        QStringList classes{"x"};
        const QImage image = image_width > 0 ? filled_image(image_width, 20, Qt::red) : QImage();
        ShapeRecord shape = box(label, 1, 1, 5, 5, false, LINE, FILL);
        if (label == "inf")
            shape.points[1].setX(qInf());
        try {
            ::format(format).write(target, {"/d/a.png", image}, {shape}, false, classes);
            // Reached only if the save returned normally; `QFAIL` then ends the test as failed.
            QFAIL("no error raised");
        } catch (const FormatError& error) {
            QCOMPARE(error.file(), target);
            QVERIFY(!error.reason().isEmpty());
        }
        QCOMPARE(read_file(target), old_content);
        // The class list on disk is a second file that a YOLO save writes, so it must survive a
        // failed save just as the label file does. The other formats get the same check.
        QCOMPARE(read_file(dir.filePath("classes.txt")), old_classes);
        QCOMPARE(classes, QStringList{"x"});
    }

    void unwritable_target_raises_the_format_error_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("voc") << "PascalVOC";
        QTest::newRow("yolo") << "YOLO";
        QTest::newRow("createml") << "CreateML";
    }
    void unwritable_target_raises_the_format_error()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        // A folder that does not exist cannot receive the file.
        const QString target = dir.filePath("missing/folder/a.out");
        QStringList classes;
        try {
            ::format(format).write(target, {"/d/a.png", filled_image(10, 10, Qt::red)},
                                   {box("a", 1, 1, 5, 5, false, LINE, FILL)}, false, classes);
            QFAIL("no error raised");
        } catch (const FormatError& error) {
            // Only the folder is looked for, not the full target, so the test accepts an error
            // that names another file in that folder.
            QVERIFY(error.file().contains(QStringLiteral("missing/folder")));
            QVERIFY(error.reason().contains(QStringLiteral("missing/folder")));
        }
        QVERIFY(!QFile::exists(target));
    }

    // Reading through the one interface: every fault comes back in the result, as the one
    // error naming the file, and never as an exception. Pascal VOC keeps the boxes before
    // the fault; the others give none.
    void read_reports_faults_in_the_result_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("reason");
        const QByteArray object = "<object><name>a</name><bndbox><xmin>1</xmin><ymin>1</ymin><xmax>5</xmax>"
                                  "<ymax>5</ymax></bndbox></object>";
        QTest::newRow("voc whole") << "PascalVOC"
                                   << "<annotation><filename>a.png</filename>" + object + "</annotation>" << 1 << "";
        // The first two objects are whole and the third has a name but no `bndbox`, so reading
        // stops there: two boxes come back together with one problem.
        QTest::newRow("voc third box broken") << "PascalVOC"
                                              << "<annotation><filename>a.png</filename>" + object + object +
                                                     "<object><name>c</name></object></annotation>"
                                              << 2 << "is not a readable Pascal VOC file";
        QTest::newRow("voc not XML") << "PascalVOC" << QByteArray("not xml") << 0
                                     << "is not a readable Pascal VOC file";
        QTest::newRow("voc missing") << "PascalVOC" << QByteArray() << 0 << "is not a readable Pascal VOC file";
        QTest::newRow("yolo whole") << "YOLO" << QByteArray("0 0.5 0.5 0.2 0.2\n1 0.5 0.5 0.2 0.2\n") << 2 << "";
        QTest::newRow("yolo class outside the list")
            << "YOLO" << QByteArray("0 0.5 0.5 0.2 0.2\n7 0.5 0.5 0.2 0.2\n") << 0
            << "line 2: class index 7 is not in the class list of 2 names";
        QTest::newRow("yolo missing") << "YOLO" << QByteArray() << 0 << "Cannot read";
        const QByteArray entry = "{\"image\": \"a.png\", \"annotations\": [{\"label\": \"a\", \"coordinates\": "
                                 "{\"x\": 5, \"y\": 5, \"width\": 2, \"height\": 2}}]}";
        QTest::newRow("createml whole") << "CreateML"
                                        << "[" + entry + "]" << 1 << "";
        QTest::newRow("createml not JSON") << "CreateML" << QByteArray("[{") << 0 << "is not valid JSON";
        // Valid JSON, but an object where a list is required, so the fault is in the structure and
        // gets a different message from broken JSON.
        QTest::newRow("createml wrong structure")
            << "CreateML" << QByteArray("{\"image\": \"a.png\"}") << 0 << "the top level is not a list of images";
        QTest::newRow("createml missing") << "CreateML" << QByteArray() << 0 << "Cannot read";
    }
    void read_reports_faults_in_the_result()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, content);
        QFETCH(int, boxes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const AnnotationFormat& f = ::format(format);
        // Written for every format, though the YOLO rows are the ones that need it: it makes 0 and
        // 1 the valid class indexes.
        written_file(dir.filePath("classes.txt"), "a\nb\n");
        const QString path = dir.filePath("a" + f.suffix());
        // A default `QByteArray` is null, which here means that the file is not created. An empty
        // but non-null content would create an empty file, so the test must be `isNull` and not
        // `isEmpty`.
        if (!content.isNull())
            written_file(path, content);
        const ReadResult result = f.read(path, {dir.filePath("a.png"), filled_image(10, 10, Qt::red)});
        QCOMPARE(result.boxes.size(), boxes);
        // An empty reason marks the rows that should succeed. `complete` must be true for exactly
        // those, even though a broken Pascal VOC file may still give some boxes.
        QCOMPARE(result.complete, reason.isEmpty());
        if (reason.isEmpty()) {
            QVERIFY(result.problems.isEmpty());
            return;
        }
        QCOMPARE(result.problems.size(), 1);
        QCOMPARE(result.problems.first().file(), path);
        QVERIFY2(result.problems.first().reason().contains(reason), qPrintable(result.problems.first().reason()));
        // The path must appear in the reason text too, not just in `file()`, so that the message
        // makes sense when shown by itself.
        QVERIFY(result.problems.first().reason().contains(path));
    }
};

BW_TEST_MAIN(TestFormatsRegistry)
#include "test_formats_registry.moc"

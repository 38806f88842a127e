/*
 * Checks saving annotations through LabelFile as Pascal VOC, YOLO and CreateML, and the helpers
 * around it: turning points into a whole-number box, telling label files by extension, and working
 * out folder, name and size of an image. The extension in force is a static member shared by all
 * tests, so it is reset before each one. Saves go to a temporary folder and the bytes are read
 * back and compared with a fixture or a literal. A save that fails must throw LabelFileError and
 * leave earlier files and the caller's class list as they were.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "formats/label_file.h"
#include "formats/pascal_voc_io.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using bw_test::read_file;

namespace {

// Corners run top-left, top-right, bottom-right, bottom-left. Index 1 is thus the top-right
// corner, which the failing CreateML case below relies on having an x to spoil.
SavedShape box(const QString& label, double x1, double y1, double x2, double y2, bool difficult = false)
{
    SavedShape shape;
    shape.label = label;
    shape.points = {QPointF(x1, y1), QPointF(x2, y1), QPointF(x2, y2), QPointF(x1, y2)};
    shape.difficult = difficult;
    shape.line_color = QColor(0, 255, 0, 128);
    shape.fill_color = QColor(255, 0, 0, 128);
    return shape;
}

// A new QImage has uninitialised pixels, so the fill is needed for a steady result. The default
// format stores colour even when the fill is grey, which the depth tests use.
QImage filled_image(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

} // namespace

class TestLabelFile : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. Tests that switch the
    // extension can therefore leave it changed.
    void init() { LabelFile::suffix = QStringLiteral(".xml"); }

    void convert_points_to_bnd_box_data()
    {
        QTest::addColumn<QVector<QPointF>>("points");
        // In the order xmin, ymin, xmax, ymax.
        QTest::addColumn<QVector<int>>("expected");
        // x runs from 0.4 to 99.6: the minimum is below 1 and becomes 1, the maximum is cut to 99.
        // y runs from 10.9 to 50.2 and gives 10 and 50.
        QTest::newRow("worked example: minima raised to 1, all truncated")
            << QVector<QPointF>{{0.4, 10.9}, {99.6, 10.9}, {99.6, 50.2}, {0.4, 50.2}} << QVector<int>{1, 10, 99, 50};
        QTest::newRow("corner at the origin")
            << QVector<QPointF>{{0.0, 0.0}, {20.0, 0.0}, {20.0, 30.0}, {0.0, 30.0}} << QVector<int>{1, 1, 20, 30};
        QTest::newRow("both x edges truncated: left moves out, right moves in")
            << QVector<QPointF>{{10.9, 5.0}, {20.9, 5.0}, {20.9, 9.0}, {10.9, 9.0}} << QVector<int>{10, 5, 20, 9};
        // The first point is the bottom-right corner here, so the box has to come from the
        // smallest and largest values and not from fixed positions in the list.
        QTest::newRow("points in dragged-up-left order")
            << QVector<QPointF>{{80.5, 70.5}, {30.2, 70.5}, {30.2, 40.7}, {80.5, 40.7}} << QVector<int>{30, 40, 80, 70};
        // The floor of 1 applies to the minima alone: the maxima 0.5 are cut to 0, and the result
        // has its maximum below its minimum. Callers cannot count on an ordered box.
        QTest::newRow("negative minima become 1, maxima untouched")
            << QVector<QPointF>{{-5.0, -7.5}, {0.5, -7.5}, {0.5, 0.5}, {-5.0, 0.5}} << QVector<int>{1, 1, 0, 0};
        // -3.7 becomes -3, where rounding down would give -4.
        QTest::newRow("negative maximum truncates toward zero")
            << QVector<QPointF>{{-9.0, 3.0}, {-3.7, 3.0}, {-3.7, 4.0}, {-9.0, 4.0}} << QVector<int>{1, 3, -3, 4};
    }
    void convert_points_to_bnd_box()
    {
        QFETCH(QVector<QPointF>, points);
        QFETCH(QVector<int>, expected);
        const std::array<int, 4> box = LabelFile::convert_points_to_bnd_box(points);
        // The extra brackets stop the macro from splitting the braced list at its commas.
        QCOMPARE((QVector<int>{box[0], box[1], box[2], box[3]}), expected);
    }

    void convert_points_rejects_unusable_points_data()
    {
        QTest::addColumn<QVector<QPointF>>("points");
        QTest::newRow("no points") << QVector<QPointF>{};
        // Comparisons with NaN are false, so a search for minimum and maximum can pass over it
        // unnoticed; it needs a check of its own.
        QTest::newRow("nan") << QVector<QPointF>{{1, 1}, {qQNaN(), 4}};
        QTest::newRow("infinity") << QVector<QPointF>{{1, 1}, {qInf(), 4}};
        // 1e12 is finite but far above the int limit of 2147483647, and converting such a double
        // to int is undefined in C++.
        QTest::newRow("beyond int") << QVector<QPointF>{{1, 1}, {1e12, 4}};
    }
    void convert_points_rejects_unusable_points()
    {
        QFETCH(QVector<QPointF>, points);
        QVERIFY_EXCEPTION_THROWN(LabelFile::convert_points_to_bnd_box(points), LabelFileError);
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
        // The single dot starts the name, so this is a file called ".xml" without an extension.
        // QFileInfo::suffix() would answer "xml" here and cannot be used alone.
        QTest::newRow("hidden file has no extension") << ".xml"
                                                      << "/a/.xml" << false;
        // Both dots come before the first other character and count as part of the name.
        QTest::newRow("leading dots do not start it") << ".xml"
                                                      << "/a/..xml" << false;
        QTest::newRow("hidden file with extension") << ".xml"
                                                    << "/a/.b.xml" << true;
        QTest::newRow("only the last extension") << ".xml"
                                                 << "/a/b.xml.jpg" << false;
        // The last dot of the whole path sits in the folder name, so the search has to be limited
        // to the file name.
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
        LabelFile::suffix = suffix;
        QCOMPARE(LabelFile::is_label_file(path), expected);
    }

    void is_label_file_follows_the_format_switch()
    {
        QVERIFY(LabelFile::is_label_file("/x/photo.xml"));
        // From here on the same call gives other answers, because is_label_file() reads the static
        // suffix anew each time.
        LabelFile::suffix = format_extension(LabelFileFormat::YOLO);
        QVERIFY(!LabelFile::is_label_file("/x/photo.xml"));
        QVERIFY(LabelFile::is_label_file("/x/photo.txt"));
    }

    void image_facts_names_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::newRow("usual") << "/data/set1/img/0001.jpg"
                               << "img"
                               << "0001.jpg";
        // An image directly under the root has no parent name, and the folder is empty rather than
        // "/".
        QTest::newRow("root") << "/0001.jpg"
                              << ""
                              << "0001.jpg";
        // The empty piece between the two slashes must not be taken for the folder.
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
        const ImageFacts facts = LabelFile::image_facts(path, filled_image(3, 2, Qt::red));
        QCOMPARE(facts.folder_name, folder);
        QCOMPARE(facts.file_name, file);
        // Height comes first, then width, then depth. The image is 3 wide and 2 high, so swapped
        // values would show.
        QCOMPARE(facts.img_size, (QVector<int>{2, 3, 3}));
    }

    void image_facts_depth_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("depth");
        QTest::newRow("colour pixels") << filled_image(4, 4, QColor(10, 20, 30)) << 3;
        // Depth follows the pixels and not the storage format: red, green and blue are equal
        // throughout, so a colour image counts as 1.
        QTest::newRow("grey pixels in a colour image") << filled_image(4, 4, QColor(77, 77, 77)) << 1;
        QTest::newRow("grey format") << filled_image(4, 4, QColor(9, 9, 9), QImage::Format_Grayscale8) << 1;
        QImage mixed = filled_image(4, 4, QColor(50, 50, 50));
        // The last pixel differs by one step of green, so neither a sample of the pixels nor a
        // tolerance would give the right depth.
        mixed.setPixelColor(3, 3, QColor(50, 51, 50));
        QTest::newRow("one coloured pixel") << mixed << 3;
    }
    void image_facts_depth()
    {
        QFETCH(QImage, image);
        QFETCH(int, depth);
        QCOMPARE(LabelFile::image_facts("/x/y.png", image).img_size.value(2), depth);
    }

    void grey_colour_jpeg_is_loaded_from_its_path_with_depth_1()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("grey.jpg");
        QVERIFY(filled_image(16, 8, QColor(128, 128, 128)).save(path, "JPEG"));
        QImage reloaded(path);
        QVERIFY(!reloaded.isNull());
        // Makes sure the file does come back in a colour format; otherwise depth 1 would say
        // nothing about looking at the pixels.
        QVERIFY(reloaded.format() != QImage::Format_Grayscale8 && reloaded.format() != QImage::Format_Indexed8);
        // A null image makes image_facts() read the file at the path. The 16 by 8 picture gives
        // height 8, width 16, depth 1.
        QCOMPARE(LabelFile::image_facts(path, QImage()).img_size, (QVector<int>{8, 16, 1}));
    }

    void missing_image_gives_zero_size()
    {
        // Neither an image nor a readable file is at hand; the call must still return, with height
        // and width 0, and not throw.
        const ImageFacts facts = LabelFile::image_facts("/nonexistent/x.png", QImage());
        QCOMPARE(facts.img_size.value(0), 0);
        QCOMPARE(facts.img_size.value(1), 0);
    }

    void pascal_voc_save_is_byte_exact()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("0001.xml");
        LabelFile label_file;
        label_file.save_pascal_voc_format(target,
                                          {box("dog", 0.0, 0.0, 50.5, 60.2), box("cat", 5, 5, 55.5, 65.2, true)},
                                          "/data/set1/img/0001.jpg", filled_image(640, 480, Qt::blue));
        // Whole files are compared, so a change in indentation, element order or line ends fails
        // as well.
        QCOMPARE(read_file(target), read_file(BW_FIXTURES_DIR "/formats/voc_two_boxes.xml"));
    }

    void verified_follows_the_facade_until_toggled()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("a.xml");
        LabelFile label_file;
        label_file.verified = true; // created for a canvas marked verified
        label_file.save_pascal_voc_format(target, {}, "/d/a.png", filled_image(2, 2, Qt::red));
        QVERIFY(read_file(target).startsWith("<annotation verified=\"yes\">\n"));
        QVERIFY(PascalVocReader(target).verified);
        // Saved again with nothing toggled: a save must not use up the flag.
        label_file.save_pascal_voc_format(target, {}, "/d/a.png", filled_image(2, 2, Qt::red));
        QVERIFY(PascalVocReader(target).verified);
        label_file.toggle_verify();
        label_file.save_pascal_voc_format(target, {}, "/d/a.png", filled_image(2, 2, Qt::red));
        // An unverified file leaves the attribute out altogether instead of writing a "no".
        QVERIFY(read_file(target).startsWith("<annotation>\n"));
        QVERIFY(!PascalVocReader(target).verified);
    }

    void yolo_save_extends_the_callers_class_list()
    {
        QTemporaryDir dir;
        QStringList classes{"person", "car"};
        LabelFile label_file;
        // "car" is already in the list at index 1. "bird" is missing and is added at the end as
        // index 2, so the numbers of existing classes do not shift.
        label_file.save_yolo_format(dir.filePath("a.txt"), {box("car", 1, 1, 10, 10), box("bird", 1, 1, 10, 10)},
                                    "/d/a.png", filled_image(20, 20, Qt::red), classes);
        QCOMPARE(classes, (QStringList{"person", "car", "bird"}));
        // The class list is written beside the label file, since the numbers in a.txt mean nothing
        // without it.
        QCOMPARE(read_file(dir.filePath("classes.txt")), QByteArray("person\ncar\nbird\n"));
        // The first box is "car", so its line opens with class number 1; the coordinates after it
        // are not checked here.
        QCOMPARE(read_file(dir.filePath("a.txt")).left(2), QByteArray("1 "));
    }

    void create_ml_save_takes_the_raw_points()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("0001.json");
        LabelFile label_file;
        // The x edges 10.5 and 110.5 have their middle at 60.5; cut to whole numbers as in the box
        // conversion they would give 60. This save also has to work with a null image.
        label_file.save_create_ml_format(target, {box("dog", 10.5, 20.0, 110.5, 70.0)}, "/data/set1/img/0001.jpg",
                                         QImage(), {});
        QCOMPARE(read_file(target), read_file(BW_FIXTURES_DIR "/formats/createml_one_box.json"));
    }

    // Each save must fail with LabelFileError and leave the earlier file untouched.
    void failed_saves_raise_and_keep_the_old_file_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("image_width");
        // The escape puts a control character into the label, and XML 1.0 cannot hold it even as a
        // character reference.
        QTest::newRow("VOC label XML cannot hold") << "voc" << QString("a\x01b") << 20;
        // YOLO coordinates are fractions of the image size, so a width of 0 would mean dividing by
        // zero.
        QTest::newRow("YOLO zero-width image") << "yolo"
                                               << "a" << 0;
        // classes.txt holds one class per line; a line break would turn this label into two
        // classes and shift the numbers of those after it.
        QTest::newRow("YOLO label with line break") << "yolo"
                                                    << "two\nclasses" << 20;
        QTest::newRow("YOLO empty label") << "yolo"
                                          << "" << 20;
        // The label is harmless in this row; the test spoils a point of the shape instead.
        QTest::newRow("CreateML infinite point") << "createml"
                                                 << "inf" << 20;
    }
    void failed_saves_raise_and_keep_the_old_file()
    {
        QFETCH(QString, format);
        QFETCH(QString, label);
        QFETCH(int, image_width);
        QTemporaryDir dir;
        const QString target = dir.filePath("a." + format);
        const QByteArray old_content("old annotation\n");
        const QByteArray old_classes("keep\n");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old_content);
        file.close();
        // Written for all three formats, so that a save which fails has an existing class list to
        // damage.
        QFile classes_file(dir.filePath("classes.txt"));
        QVERIFY(classes_file.open(QIODevice::WriteOnly));
        classes_file.write(old_classes);
        classes_file.close();

        LabelFile label_file;
        QStringList classes{"x"};
        // Width 0 is passed on as a null image.
        const QImage image = image_width > 0 ? filled_image(image_width, 20, Qt::red) : QImage();
        SavedShape shape = box(label, 1, 1, 5, 5);
        if (format == "createml")
            shape.points[1].setX(qInf());
        QVERIFY_EXCEPTION_THROWN(
            {
                if (format == "voc")
                    label_file.save_pascal_voc_format(target, {shape}, "/d/a.png", image);
                else if (format == "yolo")
                    label_file.save_yolo_format(target, {shape}, "/d/a.png", image, classes);
                else
                    label_file.save_create_ml_format(target, {shape}, "/d/a.png", image, classes);
            },
            LabelFileError);
        QCOMPARE(read_file(target), old_content);
        // For YOLO this means the labels and the image size must be checked before the class list
        // on disk is replaced.
        QCOMPARE(read_file(dir.filePath("classes.txt")), old_classes);
        // The list goes in by reference, so a rejected label must not have been added to it by the
        // time the exception leaves.
        QCOMPARE(classes, QStringList{"x"});
    }

    void unwritable_target_raises_label_file_error_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("voc") << 1;
        QTest::newRow("yolo") << 2;
        QTest::newRow("createml") << 3;
    }
    void unwritable_target_raises_label_file_error()
    {
        QFETCH(int, format);
        QTemporaryDir dir;
        // A folder that does not exist cannot receive the file.
        const QString target = dir.filePath("missing/folder/a.out");
        LabelFile label_file;
        QStringList classes;
        const QImage image = filled_image(10, 10, Qt::red);
        // Caught by hand because the message is looked at too, which the exception macro does not
        // allow.
        try {
            if (format == 1)
                label_file.save_pascal_voc_format(target, {box("a", 1, 1, 5, 5)}, "/d/a.png", image);
            else if (format == 2)
                label_file.save_yolo_format(target, {box("a", 1, 1, 5, 5)}, "/d/a.png", image, classes);
            else
                label_file.save_create_ml_format(target, {box("a", 1, 1, 5, 5)}, "/d/a.png", image, classes);
            QFAIL("no error raised");
        } catch (const LabelFileError& error) {
            // The message has to name the place that could not be written, so the user can tell
            // which folder is meant.
            QVERIFY(error.message().contains(QStringLiteral("missing/folder")));
        }
        QVERIFY(!QFile::exists(target));
    }
};

BW_TEST_MAIN(TestLabelFile)
#include "test_label_file.moc"

/*
 * Runs the converter as a separate program and judges it from outside: by exit code, printed text
 * and the files it leaves. Dataset lays out a small image folder with Pascal VOC files in its own
 * temporary folder, convert runs the program to its end, and read_voc parses results through the
 * format registry. The conversion tests chain runs, the output of one being the --labels of the
 * next, so a slip in an early step shows in the final comparison. The exit codes expected are 0
 * for a complete run, 1 when something was skipped or unreadable, and 2 for a wrong command line.
 */
#include "support/box_corners.h"
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "formats/format_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

using bw_test::read_file;
using bw_test::written_file;

using bw_test::box;

namespace {

// What one run left behind; the code starts at -1, which none of the tests expects, so an unfilled
// run can't pass for a good one.
struct ConvertRun {
    int code = -1;
    QString out;
    QString err;
};

ConvertRun convert(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(BW_CONVERT), args);
    // The limit is two minutes. waitForFinished also returns false when the program could not be
    // started, so that case ends here too. qFatal aborts the whole test program, not just the
    // current test.
    if (!process.waitForFinished(120000))
        qFatal("boxwright-convert did not finish");
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Builds the XML by hand, so the input doesn't depend on the writer under test. Corners 0 and 2 of
// a box must be its top left and bottom right. The size is fixed at 120 x 90, so the picture named
// has to be that large.
QString voc_of(const QString& image, const QList<ShapeRecord>& boxes)
{
    QString objects;
    for (const ShapeRecord& b : boxes)
        objects += QStringLiteral("<object><name>%1</name><difficult>%2</difficult><bndbox><xmin>%3</xmin>"
                                  "<ymin>%4</ymin><xmax>%5</xmax><ymax>%6</ymax></bndbox></object>")
                       .arg(b.label)
                       .arg(b.difficult ? 1 : 0)
                       .arg(b.points[0].x())
                       .arg(b.points[0].y())
                       .arg(b.points[2].x())
                       .arg(b.points[2].y());
    // Both texts go into one arg() call, which fills %1 and %2 in a single pass; with chained
    // calls, a percent sign and digit inside the first text could be taken for a place to fill.
    return QStringLiteral("<annotation><filename>%1</filename><size><width>120</width><height>90</height>"
                          "<depth>3</depth></size>%2</annotation>")
        .arg(image, objects);
}

// Reads with an empty path and a null image, so the boxes have to come from the XML alone. An
// incomplete read is only warned about: the boxes found are still returned, and the caller's
// comparison fails with the reason already in the log.
QList<ShapeRecord> read_voc(const QString& path)
{
    const ReadResult read =
        FormatRegistry::instance().by_id(QStringLiteral("PascalVOC"))->read(path, AnnotatedImage{QString(), QImage()});
    if (!read.complete && !read.problems.isEmpty())
        qWarning("%s", qPrintable(read.problems.first().reason()));
    return read.boxes;
}

// An images folder with a.png (two boxes, one difficult) and sub/b.png (one box) annotated
// in Pascal VOC beside them, and an unannotated c.png.
struct Dataset {
    // Must stay the first member: images is initialised from dir, and members are initialised in
    // the order they are declared. The folder is deleted with the Dataset, so paths into it are
    // dead after that.
    QTemporaryDir dir;
    QString images = dir.filePath(QStringLiteral("images"));
    QList<ShapeRecord> a{box("dog", 10, 20, 60, 70), box("cat", 5, 6, 30, 40, true)};
    QList<ShapeRecord> b{box("cat", 1, 2, 119, 89)};

    Dataset()
    {
        written_file(images + "/a.png", bw_test::png(Qt::red));
        written_file(images + "/sub/b.png", bw_test::png(Qt::green));
        written_file(images + "/c.png", bw_test::png(Qt::blue));
        written_file(images + "/a.xml", voc_of("a.png", a).toUtf8());
        written_file(images + "/sub/b.xml", voc_of("b.png", b).toUtf8());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void voc_to_yolo_to_coco_to_voc_keeps_the_boxes()
    {
        Dataset set;
        // No --labels here: the VOC files are found beside their images, in the subfolder too.
        ConvertRun run = convert({"--from", "voc", "--to", "yolo", "--images", set.images, "--out", set.path("yolo")});
        QCOMPARE(run.code, 0);
        // The unannotated c.png counts neither as written nor as skipped, and classes.txt is not
        // counted among the files.
        QVERIFY2(run.out.startsWith("Written: 2 files, 3 boxes\nSkipped: 0\n"), qPrintable(run.out));
        // The list is not sorted by name, or cat would come first; dog is the first box of a.png.
        // The line numbers matter, as YOLO files refer to classes by position.
        QCOMPARE(read_file(set.path("yolo/classes.txt")), QByteArray("dog\ncat\n"));
        QVERIFY(QFileInfo::exists(set.path("yolo/sub/b.txt")));

        // YOLO holds fractions of the image size, so the pictures are needed again to get pixels
        // back. COCO puts the whole set into one file, hence 1 file for the same 3 boxes.
        run = convert({"--from", "yolo", "--to", "coco", "--images", set.images, "--labels", set.path("yolo"), "--out",
                       set.path("set.json"), "--jobs", "2"});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.startsWith("Written: 1 file, 3 boxes\n"), qPrintable(run.out));

        run = convert({"--from", "coco", "--to", "voc", "--images", set.images, "--labels", set.path("set.json"),
                       "--out", set.path("voc")});
        QCOMPARE(run.code, 0);
        // YOLO keeps no difficult flag; the boxes themselves come back exactly.
        QList<ShapeRecord> a = set.a;
        // The cat in a.png is the one difficult box of the set, so b can be compared unchanged.
        a[1].difficult = false;
        QCOMPARE(read_voc(set.path("voc/a.xml")), a);
        QCOMPARE(read_voc(set.path("voc/sub/b.xml")), set.b);
    }

    // A photo whose file says "turn it to show" is measured as shown, as the window draws
    // and saves its boxes: YOLO's fractions are of the turned size.
    void rotated_photos_are_measured_as_shown()
    {
        QTemporaryDir dir;
        const QString images = dir.filePath(QStringLiteral("images"));
        // Stored 120x90, shown 90x120.
        written_file(images + "/r.jpg", bw_test::jpeg(QImage(QSize(120, 90), QImage::Format_RGB32), 6));
        written_file(dir.filePath("yolo/classes.txt"), "dog\n");
        // A box from (9, 30) to (45, 90) of the 90x120 picture shown.
        written_file(dir.filePath("yolo/r.txt"), "0 0.3 0.5 0.4 0.5\n");
        const ConvertRun run = convert({"--from", "yolo", "--to", "voc", "--images", images, "--labels",
                                        dir.filePath("yolo"), "--out", dir.filePath("voc")});
        QCOMPARE(run.code, 0);
        const QByteArray xml = read_file(dir.filePath("voc/r.xml"));
        QVERIFY2(xml.contains("<width>90</width>") && xml.contains("<height>120</height>"), xml.constData());
        // By the shown size the centre is 0.3 x 90 = 27 and 0.5 x 120 = 60, the width 0.4 x 90 =
        // 36 and the height 60, so x runs from 9 to 45 and y from 30 to 90. Measured on the stored
        // 120 x 90, x would run from 12 to 60 instead.
        QCOMPARE(read_voc(dir.filePath("voc/r.xml")), (QList<ShapeRecord>{box("dog", 9, 30, 45, 90)}));
    }

    // Unlike the trip through YOLO, the difficult flag has to survive here, so set.a is compared
    // without clearing it.
    void voc_to_coco_to_voc_keeps_difficult_boxes()
    {
        Dataset set;
        QCOMPARE(convert({"--from", "voc", "--to", "coco", "--images", set.images, "--out", set.path("set.json")}).code,
                 0);
        QCOMPARE(convert({"--from", "coco", "--to", "voc", "--images", set.images, "--labels", set.path("set.json"),
                          "--out", set.path("voc"), "--jobs", "3"})
                     .code,
                 0);
        QCOMPARE(read_voc(set.path("voc/a.xml")), set.a);
        QCOMPARE(read_voc(set.path("voc/sub/b.xml")), set.b);
    }

    // Each fixture through COCO and back into its own format gives its boxes again:
    // exactly where both formats keep the same numbers (Pascal VOC's whole pixels,
    // CreateML's doubles up to the last bit of the centre-and-size sums), within the whole
    // pixel that YOLO's writer rounds every box to.
    void round_trip_through_coco_keeps_the_boxes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("image");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("voc") << "voc"
                             << "voc_two_boxes.xml"
                             << "0001.png" << 0.0;
        QTest::newRow("voc, non-ASCII names") << "voc"
                                              << "voc_verified_unicode.xml"
                                              << "niño 1.png" << 0.0;
        QTest::newRow("yolo") << "yolo"
                              << "yolo_640x480.txt"
                              << "0001.png" << 1.0;
        QTest::newRow("createml") << "createml"
                                  << "createml_one_box.json"
                                  << "0001.jpg" << 1e-9;
    }
    void round_trip_through_coco_keeps_the_boxes()
    {
        QFETCH(QString, format);
        QFETCH(QString, fixture);
        QFETCH(QString, image);
        QFETCH(double, tolerance);
        const QString fixtures = QStringLiteral(BW_FIXTURES_DIR "/formats/");
        // Translates the command line's format name into the registry's id. Whatever is not voc or
        // yolo becomes CreateML, so a row for a further format needs its own case here.
        const AnnotationFormat* per_image = FormatRegistry::instance().by_id(format == "voc"    ? "PascalVOC"
                                                                             : format == "yolo" ? "YOLO"
                                                                                                : "CreateML");
        QVERIFY(per_image);
        QTemporaryDir dir;
        const QString images = dir.filePath("images");
        QDir().mkpath(images);
        const QString image_path = images + "/" + image;
        // The pixels don't matter, just the size, which the fixtures' boxes are measured against.
        // save() picks the file type from the name's ending.
        QVERIFY(QImage(640, 480, QImage::Format_RGB32).save(image_path));
        const QString stem = image.left(image.lastIndexOf('.'));
        // An annotation is paired with its image by name, so the fixture is copied under the
        // image's stem: "niño 1.png" gets "niño 1" plus the format's suffix.
        const QString original = images + "/" + stem + per_image->suffix();
        QVERIFY(QFile::copy(fixtures + fixture, original));
        if (format == "yolo")
            QVERIFY(QFile::copy(fixtures + "yolo_640x480_classes.txt", images + "/classes.txt"));

        const QString coco = dir.filePath("set.json");
        ConvertRun run = convert({"--from", format, "--to", "coco", "--images", images, "--out", coco});
        QVERIFY2(run.code == 0, qPrintable(run.out));
        run = convert(
            {"--from", "coco", "--to", format, "--images", images, "--labels", coco, "--out", dir.filePath("back")});
        QVERIFY2(run.code == 0, qPrintable(run.out));
        // Every file came whole to its name; no temporary file is left over.
        QStringList written{stem + per_image->suffix()};
        if (format == "yolo")
            written.append("classes.txt");
        QCOMPARE(bw_test::entries_of(dir.filePath("back")), written);

        const AnnotatedImage annotated{image_path, QImage(image_path)};
        // Both files are read with the same picture, so YOLO's fractions are scaled alike and a
        // difference can come just from the conversion.
        const ReadResult before = per_image->read(original, annotated);
        const ReadResult after = per_image->read(dir.filePath("back/") + stem + per_image->suffix(), annotated);
        QVERIFY(before.complete && after.complete);
        // Without this, two empty reads would agree and the loop below would pass without
        // comparing a box.
        QVERIFY(!before.boxes.isEmpty());
        QCOMPARE(after.boxes.size(), before.boxes.size());
        for (int i = 0; i < before.boxes.size(); ++i) {
            const ShapeRecord& a = before.boxes.at(i);
            const ShapeRecord& b = after.boxes.at(i);
            QCOMPARE(b.label, a.label);
            QCOMPARE(b.difficult, a.difficult);
            QCOMPARE(b.points.size(), a.points.size());
            for (int p = 0; p < a.points.size(); ++p) {
                const QPointF off = b.points.at(p) - a.points.at(p);
                // Each corner is checked on x and y separately, and a tolerance of 0 demands equal
                // numbers. The message prints 17 significant digits because a shift near 1e-9
                // would vanish at the default precision.
                QVERIFY2(std::fabs(off.x()) <= tolerance && std::fabs(off.y()) <= tolerance,
                         qPrintable(QStringLiteral("box %1 corner %2 moved by (%3, %4)")
                                        .arg(i)
                                        .arg(p)
                                        .arg(off.x(), 0, 'g', 17)
                                        .arg(off.y(), 0, 'g', 17)));
            }
        }
    }

    void never_overwrites_without_force()
    {
        Dataset set;
        // Stands where the converted a.png would go, so just that one file is refused.
        const QString kept = written_file(set.path("out/a.txt"), "keep me");
        const QString coco = written_file(set.path("set.json"), "old");
        ConvertRun run = convert({"--from", "voc", "--to", "yolo", "--images", set.images, "--out", set.path("out")});
        QCOMPARE(run.code, 1);
        QCOMPARE(read_file(kept), QByteArray("keep me"));
        // The refusal is per file: sub/b.png is still converted with its one box, and a.png's two
        // boxes are left out of the count. The exit code is 1 all the same.
        QVERIFY2(run.out.contains("Written: 1 file, 1 box\nSkipped: 1\n  " + kept + ": exists already; --force"),
                 qPrintable(run.out));
        run = convert({"--from", "voc", "--to", "coco", "--images", set.images, "--out", coco});
        QCOMPARE(run.code, 1);
        QCOMPARE(read_file(coco), QByteArray("old"));

        run = convert({"--from", "voc", "--to", "yolo", "--images", set.images, "--out", set.path("out"), "--force"});
        QCOMPARE(run.code, 0);
        // The old text is gone: the first box is a dog, the first class, so the new file begins
        // with class number 0.
        QVERIFY(read_file(kept).startsWith("0 "));
        QCOMPARE(convert({"--from", "voc", "--to", "coco", "--images", set.images, "--out", coco, "--force"}).code, 0);
        QVERIFY(read_file(coco).startsWith("{\"images\""));
    }

    void bad_coco_entries_are_skipped_and_nothing_lands_outside_out()
    {
        Dataset set;
        const QString coco = written_file(set.path("bad.json"),
                                          R"({"images": [{"id": 1, "file_name": "a.png", "width": 120, "height": 90},
                           {"id": 2, "file_name": "../evil.png", "width": 1, "height": 1},
                           {"id": 3, "file_name": "missing.png", "width": 1, "height": 1}],
                "annotations": [{"id": 1, "image_id": 1, "category_id": 1, "bbox": [1, 2, 3, 4]},
                                {"id": 2, "image_id": 2, "category_id": 1, "bbox": [1, 2, 3, 4]},
                                {"id": 3, "image_id": 1, "category_id": 1, "bbox": [1, 2, 0, 4]}],
                "categories": [{"id": 1, "name": "dog"}]})");
        const ConvertRun run = convert(
            {"--from", "coco", "--to", "voc", "--images", set.images, "--labels", coco, "--out", set.path("voc")});
        QCOMPARE(run.code, 1);
        // The four skipped are image 2, whose name climbs out of the folder; annotation 2, which
        // belongs to it; image 3, which has no file; and annotation 3, whose width is 0.
        // Annotation 1 is left as the one box written.
        QVERIFY2(run.out.startsWith("Written: 1 file, 1 box\nSkipped: 4\n"), qPrintable(run.out));
        for (const char* reason : {"leaves the images folder", "points at no listed image", "without positive width",
                                   "missing.png: the image is not in the images folder"})
            QVERIFY2(run.out.contains(reason), reason);
        QCOMPARE(bw_test::entries_of(set.path("voc")), QStringList({"a.xml"}));
        // Joined to the voc output folder, "../evil" would land right here, one level up.
        QVERIFY(!QFileInfo::exists(set.path("evil.xml")));
        // COCO's bbox is x, y, width, height: 1, 2, 3, 4 gives corners (1, 2) and (1 + 3, 2 + 4) =
        // (4, 6).
        QCOMPARE(read_voc(set.path("voc/a.xml")), QList<ShapeRecord>({box("dog", 1, 2, 4, 6)}));

        const ConvertRun unreadable = convert({"--from", "coco", "--to", "voc", "--images", set.images, "--labels",
                                               written_file(set.path("not.json"), "{"), "--out", set.path("voc2")});
        QCOMPARE(unreadable.code, 1);
        QVERIFY2(unreadable.out.contains("not valid JSON"), qPrintable(unreadable.out));
    }

    void stats_counts_the_dataset()
    {
        Dataset set;
        // A box beyond the right edge of b.png (120 wide).
        written_file(set.images + "/sub/b.xml",
                     voc_of("b.png", {box("cat", 1, 2, 119, 89), box("bird", 100, 10, 130, 20)}).toUtf8());
        written_file(set.path("classes.txt"), "bird\ndog\ncat\n");
        const ConvertRun run = convert(
            {"stats", "--format", "voc", "--images", set.images, "--classes", set.path("classes.txt")});
        QCOMPARE(run.code, 0);
        // The bird ends at x = 130 in a picture 120 wide; it counts as outside but still among the
        // 4 boxes and in its class. Classes are listed in the order of the --classes file, and the
        // 2 cats come from two images.
        QCOMPARE(run.out, QStringLiteral("Images: 3\nAnnotated images: 2\nBoxes: 4\nBoxes outside their image: 1\n"
                                         "Boxes per class:\n  bird: 1\n  dog: 1\n  cat: 2\n"));
        // The XML breaks off in the middle, which turns c.png from an image without annotations
        // into one that can't be read: it is now reported by path and the exit code becomes 1.
        written_file(set.images + "/c.xml", "<annotation><object>");
        const ConvertRun broken = convert({"stats", "--format", "voc", "--images", set.images});
        QCOMPARE(broken.code, 1);
        QVERIFY2(broken.out.contains("Skipped: 1\n  " + set.images + "/c.xml: "), qPrintable(broken.out));
    }

    void command_line_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--from", "voc", "--bogus"} << "unknown option --bogus";
        QTest::newRow("bad format") << QStringList{"--from", "kitti", "--to", "voc", "--images", ".", "--out", "x"}
                                    << "--from takes";
        QTest::newRow("no out") << QStringList{"--from", "voc", "--to", "yolo", "--images", "."} << "--out is needed";
        // The options a conversion needs are missing as well, but the bad value is what gets
        // reported.
        QTest::newRow("bad jobs") << QStringList{"--jobs", "0"} << "--jobs takes";
        QTest::newRow("missing value") << QStringList{"--from"} << "--from needs a value";
        QTest::newRow("stats format") << QStringList{"stats", "--format", "x", "--images", "."} << "--format takes";
    }
    void command_line_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const ConvertRun run = convert(args);
        // Wrong usage has its own code, 2, apart from the 1 of a run that skipped something, and
        // its message goes to standard error instead of the report on standard output.
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    void help_documents_every_option()
    {
        const ConvertRun run = convert({"--help"});
        QCOMPARE(run.code, 0);
        // Besides the options, the help must name the stats command, the four formats and the exit
        // status; a new option should be added to this list.
        for (const char* option : {"--from", "--to", "--images", "--labels", "--classes", "--out", "--force", "--jobs",
                                   "stats", "--format", "voc", "yolo", "createml", "coco", "Exit status"})
            QVERIFY2(run.out.contains(option), option);
    }
};

// The .moc file below is needed because a Q_OBJECT class is declared in a .cpp file; without it
// the class's meta-object code would be missing at link time.
BW_TEST_MAIN(TestConvert)
#include "test_convert.moc"

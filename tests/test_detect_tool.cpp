/*
 * Runs the command line detector as a separate process on a temporary folder of generated pictures
 * and judges it by its exit code, its printed text and the files it leaves behind. Annotation
 * files are read back through the program's own format registry, so the expected boxes are
 * compared as text in picture pixels and not as raw file contents. The exit codes expected
 * throughout are 0 when no image was skipped, 1 when at least one was, and 2 when the run was
 * refused before any image was handled. Fixture models with known proposals make the expected
 * coordinates exact.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "formats/format_registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <unistd.h>

using bw_test::read_file;
using bw_test::written_file;

namespace {

struct DetectRun {
    int code = -1;
    QString out;
    QString err;
};

// Blocks until the tool ends, then collects both output streams as UTF-8. `program` is a parameter
// so that read_only_labels_folder can start the tool through another command.
DetectRun detect_tool(const QStringList& args, const QString& program = QStringLiteral(BW_DETECT))
{
    QProcess process;
    process.start(program, args);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // ends here just as a run of over two minutes does. qFatal ends the whole test program, not
    // only the current test.
    if (!process.waitForFinished(120000))
        qFatal("boxwright-detect did not finish");
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QString model(const char* name)
{
    return QStringLiteral(BW_FIXTURES_DIR "/models/") + QLatin1String(name);
}

// Every file below `dir`, relative, sorted.
QStringList files_below(const QString& dir)
{
    QStringList files;
    // Hidden files are included so that a leftover temporary file with a leading dot shows up too.
    // Folders are not listed: an empty folder goes unnoticed and needs a check of its own.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(dir).relativeFilePath(it.next()));
    // QDirIterator promises no order; without sorting, two listings of the same folder could
    // compare unequal.
    files.sort();
    return files;
}

// A folder of pictures: a.png (square), bad.png (does not decode), sub/c.png (wide). The
// test graph proposes, in a 320 square picture, cat (60,50)-(140,110) 0.9,
// dog (64,52)-(144,112) 0.7 and bird (230,150)-(270,250) 0.3.
struct Pictures {
    // Owns everything on disk: the folder is deleted with the struct, so paths taken from it are
    // valid only while the Pictures object lives.
    QTemporaryDir dir;
    QString images;
    Pictures()
    {
        images = dir.filePath(QStringLiteral("images"));
        // One mkpath creates both the images folder and sub.
        QDir().mkpath(images + "/sub");
        // At 320x320 the picture equals the model input, so proposals keep their coordinates. The
        // plain fill is enough, since the expected boxes do not depend on what the picture shows.
        QImage square(320, 320, QImage::Format_RGB32);
        square.fill(Qt::darkGreen);
        square.save(images + "/a.png");
        // The PNG signature followed by plain text: the file looks like a PNG from its first bytes
        // but has no image data to decode.
        written_file(images + "/bad.png", QByteArray("\x89PNG\r\n\x1a\nno more"));
        QImage wide(640, 320, QImage::Format_RGB32);
        wide.fill(Qt::darkBlue);
        wide.save(images + "/sub/c.png");
    }
    QString path(const QString& relative) const { return dir.filePath(relative); }
};

// The boxes of an annotation file as "label:(x1,y1)-(x2,y2)", read with the program's
// own reader.
QString boxes_in(const QString& format_id, const QString& annotation, const QString& image)
{
    // `format_id` is the registry's id, such as PascalVOC, not the command line's name voc. It has
    // to be a registered one, because the result is used unchecked.
    const AnnotationFormat* format = FormatRegistry::instance().by_id(format_id);
    const ReadResult read = format->read(annotation, AnnotatedImage{image, QImage(image)});
    // Covers a file that is not there as well: the "above every score" row expects this word where
    // no annotation was written.
    if (!read.complete)
        return QStringLiteral("unreadable");
    QStringList out;
    for (const ShapeRecord& shape : read.boxes) {
        // Reduces the shape's points to left, top, right and bottom, whatever order the points
        // come in. Rounding when printed absorbs the small loss of formats that store fractions of
        // the picture size.
        const QRectF r = QPolygonF(shape.points).boundingRect();
        out.append(QStringLiteral("%1:(%2,%3)-(%4,%5)")
                       .arg(shape.label)
                       .arg(std::round(r.left()))
                       .arg(std::round(r.top()))
                       .arg(std::round(r.right()))
                       .arg(std::round(r.bottom())));
    }
    // Boxes stay in file order, so the comparisons also fix the order in which the tool writes
    // them: cat 0.9, dog 0.7, bird 0.3, highest score first.
    return out.join(QLatin1Char(' '));
}

} // namespace

// Qt Test pairs each slot with the one of the same name plus _data and runs it once per row. Each
// run builds its own Pictures, so no files carry over from one row to the next.
class TestDetectTool : public QObject {
    Q_OBJECT

private slots:
    void command_line_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // The temporary folder does not exist yet when rows are built, so they say IMAGES and the
        // test puts the real path in.
        const QString m = model("columns_320.onnx");
        QTest::newRow("no model") << QStringList{"--images", "IMAGES", "--format", "voc"} << "--model is needed";
        QTest::newRow("no images") << QStringList{"--model", m, "--format", "voc"} << "--images is needed";
        QTest::newRow("no format") << QStringList{"--model", m, "--images", "IMAGES"} << "--format takes";
        QTest::newRow("COCO") << QStringList{"--model", m, "--images", "IMAGES", "--format", "coco"}
                              << "--format takes voc, yolo or createml";
        QTest::newRow("confidence over 1")
            << QStringList{"--model", m, "--images", "IMAGES", "--format", "voc", "--conf", "1.5"}
            << "--conf takes a number from 0 to 1";
        QTest::newRow("iou not a number")
            << QStringList{"--model", m, "--images", "IMAGES", "--format", "voc", "--iou", "half"}
            << "--iou takes a number from 0 to 1";
        QTest::newRow("size too small") << QStringList{"--model",  m,     "--images", "IMAGES",
                                                       "--format", "voc", "--size",   "16"}
                                        << "--size takes a number from 32 to 8192";
        QTest::newRow("value missing") << QStringList{"--model", m, "--images"} << "--images needs a value";
        QTest::newRow("unknown option") << QStringList{"--model", m, "--images", "IMAGES", "--format", "voc", "--gpu"}
                                        << "unknown option --gpu";
        QTest::newRow("images not a folder")
            << QStringList{"--model", m, "--images", "IMAGES/a.png", "--format", "voc"} << "is not a folder";
    }
    void command_line_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        Pictures pictures;
        // The match is case-sensitive, so the option --images is left alone, while IMAGES/a.png
        // becomes the path of a real file.
        args.replaceInStrings("IMAGES", pictures.images);
        const QStringList before = files_below(pictures.dir.path());
        const DetectRun run = detect_tool(args);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(files_below(pictures.dir.path()), before);
    }

    void help_lists_the_options()
    {
        const DetectRun run = detect_tool({"--help"});
        QCOMPARE(run.code, 0);
        for (const char* option :
             {"--model", "--classes", "--images", "--labels", "--format", "--conf", "--iou", "--size", "--force"})
            QVERIFY2(run.out.contains(QLatin1String(option)), option);
    }

    // A model that cannot be used stops the run before anything is written.
    void unusable_models_write_nothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("classes");
        QTest::addColumn<QString>("message");
        QTest::newRow("not ONNX") << "text"
                                  << ""
                                  << "is not an ONNX model";
        // Three names are refused here, while thresholds_and_classes_data runs the same model with
        // two. The message is expected to quote the shape of the model's output.
        QTest::newRow("class count") << "rows_320.onnx"
                                     << "a\nb\nc\n"
                                     << "1x2000x7";
        QTest::newRow("operator OpenCV lacks") << "unknown_op.onnx"
                                               << "a\n"
                                               << "cannot be run";
        QTest::newRow("output shape") << "odd_shape_320.onnx"
                                      << "a\n"
                                      << "1x7x2x2";
        QTest::newRow("no class names") << "rows_320.onnx"
                                        << ""
                                        << "does not store its class names";
    }
    void unusable_models_write_nothing()
    {
        QFETCH(QString, file);
        QFETCH(QString, classes);
        QFETCH(QString, message);
        Pictures pictures;
        // The row named "text" stands for no fixture: a text file with the .onnx suffix is written
        // in its place.
        const QString model_path = file == "text" ? written_file(pictures.path("model.onnx"), "name: yolo\n")
                                                  : model(qPrintable(file));
        QStringList args{"--model",  model_path, "--images", pictures.images,
                         "--format", "yolo",     "--labels", pictures.path("labels")};
        // An empty column means the option is left out altogether, which is how the "no class
        // names" row gets its error.
        if (!classes.isEmpty())
            args << "--classes" << written_file(pictures.path("classes.txt"), classes.toUtf8());
        // Taken after the model and class files are written, so that only what the tool adds could
        // make a difference.
        const QStringList before = files_below(pictures.dir.path());
        const DetectRun run = detect_tool(args);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(files_below(pictures.dir.path()), before);
        // files_below sees files only, so a labels folder created and left empty would pass the
        // comparison above.
        QVERIFY(!QFileInfo::exists(pictures.path("labels")));
    }

    // Each format, beside the images or in a labels folder; the picture that does not
    // decode is skipped and listed, the run goes on past it.
    void a_folder_run_writes_each_image_s_boxes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("format_id");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("labels");
        QTest::addColumn<int>("first_row"); // Pascal VOC and YOLO files count pixels from 1
        QTest::newRow("voc beside") << "voc"
                                    << "PascalVOC"
                                    << ".xml" << false << 1;
        QTest::newRow("yolo in labels") << "yolo"
                                        << "YOLO"
                                        << ".txt" << true << 1;
        QTest::newRow("createml in labels") << "createml"
                                            << "CreateML"
                                            << ".json" << true << 0;
    }
    void a_folder_run_writes_each_image_s_boxes()
    {
        QFETCH(QString, format);
        QFETCH(QString, format_id);
        QFETCH(QString, suffix);
        QFETCH(bool, labels);
        QFETCH(int, first_row);
        Pictures pictures;
        const QString out = labels ? pictures.path("labels") : pictures.images;
        QStringList args{"--model", model("columns_320.onnx"), "--images", pictures.images, "--format", format};
        if (labels)
            args << "--labels" << out;
        const DetectRun run = detect_tool(args);
        // bad.png alone turns the exit code to 1; the other two pictures are still written.
        QCOMPARE(run.code, 1);
        QVERIFY2(run.out.contains(QDir::toNativeSeparators(pictures.images + "/bad.png") + ": cannot be decoded"),
                 qPrintable(run.out));
        // Three boxes for each of the two pictures that decode.
        QVERIFY2(run.out.contains("Written: 2 files, 6 boxes"), qPrintable(run.out));
        QCOMPARE(boxes_in(format_id, out + "/a" + suffix, pictures.images + "/a.png"),
                 QStringLiteral("cat:(60,50)-(140,110) dog:(64,52)-(144,112) bird:(230,150)-(270,250)"));
        // 640x320 in a 320 input: scale 0.5, the picture at rows 80-240.
        QCOMPARE(boxes_in(format_id, out + "/sub/c" + suffix, pictures.images + "/sub/c.png"),
                 QStringLiteral("cat:(120,%1)-(280,60) dog:(128,%1)-(288,64) bird:(460,140)-(540,320)").arg(first_row));
        QVERIFY(!QFileInfo::exists(out + "/bad" + suffix));
        if (format == "yolo")
            QCOMPARE(read_file(out + "/classes.txt"), QByteArray("cat\ndog\nbird\n"));
    }

    // --conf, --iou and --classes reach the detector.
    void thresholds_and_classes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("summary");
        // At 0.5 the bird with 0.3 falls out, leaving two boxes in each picture. The runs without
        // --conf expect the bird, so the default must let 0.3 through.
        QTest::newRow("confidence") << QStringList{"--conf", "0.5"} << "cat:(60,50)-(140,110) dog:(64,52)-(144,112)"
                                    << "Written: 2 files, 4 boxes";
        // Finding nothing is not an error: the exit code is still 0, but no annotation file
        // appears for the image.
        QTest::newRow("above every score") << QStringList{"--conf", "0.95"} << "unreadable"
                                           << "Nothing found: 2";
        QTest::newRow("classes file") << QStringList{"--classes", "CLASSES"}
                                      << "Katze:(60,50)-(140,110) Hund:(64,52)-(144,112) Vogel:(230,150)-(270,250)"
                                      << "Written: 2 files, 6 boxes";
        // Three boxes, not four: B spans input rows 50-70, above the rows 80-240 that the wide
        // picture covers, so only A is left there.
        QTest::newRow("rows layout") << QStringList{"--model", model("rows_320.onnx"), "--classes", "CLASSES2"}
                                     << "A:(110,135)-(210,185) B:(40,50)-(60,70)"
                                     << "Written: 2 files, 3 boxes";
    }
    void thresholds_and_classes()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QFETCH(QString, summary);
        Pictures pictures;
        // CLASSES2 has to go first, because CLASSES is part of it: the other way round it would
        // turn into the path of three.txt with a 2 behind it.
        args.replaceInStrings("CLASSES2", written_file(pictures.path("two.txt"), "A\nB\n"));
        args.replaceInStrings("CLASSES", written_file(pictures.path("three.txt"), "Katze\nHund\nVogel\n"));
        if (!args.contains("--model"))
            args << "--model" << model("columns_320.onnx");
        // Without the broken picture nothing is skipped, so the exit code can be 0.
        QFile::remove(pictures.images + "/bad.png");
        const DetectRun run = detect_tool(args + QStringList{"--images", pictures.images, "--format", "voc"});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains(summary), qPrintable(run.out));
        QCOMPARE(boxes_in("PascalVOC", pictures.images + "/a.xml", pictures.images + "/a.png"), expected);
    }

    // An annotation file that exists is left alone, its image skipped and listed, unless
    // --force replaces it.
    void existing_annotations_need_force()
    {
        Pictures pictures;
        QFile::remove(pictures.images + "/bad.png");
        const QString mine = written_file(pictures.images + "/a.xml", "<annotation>mine</annotation>");
        const QStringList args{"--model", model("columns_320.onnx"), "--images", pictures.images, "--format", "voc"};
        DetectRun run = detect_tool(args);
        QCOMPARE(run.code, 1);
        QVERIFY2(run.out.contains(QDir::toNativeSeparators(mine) + ": exists already; --force replaces it"),
                 qPrintable(run.out));
        QCOMPARE(read_file(mine), QByteArray("<annotation>mine</annotation>"));
        // The skipped image does not hold up the others.
        QVERIFY(QFileInfo::exists(pictures.images + "/sub/c.xml"));

        // The first run left sub/c.xml behind, so this one has two existing files to replace, and
        // the code 0 shows that neither was skipped.
        run = detect_tool(args + QStringList{"--force"});
        QCOMPARE(run.code, 0);
        QCOMPARE(boxes_in("PascalVOC", mine, pictures.images + "/a.png"),
                 QStringLiteral("cat:(60,50)-(140,110) dog:(64,52)-(144,112) bird:(230,150)-(270,250)"));
    }

    // A labels folder that cannot be written: every image is skipped with the reason, no
    // file is left half-written and the annotation that was there stays as it was.
    void read_only_labels_folder()
    {
        Pictures pictures;
        QFile::remove(pictures.images + "/bad.png");
        const QString labels = pictures.path("labels");
        QDir().mkpath(labels);
        const QString mine = written_file(labels + "/a.xml", "<annotation>mine</annotation>");
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther;
        // QTemporaryDir makes its folder for the owner only. Others need read and search rights on
        // each folder down to the pictures, or an unprivileged run would fail before it reached
        // the labels.
        for (const QString& dir : {pictures.dir.path(), pictures.images, pictures.images + "/sub"})
            QFile::setPermissions(dir, open);
        // Readable and searchable but writable by nobody, so the existing a.xml can be seen while
        // no file can be created or replaced beside it.
        QFile::setPermissions(labels, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
        QString model_file = model("columns_320.onnx");
        QString program = QStringLiteral(BW_DETECT);
        const bool as_nobody = ::geteuid() == 0;
        if (as_nobody) {
            // The unprivileged user may not reach into the checkout (a clone in a private
            // temporary folder, say): the tool and the model go where it can.
            const QString tool_copy = pictures.path("boxwright-detect");
            const QString model_copy = pictures.path("model.onnx");
            // The copies lie beside the labels folder, not in it, so they do not appear in the
            // listing checked at the end.
            QVERIFY(QFile::copy(program, tool_copy) && QFile::copy(model_file, model_copy));
            QFile::setPermissions(tool_copy, open);
            QFile::setPermissions(model_copy, QFileDevice::ReadOwner | QFileDevice::ReadOther);
            program = tool_copy;
            model_file = model_copy;
        }
        // With --force the tool has to try to replace a.xml; without it the image would be skipped
        // for existing already, and the write failure would not be tested.
        QStringList args{"--model", model_file, "--images", pictures.images, "--format",
                         "voc",     "--labels", labels,     "--force"};
        // The superuser ignores permissions: the tool runs as an unprivileged user then.
        if (as_nobody) {
            // setpriv takes its own options first, then the program and that program's arguments.
            // Clearing the groups drops the superuser's supplementary groups, which could still
            // grant access.
            args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + args;
            program = QStringLiteral("setpriv");
        }
        const DetectRun run = detect_tool(args, program);
        // Comes before the checks because a failing one returns at once, and the temporary folder
        // cannot be emptied by an ordinary user while labels is read-only.
        QFile::setPermissions(labels, open);
        QCOMPARE(run.code, 1);
        QVERIFY2(run.out.contains("Written: 0 files"), qPrintable(run.out));
        QVERIFY2(run.out.contains("Skipped: 2"), qPrintable(run.out));
        QVERIFY2(run.out.contains(QDir::toNativeSeparators(mine) + ": "), qPrintable(run.out));
        QVERIFY2(run.out.contains(QDir::toNativeSeparators(labels + "/sub/c.xml") + ": "), qPrintable(run.out));
        // The listing includes hidden files, so a partly written temporary file would be caught as
        // well.
        QCOMPARE(files_below(labels), QStringList{"a.xml"});
        QCOMPARE(read_file(mine), QByteArray("<annotation>mine</annotation>"));
    }
};

BW_TEST_MAIN(TestDetectTool)
#include "test_detect_tool.moc"

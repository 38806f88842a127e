/*
 * Checks the COCO format, which keeps a whole dataset in one JSON file: writing images and boxes,
 * reading them back, numbering the classes, and dealing with bad input. Reading reports trouble
 * through its result rather than by throwing: a file that cannot be used comes back incomplete
 * with one problem, while a bad entry is skipped and noted and the rest is kept. The tests for bad
 * entries add one flawed entry to the small good file built by coco_text, so they can check the
 * noted reason and the surviving box together.
 */
#include "support/box_corners.h"
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "formats/format_registry.h"
#include "workspace/label_policy.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using bw_test::written_file;

using bw_test::box;

namespace {

// COCO is found through the lookup for dataset formats, because by_id does not return it. A
// missing format ends the program here, since the function has to return a reference and no test
// could go on without one.
const DatasetFormat& coco()
{
    const DatasetFormat* found = FormatRegistry::instance().dataset_by_id(QStringLiteral("COCO"));
    if (!found)
        qFatal("no COCO format");
    return *found;
}

// A COCO file with one good image (a.jpg, 100x80) and category 7 "dog", plus `extra`
// entries appended to its lists.
QByteArray coco_text(const QString& images, const QString& annotations, const QString& categories = QString())
{
    // Each addition has to begin with a comma, as it follows an entry already in its list; an
    // empty one leaves the good file as it is. The three texts are put in by one arg call, so a
    // percent sign inside one of them is not taken for another placeholder.
    return QStringLiteral("{\"images\": [{\"id\": 1, \"file_name\": \"a.jpg\", \"width\": 100, \"height\": 80}%1],"
                          " \"annotations\": [{\"id\": 1, \"image_id\": 1, \"category_id\": 7,"
                          " \"bbox\": [1, 2, 3, 4]}%2],"
                          " \"categories\": [{\"id\": 7, \"name\": \"dog\"}%3]}")
        .arg(images, annotations, categories)
        .toUtf8();
}

} // namespace

class TestFormatsCoco : public QObject {
    Q_OBJECT

private slots:
    void registry_keeps_coco_out_of_the_per_image_cycle()
    {
        const FormatRegistry& registry = FormatRegistry::instance();
        QStringList cycle;
        for (const AnnotationFormat* format : registry.all())
            cycle << format->id();
        // The order is compared as well as the content, and a dataset format that slipped into
        // all() would make the list too long.
        QCOMPARE(cycle, QStringList({"PascalVOC", "YOLO", "CreateML"}));
        QCOMPARE(coco().scope(), FormatScope::PerDataset);
        QVERIFY(!registry.by_id(QStringLiteral("COCO")));
        QStringList classes;
        // Writing a single image through a dataset format must throw instead of leaving a file
        // that holds only that image.
        QVERIFY_EXCEPTION_THROWN(coco().write(QStringLiteral("/tmp/x.json"), {QStringLiteral("/tmp/a.jpg"), {}},
                                              {box("a", 0, 0, 1, 1)}, false, classes),
                                 FormatError);
    }

    void round_trip_keeps_boxes_difficult_and_class_order()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.json"));
        // The second box has fractions that binary numbers hold exactly, so the boxes can be
        // compared for equality after the trip. It is also the only difficult one.
        DatasetImage first{QStringLiteral("sub/a.jpg"),
                           640,
                           480,
                           {box("cat", 10, 20, 110, 220), box("dog", 0.5, 1.25, 33.75, 40, true)}};
        DatasetImage second{QStringLiteral("b.png"), 20, 10, {box("bird", 1, 1, 2, 2)}};
        // An image without boxes must still be listed, or reading the file back would lose it.
        DatasetImage empty{QStringLiteral("c.png"), 5, 5, {}};
        // "dog" is first in the class list, "cat" has no entry there: it follows in order of
        // first appearance, after the listed classes.
        coco().write_dataset(path, {first, second, empty}, {"dog", "bird"});

        const QJsonObject root = QJsonDocument::fromJson(bw_test::read_file(path)).object();
        // Just the three lists "images", "annotations" and "categories", with no further members
        // at the top.
        QCOMPARE(root.keys().size(), 3);
        const QJsonArray categories = root.value("categories").toArray();
        QCOMPARE(categories.size(), 3);
        QCOMPARE(categories.at(0).toObject().value("name").toString(), QStringLiteral("dog"));
        // Category ids count from 1: dog is 1, bird is 2, and cat, which the given class list
        // lacks, follows as 3.
        QCOMPARE(categories.at(0).toObject().value("id").toInt(), 1);
        QCOMPARE(categories.at(2).toObject().value("name").toString(), QStringLiteral("cat"));
        QCOMPARE(categories.at(2).toObject().value("id").toInt(), 3);
        const QJsonObject first_box = root.value("annotations").toArray().at(0).toObject();
        // The box is stored as corner and size: (10, 20) to (110, 220) becomes 10, 20, 100, 200,
        // and its area is 100 * 200 = 20000.
        QCOMPARE(first_box.value("bbox").toArray(), QJsonArray({10, 20, 100, 200}));
        QCOMPARE(first_box.value("area").toDouble(), 20000.0);
        QCOMPARE(first_box.value("iscrowd").toInt(), 0);
        // The difficult flag travels in an extra "attributes" object, which an ordinary box does
        // not get; the second annotation has it.
        QVERIFY(!first_box.contains("attributes"));
        QCOMPARE(root.value("annotations").toArray().at(1).toObject().value("attributes").toObject(),
                 QJsonObject({{"difficult", true}}));

        const DatasetReadResult read = coco().read_dataset(path);
        QVERIFY(read.complete);
        QVERIFY(read.problems.isEmpty());
        // The classes come back in the order of their category ids, so a file that is read and
        // written again keeps its numbering.
        QCOMPARE(read.classes, QStringList({"dog", "bird", "cat"}));
        QCOMPARE(read.images.size(), 3);
        QCOMPARE(read.images.at(0).file_name, first.file_name);
        QCOMPARE(read.images.at(0).width, 640);
        QCOMPARE(read.images.at(0).boxes, first.boxes);
        QCOMPARE(read.images.at(1).boxes, second.boxes);
        QVERIFY(read.images.at(2).boxes.isEmpty());
    }

    void repeated_class_name_keeps_its_first_number()
    {
        // A class list with a repeated name numbers the name by its first place, as a YOLO
        // file gives it; the category after the repeat keeps its own place.
        const QByteArray bytes = coco().dataset_bytes({{"a.jpg", 10, 10, {box("b", 0, 0, 1, 1), box("c", 0, 0, 1, 1)}}},
                                                      {"a", "b", "a", "c"});
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        const QJsonArray categories = root.value("categories").toArray();
        // The four names give three categories: a is 1, b is 2 and c is 4. Number 3 belongs to the
        // repeated "a" and stays unused.
        QCOMPARE(categories.size(), 3);
        QCOMPARE(categories.at(2).toObject().value("id").toInt(), 4);
        QCOMPARE(categories.at(2).toObject().value("name").toString(), QStringLiteral("c"));
        QCOMPARE(root.value("annotations").toArray().at(0).toObject().value("category_id").toInt(), 2);
        QCOMPARE(root.value("annotations").toArray().at(1).toObject().value("category_id").toInt(), 4);
    }

    void label_list_yolo_and_coco_number_a_class_alike()
    {
        // A class history in which "car" comes back after "bus": the label list, a YOLO file
        // written now and the COCO categories all number each class by its first place.
        QTemporaryDir dir;
        LabelPolicy policy;
        // The places are car 0, bus 1, car again 2 and van 3. The class added next takes place 4,
        // so the repeated line still uses up a number.
        QVERIFY(policy.load_classes_file(written_file(dir.filePath("classes.txt"), "car\nbus\ncar\nvan\n")));
        policy.add_class(QStringLiteral("bike"));
        const QList<ShapeRecord> boxes{box("van", 1, 1, 5, 5), box("car", 1, 1, 5, 5), box("bike", 1, 1, 5, 5)};

        // The YOLO writer works on a copy, so the policy's own list still gives the other two
        // numberings.
        QStringList classes = policy.classes();
        // YOLO stores boxes as fractions of the image size, so the writer needs an image with a
        // real size.
        QImage image(10, 10, QImage::Format_RGB32);
        const QString yolo = dir.filePath("out/a.txt");
        // The label file gets a folder of its own, away from the classes.txt that the policy was
        // loaded from.
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        FormatRegistry::instance().by_id("YOLO")->write(yolo, {dir.filePath("a.png"), image}, boxes, false, classes);
        QList<int> yolo_numbers;
        // Splitting text that ends in a newline leaves an empty last piece, which has to be
        // skipped. The first field of every other line is the class number.
        for (const QByteArray& line : bw_test::read_file(yolo).split('\n'))
            if (!line.isEmpty())
                yolo_numbers << line.split(' ').first().toInt();

        const QJsonObject root =
            QJsonDocument::fromJson(coco().dataset_bytes({{"a.png", 10, 10, boxes}}, policy.classes())).object();
        QList<int> coco_numbers;
        // COCO ids count from 1 and the other two numberings from 0, hence the subtraction.
        for (const QJsonValue annotation : root.value("annotations").toArray())
            coco_numbers << annotation.toObject().value("category_id").toInt() - 1;

        QList<int> shown;
        for (const ShapeRecord& b : boxes)
            shown << policy.class_index(b.label);
        // The values are spelled out, so the three numberings cannot agree on a wrong answer: van
        // is 3, car is 0 by its first place, and bike is 4.
        QCOMPARE(shown, QList<int>({3, 0, 4}));
        QCOMPARE(yolo_numbers, shown);
        QCOMPARE(coco_numbers, shown);
    }

    void malformed_files_are_refused_with_a_reason_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not json") << QByteArray("{\"images\": [") << "not valid JSON";
        QTest::newRow("array") << QByteArray("[]") << "no top-level object";
        QTest::newRow("no categories") << QByteArray("{\"images\": [], \"annotations\": []}")
                                       << "no \"categories\" list";
        // The brackets are never closed, so the text is not valid JSON either; the depth has to be
        // noticed first for this reason to be given.
        QTest::newRow("too deep") << QByteArray(300, '[') << "nested too deeply";
    }
    void malformed_files_are_refused_with_a_reason()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const DatasetReadResult read = coco().read_dataset(written_file(dir.filePath("bad.json"), bytes));
        // Nothing is thrown for an unusable file. The caller has to look at complete and then
        // finds one problem that says why.
        QVERIFY(!read.complete);
        QVERIFY(read.images.isEmpty());
        QCOMPARE(read.problems.size(), 1);
        QVERIFY2(read.problems.at(0).reason().contains(reason), qPrintable(read.problems.at(0).reason()));
    }

    void bad_entries_are_skipped_each_with_its_reason_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("images");
        // These two add an entry to the image list or to the annotation list and supply the comma
        // that must follow the good entry.
        const auto image = [](const char* entry) { return coco_text(QString(", ") + entry, QString()); };
        const auto annotation = [](const char* entry) { return coco_text(QString(), QString(", ") + entry); };
        QTest::newRow("parent dir") << image(R"({"id": 2, "file_name": "../x.jpg", "width": 1, "height": 1})")
                                    << "leaves the images folder" << 1;
        QTest::newRow("absolute") << image(R"({"id": 2, "file_name": "/etc/x.jpg", "width": 1, "height": 1})")
                                  << "absolute" << 1;
        // A drive path must count as absolute on every platform, including those where "C:" is an
        // ordinary folder name.
        QTest::newRow("drive") << image(R"({"id": 2, "file_name": "C:/x.jpg", "width": 1, "height": 1})") << "absolute"
                               << 1;
        // JSON turns each doubled backslash into one, so the reader sees a\..\x.jpg, a way up that
        // a search for "../" would miss.
        QTest::newRow("backslash") << image(R"({"id": 2, "file_name": "a\\..\\x.jpg", "width": 1, "height": 1})")
                                   << "backslash" << 1;
        // The id is new but the file name is that of the good image, so ids and names have to be
        // checked separately.
        QTest::newRow("listed twice") << image(R"({"id": 2, "file_name": "a.jpg", "width": 1, "height": 1})")
                                      << "listed twice" << 1;
        QTest::newRow("duplicate image id")
            << image(R"({"id": 1, "file_name": "b.jpg", "width": 1, "height": 1})") << "image id 1 appears twice" << 1;
        QTest::newRow("zero width") << image(R"({"id": 2, "file_name": "b.jpg", "width": 0, "height": 1})")
                                    << "positive width" << 1;
        QTest::newRow("missing image") << annotation(
                                              R"({"id": 2, "image_id": 9, "category_id": 7, "bbox": [1, 1, 1, 1]})")
                                       << "no listed image" << 1;
        QTest::newRow("missing category")
            << annotation(R"({"id": 2, "image_id": 1, "category_id": 8, "bbox": [1, 1, 1, 1]})") << "no listed category"
            << 1;
        QTest::newRow("negative size") << annotation(
                                              R"({"id": 2, "image_id": 1, "category_id": 7, "bbox": [1, 1, -1, 1]})")
                                       << "without positive width" << 1;
        QTest::newRow("zero size") << annotation(R"({"id": 2, "image_id": 1, "category_id": 7, "bbox": [1, 1, 1, 0]})")
                                   << "without positive width" << 1;
        // JSON has no NaN, so it can only arrive as text, and text is not accepted as a number.
        QTest::newRow("nan size") << annotation(
                                         R"({"id": 2, "image_id": 1, "category_id": 7, "bbox": [1, 1, "NaN", 1]})")
                                  << "four finite numbers" << 1;
        // Each number is finite by itself, but the right edge would be 1e308 + 1e308 = 2e308,
        // above the largest double of about 1.8e308.
        QTest::newRow("overflowing size")
            << annotation(R"({"id": 2, "image_id": 1, "category_id": 7, "bbox": [1e308, 1, 1e308, 1]})")
            << "beyond any number" << 1;
        QTest::newRow("duplicate annotation id")
            << annotation(R"({"id": 1, "image_id": 1, "category_id": 7, "bbox": [1, 1, 1, 1]})")
            << "annotation id 1 appears twice" << 1;
        // The first category with the id keeps it, so the good box is still called "dog" and "cat"
        // does not reach the class list.
        QTest::newRow("duplicate category")
            << coco_text(QString(), QString(), R"(, {"id": 7, "name": "cat"})") << "category id 7 appears twice" << 1;
    }
    void bad_entries_are_skipped_each_with_its_reason()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QFETCH(int, images);
        QTemporaryDir dir;
        const DatasetReadResult read = coco().read_dataset(written_file(dir.filePath("set.json"), bytes));
        // One bad entry does not spoil the file: it still counts as read, with exactly one problem
        // for the one flaw.
        QVERIFY(read.complete);
        QCOMPARE(read.problems.size(), 1);
        QVERIFY2(read.problems.at(0).reason().contains(reason), qPrintable(read.problems.at(0).reason()));
        QCOMPARE(read.images.size(), images);
        // The good entries stay.
        QCOMPARE(read.images.at(0).boxes, QList<ShapeRecord>({box("dog", 1, 2, 4, 6)}));
        QCOMPARE(read.classes, QStringList({"dog"}));
    }
};

BW_TEST_MAIN(TestFormatsCoco)
#include "test_formats_coco.moc"

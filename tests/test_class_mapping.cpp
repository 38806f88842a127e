/*
 * Checks two steps between a model's output and an image's boxes: turning a model class into a
 * label or dropping it, and choosing which labelled proposals join the boxes already there. Both
 * of these tests are table driven: QtTest runs the function ending in _data first, then calls the
 * test once per row. The proposal test builds its input from plain rectangles with boxes_of and
 * compares the outcome as text from described, so a failure prints readable boxes.
 */
#include "support/test_main.h"

#include "workspace/class_mapping.h"

#include <QTemporaryDir>
#include <QFile>

// How a model's class names become labels, and which proposals an image takes.
namespace {

// Gives each proposal its four corners clockwise from the top left, the same order
// proposals_an_image_takes demands of the added boxes.
QList<ShapeRecord> boxes_of(const QList<LabelledProposal>& list)
{
    QList<ShapeRecord> boxes;
    for (const LabelledProposal& p : list) {
        const QRectF& r = p.box;
        boxes.append({p.label, {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}, {}, {}, false});
    }
    return boxes;
}

// Turns a dog at 300,300 of 50 by 50 into "dog 300,300 50x50", the form used in the kept column.
QStringList described(const QList<ShapeRecord>& boxes)
{
    QStringList texts;
    for (const ShapeRecord& box : boxes) {
        const QRectF r = box_rect(box);
        texts.append(
            QStringLiteral("%1 %2,%3 %4x%5").arg(box.label).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
    }
    return texts;
}

} // namespace

class TestClassMapping : public QObject {
    Q_OBJECT
private slots:
    void model_class_to_label_data()
    {
        QTest::addColumn<QString>("model_class");
        QTest::addColumn<bool>("add_new");
        QTest::addColumn<QString>("label"); // null: dropped
        // The class list is {dog, Cat, person, bike}; the mapping file is below.
        QTest::newRow("exact name") << "dog" << false << "dog";
        QTest::newRow("other letter case") << "cat" << false << "Cat";
        // The mapping file sends person to bike, yet the label stays person: a name in the class
        // list is settled before the file counts.
        QTest::newRow("exact name before the mapping file") << "person" << false << "person";
        QTest::newRow("letter case before the mapping file") << "DOG" << false << "dog";
        QTest::newRow("mapping file") << "motorbike" << false << "bike";
        QTest::newRow("mapping file to a new label") << "truck" << false << "lorry";
        // An empty right side means drop, and it wins even with add_new set; an unlisted name such
        // as zebra would be added.
        QTest::newRow("mapping file drops") << "traffic light" << true << QString();
        QTest::newRow("mapping file names are exact") << "Motorbike" << false << QString();
        QTest::newRow("unmapped is dropped") << "zebra" << false << QString();
        QTest::newRow("unmapped is added when asked") << "zebra" << true << "zebra";
    }
    void model_class_to_label()
    {
        QFETCH(QString, model_class);
        QFETCH(bool, add_new);
        QFETCH(QString, label);
        ClassMapping mapping({"dog", "Cat", "person", "bike"}, add_new);
        QString error;
        QVERIFY2(mapping.parse(QStringLiteral("# model class -> label\n"
                                              "  motorbike ->   bike  \n"
                                              "\n"
                                              "truck -> lorry\n"
                                              "traffic light ->\n"
                                              "person -> bike\n"),
                               &error),
                 qPrintable(error));
        const std::optional<QString> got = mapping.label_for(model_class);
        QCOMPARE(got.value_or(QString()), label);
        // QString compares null and empty as equal, so the line above can't tell a dropped class
        // from an empty label; has_value() can.
        QCOMPARE(got.has_value(), !label.isNull());
    }

    void bad_mapping_files_are_refused()
    {
        ClassMapping mapping({"dog"}, false);
        QString error;
        // One bad line refuses the text although the line before it is good, and the error counts
        // lines from 1.
        QVERIFY(!mapping.parse(QStringLiteral("cat -> dog\nthis line has no arrow\n"), &error));
        QVERIFY2(error.contains(QLatin1String("line 2")), qPrintable(error));
        QVERIFY(!mapping.parse(QStringLiteral("-> dog\n"), &error));
        QVERIFY(!mapping.load_file(QStringLiteral("/nonexistent/mapping.txt"), &error));
        QVERIFY2(error.contains(QLatin1String("/nonexistent/mapping.txt")), qPrintable(error));

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("map.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // UTF-8 bytes and a Windows line end: the name must decode to the same text as fromUtf8
        // below, and the label must come out without the carriage return.
        file.write("v\xc3\xa9lo -> bike\r\n");
        file.close();
        ClassMapping from_file({"bike"}, false);
        QVERIFY(from_file.load_file(file.fileName(), &error));
        QCOMPARE(from_file.label_for(QString::fromUtf8("v\xc3\xa9lo")).value_or(QString()), QString("bike"));
    }

    void proposals_an_image_takes_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QStringList>("kept");
        // Existing: dog 0,0 100x100. Proposals, in order:
        //   dog 0,0 100x100 (the same box), dog 5,5 100x100 (IoU 0.82), dog 0,0 100x70
        //   (IoU exactly 0.7), dog 0,0 100x69 (IoU 0.69), cat 0,0 100x100 (another label),
        //   dog 300,300 50x50 twice (the second repeats the first), dog 200,200 0x10 (empty).
        QTest::newRow("same label, IoU below 0.7 or far")
            << int(ProposalRule::SameLabelIou) << QStringList{"dog 0,0 100x69", "cat 0,0 100x100", "dog 300,300 50x50"};
        QTest::newRow("overlapping nothing") << int(ProposalRule::OverlapNothing) << QStringList{"dog 300,300 50x50"};
    }
    void proposals_an_image_takes()
    {
        QFETCH(int, rule);
        QFETCH(QStringList, kept);
        const QList<ShapeRecord> existing = boxes_of({{"dog", QRectF(0, 0, 100, 100)}});
        // Under SameLabelIou the box at 5,5 shares 95 x 95 = 9025 with the existing dog out of
        // 10975 covered by the two, 0.82, and is dropped; 100x70 gives 7000 / 10000, and exactly
        // 0.7 is dropped too. The box at 301 overlaps the one at 300 by 2450 of 2550, so proposals
        // are also weighed against those already taken. The 0x10 box lies clear of the others and
        // is left out for being empty.
        const QList<LabelledProposal> proposals = {{"dog", QRectF(0, 0, 100, 100)},   {"dog", QRectF(5, 5, 100, 100)},
                                                   {"dog", QRectF(0, 0, 100, 70)},    {"dog", QRectF(0, 0, 100, 69)},
                                                   {"cat", QRectF(0, 0, 100, 100)},   {"dog", QRectF(300, 300, 50, 50)},
                                                   {"dog", QRectF(301, 300, 50, 50)}, {"dog", QRectF(200, 200, 0, 10)}};
        const QList<ShapeRecord> added = proposals_to_add(proposals, existing, ProposalRule(rule));
        QCOMPARE(described(added), kept);
        // Added boxes are four corners in the order the formats write them.
        for (const ShapeRecord& box : added) {
            const QRectF r = box_rect(box);
            QCOMPARE(box.points, (QVector<QPointF>{r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}));
        }
        // Run again over the result: nothing more is added.
        QVERIFY(proposals_to_add(proposals, existing + added, ProposalRule(rule)).isEmpty());
    }
};

BW_TEST_MAIN(TestClassMapping)
#include "test_class_mapping.moc"

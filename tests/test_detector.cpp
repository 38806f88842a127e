/*
 * Checks how a YOLO-style ONNX detector turns raw network output into boxes, names and error
 * messages. Most decoding tests describe boxes as proposals, lay them out as the float tensor a
 * network would give, decode that against a letterbox and compare the result as one line of text.
 * Further tests cover the output shape, the class names in the metadata and the hand-written
 * header parser on their own. The last groups load model files from the fixtures folder and go
 * through the whole detector, both for boxes found and for models refused.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "detect/onnx_detector.h"
#include "detect/onnx_header.h"
#include "detect/yolo_output.h"

#include <QTemporaryDir>

#include <cmath>
#include <limits>

using bw_test::read_file;
using bw_test::written_file;

// Lets a QVariant hold the enum, which QTest::addColumn and QFETCH need. It has to stand at global
// scope, ahead of the first use as a test column.
Q_DECLARE_METATYPE(OutputLayout)

namespace {

// One box a fake network proposes, in input pixels.
struct Proposal {
    // The centre and the full size, not corners: 320, 320, 100, 50 is the box (270,295)-(370,345).
    float cx, cy, w, h;
    // Zero-based, and must be below the class count given to tensor(), which uses it as an index
    // without a check.
    int class_index;
    float score;            // the class score
    // The default of 1 leaves the class score as it is when the two are multiplied, so a test can
    // leave it out and expect the same score in both layouts.
    float objectness = 1.f; // rows layout only
};

// The output tensor a network of `classes` classes would give for `proposals`.
std::vector<float> tensor(OutputLayout layout, int classes, const std::vector<Proposal>& proposals)
{
    const size_t n = proposals.size();
    // Four box values, one objectness in the rows layout only, then one score per class. With 3
    // classes that is 8 values for rows and 7 for columns.
    const size_t per_box = static_cast<size_t>(layout == OutputLayout::BoxRows ? 5 + classes : 4 + classes);
    std::vector<float> data(n * per_box, 0.f);
    for (size_t i = 0; i < n; ++i) {
        const Proposal& p = proposals[i];
        std::vector<float> values = {p.cx, p.cy, p.w, p.h};
        // Must come before the resize, so that the objectness lands at index 4 and the class
        // scores start after it.
        if (layout == OutputLayout::BoxRows)
            values.push_back(p.objectness);
        values.resize(per_box, 0.f);
        // Counting back from the end finds the class scores in either layout. With 3 classes and
        // class 1, rows give 8 - 3 + 1 = 6 and columns 7 - 3 + 1 = 5. The other classes keep a
        // score of 0.
        values[per_box - static_cast<size_t>(classes) + static_cast<size_t>(p.class_index)] = p.score;
        for (size_t k = 0; k < per_box; ++k) {
            // Rows keep the values of one box side by side. Columns keep one value of all boxes
            // side by side, so value k of box i is n places after value k - 1.
            if (layout == OutputLayout::BoxRows)
                data[i * per_box + k] = values[k];
            else
                data[k * n + i] = values[k];
        }
    }
    return data;
}

// Takes the options by value because it sets the class count itself; a test fills in only the
// limits it is about. The input side is fixed at 640.
std::vector<Detection> decode(OutputLayout layout, int classes, const std::vector<Proposal>& proposals,
                              QSize image = QSize(640, 640), DecodeOptions options = DecodeOptions())
{
    // Held in a local since decode_output gets a bare pointer into it.
    const std::vector<float> data = tensor(layout, classes, proposals);
    options.classes = classes;
    return decode_output(data.data(), OutputShape{layout, static_cast<int64_t>(proposals.size())}, options,
                         Letterbox::fit(image, 640));
}

// Writes detections as "class:(left,top)-(right,bottom)@score" in the order they came, so
// comparing the text also checks the order. The score is rounded to three decimals to hide float
// error: 0.9 times 0.5 reads 0.45.
QString describe(const std::vector<Detection>& detections)
{
    QStringList out;
    for (const Detection& d : detections)
        out.append(QStringLiteral("%1:(%2,%3)-(%4,%5)@%6")
                       .arg(d.class_index)
                       .arg(d.box.left(), 0, 'g', 10)
                       .arg(d.box.top(), 0, 'g', 10)
                       .arg(d.box.right(), 0, 'g', 10)
                       .arg(d.box.bottom(), 0, 'g', 10)
                       .arg(std::round(d.score * 1000) / 1000));
    return out.join(QLatin1Char(' '));
}

// The folder macro has to expand to a string literal, as it is joined to "/models/" at compile
// time.
QString model(const char* name)
{
    return QStringLiteral(BW_FIXTURES_DIR "/models/") + QLatin1String(name);
}

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without the ending, which then runs once per row.
class TestDetector : public QObject {
    Q_OBJECT

private slots:
    // A box at input (270,295)-(370,345) of a 640 input, in the pixels of pictures that
    // the letterbox pads on different sides, in both layouts.
    void letterboxed_boxes_map_back_to_the_picture_data()
    {
        // Column names and types must match the QFETCH calls in the test itself, as values are
        // looked up by name at run time.
        QTest::addColumn<OutputLayout>("layout");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QString>("expected");
        // The way back is to take off the bar, then divide by the scale. For "wide", x is 270 /
        // 0.5 = 540 and y is (295 - 160) / 0.5 = 270. For "photo", x is 270 / 0.64 = 421.875 and y
        // is (295 - 80) / 0.64 = 335.9375.
        const struct {
            const char* name;
            QSize image;
            const char* expected;
        } cases[] = {
            // scale 0.5, 160 grey rows above and below
            {"wide", QSize(1280, 640), "1:(540,270)-(740,370)@0.8"},
            // scale 0.5, 160 grey columns left and right
            {"tall", QSize(640, 1280), "1:(220,590)-(420,690)@0.8"},
            // scale 2, no bars
            {"square", QSize(320, 320), "1:(135,147.5)-(185,172.5)@0.8"},
            // scale 0.64, 80 grey rows above and below
            {"photo", QSize(1000, 750), "1:(421.875,335.9375)-(578.125,414.0625)@0.8"},
            // scale 0.5, the picture at rows 300-340 of the input: the box runs over both
            // of its edges into the bars, and is clipped
            {"letterbox bars", QSize(1280, 80), "1:(540,0)-(740,80)@0.8"},
        };
        // The expected text is shared by both layouts: with an objectness of 1 they must decode to
        // the same boxes.
        for (OutputLayout layout : {OutputLayout::BoxRows, OutputLayout::BoxColumns})
            for (const auto& c : cases)
                QTest::addRow("%s %s", layout == OutputLayout::BoxRows ? "rows" : "columns", c.name)
                    << layout << c.image << QString::fromLatin1(c.expected);
    }
    void letterboxed_boxes_map_back_to_the_picture()
    {
        QFETCH(OutputLayout, layout);
        QFETCH(QSize, image);
        QFETCH(QString, expected);
        // The expected text holds only the first box, so a second one coming through fails the
        // comparison too.
        const std::vector<Proposal> proposals = {
            {320, 320, 100, 50, 1, 0.8f}, {100, 100, 20, 20, 0, 0.1f}, // under the threshold
        };
        QCOMPARE(describe(decode(layout, 3, proposals, image)), expected);
    }

    void letterbox_of_odd_sizes_centres_the_picture()
    {
        // The scale is 640 / 641, so the height of 100 becomes 99.84 and has to round to 100, not
        // be cut to 99. The space left is 540 rows, half of it above.
        const Letterbox box = Letterbox::fit(QSize(641, 100), 640);
        QCOMPARE(box.scaled, QSize(640, 100));
        QCOMPARE(box.top, 270);
        QCOMPARE(box.left, 0);
        // A height of 1 scaled by 640 / 5000 is 0.128, which would round to 0; at least one row
        // must remain.
        const Letterbox thin = Letterbox::fit(QSize(5000, 1), 640);
        QCOMPARE(thin.scaled.height(), 1);
    }

    // Rows multiply the objectness into the class score; columns have no objectness.
    void confidence_threshold_data()
    {
        QTest::addColumn<OutputLayout>("layout");
        QTest::addColumn<float>("confidence");
        QTest::addColumn<QString>("expected");
        // The third box scores 0.6 * 0.2 = 0.12 here and falls below the threshold, though its
        // class score alone would pass.
        QTest::newRow("rows default") << OutputLayout::BoxRows << 0.25f << "0:(0,0)-(10,10)@0.45 1:(20,0)-(30,10)@0.3";
        QTest::newRow("rows strict") << OutputLayout::BoxRows << 0.4f << "0:(0,0)-(10,10)@0.45";
        // Class 2 stands before class 1 because results are ordered by score, not by class or by
        // place in the tensor.
        QTest::newRow("columns default") << OutputLayout::BoxColumns << 0.25f
                                         << "0:(0,0)-(10,10)@0.9 2:(40,0)-(50,10)@0.6 1:(20,0)-(30,10)@0.3";
        // A score equal to the threshold is kept. Both sides come from the literal 0.6f, so they
        // are equal to the bit.
        QTest::newRow("columns at a score exactly")
            << OutputLayout::BoxColumns << 0.6f << "0:(0,0)-(10,10)@0.9 2:(40,0)-(50,10)@0.6";
    }
    void confidence_threshold()
    {
        QFETCH(OutputLayout, layout);
        QFETCH(float, confidence);
        QFETCH(QString, expected);
        // The boxes lie 10 pixels apart, so suppression cannot remove one and only the threshold
        // decides.
        const std::vector<Proposal> proposals = {
            {5, 5, 10, 10, 0, 0.9f, 0.5f},  // rows: 0.45
            {25, 5, 10, 10, 1, 0.3f, 1.0f}, // rows: 0.3
            {45, 5, 10, 10, 2, 0.6f, 0.2f}, // rows: 0.12
        };
        DecodeOptions options;
        options.confidence = confidence;
        QCOMPARE(describe(decode(layout, 3, proposals, QSize(640, 640), options)), expected);
    }

    void each_box_takes_its_best_class()
    {
        // tensor() writes one score per box, so the second score is set by hand and decode_output
        // is called directly. With a single box in columns, value k is simply at index k.
        std::vector<float> data = tensor(OutputLayout::BoxColumns, 3, {{50, 50, 20, 20, 0, 0.4f}});
        data[4 + 2] = 0.7f; // class 2 of the only box
        DecodeOptions options;
        options.classes = 3;
        const auto found = decode_output(data.data(), {OutputLayout::BoxColumns, 1}, options,
                                         Letterbox::fit(QSize(640, 640), 640));
        // One box comes out, not one per class over the threshold: the 0.4 of class 0 is lost to
        // the 0.7 of class 2.
        QCOMPARE(describe(found), QStringLiteral("2:(40,40)-(60,60)@0.7"));
    }

    // Overlap over the threshold within a class suppresses the weaker box; across
    // classes, never.
    void suppression_is_class_by_class_data()
    {
        // The overlap is the shared area over the joint area. A and B share 90 x 100 = 9000 of
        // 11000, which is 0.818; A and C share 5000 of 15000, which is 0.333.
        QTest::addColumn<float>("iou");
        QTest::addColumn<QString>("expected");
        // Boxes A (0,0)-(100,100) 0.9, B (10,0)-(110,100) 0.8 (IoU with A 0.818),
        // C (50,0)-(150,100) 0.7 (with A 0.333, with B 0.538), D like A in class 1.
        // C stays: it overlaps A (kept) by 0.333 only, B (suppressed) does not count.
        QTest::newRow("default") << 0.45f << "0:(0,0)-(100,100)@0.9 0:(50,0)-(150,100)@0.7 1:(0,0)-(100,100)@0.6";
        // Even the largest overlap within a class, 0.818, is under 0.85, so all four boxes stay,
        // ordered by score across the classes.
        QTest::newRow("loose") << 0.85f
                               << "0:(0,0)-(100,100)@0.9 0:(10,0)-(110,100)@0.8 0:(50,0)-(150,100)@0.7 "
                                  "1:(0,0)-(100,100)@0.6";
        // Now A's overlap of 0.333 with C is over the limit as well, so A alone is left in class
        // 0. D covers A exactly and still stays, being of another class.
        QTest::newRow("strict") << 0.3f << "0:(0,0)-(100,100)@0.9 1:(0,0)-(100,100)@0.6";
    }
    void suppression_is_class_by_class()
    {
        QFETCH(float, iou);
        QFETCH(QString, expected);
        // Listed out of score order on purpose of the check: C comes first, so suppressing in
        // input order instead of by falling score would give another result.
        const std::vector<Proposal> proposals = {
            {100, 50, 100, 100, 0, 0.7f},
            {50, 50, 100, 100, 0, 0.9f},
            {60, 50, 100, 100, 0, 0.8f},
            {50, 50, 100, 100, 1, 0.6f},
        };
        DecodeOptions options;
        options.iou = iou;
        QCOMPARE(describe(decode(OutputLayout::BoxColumns, 2, proposals, QSize(640, 640), options)), expected);
    }

    // Numbers a broken or overflowing network gives: dropped, the good box still found.
    void unusable_numbers_are_dropped_data()
    {
        QTest::addColumn<OutputLayout>("layout");
        // The objectness comes before the score here, while Proposal has them the other way round;
        // the test swaps them when it builds the proposals.
        QTest::addColumn<QVector<float>>("bad"); // cx, cy, w, h, objectness, score
        const struct {
            const char* name;
            QVector<float> bad;
        } cases[] = {
            {"NaN score", {50, 50, 10, 10, 1, NaN}},
            {"NaN objectness", {50, 50, 10, 10, NaN, 0.9f}},
            {"infinite objectness", {50, 50, 10, 10, Inf, 0.9f}},
            {"infinite score", {50, 50, 10, 10, 1, Inf}},
            {"NaN centre", {NaN, 50, 10, 10, 1, 0.9f}},
            {"infinite width", {50, 50, Inf, 10, 1, 0.9f}},
            {"zero width", {50, 50, 0, 10, 1, 0.9f}},
            {"negative height", {50, 50, 10, -10, 1, 0.9f}},
            {"outside the picture", {-500, -500, 10, 10, 1, 0.9f}},
        };
        for (OutputLayout layout : {OutputLayout::BoxRows, OutputLayout::BoxColumns})
            for (const auto& c : cases) {
                // Columns carry no objectness, so tensor() would leave the bad number out and the
                // box would be a good one with score 0.9.
                if (layout == OutputLayout::BoxColumns && std::string(c.name).find("objectness") != std::string::npos)
                    continue;
                QTest::addRow("%s %s", layout == OutputLayout::BoxRows ? "rows" : "columns", c.name) << layout << c.bad;
            }
    }
    void unusable_numbers_are_dropped()
    {
        QFETCH(OutputLayout, layout);
        QFETCH(QVector<float>, bad);
        // Many bad boxes ahead of the good one, with a small candidate limit: the bad ones
        // must not take the good one's place.
        std::vector<Proposal> proposals(50, Proposal{bad[0], bad[1], bad[2], bad[3], 0, bad[5], bad[4]});
        // Scores 0.5, less than the 0.9 of most bad boxes. If those were counted as candidates
        // before being dropped, 50 of them would fill the limit of 10 and push this one out.
        proposals.push_back({300, 300, 20, 20, 1, 0.5f});
        DecodeOptions options;
        options.max_candidates = 10;
        QCOMPARE(describe(decode(layout, 2, proposals, QSize(640, 640), options)),
                 QStringLiteral("1:(290,290)-(310,310)@0.5"));
    }

    // A million proposals over the threshold: only the best few thousand go on, and the
    // best boxes come out.
    void a_million_candidates_keep_the_best()
    {
        const int classes = 1;
        const int64_t n = 1000000;
        // Filled in place in the columns layout: n values of cx, then n of cy, w, h and the score.
        std::vector<float> data(static_cast<size_t>(n * (4 + classes)));
        for (int64_t i = 0; i < n; ++i) {
            // Boxes on a grid so few overlap; scores rise with i.
            data[static_cast<size_t>(0 * n + i)] = static_cast<float>(i % 1000) * 0.64f;
            // The integer division gives the grid row, the remainder above the grid column.
            // Centres are 0.64 apart and boxes 0.5 wide, so neighbours do not touch, and the last
            // centre, 639.36, is still inside the picture.
            data[static_cast<size_t>(1 * n + i)] = static_cast<float>(i / 1000) * 0.64f;
            data[static_cast<size_t>(2 * n + i)] = 0.5f;
            data[static_cast<size_t>(3 * n + i)] = 0.5f;
            // Runs from 0.3 to just under 0.9. Neighbours differ by about 0.0000006, which a float
            // can still tell apart at this size, so the ranking is clear.
            data[static_cast<size_t>(4 * n + i)] = 0.3f + 0.6f * static_cast<float>(i) / static_cast<float>(n);
        }
        DecodeOptions options;
        options.classes = classes;
        options.max_candidates = 2000;
        // Set far above the candidate limit so that it does not cut the result; the count is then
        // bounded by max_candidates alone.
        options.max_detections = 100000;
        const auto found = decode_output(data.data(), {OutputLayout::BoxColumns, n}, options,
                                         Letterbox::fit(QSize(640, 640), 640));
        // The upper bound is the candidate limit. The lower bound leaves room for some boxes to be
        // lost on the way without accepting a nearly empty result.
        QVERIFY(found.size() <= 2000);
        QVERIFY(found.size() >= 1000);
        // The best box is the last one, i = n - 1, and must come first with its score unchanged.
        QCOMPARE(found.front().score, data[static_cast<size_t>(4 * n + n - 1)]);
        // The 2000 best scores belong to i from 998000 to 999999, so a score below that of i = n -
        // 2000 means a weaker candidate took a better one's place.
        for (const Detection& d : found)
            QVERIFY(d.score >= data[static_cast<size_t>(4 * n + n - 2000)]);
    }

    // [1, 4+C, N] and [1, N, 5+C] for C classes; anything else is refused, naming it.
    void output_shapes_data()
    {
        QTest::addColumn<QVector<qint64>>("shape");
        QTest::addColumn<int>("classes");
        QTest::addColumn<QString>("expected");
        // 84 is 4 + 80, which makes the second dimension the values and the third the boxes. In
        // the next row 85 is 5 + 80, so the roles are swapped.
        QTest::newRow("v8 80 classes") << QVector<qint64>{1, 84, 8400} << 80 << "columns 8400";
        QTest::newRow("v5 80 classes") << QVector<qint64>{1, 25200, 85} << 80 << "rows 25200";
        QTest::newRow("v8 one class") << QVector<qint64>{1, 5, 2100} << 1 << "columns 2100";
        QTest::newRow("v5 one class") << QVector<qint64>{1, 2100, 6} << 1 << "rows 2100";
        // For 2 classes 6 is 4 + 2 and 7 is 5 + 2, so both readings fit: 7 boxes of 6 values or 6
        // boxes of 7. The one with more boxes than values wins.
        QTest::newRow("both, more boxes than values") << QVector<qint64>{1, 6, 7} << 2 << "columns 7";
        QTest::newRow("wrong class count") << QVector<qint64>{1, 84, 8400} << 3 << "1x84x8400";
        // The second dimension would fit, 7 being 4 + 3, so only the number of dimensions can be
        // the ground for refusal.
        QTest::newRow("four dims") << QVector<qint64>{1, 7, 2, 2} << 3 << "1x7x2x2";
        QTest::newRow("batch of two") << QVector<qint64>{2, 84, 8400} << 80 << "2x84x8400";
        QTest::newRow("no boxes") << QVector<qint64>{1, 84, 0} << 80 << "1x84x0";
    }
    void output_shapes()
    {
        QFETCH(QVector<qint64>, shape);
        QFETCH(int, classes);
        QFETCH(QString, expected);
        QString error;
        const OutputShape out = output_shape(std::vector<int64_t>(shape.begin(), shape.end()), classes, &error);
        // The rows need no flag for success or refusal: a shape refused by mistake has to name
        // "columns 8400" in its error, and one accepted by mistake gives a text that is not a bare
        // shape.
        if (error.isEmpty())
            QCOMPARE(
                QStringLiteral("%1 %2").arg(out.layout == OutputLayout::BoxRows ? "rows" : "columns").arg(out.boxes),
                expected);
        else
            QVERIFY2(error.contains(expected), qPrintable(error));
    }

    void class_names_in_model_metadata_data()
    {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QStringList>("expected");
        // The metadata is written like a Python dict. The third name is in double quotes, so its
        // apostrophe must not end it.
        QTest::newRow("exporter style") << "{0: 'person', 1: 'traffic light', 2: \"it's\"}"
                                        << QStringList{"person", "traffic light", "it's"};
        QTest::newRow("out of order") << "{1: 'b', 0: 'a'}" << QStringList{"a", "b"};
        // A missing index voids the whole list. Closing the gap would move "c" to index 1 and give
        // class 2's name to class 1.
        QTest::newRow("gap") << "{0: 'a', 2: 'c'}" << QStringList();
        QTest::newRow("a list") << "['a', 'b']" << QStringList();
        QTest::newRow("empty") << "" << QStringList();
    }
    void class_names_in_model_metadata()
    {
        QFETCH(QString, names);
        QFETCH(QStringList, expected);
        QCOMPARE(class_names_from_metadata(names), expected);
    }

    // The model files are parsed by hand for their metadata and input: cut or corrupted
    // files are refused, never read past their end.
    void onnx_headers_of_damaged_files()
    {
        const QByteArray whole = read_file(model("columns_320.onnx"));
        const std::optional<OnnxHeader> header = read_onnx_header(whole);
        // Ends the test when there is no header, so the lines below may read through the optional.
        QVERIFY(header);
        QCOMPARE(header->input_shape, (std::vector<int64_t>{1, 3, 320, 320}));
        QCOMPARE(header->metadata.value("imgsz"), QStringLiteral("[320, 320]"));
        // Each cut is shorter than the file, down to a single missing byte, so a header may not be
        // accepted from the front part alone.
        for (int cut : {1, 10, 100, whole.size() / 2, whole.size() - 1})
            QVERIFY2(!read_onnx_header(whole.left(cut)), qPrintable(QString::number(cut)));
        // The empty array has to be refused as well. The last two are given explicit lengths, so
        // their size does not hang on a terminator.
        for (const QByteArray& junk : {QByteArray(), QByteArray("not a model\n"), QByteArray(64, '\xff'),
                                       QByteArray("\x0a\xff\xff\xff\xff\x0f", 6)})
            QVERIFY(!read_onnx_header(junk));
    }

    // The test graphs run through OpenCV and propose their known boxes.
    void models_propose_their_boxes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("classes"); // file contents, or empty for the model's names
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QString>("expected");
        // The first two boxes overlap heavily and both stay, since they are of different classes.
        QTest::newRow("columns, names in the model")
            << "columns_320.onnx"
            << "" << QSize(320, 320) << "0:(60,50)-(140,110)@0.9 1:(64,52)-(144,112)@0.7 2:(230,150)-(270,250)@0.3";
        // 640 x 320 goes into 320 x 320 at scale 0.5 with bars of 80 rows. The first box's top,
        // 50, lies in the bar and is clipped to 0; its bottom is (110 - 80) / 0.5 = 60. The third
        // box's bottom would be (250 - 80) / 0.5 = 340 and is clipped to 320.
        QTest::newRow("columns, wide picture")
            << "columns_320.onnx"
            << "" << QSize(640, 320) << "0:(120,0)-(280,60)@0.9 1:(128,0)-(288,64)@0.7 2:(460,140)-(540,320)@0.3";
        // Two names are needed here: this model gives 7 values per row, 5 + 2.
        QTest::newRow("rows, classes file") << "rows_320.onnx"
                                            << "a\nb\n"
                                            << QSize(320, 320) << "0:(110,135)-(210,185)@0.72 1:(40,50)-(60,70)@0.3";
    }
    void models_propose_their_boxes()
    {
        QFETCH(QString, file);
        QFETCH(QString, classes);
        QFETCH(QSize, image);
        QFETCH(QString, expected);
        // Deletes its folder when it goes out of scope, so it is declared before the detector that
        // is loaded from the classes file in it.
        QTemporaryDir dir;
        DetectorSettings settings;
        settings.model_path = model(qPrintable(file));
        if (!classes.isEmpty())
            settings.classes_path = written_file(dir.filePath("classes.txt"), classes.toUtf8());
        QString error;
        std::unique_ptr<Detector> detector = load_detector(settings, &error);
        QVERIFY2(detector, qPrintable(error));
        QVERIFY(error.isEmpty());
        // A paletted picture, so the detector has to cope with an input that is not plain RGB.
        // Filling with 0 sets each pixel to the one entry of the colour table.
        QImage picture(image, QImage::Format_Indexed8);
        picture.setColorTable({qRgb(20, 200, 30)});
        picture.fill(0);
        QCOMPARE(describe(detector->detect(picture)), expected);
    }

    void model_class_names_come_from_the_file_before_the_model()
    {
        QTemporaryDir dir;
        DetectorSettings settings;
        settings.model_path = model("columns_320.onnx");
        QString error;
        QCOMPARE(load_detector(settings, &error)->class_names(), (QStringList{"cat", "dog", "bird"}));
        // The same model is loaded again with a classes file, whose names must win over the stored
        // ones. Spaces around a name are trimmed and the blank line is skipped, which leaves the
        // three names the model's output calls for.
        settings.classes_path = written_file(dir.filePath("classes.txt"), "  Cat \n\nDog\nBird\n");
        QCOMPARE(load_detector(settings, &error)->class_names(), (QStringList{"Cat", "Dog", "Bird"}));
    }

    void unusable_models_are_refused_with_the_reason_data()
    {
        // "text:" writes the rest as the model file, and "cut:" writes the first 3000 bytes of the
        // named fixture. Anything else is the name of a fixture.
        QTest::addColumn<QString>("file");    // a model, or text to write as the model
        QTest::addColumn<QString>("classes"); // classes file contents; empty: none
        QTest::addColumn<QString>("reason");
        QTest::newRow("not ONNX") << "text:just some text"
                                  << "a\n"
                                  << "is not an ONNX model";
        QTest::newRow("cut short") << "cut:columns_320.onnx"
                                   << "a\n"
                                   << "is not an ONNX model";
        QTest::newRow("missing") << "missing.onnx"
                                 << "a\n"
                                 << "cannot be read";
        // Three names would fit the 7, as 4 + 3, so the refusal rests on the extra dimension.
        QTest::newRow("odd output shape") << "odd_shape_320.onnx"
                                          << "a\nb\nc\n"
                                          << "1x7x2x2";
        // Three names need 8 values per row in this layout, but the model gives 7.
        QTest::newRow("more classes than the model") << "rows_320.onnx"
                                                     << "a\nb\nc\n"
                                                     << "1x2000x7";
        // One name needs 5 values in columns or 6 in rows; the 7 fits neither.
        QTest::newRow("fewer classes than the model") << "columns_320.onnx"
                                                      << "a\n"
                                                      << "1x7x2000";
        QTest::newRow("no names anywhere") << "rows_320.onnx"
                                           << ""
                                           << "does not store its class names";
        // Not the same as having no classes file: this one exists but holds only blank lines, and
        // gets its own message.
        QTest::newRow("empty classes file") << "rows_320.onnx"
                                            << "\n \n"
                                            << "holds no class name";
    }
    void unusable_models_are_refused_with_the_reason()
    {
        QFETCH(QString, file);
        QFETCH(QString, classes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        DetectorSettings settings;
        if (file.startsWith("text:"))
            settings.model_path = written_file(dir.filePath("model.onnx"), file.mid(5).toUtf8());
        else if (file.startsWith("cut:"))
            settings.model_path = written_file(dir.filePath("model.onnx"),
                                               read_file(model(qPrintable(file.mid(4)))).left(3000));
        else
            settings.model_path = model(qPrintable(file));
        if (!classes.isEmpty())
            settings.classes_path = written_file(dir.filePath("classes.txt"), classes.toUtf8());
        QString error;
        // A refusal is a null detector together with an error text; the reason is looked for as a
        // part of that text.
        QVERIFY(!load_detector(settings, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so moc's output for it has to be included here,
// after the class.
BW_TEST_MAIN(TestDetector)
#include "test_detector.moc"

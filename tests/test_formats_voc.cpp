/*
 * Checks the Pascal VOC writer and reader, mostly through files in temporary directories that
 * vanish when a test ends. Writer tests compare saved bytes with fixtures or look for exact
 * elements in the output, round-trip tests hand saved files back to the reader, and reader tests
 * build XML from small helpers and look at the resulting shapes and flags. Qt Test calls a slot
 * ending in _data first and then runs the slot of the same name once per row, so column names and
 * types must match the QFETCH lines.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"
#include "support/box_corners.h"

#include "formats/format_errors.h"
#include "formats/pascal_voc_io.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using bw_test::corners;
using bw_test::read_file;
using bw_test::written_file;

namespace {

// A minimal document around the given objects.
QByteArray document(const QByteArray& objects, const QByteArray& root_attributes = QByteArray())
{
    // The root attributes are joined straight onto the tag name, so a caller has to begin them
    // with a space. The filename child is there because the reader takes nothing from a document
    // without one.
    return "<annotation" + root_attributes + "><filename>a.jpg</filename>" + objects + "</annotation>";
}

// The difficult argument is a whole element rather than a value, so a row can omit it, leave it
// empty or fill it with a bad value.
QByteArray object(const QByteArray& name, const QByteArray& xmin,
                  const QByteArray& difficult = "<difficult>0</difficult>")
{
    // Only xmin varies. The sides 2, 30 and 40 are fixed, and reader_numbers depends on them for
    // its expected corners. The name is not escaped, so entity references and invalid bytes reach
    // the parser as given.
    return "<object><name>" + name + "</name>" + difficult + "<bndbox><xmin>" + xmin +
           "</xmin><ymin>2</ymin><xmax>30</xmax><ymax>40</ymax></bndbox></object>";
}

} // namespace

class TestFormatsVoc : public QObject {
    Q_OBJECT

private slots:
    void writer_bytes_match_hand_written_files_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("two boxes") << "voc_two_boxes.xml";
        QTest::newRow("verified, greyscale, non-ASCII and markup") << "voc_verified_unicode.xml";
        QTest::newRow("no boxes, image in the root folder") << "voc_no_boxes_root_image.xml";
    }
    void writer_bytes_match_hand_written_files()
    {
        QFETCH(QString, fixture);
        // This empty writer is only something to assign to, since size and paths differ from row
        // to row.
        PascalVocWriter writer(QString(), QString(), {});
        // The last branch takes whatever fixture is left, so a new row with boxes needs its own
        // branch here.
        if (fixture == "voc_two_boxes.xml") {
            // The size is given as height, width, depth: {480, 640, 3} is an image 640 wide and
            // 480 high.
            writer = PascalVocWriter("img", "0001.jpg", {480, 640, 3}, "Unknown", "/data/set1/img/0001.jpg");
            writer.add_bnd_box(1, 1, 50, 60, "dog", 0);
            writer.add_bnd_box(5, 5, 55, 65, "cat", 1);
        } else if (fixture == "voc_verified_unicode.xml") {
            writer = PascalVocWriter(QString::fromUtf8("fotos ñ"), QString::fromUtf8("niño 1.png"), {480, 640, 1},
                                     "Unknown", QString::fromUtf8("/srv/fotos ñ/niño 1.png"));
            // The flag is a plain field and has to be set before save to show up in the bytes.
            writer.verified = true;
            writer.add_bnd_box(100, 200, 640, 300, QString::fromUtf8("gato  & <perro> 犬"), 0);
        } else {
            writer = PascalVocWriter("", "0001.jpg", {4, 8, 3}, "Unknown", "/0001.jpg");
        }
        QTemporaryDir dir;
        writer.save(dir.filePath("out.xml"));
        // Comparing bytes makes indentation, line ends and element order part of the contract, not
        // just the XML content.
        QCOMPARE(read_file(dir.filePath("out.xml")), read_file(QStringLiteral(BW_FIXTURES_DIR "/formats/") + fixture));
    }

    // A box counts as truncated when xmin or ymin is 1, xmax equals the width or ymax equals the
    // height. One such side is enough.
    void truncated_rule_data()
    {
        QTest::addColumn<QVector<int>>("bndbox");
        QTest::addColumn<QByteArray>("truncated");
        // Image 640 x 480.
        QTest::newRow("from the origin") << QVector<int>{1, 1, 50, 60} << QByteArray("1");
        QTest::newRow("shifted inside") << QVector<int>{5, 5, 55, 65} << QByteArray("0");
        QTest::newRow("reaching the right border") << QVector<int>{100, 100, 640, 200} << QByteArray("1");
        QTest::newRow("reaching the bottom border") << QVector<int>{100, 100, 200, 480} << QByteArray("1");
        // With a width of 640, an xmax of 639 still leaves one column free, so the answer is 0.
        // This guards the comparison against being off by one.
        QTest::newRow("one short of the right border") << QVector<int>{100, 100, 639, 200} << QByteArray("0");
        QTest::newRow("top row only") << QVector<int>{100, 1, 200, 200} << QByteArray("1");
        QTest::newRow("left column only") << QVector<int>{1, 100, 200, 200} << QByteArray("1");
        // Here xmax is 480, which equals the height but not the width of 640. A writer that mixed
        // up the order of the size vector would answer 1.
        QTest::newRow("height matched by xmax is not truncated") << QVector<int>{100, 100, 480, 200} << QByteArray("0");
    }
    void truncated_rule()
    {
        QFETCH(QVector<int>, bndbox);
        QFETCH(QByteArray, truncated);
        PascalVocWriter writer("f", "a.jpg", {480, 640, 3});
        writer.add_bnd_box(bndbox[0], bndbox[1], bndbox[2], bndbox[3], "x", 0);
        QVERIFY(writer.to_bytes().contains("\t\t<truncated>" + truncated + "</truncated>\n"));
    }

    void size_without_depth_writes_1_and_no_path_without_local_path()
    {
        // A size of two elements is accepted: {10, 20} gives height 10 and width 20, and the depth
        // falls back to 1.
        PascalVocWriter writer("f", "a.jpg", {10, 20});
        const QByteArray bytes = writer.to_bytes();
        QVERIFY(bytes.contains("\t\t<width>20</width>\n\t\t<height>10</height>\n\t\t<depth>1</depth>\n"));
        QVERIFY(!bytes.contains("<path>"));
    }

    void texts_round_trip_unchanged_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("two inner spaces") << "big  dog";
        QTest::newRow("outer spaces") << "  dog ";
        QTest::newRow("markup") << "<a & b>\"'";
        // XML parsers turn a raw CR into LF, so this label survives only if the writer stores the
        // CR as a character reference.
        QTest::newRow("tab, LF and CR") << "a\tb\nc\rd";
        QTest::newRow("astral") << QString::fromUtf8("🐕 犬");
        // The ampersands must be escaped exactly once on writing and decoded once on reading, or
        // the label would come back as different text.
        QTest::newRow("entity-like text") << "&amp; &lol;";
        QTest::newRow("empty") << "";
    }
    void texts_round_trip_unchanged()
    {
        QFETCH(QString, label);
        QTemporaryDir dir;
        PascalVocWriter writer("f", "a.jpg", {100, 100, 3});
        writer.add_bnd_box(10, 20, 30, 40, label, 1);
        writer.save(dir.filePath("a.xml"));
        PascalVocReader reader(dir.filePath("a.xml"));
        // The count is compared before any indexing, because a failed QCOMPARE leaves the slot and
        // so keeps the lines below from reading an empty list.
        QCOMPARE(reader.get_shapes().size(), 1);
        QCOMPARE(reader.get_shapes()[0].label, label);
        QCOMPARE(reader.get_shapes()[0].points, corners(10, 20, 30, 40));
        QVERIFY(reader.get_shapes()[0].difficult);
        QVERIFY(!reader.get_shapes()[0].line_color && !reader.get_shapes()[0].fill_color);
    }

    // XML 1.0 forbids these characters even as character references, so escaping cannot rescue
    // them and the writer has to refuse.
    void writer_refuses_texts_xml_cannot_hold_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("control character") << QString("a\x01");
        QTest::newRow("lone surrogate") << QString(QChar(0xd800));
        QTest::newRow("U+FFFE") << QString(QChar(0xfffe));
    }
    void writer_refuses_texts_xml_cannot_hold()
    {
        QFETCH(QString, label);
        PascalVocWriter writer("f", "a.jpg", {100, 100, 3});
        writer.add_bnd_box(10, 20, 30, 40, label, 0);
        // The error comes when the bytes are made. The add_bnd_box call above stands outside the
        // check and must accept the label without throwing.
        QVERIFY_EXCEPTION_THROWN(writer.to_bytes(), FormatError);
    }

    // Reading goes object by object and stops at the first faulty one. Shapes found before it are
    // kept and complete turns false, which tells a partial result from a full one.
    void reader_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("complete");
        const QByteArray two = object("a", "1") + object("b", "1");
        QTest::newRow("plain") << "a.xml" << document(two) << 2 << false << true;
        QTest::newRow("verified yes") << "a.xml" << document(two, " verified=\"yes\"") << 2 << true << true;
        // The value yes sets the flag, while true leaves it unset without making the document
        // incomplete.
        QTest::newRow("verified other value") << "a.xml" << document(two, " verified=\"true\"") << 2 << false << true;
        // The content is valid, but the extension is matched by case, so nothing is read from it.
        QTest::newRow("capital extension") << "a.XML" << document(two, " verified=\"yes\"") << 0 << false << false;
        // Without a filename child even the verified attribute is not taken over, unlike in the
        // bad coordinate row below.
        QTest::newRow("no filename child")
            << "a.xml" << QByteArray("<annotation verified=\"yes\">" + two + "</annotation>") << 0 << false << false;
        // The valid fourth object does not count either, since reading ended at the third: two
        // boxes, not three.
        QTest::newRow("third object lacks bndbox")
            << "a.xml" << document(two + "<object><name>c</name></object>" + object("d", "1")) << 2 << false << false;
        QTest::newRow("object without name stops")
            << "a.xml" << document(object("a", "1") + "<object><bndbox/></object>" + two) << 1 << false << false;
        QTest::newRow("bad coordinate stops, verified kept")
            << "a.xml" << document(object("a", "1") + object("b", "one"), " verified=\"yes\"") << 1 << true << false;
        QTest::newRow("nan coordinate stops")
            << "a.xml" << document(object("a", "1") + object("b", "nan")) << 1 << false << false;
        // 1e999 is too large for a double, so it is treated like any other unusable coordinate.
        QTest::newRow("infinite coordinate stops") << "a.xml" << document(object("a", "1e999")) << 0 << false << false;
        QTest::newRow("bad difficult stops")
            << "a.xml" << document(object("a", "1") + object("b", "1", "<difficult>yes</difficult>")) << 1 << false
            << false;
        // An empty element is an error, whereas a missing one simply means not difficult, as the
        // row after this shows.
        QTest::newRow("empty difficult stops")
            << "a.xml" << document(object("a", "1", "<difficult/>")) << 0 << false << false;
        QTest::newRow("missing difficult is not difficult")
            << "a.xml" << document(object("a", "1", "")) << 1 << false << true;
        // Broken XML yields no shapes at all.
        QTest::newRow("malformed") << "a.xml" << QByteArray("<annotation><filename>a</filename><object>") << 0 << false
                                   << false;
        QTest::newRow("empty file") << "a.xml" << QByteArray() << 0 << false << false;
        QTest::newRow("not UTF-8") << "a.xml" << document(object("\xff\xfe", "1")) << 0 << false << false;
        QTest::newRow("declared Latin-1 still read as UTF-8")
            << "a.xml"
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") + document(object("\xc3\xa9", "1")) << 1
            << false << true;
        // The prefixed element is skipped rather than treated as a faulty object, so the document
        // still counts as complete.
        QTest::newRow("objects in a namespace are not objects")
            << "a.xml" << document("<o:object xmlns:o=\"urn:x\"><name>a</name></o:object>") << 0 << false << true;
    }
    void reader()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, boxes);
        QFETCH(bool, verified);
        QFETCH(bool, complete);
        QTemporaryDir dir;
        PascalVocReader reader(written_file(dir.filePath(name), content));
        QCOMPARE(reader.get_shapes().size(), boxes);
        QCOMPARE(reader.verified, verified);
        QCOMPARE(reader.complete, complete);
    }

    // Coordinates are parsed as decimals and cut toward zero, so 10.7 gives 10 and -3.7 gives -3.
    // The difficult value is an integer, and whatever is not zero means true.
    void reader_numbers_data()
    {
        QTest::addColumn<QByteArray>("xmin");
        QTest::addColumn<QByteArray>("difficult");
        QTest::addColumn<double>("x");
        QTest::addColumn<bool>("is_difficult");
        QTest::newRow("decimal drops fraction") << QByteArray("10.7") << QByteArray("0") << 10.0 << false;
        QTest::newRow("negative truncates toward zero") << QByteArray("-3.7") << QByteArray("0") << -3.0 << false;
        QTest::newRow("white space around") << QByteArray(" \n\t12 ") << QByteArray(" 1 ") << 12.0 << true;
        // The literal is split because a hex escape takes in all hex digits that follow, so the 11
        // would become part of the first escape. The bytes around it are a no-break space and an
        // em space in UTF-8.
        QTest::newRow("white space outside ASCII") << QByteArray("\xc2\xa0"
                                                                 "11\xe2\x80\x83")
                                                   << QByteArray("0") << 11.0 << false;
        QTest::newRow("exponent") << QByteArray("1.5e2") << QByteArray("+2") << 150.0 << true;
        // This number does not fit any built-in integer type, yet it must count as not zero
        // instead of failing or wrapping.
        QTest::newRow("huge difficult") << QByteArray("0") << QByteArray("-99999999999999999999999") << 0.0 << true;
        QTest::newRow("negative zero difficult") << QByteArray("-0.9") << QByteArray("-0") << 0.0 << false;
    }
    void reader_numbers()
    {
        QFETCH(QByteArray, xmin);
        QFETCH(QByteArray, difficult);
        QFETCH(double, x);
        QFETCH(bool, is_difficult);
        QTemporaryDir dir;
        PascalVocReader reader(written_file(dir.filePath("a.xml"),
                                            document(object("a", xmin, "<difficult>" + difficult + "</difficult>"))));
        QCOMPARE(reader.get_shapes().size(), 1);
        QCOMPARE(reader.get_shapes()[0].points, corners(x, 2, 30, 40));
        QCOMPARE(reader.get_shapes()[0].difficult, is_difficult);
    }

    // A missing file gives an empty reader, not an exception.
    void missing_file_reads_as_nothing()
    {
        PascalVocReader reader("/nonexistent/a.xml");
        QVERIFY(reader.get_shapes().isEmpty());
        QVERIFY(!reader.verified);
    }

    // Documents that try to reach outside the file or to grow without bound.
    void hostile_documents_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("label");
        // Each entity repeats the previous one ten times, so l11 would expand to 10 to the power
        // of 11 copies of a three-letter text.
        QByteArray laughs = "<!DOCTYPE annotation [<!ENTITY l0 \"lol\">";
        for (int i = 1; i < 12; ++i)
            laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">")
                          .arg(i)
                          .arg(i - 1)
                          .toLatin1();
        laughs += "]>";
        // libxml2 refuses such amplification outright: nothing is read, quickly.
        QTest::newRow("billion laughs in text") << laughs + document(object("x&l11;", "1")) << 0 << "";
        QTest::newRow("billion laughs in attribute")
            << laughs + document(object("x", "1"), " verified=\"&l11;\"") << 0 << "";
        // One box with the label x shows that the object is read while the entity adds nothing, so
        // the content of the other file never reaches the label.
        QTest::newRow("external entity") << QByteArray(
                                                "<!DOCTYPE annotation [<!ENTITY e SYSTEM \"file://" BW_FIXTURES_DIR
                                                "/formats/secret.txt\">]>") +
                                                document(object("x&e;", "1"))
                                         << 1 << "x";
        QTest::newRow("external DTD") << QByteArray("<!DOCTYPE annotation SYSTEM \"http://127.0.0.1:9/x.dtd\">") +
                                             document(object("x", "1"))
                                      << 1 << "x";
        // The name element exists, so the box is kept, but its text comes out empty because the
        // reference is not replaced by dog.
        QTest::newRow("internal entity is not substituted")
            << QByteArray("<!DOCTYPE annotation [<!ENTITY n \"dog\">]>") + document(object("&n;", "1")) << 1 << "";
        QByteArray deep = "<annotation><filename>a</filename>" + object("a", "1");
        // Each x becomes a tag, giving 100000 nested elements. The valid object before them is
        // lost too, because the document is refused as a whole.
        deep += QByteArray(100000, 'x').replace("x", "<d>") + QByteArray(100000, 'x').replace("x", "</d>");
        deep += "</annotation>";
        QTest::newRow("deep nesting") << deep << 0 << "";
    }
    void hostile_documents()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, boxes);
        QFETCH(QString, label);
        QTemporaryDir dir;
        PascalVocReader reader(written_file(dir.filePath("a.xml"), content));
        QCOMPARE(reader.get_shapes().size(), boxes);
        // Rows that expect no boxes have no first shape to look at.
        if (boxes > 0)
            QCOMPARE(reader.get_shapes()[0].label, label);
        QVERIFY(!reader.verified);
    }

    void save_replaces_an_existing_file()
    {
        QTemporaryDir dir;
        // The old content is far longer than the new document, so bytes left over from it would
        // show up in the comparison.
        const QString path = written_file(dir.filePath("a.xml"), QByteArray(100000, 'x'));
        PascalVocWriter writer("f", "a.jpg", {10, 10, 3});
        writer.save(path);
        QCOMPARE(read_file(path), writer.to_bytes());
        QVERIFY(read_file(path).endsWith("</annotation>\n"));
    }
};

// The moc include that follows is required because a class with Q_OBJECT is defined in a source
// file and not in a header.
BW_TEST_MAIN(TestFormatsVoc)
#include "test_formats_voc.moc"

/*
 * Checks how a locale name becomes a chain of string tables and how a lookup falls back along it.
 * The path list runs from the base table to the most specific one, and a bundle built for a locale
 * answers get_string with the translated text or with the English one. The tests for Chinese and
 * Japanese build a second bundle without a locale as the reference: equal text means that the id
 * fell back, different text that it was translated. The parser is tested apart from the bundles,
 * on text given in the test.
 */
#include "support/test_main.h"

#include "ui/string_bundle.h"

#include <QFile>
#include <QTemporaryDir>

class TestStringBundle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fallback_list_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("zh_CN") << "zh_CN" << QStringList{":/strings", ":/strings-zh", ":/strings-zh-CN"};
        QTest::newRow("en") << "en" << QStringList{":/strings", ":/strings-en"};
        // The expected paths fit a split at each character that is not a letter: en, US, UTF, then
        // two empty parts around the 8. Each empty part still adds its dash, hence the last two
        // paths.
        QTest::newRow("encoding suffix") << "en_US.UTF-8"
                                         << QStringList{
                                                ":/strings",           ":/strings-en",         ":/strings-en-US",
                                                ":/strings-en-US-UTF", ":/strings-en-US-UTF-", ":/strings-en-US-UTF--"};
    }
    void fallback_list()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, paths);
        QCOMPARE(StringBundle::create_lookup_fallback_list(locale), paths);
        QCOMPARE(StringBundle::create_lookup_fallback_list(std::nullopt), QStringList{":/strings"});
    }

    void english_and_unmatched_locales_show_english_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en_US") << "en_US";
        // The path list of this locale contains the plain zh step too, yet English is expected, so
        // that step must not supply Chinese text for these ids.
        QTest::newRow("zh_HK") << "zh_HK";
        QTest::newRow("zh_SG") << "zh_SG";
        QTest::newRow("unknown") << "xx_YY";
    }
    void english_and_unmatched_locales_show_english()
    {
        QFETCH(QString, locale);
        const StringBundle bundle = StringBundle::get_bundle(locale);
        QCOMPARE(bundle.get_string("openFile"), QString("Open"));
        // The ampersand is Qt's mark for a keyboard mnemonic; the bundle hands it on unchanged.
        QCOMPARE(bundle.get_string("editBox"), QString("&Edit RectBox"));
        QCOMPARE(bundle.get_string("advancedModeDetail"), QString("Swtich to advanced mode"));
    }

    void traditional_chinese_falls_back_for_missing_ids()
    {
        const StringBundle english = StringBundle::get_bundle(std::nullopt);
        const StringBundle bundle = StringBundle::get_bundle(QString("zh_TW"));
        for (const char* id : {"editBox", "editBoxDetail", "hideAllBox", "showAllBox", "drawSquares"})
            QCOMPARE(bundle.get_string(id), english.get_string(id));
        // The id is passed as the failure message, since a bare inequality would not tell which id
        // of the loop failed.
        for (const char* id : {"openFile", "quit", "save", "fileList", "info", "useDifficult"})
            QVERIFY2(bundle.get_string(id) != english.get_string(id), id);
    }

    void japanese_falls_back_for_missing_ids()
    {
        const StringBundle english = StringBundle::get_bundle(std::nullopt);
        const StringBundle bundle = StringBundle::get_bundle(QString("ja_JP"));
        for (const char* id :
             {"closeCurDetail", "deleteImgDetail", "delBoxDetail", "dupBoxDetail", "editBoxDetail", "zoominDetail",
              "zoomoutDetail", "originalsizeDetail", "shapeLineColor", "shapeLineColorDetail", "shapeFillColor",
              "shapeFillColorDetail", "showHide", "useDifficult", "showAllBoxDetail", "hideAllBoxDetail"})
            QCOMPARE(bundle.get_string(id), english.get_string(id));
        for (const char* id : {"openFile", "resetAll", "displayLabel", "boxLabelText", "editBox"})
            QVERIFY2(bundle.get_string(id) != english.get_string(id), id);
        QVERIFY(bundle.has_string("hideAll"));
        QVERIFY(bundle.has_string("viewAll"));
    }

    void simplified_chinese_translates_every_id()
    {
        const StringBundle english = StringBundle::get_bundle(std::nullopt);
        const StringBundle bundle = StringBundle::get_bundle(QString("zh_CN"));
        for (const char* id : {"openFile", "editBox", "hideAllBox", "drawSquares", "menu_file", "files"})
            QVERIFY2(bundle.get_string(id) != english.get_string(id), id);
    }

    void table_lines_are_parsed_literally()
    {
        // Keys and values are trimmed and the quotes around a value dropped, so three quotes leave
        // nothing. A line without an equals sign becomes a key with an empty value, and a blank
        // line becomes the empty key.
        const auto table = StringBundle::parse_table(
            QString::fromUtf8("  spaced  =  \"a = b\"  \r\nonlyquotes=\"\"\"\nnoequals\n\nspaced=later wins\n"));
        QCOMPARE(table.value("spaced"), QString("later wins"));
        QCOMPARE(table.value("onlyquotes"), QString(""));
        QVERIFY(table.contains("noequals"));
        QCOMPARE(table.value("noequals"), QString(""));
        QVERIFY(table.contains(""));
        // Parsed separately because the repeated key above hides its first value. The split is at
        // the first equals sign, so the second stays in the value.
        QCOMPARE(StringBundle::parse_table("x = \"a = b\"").value("x"), QString("a = b"));
    }

    void missing_id_names_itself()
    {
        const StringBundle bundle = StringBundle::get_bundle(std::nullopt);
        try {
            bundle.get_string("noSuchId");
            QFAIL("expected an error");
        } catch (const MissingStringError& e) {
            QCOMPARE(QString(e.what()), QString("Missing string id : noSuchId"));
        }
    }
};

BW_TEST_MAIN(TestStringBundle)
#include "test_string_bundle.moc"

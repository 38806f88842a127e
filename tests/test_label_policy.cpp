/*
 * Checks the class list, the label rules and the stored preferences without a window, using small
 * files and Settings objects. A slot ending in _data fills the rows for the slot of the same name,
 * which QTest then runs once per row with fresh objects. Signal spies count announcements next to
 * the values, so a setter that speaks up without a change fails just as a wrong result does.
 * Preferences are followed both ways, from Settings by load and back into it by store.
 */
#include "support/test_main.h"

#include "workspace/label_policy.h"
#include "workspace/preferences.h"
#include "workspace/settings.h"
#include "workspace/settings_keys.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

// Lets an optional label travel inside a QVariant, which is how addColumn and QFETCH carry the
// values of a row.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestLabelPolicy : public QObject {
    Q_OBJECT

    static QString write(const QTemporaryDir& dir, const QByteArray& content)
    {
        const QString path = dir.filePath("classes.txt");
        QFile file(path);
        // A short write counts as failure too, and the caller then gets a null path. On success
        // the QFile closes as it goes out of scope, so the content is on disk before the path is
        // used.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return path;
    }

private Q_SLOTS:
    void typed_labels_grow_the_list_once()
    {
        QTemporaryDir dir;
        const QString path = write(dir, "dog\ncat\ndog\n");

        LabelPolicy labels;
        QSignalSpy changed(&labels, &LabelPolicy::classes_changed);
        QVERIFY(labels.load_classes_file(path));
        QCOMPARE(changed.count(), 1);
        // A repeat in the file is the file's business and stays; a typed label is added
        // only when it is new, and only then do views hear of it.
        for (const char* typed : {"cat", "dog", "bird", "bird", ""})
            labels.add_class(typed);
        QCOMPARE(labels.classes(), (QStringList{"dog", "cat", "dog", "bird", ""}));
        // One signal from the load, one for "bird" and one for the empty label, which counts as a
        // new class like any other. "cat", "dog" and the second "bird" add nothing and stay
        // silent.
        QCOMPARE(changed.count(), 3);
        // A failed load returns false and emits nothing, so the count stays at 3.
        QVERIFY(!labels.load_classes_file(dir.filePath("missing.txt")));
        QCOMPARE(changed.count(), 3);
    }

    void class_number_is_the_first_place_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("number");
        QTest::newRow("first") << "dog" << 0;
        QTest::newRow("repeated name keeps its first number") << "cat" << 1;
        // The second "cat" still takes up place 2, so "bird" is 3 and not 2.
        QTest::newRow("after the repeat") << "bird" << 3;
        QTest::newRow("empty class") << "" << 4;
        QTest::newRow("unknown") << "truck" << -1;
        QTest::newRow("case matters") << "Dog" << -1;
    }

    void class_number_is_the_first_place()
    {
        QFETCH(QString, label);
        QFETCH(int, number);
        QTemporaryDir dir;
        LabelPolicy labels;
        // The closing "\n\n" gives one empty class, not two: the first newline ends "bird" and the
        // second ends an empty line.
        QVERIFY(labels.load_classes_file(write(dir, "dog\ncat\ncat\nbird\n\n")));
        QCOMPARE(labels.classes(), (QStringList{"dog", "cat", "cat", "bird", ""}));
        QCOMPARE(labels.class_index(label), number);
    }

    void single_class_label_data()
    {
        QTest::addColumn<bool>("single");
        QTest::addColumn<std::optional<QString>>("last");
        QTest::addColumn<std::optional<QString>>("given");
        QTest::newRow("on with a last label") << true << std::optional<QString>("cat") << std::optional<QString>("cat");
        QTest::newRow("off") << false << std::optional<QString>("cat") << std::optional<QString>();
        QTest::newRow("last question cancelled") << true << std::optional<QString>() << std::optional<QString>();
        // An empty last label is treated like an unset one: neither is offered as the label for
        // the next box.
        QTest::newRow("empty last label") << true << std::optional<QString>("") << std::optional<QString>();
    }

    void single_class_label()
    {
        QFETCH(bool, single);
        QFETCH(std::optional<QString>, last);
        QFETCH(std::optional<QString>, given);
        LabelPolicy labels;
        QSignalSpy mode(&labels, &LabelPolicy::single_class_changed);
        labels.set_single_class(single);
        labels.set_single_class(single);
        // The mode starts off, so a false row never emits, and a true row emits for the first of
        // the two calls only.
        QCOMPARE(mode.count(), single ? 1 : 0);
        labels.set_last_label(last);
        QCOMPARE(labels.single_class_label(), given);
    }

    void default_label_choice_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<std::optional<QString>>("usable");
        QTest::newRow("class") << 1 << std::optional<QString>("cat");
        // Place 0 holds the empty class. Choosing it does replace "dog", but an empty default is
        // not usable, so the result is no label and not the earlier one.
        QTest::newRow("empty class") << 0 << std::optional<QString>();
        QTest::newRow("outside keeps the first") << 5 << std::optional<QString>("dog");
        QTest::newRow("none chosen") << -1 << std::optional<QString>("dog");
    }

    void default_label_choice()
    {
        QFETCH(int, index);
        QFETCH(std::optional<QString>, usable);
        LabelPolicy labels;
        labels.add_class("");
        labels.add_class("cat");
        // "dog" is not in the class list, so getting it back proves that the choice left this
        // default alone.
        labels.set_default_label(QString("dog"));
        labels.choose_default_label(index);
        QCOMPARE(labels.usable_default_label(), usable);
    }

    // Settings files written by earlier versions keep loading: the same keys, a bool for
    // each switch and a colour for each colour.
    void preferences_read_a_settings_file_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        // auto-save, paint, square, keep drawing, line, fill, outline width, guide lines
        QTest::addColumn<QVariantList>("expected");
        QTest::newRow("first start") << QVariantMap{}
                                     << QVariantList{
                                            true, false, false, false, QColor(0, 255, 0, 128), QColor(255, 0, 0, 128),
                                            2,    true};
        QTest::newRow("every key") << QVariantMap{{SETTING_AUTO_SAVE, false},
                                                  {SETTING_PAINT_LABEL, true},
                                                  {SETTING_DRAW_SQUARE, true},
                                                  {SETTING_KEEP_DRAWING, true},
                                                  {SETTING_LINE_COLOR, QColor(1, 2, 3, 4)},
                                                  {SETTING_FILL_COLOR, QColor(5, 6, 7, 8)},
                                                  {SETTING_OUTLINE_WIDTH, 3},
                                                  {SETTING_GUIDE_LINES, false}}
                                   << QVariantList{false, true, true, true, QColor(1, 2, 3, 4), QColor(5, 6, 7, 8),
                                                   3,     false};
        // A stored 9 reads as 3, while a missing key reads as 2: a width above the range is pulled
        // to its upper end, not swapped for the default.
        QTest::newRow("outline width out of range")
            << QVariantMap{{SETTING_OUTLINE_WIDTH, 9}}
            << QVariantList{true, false, false, false, QColor(0, 255, 0, 128), QColor(255, 0, 0, 128), 3, true};
    }

    void preferences_read_a_settings_file()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QVariantList, expected);
        // Removes what an earlier row saved, so that no key of that row can show up in this one.
        QFile::remove(QDir(bw_test::home_dir()).filePath(".BoxwrightSettings.pkl"));
        {
            Settings out;
            // In the "first start" row this is the only key, so load finds a real file that holds
            // none of the preferences.
            out.set("unrelated", 1);
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                out.set(it.key(), it.value());
            QVERIFY(out.save());
        }
        Settings in;
        QVERIFY(in.load());
        Preferences preferences;
        preferences.load(in);
        const QVariantList got{preferences.auto_save(),     preferences.paint_labels(), preferences.draw_square(),
                               preferences.keep_drawing(),  preferences.line_color(),   preferences.fill_color(),
                               preferences.outline_width(), preferences.guide_lines()};
        QCOMPARE(got, expected);
    }

    void preferences_write_the_keys_they_read()
    {
        Preferences preferences;
        QSignalSpy auto_save(&preferences, &Preferences::auto_save_changed);
        QSignalSpy line(&preferences, &Preferences::line_color_changed);
        preferences.set_auto_save(false);
        preferences.set_auto_save(false);
        preferences.set_paint_labels(true);
        preferences.set_line_color(QColor(9, 8, 7, 6));
        preferences.set_outline_width(1);
        preferences.set_guide_lines(false);
        QCOMPARE(auto_save.count(), 1);
        QCOMPARE(line.count(), 1);

        Settings settings;
        preferences.store(settings);
        const QVariantMap expected{{SETTING_AUTO_SAVE, false},
                                   {SETTING_PAINT_LABEL, true},
                                   {SETTING_DRAW_SQUARE, false},
                                   {SETTING_KEEP_DRAWING, false},
                                   {SETTING_LINE_COLOR, QColor(9, 8, 7, 6)},
                                   {SETTING_FILL_COLOR, QColor(255, 0, 0, 128)},
                                   {SETTING_OUTLINE_WIDTH, 1},
                                   {SETTING_GUIDE_LINES, false}};
        QCOMPARE(settings.data(), expected);
        // QVariant equality may convert between number types, so an int 1 could pass for true. The
        // stored type is compared on its own to keep switches as bool and colours as QColor.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(settings.data().value(it.key()).userType(), it.value().userType());

        // Read back, only what differs is announced.
        Preferences again;
        QSignalSpy paint(&again, &Preferences::paint_labels_changed);
        QSignalSpy square(&again, &Preferences::draw_square_changed);
        // The new object starts from the defaults. Painting goes from false to true and is
        // announced once; squares are stored as false, which they already are, so nothing is sent.
        again.load(settings);
        QCOMPARE(paint.count(), 1);
        QCOMPARE(square.count(), 0);
        QCOMPARE(again.line_color(), QColor(9, 8, 7, 6));
        QVERIFY(!again.auto_save());
        QCOMPARE(again.outline_width(), 1);
        QVERIFY(!again.guide_lines());
    }
};

BW_TEST_MAIN(TestLabelPolicy)
#include "test_label_policy.moc"

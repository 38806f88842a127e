/*
 * Checks free helper functions against fixed values: label colours, natural sorting, the label
 * validator, shortcut markup, small maths and text helpers, and the builders of actions and menus.
 * Qt Test runs the private slots; where a slot has a partner ending in _data, that one fills a
 * table first and the slot then runs once per row. QFETCH finds a column by its name and type, so
 * both have to match the addColumn call. The slots share no state, so their order does not matter.
 */
#include "support/test_main.h"

#include "canvas/geometry.h"
#include "ui/utils.h"

#include <QAction>
#include <QMenu>
#include <QRegExpValidator>
#include <QSignalSpy>

class TestUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void label_colours_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("dog") << "dog" << QColor(159, 159, 176, 100);
        QTest::newRow("cat") << "cat" << QColor(10, 194, 205, 100);
        QTest::newRow("car") << "car" << QColor(215, 194, 111, 100);
        QTest::newRow("abc") << "abc" << QColor(221, 89, 75, 100);
        QTest::newRow("person") << "person" << QColor(77, 127, 217, 100);
        QTest::newRow("empty") << "" << QColor(39, 75, 219, 100);
    }
    void label_colours()
    {
        QFETCH(QString, label);
        QFETCH(QColor, colour);
        const QColor got = generate_color_by_text(label);
        // Compared as 8-bit RGBA, since QColor's own equality also looks at the colour spec and
        // the 16-bit channels.
        QCOMPARE(got.rgba(), colour.rgba());
        QCOMPARE(got.alpha(), 100);
    }

    void natural_order_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("numbers") << QStringList{"img10.png", "img2.png", "img1.png"}
                                 << QStringList{"img1.png", "img2.png", "img10.png"};
        // 07 and 7 count as equal, so the letters behind them decide; plain text order would put
        // a07b first, as '0' is less than '7'.
        QTest::newRow("equal numbers, then text") << QStringList{"a07b", "a7a"} << QStringList{"a7a", "a07b"};
        QTest::newRow("shorter key first") << QStringList{"a0", "a"} << QStringList{"a", "a0"};
        QTest::newRow("case sensitive") << QStringList{"a1", "B1"} << QStringList{"B1", "a1"};
        // All three keys hold the number 7, so the input order has to survive, which an unstable
        // sort would not promise.
        QTest::newRow("stable on equal keys") << QStringList{"x007", "x7", "x07"} << QStringList{"x007", "x7", "x07"};
        // Both digit runs overflow a signed 64-bit integer, and as text the '1' would wrongly come
        // before the '9'.
        QTest::newRow("huge digit runs") << QStringList{"f100000000000000000000001", "f99999999999999999999"}
                                         << QStringList{"f99999999999999999999", "f100000000000000000000001"};
        // Code-point order: U+1F600 (a surrogate pair in UTF-16) sorts after U+FF5E.
        QTest::newRow("beyond the basic plane")
            << QStringList{QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xEF\xBD\x9E")}
            << QStringList{QString::fromUtf8("\xEF\xBD\x9E"), QString::fromUtf8("\xF0\x9F\x98\x80")};
    }
    void natural_order()
    {
        QFETCH(QStringList, input);
        QFETCH(QStringList, expected);
        natural_sort(input);
        QCOMPARE(input, expected);
    }

    void natural_order_with_key()
    {
        QStringList list{"a1", "B1"};
        // The sort compares a1 with b1 but the list keeps the original strings; without the key,
        // B1 would come first.
        natural_sort(list, [](const QString& s) { return s.toLower(); });
        QCOMPARE(list, (QStringList{"a1", "B1"}));
    }

    void label_validator_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("state");
        QTest::newRow("word") << "dog" << int(QValidator::Acceptable);
        QTest::newRow("inner space") << "a b" << int(QValidator::Acceptable);
        // Intermediate means that more typing may still make the text valid, so one character is
        // merely too short; Invalid makes a line edit refuse the input.
        QTest::newRow("single char") << "a" << int(QValidator::Intermediate);
        QTest::newRow("leading space") << " dog" << int(QValidator::Invalid);
        QTest::newRow("leading tab") << "\tdog" << int(QValidator::Invalid);
    }
    void label_validator()
    {
        QFETCH(QString, input);
        QFETCH(int, state);
        // The :: is needed because this slot hides the free function of the same name; the
        // unique_ptr deletes the validator it returns.
        std::unique_ptr<QRegExpValidator> validator(::label_validator());
        int pos = 0;
        QCOMPARE(int(validator->validate(input, pos)), state);
    }

    void format_shortcut_bolds_both_halves()
    {
        QCOMPARE(format_shortcut("Ctrl+Wheel"), QString("<b>Ctrl</b>+<b>Wheel</b>"));
        // The split is at the first plus, so later ones stay in the second half, as in [-+] below.
        QCOMPARE(format_shortcut("Ctrl+Shift+Wheel"), QString("<b>Ctrl</b>+<b>Shift+Wheel</b>"));
        QCOMPARE(format_shortcut("Ctrl+[-+]"), QString("<b>Ctrl</b>+<b>[-+]</b>"));
    }

    void distance_and_trimmed()
    {
        QCOMPARE(distance(QPointF(3, 4)), 5.0);
        QCOMPARE(trimmed("  a b \t"), QString("a b"));
    }

    void new_action_applies_its_options()
    {
        QObject parent;
        int triggered = 0;
        ActionOptions options;
        options.slot = [&triggered] { ++triggered; };
        options.shortcuts = {QKeySequence("Ctrl+A"), QKeySequence("Ctrl+B")};
        options.icon = "open";
        options.tip = "Open a file";
        options.checkable = true;
        options.enabled = false;
        QAction* action = new_action(&parent, "&Open", options);
        QCOMPARE(action->text(), QString("&Open"));
        QCOMPARE(action->shortcuts().size(), 2);
        QCOMPARE(action->toolTip(), QString("Open a file"));
        QCOMPARE(action->statusTip(), QString("Open a file"));
        QVERIFY(action->isCheckable());
        QVERIFY(!action->isEnabled());
        QVERIFY(!action->icon().isNull());
        action->setEnabled(true);
        action->trigger();
        QCOMPARE(triggered, 1);

        QAction* plain = new_action(&parent, "Plain");
        QVERIFY(plain->isEnabled());
        QVERIFY(plain->shortcut().isEmpty());
        QVERIFY(!plain->isCheckable());
    }

    void add_actions_builds_separators_and_submenus()
    {
        QMenu menu;
        QMenu submenu("Sub");
        // These have no parent and are destroyed before the menus; a QAction takes itself out of
        // its widgets as it goes.
        QAction a("A", nullptr), b("B", nullptr);
        add_actions(&menu, {&a, nullptr, &submenu, &b});
        const QList<QAction*> entries = menu.actions();
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0], &a);
        QVERIFY(entries[1]->isSeparator());
        QCOMPARE(entries[2]->menu(), &submenu);
        QCOMPARE(entries[3], &b);
    }
};

BW_TEST_MAIN(TestUtils)
#include "test_utils.moc"

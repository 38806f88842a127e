/*
 * Exercises the small widgets of the interface directly: the zoom and brightness boxes, the tool
 * bar, the combo box wrapper and the colour dialog. Each test builds its own widgets on the stack,
 * changes them through setters, key presses or button clicks, and reads the result back from their
 * properties or signals. The colour dialog gets its answers from a ScriptedDialogs host, whose
 * callbacks have to be registered before the getColor() call they answer.
 */
#include "support/test_main.h"
#include "support/scripted_dialogs.h"

#include "ui/color_dialog.h"
#include "ui/combo_box.h"
#include "ui/spin_widgets.h"
#include "ui/tool_bar.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>

class TestWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The grey is 255 * value / 100, rounded to nearest: 1 gives 2.55 and so 3, 75 gives 191.25
    // and so 191. At 50 the image is unchanged, so no colour is expected at all, not a middle
    // grey.
    void brightness_overlay_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("grey"); // -1: no overlay
        for (auto [value, grey] : std::initializer_list<std::pair<int, int>>{
                 {0, 0}, {1, 3}, {10, 26}, {49, 125}, {50, -1}, {51, 130}, {60, 153}, {75, 191}, {100, 255}})
            QTest::newRow(qPrintable(QString::number(value))) << value << grey;
    }
    void brightness_overlay()
    {
        QFETCH(int, value);
        QFETCH(int, grey);
        LightWidget widget("Image Brightness", value);
        const auto colour = widget.color();
        if (grey < 0) {
            QVERIFY(!colour);
        } else {
            // QVERIFY leaves the slot when it fails, so the line below does not reach into an
            // empty optional.
            QVERIFY(colour);
            QCOMPARE(colour->rgba(), QColor(grey, grey, grey, 255).rgba());
        }
    }

    // The brightness box shows and takes the change from the original image.
    void brightness_is_typed_as_a_change_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plus") << "+20" << 70 << "+20 %";
        QTest::newRow("no sign is plus") << "15" << 65 << "+15 %";
        QTest::newRow("minus, with the suffix") << "-10 %" << 40 << "-10 %";
        QTest::newRow("zero") << "0" << 50 << "0 %";
        QTest::newRow("the darkest") << "-50" << 0 << "-50 %";
        // The value is 50 plus the number typed. After "+7" it is 57; another 0 would make it 120,
        // above 100, so that key is dropped and 57 stays.
        QTest::newRow("beyond the brightest: the last digit refused") << "+70" << 57 << "+7 %";
        QTest::newRow("a letter: refused") << "x" << 55 << "+5 %";
    }
    void brightness_is_typed_as_a_change()
    {
        QFETCH(QString, typed);
        QFETCH(int, value);
        QFETCH(QString, shown);
        // Starting from 55, and not from the neutral 50, lets the refused letter be told apart
        // from a reset to the default.
        LightWidget light("Image Brightness", 55);
        QCOMPARE(light.text(), QStringLiteral("+5 %"));
        light.show();
        // The typed text has to replace the "+5 %" already there, not be inserted into it.
        light.selectAll();
        QTest::keyClicks(&light, typed);
        QTest::keyClick(&light, Qt::Key_Return);
        QCOMPARE(light.value(), value);
        QCOMPARE(light.text(), shown);
    }

    // Values outside the range are moved to the nearer limit, not ignored: 5 becomes 10 and 5000
    // becomes 1000.
    void spin_boxes_clamp_to_their_ranges()
    {
        ZoomWidget zoom;
        zoom.setValue(5);
        QCOMPARE(zoom.value(), 10);
        zoom.setValue(5000);
        QCOMPARE(zoom.value(), 1000);
        QCOMPARE(zoom.suffix(), QString(" %"));
        LightWidget light("Image Brightness");
        QCOMPARE(light.value(), 50);
        light.setValue(150);
        QCOMPARE(light.value(), 100);
        QCOMPARE(light.toolTip(), QString("Image Brightness"));
    }

    void tool_buttons_share_the_largest_minimum_size()
    {
        ToolBar bar("Tools");
        bar.setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // The bar does not own these actions. Declared after it, they are destroyed first, and a
        // QAction takes itself out of the widgets that hold it.
        QAction narrow("A", nullptr);
        QAction wide(QString(40, QChar('W')), nullptr);
        bar.addAction(&narrow);
        auto* first = bar.findChildren<ToolButton*>().value(0);
        QVERIFY(first);
        QVERIFY(first->minimumSizeHint().width() >= 60);
        bar.addAction(&wide);
        // The button is looked up by its action, so the test does not rely on the order of the
        // children.
        ToolButton* second = nullptr;
        for (ToolButton* b : bar.findChildren<ToolButton*>())
            if (b->defaultAction() == &wide)
                second = b;
        QVERIFY(second);
        const int wide_width = second->minimumSizeHint().width();
        // Without this check the comparison below could pass with both buttons merely at the 60 px
        // floor.
        QVERIFY(wide_width > 60);
        // The narrow button, asked again, reports the grown size too.
        QCOMPARE(first->minimumSizeHint().width(), wide_width);
        QCOMPARE(second->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    }

    // Only the last emission is compared, since a refill may change the index more than once on
    // its way. It has to end at 0, even though index 1 was selected before.
    void combo_box_reports_refills()
    {
        QWidget parent;
        ComboBox combo(&parent, {"a", "b"});
        QSignalSpy spy(&combo, &ComboBox::selection_changed);
        combo.cb->setCurrentIndex(1);
        QCOMPARE(spy.last().at(0).toInt(), 1);
        combo.update_items({"", "c", "d"});
        QCOMPARE(combo.items, (QStringList{"", "c", "d"}));
        QCOMPARE(combo.cb->count(), 3);
        QCOMPARE(spy.last().at(0).toInt(), 0);
    }

    void colour_dialog_restores_and_cancels()
    {
        ColorDialog dialog;
        QVERIFY(dialog.bb);
        QAbstractButton* restore = dialog.bb->button(QDialogButtonBox::RestoreDefaults);
        QVERIFY(restore);

        ScriptedDialogs host;
        // Restore Defaults, then OK: the default colour comes back with its alpha.
        host.on_run([restore](QDialog& d) {
            restore->click();
            Q_UNUSED(d);
            return int(QDialog::Accepted);
        });
        // The callback's return value acts as the dialog's result: Accepted yields a colour,
        // Rejected an empty optional.
        auto chosen = dialog.getColor(host, QColor(1, 2, 3), "Choose line color", QColor(0, 255, 0, 128));
        QVERIFY(chosen);
        QCOMPARE(chosen->rgba(), QColor(0, 255, 0, 128).rgba());
        QCOMPARE(dialog.windowTitle(), QString("Choose line color"));

        // Restore Defaults without a default leaves the colour alone.
        host.on_run([restore](QDialog&) {
            restore->click();
            return int(QDialog::Accepted);
        });
        chosen = dialog.getColor(host, QColor(1, 2, 3));
        QVERIFY(chosen);
        // Only red, green and blue are compared here, so the test says nothing about alpha when no
        // default is given.
        QCOMPARE(chosen->rgb(), QColor(1, 2, 3).rgb());

        host.on_run([](QDialog&) { return int(QDialog::Rejected); });
        QVERIFY(!dialog.getColor(host, QColor(4, 5, 6)));
        QVERIFY(host.unexpected.isEmpty());
    }
};

BW_TEST_MAIN(TestWidgets)
#include "test_widgets.moc"

#include "support/scripted_dialogs.h"
#include "support/test_main.h"

#include "ui/label_dialog.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

// How the label dialog turns what is typed into a class: it finds classes by any part of
// their name in any letter case, Enter takes the highlighted class, and a new class comes
// only from the visible "Create class" choice.
namespace {

const QStringList classes{"person", "bicycle", "traffic light", "cat", "dog"};

// Shows the dialog, types `typed` into the field as a user does, then `last` (Enter by
// default); the label it gives (empty when none).
QString answer(const QString& typed, int last = Qt::Key_Return, const QStringList& known = classes)
{
    LabelDialog dialog("Enter object label", nullptr, known);
    ScriptedDialogs host;
    host.on_run([&](QDialog& d) {
        d.setResult(QDialog::Rejected);
        d.show();
        dialog.edit->setFocus();
        QTest::keyClicks(dialog.edit, typed);
        QTest::keyClick(dialog.edit, Qt::Key(last));
        const int result = d.result();
        d.hide();
        return result;
    });
    return dialog.pop_up(host, QString(), false).value_or(QString());
}

} // namespace

class TestLabelDialogRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enter_takes_the_highlighted_class_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("label");
        QTest::newRow("start of a name") << "pe"
                                         << "person";
        QTest::newRow("inside a name") << "light"
                                       << "traffic light";
        QTest::newRow("other letter case") << "Cat"
                                           << "cat";
        QTest::newRow("other case, inside") << "LIGHT"
                                            << "traffic light";
        QTest::newRow("whole name before a longer one") << "cat"
                                                        << "cat";
        QTest::newRow("a class key") << "2"
                                     << "bicycle";
        QTest::newRow("nothing matches: the one choice is to create") << "zebra"
                                                                      << "zebra";
    }

    void enter_takes_the_highlighted_class()
    {
        QFETCH(QString, typed);
        QFETCH(QString, label);
        QCOMPARE(answer(typed), label);
    }

    void down_walks_the_matches()
    {
        // "c" is in bicycle, traffic light and cat; the one starting with it comes first.
        QCOMPARE(answer("c", Qt::Key_Return), QString("cat"));
        LabelDialog dialog(QString(), nullptr, classes);
        dialog.show();
        QTest::keyClicks(dialog.edit, "c");
        QCOMPARE(dialog.list_widget->currentItem()->text(), QString("cat"));
        QTest::keyClick(dialog.edit, Qt::Key_Up);
        QCOMPARE(dialog.list_widget->currentItem()->text(), QString("traffic light"));
        QTest::keyClick(dialog.edit, Qt::Key_Up);
        QCOMPARE(dialog.list_widget->currentItem()->text(), QString("bicycle"));
        QTest::keyClick(dialog.edit, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.edit->text(), QString("bicycle"));
    }

    void a_new_name_is_created_only_through_its_visible_choice()
    {
        LabelDialog dialog(QString(), nullptr, classes);
        dialog.show();
        QTest::keyClicks(dialog.edit, "pe");
        // "pe" names no class, so creating it is offered, but Enter stays with "person".
        QVERIFY(dialog.create_button->isVisible());
        QCOMPARE(dialog.create_button->text(), QString("Create class 'pe'"));
        QVERIFY(!dialog.create_button->isDefault());
        QCOMPARE(dialog.list_widget->currentItem()->text(), QString("person"));
        dialog.create_button->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.edit->text(), QString("pe"));

        // A name some class has in another letter case is that class, never a new one.
        LabelDialog again(QString(), nullptr, classes);
        again.show();
        QTest::keyClicks(again.edit, "DOG");
        QVERIFY(!again.create_button->isVisible());
        again.validate();
        QCOMPARE(again.edit->text(), QString("dog"));
    }

    void one_click_on_a_class_takes_it()
    {
        LabelDialog dialog("x", nullptr, classes);
        QListWidgetItem* cat = dialog.list_widget->item(3);
        QTest::mouseClick(dialog.list_widget->viewport(), Qt::LeftButton, Qt::NoModifier,
                          dialog.list_widget->visualItemRect(cat).center());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.edit->text(), QString("cat"));
    }

    // The dialog never covers the box it asks about, wherever the box is on the screen.
    void opens_beside_the_box_data()
    {
        QTest::addColumn<QRect>("box");
        const QRect screen(0, 0, 1366, 768);
        QTest::newRow("left side") << QRect(50, 300, 100, 100);
        QTest::newRow("right edge") << QRect(1200, 300, 160, 100);
        QTest::newRow("wide, top") << QRect(10, 10, 1340, 200);
        QTest::newRow("wide, bottom") << QRect(10, 560, 1340, 200);
        QTest::newRow("top-left corner") << QRect(0, 0, 30, 30);
    }

    void opens_beside_the_box()
    {
        QFETCH(QRect, box);
        const QRect screen(0, 0, 1366, 768);
        LabelDialog dialog("x", nullptr, classes);
        const QPoint at = dialog.placement_beside(box, screen);
        const QRect placed(at, dialog.frameGeometry().size().expandedTo(dialog.sizeHint()));
        QVERIFY2(!placed.intersects(box), qPrintable(QString("dialog at %1,%2").arg(at.x()).arg(at.y())));
        QVERIFY(screen.contains(placed));
    }
};

BW_TEST_MAIN(TestLabelDialogRules)
#include "test_label_dialog_rules.moc"

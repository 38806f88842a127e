/*
 * Checks how LabelDialog accepts, refuses and places itself. pop_up() presets the text, runs the
 * dialog through the host and gives an optional label: trimmed text when accepted, none when
 * cancelled. The on_run step plays the user, while other tests call the dialog's methods directly
 * without showing it.
 */
#include "support/scripted_dialogs.h"
#include "support/test_main.h"

#include "ui/label_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

class TestLabelDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accepted_label_is_trimmed()
    {
        LabelDialog dialog("Enter object label", nullptr, {"dog", "cat"});
        ScriptedDialogs host;
        host.on_run([](QDialog& d) {
            auto& ld = static_cast<LabelDialog&>(d);
            // The preset text is fully selected, so typing replaces it.
            if (ld.edit->selectedText() != "old")
                return int(QDialog::Rejected);
            ld.edit->setText("  fox  ");
            ld.button_box->button(QDialogButtonBox::Ok)->click();
            return ld.result();
        });
        // The fallback keeps a cancelled dialog apart from any real label; it also appears if the
        // selection check in the step fails.
        QCOMPARE(dialog.pop_up(host, "old", false).value_or("<none>"), QString("fox"));
    }

    void blank_label_keeps_the_dialog_open_and_cancel_gives_none()
    {
        LabelDialog dialog;
        ScriptedDialogs host;
        host.on_run([](QDialog& d) {
            auto& ld = static_cast<LabelDialog&>(d);
            ld.edit->setText("   ");
            ld.validate();
            const bool still_open = ld.result() != QDialog::Accepted;
            ld.reject();
            // Reports Accepted if validate() wrongly closed the dialog, so that pop_up() does not
            // look like a plain cancel.
            return still_open ? ld.result() : int(QDialog::Accepted);
        });
        QVERIFY(!dialog.pop_up(host, QString(), false));
        QVERIFY(host.unexpected.isEmpty());
    }

    void list_click_accepts_the_trimmed_class()
    {
        LabelDialog dialog("x", nullptr, {" dog ", "cat"});
        // The item text has spaces around it; the click must put "dog" in the field before
        // accepting.
        dialog.list_item_click(dialog.list_widget->item(0));
        QCOMPARE(dialog.edit->text(), QString("dog"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void no_known_labels_means_no_list()
    {
        LabelDialog dialog;
        QCOMPARE(dialog.list_widget->count(), 0);
        QVERIFY(dialog.list_widget->isHidden());
    }

    void placement_never_starts_off_screen()
    {
        QWidget parent;
        parent.setGeometry(0, 0, 100, 80); // smaller than the dialog
        LabelDialog dialog("x", &parent, {"dog"});
        const QPoint at_origin = dialog.placement_for(QPoint(0, 0));
        QVERIFY(at_origin.x() >= 0);
        QVERIFY(at_origin.y() >= 0);
        // Both coordinates must be pulled back below 5000, as well as kept from going negative.
        const QPoint far = dialog.placement_for(QPoint(5000, 5000));
        QVERIFY(far.x() >= 0 && far.x() < 5000);
        QVERIFY(far.y() >= 0 && far.y() < 5000);
    }
};

BW_TEST_MAIN(TestLabelDialog)
#include "test_label_dialog.moc"

/*
 * Pins down the wording, button order and result codes of the dialog shown when a label file
 * differs between server and computer. Two results are in play: the QDialog result tells whether a
 * button or a dismissal ended the dialog, while result_choice() holds the decision and starts as
 * CANCEL. ask() runs the dialog through a DialogHost and returns that decision. Tests script the
 * host with an on_run step, or call exec() after queueing a zero timer that plays the user,
 * because exec() blocks until the dialog closes.
 */
#include "support/test_main.h"

#include "support/scripted_dialogs.h"
#include "sync/label_conflict_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

class TestLabelConflictDialog : public QObject {
    Q_OBJECT

private slots:
    void texts_and_layout()
    {
        LabelConflictDialog dialog(nullptr, QStringLiteral("cat 01.jpg"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Label out of sync"));
        QCOMPARE(dialog.message_label()->text(),
                 QStringLiteral("The label file for \"cat 01.jpg\" differs between the server and this computer "
                                "(md5 mismatch).\n\nWhat do you want to do?"));

        auto* outer = qobject_cast<QVBoxLayout*>(dialog.layout());
        QVERIFY(outer);
        QCOMPARE(outer->count(), 2);
        QCOMPARE(outer->itemAt(0)->widget(), static_cast<QWidget*>(dialog.message_label()));
        // The second item is a nested layout, so it is reached through layout(); widget() would
        // give null for it.
        auto* row = qobject_cast<QHBoxLayout*>(outer->itemAt(1)->layout());
        QVERIFY(row);
        QStringList texts;
        for (int i = 0; i < row->count(); ++i) {
            auto* button = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
            // A spacer or stretch has no widget and fails here as well, so the row holds nothing
            // but buttons.
            QVERIFY(button);
            texts << button->text();
        }
        QCOMPARE(texts,
                 QStringList({QStringLiteral("Replace with server version"),
                              QStringLiteral("Merge (append server boxes)"), QStringLiteral("Cancel (keep local)")}));
        // The search covers all descendants, so a button placed outside the row would be counted
        // too.
        QCOMPARE(dialog.findChildren<QPushButton*>().size(), 3);
    }

    void codes_are_fixed()
    {
        // Compared with plain numbers, so reordering the enum fails here. The codes do not follow
        // the button order: Merge stands second in the row but has code 2.
        QCOMPARE(int(LabelConflictDialog::REPLACE), 0);
        QCOMPARE(int(LabelConflictDialog::CANCEL), 1);
        QCOMPARE(int(LabelConflictDialog::MERGE), 2);
        LabelConflictDialog dialog(nullptr, QStringLiteral("a.jpg"));
        QCOMPARE(dialog.result_choice(), int(LabelConflictDialog::CANCEL));
    }

    void a_file_name_is_never_markup()
    {
        const QString name = QStringLiteral("<b>x</b> & <img src=y>.png");
        LabelConflictDialog dialog(nullptr, name);
        // QLabel's default AutoText would take the tags in this name for rich text and render
        // them.
        QCOMPARE(dialog.message_label()->textFormat(), Qt::PlainText);
        QVERIFY(dialog.message_label()->text().contains(QLatin1Char('"') + name + QLatin1Char('"')));
        // A name with arg() place markers stays as it is.
        LabelConflictDialog odd(nullptr, QStringLiteral("%1%2.jpg"));
        // If the name were filled in before a further arg() call, that call would replace a marker
        // inside the name.
        QVERIFY(odd.message_label()->text().contains(QStringLiteral("\"%1%2.jpg\"")));
    }

    void each_button_accepts_with_its_code_data()
    {
        // Buttons are found by their visible text, so a change of wording has to be made here too.
        // With no match nothing is clicked, and the modal half of the test would sit in exec().
        QTest::addColumn<QString>("button_text");
        QTest::addColumn<int>("code");
        QTest::newRow("replace") << "Replace with server version" << int(LabelConflictDialog::REPLACE);
        QTest::newRow("merge") << "Merge (append server boxes)" << int(LabelConflictDialog::MERGE);
        // Cancel closes the dialog as Accepted like the other two, so callers have to look at the
        // choice and not at the dialog result.
        QTest::newRow("cancel") << "Cancel (keep local)" << int(LabelConflictDialog::CANCEL);
    }

    void each_button_accepts_with_its_code()
    {
        QFETCH(QString, button_text);
        QFETCH(int, code);
        // Through the dialog host, the way the window runs it.
        ScriptedDialogs host;
        // Neither Rejected (0) nor Accepted (1), so a step that did not run shows up in the
        // comparison below.
        int exec_result = -1;
        host.on_run([&](QDialog& dialog) {
            for (QPushButton* b : dialog.findChildren<QPushButton*>())
                if (b->text() == button_text)
                    b->click();
            // click() calls the connected slots before it returns, so the result is already set
            // here.
            exec_result = dialog.result();
            return dialog.result();
        });
        QCOMPARE(LabelConflictDialog::ask(host, nullptr, QStringLiteral("a.jpg")), code);
        QCOMPARE(exec_result, int(QDialog::Accepted));
        QCOMPARE(host.unexpected.size(), 0);
        QCOMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls.first().title, QStringLiteral("Label out of sync"));
        // For a dialog run this way the host records the class name as the text, not the message
        // on the label.
        QCOMPARE(host.calls.first().text, QStringLiteral("LabelConflictDialog"));

        // And for real, with a modal exec.
        LabelConflictDialog dialog(nullptr, QStringLiteral("a.jpg"));
        // The timer fires once exec() has started its event loop, when the dialog is on screen and
        // can take real mouse events.
        QTimer::singleShot(0, &dialog, [&]() {
            for (QPushButton* b : dialog.findChildren<QPushButton*>())
                if (b->text() == button_text)
                    QTest::mouseClick(b, Qt::LeftButton);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.result_choice(), code);
    }

    void closing_otherwise_keeps_cancel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close button") << "close";
        QTest::newRow("enter") << "enter";
        QTest::newRow("host cancels") << "host";
    }

    void closing_otherwise_keeps_cancel()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("host")) {
            ScriptedDialogs host; // no step: answers like a user who closed it
            // With no step scripted the host notes the dialog as unexpected, and ask() has to turn
            // that answer into CANCEL.
            QCOMPARE(LabelConflictDialog::ask(host, nullptr, QStringLiteral("a.jpg")),
                     int(LabelConflictDialog::CANCEL));
            QCOMPARE(host.unexpected.size(), 1);
            return;
        }
        LabelConflictDialog dialog(nullptr, QStringLiteral("a.jpg"));
        QTimer::singleShot(0, &dialog, [&]() {
            if (how == QLatin1String("escape"))
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else if (how == QLatin1String("enter"))
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Return);
            else
                dialog.close();
        });
        const int result = dialog.exec();
        // Escape and closing do not touch the choice, so its starting value is what comes back.
        QCOMPARE(dialog.result_choice(), int(LabelConflictDialog::CANCEL));
        // Enter goes to the non-destructive default rather than overwriting the local file.
        if (how == QLatin1String("enter"))
            QCOMPARE(result, int(QDialog::Accepted));
        else
            QCOMPARE(result, int(QDialog::Rejected));
    }
};

BW_TEST_MAIN(TestLabelConflictDialog)
#include "test_label_conflict_dialog.moc"

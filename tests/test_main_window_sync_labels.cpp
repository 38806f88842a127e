#include "support/test_main.h"
#include "support/file_helpers.h"
#include "support/dataset_server_fixture.h"
#include "support/hostile_server.h"
#include "support/window_fixture.h"

#include "app/image_walker.h"
#include "app/main_window.h"
#include "app/sync_hooks.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "canvas/canvas.h"
#include "sync/background_sync_manager.h"
#include "sync/download_dialog.h"
#include "sync/label_conflict_dialog.h"
#include "sync/server_config.h"
#include "sync/sync_controller.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>

#include <csignal>
#include <thread>

// The window's side of the per-image synchronisation against the dataset server on
// loopback: uploads after saving, the comparisons after loading and their conflict
// dialog (Replace, Merge, Cancel), the image refresh, and stopping at close.
namespace {

const QString IMAGES = QStringLiteral("uploads/dataset/images");
const QString LABELS = QStringLiteral("uploads/dataset/labels");

QByteArray voc_file(const QString& image_name, const QList<TestBox>& boxes)
{
    QString objects;
    for (const TestBox& box : boxes)
        objects += QStringLiteral("<object><name>%1</name><difficult>0</difficult><bndbox><xmin>%2</xmin>"
                                  "<ymin>%3</ymin><xmax>%4</xmax><ymax>%5</ymax></bndbox></object>")
                       .arg(box.label)
                       .arg(box.rect.x())
                       .arg(box.rect.y())
                       .arg(box.rect.x() + box.rect.width())
                       .arg(box.rect.y() + box.rect.height());
    return QStringLiteral("<annotation><folder>images</folder><filename>%1</filename><size><width>120</width>"
                          "<height>90</height><depth>3</depth></size>%2</annotation>")
        .arg(image_name, objects)
        .toUtf8();
}

using bw_test::png;
using bw_test::read_file;
using bw_test::write_file;

// What the background manager reported to the window, counted from the window's birth.
struct Reports : QObject {
    explicit Reports(BackgroundSyncManager* m)
    {
        connect(m, &BackgroundSyncManager::upload_done, this, [this](const QString&) { ++uploads_done; });
        connect(m, &BackgroundSyncManager::upload_failed, this, [this](const QString&) { ++uploads_failed; });
        connect(m, &BackgroundSyncManager::image_updated, this, [this](const QString&) { ++images_updated; });
        connect(m, &BackgroundSyncManager::label_checked, this, [this](const QString& image, LabelStatus status) {
            label_checks.append(QFileInfo(image).fileName() + QLatin1Char('|') + label_status_name(status));
        });
    }
    int uploads_done = 0;
    int uploads_failed = 0;
    int images_updated = 0;
    QStringList label_checks; // "image name|status"
};

struct StatusLog : QObject {
    explicit StatusLog(QStatusBar* bar)
    {
        connect(bar, &QStatusBar::messageChanged, this, [this](const QString& text) {
            if (!text.isEmpty())
                texts.append(text);
        });
    }
    QStringList texts;
};

// A server, a window synchronised with it over local/images and local/labels, and what
// the window was told.
struct Session {
    DatasetServerFixture server;
    WindowFixture f;
    MainWindow* w = nullptr;
    std::unique_ptr<Reports> reports;

    QString image(const QString& name) const { return f.path("local/images/" + name); }
    QString label(const QString& name) const { return f.path("local/labels/" + name); }

    // The window opens on the first image of local/images; `script` queues the answers
    // for the dialogs that follow the two folder choosers. The labels folder remembered
    // from an earlier run is `remembered` (default: local/labels itself).
    MainWindow* open(const std::function<void()>& script = {}, const QString& remembered = QString())
    {
        QDir().mkpath(f.path("local/images"));
        QDir().mkpath(f.path("local/labels"));
        QDir().mkpath(server.path(IMAGES));
        QDir().mkpath(server.path(LABELS));
        f.answer_server_dialog(server.settings());
        auto accept = f.dialogs->server_answer;
        // The manager exists before the server dialog; its reports are recorded from
        // there on, so that none of the start-up answers is missed.
        f.dialogs->server_answer = [this, accept](QDialog& dialog) {
            w = qobject_cast<MainWindow*>(dialog.parentWidget());
            if (w)
                reports = std::make_unique<Reports>(w->parts().sync->background());
            return accept(dialog);
        };
        f.dialogs->on_directory(f.path("local/images"));
        f.dialogs->on_directory(f.path("local/labels"));
        if (script)
            script();
        return f.open(QString(), QString(), remembered.isEmpty() ? f.path("local/labels") : remembered);
    }

    // The conflict dialogs shown so far.
    int conflicts() const
    {
        int n = 0;
        for (const ScriptedDialogs::Call& call : f.dialogs->calls)
            n += call.kind == QLatin1String("run") && call.text == QLatin1String("LabelConflictDialog");
        return n;
    }
    QStringList messages() const
    {
        QStringList out;
        for (const ScriptedDialogs::Call& call : f.dialogs->calls)
            if (call.kind == QLatin1String("message"))
                out.append(call.title + QLatin1Char('|') + call.text);
        return out;
    }
    bool wait_for_check(const QString& entry, int count = 1)
    {
        return QTest::qWaitFor([&] { return reports && reports->label_checks.count(entry) >= count; }, 30000);
    }
};

// Answers the next conflict dialog with `choice`, after running `meanwhile` while it is open.
void answer_conflict(WindowDialogs& dialogs, int choice, std::function<void()> meanwhile = {})
{
    dialogs.on_run([choice, meanwhile](QDialog& dialog) {
        auto* conflict = qobject_cast<LabelConflictDialog*>(&dialog);
        if (!conflict) {
            qWarning("expected the conflict dialog, got %s", dialog.metaObject()->className());
            return int(QDialog::Rejected);
        }
        if (meanwhile)
            meanwhile();
        QPushButton* button = choice == LabelConflictDialog::REPLACE ? conflict->replace_button()
                              : choice == LabelConflictDialog::MERGE ? conflict->merge_button()
                                                                     : conflict->cancel_button();
        button->click();
        return conflict->result();
    });
}

QStringList leftovers(const QString& folder)
{
    return QDir(folder).entryList({"*server_tmp*", "*.part", "*.tmp*", ".*tmp*"}, QDir::Files | QDir::Hidden);
}

const QList<TestBox> LOCAL_BOXES = {{"local", QRect(60, 50, 40, 30)}};
const QList<TestBox> SERVER_BOXES = {{"server", QRect(10, 10, 40, 30)}};

} // namespace

class TestMainWindowSyncLabels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error)); }

    // Each save uploads the label file it wrote (in YOLO never classes.txt), and the status
    // bar tells the outcome; two quick saves both report.
    void uploads_after_saving_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("file");
        QTest::newRow("voc") << "PascalVOC"
                             << "a.xml";
        QTest::newRow("yolo") << "YOLO"
                              << "a.txt";
        QTest::newRow("createml") << "CreateML"
                                  << "a.json";
    }

    void uploads_after_saving()
    {
        QFETCH(QString, format);
        QFETCH(QString, file);
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        MainWindow* w = s.open();
        w->workspace().store().set_format(format);
        StatusLog log(w->statusBar());
        const QString saved = s.label(file);
        const QString uploading = QString("Saved locally to %1 | Uploading to server...").arg(saved);
        const QString uploaded =
            QString("Saved locally to %1 | Uploaded to server (%2/dataset/labels)").arg(saved, s.server.upload_base());

        s.f.dialogs->label("cat");
        QVERIFY(s.f.draw_box(QPointF(10, 10), QPointF(50, 40)));
        s.f.key("Ctrl+S");
        QTRY_COMPARE_WITH_TIMEOUT(s.reports->uploads_done, 1, 30000);
        s.f.settle();
        QCOMPARE(s.f.status_text(), uploaded);
        QVERIFY(log.texts.contains(uploading));
        QVERIFY(log.texts.indexOf(uploading) < log.texts.indexOf(uploaded));
        QCOMPARE(s.server.read(LABELS + "/" + file), read_file(saved));

        // Two saves in a row: two uploads, each reported; the server has the second.
        s.f.dialogs->label("dog");
        QVERIFY(s.f.draw_box(QPointF(60, 50), QPointF(100, 80)));
        s.f.key("Ctrl+S");
        w->save_file();
        QTRY_COMPARE_WITH_TIMEOUT(s.reports->uploads_done, 3, 30000);
        QTest::qWait(200);
        s.f.settle();
        QCOMPARE(s.reports->uploads_done, 3);
        QCOMPARE(s.reports->uploads_failed, 0);
        QCOMPARE(s.f.status_text(), uploaded);
        QCOMPARE(s.server.read(LABELS + "/" + file), read_file(saved));
        if (format == "YOLO") {
            QVERIFY(QFileInfo::exists(s.label("classes.txt")));
            QVERIFY(!s.server.exists(LABELS + "/classes.txt"));
        }
        QVERIFY2(s.f.dialogs->all_answered(), qPrintable(s.f.dialogs->report()));
    }

    // With the images' subfolders kept in the labels folder, the upload names the subfolder,
    // and a full sync brings the server's copy back to the same place.
    void uploads_keep_the_subfolder()
    {
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("sub2/img2.png"), png(Qt::green));
        s.server.put(IMAGES + "/sub2/img2.png", png(Qt::green));
        MainWindow* w = s.open();
        QVERIFY(WindowFixture::trigger(w->actions().keep_subfolders_option));
        s.f.dialogs->label("cat");
        QVERIFY(s.f.draw_box(QPointF(10, 10), QPointF(50, 40)));
        s.f.key("Ctrl+S");
        QTRY_COMPARE_WITH_TIMEOUT(s.reports->uploads_done, 1, 30000);
        const QString saved = s.label("sub2/img2.xml");
        const QByteArray bytes = read_file(saved);
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(s.server.read(LABELS + "/sub2/img2.xml"), bytes);
        QVERIFY(!s.server.exists(LABELS + "/img2.xml"));

        QVERIFY(QFile::remove(saved));
        w->parts().sync_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
        s.f.settle();
        QCOMPARE(read_file(saved), bytes);
        QCOMPARE(s.f.boxes(), QStringList({"cat 10,10 40x30"}));
        QCOMPARE(s.reports->uploads_failed, 0);
        QVERIFY2(s.f.dialogs->all_answered(), qPrintable(s.f.dialogs->report()));
    }

    // A refused upload shows its failure until the file is saved again; a late success of
    // an older upload of the same file does not hide it.
    void refused_upload_then_accepted()
    {
        Session s;
        QVERIFY2(s.server.start(DatasetServerFixture::fault_status("upload", "/api/upload", 500)),
                 qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        MainWindow* w = s.open();
        const QString saved = s.label("a.xml");
        s.f.dialogs->label("cat");
        QVERIFY(s.f.draw_box(QPointF(10, 10), QPointF(50, 40)));
        s.f.key("Ctrl+S");
        QTRY_COMPARE_WITH_TIMEOUT(s.reports->uploads_failed, 1, 30000);
        s.f.settle();
        const QString failure = s.f.status_text();
        QVERIFY2(failure.startsWith(QString("Saved locally to %1 | Server upload FAILED: ").arg(saved)) &&
                     failure.contains("500"),
                 qPrintable(failure));
        w->parts().sync->on_upload_done(saved);
        QCOMPARE(s.f.status_text(), failure);
        QVERIFY(!s.server.exists(LABELS + "/a.xml"));

        QVERIFY2(s.server.restart_on_same_ports(), qPrintable(s.server.error()));
        s.f.dialogs->label("dog");
        QVERIFY(s.f.draw_box(QPointF(60, 50), QPointF(100, 80)));
        s.f.key("Ctrl+S");
        QTRY_COMPARE_WITH_TIMEOUT(s.reports->uploads_done + s.reports->uploads_failed, 2, 30000);
        s.f.settle();
        QCOMPARE(
            s.f.status_text(),
            QString("Saved locally to %1 | Uploaded to server (%2/dataset/labels)").arg(saved, s.server.upload_base()));
        QCOMPARE(s.server.read(LABELS + "/a.xml"), read_file(saved));
    }

    // While the upload of the user's latest save has not reached the server (it hangs, or
    // it failed), the server's copy is the older one: a comparison finding the difference
    // must not offer to replace the fresh edit. A failed upload is retried by the next
    // check instead.
    void unfinished_upload_is_no_conflict_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("upload hangs") << "stall";
        QTest::newRow("upload refused") << "status";
    }

    void unfinished_upload_is_no_conflict()
    {
        QFETCH(QString, fault);
        Session s;
        QVERIFY2(s.server.start(fault == "stall" ? DatasetServerFixture::fault_stall("upload", "/api/upload")
                                                 : DatasetServerFixture::fault_status("upload", "/api/upload", 500)),
                 qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        write_file(s.label("a.xml"), voc_file("a.png", LOCAL_BOXES));
        s.server.put(LABELS + "/a.xml", voc_file("a.png", LOCAL_BOXES));
        MainWindow* w = s.open();
        QVERIFY(s.wait_for_check("a.png|match"));

        // A comparison already on its way when the user saves.
        w->parts().sync->periodic_label_check();
        s.f.dialogs->label("mine");
        QVERIFY(s.f.draw_box(QPointF(10, 10), QPointF(50, 40)));
        s.f.key("Ctrl+S");
        const QByteArray saved = read_file(s.label("a.xml"));
        QVERIFY(saved != voc_file("a.png", LOCAL_BOXES));
        if (fault == "status")
            QTRY_COMPARE_WITH_TIMEOUT(s.reports->uploads_failed, 1, 30000);

        // The timer's next comparisons, and one more sent as the window would.
        w->parts().sync->periodic_label_check();
        w->parts().sync->background()->submit_label_check(
            s.image("a.png"), w->parts().sync->config()->labels_index_url(), "a.xml", s.label("a.xml"));
        QVERIFY2(s.wait_for_check("a.png|mismatch"), qPrintable(s.reports->label_checks.join(',')));
        w->parts().sync->periodic_label_check();
        QTest::qWait(300);
        s.f.settle();
        QCOMPARE(s.conflicts(), 0);
        QCOMPARE(read_file(s.label("a.xml")), saved);
        QCOMPARE(s.f.boxes().size(), 2);
        if (fault == "status") {
            // Each check after the failure sent the file again (and it failed again).
            QTRY_VERIFY_WITH_TIMEOUT(s.reports->uploads_failed >= 2, 30000);
            QVERIFY(s.f.status_text().startsWith(
                QString("Saved locally to %1 | Server upload FAILED: ").arg(s.label("a.xml"))));
        } else {
            QCOMPARE(s.reports->uploads_done + s.reports->uploads_failed, 0);
        }
        QVERIFY2(s.f.dialogs->all_answered(), qPrintable(s.f.dialogs->report()));
    }

    // Which comparisons open the dialog; Cancel keeps the local file and stops the dialogs
    // for that image until it is opened again.
    void label_comparisons_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("same");
        QTest::addColumn<LabelStatus>("status");
        QTest::newRow("mismatch") << true << true << false << LabelStatus::Mismatch;
        QTest::newRow("missing locally") << false << true << false << LabelStatus::MissingLocal;
        QTest::newRow("missing remotely") << true << false << false << LabelStatus::MissingRemote;
        QTest::newRow("equal") << true << true << true << LabelStatus::Match;
        QTest::newRow("on neither side") << false << false << false << LabelStatus::Match;
    }

    void label_comparisons()
    {
        QFETCH(bool, local);
        QFETCH(bool, remote);
        QFETCH(bool, same);
        QFETCH(LabelStatus, status);
        const bool conflict = status == LabelStatus::Mismatch || status == LabelStatus::MissingLocal;
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        write_file(s.image("b.png"), png(Qt::blue));
        if (local)
            write_file(s.label("a.xml"), voc_file("a.png", LOCAL_BOXES));
        if (remote)
            s.server.put(LABELS + "/a.xml", voc_file("a.png", same ? LOCAL_BOXES : SERVER_BOXES));
        const QByteArray before = read_file(s.label("a.xml"));
        MainWindow* w = s.open([&] {
            if (conflict)
                answer_conflict(*s.f.dialogs, LabelConflictDialog::CANCEL);
        });
        QVERIFY2(s.wait_for_check("a.png|" + label_status_name(status)), qPrintable(s.reports->label_checks.join(',')));
        s.f.settle();
        QCOMPARE(s.conflicts(), conflict ? 1 : 0);
        QCOMPARE(read_file(s.label("a.xml")), before);
        if (!conflict) {
            QVERIFY(w->parts().sync->label_check_suppressed_for().isNull());
            return;
        }
        QCOMPARE(s.f.status_text(), QString("Sync skipped for a.xml"));
        QCOMPARE(w->parts().sync->label_check_suppressed_for(), s.image("a.png"));
        QCOMPARE(s.f.dialogs->calls.last().title, QString("Label out of sync"));

        // Suppressed: the 5 s check sends nothing and a late answer is ignored.
        const int checks = s.reports->label_checks.size();
        w->parts().sync->periodic_label_check();
        w->parts().sync->on_label_checked(s.image("a.png"), status);
        QTest::qWait(300);
        s.f.settle();
        QCOMPARE(s.reports->label_checks.size(), checks);
        QCOMPARE(s.conflicts(), 1);

        // Opened again (after another image): compared again, asked again.
        QVERIFY(w->load_file(s.image("b.png")));
        answer_conflict(*s.f.dialogs, LabelConflictDialog::CANCEL);
        QVERIFY(w->load_file(s.image("a.png")));
        QTRY_COMPARE_WITH_TIMEOUT(s.conflicts(), 2, 30000);
        QVERIFY2(s.f.dialogs->all_answered(), qPrintable(s.f.dialogs->report()));
    }

    // A local label file that cannot be read is said in the status bar, not dropped.
    void unreadable_local_label_is_reported()
    {
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        QVERIFY(QDir().mkpath(s.label("a.xml"))); // a folder where the label file should be
        s.server.put(LABELS + "/a.xml", voc_file("a.png", SERVER_BOXES));
        s.open();
        QTRY_VERIFY_WITH_TIMEOUT(s.f.status_text().startsWith("Label check failed for a.png: "), 30000);
        QCOMPARE(s.conflicts(), 0);
    }

    // At start the images folder is chosen (and its first image opened) while the labels
    // folder is still the one remembered from the last run; only the folder chosen next
    // counts, so an equal label file there raises nothing.
    void start_compares_with_the_chosen_labels_folder()
    {
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        write_file(s.label("a.xml"), voc_file("a.png", LOCAL_BOXES));
        s.server.put(LABELS + "/a.xml", voc_file("a.png", LOCAL_BOXES));
        QDir().mkpath(s.f.path("old/labels"));
        MainWindow* w = s.open({}, s.f.path("old/labels"));
        QCOMPARE(w->workspace().dataset().annotation_folder(), s.f.path("local/labels"));
        QVERIFY(s.wait_for_check("a.png|match"));
        QTest::qWait(300);
        s.f.settle();
        QCOMPARE(s.reports->label_checks, QStringList("a.png|match"));
        QCOMPARE(s.conflicts(), 0);
        QCOMPARE(s.f.boxes(), QStringList("local 60,50 40x30"));
        QVERIFY(w->parts().sync->label_check_timer()->isActive());
    }

    // A dialog left open stays the only one for its image while the timer ticks and
    // answers keep arriving, also when a dialog for another image opens and closes on top.
    void an_open_dialog_stays_the_only_one()
    {
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        write_file(s.image("b.png"), png(Qt::blue));
        for (const QString& name : QStringList{"a", "b"}) {
            write_file(s.label(name + ".xml"), voc_file(name + ".png", LOCAL_BOXES));
            s.server.put(LABELS + "/" + name + ".xml", voc_file(name + ".png", SERVER_BOXES));
        }
        const auto tick_and_wait = [&s] {
            MainWindow* w = s.w;
            // The 5 s timer's work, plus an answer for the image in flight.
            QSignalSpy answers(w->parts().sync->background(), &BackgroundSyncManager::label_checked);
            w->parts().sync->periodic_label_check();
            w->parts().sync->background()->submit_label_check(
                s.image("a.png"), w->parts().sync->config()->labels_index_url(), "a.xml", s.label("a.xml"));
            w->parts().sync->periodic_label_check();
            QVERIFY(answers.wait(30000));
            QTest::qWait(200);
            QCOMPARE(answers.size(), 1); // the timer's checks were not sent
            QCOMPARE(answers.first().value(1).value<LabelStatus>(), LabelStatus::Mismatch);
        };
        MainWindow* w = s.open([&] {
            answer_conflict(*s.f.dialogs, LabelConflictDialog::CANCEL, [&] {
                MainWindow* window = s.w;
                tick_and_wait();
                window->parts().sync->on_label_checked(s.image("a.png"), LabelStatus::Mismatch);
                // A dialog for b opens over a's and is cancelled; a's is still open.
                window->parts().sync->on_label_checked(s.image("b.png"), LabelStatus::Mismatch);
                tick_and_wait();
                window->parts().sync->on_label_checked(s.image("a.png"), LabelStatus::Mismatch);
            });
            answer_conflict(*s.f.dialogs, LabelConflictDialog::CANCEL);
        });
        QTRY_COMPARE_WITH_TIMEOUT(s.f.dialogs->pending(), 0, 60000);
        s.f.settle();
        QCOMPARE(s.conflicts(), 2);
        QStringList titles;
        for (const ScriptedDialogs::Call& call : s.f.dialogs->calls)
            if (call.text == "LabelConflictDialog")
                titles << call.title;
        QCOMPARE(titles, QStringList({"Label out of sync", "Label out of sync"}));
        QCOMPARE(w->parts().sync->label_check_suppressed_for(), s.image("a.png"));
        QVERIFY2(s.f.dialogs->all_answered(), qPrintable(s.f.dialogs->report()));
    }

    // Replace writes the server's file into the labels folder and shows its boxes.
    void replace_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("mismatch") << true;
        QTest::newRow("missing locally") << false;
    }

    void replace()
    {
        QFETCH(bool, local);
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        if (local)
            write_file(s.label("a.xml"), voc_file("a.png", LOCAL_BOXES));
        s.server.put(LABELS + "/a.xml", voc_file("a.png", SERVER_BOXES));
        MainWindow* w = s.open([&] { answer_conflict(*s.f.dialogs, LabelConflictDialog::REPLACE); });
        QTRY_COMPARE_WITH_TIMEOUT(s.f.dialogs->pending(), 0, 30000);
        QVERIFY(s.wait_for_check("a.png|match"));
        s.f.settle();
        QCOMPARE(read_file(s.label("a.xml")), voc_file("a.png", SERVER_BOXES));
        QCOMPARE(s.f.boxes(), QStringList("server 10,10 40x30"));
        QCOMPARE(s.f.status_text(), QString("Label replaced with the server version: a.xml"));
        // The file list tells of the new file (read long before it arrived).
        const FileMarks marks = w->parts().file_list_panel->model().marks(0);
        QVERIFY(marks.annotated);
        QCOMPARE(marks.boxes, 1);
        QVERIFY(w->parts().sync->label_check_suppressed_for().isNull());
        QCOMPARE(QDir(s.label("")).entryList(QDir::Files | QDir::Hidden), QStringList("a.xml"));
        QCOMPARE(s.conflicts(), 1);
    }

    // A Replace whose download fails says so and leaves the local file whole.
    void replace_that_fails_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("refused") << "status";
        QTest::newRow("cut off mid-body") << "drop";
        QTest::newRow("stalls, then the server dies") << "stall";
    }

    void replace_that_fails()
    {
        QFETCH(QString, fault);
        Session s;
        const QStringList faults = fault == "status" ? DatasetServerFixture::fault_status("download", "/a.xml", 500)
                                   : fault == "drop" ? DatasetServerFixture::fault_drop("download", "/a.xml")
                                                     : DatasetServerFixture::fault_stall("download", "/a.xml");
        QVERIFY2(s.server.start(faults), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        write_file(s.label("a.xml"), voc_file("a.png", LOCAL_BOXES));
        s.server.put(LABELS + "/a.xml", voc_file("a.png", SERVER_BOXES) + QByteArray(64 * 1024, ' '));
        std::thread killer;
        s.open([&] {
            answer_conflict(*s.f.dialogs, LabelConflictDialog::REPLACE, [&] {
                if (fault == "stall") {
                    // The download blocks this thread; the server goes away under it.
                    const qint64 pid = s.server.pid();
                    killer = std::thread([pid] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                        ::kill(pid_t(pid), SIGKILL);
                    });
                }
            });
            s.f.dialogs->on_message(QMessageBox::Ok);
        });
        QTRY_COMPARE_WITH_TIMEOUT(s.f.dialogs->pending(), 0, 90000);
        if (killer.joinable())
            killer.join();
        s.f.settle();
        const QStringList shown = s.messages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith("Sync|<p><b>Sync</b></p>Failed to download the label from the server: "),
                 qPrintable(shown.first()));
        QCOMPARE(read_file(s.label("a.xml")), voc_file("a.png", LOCAL_BOXES));
        QCOMPARE(s.f.boxes(), QStringList("local 60,50 40x30"));
        QCOMPARE(QDir(s.label("")).entryList(QDir::Files | QDir::Hidden), QStringList("a.xml"));
    }

    // Merge appends the server's boxes to the open image, in every format; a server file
    // that cannot be had or read changes nothing; the temporary copy never stays.
    void merge_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("server_file"); // empty: the download is refused
        QTest::addColumn<QStringList>("boxes");      // after the merge; empty: a failure
        const QStringList merged = {"local 60,50 40x30", "server 10,10 40x30"};
        const QStringList unchanged = {"local 60,50 40x30"};
        QTest::newRow("voc") << "PascalVOC" << voc_file("a.png", SERVER_BOXES) << merged;
        QTest::newRow("voc, no boxes") << "PascalVOC" << voc_file("a.png", {}) << unchanged;
        QTest::newRow("voc, broken") << "PascalVOC" << QByteArray("<annotation><object><name>x</name>")
                                     << QStringList();
        QTest::newRow("voc, download refused") << "PascalVOC" << QByteArray() << QStringList();
        QTest::newRow("yolo") << "YOLO" << QByteArray("1 0.25 0.277778 0.333333 0.333333\n") << merged;
        QTest::newRow("yolo, no boxes") << "YOLO" << QByteArray("") << unchanged;
        QTest::newRow("yolo, broken") << "YOLO" << QByteArray("1 0.25 zero\n") << QStringList();
        QTest::newRow("createml") << "CreateML"
                                  << QByteArray(
                                         R"([{"image":"a.png","verified":false,"annotations":[{"label":"server",)"
                                         R"("coordinates":{"x":30,"y":25,"width":40,"height":30}}]}])")
                                  << merged;
        QTest::newRow("createml, no boxes")
            << "CreateML" << QByteArray(R"([{"image":"a.png","verified":false,"annotations":[]}])") << unchanged;
        QTest::newRow("createml, broken") << "CreateML" << QByteArray(R"([{"image":"a.png",)") << QStringList();
    }

    void merge()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, server_file);
        QFETCH(QStringList, boxes);
        const QString ext = format == "YOLO" ? ".txt" : format == "CreateML" ? ".json" : ".xml";
        const bool refused = server_file.isNull();
        Session s;
        QVERIFY2(
            s.server.start(refused ? DatasetServerFixture::fault_status("download", "/a.xml", 500) : QStringList()),
            qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        MainWindow* w = s.open();
        QVERIFY(s.wait_for_check("a.png|match"));
        w->workspace().store().set_format(format);
        if (format == "YOLO")
            write_yolo(s.label("a.txt"), s.image("a.png"), LOCAL_BOXES, {"local", "server"});
        else if (format == "CreateML")
            write_createml(s.label("a.json"), s.image("a.png"), LOCAL_BOXES);
        else
            write_voc(s.label("a.xml"), s.image("a.png"), LOCAL_BOXES);
        s.server.put(LABELS + "/a" + ext, refused ? voc_file("a.png", SERVER_BOXES) : server_file);

        answer_conflict(*s.f.dialogs, LabelConflictDialog::MERGE);
        if (boxes.isEmpty())
            s.f.dialogs->on_message(QMessageBox::Ok);
        QVERIFY(w->load_file(s.image("a.png")));
        QCOMPARE(s.f.boxes(), QStringList("local 60,50 40x30"));
        QVERIFY(!w->dirty());
        QTRY_COMPARE_WITH_TIMEOUT(s.f.dialogs->pending(), 0, 30000);
        s.f.settle();

        QCOMPARE(w->parts().sync->label_check_suppressed_for(), s.image("a.png"));
        QCOMPARE(leftovers(s.label("")), QStringList());
        if (boxes.isEmpty()) {
            const QStringList shown = s.messages();
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown.first().startsWith("Sync|<p><b>Sync</b></p>Failed to download/parse the server label: "),
                     qPrintable(shown.first()));
            QCOMPARE(s.f.boxes(), QStringList("local 60,50 40x30"));
            QVERIFY(!w->dirty());
            return;
        }
        QCOMPARE(s.f.boxes(), boxes);
        QCOMPARE(s.f.rows().size(), boxes.size());
        QVERIFY(w->dirty());
        QCOMPARE(s.f.status_text(), QString("Merged server boxes into a%1 -- use \"Fix duplicate boxes\", review, then "
                                            "save.")
                                        .arg(ext));
        QVERIFY2(s.f.dialogs->all_answered(), qPrintable(s.f.dialogs->report()));
    }

    // Replace and Merge fetch the server's file behind a progress dialog: the window keeps
    // running, the user can cancel, and an endless body is cut off at the size limit.
    // Whatever happens, the local file stays as it was and no temporary file is left.
    void server_label_download_is_bounded_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("endless"); // else: a trickle the user cancels
        QTest::newRow("replace, endless body") << int(LabelConflictDialog::REPLACE) << true;
        QTest::newRow("replace, cancelled") << int(LabelConflictDialog::REPLACE) << false;
        QTest::newRow("merge, endless body") << int(LabelConflictDialog::MERGE) << true;
        QTest::newRow("merge, cancelled") << int(LabelConflictDialog::MERGE) << false;
    }

    void server_label_download_is_bounded()
    {
        QFETCH(int, choice);
        QFETCH(bool, endless);
        HostileServer hostile;
        HostileAnswer info;
        info.body = R"({"md5": "0123456789abcdef0123456789abcdef"})";
        hostile.on("t=info", info);
        HostileAnswer body;
        body.content_type = "application/xml";
        body.kind = endless ? HostileAnswer::Endless : HostileAnswer::Trickle;
        body.body = endless ? QByteArray(64 * 1024, ' ') : QByteArray(" ");
        body.interval_ms = 500;
        const QString match = "/labels/a.xml";
        hostile.on(match, body);
        QVERIFY(hostile.start_serving());

        WindowFixture f;
        write_file(f.path("local/images/a.png"), png(Qt::green));
        write_file(f.path("local/labels/a.xml"), voc_file("a.png", LOCAL_BOXES));
        const QByteArray before = read_file(f.path("local/labels/a.xml"));
        f.answer_server_dialog({{CFG_INDEX_DOMAIN, hostile.base()},
                                {CFG_DOWNLOAD_DOMAIN, hostile.base()},
                                {CFG_UPLOAD_DOMAIN, hostile.base()},
                                {CFG_IMAGES_REMOTE_DIR, IMAGES},
                                {CFG_LABELS_REMOTE_DIR, LABELS}});
        f.dialogs->on_directory(f.path("local/images"));
        f.dialogs->on_directory(f.path("local/labels"));
        answer_conflict(*f.dialogs, choice);
        if (endless) {
            f.dialogs->on_message(QMessageBox::Ok);
        } else {
            f.dialogs->download_answer = [&](QDialog& dialog) {
                // The window's own timers keep running while the body trickles in.
                bool ticked = false;
                QTimer::singleShot(50, &dialog, [&] { ticked = true; });
                if (!QTest::qWaitFor([&] { return ticked && hostile.body_bytes_sent(match) > 0; }, 10000))
                    qWarning("the download never started");
                qobject_cast<DownloadDialog*>(&dialog)->cancel_button()->click();
                return dialog.result();
            };
        }
        MainWindow* w = f.open(QString(), QString(), f.path("local/labels"));
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs->download_dialogs, 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs->pending(), 0, 60000);
        f.settle();

        QStringList shown;
        for (const ScriptedDialogs::Call& call : f.dialogs->calls)
            if (call.kind == QLatin1String("message"))
                shown.append(call.text);
        if (endless) {
            QCOMPARE(shown.size(), 1);
            const QString failed = choice == LabelConflictDialog::REPLACE
                                       ? "<p><b>Sync</b></p>Failed to download the label from the server: "
                                       : "<p><b>Sync</b></p>Failed to download/parse the server label: ";
            QVERIFY2(shown.first().startsWith(failed) && shown.first().contains("is larger than 16 MB"),
                     qPrintable(shown.first()));
        } else {
            QCOMPARE(shown, QStringList());
            QCOMPARE(f.status_text(), QString("Download cancelled; a.xml was left as it was."));
        }
        QTRY_VERIFY_WITH_TIMEOUT(hostile.all_closed(match), 10000);
        QCOMPARE(read_file(f.path("local/labels/a.xml")), before);
        QCOMPARE(f.boxes(), QStringList("local 60,50 40x30"));
        QVERIFY(!w->dirty());
        QCOMPARE(QDir(f.path("local/labels")).entryList(QDir::Files | QDir::Hidden), QStringList("a.xml"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // An answer about an image that is no longer open: Merge refuses.
    void merge_of_an_image_not_open()
    {
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        write_file(s.image("b.png"), png(Qt::blue));
        write_file(s.label("a.xml"), voc_file("a.png", LOCAL_BOXES));
        s.server.put(LABELS + "/b.xml", voc_file("b.png", SERVER_BOXES));
        MainWindow* w = s.open();
        QVERIFY(s.wait_for_check("a.png|missing_remote"));
        answer_conflict(*s.f.dialogs, LabelConflictDialog::MERGE);
        w->parts().sync->on_label_checked(s.image("b.png"), LabelStatus::MissingLocal);
        QCOMPARE(s.f.status_text(), QString("Merge is only supported for the currently open image."));
        QCOMPARE(s.f.boxes(), QStringList("local 60,50 40x30"));
        QVERIFY(!w->dirty());
        QCOMPARE(w->parts().sync->label_check_suppressed_for(), s.image("b.png"));
        QCOMPARE(QDir(s.label("")).entryList(QDir::Files | QDir::Hidden), QStringList("a.xml"));
        QVERIFY2(s.f.dialogs->all_answered(), qPrintable(s.f.dialogs->report()));
    }

    // An opened image that differs from the server's is refreshed once per opening; when it
    // still differs after that, the status bar says so instead of reloading again.
    void image_refresh_data()
    {
        QTest::addColumn<bool>("digest_lies"); // the server's digest never matches
        QTest::addColumn<int>("updates");
        QTest::addColumn<QString>("status");
        QTest::newRow("refreshed") << false << 1 << "Image updated from server: %1";
        QTest::newRow("still differs") << true << 2 << "Image still differs from the server after a refresh: %1";
    }

    void image_refresh()
    {
        QFETCH(bool, digest_lies);
        QFETCH(int, updates);
        QFETCH(QString, status);
        Session s;
        QVERIFY2(s.server.start(digest_lies ? s.server.fault_body("index", "/images/a.png", "application/json",
                                                                  R"({"md5": "0123456789abcdef0123456789abcdef"})")
                                            : QStringList()),
                 qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        s.server.put(IMAGES + "/a.png", png(Qt::red));
        MainWindow* w = s.open();
        QTRY_COMPARE_WITH_TIMEOUT(s.reports->images_updated, updates, 30000);
        QTest::qWait(500);
        s.f.settle();
        QCOMPARE(s.reports->images_updated, updates);
        QCOMPARE(s.f.status_text(), status.arg(s.image("a.png")));
        QCOMPARE(w->workspace().store().image().pixelColor(5, 5), QColor(Qt::red));
        QCOMPARE(read_file(s.image("a.png")), png(Qt::red));
    }

    // A refresh that arrives while the open image has unsaved boxes does not drop them.
    void image_refresh_keeps_unsaved_boxes()
    {
        Session s;
        QVERIFY2(s.server.start(), qPrintable(s.server.error()));
        write_file(s.image("a.png"), png(Qt::green));
        MainWindow* w = s.open();
        s.f.dialogs->label("mine");
        QVERIFY(s.f.draw_box(QPointF(10, 10), QPointF(50, 40)));
        w->parts().sync->on_image_updated(s.image("a.png"));
        QCOMPARE(s.f.status_text(), QString("Image updated from server: %1").arg(s.image("a.png")));
        QCOMPARE(s.f.boxes(), QStringList("mine 10,10 40x30"));
        QVERIFY(w->dirty());
    }

    // Closing while many jobs hang on the server ends within the manager's bounded waits.
    void close_during_a_burst_of_jobs()
    {
        Session s;
        QVERIFY2(s.server.start(DatasetServerFixture::fault_stall("any", "/dataset/") +
                                DatasetServerFixture::fault_stall("upload", "/api/upload")),
                 qPrintable(s.server.error()));
        for (int i = 0; i < 30; ++i)
            write_file(s.image(QString("img%1.png").arg(i, 4, 10, QLatin1Char('0'))),
                       png(QColor::fromHsv(i * 10, 200, 200)));
        MainWindow* w = s.open();
        w->actions().auto_saving->setChecked(true);
        for (int i = 0; i < 29; ++i)
            w->parts().walker->open_next_image(); // auto-save: one upload and two checks per image
        QCOMPARE(QFileInfo(w->file_path()).fileName(), QString("img0029.png"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->close());
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w->parts().sync->background()->is_stopped());
        s.f.window.reset();
        s.f.settle();
        QCOMPARE(s.reports->uploads_done + s.reports->uploads_failed + s.reports->label_checks.size(), 0);
    }
};

BW_TEST_MAIN(TestMainWindowSyncLabels)
#include "test_main_window_sync_labels.moc"

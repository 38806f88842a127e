/*
 * Runs a main window against a dataset server on loopback, with files placed on both sides
 * beforehand, and compares folders, window and texts afterwards. The answer to the server dialog
 * at start decides whether the sync controller holds a configuration; the sync button then refuses
 * or starts a run. A run goes on after the click returns, so tests that let it finish wait until
 * the button is enabled again and then settle the fixture. StatusLog and VisibilityLog catch what
 * comes and goes meanwhile and must be attached before the click. Tests that start a run use a
 * server of their own, keeping files and faults apart.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"
#include "support/dataset_server_fixture.h"
#include "support/window_fixture.h"

#include "app/app_main.h"
#include "app/main_window.h"
#include "app/sync_hooks.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "sync/server_config.h"
#include "sync/server_config_dialog.h"
#include "sync/sync_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

// The window's side of the server set-up at start and of "Sync with server": the dialog
// and what its answers switch on or off, the refusals, and whole runs against the dataset
// server on loopback.
namespace {

const QString IMAGES = QStringLiteral("uploads/dataset/images");
const QString LABELS = QStringLiteral("uploads/dataset/labels");

using bw_test::png;
using bw_test::read_file;
using bw_test::voc;
using bw_test::write_file;

// Every text the status bar shows, in order.
struct StatusLog : QObject {
    // Logging starts at construction, so texts shown earlier are left out. The bar also emits an
    // empty text when a message is cleared, which is skipped. With this as context object the
    // connection ends when the log is destroyed.
    explicit StatusLog(QStatusBar* bar)
    {
        connect(bar, &QStatusBar::messageChanged, this, [this](const QString& text) {
            if (!text.isEmpty())
                texts.append(text);
        });
    }
    bool any_starts_with(const QString& prefix) const
    {
        for (const QString& text : texts)
            if (text.startsWith(prefix))
                return true;
        return false;
    }
    QStringList texts;
};

// Show and hide events of one widget.
struct VisibilityLog : QObject {
    explicit VisibilityLog(QWidget* widget) { widget->installEventFilter(this); }
    // Returns false so that the widget still gets the event; true would swallow it. Both kinds go
    // into one list, in order of arrival.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            events.append(QStringLiteral("shown"));
        else if (event->type() == QEvent::Hide)
            events.append(QStringLiteral("hidden"));
        return false;
    }
    QStringList events;
};

// The messages shown through the window's error box since call `from`, as "title|text".
QStringList messages(const WindowDialogs& dialogs, int from = 0)
{
    // Callers take calls.size() before an action and pass it here to leave out earlier messages; a
    // start at or past the end gives an empty list.
    QStringList out;
    for (int i = from; i < dialogs.calls.size(); ++i)
        if (dialogs.calls[i].kind == QLatin1String("message"))
            out.append(dialogs.calls[i].title + QLatin1Char('|') + dialogs.calls[i].text);
    return out;
}

QStringList directory_captions(const WindowDialogs& dialogs, int from = 0)
{
    QStringList out;
    for (int i = from; i < dialogs.calls.size(); ++i)
        if (dialogs.calls[i].kind == QLatin1String("directory"))
            out.append(dialogs.calls[i].title);
    return out;
}

} // namespace

class TestMainWindowSync : public QObject {
    Q_OBJECT

    DatasetServerFixture server;

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions of the class, so without TLS or a
    // running server there is one clear error instead of many.
    void initTestCase()
    {
        QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error));
        QVERIFY2(server.start(), qPrintable(server.error()));
    }

    // Each start shows the dialog prefilled with the stored values (defaults for keys never
    // stored or stored empty); OK stores the trimmed texts and asks for both folders,
    // Cancel leaves the store alone and asks for nothing.
    void server_dialog_on_every_start()
    {
        WindowFixture f;
        // The lambda below holds these three by reference, so setting answer or accept between
        // starts changes what the next dialog receives, and shown is overwritten at each start.
        QMap<QString, QString> shown;
        QMap<QString, QString> answer;
        bool accept = true;
        f.dialogs->server_answer = [&](QDialog& dialog) {
            auto* d = qobject_cast<ServerConfigDialog*>(&dialog);
            // Read before the fields are filled in, so it holds what the window offered and not
            // the answers.
            shown = d->values();
            if (!accept)
                return int(QDialog::Rejected);
            d->index_domain_edit->setText(answer.value(CFG_INDEX_DOMAIN));
            d->download_domain_edit->setText(answer.value(CFG_DOWNLOAD_DOMAIN));
            d->upload_domain_edit->setText(answer.value(CFG_UPLOAD_DOMAIN));
            d->images_dir_edit->setText(answer.value(CFG_IMAGES_REMOTE_DIR));
            d->labels_dir_edit->setText(answer.value(CFG_LABELS_REMOTE_DIR));
            return int(QDialog::Accepted);
        };

        // First start: the defaults. Accepted with padded values and an empty labels folder.
        answer = {{CFG_INDEX_DOMAIN, "  " + server.index_base() + "//  "},
                  {CFG_DOWNLOAD_DOMAIN, server.download_base() + "/"},
                  {CFG_UPLOAD_DOMAIN, "\t" + server.upload_base()},
                  {CFG_IMAGES_REMOTE_DIR, "  /uploads/dataset/images/ "},
                  {CFG_LABELS_REMOTE_DIR, "   "}};
        const QString images = QFileInfo(f.make_image("local/images/a.png")).absolutePath();
        QDir().mkpath(f.path("local/labels"));
        f.dialogs->on_directory(images);
        f.dialogs->on_directory(f.path("local/labels"));
        MainWindow* w = f.open(QString(), QString(), f.path("local/labels"));
        QCOMPARE(shown, DEFAULTS);
        QCOMPARE(directory_captions(*f.dialogs),
                 QStringList({"Boxwright - Open Directory", "Boxwright - Save annotations to the directory"}));
        QVERIFY(w->parts().sync->config());
        // The trim takes off the blanks around the typed value but no slashes, so "//" goes into
        // the store as typed; it is the configuration that drops surplus slashes when it builds an
        // address.
        QCOMPARE(w->workspace().settings().get(CFG_INDEX_DOMAIN).toString(), server.index_base() + "//");
        QCOMPARE(w->workspace().settings().get(CFG_UPLOAD_DOMAIN).toString(), server.upload_base());
        QCOMPARE(w->workspace().settings().get(CFG_IMAGES_REMOTE_DIR).toString(), QString("/uploads/dataset/images/"));
        // The blanks-only value is stored as an empty text and not replaced by the default at this
        // point; the default comes in when the dialog is filled next time.
        QCOMPARE(w->workspace().settings().get(CFG_LABELS_REMOTE_DIR).toString(), QString(""));
        // The base ending in "//" and the folder "/uploads/dataset/images/" are joined with a
        // single slash, and none is left at the end.
        QCOMPARE(w->parts().sync->config()->images_index_url(), server.index_base() + "/uploads/dataset/images");
        // The upload folder leaves off the leading "uploads" part: /uploads/dataset/images/
        // becomes dataset/images.
        QCOMPARE(w->parts().sync->config()->images_upload_subdir(), QString("dataset/images"));
        QCOMPARE(w->workspace().dataset().folder(), images);
        QCOMPARE(w->workspace().dataset().annotation_folder(), f.path("local/labels"));
        QCOMPARE(f.status_text(), QString("Images folder: %1 | Labels folder: %2").arg(images, f.path("local/labels")));
        QVERIFY(w->close());

        // Second start: what was stored, the empty value shown as its default. Cancelled.
        QMap<QString, QString> stored = {{CFG_INDEX_DOMAIN, server.index_base() + "//"},
                                         {CFG_DOWNLOAD_DOMAIN, server.download_base() + "/"},
                                         {CFG_UPLOAD_DOMAIN, server.upload_base()},
                                         {CFG_IMAGES_REMOTE_DIR, "/uploads/dataset/images/"},
                                         {CFG_LABELS_REMOTE_DIR, DEFAULTS.value(CFG_LABELS_REMOTE_DIR)}};
        accept = false;
        // The call log goes on across starts of the same fixture, so the first start's two
        // choosers have to be skipped.
        int calls_before = f.dialogs->calls.size();
        w = f.open();
        QCOMPARE(shown, stored);
        QVERIFY(!w->parts().sync->config());
        QVERIFY(directory_captions(*f.dialogs, calls_before).isEmpty());
        QVERIFY(w->close());

        // Third start: Cancel left the store as it was.
        w = f.open();
        QCOMPARE(shown, stored);
        // accept is still false, so the third start is cancelled as well; the count of 3 shows
        // that an earlier Cancel does not suppress the dialog.
        QCOMPARE(f.dialogs->server_dialogs, 3);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // With the dialog cancelled nothing touches the server: no upload after a save, no
    // label or image check after a load, and the button refuses.
    void cancel_turns_server_work_off()
    {
        WindowFixture f;
        const QString image = f.make_image("local/images/off.png");
        QDir().mkpath(f.path("local/labels"));
        // The server holds another label for the same image name, so a check would have a
        // difference to find and an upload would replace this text.
        server.put(LABELS + "/off.xml", voc("off.png", "server-only"));
        MainWindow* w = f.open(image, QString(), f.path("local/labels"));
        QCOMPARE(f.dialogs->server_dialogs, 1);
        QVERIFY(!w->parts().sync->config());
        QCOMPARE(w->file_path(), image);
        QVERIFY(!w->parts().sync->label_check_timer()->isActive());

        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 50)));
        f.key("Ctrl+S");
        const QString saved = f.path("local/labels/off.xml");
        QCOMPARE(f.status_text(), QString("Saved locally to %1").arg(saved));

        const int calls_before = f.dialogs->calls.size();
        f.dialogs->on_message(QMessageBox::Ok);
        w->parts().sync_button->click();
        QCOMPARE(messages(*f.dialogs, calls_before),
                 QStringList("Sync|<p><b>Sync</b></p>Server is not configured. Restart the program and fill in the "
                             "setup dialog."));
        QVERIFY(w->parts().sync_button->isEnabled());
        // An upload could still be under way after the save has returned, so the server file is
        // read after a pause; checking at once could pass too early.
        QTest::qWait(300);
        f.settle();
        QCOMPARE(server.read(LABELS + "/off.xml"), voc("off.png", "server-only"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void sync_refusals_data()
    {
        QTest::addColumn<QString>("images"); // relative to the fixture folder; "-" unset
        QTest::addColumn<QString>("labels");
        QTest::addColumn<QString>("message");
        const QString same = "The images folder and the labels folder are the same folder.\nThey must be two different "
                             "local folders -- use \"Change Save Dir\" to pick a separate folder for labels.";
        QTest::newRow("no images folder") << "-"
                                          << "local/labels"
                                          << "Open the images folder first (Open Dir).";
        QTest::newRow("no labels folder") << "local/images"
                                          << "-"
                                          << "Select the labels folder first (Change Save Dir).";
        QTest::newRow("same folder") << "local/images"
                                     << "local/images" << same;
        // Here "local/./images/" names the same folder as "local/images" in other characters, so a
        // plain text comparison of the two would let it through.
        QTest::newRow("same folder, written differently") << "local/images"
                                                          << "local/./images/" << same;
    }

    void sync_refusals()
    {
        QFETCH(QString, images);
        QFETCH(QString, labels);
        QFETCH(QString, message);
        WindowFixture f;
        f.make_image("local/images/a.png");
        QDir().mkpath(f.path("local/labels"));
        // The window opens with two valid folders and gets a configuration; the folders are then
        // replaced in the dataset directly. That way the refusal comes from the folders and not
        // from an absent configuration.
        MainWindow* w = f.open_synced(server.settings(), f.path("local/images"), f.path("local/labels"));
        QVERIFY(w->parts().sync->config());
        // "-" becomes a null string, which stands for no folder set; f.path() would turn it into a
        // folder name.
        w->workspace().dataset().set_folder(images == "-" ? QString() : f.path(images));
        w->workspace().dataset().set_annotation_folder(labels == "-" ? QString() : f.path(labels));
        StatusLog log(w->statusBar());
        const int calls_before = f.dialogs->calls.size();
        f.dialogs->on_message(QMessageBox::Ok);
        w->parts().sync_button->click();
        QCOMPARE(messages(*f.dialogs, calls_before), QStringList("Sync|<p><b>Sync</b></p>" + message));
        QVERIFY(w->parts().sync_button->isEnabled());
        QVERIFY(!log.any_starts_with("Syncing"));
        QVERIFY(!w->parts().sync->sync_controller()->is_running());
    }

    // A whole run from the button: texts, progress bar, list rebuilt, the open image shown
    // again (or the first one when the run deleted it).
    void full_sync_from_the_button_data()
    {
        QTest::addColumn<QString>("open_before");
        QTest::addColumn<QString>("open_after");
        QTest::newRow("open image kept") << "img0002.png"
                                         << "img0002.png";
        QTest::newRow("open image deleted") << "stray.png"
                                            << "img0001.png";
    }

    void full_sync_from_the_button()
    {
        QFETCH(QString, open_before);
        QFETCH(QString, open_after);
        DatasetServerFixture s;
        QVERIFY2(s.start(), qPrintable(s.error()));
        // The server has three images and one label; locally img0002.png is there with the same
        // bytes, plus a stray image and a stray label. That gives 2 images + 1 label = 3 downloads
        // and 2 deletions.
        s.put(IMAGES + "/img0001.png", png(Qt::red));
        s.put(IMAGES + "/img0002.png", png(Qt::green));
        s.put(IMAGES + "/img0003.png", png(Qt::blue));
        s.put(LABELS + "/img0001.xml", voc("img0001.png", "server"));

        WindowFixture f;
        write_file(f.path("local/images/img0002.png"), png(Qt::green));
        write_file(f.path("local/images/stray.png"), png(Qt::yellow));
        write_file(f.path("local/labels/stray.xml"), voc("stray.png", "stray"));
        MainWindow* w = f.open_synced(s.settings(), f.path("local/images"), f.path("local/labels"));
        QVERIFY(w->load_file(f.path("local/images/" + open_before)));
        QVERIFY(w->parts().sync->sync_progress()->isHidden());
        const FileListModel& files = w->parts().file_list_panel->model();
        // The marks of the list can be filled in after the load has returned, so the counts are
        // read once no row is unknown.
        QTRY_COMPARE(files.unknown_count(), 0);
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("1 of 2 annotated, 0 verified")); // stray.xml

        StatusLog log(w->statusBar());
        VisibilityLog bar(w->parts().sync->sync_progress());
        w->parts().sync_button->click();
        // The button is disabled before click() returns. The wait below depends on that: were it
        // still enabled, the wait would end before the run had finished.
        QVERIFY(!w->parts().sync_button->isEnabled());
        QCOMPARE(log.texts.value(0), QString("Syncing with server..."));
        QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
        f.settle();

        QCOMPARE(f.status_text(), QString("Sync finished: downloaded 3, deleted 2"));
        for (const QString& expected :
             QStringList{"Images: fetching file list from server...", "Images: downloading 2 file(s)...",
                         "Labels: fetching file list from server...", "Labels: downloading 1 file(s)...",
                         "Images: deleting stray.png", "Labels: deleting stray.xml"})
            QVERIFY2(log.texts.contains(expected), qPrintable(expected + QString(" not in\n") + log.texts.join("\n")));
        // The bar is hidden again by now, so its having been visible shows just in the event log.
        QVERIFY2(bar.events.contains("shown"), qPrintable(bar.events.join(",")));
        QVERIFY(w->parts().sync->sync_progress()->isHidden());
        QVERIFY(!QFileInfo::exists(f.path("local/images/stray.png")));
        QCOMPARE(read_file(f.path("local/labels/img0001.xml")), voc("img0001.png", "server"));

        QStringList listed;
        for (int i = 0; i < w->parts().file_list_panel->count(); ++i)
            listed << QFileInfo(w->parts().file_list_panel->text(i)).fileName();
        QCOMPARE(listed, QStringList({"img0001.png", "img0002.png", "img0003.png"}));
        QCOMPARE(w->workspace().dataset().images().size(), 3);
        QCOMPARE(QFileInfo(w->file_path()).fileName(), open_after);
        // Rebuilding the list can move the open image to another row, img0002.png from row 0 to
        // row 1, so the current row is compared with its index in the dataset.
        QCOMPARE(w->parts().file_list_panel->current_row(), w->workspace().dataset().images().indexOf(w->file_path()));
        // The marks tell of the labels as the run left them.
        QTRY_COMPARE(files.unknown_count(), 0);
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("1 of 3 annotated, 0 verified"));
        QCOMPARE(files.marks(0).boxes, 1);
        // When stray.png is deleted the window opens the first image, whose label file came with
        // this run, so the box shown is the server's.
        if (open_after == "img0001.png")
            QCOMPARE(f.boxes(), QStringList("server 10,10 40x30"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Unsaved boxes on the open image at the end of a run: the question is asked before
    // anything is cleared, and Cancel keeps the boxes, the image and the list.
    void unsaved_boxes_at_the_end_of_a_run()
    {
        DatasetServerFixture s;
        QVERIFY2(s.start(), qPrintable(s.error()));
        s.put(IMAGES + "/img0001.png", png(Qt::red));
        s.put(IMAGES + "/img0002.png", png(Qt::green));
        // An empty labels folder on the server gives the labels tree something to list, with no
        // files in it.
        QDir().mkpath(s.path(LABELS));
        WindowFixture f;
        write_file(f.path("local/images/img0002.png"), png(Qt::green));
        QDir().mkpath(f.path("local/labels"));
        MainWindow* w = f.open_synced(s.settings(), f.path("local/images"), f.path("local/labels"));
        f.dialogs->label("mine");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(50, 40)));
        QVERIFY(w->dirty());
        f.dialogs->on_message(QMessageBox::Cancel);
        w->parts().sync_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
        f.settle();
        QCOMPARE(f.dialogs->calls.last().title, QString("Attention"));
        QVERIFY(w->dirty());
        QCOMPARE(f.boxes(), QStringList("mine 10,10 40x30"));
        QCOMPARE(QFileInfo(w->file_path()).fileName(), QString("img0002.png"));
        QVERIFY(w->parts().file_list_panel->count() > 0);
        QVERIFY(!w->workspace().dataset().images().isEmpty());
        // Cancel concerns the window alone: files the run has already downloaded stay on the disk.
        QVERIFY(QFileInfo::exists(f.path("local/images/img0001.png")));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // The images tree fails: the labels tree is left alone and no totals are shown.
    void images_tree_failing_stops_the_labels_tree()
    {
        DatasetServerFixture s;
        // The fault answers 500 to index requests for the images folder, not the labels folder, so
        // the labels tree staying untouched must come from the images tree having failed.
        QVERIFY2(s.start(DatasetServerFixture::fault_status("index", "/dataset/images", 500)), qPrintable(s.error()));
        s.put(IMAGES + "/img0001.png", png(Qt::red));
        s.put(LABELS + "/img0001.xml", voc("img0001.png", "server"));
        WindowFixture f;
        write_file(f.path("local/images/a.png"), png(Qt::green));
        // A run over the labels would delete stray.xml and download img0001.xml; the checks at the
        // end rely on these two files.
        write_file(f.path("local/labels/stray.xml"), voc("a.png", "stray"));
        MainWindow* w = f.open_synced(s.settings(), f.path("local/images"), f.path("local/labels"));
        StatusLog log(w->statusBar());
        const int calls_before = f.dialogs->calls.size();
        f.dialogs->on_message(QMessageBox::Ok);
        w->parts().sync_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
        f.settle();
        const QStringList shown = messages(*f.dialogs, calls_before);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith("Sync|<p><b>Sync</b></p>Sync failed: ") && shown.first().contains("500"),
                 qPrintable(shown.first()));
        QVERIFY(!log.any_starts_with("Labels:"));
        QVERIFY(!log.any_starts_with("Sync finished"));
        QVERIFY(w->parts().sync->sync_progress()->isHidden());
        QVERIFY(QFileInfo::exists(f.path("local/labels/stray.xml")));
        QVERIFY(!QFileInfo::exists(f.path("local/labels/img0001.xml")));
        QVERIFY(QFileInfo::exists(f.path("local/images/a.png")));
    }

    // A server whose listing lost most of the files: the window asks before deleting them,
    // naming the folder, the count and a few names. No keeps every file and says so; Yes
    // deletes them as any sync would.
    void lost_listing_asks_before_deleting_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }

    void lost_listing_asks_before_deleting()
    {
        QFETCH(bool, yes);
        DatasetServerFixture s;
        QVERIFY2(s.start(), qPrintable(s.error()));
        // Two images are listed and 30 are local, so 30 - 2 = 28 would be deleted: img0003 to
        // img0030.
        s.put(IMAGES + "/img0001.png", png(Qt::red));
        s.put(IMAGES + "/img0002.png", png(Qt::green));
        QDir().mkpath(s.path(LABELS));
        WindowFixture f;
        write_file(f.path("local/images/img0001.png"), png(Qt::red));
        write_file(f.path("local/images/img0002.png"), png(Qt::green));
        // The number is padded to four digits, 3 giving img0003.png, which matches the listed
        // names and sorts in order. The hue i * 10 runs from 30 to 300, inside the 0 to 359 that
        // fromHsv accepts.
        for (int i = 3; i <= 30; ++i)
            write_file(f.path(QString("local/images/img%1.png").arg(i, 4, 10, QLatin1Char('0'))),
                       png(QColor::fromHsv(i * 10, 200, 200)));
        write_file(f.path("local/labels/img0003.xml"), voc("img0003.png", "mine"));
        MainWindow* w = f.open_synced(s.settings(), f.path("local/images"), f.path("local/labels"));
        const int calls_before = f.dialogs->calls.size();
        // No brings up a second box telling that the run stopped, which needs an answer of its
        // own.
        f.dialogs->on_message(yes ? QMessageBox::Yes : QMessageBox::No);
        if (!yes)
            f.dialogs->on_message(QMessageBox::Ok);
        w->parts().sync_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
        f.settle();

        const QStringList shown = messages(*f.dialogs, calls_before);
        QCOMPARE(shown.size(), yes ? 1 : 2);
        // The text names the first five files in name order and puts "..." for the other 23.
        QCOMPARE(shown.first(), QString("Sync|The server does not list 28 of the 30 files in %1.\n"
                                        "Syncing would delete them from this computer:\n    img0003.png\n    "
                                        "img0004.png\n    img0005.png\n    img0006.png\n    img0007.png\n    ...\n\n"
                                        "Delete these 28 files?")
                                    .arg(f.path("local/images")));
        if (yes) {
            // The 29 are the 28 images and img0003.xml. The label went without a second question,
            // though it was the single file of its folder.
            QCOMPARE(f.status_text(), QString("Sync finished: downloaded 0, deleted 29"));
            QCOMPARE(bw_test::entries_of(f.path("local/images")), QStringList({"img0001.png", "img0002.png"}));
            QCOMPARE(bw_test::entries_of(f.path("local/labels")), QStringList());
            QCOMPARE(w->workspace().dataset().images().size(), 2);
        } else {
            const QString said = QString("Sync stopped: nothing was deleted in %1. The 28 files the server does not "
                                         "list were kept.")
                                     .arg(f.path("local/images"));
            QCOMPARE(shown.last(), "Sync|" + said);
            QCOMPARE(f.status_text(), said);
            QCOMPARE(bw_test::entries_of(f.path("local/images")).size(), 30);
            QCOMPARE(bw_test::entries_of(f.path("local/labels")), QStringList("img0003.xml")); // labels untouched
            QCOMPARE(w->workspace().dataset().images().size(), 30);
        }
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // The documented start with relative folders: they are taken from the current folder,
    // so a sync deletes the strays and then finds nothing left to do, and the label
    // comparison finds the label that differs.
    void relative_folders_on_the_command_line()
    {
        DatasetServerFixture s;
        QVERIFY2(s.start(), qPrintable(s.error()));
        // a.png is the same on both sides, b.png is just on the server, stray.png is just local
        // and a.xml differs. The first run thus downloads b.png and a.xml and deletes stray.png: 2
        // and 1.
        s.put(IMAGES + "/a.png", png(Qt::red));
        s.put(IMAGES + "/b.png", png(Qt::green));
        s.put(LABELS + "/a.xml", voc("a.png", "server"));
        WindowFixture f;
        write_file(f.path("imgs/a.png"), png(Qt::red));
        write_file(f.path("imgs/stray.png"), png(Qt::yellow));
        write_file(f.path("labels/a.xml"), voc("a.png", "local"));
        write_file(f.path("classes.txt"), "cat\n");

        // Restores the folder in the destructor, so a check that fails and returns early restores
        // it too. Declared after f, it is destroyed first, so the process has left the fixture's
        // folder by the time f goes.
        struct CurrentFolder {
            const QString previous = QDir::currentPath();
            ~CurrentFolder() { QDir::setCurrent(previous); }
        } restore;
        QVERIFY(QDir::setCurrent(f.dir.path()));
        // The positional arguments are image folder, class file and labels folder. They are parsed
        // with the current folder already changed, since the relative names are taken from it.
        const CommandLineResult parsed = parse_command_line({"boxwright", "imgs", "classes.txt", "labels"},
                                                            BW_BINARY_DIR);
        QVERIFY(parsed.args);
        // The server dialog is accepted and both folder choosers cancelled: the folders of
        // the command line stay.
        f.answer_server_dialog(s.settings());
        f.dialogs->on_directory(QString());
        f.dialogs->on_directory(QString());
        bool conflict = false;
        // Has to be queued before open(), because the label comparison may bring up its dialog
        // soon after the image loads. Keeping the local a.xml leaves the first run a label to
        // download.
        f.dialogs->on_run([&](QDialog& dialog) {
            conflict = QLatin1String(dialog.metaObject()->className()) == QLatin1String("LabelConflictDialog");
            return int(QDialog::Rejected); // keep the local file
        });
        MainWindow* w = f.open(parsed.args->image_dir, parsed.args->class_file, parsed.args->save_dir);
        // Relative arguments come out as absolute paths; a folder kept as "imgs" would change its
        // meaning with the current folder.
        QCOMPARE(w->workspace().dataset().folder(), f.path("imgs"));
        QCOMPARE(w->workspace().dataset().annotation_folder(), f.path("labels"));
        QTRY_VERIFY_WITH_TIMEOUT(conflict, 30000);

        QStringList finished;
        // The status bar shows just the latest text, so the totals of the two runs are gathered
        // from the signal, in the same wording.
        connect(w->parts().sync->sync_controller(), &SyncController::finished_ok, this,
                [&](const QVariantMap& stats) { finished << SyncController::finished_text(stats); });
        for (int run = 0; run < 2; ++run) {
            w->parts().sync_button->click();
            QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
            f.settle();
        }
        QCOMPARE(finished,
                 QStringList({"Sync finished: downloaded 2, deleted 1", "Sync finished: downloaded 0, deleted 0"}));
        QCOMPARE(bw_test::entries_of(f.path("imgs")), QStringList({"a.png", "b.png"}));
        // Choosing the local label in the dialog does not bind the sync: the run puts the server's
        // version in its place.
        QCOMPARE(read_file(f.path("labels/a.xml")), voc("a.png", "server"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Closing the window while a download hangs stops the run and returns.
    void closing_during_a_sync_stops_it()
    {
        DatasetServerFixture s;
        // The download of hang.png stalls, which keeps the run under way until the window is
        // closed on it.
        QVERIFY2(s.start(DatasetServerFixture::fault_stall("download", "/hang.png")), qPrintable(s.error()));
        for (int i = 0; i < 20; ++i)
            s.put(IMAGES + QString("/img%1.png").arg(i, 4, 10, QLatin1Char('0')),
                  png(QColor::fromHsv(i * 15, 200, 200)));
        s.put(IMAGES + "/hang.png", png(Qt::black));
        QDir().mkpath(s.path(LABELS));
        WindowFixture f;
        write_file(f.path("local/images/a.png"), png(Qt::green));
        QDir().mkpath(f.path("local/labels"));
        MainWindow* w = f.open_synced(s.settings(), f.path("local/images"), f.path("local/labels"));
        StatusLog log(w->statusBar());
        w->parts().sync_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(log.any_starts_with("Images: downloading"), 30000);
        // Besides hang.png there are 20 images, so the bar can get to 20 while the stalled
        // download is still open; waiting for that puts the close in the middle of the stall.
        QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync->sync_progress()->value() >= 20, 30000);
        QVERIFY(w->parts().sync->sync_controller()->is_running());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(w->close());
        // An upper bound for close(), which has to end the run itself and not wait for the stalled
        // download.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // No worker is left once close() has returned, so destroying the window right after cannot
        // pull objects from under a running one.
        QVERIFY(!w->parts().sync->sync_controller()->worker());
        f.window.reset();
        f.settle();
        // A download cut off half-way must not leave a file under its final name, where it would
        // look like a complete image.
        QVERIFY(!QFileInfo::exists(f.path("local/images/hang.png")));
    }
};

BW_TEST_MAIN(TestMainWindowSync)
#include "test_main_window_sync.moc"

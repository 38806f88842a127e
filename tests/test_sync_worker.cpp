/*
 * Runs the folder sync end to end and checks what it leaves behind: the local files, the progress
 * messages and the final report. A test fills a dataset folder on a local server, starts that
 * server (often with one fault planted), seeds local files and then syncs, usually through run().
 * The server is started before jobs() is called, because the jobs are built from its settings.
 * Tests that stop a run, answer a question or start a second run drive their own SyncController
 * instead. Server, local folder and controller are new for each test, so no state passes from one
 * test to the next.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "support/dataset_server_fixture.h"
#include "support/hostile_server.h"
#include "sync/server_config.h"
#include "sync/sync_controller.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using bw_test::read_file;
using bw_test::write_file;

// Relative to the server's root. The same text with a slash in front begins the paths in the
// hand-written listings below, so the two must change together.
static const QString IMAGES = QStringLiteral("uploads/dataset/images");
static const QString LABELS = QStringLiteral("uploads/dataset/labels");

// Every file below a folder (links included), relative paths, sorted.
static QStringList files_below(const QString& dir)
{
    QStringList files;
    // Hidden brings in dotfiles, and System brings in broken links and named pipes; without them a
    // leftover of that kind would go unseen. The iterator does not follow links to folders, so
    // files behind such a link are not listed. A missing folder gives an empty list, just like an
    // empty one, which is why some tests also check that the folder exists.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    // The directory order is arbitrary, so the result is sorted to make it comparable. Expected
    // lists have to be written in the same plain string order.
    files.sort();
    return files;
}

// What one run reported.
struct RunReport {
    // In order of arrival, so tests can check which step came before another.
    QStringList messages;
    // Pairs of (files done, files in total), as signalled. The counts start again for each tree.
    QVector<QPair<int, int>> downloads;
    // Filled by finished_ok alone, so an empty value means that the run failed or never reported.
    std::optional<QVariantMap> stats;
    QString error;
    // Counts both kinds of final report, so a run that reports twice, or once as a success and
    // once as a failure, shows up as 2.
    int finals = 0;
    bool ok() const { return stats.has_value(); }
    // The -1 keeps a run without statistics apart from one that downloaded nothing. A key absent
    // from the statistics still reads as 0.
    int downloaded() const { return stats ? stats->value("downloaded").toInt() : -1; }
    int deleted() const { return stats ? stats->value("deleted").toInt() : -1; }
};

// Qt Test calls the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name without that ending, and init() and cleanup() run around each row, so every row
// gets its own server and folder.
class TestSyncWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<DatasetServerFixture> server;
    std::unique_ptr<QTemporaryDir> local;

    // Only the path: neither this folder nor the labels folder is created in advance. Tests that
    // expect a failed run to create nothing rely on that.
    QString images_dir() const { return local->filePath("images"); }
    QString labels_dir() const { return local->filePath("labels"); }

    // Gives the images job first and the labels job second. Tests rely on that order when they
    // check that a failing images tree keeps the labels tree from running.
    QVector<SyncJob> jobs() const
    {
        const ServerConfig config(server->settings());
        return sync_jobs(config, images_dir(), labels_dir());
    }

    // Runs one sync to its end and hands back the report. If the run cannot start or does not
    // finish in time, the test is marked as failed and the report comes back with finals at 0 and
    // ok() false.
    RunReport run(const TreeTimeouts& timeouts = TreeTimeouts())
    {
        RunReport report;
        run_into(report, timeouts);
        return report;
    }

    // Separate from run() because the QVERIFY macros leave the function with a plain return, which
    // does not compile in one that returns a value. Nothing here answers
    // deletions_need_confirmation, so a run that asks would wait until the timeout. Tests using
    // this helper must therefore stay below the mass deletion limit, for instance with 20
    // deletions or fewer.
    void run_into(RunReport& report, const TreeTimeouts& timeouts)
    {
        SyncController controller;
        connect(&controller, &SyncController::progress, this, [&](const QString& t) { report.messages << t; });
        connect(&controller, &SyncController::download_progress, this, [&](int done, int total) {
            report.downloads.append({done, total});
        });
        connect(&controller, &SyncController::finished_ok, this, [&](const QVariantMap& s) {
            report.stats = s;
            ++report.finals;
        });
        connect(&controller, &SyncController::failed, this, [&](const QString& e) {
            report.error = e;
            ++report.finals;
        });
        QVERIFY(controller.start(jobs(), timeouts));
        // Spins the event loop while waiting. The controller's signals need that loop to reach the
        // lambdas above, so a plain blocking wait here would never see the final report.
        QTRY_VERIFY_WITH_TIMEOUT(report.finals > 0, 60000);
        // The final report can arrive while the worker is still winding down. Waiting for its end
        // first means that whatever it still posts is already queued when the event loop runs once
        // more below.
        controller.worker()->wait();
        QTest::qWait(20); // anything queued after the final report would show up now
    }

    // The content follows from the name: a.jpg holds "image a.jpg". A test can write the same
    // bytes locally to get a file that counts as up to date, or other bytes to get one that must
    // be fetched.
    void put_images(const QStringList& names)
    {
        for (const QString& n : names)
            server->put(IMAGES + "/" + n, "image " + n.toUtf8());
    }

private slots:
    // When this check fails Qt Test runs none of the tests, so a broken TLS setup gives one clear
    // message and not a failure in each test.
    void initTestCase() { QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error)); }

    void init()
    {
        server = std::make_unique<DatasetServerFixture>();
        local = std::make_unique<QTemporaryDir>();
        // A listing of a folder that does not exist fails, so both are always there.
        QDir().mkpath(server->path(IMAGES));
        QDir().mkpath(server->path(LABELS));
    }

    // Qt Test calls this after a failed test as well, so a server left running by an early return
    // does not outlive its test.
    void cleanup()
    {
        server.reset();
        local.reset();
    }

    void mirrors_both_trees_into_new_folders()
    {
        // The names cover what breaks easily on the way through a URL: #, ? and % have to be
        // escaped, and the Japanese folder and the umlaut go beyond ASCII. The dotfile shows that
        // hidden files are synced as well.
        QStringList names = {"a.jpg", "sub/b.jpg", "hash#?%.jpg", QString::fromUtf8("日本/ü.png"), ".hidden.jpg"};
        for (int i = 0; i < 40; ++i)
            names << QStringLiteral("many/%1.jpg").arg(i);
        put_images(names);
        server->put(LABELS + "/a.xml", "<a/>");
        server->put(LABELS + "/sub/b.txt", "0 0.5 0.5 1 1");
        QVERIFY2(server->start(), qPrintable(server->error()));

        const RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.finals, 1);
        // 5 special names and 40 plain ones make 45 images; the two label files bring the total to
        // 47.
        QCOMPARE(r.downloaded(), names.size() + 2);
        QCOMPARE(r.deleted(), 0);
        // Sorted only now, to match the order files_below() returns. The upload order does not
        // matter.
        names.sort();
        QCOMPARE(files_below(images_dir()), names); // and no temporary files
        for (const QString& n : names)
            QCOMPARE(read_file(images_dir() + "/" + n), "image " + n.toUtf8());
        QCOMPARE(files_below(labels_dir()), QStringList({"a.xml", "sub/b.txt"}));
        QCOMPARE(read_file(labels_dir() + "/sub/b.txt"), QByteArray("0 0.5 0.5 1 1"));
        // The whole list is compared, so an extra message, such as one about a deletion, would
        // fail the test too.
        QCOMPARE(r.messages, QStringList({
                                 "Images: fetching file list from server...",
                                 QStringLiteral("Images: downloading %1 file(s)...").arg(names.size()),
                                 "Labels: fetching file list from server...",
                                 "Labels: downloading 2 file(s)...",
                             }));
        // Each tree counts for itself: images go from (0, 45) to (45, 45), then labels end at (2,
        // 2). There is no total over both trees.
        QCOMPARE(r.downloads.first(), qMakePair(0, int(names.size())));
        QVERIFY(r.downloads.contains(qMakePair(int(names.size()), int(names.size()))));
        QCOMPARE(r.downloads.last(), qMakePair(2, 2));
    }

    void second_run_fetches_only_what_changed()
    {
        put_images({"a.jpg", "b.jpg", "c.jpg"});
        server->put(LABELS + "/a.xml", "<a/>");
        QVERIFY(server->start());
        QVERIFY(run().ok());

        // Both sides now hold the same bytes, so the digests match and nothing may be fetched. The
        // messages still appear, with a count of 0.
        RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 0);
        QCOMPARE(r.deleted(), 0);
        QVERIFY(r.messages.contains("Images: downloading 0 file(s)..."));
        QVERIFY(r.messages.contains("Labels: downloading 0 file(s)..."));

        // Same size, other bytes on the server; a local edit is overwritten too: the
        // server always wins.
        server->put(IMAGES + "/b.jpg", "IMAGE b.jpg");
        write_file(labels_dir() + "/a.xml", "<b/>");
        r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        // One file from each tree: b.jpg changed on the server and a.xml changed locally. "IMAGE
        // b.jpg" and "image b.jpg" are both 11 bytes long, so comparing sizes alone would miss the
        // first.
        QCOMPARE(r.downloaded(), 2);
        QCOMPARE(read_file(images_dir() + "/b.jpg"), QByteArray("IMAGE b.jpg"));
        QCOMPARE(read_file(labels_dir() + "/a.xml"), QByteArray("<a/>"));
    }

    void files_the_server_does_not_list_are_deleted()
    {
        put_images({"keep.jpg"});
        QVERIFY(server->start());
        // The same bytes that put_images() stored on the server, so this file needs no download
        // and the count below stays at 0.
        write_file(images_dir() + "/keep.jpg", "image keep.jpg");
        write_file(images_dir() + "/stray.jpg", "x");
        write_file(images_dir() + "/old/deep/.stray", "x");
        write_file(labels_dir() + "/never-uploaded.xml", "<x/>");
        QTemporaryDir elsewhere;
        write_file(elsewhere.filePath("target.jpg"), "not ours");
        QVERIFY(QFile::link(elsewhere.filePath("target.jpg"), images_dir() + "/link.jpg"));

        const RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 0);
        // stray.jpg, old/deep/.stray and never-uploaded.xml. The link is unlisted too but is not
        // counted, and with three deletions the run does not stop to ask.
        QCOMPARE(r.deleted(), 3);
        // Links are never deleted (nor what they point at); folders stay.
        QCOMPARE(files_below(images_dir()), QStringList({"keep.jpg", "link.jpg"}));
        QVERIFY(QFileInfo(images_dir() + "/old/deep").isDir());
        QCOMPARE(read_file(elsewhere.filePath("target.jpg")), QByteArray("not ours"));
        QCOMPARE(files_below(labels_dir()), QStringList());
        QVERIFY(r.messages.contains("Images: deleting stray.jpg"));
        QVERIFY(r.messages.contains("Images: deleting old/deep/.stray"));
        QVERIFY(r.messages.contains("Labels: deleting never-uploaded.xml"));
        // Deletions follow the downloading message of their tree.
        QVERIFY(r.messages.indexOf("Images: deleting stray.jpg") >
                r.messages.indexOf("Images: downloading 0 file(s)..."));
    }

    // A name that is a file on one side and a folder on the other: the server's shape wins
    // in the same run, and nothing outside the local folder is touched (a link in the way
    // goes, not what it points at).
    void file_and_folder_trade_places_data()
    {
        // Each row describes the images folder before the run, the server's files, and how many
        // local entries have to go. keep.jpg is in every row as the file that must stay as it is.
        QTest::addColumn<QStringList>("mine");   // "name" or "name->target outside" (a link)
        QTest::addColumn<QStringList>("remote"); // files on the server
        QTest::addColumn<int>("deleted");
        QTest::newRow("file became a folder")
            << QStringList{"batch", "keep.jpg"} << QStringList{"batch/a.jpg", "batch/b.jpg", "keep.jpg"} << 1;
        // Both files inside the folder count, so 2; the emptied folders have to go as well to make
        // room for the file, but they are not counted.
        QTest::newRow("folder became a file")
            << QStringList{"batch/x.jpg", "batch/deep/y.jpg", "keep.jpg"} << QStringList{"batch", "keep.jpg"} << 2;
        QTest::newRow("deep file in the way")
            << QStringList{"a/b", "keep.jpg"} << QStringList{"a/b/c/d.jpg", "keep.jpg"} << 1;
        // The link itself is the one deletion. Were it followed, batch/a.jpg would land in the
        // outside folder and the final check there would fail.
        QTest::newRow("link where a folder goes")
            << QStringList{"batch->outside", "keep.jpg"} << QStringList{"batch/a.jpg", "keep.jpg"} << 1;
    }
    void file_and_folder_trade_places()
    {
        QFETCH(QStringList, mine);
        QFETCH(QStringList, remote);
        QFETCH(int, deleted);
        QTemporaryDir outside;
        write_file(outside.filePath("precious.jpg"), "not ours");
        for (const QString& entry : mine) {
            if (entry.contains("->")) {
                QDir().mkpath(images_dir());
                // section() takes the part before the arrow, so "batch->outside" makes a link
                // named batch. The text after the arrow is just for the reader; the target is
                // always the temporary folder.
                QVERIFY(QFile::link(outside.path(), images_dir() + "/" + entry.section("->", 0, 0)));
            } else {
                write_file(images_dir() + "/" + entry, "local " + entry.toUtf8());
            }
        }
        // keep.jpg gets the very bytes written locally above, so it is the one file that needs no
        // download. That is why the expected count is remote.size() - 1, for example 2 in the
        // first row.
        for (const QString& name : remote)
            server->put(IMAGES + "/" + name, name == "keep.jpg" ? "local keep.jpg" : "image " + name.toUtf8());
        QVERIFY(server->start());

        RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), remote.size() - 1);
        QCOMPARE(r.deleted(), deleted);
        // The rows list their remote files in sorted order, so they can be compared directly.
        QCOMPARE(files_below(images_dir()), remote);
        for (const QString& name : remote)
            if (name != "keep.jpg")
                QCOMPARE(read_file(images_dir() + "/" + name), "image " + name.toUtf8());
        QCOMPARE(bw_test::entries_of(outside.path()), QStringList("precious.jpg"));
        QCOMPARE(read_file(outside.filePath("precious.jpg")), QByteArray("not ours"));

        // Settled: the next run has nothing to do.
        r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 0);
        QCOMPARE(r.deleted(), 0);
    }

    // Names that are not valid UTF-8 reach the client garbled (U+FFFD) or percent-encoded.
    // Their downloads fail, each said for its name, and the run goes on: the other files
    // arrive, strays are deleted, the labels tree is synced. A local file is never deleted
    // on the strength of a garbled name: not one whose own name reads with U+FFFD, and not
    // one that a garbled listed name may stand for.
    void names_not_valid_utf8_never_fail_the_run()
    {
        const QString garbled = QString::fromUtf8("caf\xEF\xBF\xBD.jpg"); // "caf" U+FFFD ".jpg"
        server->put(IMAGES + "/ok.jpg", "image ok.jpg");
        // The two odd names are listed but not stored on the server, so fetching them gives a 404.
        // Their digest "00" can match no file, as an MD5 digest has 32 hex digits.
        const QByteArray listing = "{\"items\":["
                                   "{\"path\":\"/uploads/dataset/images/ok.jpg\",\"md5\":\"" +
                                   bw_test::md5_hex("image ok.jpg").toUtf8() +
                                   "\"},"
                                   "{\"path\":\"/uploads/dataset/images/caf\\ufffd.jpg\",\"md5\":\"00\"},"
                                   "{\"path\":\"/uploads/dataset/images/100%E9.jpg\",\"md5\":\"00\"}]}";
        QVERIFY(server->start(server->fault_body("index", "/images/", "application/json", listing)));
        write_file(images_dir() + "/stray.jpg", "stray");
        // The first two fit "caf", something, ".jpg", so the garbled listed name may stand for
        // either of them. The third carries U+FFFD in its own name. None is listed as such, so
        // without these two rules they would be deleted as strays.
        const QStringList kept = {QString::fromUtf8("café.jpg"), "cafe-1.jpg", QString::fromUtf8("x\xEF\xBF\xBD.jpg")};
        for (const QString& name : kept)
            write_file(images_dir() + "/" + name, "mine");
        // A local name that is not UTF-8 at all.
        const QByteArray raw_name = QFile::encodeName(images_dir()) + "/caf\xE9 old.jpg";
        // Created through the system call because a QString cannot carry the lone byte E9: QFile
        // would encode the name anew and make a different file.
        const int fd = ::open(raw_name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        write_file(labels_dir() + "/stray.xml", "<x/>");

        const RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 1);
        // stray.jpg and stray.xml. The second also shows that the labels tree was still synced
        // after the failed image downloads.
        QCOMPARE(r.deleted(), 2);
        QCOMPARE(r.stats->value("skipped").toStringList(), QStringList({garbled, "100%E9.jpg"}));
        for (const QString& name : {garbled, QString("100%E9.jpg")}) {
            const QString said =
                QString("Images: cannot download %1 (its name is not valid UTF-8): HTTP 404").arg(name);
            // Only the start of the message is compared, since more text may follow the status
            // code.
            QVERIFY2(
                std::any_of(r.messages.begin(), r.messages.end(), [&](const QString& m) { return m.startsWith(said); }),
                qPrintable(r.messages.join('\n')));
        }
        QCOMPARE(read_file(images_dir() + "/ok.jpg"), QByteArray("image ok.jpg"));
        QVERIFY(!QFile::exists(images_dir() + "/stray.jpg"));
        for (const QString& name : kept)
            QVERIFY2(QFile::exists(images_dir() + "/" + name), qPrintable(name));
        // Asked by the raw bytes for the same reason as the creation above; QFile::exists() would
        // look for another name.
        QCOMPARE(::access(raw_name.constData(), F_OK), 0);
        ::unlink(raw_name.constData()); // the temporary folder cannot remove it by that name
        QCOMPARE(files_below(labels_dir()), QStringList());
        QCOMPARE(SyncController::skipped_text(*r.stats),
                 " | Not downloaded (name not valid UTF-8): " + garbled + ", 100%E9.jpg");
    }

    void listing_without_digests_never_refetches_existing_files()
    {
        put_images({"a.jpg", "b.jpg"});
        // Neither entry has a digest, so there is nothing to compare a.jpg with and its local copy
        // stays. The path of b.jpg lacks the leading slash and has one too many at the end, yet it
        // must still be recognised as b.jpg.
        const QByteArray listing = "{\"items\":[{\"path\":\"/uploads/dataset/images/a.jpg\"},"
                                   "{\"path\":\"uploads/dataset/images/b.jpg/\"}]}";
        QVERIFY(server->start(server->fault_body("index", "/images/", "application/json", listing)));
        write_file(images_dir() + "/a.jpg", "local content differs");
        const RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 1);
        QCOMPARE(read_file(images_dir() + "/a.jpg"), QByteArray("local content differs"));
        QCOMPARE(read_file(images_dir() + "/b.jpg"), QByteArray("image b.jpg"));
    }

    void unreadable_local_file_is_fetched_again()
    {
        put_images({"a.jpg"});
        QVERIFY(server->start());
        QDir().mkpath(images_dir());
        // A dangling link cannot be read; it is replaced by the server's file (the link
        // itself, not a target).
        QVERIFY(QFile::link(local->filePath("nowhere/a.jpg"), images_dir() + "/a.jpg"));
        const RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 1);
        QVERIFY(!QFileInfo(images_dir() + "/a.jpg").isSymLink());
        QCOMPARE(read_file(images_dir() + "/a.jpg"), QByteArray("image a.jpg"));
        // The link pointed into this folder, so its absence shows that nothing was written through
        // the link.
        QVERIFY(!QFile::exists(local->filePath("nowhere")));
    }

    // A named pipe where a listed file should be would block the digest for ever (and
    // with it the end of the run); it is treated as unreadable and replaced.
    void named_pipe_is_replaced_not_read()
    {
        put_images({"a.jpg"});
        QVERIFY(server->start());
        QDir().mkpath(images_dir());
        QCOMPARE(::mkfifo(QFile::encodeName(images_dir() + "/a.jpg").constData(), 0644), 0);
        const RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 1);
        QCOMPARE(read_file(images_dir() + "/a.jpg"), QByteArray("image a.jpg"));
    }

    void entries_outside_the_folder_are_ignored()
    {
        put_images({"ok.jpg"});
        // Only the first entry names a file in the folder, in spite of its doubled slashes and
        // empty digest. The others climb out with "..", name the folder itself, or lie elsewhere.
        // imagesX is there because a prefix check without the separating slash would accept it.
        const QByteArray listing = "{\"items\":["
                                   "{\"path\":\"//uploads/dataset/images/ok.jpg//\",\"md5\":\"\"},"
                                   "{\"path\":\"/uploads/dataset/images/../../../escape.jpg\"},"
                                   "{\"path\":\"/uploads/dataset/images/sub/../../outside.jpg\"},"
                                   "{\"path\":\"/uploads/dataset/images/..\"},"
                                   "{\"path\":\"/uploads/dataset/imagesX/sibling.jpg\"},"
                                   "{\"path\":\"/uploads/dataset/images\"},"
                                   "{\"path\":\"/uploads/other/y.jpg\"}]}";
        QVERIFY(server->start(server->fault_body("index", "/images/", "application/json", listing)));
        write_file(images_dir() + "/stray.jpg", "x");
        const RunReport r = run();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.downloaded(), 1);
        QCOMPARE(r.deleted(), 1);
        // Looks from one level above the images folder, so an outside.jpg written through
        // "sub/../../" would show up here.
        QCOMPARE(files_below(local->path()), QStringList({"images/ok.jpg"}));
    }

    void missing_folder_is_created_only_after_a_listing()
    {
        put_images({"a.jpg"});
        QVERIFY(server->start(DatasetServerFixture::fault_status("index", "/images/", 500)));
        const RunReport r = run();
        QVERIFY(!r.ok());
        QCOMPARE(r.finals, 1);
        QVERIFY2(r.error.contains("HTTP 500 Internal Server Error"), qPrintable(r.error));
        QVERIFY(!QFile::exists(images_dir()));
        QVERIFY(!QFile::exists(labels_dir())); // the labels tree never ran
        QCOMPARE(r.messages, QStringList({"Images: fetching file list from server..."}));
    }

    void failing_images_tree_leaves_labels_alone()
    {
        put_images({"a.jpg"});
        server->put(LABELS + "/a.xml", "<a/>");
        QVERIFY(server->start(DatasetServerFixture::fault_status("download", "/a.jpg", 500)));
        // If the labels tree ran, this file would be deleted and a.xml would appear, so an
        // unchanged folder proves that it did not.
        write_file(labels_dir() + "/stray.xml", "<local/>");
        const RunReport r = run();
        QVERIFY(!r.ok());
        QCOMPARE(files_below(labels_dir()), QStringList({"stray.xml"}));
        for (const QString& m : r.messages)
            QVERIFY2(!m.startsWith("Labels"), qPrintable(m));
    }

    void one_failed_download_fails_the_tree_and_deletes_nothing_data()
    {
        // The expected text is the start of the error. For the dropped connection it ends before
        // the reason, which is left open.
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("500") << DatasetServerFixture::fault_status("download", "/c.jpg", 500)
                             << "Images: 1 download(s) failed: HTTP 500 Internal Server Error: ";
        QTest::newRow("404") << DatasetServerFixture::fault_status("download", "/c.jpg", 404)
                             << "Images: 1 download(s) failed: HTTP 404 Not Found: ";
        QTest::newRow("dropped mid-body")
            << DatasetServerFixture::fault_drop("download", "/c.jpg") << "Images: 1 download(s) failed: ";
    }
    void one_failed_download_fails_the_tree_and_deletes_nothing()
    {
        QFETCH(QStringList, fault);
        QFETCH(QString, expected);
        put_images({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
        QVERIFY(server->start(fault));
        // Differs from the server's bytes, so the run has to fetch it and meets the fault. The
        // stray beside it would be deleted if the tree got as far as deleting.
        write_file(images_dir() + "/c.jpg", "old local c");
        write_file(images_dir() + "/stray.jpg", "stray");
        const RunReport r = run();
        QVERIFY(!r.ok());
        QVERIFY2(r.error.startsWith(expected), qPrintable(r.error));
        QVERIFY2(r.error.contains("/c.jpg"), qPrintable(r.error));
        QCOMPARE(read_file(images_dir() + "/c.jpg"), QByteArray("old local c")); // the old file survives
        QCOMPARE(files_below(images_dir()), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "stray.jpg"}));
        QCOMPARE(read_file(images_dir() + "/e.jpg"), QByteArray("image e.jpg")); // the others stay done
    }

    // A file whose body never ends is cut off not far past the size the listing gave, and
    // fails its tree like any failed download; nothing is left behind.
    void endless_file_is_cut_off_at_its_listed_size()
    {
        // The job is put together by hand here, with the hostile server's address, because jobs()
        // knows only the fixture server. For that reason run() cannot be used either.
        HostileServer hostile;
        HostileAnswer listing;
        listing.body = R"({"items":[{"path":"/uploads/dataset/images/a.jpg","size":10,"md5":"00"}]})";
        hostile.on("t=json", listing);
        HostileAnswer endless;
        endless.kind = HostileAnswer::Endless;
        endless.content_type = "image/jpeg";
        endless.body = QByteArray(64 * 1024, 'x');
        hostile.on("/images/a.jpg", endless);
        QVERIFY(hostile.start_serving());
        write_file(images_dir() + "/stray.jpg", "stray");

        SyncController controller;
        QString error;
        int finals = 0;
        connect(&controller, &SyncController::finished_ok, this, [&] { ++finals; });
        connect(&controller, &SyncController::failed, this, [&](const QString& e) {
            error = e;
            ++finals;
        });
        QVERIFY(
            controller.start({{"Images", images_dir(), hostile.base() + "/" + IMAGES, hostile.base() + "/" + IMAGES}}));
        QTRY_VERIFY_WITH_TIMEOUT(finals > 0, 60000);
        QCOMPARE(finals, 1);
        // The limit comes from the same function the sync code offers, so the test holds whatever
        // margin is added to the 10 listed bytes.
        QVERIFY2(error.startsWith("Images: 1 download(s) failed: The answer from ") &&
                     error.contains(QString("is larger than %1 bytes").arg(download_limit_for(10))),
                 qPrintable(error));
        // A loose bound: it shows that the transfer ended early, not the exact byte at which it
        // was cut off.
        QVERIFY(hostile.body_bytes_sent("/images/a.jpg") < 64 * 1024 * 1024);
        QCOMPARE(files_below(images_dir()), QStringList("stray.jpg"));
    }

    void several_failures_are_counted_and_the_first_named()
    {
        put_images({"a.jpg", "b.jpg", "c.jpg"});
        // Two different status codes make it visible which failure is named: 503 belongs to b.jpg,
        // while c.jpg only adds to the count.
        QVERIFY(server->start(DatasetServerFixture::fault_status("download", "/b.jpg", 503) +
                              DatasetServerFixture::fault_status("download", "/c.jpg", 500)));
        const RunReport r = run();
        QVERIFY2(r.error.startsWith("Images: 2 download(s) failed: HTTP 503 "), qPrintable(r.error));
    }

    void bad_listing_fails_without_touching_local_files_data()
    {
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QByteArray>("body");
        // Read leniently, each of these answers would pass for a listing with no files, and
        // mine.jpg would then be deleted as unlisted. They therefore have to fail the run before
        // any local change.
        QTest::newRow("not JSON") << "application/json" << QByteArray("Service Unavailable");
        // The body is a valid empty listing, so the content type is the only thing wrong with it.
        QTest::newRow("wrong content type") << "text/plain" << QByteArray("{\"items\":[]}");
        QTest::newRow("lacks items") << "application/json" << QByteArray("{\"status\":\"maintenance\"}");
        QTest::newRow("item without path") << "application/json" << QByteArray("{\"items\":[{\"name\":\"a.jpg\"}]}");
    }
    void bad_listing_fails_without_touching_local_files()
    {
        QFETCH(QString, content_type);
        QFETCH(QByteArray, body);
        QVERIFY(server->start(server->fault_body("index", "/images/", content_type, body)));
        write_file(images_dir() + "/mine.jpg", "precious");
        const RunReport r = run();
        QVERIFY(!r.ok());
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(files_below(images_dir()), QStringList({"mine.jpg"}));
        QCOMPARE(read_file(images_dir() + "/mine.jpg"), QByteArray("precious"));
    }

    void stalled_server_times_out()
    {
        put_images({"a.jpg"});
        QVERIFY(server->start(DatasetServerFixture::fault_stall("index", "/images/")));
        TreeTimeouts timeouts;
        // Short enough for a quick test. The bound of 15 seconds below is far under the 60 seconds
        // that run_into() would wait, so passing it means that the listing timeout ended the run.
        timeouts.list_ms = 700;
        QElapsedTimer clock;
        clock.start();
        const RunReport r = run(timeouts);
        QVERIFY(!r.ok());
        QVERIFY2(r.error.contains("timed out"), qPrintable(r.error));
        QVERIFY(clock.elapsed() < 15000);
    }

    void refused_certificate_writes_nothing()
    {
        put_images({"a.jpg"});
        QVERIFY(server->start({}, true));
        const RunReport r = run();
        QVERIFY(!r.ok());
        QVERIFY2(r.error.contains("SSL", Qt::CaseInsensitive) || r.error.contains("certificate", Qt::CaseInsensitive),
                 qPrintable(r.error));
        // "Sync failed: " is 13 characters long, including the space at the end.
        QCOMPARE(SyncController::failed_text(r.error).left(13), QStringLiteral("Sync failed: "));
        QVERIFY(!QFile::exists(images_dir()));
    }

    void stopping_a_run_reports_nothing_and_leaves_no_partial_files()
    {
        put_images({"a.jpg", "b.jpg", "slow.jpg"});
        QVERIFY(server->start(DatasetServerFixture::fault_stall("download", "/slow.jpg")));
        write_file(images_dir() + "/stray.jpg", "stray");
        int reports = 0;
        SyncController controller;
        connect(&controller, &SyncController::finished_ok, this, [&] { ++reports; });
        connect(&controller, &SyncController::failed, this, [&] { ++reports; });
        QSignalSpy progress(&controller, &SyncController::download_progress);
        QVERIFY(controller.start(jobs()));
        QVERIFY(!controller.start(jobs())); // one run at a time
        // Waits until two files are done, so that a.jpg and b.jpg are in place and slow.jpg is the
        // one still hanging when the run is stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() == 2, 20000);
        QElapsedTimer clock;
        clock.start();
        controller.stop();
        // stop() has to break off the stalled request and not sit out its timeout. It returns with
        // the run already over, as the next check shows.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!controller.is_running());
        // Gives a final signal that is already queued the chance to arrive, so that a count of 0
        // means something.
        QTest::qWait(50);
        QCOMPARE(reports, 0);
        // Nothing half-written, nothing deleted.
        QCOMPARE(files_below(images_dir()), QStringList({"a.jpg", "b.jpg", "stray.jpg"}));
    }

    // A run that would delete more than 20 local files that are also at least half of the
    // tree waits for an answer before it changes anything; No ends the run with every file
    // kept (and the labels tree untouched), Yes goes on as usual.
    void mass_deletion_waits_for_an_answer_data()
    {
        QTest::addColumn<int>("listed"); // files both sides have
        QTest::addColumn<int>("strays"); // local files the server does not list
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("yes");
        // 21 is more than 20, and twice 21 reaches 42, so both conditions hold. In the last two
        // rows one of them fails: 20 is not more than 20, and twice 21 is 42, which is less than
        // 43.
        QTest::newRow("21 of 42, declined") << 21 << 21 << true << false;
        QTest::newRow("21 of 42, confirmed") << 21 << 21 << true << true;
        QTest::newRow("all lost, declined") << 0 << 30 << true << false;
        QTest::newRow("20 is not many") << 0 << 20 << false << false;
        QTest::newRow("21 of 43 is under half") << 22 << 21 << false << false;
    }
    void mass_deletion_waits_for_an_answer()
    {
        QFETCH(int, listed);
        QFETCH(int, strays);
        QFETCH(bool, asked);
        QFETCH(bool, yes);
        for (int i = 0; i < listed; ++i) {
            const QString name = QStringLiteral("kept%1.jpg").arg(i);
            server->put(IMAGES + "/" + name, "image " + name.toUtf8());
            write_file(images_dir() + "/" + name, "image " + name.toUtf8());
        }
        // Padded to two digits so that the names sort in numeric order. The question names the
        // first five, lost00 to lost04, and without the padding lost10 would come before lost2.
        for (int i = 0; i < strays; ++i)
            write_file(images_dir() + QStringLiteral("/lost%1.jpg").arg(i, 2, 10, QLatin1Char('0')), "lost");
        // Missing locally, so it tells the outcomes apart: a run that goes on downloads it, a
        // declined one does not.
        server->put(IMAGES + "/new.jpg", "image new.jpg");
        // Counts as one more deletion when the labels tree runs, hence strays + 1 below. It is too
        // few to raise a question of its own.
        write_file(labels_dir() + "/stray.xml", "<x/>");
        QVERIFY(server->start());

        RunReport report;
        QStringList questions;
        SyncController controller;
        connect(&controller, &SyncController::deletions_need_confirmation, this,
                [&](const QString& label, const QString& folder, int count, int local_files, const QStringList& names) {
                    questions << QStringLiteral("%1|%2|%3|%4|%5")
                                     .arg(label, folder)
                                     .arg(count)
                                     .arg(local_files)
                                     .arg(names.join(','));
                    // Answered from inside the signal handler, as the run waits for this call
                    // before it goes on.
                    controller.answer_deletions(yes);
                });
        connect(&controller, &SyncController::finished_ok, this, [&](const QVariantMap& s) {
            report.stats = s;
            ++report.finals;
        });
        connect(&controller, &SyncController::failed, this, [&](const QString& e) {
            report.error = e;
            ++report.finals;
        });
        QVERIFY(controller.start(jobs()));
        QTRY_VERIFY_WITH_TIMEOUT(report.finals > 0, 60000);
        // Declining is not a failure: that run also ends through finished_ok, and its statistics
        // say what was kept.
        QVERIFY2(report.ok(), qPrintable(report.error));

        const int local_files = listed + strays;
        if (!asked) {
            QCOMPARE(questions, QStringList());
            QCOMPARE(report.deleted(), strays + 1);
            QCOMPARE(files_below(labels_dir()), QStringList());
            return;
        }
        QCOMPARE(questions, QStringList(QStringLiteral("Images|%1|%2|%3|lost00.jpg,lost01.jpg,lost02.jpg,lost03.jpg,"
                                                       "lost04.jpg")
                                            .arg(images_dir())
                                            .arg(strays)
                                            .arg(local_files)));
        if (yes) {
            QCOMPARE(report.downloaded(), 1);
            QCOMPARE(report.deleted(), strays + 1);
            QVERIFY(!report.stats->contains("declined_dir"));
            // The listed files and new.jpg, so 22 when 21 were listed.
            QCOMPARE(files_below(images_dir()).size(), listed + 1);
            return;
        }
        QCOMPARE(report.downloaded(), 0);
        QCOMPARE(report.deleted(), 0);
        QCOMPARE(report.stats->value("declined_dir").toString(), images_dir());
        QCOMPARE(report.stats->value("kept").toInt(), strays);
        QCOMPARE(files_below(images_dir()).size(), local_files); // nothing deleted, nothing fetched
        QCOMPARE(files_below(labels_dir()), QStringList("stray.xml"));
        QCOMPARE(SyncController::declined_text(*report.stats),
                 QStringLiteral("Sync stopped: nothing was deleted in %1. The %2 files the server does not list were "
                                "kept.")
                     .arg(images_dir())
                     .arg(strays));
    }

    // Stopping while the question is open ends the run without an answer.
    void stop_while_asked_about_deletions()
    {
        // The server lists no images at all, so all 25 local files would go. That is more than 20
        // and more than half, which is what raises the question.
        for (int i = 0; i < 25; ++i)
            write_file(images_dir() + QStringLiteral("/lost%1.jpg").arg(i), "lost");
        QVERIFY(server->start());
        SyncController controller;
        QSignalSpy asked(&controller, &SyncController::deletions_need_confirmation);
        int reports = 0;
        connect(&controller, &SyncController::finished_ok, this, [&] { ++reports; });
        connect(&controller, &SyncController::failed, this, [&] { ++reports; });
        QVERIFY(controller.start(jobs()));
        QVERIFY(asked.wait(30000));
        controller.stop();
        // The answer is yes on purpose: if it still took effect, the files counted below would be
        // gone.
        controller.answer_deletions(true); // too late: ignored
        QTest::qWait(50);
        QCOMPARE(reports, 0);
        QCOMPARE(files_below(images_dir()).size(), 25);
    }

    // Stopping while the local files are being compared with the listing abandons that
    // work: the process reads far less than the files hold (they are sparse, so large
    // and free).
    void stop_during_the_digests_abandons_them()
    {
        // 2 GiB for each file, 8 GiB in all. The cast comes first because the product is one more
        // than a 32-bit int can hold.
        const qint64 size = qint64(2) * 1024 * 1024 * 1024;
        QByteArray listing = "{\"items\":[";
        for (int i = 0; i < 4; ++i) {
            QFile file(images_dir() + QString("/big%1.bin").arg(i));
            QDir().mkpath(images_dir());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
            listing += QString("%1{\"path\":\"/uploads/dataset/images/big%2.bin\",\"md5\":\"00\"}")
                           .arg(i ? "," : "")
                           .arg(i)
                           .toUtf8();
        }
        listing += "]}";
        QVERIFY(server->start(server->fault_body("index", "/images/", "application/json", listing)));
        // Reads how many bytes this process has got from read calls so far, or -1 if the system
        // does not tell. rchar also counts data that never came from a disk, which matters here
        // because the holes of a sparse file cause no disk reads.
        const auto bytes_read = [] {
            QFile io("/proc/self/io");
            if (!io.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray& line : io.readAll().split('\n'))
                if (line.startsWith("rchar: "))
                    return line.mid(7).trimmed().toLongLong();
            return qint64(-1);
        };
        const qint64 before = bytes_read();
        QVERIFY(before >= 0);
        SyncController controller;
        QSignalSpy progress(&controller, &SyncController::progress);
        QVERIFY(controller.start(jobs()));
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 10000);
        // 64 MiB is far more than the listing and the other small reads need, so passing it shows
        // that the big files are being read.
        QTRY_VERIFY_WITH_TIMEOUT(bytes_read() - before > 64 * 1024 * 1024, 30000); // digests under way
        controller.stop();
        // Reading all four files would take at least 4 times 2 GiB. Staying below that shows that
        // stop() cut the work short and did not wait for the digests to finish.
        QVERIFY2(bytes_read() - before < 4 * size, qPrintable(QString::number(bytes_read() - before)));
        QCOMPARE(files_below(images_dir()).size(), 4);
    }

    void a_new_run_can_start_once_the_last_one_reported()
    {
        put_images({"a.jpg"});
        QVERIFY(server->start());
        SyncController controller;
        int finished = 0;
        connect(&controller, &SyncController::finished_ok, this, [&] {
            // Counted before the check, so the second report does not start a third run. If the
            // start below is refused, the count stays at 1 and the wait at the end fails as well.
            ++finished;
            // The window enables its button here; a click must start the next run.
            if (finished == 1)
                QVERIFY(controller.start(jobs()));
        });
        QVERIFY(controller.start(jobs()));
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 30000);
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp file and
// not in a header; without it the class would not link.
BW_TEST_MAIN(TestSyncWorker)
#include "test_sync_worker.moc"

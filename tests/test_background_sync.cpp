/*
 * Exercises the background synchronisation manager against real HTTPS servers on loopback: label
 * checks, image refreshes, uploads, the limit on jobs running at once, and shutdown. A test puts
 * files on the server and in a scratch folder, submits jobs, and compares what a Recorder
 * collected from the manager's signals with the files on both sides. Reports reach the Recorder
 * while the test processes events, so tests wait with qWait or QTRY macros rather than blocking.
 * The main server is started once with its faults and shared by the test functions, which makes
 * the file names they pick significant. Where the right outcome is silence, a test waits for a
 * sentinel job or a fixed time before it checks that nothing came.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "support/dataset_server_fixture.h"
#include "support/hostile_server.h"
#include "sync/background_sync_manager.h"
#include "sync/bg_sync_thread.h"
#include "workspace/thread_handoff.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>

using bw_test::entries_of;
using bw_test::read_file;
using bw_test::write_file;

// Paths as the server stores them, used for index and download URLs and for put() and read().
// Uploads name their folder without the first part: a file sent to "dataset/labels" is read back
// under "uploads/dataset/labels".
static const QString IMAGES = QStringLiteral("uploads/dataset/images");
static const QString LABELS = QStringLiteral("uploads/dataset/labels");

// Every report of one manager, in arrival order, as "signal|first|second".
class Recorder : public QObject {
public:
    // The recorder is the context object of each connection, so a signal emitted on another thread
    // is queued to the recorder's own thread, and `events` needs no lock. The connections end with
    // the recorder. Tests declare it after the manager, so it is destroyed first.
    explicit Recorder(BackgroundSyncManager* m)
    {
        connect(m, &BackgroundSyncManager::upload_done, this, [this](const QString& p) { add("upload_done", p); });
        connect(m, &BackgroundSyncManager::upload_failed, this,
                [this](const QString& p, const QString& e) { add("upload_failed", p, e); });
        connect(m, &BackgroundSyncManager::image_updated, this, [this](const QString& p) { add("image_updated", p); });
        connect(m, &BackgroundSyncManager::label_checked, this,
                [this](const QString& p, LabelStatus s) { add("label_checked", p, label_status_name(s)); });
        connect(m, &BackgroundSyncManager::label_check_failed, this,
                [this](const QString& p, const QString& e) { add("label_check_failed", p, e); });
    }
    QStringList events;
    QStringList errors; // second argument of the failure signals

    // The reports about `key` (a path), without the key.
    QStringList about(const QString& key) const
    {
        // With the events "label_checked|a.jpg|match" and "upload_done|b.xml", the key "a.jpg"
        // gives "label_checked|match" and "b.xml" gives "upload_done". The key has to equal the
        // whole second part, so it must not contain '|' itself. An error text that contains '|' is
        // returned only up to that character; `errors` keeps it whole.
        QStringList out;
        for (const QString& e : events) {
            const QStringList parts = e.split(QLatin1Char('|'));
            if (parts.value(1) == key)
                out << parts.value(0) + (parts.size() > 2 ? QLatin1Char('|') + parts.value(2) : QString());
        }
        return out;
    }

private:
    void add(const char* name, const QString& a, const QString& b = QString())
    {
        // A null second argument adds no separator, while an empty but non-null one leaves a
        // trailing '|'. about() therefore still tells a signal without a second argument from one
        // whose text was empty.
        events << QString::fromLatin1(name) + QLatin1Char('|') + a + (b.isNull() ? QString() : QLatin1Char('|') + b);
        // Relies on the naming of the signals: "upload_failed" and "label_check_failed" end this
        // way, and the success reports do not.
        if (QByteArray(name).endsWith("failed"))
            errors << b;
    }
};

// Qt Test runs the private slots in the order they are declared, on one object, so files left on
// the server or in the scratch folder by one test are still there for the next. New tests should
// use names of their own.
class TestBackgroundSync : public QObject {
    Q_OBJECT

    DatasetServerFixture server;
    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/bw-bg-XXXXXX")};
    // A valid JSON object that has a size but lacks the md5 key, served for both a label and an
    // image.
    QByteArray no_md5_body = R"({"path": "x", "size": 3})";

    QString labels_index() const { return server.index_base() + "/" + LABELS; }
    QString images_index() const { return server.index_base() + "/" + IMAGES; }
    QString images_download() const { return server.download_base() + "/" + IMAGES; }
    QString local(const QString& name) const { return scratch.path() + "/" + name; }

    // Submits a label check of `name` and waits for its report.
    static QString check_label_now(BackgroundSyncManager& m, Recorder& rec, const QString& image,
                                   const QString& index_url, const QString& rel, const QString& local_path)
    {
        // `image` is only the key the report comes back under; no such file has to exist. The loop
        // ends at the first report for that key, or after 30 seconds with an empty string, which
        // then fails the caller's comparison. Several reports would be joined with ';' and fail it
        // as well. A key must be fresh for each call on one recorder, or an older report ends the
        // wait at once.
        m.submit_label_check(image, index_url, rel, local_path);
        QElapsedTimer clock;
        clock.start();
        while (rec.about(image).isEmpty() && clock.elapsed() < 30000)
            QTest::qWait(20);
        return rec.about(image).join(QLatin1Char(';'));
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so missing TLS material
        // shows up here once instead of as a connection error in each test.
        QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error));
        QVERIFY(scratch.isValid());
        // Each fault is tied to one server role and to a text that the tests' file names carry:
        // "lbl-html" serves both lbl-html-1.xml and lbl-html-2.xml. The two download faults leave
        // the index role alone, so an image check gets a normal answer first and fails only when
        // it fetches the file. Names for ordinary files must avoid these texts.
        QStringList faults;
        faults << server.fault_body("index", "lbl-nomd5", "application/json", no_md5_body)
               << server.fault_body("index", "lbl-emptymd5", "application/json", R"({"md5": ""})")
               << server.fault_body("index", "lbl-html", "text/html", "<html>not json</html>")
               << server.fault_body("index", "lbl-array", "application/json", "[1, 2]")
               << DatasetServerFixture::fault_status("index", "lbl-err500", 500)
               << DatasetServerFixture::fault_stall("index", "stall")
               << server.fault_body("index", "img-nomd5", "application/json", no_md5_body)
               << DatasetServerFixture::fault_status("download", "img-dlfail", 500)
               << DatasetServerFixture::fault_drop("download", "img-dropped");
        QVERIFY2(server.start(faults), qPrintable(server.error()));
    }

    void ready_after_construction_and_stop_is_idempotent()
    {
        // The clock starts before the constructor, so the limit covers starting the worker as well
        // as both stops. is_ready() is checked with no event processing in between: the manager
        // has to be usable as soon as it is constructed.
        QElapsedTimer clock;
        clock.start();
        BackgroundSyncManager m;
        QVERIFY(m.is_ready());
        QVERIFY(!m.is_stopped());
        m.stop();
        QVERIFY(m.is_stopped());
        m.stop();
        QVERIFY(clock.elapsed() < 10000);
    }

    void label_statuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("local_bytes");  // null: no local file; "<dir>": a folder
        QTest::addColumn<QByteArray>("server_bytes"); // null: not on the server
        QTest::addColumn<QString>("expected");

        // Null and empty differ in this table: a default-constructed QByteArray is null and means
        // that no file is made, whereas QByteArray("") is not null and makes an empty file.
        const QByteArray none;
        QTest::newRow("same on both sides")
            << "same.xml" << QByteArray("<a/>") << QByteArray("<a/>") << "label_checked|match";
        QTest::newRow("different") << "diff.xml" << QByteArray("<a/>") << QByteArray("<b/>")
                                   << "label_checked|mismatch";
        QTest::newRow("on neither side") << "neither.xml" << none << none << "label_checked|match";
        QTest::newRow("only on the server")
            << "server-only.xml" << none << QByteArray("<a/>") << "label_checked|missing_local";
        QTest::newRow("only here") << "local-only.xml" << QByteArray("<a/>") << none << "label_checked|missing_remote";
        QTest::newRow("empty files on both sides")
            << "empty.txt" << QByteArray("") << QByteArray("") << "label_checked|match";
        // The bytes are equal on both sides, yet the expected result is a mismatch: without a hash
        // in the answer, equality cannot be shown. The row with an empty md5 expects the same.
        QTest::newRow("answer without md5")
            << "lbl-nomd5.xml" << QByteArray("<a/>") << QByteArray("<a/>") << "label_checked|mismatch";
        QTest::newRow("answer with empty md5")
            << "lbl-emptymd5.xml" << QByteArray("<a/>") << QByteArray("<a/>") << "label_checked|mismatch";
        // An answer that is not JSON, or has an error status, counts as the file being absent from
        // the server. With a local file that gives missing_remote; with none, both sides lack it
        // and the result is match, although the server does hold the file.
        QTest::newRow("answer not json, file here")
            << "lbl-html-1.xml" << QByteArray("<a/>") << QByteArray("<a/>") << "label_checked|missing_remote";
        QTest::newRow("answer not json, no file here")
            << "lbl-html-2.xml" << none << QByteArray("<a/>") << "label_checked|match";
        QTest::newRow("server error, file here")
            << "lbl-err500-1.xml" << QByteArray("<a/>") << QByteArray("<a/>") << "label_checked|missing_remote";
        QTest::newRow("server error, no file here")
            << "lbl-err500-2.xml" << none << QByteArray("<a/>") << "label_checked|match";
        QTest::newRow("array answer, no file here")
            << "lbl-array-1.xml" << none << QByteArray("<a/>") << "label_checked|missing_local";
        // A folder stands at the label's path, so something exists there but cannot be read as a
        // file.
        QTest::newRow("unreadable local file")
            << "unreadable.xml" << QByteArray("<dir>") << QByteArray("<a/>") << "label_check_failed";
        // Unless the name is escaped in the URL, '#' would start a fragment, '?' a query, and
        // "%20" would turn into a space. The server stores the literal name, so only a correctly
        // escaped request finds it and gives a match.
        QTest::newRow("name needing escapes")
            << "a #1 ?x%20.xml" << QByteArray("<a/>") << QByteArray("<a/>") << "label_checked|match";
    }

    void label_statuses()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, local_bytes);
        QFETCH(QByteArray, server_bytes);
        QFETCH(QString, expected);

        const QString local_path = local("labels/" + name);
        if (local_bytes == "<dir>")
            QVERIFY(QDir().mkpath(local_path));
        else if (!local_bytes.isNull())
            write_file(local_path, local_bytes);
        if (!server_bytes.isNull())
            server.put(LABELS + "/" + name, server_bytes);

        BackgroundSyncManager m;
        Recorder rec(&m);
        const QString image = local("images/" + name + ".jpg");
        const QString got = check_label_now(m, rec, image, labels_index(), name, local_path);
        // The error text is not fixed, so this case compares just the signal's name and requires
        // some message.
        if (expected == QLatin1String("label_check_failed")) {
            QCOMPARE(got.section(QLatin1Char('|'), 0, 0), expected);
            QVERIFY(!rec.errors.value(0).isEmpty());
        } else {
            QCOMPARE(got, expected);
        }
        // A check never writes anything.
        if (local_bytes.isNull())
            QVERIFY(!QFileInfo::exists(local_path));
        else if (local_bytes != "<dir>")
            QCOMPARE(read_file(local_path), local_bytes);
        // Leaves time for a second, unwanted report to arrive before the count is taken.
        QTest::qWait(50);
        QCOMPARE(rec.events.size(), 1);
    }

    void array_answer_with_a_local_file_reports_nothing()
    {
        write_file(local("labels/lbl-array-2.xml"), "<a/>");
        server.put(LABELS + "/lbl-array-2.xml", "<a/>");
        write_file(local("labels/sentinel.xml"), "<s/>");
        server.put(LABELS + "/sentinel.xml", "<s/>");
        BackgroundSyncManager m;
        Recorder rec(&m);
        m.submit_label_check("odd.jpg", labels_index(), "lbl-array-2.xml", local("labels/lbl-array-2.xml"));
        QCOMPARE(check_label_now(m, rec, "sentinel.jpg", labels_index(), "sentinel.xml", local("labels/sentinel.xml")),
                 QStringLiteral("label_checked|match"));
        // Jobs may run side by side, so the sentinel's report does not prove that the earlier job
        // has ended. The extra wait gives that job time to report if it were going to.
        QTest::qWait(300);
        QCOMPARE(rec.about("odd.jpg"), QStringList());
    }

    void unreachable_or_untrusted_server_counts_as_missing_remote()
    {
        // A port nobody listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port has to be read while the probe still listens, since serverPort() gives 0 after
        // close().
        const QString dead = QStringLiteral("https://127.0.0.1:%1/%2").arg(probe.serverPort()).arg(LABELS);
        probe.close();

        DatasetServerFixture rogue;
        rogue.put(LABELS + "/r.xml", "<a/>");
        QVERIFY2(rogue.start({}, true), qPrintable(rogue.error()));

        write_file(local("labels/r.xml"), "<a/>");
        BackgroundSyncManager m;
        Recorder rec(&m);
        QCOMPARE(check_label_now(m, rec, "dead.jpg", dead, "r.xml", local("labels/r.xml")),
                 QStringLiteral("label_checked|missing_remote"));
        // The certificate of a CA nobody trusts is refused, so the server is as good as absent.
        QCOMPARE(
            check_label_now(m, rec, "rogue.jpg", rogue.index_base() + "/" + LABELS, "r.xml", local("labels/r.xml")),
            QStringLiteral("label_checked|missing_remote"));
        // Uploads are reported under the local path, not under an image key. The same untrusted
        // server that a label check treats as an absent file gives an explicit failure here.
        m.submit_upload(rogue.upload_base(), "dataset/labels", local("labels/r.xml"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.about(local("labels/r.xml")).size(), 1, 30000);
        QCOMPARE(rec.about(local("labels/r.xml")).first().section('|', 0, 0), QStringLiteral("upload_failed"));
    }

    void differing_images_are_all_refreshed()
    {
        // More at once than there are permits; one of them large enough to be streamed.
        QStringList rels;
        for (int i = 0; i < 6; ++i)
            rels << QStringLiteral("many/img%1.png").arg(i);
        rels << QStringLiteral("sub dir/large #1.png");
        BackgroundSyncManager m;
        Recorder rec(&m);
        for (const QString& rel : rels) {
            // The contents differ for each file, so an image saved under the wrong name would be
            // noticed. The large one has 3 * 1048576 + 17 = 3145745 bytes, which is no whole
            // number of blocks of any usual size, so a lost last piece would show in the
            // comparison.
            QByteArray server_copy = "server " + rel.toUtf8();
            if (rel.startsWith("sub"))
                server_copy = QByteArray(3 * 1024 * 1024 + 17, 'z');
            server.put(IMAGES + "/" + rel, server_copy);
            write_file(local("images/" + rel), "local copy");
            m.submit_image_check(images_index(), images_download(), rel, local("images/" + rel));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), rels.size(), 60000);
        // The images may finish in any order, so each is looked up by its path. Exactly one report
        // is expected per image, seven in all.
        for (const QString& rel : rels) {
            QCOMPARE(rec.about(local("images/" + rel)), QStringList({"image_updated"}));
            QCOMPARE(read_file(local("images/" + rel)), server.read(IMAGES + "/" + rel));
        }
        QCOMPARE(entries_of(local("images/many")).size(), 6); // no temporary files left
        QCOMPARE(entries_of(local("images/sub dir")), QStringList({"large #1.png"}));
    }

    void images_left_alone_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QByteArray>("local_bytes");  // null: no local file
        QTest::addColumn<QByteArray>("server_bytes"); // null: not on the server
        // None of these rows may produce a report. Equal content needs no refresh, a file missing
        // on either side is not fetched, an answer without a hash gives no ground to replace the
        // image, and a failed download must leave the old file in place.
        QTest::newRow("same") << "same.png" << QByteArray("pixels") << QByteArray("pixels");
        QTest::newRow("not on the server") << "gone.png" << QByteArray("pixels") << QByteArray();
        QTest::newRow("not here") << "elsewhere.png" << QByteArray() << QByteArray("pixels");
        QTest::newRow("answer without md5") << "img-nomd5.png" << QByteArray("pixels") << QByteArray("other");
        QTest::newRow("download refused") << "img-dlfail.png" << QByteArray("pixels") << QByteArray("other");
        QTest::newRow("download breaks off") << "img-dropped.png" << QByteArray("pixels") << QByteArray("other");
    }

    void images_left_alone()
    {
        QFETCH(QString, rel);
        QFETCH(QByteArray, local_bytes);
        QFETCH(QByteArray, server_bytes);
        // Each row gets its own folder, "not here" becoming "alone-not-here", so that the listing
        // below shows only what this check left behind.
        const QString folder = local("alone-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        const QString path = folder + "/" + rel;
        QDir().mkpath(folder);
        if (!local_bytes.isNull())
            write_file(path, local_bytes);
        if (!server_bytes.isNull())
            server.put(IMAGES + "/" + rel, server_bytes);
        write_file(local("labels/sentinel2.xml"), "<s/>");
        server.put(LABELS + "/sentinel2.xml", "<s/>");

        BackgroundSyncManager m;
        Recorder rec(&m);
        m.submit_image_check(images_index(), images_download(), rel, path);
        // The label check queued behind it tells when the loop has got that far.
        check_label_now(m, rec, "sentinel.jpg", labels_index(), "sentinel2.xml", local("labels/sentinel2.xml"));
        // A download can still be under way beside the finished label check, so this gives it time
        // to end or fail before the silence is trusted.
        QTest::qWait(500);
        QCOMPARE(rec.about(path), QStringList());
        // The whole folder is compared, not just the image, so a partial or temporary file left by
        // a failed download fails the test too.
        if (local_bytes.isNull())
            QCOMPARE(entries_of(folder), QStringList());
        else
            QCOMPARE(entries_of(folder), QStringList({rel}));
        if (!local_bytes.isNull())
            QCOMPARE(read_file(path), local_bytes);
    }

    // The server's copy of an opened image may bring at most about twice the size its
    // information gave: an endless body is cut off and the local image stays.
    void endless_image_refresh_is_cut_off()
    {
        HostileServer hostile;
        HostileAnswer info;
        info.body = R"({"md5": "0123456789abcdef0123456789abcdef", "size": 10})";
        // This rule is added before the image rule because a request goes to the first rule that
        // matches, and both kinds of request are sent to the same base address. The stated hash is
        // not that of the local file, which is what makes the manager start the download.
        hostile.on("t=info", info);
        HostileAnswer endless;
        endless.kind = HostileAnswer::Endless;
        endless.content_type = "image/png";
        endless.body = QByteArray(64 * 1024, 'x');
        hostile.on("/images/a.png", endless);
        QVERIFY(hostile.start_serving());
        const QString path = local("endless/a.png");
        write_file(path, "pixels");

        BackgroundSyncManager m;
        Recorder rec(&m);
        const QString base = hostile.base() + "/" + IMAGES;
        m.submit_image_check(base, base, "a.png", path);
        // The request count is needed beside all_closed(), which is also true before any
        // connection was opened.
        QTRY_VERIFY_WITH_TIMEOUT(hostile.requests("/images/a.png") == 1 && hostile.all_closed("/images/a.png"), 30000);
        // The server counts what it has written, including data held in socket buffers that the
        // client never takes. The bound is therefore far looser than the client's own limit: 64
        // MiB is 1024 repeats of the body, against a stated size of 10 bytes.
        QVERIFY(hostile.body_bytes_sent("/images/a.png") < 64 * 1024 * 1024);
        QTest::qWait(100);
        QCOMPARE(rec.about(path), QStringList());
        QCOMPARE(read_file(path), QByteArray("pixels"));
        QCOMPARE(entries_of(local("endless")), QStringList("a.png"));
    }

    void uploads_report_each_submission()
    {
        const QString path = local("labels/up 1.xml");
        write_file(path, "<annotation/>");
        BackgroundSyncManager m;
        Recorder rec(&m);
        // Saved twice in quick succession: two uploads, two reports.
        m.submit_upload(server.upload_base(), "dataset/labels", path);
        m.submit_upload(server.upload_base(), "dataset/labels", path);
        // Two submissions of the same path must not be merged into one, so the test waits for two
        // events rather than for the file to appear.
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 2, 30000);
        QCOMPARE(rec.about(path), QStringList({"upload_done", "upload_done"}));
        QCOMPARE(server.read(LABELS + "/up 1.xml"), QByteArray("<annotation/>"));

        // A nested sub-folder on the server, and a file that does not exist here.
        m.submit_upload(server.upload_base() + "/", "a/b", path);
        m.submit_upload(server.upload_base(), "dataset/labels", local("labels/never-saved.xml"));
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 4, 30000);
        // The target folder is created below "uploads/", and the trailing slash on the base
        // address above must make no difference to where the file lands.
        QCOMPARE(server.read("uploads/a/b/up 1.xml"), QByteArray("<annotation/>"));
        QCOMPARE(rec.about(local("labels/never-saved.xml")).size(), 1);
        QVERIFY(rec.about(local("labels/never-saved.xml")).first().startsWith("upload_failed"));
        QVERIFY(!rec.errors.value(0).isEmpty());
    }

    void refused_upload_reports_the_status()
    {
        DatasetServerFixture refusing;
        QVERIFY2(refusing.start(DatasetServerFixture::fault_status("upload", "simple", 500)),
                 qPrintable(refusing.error()));
        const QString path = local("labels/refused.xml");
        write_file(path, "<annotation/>");
        BackgroundSyncManager m;
        Recorder rec(&m);
        m.submit_upload(refusing.upload_base(), "dataset/labels", path);
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 1, 30000);
        QCOMPARE(rec.about(path).first().section('|', 0, 0), QStringLiteral("upload_failed"));
        // The HTTP status has to be part of the message, so that whoever reads the failure can
        // tell a refusal from a broken connection.
        QVERIFY2(rec.errors.first().contains("500"), qPrintable(rec.errors.first()));
        QVERIFY(!refusing.exists(LABELS + "/refused.xml"));
        // Accepted the next time it is submitted.
        m.submit_upload(server.upload_base(), "dataset/labels", path);
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 2, 30000);
        QCOMPARE(rec.about(path).last(), QStringLiteral("upload_done"));
    }

    void at_most_three_jobs_run_and_the_rest_wait_in_order()
    {
        write_file(local("labels/after.xml"), "<a/>");
        server.put(LABELS + "/after.xml", "<a/>");
        {
            // Two stalled jobs leave a permit free: the next job runs at once.
            BackgroundSyncManager m;
            Recorder rec(&m);
            for (int i = 0; i < 2; ++i)
                m.submit_label_check(QStringLiteral("stall%1.jpg").arg(i), labels_index(),
                                     QStringLiteral("stall-%1.xml").arg(i), local("labels/nothing.xml"));
            QCOMPARE(check_label_now(m, rec, "after.jpg", labels_index(), "after.xml", local("labels/after.xml")),
                     QStringLiteral("label_checked|match"));
            // Only the third job has reported, so the two stalled ones were really still holding
            // their permits while it ran.
            QCOMPARE(rec.events.size(), 1);
        }
        // Three stalled jobs hold every permit: the fourth waits until they give theirs back
        // (here: when their requests time out), and then runs.
        BackgroundSyncManager m;
        Recorder rec(&m);
        for (int i = 0; i < 3; ++i)
            m.submit_label_check(QStringLiteral("stall%1.jpg").arg(i), labels_index(),
                                 QStringLiteral("stall-%1.xml").arg(i), local("labels/nothing.xml"));
        m.submit_label_check("after.jpg", labels_index(), "after.xml", local("labels/after.xml"));
        // The block above shows that this job runs promptly when a permit is free, so three
        // seconds of silence mean it is waiting. The pause must stay shorter than the manager's
        // request time-out, or the stalled jobs would report within it.
        QTest::qWait(3000);
        QCOMPARE(rec.events, QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(rec.events.size(), 4, 60000);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rec.events.at(i).section('|', 0, 0), QStringLiteral("label_checked"));
        // The fourth job can start only after a stalled one has ended. That it is also the last to
        // report relies on the three stalled requests, submitted together, timing out close
        // together.
        QCOMPARE(rec.events.last(), QStringLiteral("label_checked|after.jpg|match"));
    }

    void stop_abandons_stalled_and_queued_jobs_within_the_bounds()
    {
        write_file(local("labels/q.xml"), "<a/>");
        server.put(LABELS + "/q.xml", "<b/>");
        auto m = std::make_unique<BackgroundSyncManager>();
        Recorder rec(m.get());
        // These take all the permits, so the 200 * 3 = 600 jobs submitted next pile up in the
        // queue, and stop() has to deal with running and waiting work at once.
        for (int i = 0; i < 3; ++i)
            m->submit_label_check("stalled.jpg", labels_index(), QStringLiteral("stall-x%1.xml").arg(i),
                                  local("labels/q.xml"));
        for (int i = 0; i < 200; ++i) {
            m->submit_label_check("queued.jpg", labels_index(), "q.xml", local("labels/q.xml"));
            m->submit_upload(server.upload_base(), "dataset/labels", local("labels/q.xml"));
            m->submit_image_check(images_index(), images_download(), "many/img0.png", local("images/many/img0.png"));
        }
        // Lets the worker pick up the stalled jobs, so that stop() meets requests in progress and
        // not just a queue.
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        m->stop();
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        // No events are processed between stop() and this count. A report that was already queued
        // for this thread but not yet delivered would arrive in the wait below and break the
        // comparison, so stop() has to hold those back too.
        const int reported = rec.events.size();
        QVERIFY(rec.about("stalled.jpg").isEmpty());
        // Nothing arrives after stop, and later submissions are dropped.
        m->submit_label_check("late.jpg", labels_index(), "q.xml", local("labels/q.xml"));
        QTest::qWait(500);
        QCOMPARE(rec.events.size(), reported);
        // Destroying a manager that was already stopped must neither hang nor release late
        // reports.
        m.reset();
        QTest::qWait(100);
        QCOMPARE(rec.events.size(), reported);
    }

    void destroying_without_stop_ends_the_worker()
    {
        QElapsedTimer clock;
        clock.start();
        {
            // The inner scope places the destructor inside the timed part. It has to end 3 stalled
            // and 50 queued jobs without a call to stop().
            BackgroundSyncManager m;
            for (int i = 0; i < 3; ++i)
                m.submit_label_check("s.jpg", labels_index(), QStringLiteral("stall-d%1.xml").arg(i), "none");
            for (int i = 0; i < 50; ++i)
                m.submit_label_check("q.jpg", labels_index(), "q.xml", local("labels/q.xml"));
            QTest::qWait(100);
        }
        QVERIFY(clock.elapsed() < 10000);
    }

    // A worker thread that its owner gave up waiting for deletes itself once it has
    // finished, whether it was given up while still busy or only after its end.
    void worker_given_up_deletes_itself_once_finished_data()
    {
        QTest::addColumn<bool>("finished_first");
        QTest::newRow("given up while busy") << false;
        QTest::newRow("given up after its end") << true;
    }
    void worker_given_up_deletes_itself_once_finished()
    {
        QFETCH(bool, finished_first);
        // A QPointer turns null when its object is deleted, which is how the test observes the
        // deletion without touching freed memory.
        QPointer<BgSyncThread> thread = new BgSyncThread();
        handoff_send(thread.data());
        thread->start();
        QVERIFY(thread->wait_ready(BackgroundSyncManager::READY_WAIT_MS));
        QSemaphore busy;
        // The semaphore starts at zero, so the job blocks the worker until release() is called.
        // The job holds a reference to it, so the semaphore must outlive the job; both paths
        // release it and then wait for the thread.
        QVERIFY(thread->post([&busy](BgSyncJobs&) { busy.acquire(); }));
        thread->quit();
        if (finished_first) {
            busy.release();
            QVERIFY(thread->wait(10000));
        }
        // The two rows differ in what has happened by now: either the thread's end has been waited
        // for, or the job is released only after this call. The object must delete itself in both
        // cases, so nothing here deletes it.
        thread->delete_when_finished();
        if (!finished_first)
            busy.release();
        // The macro processes events while it waits, so a deletion deferred to this thread's event
        // loop can take place.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    }
};

// Supplies main(), which prepares the environment before the application object exists. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
BW_TEST_MAIN(TestBackgroundSync)
#include "test_background_sync.moc"

/*
 * Runs listings, downloads, file info requests and uploads against test servers and checks
 * results, error texts and the files left on disk. One dataset server lives as long as the test
 * class and can be restarted with a fault; a HostileServer is made inside the tests that need odd
 * answers. Concurrent operations go through await_op, which turns this thread's event loop until
 * the report arrives, while blocking ones are called directly and raise SyncError. A test that
 * restarts the server with a fault must restart it plain at its end, and cleanup() does so when a
 * failed check has cut the test short.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "support/dataset_server_fixture.h"
#include "support/hostile_server.h"
#include "support/scripted_dialogs.h"
#include "sync/download_dialog.h"
#include "sync/blocking_ops.h"
#include "sync/http_support.h"
#include "sync/local_files.h"
#include "sync/remote_ops.h"
#include "sync/sync_loop.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <optional>

using bw_test::entries_of;
using bw_test::md5_hex;
using bw_test::read_file;
using bw_test::write_file;

// There are no slashes at the ends because this serves both as a path on the server and as the
// part after "/" in a URL.
static const QString IMAGES = QStringLiteral("uploads/dataset/images");

// Runs a concurrent operation on this thread's event loop and waits for its report.
template <typename T>
static Outcome<T> await_op(const std::function<void(std::function<void(Outcome<T>)>)>& start, int limit_ms = 30000)
{
    // The optional tells "no report yet" from a report of failure. T is named at each call, as in
    // await_op<RemoteListing>, because it cannot be deduced from a lambda.
    std::optional<Outcome<T>> result;
    QEventLoop loop;
    start([&](Outcome<T> outcome) {
        result = std::move(outcome);
        loop.quit();
    });
    // An operation may report before start returns. quit() then has no running loop to end, and
    // entering exec() afterwards would wait for the full limit.
    if (!result) {
        QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A missing report becomes an ordinary failure with its own text, so a hanging operation fails
    // its test instead of blocking the run.
    return result ? *result : Outcome<T>::failure("test: no report within the limit");
}

// Names that need care in a URL or in a file system.
static const QStringList AWKWARD_NAMES = {
    "plain.jpg",
    "with space.jpg",
    "hash#1.jpg",
    "question?.jpg",
    "percent%20.jpg",
    "plus+sign.jpg",
    QString::fromUtf8("ünïcode-日本.jpg"),
    "sub/dir/nested.jpg",
    ".hidden.jpg",
    "a..b.jpg",
};

// The slots run in the order they are declared and share the server with its files, so a file put
// there by one test is seen by later ones.
class TestSyncRemote : public QObject {
    Q_OBJECT

    DatasetServerFixture server;
    // A fresh manager is made before each test or table row and deleted after it, so open
    // connections and unfinished requests do not reach the next one.
    QNetworkAccessManager* pool = nullptr;

    // The index base serves listings and file info, the download base the file bodies. Both are
    // asked for anew at each call because the port changes with a restart, so a URL must not be
    // kept across one.
    QString images_index() const { return server.index_base() + "/" + IMAGES; }
    QString images_download() const { return server.download_base() + "/" + IMAGES; }

    void fill_tree()
    {
        for (int i = 0; i < AWKWARD_NAMES.size(); ++i)
            server.put(IMAGES + "/" + AWKWARD_NAMES.at(i), "content of " + AWKWARD_NAMES.at(i).toUtf8());
        // "images2" begins with the same text as "images", and other.jpg lies one level up.
        // Neither may turn up in a listing of the images folder.
        server.put("uploads/dataset/images2/sibling.jpg", "not ours");
        server.put("uploads/dataset/other.jpg", "not ours either");
    }

private slots:
    void initTestCase()
    {
        // The TLS setup is checked first, so that a problem there is reported by its own text and
        // not as a string of failed requests.
        QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error));
        fill_tree();
        QVERIFY2(server.start(), qPrintable(server.error()));
    }

    void init() { pool = new QNetworkAccessManager(this); }

    void cleanup()
    {
        delete pool;
        pool = nullptr;
        // A failed check returns before the test's own closing restart, which would leave the
        // fault in place for the tests that follow.
        if (!server.running() || QTest::currentTestFailed())
            QVERIFY2(server.restart(), qPrintable(server.error()));
    }

    // The names must match exactly, so this has to run before bodies_of_every_size_arrive_whole,
    // which adds sized.bin to the same folder.
    void listing_gives_every_file_below_the_folder_with_its_digest()
    {
        const auto result = await_op<RemoteListing>(
            [&](auto done) { list_remote_files_async(pool, images_index(), done); });
        QVERIFY2(result.ok(), qPrintable(result.error()));
        QStringList expected = AWKWARD_NAMES;
        QStringList keys = result.value().keys();
        expected.sort();
        keys.sort();
        QCOMPARE(keys, expected);
        for (const QString& name : AWKWARD_NAMES)
            QCOMPARE(result.value().md5(name), md5_hex("content of " + name.toUtf8()));
    }

    void listing_of_a_missing_folder_names_status_and_url()
    {
        const auto result = await_op<RemoteListing>(
            [&](auto done) { list_remote_files_async(pool, server.index_base() + "/uploads/nothing", done); });
        QVERIFY(!result.ok());
        QVERIFY2(result.error().contains("HTTP 404 Not Found"), qPrintable(result.error()));
        // The URL passed in has no slash at its end but the reported one does: the text names the
        // address that was really requested.
        QVERIFY2(result.error().contains(server.index_base() + "/uploads/nothing/"), qPrintable(result.error()));
    }

    void bad_listing_answers_fail_data()
    {
        QTest::addColumn<QString>("content_type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // This row passes the content type check and fails in the parser. The next is the reverse:
        // sound JSON that is refused for its type alone.
        QTest::newRow("not JSON") << "application/json" << QByteArray("<html>oops</html>") << "Invalid JSON";
        QTest::newRow("wrong content type") << "text/html" << QByteArray("{\"items\":[]}") << "not JSON";
        QTest::newRow("lacks items") << "application/json" << QByteArray("{\"error\":\"busy\"}") << "no \"items\"";
        QTest::newRow("item without path")
            << "application/json" << QByteArray("{\"items\":[{\"md5\":\"00\"}]}") << "without \"path\"";
        QTest::newRow("JSON array") << "application/json" << QByteArray("[]") << "not a JSON object";
    }
    void bad_listing_answers_fail()
    {
        QFETCH(QString, content_type);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // The fault matches on "/images/", with the slash that the listing request adds.
        // images_index() is read after the restart, when the new port is known.
        QVERIFY(server.restart(server.fault_body("index", "/images/", content_type, body)));
        const auto result = await_op<RemoteListing>(
            [&](auto done) { list_remote_files_async(pool, images_index(), done); });
        QVERIFY(!result.ok());
        QVERIFY2(result.error().contains(expected), qPrintable(result.error()));
        QVERIFY(server.restart());
    }

    void downloads_round_trip_awkward_names()
    {
        QTemporaryDir local;
        // Ten names share three permits, so seven downloads have to wait for their turn.
        Limiter limiter(3);
        // This counts reports, not successes, so a failed download also ends the wait and its text
        // is shown instead of a plain timeout.
        int pending = AWKWARD_NAMES.size();
        QStringList errors;
        for (const QString& name : AWKWARD_NAMES) {
            // Nothing creates "out" or "out/sub/dir" here: the download makes the folders it
            // needs.
            download_one_async(pool, images_download(), name, local.filePath("out/" + name), &limiter,
                               [&](Outcome<void> r) {
                                   if (!r.ok())
                                       errors << r.error();
                                   --pending;
                               });
        }
        QTRY_COMPARE_WITH_TIMEOUT(pending, 0, 30000);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join("\n")));
        for (const QString& name : AWKWARD_NAMES)
            QCOMPARE(read_file(local.filePath("out/" + name)), "content of " + name.toUtf8());
        // Finished downloads must have given their permits back by the time the last report is in;
        // a leaked one would leave fewer than three.
        QCOMPARE(limiter.available(), 3);
    }

    void bodies_of_every_size_arrive_whole_data()
    {
        QTest::addColumn<int>("size");
        // No data arrives for this row, yet an empty file must still be created.
        QTest::newRow("empty") << 0;
        QTest::newRow("one write piece and a bit") << (1024 * 1024 + 4097);
        // Above the size from which Qt's buffer between its thread and ours is bounded.
        QTest::newRow("flow controlled") << (20 * 1024 * 1024 + 3);
    }
    void bodies_of_every_size_arrive_whole()
    {
        QFETCH(int, size);
        QByteArray body(size, Qt::Uninitialized);
        // The product is taken as quint32 because it passes the range of an int for the largest
        // body, and unsigned numbers wrap in a defined way.
        for (int i = 0; i < size; ++i)
            body[i] = char((quint32(i) * 7919u) >> 3);
        server.put(IMAGES + "/sized.bin", body);
        QTemporaryDir local;
        const QString dest = local.filePath("sized.bin");
        // The limiter may be nullptr, for a download that shares no places with others.
        const auto result = await_op<void>(
            [&](auto done) { download_one_async(pool, images_download(), "sized.bin", dest, nullptr, done); });
        QVERIFY2(result.ok(), qPrintable(result.error()));
        QCOMPARE(md5_hex(read_file(dest)), md5_hex(body));
        // The exact list also shows that no temporary file stays behind after a success.
        QCOMPARE(entries_of(local.path()), QStringList({"sized.bin"}));
    }

    void failed_download_keeps_the_old_file_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("expected");
        // No fault is needed for this row, as gone.jpg is never put on the server.
        QTest::newRow("404") << QStringList() << "HTTP 404 Not Found";
        QTest::newRow("500") << DatasetServerFixture::fault_status("download", "/gone.jpg", 500)
                             << "HTTP 500 Internal Server Error";
        // The wording of a broken connection is not fixed here, so the row asks only that the file
        // is named.
        QTest::newRow("dropped mid-body") << DatasetServerFixture::fault_drop("download", "/gone.jpg") << "gone.jpg";
        // The expected text leaves out its first letter to match either case. It has to be about
        // the insecure target, so a mere failure to connect there does not pass.
        QTest::newRow("https to http redirect")
            << DatasetServerFixture::fault_redirect("download", "/gone.jpg", "http://127.0.0.1:9/x.jpg") << "nsecure";
    }
    void failed_download_keeps_the_old_file()
    {
        QFETCH(QStringList, fault);
        QFETCH(QString, expected);
        if (!fault.isEmpty())
            QVERIFY(server.restart(fault));
        QTemporaryDir local;
        const QString dest = local.filePath("keep/gone.jpg");
        // The old copy is written before the request, so each kind of failure has something it
        // could damage.
        write_file(dest, "precious local copy");
        const auto result = await_op<void>(
            [&](auto done) { download_one_async(pool, images_download(), "gone.jpg", dest, nullptr, done); });
        QVERIFY(!result.ok());
        QVERIFY2(result.error().contains(expected), qPrintable(result.error()));
        QCOMPARE(read_file(dest), QByteArray("precious local copy"));
        QCOMPARE(entries_of(local.filePath("keep")), QStringList({"gone.jpg"})); // no temporary left
        if (!fault.isEmpty())
            QVERIFY(server.restart());
    }

    // Qt 5 opens at most six connections to a host; a seventh request waits in its queue.
    // When one of the six is cut off mid-body, that download fails, but the request
    // waiting behind it never went out and must still arrive.
    void request_waiting_behind_a_cut_off_download_arrives()
    {
        HostileServer hostile;
        HostileAnswer silent;
        silent.kind = HostileAnswer::Silent;
        // One entry answers all five requests, silent0.jpg to silent4.jpg, since each of those
        // addresses contains this text.
        hostile.on("/silent", silent);
        HostileAnswer cut;
        cut.kind = HostileAnswer::Cut;
        cut.content_type = "image/jpeg";
        cut.body = QByteArray(16 * 1024, 'x');
        hostile.on("/cut.jpg", cut);
        HostileAnswer whole;
        whole.content_type = "image/jpeg";
        whole.body = "waited content";
        hostile.on("/waiting.jpg", whole);
        QVERIFY(hostile.start_serving());

        QTemporaryDir local;
        const QString folder = hostile.base() + "/" + IMAGES;
        // These five take up connections without finishing, and the cut download takes the sixth,
        // so the one for waiting.jpg has to queue. Sharing one destination does no harm because
        // none of them gets a body. Their callback captures nothing, so it may still be called
        // after this test's variables are gone.
        for (int i = 0; i < 5; ++i)
            download_one_async(pool, folder, QStringLiteral("silent%1.jpg").arg(i), local.filePath("silent.jpg"),
                               nullptr, [](Outcome<void>) {});
        std::optional<Outcome<void>> cut_off, waiting;
        // The order matters: started after waiting.jpg, the cut download would itself be the one
        // in the queue.
        download_one_async(pool, folder, "cut.jpg", local.filePath("cut.jpg"), nullptr,
                           [&](Outcome<void> result) { cut_off = std::move(result); });
        download_one_async(pool, folder, "waiting.jpg", local.filePath("waiting.jpg"), nullptr,
                           [&](Outcome<void> result) { waiting = std::move(result); });
        QTRY_VERIFY_WITH_TIMEOUT(cut_off && waiting, 30000);
        QVERIFY(!cut_off->ok());
        // An error from the lost connection must not be passed on to a request that merely stood
        // behind it.
        QVERIFY2(waiting->ok(), qPrintable(waiting->error()));
        QCOMPARE(read_file(local.filePath("waiting.jpg")), QByteArray("waited content"));
        QVERIFY(!QFile::exists(local.filePath("cut.jpg")));
    }

    void download_into_a_new_folder_creates_it_even_on_failure()
    {
        QTemporaryDir local;
        const QString dest = local.filePath("new/deeper/x.jpg");
        const auto result = await_op<void>(
            [&](auto done) { download_one_async(pool, images_download(), "missing.jpg", dest, nullptr, done); });
        QVERIFY(!result.ok());
        // The folders are made although the server answers 404, and they stay. Only the file
        // itself must not appear.
        QVERIFY(QFileInfo(local.filePath("new/deeper")).isDir());
        QVERIFY(!QFile::exists(dest));
    }

    void https_redirect_is_followed()
    {
        // A relative target: the server's port changes with the restart.
        QVERIFY(server.restart(
            DatasetServerFixture::fault_redirect("download", "/moved.jpg", "/" + IMAGES + "/plain.jpg")));
        QTemporaryDir local;
        const auto result = await_op<void>([&](auto done) {
            download_one_async(pool, images_download(), "moved.jpg", local.filePath("m.jpg"), nullptr, done);
        });
        QVERIFY2(result.ok(), qPrintable(result.error()));
        // The body is that of the redirect's target, while the file keeps the name that was asked
        // for.
        QCOMPARE(read_file(local.filePath("m.jpg")), QByteArray("content of plain.jpg"));
        QVERIFY(server.restart());
    }

    void stalled_request_times_out_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("listing") << "listing";
        QTest::newRow("download") << "download";
        QTest::newRow("info") << "info";
    }
    void stalled_request_times_out()
    {
        QFETCH(QString, operation);
        // "/images" occurs in the address of each of the three operations, so one fault stalls
        // whichever the row selects.
        QVERIFY(server.restart(DatasetServerFixture::fault_stall("any", "/images")));
        QTemporaryDir local;
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (operation == "listing") {
            error = await_op<RemoteListing>([&](auto done) {
                        // The last argument is the time limit in milliseconds, far shorter than
                        // the 30 s that await_op allows.
                        list_remote_files_async(pool, images_index(), done, 700);
                    }).error();
        } else if (operation == "download") {
            error = await_op<void>([&](auto done) {
                        download_one_async(pool, images_download(), "plain.jpg", local.filePath("p.jpg"), nullptr, done,
                                           700);
                    }).error();
            QVERIFY(!QFile::exists(local.filePath("p.jpg")));
        } else {
            error = await_op<QJsonValue>([&](auto done) {
                        get_remote_file_info_async(pool, images_index(), "plain.jpg", done, 700);
                    }).error();
        }
        // The text has to come from the operation's own limit; await_op would say "no report
        // within the limit" instead.
        QVERIFY2(error.contains("timed out"), qPrintable(error));
        // The lower bound sits 50 ms under the limit to allow for a timer that fires a little
        // early. The upper one leaves room for a slow machine and still lies well below the wait
        // in await_op.
        QVERIFY(clock.elapsed() >= 650);
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(server.restart());
    }

    // A JSON answer may not grow past its limit, counted after decompression: an endless
    // body and a gzip bomb are both cut off as soon as the limit is passed, and the
    // request fails saying so.
    void oversized_json_answers_are_cut_off_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("bomb");
        QTest::newRow("listing, endless") << "listing" << false;
        QTest::newRow("listing, gzip bomb") << "listing" << true;
        QTest::newRow("file info, endless") << "info" << false;
        QTest::newRow("file info, gzip bomb") << "info" << true;
    }

    void oversized_json_answers_are_cut_off()
    {
        QFETCH(QString, request);
        QFETCH(bool, bomb);
        // Being static, the compressed body is built once and reused by the later rows.
        static const QByteArray zeros = gzip_of_zeros(qint64(64) * 1024 * 1024);
        QVERIFY(!zeros.isEmpty());
        // The compressed body is smaller than either limit below, 2 MB and 1 MB, so a count of the
        // bytes on the wire would let it pass. Only counting after decompression can stop it.
        QVERIFY(zeros.size() < 1024 * 1024);
        HostileServer hostile;
        HostileAnswer answer;
        if (bomb) {
            answer.body = zeros;
            answer.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        } else {
            answer.kind = HostileAnswer::Endless;
            // Spaces are valid before a JSON value, so the endless body does not turn into a
            // syntax error that would end the request for another reason.
            answer.body = QByteArray(64 * 1024, ' ');
        }
        // The two requests are told apart by this part of their query.
        const QString match = request == "listing" ? "t=json" : "t=info";
        hostile.on(match, answer);
        QVERIFY(hostile.start_serving());

        const QString folder = hostile.base() + "/" + IMAGES;
        QString error;
        if (request == "listing") {
            // A small limit instead of the listing's own, which is large.
            const auto r = await_op<RemoteListing>(
                [&](auto done) { list_remote_files_async(pool, folder, done, LIST_TIMEOUT_MS, 2 * 1024 * 1024); });
            QVERIFY(!r.ok());
            error = r.error();
            QVERIFY2(error.contains("is larger than 2 MB"), qPrintable(error));
        } else {
            // No limit is passed here, so this row checks the default one of the file info
            // request.
            const auto r = await_op<QJsonValue>(
                [&](auto done) { get_remote_file_info_async(pool, folder, "a.xml", done); });
            QVERIFY(!r.ok());
            error = r.error();
            QVERIFY2(error.contains("is larger than 1 MB"), qPrintable(error));
        }
        QVERIFY2(error.startsWith("The answer from " + hostile.base()), qPrintable(error));
        // Reporting the error is not enough: the connections must be closed too, or the server
        // would go on sending.
        QTRY_VERIFY_WITH_TIMEOUT(hostile.all_closed(match), 10000);
        // The bound is well above the limits because data already sent or buffered also counts. It
        // matters for the endless body; the compressed one is under 1 MiB anyway.
        QVERIFY2(hostile.body_bytes_sent(match) < 32 * 1024 * 1024,
                 qPrintable(QString::number(hostile.body_bytes_sent(match))));
    }

    void info_reports_the_digest()
    {
        // The leading slash must not double in the URL, and the '#' must be encoded, or the server
        // would be asked for "hash".
        const auto result = await_op<QJsonValue>(
            [&](auto done) { get_remote_file_info_async(pool, images_index(), "/hash#1.jpg", done); });
        QVERIFY2(result.ok(), qPrintable(result.error()));
        QCOMPARE(result.value().toObject().value("md5").toString(), md5_hex("content of hash#1.jpg"));
        const auto missing = await_op<QJsonValue>(
            [&](auto done) { get_remote_file_info_async(pool, images_index(), "nope.jpg", done); });
        QVERIFY(missing.error().contains("HTTP 404"));
    }

    void upload_lands_below_uploads()
    {
        SyncLoop loop;
        QTemporaryDir local;
        const QString name = QString::fromUtf8("label #1 ü.txt");
        write_file(local.filePath(name), "0 0.5 0.5 0.1 0.1\n");
        const auto result = await_op<QJsonValue>([&](auto done) {
            upload_file_async(pool, &loop, server.upload_base(), "dataset/labels", local.filePath(name), done);
        });
        QVERIFY2(result.ok(), qPrintable(result.error()));
        QVERIFY(result.value().isObject());
        QCOMPARE(server.read("uploads/dataset/labels/" + name), QByteArray("0 0.5 0.5 0.1 0.1\n"));

        // An empty sub-folder puts the file straight into "uploads"; a second upload replaces it.
        for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
            // The file is rewritten before each upload, so reading "second" back from the server
            // shows that the first upload was replaced.
            write_file(local.filePath("top.txt"), content);
            const auto r = await_op<QJsonValue>([&](auto done) {
                // The base ends in a slash here and did not above; both forms have to reach the
                // same place.
                upload_file_async(pool, &loop, server.upload_base() + "/", "", local.filePath("top.txt"), done);
            });
            QVERIFY2(r.ok(), qPrintable(r.error()));
            QCOMPARE(server.read("uploads/top.txt"), content);
        }
    }

    void upload_of_a_missing_file_fails_before_sending()
    {
        SyncLoop loop;
        const auto result = await_op<QJsonValue>([&](auto done) {
            upload_file_async(pool, &loop, server.upload_base(), "dataset/labels", "/no/such/file.txt", done);
        });
        QVERIFY(!result.ok());
        QVERIFY(result.error().contains("Cannot read"));
        // The error could also come after an empty file was sent, so the server is checked as
        // well.
        QVERIFY(!server.exists("uploads/dataset/labels/file.txt"));
    }

    void refused_certificate_is_reported()
    {
        // With true as the second argument the server starts in a way that makes the client refuse
        // its certificate.
        QVERIFY(server.restart({}, true));
        const auto result = await_op<RemoteListing>(
            [&](auto done) { list_remote_files_async(pool, images_index(), done); });
        QVERIFY(!result.ok());
        // The wording comes from the TLS library and varies, so either word is accepted, in upper
        // or lower case.
        QVERIFY2(result.error().contains("SSL", Qt::CaseInsensitive) ||
                     result.error().contains("certificate", Qt::CaseInsensitive),
                 qPrintable(result.error()));
        QVERIFY(server.restart());
    }

    void blocking_download_blocks_without_running_other_events()
    {
        QTemporaryDir local;
        bool timer_fired = false;
        bool queued_call_ran = false;
        // The timer and the queued call are both due before the download starts. A single turn of
        // this thread's event loop during the download would run them and fail the checks below.
        QTimer::singleShot(0, this, [&] { timer_fired = true; });
        QMetaObject::invokeMethod(
            this, [&] { queued_call_ran = true; }, Qt::QueuedConnection);
        download_file(images_download(), "sub/dir/nested.jpg", local.filePath("x/nested.jpg"));
        // Nothing of this thread ran while the download was going on.
        QVERIFY(!timer_fired);
        QVERIFY(!queued_call_ran);
        QCOMPARE(read_file(local.filePath("x/nested.jpg")), QByteArray("content of sub/dir/nested.jpg"));
        // Both must run as soon as the loop turns. This shows that they were really pending and
        // that the checks above were not passed by chance.
        QTRY_VERIFY(timer_fired && queued_call_ran);
    }

    void blocking_download_failures_raise_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("404") << QStringList() << "HTTP 404 Not Found";
        // The blocking call words its time limit differently from the concurrent ones, which say
        // "timed out".
        QTest::newRow("stall") << DatasetServerFixture::fault_stall("download", "/gone.jpg") << "No answer within";
        QTest::newRow("dropped") << DatasetServerFixture::fault_drop("download", "/gone.jpg") << "gone.jpg";
    }
    void blocking_download_failures_raise()
    {
        QFETCH(QStringList, fault);
        QFETCH(QString, expected);
        if (!fault.isEmpty())
            QVERIFY(server.restart(fault));
        QTemporaryDir local;
        const QString dest = local.filePath("new/gone.jpg");
        // No flag is needed: if nothing is raised the text stays empty and cannot contain what the
        // row expects.
        QString error;
        try {
            download_file(images_download(), "gone.jpg", dest, 800);
        } catch (const SyncError& e) {
            error = e.text();
        }
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(QFileInfo(local.filePath("new")).isDir());
        // The folder is created before the request fails, and it must be empty: neither a partial
        // file nor a temporary one remains.
        QCOMPARE(entries_of(local.filePath("new")), QStringList());
        if (!fault.isEmpty())
            QVERIFY(server.restart());
    }

    // A download the user waits for has an overall deadline: a body that keeps trickling
    // in does not keep it going, and the file it would replace stays as it was. A whole
    // body within the limits replaces it.
    void waited_for_download_has_a_deadline_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("trickles past the deadline") << true;
        QTest::newRow("arrives whole") << false;
    }

    void waited_for_download_has_a_deadline()
    {
        QFETCH(bool, trickle);
        HostileServer hostile;
        HostileAnswer answer;
        answer.content_type = "application/xml";
        // The trickle sends one byte every 200 ms, so about seven arrive before the deadline of
        // 1500 ms. A limit on silence alone would start afresh with each byte and not end the
        // download.
        answer.kind = trickle ? HostileAnswer::Trickle : HostileAnswer::Whole;
        answer.body = trickle ? QByteArray("<") : QByteArray("<server/>");
        answer.interval_ms = 200;
        hostile.on("/labels/a.xml", answer);
        QVERIFY(hostile.start_serving());
        QTemporaryDir local;
        const QString dest = write_file(local.filePath("a.xml"), "<mine/>") ? local.filePath("a.xml") : QString();
        ScriptedDialogs host;
        // The script stands in for the user. It keeps events running until the transfer is over
        // and then accepts, even when the transfer failed, so the outcome has to come from the
        // transfer and not from the dialog's result code.
        host.on_run([](QDialog& dialog) {
            auto* download = qobject_cast<DownloadDialog*>(&dialog);
            if (!download || !QTest::qWaitFor([download] { return download->transfer_over(); }, 30000))
                return int(QDialog::Rejected);
            return int(QDialog::Accepted);
        });
        const Outcome<void> outcome = DownloadDialog::run(host, nullptr, "a.xml",
                                                          hostile.base() + "/uploads/dataset/labels", "a.xml", dest,
                                                          HttpLimits{1500, true, 1024 * 1024});
        // Nothing is left in the script, so the dialog was really run and did not return before
        // being shown.
        QCOMPARE(host.pending(), 0);
        if (trickle) {
            QVERIFY(!outcome.ok());
            // The limit of 1500 ms is reported in seconds.
            QVERIFY2(outcome.error().startsWith("Request timed out after 1.5 s"), qPrintable(outcome.error()));
            // More than two bytes were sent, so the deadline struck a body that was still arriving
            // and not one that had stalled.
            QVERIFY(hostile.body_bytes_sent("/labels/a.xml") > 2); // it kept coming
            QCOMPARE(read_file(dest), QByteArray("<mine/>"));
        } else {
            QVERIFY2(outcome.ok(), qPrintable(outcome.error()));
            QCOMPARE(read_file(dest), QByteArray("<server/>"));
        }
        // Both rows must leave a single file, whether it was replaced or kept.
        QCOMPARE(entries_of(local.path()), QStringList("a.xml"));
    }

    void blocking_info_and_upload()
    {
        const QJsonValue info = get_remote_file_info(images_index(), "plain.jpg");
        QCOMPARE(info.toObject().value("md5").toString(), md5_hex("content of plain.jpg"));
        QTemporaryDir local;
        write_file(local.filePath("b.xml"), "<annotation/>");
        // The folder "deep" is not put on the server beforehand, so the upload has to bring it
        // into being.
        const QJsonValue answer = upload_file_simple(server.upload_base(), "dataset/labels/deep",
                                                     local.filePath("b.xml"));
        QVERIFY(answer.isObject());
        QCOMPARE(server.read("uploads/dataset/labels/deep/b.xml"), QByteArray("<annotation/>"));
        bool raised = false;
        try {
            get_remote_file_info(images_index(), "nope.jpg");
        } catch (const SyncError& e) {
            // The flag is set only when the text names the status, so an error for some other
            // reason does not pass as the expected one.
            raised = e.text().contains("404");
        }
        QVERIFY(raised);
    }
};

// As the class is declared in this .cpp file, its generated moc code is included last, after the
// full declaration.
BW_TEST_MAIN(TestSyncRemote)
#include "test_sync_remote.moc"

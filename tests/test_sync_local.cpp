/*
 * Checks the sync code that needs no server: chunked digests, the local folder walk, path
 * containment, the atomic file writer, listing parsing, URL building, the limiter, and the loop
 * that moves disk work to a pool. A slot ending in _data fills a table, and QtTest then runs the
 * slot of the same name once per row. The class has no fields, so the tests hand nothing on to
 * each other; the one that changes the current folder puts it back. The limiter and loop tests
 * need this thread's event loop to turn, which the QTRY_ macros do while they wait.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "sync/http_support.h"
#include "sync/limiter.h"
#include "sync/local_files.h"
#include "sync/outcome.h"
#include "sync/remote_listing.h"
#include "sync/sync_loop.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

using bw_test::entries_of;
using bw_test::read_file;
using bw_test::write_file;

// JSON written with single quotes, to keep the tables readable.
static QByteArray J(const char* text)
{
    // The swap covers the whole text, so a table entry cannot hold an apostrophe as data.
    // {'items':[]} becomes {"items":[]}.
    return QByteArray(text).replace('\'', '"');
}

class TestSyncLocal : public QObject {
    Q_OBJECT

private slots:
    // The rows vary how the last read falls: 4096 bytes in pieces of 1024 end exactly on a
    // boundary, 5000 in pieces of 333 make 15 full pieces and a tail of 5, and the largest file
    // makes three full pieces and a tail of 7.
    void md5_matches_reference_for_every_chunk_size_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("chunk");
        QTest::newRow("empty") << 0 << qint64(1024 * 1024);
        QTest::newRow("smaller than a chunk") << 1000 << qint64(1024 * 1024);
        QTest::newRow("exact chunks") << 4096 << qint64(1024);
        QTest::newRow("uneven chunks") << 5000 << qint64(333);
        QTest::newRow("several MiB") << 3 * 1024 * 1024 + 7 << qint64(1024 * 1024);
    }
    void md5_matches_reference_for_every_chunk_size()
    {
        QFETCH(int, size);
        QFETCH(qint64, chunk);
        QTemporaryDir dir;
        // Leaving the array uninitialized is fine because the loop below writes each byte before
        // it is read.
        QByteArray bytes(size, Qt::Uninitialized);
        // The shift mixes in higher bits of the index, so the bytes do not repeat every 256
        // places: at 0 and at 256 the product has the same low byte, 0, but the shift gives 0 and
        // 2.
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 131) ^ (i >> 7));
        write_file(dir.filePath("f.bin"), bytes);
        const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        QCOMPARE(md5_of_file(dir.filePath("f.bin"), chunk), expected);
        QCOMPARE(expected.size(), 32);
        // With the equality above, this pins md5_of_file to 32 lower-case hex digits. A digest in
        // upper case would fail the comparison even if its value were right.
        QCOMPARE(expected, expected.toLower());
    }

    // A stop set from another thread ends the digest work between files and inside a
    // large file: fewer digests come back than files were asked for. (The files are
    // sparse: large, yet they take no room.)
    void digests_stop_when_asked_data()
    {
        // Both amounts of data must take clearly longer to hash than the 200 ms before the stop:
        // 40 files of 128 MiB are 5 GiB, the single file is 16 GiB. The qint64 comes first in each
        // product because 16 * 1024 * 1024 * 1024 does not fit in an int.
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("size");
        QTest::newRow("many files") << 40 << qint64(128) * 1024 * 1024;
        QTest::newRow("one large file") << 1 << qint64(16) * 1024 * 1024 * 1024;
    }

    void digests_stop_when_asked()
    {
        QFETCH(int, count);
        QFETCH(qint64, size);
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            QFile file(dir.filePath(QString("f%1.bin").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
            paths << file.fileName();
        }
        std::atomic<bool> stop{false};
        // md5_of_files keeps this thread busy, so the stop has to come from a second one. The flag
        // is captured by reference and outlives the thread because of the join below.
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        const QVector<QString> digests = md5_of_files(paths, &stop);
        // The join comes before the checks because a failing QVERIFY2 returns from the function,
        // and destroying a std::thread that was not joined ends the program.
        stopper.join();
        // For the single large file the count is 1, so the result must be empty: a file that was
        // cut short gives no entry at all, not a partial digest.
        QVERIFY2(digests.size() < count, qPrintable(QString::number(digests.size())));
        for (const QString& digest : digests)
            QCOMPARE(digest.size(), 32); // those done are whole
    }

    void md5_of_missing_or_unreadable_file_raises()
    {
        QTemporaryDir dir;
        bool raised = false;
        try {
            md5_of_file(dir.filePath("nope"));
        } catch (const SyncError& e) {
            raised = true;
            QVERIFY(e.text().contains("nope"));
        }
        QVERIFY(raised);
        // Without this reset the second check would pass on the result of the first.
        raised = false;
        try {
            md5_of_file(dir.path()); // a folder cannot be read as a file
        } catch (const SyncError&) {
            raised = true;
        }
        QVERIFY(raised);
    }

    void local_listing_walks_every_depth()
    {
        QTemporaryDir dir;
        write_file(dir.filePath("a.jpg"), "a");
        write_file(dir.filePath(".hidden"), "h");
        write_file(dir.filePath("sub/b.jpg"), "b");
        write_file(dir.filePath("sub/deeper/.c.txt"), "c");
        // Folders have no entry of their own, so this one must leave no trace in the keys below.
        QDir(dir.path()).mkpath("empty/folder");
        QTemporaryDir outside;
        write_file(outside.filePath("secret.txt"), "s");
        // A link to a folder is not entered, so secret.txt must not show up. A link to a file,
        // made on the next line, is listed under its own name.
        QVERIFY(QFile::link(outside.path(), dir.filePath("linked-folder")));
        QVERIFY(QFile::link(dir.filePath("a.jpg"), dir.filePath("file-link.jpg")));

        const LocalListing listing = list_local_files(dir.path());
        // The keys are compared unsorted, so their order is part of what is checked. They are
        // relative to the folder and use forward slashes.
        QCOMPARE(listing.keys(), QStringList({".hidden", "a.jpg", "file-link.jpg", "sub/b.jpg", "sub/deeper/.c.txt"}));
        QCOMPARE(listing.value("sub/deeper/.c.txt"), QDir(dir.path()).filePath("sub/deeper/.c.txt"));
        // A missing folder and a null name both count as an empty listing, not as an error.
        QVERIFY(list_local_files(dir.filePath("missing")).isEmpty());
        QVERIFY(list_local_files(QString()).isEmpty());

        // A folder given relative to the current one lists the same keys.
        struct CurrentFolder {
            const QString previous = QDir::currentPath();
            // Restoring in a destructor also covers a failed check, which returns early. Otherwise
            // the tests after this one would run with another current folder.
            ~CurrentFolder() { QDir::setCurrent(previous); }
        } restore;
        // From the parent folder, the last part of the temporary path is a valid relative name for
        // the same folder.
        QVERIFY(QDir::setCurrent(QFileInfo(dir.path()).path()));
        const QString relative = QFileInfo(dir.path()).fileName();
        QCOMPARE(list_local_files(relative).keys(), listing.keys());
        // The listed value may be spelled differently when the folder is relative, so both sides
        // are resolved to the file they reach.
        QCOMPARE(QFileInfo(list_local_files(relative).value("sub/b.jpg")).canonicalFilePath(),
                 QFileInfo(dir.filePath("sub/b.jpg")).canonicalFilePath());
    }

    void contained_paths_data()
    {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("expected"); // relative to the folder, or "-" for refused
        QTest::newRow("plain") << "a.jpg"
                               << "a.jpg";
        QTest::newRow("nested") << "x/y/z.jpg"
                                << "x/y/z.jpg";
        QTest::newRow("double slash") << "x//z.jpg"
                                      << "x/z.jpg";
        QTest::newRow("dot segment") << "./x/./z.jpg"
                                     << "x/z.jpg";
        QTest::newRow("dot dot that stays inside") << "x/../z.jpg"
                                                   << "z.jpg";
        QTest::newRow("climbing out") << "../z.jpg"
                                      << "-";
        QTest::newRow("climbing out deeper") << "x/../../z.jpg"
                                             << "-";
        // With a folder /tmp/folder this resolves to /tmp/folder2/z.jpg, which still begins with
        // the text "/tmp/folder". Comparing bare text prefixes would let it through.
        QTest::newRow("into a sibling with the same prefix") << "../folder2/z.jpg"
                                                             << "-";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "-";
        // This resolves to the folder and not to something inside it, so there is no file name
        // left to write to.
        QTest::newRow("the folder itself") << "x/.."
                                           << "-";
        QTest::newRow("dot") << "."
                             << "-";
        QTest::newRow("empty") << ""
                               << "-";
        // The NUL is added as a QChar because a plain literal would end at it, and the row would
        // then test just "a".
        QTest::newRow("NUL") << QString("a") + QChar(0) + "/../../x"
                             << "-";
        // Two dots climb only when they are a whole segment; inside a name they are ordinary
        // characters.
        QTest::newRow("name with two dots") << "a..b.jpg"
                                            << "a..b.jpg";
        QTest::newRow("special characters") << "we ird#?%.jpg"
                                            << "we ird#?%.jpg";
    }
    void contained_paths()
    {
        QFETCH(QString, rel);
        QFETCH(QString, expected);
        // The test does not create this folder, so the answer has to follow from the path text
        // without relying on what is on disk.
        const QString folder = QDir::tempPath() + "/folder";
        const QString result = contained_local_path(folder, rel);
        // A null string is the refusal. The row's "-" is only a marker in the table and is never
        // compared with the result.
        if (expected == "-")
            QVERIFY2(result.isNull(), qPrintable(result));
        else
            QCOMPARE(QDir::fromNativeSeparators(result), folder + "/" + expected);
    }

    // The writer's open, write and commit return a null string on success and an error text
    // otherwise, hence the isNull() checks throughout.
    void atomic_writer_replaces_only_on_commit()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("file.jpg");
        write_file(dest, "old content");

        {
            // The inner block makes the writer's destructor run before the checks that follow it.
            AtomicFileWriter writer(dest);
            QVERIFY(writer.open().isNull());
            QVERIFY(writer.write("new ").isNull());
            QCOMPARE(read_file(dest), QByteArray("old content")); // nothing shows before commit
            QVERIFY(QFile::exists(writer.temporary_path()));
        } // destroyed without commit
        QCOMPARE(read_file(dest), QByteArray("old content"));
        // The temporary file seen above is gone again, so dropping a writer without a commit
        // cleans up after itself.
        QCOMPARE(entries_of(dir.path()), QStringList({"file.jpg"}));

        AtomicFileWriter writer(dest);
        QVERIFY(writer.open().isNull());
        QVERIFY(writer.write("new ").isNull());
        QVERIFY(writer.write("content").isNull());
        QVERIFY(writer.commit().isNull());
        QCOMPARE(read_file(dest), QByteArray("new content"));
        QCOMPARE(entries_of(dir.path()), QStringList({"file.jpg"}));

        // An empty body still makes an (empty) file.
        AtomicFileWriter empty(dir.filePath("empty.txt"));
        // Neither open nor write was called on this writer: commit alone must create the file.
        // That differs from write, which fails before open, as the link test below shows.
        QVERIFY(empty.commit().isNull());
        QCOMPARE(QFileInfo(dir.filePath("empty.txt")).size(), qint64(0));
    }

    // A writer that opened the destination directly would follow the link and change the file
    // outside. Here the commit has to put a new regular file where the link was.
    void atomic_writer_replaces_a_link_not_its_target()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        write_file(outside.filePath("target.txt"), "outside");
        QVERIFY(QFile::link(outside.filePath("target.txt"), dir.filePath("link.txt")));
        AtomicFileWriter writer(dir.filePath("link.txt"));
        // The refused write must not spoil the writer either, since the same object is opened and
        // used right after.
        QVERIFY(writer.write("x").isNull() == false); // not opened yet
        QVERIFY(writer.open().isNull());
        QVERIFY(writer.write("inside").isNull());
        QVERIFY(writer.commit().isNull());
        QCOMPARE(read_file(outside.filePath("target.txt")), QByteArray("outside"));
        QVERIFY(!QFileInfo(dir.filePath("link.txt")).isSymLink());
        QCOMPARE(read_file(dir.filePath("link.txt")), QByteArray("inside"));
    }

    void atomic_writer_reports_a_missing_folder()
    {
        QTemporaryDir dir;
        AtomicFileWriter writer(dir.filePath("no/such/folder/f.txt"));
        // The writer does not create missing folders; it says so already at open, before data has
        // been written, and names the file in the text.
        const QString error = writer.open();
        QVERIFY(!error.isNull());
        QVERIFY(error.contains("f.txt"));
    }

    void listing_parse_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("keys"); // or {"!error"}
        // The prefix has no slashes at its ends while the server's paths may have them. Both are
        // compared without them, so '/up/img/a.jpg' under "up/img" leaves "a.jpg".
        QTest::newRow("leading slashes")
            << J("{'items':[{'path':'/up/img/a.jpg'},{'path':'/up/img/sub/b.jpg','md5':'x'}]}") << "up/img"
            << QStringList{"a.jpg", "sub/b.jpg"};
        QTest::newRow("slashes at both ends")
            << J("{'items':[{'path':'///up/img/a.jpg//'}]}") << "up/img" << QStringList{"a.jpg"};
        // '/up/imgs/x.jpg' starts with the text "up/img" but lies in another folder, so the match
        // has to end at a slash.
        QTest::newRow("folder itself and outside items skipped")
            << J("{'items':[{'path':'/up/img'},{'path':'/up/img/'},{'path':'/up/imgs/x.jpg'},{'path':'/up/other/"
                 "y.jpg'},{'path':'/up/img/ok.jpg'}]}")
            << "up/img" << QStringList{"ok.jpg"};
        QTest::newRow("empty after stripping")
            << J("{'items':[{'path':'/'},{'path':''},{'path':'a'}]}") << "" << QStringList{"a"};
        QTest::newRow("no prefix takes full paths")
            << J("{'items':[{'path':'/up/img/a.jpg'},{'path':'b'}]}") << "" << QStringList{"up/img/a.jpg", "b"};
        // 'p/a/' and '/p/a' strip to the same key, so three items give two keys, and "a" stays
        // ahead of "b".
        QTest::newRow("duplicates keep the first place")
            << J("{'items':[{'path':'/p/a','md5':'1'},{'path':'/p/b'},{'path':'p/a/','md5':'2'}]}") << "p"
            << QStringList{"a", "b"};
        // Only the prefix is taken off and the dots are left as they are. Whoever turns a key into
        // a local path must put it through contained_local_path, which refuses keys that climb
        // out.
        QTest::newRow("dot dot kept for the caller to judge")
            << J("{'items':[{'path':'/p/../../etc/x'}]}") << "p" << QStringList{"../../etc/x"};
        QTest::newRow("empty items") << J("{'items':[]}") << "p" << QStringList{};
        QTest::newRow("no items member") << J("{'files':[]}") << "p" << QStringList{"!error"};
        QTest::newRow("items not an array") << J("{'items':{}}") << "p" << QStringList{"!error"};
        // One malformed item fails the whole listing, although the item before it is sound. A
        // shortened list would look like files missing on the server.
        QTest::newRow("item without path")
            << J("{'items':[{'path':'/p/a'},{'name':'b'}]}") << "p" << QStringList{"!error"};
        QTest::newRow("path not text") << J("{'items':[{'path':7}]}") << "p" << QStringList{"!error"};
        QTest::newRow("item not an object") << J("{'items':['a']}") << "p" << QStringList{"!error"};
        QTest::newRow("array answer") << J("[{'path':'/p/a'}]") << "p" << QStringList{"!error"};
    }
    void listing_parse()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, prefix);
        QFETCH(QStringList, keys);
        RemoteListing listing;
        // "URL" is passed so that the error text can name the source, which the failing rows
        // check.
        const QString error = parse_remote_listing(QJsonDocument::fromJson(json), prefix, "URL", &listing);
        if (keys == QStringList{"!error"}) {
            QVERIFY(!error.isNull());
            QVERIFY(error.contains("URL"));
            return;
        }
        QVERIFY2(error.isNull(), qPrintable(error));
        QCOMPARE(listing.keys(), keys);
    }

    void listing_later_duplicate_replaces_item()
    {
        RemoteListing listing;
        // The key "a" comes twice, so the later digest, 2, must win even though the key keeps its
        // first place. A digest that is a number is tolerated, unlike a path that is a number.
        parse_remote_listing(QJsonDocument::fromJson(J("{'items':[{'path':'/p/a','md5':'1'},{'path':'/p/b'},{'path':'/"
                                                       "p/a','md5':'2'},{'path':'/p/c','md5':7}]}")),
                             "p", "URL", &listing);
        QCOMPARE(listing.md5("a"), QStringLiteral("2"));
        QCOMPARE(listing.md5("b"), QString());
        QCOMPARE(listing.md5("c"), QString()); // not text: no digest
    }

    void urls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << "https://h:1/up/img"
                               << "a.jpg" << QByteArray("https://h:1/up/img/a.jpg");
        QTest::newRow("trailing slash on base") << "https://h/up/img//"
                                                << "a.jpg" << QByteArray("https://h/up/img/a.jpg");
        QTest::newRow("leading slash on rel") << "https://h/x"
                                              << "/sub/a.jpg" << QByteArray("https://h/x/sub/a.jpg");
        // The percent sign is encoded too: the name holds the text "%20", which goes out as
        // "%2520" so that decoding it once gives the name back and not a space.
        QTest::newRow("hash question percent") << "https://h/x"
                                               << "a#1?b%20.jpg" << QByteArray("https://h/x/a%231%3Fb%2520.jpg");
        QTest::newRow("space and plus") << "https://h/x"
                                        << "a b+c.jpg" << QByteArray("https://h/x/a%20b%2Bc.jpg");
        QTest::newRow("utf-8") << "https://h/x" << QString::fromUtf8("é/日本.png")
                               << QByteArray("https://h/x/%C3%A9/%E6%97%A5%E6%9C%AC.png");
        QTest::newRow("no path in base") << "https://h"
                                         << "a/b" << QByteArray("https://h/a/b");
        QTest::newRow("space in the configured folder") << "https://h/my data"
                                                        << "a" << QByteArray("https://h/my%20data/a");
    }
    void urls()
    {
        QFETCH(QString, base);
        QFETCH(QString, rel);
        QFETCH(QByteArray, encoded);
        // toEncoded() gives the form that is sent. A display form could show some of these escapes
        // decoded and hide a mistake.
        QCOMPARE(join_url(base, rel).toEncoded(), encoded);
    }

    void query_values_are_form_encoded()
    {
        // Left bare, '&' would end the value and '#' the query. The space goes out as %20 and the
        // plus as %2B, so they stay apart, and an empty value keeps its name, as in "subdir=".
        const QUrl url = with_query(QUrl("https://h/api/upload/simple"),
                                    {{"filename", "a&b=c+d e#.txt"}, {"subdir", ""}});
        QCOMPARE(url.toEncoded(), QByteArray("https://h/api/upload/simple?filename=a%26b%3Dc%2Bd%20e%23.txt&subdir="));
    }

    void relpath_prefix_of_folder_url_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("default") << "https://h:9441/uploads/dataset/images"
                                 << "uploads/dataset/images";
        QTest::newRow("slashes") << "https://h//uploads/x///"
                                 << "uploads/x";
        QTest::newRow("no path") << "https://h"
                                 << "";
        QTest::newRow("root path") << "https://h/"
                                   << "";
        // The prefix comes back decoded because listing paths are plain text: "my%20data" would
        // match nothing there, while "my data" does.
        QTest::newRow("encoded") << "https://h/my%20data/x"
                                 << "my data/x";
    }
    void relpath_prefix_of_folder_url()
    {
        QFETCH(QString, url);
        QFETCH(QString, prefix);
        QCOMPARE(relpath_prefix(url), prefix);
    }

    void limiter_grants_in_order_and_never_above_capacity()
    {
        QObject context;
        Limiter limiter(2);
        QVector<int> order;
        QVector<Limiter::Permit> held;
        int max_in_flight = 0;
        int in_flight = 0;
        for (int i = 0; i < 6; ++i) {
            // A permit stays taken as long as a copy of it lives, so keeping it in held is what
            // holds the place.
            limiter.acquire(&context, [&, i](Limiter::Permit p) {
                order.append(i);
                max_in_flight = qMax(max_in_flight, ++in_flight);
                held.append(p);
            });
        }
        // With two places free, the first two callbacks run inside acquire, before the event loop
        // turns. The other four of the six wait.
        QCOMPARE(order, QVector<int>({0, 1}));
        QCOMPARE(limiter.waiting(), 4);
        // Release one at a time; each release lets exactly the next waiter in.
        for (int expected = 2; expected < 6; ++expected) {
            held.removeFirst();
            --in_flight;
            // Giving a permit back does not run the next callback on the spot, so the code that
            // releases is not re-entered. The count still stands at 2 after the first release and
            // becomes 3 once events run.
            QCOMPARE(order.size(), expected); // handed over through the event loop
            QTRY_COMPARE(order.size(), expected + 1);
            QCOMPARE(order.last(), expected);
        }
        QCOMPARE(max_in_flight, 2);
        // No one is waiting any more, so both permits return to the limiter at once.
        held.clear();
        QCOMPARE(limiter.available(), 2);
    }

    void limiter_newcomer_does_not_overtake_a_waiter()
    {
        QObject context;
        Limiter limiter(1);
        QStringList order;
        Limiter::Permit first;
        limiter.acquire(&context, [&](Limiter::Permit p) {
            first = p;
            order << "first";
        });
        limiter.acquire(&context, [&](Limiter::Permit) { order << "waiter"; });
        // The waiter's callback has not run yet, as hand-over goes through the event loop. If the
        // place counted as free in this gap, the next acquire would take it and "newcomer" would
        // come before "waiter".
        first.reset(); // the permit is promised to the waiter
        limiter.acquire(&context, [&](Limiter::Permit) { order << "newcomer"; });
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, QStringList({"first", "waiter", "newcomer"}));
    }

    void limiter_skips_waiters_whose_context_died()
    {
        QObject context;
        Limiter limiter(1);
        Limiter::Permit held;
        limiter.acquire(&context, [&](Limiter::Permit p) { held = p; });
        bool dead_called = false;
        bool live_called = false;
        {
            // The waiter's context dies while it is still queued. Its callback must not run, and
            // the permit must pass to the next in line instead of being lost with it.
            QObject dying;
            limiter.acquire(&dying, [&](Limiter::Permit) { dead_called = true; });
        }
        limiter.acquire(&context, [&](Limiter::Permit) { live_called = true; });
        held.reset();
        QTRY_VERIFY(live_called);
        QVERIFY(!dead_called);
        // The live callback does not keep its permit, so the limiter must end with its single
        // place free again.
        QTRY_COMPARE(limiter.available(), 1);
    }

    void loop_runs_disk_work_off_the_loop_thread()
    {
        SyncLoop loop;
        QThread* worker_thread = nullptr;
        QThread* delivered_on = nullptr;
        QString error;
        // The first function runs on a pool thread and the second on the thread that owns the
        // loop. A SyncError thrown by the first must reach the second as a failed outcome instead
        // of escaping from the pool.
        loop.run_in_pool<int>(
            [&]() -> int {
                worker_thread = QThread::currentThread();
                throw SyncError("disk says no");
            },
            [&](Outcome<int> result) {
                delivered_on = QThread::currentThread();
                error = result.error();
            });
        // Both values are set in one callback on this thread, so once delivered_on is seen here
        // the error is set too.
        QTRY_VERIFY(delivered_on);
        QVERIFY(worker_thread != QThread::currentThread());
        QCOMPARE(delivered_on, QThread::currentThread());
        QCOMPARE(error, QStringLiteral("disk says no"));
    }

    // What the delivery holds (such as a limiter permit, whose release touches state of the
    // loop's thread) must never be copied or destroyed on a pool thread.
    void loop_keeps_the_delivery_on_its_own_thread()
    {
        struct ThreadLog {
            // Entries may come from a pool thread as well as from this one if the rule is broken,
            // so the list needs a lock.
            QMutex mutex;
            QList<QThread*> threads;
            void add()
            {
                QMutexLocker lock(&mutex);
                threads.append(QThread::currentThread());
            }
        };
        // Records the thread of every copy and destruction of itself.
        struct Recorder {
            // Each copy shares ownership, so the log is still there when the last recorder writes
            // to it from its destructor.
            std::shared_ptr<ThreadLog> log;
            bool* delivered;
            Recorder(std::shared_ptr<ThreadLog> l, bool* d) : log(std::move(l)), delivered(d) { }
            // Declaring a copy constructor leaves the class without an implicit move constructor,
            // so a std::move of it is logged as a copy as well.
            Recorder(const Recorder& other) : log(other.log), delivered(other.delivered) { log->add(); }
            ~Recorder() { log->add(); }
            void operator()(Outcome<int>) const { *delivered = true; }
        };
        auto log = std::make_shared<ThreadLog>();
        bool delivered = false;
        {
            // The loop is destroyed at the end of this block, so what it still holds of the
            // delivery is gone before the log is read.
            SyncLoop loop;
            loop.run_in_pool<int>([]() { return 1; }, Recorder(log, &delivered));
            QTRY_VERIFY(delivered);
        }
        QMutexLocker lock(&log->mutex);
        // The temporary passed to run_in_pool already logs its own destruction, so an empty log
        // would mean that nothing was recorded and the loop below proved nothing.
        QVERIFY(!log->threads.isEmpty());
        for (QThread* thread : qAsConst(log->threads))
            QCOMPARE(thread, QThread::currentThread());
    }
};

// The class is declared in a .cpp file, so the generated moc code has to be included after it,
// where the full class is known.
BW_TEST_MAIN(TestSyncLocal)
#include "test_sync_local.moc"

// Listings of boxwright-dataset-server that a client may act on. A full sync deletes every
// local file the listing does not name, so a listing is either whole or refused.

#include "support/test_main.h"

#include "support/dataset_server_fixture.h"
#include "support/file_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList listed_paths(const QByteArray& body)
{
    QStringList paths;
    for (const QJsonValue& v : QJsonDocument::fromJson(body).object().value("items").toArray())
        paths << v.toObject().value("path").toString();
    return paths;
}

// Creates a file, and the folder it is in, whose names are raw bytes (which a QString
// cannot always carry); `cleanup` is to remove them again, as QDir cannot.
bool put_raw(const QString& base, const QByteArray& folder, const QByteArray& name, QByteArrayList* cleanup)
{
    const QByteArray dir = QFile::encodeName(base) + '/' + folder;
    if (::mkdir(dir.constData(), 0755) != 0 && errno != EEXIST)
        return false;
    const QByteArray path = dir + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "B", 1) == 1;
    ::close(fd);
    cleanup->prepend(path);
    cleanup->append(dir);
    return ok;
}

// path -> "md5 size mtime" of each item of a listing with digests.
QMap<QString, QString> listed_files(const QByteArray& body)
{
    QMap<QString, QString> files;
    for (const QJsonValue& v : QJsonDocument::fromJson(body).object().value("items").toArray()) {
        const QJsonObject item = v.toObject();
        files.insert(item.value("path").toString(), QStringLiteral("%1 %2 %3")
                                                        .arg(item.value("md5").toString())
                                                        .arg(item.value("size").toVariant().toLongLong())
                                                        .arg(item.value("mtime").toVariant().toLongLong()));
    }
    return files;
}

// The same, as a listing of `rel_dir` should give it, from what is on disk now.
QMap<QString, QString> files_on_disk(const DatasetServerFixture& server, const QString& rel_dir)
{
    QMap<QString, QString> files;
    QDirIterator it(server.path(rel_dir), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        struct stat st;
        if (::stat(QFile::encodeName(file).constData(), &st) != 0)
            continue;
        files.insert("/" + QDir(server.root()).relativeFilePath(file),
                     QStringLiteral("%1 %2 %3")
                         .arg(bw_test::md5_hex(bw_test::read_file(file)))
                         .arg(qint64(st.st_size))
                         .arg(qint64(st.st_mtim.tv_sec)));
    }
    return files;
}

// Sets a file's modification time to `seconds` and `nanoseconds`; the access time is left.
bool set_mtime(const QString& file, qint64 seconds, long nanoseconds)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0;
}

int open_descriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// The server sends a kept answer again without a walk for at most this long.
constexpr int KEPT_ANSWER_TRUSTED_MS = 2000;

bool write_all(int fd, const QByteArray& bytes)
{
    return fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
}

QString info_md5(const DatasetServerFixture& server, const QString& item_path)
{
    const RawReply reply = raw_request("GET", QUrl(server.index_base() + item_path + "?t=info"));
    return reply.status == 200 ? QJsonDocument::fromJson(reply.body).object().value("md5").toString()
                               : QStringLiteral("status %1").arg(reply.status);
}

} // namespace

class TestServerListing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error)); }

    // Folders and files the server may not read. Root reads through any permission, so the
    // server runs without that power when the tests run as root.
    void unreadable_parts_fail_the_listing_data()
    {
        QTest::addColumn<QString>("locked"); // relative to the listed folder
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("with_md5");
        QTest::addColumn<int>("status");
        QTest::newRow("folder that cannot be read") << "sub" << 0311 << false << 500;
        QTest::newRow("folder that cannot be entered") << "sub" << 0600 << false << 500;
        QTest::newRow("file that cannot be read, digests asked") << "sub/b.jpg" << 0200 << true << 500;
        // Without digests the file's content is not needed: its entry is complete.
        QTest::newRow("file that cannot be read, no digests") << "sub/b.jpg" << 0200 << false << 200;
    }
    void unreadable_parts_fail_the_listing()
    {
        QFETCH(QString, locked);
        QFETCH(int, mode);
        QFETCH(bool, with_md5);
        QFETCH(int, status);
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "A");
        server.put("uploads/ds/sub/b.jpg", "BB");
        QVERIFY(::chmod(QFile::encodeName(server.root()).constData(), 0755) == 0);
        if (::geteuid() == 0) {
            server.set_launcher({"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                 "--bounding-set=-dac_override,-dac_read_search"});
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString target = server.path("uploads/ds/" + locked);
        QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);
        const QUrl url(server.index_base() + "/uploads/ds/?t=json" + (with_md5 ? "&md5=true" : ""));
        const RawReply reply = raw_request("GET", url);
        ::chmod(QFile::encodeName(target).constData(), locked.endsWith(".jpg") ? 0644 : 0755);
        QCOMPARE(reply.status, status);
        if (status == 200)
            QCOMPARE(listed_paths(reply.body), QStringList({"/uploads/ds/a.jpg", "/uploads/ds/sub/b.jpg"}));
        else
            QVERIFY(!reply.body.contains("items"));

        // Readable again, the same request lists everything.
        const RawReply again = raw_request("GET", url);
        QCOMPARE(again.status, 200);
        QCOMPARE(listed_paths(again.body), QStringList({"/uploads/ds/a.jpg", "/uploads/ds/sub/b.jpg"}));
    }

    // An unchanged tree is answered with the answer of its last listing, not made anew.
    // Every change a client acts on must still show, listed as a first listing would list
    // it; some changes leave parts of a file's stamp as they were, and some are made where
    // no notice of the listed folders reports them.
    void changes_show_in_the_next_listing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("content of the same size, later time") << "rewrite";
        QTest::newRow("content replaced, same size and time") << "replace";
        QTest::newRow("content rewritten in place, same size, time put back") << "rewrite in place";
        QTest::newRow("size, same time") << "grow";
        QTest::newRow("time only") << "touch";
        QTest::newRow("file added") << "add";
        QTest::newRow("file removed") << "remove";
        QTest::newRow("file renamed") << "rename";
        QTest::newRow("folder renamed") << "rename folder";
        QTest::newRow("folder with a file added") << "add folder";
        QTest::newRow("folder removed") << "remove folder";
        QTest::newRow("listed folder replaced") << "replace listed";
        QTest::newRow("folder above the listed one replaced") << "replace above";
        QTest::newRow("file written through a link from outside the tree") << "outside link";
    }
    void changes_show_in_the_next_listing()
    {
        QFETCH(QString, change);
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "first");
        server.put("uploads/ds/sub/b.jpg", "BB");
        const QString a = server.path("uploads/ds/a.jpg");
        QVERIFY(set_mtime(a, 1600000000, 123456789));
        QTemporaryDir outside;
        const QString outside_file = outside.filePath("linked.jpg");
        if (change == "outside link") {
            QVERIFY(bw_test::write_file(outside_file, "linked"));
            QVERIFY(::link(QFile::encodeName(outside_file).constData(),
                           QFile::encodeName(server.path("uploads/ds/sub/linked.jpg")).constData()) == 0);
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QUrl url(server.index_base() + "/uploads/ds/?t=json&md5=true");
        const RawReply first = raw_request("GET", url);
        QCOMPARE(first.status, 200);
        const QMap<QString, QString> before = files_on_disk(server, "uploads/ds");
        QCOMPARE(listed_files(first.body), before);
        QCOMPARE(raw_request("GET", url).body, first.body);

        if (change == "rewrite") {
            server.put("uploads/ds/a.jpg", "fifth");
            QVERIFY(set_mtime(a, 1600000001, 123456789));
        } else if (change == "replace") {
            server.put("uploads/ds/.new", "fifth");
            QVERIFY(set_mtime(server.path("uploads/ds/.new"), 1600000000, 123456789));
            QVERIFY(::rename(QFile::encodeName(server.path("uploads/ds/.new")).constData(),
                             QFile::encodeName(a).constData()) == 0);
        } else if (change == "rewrite in place") {
            server.put("uploads/ds/a.jpg", "fifth");
            QVERIFY(set_mtime(a, 1600000000, 123456789));
        } else if (change == "grow") {
            server.put("uploads/ds/a.jpg", "first and more");
            QVERIFY(set_mtime(a, 1600000000, 123456789));
        } else if (change == "touch") {
            QVERIFY(set_mtime(a, 1600000002, 123456789));
        } else if (change == "add") {
            server.put("uploads/ds/sub/c.jpg", "CCC");
        } else if (change == "remove") {
            QVERIFY(QFile::remove(server.path("uploads/ds/sub/b.jpg")));
        } else if (change == "rename") {
            QVERIFY(QFile::rename(server.path("uploads/ds/sub/b.jpg"), server.path("uploads/ds/sub/c.jpg")));
        } else if (change == "rename folder") {
            QVERIFY(QDir().rename(server.path("uploads/ds/sub"), server.path("uploads/ds/other")));
        } else if (change == "add folder") {
            server.put("uploads/ds/new/c.jpg", "CCC");
        } else if (change == "remove folder") {
            QVERIFY(QDir(server.path("uploads/ds/sub")).removeRecursively());
        } else if (change == "replace listed") {
            QVERIFY(QDir().rename(server.path("uploads/ds"), server.path("uploads/old")));
            server.put("uploads/ds/a.jpg", "other");
        } else if (change == "replace above") {
            QVERIFY(QDir().rename(server.path("uploads"), server.path("old")));
            server.put("uploads/ds/a.jpg", "other");
        } else if (change == "outside link") {
            QVERIFY(bw_test::write_file(outside_file, "changed"));
        }
        const QMap<QString, QString> after = files_on_disk(server, "uploads/ds");
        QVERIFY(after != before);
        const RawReply next = raw_request("GET", url);
        QCOMPARE(next.status, 200);
        QCOMPARE(listed_files(next.body), after);
    }

    // A file can be changed through a name outside the tree (a hard link made there after
    // the listing, or a descriptor opened there before the file was linked in): no folder
    // of the tree hears of it. The change shows once the kept answer is older than the
    // server trusts one without a walk.
    void changes_through_names_outside_the_tree_show_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("written through a link made outside after the listing") << "link out";
        QTest::newRow("linked in while open outside, written through its descriptor") << "descriptor";
    }
    void changes_through_names_outside_the_tree_show()
    {
        QFETCH(QString, way);
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "first");
        server.put("uploads/ds/sub/b.jpg", "BB");
        // On the file system of the tree, so that links between the two can be made.
        QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/bw-outside-XXXXXX"));
        const QByteArray alias = QFile::encodeName(outside.filePath("alias.jpg"));
        int fd = -1;
        auto close_fd = qScopeGuard([&fd] {
            if (fd >= 0)
                ::close(fd);
        });
        if (way == "descriptor") {
            fd = ::open(alias.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(write_all(fd, "linked"));
            QVERIFY(::link(alias.constData(), QFile::encodeName(server.path("uploads/ds/sub/c.jpg")).constData()) == 0);
            QVERIFY(::unlink(alias.constData()) == 0);
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QUrl url(server.index_base() + "/uploads/ds/?t=json&md5=true");
        const RawReply first = raw_request("GET", url);
        QCOMPARE(first.status, 200);
        const QMap<QString, QString> before = files_on_disk(server, "uploads/ds");
        QCOMPARE(listed_files(first.body), before);
        QCOMPARE(raw_request("GET", url).body, first.body);

        if (way == "link out") {
            QVERIFY(::link(QFile::encodeName(server.path("uploads/ds/a.jpg")).constData(), alias.constData()) == 0);
            fd = ::open(alias.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            QVERIFY(write_all(fd, "changed through another name"));
            ::close(fd);
            fd = -1;
            QVERIFY(::unlink(alias.constData()) == 0);
        } else {
            QVERIFY(write_all(fd, " and changed through the descriptor"));
        }
        const QMap<QString, QString> after = files_on_disk(server, "uploads/ds");
        QVERIFY(after != before);
        QThread::msleep(KEPT_ANSWER_TRUSTED_MS + 500);
        const RawReply next = raw_request("GET", url);
        QCOMPARE(next.status, 200);
        QCOMPARE(listed_files(next.body), after);
    }

    // A folder mounted over one of the tree's, or unmounted again, changes what the tree
    // holds without a notice from its folders and without a new device number (a bind
    // mount of the same file system).
    void mounts_inside_the_tree_show_in_the_next_listing()
    {
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "A");
        server.put("uploads/ds/sub/b.jpg", "BB");
        QTemporaryDir other(QDir::tempPath() + QStringLiteral("/bw-mounted-XXXXXX"));
        QVERIFY(bw_test::write_file(other.filePath("c.jpg"), "CCC"));
        // The server gets a mount namespace of its own: what is mounted there is seen by
        // no other process, and goes when the server ends.
        server.set_launcher({"unshare", "--mount", "--propagation", "private"});
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto in_server_namespace = [&server](const QStringList& command) {
            return QProcess::execute(
                       "nsenter", QStringList{"--target", QString::number(server.pid()), "--mount", "--"} + command) ==
                   0;
        };
        const QUrl url(server.index_base() + "/uploads/ds/?t=json&md5=true");
        const QStringList unmounted = {"/uploads/ds/a.jpg", "/uploads/ds/sub/b.jpg"};
        QCOMPARE(listed_paths(raw_request("GET", url).body), unmounted);
        QCOMPARE(listed_paths(raw_request("GET", url).body), unmounted);

        if (!in_server_namespace({"mount", "--bind", other.path(), server.path("uploads/ds/sub")}))
            QSKIP("cannot mount here");
        QCOMPARE(listed_paths(raw_request("GET", url).body),
                 QStringList({"/uploads/ds/a.jpg", "/uploads/ds/sub/c.jpg"}));
        QVERIFY(in_server_namespace({"umount", server.path("uploads/ds/sub")}));
        QCOMPARE(listed_paths(raw_request("GET", url).body), unmounted);
    }

    // A file rewritten in place with its size and modification time as they were still has
    // a new change time, which nobody can put back: its digest is computed again.
    void info_follows_a_rewrite_that_puts_the_time_back()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "first");
        const QString a = server.path("uploads/ds/a.jpg");
        QVERIFY(set_mtime(a, 1600000000, 123456789));
        QVERIFY2(server.start(), qPrintable(server.error()));
        QCOMPARE(info_md5(server, "/uploads/ds/a.jpg"), bw_test::md5_hex("first"));
        server.put("uploads/ds/a.jpg", "fifth");
        QVERIFY(set_mtime(a, 1600000000, 123456789));
        QCOMPARE(info_md5(server, "/uploads/ds/a.jpg"), bw_test::md5_hex("fifth"));
    }

    // Digests kept by a server that did not record change times cannot tell such a
    // rewrite: they are computed again.
    void digests_kept_without_change_times_are_computed_again()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "first");
        const QString a = server.path("uploads/ds/a.jpg");
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(a).constData(), &st) == 0);
        // md5 size mtime_ns inode path, as such a server wrote it, for other content.
        QVERIFY(bw_test::write_file(server.digest_cache_file(),
                                    QStringLiteral("%1 %2 %3 %4 %5\n")
                                        .arg(bw_test::md5_hex("fifth"))
                                        .arg(qint64(st.st_size))
                                        .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
                                        .arg(quint64(st.st_ino))
                                        .arg(a)
                                        .toUtf8()));
        QVERIFY2(server.start(), qPrintable(server.error()));
        QCOMPARE(info_md5(server, "/uploads/ds/a.jpg"), bw_test::md5_hex("first"));
        const RawReply listing = raw_request("GET", QUrl(server.index_base() + "/uploads/ds/?t=json&md5=true"));
        QCOMPARE(listing.status, 200);
        QCOMPARE(listed_files(listing.body), files_on_disk(server, "uploads/ds"));
    }

    // A walk that fails answers its failure, even when the answer of an earlier listing of
    // the same folder is at hand.
    void failed_walk_after_a_good_one_fails_the_listing()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "A");
        server.put("uploads/ds/sub/b.jpg", "BB");
        if (::geteuid() == 0) {
            server.set_launcher({"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                 "--bounding-set=-dac_override,-dac_read_search"});
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QUrl url(server.index_base() + "/uploads/ds/?t=json&md5=true");
        QCOMPARE(raw_request("GET", url).status, 200);
        const QByteArray sub = QFile::encodeName(server.path("uploads/ds/sub"));
        QVERIFY(::chmod(sub.constData(), 0) == 0);
        const RawReply reply = raw_request("GET", url);
        ::chmod(sub.constData(), 0755);
        QCOMPARE(reply.status, 500);
        QVERIFY(!reply.body.contains("items"));
    }

    // The digests of deleted files leave the cache, and its file, with the next listing of
    // a folder they were in; those of files outside that folder stay.
    void digests_of_deleted_files_are_dropped()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/keep/a.jpg", "A");
        server.put("uploads/ds/gone/b.jpg", "BB");
        server.put("uploads/other/c.jpg", "CCC");
        QVERIFY2(server.start(), qPrintable(server.error()));
        auto cached = [&server](const char* item_path) {
            return bw_test::read_file(server.digest_cache_file())
                .contains(QFile::encodeName(server.root()) + item_path + '\n');
        };
        QCOMPARE(raw_request("GET", QUrl(server.index_base() + "/uploads/?t=json&md5=true")).status, 200);
        QVERIFY(cached("/uploads/ds/keep/a.jpg"));
        QVERIFY(cached("/uploads/ds/gone/b.jpg"));
        QVERIFY(cached("/uploads/other/c.jpg"));

        QVERIFY(QFile::remove(server.path("uploads/ds/gone/b.jpg")));
        QCOMPARE(raw_request("GET", QUrl(server.index_base() + "/uploads/ds/?t=json&md5=true")).status, 200);
        QVERIFY(cached("/uploads/ds/keep/a.jpg"));
        QVERIFY(!cached("/uploads/ds/gone/b.jpg"));
        QVERIFY(cached("/uploads/other/c.jpg"));
    }

    // Out of file descriptors (idle connections hold them), the walk cannot open a folder.
    void running_out_of_file_descriptors_fails_the_listing()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "A");
        server.put("uploads/ds/sub/b.jpg", "BB");
        QVERIFY2(server.start({"--threads", "64"}), qPrintable(server.error()));
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<RawConnection>());
            QVERIFY(idle.back()->open(server.index_base(), false));
        }
        // Wait until the server holds them all, then leave room for one more connection
        // only: the listing's own.
        int count = 0;
        for (int i = 0; i < 50; ++i) {
            QThread::msleep(50);
            const int now = open_descriptors(server.pid());
            if (now == count && i > 5)
                break;
            count = now;
        }
        const QString limit = QString::number(count + 1);
        QCOMPARE(
            QProcess::execute("prlimit", {"--pid", QString::number(server.pid()), "--nofile=" + limit + ":" + limit}),
            0);
        const RawReply reply = raw_request("GET", QUrl(server.index_base() + "/uploads/ds/?t=json&md5=true"));
        QCOMPARE(reply.status, 500);
        QVERIFY(!reply.body.contains("items"));
    }

    // As run by hand: a low descriptor limit and many idle connections. Whatever the
    // server manages, it never answers a listing that leaves files out. The limit leaves
    // the same room over what the idle server holds wherever the test runs: a server
    // started by a test runner holds the descriptors the runner left open too.
    void low_descriptor_limit_never_answers_a_partial_listing()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "A");
        server.put("uploads/ds/sub/b.jpg", "BB");
        QVERIFY2(server.start({"--threads", "64"}), qPrintable(server.error()));
        const QString limit = QString::number(open_descriptors(server.pid()) + 39);
        QCOMPARE(
            QProcess::execute("prlimit", {"--pid", QString::number(server.pid()), "--nofile=" + limit + ":" + limit}),
            0);
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 36; ++i) {
            idle.push_back(std::make_unique<RawConnection>());
            idle.back()->open(server.index_base(), false, QHostAddress(), 2000);
        }
        QThread::msleep(300);
        const RawReply reply = raw_request("GET", QUrl(server.index_base() + "/uploads/ds/?t=json&md5=true"));
        QVERIFY2(reply.status == 500 || reply.status == 200, qPrintable(QString::number(reply.status)));
        if (reply.status == 200)
            QCOMPARE(listed_paths(reply.body), QStringList({"/uploads/ds/a.jpg", "/uploads/ds/sub/b.jpg"}));
    }

    // Digests are kept across a restart: an unchanged file is not read again (here it could
    // not be), and a changed one is. A change of mode is a change of the file too, so the
    // file is made unreadable before the first listing, by a server that reads through
    // permissions, and the second server runs without that power.
    void digests_survive_a_restart()
    {
        if (::geteuid() != 0)
            QSKIP("only root can read a file that the next server cannot, without changing it");
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "first");
        const QByteArray file = QFile::encodeName(server.path("uploads/ds/a.jpg"));
        QVERIFY(::chmod(file.constData(), 0) == 0);
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QUrl url(server.index_base() + "/uploads/ds/?t=json&md5=true");
        auto listed_md5 = [&url] {
            const RawReply reply = raw_request("GET", url);
            const QJsonArray items = QJsonDocument::fromJson(reply.body).object().value("items").toArray();
            return reply.status == 200 && items.size() == 1 ? items.first().toObject().value("md5").toString()
                                                            : QStringLiteral("status %1").arg(reply.status);
        };
        QCOMPARE(listed_md5(), bw_test::md5_hex("first"));
        server.set_launcher(
            {"setpriv", "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search"});
        QVERIFY2(server.restart_on_same_ports(), qPrintable(server.error()));
        QCOMPARE(listed_md5(), bw_test::md5_hex("first"));
        QVERIFY(::chmod(file.constData(), 0644) == 0);
        server.put("uploads/ds/a.jpg", "second, longer");
        QCOMPARE(listed_md5(), bw_test::md5_hex("second, longer"));
    }

    // A name that is not UTF-8 cannot travel in the JSON listing as itself; it is left
    // out, and every name that is listed can be downloaded.
    void names_that_are_not_utf8_are_left_out()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/good.jpg", "G");
        server.put(QString::fromUtf8("uploads/ds/gr\u00fc\u00df/\u00e9t\u00e9.jpg"), "U");
        QByteArrayList made;
        QVERIFY(put_raw(server.path("uploads"), "ds", "bad\xff.jpg", &made));
        QVERIFY(put_raw(server.path("uploads"), "ds", "half\xc3.jpg", &made));
        QVERIFY(put_raw(server.path("uploads/ds"), "folder\xfe", "inside.jpg", &made));
        QVERIFY(put_raw(server.path("uploads/ds"), "overlong\xc0\xaf", "inside.jpg", &made));
        auto remove_made = qScopeGuard([&made] {
            for (const QByteArray& path : made)
                ::remove(path.constData());
        });
        QVERIFY2(server.start(), qPrintable(server.error()));
        const RawReply reply = raw_request("GET", QUrl(server.index_base() + "/uploads/ds/?t=json&md5=true"));
        QCOMPARE(reply.status, 200);
        const QStringList paths = listed_paths(reply.body);
        QCOMPARE(paths, QStringList({"/uploads/ds/good.jpg",
                                     QString::fromUtf8("/uploads/ds/gr\u00fc\u00df/\u00e9t\u00e9.jpg")}));
        for (const QString& path : paths) {
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
            QCOMPARE(raw_request("GET", QUrl::fromEncoded((server.download_base() + encoded).toLatin1())).status, 200);
        }
    }
};

BW_TEST_MAIN(TestServerListing)
#include "test_server_listing.moc"

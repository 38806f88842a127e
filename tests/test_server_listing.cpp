// Listings of boxwright-dataset-server that a client may act on. A full sync deletes every
// local file the listing does not name, so a listing is either whole or refused.

#include "support/test_main.h"

#include "support/dataset_server_fixture.h"
#include "support/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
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

int open_descriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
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
    // server manages, it never answers a listing that leaves files out.
    void low_descriptor_limit_never_answers_a_partial_listing()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "A");
        server.put("uploads/ds/sub/b.jpg", "BB");
        server.set_launcher({"prlimit", "--nofile=48:48"});
        QVERIFY2(server.start({"--threads", "64"}), qPrintable(server.error()));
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
    // not be), and a changed one is.
    void digests_survive_a_restart()
    {
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "first");
        if (::geteuid() == 0) {
            server.set_launcher({"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                 "--bounding-set=-dac_override,-dac_read_search"});
        }
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QUrl url(server.index_base() + "/uploads/ds/?t=json&md5=true");
        auto listed_md5 = [&url] {
            const RawReply reply = raw_request("GET", url);
            const QJsonArray items = QJsonDocument::fromJson(reply.body).object().value("items").toArray();
            return reply.status == 200 && items.size() == 1 ? items.first().toObject().value("md5").toString()
                                                            : QStringLiteral("status %1").arg(reply.status);
        };
        QCOMPARE(listed_md5(), bw_test::md5_hex("first"));
        QVERIFY2(server.restart_on_same_ports(), qPrintable(server.error()));
        const QByteArray file = QFile::encodeName(server.path("uploads/ds/a.jpg"));
        QVERIFY(::chmod(file.constData(), 0) == 0);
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

// The dataset server answers a listing again without walking the tree when the folder
// watch vouches that nothing changed. A change it does not report would make the server
// send an old listing, and a client deletes its copies of files a listing leaves out.

#include "support/test_main.h"

#include "support/file_helpers.h"
#include "tree_watch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QScopeGuard>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open folder, closed again at the end of the scope.
struct OpenDir {
    explicit OpenDir(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~OpenDir()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;
    int fd;
};

// A cover of `folders`, as a walk that watched each of them would make it.
bool cover_folders(TreeWatch& watch, const QStringList& folders, TreeWatch::Cover* cover)
{
    cover->since = watch.now();
    cover->whole = true;
    for (const QString& folder : folders) {
        OpenDir dir(folder);
        TreeWatch::Watch w;
        if (dir.fd < 0 || !watch.watch(dir.fd, &w))
            return false;
        cover->watches.push_back(w);
    }
    return true;
}

} // namespace

class TestServerTreeWatch : public QObject {
    Q_OBJECT

private slots:
    void changes_end_what_a_cover_vouches_for_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("a file read") << "read" << true;
        QTest::newRow("a file outside the watched folders added") << "outside" << true;
        QTest::newRow("file added") << "add" << false;
        QTest::newRow("file written") << "write" << false;
        QTest::newRow("file times set") << "touch" << false;
        QTest::newRow("file removed") << "remove" << false;
        QTest::newRow("file renamed") << "rename" << false;
        QTest::newRow("file in a subfolder added") << "add below" << false;
        QTest::newRow("subfolder made unreadable") << "chmod" << false;
        QTest::newRow("subfolder removed") << "remove folder" << false;
        QTest::newRow("subfolder removed, another made in its place") << "replace folder" << false;
    }
    void changes_end_what_a_cover_vouches_for()
    {
        QFETCH(QString, change);
        QFETCH(bool, unchanged);
        QTemporaryDir tmp;
        const QString top = tmp.filePath("top"), sub = tmp.filePath("top/sub");
        QVERIFY(bw_test::write_file(top + "/a.jpg", "A"));
        QVERIFY(bw_test::write_file(sub + "/b.jpg", "B"));
        QVERIFY(QDir().mkpath(tmp.filePath("elsewhere")));

        TreeWatch watch;
        QVERIFY(watch.usable());
        TreeWatch::Cover cover;
        QVERIFY(cover_folders(watch, {top, sub}, &cover));
        QVERIFY(watch.unchanged(cover));

        if (change == "read") {
            QCOMPARE(bw_test::read_file(top + "/a.jpg"), QByteArray("A"));
        } else if (change == "outside") {
            QVERIFY(bw_test::write_file(tmp.filePath("elsewhere/c.jpg"), "C"));
        } else if (change == "add") {
            QVERIFY(bw_test::write_file(top + "/c.jpg", "C"));
        } else if (change == "write") {
            QVERIFY(bw_test::write_file(sub + "/b.jpg", "b"));
        } else if (change == "touch") {
            const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(top + "/a.jpg").constData(), times, 0) == 0);
        } else if (change == "remove") {
            QVERIFY(QFile::remove(sub + "/b.jpg"));
        } else if (change == "rename") {
            QVERIFY(QFile::rename(top + "/a.jpg", top + "/c.jpg"));
        } else if (change == "add below") {
            QVERIFY(bw_test::write_file(sub + "/deeper/c.jpg", "C"));
        } else if (change == "chmod") {
            QVERIFY(::chmod(QFile::encodeName(sub).constData(), 0700) == 0);
        } else if (change == "remove folder") {
            QVERIFY(QDir(sub).removeRecursively());
        } else if (change == "replace folder") {
            QVERIFY(QDir(sub).removeRecursively());
            QVERIFY(bw_test::write_file(sub + "/b.jpg", "B"));
        }
        QCOMPARE(watch.unchanged(cover), unchanged);
        // A cover that begins after the change vouches for the tree as it is now (when its
        // folders are watched again).
        if (change != "remove folder") {
            TreeWatch::Cover later;
            QVERIFY(cover_folders(watch, {top, sub}, &later));
            QVERIFY(watch.unchanged(later));
        }
    }

    // A folder mounted over a watched one, or unmounted from it, changes what the tree holds
    // without a notice from any folder, and on the same file system, with the same device.
    void mounts_end_what_a_cover_vouches_for()
    {
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        // A private mount namespace of this test's own: nothing mounted here is seen outside.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP("no mount namespace of its own here");
        QTemporaryDir tmp;
        const QString top = tmp.filePath("top"), sub = tmp.filePath("top/sub"), other = tmp.filePath("other");
        QVERIFY(bw_test::write_file(sub + "/b.jpg", "B"));
        QVERIFY(bw_test::write_file(other + "/c.jpg", "C"));
        const QByteArray sub_path = QFile::encodeName(sub);

        TreeWatch watch;
        TreeWatch::Cover cover;
        QVERIFY(cover_folders(watch, {top, sub}, &cover));
        QVERIFY(watch.unchanged(cover));
        QVERIFY(::mount(QFile::encodeName(other).constData(), sub_path.constData(), nullptr, MS_BIND, nullptr) == 0);
        auto unmount = qScopeGuard([&sub_path] { ::umount2(sub_path.constData(), MNT_DETACH); });
        QVERIFY(!watch.unchanged(cover));

        TreeWatch::Cover mounted;
        QVERIFY(cover_folders(watch, {top, sub}, &mounted));
        QVERIFY(watch.unchanged(mounted));
        QVERIFY(::umount2(sub_path.constData(), 0) == 0);
        unmount.dismiss();
        QVERIFY(!watch.unchanged(mounted));
    }

    // A folder that could not be watched leaves the cover unable to vouch for anything.
    void a_cover_with_a_gap_vouches_for_nothing()
    {
        QTemporaryDir tmp;
        TreeWatch watch;
        TreeWatch::Cover cover;
        QVERIFY(cover_folders(watch, {tmp.path()}, &cover));
        cover.whole = false;
        QVERIFY(!watch.unchanged(cover));
    }
};

BW_TEST_MAIN(TestServerTreeWatch)
#include "test_server_tree_watch.moc"

#include "support/test_main.h"
#include "support/file_helpers.h"

#include "formats/format_errors.h"
#include "formats/format_io.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

// Every annotation file is replaced whole or not at all, whether each file is flushed to
// disk on its own (the window) or the caller makes a whole batch durable at the end (the
// converter).
class TestFormatsFileWrites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { set_flush_each_file(true); }

    void a_failed_write_leaves_the_old_file_whole_data()
    {
        QTest::addColumn<bool>("flush_each");
        QTest::newRow("each file flushed") << true;
        QTest::newRow("flushed at the end") << false;
    }
    void a_failed_write_leaves_the_old_file_whole()
    {
        QFETCH(bool, flush_each);
        set_flush_each_file(flush_each);
        QTemporaryDir dir;
        const QString path = dir.filePath("a.xml");
        write_file_atomically(path, "old content");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

        // A file size limit cuts the write short, as a full disk would.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit small = before;
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool thrown = false;
        try {
            write_file_atomically(path, QByteArray(100000, 'x'));
        } catch (const FormatError&) {
            thrown = true;
        }
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);
        QVERIFY(thrown);
        QCOMPARE(bw_test::read_file(path), QByteArray("old content"));
        QCOMPARE(bw_test::entries_of(dir.path()), QStringList({"a.xml"}));

        // One that fits replaces it, keeping its permissions.
        write_file_atomically(path, QByteArray(100000, 'y'));
        QCOMPARE(bw_test::read_file(path), QByteArray(100000, 'y'));
        const QFile::Permissions user = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        QCOMPARE(QFile::permissions(path) & ~user, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QCOMPARE(bw_test::entries_of(dir.path()), QStringList({"a.xml"}));
    }
};

BW_TEST_MAIN(TestFormatsFileWrites)
#include "test_formats_file_writes.moc"

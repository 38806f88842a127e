/*
 * Checks the recent files list on its own: the order after a series of adds, the limit on its
 * length, and the round trip through the settings. The paths are plain text and no such files are
 * created, so the tests depend only on the list and the settings store.
 */
#include "support/test_main.h"

#include "workspace/recent_files.h"
#include "workspace/settings.h"
#include "workspace/settings_keys.h"

// The list behind File > Open Recent, without a window.
class TestRecentFiles : public QObject {
    Q_OBJECT

    // "/i/<from>.png" ... "/i/<to>.png", counting up or down.
    static QStringList numbered(int from, int to)
    {
        // Both ends are included, and the loop stops one step past "to": numbered(8, 2) gives
        // seven paths, and equal ends give one.
        QStringList out;
        const int step = from <= to ? 1 : -1;
        for (int i = from; i != to + step; i += step)
            out.append(QString("/i/%1.png").arg(i));
        return out;
    }

private Q_SLOTS:
    void latest_first_each_once_capped_data()
    {
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("latest first") << QStringList{"/a", "/b", "/c"} << QStringList{"/c", "/b", "/a"};
        QTest::newRow("reopened moves to the front, no copy")
            << QStringList{"/a", "/b", "/c", "/a"} << QStringList{"/a", "/c", "/b"};
        // Eight adds leave seven entries: 8 down to 2, with 1 dropped.
        QTest::newRow("the oldest goes past the cap") << numbered(1, 8) << numbered(8, 2);
        // A full list that reopens one of its own loses nothing.
        QTest::newRow("full list, reopened")
            << numbered(1, 7) + QStringList{"/i/1.png"} << QStringList{"/i/1.png"} + numbered(7, 2);
    }

    // Adds the paths one at a time, since order, duplicates and the limit are all settled during
    // add().
    void latest_first_each_once_capped()
    {
        QFETCH(QStringList, opened);
        QFETCH(QStringList, expected);
        RecentFiles recent;
        for (const QString& path : opened)
            recent.add(path);
        QCOMPARE(recent.paths(), expected);
    }

    void kept_in_the_settings()
    {
        Settings settings;
        RecentFiles written;
        written.add("/a.png");
        written.add("/b.png");
        written.store(settings);
        // The stored list is newest first, so load() has to keep that order rather than add the
        // paths again one by one, which would reverse them.
        QCOMPARE(settings.get(SETTING_RECENT_FILES).toStringList(), (QStringList{"/b.png", "/a.png"}));

        RecentFiles read;
        read.load(settings);
        QCOMPARE(read.paths(), written.paths());
        // An empty stored list leaves the list as it is.
        settings.set(SETTING_RECENT_FILES, QStringList());
        read.load(settings);
        QCOMPARE(read.paths(), written.paths());
    }
};

BW_TEST_MAIN(TestRecentFiles)
#include "test_recent_files.moc"

/*
 * Checks that Settings keeps its values through a save and a load, and that neither the values in
 * memory nor the file on disk are harmed when one of them fails. Usually one Settings object
 * writes the file and a second one reads it, so what is compared has really passed through the
 * disk. ResumePoints works on top of a Settings object and reaches the file only when that object
 * is saved. The tests share a single file in the test's home folder, which is removed before each
 * of them.
 */
#include "support/test_main.h"

#include "formats/label_file_format.h"
#include "workspace/resume_points.h"
#include "workspace/settings.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSize>

#include <csignal>
#include <sys/resource.h>

class TestSettings : public QObject {
    Q_OBJECT

private:
    // Has to be the path that Settings itself uses, which the first test checks. Otherwise the
    // damaged files written below would never be loaded.
    static QString settings_file() { return QDir(bw_test::home_dir()).filePath(".BoxwrightSettings.pkl"); }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, but after the data function. Files
    // that a data function saves to build its rows are therefore gone when the rows run.
    void init() { QFile::remove(settings_file()); }

    void every_value_kind_survives_a_round_trip()
    {
        Settings out;
        QCOMPARE(out.path(), settings_file());
        out.set("text", QString::fromUtf8("Grüße 猫"));
        out.set("empty", QString(""));
        out.set("flag", true);
        out.set("list", QStringList{"a.png", "b c.png"});
        out.set("size", QSize(640, 480));
        out.set("point", QPoint(-12, 34));
        // The length is given because the first byte is zero: read as a C string, the array would
        // be empty.
        out.set("bytes", QByteArray("\x00\x01\xff", 3));
        out.set("color", QColor(10, 20, 30, 40));
        out.set("format", QVariant::fromValue(LabelFileFormat::CREATE_ML));
        out.set("nothing", QVariant());
        QVERIFY(out.save());

        Settings in;
        QVERIFY(in.load());
        QCOMPARE(in.data().size(), out.data().size());
        // The type is compared as well as the value, so an empty string that came back as a null
        // value would not pass. Equal sizes, and `at` throwing for an absent key, make sure that
        // both hold the same keys.
        for (const QString& key : out.data().keys()) {
            QCOMPARE(in.at(key).userType(), out.at(key).userType());
            QCOMPARE(in.at(key), out.at(key));
        }
        QCOMPARE(in.get("format").value<LabelFileFormat>(), LabelFileFormat::CREATE_ML);
        QCOMPARE(in.get("color").value<QColor>().alpha(), 40);
    }

    // The image last on per folder survives the file, newest folder first, and the list
    // stops at the last MAX_FOLDERS folders. A file written before resume points existed
    // loads and has none.
    void resume_points_are_bounded_and_kept()
    {
        // Stands for a file from before resume points: it holds a value but no "resume/images"
        // entry.
        Settings old_file;
        old_file.set("savedir", QString("/data/ann"));
        QVERIFY(old_file.save());
        Settings out;
        QVERIFY(out.load());
        ResumePoints resume(out);
        QVERIFY(resume.image_for("/data/f0").isNull());
        // Five folders more than fit, so f0 to f4 are pushed out by the later ones.
        const int folders = ResumePoints::MAX_FOLDERS + 5;
        for (int i = 0; i < folders; ++i)
            resume.remember(QString("/data/f%1").arg(i), QString("/data/f%1/first.png").arg(i));
        resume.remember("/data/f7", "/data/f7/later.png"); // again: newest, not twice
        QVERIFY(out.save());

        Settings in;
        QVERIFY(in.load());
        QCOMPARE(in.get("savedir").toString(), QString("/data/ann"));
        // Each entry is a list of two strings, the folder and its image, with the newest entry
        // first.
        const QVariantList kept = in.get("resume/images").toList();
        QCOMPARE(kept.size(), ResumePoints::MAX_FOLDERS);
        QCOMPARE(kept.first().toStringList(), QStringList({"/data/f7", "/data/f7/later.png"}));
        ResumePoints back(in);
        QCOMPARE(back.image_for("/data/f7"), QString("/data/f7/later.png"));
        QCOMPARE(back.image_for(QString("/data/f%1").arg(folders - 1)),
                 QString("/data/f%1/first.png").arg(folders - 1));
        QVERIFY(back.image_for("/data/f0").isNull()); // the oldest fell off
    }

    // A key that is set to a null value counts as present: `get` returns the null and not the
    // default 7. `at` has no default to fall back on and throws for an absent key.
    void get_prefers_presence_over_default()
    {
        Settings s;
        QCOMPARE(s.get("absent", 7).toInt(), 7);
        s.set("nothing", QVariant());
        QVERIFY(s.get("nothing", 7).isNull());
        QVERIFY_EXCEPTION_THROWN(s.at("absent"), std::out_of_range);
    }

    // With no file there, `load` returns false and leaves the values already set untouched.
    void missing_file_is_not_a_failure()
    {
        Settings s;
        s.set("kept", 1);
        QVERIFY(!s.load());
        QCOMPARE(s.get("kept").toInt(), 1);
    }

    void unreadable_file_keeps_defaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("foreign") << QByteArray("\x80\x04\x95 not our settings at all");
        QByteArray truncated;
        {
            // A real file that lacks its last five bytes: it starts out valid, so the damage shows
            // only towards the end.
            Settings full;
            full.set("window/size", QSize(800, 600));
            full.set("recentFiles", QStringList{"/a/b.png", "/c/d.png"});
            QVERIFY(full.save());
            QFile f(settings_file());
            QVERIFY(f.open(QIODevice::ReadOnly));
            truncated = f.readAll();
            truncated.chop(5);
        }
        QTest::newRow("truncated") << truncated;
        QByteArray wrong_format;
        {
            // A single value is saved so that it comes last in the file. Changing one byte keeps
            // the layout intact, and only the value itself is unknown.
            Settings full;
            full.set("labelFileFormat", QVariant::fromValue(LabelFileFormat::YOLO));
            QVERIFY(full.save());
            QFile f(settings_file());
            QVERIFY(f.open(QIODevice::ReadOnly));
            wrong_format = f.readAll();
            // The format value is the last four bytes: make it one no release ever wrote.
            wrong_format[wrong_format.size() - 1] = char(9);
        }
        QTest::newRow("unknown format value") << wrong_format;
    }
    void unreadable_file_keeps_defaults()
    {
        QFETCH(QByteArray, content);
        QFile f(settings_file());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing writes out what QFile still buffers, before `load` opens the same path.
        f.close();

        Settings s;
        s.set("before", 1);
        QVERIFY(!s.load());
        // Exactly one value means that nothing from the part of the file that was still readable
        // got in.
        QCOMPARE(s.data().size(), 1);
        QCOMPARE(s.get("before").toInt(), 1);
    }

    void short_write_keeps_the_previous_file()
    {
        Settings first;
        first.set("window/size", QSize(800, 600));
        QVERIFY(first.save());
        QFile before_file(settings_file());
        QVERIFY(before_file.open(QIODevice::ReadOnly));
        const QByteArray before = before_file.readAll();
        before_file.close();

        // A full disk, as the file size limit makes it: writes stop after 64 bytes.
        Settings second;
        // 200 strings of 40 characters are at least 8000 bytes, far more than the 64 the limit
        // lets through.
        QStringList many;
        for (int i = 0; i < 200; ++i)
            many.append(QString(40, QChar('x')));
        second.set("recentFiles", many);
        struct rlimit saved { };
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that `save` can report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered, since a process without privileges could not raise the
        // hard one again.
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        const bool saved_ok = second.save();
        // The limit is restored before any check, because a failing QVERIFY returns at once and
        // would leave it in force for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &saved);

        QVERIFY(!saved_ok);
        QFile after(settings_file());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), before);
    }

    // After `reset` the same object refuses to save: `save` returns false and the deleted file
    // does not come back.
    void reset_deletes_the_file_and_disables_saving()
    {
        Settings s;
        s.set("advanced", true);
        QVERIFY(s.save());
        QVERIFY(QFile::exists(settings_file()));
        s.reset();
        QVERIFY(!QFile::exists(settings_file()));
        QVERIFY(s.data().isEmpty());
        QVERIFY(!s.save());
        QVERIFY(!QFile::exists(settings_file()));
        QCOMPARE(s.get("advanced", false).toBool(), false);
    }
};

BW_TEST_MAIN(TestSettings)
#include "test_settings.moc"

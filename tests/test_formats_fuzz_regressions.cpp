/*
 * Turns stored inputs into rows, one per file, and hands the bytes of each to the check for the
 * folder it came from. A check gets a new temporary folder to work in and answers with text: empty
 * is a pass, anything else is the failure message.
 */
#include "support/test_main.h"

#include "../fuzz/fuzz_checks.h"

#include <QDirIterator>
#include <QTemporaryDir>

// Replays every input kept from fuzzing the readers (tests/fixtures/formats/fuzz/<reader>)
// through the same checks the fuzz targets run.
class TestFormatsFuzzRegressions : public QObject {
    Q_OBJECT

private slots:
    void replay_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("path");
        int count = 0;
        for (const char* reader : {"voc", "yolo", "createml", "coco"}) {
            QDirIterator it(QStringLiteral(BW_FIXTURES_DIR "/formats/fuzz/") + QLatin1String(reader), QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(reader), it.fileName())))
                    << QString::fromLatin1(reader) << path;
                ++count;
            }
        }
        // The count spans the four folders together, so a single empty folder still passes.
        QVERIFY2(count > 0, "the kept fuzz inputs are missing");
    }
    void replay()
    {
        QFETCH(QString, reader);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        QTemporaryDir work;
        QString problem;
        // The names are those listed in replay_data. CreateML takes the final else, so a reader
        // added to that list needs a branch of its own here.
        if (reader == "voc")
            problem = fuzz_checks::check_voc(input, work.path());
        else if (reader == "yolo")
            problem = fuzz_checks::check_yolo(input, work.path());
        else if (reader == "coco")
            problem = fuzz_checks::check_coco(input, work.path());
        else
            problem = fuzz_checks::check_createml(input, work.path());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

BW_TEST_MAIN(TestFormatsFuzzRegressions)
#include "test_formats_fuzz_regressions.moc"

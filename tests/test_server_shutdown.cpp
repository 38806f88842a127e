// boxwright-dataset-server told to stop by a signal while it is busy: it ends by itself with
// status 0, after finishing the answers under way. In the ThreadSanitizer build the server
// runs instrumented and halts with another status at its first report, so this is also
// where a race between stopping and the threads still serving shows.

#include "support/test_main.h"

#include "support/dataset_server_fixture.h"

#include <csignal>
#include <memory>
#include <vector>

namespace {

QByteArray get(const QByteArray& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

} // namespace

class TestServerShutdown : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error)); }

    void stops_cleanly_on_a_signal_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stops_cleanly_on_a_signal()
    {
        QFETCH(int, signal_number);
        DatasetServerFixture server;
        for (int i = 0; i < 50; ++i)
            server.put(QString("uploads/ds/%1.jpg").arg(i), QByteArray(4096, char('a' + i % 26)));
        QVERIFY2(server.start(DatasetServerFixture::fault_stall("download", "held")), qPrintable(server.error()));

        // A request the server holds until it stops, a connection kept alive after its
        // answer, one that never starts its handshake, and requests on the other servers
        // (listings with digests still to compute) whose answers may still be under way.
        RawConnection held;
        QVERIFY(held.open(server.download_base()));
        QVERIFY(held.send(get("/uploads/ds/held.jpg")));
        RawConnection kept;
        QVERIFY(kept.open(server.download_base()));
        QVERIFY(kept.send(get("/uploads/ds/1.jpg")));
        QCOMPARE(RawConnection::status_of(kept.read_answer()), 200);
        RawConnection silent;
        QVERIFY(silent.open(server.index_base(), false));
        std::vector<std::unique_ptr<RawConnection>> listings;
        for (const QString& base : {server.index_base(), server.index_base(), server.upload_base()}) {
            listings.push_back(std::make_unique<RawConnection>());
            QVERIFY(listings.back()->open(base));
            QVERIFY(listings.back()->send(get("/uploads/ds/?t=json&md5=true")));
        }

        QString log;
        const int status = server.stop_with_signal(signal_number, &log);
        QVERIFY2(status == 0, qPrintable(QString("exit status %1\n%2").arg(status).arg(log)));
        QVERIFY2(!log.contains("ThreadSanitizer"), qPrintable(log));
        // The held request was answered before the end, not cut off.
        QCOMPARE(RawConnection::status_of(held.read_until_closed()), 503);
        QVERIFY(kept.closed());
    }
};

BW_TEST_MAIN(TestServerShutdown)
#include "test_server_shutdown.moc"

// Connections that send nothing, or send slowly, must not keep boxwright-dataset-server
// from answering everyone else.

#include "support/test_main.h"

#include "support/dataset_server_fixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <memory>
#include <vector>

namespace {

const QHostAddress IDLER(QStringLiteral("127.0.0.2"));
const QByteArray ORIGINAL = "the stored label file\n";
const QString STORED = "uploads/ds/labels/a.txt";

std::vector<std::unique_ptr<RawConnection>> open_idle(const QString& base, int count, const QHostAddress& from)
{
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < count; ++i) {
        idle.push_back(std::make_unique<RawConnection>());
        idle.back()->open(base, false, from, 2000);
    }
    return idle;
}

QByteArray get(const QByteArray& path, const QByteArray& extra_headers = QByteArray())
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

// The answers one after the other in `bytes`, each as its status, followed by its body when
// the status is 200 ("200 A", "404").
QStringList split_answers(QByteArray bytes)
{
    QStringList answers;
    for (;;) {
        const int end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        qint64 length = 0;
        for (const QByteArray& line : bytes.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        const int status = RawConnection::status_of(bytes);
        const QByteArray body = bytes.mid(end + 4, int(length));
        answers << (status == 200 ? QString("200 %1").arg(QString::fromUtf8(body)) : QString::number(status));
        bytes = bytes.mid(end + 4 + int(length));
    }
    if (!bytes.isEmpty())
        answers << "rest: " + QString::fromUtf8(bytes);
    return answers;
}

} // namespace

class TestServerConnections : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error)); }

    // Clients at another address hold connections open without a byte sent; a listing
    // still answers, whether the server keeps them or turns most of them away.
    void listing_answers_while_idle_connections_are_held_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("threads to spare") << QStringList{"--threads", "256"};
        QTest::newRow("few threads, few connections per address")
            << QStringList{"--threads", "16", "--max-connections-per-address", "8"};
    }
    void listing_answers_while_idle_connections_are_held()
    {
        QFETCH(QStringList, options);
        DatasetServerFixture server;
        server.put("uploads/ds/a.jpg", "A");
        QVERIFY2(server.start(options), qPrintable(server.error()));
        const auto idle = open_idle(server.index_base(), 40, IDLER);
        QThread::msleep(300);
        QElapsedTimer clock;
        clock.start();
        const RawReply reply = raw_request("GET", QUrl(server.index_base() + "/uploads/ds/?t=json&md5=true"), {},
                                           60000);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("a.jpg"));
        // Far below the 30 s that the idle connections would hold their threads for.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }

    void connections_beyond_the_cap_of_an_address_are_closed()
    {
        DatasetServerFixture server;
        QVERIFY2(server.start({"--max-connections-per-address", "4"}), qPrintable(server.error()));
        const auto held = open_idle(server.index_base(), 4, IDLER);
        QThread::msleep(300);
        RawConnection extra;
        QVERIFY(extra.open(server.index_base(), false, IDLER));
        extra.read_until_closed(5000);
        QVERIFY(extra.closed());
        for (const auto& connection : held)
            QVERIFY(!connection->closed());
        // Another address is not affected.
        RawConnection other;
        QVERIFY(other.open(server.index_base(), true));
    }

    // Requests sent together in one write (pipelined) arrive in one TLS record, and are
    // all answered, in order; a request refused with the end of its connection leaves
    // what follows it unread, since that may be the rest of its own body.
    void pipelined_requests_are_answered_in_order_data()
    {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<QStringList>("answers");
        const QByteArray last = "Connection: close\r\n";
        QTest::newRow("three downloads") << get("/uploads/ds/a.txt") + get("/uploads/ds/b.txt") +
                                                get("/uploads/ds/c.txt", last)
                                         << QStringList{"200 A", "200 B", "200 C"};
        QTest::newRow("a missing file between")
            << get("/uploads/ds/a.txt") + get("/uploads/ds/none.txt") + get("/uploads/ds/c.txt", last)
            << QStringList{"200 A", "404", "200 C"};
        QTest::newRow("a refused request ends the connection")
            << get("/uploads/ds/a.txt") + get("/uploads/ds/b.txt", "Content-Length: 52\r\n") +
                   get("/uploads/ds/c.txt", last)
            << QStringList{"200 A", "400"};
    }
    void pipelined_requests_are_answered_in_order()
    {
        QFETCH(QByteArray, requests);
        QFETCH(QStringList, answers);
        DatasetServerFixture server;
        server.put("uploads/ds/a.txt", "A");
        server.put("uploads/ds/b.txt", "B");
        server.put("uploads/ds/c.txt", "C");
        QVERIFY2(server.start(), qPrintable(server.error()));
        RawConnection connection;
        QVERIFY(connection.open(server.download_base()));
        QVERIFY(connection.send(requests));
        // The last request asks for the end of the connection: an answer still missing
        // then shows as a missing entry, not as a wait.
        const QByteArray received = connection.read_until_closed(30000);
        QVERIFY(connection.closed());
        QCOMPARE(split_answers(received), answers);
    }

    // A request that arrives a byte at a time is cut off at its deadline; an upload cut
    // off leaves the stored file as it was.
    void slow_requests_are_cut_off_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("dripped");
        QTest::newRow("headers") << QByteArray()
                                 << QByteArray("GET /uploads/ds/?t=json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ") +
                                        QByteArray(200, 'p');
        QTest::newRow("upload body") << QByteArray(
                                            "POST /api/upload/simple?filename=a.txt&subdir=ds%2Flabels HTTP/1.1\r\n"
                                            "Host: 127.0.0.1\r\nContent-Length: 200\r\n\r\n")
                                     << QByteArray(200, 'x');
        QTest::newRow("idle after the handshake") << QByteArray() << QByteArray();
    }
    void slow_requests_are_cut_off()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, dripped);
        DatasetServerFixture server;
        server.put(STORED, ORIGINAL);
        QVERIFY2(server.start({"--request-timeout", "2"}), qPrintable(server.error()));
        RawConnection connection;
        QVERIFY(connection.open(server.upload_base()));
        QVERIFY(connection.send(head));
        QElapsedTimer clock;
        clock.start();
        QByteArray answer;
        // One byte every 100 ms: each read succeeds long before the read time-out.
        for (int i = 0; i < dripped.size() && !connection.closed() && clock.elapsed() < 15000; ++i) {
            connection.send(dripped.mid(i, 1));
            QThread::msleep(100);
        }
        answer = connection.read_until_closed(15000 - int(clock.elapsed()));
        QVERIFY(connection.closed());
        QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
        const int status = RawConnection::status_of(answer);
        QVERIFY2(status == 0 || status == 400 || status == 408, answer.constData());
        QCOMPARE(server.read(STORED), ORIGINAL);
    }
};

BW_TEST_MAIN(TestServerConnections)
#include "test_server_connections.moc"

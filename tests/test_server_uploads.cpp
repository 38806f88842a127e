// Uploads to boxwright-dataset-server that are malformed, cut short or too large: each is
// refused and the stored file stays exactly as it was.

#include "support/test_main.h"
#include "support/file_helpers.h"

#include "support/dataset_server_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>

namespace {

const QByteArray ORIGINAL = "the stored label file\n";
const QString STORED = "uploads/ds/labels/a.txt";
// The percent-encoded %2F is a slash, so the request names ds/labels and a.txt, the same file as
// STORED. A wrongly accepted upload would therefore replace ORIGINAL and show up when the file is
// read back.
const QByteArray TARGET = "/api/upload/simple?filename=a.txt&subdir=ds%2Flabels";

// Each line in `extra_headers` must carry its own \r\n. The last \r\n added here then makes the
// empty line that ends the head, so a body can be appended directly.
QByteArray request_head(const QByteArray& extra_headers)
{
    return "POST " + TARGET + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

// Files below `dir` whose names mark unfinished uploads.
QStringList temporary_files(const QString& dir)
{
    QStringList found;
    // Hidden files are listed too, otherwise a leftover whose name starts with a dot would be
    // missed and the checks for an empty list would pass wrongly.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(".upload-tmp-"))
            found << path;
    }
    return found;
}

} // namespace

// One server runs for all tests and rows, so they share its stored file and its folder. Each test
// puts ORIGINAL back before it sends anything, which keeps a row from depending on the result of
// the one before it.
class TestServerUploads : public QObject {
    Q_OBJECT

    DatasetServerFixture server;

    void reset_stored_file() { server.put(STORED, ORIGINAL); }

private slots:
    void initTestCase()
    {
        QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error));
        // The limit lies between the test sizes: the largest valid body is 5242897 bytes, about 5
        // MB, while the row that is too large announces 10^15 bytes. When this function fails, Qt
        // Test runs none of the tests.
        QVERIFY2(server.start({"--max-upload-mb", "64"}), qPrintable(server.error()));
    }

    void malformed_uploads_are_refused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("length not a number") << request_head("Content-Length: abc\r\n") + "new" << 400;
        QTest::newRow("negative length") << request_head("Content-Length: -3\r\n") + "new" << 400;
        // Taking the first length would store "new", taking the second "new conten". Neither may
        // be chosen, so the request is refused.
        QTest::newRow("two differing lengths")
            << request_head("Content-Length: 3\r\nContent-Length: 10\r\n") + "new content" << 400;
        // Both numbers agree here, yet a list in one header is still refused.
        QTest::newRow("list of lengths") << request_head("Content-Length: 3, 3\r\n") + "new" << 400;
        // The form is well formed and its length is counted correctly, so only its content type
        // can cause the 400.
        const QByteArray form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                                "Content-Type: text/plain\r\n\r\nnew\r\n--XyZ--\r\n";
        QTest::newRow("multipart form") << request_head(
                                               "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                                               QByteArray::number(form.size()) + "\r\n") +
                                               form
                                        << 400;
        // A correct chunked body, one chunk of 3 bytes and the closing empty chunk, is refused
        // because it has no Content-Length.
        QTest::newRow("chunked body") << request_head("Transfer-Encoding: chunked\r\n") + "3\r\nnew\r\n0\r\n\r\n"
                                      << 411;
        QTest::newRow("no length") << request_head("Connection: close\r\n") + "new" << 411;
        QTest::newRow("compressed body") << request_head("Content-Encoding: gzip\r\nContent-Length: 3\r\n") + "new"
                                         << 415;
        // No body follows in this row and the next, so the answer has to come from the head alone.
        QTest::newRow("larger than allowed") << request_head("Content-Length: 1000000000000000\r\n") << 413;
        // All digits, so it counts as too large (413) and not as malformed (400) like "abc". A
        // parser that wrapped around at 64 bits could take it for a small length.
        QTest::newRow("length past 64 bits") << request_head("Content-Length: 99999999999999999999999\r\n") << 413;
    }
    void malformed_uploads_are_refused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        reset_stored_file();
        RawConnection connection;
        QVERIFY(connection.open(server.upload_base()));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(connection.send(request));
        const QByteArray answer = connection.read_answer(10000);
        QCOMPARE(RawConnection::status_of(answer), status);
        QVERIFY2(clock.elapsed() < 5000, "answered before reading a body"); // not the 30 s read time-out
        QCOMPARE(server.read(STORED), ORIGINAL);
        // The rest of the request is never read as a next one.
        QVERIFY(connection.read_until_closed(5000).indexOf("HTTP/1.1") < 0);
        // Only the "no length" row asks for the connection to be closed. In the others HTTP/1.1
        // would keep it open, so the server has to end it by itself after the refusal.
        QVERIFY(connection.closed());
        QCOMPARE(temporary_files(server.root()), QStringList());
    }

    // The body stops before its announced length and the connection closes.
    void body_cut_short_never_replaces_the_file()
    {
        reset_stored_file();
        {
            // The inner scope ends the connection while 40000 of the 100000 announced bytes are
            // still missing.
            RawConnection connection;
            QVERIFY(connection.open(server.upload_base()));
            QVERIFY(connection.send(request_head("Content-Length: 100000\r\n") + QByteArray(60000, 'x')));
            // Gives the server time to take in part of the body before the connection goes away,
            // so that there is an unfinished upload to clean up.
            QThread::msleep(200);
        }
        // The server notices the closed connection in its own time, so the cleanup is polled for
        // up to 5 seconds. The comparison after the loop then names any file that is left.
        QElapsedTimer clock;
        clock.start();
        while (!temporary_files(server.root()).isEmpty() && clock.elapsed() < 5000)
            QThread::msleep(20);
        QCOMPARE(temporary_files(server.root()), QStringList());
        QCOMPARE(server.read(STORED), ORIGINAL);
    }

    // A body sent in many pieces is stored whole, and an empty one is a valid empty file.
    void bodies_are_stored_whole_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        // With size 0 the sending loop does not run at all, and only the head with
        // "Content-Length: 0" goes out.
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("one piece") << 1000 << 1000;
        // 5242897 bytes make 52 full pieces and a last one of 42897, so the body ends in a short
        // piece.
        QTest::newRow("many pieces") << 5 * 1024 * 1024 + 17 << 100000;
    }
    void bodies_are_stored_whole()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        // The stored file has content beforehand, so in the "empty" row an empty file afterwards
        // proves that the upload replaced it.
        reset_stored_file();
        QByteArray body(size, Qt::Uninitialized);
        // The bytes start 0, 16, 32, 49 and the pattern repeats after 2048 bytes. No two of the
        // 100000-byte pieces start at the same point of the pattern, so pieces stored in the wrong
        // order would show.
        for (int i = 0; i < size; ++i)
            body[i] = char((i * 131) >> 3);
        RawConnection connection;
        QVERIFY(connection.open(server.upload_base()));
        QVERIFY(connection.send(request_head("Content-Length: " + QByteArray::number(size) + "\r\n")));
        for (int at = 0; at < size; at += piece)
            QVERIFY(connection.send(body.mid(at, piece)));
        const QByteArray answer = connection.read_answer(20000);
        QCOMPARE(RawConnection::status_of(answer), 200);
        QCOMPARE(server.read(STORED), body);
        QCOMPARE(temporary_files(server.root()), QStringList());
    }

    // A Content-MD5 that the body does not match, or that is not the base64 of an MD5,
    // refuses the upload and leaves the stored file as it was.
    void content_md5_is_checked_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        const QByteArray body = "the new label file\n";
        // An MD5 has 16 bytes, which base64 writes as 22 digits and "==". The malformed rows below
        // each break one part of that form.
        const QByteArray right = QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64();
        const QByteArray wrong = QCryptographicHash::hash("other", QCryptographicHash::Md5).toBase64();
        QTest::newRow("right") << "Content-MD5: " + right + "\r\n" << 200;
        QTest::newRow("right, twice") << "Content-MD5: " + right + "\r\nContent-MD5: " + right + "\r\n" << 200;
        QTest::newRow("wrong") << "Content-MD5: " + wrong + "\r\n" << 400;
        // The first header matches the body, so a server that looked at only one of the two could
        // accept this.
        QTest::newRow("right and wrong") << "Content-MD5: " + right + "\r\nContent-MD5: " + wrong + "\r\n" << 400;
        // The 32 hex characters are all valid base64 digits too, but they decode to 24 bytes
        // instead of 16.
        QTest::newRow("hex, not base64") << "Content-MD5: " +
                                                QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() + "\r\n"
                                         << 400;
        QTest::newRow("without its padding") << "Content-MD5: " + right.left(22) + "\r\n" << 400;
        QTest::newRow("not base64") << QByteArray("Content-MD5: !!!!!!!!!!!!!!!!!!!!!!==\r\n") << 400;
        // 15 bytes give 20 digits without padding: valid base64, but too short for an MD5.
        QTest::newRow("of 15 bytes") << "Content-MD5: " + QByteArray(15, 'x').toBase64() + "\r\n" << 400;
        QByteArray padding_bits = right;
        // The last digit holds 2 bits of the digest and 4 zero bits: 'B' and 'C' are other spellings.
        padding_bits[21] = padding_bits[21] == 'B' ? 'C' : 'B';
        QTest::newRow("padding bits set") << "Content-MD5: " + padding_bits + "\r\n" << 400;
    }
    void content_md5_is_checked()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        // Must stay equal to the body in the data function, because the digests in the rows are
        // computed from that one.
        const QByteArray body = "the new label file\n";
        reset_stored_file();
        RawConnection connection;
        QVERIFY(connection.open(server.upload_base()));
        // Content-Length is correct in every row, which leaves Content-MD5 as the only reason for
        // a refusal.
        QVERIFY(connection.send(request_head(headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n") +
                                body));
        const QByteArray answer = connection.read_answer(10000);
        QCOMPARE(RawConnection::status_of(answer), status);
        QCOMPARE(server.read(STORED), status == 200 ? body : ORIGINAL);
        QCOMPARE(temporary_files(server.root()), QStringList());
    }
};

BW_TEST_MAIN(TestServerUploads)
#include "test_server_uploads.moc"

/*
 * Checks a dataset server from the outside, through its index, download and upload addresses and
 * through its command line. initTestCase fills one server's tree, plants links that lead out of it
 * and starts the server; the request tests then share that server, so whatever one test stores is
 * still there for the next. Requests go out through raw_request, and results are judged both by
 * the answer and by reading the tree on disk, where files_below shows stray files as well as
 * missing ones. The certificate and command-line tests instead run the server's executable through
 * run_server and look at its exit code, and the certificate test also starts a second server of
 * its own.
 */
#include "support/test_main.h"
#include "support/file_helpers.h"

#include "support/dataset_server_fixture.h"
#include "sync/http_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using bw_test::md5_hex;
using bw_test::read_file;

// Every file below a folder, relative paths, sorted.
static QStringList files_below(const QString& dir)
{
    QStringList files;
    // Hidden files are included so that a leftover temporary file with a leading dot shows up in
    // comparisons. Without FollowSymlinks the iterator does not descend into linked folders, so
    // files behind folder-out and escape are not counted as part of the server's tree.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    // The iterator gives no fixed order, while callers compare whole lists.
    files.sort();
    return files;
}

static QUrl upload_url(const QString& base, const QByteArray& encoded_query)
{
    // The query is taken as already percent-encoded: an escape such as %2F or %00 is not encoded a
    // second time, so the server gets to decode the slash or NUL itself.
    return QUrl::fromEncoded(base.toUtf8() + "/api/upload/simple?" + encoded_query);
}

// Runs the server's executable to its end and returns its exit code, with stdout and stderr
// together in `output` if that is given. A crash, or a build without BW_DATASET_SERVER, gives -1,
// which equals none of the codes expected below (0, 1 and 2).
static int run_server(const QStringList& args, QByteArray* output = nullptr)
{
#ifdef BW_DATASET_SERVER
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(BW_DATASET_SERVER), args);
    p.waitForFinished(60000);
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
#else
    Q_UNUSED(args);
    Q_UNUSED(output);
    return -1;
#endif
}

// The order of the slots matters little beyond initTestCase: tests that store files do so under
// names of their own, and the test of refused uploads compares the tree with a snapshot taken just
// before each request.
class TestServerDataset : public QObject {
    Q_OBJECT

    DatasetServerFixture server;
    QTemporaryDir outside; // must never be written or read through the server

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the other tests, so a missing TLS set-up is
        // reported once, with its reason.
        QVERIFY2(test_tls().error.isEmpty(), qPrintable(test_tls().error));
        server.put("uploads/ds/images/a.jpg", "A");
        server.put("uploads/ds/images/sub/deeper/b.jpg", "BB");
        server.put("uploads/ds/images/.hidden", "H");
        // Has the form of an upload still in progress; the listing test expects it to be left out
        // although .hidden, which also starts with a dot, is listed.
        server.put("uploads/ds/images/.b.jpg.upload-tmp-abc123", "half an upload");
        QDir().mkpath(server.path("uploads/ds/images/empty-folder"));
        QFile secret(outside.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("top secret");
        secret.close();
        // Three ways out of the tree: a link to a file, a link to a folder deep inside, and a link
        // directly below uploads, which an upload can name as its subdir. The file's content, "top
        // secret", is what the refusal test searches answers for.
        QVERIFY(QFile::link(outside.filePath("secret.txt"), server.path("uploads/ds/images/link-out.txt")));
        QVERIFY(QFile::link(outside.path(), server.path("uploads/ds/images/folder-out")));
        QVERIFY(QFile::link(outside.path(), server.path("uploads/escape")));
        QVERIFY2(server.start(), qPrintable(server.error()));
    }

    void listing_has_files_only_with_digests()
    {
        const RawReply reply = raw_request("GET",
                                           QUrl(server.index_base() + "/uploads/ds/images/?t=json&R=2&md5=true"));
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.content_type.startsWith("application/json"));
        const QJsonArray items = QJsonDocument::fromJson(reply.body).object().value("items").toArray();
        // The map sorts by path, so the comparison of its keys does not depend on the order in
        // which the server lists the files.
        QMap<QString, QString> digests;
        for (const QJsonValue& v : items)
            digests.insert(v.toObject().value("path").toString(), v.toObject().value("md5").toString());
        // Links and unfinished uploads are not listed; nor are folders.
        QCOMPARE(digests.keys(), QStringList({"/uploads/ds/images/.hidden", "/uploads/ds/images/a.jpg",
                                              "/uploads/ds/images/sub/deeper/b.jpg"}));
        QCOMPARE(digests.value("/uploads/ds/images/sub/deeper/b.jpg"), md5_hex("BB"));

        const RawReply without = raw_request("GET", QUrl(server.index_base() + "/uploads/ds/images/?t=json"));
        // Looks for the key itself, so an md5 that is present but empty fails too.
        QVERIFY(!QJsonDocument::fromJson(without.body)
                     .object()
                     .value("items")
                     .toArray()
                     .first()
                     .toObject()
                     .contains("md5"));
    }

    void digests_follow_changes_of_a_file()
    {
        server.put("uploads/ds/changing.txt", "one");
        const QUrl url(server.index_base() + "/uploads/ds/changing.txt?t=info");
        QCOMPARE(QJsonDocument::fromJson(raw_request("GET", url).body).object().value("md5").toString(),
                 md5_hex("one"));
        // The new content differs in length as well (3 bytes, then 11), so the change is visible
        // in the file's size even if both writes get the same modification time. A digest merely
        // remembered from the first request would fail here.
        server.put("uploads/ds/changing.txt", "two, longer");
        QCOMPARE(QJsonDocument::fromJson(raw_request("GET", url).body).object().value("md5").toString(),
                 md5_hex("two, longer"));
    }

    void requests_outside_the_tree_are_refused_data()
    {
        QTest::addColumn<QString>("base"); // "index" or "download"
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("encoded dot dot") << "download" << QByteArray("/uploads/%2e%2e/%2e%2e/etc/passwd");
        QTest::newRow("encoded slash and dot dot") << "download" << QByteArray("/uploads%2f..%2f..%2fetc%2fpasswd");
        QTest::newRow("backslash") << "download" << QByteArray("/uploads/..%5c..%5cetc%5cpasswd");
        QTest::newRow("link to a file outside") << "download" << QByteArray("/uploads/ds/images/link-out.txt");
        QTest::newRow("through a folder link") << "download" << QByteArray("/uploads/ds/images/folder-out/secret.txt");
        QTest::newRow("info through a folder link") << "index" << QByteArray("/uploads/escape/secret.txt?t=info");
        QTest::newRow("listing through a folder link") << "index" << QByteArray("/uploads/escape/?t=json");
        // Decoded, the name is a.jpg, a NUL and .txt. Code that hands it on as a C string would
        // stop at the NUL and serve a.jpg, which exists.
        QTest::newRow("NUL") << "download" << QByteArray("/uploads/ds/images/a.jpg%00.txt");
    }
    void requests_outside_the_tree_are_refused()
    {
        QFETCH(QString, base);
        QFETCH(QByteArray, path);
        const QString b = base == "index" ? server.index_base() : server.download_base();
        const RawReply reply = raw_request("GET", QUrl::fromEncoded(b.toUtf8() + path));
        // Either status counts as a refusal; the check of the body below makes sure that an error
        // answer does not carry the linked file's content.
        QVERIFY2(reply.status == 400 || reply.status == 404, qPrintable(QString::number(reply.status)));
        QVERIFY(!reply.body.contains("top secret"));
    }

    void roles_stay_on_their_ports()
    {
        // The file exists, as the next request shows by fetching the same path from the download
        // address; the 404 therefore comes from the role of the port.
        QCOMPARE(raw_request("GET", QUrl(server.index_base() + "/uploads/ds/images/a.jpg")).status, 404);
        QCOMPARE(raw_request("GET", QUrl(server.download_base() + "/uploads/ds/images/a.jpg")).body, QByteArray("A"));
        QCOMPARE(raw_request("GET", QUrl(server.download_base() + "/uploads/ds/images/?t=json")).status, 404);
        QCOMPARE(raw_request("POST", upload_url(server.index_base(), "filename=x.txt&subdir=")).status, 404);
    }

    void bad_upload_names_are_refused_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("dot dot name") << QByteArray("filename=..&subdir=");
        QTest::newRow("name climbing") << QByteArray("filename=..%2Fx.txt&subdir=");
        QTest::newRow("name with a slash") << QByteArray("filename=a%2Fb.txt&subdir=");
        QTest::newRow("absolute name") << QByteArray("filename=%2Fx.txt&subdir=");
        QTest::newRow("backslash name") << QByteArray("filename=..%5Cx.txt&subdir=");
        QTest::newRow("NUL in name") << QByteArray("filename=x%00.txt&subdir=");
        QTest::newRow("empty name") << QByteArray("filename=&subdir=");
        QTest::newRow("no name") << QByteArray("subdir=ds");
        QTest::newRow("dot dot subdir") << QByteArray("filename=x.txt&subdir=..");
        // One folder down and three up: ds/../../.. ends two levels above uploads, outside the
        // server's root.
        QTest::newRow("subdir climbing") << QByteArray("filename=x.txt&subdir=ds%2F..%2F..%2F..");
        QTest::newRow("absolute subdir") << QByteArray("filename=x.txt&subdir=%2Ftmp");
        QTest::newRow("backslash subdir") << QByteArray("filename=x.txt&subdir=a%5Cb");
        QTest::newRow("NUL in subdir") << QByteArray("filename=x.txt&subdir=a%00b");
        QTest::newRow("subdir through a link") << QByteArray("filename=x.txt&subdir=escape");
        // The folder deeper does not exist behind the link, so the link has to be noticed in a
        // parent of the target, not in the target itself.
        QTest::newRow("subdir below a link") << QByteArray("filename=x.txt&subdir=escape%2Fdeeper");
        QTest::newRow("subdir through a file") << QByteArray("filename=x.txt&subdir=ds%2Fimages%2Fa.jpg");
        // Names that could be stored but not listed again, or not kept on a client's disk.
        QTest::newRow("C1 control in name") << QByteArray("filename=a%C2%85b.txt&subdir=");
        // E2 80 AE is U+202E in UTF-8. Text after it is displayed right to left, so this .exe
        // would appear as "aexe.txt".
        QTest::newRow("right-to-left override in name") << QByteArray("filename=a%E2%80%AEtxt.exe&subdir=");
        QTest::newRow("directional isolate in subdir") << QByteArray("filename=x.txt&subdir=ds%E2%81%A6");
        // 252 letters and the 4 bytes of ".txt" make 256, one more than the 255 bytes that common
        // file systems allow for a single name.
        QTest::newRow("name of 256 bytes") << "filename=" + QByteArray(252, 'n') + ".txt&subdir=";
        QTest::newRow("name of 5000 bytes") << "filename=" + QByteArray(5000, 'n') + "&subdir=";
        QTest::newRow("subdir folder of 256 bytes") << "filename=x.txt&subdir=ds%2F" + QByteArray(256, 'f');
    }
    void bad_upload_names_are_refused()
    {
        QFETCH(QByteArray, query);
        // Taken per row, so that files stored by other tests do not matter. Comparing the whole
        // tree also catches a file written under another name or a temporary one left behind.
        const QStringList before = files_below(server.root());
        const RawReply reply = raw_request("POST", upload_url(server.upload_base(), query), "payload");
        QCOMPARE(reply.status, 400);
        QCOMPARE(files_below(server.root()), before);
        QCOMPARE(files_below(outside.path()), QStringList({"secret.txt"}));
    }

    // The names a bucket's listings leave out are left out of a folder's too, with what is
    // below them.
    void names_a_client_cannot_use_are_left_out()
    {
        server.put("uploads/names/ok.txt", "listed");
        // The literal is split because a hex escape takes in every hex digit that follows: "\x85b"
        // would be read as one escape including the b.
        server.put(QString::fromUtf8("uploads/names/a\xc2\x85"
                                     "b.txt"),
                   "C1 control");
        server.put(QString::fromUtf8("uploads/names/a\u202etxt.exe"), "override");
        // Here the file's own name is harmless; only the folder above it has the unusable
        // character.
        server.put(QString::fromUtf8("uploads/names/in\u2069/a.txt"), "below an isolate");
        const RawReply reply = raw_request("GET", QUrl(server.index_base() + "/uploads/names/?t=json&md5=true"));
        QCOMPARE(reply.status, 200);
        QStringList paths;
        for (const QJsonValue& item : QJsonDocument::fromJson(reply.body).object().value("items").toArray())
            paths << item.toObject().value("path").toString();
        QCOMPARE(paths, QStringList{"/uploads/names/ok.txt"});
        // Nor served.
        for (const QByteArray& path : {QByteArray("a%C2%85b.txt"), QByteArray("a%E2%80%AEtxt.exe")}) {
            const QUrl url = QUrl::fromEncoded(server.download_base().toUtf8() + "/uploads/names/" + path);
            // 400, not 404: these files do exist on disk, and it is the name that is refused.
            QCOMPARE(raw_request("GET", url).status, 400);
        }
    }

    void upload_replaces_atomically_and_answers_json()
    {
        // Decodes to "näme #1.txt" in ds/labels/new. The # must be sent as %23, since a bare one
        // would end the query and start the fragment. No earlier step creates the folder new, so
        // the upload has to.
        const RawReply first = raw_request(
            "POST", upload_url(server.upload_base(), "filename=n%C3%A4me%20%231.txt&subdir=ds%2Flabels%2Fnew"), "v1");
        QCOMPARE(first.status, 200);
        QVERIFY(first.content_type.startsWith("application/json"));
        QCOMPARE(server.read(QString::fromUtf8("uploads/ds/labels/new/näme #1.txt")), QByteArray("v1"));
        // The same folder with a slash at its end must lead to the same file, not to a second one.
        const RawReply second = raw_request(
            "POST", upload_url(server.upload_base(), "filename=n%C3%A4me%20%231.txt&subdir=ds%2Flabels%2Fnew%2F"),
            "version 2");
        QCOMPARE(second.status, 200);
        QCOMPARE(server.read(QString::fromUtf8("uploads/ds/labels/new/näme #1.txt")), QByteArray("version 2"));
        // Exactly one file after two uploads: the second replaced the first, and neither left a
        // temporary file, which files_below would list even if hidden.
        QCOMPARE(files_below(server.path("uploads/ds/labels/new")), QStringList({QString::fromUtf8("näme #1.txt")}));
        // Temporary files are commonly created readable by their owner alone; a file moved into
        // place from one must still end up readable by others.
        QCOMPARE(QFileInfo(server.path("uploads/ds/labels/new/näme #1.txt")).permissions() & QFile::ReadOther,
                 QFile::ReadOther);
    }

    void tls_set_up_command_makes_a_working_ca()
    {
        QTemporaryDir dir;
        QByteArray output;
        QCOMPARE(run_server({"init-tls", "--dir", dir.path()}, &output), 0);
        for (const char* name : {"ca.pem", "server.pem", "server.key"})
            QVERIFY2(QFile::exists(dir.filePath(name)), name);
        // Masks out everything but the group and other bits and expects none of them: the private
        // key is for its owner only.
        QCOMPARE(QFileInfo(dir.filePath("server.key")).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(!QFile::exists(dir.filePath("ca.key"))); // the CA's key is not kept
        const QByteArray ca = read_file(dir.filePath("ca.pem"));
        QVERIFY(ca.contains("BEGIN CERTIFICATE"));
        QVERIFY(!ca.contains("PRIVATE"));
        // A second run keeps the files unless forced.
        QVERIFY(run_server({"init-tls", "--dir", dir.path()}) != 0);
        // The refused run must leave the certificate byte for byte as it was, or clients that
        // already trust it would be cut off.
        QCOMPARE(read_file(dir.filePath("ca.pem")), ca);
        QCOMPARE(run_server({"init-tls", "--dir", dir.path(), "--force"}), 0);

        // A client that trusts ca.pem talks to a server using the certificate.
        DatasetServerFixture own;
        own.put("uploads/x.txt", "hello");
        QVERIFY2(own.start({"--cert", dir.filePath("server.pem"), "--key", dir.filePath("server.key")}),
                 qPrintable(own.error()));
        const QByteArray saved = qgetenv(CA_FILE_ENV);
        // Sent while the variable still names the test CA, to show that the success further down
        // is due to ca.pem and not to a client that accepts any certificate.
        const RawReply untrusted = raw_request("GET", QUrl(own.download_base() + "/uploads/x.txt"));
        QCOMPARE(untrusted.status, 0); // the test CA does not vouch for it
        qputenv(CA_FILE_ENV, QFile::encodeName(dir.filePath("ca.pem")));
        const RawReply trusted = raw_request("GET", QUrl(own.download_base() + "/uploads/x.txt"));
        // Restored before the result is compared, because a failing QCOMPARE returns from the
        // function at once and would leave the later tests with the wrong CA.
        qputenv(CA_FILE_ENV, saved);
        QCOMPARE(trusted.status, 200);
        QCOMPARE(trusted.body, QByteArray("hello"));
    }

    void command_line_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("nothing") << QStringList{} << 2;
        QTest::newRow("no root") << QStringList{"serve"} << 2;
        // Above 65535, the highest port number.
        QTest::newRow("bad port") << QStringList{"serve", "--root", "/tmp", "--index-port", "70000"} << 2;
        QTest::newRow("bad fault") << QStringList{"serve", "--root", "/tmp", "--fault", "explode:any:x"} << 2;
        // The arguments are well formed and only the files are absent, hence 1, where the mistakes
        // in the command line itself give 2.
        QTest::newRow("missing certificate")
            << QStringList{"serve", "--root", "/tmp", "--cert", "/no/cert.pem", "--key", "/no/key.pem"} << 1;
    }
    void command_line_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QCOMPARE(run_server(args), code);
    }
};

BW_TEST_MAIN(TestServerDataset)
#include "test_server_dataset.moc"

// The dataset server over an S3 bucket, against a real S3 test server (s3rver): listings across pages, downloads,
// uploads, presigned redirects, and the faults of a storage (keys refused, bucket missing, storage gone), each of which
// must end in an error status and never in a listing that would make a client delete its files.

#include "support/test_main.h"

#include "support/dataset_server_fixture.h"
#include "support/s3_test_storage.h"

#include "s3_client.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <thread>

namespace {

const char* const BUCKET = "dataset";

// Puts objects into the test storage, signed as the server signs its requests.
class Seeder {
public:
    // The endpoint text holds only the address of the storage, so the bucket name is set
    // separately after parsing, before the client is built from both.
    explicit Seeder(const S3TestStorage& storage)
    {
        S3Endpoint endpoint;
        std::string error;
        endpoint.parse(storage.endpoint().toStdString(), &error);
        endpoint.bucket = BUCKET;
        client_ = std::make_unique<S3Client>(endpoint,
                                             AwsCredentials{S3TestStorage::ACCESS_KEY, S3TestStorage::SECRET_KEY, {}});
    }

    // The client reads the object from a file descriptor, so the bytes go through a temporary file
    // first. The flush is needed because QTemporaryFile buffers its writes: without it the
    // descriptor could show fewer bytes than the size and the digests promise. The two digests
    // differ in form: the MD5 is base64, as in a Content-MD5 header, and the SHA-256 is hex, as in
    // an AWS signature.
    bool put(const QByteArray& key, const QByteArray& bytes)
    {
        QTemporaryFile file;
        if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
            return false;
        const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
        const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        const ObjectStore::Outcome outcome = client_->put(
            key.toStdString(), file.handle(), std::uintmax_t(bytes.size()), md5.toStdString(), sha.toStdString());
        // The caller only sees true or false, so the key and the storage's reason are printed
        // here, or a failed seeding would not tell which object it was.
        if (!outcome.ok())
            qWarning("cannot put %s: %s", key.constData(), outcome.reason.c_str());
        return outcome.ok();
    }

private:
    std::unique_ptr<S3Client> client_;
};

// Gives the digest in hex, the form the server uses in the "md5" field of listings and file
// information. Content-MD5 headers take base64 instead, so this result does not fit there.
QString md5_hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The folder is either empty or starts with a slash and has none at its end, since the closing
// slash is added here: "" asks for base + "/", and "/labels" for base + "/labels/".
QUrl listing_url(const QString& base, const QString& folder)
{
    QUrl url(base + folder + "/");
    QUrlQuery query;
    query.addQueryItem("t", "json");
    query.addQueryItem("R", "2");
    query.addQueryItem("md5", "true");
    url.setQuery(query);
    return url;
}

// Name and folder travel as query values, not as parts of the path. A subdir such as
// "../../outside" therefore reaches the server as written, and it is the server's own check that
// has to refuse it.
QUrl upload_url(const QString& base, const QString& filename, const QString& subdir)
{
    QUrl url(base + "/api/upload/simple");
    QUrlQuery query;
    query.addQueryItem("filename", filename);
    query.addQueryItem("subdir", subdir);
    url.setQuery(query);
    return url;
}

// Takes the path unencoded: QUrl::setPath in its default mode encodes a percent sign too, so the
// literal "%25" in a seeded name goes out as "%2525" and comes back as the same three characters.
// A path pasted into the URL text would be read as already encoded. setPath also replaces whatever
// path the base had.
QUrl file_url(const QString& base, const QString& path, const char* t = nullptr)
{
    QUrl url(base);
    url.setPath(path);
    if (t)
        url.setQuery(QStringLiteral("t=") + t);
    return url;
}

// A body that is not JSON, or has no "items", gives an empty map and no error, so callers check
// the status or an expected size as well. Two items with the same path would collapse into one,
// the later winning.
QMap<QString, QJsonObject> items_by_path(const RawReply& reply)
{
    QMap<QString, QJsonObject> items;
    for (const QJsonValue& v : QJsonDocument::fromJson(reply.body).object().value("items").toArray())
        items.insert(v.toObject().value("path").toString(), v.toObject());
    return items;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in "_data": that one fills a table,
// and the test then runs once for each row, fetching the columns by name.
class TestServerS3 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lists_a_bucket_of_several_pages();
    void serves_files_and_their_digests();
    void stores_uploads_in_the_bucket();
    void checks_the_content_md5_of_uploads();
    void redirects_downloads_to_a_presigned_url();
    void redirects_show_the_key_id_and_token_but_never_the_secret();
    void storage_faults_are_error_statuses_data();
    void storage_faults_are_error_statuses();
    void refuses_to_start_unsafely_data();
    void refuses_to_start_unsafely();
    void reads_what_a_storage_answers_data();
    void reads_what_a_storage_answers();

private:
    // Stays up for all tests. One that needs a storage to go away starts its own.
    S3TestStorage storage_;
    // Holds full bucket keys, prefix included. Tests look entries up with operator[], which on a
    // QMap that is not const adds an empty entry for an unknown key, so a mistyped key would also
    // change the size that the listing test counts on.
    QMap<QString, QByteArray> seeded_; // key -> bytes
};

// When this fails, Qt Test runs none of the other tests. A machine that cannot run the storage
// therefore gets a failure with the reason, not a silent skip.
void TestServerS3::initTestCase()
{
    if (!S3TestStorage::unavailable().isEmpty())
        QFAIL(qPrintable(S3TestStorage::unavailable()));
    QVERIFY2(storage_.start(BUCKET), qPrintable(storage_.error()));
    Seeder seeder(storage_);
    // More than one page of ListObjectsV2 (1,000 keys at most each).
    for (int i = 0; i < 1100; ++i) {
        // Padding to four digits gives names of one width: 42 becomes "0042" with the content
        // "image 42", and the last one is "1099". Other tests ask for "0001.jpg" and "0042.jpg" by
        // these names.
        const QByteArray key = "team/images/" + QByteArray::number(i).rightJustified(4, '0') + ".jpg";
        seeded_.insert(QString::fromUtf8(key), "image " + QByteArray::number(i));
    }
    // Names that need percent-encoding in a signed request.
    seeded_.insert(QString::fromUtf8("team/labels/a b+c%25#?.xml"), "<annotation/>");
    // The bytes c3 a9 are é in UTF-8. A hex escape in C++ takes in every hex digit that follows
    // it, so the character after \xa9 must not be one; here it is a space, and then "<".
    seeded_.insert(QString::fromUtf8("team/labels/caf\xc3\xa9 (1).xml"), "<annotation>caf\xc3\xa9</annotation>");
    // The one object outside "team". The listing test subtracts exactly one from the number of
    // seeded objects, so another key outside the prefix needs a change there too.
    seeded_.insert("outside/secret.jpg", "not below the prefix");
    for (auto it = seeded_.cbegin(); it != seeded_.cend(); ++it)
        QVERIFY(seeder.put(it.key().toUtf8(), it.value()));
}

// With 1,100 images and 2 labels below the prefix, a listing has to follow the storage from its
// first page of at most 1,000 keys to a second one. A server that stopped after the first would
// still answer 200, so the count and each item are compared.
void TestServerS3::lists_a_bucket_of_several_pages()
{
    S3DatasetServer server;
    QVERIFY2(server.start(storage_, BUCKET, {"--s3-prefix", "team"}), qPrintable(server.error()));

    const RawReply reply = raw_request("GET", listing_url(server.index_base(), ""));
    QCOMPARE(reply.status, 200);
    const QMap<QString, QJsonObject> items = items_by_path(reply);
    // Expects 1,102 of the 1,103 seeded objects. The exact number also catches surplus entries,
    // which the loop below would not notice since it only looks for the expected ones.
    QCOMPARE(items.size(), seeded_.size() - 1);
    for (auto it = seeded_.cbegin(); it != seeded_.cend(); ++it) {
        if (!it.key().startsWith("team/"))
            continue;
        // Cuts "team" but keeps the slash, because the server's paths start at the prefix:
        // "team/images/0042.jpg" is listed as "/images/0042.jpg".
        const QString path = it.key().mid(4);
        QVERIFY2(items.contains(path), qPrintable(path));
        QCOMPARE(items[path].value("md5").toString(), md5_hex(it.value()));
        QCOMPARE(items[path].value("size").toInt(), it.value().size());
    }
    QVERIFY(!items.contains("/secret.jpg"));

    // A folder lists what is below it; one with nothing below it is absent.
    QCOMPARE(items_by_path(raw_request("GET", listing_url(server.index_base(), "/labels"))).size(), 2);
    QCOMPARE(raw_request("GET", listing_url(server.index_base(), "/nothing")).status, 404);
}

// Asks for each file twice, for its information at the index address and for its bytes at the
// download address. Two of the three names have characters that must survive both the client's URL
// encoding and the encoding in the signed request to the storage.
void TestServerS3::serves_files_and_their_digests()
{
    S3DatasetServer server;
    QVERIFY2(server.start(storage_, BUCKET, {"--s3-prefix", "team"}), qPrintable(server.error()));

    for (const QString& key : {QString("team/images/0042.jpg"), QString::fromUtf8("team/labels/a b+c%25#?.xml"),
                               QString::fromUtf8("team/labels/caf\xc3\xa9 (1).xml")}) {
        const QString path = key.mid(4);
        const RawReply info = raw_request("GET", file_url(server.index_base(), path, "info"));
        QCOMPARE(info.status, 200);
        QCOMPARE(QJsonDocument::fromJson(info.body).object().value("md5").toString(), md5_hex(seeded_[key]));
        const RawReply download = raw_request("GET", file_url(server.download_base(), path));
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, seeded_[key]);
    }
    QCOMPARE(raw_request("GET", file_url(server.download_base(), "/images/missing.jpg")).status, 404);
    QCOMPARE(raw_request("GET", file_url(server.index_base(), "/images/missing.jpg", "info")).status, 404);
    // Keys outside the prefix are not reachable by climbing out of it.
    QCOMPARE(raw_request("GET", QUrl(server.download_base() + "/../outside/secret.jpg")).status == 200, false);
    // Spells the dots as %2E, which a check made before decoding the path would not recognise as
    // "..". Any status but 200 will do, since only the refusal matters and not its form.
    QCOMPARE(raw_request("GET", QUrl(server.download_base() + "/%2E%2E/outside/secret.jpg")).status == 200, false);
}

// Uses two servers over one bucket, writing through one and reading through the other, so that an
// answer kept only in the memory of the server that took the upload would not pass.
void TestServerS3::stores_uploads_in_the_bucket()
{
    S3DatasetServer first, second;
    QVERIFY2(first.start(storage_, BUCKET, {"--s3-prefix", "team"}), qPrintable(first.error()));
    QVERIFY2(second.start(storage_, BUCKET, {"--s3-prefix", "team"}), qPrintable(second.error()));

    // 307,203 bytes with a tail unlike the rest, so an upload that loses or repeats a piece
    // changes both the digest and the body compared below.
    const QByteArray bytes = QByteArray(300 * 1024, 'u') + "end";
    const RawReply put = raw_request("POST", upload_url(first.upload_base(), "new file.jpg", "dataset/images"), bytes);
    QCOMPARE(put.status, 200);
    // The upload answer gives the path without a leading slash, while listings give the same file
    // with one, as the lookup below shows.
    QCOMPARE(QJsonDocument::fromJson(put.body).object().value("path").toString(),
             QString("uploads/dataset/images/new file.jpg"));

    // Another server over the same bucket sees it at once, with the same answer.
    const RawReply listing = raw_request("GET", listing_url(second.index_base(), "/uploads/dataset"));
    QCOMPARE(listing.status, 200);
    // Listed paths start at the root of the server, not at the folder asked for, so the key
    // repeats "/uploads/dataset".
    QCOMPARE(items_by_path(listing).value("/uploads/dataset/images/new file.jpg").value("md5").toString(),
             md5_hex(bytes));
    // Compares whole bodies, so both servers must agree on the order and the form of the items as
    // well as on their values.
    QCOMPARE(raw_request("GET", listing_url(first.index_base(), "/uploads/dataset")).body, listing.body);
    QCOMPARE(raw_request("GET", file_url(second.download_base(), "/uploads/dataset/images/new file.jpg")).body, bytes);

    // Replaced whole.
    QCOMPARE(raw_request("POST", upload_url(second.upload_base(), "new file.jpg", "dataset/images"), "v2").status, 200);
    // The replacement is 2 bytes over an object of 307,203. Reading it through the server that
    // took the first upload also shows that it does not answer from what it stored earlier.
    QCOMPARE(raw_request("GET", file_url(first.download_base(), "/uploads/dataset/images/new file.jpg")).body,
             QByteArray("v2"));
    // Names the local tree refuses are refused here too.
    QCOMPARE(raw_request("POST", upload_url(first.upload_base(), "a.jpg", "../../outside"), "x").status, 400);
    QCOMPARE(raw_request("POST", upload_url(first.upload_base(), "..", "dataset"), "x").status, 400);
    // U+202E turns the direction of the text after it, so this name would be displayed as
    // "aexe.jpg" although it ends in ".exe".
    QCOMPARE(raw_request("POST", upload_url(first.upload_base(), QString::fromUtf8("a\u202egpj.exe"), "dataset"), "x")
                 .status,
             400);
    // 256 characters is one more than the 255 bytes common Linux file systems allow for a name.
    QCOMPARE(raw_request("POST", upload_url(first.upload_base(), QString(256, 'n'), "dataset"), "x").status, 400);
}

// An upload whose body does not match the Content-MD5 the client sent is refused, and the
// stored object stays as it was; so is one whose Content-MD5 is not an MD5 in base64.
void TestServerS3::checks_the_content_md5_of_uploads()
{
    S3DatasetServer server;
    QVERIFY2(server.start(storage_, BUCKET, {"--s3-prefix", "team"}), qPrintable(server.error()));
    const QUrl stored = file_url(server.download_base(), "/uploads/md5/a.xml");
    QCOMPARE(raw_request("POST", upload_url(server.upload_base(), "a.xml", "md5"), "stored").status, 200);

    const QByteArray body = "the new label file\n";
    const QByteArray right = QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64();
    const QByteArray wrong = QCryptographicHash::hash("other", QCryptographicHash::Md5).toBase64();
    // The right digest in the wrong form. Its 32 hex digits are all letters and digits that base64
    // knows, so they do decode, but to 24 bytes and not the 16 of an MD5: a check for valid base64
    // alone would not be enough.
    const QByteArray malformed = QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
    // The right digest has to come last. The two refused uploads are each checked against the body
    // "stored", which the accepted one replaces.
    for (const QByteArray& md5 : {wrong, malformed, right}) {
        // The request is written by hand to send exactly this Content-MD5 header, on a new
        // connection each time, so that a refusal cannot affect the next upload.
        RawConnection connection;
        QVERIFY(connection.open(server.upload_base()));
        QVERIFY(connection.send("POST /api/upload/simple?filename=a.xml&subdir=md5 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-MD5: " +
                                md5 + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body));
        const int status = RawConnection::status_of(connection.read_answer(10000));
        QCOMPARE(status, md5 == right ? 200 : 400);
        QCOMPARE(raw_request("GET", stored).body, md5 == right ? body : QByteArray("stored"));
    }
}

// Follows one URL through its life: handed out by the server, used at the storage, then used again
// after its 2 seconds are over. The same event loop waits for all three requests, one after the
// other.
void TestServerS3::redirects_downloads_to_a_presigned_url()
{
    S3DatasetServer server;
    QVERIFY2(server.start(storage_, BUCKET, {"--s3-prefix", "team", "--s3-redirect", "--s3-redirect-seconds", "2"}),
             qPrintable(server.error()));

    const QString key = QString::fromUtf8("team/labels/caf\xc3\xa9 (1).xml");
    QNetworkAccessManager manager;
    QNetworkRequest request(file_url(server.download_base(), key.mid(4)));
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    QSslConfiguration ssl = request.sslConfiguration();
    // Makes the request trust the test certificate authority, in place of the system's, for the
    // connection to the dataset server.
    ssl.setCaCertificates(QSslCertificate::fromPath(test_tls().ca_file));
    request.setSslConfiguration(ssl);
    // Without the manual policy the manager could follow the redirect by itself, and the 302 and
    // its Location header would not be seen here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, int(QNetworkRequest::ManualRedirectPolicy));
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    reply->deleteLater();
    QCOMPARE(location.host(), QString("127.0.0.1"));
    QVERIFY2(location.query().contains("X-Amz-Signature="), qPrintable(location.toString()));

    // The storage accepts the signature and sends the bytes itself.
    QNetworkReply* direct = manager.get(QNetworkRequest(location));
    QObject::connect(direct, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // This download must reach the storage within the 2 seconds set above. A long pause before it
    // would bring the 403 that is expected only further down.
    QCOMPARE(direct->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(direct->readAll(), seeded_[key]);
    direct->deleteLater();

    // Once expired, the storage refuses the URL: the client sees a failure, not bytes.
    QTest::qWait(3100);
    QNetworkReply* late = manager.get(QNetworkRequest(location));
    QObject::connect(late, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // A bad signature would be a 403 as well, so the body must also name the expiry as the reason.
    QCOMPARE(late->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    QVERIFY(late->readAll().contains("expired"));
    late->deleteLater();
}

// Each row names one thing to spoil; the test turns the word into another key id, another bucket
// name or a storage that is stopped.
void TestServerS3::storage_faults_are_error_statuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("unknown access key") << "access";
    QTest::newRow("missing bucket") << "bucket";
    QTest::newRow("storage gone") << "gone";
}

void TestServerS3::storage_faults_are_error_statuses()
{
    QFETCH(QString, fault);
    // An unmistakable text, so that finding it in a reply or in the log can only mean that the key
    // was passed on.
    const QString secret = "a-secret-kept-out-of-logs";
    QProcessEnvironment env = S3TestStorage::environment(S3TestStorage::ACCESS_KEY, secret);
    if (fault == "access")
        env = S3TestStorage::environment("NOSUCHKEY", secret);
    // A storage of its own, because stopping the shared one would break the tests that come later.
    // It is started only in the row that needs it.
    S3TestStorage gone;
    if (fault == "gone")
        QVERIFY2(gone.start("other"), qPrintable(gone.error()));
    S3DatasetServer server;
    const S3TestStorage& storage = fault == "gone" ? gone : storage_;
    QVERIFY2(server.start(storage, fault == "bucket" ? "no-such-bucket" : BUCKET, {"--s3-prefix", "team"}, env),
             qPrintable(server.error()));
    // Stopped only after the server is up, so the row covers a storage lost while serving, and the
    // server holds an address where nothing answers any more.
    if (fault == "gone")
        gone.stop();

    // The order counts: the loop below knows file information and download by their positions 2
    // and 3. A request added before them shifts those numbers.
    const QList<RawReply> replies = {
        raw_request("GET", listing_url(server.index_base(), "")),
        raw_request("GET", listing_url(server.index_base(), "/images")),
        raw_request("GET", file_url(server.index_base(), "/images/0001.jpg", "info")),
        raw_request("GET", file_url(server.download_base(), "/images/0001.jpg")),
        raw_request("POST", upload_url(server.upload_base(), "a.jpg", "dataset"), "bytes"),
    };
    // A missing object and a missing bucket look alike to a HEAD request: file information
    // and downloads may say 404. Listings and uploads never succeed or say "absent".
    for (int i = 0; i < replies.size(); ++i) {
        const RawReply& reply = replies[i];
        const bool may_be_absent = fault == "bucket" && (i == 2 || i == 3);
        QVERIFY2(reply.status >= 500 || (may_be_absent && reply.status == 404),
                 qPrintable(QString::number(reply.status)));
        // Each failed request, downloads included, must carry a JSON body with a reason in
        // "error". "items" must be missing even there, so that a client reading the body without
        // the status finds no empty listing.
        const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
        QVERIFY2(!body.value("error").toString().isEmpty(), reply.body.constData());
        QVERIFY(!body.contains("items"));
        QVERIFY(!reply.body.contains(secret.toUtf8()));
    }
    const QString log = server.log();
    // The log names the folder of the refused listing; "/" is the first of the requests above.
    QVERIFY2(log.contains("listing of / refused"), qPrintable(log));
    QVERIFY(!log.contains(secret));
}

// Each row gives the arguments, whether the key variables are set, and a piece of the message
// expected, so a start refused for some other reason does not pass.
void TestServerS3::refuses_to_start_unsafely_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("with_keys");
    QTest::addColumn<QString>("says");
    // The address is loopback, where plain http is accepted, so the missing keys are what is left
    // to complain about.
    QTest::newRow("no keys in the environment")
        << QStringList{"--s3-endpoint", "http://127.0.0.1:1", "--s3-bucket", "b"} << false << "AWS_ACCESS_KEY_ID";
    QTest::newRow("plain http to another machine")
        << QStringList{"--s3-endpoint", "http://192.0.2.1:9000", "--s3-bucket", "b"} << true << "loopback";
    QTest::newRow("endpoint with a path")
        << QStringList{"--s3-endpoint", "https://s3.example.org/bucket", "--s3-bucket", "b"} << true << "only scheme";
    QTest::newRow("bucket without endpoint") << QStringList{"--s3-bucket", "b"} << true << "--s3-endpoint";
    QTest::newRow("both a folder and a bucket")
        << QStringList{"--root", "/tmp", "--s3-endpoint", "https://s3.example.org", "--s3-bucket", "b"} << true
        << "either --root";
}

// Runs the server until it exits by itself and wants both a failing exit code and the row's words
// in the output. The key pair is put into the environment first and taken out again for the row
// without keys.
void TestServerS3::refuses_to_start_unsafely()
{
    QFETCH(QStringList, args);
    QFETCH(bool, with_keys);
    QFETCH(QString, says);
    QProcessEnvironment env = S3TestStorage::environment("AKIDKEPTOUT", "secret-kept-out");
    if (!with_keys) {
        env.remove("AWS_ACCESS_KEY_ID");
        env.remove("AWS_SECRET_ACCESS_KEY");
    }
    S3DatasetServer server;
    QString output;
    QVERIFY(server.run_to_exit(args, env, &output) != 0);
    QVERIFY2(output.contains(says), qPrintable(output));
    QVERIFY(!output.contains("secret-kept-out"));
}

// What the client makes of a storage's answers to a listing page, from a stand-in storage
// that answers each request with one fixed status and body.
void TestServerS3::reads_what_a_storage_answers_data()
{
    // "status" and "body" are what the storage sends, "outcome" and "reason" what the client makes
    // of them. In the row of 17 MB the padding is blanks before the closing tag, which is still
    // well-formed XML: its 17,825,792 bytes exceed the limit of 16,777,216, and the size alone
    // gets it refused.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("reason");

    const QByteArray page = "<ListBucketResult><Contents><Key>a.jpg</Key><Size>1</Size><ETag>\"e\"</ETag>"
                            "<LastModified>2013-05-24T00:00:00.000Z</LastModified></Contents>"
                            "<IsTruncated>false</IsTruncated></ListBucketResult>";
    QTest::newRow("a page") << 200 << page << 200 << "";
    QTest::newRow("a page cut off") << 200 << page.left(page.size() / 2) << 502 << "not a readable";
    QTest::newRow("not XML at all") << 200 << QByteArray("<html><body>Gateway") << 502 << "not a readable";
    QTest::newRow("an empty body") << 200 << QByteArray() << 502 << "not a readable";
    // Far longer than any page of 1000 keys: not read into memory to its end.
    QTest::newRow("a page of 17 MB") << 200
                                     << QByteArray(page).replace("</ListBucketResult>",
                                                                 QByteArray(17 << 20, ' ') + "</ListBucketResult>")
                                     << 502 << "larger than 16 MB";
    // Besides its code, this error repeats the key id and the text that was signed, the things the
    // test then searches for in the reason.
    const QByteArray denied =
        "<Error><Code>InvalidAccessKeyId</Code><Message>no</Message>"
        "<AWSAccessKeyId>AKIDSHOWN</AWSAccessKeyId><StringToSign>AWS4 signed</StringToSign></Error>";
    // The storage's 403 becomes a 502: it refused the server's keys, not those of whoever asked
    // the server. The 404 below is turned the same way, so a missing bucket does not read as a
    // missing folder.
    QTest::newRow("keys refused") << 403 << denied << 502 << "answered 403 InvalidAccessKeyId";
    QTest::newRow("no such bucket") << 404 << QByteArray("<Error><Code>NoSuchBucket</Code></Error>") << 502
                                    << "answered 404 NoSuchBucket";
    // The one error status in this table that is passed on unchanged.
    QTest::newRow("slow down") << 503 << QByteArray("<Error><Code>SlowDown</Code></Error>") << 503 << "SlowDown";
    QTest::newRow("a code that is not one word")
        << 500 << QByteArray("<Error><Code>secret value</Code></Error>") << 502 << "answered 500";
}

void TestServerS3::reads_what_a_storage_answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, outcome);
    QFETCH(QString, reason);

    httplib::Server stand_in;
    // Answers a GET for any path alike. The handler reads the row's values by reference from the
    // server's thread, so that thread has to end before they go out of scope.
    stand_in.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body.toStdString(), "application/xml");
    });
    // Binding comes before the thread starts, so the port is known when the endpoint is put
    // together.
    const int port = stand_in.bind_to_any_port("127.0.0.1");
    std::thread serving([&stand_in] { stand_in.listen_after_bind(); });
    S3Endpoint endpoint;
    std::string error;
    QVERIFY(endpoint.parse("http://127.0.0.1:" + std::to_string(port), &error));
    endpoint.bucket = BUCKET;
    ObjectStore::Page page;
    ObjectStore::Outcome got;
    {
        // Gone before the stand-in stops, which would otherwise wait for its kept-alive
        // connection.
        S3Client client(endpoint, AwsCredentials{"AKIDSHOWN", "secret", {}});
        got = client.list_page("", "", &page);
    }
    // Stopping makes listen_after_bind return, which lets the join finish; the other way round the
    // join would wait forever.
    stand_in.stop();
    serving.join();

    // The results are checked only after the join. A failed QCOMPARE returns from the test at
    // once, and destroying a std::thread that is still joinable ends the whole program.
    QCOMPARE(got.status, outcome);
    QVERIFY2(QString::fromStdString(got.reason).contains(reason), got.reason.c_str());
    // Only the error's code is passed on: what else the storage echoes stays out.
    QVERIFY(got.reason.find("AKIDSHOWN") == std::string::npos);
    QVERIFY(got.reason.find("AWS4") == std::string::npos);
    QVERIFY(got.reason.find("secret") == std::string::npos);
    if (outcome == 200)
        QCOMPARE(page.objects.size(), size_t(1));
}

// What a redirect answer hands every client: the key id, the session token, the signature
// and the expiry, as the README says; the secret key stays in the instance.
void TestServerS3::redirects_show_the_key_id_and_token_but_never_the_secret()
{
    const QString secret = "redirect-secret-kept-in";
    const QString token = "redirect-session-token";
    QProcessEnvironment env = S3TestStorage::environment(S3TestStorage::ACCESS_KEY, secret);
    env.insert("AWS_SESSION_TOKEN", token);
    S3DatasetServer server;
    QVERIFY2(server.start(storage_, BUCKET, {"--s3-prefix", "team", "--s3-redirect"}, env), qPrintable(server.error()));
    RawConnection connection;
    QVERIFY(connection.open(server.download_base()));
    // "Connection: close" makes the server end the connection after its answer, which
    // read_until_closed waits for.
    QVERIFY(connection.send("GET /images/0001.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const QByteArray answer = connection.read_until_closed();
    QCOMPARE(RawConnection::status_of(answer), 302);
    // Searches the whole answer, headers and body, not just the URL.
    QVERIFY2(!answer.contains(secret.toUtf8()), answer.constData());
    QUrl location;
    // Looks at the headers only, up to the blank line. Header names may come in any case, hence
    // the lowering; "location:" has 9 characters, and trimming removes the space after it and the
    // carriage return that the split at "\n" leaves.
    for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
        if (line.toLower().startsWith("location:"))
            location = QUrl::fromEncoded(line.mid(9).trimmed());
    }
    const QUrlQuery query(location);
    // The credential has the form key id, slash, date and so on, with the slashes encoded in the
    // URL, so it is decoded first. Including the slash in the comparison makes sure the id ends
    // there.
    QVERIFY2(query.queryItemValue("X-Amz-Credential", QUrl::FullyDecoded)
                 .startsWith(S3TestStorage::ACCESS_KEY + QString("/")),
             answer.constData());
    QCOMPARE(query.queryItemValue("X-Amz-Security-Token", QUrl::FullyDecoded), token);
    // The lifetime in seconds when --s3-redirect-seconds is not given.
    QCOMPARE(query.queryItemValue("X-Amz-Expires"), QString("300"));
    QVERIFY(!query.queryItemValue("X-Amz-Signature").isEmpty());
}

// The class with Q_OBJECT stands in a .cpp file and not in a header, so the moc output has to be
// included here, after the class.
BW_TEST_MAIN(TestServerS3)
#include "test_server_s3.moc"

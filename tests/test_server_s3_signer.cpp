// Requests to an S3 bucket are signed with AWS Signature Version 4. A signer that differs
// from the published algorithm by one byte is refused by every real storage, so it is
// checked against the worked examples AWS publishes (bucket "examplebucket", the example
// keys, 24 May 2013, us-east-1): the canonical request, the string to sign and the signature.

#include "support/test_main.h"

#include "sigv4.h"

#include <QObject>

namespace {

const char* const ACCESS_KEY = "AKIAIOSFODNN7EXAMPLE";
const char* const SECRET_KEY = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char* const DATE = "20130524T000000Z";
const char* const HOST = "examplebucket.s3.amazonaws.com";
const char* const EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

SigV4Signer example_signer()
{
    return SigV4Signer(AwsCredentials{ACCESS_KEY, SECRET_KEY, {}}, "us-east-1");
}

} // namespace

Q_DECLARE_METATYPE(SigV4Request)

class TestServerS3Signer : public QObject {
    Q_OBJECT
private slots:
    void signs_the_published_examples_data();
    void signs_the_published_examples();
    void presigns_the_published_example();
    void encodes_keys_as_signed_data();
    void encodes_keys_as_signed();
    void takes_headers_in_any_case_and_spacing();
};

void TestServerS3Signer::signs_the_published_examples_data()
{
    QTest::addColumn<SigV4Request>("request");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("string_to_sign");
    QTest::addColumn<QString>("signature");

    {
        SigV4Request r;
        r.method = "GET";
        r.encoded_path = "/test.txt";
        r.headers = {
            {"Host", HOST}, {"Range", "bytes=0-9"}, {"x-amz-content-sha256", EMPTY_SHA256}, {"x-amz-date", DATE}};
        r.payload_hash = EMPTY_SHA256;
        QTest::newRow("GET object") << r
                                    << QString("GET\n/test.txt\n\n"
                                               "host:examplebucket.s3.amazonaws.com\n"
                                               "range:bytes=0-9\n"
                                               "x-amz-content-sha256:%1\n"
                                               "x-amz-date:20130524T000000Z\n\n"
                                               "host;range;x-amz-content-sha256;x-amz-date\n%1")
                                           .arg(EMPTY_SHA256)
                                    << QString(
                                           "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                                           "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972")
                                    << QString("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    }
    {
        const char* const body_sha256 = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
        SigV4Request r;
        r.method = "PUT";
        r.encoded_path = "/" + uri_encode("test$file.text", true);
        r.headers = {{"Host", HOST},
                     {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                     {"x-amz-date", DATE},
                     {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                     {"x-amz-content-sha256", body_sha256}};
        r.payload_hash = body_sha256;
        QTest::newRow("PUT object") << r
                                    << QString("PUT\n/test%24file.text\n\n"
                                               "date:Fri, 24 May 2013 00:00:00 GMT\n"
                                               "host:examplebucket.s3.amazonaws.com\n"
                                               "x-amz-content-sha256:%1\n"
                                               "x-amz-date:20130524T000000Z\n"
                                               "x-amz-storage-class:REDUCED_REDUNDANCY\n\n"
                                               "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n%1")
                                           .arg(body_sha256)
                                    << QString(
                                           "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                                           "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d")
                                    << QString("98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
    }
    {
        SigV4Request r;
        r.method = "GET";
        r.encoded_path = "/";
        r.query = {{"lifecycle", ""}};
        r.headers = {{"Host", HOST}, {"x-amz-content-sha256", EMPTY_SHA256}, {"x-amz-date", DATE}};
        r.payload_hash = EMPTY_SHA256;
        QTest::newRow("GET bucket lifecycle")
            << r
            << QString("GET\n/\nlifecycle=\n"
                       "host:examplebucket.s3.amazonaws.com\n"
                       "x-amz-content-sha256:%1\n"
                       "x-amz-date:20130524T000000Z\n\n"
                       "host;x-amz-content-sha256;x-amz-date\n%1")
                   .arg(EMPTY_SHA256)
            << QString("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                       "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca")
            << QString("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
    }
    {
        SigV4Request r;
        r.method = "GET";
        r.encoded_path = "/";
        r.query = {{"prefix", "J"}, {"max-keys", "2"}}; // sorted by the signer
        r.headers = {{"Host", HOST}, {"x-amz-content-sha256", EMPTY_SHA256}, {"x-amz-date", DATE}};
        r.payload_hash = EMPTY_SHA256;
        QTest::newRow("GET bucket (list objects)")
            << r
            << QString("GET\n/\nmax-keys=2&prefix=J\n"
                       "host:examplebucket.s3.amazonaws.com\n"
                       "x-amz-content-sha256:%1\n"
                       "x-amz-date:20130524T000000Z\n\n"
                       "host;x-amz-content-sha256;x-amz-date\n%1")
                   .arg(EMPTY_SHA256)
            << QString("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7")
            << QString("34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
    }
}

void TestServerS3Signer::signs_the_published_examples()
{
    QFETCH(SigV4Request, request);
    QFETCH(QString, canonical);
    QFETCH(QString, string_to_sign);
    QFETCH(QString, signature);

    const SigV4Signer signer = example_signer();
    const std::string made_canonical = canonical_request(request);
    QCOMPARE(QString::fromStdString(made_canonical), canonical);
    const std::string made_sts = signer.string_to_sign(DATE, made_canonical);
    QCOMPARE(QString::fromStdString(made_sts), string_to_sign);
    QCOMPARE(QString::fromStdString(signer.signature(DATE, made_sts)), signature);

    const QString authorization = QString::fromStdString(signer.authorization(request, DATE));
    QVERIFY2(authorization.startsWith("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                                      "aws4_request,SignedHeaders="),
             qPrintable(authorization));
    QVERIFY2(authorization.endsWith(",Signature=" + signature), qPrintable(authorization));
}

void TestServerS3Signer::presigns_the_published_example()
{
    SigV4Request r;
    r.method = "GET";
    r.encoded_path = "/test.txt";
    r.headers = {{"Host", HOST}};
    const QString query = QString::fromStdString(example_signer().presigned_query(r, DATE, 86400));
    QCOMPARE(query, QString("X-Amz-Algorithm=AWS4-HMAC-SHA256"
                            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
                            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
                            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"));
}

void TestServerS3Signer::encodes_keys_as_signed_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("plain") << QByteArray("images/a-b_c.d~e.jpg") << "images/a-b_c.d~e.jpg";
    QTest::newRow("space and plus") << QByteArray("a b+c.jpg") << "a%20b%2Bc.jpg";
    QTest::newRow("percent, hash, question mark") << QByteArray("100%#1?.jpg") << "100%25%231%3F.jpg";
    QTest::newRow("reserved characters") << QByteArray("a=b&c;d,e:f@g$h!i'j(k)l*")
                                         << "a%3Db%26c%3Bd%2Ce%3Af%40g%24h%21i%27j%28k%29l%2A";
    QTest::newRow("UTF-8 bytes, upper-case hex") << QByteArray("caf\xc3\xa9.jpg") << "caf%C3%A9.jpg";
}

void TestServerS3Signer::encodes_keys_as_signed()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, encoded);
    QCOMPARE(QString::fromStdString(uri_encode(key.toStdString(), true)), encoded);
    // In a query value the slash is encoded too.
    QCOMPARE(QString::fromStdString(uri_encode("a/" + key.toStdString(), false)),
             "a%2F" + QString(encoded).replace("/", "%2F"));
}

void TestServerS3Signer::takes_headers_in_any_case_and_spacing()
{
    SigV4Request tidy;
    tidy.method = "GET";
    tidy.encoded_path = "/test.txt";
    tidy.headers = {
        {"host", HOST}, {"range", "bytes=0-9"}, {"x-amz-content-sha256", EMPTY_SHA256}, {"x-amz-date", DATE}};
    tidy.payload_hash = EMPTY_SHA256;
    SigV4Request untidy = tidy;
    untidy.headers = {
        {"X-Amz-Date", DATE}, {"RANGE", "  bytes=0-9 "}, {"Host", HOST}, {"X-Amz-Content-Sha256", EMPTY_SHA256}};
    QCOMPARE(QString::fromStdString(canonical_request(untidy)), QString::fromStdString(canonical_request(tidy)));
}

BW_TEST_MAIN(TestServerS3Signer)
#include "test_server_s3_signer.moc"

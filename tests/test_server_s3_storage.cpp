// The S3 storage of the dataset server, against a double of the bucket: which keys are
// published, where the MD5 of an object uploaded in parts comes from, and that nothing short
// of every page of a listing is ever answered with success (a client deletes its copies of
// files a listing leaves out).

#include "support/test_main.h"

#include "listing_json.h"
#include "object_store.h"
#include "s3_storage.h"
#include "s3_xml.h"
#include "sync/remote_ops.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

// A bucket in memory, listed in pages of `page_size` keys, with faults to switch on.
class FakeBucket : public ObjectStore {
public:
    // The ETag is kept apart from the bytes so that a test can store an object whose ETag is not
    // the MD5 of its content, as S3 gives for an upload in parts.
    struct Stored {
        std::string bytes;
        std::string etag;
    };

    // Stores or overwrites an object. Without an explicit ETag it gets the hex MD5 of its bytes,
    // as S3 does for a plain upload in one piece; a given ETag is kept word for word, which is how
    // the tests make multipart objects and mark a rewritten one.
    void put_object(const std::string& key, const std::string& bytes, const std::string& etag = std::string())
    {
        const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5);
        objects_[key] = Stored{bytes, etag.empty() ? md5.toHex().toStdString() : etag};
    }
    const std::map<std::string, Stored>& objects() const { return objects_; }

    // Must be at least 1: with 0, list_page() would ask for the last key of an empty page.
    size_t page_size = 1000;
    // The default of -1 matches no page, since the count starts at 0.
    int fail_page = -1; // this page (counted from 0) answers 503
    // When set, answers the listing pages in place of the stored objects: a storage whose
    // pages go wrong.
    std::function<void(int number, const std::string& token, Page* page)> scripted_pages;
    bool cut_downloads = false; // a get delivers half the bytes, then fails
    // Counts every call of get(), failed ones included, so a test can prove that a digest came
    // from memory or from the ETag and not from a read.
    std::atomic<int> gets{0};
    // Runs on over all listings of this bucket and is not reset between them. Both `fail_page` and
    // the number given to `scripted_pages` refer to this running count, so tests that use them
    // list once per bucket.
    std::atomic<int> pages{0};

    // Answers one page, with the faults checked first: `fail_page` wins over `scripted_pages`, and
    // only without either are the stored objects listed.
    Outcome list_page(const std::string& prefix, const std::string& token, Page* page) override
    {
        const int number = pages++;
        if (number == fail_page)
            return Outcome{503, "listing: the storage answered 503 SlowDown"};
        if (scripted_pages) {
            scripted_pages(number, token, page);
            return Outcome();
        }
        // The token is the last key of the page before, so the next page starts strictly after it;
        // lower_bound() here would send that key twice. The first page starts at the prefix
        // itself, which takes in a key equal to the prefix.
        auto it = token.empty() ? objects_.lower_bound(prefix) : objects_.upper_bound(token);
        // The map is sorted, so keys that share a prefix stand next to each other and the first
        // one without it ends the listing.
        for (; it != objects_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
            // Checked before a key is added, so a page is marked truncated only when one more key
            // really follows. With 100 keys and pages of 100 there is one page and no token; with
            // 101 there are two.
            if (page->objects.size() == page_size) {
                page->truncated = true;
                page->next_token = page->objects.back().key;
                break;
            }
            page->objects.push_back(object_of(it->first, it->second));
        }
        return Outcome();
    }

    Outcome head(const std::string& key, Object* object) override
    {
        auto it = objects_.find(key);
        if (it == objects_.end())
            return Outcome{404, "no such file"};
        *object = object_of(key, it->second);
        return Outcome();
    }

    // Reads only the version named by `etag`. An object overwritten between the listing or head
    // and this call answers 409, so bytes of one version are not passed off under the digest of
    // another.
    Outcome get(const std::string& key, const std::string& etag, const Receiver& receive) override
    {
        ++gets;
        auto it = objects_.find(key);
        if (it == objects_.end())
            return Outcome{404, "no such file"};
        if (it->second.etag != etag)
            return Outcome{409, "the file changed while it was read"};
        const std::string& bytes = it->second.bytes;
        if (cut_downloads) {
            // Half the bytes do arrive before the error, so a caller that ignored the outcome
            // would hash or serve a shortened file.
            receive(bytes.data(), bytes.size() / 2);
            return Outcome{502, "download: the storage cannot be reached"};
        }
        // In several pieces, as from a network.
        for (size_t at = 0; at < bytes.size(); at += 7) {
            // The last piece is cut to what is left: 13 bytes arrive as 7 and 6. An empty object
            // calls the receiver not at all.
            if (!receive(bytes.data() + at, std::min<size_t>(7, bytes.size() - at)))
                return Outcome{499, "the receiver stopped"};
        }
        return Outcome();
    }

    // Takes the content from an open file and checks it against the digest sent along, as S3 does
    // with Content-MD5, so an upload succeeds only if the caller hashed exactly the bytes it hands
    // over.
    Outcome put(const std::string& key, int fd, std::uintmax_t size, const std::string& md5_base64,
                const std::string&) override
    {
        std::string bytes(size, '\0');
        // pread() at offset 0 does not depend on where writing left the file position, so the
        // caller need not rewind. A file shorter than `size` is an error here instead of an object
        // padded with zeros.
        if (::pread(fd, bytes.data(), size, 0) != ssize_t(size))
            return Outcome{500, "short read"};
        const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5);
        // This digest is in base64, unlike the hex form used for ETags.
        if (md5.toBase64().toStdString() != md5_base64)
            return Outcome{400, "upload: the storage answered 400 BadDigest"};
        put_object(key, bytes);
        return Outcome();
    }

    // Puts the key and lifetime into the address unchanged, with no signature, so a test can
    // compare the whole string.
    std::string presigned_get(const std::string& key, int expires_s) override
    {
        return "https://storage.test/bucket/" + key + "?X-Amz-Expires=" + std::to_string(expires_s);
    }

private:
    static Object object_of(const std::string& key, const Stored& stored)
    {
        // The fixed time is 2013-05-24 00:00:00 UTC, the same moment as the LastModified in the
        // XML pages further down.
        return Object{key, stored.bytes.size(), stored.etag, 1369353600};
    }
    // Sorted by the bytes of the key, the order in which S3 lists; the paging in list_page()
    // depends on it.
    std::map<std::string, Stored> objects_;
};

QString md5_hex(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex();
}

// A body that is not JSON or has no "items" gives an empty array, so the tests that count items
// fail on it instead of crashing. The body pointer itself must be set.
QJsonArray items_of(const DatasetStorage::Listed& listed)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(*listed.body)).object().value("items").toArray();
}

// Keeps the order of the listing, so comparing with an expected list checks the order too.
QStringList paths_of(const DatasetStorage::Listed& listed)
{
    QStringList paths;
    for (const QJsonValue& item : items_of(listed))
        paths << item.toObject().value("path").toString();
    return paths;
}

// The prefix is given without slashes, as "team"; empty means that the whole bucket is published.
// Uploads are gathered in the system's temporary folder, and the rest stays at the defaults.
S3Storage::Options options(const QString& prefix = QString())
{
    S3Storage::Options o;
    o.prefix = prefix.toStdString();
    o.upload_dir = QDir::tempPath().toStdString();
    return o;
}

} // namespace

// Lets Qt Test carry the caps in a column of a data table. The macro has to stand outside any
// namespace, which is why it follows the anonymous one, and before the first addColumn() or QFETCH
// of the type.
Q_DECLARE_METATYPE(S3Storage::ListingCaps)

class TestServerS3Storage : public QObject {
    Q_OBJECT
private slots:
    void lists_every_page_below_the_prefix();
    void fails_the_whole_listing_when_a_page_fails();
    void answers_an_absent_folder_as_absent();
    // Qt Test pairs slots by name: the one ending in `_data` fills a table, and the slot without
    // the ending then runs once for each row. Renaming one of the two alone breaks the pair.
    void leaves_out_keys_no_client_can_use_data();
    void leaves_out_keys_no_client_can_use();
    void computes_the_md5_of_a_multipart_object_once();
    void a_multipart_digest_that_cannot_be_read_fails_the_listing();
    void info_and_download_of_published_files();
    void download_hangs_up_when_the_storage_stops();
    void redirects_downloads_when_asked();
    void uploads_whole_with_their_md5();
    void refuses_upload_names_as_the_local_tree_does_data();
    void refuses_upload_names_as_the_local_tree_does();
    void reads_listing_pages_data();
    void reads_listing_pages();
    void pages_that_go_wrong_fail_the_listing_data();
    void pages_that_go_wrong_fail_the_listing();
    void listings_past_the_caps_are_refused_data();
    void listings_past_the_caps_are_refused();
    void a_listing_as_large_as_the_cap_is_answered();
    void the_caps_follow_what_a_client_takes();
    void a_file_that_is_also_a_folder_is_left_out_data();
    void a_file_that_is_also_a_folder_is_left_out();
    void accepts_upload_names_up_to_the_edge_data();
    void accepts_upload_names_up_to_the_edge();
};

void TestServerS3Storage::lists_every_page_below_the_prefix()
{
    FakeBucket bucket;
    bucket.page_size = 100;
    // The numbers are padded to four digits so that byte order is also number order, which the
    // checks of the first and last path rely on.
    for (int i = 0; i < 1050; ++i)
        bucket.put_object(QString("team/images/%1.jpg").arg(i, 4, 10, QChar('0')).toStdString(), "x");
    // Begins with the same letters as the prefix but is not below "team/", so matching the prefix
    // without its slash would let it in.
    bucket.put_object("teammate/other.jpg", "not below the prefix");
    bucket.put_object("other/c.jpg", "not below the prefix");
    S3Storage storage(bucket, options("team"));

    const DatasetStorage::Listed listed = storage.list("/", true);
    QCOMPARE(listed.status, 200);
    // 1050 keys in pages of 100 make ten full pages and one of 50. This is checked before the
    // second listing, which adds its own pages to the count.
    QCOMPARE(bucket.pages.load(), 11);
    const QStringList paths = paths_of(listed);
    QCOMPARE(paths.size(), 1050);
    QCOMPARE(paths.first(), QString("/images/0000.jpg"));
    QCOMPARE(paths.last(), QString("/images/1049.jpg"));
    const QJsonObject first = items_of(listed).first().toObject();
    QCOMPARE(first.value("md5").toString(), md5_hex("x"));
    QCOMPARE(first.value("size").toInt(), 1);
    QCOMPARE(first.value("mtime").toInt(), 1369353600);
    // The folder asked for directly, and without digests, must be read to its last page as well.
    QCOMPARE(paths_of(storage.list("/images", false)).size(), 1050);
}

void TestServerS3Storage::fails_the_whole_listing_when_a_page_fails()
{
    FakeBucket bucket;
    bucket.page_size = 10;
    for (int i = 0; i < 50; ++i)
        bucket.put_object(QString("images/%1.jpg").arg(i, 2, 10, QChar('0')).toStdString(), "x");
    // The fourth of five pages fails, when 30 keys have already been read: the listing then has
    // something it could wrongly answer with.
    bucket.fail_page = 3;
    S3Storage storage(bucket, options());
    const DatasetStorage::Listed listed = storage.list("/", true);
    QCOMPARE(listed.status, 503);
    // The error body must hold no "items" at all, or a client could take the 30 files read so far
    // for the whole folder.
    QVERIFY2(!listed.body->empty() && listed.body->find("items") == std::string::npos, listed.body->c_str());
    // The storage's own message is passed on, so the reason can be seen from the client's side.
    QVERIFY(listed.body->find("503") != std::string::npos);
}

void TestServerS3Storage::answers_an_absent_folder_as_absent()
{
    FakeBucket bucket;
    bucket.put_object("images/", ""); // a folder marker alone is no file
    bucket.put_object("labels/a.xml", "<a/>");
    S3Storage storage(bucket, options());
    // The answer is 404 and not an empty listing with 200, which a client would read as a folder
    // whose files are all gone.
    QCOMPARE(storage.list("/images", true).status, 404);
    QCOMPARE(storage.list("/nothing", true).status, 404);
    QCOMPARE(paths_of(storage.list("/", true)), QStringList{"/labels/a.xml"});
}

void TestServerS3Storage::leaves_out_keys_no_client_can_use_data()
{
    // Raw bytes and not QString, because some rows are not valid UTF-8 and would be changed by the
    // conversion.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("published");

    QTest::newRow("plain") << QByteArray("p/images/a.jpg") << true;
    QTest::newRow("space, percent, plus, hash") << QByteArray("p/images/a b%20+#?.jpg") << true;
    QTest::newRow("UTF-8 name") << QByteArray("p/images/caf\xc3\xa9.jpg") << true;
    QTest::newRow("dot-dot segment") << QByteArray("p/images/../secret.jpg") << false;
    QTest::newRow("dot-dot at the start") << QByteArray("p/../a.jpg") << false;
    QTest::newRow("dot segment") << QByteArray("p/images/./a.jpg") << false;
    QTest::newRow("leading slash") << QByteArray("p//etc/a.jpg") << false;
    QTest::newRow("empty segment") << QByteArray("p/images//a.jpg") << false;
    QTest::newRow("not UTF-8") << QByteArray("p/images/caf\xe9.jpg") << false;
    QTest::newRow("overlong UTF-8 slash") << QByteArray("p/images/a\xc0\xaf.jpg") << false;
    QTest::newRow("control character") << QByteArray("p/images/a\nb.jpg") << false;
    QTest::newRow("backslash") << QByteArray("p/images/..\\a.jpg") << false;
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the "b" would become part of the escape.
    QTest::newRow("C1 control character") << QByteArray("p/images/a\xc2\x85"
                                                        "b.jpg")
                                          << false;
    QTest::newRow("last C1 control character") << QByteArray("p/images/a\xc2\x9f.jpg") << false;
    // The override makes the rest display backwards, so this name would be shown as "aexe.jpg"
    // although it ends in ".exe".
    QTest::newRow("right-to-left override") << QByteArray("p/images/a\xe2\x80\xaegpj.exe") << false;
    QTest::newRow("left-to-right embedding") << QByteArray("p/images/a\xe2\x80\xaa.jpg") << false;
    QTest::newRow("first directional isolate") << QByteArray("p/images/a\xe2\x81\xa6.jpg") << false;
    // Here the character is in the folder's name: the rule holds for every segment of a path, not
    // only for the file name.
    QTest::newRow("pop directional isolate") << QByteArray("p/im\xe2\x81\xa9/a.jpg") << false;
    QTest::newRow("no-break space, after the controls") << QByteArray("p/images/a\xc2\xa0"
                                                                      "b.jpg")
                                                        << true;
    // U+202F comes directly after U+202E, the last of the embedding and override characters, so
    // this row holds the upper edge of the refused range, as U+00A0 does for the C1 controls.
    QTest::newRow("narrow no-break space") << QByteArray("p/images/a\xe2\x80\xaf.jpg") << true;
    // 251 bytes and the four of ".jpg" make 255, the longest segment accepted; the next row is one
    // byte over.
    QTest::newRow("name of 255 bytes") << "p/images/" + QByteArray(251, 'n') + ".jpg" << true;
    QTest::newRow("name of 256 bytes") << "p/images/" + QByteArray(252, 'n') + ".jpg" << false;
    QTest::newRow("folder of 256 bytes") << "p/" + QByteArray(256, 'f') + "/a.jpg" << false;
    QTest::newRow("name of 5000 characters") << "p/images/" + QByteArray(5000, 'n') << false;
}

void TestServerS3Storage::leaves_out_keys_no_client_can_use()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, published);
    FakeBucket bucket;
    // One usable file is there in all rows, so the listing answers 200 even when the key under
    // test is left out, and the count below tells the two cases apart.
    bucket.put_object("p/images/keep.jpg", "keep");
    bucket.put_object(key.toStdString(), "bytes");
    S3Storage storage(bucket, options("p"));

    const DatasetStorage::Listed listed = storage.list("/", true);
    QCOMPARE(listed.status, 200);
    // Drops "p/" and puts the slash back: "p/images/a.jpg" becomes "/images/a.jpg", the path a
    // client sees.
    const QString path = "/" + QString::fromUtf8(key.mid(2));
    QCOMPARE(paths_of(listed).contains(path), published);
    // The count is needed beside the path: bytes that are not UTF-8 turn into replacement
    // characters in `path`, so a key published under some other spelling would slip past
    // contains() alone.
    QCOMPARE(paths_of(listed).size(), published ? 2 : 1);
    // Never served either, whatever spelling reaches the storage.
    const std::string raw_path = key.mid(1).toStdString();
    QCOMPARE(storage.info(raw_path).status == 200, published);
    const DatasetStorage::Download d = storage.download(raw_path);
    QCOMPARE(d.status == 200, published);
}

// The ETag of an object uploaded in parts is no MD5 of its content, so the storage has to read the
// object to learn it. Reading is costly, so the result must be remembered for as long as the ETag
// stays the same.
void TestServerS3Storage::computes_the_md5_of_a_multipart_object_once()
{
    const std::string bytes(10000, 'm');
    // The "-3" behind the digits marks an upload in parts; the 32 digits before it are
    // deliberately not the MD5 of the bytes.
    const std::string multipart_etag = "0123456789abcdef0123456789abcdef-3";
    FakeBucket bucket;
    bucket.put_object("images/big.jpg", bytes, multipart_etag);
    bucket.put_object("images/small.jpg", "s");
    S3Storage storage(bucket, options());

    // Both rounds use the same S3Storage, so the second has to answer from what the first one
    // computed.
    for (int round = 0; round < 2; ++round) {
        const QJsonArray items = items_of(storage.list("/", true));
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toObject().value("md5").toString(), md5_hex(bytes));
        QCOMPARE(items.at(1).toObject().value("md5").toString(), md5_hex("s"));
    }
    QCOMPARE(storage.info("/images/big.jpg").md5, md5_hex(bytes).toStdString());
    QCOMPARE(bucket.gets.load(), 1); // read once; a plain ETag is never read

    // Written again, the object has another ETag: its new bytes are read.
    bucket.put_object("images/big.jpg", bytes + "more", "fedcba9876543210fedcba9876543210-2");
    // A digest remembered by key alone would still give the old MD5 here.
    QCOMPARE(items_of(storage.list("/", true)).at(0).toObject().value("md5").toString(), md5_hex(bytes + "more"));
    QCOMPARE(bucket.gets.load(), 2);
    // A listing without digests reads nothing.
    bucket.put_object("images/big.jpg", bytes, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-4");
    // The ETag ending in "-4" is new to the storage, so a digest wanted here would have cost a
    // third read.
    QCOMPARE(storage.list("/", false).status, 200);
    QCOMPARE(bucket.gets.load(), 2);
}

void TestServerS3Storage::a_multipart_digest_that_cannot_be_read_fails_the_listing()
{
    FakeBucket bucket;
    bucket.put_object("images/big.jpg", std::string(100, 'b'), "0123456789abcdef0123456789abcdef-3");
    // get() now delivers 50 of the 100 bytes and then fails. Neither the MD5 of that half nor a
    // listing without this file may be the answer.
    bucket.cut_downloads = true;
    S3Storage storage(bucket, options());
    const DatasetStorage::Listed listed = storage.list("/", true);
    QVERIFY(listed.status >= 500);
    QVERIFY(listed.body->find("items") == std::string::npos);
    QCOMPARE(storage.info("/images/big.jpg").status, 502);
}

void TestServerS3Storage::info_and_download_of_published_files()
{
    FakeBucket bucket;
    bucket.put_object("p/images/a b.png", "picture bytes");
    S3Storage storage(bucket, options("p"));

    const DatasetStorage::Info info = storage.info("/images/a b.png");
    QCOMPARE(info.status, 200);
    QCOMPARE(info.path, std::string("/images/a b.png"));
    // "picture bytes" is 13 bytes long.
    QCOMPARE(info.size, std::uintmax_t(13));
    QCOMPARE(info.md5, md5_hex("picture bytes").toStdString());
    QCOMPARE(storage.info("/images/missing.png").status, 404);

    DatasetStorage::Download d = storage.download("/images/a b.png");
    QCOMPARE(d.status, 200);
    QCOMPARE(d.size, std::uintmax_t(13));
    // The content is no PNG and the double reports no type, so the type follows from the name.
    QCOMPARE(d.content_type, std::string("image/png"));
    std::string received;
    // The double sends 7 bytes and then 6, so the text comes out right only if the pieces are
    // passed on whole and in order.
    QVERIFY(d.stream([&received](const char* data, size_t length) {
        received.append(data, length);
        return true;
    }));
    QCOMPARE(received, std::string("picture bytes"));
    QCOMPARE(storage.download("/images/missing.png").status, 404);
}

void TestServerS3Storage::download_hangs_up_when_the_storage_stops()
{
    FakeBucket bucket;
    bucket.put_object("images/a.jpg", std::string(1000, 'a'));
    S3Storage storage(bucket, options());
    DatasetStorage::Download d = storage.download("/images/a.jpg");
    QCOMPARE(d.status, 200);
    // Switched on only after download() has answered 200. By then a status can no longer report
    // the failure; the false from stream() is the only sign that the file is incomplete.
    bucket.cut_downloads = true;
    size_t received = 0;
    QVERIFY(!d.stream([&received](const char*, size_t length) {
        received += length;
        return true;
    }));
    // What came before the break, half of 1000 bytes, was handed on as it arrived.
    QCOMPARE(received, size_t(500));
}

void TestServerS3Storage::redirects_downloads_when_asked()
{
    FakeBucket bucket;
    bucket.put_object("images/a.jpg", "a");
    S3Storage::Options o = options();
    o.redirect = true;
    S3Storage storage(bucket, o);
    const DatasetStorage::Download d = storage.download("/images/a.jpg");
    QCOMPARE(d.status, 200);
    // The test sets no lifetime, so the 300 seconds are the storage's default.
    QCOMPARE(d.redirect, std::string("https://storage.test/bucket/images/a.jpg?X-Amz-Expires=300"));
    // A missing file is still answered with 404 here and not with an address that leads nowhere.
    QCOMPARE(storage.download("/images/missing.jpg").status, 404);
}

void TestServerS3Storage::uploads_whole_with_their_md5()
{
    FakeBucket bucket;
    S3Storage storage(bucket, options("p"));
    std::unique_ptr<DatasetStorage::Upload> upload;
    // The size is announced beforehand; the two writes below add up to exactly these 10 bytes, 4
    // and 6.
    DatasetStorage::UploadResult result = storage.begin_upload("a.xml", "dataset/labels", 10, &upload);
    QCOMPARE(result.status, 200);
    QVERIFY(upload->write("<ann", 4));
    QVERIFY(upload->write("/>\n123", 6));
    QVERIFY(bucket.objects().empty()); // nothing is stored before the upload is complete
    result = upload->commit();
    // Success also shows that the MD5 sent was right, since put() in the double recomputes it and
    // refuses any other.
    QCOMPARE(result.status, 200);
    // The path told to the client leaves out the storage prefix, while the key in the bucket
    // begins with "p/".
    QCOMPARE(result.path, std::string("uploads/dataset/labels/a.xml"));
    QCOMPARE(bucket.objects().at("p/uploads/dataset/labels/a.xml").bytes, std::string("<ann/>\n123"));

    // Dropped before commit(), an upload stores nothing.
    QCOMPARE(storage.begin_upload("b.xml", "", 10, &upload).status, 200);
    upload->write("half", 4);
    // Destroying the upload with 4 of 10 bytes written is how an interrupted one ends.
    upload.reset();
    QCOMPARE(bucket.objects().count("p/uploads/b.xml"), size_t(0));
}

void TestServerS3Storage::refuses_upload_names_as_the_local_tree_does_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("subdir");
    QTest::newRow("empty name") << ""
                                << "dataset";
    QTest::newRow("dot") << "."
                         << "dataset";
    QTest::newRow("dot-dot in the name") << ".."
                                         << "dataset";
    QTest::newRow("slash in the name") << "a/b.jpg"
                                       << "dataset";
    QTest::newRow("backslash in the name") << "a\\b.jpg"
                                           << "dataset";
    // Two steps up from "dataset" would lead out of the folder for uploads.
    QTest::newRow("dot-dot in the folder") << "a.jpg"
                                           << "dataset/../../x";
    QTest::newRow("absolute folder") << "a.jpg"
                                     << "/etc";
    QTest::newRow("control character") << "a\nb.jpg"
                                       << "dataset";
    QTest::newRow("C1 control character") << QString::fromUtf8("a\xc2\x85"
                                                               "b.jpg")
                                          << "dataset";
    QTest::newRow("right-to-left override") << QString::fromUtf8("a\u202egpj.exe") << "dataset";
    QTest::newRow("directional isolate in the folder") << "a.jpg" << QString::fromUtf8("data\u2068set");
    // 252 characters and ".jpg" make 256 bytes, one more than a segment may have.
    QTest::newRow("name of 256 bytes") << QString(252, 'n') + ".jpg"
                                       << "dataset";
    QTest::newRow("name of 5000 characters") << QString(5000, 'n') << "dataset";
    QTest::newRow("folder of 256 bytes") << "a.jpg"
                                         << "dataset/" + QString(256, 'f');
}

void TestServerS3Storage::refuses_upload_names_as_the_local_tree_does()
{
    QFETCH(QString, filename);
    QFETCH(QString, subdir);
    FakeBucket bucket;
    S3Storage storage(bucket, options());
    std::unique_ptr<DatasetStorage::Upload> upload;
    QCOMPARE(storage.begin_upload(filename.toStdString(), subdir.toStdString(), 1, &upload).status, 400);
    // No upload object is handed out with a refusal, so there is nothing a caller could go on
    // writing to.
    QVERIFY(!upload);
}

void TestServerS3Storage::reads_listing_pages_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("objects");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                            "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    // The key and the quotes around the ETag are escaped as XML. The parser has to undo the
    // escapes and take the quotes off, as the checks in reads_listing_pages() expect.
    const QByteArray entry = "<Contents><Key>a&amp;b.jpg</Key><LastModified>2013-05-24T00:00:00.000Z</LastModified>"
                             "<ETag>&quot;0123456789abcdef0123456789abcdef&quot;</ETag><Size>5</Size></Contents>";
    QTest::newRow("last page") << head + entry + "<IsTruncated>false</IsTruncated></ListBucketResult>" << true << 1;
    // The same entry twice is readable here: parsing looks at one page's form only, and repeated
    // keys are refused later, by the listing itself.
    QTest::newRow("page with a token") << head + entry + entry +
                                              "<IsTruncated>true</IsTruncated>"
                                              "<NextContinuationToken>1x/y=</NextContinuationToken></ListBucketResult>"
                                       << true << 2;
    QTest::newRow("empty") << head + "<IsTruncated>false</IsTruncated></ListBucketResult>" << true << 0;
    // With EncodingType "url" a key is percent-encoded, so "a%26b.jpg" must come out as "a&b.jpg".
    // `entry` is copied first because replace() changes its object in place.
    QTest::newRow("keys URL-encoded") << head + "<EncodingType>url</EncodingType>" +
                                             QByteArray(entry).replace("a&amp;b.jpg", "a%26b.jpg") +
                                             "<IsTruncated>false</IsTruncated></ListBucketResult>"
                                      << true << 1;
    // "%2" is an escape cut short. Guessing at the key would list a file under a name it does not
    // have, so the whole page is refused.
    QTest::newRow("a key badly URL-encoded")
        << head + "<EncodingType>url</EncodingType>" + QByteArray(entry).replace("a&amp;b.jpg", "a%2") +
               "<IsTruncated>false</IsTruncated></ListBucketResult>"
        << false << 0;
    // 40 bytes reach just into the LastModified tag, after a complete key.
    QTest::newRow("cut off") << head + entry.left(40) << false << 0;
    QTest::newRow("not XML") << QByteArray("<html>Bad gateway") << false << 0;
    QTest::newRow("an error body") << QByteArray("<Error><Code>AccessDenied</Code></Error>") << false << 0;
    // More keys exist but there is no way to ask for them; taken as the last page, it would
    // silently leave them out.
    QTest::newRow("more without a token")
        << head + entry + "<IsTruncated>true</IsTruncated></ListBucketResult>" << false << 0;
    // Without this element nobody can say whether the page is the last, so it must not be assumed
    // to be.
    QTest::newRow("no IsTruncated") << head + entry + "</ListBucketResult>" << false << 0;
    // The size is unsigned in the page, so "-5" has to be refused and not wrapped into a huge
    // number.
    QTest::newRow("size not a number") << head + "<Contents><Key>a</Key><LastModified>2013-05-24T00:00:00.000Z"
                                                 "</LastModified><ETag>\"e\"</ETag><Size>-5</Size></Contents>"
                                                 "<IsTruncated>false</IsTruncated></ListBucketResult>"
                                       << false << 0;
    QTest::newRow("entry without a key")
        << head + "<Contents><LastModified>2013-05-24T00:00:00.000Z</LastModified><ETag>\"e\"</ETag><Size>5</Size>"
                  "</Contents><IsTruncated>false</IsTruncated></ListBucketResult>"
        << false << 0;
}

void TestServerS3Storage::reads_listing_pages()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, readable);
    QFETCH(int, objects);
    ObjectStore::Page page;
    std::string error;
    QCOMPARE(parse_list_page(xml.toStdString(), &page, &error), readable);
    // The error text is set exactly when parsing fails.
    QCOMPARE(error.empty(), readable);
    if (!readable)
        return;
    QCOMPARE(int(page.objects.size()), objects);
    // All readable rows with entries must give the same first object, whichever way its key was
    // encoded.
    if (objects > 0) {
        QCOMPARE(page.objects[0].key, std::string("a&b.jpg"));
        QCOMPARE(page.objects[0].etag, std::string("0123456789abcdef0123456789abcdef"));
        QCOMPARE(page.objects[0].size, std::uintmax_t(5));
        QCOMPARE(page.objects[0].mtime, std::int64_t(1369353600));
    }
    if (page.truncated)
        QCOMPARE(page.next_token, std::string("1x/y="));
}

// Each page as "TOKEN=KEY,KEY>NEXT" (no NEXT on the last page); keys below "images/".
// Whatever the token, after 50 pages the storage recovers and ends the listing, so that a
// listing that goes on reading answers in the end instead of running for ever.
void TestServerS3Storage::pages_that_go_wrong_fail_the_listing_data()
{
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("tokens in a circle") << QStringList{"=a>A", "A=>B", "B=>A"};
    // The keys rise as they should through a, b, c and d; only the return to token "A" goes wrong.
    QTest::newRow("tokens in a circle, with keys") << QStringList{"=a,b>A", "A=c>B", "B=d>A"};
    // All tokens are new here, so the repetition shows in the keys alone.
    QTest::newRow("a page sent again under another token") << QStringList{"=a,b>A", "A=a,b>B", "B=c"};
    // S3 lists keys in rising order, so "a" after "c" means that the pages do not form one
    // listing.
    QTest::newRow("a page going back") << QStringList{"=c>A", "A=a,b"};
    QTest::newRow("keys out of order in a page") << QStringList{"=b,a"};
    QTest::newRow("a key twice") << QStringList{"=a,a"};
}

void TestServerS3Storage::pages_that_go_wrong_fail_the_listing()
{
    QFETCH(QStringList, pages);
    FakeBucket bucket;
    bucket.scripted_pages = [&pages](int number, const std::string& token, ObjectStore::Page* page) {
        if (number >= 50)
            return;
        for (const QString& text : pages) {
            // "=a,b>A" splits into "", "a,b" and "A", and a last page such as "B=c" into only two
            // parts. The empty first part matches the empty token of the first request.
            const QStringList parts = text.split(QRegularExpression("[=>]"));
            if (parts[0].toStdString() != token)
                continue;
            // Empty parts are skipped, so "A=>B" is a page without keys and not one with a
            // nameless key.
            for (const QString& key : parts[1].split(',', Qt::SkipEmptyParts))
                page->objects.push_back(ObjectStore::Object{"images/" + key.toStdString() + ".jpg", 1,
                                                            md5_hex("x").toStdString(), 1369353600});
            // A third part exists only where the text names a next token.
            page->truncated = parts.size() > 2;
            page->next_token = parts.size() > 2 ? parts[2].toStdString() : std::string();
        }
    };
    S3Storage storage(bucket, options());
    const DatasetStorage::Listed listed = storage.list("/images", true);
    QCOMPARE(listed.status, 502);
    QVERIFY2(listed.body->find("items") == std::string::npos, listed.body->c_str());
    QVERIFY(bucket.pages.load() < 10); // stopped at once, not when the storage recovered
}

// A storage that sends pages without end: the listing stops just past its cap, long before
// the storage would end it (after `endless` pages), and answers an error.
void TestServerS3Storage::listings_past_the_caps_are_refused_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<S3Storage::ListingCaps>("caps");
    QTest::addColumn<int>("endless");
    QTest::addColumn<QString>("reason");

    const S3Storage::ListingCaps defaults;
    // Without keys neither the key cap nor the byte cap can stop the listing. The storage's end is
    // set 100 pages beyond the default cap, so the row still works if that default changes.
    QTest::newRow("pages without keys, at the usual caps")
        << "none" << defaults << int(defaults.pages) + 100 << "pages";
    S3Storage::ListingCaps few_keys;
    // At 1000 keys a page the sixth page goes past this cap, of the 100 the storage would send.
    few_keys.keys = 5000;
    // These keys add nothing to the answer, yet they must count, or a storage could keep the
    // listing busy without it ever growing.
    QTest::newRow("keys that are all left out") << "left out" << few_keys << 100 << "keys";
    S3Storage::ListingCaps few_bytes;
    // The paths alone are 21 bytes each, so the 100,000 files on offer hold about 2.1 million
    // bytes, twice this cap of 1,048,576.
    few_bytes.bytes = 1 << 20;
    QTest::newRow("files") << "files" << few_bytes << 100 << "larger than 1 MB";
}

void TestServerS3Storage::listings_past_the_caps_are_refused()
{
    QFETCH(QString, keys);
    QFETCH(S3Storage::ListingCaps, caps);
    QFETCH(int, endless);
    QFETCH(QString, reason);
    FakeBucket bucket;
    bucket.scripted_pages = [&](int number, const std::string&, ObjectStore::Page* page) {
        if (number >= endless)
            return;
        for (int i = 0; keys != "none" && i < 1000; ++i) {
            char key[64];
            // The running number padded to nine digits keeps keys rising across pages (page 3
            // holds 3000 to 3999), so the checks for order stay quiet and only a cap can end the
            // listing. The "\x01" makes a key one that is left out.
            std::snprintf(key, sizeof key, keys == "files" ? "images/%09d.jpg" : "images/%09d\x01.jpg",
                          number * 1000 + i);
            page->objects.push_back(ObjectStore::Object{key, 1, md5_hex("x").toStdString(), 1369353600});
        }
        page->truncated = true;
        // A new token for each page, so that the check for circling tokens does not end the
        // listing first.
        page->next_token = std::to_string(number);
    };
    S3Storage::Options o = options();
    o.listing_caps = caps;
    S3Storage storage(bucket, o);
    const DatasetStorage::Listed listed = storage.list("/images", false);
    QCOMPARE(listed.status, 502);
    QVERIFY2(listed.body->find(reason.toStdString()) != std::string::npos, listed.body->c_str());
    QVERIFY(bucket.pages.load() < endless);
}

// The caps refuse no listing that fits: one exactly as large as the byte cap is answered.
void TestServerS3Storage::a_listing_as_large_as_the_cap_is_answered()
{
    FakeBucket bucket;
    // 50 keys in pages of 7 make seven full pages and one with a single key: eight, exactly the
    // page cap set below.
    bucket.page_size = 7;
    for (int i = 0; i < 50; ++i)
        bucket.put_object(QString("images/%1.jpg").arg(i).toStdString(), "x");
    const DatasetStorage::Listed whole = S3Storage(bucket, options()).list("/", true);
    QCOMPARE(whole.status, 200);

    S3Storage::Options o = options();
    // The first listing, made under the default caps, tells the exact size. All three caps are
    // then set to just what this listing needs.
    o.listing_caps.bytes = whole.body->size();
    o.listing_caps.keys = 50;
    o.listing_caps.pages = 8;
    QCOMPARE(*S3Storage(bucket, o).list("/", true).body, *whole.body);
    // One byte less is enough for a refusal, which fixes the limit from the other side.
    o.listing_caps.bytes = whole.body->size() - 1;
    QCOMPARE(S3Storage(bucket, o).list("/", true).status, 502);
}

// The caps are reckoned from the client's own limit and the shortest item a listing can
// hold: were either to change alone, listings a client could use would be refused.
void TestServerS3Storage::the_caps_follow_what_a_client_takes()
{
    QCOMPARE(qint64(S3Storage::CLIENT_LISTING_BYTES), LISTING_MAX_BYTES);
    ListingJson one, two;
    one.add("/a", 0, 0, std::string());
    two.add("/a", 0, 0, std::string());
    two.add("/b", 0, 0, std::string());
    // The difference between two items and one is what a further item costs, its separator
    // included, without the frame around the list. The items are as short as possible: a
    // one-letter name, zeros, and no MD5.
    QVERIFY(two.finish().size() - one.finish().size() >= S3Storage::SMALLEST_ITEM_BYTES);
}

void TestServerS3Storage::a_file_that_is_also_a_folder_is_left_out_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("file and folder") << QStringList{"l/dir", "l/dir/inner.txt", "l/other.txt"}
                                     << QStringList{"/l/dir/inner.txt", "/l/other.txt"};
    // Space, "-" and "." sort before "/", so three other names stand between the file "l/dir" and
    // the key that makes it a folder. Looking at the next key alone is not enough to decide.
    QTest::newRow("names between the two") << QStringList{"l/dir", "l/dir 2/a", "l/dir-2.txt", "l/dir.txt", "l/dir/in"}
                                           << QStringList{"/l/dir 2/a", "/l/dir-2.txt", "/l/dir.txt", "/l/dir/in"};
    // Both "l/a" and "l/a/b" are files with something below them, so more than one name has to be
    // kept undecided at a time.
    QTest::newRow("one in another") << QStringList{"l/a", "l/a.txt", "l/a/b", "l/a/b/c"}
                                    << QStringList{"/l/a.txt", "/l/a/b/c"};
    // A marker is no file, so nothing is really below "l/dir" and the file stays.
    QTest::newRow("only a marker below") << QStringList{"l/dir", "l/dir/"} << QStringList{"/l/dir"};
    QTest::newRow("only keys left out below") << QStringList{"l/dir", "l/dir/a\x01"} << QStringList{"/l/dir"};
    // "0" is the byte directly after "/", so "l/dir0/a" is the nearest key that begins like
    // "l/dir" without being below it.
    QTest::newRow("names that only begin alike")
        << QStringList{"l/di", "l/dir", "l/dir0/a"} << QStringList{"/l/di", "/l/dir", "/l/dir0/a"};
}

void TestServerS3Storage::a_file_that_is_also_a_folder_is_left_out()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, listed);
    // With one key a page, the file and what lies below it arrive in different answers; with 1000
    // they come together. The result must not depend on where the pages are cut.
    for (const size_t page_size : {size_t(1), size_t(2), size_t(1000)}) {
        FakeBucket bucket;
        bucket.page_size = page_size;
        for (const QString& key : keys)
            bucket.put_object(key.toStdString(), "x");
        S3Storage storage(bucket, options());
        const DatasetStorage::Listed answer = storage.list("/", true);
        QCOMPARE(answer.status, 200);
        QCOMPARE(paths_of(answer), listed);
    }
}

void TestServerS3Storage::accepts_upload_names_up_to_the_edge_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("subdir");
    QTest::newRow("255 bytes") << QString(251, 'n') + ".txt"
                               << "dataset";
    // The limit counts bytes, not characters: this letter takes two in UTF-8, so the name has 125
    // * 2 + 5 and the folder 127 * 2 + 1, 255 each.
    QTest::newRow("255 bytes of UTF-8") << QString(125, QChar(0xe9)) + "a.txt" << QString(127, QChar(0xe9)) + "d";
    // U+00A0 and U+202F are the first characters after two of the refused ranges, the C1 controls
    // and the embeddings and overrides.
    QTest::newRow("past the control characters") << QString::fromUtf8("a\u00a0b\u202fc.txt") << "dataset";
}

void TestServerS3Storage::accepts_upload_names_up_to_the_edge()
{
    QFETCH(QString, filename);
    QFETCH(QString, subdir);
    FakeBucket bucket;
    S3Storage storage(bucket, options());
    std::unique_ptr<DatasetStorage::Upload> upload;
    QCOMPARE(storage.begin_upload(filename.toStdString(), subdir.toStdString(), 1, &upload).status, 200);
    QVERIFY(upload->write("x", 1));
    QCOMPARE(upload->commit().status, 200);
    // Listed again as it was stored.
    QCOMPARE(paths_of(storage.list("/", false)), QStringList{"/uploads/" + subdir + "/" + filename});
}

// The test class is declared in a .cpp file, so what moc generates for it has to be included at
// the end; without that its meta-object would be missing when linking.
BW_TEST_MAIN(TestServerS3Storage)
#include "test_server_s3_storage.moc"

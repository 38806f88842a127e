// The team set-up on one machine: an S3 test server, two dataset server instances over its
// bucket, and nginx as the TLS load balancer in front of them with the deployment's own
// configuration. The real client runs a full sync and uploads a saved label file through it,
// and a sync after the storage went away deletes nothing.

#include "support/test_main.h"

#include "support/dataset_server_fixture.h"
#include "support/file_helpers.h"
#include "support/nginx_balancer.h"
#include "support/s3_test_storage.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "ui/file_list_panel.h"
#include "ui/constants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QUrlQuery>

namespace {

const QString IMAGES = QStringLiteral("uploads/dataset/images");
const QString LABELS = QStringLiteral("uploads/dataset/labels");

using bw_test::png;
using bw_test::read_file;
using bw_test::voc;
using bw_test::write_file;

// The listing of `folder` with digests, path -> md5.
QMap<QString, QString> listing(const QString& base, const QString& folder)
{
    QUrl url(base + "/" + folder + "/");
    url.setQuery("t=json&R=2&md5=true");
    const RawReply reply = raw_request("GET", url);
    QMap<QString, QString> items;
    for (const QJsonValue& v : QJsonDocument::fromJson(reply.body).object().value("items").toArray())
        items.insert(v.toObject().value("path").toString(), v.toObject().value("md5").toString());
    return items;
}

} // namespace

class TestServerS3Team : public QObject {
    Q_OBJECT
private slots:
    void full_sync_and_upload_through_the_balancer();
};

void TestServerS3Team::full_sync_and_upload_through_the_balancer()
{
    if (!S3TestStorage::unavailable().isEmpty())
        QFAIL(qPrintable(S3TestStorage::unavailable()));
    if (!NginxBalancer::unavailable().isEmpty())
        QFAIL(qPrintable(NginxBalancer::unavailable()));

    S3TestStorage storage;
    QVERIFY2(storage.start("team-bucket"), qPrintable(storage.error()));
    // The dataset, put in through one instance's upload server.
    S3DatasetServer loader;
    QVERIFY2(loader.start(storage, "team-bucket", {"--s3-prefix", "project"}), qPrintable(loader.error()));
    const QMap<QString, QByteArray> dataset = {
        {"images/img0001.png", png(Qt::red)},
        {"images/img0002.png", png(Qt::green)},
        {"images/img0003.png", png(Qt::blue)},
        {"labels/img0001.xml", voc("img0001.png", "server")},
    };
    for (auto it = dataset.cbegin(); it != dataset.cend(); ++it) {
        QUrl url(loader.upload_base() + "/api/upload/simple");
        url.setQuery(QUrlQuery(
            {{"filename", QFileInfo(it.key()).fileName()}, {"subdir", "dataset/" + QFileInfo(it.key()).path()}}));
        QCOMPARE(raw_request("POST", url, it.value()).status, 200);
    }
    loader.stop();

    // Two instances, each with its three servers on one port, and the balancer in front.
    S3DatasetServer first, second;
    const int first_port = free_loopback_port();
    const int second_port = free_loopback_port();
    auto one_port = [](int port) {
        const QString p = QString::number(port);
        return QStringList{"--s3-prefix", "project", "--index-port", p, "--download-port", p, "--upload-port", p};
    };
    QVERIFY2(first.start(storage, "team-bucket", one_port(first_port)), qPrintable(first.error()));
    QVERIFY2(second.start(storage, "team-bucket", one_port(second_port)), qPrintable(second.error()));
    NginxBalancer nginx;
    QVERIFY2(nginx.start({first_port, second_port}), qPrintable(nginx.error()));
    const QMap<QString, QString> settings = {
        {QString::fromLatin1(CFG_INDEX_DOMAIN), nginx.base()},
        {QString::fromLatin1(CFG_DOWNLOAD_DOMAIN), nginx.base()},
        {QString::fromLatin1(CFG_UPLOAD_DOMAIN), nginx.base()},
        {QString::fromLatin1(CFG_IMAGES_REMOTE_DIR), IMAGES},
        {QString::fromLatin1(CFG_LABELS_REMOTE_DIR), LABELS},
    };

    // A full sync from the button.
    WindowFixture f;
    write_file(f.path("local/images/img0002.png"), png(Qt::green));
    write_file(f.path("local/images/stray.png"), png(Qt::yellow));
    QDir().mkpath(f.path("local/labels"));
    MainWindow* w = f.open_synced(settings, f.path("local/images"), f.path("local/labels"));
    w->parts().sync_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
    f.settle();
    QCOMPARE(f.status_text(), QString("Sync finished: downloaded 3, deleted 1"));
    for (const QString& name : QStringList{"img0001.png", "img0002.png", "img0003.png"})
        QCOMPARE(read_file(f.path("local/images/" + name)), dataset.value("images/" + name));
    QCOMPARE(read_file(f.path("local/labels/img0001.xml")), dataset.value("labels/img0001.xml"));
    QVERIFY(!QFileInfo::exists(f.path("local/images/stray.png")));
    QCOMPARE(w->parts().file_list_panel->count(), 3);

    // A saved label file is uploaded through the balancer.
    QVERIFY(w->load_file(f.path("local/images/img0002.png")));
    f.dialogs->label("cat");
    QVERIFY(f.draw_box(QPointF(10, 10), QPointF(50, 40)));
    f.key("Ctrl+S");
    const QString saved = f.path("local/labels/img0002.xml");
    const QString uploaded =
        QString("Saved locally to %1 | Uploaded to server (%2/dataset/labels)").arg(saved, nginx.base());
    QTRY_COMPARE_WITH_TIMEOUT(f.status_text(), uploaded, 30000);
    // Both instances list it, with the digest of the local file.
    const QString md5 = QCryptographicHash::hash(read_file(saved), QCryptographicHash::Md5).toHex();
    QCOMPARE(listing(first.index_base(), LABELS).value("/" + LABELS + "/img0002.xml"), md5);
    QCOMPARE(listing(second.index_base(), LABELS), listing(first.index_base(), LABELS));
    QCOMPARE(listing(nginx.base(), LABELS).size(), 2);

    // The storage goes away: the next sync fails with the servers' error status, and no
    // local file is deleted because of it.
    storage.stop();
    write_file(f.path("local/images/stray.png"), png(Qt::yellow));
    const int calls_before = f.dialogs->calls.size();
    f.dialogs->on_message(QMessageBox::Ok);
    w->parts().sync_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->parts().sync_button->isEnabled(), 60000);
    f.settle();
    QStringList shown;
    for (int i = calls_before; i < f.dialogs->calls.size(); ++i) {
        if (f.dialogs->calls[i].kind == QLatin1String("message"))
            shown << f.dialogs->calls[i].text;
    }
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains("Sync failed: ") && shown.first().contains("502"), qPrintable(shown.first()));
    for (const QString& name : QStringList{"img0001.png", "img0002.png", "img0003.png", "stray.png"})
        QVERIFY2(QFileInfo::exists(f.path("local/images/" + name)), qPrintable(name));
    QVERIFY(QFileInfo::exists(f.path("local/labels/img0001.xml")));
    QVERIFY(QFileInfo::exists(saved));
    QVERIFY2(first.log().contains("refused") || second.log().contains("refused"),
             qPrintable(first.log() + second.log()));
    QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
}

BW_TEST_MAIN(TestServerS3Team)
#include "test_server_s3_team.moc"

/*
 * Follows the server settings from the dialog to the sync jobs. The dialog's five fields become a
 * string map with trimmed values; ServerConfig takes such a map, normalises slashes and derives
 * the listing, download and upload locations; sync_jobs combines these with two local folders.
 * Before that, sync_refusal decides from the configuration and the folders whether a sync may
 * start, and returns an empty text if it may. The tests share the key constants and DEFAULTS, so a
 * new setting touches the map, the dialog rows and the expected counts together.
 */
#include "support/test_main.h"

#include "sync/server_config.h"
#include "sync/server_config_dialog.h"
#include "sync/sync_controller.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using StringMap = QMap<QString, QString>;

// All five parameters have the same type, so swapped arguments would still compile. The order is
// index, download, upload, then images and labels.
static StringMap config_values(const QString& index, const QString& download, const QString& upload,
                               const QString& images, const QString& labels)
{
    return {{CFG_INDEX_DOMAIN, index},
            {CFG_DOWNLOAD_DOMAIN, download},
            {CFG_UPLOAD_DOMAIN, upload},
            {CFG_IMAGES_REMOTE_DIR, images},
            {CFG_LABELS_REMOTE_DIR, labels}};
}

class TestSyncConfig : public QObject {
    Q_OBJECT

private slots:
    void defaults_point_at_the_local_dataset_server()
    {
        // The count and the loop below work together: the loop finds a missing key, the count a
        // surplus one. A new default therefore needs a new number here.
        QCOMPARE(DEFAULTS.keys().size(), 5);
        for (const QString& key : SERVER_CONFIG_KEYS)
            QVERIFY2(DEFAULTS.contains(key), qPrintable(key));
        for (const char* key : {CFG_INDEX_DOMAIN, CFG_DOWNLOAD_DOMAIN, CFG_UPLOAD_DOMAIN})
            QVERIFY(DEFAULTS.value(key).startsWith(QLatin1String("https://")));
        QCOMPARE(DEFAULTS.value(CFG_IMAGES_REMOTE_DIR), QStringLiteral("uploads/dataset/images"));
        QCOMPARE(DEFAULTS.value(CFG_LABELS_REMOTE_DIR), QStringLiteral("uploads/dataset/labels"));
        // The stored folders keep their uploads segment, while the upload subfolders derived from
        // them lose it: uploads/dataset/images becomes dataset/images.
        const ServerConfig config(DEFAULTS);
        QCOMPARE(config.images_upload_subdir(), QStringLiteral("dataset/images"));
        QCOMPARE(config.labels_upload_subdir(), QStringLiteral("dataset/labels"));
    }

    // Each row gives a raw server and folder, the joined URL, and the folder as the configuration
    // stores it. Exactly one slash must stand between server and folder, however many the input
    // has on either side.
    void derived_urls_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("stored_folder");
        QTest::newRow("plain") << "https://h"
                               << "uploads/dataset/images"
                               << "https://h/uploads/dataset/images"
                               << "uploads/dataset/images";
        QTest::newRow("trailing slashes on the base") << "https://h:9///"
                                                      << "a/b"
                                                      << "https://h:9/a/b"
                                                      << "a/b";
        QTest::newRow("slashes around the folder") << "https://h"
                                                   << "//uploads/dataset/images/"
                                                   << "https://h/uploads/dataset/images"
                                                   << "uploads/dataset/images";
        // Just the slashes at the end of the base are removed; its own path stays in front of the
        // folder.
        QTest::newRow("base with a path") << "https://h/data/"
                                          << "x"
                                          << "https://h/data/x"
                                          << "x";
        // With no folder the joining slash remains, so the URL is the server's root and not the
        // bare host.
        QTest::newRow("empty folder") << "https://h/"
                                      << ""
                                      << "https://h/"
                                      << "";
        // Stripping leaves an empty folder, so the result must equal that of the row above.
        QTest::newRow("folder of slashes only") << "https://h"
                                                << "///"
                                                << "https://h/"
                                                << "";
    }
    void derived_urls()
    {
        QFETCH(QString, domain);
        QFETCH(QString, folder);
        QFETCH(QString, url);
        QFETCH(QString, stored_folder);
        // One server and one folder fill all the roles here, so a single expected URL serves four
        // getters. A getter that read the wrong server would pass unnoticed; the next test uses
        // distinct names for that.
        const ServerConfig config(config_values(domain, domain, domain, folder, folder));
        QCOMPARE(config.images_index_url(), url);
        QCOMPARE(config.images_download_url(), url);
        QCOMPARE(config.labels_index_url(), url);
        QCOMPARE(config.labels_download_url(), url);
        QCOMPARE(config.images_remote_dir(), stored_folder);
        // The upload server has no derived URL to compare, so its normalisation is checked on the
        // domain itself.
        QVERIFY(!config.upload_domain().endsWith(QLatin1Char('/')));
    }

    void index_and_download_servers_are_kept_apart()
    {
        const ServerConfig config(config_values("https://i/", "https://d", "https://u//", "imgs", "lbls/"));
        QCOMPARE(config.images_index_url(), QStringLiteral("https://i/imgs"));
        QCOMPARE(config.images_download_url(), QStringLiteral("https://d/imgs"));
        QCOMPARE(config.labels_index_url(), QStringLiteral("https://i/lbls"));
        QCOMPARE(config.labels_download_url(), QStringLiteral("https://d/lbls"));
        QCOMPARE(config.upload_domain(), QStringLiteral("https://u"));
        QCOMPARE(config.to_dict(), config_values("https://i", "https://d", "https://u", "imgs", "lbls"));
    }

    // The uploads segment is removed just when it is the whole first segment, in exactly this
    // letter case. Comparing only the leading letters would cut uploads2/x and uploadsdata, which
    // have to stay as they are.
    void upload_subdir_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("subdir");
        QTest::newRow("default") << "uploads/dataset/images"
                                 << "dataset/images";
        QTest::newRow("slashes around") << "/uploads/dataset/images/"
                                        << "dataset/images";
        // Nothing follows the segment, so the subfolder is empty; there is no slash here that a
        // search for "uploads/" could find.
        QTest::newRow("exactly uploads") << "uploads"
                                         << "";
        QTest::newRow("uploads with slashes") << "/uploads/"
                                              << "";
        QTest::newRow("longer first segment") << "uploads2/x"
                                              << "uploads2/x";
        QTest::newRow("prefix only by letters") << "uploadsdata"
                                                << "uploadsdata";
        QTest::newRow("other letter case") << "Uploads/x"
                                           << "Uploads/x";
        QTest::newRow("outside uploads") << "dataset/images"
                                         << "dataset/images";
        QTest::newRow("nested deep") << "uploads/a/b/c/d"
                                     << "a/b/c/d";
        QTest::newRow("empty") << ""
                               << "";
    }
    void upload_subdir()
    {
        QFETCH(QString, folder);
        QFETCH(QString, subdir);
        // Called directly with the raw folder, so the function must cope with outer slashes by
        // itself and not rely on the constructor having stripped them.
        QCOMPARE(ServerConfig::strip_uploads_prefix(folder), subdir);
        const ServerConfig config(config_values("https://h", "https://h", "https://h", folder, folder));
        QCOMPARE(config.images_upload_subdir(), subdir);
        QCOMPARE(config.labels_upload_subdir(), subdir);
    }

    void dialog_layout_and_defaults()
    {
        // The first null is the parent; the second means that there are no stored values, so every
        // field starts with its default.
        ServerConfigDialog dialog(nullptr, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Boxwright Server Configuration"));
        QCOMPARE(dialog.minimumWidth(), 480);
        // Without an object name, findChild returns one match among several labels. The
        // introduction has to be that match, ahead of the labels of the form rows.
        const QLabel* intro = dialog.findChild<QLabel*>();
        QVERIFY(intro);
        QCOMPARE(intro->text(), QStringLiteral("Enter the servers and the relative path to the dataset folders.\n"
                                               "The folder can be nested arbitrarily deep, e.g.\n"
                                               "\"uploads/dataset/images/batch_12\"."));
        auto* form = dialog.findChild<QFormLayout*>();
        QVERIFY(form);
        QCOMPARE(form->rowCount(), 5);
        const QStringList labels = {"Index server (listing):", "Download server (Apache):", "Upload server:",
                                    "Remote images folder:", "Remote labels folder:"};
        // This list, the label texts and SERVER_CONFIG_KEYS are read with the same row number
        // below, so all three must keep the same order as the form.
        const QList<QLineEdit*> edits = {dialog.index_domain_edit, dialog.download_domain_edit,
                                         dialog.upload_domain_edit, dialog.images_dir_edit, dialog.labels_dir_edit};
        for (int row = 0; row < 5; ++row) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            QVERIFY(label);
            QCOMPARE(label->text(), labels.at(row));
            // Compares pointers: the field in the row must be the very widget that the dialog
            // exposes, not just one with equal text.
            QCOMPARE(form->itemAt(row, QFormLayout::FieldRole)->widget(), edits.at(row));
            QCOMPARE(edits.at(row)->text(), DEFAULTS.value(SERVER_CONFIG_KEYS.at(row)));
        }
        auto* box = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(box);
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // An untouched dialog must give back the complete default map, with no key lost or added.
        QCOMPARE(dialog.values(), DEFAULTS);
    }

    void dialog_prefill_uses_only_non_empty_values()
    {
        // Covers both ways a value can be lacking: the download server is present but empty, while
        // the upload server and the labels folder have no entry. Both cases must show the default.
        const StringMap current = {{CFG_INDEX_DOMAIN, "https://stored-index"},
                                   {CFG_DOWNLOAD_DOMAIN, ""},
                                   {CFG_IMAGES_REMOTE_DIR, "uploads/other"}};
        ServerConfigDialog dialog(nullptr, &current);
        QCOMPARE(dialog.index_domain_edit->text(), QStringLiteral("https://stored-index"));
        QCOMPARE(dialog.download_domain_edit->text(), DEFAULTS.value(CFG_DOWNLOAD_DOMAIN));
        QCOMPARE(dialog.upload_domain_edit->text(), DEFAULTS.value(CFG_UPLOAD_DOMAIN));
        QCOMPARE(dialog.images_dir_edit->text(), QStringLiteral("uploads/other"));
        QCOMPARE(dialog.labels_dir_edit->text(), DEFAULTS.value(CFG_LABELS_REMOTE_DIR));
    }

    void dialog_values_are_trimmed_but_not_normalised()
    {
        ServerConfigDialog dialog(nullptr, nullptr);
        // Whitespace around the text goes, but the slash at the end stays, because the dialog
        // leaves slashes to ServerConfig.
        dialog.index_domain_edit->setText("  https://a/  ");
        dialog.images_dir_edit->setText(" /uploads/dataset/images/ ");
        // A field of whitespace alone yields an empty value. The default is not put back when the
        // values are read, unlike when the fields are filled at the start.
        dialog.labels_dir_edit->setText("\t");
        const StringMap values = dialog.values();
        QCOMPARE(values.value(CFG_INDEX_DOMAIN), QStringLiteral("https://a/"));
        QCOMPARE(values.value(CFG_IMAGES_REMOTE_DIR), QStringLiteral("/uploads/dataset/images/"));
        QCOMPARE(values.value(CFG_LABELS_REMOTE_DIR), QString());
        // The second half of the path: the same map, still with its outer slashes, is normalised
        // on entering the configuration.
        const ServerConfig config(values);
        QCOMPARE(config.images_remote_dir(), QStringLiteral("uploads/dataset/images"));
        QCOMPARE(config.images_upload_subdir(), QStringLiteral("dataset/images"));
    }

    void dialog_buttons_and_escape_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << "ok" << int(QDialog::Accepted);
        QTest::newRow("Cancel") << "cancel" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
        // Closing the window counts as a rejection in QDialog, so it must end with the same result
        // as Cancel and Escape.
        QTest::newRow("close") << "close" << int(QDialog::Rejected);
    }
    void dialog_buttons_and_escape()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        ServerConfigDialog dialog(nullptr, nullptr);
        dialog.setResult(-1);
        // open() shows the dialog and returns at once. exec() would block here in its own event
        // loop, and the clicks below would not be reached.
        dialog.open();
        // The window has to be on screen before input is sent and before its disappearance can
        // mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* box = dialog.findChild<QDialogButtonBox*>();
        if (how == "ok")
            box->button(QDialogButtonBox::Ok)->click();
        else if (how == "cancel")
            box->button(QDialogButtonBox::Cancel)->click();
        else if (how == "escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        // Polls while events are processed, so a dialog that hides with a delay still passes; the
        // result is read after that.
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
    }

    // The at sign stands for the temporary folder, whose path is not known until the test function
    // runs. An empty message means that the pair of folders is accepted.
    void refusals_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("images");
        QTest::addColumn<QString>("labels");
        QTest::addColumn<QString>("message");
        const QString same = "The images folder and the labels folder are the same folder.\n"
                             "They must be two different local folders -- use \"Change Save Dir\" to pick a "
                             "separate folder for labels.";
        const QString nested = "One of the images folder and the labels folder lies inside the other.\n"
                               "They must be two separate local folders -- use \"Change Save Dir\" to pick a "
                               "separate folder for labels.";
        QTest::newRow("not configured")
            << false << "@/img"
            << "@/lbl"
            << "Server is not configured. Restart the program and fill in the setup dialog.";
        // Both folders are missing here as well, so this row fixes the order of the checks: the
        // configuration comes first.
        QTest::newRow("not configured wins")
            << false << ""
            << ""
            << "Server is not configured. Restart the program and fill in the setup dialog.";
        QTest::newRow("no images folder") << true << ""
                                          << "@/lbl"
                                          << "Open the images folder first (Open Dir).";
        QTest::newRow("no labels folder") << true << "@/img"
                                          << ""
                                          << "Select the labels folder first (Change Save Dir).";
        QTest::newRow("same text") << true << "@/img"
                                   << "@/img" << same;
        // The two texts differ but resolve to one folder, so comparing the strings as typed is not
        // enough.
        QTest::newRow("same folder, other spelling") << true << "@/img"
                                                     << "@/img/../img/" << same;
        // Cleaning up the path text cannot reveal this one; the link has to be resolved on disk.
        QTest::newRow("same folder through a link") << true << "@/img"
                                                    << "@/link-to-img" << same;
        // Neither path exists, and Qt's canonical path is empty for a missing file. The check
        // therefore also needs a comparison that works without the disk, one that ignores the
        // slash at the end.
        QTest::newRow("same folder, not created yet") << true << "@/new"
                                                      << "@/new/" << same;
        // This row and the next nest the folders in opposite directions, so the check has to be
        // made both ways.
        QTest::newRow("labels inside images") << true << "@/img"
                                              << "@/img/labels" << nested;
        QTest::newRow("images inside labels") << true << "@/lbl/images"
                                              << "@/lbl" << nested;
        QTest::newRow("siblings") << true << "@/img"
                                  << "@/lbl" << QString();
        // The path img2 begins with the letters of img but is a sibling. Nesting must be judged by
        // whole path segments, or this valid pair would be refused.
        QTest::newRow("common name prefix") << true << "@/img"
                                            << "@/img2" << QString();
    }
    void refusals()
    {
        QFETCH(bool, configured);
        QFETCH(QString, images);
        QFETCH(QString, labels);
        QFETCH(QString, message);
        // Each row gets a fresh folder, which is deleted with its contents when the function
        // returns.
        QTemporaryDir dir;
        // mkpath also creates the parents, so img and lbl exist together with their subfolders.
        QDir(dir.path()).mkpath("img/labels");
        QDir(dir.path()).mkpath("lbl/images");
        // The first argument is the existing target, the second the name of the new link. The
        // check stops the row if no link could be made, since the link row would then test
        // something else.
        QVERIFY(QFile::link(dir.path() + "/img", dir.path() + "/link-to-img"));
        // An empty path contains no at sign and stays empty, which the rows for missing folders
        // depend on.
        images.replace('@', dir.path());
        labels.replace('@', dir.path());
        const ServerConfig config(DEFAULTS);
        // A null pointer is how the caller says that no configuration exists.
        QCOMPARE(sync_refusal(configured ? &config : nullptr, images, labels), message);
    }

    void jobs_mirror_images_then_labels()
    {
        // Servers and folders all differ, so each URL below shows which server and which folder it
        // was built from: listings come from the index server, files from the download server.
        const ServerConfig config(config_values("https://i", "https://d", "https://u", "uploads/im", "uploads/lb"));
        const QVector<SyncJob> jobs = sync_jobs(config, "/local/images", "/local/labels");
        // The order is part of the contract: images are job 0 and labels job 1, each with its own
        // local folder.
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs[0].label, QStringLiteral("Images"));
        QCOMPARE(jobs[0].local_dir, QStringLiteral("/local/images"));
        QCOMPARE(jobs[0].index_url, QStringLiteral("https://i/uploads/im"));
        QCOMPARE(jobs[0].download_url, QStringLiteral("https://d/uploads/im"));
        QCOMPARE(jobs[1].label, QStringLiteral("Labels"));
        QCOMPARE(jobs[1].local_dir, QStringLiteral("/local/labels"));
        QCOMPARE(jobs[1].index_url, QStringLiteral("https://i/uploads/lb"));
        QCOMPARE(jobs[1].download_url, QStringLiteral("https://d/uploads/lb"));
    }

    void end_of_run_texts()
    {
        // The count of zero is still printed. The words follow the order given here, although
        // "deleted" sorts before "downloaded", so plainly walking a sorted map would give a
        // different text.
        QCOMPARE(SyncController::finished_text({{"downloaded", 3}, {"deleted", 0}}),
                 QStringLiteral("Sync finished: downloaded 3, deleted 0"));
        // Just the prefix is added; the job name in front of the reason is already part of the
        // message passed in.
        QCOMPARE(SyncController::failed_text("Images: boom"), QStringLiteral("Sync failed: Images: boom"));
    }
};

// The test class with Q_OBJECT is defined in this source file and not in a header, so its
// generated moc code has to be included after the class.
BW_TEST_MAIN(TestSyncConfig)
#include "test_sync_config.moc"

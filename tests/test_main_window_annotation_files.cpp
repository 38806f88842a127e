#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "ui/constants.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "workspace/settings.h"
#include "workspace/annotation_location.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

// Which file holds an image's boxes: images that would share one annotation file (same
// name in two subfolders, or same name with two extensions), the option that keeps the
// subfolders inside the annotation folder, and annotation files rewritten behind the
// window's back while their image is open.
namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool set_modified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QStringList message_titles(const WindowDialogs& dialogs)
{
    QStringList titles;
    for (const ScriptedDialogs::Call& call : dialogs.calls)
        if (call.kind == QLatin1String("message"))
            titles.append(call.title);
    return titles;
}

// Shows `image` by walking to it with "d" or "a", as a user would.
void go_to(WindowFixture& f, const QString& image)
{
    const QStringList& images = f.window->workspace().dataset().images();
    for (int i = 0; i < images.size() && f.window->file_path() != image; ++i)
        f.key(images.indexOf(image) > images.indexOf(f.window->file_path()) ? "d" : "a");
    QCOMPARE(f.window->file_path(), image);
}

} // namespace

class TestMainWindowAnnotationFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rule itself, over the modes: where each image's file lies and which images
    // share one.
    void location_rule_data()
    {
        QTest::addColumn<QString>("annotations"); // "" beside each image
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QStringList>("paths");   // of /d/a.jpg, /d/s/a.jpg, /d/a.png, /d/s/t/b.jpg, /x/c.jpg
        QTest::addColumn<QStringList>("clashes"); // "i>j": image i shares with image j
        QTest::newRow("flat folder") << "/l" << false
                                     << QStringList{"/l/a.xml", "/l/a.xml", "/l/a.xml", "/l/b.xml", "/l/c.xml"}
                                     << QStringList{"0>1", "1>0", "2>0"};
        QTest::newRow("subfolders kept") << "/l" << true
                                         << QStringList{"/l/a.xml", "/l/s/a.xml", "/l/a.xml", "/l/s/t/b.xml",
                                                        "/l/c.xml"}
                                         << QStringList{"0>2", "2>0"};
        QTest::newRow("beside each image")
            << "" << true << QStringList{"/d/a.xml", "/d/s/a.xml", "/d/a.xml", "/d/s/t/b.xml", "/x/c.xml"}
            << QStringList{"0>2", "2>0"};
    }

    void location_rule()
    {
        QFETCH(QString, annotations);
        QFETCH(bool, keep);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, clashes);
        const QStringList images{"/d/a.jpg", "/d/s/a.jpg", "/d/a.png", "/d/s/t/b.jpg", "/x/c.jpg"};
        const AnnotationLocation location("/d", annotations.isEmpty() ? QString() : annotations, keep, ".xml");
        QCOMPARE(location.paths(images), paths);
        for (int i = 0; i < images.size(); ++i)
            QCOMPARE(location.path(images[i]), paths[i]);
        QCOMPARE(location.subfolder("/d/s/t/b.jpg"), QString(!annotations.isEmpty() && keep ? "s/t" : ""));
        QStringList found;
        const QHash<int, int> shared = location.clashes(images);
        for (auto it = shared.constBegin(); it != shared.constEnd(); ++it)
            found.append(QString("%1>%2").arg(it.key()).arg(it.value()));
        found.sort();
        QCOMPARE(found, clashes);
        // The walk stops at the first image the visitor takes, going either way.
        QStringList walked;
        const int taken = location.walk(images, 4, -1, images.size(), [&](int, const QString& folder, QStringRef stem) {
            walked.prepend(folder + "/" + stem + ".xml");
            return walked.first() == paths[3];
        });
        QCOMPARE(taken, 3);
        QCOMPARE(walked, paths.mid(3));
    }

    // Two images whose annotation files would be one: their rows are marked when the
    // folder opens, neither reads boxes from the file, and no save writes it (auto-save,
    // Ctrl+S, Verify), each refusal naming both images.
    void shared_annotation_files_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("hint");
        const QString option = "turn on File > Keep Subfolders in Save Dir";
        QTest::newRow("same name in two subfolders") << "img2.png"
                                                     << "sub2/img2.png" << false << option;
        QTest::newRow("same name, two extensions") << "a.png"
                                                   << "a.jpg" << false << "rename one of them";
        QTest::newRow("two extensions, subfolders kept") << "sub/a.png"
                                                         << "sub/a.jpg" << true << "rename one of them";
    }

    void shared_annotation_files()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, keep);
        QFETCH(QString, hint);
        WindowFixture f;
        const QString one = f.make_image("imgs/" + first);
        const QString two = f.make_image("imgs/" + second);
        f.make_image("imgs/zz_own.png");
        const AnnotationLocation where(f.path("imgs"), f.path("labels"), keep, ".xml");
        const QString shared = where.path(one);
        QCOMPARE(where.path(two), shared);
        write_voc(shared, one, {{"cat", QRect(10, 10, 40, 30)}});
        const QByteArray before = contents(shared);
        {
            Settings s;
            s.set(SETTING_KEEP_SUBFOLDERS, keep);
            QVERIFY(s.save());
        }
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("labels"));
        QCOMPARE(w->workspace().dataset().keep_subfolders(), keep);

        const FileListModel& model = w->parts().file_list_panel->model();
        const QString shown_one = QDir(f.path("imgs")).relativeFilePath(one);
        const QString shown_two = QDir(f.path("imgs")).relativeFilePath(two);
        QCOMPARE(model.shared_with(model.row_of(one)), shown_two);
        QCOMPARE(model.shared_with(model.row_of(two)), shown_one);
        QVERIFY(model.shared_with(model.row_of(f.path("imgs/zz_own.png"))).isNull());
        const QString tip = model.data(model.index(model.row_of(two)), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains("Shares its annotation file with " + shown_one), qPrintable(tip));

        // Walking through with auto-save on: both show no boxes and say why.
        for (const QString& image : {one, two}) {
            go_to(f, image);
            QCOMPARE(f.boxes(), QStringList());
            const QString other = image == one ? shown_two : shown_one;
            QCOMPARE(f.status_text(),
                     QString("Boxes not loaded: %1 shares the annotation file %2 with %3 (%4)")
                         .arg(image == one ? shown_one : shown_two, QFileInfo(shared).fileName(), other, hint));
        }
        f.key("d");
        QCOMPARE(contents(shared), before);

        // Boxes drawn on one of them are refused by Ctrl+S and by Verify, and "d" asks
        // before dropping them.
        go_to(f, two);
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(20, 20), QPointF(70, 60)));
        f.dialogs->on_message(QMessageBox::Ok);
        f.key("Ctrl+S");
        f.dialogs->on_message(QMessageBox::Ok);
        f.key("space");
        f.dialogs->on_message(QMessageBox::Ok);
        f.dialogs->on_message(QMessageBox::No);
        f.key("d");
        QCOMPARE(message_titles(*f.dialogs), (QStringList{"Annotation file shared", "Annotation file shared",
                                                          "Annotation file shared", "Attention"}));
        const ScriptedDialogs::Call& refusal = f.dialogs->calls[f.dialogs->calls.size() - 4];
        QVERIFY2(refusal.text.contains(shown_one) && refusal.text.contains(shown_two), qPrintable(refusal.text));
        QCOMPARE(contents(shared), before);
        QVERIFY(w->file_path() != two);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // With the option on, each image has its own file in its subfolder of the annotation
    // folder: no clash, boxes read from and saved to that file, the unannotated jump looks
    // there; the option is remembered, and switching it reads the open image's boxes again.
    void subfolders_kept_in_the_annotation_folder()
    {
        WindowFixture f;
        const QString top = f.make_image("imgs/img2.png");
        const QString deep = f.make_image("imgs/sub2/img2.png");
        const QString last = f.make_image("imgs/sub2/img3.png");
        write_voc(f.path("labels/img2.xml"), top, {{"top", QRect(10, 10, 40, 30)}});
        write_voc(f.path("labels/sub2/img3.xml"), last, {{"last", QRect(5, 5, 20, 20)}});
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("labels"));
        QVERIFY(w->parts().commands->menus().file->actions().contains(w->actions().keep_subfolders_option));
        QVERIFY(!w->actions().keep_subfolders_option->isChecked());
        QCOMPARE(w->file_path(), top);
        QCOMPARE(f.boxes(), QStringList()); // shares labels/img2.xml with sub2/img2.png

        QVERIFY(WindowFixture::trigger(w->actions().keep_subfolders_option));
        QVERIFY(w->workspace().dataset().keep_subfolders());
        QCOMPARE(f.boxes(), QStringList({"top 10,10 40x30"})); // read again from its own file
        const FileListModel& model = w->parts().file_list_panel->model();
        for (int row = 0; row < model.rowCount(); ++row)
            QVERIFY(model.shared_with(row).isNull());

        f.key("d");
        QCOMPARE(w->file_path(), deep);
        f.dialogs->label("deep");
        QVERIFY(f.draw_box(QPointF(20, 20), QPointF(70, 60)));
        f.key("d");
        QCOMPARE(read_voc(f.path("labels/sub2/img2.xml")), QStringList({"deep 20,20 50x40"}));
        QCOMPARE(read_voc(f.path("labels/img2.xml")), QStringList({"top 10,10 40x30"}));
        QCOMPARE(f.boxes(), QStringList({"last 5,5 20x20"}));

        // Shift+A looks for each image's file in its own place: the one at the top has
        // none now, the one in sub2 has its own.
        QFile::remove(f.path("labels/img2.xml"));
        f.key("Shift+A");
        QCOMPARE(w->file_path(), top);

        f.window->close();
        Settings s;
        QVERIFY(s.load());
        QCOMPARE(s.get(SETTING_KEEP_SUBFOLDERS).toBool(), true);
        w = f.open(f.path("imgs"), QString(), f.path("labels"));
        QVERIFY(w->actions().keep_subfolders_option->isChecked());
        QVERIFY(w->workspace().dataset().keep_subfolders());
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Boxes drawn on an image whose file was shared could not be saved; turning the option
    // on gives the image a file of its own, and the boxes go there without a question whose
    // "Yes" could only fail and whose "No" would lose them.
    void boxes_drawn_on_a_shared_image_survive_the_option()
    {
        WindowFixture f;
        const QString top = f.make_image("imgs/img2.png");
        f.make_image("imgs/sub2/img2.png");
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("labels"));
        QCOMPARE(w->file_path(), top);
        f.dialogs->label("kept");
        QVERIFY(f.draw_box(QPointF(20, 20), QPointF(70, 60)));
        QVERIFY(w->dirty());

        QVERIFY(WindowFixture::trigger(w->actions().keep_subfolders_option));
        QVERIFY(w->workspace().dataset().keep_subfolders());
        QCOMPARE(f.boxes(), QStringList({"kept 20,20 50x40"}));
        QVERIFY(w->dirty());
        f.key("Ctrl+S");
        QCOMPARE(read_voc(f.path("labels/img2.xml")), QStringList({"kept 20,20 50x40"}));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // An annotation file rewritten since its boxes were read, the boxes unchanged: "d"
    // leaves the file as it is, reads it again and says so (the image stays); the next
    // "d" moves on.
    void files_changed_on_disk_are_read_again_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("same size, later time") << "same size";
        QTest::newRow("same size and time, other content") << "same time";
        QTest::newRow("other size") << "other size";
        QTest::newRow("created since") << "created";
    }

    void files_changed_on_disk_are_read_again()
    {
        QFETCH(QString, change);
        WindowFixture f;
        const QString a = f.make_image("imgs/a.png");
        const QString b = f.make_image("imgs/b.png");
        const QString file = f.path("labels/a.xml");
        if (change != "created")
            write_voc(file, a, {{"cat", QRect(10, 10, 40, 30)}});
        else
            QDir().mkpath(f.path("labels"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("labels"));
        QCOMPARE(w->file_path(), a);

        QList<TestBox> rewritten{{"dog", QRect(10, 10, 40, 30)}};
        QStringList expected{"dog 10,10 40x30"};
        if (change == "other size") {
            rewritten.append({"bird", QRect(50, 50, 20, 20)});
            expected.append("bird 50,50 20x20");
        }
        const QDateTime time = QFileInfo(file).lastModified();
        write_voc(file, a, rewritten);
        if (change == "same size")
            QVERIFY(set_modified(file, time.addSecs(5)));
        if (change == "same time")
            QVERIFY(set_modified(file, time));
        const QByteArray on_disk = contents(file);

        f.key("d");
        QCOMPARE(w->file_path(), a);
        QCOMPARE(contents(file), on_disk);
        QCOMPARE(f.boxes(), expected);
        QVERIFY(!w->dirty());
        QCOMPARE(f.status_text(), QString("a.xml changed on disk since it was read: not overwritten, read again"));
        f.key("d");
        QCOMPARE(w->file_path(), b);
        QCOMPARE(read_voc(file), expected);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Edited boxes are saved over a file that changed on disk: the user's edits win.
    void edits_are_saved_over_a_changed_file()
    {
        WindowFixture f;
        const QString a = f.make_image("imgs/a.png");
        f.make_image("imgs/b.png");
        const QString file = f.path("labels/a.xml");
        write_voc(file, a, {{"cat", QRect(10, 10, 40, 30)}});
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("labels"));
        write_voc(file, a, {{"script", QRect(1, 1, 10, 10)}});
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(60, 60), QPointF(90, 90)));
        f.key("d");
        QCOMPARE(w->file_path(), f.path("imgs/b.png"));
        QCOMPARE(read_voc(file), QStringList({"cat 10,10 40x30", "dog 60,60 30x30"}));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }
};

BW_TEST_MAIN(TestMainWindowAnnotationFiles)
#include "test_main_window_annotation_files.moc"

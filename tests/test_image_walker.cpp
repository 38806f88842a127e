/*
 * Moves an ImageWalker through a dataset of made-up paths and checks where it comes to rest. The
 * walker asks its window to load an image; the fake window notes the request, closes the document,
 * then opens the path with an invented 10x10 size or marks it unreadable in the dataset. Walker,
 * window and test share one Workspace, so the outcome is read from the open document, the
 * dataset's current row and the status bar. The list of load requests shows how the walker got
 * there.
 */
#include "support/test_main.h"

#include "app/image_walker.h"
#include "app/navigation_window.h"
#include "document/annotation_document.h"
#include "formats/format_registry.h"
#include "ui/dialog_host.h"
#include "ui/file_list_panel.h"
#include "workspace/dataset.h"
#include "workspace/workspace.h"

#include <QSet>
#include <QStatusBar>

namespace {

// A window that opens every image but the broken ones, and saves nothing: the walker's
// choices are all there is to see.
class FakeWindow : public NavigationWindow {
public:
    explicit FakeWindow(Workspace& workspace) : workspace_(workspace) { }
    QWidget* widget() override { return nullptr; }
    DialogHost& dialogs() override { return dialogs_; }
    QStatusBar* status_bar() override { return &status_bar_; }
    FileListPanel& file_list() override { return panel_; }
    QString text(const QString& id) const override { return id; }
    const AnnotationFormat& save_format() const override { return FormatRegistry::instance().default_format(); }
    const ServerConfig* server_config() const override { return nullptr; }
    void error_message(const QString&, const QString&) override { }
    bool may_continue() override { return true; }
    void set_clean() override { }
    // The name is noted before the outcome is known, so failed tries are in `loads` too. The
    // document is closed first, which means a failed load leaves nothing open and the walker has
    // to load something else, or the old image again.
    bool load_image(const QString& image_path) override
    {
        loads.append(image_path.section('/', -1));
        workspace_.document().close();
        if (broken.contains(image_path.section('/', -1))) {
            // This reason is what the walker's summary shows in brackets after the file name.
            workspace_.dataset().note_unreadable(image_path, "broken");
            return false;
        }
        workspace_.document().open(image_path, QSize(10, 10));
        // A move that skips nothing leaves this text standing. After a skip the walker's summary
        // has to be shown later than the last load, or this message would hide it.
        status_bar_.showMessage("Loaded " + image_path.section('/', -1));
        return true;
    }
    void close_image() override { workspace_.document().close(); }
    void reload_boxes() override { }
    void save() override { }
    bool auto_save_before_moving() override { return true; }
    bool leave_annotation_alone() const override { return false; }
    bool reread_changed_annotation() override { return false; }
    void follow_file_marks() override { }

    QSet<QString> broken; // file names
    QStringList loads;    // file names, in order

private:
    // Held by reference, so a test declares the workspace before the window and it is destroyed
    // after it.
    Workspace& workspace_;
    QtDialogHost dialogs_;
    QStatusBar status_bar_;
    FileListPanel panel_;
};

QString open_name(const Workspace& workspace)
{
    return workspace.document().image_path().section('/', -1);
}

} // namespace

class TestImageWalker : public QObject {
    Q_OBJECT
private slots:
    // "d" and "a" step over images that cannot be decoded, in the direction of the move;
    // with nothing readable further on, the image shown stays (loaded again), and the
    // status bar names what was skipped.
    void moves_step_over_unreadable_images_data()
    {
        // A zero-based row in the list a.png to e.png set up by the test: 1 is b.png, 4 is e.png.
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("broken"); // file names
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("status");
        QTest::newRow("next") << 1 << true << ""
                              << "c.png"
                              << "Loaded c.png";
        QTest::newRow("next over one") << 1 << true << "c.png"
                                       << "d.png"
                                       << "Skipped unreadable image c.png (broken)";
        // From d.png the walker tries c.png, then b.png, and opens a.png. The summary lists the
        // names in the order they were tried, not in the order of the folder.
        QTest::newRow("prev over two") << 3 << false << "b.png,c.png"
                                       << "a.png"
                                       << "Skipped 2 unreadable images: c.png (broken), b.png (broken)";
        // Both failed loads closed the document, so c.png has to be opened a second time. The
        // summary replaces the "Loaded c.png" which that load puts in the status bar.
        QTest::newRow("none further on") << 2 << true << "d.png,e.png"
                                         << "c.png"
                                         << "Skipped 2 unreadable images: d.png (broken), e.png (broken). "
                                            "No readable image further on.";
        // The empty status shows that nothing was loaded: a reload of e.png would leave "Loaded
        // e.png" behind.
        QTest::newRow("at the end") << 4 << true << ""
                                    << "e.png"
                                    << "";
        QTest::newRow("at the start") << 0 << false << ""
                                      << "a.png"
                                      << "";
    }

    void moves_step_over_unreadable_images()
    {
        QFETCH(int, start);
        QFETCH(bool, forward);
        QFETCH(QString, broken);
        QFETCH(QString, shown);
        QFETCH(QString, status);
        Workspace workspace;
        FakeWindow window(workspace);
        ImageWalker walker(workspace, window);
        Dataset& dataset = workspace.dataset();
        dataset.set_folder("/d");
        dataset.set_images({"/d/a.png", "/d/b.png", "/d/c.png", "/d/d.png", "/d/e.png"});
        dataset.set_current(start);
        // The start image is opened directly and not through the window, so the status bar is
        // still empty when the move begins.
        workspace.document().open(dataset.images().at(start), QSize(10, 10));
        // Without SkipEmptyParts an empty column would give a list holding one empty name instead
        // of an empty list.
        const QStringList broken_names = broken.split(',', Qt::SkipEmptyParts);
        window.broken = QSet<QString>(broken_names.begin(), broken_names.end());

        if (forward)
            walker.open_next_image();
        else
            walker.open_prev_image();
        QCOMPARE(open_name(workspace), shown);
        // The dataset keeps its own current row beside the open document; after skips and reloads
        // both must point at the same image.
        QCOMPARE(dataset.images().at(dataset.current()).section('/', -1), shown);
        QCOMPARE(window.status_bar()->currentMessage(), status);
        // In the rows above each broken image lies on the path of the move, so all of them must
        // have been tried. The reason has to outlast the successful load that follows.
        for (const QString& name : qAsConst(window.broken))
            QCOMPARE(dataset.unreadable_reason("/d/" + name), QString("broken"));
    }

    // Shift+D / Shift+A with no image without an annotation file that way: the image
    // stays (shown again) and the status bar says so.
    void the_jump_says_when_there_is_nowhere_to_go()
    {
        Workspace workspace;
        FakeWindow window(workspace);
        ImageWalker walker(workspace, window);
        Dataset& dataset = workspace.dataset();
        dataset.set_folder("/nowhere");
        dataset.set_annotation_folder("/nowhere/labels");
        dataset.set_images({"/nowhere/a.png", "/nowhere/b.png"});
        workspace.document().open("/nowhere/a.png", QSize(10, 10));

        walker.open_prev_unannotated();
        QCOMPARE(open_name(workspace), QString("a.png"));
        QCOMPARE(window.status_bar()->currentMessage(), QString("No image without an annotation before this one"));
        walker.open_next_unannotated(); // nothing exists under /nowhere: b.png has no file
        QCOMPARE(open_name(workspace), QString("b.png"));
        walker.open_next_unannotated();
        QCOMPARE(open_name(workspace), QString("b.png"));
        QCOMPARE(dataset.current(), 1);
        QCOMPARE(window.status_bar()->currentMessage(), QString("No image without an annotation after this one"));
        // Three jumps, three loads: a.png shown again, the move to b.png, then b.png shown again.
        // A jump with nowhere to go still loads the image it stays on.
        QCOMPARE(window.loads, QStringList({"a.png", "b.png", "b.png"}));
    }
};

BW_TEST_MAIN(TestImageWalker)
#include "test_image_walker.moc"

/*
 * Each test drives a real main window whose dialogs are answered by scripted handlers and whose
 * detection service loads a fake detector instead of a model file. A test registers its answers
 * first and then triggers the command, because the dialogs run inside the trigger. Results are
 * read back from the canvas boxes, the undo stack, the status text, the annotation files and the
 * recorded dialog calls. Detection runs while the window goes on handling events, so the tests
 * wait on conditions with a time limit, or hold the model at a semaphore to fix the order of
 * events.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/detect_commands.h"
#include "app/main_window.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "ui/detect_progress_dialog.h"
#include "ui/detector_settings_dialog.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "workspace/label_policy.h"
#include "workspace/settings_keys.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QUndoStack>
#include <atomic>
#include <thread>

// Pre-labelling in the window with a fake model: the settings dialog, Detect Boxes on the
// open image and the folder run.
namespace {

// What the fake model proposes, shared by the detectors it loads. `gate`, when set, holds
// each detection until the test releases it.
struct FakeModel {
    // A detection's class index points into this list, not into the window's class list. Index 1
    // is "cat" here even when the window knows "cat" as its first class.
    QStringList names{"Dog", "cat", "zebra"};
    std::vector<Detection> detections;
    // Not owned: the semaphore belongs to the test. Each permit lets one detection through.
    QSemaphore* gate = nullptr;
    // Atomic because the test reads it while a detection may be running on another thread.
    std::atomic<int> runs{0};
};

class FakeDetector : public Detector {
public:
    // Shared ownership lets a test go on reading the run count after the window and its detector
    // are gone.
    explicit FakeDetector(std::shared_ptr<FakeModel> model) : model_(std::move(model)) { }
    QStringList class_names() const override { return model_->names; }
    std::vector<Detection> detect(const QImage&) override
    {
        // The result is ignored on purpose: after 10 seconds without a permit the run goes on as
        // if released, so a wait for it can end.
        if (model_->gate)
            model_->gate->tryAcquire(1, 10000); // a test that fails does not hang
        // Counted after the gate, so a run that is still held there is not in the number yet.
        ++model_->runs;
        return model_->detections;
    }

private:
    std::shared_ptr<FakeModel> model_;
};

// Refuses every file but "*.onnx", as a real loader refuses what is not a model.
LoadedModel::Loader fake_loader(std::shared_ptr<FakeModel> model)
{
    // The lambda keeps its own reference to the model, so the loader can be called again later,
    // and each detector it makes reports into the same counters.
    return [model](const DetectorSettings& settings, QString* error) -> std::unique_ptr<Detector> {
        // Only the ending of the path is checked and no file is opened, so the "/models/..." paths
        // need not exist. The check is case-sensitive.
        if (!settings.model_path.endsWith(QLatin1String(".onnx"))) {
            *error = QStringLiteral("Not an ONNX model: %1").arg(settings.model_path);
            return nullptr;
        }
        return std::make_unique<FakeDetector>(model);
    };
}

// The confidence is fixed at 0.9; the fake detector returns its list as it is, without applying a
// threshold itself.
Detection detection(int class_index, const QRectF& box)
{
    return {box, class_index, 0.9f};
}

// Valid only while the fixture still has its window; a test that discards the window must not call
// this afterwards.
DetectCommands& detect_of(const WindowFixture& f)
{
    return *f.window->parts().detect;
}

// The fake model in the window, with a model file set.
void use_model(const WindowFixture& f, std::shared_ptr<FakeModel> model, bool include_annotated = false)
{
    // The loader is replaced before the options are applied, so that a model loaded for them is
    // the fake one.
    DetectionService& service = detect_of(f).service();
    service.set_loader(fake_loader(std::move(model)));
    DetectionOptions options;
    options.detector.model_path = QStringLiteral("/models/fake.onnx");
    options.include_annotated = include_annotated;
    QString error;
    // QVERIFY2 returns from this helper only. The failure is recorded, but the calling test
    // carries on with its next line.
    QVERIFY2(service.apply(options, &error), qPrintable(error));
}

// A folder of `images` generated images open in the window with the class list "cat", and
// the fake model in it, proposing one cat; each detection waits for `gate`.
std::shared_ptr<FakeModel> open_gated_folder(WindowFixture& f, int images, QSemaphore& gate)
{
    f.make_images(QStringLiteral("imgs"), images);
    // The class list has to contain "cat", since a proposal whose class is not in the list is
    // dropped.
    f.open_folder(f.path(QStringLiteral("imgs")), f.write_file(QStringLiteral("classes.txt"), "cat\n"));
    auto model = std::make_shared<FakeModel>();
    // Set before the model reaches the window, so no detection can slip past the gate.
    model->gate = &gate;
    model->detections = {detection(1, QRectF(40, 30, 50, 40))};
    use_model(f, model);
    return model;
}

// Returns false if the action could not be triggered or detection is still running after 10
// seconds. It also returns true when the command started no detection at all, so callers check the
// run count or the boxes as well.
bool detect_and_wait(WindowFixture& f)
{
    if (!WindowFixture::trigger(f.window->actions().detect_boxes))
        return false;
    return QTest::qWaitFor([&f] { return !detect_of(f).detecting(); }, 10000);
}

// The progress dialog of a folder run: waited out, or `act` run on it first.
void answer_progress(WindowDialogs& dialogs, std::function<void(DetectProgressDialog&)> act = nullptr)
{
    // The handler runs later, when the dialog opens, so it holds a copy of `act` and not a
    // reference to the parameter.
    dialogs.on_run([act](QDialog& dialog) {
        auto* progress = qobject_cast<DetectProgressDialog*>(&dialog);
        if (!progress) {
            qWarning("expected the progress dialog, got %s", dialog.metaObject()->className());
            return int(QDialog::Rejected);
        }
        if (act)
            act(*progress);
        // qWaitFor keeps processing events, which lets the run report its progress and end. A
        // timeout only warns; the checks after the trigger decide whether the test fails.
        if (!QTest::qWaitFor([progress] { return progress->over(); }, 20000))
            qWarning("the folder run did not end");
        return progress->result();
    });
}

// Searches from the end because a run may show a question before its report. Without any message
// the text is empty, so a check for its contents fails.
QString last_message(const WindowDialogs& dialogs)
{
    for (int i = dialogs.calls.size() - 1; i >= 0; --i)
        if (dialogs.calls.at(i).kind == QLatin1String("message"))
            return dialogs.calls.at(i).text;
    return QString();
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray bytes_of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The annotation marks of the file list are not known at once after a folder is opened. Wait for
// them before comparing the counts text.
bool marks_known(const MainWindow* w)
{
    return QTest::qWaitFor([w] { return w->parts().file_list_panel->model().unknown_count() == 0; }, 5000);
}

} // namespace

// Each test builds its own WindowFixture, so nothing carries over between tests. Qt Test runs the
// slots by name: a slot ending in "_data" fills the table for the test it is named after, which
// then runs once per row.
class TestMainWindowDetect : public QObject {
    Q_OBJECT
private slots:
    void settings_dialog_refuses_a_bad_model_and_remembers_good_settings()
    {
        WindowFixture f;
        f.open(f.make_image(QStringLiteral("a.png")));
        auto model = std::make_shared<FakeModel>();
        detect_of(f).service().set_loader(fake_loader(model));
        QString refusal;
        // One handler covers both attempts in the same open dialog: a refused path first, then a
        // good one.
        f.dialogs->on_run([&refusal](QDialog& dialog) {
            auto* settings = qobject_cast<DetectorSettingsDialog*>(&dialog);
            if (!settings)
                return int(QDialog::Rejected);
            DetectorSettingsDialog::Values values = settings->values();
            values.model = QStringLiteral("/models/notes.txt");
            settings->set_values(values);
            // Sets a known result, so that the check below can tell whether accept() went through.
            // If the bad model were accepted, the handler would return early and the checks on the
            // good settings would fail.
            settings->setResult(QDialog::Rejected);
            settings->accept(); // refused: the dialog stays open with the reason
            refusal = settings->error_text();
            if (settings->result() != QDialog::Rejected)
                return settings->result();
            values.model = QStringLiteral("/models/good.onnx");
            values.confidence = 0.5;
            values.input_size = 320;
            values.add_new_classes = true;
            settings->set_values(values);
            settings->accept();
            return settings->result();
        });
        QVERIFY(WindowFixture::trigger(f.window->actions().detect_settings));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        QCOMPARE(refusal, QString("Not an ONNX model: /models/notes.txt"));

        const DetectionOptions& options = detect_of(f).service().options();
        QCOMPARE(options.detector.model_path, QString("/models/good.onnx"));
        QCOMPARE(options.detector.confidence, 0.5f);
        // The handler never changed this value, so it must come through the dialog as it was.
        QCOMPARE(options.detector.iou, 0.45f);
        QCOMPARE(options.detector.input_size, 320);
        QVERIFY(options.add_new_classes);
        // Remembered: a window started with these settings has them again.
        DetectionService restored;
        // A separate service reading the same settings store stands in for the next start. It has
        // no fake loader, so only its options are compared.
        restored.restore(f.window->workspace().settings());
        QVERIFY(restored.options() == options);
        QCOMPARE(f.window->workspace().settings().get(QString::fromLatin1(SETTING_DETECT_MODEL)).toString(),
                 QString("/models/good.onnx"));

        // Cancelled, the dialog changes nothing, even after a refused OK.
        f.dialogs->on_run([](QDialog& dialog) {
            auto* settings = qobject_cast<DetectorSettingsDialog*>(&dialog);
            DetectorSettingsDialog::Values values = settings->values();
            // The loader would accept this path, so it is the cancelling alone that must keep it
            // out of the options.
            values.model = QStringLiteral("/models/other.onnx");
            settings->set_values(values);
            return int(QDialog::Rejected);
        });
        QVERIFY(WindowFixture::trigger(f.window->actions().detect_settings));
        QCOMPARE(detect_of(f).service().options().detector.model_path, QString("/models/good.onnx"));
    }

    void detect_boxes_without_settings_asks_for_them_first()
    {
        WindowFixture f;
        f.open(f.make_image(QStringLiteral("a.png")), f.write_file(QStringLiteral("classes.txt"), "dog\ncat\n"));
        auto model = std::make_shared<FakeModel>();
        model->detections = {detection(1, QRectF(10, 10, 50, 40))};
        detect_of(f).service().set_loader(fake_loader(model));
        // Cancelling the settings dialog must also give up the detection that asked for it.
        f.dialogs->on_run([](QDialog&) { return int(QDialog::Rejected); });
        QVERIFY(detect_and_wait(f));
        QCOMPARE(model->runs.load(), 0);
        // For a dialog that is run, the recorded text is its class name.
        QCOMPARE(f.dialogs->calls.last().text, QString("DetectorSettingsDialog"));

        // Nothing was saved by the cancelled dialog, so the command asks again. This time
        // accepting it lets the same trigger go on to detect, without a second press.
        f.dialogs->on_run([](QDialog& dialog) {
            auto* settings = qobject_cast<DetectorSettingsDialog*>(&dialog);
            DetectorSettingsDialog::Values values = settings->values();
            values.model = QStringLiteral("/models/good.onnx");
            settings->set_values(values);
            settings->accept();
            return settings->result();
        });
        QVERIFY(detect_and_wait(f));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        QCOMPARE(f.boxes(), QStringList{"cat 10,10 50x40"});
    }

    // The rows check the wording for one box and for several, as the undo text is compared in
    // full.
    void detect_boxes_is_one_edit_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("undo_text");
        QTest::newRow("several") << 3 << "Undo Detect 3 boxes";
        QTest::newRow("one") << 1 << "Undo Detect 1 box";
    }
    void detect_boxes_is_one_edit()
    {
        QFETCH(int, count);
        QFETCH(QString, undo_text);
        WindowFixture f;
        const QString image = f.make_image(QStringLiteral("a.png"), QSize(400, 300));
        // Written before the image is opened, so that the document starts with one box, at index
        // 0.
        write_voc(f.path(QStringLiteral("a.xml")), image, {{"dog", QRect(300, 200, 50, 50)}});
        f.open(image, f.write_file(QStringLiteral("classes.txt"), "dog\ncat\n"));
        auto model = std::make_shared<FakeModel>();
        // "Dog" is the class "dog"; "zebra" is no class and is dropped.
        const std::vector<Detection> all = {detection(0, QRectF(10, 10, 50, 40)), detection(2, QRectF(5, 5, 20, 20)),
                                            detection(1, QRectF(100, 50, 80, 60)),
                                            detection(1, QRectF(200, 100, 30, 30))};
        // Four proposals make three new boxes, because the zebra is dropped. The row for one box
        // takes just the first proposal, the dog.
        model->detections.assign(all.begin(), all.begin() + (count == 1 ? 1 : 4));
        use_model(f, model);
        MainWindow* w = f.window.get();
        QUndoStack* history = w->workspace().document().undo_stack();

        // Uses the shortcut instead of the action, so the key binding is tested too.
        f.key(QStringLiteral("Ctrl+Shift+M"));
        // Both conditions are needed. `detecting()` alone is already false if the key started
        // nothing, and the run count alone is reached before the result has been delivered to the
        // window.
        QVERIFY(QTest::qWaitFor([&] { return model->runs == 1 && !detect_of(f).detecting(); }, 10000));
        const QStringList after_one = f.boxes();
        QCOMPARE(after_one.size(), 1 + count);
        // However many boxes were added, the history holds one step.
        QCOMPARE(history->count(), 1);
        QCOMPARE(w->actions().undo->text(), undo_text);
        // The first new box is selected for review.
        QCOMPARE(w->parts().canvas->selected_index(), 1);
        QVERIFY(w->dirty());

        // Again: the same boxes are there already, nothing is added.
        QVERIFY(detect_and_wait(f));
        QCOMPARE(f.boxes(), after_one);
        // A run that adds nothing must not leave an empty step in the history either.
        QCOMPARE(history->count(), 1);

        // One Undo takes them all back.
        WindowFixture::trigger(w->actions().undo);
        QCOMPARE(f.boxes(), QStringList{"dog 300,200 50x50"});
    }

    // The semaphore starts without permits, so the detection is certain to be still running while
    // the test switches images.
    void another_image_opened_while_detecting_gets_no_boxes()
    {
        WindowFixture f;
        QSemaphore gate;
        const std::shared_ptr<FakeModel> model = open_gated_folder(f, 2, gate);
        MainWindow* w = f.window.get();
        const QString first = w->file_path();

        QVERIFY(WindowFixture::trigger(w->actions().detect_boxes));
        QVERIFY(detect_of(f).detecting());
        QVERIFY(WindowFixture::trigger(w->actions().detect_boxes)); // one image at a time
        QCOMPARE(f.status_text(), QString("Still detecting boxes..."));
        f.key(QStringLiteral("d")); // the window answers while the model runs
        QVERIFY(w->file_path() != first);
        // Released only after the switch, so the result arrives with the other image open.
        gate.release();
        QVERIFY(QTest::qWaitFor([&] { return !detect_of(f).detecting(); }, 10000));
        QCOMPARE(f.boxes(), QStringList());
        // This is the history of the image that is open now; the late result must not reach it,
        // not even as an empty edit.
        QCOMPARE(w->workspace().document().undo_stack()->count(), 0);
        QCOMPARE(f.status_text(), QString("Detection of img0001.png ended after it was closed: no boxes added."));
        // The second trigger was turned down, not queued: one run in all.
        QCOMPARE(model->runs.load(), 1);
    }

    void closing_the_window_while_detecting_waits_for_the_model()
    {
        WindowFixture f;
        QSemaphore gate;
        const std::shared_ptr<FakeModel> model = open_gated_folder(f, 1, gate);
        QVERIFY(WindowFixture::trigger(f.window->actions().detect_boxes));
        QVERIFY(detect_of(f).detecting());
        // Created while the window exists. The spy keeps its count after the object it watches is
        // destroyed, so it can be read at the end.
        QSignalSpy done(&detect_of(f), &DetectCommands::detection_done);
        // The model goes on once the window is being destroyed (most likely: nothing else
        // holds up the GUI thread for 50 ms here).
        std::thread later([&gate] {
            QThread::msleep(50);
            gate.release();
        });
        f.discard();
        // Joined before the thread object and the semaphore go out of scope; destroying a thread
        // that is still joinable ends the program.
        later.join();
        // The window waited for the model's run; its result, with no window left to take
        // it, went with the window.
        QCOMPARE(model->runs.load(), 1);
        QCOMPARE(done.count(), 0);
    }

    void folder_run_writes_the_unannotated_images()
    {
        WindowFixture f;
        const QStringList images = f.make_images(QStringLiteral("imgs"), 4);
        // Listed as an image by its name, but its contents cannot be decoded. The run has to
        // report it and go on.
        f.write_file(QStringLiteral("imgs/img0005.png"), "not an image");
        const QString annotated = f.path(QStringLiteral("imgs/img0002.xml"));
        write_voc(annotated, images.at(1), {{"dog", QRect(10, 10, 20, 20)}});
        // The raw bytes are kept, so that even a rewrite with the same boxes would be noticed.
        const QByteArray annotated_before = bytes_of(annotated);
        f.open_folder(f.path(QStringLiteral("imgs")), f.write_file(QStringLiteral("classes.txt"), "dog\ncat\n"));
        MainWindow* w = f.window.get();
        QVERIFY(marks_known(w));
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("1 of 5 annotated, 0 verified"));
        auto model = std::make_shared<FakeModel>();
        model->detections = {detection(1, QRectF(40, 30, 50, 40)), detection(0, QRectF(100, 50, 60, 60))};
        use_model(f, model);

        // Answers are given in the order in which the dialogs appear: the progress dialog, then
        // the message with the report.
        answer_progress(*f.dialogs);
        f.dialogs->on_message(QMessageBox::Ok);
        QVERIFY(WindowFixture::trigger(w->actions().detect_folder));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));

        const QStringList expected{"cat 40,30 50x40", "dog 100,50 60x60"};
        // Adding 1 gives images 1, 3 and 4. Image 2 was annotated already and image 5 cannot be
        // decoded.
        for (int i : {0, 2, 3})
            QCOMPARE(read_voc(f.path(QStringLiteral("imgs/img000%1.xml").arg(i + 1))), expected);
        QCOMPARE(bytes_of(annotated), annotated_before);
        QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("imgs/img0005.xml"))));
        const QString report = last_message(*f.dialogs);
        // The four images are 1, 3, 4 and 5: the annotated one is not counted, while the
        // undecodable one counts as done. Three written files with two boxes each make the 6
        // boxes.
        QVERIFY2(report.contains(QLatin1String("Images: 4 of 4 done. 6 boxes written to 3 annotation files.")),
                 qPrintable(report));
        QVERIFY2(report.contains(QLatin1String("img0005.png: cannot be decoded")), qPrintable(report));
        // The marks follow; the open image shows its new boxes, read from its file.
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("4 of 5 annotated, 0 verified"));
        QCOMPARE(w->file_path(), images.at(0));
        QCOMPARE(f.boxes(), expected);
        // The boxes came from the file and not from an edit, so there is nothing to save.
        QVERIFY(!w->dirty());
    }

    void folder_run_over_annotated_images_asks_once_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("annotated_after"); // empty: as before
        QTest::addColumn<bool>("others_written");
        // The annotated image has a dog where the model sees a cat, and nothing where it
        // sees another cat: only that one is added.
        QTest::newRow("yes") << int(QMessageBox::Yes) << QStringList{"dog 40,30 50x40", "cat 120,80 40x40"} << true;
        // No skips the annotated image but still runs on the other two; Cancel runs on none.
        QTest::newRow("no") << int(QMessageBox::No) << QStringList() << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << QStringList() << false;
    }
    void folder_run_over_annotated_images_asks_once()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, annotated_after);
        QFETCH(bool, others_written);
        WindowFixture f;
        const QStringList images = f.make_images(QStringLiteral("imgs"), 3);
        const QString annotated = f.path(QStringLiteral("imgs/img0003.xml"));
        write_voc(annotated, images.at(2), {{"dog", QRect(40, 30, 50, 40)}});
        const QByteArray before = bytes_of(annotated);
        f.open_folder(f.path(QStringLiteral("imgs")), f.write_file(QStringLiteral("classes.txt"), "dog\ncat\n"));
        auto model = std::make_shared<FakeModel>();
        // The first box lies 2 pixels to the right of the existing dog, x 42 against 40, with the
        // same size. It counts as already annotated although its class differs.
        model->detections = {detection(1, QRectF(42, 30, 50, 40)), detection(1, QRectF(120, 80, 40, 40))};
        // Including annotated images is what brings up the question. With the option off, as in
        // the test above, they are left out without asking.
        use_model(f, model, true);

        f.dialogs->on_message(QMessageBox::StandardButton(answer));
        // After Cancel neither a progress dialog nor a report appears. Answers registered for them
        // would stay unused, and the all_answered() check would fail.
        if (answer != QMessageBox::Cancel) {
            answer_progress(*f.dialogs);
            f.dialogs->on_message(QMessageBox::Ok);
        }
        QVERIFY(WindowFixture::trigger(f.window->actions().detect_folder));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // Looks for the first message, which is the question; the report, when there is one, comes
        // after it.
        const auto question = std::find_if(f.dialogs->calls.cbegin(), f.dialogs->calls.cend(),
                                           [](const ScriptedDialogs::Call& c) { return c.kind == "message"; });
        QVERIFY(question != f.dialogs->calls.cend());
        QVERIFY2(question->text.startsWith(QLatin1String("1 of the 3 images have annotation files.")),
                 qPrintable(question->text));

        if (annotated_after.isEmpty())
            QCOMPARE(bytes_of(annotated), before);
        else
            QCOMPARE(read_voc(annotated), annotated_after);
        QCOMPARE(QFileInfo::exists(f.path(QStringLiteral("imgs/img0002.xml"))), others_written);
        // Yes runs the model on all three images, No on the two without annotations, Cancel on
        // none.
        QCOMPARE(model->runs.load(), others_written ? (answer == QMessageBox::Yes ? 3 : 2) : 0);
    }

    void cancelled_folder_run_keeps_what_it_wrote()
    {
        WindowFixture f;
        QSemaphore gate;
        const std::shared_ptr<FakeModel> model = open_gated_folder(f, 5, gate);

        answer_progress(*f.dialogs, [&gate, model](DetectProgressDialog& progress) {
            // Two permits let images 1 and 2 through; the third detection then stops at the gate.
            gate.release(2);
            // Two images done, the third one under way when Cancel is pressed: it is
            // finished, nothing after it is begun.
            if (!QTest::qWaitFor([&] { return progress.text().startsWith(QLatin1String("Images: 2 of 5")); }, 10000))
                qWarning("two images were not done");
            // Cancel is clicked while the third image is held. If the permit came first, that
            // image could finish and a fourth begin before the click.
            progress.cancel_button()->click();
            gate.release(1);
        });
        f.dialogs->on_message(QMessageBox::Ok);
        QVERIFY(WindowFixture::trigger(f.window->actions().detect_folder));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // A fourth detection would find no permit, but it would go on after the gate's 10 second
        // limit and raise this count to 4.
        QCOMPARE(model->runs.load(), 3);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(QFileInfo::exists(f.path(QStringLiteral("imgs/img000%1.xml").arg(i))), i <= 3);
        const QString report = last_message(*f.dialogs);
        QVERIFY2(report.contains(QLatin1String("Cancelled: the files written so far are kept.")), qPrintable(report));
        QVERIFY2(report.contains(QLatin1String("Images: 3 of 5 done.")), qPrintable(report));
    }

    void open_image_with_unsaved_changes_is_left_out()
    {
        WindowFixture f;
        f.make_images(QStringLiteral("imgs"), 2, QSize(300, 200));
        f.open_folder(f.path(QStringLiteral("imgs")), f.write_file(QStringLiteral("classes.txt"), "dog\ncat\n"));
        MainWindow* w = f.window.get();
        // Drawing a box asks for its class, so the answer has to be ready before the box is drawn.
        f.dialogs->label(QStringLiteral("dog"));
        QVERIFY(f.draw_box(QPointF(20, 20), QPointF(120, 100)));
        QVERIFY(w->dirty());
        auto model = std::make_shared<FakeModel>();
        // Placed away from the drawn box, so that a detection put on the wrong image would show up
        // in the comparison.
        model->detections = {detection(1, QRectF(150, 100, 50, 40))};
        use_model(f, model);

        answer_progress(*f.dialogs);
        f.dialogs->on_message(QMessageBox::Ok);
        QVERIFY(WindowFixture::trigger(w->actions().detect_folder));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // The drawn box was never saved and the run skipped this image, so no annotation file may
        // exist for it.
        QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("imgs/img0001.xml"))));
        QCOMPARE(read_voc(f.path(QStringLiteral("imgs/img0002.xml"))), QStringList{"cat 150,100 50x40"});
        // Drawn from 20,20 to 120,100, which makes 100 by 80. The run must leave this box, and the
        // unsaved state, as they were.
        QCOMPARE(f.boxes(), QStringList{"dog 20,20 100x80"});
        QVERIFY(w->dirty());
        const QString report = last_message(*f.dialogs);
        QVERIFY2(report.contains(QLatin1String("img0001.png has unsaved changes")), qPrintable(report));
    }
};

// The test class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included
// below; its name follows the name of this source file.
BW_TEST_MAIN(TestMainWindowDetect)
#include "test_main_window_detect.moc"

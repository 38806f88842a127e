/*
 * Drives a real MainWindow the way a user would and turns the outcome into short texts that tests
 * can compare. WindowDialogs answers the dialogs, with separate handlers for the server set-up and
 * download dialogs and the scripted queue for the others. WindowFixture makes files in a temporary
 * folder, opens one window at a time, and sends mouse and key events in image coordinates, calling
 * settle() after each action. The free functions at the end write annotation files through the
 * program's own writers and read them back through its readers.
 */
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "ui/label_panel.h"
#include "canvas/canvas.h"
#include "ui/color_dialog.h"
#include "formats/create_ml_io.h"
#include "formats/pascal_voc_io.h"
#include "formats/yolo_io.h"
#include "ui/label_dialog.h"
#include "sync/download_dialog.h"
#include "sync/server_config.h"
#include "sync/server_config_dialog.h"
#include "support/test_main.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>
#include <cmath>

// The server and download dialogs are counted and answered without touching the queue, so a test
// need not script them. A file dialog only has its title noted and then takes a queued answer like
// the rest.
int WindowDialogs::run(QDialog& dialog)
{
    // The server set-up dialog of start-up: declined unless a test answers it, so that
    // synchronisation stays off.
    if (QLatin1String(dialog.metaObject()->className()) == QLatin1String("ServerConfigDialog")) {
        ++server_dialogs;
        return server_answer ? server_answer(dialog) : int(QDialog::Rejected);
    }
    if (auto* download = qobject_cast<DownloadDialog*>(&dialog)) {
        ++download_dialogs;
        if (download_answer)
            return download_answer(dialog);
        // qWaitFor() keeps events running, which the transfer needs to make progress. It gives up
        // after 180000 ms, three minutes, with a warning.
        if (!QTest::qWaitFor([download] { return download->transfer_over(); }, 180000))
            qWarning("the download did not end");
        return int(QDialog::Accepted); // what the dialog does by itself once the download is over
    }
    if (qobject_cast<QFileDialog*>(&dialog))
        save_dialog_titles.append(dialog.windowTitle());
    return ScriptedDialogs::run(dialog);
}

// Empty when the script fitted exactly: no dialog came without an answer and no answer was left
// over. Otherwise there is one line for each unscripted call and one for the leftovers.
QString WindowDialogs::report() const
{
    QStringList lines;
    for (const Call& call : unexpected)
        lines.append(QStringLiteral("unscripted %1: %2 | %3").arg(call.kind, call.title, call.text));
    if (pending() > 0)
        lines.append(QStringLiteral("%1 scripted answer(s) left over").arg(pending()));
    return lines.join(QLatin1Char('\n'));
}

void WindowDialogs::label(const QString& text)
{
    on_run([text](QDialog& dialog) {
        auto* label_dialog = qobject_cast<LabelDialog*>(&dialog);
        if (!label_dialog) {
            qWarning("expected the label dialog, got %s", dialog.metaObject()->className());
            return int(QDialog::Rejected);
        }
        label_dialog->edit->setText(text);
        // The dialog is not executed, so its result is whatever validate() sets. Starting from
        // Rejected makes a refused label count as cancelled, even if the dialog still held
        // Accepted from an earlier use.
        label_dialog->setResult(QDialog::Rejected);
        label_dialog->validate(); // what OK does; a blank label leaves the dialog open
        return label_dialog->result();
    });
}

void WindowDialogs::cancel_label()
{
    on_run([](QDialog& dialog) {
        if (!qobject_cast<LabelDialog*>(&dialog))
            qWarning("expected the label dialog, got %s", dialog.metaObject()->className());
        return int(QDialog::Rejected);
    });
}

void WindowDialogs::save_as(const QString& path)
{
    on_run([path](QDialog& dialog) {
        auto* file_dialog = qobject_cast<QFileDialog*>(&dialog);
        if (!file_dialog) {
            qWarning("expected the save dialog, got %s", dialog.metaObject()->className());
            return int(QDialog::Rejected);
        }
        // The path is only selected and the result code returned; the dialog itself is neither
        // shown nor accepted.
        file_dialog->selectFile(path);
        return int(QDialog::Accepted);
    });
}

void WindowDialogs::cancel_save()
{
    on_run([](QDialog& dialog) {
        if (!qobject_cast<QFileDialog*>(&dialog))
            qWarning("expected the save dialog, got %s", dialog.metaObject()->className());
        return int(QDialog::Rejected);
    });
}

void WindowDialogs::colour(const QColor& colour)
{
    on_run([colour](QDialog& dialog) {
        auto* colour_dialog = qobject_cast<QColorDialog*>(&dialog);
        if (!colour_dialog) {
            qWarning("expected the colour dialog, got %s", dialog.metaObject()->className());
            return int(QDialog::Rejected);
        }
        // This sets currentColor() only. Qt fills selectedColor() when the dialog is really
        // accepted, which does not happen here.
        colour_dialog->setCurrentColor(colour);
        return int(QDialog::Accepted);
    });
}

WindowFixture::WindowFixture()
{
    // Every window starts from default settings unless a test writes some first.
    QFile::remove(QDir(bw_test::home_dir()).filePath(QStringLiteral(".BoxwrightSettings.pkl")));
}

WindowFixture::~WindowFixture()
{
    discard();
}

QString WindowFixture::path(const QString& relative) const
{
    return QDir(dir.path()).filePath(relative);
}

// The colour comes from a hash of the relative path, so differently named images usually look
// different. Missing folders are created. A failed save only gives a warning, and the path is
// returned all the same.
QString WindowFixture::make_image(const QString& relative, const QSize& size)
{
    const QString target = path(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QImage image(size, QImage::Format_RGB32);
    const uint hash = qHash(relative);
    image.fill(QColor::fromHsv(int(hash % 360), 90, 200));
    // A diagonal stripe, so that a picture of the window shows which way is up.
    for (int i = 0; i < qMin(size.width(), size.height()); ++i)
        image.setPixelColor(i, i, Qt::black);
    if (!image.save(target))
        qWarning("could not write %s", qPrintable(target));
    return QFileInfo(target).absoluteFilePath();
}

// Numbers start at 1 and are padded to four digits, so sorting by name is also sorting by number:
// two images in "a" are a/img0001.png and a/img0002.png.
QStringList WindowFixture::make_images(const QString& folder, int count, const QSize& size)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i)
        paths.append(make_image(QStringLiteral("%1/img%2.png").arg(folder).arg(i, 4, 10, QLatin1Char('0')), size));
    return paths;
}

QString WindowFixture::write_file(const QString& relative, const QByteArray& content)
{
    const QString target = path(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qWarning("could not write %s", qPrintable(target));
    return target;
}

// Closes the previous window first, so pointers into it are no longer valid. The new window
// belongs to the fixture and lives until the next open() or discard(). Answers for dialogs that
// come up during opening must be queued beforehand, as open_folder() does.
MainWindow* WindowFixture::open(const QString& image, const QString& classes, const QString& save_dir)
{
    discard();
    window = std::make_unique<MainWindow>(image, classes, save_dir, dialogs);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the window did not become active");
    settle();
    return window.get();
}

MainWindow* WindowFixture::open_folder(const QString& folder, const QString& classes)
{
    // An empty path is what a cancelled folder chooser returns. Queueing it makes that chooser an
    // expected call, where an unscripted one would show up in report().
    dialogs->on_directory(QString());
    return open(folder, classes);
}

MainWindow* WindowFixture::open_synced(const QMap<QString, QString>& server_settings, const QString& images,
                                       const QString& labels)
{
    // The server dialog is answered by its own handler, while the two folder choosers use the
    // queue, so the images folder must be queued before the labels folder.
    answer_server_dialog(server_settings);
    dialogs->on_directory(images);
    dialogs->on_directory(labels);
    // The labels folder is also given as the annotation folder of the command line, as
    // if remembered from an earlier run: without one, auto-save would ask for it while
    // the images folder opens, before the set-up's own labels chooser.
    return open(QString(), QString(), labels);
}

// The answer is stored, not queued, so it serves every later server dialog until it is replaced.
// It holds its own copy of the settings. A key missing from them blanks its field, because value()
// then returns an empty string.
void WindowFixture::answer_server_dialog(const QMap<QString, QString>& server_settings)
{
    dialogs->server_answer = [server_settings](QDialog& dialog) {
        auto* server = qobject_cast<ServerConfigDialog*>(&dialog);
        if (!server)
            return int(QDialog::Rejected);
        const QList<std::pair<QLineEdit*, const char*>> fields = {{server->index_domain_edit, CFG_INDEX_DOMAIN},
                                                                  {server->download_domain_edit, CFG_DOWNLOAD_DOMAIN},
                                                                  {server->upload_domain_edit, CFG_UPLOAD_DOMAIN},
                                                                  {server->images_dir_edit, CFG_IMAGES_REMOTE_DIR},
                                                                  {server->labels_dir_edit, CFG_LABELS_REMOTE_DIR}};
        for (const auto& [edit, key] : fields)
            edit->setText(server_settings.value(QString::fromLatin1(key)));
        return int(QDialog::Accepted);
    };
}

// Does nothing without a window, so it can be called repeatedly. The last settle() handles
// deletions that the closing window left posted.
void WindowFixture::discard()
{
    if (!window)
        return;
    // Closing would ask about unsaved changes; a test that wants that asks for it itself.
    window->set_clean();
    window->hide();
    window.reset();
    settle();
}

// processEvents() does not deliver deferred deletions, so they are sent explicitly. Handling one
// event may post others, which is why the round is repeated.
void WindowFixture::settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Both offsets are in image units and are added before scaling. With scale 2, a centre offset of
// (10, 5) and no pan, image point (30, 20) becomes widget point (80, 50).
QPointF WindowFixture::to_widget(const QPointF& image_point) const
{
    const Canvas* canvas = window->parts().canvas;
    return (image_point + canvas->offset_to_center() + canvas->pan_offset()) * canvas->scale();
}

QPointF WindowFixture::exact_widget_point(const QPointF& image_point) const
{
    // The widget point whose image point is `image_point` or a hair above it, so that
    // saved coordinates (which drop fractions) come out as the whole numbers asked for.
    QPointF at = to_widget(image_point);
    // Scaling there and back can turn 30 into 29.999999999999996, which would be saved as 29. Each
    // axis that falls short moves up by the smallest step a double allows, and the loop stops
    // after 64 tries.
    for (int i = 0; i < 64; ++i) {
        const QPointF back = window->parts().canvas->transform_pos(at);
        const bool x_ok = back.x() >= image_point.x();
        const bool y_ok = back.y() >= image_point.y();
        if (x_ok && y_ok)
            break;
        if (!x_ok)
            at.setX(std::nextafter(at.x(), HUGE_VAL));
        if (!y_ok)
            at.setY(std::nextafter(at.y(), HUGE_VAL));
    }
    return at;
}

// The event is delivered at once and keeps the fractions of `pos`, on which exact_widget_point()
// depends; only the global position is rounded to whole pixels. `button` is the one that changed
// and `buttons` are those held afterwards, so a move has no `button` and a left release has no
// `buttons`.
void WindowFixture::send_mouse(QEvent::Type type, const QPointF& pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QWidget* canvas = window->parts().canvas;
    QMouseEvent event(type, pos, canvas->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

// Draws by pressing, dragging and releasing the left button, with both corners in image
// coordinates. Returns null if drawing mode was not entered or no shape was added. A label dialog
// that opens on the way takes its answer from the queue, so label() or cancel_label() must come
// first.
ShapePtr WindowFixture::draw_box(const QPointF& from, const QPointF& to)
{
    Canvas* canvas = window->parts().canvas;
    // Beginner and advanced mode have different actions for drawing. If the canvas is already
    // drawing, neither is triggered.
    if (!canvas->drawing()) {
        trigger(window->parts().commands->beginner() ? window->actions().create : window->actions().createMode);
    }
    if (!canvas->drawing()) {
        qWarning("the canvas did not enter drawing mode");
        return nullptr;
    }
    const int before = canvas->shapes().size();
    const QPointF a = exact_widget_point(from);
    send_mouse(QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
    send_mouse(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    // The drag goes in quarters: from (10, 10) to (50, 30) it passes (20, 15), (30, 20) and (40,
    // 25) and ends at (50, 30).
    for (int i = 1; i <= 4; ++i)
        send_mouse(QEvent::MouseMove, exact_widget_point(from + (to - from) * i / 4.0), Qt::NoButton, Qt::LeftButton);
    send_mouse(QEvent::MouseButtonRelease, exact_widget_point(to), Qt::LeftButton, Qt::NoButton);
    settle();
    // The count taken before the drag tells whether a shape was added; without this check, last()
    // could return an older one.
    if (canvas->shapes().size() <= before)
        return nullptr;
    return canvas->shapes().last();
}

void WindowFixture::click_image(const QPointF& image_point)
{
    const QPointF at = exact_widget_point(image_point);
    send_mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    send_mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send_mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    settle();
}

// Keys go to the focused widget if it is in this window. With no focus, or focus in another
// window, they go to the canvas.
void WindowFixture::key(const QString& sequence)
{
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != window.get())
        target = window->parts().canvas;
    QTest::keySequence(target, QKeySequence(sequence));
    settle();
}

// Triggering a disabled action does nothing in Qt, so the check lets a test see from the result
// that the command was not available.
bool WindowFixture::trigger(QAction* action)
{
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    settle();
    return true;
}

// Each shape becomes text such as "dog 10,20 30x40": label, left and top, width and height,
// rounded by rect_of().
QStringList WindowFixture::boxes() const
{
    QStringList out;
    for (const ShapePtr& shape : window->parts().canvas->shapes()) {
        const QRect r = rect_of(shape->points);
        out.append(
            QStringLiteral("%1 %2,%3 %4x%5").arg(shape->label).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
    }
    return out;
}

QStringList WindowFixture::rows() const
{
    QStringList out;
    for (int i = 0; i < window->parts().label_panel->list()->count(); ++i)
        out.append(window->parts().label_panel->list()->item(i)->text());
    return out;
}

QString WindowFixture::status_text() const
{
    return window->statusBar()->currentMessage();
}

// Collects the commands depth first in menu order. An entry that opens a submenu is replaced by
// that submenu's commands, and separators are left out.
QList<QAction*> menu_bar_commands(const MainWindow* w)
{
    QList<QAction*> out;
    // A std::function, because the lambda has to call itself by name for submenus.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                walk(a->menu());
            else if (!a->isSeparator())
                out.append(a);
        }
    };
    for (QAction* top : w->menuBar()->actions())
        if (top->menu())
            walk(top->menu());
    return out;
}

// The bounding box of the points in whatever order they come; no points give an empty rectangle.
QRect rect_of(const QVector<QPointF>& points)
{
    if (points.isEmpty())
        return QRect();
    double x0 = points.first().x(), x1 = x0, y0 = points.first().y(), y1 = y0;
    for (const QPointF& p : points) {
        x0 = std::min(x0, p.x());
        x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y());
        y1 = std::max(y1, p.y());
    }
    // The edges are rounded and the size is taken from the rounded edges. For x from 10.4 to 20.6
    // the left is 10 and the right 21, so the width is 11, although the exact width of 10.2 would
    // round to 10.
    const int left = int(std::lround(x0));
    const int top = int(std::lround(y0));
    return QRect(left, top, int(std::lround(x1)) - left, int(std::lround(y1)) - top);
}

namespace {

// The order is height, width, depth: a colour image 200 wide and 100 high gives 100, 200, 3.
QVector<int> size_triple(const QString& image)
{
    const QImage decoded(image);
    return {decoded.height(), decoded.width(), decoded.isGrayscale() ? 1 : 3};
}

// Only the last folder name: "/tmp/x/a/img0001.png" gives "a".
QString folder_of(const QString& image)
{
    return QFileInfo(QFileInfo(image).absolutePath()).fileName();
}

} // namespace

void write_voc(const QString& target, const QString& image, const QList<TestBox>& boxes)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    PascalVocWriter writer(folder_of(image), QFileInfo(image).fileName(), size_triple(image), QStringLiteral("Unknown"),
                           image);
    // The far corner is position plus size, because QRect's right() and bottom() are one less. A
    // box at 10,20 of 30x40 is written as 10, 20, 40, 60.
    for (const TestBox& box : boxes)
        writer.add_bnd_box(box.rect.x(), box.rect.y(), box.rect.x() + box.rect.width(),
                           box.rect.y() + box.rect.height(), box.label, box.difficult ? 1 : 0);
    writer.save(target);
}

// `classes` is taken by value, so the caller's list stays as it was whatever the writer does with
// its own.
void write_yolo(const QString& target, const QString& image, const QList<TestBox>& boxes, QStringList classes)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    YOLOWriter writer(size_triple(image));
    for (const TestBox& box : boxes)
        writer.add_bnd_box(box.rect.x(), box.rect.y(), box.rect.x() + box.rect.width(),
                           box.rect.y() + box.rect.height(), box.label, box.difficult ? 1 : 0);
    writer.save(classes, target);
}

void write_createml(const QString& target, const QString& image, const QList<TestBox>& boxes)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    QList<ShapeRecord> shapes;
    for (const TestBox& box : boxes) {
        ShapeRecord shape;
        shape.label = box.label;
        // The four corners go clockwise from the top left, again with position plus size for the
        // far edges.
        shape.points = {QPointF(box.rect.x(), box.rect.y()), QPointF(box.rect.x() + box.rect.width(), box.rect.y()),
                        QPointF(box.rect.x() + box.rect.width(), box.rect.y() + box.rect.height()),
                        QPointF(box.rect.x(), box.rect.y() + box.rect.height())};
        shape.difficult = box.difficult;
        shapes.append(shape);
    }
    CreateMLWriter(QFileInfo(image).fileName(), shapes, target).write();
}

// Uses the same form as WindowFixture::boxes(), so a saved file can be compared with the canvas. A
// difficult box ends in " difficult", which boxes() does not show.
QString describe(const ShapeRecord& record)
{
    const QRect r = rect_of(record.points);
    QString text =
        QStringLiteral("%1 %2,%3 %4x%5").arg(record.label).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    if (record.difficult)
        text += QStringLiteral(" difficult");
    return text;
}

static QStringList describe_all(const QList<ShapeRecord>& records)
{
    QStringList out;
    for (const ShapeRecord& record : records)
        out.append(describe(record));
    return out;
}

QStringList read_voc(const QString& file)
{
    return describe_all(PascalVocReader(file).get_shapes());
}

// The image is needed because YOLO files hold coordinates as fractions of its width and height.
QStringList read_yolo(const QString& file, const QString& image)
{
    return describe_all(YoloReader(file, QImage(image)).get_shapes());
}

QStringList read_createml(const QString& file, const QString& image)
{
    return describe_all(CreateMLReader(file, image).get_shapes());
}

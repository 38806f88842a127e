#pragma once

#include "support/scripted_dialogs.h"

#include "canvas/shape.h"
#include "formats/records.h"

#include <QColor>
#include <QEvent>
#include <QList>
#include <QMap>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class MainWindow;
class QAction;
class QWidget;

// Scripted dialogs for a whole window. Besides the scripted steps it answers the start-up
// server set-up dialog by itself (Rejected: synchronisation stays off), whether or not
// the window shows one, so that tests do not depend on it.
class WindowDialogs : public ScriptedDialogs {
public:
    int run(QDialog& dialog) override;

    // Answers for the label dialog: the label typed and OK pressed (a blank label leaves
    // the dialog open, which the step reports as Rejected), or Cancel.
    void label(const QString& text);
    void cancel_label();
    // Answers for the save dialog: the name typed (relative names are taken in the
    // dialog's start folder) and Save pressed, or Cancel.
    void save_as(const QString& path);
    void cancel_save();
    // Answers for the colour dialog.
    void colour(const QColor& colour);

    // The interactions nobody scripted, one per line (for failure messages).
    QString report() const;
    // No unscripted interaction happened and no scripted answer is left over.
    bool all_answered() const { return unexpected.isEmpty() && pending() == 0; }

    int server_dialogs = 0; // server set-up dialogs answered
    // The progress dialogs of downloads the user waits for: by default the user waits
    // until the download is over; `download_answer` (it may press Cancel) replaces that.
    int download_dialogs = 0;
    std::function<int(QDialog&)> download_answer;
    // Answer for the server set-up dialog (it may fill the fields); unset: Rejected.
    std::function<int(QDialog&)> server_answer;
    QStringList save_dialog_titles;
};

// A main window over a temporary folder with generated images, and helpers that use it
// as a user would: mouse drags on the canvas, key presses, menu commands.
class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();

    QTemporaryDir dir;
    std::shared_ptr<WindowDialogs> dialogs = std::make_shared<WindowDialogs>();
    std::unique_ptr<MainWindow> window;

    // Paths inside the temporary folder (folders are created on demand).
    QString path(const QString& relative) const;
    // Writes a PNG (or any format by extension) of `size`, in a colour derived from the
    // name so that images differ. Returns the absolute path.
    QString make_image(const QString& relative, const QSize& size = QSize(200, 150));
    // `count` images img0001.png ... in `folder`; returns their paths in order.
    QStringList make_images(const QString& folder, int count, const QSize& size = QSize(200, 150));
    QString write_file(const QString& relative, const QByteArray& content);

    // Builds the window as the command line would, shows it and lets the queued start-up
    // load run. Any earlier window is closed (answering no questions) first.
    MainWindow* open(const QString& image = QString(), const QString& classes = QString(),
                     const QString& save_dir = QString());
    // Opens a folder from the command line without an annotation folder. With Auto Save on
    // (the default) the start-up import asks for the annotation folder at once; that
    // chooser is cancelled here, so annotations go beside the images.
    MainWindow* open_folder(const QString& folder, const QString& classes = QString());
    // Opens a window whose start-up server dialog is accepted with `server_settings` (the
    // five keys) and whose two folder choosers answer `images` and `labels` (`labels` is
    // the command line's annotation folder too).
    MainWindow* open_synced(const QMap<QString, QString>& server_settings, const QString& images,
                            const QString& labels);
    // Only the first part of that: the server dialog is to be accepted with these settings.
    void answer_server_dialog(const QMap<QString, QString>& server_settings);
    // Destroys the window without the close questions.
    void discard();

    // Processes pending events (queued loads, deferred deletes).
    static void settle();

    // Image point -> canvas widget point at the current zoom, centring and pan.
    QPointF to_widget(const QPointF& image_point) const;
    // Draws a box from image point `from` to `to` by mouse: enters drawing mode the way
    // the current mode does it ("Create RectBox" / "w"), then presses, moves and releases
    // on the canvas, at sub-pixel positions that give exactly these image points. The label dialog must be scripted
    // before. Returns the new shape, or null when no box was added.
    ShapePtr draw_box(const QPointF& from, const QPointF& to);
    ShapePtr draw_box(const QRectF& rect) { return draw_box(rect.topLeft(), rect.bottomRight()); }
    // Left click on the canvas at an image point (selects the box under it).
    void click_image(const QPointF& image_point);
    // Key press as the user types it, sent to the focused widget of the window (the canvas
    // after a load) so that shortcuts work as they do for a user.
    void key(const QString& sequence);
    // Triggers a command if it is enabled, as a menu or tool bar click would.
    static bool trigger(QAction* action);

    // The boxes on the canvas as (label, integer rectangle) texts, "cat 10,20 30x40".
    QStringList boxes() const;
    // The label list's texts, in order.
    QStringList rows() const;
    QString status_text() const;

    // The canvas widget point that maps exactly onto an image point (or a hair beyond it).
    QPointF exact_widget_point(const QPointF& image_point) const;
    // Sends one mouse event to the canvas at a widget point.
    void send_mouse(QEvent::Type type, const QPointF& pos, Qt::MouseButton button, Qt::MouseButtons buttons);
};

// The rectangle spanned by the corners of a saved or loaded box, rounded.
QRect rect_of(const QVector<QPointF>& points);

// Every command of the menu bar's menus, their submenus' included, in menu order.
QList<QAction*> menu_bar_commands(const MainWindow* w);

// One box of an annotation file written for a test.
struct TestBox {
    QString label;
    QRect rect; // corners (x, y) and (x + width, y + height)
    bool difficult = false;
};

// Annotation files for the image `image` (absolute path), written to `target` with the
// program's own writers. The YOLO writer also writes classes.txt beside `target`, in the
// order of `classes` followed by labels it lacks.
void write_voc(const QString& target, const QString& image, const QList<TestBox>& boxes);
void write_yolo(const QString& target, const QString& image, const QList<TestBox>& boxes,
                QStringList classes = QStringList());
void write_createml(const QString& target, const QString& image, const QList<TestBox>& boxes);

// The boxes of an annotation file as read back by the program's readers, as texts
// "label x,y wxh" (plus " difficult"), in file order.
QStringList read_voc(const QString& file);
QStringList read_yolo(const QString& file, const QString& image);
QStringList read_createml(const QString& file, const QString& image);
QString describe(const ShapeRecord& record);

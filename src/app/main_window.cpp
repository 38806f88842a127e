/*
 * Builds the main window, wires its parts together and carries its state from one run to the next.
 * The constructor loads the settings, creates the parts in a fixed order, restores the remembered
 * state and leaves the opening of a folder or image to start_up, which runs from the event loop.
 * After that, control flows mostly through signals: the canvas reports edits to the box editor,
 * and the document's signals switch actions on and off. On closing, store_settings gathers the
 * same state again and it is saved once. The pointers to the store, document, labels and
 * preferences all lead into the one workspace.
 */
#include "app/main_window.h"

#include "app/annotation_marks.h"
#include "app/folder_commands.h"
#include "app/folder_paths.h"
#include "app/image_walker.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "app/sync_hooks.h"
#include "sync/server_config.h"
#include "ui/class_index_delegate.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "ui/label_panel.h"
#include "ui/utils.h"
#include "ui/view_status.h"
#include "ui/spin_widgets.h"
#include "workspace/box_editor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QUndoView>
#include <QVBoxLayout>

// Members are initialised in the order the class declares them, whatever the order here. document_
// is read through store_, so its declaration must stay below that of store_.
MainWindow::MainWindow(const QString& default_filename, const QString& default_prefdef_class_file,
                       const QString& command_line_annotation_folder, std::shared_ptr<DialogHost> dialogs)
    : QMainWindow(nullptr), workspace_(new Workspace(this)), settings(workspace_->settings()),
      string_bundle_(StringBundle::get_bundle(std::nullopt)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtDialogHost>()), labels_(&workspace_->labels()),
      preferences_(&workspace_->preferences()), store_(&workspace_->store()), document_(&store_->document()),
      dataset_(workspace_->dataset())
{
    setWindowTitle(QString::fromLatin1(APP_NAME));

    // Settings first: everything below reads them.
    settings.load();
    preferences_->load(settings);
    string_bundle_ = StringBundle::get_bundle();

    // Set before the remembered folder is looked at: restore_settings leaves the saved folder
    // aside when the command line names one.
    dataset_.set_annotation_folder(
        command_line_annotation_folder.isEmpty() ? QString() : absolute_path(command_line_annotation_folder));
    store_->restore_format(settings);

    labels_->load_classes_file(default_prefdef_class_file);
    if (!labels_->classes().isEmpty())
        labels_->set_default_label(labels_->classes().first());
    else
        print_console(QStringLiteral("Not find:/data/predefined_classes.txt (optional)"));

    // The order matters. build_views connects the file list to walker_, which must exist by then,
    // and build_commands passes on the finished canvas, label panel and docks. Until that last
    // step commands_ is null, so anything earlier may use actions() only inside slots that fire
    // later.
    build_navigation();
    build_views();
    build_box_commands();
    build_detect_commands();
    build_commands();

    statusBar()->showMessage(QStringLiteral("%1 started.").arg(QString::fromLatin1(APP_NAME)));
    statusBar()->show();
    // Needs the docks for restoreState and commands_ for the mode and the recent-files menu, so it
    // cannot move above the build steps.
    restore_settings(command_line_annotation_folder);
    init_sync_hooks();
    // The keys are for the image from the start, even before one is open: a text field
    // with the focus would take the letters and Ctrl+U.
    connect(file_list_panel, &FileListPanel::filter_done, canvas, [this] { canvas->setFocus(); });
    canvas->setFocus();
    // Once the window is up: the server set-up, then the command line's folder or image.
    const QString start_path = default_filename.isEmpty() ? QString() : absolute_path(default_filename);
    // A zero delay runs this once the event loop turns, after the constructor has returned. The
    // path was made absolute beforehand, so a later change of working directory does not affect
    // it, and a window destroyed earlier cancels the call.
    QTimer::singleShot(0, this, [this, start_path] { start_up(start_path); });
}

void MainWindow::start_up(const QString& start_path)
{
    const bool folder_given = !start_path.isEmpty() && QFileInfo(start_path).isDir();
    // Only a folder is passed on; for an image file or no argument the set-up gets an empty
    // string.
    sync_->init_config(folder_given ? start_path : QString());
    if (sync_->config() && !dataset_.folder().isEmpty())
        return; // the set-up opened its images folder
    if (folder_given) {
        // Remembered so that the note below appears only when this opening switched to saving
        // beside the images, not when that was already in force.
        const bool beside_before = dataset_.annotations_beside_images();
        // Scans once; asks for the annotation folder at most once.
        folder_commands_->open_images_folder(start_path, true);
        // The first image's own message replaced the answer to that question: say it again.
        if (dataset_.annotations_beside_images() && !beside_before)
            statusBar()->showMessage(statusBar()->currentMessage() +
                                     QStringLiteral(" | Annotation will be saved to (beside each image)"));
    } else if (!start_path.isEmpty()) {
        load_file(start_path);
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::follow_file_marks()
{
    dataset_.update_clashes();
    // The marks are created in build_views; a call before that only updates the clashes.
    if (file_marks_)
        file_marks_->follow(dataset_.annotation_location(store_->format().suffix()), store_->format());
}

void MainWindow::refresh_file_mark(const QString& image_path)
{
    // The marks must first point at the folder and format in force, or the image's mark would be
    // read from the old place.
    follow_file_marks();
    file_marks_->refresh(image_path);
}

void MainWindow::build_views()
{
    // The file list (its rows open images through the walker).
    file_list_panel = new FileListPanel;
    connect(file_list_panel, &FileListPanel::row_activated, walker_, &ImageWalker::open_row);
    file_marks_ = new AnnotationMarks(&file_list_panel->model(), this);
    connect(store_, &AnnotationStore::saved, this, [this] { refresh_file_mark(file_path()); });
    file_list_panel->model().follow(&dataset_);
    sync_button = new QPushButton(QStringLiteral("Sync with server"));

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(file_list_panel);
    layout->addWidget(sync_button);
    auto* panel = new QWidget;
    panel->setLayout(layout);

    file_dock = new QDockWidget(get_str(QStringLiteral("fileList")), this);
    // saveState and restoreState recognise docks by object name, so the three docks get theirs
    // before the settings are restored.
    file_dock->setObjectName(get_str(QStringLiteral("files")));
    file_dock->setWidget(panel);

    // The zoom and brightness boxes before the canvas: creation order is the focus order.
    view_ = new ViewControl(this, get_str(QStringLiteral("lightWidgetTitle")));

    canvas = new Canvas(this);
    canvas->set_drawing_shape_to_square(preferences_->draw_square());
    // The canvas asks through this callback whenever it needs to know, so it keeps no copy of the
    // state that could go stale.
    canvas->has_open_file = [this] { return document_->is_open(); };
    // A huge photo is shown reduced at first; its full picture replaces it when decoded,
    // or at once when the zoom needs its detail.
    canvas->wants_full_picture = [this] { show_full_picture(file_path(), true); };
    // The path travels with the signal, since the window may have moved to another image by the
    // time the queued slot runs.
    connect(
        this, &MainWindow::full_picture_decoded, this, [this](const QString& path) { show_full_picture(path, false); },
        Qt::QueuedConnection);
    // The callback does nothing but emit, so no widget is touched from the prefetcher's thread.
    prefetcher_->set_full_ready([this](const QString& path) { emit full_picture_decoded(path); });

    // The canvas first: the label panel, built next, reads the box selection that the
    // canvas's set_document puts in step with the document.
    canvas->set_document(document_);
    connect(document_, &AnnotationDocument::box_inserted, this,
            [this] { set_group_enabled(actions().onShapesPresent, true); });
    // Covers boxes that arrive all at once, where box_inserted does not tell of them one by one.
    connect(document_, &AnnotationDocument::reset, this, [this] {
        if (!document_->is_empty())
            set_group_enabled(actions().onShapesPresent, true);
    });
    // The two groups are checked separately. With two boxes and one selected, removing the other
    // leaves both groups enabled; removing the last box disables both once the selection is gone.
    connect(document_, &AnnotationDocument::box_removed, this, [this] {
        if (document_->is_empty())
            set_group_enabled(actions().onShapesPresent, false);
        if (!canvas->selected_shape())
            set_group_enabled(actions().onShapeSelected, false);
    });
    connect(document_, &AnnotationDocument::modified_changed, this,
            [this](bool modified) { actions().save->setEnabled(modified); });

    // After the canvas: the panel's rows follow the document after the shared selection.
    label_panel = new LabelPanel(document_, canvas->selection(), labels_,
                                 {get_str(QStringLiteral("useDifficult")), get_str(QStringLiteral("useDefaultLabel"))});
    connect(label_panel, &LabelPanel::difficult_changed, &workspace_->editor(), &BoxEditor::set_difficult);
    connect(label_panel, &LabelPanel::default_label_chosen, labels_, &LabelPolicy::choose_default_label);
    dock = new QDockWidget(get_str(QStringLiteral("boxLabelText")), this);
    dock->setObjectName(get_str(QStringLiteral("labels")));
    dock->setWidget(label_panel);

    scroll_area = new QScrollArea(this);
    scroll_area->setWidget(canvas);
    // The scroll area sizes the canvas to its viewport, so the canvas has the whole visible area
    // for drawing and panning.
    scroll_area->setWidgetResizable(true);
    // Panning is done by the canvas, not by scroll bars.
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCentralWidget(scroll_area);
    view_->show_on(canvas, scroll_area);
    BoxEditor* editor = &workspace_->editor();
    // These three gestures go straight to the editor; the window itself changes no box.
    connect(canvas, &Canvas::box_moved, editor, &BoxEditor::move);
    connect(canvas, &Canvas::box_resized, editor, &BoxEditor::resize);
    connect(canvas, &Canvas::box_nudged, editor, &BoxEditor::nudge);
    connect(canvas, &Canvas::selection_changed, this,
            [this](bool selected) { set_group_enabled(actions().onShapeSelected, selected); });

    addDockWidget(Qt::RightDockWidgetArea, dock);
    addDockWidget(Qt::RightDockWidgetArea, file_dock);
    // Floating is the only feature left on, so the file list can be neither closed nor dragged to
    // another dock area.
    file_dock->setFeatures(QDockWidget::DockWidgetFloatable);

    // The edit history, hidden until asked for.
    auto* view = new QUndoView(document_->undo_stack());
    view->setEmptyLabel(QStringLiteral("<opened>"));
    history_dock_ = new QDockWidget(QStringLiteral("History"), this);
    history_dock_->setObjectName(QStringLiteral("history"));
    history_dock_->setWidget(view);
    addDockWidget(Qt::RightDockWidgetArea, history_dock_);
    // Only the starting state: restoreState runs later and can bring the dock back if it was open
    // at the last close.
    history_dock_->hide();

    view_status_ = new ViewStatus(this);
    statusBar()->addPermanentWidget(view_status_);
    label_coordinates = view_status_->position_label();
    canvas->label_coordinates = label_coordinates;
    // Shown once by hand, because valueChanged fires only when the zoom changes and the field
    // would stay unset until then.
    view_status_->show_zoom(view_->zoom_widget()->value());
    connect(view_->zoom_widget(), QOverload<int>::of(&QSpinBox::valueChanged), view_status_, &ViewStatus::show_zoom);
    connect(this, &MainWindow::image_opened, view_status_,
            [this] { view_status_->show_image_size(document_->image_size()); });
}

void MainWindow::build_commands()
{
    commands_ = new WindowCommands(*this, *view_, {canvas, label_panel, dock, history_dock_});
    // The option's check mark is the source here, so this has to follow the creation of the
    // actions.
    dataset_.set_keep_subfolders(actions().keep_subfolders_option->isChecked());
    // Only changes of format arrive here, and the action's text, its icon and the marks are then
    // brought in line with the store.
    connect(store_, &AnnotationStore::format_changed, this, [this] {
        actions().save_format->setText(store_->format().display_name());
        actions().save_format->setIcon(new_icon(store_->format().icon_name()));
        // The marks tell of annotation files in this format; the others' do not count.
        follow_file_marks();
    });
}

const QString& MainWindow::file_path() const
{
    return document_->image_path();
}

bool MainWindow::dirty() const
{
    return document_->is_modified();
}

void MainWindow::restore_settings(const QString& command_line_annotation_folder)
{
    workspace_->recent_files().load(settings);

    // The window where it was, on a screen that is still there. A first run fills most of the screen: the canvas is
    // where the work happens.
    QSize first_size(600, 500);
    QPoint first_position(0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // Nine tenths of the screen with a twentieth as margin centres the window: 1920 by 1080
        // gives 1728 by 972 at offset 96, 54.
        first_size = QSize(available.width() * 9 / 10, available.height() * 9 / 10);
        first_position = available.topLeft() + QPoint(available.width() / 20, available.height() / 20);
    }
    const QSize size = settings.get(QString::fromLatin1(SETTING_WIN_SIZE), first_size).toSize();
    const QPoint saved = settings.get(QString::fromLatin1(SETTING_WIN_POSE), first_position).toPoint();
    // Stays at the origin when no present screen contains the saved corner, for example after a
    // second monitor was unplugged.
    QPoint position(0, 0);
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(saved)) {
            position = saved;
            break;
        }
    }
    resize(size);
    move(position);
    // Restores docks that already exist, so it must come after build_views. On a first run the
    // array is empty and the layout stays as built.
    restoreState(settings.get(QString::fromLatin1(SETTING_WIN_STATE), QByteArray()).toByteArray());

    const QString saved_dir = absolute_path(settings.get(QString::fromLatin1(SETTING_SAVE_DIR)).toString());
    const QString last_images = absolute_path(settings.get(QString::fromLatin1(SETTING_LAST_OPEN_DIR)).toString());
    dataset_.set_last_images_folder(last_images.isEmpty() ? QString() : last_images);
    // The saved folder is used only if the command line gave none and it still exists; otherwise
    // the dataset keeps what the constructor set.
    if (command_line_annotation_folder.isEmpty() && !saved_dir.isEmpty() && QFileInfo::exists(saved_dir)) {
        dataset_.set_annotation_folder(saved_dir);
        statusBar()->showMessage(
            QStringLiteral("%1 started. Annotation will be saved to %2").arg(QString::fromLatin1(APP_NAME), saved_dir));
    }

    // The colours of boxes without their own are one setting of the whole program.
    const auto apply_line = [this](const QColor& colour) {
        Shape::class_line_color = colour;
        canvas->set_drawing_color(colour);
    };
    apply_line(preferences_->line_color());
    Shape::class_fill_color = preferences_->fill_color();
    connect(preferences_, &Preferences::line_color_changed, this, apply_line);
    connect(preferences_, &Preferences::fill_color_changed, this,
            [](const QColor& colour) { Shape::class_fill_color = colour; });

    // Only a stored true needs a call; otherwise the mode set up by the commands stays.
    if (settings.get(QString::fromLatin1(SETTING_ADVANCE_MODE), false).toBool())
        commands_->set_advanced(true);
    commands_->update_recent_menu();
}

void MainWindow::status(const QString& message, int delay)
{
    statusBar()->showMessage(message, delay);
}

void MainWindow::image_status(const QString& message, int delay)
{
    image_message_ = message;
    statusBar()->showMessage(message, delay);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A refusal keeps the window open, and neither the settings nor the background work is
    // touched.
    if (!may_continue()) {
        event->ignore();
        return;
    }
    // Emitted before anything is stored, so background work is told to stop first, and only when
    // the close is certain.
    emit closing();
    store_settings();
    settings.save();
    event->accept();
}

void MainWindow::store_settings()
{
    // A folder that has since been deleted is stored as an empty string, so the next start does
    // not take it up again.
    const auto existing_or_empty = [](const QString& dir) {
        return !dir.isEmpty() && QFileInfo::exists(dir) ? dir : QString(QLatin1String(""));
    };
    // The single image's path is kept only when no folder is open; with a folder, an empty string
    // replaces any path from an earlier run.
    settings.set(QString::fromLatin1(SETTING_FILENAME),
                 dataset_.folder().isNull() ? (file_path().isEmpty() ? QString(QLatin1String("")) : file_path())
                                            : QString(QLatin1String("")));
    settings.set(QString::fromLatin1(SETTING_WIN_SIZE), size());
    settings.set(QString::fromLatin1(SETTING_WIN_POSE), pos());
    // Holds the dock layout as bytes that restoreState reads back at the next start.
    settings.set(QString::fromLatin1(SETTING_WIN_STATE), saveState());
    preferences_->store(settings);
    workspace_->recent_files().store(settings);
    settings.set(QString::fromLatin1(SETTING_ADVANCE_MODE), commands_->advanced());
    // This includes a folder given on the command line, which then becomes the remembered one.
    settings.set(QString::fromLatin1(SETTING_SAVE_DIR), existing_or_empty(dataset_.annotation_folder()));
    settings.set(QString::fromLatin1(SETTING_KEEP_SUBFOLDERS), dataset_.keep_subfolders());
    settings.set(QString::fromLatin1(SETTING_LAST_OPEN_DIR), existing_or_empty(dataset_.last_images_folder()));
    settings.set(QString::fromLatin1(SETTING_SINGLE_CLASS), labels_->single_class());
    store_->store_format(settings);
}

// The window's commands: creation, menus, the tool bar, beginner and advanced modes,
// recent files, the Ctrl square-drawing switch and the Help commands.
#include "app/main_window.h"

#include "app/folder_commands.h"
#include "canvas/canvas.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/label_panel.h"
#include "ui/spin_widgets.h"
#include "ui/tool_bar.h"
#include "ui/utils.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

namespace {

constexpr const char* SHORTCUTS_PAGE = "https://boxwright.example.org/shortcuts";

// Wraps one key text in a list, because ActionOptions::shortcuts takes several sequences for one
// action. An absent shortcut must not come through here: a null text would give a list holding one
// empty sequence, not an empty list.
QList<QKeySequence> keys(const char* sequence)
{
    return {QKeySequence(QString::fromLatin1(sequence))};
}

} // namespace

// Switches a mixed group of actions and plain widgets on or off together. The lists are QObject
// pointers because zoomActions and lightActions hold the spin widgets beside the actions. A
// nullptr entry is harmless, since qobject_cast gives null for it and both branches are passed
// over.
void set_group_enabled(const QList<QObject*>& group, bool value)
{
    for (QObject* entry : group) {
        if (auto* action = qobject_cast<QAction*>(entry))
            action->setEnabled(value);
        else if (auto* widget = qobject_cast<QWidget*>(entry))
            widget->setEnabled(value);
    }
}

// Builds the commands first, then the option toggles, then the lists that group them. The zoom and
// light widgets, label panel, dock, canvas, preferences, label policy, folder commands and label
// file format are all used here, so they must exist before the call. It must itself run before
// create_menus_and_toolbar(), which places these actions.
void MainWindow::create_actions()
{
    // Shorthand for the common kind of command. The text and the tip are ids looked up through
    // get_str(), not the words shown. A nullptr shortcut or icon leaves that option at its
    // default. Commands that need a literal text or a toggled handler fill an ActionOptions by
    // hand instead.
    auto action = [this](const char* text_id, std::function<void()> slot, const char* shortcut, const char* icon,
                         const char* tip_id, bool enabled = true, bool checkable = false) {
        ActionOptions options;
        options.slot = std::move(slot);
        if (shortcut)
            options.shortcuts = keys(shortcut);
        if (icon)
            options.icon = QString::fromLatin1(icon);
        if (tip_id)
            options.tip = get_str(QString::fromLatin1(tip_id));
        options.enabled = enabled;
        options.checkable = checkable;
        return new_action(this, get_str(QString::fromLatin1(text_id)), options);
    };
    auto& a = actions;
    // One action a line reads as a table; the formatter would break each lambda apart.
    // clang-format off
    a.quit = action("quit", [this] { close(); }, "Ctrl+Q", "quit", "quitApp");
    a.open = action("openFile", [this] { open_file(); }, "Ctrl+O", "open", "openFileDetail");
    a.open_annotation = action("openAnnotation", [this] { open_annotation_dialog(); }, "Ctrl+Shift+O", "open",
                               "openAnnotationDetail");
    a.open_dir = action("openDir", [this] { open_dir_command(); }, "Ctrl+U", "open_dir", "openDir");
    a.change_save_dir = action("changeSaveDir", [this] { change_save_dir_command(); }, "Ctrl+R", "save_dir",
                               "changeSavedAnnotationDir");
    a.copy_prev_bounding = action("copyPrevBounding", [this] { copy_previous_bounding_boxes(); }, "Ctrl+v", "copy",
                                  "copyPrevBounding");
    a.open_next_image = action("nextImg", [this] { open_next_image(); }, "d", "next", "nextImgDetail");
    a.open_prev_image = action("prevImg", [this] { open_prev_image(); }, "a", "prev", "prevImgDetail");
    {
        // One options object serves three actions in turn, so whatever is not set again carries
        // over to the next. That is why the server settings entry clears the shortcuts and the
        // icon: without it, it would also claim Shift+A and show the "prev" picture.
        ActionOptions options;
        options.slot = [this] { open_next_unannotated(); };
        options.shortcuts = keys("Shift+D");
        options.icon = QStringLiteral("next");
        options.tip = QStringLiteral("Open the next image that has no annotation file yet");
        a.open_next_unannotated = new_action(this, QStringLiteral("Next Unannotated Image"), options);
        options.slot = [this] { open_prev_unannotated(); };
        options.shortcuts = keys("Shift+A");
        options.icon = QStringLiteral("prev");
        options.tip = QStringLiteral("Open the previous image that has no annotation file yet");
        a.open_prev_unannotated = new_action(this, QStringLiteral("Previous Unannotated Image"), options);
        options.slot = [this] { server_settings_command(); };
        options.shortcuts.clear();
        options.icon = QString();
        options.tip = QStringLiteral("Set the dataset server and the local images and labels folders");
        a.server_settings = new_action(this, QStringLiteral("Server settings..."), options);
    }
    a.verify = action("verifyImg", [this] { verify_image(); }, "space", "verify", "verifyImgDetail");
    // Starts disabled, like the other commands here that are passed false: they have nothing to
    // work on until an image or a box is there.
    a.save = action("save", [this] { save_file(); }, "Ctrl+S", "save", "saveDetail", false);
    {
        ActionOptions options;
        options.slot = [this] { change_format(); };
        options.shortcuts = keys("Ctrl+Y");
        options.tip = get_str(QStringLiteral("changeSaveFormat"));
        // Named after the format in use, with an ampersand before the name so that its first
        // letter becomes the menu mnemonic. The icon comes from the format as well, so
        // label_file_format must be set by now.
        a.save_format = new_action(this, QLatin1Char('&') + label_file_format->display_name(), options);
        a.save_format->setIcon(new_icon(label_file_format->icon_name()));
    }
    a.saveAs = action("saveAs", [this] { save_file_as(); }, "Ctrl+Shift+S", "save-as", "saveAsDetail", false);
    a.close = action("closeCur", [this] { close_file(); }, "Ctrl+W", "close", "closeCurDetail");
    // "Ctrl+Shift+D" stays with Fix duplicate boxes; deleting an image from disk gets a key
    // that is hard to hit by accident.
    a.deleteImg = action("deleteImg", [this] { delete_image(); }, "Ctrl+Shift+Del", "close", "deleteImgDetail");
    a.resetAll = action("resetAll", [this] { reset_all(); }, nullptr, "resetall", "resetAllDetail");
    a.lineColor = action("boxLineColor", [this] { choose_color1(); }, "Ctrl+L", "color_line", "boxLineColorDetail");
    a.createMode = action("crtBox", [this] { set_create_mode(); }, "w", "new", "crtBoxDetail", false);
    a.editMode = action("editBox", [this] { set_edit_mode(); }, "Ctrl+J", "edit", "editBoxDetail", false);
    // Has the same key and text as createMode. populate_mode_actions() places just one of the two
    // for a mode, create for beginners and createMode for advanced, so keep them out of each
    // other's lists or the key "w" becomes ambiguous.
    a.create = action("crtBox", [this] { create_shape(); }, "w", "new", "crtBoxDetail", false);
    a.delete_ = action("delBox", [this] { delete_selected_shape(); }, "Delete", "delete", "delBoxDetail", false);
    a.copy = action("dupBox", [this] { copy_selected_shape(); }, "Ctrl+D", "copy", "dupBoxDetail", false);
    {
        ActionOptions options;
        options.slot = [this] { auto_fix_duplicate_boxes(); };
        options.shortcuts = keys("Ctrl+Shift+D");
        options.icon = QStringLiteral("done");
        options.tip = QStringLiteral("Remove near-duplicate boxes on the current image (e.g. after a Merge)");
        a.fix_duplicates = new_action(this, QStringLiteral("Fix duplicate boxes"), options);
    }
    {
        ActionOptions options;
        // Uses toggled and not slot, because the handler needs the new checked state to know which
        // mode to switch to.
        options.toggled = [this](bool checked) { toggle_advanced_mode(checked); };
        options.shortcuts = keys("Ctrl+Shift+A");
        options.icon = QStringLiteral("expert");
        options.tip = get_str(QStringLiteral("advancedModeDetail"));
        options.checkable = true;
        a.advancedMode = new_action(this, get_str(QStringLiteral("advancedMode")), options);
    }
    a.hide_all = action("hideAllBox", [this] { label_panel->set_all_visible(false); }, "Ctrl+H", "hide", "hideAllBoxDetail", false);
    a.show_all = action("showAllBox", [this] { label_panel->set_all_visible(true); }, "Ctrl+A", "hide", "showAllBoxDetail", false);
    a.help_default = action("tutorialDefault", [this] { show_default_tutorial_dialog(); }, nullptr, "help", "tutorialDetail");
    a.show_info = action("info", [this] { show_info_dialog(); }, nullptr, "help", "info");
    a.show_shortcut = action("shortcut", [this] { show_shortcuts_dialog(); }, nullptr, "help", "shortcut");

    a.zoom = new QWidgetAction(this);
    // The widget action takes ownership of the spin widget, which lets the zoom field sit in the
    // tool bar among ordinary actions. The zoom group later enables the widget itself, not this
    // action.
    a.zoom->setDefaultWidget(zoom_widget);
    zoom_widget->setWhatsThis(QStringLiteral("Zoom in or out of the image. Also accessible with %1 and %2 from the canvas.")
                                  .arg(format_shortcut(QStringLiteral("Ctrl+[-+]")),
                                       format_shortcut(QStringLiteral("Ctrl+Wheel"))));
    zoom_widget->setEnabled(false);
    a.zoomIn = action("zoomin", [this] { add_zoom(10); }, "Ctrl++", "zoom-in", "zoominDetail", false);
    a.zoomOut = action("zoomout", [this] { add_zoom(-10); }, "Ctrl+-", "zoom-out", "zoomoutDetail", false);
    a.zoomOrg = action("originalsize", [this] { set_zoom(100); }, "Ctrl+=", "zoom", "originalsizeDetail", false);
    {
        ActionOptions options;
        // The options are reused for the fit-width action below: checkable and the disabled start
        // carry over, while the handler, shortcut, icon and tip are replaced.
        options.toggled = [this](bool checked) { set_fit_window(checked); };
        options.shortcuts = keys("Ctrl+F");
        options.icon = QStringLiteral("fit-window");
        options.tip = get_str(QStringLiteral("fitWinDetail"));
        options.checkable = true;
        options.enabled = false;
        a.fitWindow = new_action(this, get_str(QStringLiteral("fitWin")), options);
        options.toggled = [this](bool checked) { set_fit_width(checked); };
        options.shortcuts = keys("Ctrl+Shift+F");
        options.icon = QStringLiteral("fit-width");
        options.tip = get_str(QStringLiteral("fitWidthDetail"));
        a.fitWidth = new_action(this, get_str(QStringLiteral("fitWidth")), options);
    }
    a.light = new QWidgetAction(this);
    a.light->setDefaultWidget(light_widget);
    light_widget->setWhatsThis(
        QStringLiteral("Brighten or darken current image. Also accessible with %1 and %2 from the canvas.")
            .arg(format_shortcut(QStringLiteral("Ctrl+Shift+[-+]")), format_shortcut(QStringLiteral("Ctrl+Shift+Wheel"))));
    light_widget->setEnabled(false);
    a.lightBrighten = action("lightbrighten", [this] { add_light(10); }, "Ctrl+Shift++", "light_lighten",
                             "lightbrightenDetail", false);
    a.lightDarken = action("lightdarken", [this] { add_light(-10); }, "Ctrl+Shift+-", "light_darken",
                           "lightdarkenDetail", false);
    a.lightOrg = action("lightreset", [this] { set_light(50); }, "Ctrl+Shift+=", "light_reset", "lightresetDetail",
                        false, true);
    a.lightOrg->setChecked(true);

    a.edit = action("editLabel", [this] { edit_label(); }, "Ctrl+E", "edit", "editLabelDetail", false);
    // The button mirrors its default action, so enabling or disabling a.edit also does so for the
    // button in the label panel.
    label_panel->edit_button()->setDefaultAction(a.edit);
    a.shapeLineColor = action("shapeLineColor", [this] { choose_shape_line_color(); }, nullptr, "color_line",
                              "shapeLineColorDetail", false);
    a.shapeFillColor = action("shapeFillColor", [this] { choose_shape_fill_color(); }, nullptr, "color",
                              "shapeFillColorDetail", false);
    // clang-format on

    a.labels = dock->toggleViewAction();
    a.labels->setText(get_str(QStringLiteral("showHide")));
    a.labels->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+L")));

    // The label list's context menu.
    menus.labelList = new QMenu(this);
    add_actions(menus.labelList, {a.edit, a.delete_});
    // Qt sends this signal only while the list's context menu policy is Qt::CustomContextMenu. The
    // point arrives in the widget's coordinates, and exec() needs screen coordinates, hence the
    // mapping.
    connect(label_panel->list(), &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& point) { menus.labelList->exec(label_panel->list()->mapToGlobal(point)); });

    // The four option toggles.
    auto toggle = [this](const char* text_id, const char* shortcut, bool checked) {
        auto* t = new QAction(get_str(QString::fromLatin1(text_id)), this);
        t->setCheckable(true);
        if (shortcut)
            t->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        t->setChecked(checked);
        return t;
    };
    // A toggle and its preference follow each other, whichever changes.
    auto bind = [this](QAction* option, void (Preferences::*set)(bool), void (Preferences::*changed)(bool)) {
        connect(option, &QAction::toggled, preferences_, set);
        connect(preferences_, changed, option, &QAction::setChecked);
    };
    draw_squares_option = toggle("drawSquares", "Ctrl+Shift+R", preferences_->draw_square());
    bind(draw_squares_option, &Preferences::set_draw_square, &Preferences::draw_square_changed);
    // Connected after bind(), and Qt calls slots in the order they were connected, so the option
    // already shows the new state when toggle_draw_square() runs.
    connect(preferences_, &Preferences::draw_square_changed, this, [this] { toggle_draw_square(); });
    auto_saving = toggle("autoSaveMode", nullptr, preferences_->auto_save());
    bind(auto_saving, &Preferences::set_auto_save, &Preferences::auto_save_changed);
    // "Ctrl+Shift+S" belongs to Save As, as in most programs.
    single_class_mode = toggle("singleClsMode", "Ctrl+Shift+C",
                               settings.get(QString::fromLatin1(SETTING_SINGLE_CLASS), false).toBool());
    labels_->set_single_class(single_class_mode->isChecked());
    connect(single_class_mode, &QAction::toggled, labels_, &LabelPolicy::set_single_class);
    connect(labels_, &LabelPolicy::single_class_changed, single_class_mode, &QAction::setChecked);
    display_label_option = toggle("displayLabel", "Ctrl+Shift+P", preferences_->paint_labels());
    bind(display_label_option, &Preferences::set_paint_labels, &Preferences::paint_labels_changed);
    connect(preferences_, &Preferences::paint_labels_changed, this, [this] { toggle_paint_labels_option(); });
    keep_subfolders_option = toggle("keepSubfolders", nullptr,
                                    settings.get(QString::fromLatin1(SETTING_KEEP_SUBFOLDERS), false).toBool());
    keep_subfolders_option->setToolTip(
        QStringLiteral("Save each image's annotation in its subfolder inside the annotation folder"));
    // The stored choice goes straight to the dataset at start, because no connection exists yet to
    // carry it there.
    dataset_.set_keep_subfolders(keep_subfolders_option->isChecked());
    // Listens to triggered, not toggled: only the user's own click asks for the change. The answer
    // comes back through keep_subfolders_settled and sets the check mark, and as setChecked() does
    // not emit triggered, that answer cannot start a second request.
    connect(keep_subfolders_option, &QAction::triggered, folder_commands_, &FolderCommands::set_keep_subfolders);
    connect(folder_commands_, &FolderCommands::keep_subfolders_settled, keep_subfolders_option, &QAction::setChecked);
    // The connection above reports later changes only, so the canvas is given the starting value
    // here.
    canvas->set_paint_labels(preferences_->paint_labels());

    // The lists copy pointers, so they have to be filled after every action and toggle they name
    // has been made. A new command that should follow the loaded image or the selected box must be
    // added to the matching list, or its enabled state will not change with the rest.
    a.zoomActions = {zoom_widget, a.zoomIn, a.zoomOut, a.zoomOrg, a.fitWindow, a.fitWidth};
    a.lightActions = {light_widget, a.lightBrighten, a.lightDarken, a.lightOrg};
    a.editMenu = {a.edit, a.copy, a.delete_, nullptr, a.lineColor, draw_squares_option};
    a.beginnerContext = {a.create, a.edit, a.copy, a.delete_};
    a.advancedContext = {a.createMode, a.editMode, a.edit, a.copy, a.delete_, a.shapeLineColor, a.shapeFillColor};
    a.onLoadActive = {a.close, a.create, a.createMode, a.editMode};
    a.onShapesPresent = {a.saveAs, a.hide_all, a.show_all};
    a.onShapeSelected = {a.delete_, a.copy, a.edit, a.shapeLineColor, a.shapeFillColor};
}

// Runs after create_actions(). It also places a.history, which create_actions() does not make, so
// that action must be set by then too. The tool bar and the Edit menu get no entries here;
// populate_mode_actions() fills them from the lists built at the end.
void MainWindow::create_menus_and_toolbar()
{
    auto& a = actions;
    menus.file = menu(get_str(QStringLiteral("menu_file")));
    menus.edit = menu(get_str(QStringLiteral("menu_edit")));
    menus.view = menu(get_str(QStringLiteral("menu_view")));
    menus.help = menu(get_str(QStringLiteral("menu_help")));
    menus.recentFiles = new QMenu(get_str(QStringLiteral("menu_openRecent")), this);

    add_actions(menus.file,
                {a.open, a.open_dir, a.change_save_dir, keep_subfolders_option, a.open_annotation, a.copy_prev_bounding,
                 menus.recentFiles, a.save, a.save_format, a.saveAs, nullptr, a.open_next_unannotated,
                 a.open_prev_unannotated, nullptr, a.server_settings, a.close, a.resetAll, a.deleteImg, a.quit});
    add_actions(menus.help, {a.help_default, a.show_info, a.show_shortcut});
    add_actions(menus.view,
                {auto_saving,   single_class_mode, display_label_option, a.labels,   a.history, a.advancedMode,
                 nullptr,       a.hide_all,        a.show_all,           nullptr,    a.zoomIn,  a.zoomOut,
                 a.zoomOrg,     nullptr,           a.fitWindow,          a.fitWidth, nullptr,   a.lightBrighten,
                 a.lightDarken, a.lightOrg});
    // The recent files are rebuilt each time the File menu opens, so files deleted or opened in
    // the meantime are taken into account without any other upkeep.
    connect(menus.file, &QMenu::aboutToShow, this, &MainWindow::update_file_menu);

    // The canvas's two context menus: the mode's commands, and the right-drag choice.
    add_actions(canvas->menu(0), a.beginnerContext);
    ActionOptions copy_here;
    copy_here.slot = [this] { copy_shape(); };
    ActionOptions move_here;
    move_here.slot = [this] { move_shape(); };
    add_actions(canvas->menu(1), {new_action(this, QStringLiteral("&Copy here"), copy_here),
                                  new_action(this, QStringLiteral("&Move here"), move_here)});

    tools = toolbar(QStringLiteral("Tools"));
    // Only the beginner bar carries a.zoom and a.light, the actions that hold the spin widgets.
    // They leave the bar in advanced mode and come back later, so they must outlive the switch.
    a.beginner = {a.open,          a.open_dir, a.change_save_dir, a.open_next_image, a.open_prev_image,
                  a.verify,        a.save,     a.save_format,     nullptr,           a.create,
                  a.copy,          a.delete_,  a.fix_duplicates,  nullptr,           a.zoomIn,
                  a.zoom,          a.zoomOut,  a.fitWindow,       a.fitWidth,        nullptr,
                  a.lightBrighten, a.light,    a.lightDarken,     a.lightOrg};
    a.advanced = {a.open,           a.open_dir,    a.change_save_dir, a.open_next_image, a.open_prev_image,
                  a.save,           a.save_format, nullptr,           a.createMode,      a.editMode,
                  a.fix_duplicates, nullptr,       a.hide_all,        a.show_all};
}

// Rebuilds the tool bar, the canvas's first context menu and the Edit menu for the current mode.
// It can run any number of times, since each of the three is emptied before it is filled. The undo
// and redo actions must exist by the first call.
void MainWindow::populate_mode_actions()
{
    const QList<QObject*>& tool = beginner() ? actions.beginner : actions.advanced;
    const QList<QObject*>& context = beginner() ? actions.beginnerContext : actions.advancedContext;
    // The buttons the tool bar made for the previous mode's actions go with them.
    for (QAction* entry : tools->actions()) {
        auto* holder = qobject_cast<QWidgetAction*>(entry);
        // Only widget actions wrapped around a ToolButton are thrown away. The zoom and light
        // widget actions are merely removed, because the window keeps pointers to them and adds
        // them again.
        const bool own_button = holder && qobject_cast<ToolButton*>(holder->defaultWidget());
        tools->removeAction(entry);
        if (own_button)
            holder->deleteLater();
    }
    add_actions(tools, tool);
    // QMenu::clear() deletes only actions that the menu owns and that no other widget shows, so
    // the window's commands survive and can be added again.
    canvas->menu(0)->clear();
    add_actions(canvas->menu(0), context);
    menus.edit->clear();
    // In beginner mode the menu becomes undo, redo, a gap, create, edit, copy, delete, a gap, line
    // color and draw squares. In advanced mode createMode and editMode stand in the place of
    // create.
    QList<QObject*> edit_entries = {actions.undo, actions.redo, nullptr};
    if (beginner())
        edit_entries += actions.create;
    else
        edit_entries += {actions.createMode, actions.editMode};
    edit_entries += actions.editMenu;
    add_actions(menus.edit, edit_entries);
}

// Switches between the two modes. The flag has to change first, because populate_mode_actions()
// and the checks below choose by it.
void MainWindow::toggle_advanced_mode(bool value)
{
    _beginner = !value;
    canvas->set_editing(true);
    populate_mode_actions();
    label_panel->edit_button()->setVisible(beginner());
    if (advanced()) {
        // The canvas was just put into editing, so the command for editing is switched off and the
        // one for creating is offered.
        actions.createMode->setEnabled(true);
        actions.editMode->setEnabled(false);
        // Adds or removes only the bits in dock_features and leaves the dock's other features
        // alone; repeating the same switch changes nothing.
        dock->setFeatures(dock->features() | dock_features);
    } else {
        dock->setFeatures(dock->features() & ~dock_features);
    }
}

void MainWindow::toggle_actions(bool value)
{
    set_group_enabled(actions.zoomActions, value);
    set_group_enabled(actions.lightActions, value);
    set_group_enabled(actions.onLoadActive, value);
}

// Keeps the newest path first, each path once. With a limit of 3 and the list A, B, C, adding B
// gives B, A, C, while adding D drops C and gives D, A, B. A known path is taken out before the
// limit is looked at, so reopening a file never pushes another one off the list.
void MainWindow::add_recent_file(const QString& path)
{
    if (recent_files.contains(path))
        recent_files.removeAll(path);
    else if (recent_files.size() >= max_recent)
        recent_files.removeLast();
    recent_files.prepend(path);
}

void MainWindow::update_file_menu()
{
    // The entries are made with this menu as their owner, so clearing it also deletes the old ones
    // and they do not pile up each time the menu opens.
    menus.recentFiles->clear();
    int i = 0;
    for (const QString& path : recent_files) {
        // The open file and files no longer on disk are left out of the menu but stay in the list,
        // so a file on a drive that returns shows up again. The number counts shown entries only:
        // with A open, B missing and C present, C is listed as number 1.
        if (path == file_path() || !QFileInfo::exists(path))
            continue;
        ++i;
        ActionOptions options;
        options.icon = QStringLiteral("labels");
        // The path is captured by value: the entry is clicked long after this loop has ended, and
        // loading may reorder the list the reference points into.
        options.slot = [this, path] { load_recent(path); };
        menus.recentFiles->addAction(
            new_action(menus.recentFiles, QStringLiteral("&%1 %2").arg(i).arg(QFileInfo(path).fileName()), options));
    }
}

void MainWindow::load_recent(const QString& filename)
{
    // Asked before anything is loaded, because load_file() resets the open document at once, even
    // if the new file then cannot be opened.
    if (may_continue())
        load_file(filename);
}

// Holding Ctrl makes drawn boxes square for the moment without touching the preference. The event
// still goes to the base class, so its normal handling is kept. On macOS Qt reports the Command
// key as Key_Control.
void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        canvas->set_drawing_shape_to_square(true);
    QMainWindow::keyPressEvent(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    // Goes back to the stored preference, not simply to off: with the draw-squares option checked,
    // boxes stay square after Ctrl is let go.
    if (event->key() == Qt::Key_Control)
        canvas->set_drawing_shape_to_square(preferences_->draw_square());
    QMainWindow::keyReleaseEvent(event);
}

void MainWindow::show_tutorial_dialog(const QString& browser, const QString& link)
{
    Q_UNUSED(browser); // the desktop's default browser is the only one we open
    // An empty link falls back to the screencast, so a caller without a page of its own still
    // opens something useful.
    QDesktopServices::openUrl(QUrl(link.isEmpty() ? screencast : link));
}

void MainWindow::show_default_tutorial_dialog()
{
    show_tutorial_dialog(QStringLiteral("default"), screencast);
}

void MainWindow::show_shortcuts_dialog()
{
    show_tutorial_dialog(QStringLiteral("default"), QString::fromLatin1(SHORTCUTS_PAGE));
}

void MainWindow::show_info_dialog()
{
    // qVersion() gives the Qt library the program is running with, which can differ from the one
    // it was built against.
    const QString runtime = QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()));
    // BOXWRIGHT_VERSION has to expand to a string literal, as QStringLiteral accepts nothing else.
    // The three values go in with a single arg() call, so a percent sign in one of them is not
    // taken for a placeholder.
    const QString text = QStringLiteral("Name:%1 \nApp Version:%2 \n%3 ")
                             .arg(QString::fromLatin1(APP_NAME), QStringLiteral(BOXWRIGHT_VERSION), runtime);
    dialogs().message(this, QMessageBox::Information, QStringLiteral("Information"), text);
}

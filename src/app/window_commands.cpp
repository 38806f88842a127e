/*
 * Builds the window's commands, menus and tool bar, and swaps what they show between beginner and
 * advanced mode. The constructor makes the actions first, then the undo and redo pair, then the
 * menus and the tool bar, and last fills the places that depend on the mode. Slots hand the work
 * to objects such as the walker, the box commands and the view. Groups of actions, kept beside the
 * actions themselves, decide both what a mode shows and what is switched on or off together.
 * Option toggles and their stored values are connected both ways, so either side may change first.
 */
#include "app/window_commands.h"

#include "app/box_commands.h"
#include "app/dataset_commands.h"
#include "app/detect_commands.h"
#include "app/folder_commands.h"
#include "app/image_walker.h"
#include "app/main_window.h"
#include "app/view_control.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/label_panel.h"
#include "ui/shortcut_sheet.h"
#include "ui/spin_widgets.h"
#include "ui/tool_bar.h"
#include "ui/utils.h"
#include "workspace/label_policy.h"
#include "workspace/preferences.h"
#include "workspace/settings_keys.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>
#include <QWidgetAction>
#include <algorithm>

namespace {

constexpr const char* TUTORIAL_PAGE = "https://boxwright.example.org/tutorial";

// What advanced mode adds to the label dock.
constexpr QDockWidget::DockWidgetFeatures ADVANCED_DOCK_FEATURES = QDockWidget::DockWidgetClosable |
                                                                   QDockWidget::DockWidgetFloatable;

// Gives a list of one sequence, since ActionOptions takes a list of shortcuts. A comma in the text
// would make one sequence of successive key presses, not two alternative shortcuts; an action with
// several alternatives needs its own list, as in zoom_in_keys.
QList<QKeySequence> keys(const char* sequence)
{
    return {QKeySequence(QString::fromLatin1(sequence))};
}

// Zoom In on the platform's own keys, and on Ctrl+= as well: on a main keyboard "+" is a
// shifted "=", and every browser and viewer zooms in on Ctrl+=.
QList<QKeySequence> zoom_in_keys()
{
    // The platform's bindings come first because Qt treats the first shortcut of a list as the
    // primary one, which menus show. The contains check below keeps a key the platform already
    // lists from being added twice: where Ctrl++ is standard, only Ctrl+= is appended.
    QList<QKeySequence> result = QKeySequence::keyBindings(QKeySequence::ZoomIn);
    for (const QKeySequence& extra : {QKeySequence(Qt::CTRL + Qt::Key_Plus), QKeySequence(Qt::CTRL + Qt::Key_Equal)})
        if (!result.contains(extra))
            result.append(extra);
    return result;
}

void open_page(const char* link)
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(link)));
}

} // namespace

void set_group_enabled(const QList<QObject*>& group, bool value)
{
    // A null entry, which marks a separator, fails both casts and is skipped. The second cast is
    // for the zoom and brightness spin boxes, which sit in their groups as widgets rather than
    // actions.
    for (QObject* entry : group) {
        if (auto* action = qobject_cast<QAction*>(entry))
            action->setEnabled(value);
        else if (auto* widget = qobject_cast<QWidget*>(entry))
            widget->setEnabled(value);
    }
}

// The order of the four steps matters. The menus and the tool bar take action pointers that must
// already be made, and populate_mode_actions needs the undo and redo actions for the Edit menu as
// well as the tool bar and the menus it fills. The label dock then starts without the advanced
// features, matching beginner mode.
WindowCommands::WindowCommands(MainWindow& window, ViewControl& view, const Parts& parts)
    : QObject(&window), window_(window), view_(view), parts_(parts)
{
    create_actions();
    create_history_actions();
    create_menus_and_tool_bar();
    populate_mode_actions();
    QDockWidget* dock = parts_.labels_dock;
    dock->setFeatures(dock->features() & ~ADVANCED_DOCK_FEATURES);
}

// Makes the actions, connects the option toggles and fills the groups that later steps place. The
// box, detection and folder commands are fetched from the window's parts while this runs, so they
// must exist before this object is built. The walker is looked up only when a command is
// triggered.
void WindowCommands::create_actions()
{
    MainWindow* w = &window_;
    ViewControl* view = &view_;
    BoxCommands* boxes = &*w->parts().box_commands;
    // Makes an action from string ids, which get_str turns into the displayed text and tip. A null
    // shortcut, icon or tip leaves that option at its default. Commands whose texts are written
    // out in the code, and those that need more than one option set differently, call new_action
    // directly.
    auto action = [this](const char* text_id, std::function<void()> slot, const char* shortcut, const char* icon,
                         const char* tip_id, bool enabled = true, bool checkable = false) {
        ActionOptions options;
        options.slot = std::move(slot);
        if (shortcut)
            options.shortcuts = keys(shortcut);
        if (icon)
            options.icon = QString::fromLatin1(icon);
        if (tip_id)
            options.tip = window_.get_str(QString::fromLatin1(tip_id));
        options.enabled = enabled;
        options.checkable = checkable;
        return new_action(&window_, window_.get_str(QString::fromLatin1(text_id)), options);
    };
    auto& a = actions_;
    // One action a line reads as a table; the formatter would break each lambda apart.
    // clang-format off
    a.quit = action("quit", [w] { w->close(); }, "Ctrl+Q", "quit", "quitApp");
    a.open = action("openFile", [w] { w->parts().walker->open_file(); }, "Ctrl+O", "open", "openFileDetail");
    a.open_annotation = action("openAnnotation", [w] { w->open_annotation_dialog(); }, "Ctrl+Shift+O", "open",
                               "openAnnotationDetail");
    // After a folder chooser, whatever it did, the keys are for the image.
    Canvas* canvas = parts_.canvas;
    a.open_dir = action("openDir", [w, canvas] { w->parts().folder_commands->open_dir_command(); canvas->setFocus(); }, "Ctrl+U", "open_dir", "openDir");
    a.change_save_dir = action("changeSaveDir", [w, canvas] { w->parts().folder_commands->change_save_dir_command(); canvas->setFocus(); }, "Ctrl+R", "save_dir",
                               "changeSavedAnnotationDir");
    a.copy_prev_bounding = action("copyPrevBounding", [boxes] { boxes->copy_previous_bounding_boxes(); }, "Ctrl+v", "copy",
                                  "copyPrevBounding");
    a.open_next_image = action("nextImg", [w] { w->parts().walker->open_next_image(); }, "d", "next", "nextImgDetail");
    a.open_prev_image = action("prevImg", [w] { w->parts().walker->open_prev_image(); }, "a", "prev", "prevImgDetail");
    {
        // One options object serves the three actions below, and a field that isn't assigned again
        // carries over from the action before. That is why the shortcuts and the icon are emptied
        // before Server settings: otherwise it would also claim Shift+A and show the "prev" icon.
        ActionOptions options;
        options.slot = [w] { w->parts().walker->open_next_unannotated(); };
        options.shortcuts = keys("Shift+D");
        options.icon = QStringLiteral("next");
        options.tip = QStringLiteral("Open the next image that has no annotation file yet");
        a.open_next_unannotated = new_action(w, QStringLiteral("Next Unannotated Image"), options);
        options.slot = [w] { w->parts().walker->open_prev_unannotated(); };
        options.shortcuts = keys("Shift+A");
        options.icon = QStringLiteral("prev");
        options.tip = QStringLiteral("Open the previous image that has no annotation file yet");
        a.open_prev_unannotated = new_action(w, QStringLiteral("Previous Unannotated Image"), options);
        options.slot = [w] { w->server_settings_command(); };
        options.shortcuts.clear();
        options.icon = QString();
        options.tip = QStringLiteral("Set the dataset server and the local images and labels folders");
        a.server_settings = new_action(w, QStringLiteral("Server settings..."), options);
    }
    a.verify = action("verifyImg", [w] { w->verify_image(); }, "space", "verify", "verifyImgDetail");
    a.save = action("save", [w] { w->save_file(); }, "Ctrl+S", "save", "saveDetail", false);
    {
        ActionOptions options;
        options.slot = [w] { w->workspace().store().cycle_format(); };
        options.shortcuts = keys("Ctrl+Y");
        options.tip = w->get_str(QStringLiteral("changeSaveFormat"));
        // The ampersand makes the first letter of the format's name the menu mnemonic. The text
        // and the icon are those of the format in force while the actions are built; the slot
        // itself only asks the store to move to another format.
        a.save_format = new_action(w, QLatin1Char('&') + w->workspace().store().format().display_name(), options);
        a.save_format->setIcon(new_icon(w->workspace().store().format().icon_name()));
    }
    a.saveAs = action("saveAs", [w] { w->save_file_as(); }, "Ctrl+Shift+S", "save-as", "saveAsDetail", false);
    a.close = action("closeCur", [w] { w->close_file(); }, "Ctrl+W", "close", "closeCurDetail");
    // "Ctrl+Shift+D" stays with Fix duplicate boxes; deleting an image from disk gets a key
    // that is hard to hit by accident.
    a.deleteImg = action("deleteImg", [w] { w->parts().folder_commands->delete_image(); }, "Ctrl+Shift+Del", "close", "deleteImgDetail");
    a.resetAll = action("resetAll", [w] { w->reset_all(); }, nullptr, "resetall", "resetAllDetail");
    a.lineColor = action("boxLineColor", [boxes] { boxes->choose_default_line_color(); }, "Ctrl+L", "color_line", "boxLineColorDetail");
    a.createMode = action("crtBox", [boxes] { boxes->set_create_mode(); }, "w", "new", "crtBoxDetail", false);
    a.editMode = action("editBox", [boxes] { boxes->set_edit_mode(); }, "Ctrl+J", "edit", "editBoxDetail", false);
    // Has the same text, icon and key as createMode but another slot. populate_mode_actions puts
    // create in the menus and the tool bar in beginner mode, and createMode together with editMode
    // in advanced mode, so a user sees one of the two at a time.
    a.create = action("crtBox", [boxes] { boxes->create_shape(); }, "w", "new", "crtBoxDetail", false);
    a.delete_ = action("delBox", [boxes] { boxes->delete_selected_box(); }, "Delete", "delete", "delBoxDetail", false);
    a.copy = action("dupBox", [boxes] { boxes->duplicate_selected_box(); }, "Ctrl+D", "copy", "dupBoxDetail", false);
    {
        ActionOptions options;
        options.slot = [boxes] { boxes->auto_fix_duplicate_boxes(); };
        options.shortcuts = keys("Ctrl+Shift+D");
        options.icon = QStringLiteral("done");
        options.tip = QStringLiteral("Remove near-duplicate boxes on the current image (e.g. after a Merge)");
        a.fix_duplicates = new_action(w, QStringLiteral("Fix duplicate boxes"), options);
    }
    {
        DetectCommands* detect = w->parts().detect;
        // These three share one options object too. Detect Boxes is made disabled because it works
        // on the open image and is switched on with the onLoadActive group. For the folder
        // command, enabled is set back to true and the shortcut is cleared, or it would inherit
        // both from Detect Boxes.
        ActionOptions options;
        options.slot = [detect] { detect->edit_settings(); };
        options.tip = QStringLiteral("Choose the detection model, its classes and thresholds");
        a.detect_settings = new_action(w, QStringLiteral("Detector settings..."), options);
        options.slot = [detect, canvas] { detect->detect_boxes(); canvas->setFocus(); };
        options.shortcuts = keys("Ctrl+Shift+M");
        options.tip = QStringLiteral("Add the boxes the model finds on this image, as one edit");
        options.enabled = false;
        a.detect_boxes = new_action(w, QStringLiteral("Detect Boxes"), options);
        options.slot = [detect, canvas] { detect->detect_folder(); canvas->setFocus(); };
        options.shortcuts.clear();
        options.tip = QStringLiteral("Write the boxes the model finds to the folder's images without annotation files");
        options.enabled = true;
        a.detect_folder = new_action(w, QStringLiteral("Detect Boxes in Folder..."), options);
    }
    {
        ActionOptions options;
        // Uses the toggled signal rather than a plain slot, so the mode also changes when code
        // sets the check mark, not just when the user picks the command.
        options.toggled = [this](bool checked) { set_advanced(checked); };
        options.shortcuts = keys("Ctrl+Shift+A");
        options.icon = QStringLiteral("expert");
        options.tip = w->get_str(QStringLiteral("advancedModeDetail"));
        options.checkable = true;
        a.advancedMode = new_action(w, w->get_str(QStringLiteral("advancedMode")), options);
    }
    LabelPanel* panel = parts_.label_panel;
    a.hide_all = action("hideAllBox", [panel] { panel->set_all_visible(false); }, "Ctrl+H", "hide", "hideAllBoxDetail", false);
    a.show_all = action("showAllBox", [panel] { panel->set_all_visible(true); }, "Ctrl+A", "hide", "showAllBoxDetail", false);
    a.help_default = action("tutorialDefault", [] { open_page(TUTORIAL_PAGE); }, nullptr, "help", "tutorialDetail");
    a.show_info = action("info", [this] { show_info_dialog(); }, nullptr, "help", "info");
    a.show_shortcut = action("shortcut", [this] { show_shortcut_sheet(); }, nullptr, "help", "shortcut");

    ZoomWidget* zoom_widget = view->zoom_widget();
    // The widget action takes ownership of the spin box given to it and shows it on the tool bar.
    // Since the action stays alive when it is taken off the bar, the same spin box, with its
    // value, comes back when beginner mode returns. The light action further down works the same
    // way.
    a.zoom = new QWidgetAction(w);
    a.zoom->setDefaultWidget(zoom_widget);
    zoom_widget->setWhatsThis(QStringLiteral("Zoom in or out of the image. Also accessible with %1 and %2 from the canvas.")
                                  .arg(format_shortcut(QStringLiteral("Ctrl+[-+]")),
                                       format_shortcut(QStringLiteral("Ctrl+Wheel"))));
    zoom_widget->setEnabled(false);
    a.zoomIn = action("zoomin", [view] { view->add_zoom(10); }, nullptr, "zoom-in", "zoominDetail", false);
    // The helper takes a single key text, so the full list of Zoom In keys is set afterwards; null
    // was passed as the shortcut above.
    a.zoomIn->setShortcuts(zoom_in_keys());
    a.zoomOut = action("zoomout", [view] { view->add_zoom(-10); }, "Ctrl+-", "zoom-out", "zoomoutDetail", false);
    a.zoomOrg = action("originalsize", [view] { view->original_size(); }, "Ctrl+0", "zoom", "originalsizeDetail", false);
    {
        // Choosing a fit mode fits every time; the check mark only shows the mode in force.
        ActionOptions options;
        options.slot = [view] { view->set_fit_window(); };
        options.shortcuts = keys("Ctrl+F");
        options.icon = QStringLiteral("fit-window");
        options.tip = w->get_str(QStringLiteral("fitWinDetail"));
        options.checkable = true;
        options.enabled = false;
        a.fitWindow = new_action(w, w->get_str(QStringLiteral("fitWin")), options);
        // Only the slot, keys, icon and tip change for the second fit command. The checkable and
        // disabled settings carry over from the first one, so both fit commands start switched off
        // until an image enables the zoom group.
        options.slot = [view] { view->set_fit_width(); };
        options.shortcuts = keys("Ctrl+Shift+F");
        options.icon = QStringLiteral("fit-width");
        options.tip = w->get_str(QStringLiteral("fitWidthDetail"));
        a.fitWidth = new_action(w, w->get_str(QStringLiteral("fitWidth")), options);
    }
    LightWidget* light_widget = view->light_widget();
    a.light = new QWidgetAction(w);
    a.light->setDefaultWidget(light_widget);
    light_widget->setWhatsThis(
        QStringLiteral("Brighten or darken current image. Also accessible with %1 and %2 from the canvas.")
            .arg(format_shortcut(QStringLiteral("Ctrl+Shift+[Up/Down]")), format_shortcut(QStringLiteral("Ctrl+Shift+Wheel"))));
    light_widget->setEnabled(false);
    // Shifted symbols are out: Ctrl+Shift++ is Ctrl++ to the platform, and Ctrl+Shift+= cannot be typed.
    a.lightBrighten = action("lightbrighten", [view] { view->add_light(10); }, "Ctrl+Shift+Up", "light_lighten",
                             "lightbrightenDetail", false);
    a.lightDarken = action("lightdarken", [view] { view->add_light(-10); }, "Ctrl+Shift+Down", "light_darken",
                           "lightdarkenDetail", false);
    a.lightOrg = action("lightreset", [view] { view->set_light(50); }, "Ctrl+Shift+B", "light_reset", "lightresetDetail",
                        false, true);
    // The brightness spin box is created at 50, the same value this command sets, so the mark is
    // on from the start.
    a.lightOrg->setChecked(true);
    // ViewControl changes these check marks without testing the pointers, so this has to happen
    // before any zoom, fit or brightness command can be triggered.
    view->follow_actions(a.fitWindow, a.fitWidth, a.lightOrg);

    a.edit = action("editLabel", [boxes, canvas] { boxes->edit_label(); canvas->setFocus(); }, "Ctrl+E", "edit", "editLabelDetail", false);
    // The panel's button takes its text, icon and enabled state from the action, so switching
    // a.edit on or off with the selection also switches the button.
    panel->edit_button()->setDefaultAction(a.edit);
    a.shapeLineColor = action("shapeLineColor", [boxes] { boxes->choose_shape_line_color(); }, nullptr, "color_line",
                              "shapeLineColorDetail", false);
    a.shapeFillColor = action("shapeFillColor", [boxes] { boxes->choose_shape_fill_color(); }, nullptr, "color",
                              "shapeFillColorDetail", false);
    // clang-format on

    a.labels = parts_.labels_dock->toggleViewAction();
    a.labels->setText(w->get_str(QStringLiteral("showHide")));
    a.labels->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+L")));

    // The label list's context menu.
    menus_.labelList = new QMenu(w);
    add_actions(menus_.labelList, {a.edit, a.delete_});
    connect(panel->list(), &QListWidget::customContextMenuRequested, this,
            [this, panel](const QPoint& point) { menus_.labelList->exec(panel->list()->mapToGlobal(point)); });

    // The option toggles.
    auto toggle = [w](const char* text_id, const char* shortcut, bool checked) {
        auto* t = new QAction(w->get_str(QString::fromLatin1(text_id)), w);
        t->setCheckable(true);
        if (shortcut)
            t->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        t->setChecked(checked);
        return t;
    };
    Preferences* preferences = &w->workspace().preferences();
    LabelPolicy* labels = &w->workspace().labels();
    const Settings& settings = w->workspace().settings();
    // A toggle and its preference follow each other, whichever changes.
    auto bind = [this, preferences](QAction* option, void (Preferences::*set)(bool),
                                    void (Preferences::*changed)(bool)) {
        connect(option, &QAction::toggled, preferences, set);
        connect(preferences, changed, option, &QAction::setChecked);
    };
    a.draw_squares_option = toggle("drawSquares", "Ctrl+Shift+R", preferences->draw_square());
    bind(a.draw_squares_option, &Preferences::set_draw_square, &Preferences::draw_square_changed);
    connect(preferences, &Preferences::draw_square_changed, boxes, &BoxCommands::follow_draw_square);
    a.keep_drawing_option = new QAction(QStringLiteral("Keep Drawing"), w);
    a.keep_drawing_option->setCheckable(true);
    a.keep_drawing_option->setChecked(preferences->keep_drawing());
    a.keep_drawing_option->setToolTip(QStringLiteral("Stay in box drawing mode after each box"));
    bind(a.keep_drawing_option, &Preferences::set_keep_drawing, &Preferences::keep_drawing_changed);
    // How boxes show: the outline width and the guide lines, followed by the canvas.
    a.guide_lines_option = new QAction(QStringLiteral("Guide Lines"), w);
    a.guide_lines_option->setCheckable(true);
    a.guide_lines_option->setChecked(preferences->guide_lines());
    a.guide_lines_option->setToolTip(QStringLiteral("Show lines through the cursor across the view while drawing"));
    bind(a.guide_lines_option, &Preferences::set_guide_lines, &Preferences::guide_lines_changed);
    connect(preferences, &Preferences::guide_lines_changed, parts_.canvas, &Canvas::set_guide_lines);
    // The connection above reports later changes only, so the stored value is given to the canvas
    // once by hand. The outline width and the painted labels get the same first push further down.
    parts_.canvas->set_guide_lines(preferences->guide_lines());
    // An action group is exclusive by default, so checking one width clears the others. It also
    // returns its actions in the order they were added, which the index calculation below relies
    // on.
    auto* widths = new QActionGroup(w);
    for (int pixels = 1; pixels <= 3; ++pixels) {
        auto* width = new QAction(QStringLiteral("%1 px").arg(pixels), widths);
        width->setCheckable(true);
        width->setChecked(preferences->outline_width() == pixels);
        // Uses triggered, not toggled: toggled would also fire for the width that loses its mark,
        // while triggered comes only from choosing an entry. Marks set by code therefore don't
        // write to the preference again.
        connect(width, &QAction::triggered, preferences,
                [preferences, pixels] { preferences->set_outline_width(pixels); });
        a.outline_width_options.append(width);
    }
    // Turns a width into the index of its action: 1 gives 0 and 3 gives 2. The clamp keeps a value
    // outside the three choices from indexing past the list, so a width of 5 marks the 3 px entry.
    // If more widths are offered, this limit has to grow with the loop above.
    connect(preferences, &Preferences::outline_width_changed, widths,
            [widths](int pixels) { widths->actions().at(std::clamp(pixels, 1, 3) - 1)->setChecked(true); });
    connect(preferences, &Preferences::outline_width_changed, parts_.canvas, &Canvas::set_outline_width);
    parts_.canvas->set_outline_width(preferences->outline_width());
    for (int n = 1; n <= LabelPolicy::class_key_count; ++n) {
        // The tenth key wraps round to 0 while 1 to 9 stay as they are, following the order of the
        // digit row. Adding the result to Qt::Key_0 works because Qt numbers the digit keys
        // consecutively.
        const int key = n % 10;
        auto* class_key = new QAction(QStringLiteral("Class %1").arg(key), w);
        class_key->setShortcut(QKeySequence(Qt::Key_0 + key));
        connect(class_key, &QAction::triggered, boxes, [boxes, key] { boxes->press_class_key(key); });
        // The class keys are in none of the menus or tool bars, and a shortcut works only when its
        // action belongs to a widget, so the window itself takes them.
        w->addAction(class_key);
        a.class_keys.append(class_key);
    }
    a.auto_saving = toggle("autoSaveMode", nullptr, preferences->auto_save());
    bind(a.auto_saving, &Preferences::set_auto_save, &Preferences::auto_save_changed);
    // "Ctrl+Shift+S" belongs to Save As, as in most programs.
    a.single_class_mode = toggle("singleClsMode", "Ctrl+Shift+C",
                                 settings.get(QString::fromLatin1(SETTING_SINGLE_CLASS), false).toBool());
    // The policy gets the stored mode before the connections are made, because toggled reports
    // only changes after that. From then on the action and the policy follow each other, in the
    // same way bind does it for preferences.
    labels->set_single_class(a.single_class_mode->isChecked());
    connect(a.single_class_mode, &QAction::toggled, labels, &LabelPolicy::set_single_class);
    connect(labels, &LabelPolicy::single_class_changed, a.single_class_mode, &QAction::setChecked);
    a.display_label_option = toggle("displayLabel", "Ctrl+Shift+P", preferences->paint_labels());
    bind(a.display_label_option, &Preferences::set_paint_labels, &Preferences::paint_labels_changed);
    connect(preferences, &Preferences::paint_labels_changed, boxes, &BoxCommands::follow_paint_labels);
    a.keep_subfolders_option = toggle("keepSubfolders", nullptr,
                                      settings.get(QString::fromLatin1(SETTING_KEEP_SUBFOLDERS), false).toBool());
    a.keep_subfolders_option->setToolTip(
        QStringLiteral("Save each image's annotation in its subfolder inside the annotation folder"));
    // Triggered fires for a user's choice but not for setChecked. The folder commands can
    // therefore put the mark to whatever value they report through keep_subfolders_settled,
    // without that being taken as a new request.
    connect(a.keep_subfolders_option, &QAction::triggered, &*w->parts().folder_commands,
            &FolderCommands::set_keep_subfolders);
    connect(&*w->parts().folder_commands, &FolderCommands::keep_subfolders_settled, a.keep_subfolders_option,
            &QAction::setChecked);
    parts_.canvas->set_paint_labels(preferences->paint_labels());

    // The groups copy the pointers as they are at this moment, so an action must be made before it
    // is listed; one that is still null would count as a separator. An action may be in several
    // groups: a.edit is in the edit menu, both context menus and onShapeSelected, and the last of
    // these governs it by selection.
    a.zoomActions = {zoom_widget, a.zoomIn, a.zoomOut, a.zoomOrg, a.fitWindow, a.fitWidth};
    a.lightActions = {light_widget, a.lightBrighten, a.lightDarken, a.lightOrg};
    a.editMenu = {a.edit, a.copy, a.delete_, nullptr, a.lineColor, a.draw_squares_option};
    a.beginnerContext = {a.create, a.edit, a.copy, a.delete_};
    a.advancedContext = {a.createMode, a.editMode, a.edit, a.copy, a.delete_, a.shapeLineColor, a.shapeFillColor};
    a.onLoadActive = {a.close, a.create, a.createMode, a.editMode, a.detect_boxes};
    a.onShapesPresent = {a.saveAs, a.hide_all, a.show_all};
    a.onShapeSelected = {a.delete_, a.copy, a.edit, a.shapeLineColor, a.shapeFillColor};
}

// The stack keeps both actions up to date: it disables them when there is nothing to undo or redo
// and puts the command's text after the given prefix, so a command called "Move" would read "Undo
// Move". The actions are also added to the window, which keeps their keys working whatever happens
// to the Edit menu's contents.
void WindowCommands::create_history_actions()
{
    QUndoStack* stack = window_.workspace().document().undo_stack();
    actions_.undo = stack->createUndoAction(&window_, QStringLiteral("Undo"));
    actions_.undo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    actions_.undo->setIcon(new_icon(QStringLiteral("undo")));
    actions_.redo = stack->createRedoAction(&window_, QStringLiteral("Redo"));
    actions_.redo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    actions_.redo->setIcon(QIcon::fromTheme(QStringLiteral("edit-redo")));
    window_.addAction(actions_.undo);
    window_.addAction(actions_.redo);
    actions_.history = parts_.history_dock->toggleViewAction();
    actions_.history->setText(QStringLiteral("History"));
}

QMenu* WindowCommands::add_menu(const QString& title)
{
    return window_.menuBar()->addMenu(title);
}

void WindowCommands::create_menus_and_tool_bar()
{
    MainWindow* w = &window_;
    auto& a = actions_;
    menus_.file = add_menu(w->get_str(QStringLiteral("menu_file")));
    menus_.edit = add_menu(w->get_str(QStringLiteral("menu_edit")));
    menus_.view = add_menu(w->get_str(QStringLiteral("menu_view")));
    menus_.tools = add_menu(QStringLiteral("&Tools"));
    menus_.help = add_menu(w->get_str(QStringLiteral("menu_help")));
    menus_.recentFiles = new QMenu(w->get_str(QStringLiteral("menu_openRecent")), w);
    menus_.export_dataset = new QMenu(QStringLiteral("Export Dataset"), w);
    menus_.import_dataset = new QMenu(QStringLiteral("Import Dataset"), w);
    // Each format gets one export and one import entry with the same text, told apart by object
    // name: a format with the id "abc" yields export_abc and import_abc. The lambdas keep the
    // format's pointer, so the registry's formats must stay alive as long as these menus.
    for (const DatasetFormat* format : FormatRegistry::instance().datasets()) {
        const QString name = format->display_name() + QStringLiteral("...");
        QAction* out = menus_.export_dataset->addAction(
            name, w, [w, format] { w->parts().dataset_commands->export_dataset(*format); });
        QAction* in = menus_.import_dataset->addAction(
            name, w, [w, format] { w->parts().dataset_commands->import_dataset(*format); });
        out->setObjectName(QStringLiteral("export_") + format->id());
        in->setObjectName(QStringLiteral("import_") + format->id());
        a.export_dataset.append(out);
        a.import_dataset.append(in);
    }
    menus_.outlineWidth = new QMenu(QStringLiteral("Box Outline Width"), w);
    for (QAction* width : qAsConst(a.outline_width_options))
        menus_.outlineWidth->addAction(width);

    add_actions(menus_.file, {a.open, a.open_dir, a.change_save_dir, a.keep_subfolders_option, a.open_annotation,
                              a.copy_prev_bounding, menus_.recentFiles, a.save, a.save_format, a.saveAs, nullptr,
                              a.open_next_unannotated, a.open_prev_unannotated, nullptr, a.server_settings, a.close,
                              a.resetAll, a.deleteImg, a.quit});
    // The whole-folder commands, after the saving ones.
    menus_.file->insertMenu(a.open_next_unannotated, menus_.export_dataset);
    // Each insertion lands directly before the next-unannotated command, hence after the one
    // inserted earlier. The File menu then reads Save As, separator, Export Dataset, Import
    // Dataset, separator, Next Unannotated Image. Swapping these calls would swap the entries.
    menus_.file->insertMenu(a.open_next_unannotated, menus_.import_dataset);
    menus_.file->insertSeparator(a.open_next_unannotated);
    add_actions(menus_.tools, {a.detect_boxes, a.detect_folder, nullptr, a.detect_settings});
    add_actions(menus_.help, {a.help_default, a.show_info, a.show_shortcut});
    add_actions(menus_.view, {a.auto_saving,
                              a.single_class_mode,
                              a.keep_drawing_option,
                              a.display_label_option,
                              a.guide_lines_option,
                              menus_.outlineWidth,
                              a.labels,
                              a.history,
                              a.advancedMode,
                              nullptr,
                              a.hide_all,
                              a.show_all,
                              nullptr,
                              a.zoomIn,
                              a.zoomOut,
                              a.zoomOrg,
                              nullptr,
                              a.fitWindow,
                              a.fitWidth,
                              nullptr,
                              a.lightBrighten,
                              a.lightDarken,
                              a.lightOrg});
    // The recent files are listed again when the File menu opens, which is before its submenu can
    // be reached, so the entries match the current state without updates in between.
    connect(menus_.file, &QMenu::aboutToShow, this, &WindowCommands::update_recent_menu);

    // The canvas's two context menus: the mode's commands, and the right-drag choice.
    Canvas* canvas = parts_.canvas;
    add_actions(canvas->menu(0), a.beginnerContext);
    BoxCommands* boxes = &*w->parts().box_commands;
    // The right-drag menu has the same two entries in both modes and is filled here once;
    // populate_mode_actions rebuilds menu(0) only.
    ActionOptions copy_here;
    copy_here.slot = [boxes] { boxes->copy_dragged_box(); };
    ActionOptions move_here;
    move_here.slot = [boxes] { boxes->move_dragged_box(); };
    add_actions(canvas->menu(1), {new_action(w, QStringLiteral("&Copy here"), copy_here),
                                  new_action(w, QStringLiteral("&Move here"), move_here)});

    // A tool bar in the left area, text under the icons.
    tools_ = new ToolBar(QStringLiteral("Tools"), w);
    // QMainWindow recognises a tool bar by its object name when it saves and restores its layout,
    // so changing this name would detach the bar from a layout saved earlier.
    tools_->setObjectName(QStringLiteral("ToolsToolBar"));
    tools_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    w->addToolBar(Qt::LeftToolBarArea, tools_);
    // These lists only record what each mode's tool bar holds; nothing is on the bar until
    // populate_mode_actions runs. The zoom and light entries are the widget actions with the spin
    // boxes, and they belong to the beginner bar alone.
    a.beginner = {a.open,          a.open_dir, a.change_save_dir, a.open_next_image, a.open_prev_image,
                  a.verify,        a.save,     a.save_format,     nullptr,           a.create,
                  a.copy,          a.delete_,  a.fix_duplicates,  nullptr,           a.zoomIn,
                  a.zoom,          a.zoomOut,  a.fitWindow,       a.fitWidth,        nullptr,
                  a.lightBrighten, a.light,    a.lightDarken,     a.lightOrg};
    a.advanced = {a.open,           a.open_dir,    a.change_save_dir, a.open_next_image, a.open_prev_image,
                  a.save,           a.save_format, nullptr,           a.createMode,      a.editMode,
                  a.fix_duplicates, nullptr,       a.hide_all,        a.show_all};
}

// Empties the tool bar, the canvas's first context menu and the Edit menu and fills them again for
// the current mode. It reads the mode through beginner(), so beginner_ has to be set before the
// call. An action left out is only taken off these places and is used again when the mode changes
// back.
void WindowCommands::populate_mode_actions()
{
    const QList<QObject*>& tool = beginner() ? actions_.beginner : actions_.advanced;
    const QList<QObject*>& context = beginner() ? actions_.beginnerContext : actions_.advancedContext;
    // The buttons the tool bar made for the previous mode's actions go with them.
    for (QAction* entry : tools_->actions()) {
        auto* holder = qobject_cast<QWidgetAction*>(entry);
        // A widget action may hold either a button made for the bar or one of the spin boxes. Only
        // the holders of a ToolButton are thrown away; deleting those of the zoom or light spin
        // box would destroy the widget that ViewControl still uses. The loop runs over the copy
        // that actions() returns, so removing entries meanwhile does not disturb it.
        const bool own_button = holder && qobject_cast<ToolButton*>(holder->defaultWidget());
        tools_->removeAction(entry);
        if (own_button)
            holder->deleteLater();
    }
    add_actions(tools_, tool);
    parts_.canvas->menu(0)->clear();
    add_actions(parts_.canvas->menu(0), context);
    // QMenu::clear deletes only actions the menu owns and no other widget shows, such as its
    // separators. Undo and redo have the window as their parent, so they survive and can be added
    // again.
    menus_.edit->clear();
    // The order is undo, redo, a separator, the mode's drawing commands, then the common editMenu
    // group. Beginner mode has one drawing command, advanced mode has two.
    QList<QObject*> edit_entries = {actions_.undo, actions_.redo, nullptr};
    if (beginner())
        edit_entries += actions_.create;
    else
        edit_entries += {actions_.createMode, actions_.editMode};
    edit_entries += actions_.editMenu;
    add_actions(menus_.edit, edit_entries);
}

void WindowCommands::set_advanced(bool advanced)
{
    // Keeps the menu's mark right when the mode is set by code. If the mark changes here, toggled
    // calls this method again from inside; that inner call finds the mark already set, so it ends
    // there, and the outer call then repeats the same steps with the same result.
    actions_.advancedMode->setChecked(advanced);
    beginner_ = !advanced;
    parts_.canvas->set_editing(true);
    populate_mode_actions();
    parts_.label_panel->edit_button()->setVisible(beginner());
    QDockWidget* dock = parts_.labels_dock;
    if (advanced) {
        // The canvas was just put into editing, so the edit command has nothing left to switch to,
        // while the command for drawing is offered.
        actions_.createMode->setEnabled(true);
        actions_.editMode->setEnabled(false);
        dock->setFeatures(dock->features() | ADVANCED_DOCK_FEATURES);
    } else {
        dock->setFeatures(dock->features() & ~ADVANCED_DOCK_FEATURES);
    }
}

// Switches what depends on an open image. Commands that need boxes or a selected box have groups
// of their own, onShapesPresent and onShapeSelected, and are not touched here, so opening an image
// does not enable Delete or Save As.
void WindowCommands::enable_image_commands(bool value)
{
    set_group_enabled(actions_.zoomActions, value);
    set_group_enabled(actions_.lightActions, value);
    set_group_enabled(actions_.onLoadActive, value);
}

void WindowCommands::update_recent_menu()
{
    menus_.recentFiles->clear();
    int i = 0;
    for (const QString& path : window_.workspace().recent_files().paths()) {
        // Leaves out the open image and files that no longer exist. The number goes up only for
        // entries that are shown, so if the first of three paths is the open image, the other two
        // are numbered 1 and 2.
        if (path == window_.file_path() || !QFileInfo::exists(path))
            continue;
        ++i;
        ActionOptions options;
        options.icon = QStringLiteral("labels");
        MainWindow* w = &window_;
        // The path is captured by value because the loop variable is gone by the time the entry is
        // chosen. Unsaved changes are asked about at that moment, and nothing is loaded when the
        // user chooses to stay.
        options.slot = [w, path] {
            if (w->may_continue())
                w->load_file(path);
        };
        // The ampersand before the number makes the digit the entry's mnemonic, so pressing 1 in
        // the open menu picks the first file.
        menus_.recentFiles->addAction(
            new_action(menus_.recentFiles, QStringLiteral("&%1 %2").arg(i).arg(QFileInfo(path).fileName()), options));
    }
}

void WindowCommands::show_info_dialog()
{
    // qVersion gives the Qt library loaded at run time, which can differ from the one the program
    // was built with.
    const QString runtime = QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion()));
    const QString text = QStringLiteral("Name:%1 \nApp Version:%2 \n%3 ")
                             .arg(QString::fromLatin1(APP_NAME), QStringLiteral(BOXWRIGHT_VERSION), runtime);
    window_.dialogs().message(&window_, QMessageBox::Information, QStringLiteral("Information"), text);
}

void WindowCommands::show_shortcut_sheet()
{
    // Every command the window holds, read now: a key changed anywhere shows here too. The
    // create command of each mode is one command for the user.
    QList<QAction*> listed;
    QSet<QString> seen;
    for (QAction* action : window_.findChildren<QAction*>()) {
        if (action->shortcuts().isEmpty())
            continue;
        // The key joins the text and the action's shortcuts with tabs, so two actions count as the
        // same only if both agree. Create and createMode share the text and the W key and give one
        // row; two commands with equal text but different keys would give two.
        QString key = action->text();
        for (const QKeySequence& sequence : action->shortcuts())
            key += QLatin1Char('\t') + sequence.toString();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        listed << action;
    }
    ShortcutSheet sheet(listed, &window_);
    window_.dialogs().run(sheet);
    // Gives the keyboard back to the canvas once the sheet is closed, so keys act on the image
    // again.
    parts_.canvas->setFocus();
}

#pragma once

#include "app/window_mixin.h"
#include "formats/label_file_format.h"
#include "ui/settings.h"
#include "ui/string_bundle.h"

#include <QColor>
#include <QDockWidget>
#include <QImage>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QToolButton;
class ColorDialog;
class ComboBox;
class DefaultLabelComboBox;
class DialogHost;
class LightWidget;
class ZoomWidget;

// The one main window: it holds the application state and the command logic, split over
// several source files by concern (frame, actions, navigation, loading, saving, label list,
// view control, synchronisation).
class MainWindow : public QMainWindow, public WindowMixin {
    Q_OBJECT
public:
    // All three are optional paths from the command line. `dialogs` replaces the real
    // modal dialogs (tests); by default Qt dialogs are shown.
    MainWindow(const QString& default_filename = QString(), const QString& default_prefdef_class_file = QString(),
               const QString& default_save_dir = QString(), std::shared_ptr<DialogHost> dialogs = nullptr);
    ~MainWindow() override;

    // Runs `function` once at the next turn of the event loop.
    void queue_event(std::function<void()> function);
    // Shows `message` in the status bar for `delay` ms (0: until replaced).
    void status(const QString& message, int delay = 5000);
    // Reads an image with its stored orientation applied; `default_image` if reading fails.
    QImage read(const QString& filename, const QImage& default_image = QImage()) const;
    // The first selected row of the label list, or null.
    QListWidgetItem* current_item() const;
    // Appends the trimmed lines of the classes file to label_hist (blank line: empty class).
    void load_predefined_classes(const QString& predef_classes_file);

    DialogHost& dialogs() const { return *dialogs_; }
    QString get_str(const QString& id) const { return string_bundle.get_string(id); }

    // --- State (read by the tests and by every concern of the window) ---
    Settings settings;
    StringBundle string_bundle;
    QString default_save_dir;                 // null: none
    LabelFileFormat label_file_format = LabelFileFormat::PASCAL_VOC;
    QStringList m_img_list;
    QString dir_name;                         // null: no folder open
    QStringList label_hist;
    QString last_open_dir;                    // null: none
    int cur_img_idx = 0;
    int img_count = 0;
    bool dirty = false;
    bool _no_selection_slot = false;
    bool _beginner = true;
    QString screencast;
    std::optional<QString> default_label;
    QString prev_label_text;
    std::optional<QString> lastLabel;
    QImage image;
    QString file_path;                        // null: none
    QStringList recent_files;
    int max_recent = 7;
    QColor line_color;
    QColor fill_color;
    bool difficult = false;

    // --- Widgets ---
    QDockWidget* dock = nullptr;
    QToolButton* edit_button = nullptr;
    QCheckBox* diffc_button = nullptr;
    QCheckBox* use_default_label_checkbox = nullptr;
    DefaultLabelComboBox* default_label_combo_box = nullptr;
    ComboBox* combo_box = nullptr;
    QListWidget* label_list = nullptr;
    QDockWidget* file_dock = nullptr;
    QListWidget* file_list_widget = nullptr;
    QPushButton* sync_button = nullptr;
    ZoomWidget* zoom_widget = nullptr;
    LightWidget* light_widget = nullptr;
    ColorDialog* color_dialog = nullptr;
    QScrollArea* scroll_area = nullptr;
    QLabel* label_coordinates = nullptr;
    QDockWidget::DockWidgetFeatures dock_features;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Constructor steps, in the order they run.
    void build_label_panel();
    void build_file_panel();
    void build_view_widgets();
    void build_central_area();
    void restore_window_geometry();
    void restore_save_dir_and_last_open_dir(const QString& command_line_save_dir);
    void restore_colors();

    // Close: the window keys, written in this order, then one save.
    void write_window_settings();

    std::shared_ptr<DialogHost> dialogs_;
};

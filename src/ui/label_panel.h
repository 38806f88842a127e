#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

class AnnotationDocument;
class BoxSelection;
class ComboBox;
class DefaultLabelComboBox;
class LabelListView;
class LabelPolicy;
class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QToolButton;

// The "Box Labels" panel: the label list as a view of the annotation document (row i is
// box i; its check box is the box's visibility), the label filter, the "difficult" check
// box and the default-label choice. The list's selection and check boxes follow the
// shared box selection, and the user's picks and clicks in the list go to it. It changes
// no box itself: a "difficult" click is reported by difficult_changed for the window to
// turn into a command.
class LabelPanel : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString difficult;         // the "difficult" check box
        QString use_default_label; // the default-label check box
    };
    // `labels` gives the classes (the rows show their class numbers, and the default label
    // is chosen among them). `selection` must already follow `document`.
    LabelPanel(AnnotationDocument* document, BoxSelection* selection, const LabelPolicy* labels, const Texts& texts,
               QWidget* parent = nullptr);

    // The widgets, for the window's wiring (actions, menus) and for tests.
    QListWidget* list() const { return list_; }
    QCheckBox* difficult() const { return difficult_; }
    QCheckBox* use_default_label() const { return use_default_label_; }
    DefaultLabelComboBox* default_label_combo() const { return default_label_combo_; }
    ComboBox* filter() const { return filter_; }
    QToolButton* edit_button() const { return edit_button_; }

    // The first selected row, or null.
    QListWidgetItem* current_item() const;
    // The box of the selected row, or -1.
    int current_box() const;
    // The box that the "difficult" check box speaks for: the selected row's, else the last.
    int difficult_target() const;
    // Checks or unchecks every row (shows or hides every box).
    void set_all_visible(bool visible);
    // Selects the last row, as after opening an image.
    void select_last_row();

    // The list's selection changed: the shared selection follows (only while boxes may be
    // picked, not while one is drawn).
    void follow_list_selection();

signals:
    // The user switched "difficult" for the box at `index`.
    void difficult_changed(int index, bool difficult);
    // A row was double-clicked: its label is to be edited.
    void edit_requested();
    // A predefined class was chosen as the default label.
    void default_label_chosen(int index);

private:
    void difficult_clicked();
    void row_changed(QListWidgetItem* item);
    void update_filter();
    void apply_filter(int index);
    void box_changed(int index);
    void follow_selection(int index);
    void follow_visibility(int index, bool visible);

    AnnotationDocument* document_;
    BoxSelection* selection_;
    QToolButton* edit_button_ = nullptr;
    QCheckBox* difficult_ = nullptr;
    QCheckBox* use_default_label_ = nullptr;
    DefaultLabelComboBox* default_label_combo_ = nullptr;
    ComboBox* filter_ = nullptr;
    QListWidget* list_ = nullptr;
    LabelListView* rows_ = nullptr;
};

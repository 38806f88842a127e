#pragma once

#include <QWidget>

class FileListFilter;
class FileListModel;
class QLabel;
class QLineEdit;
class QListView;

// The file list of the window: above the list, the progress line ("N of M annotated,
// K verified") and a filter field; below it, one row per image with its marks. Rows are
// addressed by their number in the window's image list, whatever the filter hides.
class FileListPanel : public QWidget {
    Q_OBJECT
public:
    explicit FileListPanel(QWidget* parent = nullptr);

    FileListModel& model() const { return *model_; }
    int count() const;
    // The relative path shown for that row.
    QString text(int row) const;

    // Makes the row current and selected and scrolls it into view; a row hidden by the
    // filter leaves no row current. -1 clears the current row.
    void set_current_row(int row);
    // The current row, or -1.
    int current_row() const;

    void set_filter_text(const QString& text);
    QString counts_text() const;

    QListView* view() const { return view_; }
    QLineEdit* filter_field() const { return filter_field_; }
    QLabel* counts_label() const { return counts_; }

signals:
    // A row was activated (double click or Enter).
    void row_activated(int row);
    // Escape or Enter in the filter field: the user is done filtering and the keys should
    // go back to the image.
    void filter_done();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update_counts();

    FileListModel* model_;
    FileListFilter* filter_;
    QLabel* counts_;
    QLineEdit* filter_field_;
    QListView* view_;
    int window_row_ = -1; // the row last made current from outside: the image on show
};

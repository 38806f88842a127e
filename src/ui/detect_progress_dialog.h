#pragma once

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress of "Detect Boxes in Folder": images done of the total, boxes found, the
// time left, and Cancel. Cancel (or Escape) asks the run to stop and waits, shown, until
// it has: the image being worked on is finished first.
class DetectProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit DetectProgressDialog(QWidget* parent = nullptr);

    void set_progress(int done, int total, int boxes);
    // The run is over: the dialog closes (Rejected when it was cancelled).
    void finish();
    bool over() const { return over_; }
    bool cancel_requested() const { return cancel_requested_; }
    QString text() const;
    QPushButton* cancel_button() const { return cancel_; }

    void reject() override;

signals:
    void cancelled();

private:
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QElapsedTimer clock_;
    bool over_ = false;
    bool cancel_requested_ = false;
};

#pragma once

#include <QDialog>
#include <QString>

class DialogHost;
class QLabel;
class QPushButton;

// Asks what to do when the label file of an image differs from the server's copy (or
// exists only on the server): take the server's file, keep the local one, or append the
// server's boxes to the open image.
class LabelConflictDialog : public QDialog {
    Q_OBJECT
public:
    enum Choice { REPLACE = 0, CANCEL = 1, MERGE = 2 };

    LabelConflictDialog(QWidget* parent, const QString& image_name);

    // The code of the button that closed the dialog; CANCEL when it was closed any other
    // way (Escape, the window's close button) or not shown at all.
    int result_choice() const { return choice_; }

    // Shows the dialog modally through `host` and returns the chosen code.
    static int ask(DialogHost& host, QWidget* parent, const QString& image_name);

    // The question shown for `image_name`.
    static QString message_text(const QString& image_name);

    QLabel* message_label() const { return message_; }
    QPushButton* replace_button() const { return replace_; }
    QPushButton* merge_button() const { return merge_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    QPushButton* add_choice(const QString& text, Choice code);

    int choice_ = CANCEL;
    QLabel* message_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* merge_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class DialogHost;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// "Detector settings...": the model file, its classes file, the mapping file, the two
// thresholds, the input size and the two choices of how classes and annotated images are
// taken. OK asks the caller's check first (which loads the model): while it gives a
// reason, the dialog stays open and shows it.
class DetectorSettingsDialog : public QDialog {
    Q_OBJECT
public:
    struct Values {
        QString model;
        QString classes;
        QString mapping;
        double confidence = 0.25;
        double iou = 0.45;
        int input_size = 640;
        bool add_new_classes = false;
        bool include_annotated = false;
    };
    // The file choosers go through `dialogs`.
    DetectorSettingsDialog(DialogHost& dialogs, QWidget* parent = nullptr);

    Values values() const;
    void set_values(const Values& values);
    // Gives the reason the values cannot be taken, or an empty text.
    void set_check(std::function<QString(const Values&)> check) { check_ = std::move(check); }
    // The reason shown after the last refused OK (empty: none).
    QString error_text() const;

    void accept() override;

private:
    void browse(QLineEdit* field, const QString& caption, const QString& filter);

    DialogHost& dialogs_;
    std::function<QString(const Values&)> check_;
    QLineEdit* model_;
    QLineEdit* classes_;
    QLineEdit* mapping_;
    QDoubleSpinBox* confidence_;
    QDoubleSpinBox* iou_;
    QSpinBox* size_;
    QCheckBox* add_new_classes_;
    QCheckBox* include_annotated_;
    QLabel* error_;
};

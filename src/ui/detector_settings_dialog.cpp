/*
 * Lets the user edit the detector's options and holds them back until they pass a check. Values go
 * into the widgets through set_values() and come out through values(), so the widgets are the only
 * store of what is being edited. OK leads to accept(), which hands values() to the check function
 * and either shows its reason or closes the dialog. The Browse buttons fill the path fields
 * through the dialog host.
 */
#include "ui/detector_settings_dialog.h"

#include "ui/dialog_host.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

DetectorSettingsDialog::DetectorSettingsDialog(DialogHost& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), model_(new QLineEdit), classes_(new QLineEdit), mapping_(new QLineEdit),
      confidence_(new QDoubleSpinBox), iou_(new QDoubleSpinBox), size_(new QSpinBox),
      add_new_classes_(new QCheckBox(QStringLiteral("Add new classes"))),
      include_annotated_(new QCheckBox(QStringLiteral("Folder runs include annotated images"))), error_(new QLabel)
{
    setWindowTitle(QStringLiteral("Detector settings"));
    // Builds one path row: the field takes the spare width and the button opens a chooser for that
    // field.
    auto file_row = [this](QLineEdit* field, const QString& caption, const QString& filter) {
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        auto* button = new QPushButton(QStringLiteral("Browse..."));
        // Captured by value: the caption and filter are references to temporaries that are gone by
        // the time the button is clicked.
        connect(button, &QPushButton::clicked, this, [=] { browse(field, caption, filter); });
        row->addWidget(button);
        return row;
    };
    model_->setPlaceholderText(QStringLiteral("an ONNX object-detection model"));
    classes_->setPlaceholderText(QStringLiteral("optional: the names stored in the model"));
    mapping_->setPlaceholderText(QStringLiteral("optional: lines \"model class -> label\""));
    for (QDoubleSpinBox* threshold : {confidence_, iou_}) {
        // The spin boxes force values into this range and round them to two decimals, so a
        // threshold of 0 given to set_values() comes back from values() as 0.01.
        threshold->setRange(0.01, 1.0);
        threshold->setSingleStep(0.05);
        threshold->setDecimals(2);
    }
    // Must come before set_values() below: a new QSpinBox stops at 99 and would cut the default of
    // 640 down to that.
    size_->setRange(32, 4096);
    // The step applies to the arrows and the wheel; a typed size such as 650 is still taken as it
    // is.
    size_->setSingleStep(32);
    add_new_classes_->setToolTip(QStringLiteral("Model classes that match no label become new classes"));
    include_annotated_->setToolTip(
        QStringLiteral("Also add boxes to images that have annotation files, where they overlap no box"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00020"));
    error_->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Model file:"), file_row(model_, QStringLiteral("Choose a model"),
                                                         QStringLiteral("ONNX models (*.onnx);;All files (*)")));
    form->addRow(QStringLiteral("Classes file:"), file_row(classes_, QStringLiteral("Choose the classes file"),
                                                           QStringLiteral("Text files (*.txt);;All files (*)")));
    form->addRow(QStringLiteral("Mapping file:"), file_row(mapping_, QStringLiteral("Choose the mapping file"),
                                                           QStringLiteral("Text files (*.txt);;All files (*)")));
    form->addRow(QStringLiteral("Confidence:"), confidence_);
    form->addRow(QStringLiteral("NMS IoU:"), iou_);
    form->addRow(QStringLiteral("Input size:"), size_);
    form->addRow(add_new_classes_);
    form->addRow(include_annotated_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &DetectorSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DetectorSettingsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addWidget(buttons);
    // Fills the widgets from the member defaults of Values, which keeps those defaults in one
    // place.
    set_values(Values());
    setMinimumWidth(480);
}

// Paths are trimmed here, so the check and the caller both get them without surrounding blanks,
// whatever the fields show.
DetectorSettingsDialog::Values DetectorSettingsDialog::values() const
{
    Values v;
    v.model = model_->text().trimmed();
    v.classes = classes_->text().trimmed();
    v.mapping = mapping_->text().trimmed();
    v.confidence = confidence_->value();
    v.iou = iou_->value();
    v.input_size = size_->value();
    v.add_new_classes = add_new_classes_->isChecked();
    v.include_annotated = include_annotated_->isChecked();
    return v;
}

void DetectorSettingsDialog::set_values(const Values& v)
{
    model_->setText(v.model);
    classes_->setText(v.classes);
    mapping_->setText(v.mapping);
    confidence_->setValue(v.confidence);
    iou_->setValue(v.iou);
    size_->setValue(v.input_size);
    add_new_classes_->setChecked(v.add_new_classes);
    include_annotated_->setChecked(v.include_annotated);
}

// Asks isHidden() rather than isVisible(): a label inside a dialog that is not on screen is not
// visible, yet its reason still counts.
QString DetectorSettingsDialog::error_text() const
{
    return error_->isHidden() ? QString() : error_->text();
}

void DetectorSettingsDialog::accept()
{
    // Without a check function every set of values is accepted, because the reason stays empty.
    const QString reason = check_ ? check_(values()) : QString();
    if (!reason.isEmpty()) {
        error_->setText(reason);
        error_->show();
        // Returning before QDialog::accept() keeps the dialog open with the entries untouched, so
        // the user can correct them and press OK again.
        return;
    }
    error_->clear();
    error_->hide();
    QDialog::accept();
}

void DetectorSettingsDialog::browse(QLineEdit* field, const QString& caption, const QString& filter)
{
    // The chooser starts in the folder of the current file: "/models/a.onnx" opens "/models". An
    // empty field gives an empty start folder and leaves the choice to the host.
    const QString start = field->text().isEmpty() ? QString() : QFileInfo(field->text()).absolutePath();
    const QString chosen = dialogs_.open_file_name(this, caption, start, filter);
    // An empty result means the chooser was cancelled, and the earlier path is kept.
    if (!chosen.isEmpty())
        field->setText(chosen);
}

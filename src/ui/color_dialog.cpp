/*
 * Extends Qt's colour chooser with a restore button and returns the picked colour, if any;
 * getColor() stores the default that check_restore() reads while the dialog is open.
 */
#include "ui/color_dialog.h"

#include "ui/dialog_host.h"

#include <QAbstractButton>
#include <QDialogButtonBox>

ColorDialog::ColorDialog(QWidget* parent) : QColorDialog(parent)
{
    setOption(QColorDialog::ShowAlphaChannel);
    // The Qt-drawn dialog, whose button box we can extend.
    setOption(QColorDialog::DontUseNativeDialog);
    bb = findChild<QDialogButtonBox*>();
    if (bb) {
        bb->addButton(QDialogButtonBox::RestoreDefaults);
        connect(bb, &QDialogButtonBox::clicked, this, &ColorDialog::check_restore);
    }
}

std::optional<QColor> ColorDialog::getColor(DialogHost& host, const std::optional<QColor>& value, const QString& title,
                                            const std::optional<QColor>& default_color_)
{
    default_color = default_color_;
    if (!title.isEmpty())
        setWindowTitle(title);
    // Without a value, the dialog keeps the colour it had, such as one from an earlier call.
    if (value)
        setCurrentColor(*value);
    if (host.run(*this) == QDialog::Accepted)
        return currentColor();
    return std::nullopt;
}

void ColorDialog::check_restore(QAbstractButton* button)
{
    // Clicks on the box's other buttons arrive here too; RestoreDefaults has the reset role, which
    // does not close the dialog.
    if (bb && bb->buttonRole(button) == QDialogButtonBox::ResetRole && default_color)
        setCurrentColor(*default_color);
}

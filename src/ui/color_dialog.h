#pragma once

#include <QColorDialog>
#include <optional>

class QAbstractButton;
class QDialogButtonBox;
class DialogHost;

// The colour chooser with a "Restore Defaults" button that puts back a given colour.
class ColorDialog : public QColorDialog {
    Q_OBJECT
public:
    explicit ColorDialog(QWidget* parent = nullptr);

    // Runs the dialog through `host`; the chosen colour (alpha included), or none when
    // cancelled.
    std::optional<QColor> getColor(DialogHost& host, const std::optional<QColor>& value = std::nullopt,
                                   const QString& title = QString(),
                                   const std::optional<QColor>& default_color = std::nullopt);

    void check_restore(QAbstractButton* button);

    std::optional<QColor> default_color;
    QDialogButtonBox* bb = nullptr;
};

/*
 * Builds the row of three text fields, position, then image size, then zoom, and writes the last
 * two. The position text comes from outside through position_label() and is only blanked here,
 * when there is no image.
 */
#include "ui/view_status.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace {

// A field as wide as its widest usual text, so that the fields do not jump about as the
// cursor moves.
QLabel* field(QWidget* parent, const QString& widest, const QString& tip)
{
    auto* label = new QLabel(parent);
    // A minimum, not a fixed width: a text wider than `widest` can still make the field grow.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setToolTip(tip);
    return label;
}

} // namespace

ViewStatus::ViewStatus(QWidget* parent)
    : QWidget(parent), zoom_(field(this, QStringLiteral("1000 %"), QStringLiteral("Zoom"))),
      size_(field(this, QStringLiteral("00000 x 00000"), QStringLiteral("Image size in pixels"))),
      position_(field(this, QStringLiteral("X: 00000; Y: 00000"), QStringLiteral("Cursor position in image pixels")))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(position_);
    layout->addWidget(size_);
    layout->addWidget(zoom_);
}

void ViewStatus::show_zoom(int percent)
{
    zoom_->setText(QStringLiteral("%1 %").arg(percent));
}

void ViewStatus::show_image_size(const QSize& size)
{
    // True when either side is 0 or less, so a default QSize() blanks both fields too. The zoom
    // keeps its last text.
    if (size.isEmpty()) {
        size_->clear();
        position_->clear();
        return;
    }
    size_->setText(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
}

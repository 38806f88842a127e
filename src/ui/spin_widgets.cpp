#include "ui/spin_widgets.h"

#include <QColor>
#include <QFontMetrics>
#include <cmath>

namespace {

QSize width_of_maximum(const QSpinBox& box, const QSize& base)
{
    const int width = box.fontMetrics().horizontalAdvance(QString::number(box.maximum()));
    return QSize(width, base.height());
}

} // namespace

ZoomWidget::ZoomWidget(int value, QWidget* parent) : QSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setRange(10, 1000);
    setSuffix(QStringLiteral(" %"));
    setValue(value);
    setToolTip(QStringLiteral("Zoom Level"));
    setStatusTip(toolTip());
    setAlignment(Qt::AlignCenter);
}

QSize ZoomWidget::minimumSizeHint() const
{
    return width_of_maximum(*this, QSpinBox::minimumSizeHint());
}

LightWidget::LightWidget(const QString& title, int value, QWidget* parent) : QSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setRange(0, 100);
    setSuffix(QStringLiteral(" %"));
    setValue(value);
    setToolTip(title);
    setStatusTip(toolTip());
    setAlignment(Qt::AlignCenter);
}

QSize LightWidget::minimumSizeHint() const
{
    return width_of_maximum(*this, QSpinBox::minimumSizeHint());
}

std::optional<QColor> LightWidget::color() const
{
    return color_for(value());
}

std::optional<QColor> LightWidget::color_for(int value)
{
    if (value == 50)
        return std::nullopt;
    const int grey = static_cast<int>(std::lround(value / 100.0 * 255));
    return QColor(grey, grey, grey, 255);
}

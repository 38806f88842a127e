/*
 * Two spin boxes that show a percentage. ZoomWidget shows its value as it is, while LightWidget
 * keeps 0 to 100 inside and converts at the text boundary: textFromValue subtracts the midpoint,
 * valueFromText adds it back, and validate applies the same shift before checking the range. Both
 * text readers go through typed_offset, so they agree on what counts as a number.
 */
#include "ui/spin_widgets.h"

#include <QColor>
#include <QFontMetrics>
#include <cmath>

namespace {

QSize width_of_maximum(const QSpinBox& box, const QSize& base)
{
    // Only the digits of the maximum are measured, "1000" for the zoom box; the height stays that
    // of the base hint.
    const int width = box.fontMetrics().horizontalAdvance(QString::number(box.maximum()));
    return QSize(width, base.height());
}

// The stored value shown as "0 %"; the text conversions and the overlay rule all depend on it.
constexpr int LIGHT_ORIGINAL = 50;

// The typed offset without the suffix and spaces ("+20 %" -> "+20"), and whether it is a
// whole number.
std::optional<int> typed_offset(QString text, const QString& suffix)
{
    if (text.endsWith(suffix))
        text.chop(suffix.size());
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    bool ok = false;
    const int offset = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return offset;
}

} // namespace

ZoomWidget::ZoomWidget(int value, QWidget* parent) : QSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The range must be set before the value: a spin box starts with 0 to 99 and would clamp 100
    // to 99.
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
    // Leaves room for both extreme texts side by side, "-50 %" and "+50 %".
    const int width = fontMetrics().horizontalAdvance(offset_text(0) + offset_text(maximum()));
    return QSize(width, QSpinBox::minimumSizeHint().height());
}

QString LightWidget::offset_text(int value)
{
    const int offset = value - LIGHT_ORIGINAL;
    return (offset > 0 ? QStringLiteral("+%1 %") : QStringLiteral("%1 %")).arg(offset);
}

QString LightWidget::textFromValue(int value) const
{
    // The suffix " %" is the spin box's own.
    QString text = offset_text(value);
    // For 70, "+20 %" is cut to "+20"; otherwise the suffix would appear twice.
    text.chop(suffix().size());
    return text;
}

int LightWidget::valueFromText(const QString& text) const
{
    const std::optional<int> offset = typed_offset(text, suffix());
    // "+20 %" gives 20 and so 70; text that is no whole number keeps the current value.
    return offset ? *offset + LIGHT_ORIGINAL : value();
}

QValidator::State LightWidget::validate(QString& input, int&) const
{
    QString bare = input;
    if (bare.endsWith(suffix()))
        bare.chop(suffix().size());
    bare = bare.trimmed();
    // An empty field or a lone sign is a step towards a valid entry, so typing may go on.
    if (bare.isEmpty() || bare == QLatin1String("+") || bare == QLatin1String("-"))
        return QValidator::Intermediate;
    const std::optional<int> offset = typed_offset(input, suffix());
    if (!offset)
        return QValidator::Invalid;
    // More digits only take a value out of range further out: refused, as a plain spin box does.
    const int value = *offset + LIGHT_ORIGINAL;
    return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Invalid;
}

std::optional<QColor> LightWidget::color() const
{
    return color_for(value());
}

std::optional<QColor> LightWidget::color_for(int value)
{
    if (value == LIGHT_ORIGINAL)
        return std::nullopt;
    // Scales 0 to 100 onto 0 to 255: 40 gives grey 102, and 100 gives white.
    const int grey = static_cast<int>(std::lround(value / 100.0 * 255));
    return QColor(grey, grey, grey, 255);
}

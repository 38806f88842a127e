#pragma once

#include <QSpinBox>
#include <optional>

// The zoom percentage box of the tool bar (10 to 1000 %).
class ZoomWidget : public QSpinBox {
    Q_OBJECT
public:
    explicit ZoomWidget(int value = 100, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
};

// The brightness percentage box of the tool bar (0 to 100 %, 50 is the original image).
class LightWidget : public QSpinBox {
    Q_OBJECT
public:
    explicit LightWidget(const QString& title, int value = 50, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

    // The grey overlay for the current value, or none at 50.
    std::optional<QColor> color() const;
    // The same rule for any value.
    static std::optional<QColor> color_for(int value);
};

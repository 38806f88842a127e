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

// The brightness box of the tool bar. Its value runs from 0 to 100 with 50 the original
// image, but it shows (and takes) the change from the original: "-50 %" to "+50 %",
// "0 %" for the image as it is.
class LightWidget : public QSpinBox {
    Q_OBJECT
public:
    explicit LightWidget(const QString& title, int value = 50, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

    // "+20 %", "0 %", "-10 %" for 70, 50, 40.
    static QString offset_text(int value);

    // The grey overlay for the current value, or none at 50.
    std::optional<QColor> color() const;
    // The same rule for any value.
    static std::optional<QColor> color_for(int value);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

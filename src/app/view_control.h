#pragma once

#include <QObject>
#include <QPointF>
#include <optional>

class Canvas;
class LightWidget;
class QAction;
class QWidget;
class ZoomWidget;

// How the image is viewed: the zoom and the fit modes, brightness, wheel scrolling and
// the label text size. The zoom spin box's value is the single source of the zoom; every
// change of either spin box is applied to the canvas at once. A zoom change keeps the
// image point at the view's centre where it is (under the cursor for the wheel); the fit
// modes and the original size put the image's centre in the middle of the view.
class ViewControl : public QObject {
    Q_OBJECT
public:
    enum class ZoomMode { FitWindow, FitWidth, Manual };

    // Makes the zoom and brightness spin boxes as children of `window`. They are made
    // before the canvas, which is why the canvas comes later (show_on): the order widgets
    // are made in is the keyboard focus order.
    ViewControl(QWidget* window, const QString& light_title);

    ZoomWidget* zoom_widget() const { return zoom_widget_; }
    LightWidget* light_widget() const { return light_widget_; }
    // The canvas, and the area showing it, whose size the fit modes fit the image to.
    void show_on(Canvas* canvas, QWidget* area);
    // The check marks that follow the zoom mode and the brightness.
    void follow_actions(QAction* fit_window, QAction* fit_width, QAction* light_reset);

    ZoomMode zoom_mode() const { return zoom_mode_; }
    // A zoom chosen by the user (percent): the fit modes end.
    void set_zoom(double value);
    void add_zoom(int increment = 10);
    void set_light(double value);
    void add_light(int increment = 10);
    // A fit mode chosen fits and centres the image, however often it is chosen; a zoom
    // chosen ends it.
    void set_fit_window();
    void set_fit_width();
    // 100 %, centred.
    void original_size();
    // The canvas's wheel: zoom, pan and brightness requests (`delta` in wheel units).
    void zoom_request(int delta);
    void scroll_request(int delta, int orientation);
    void light_request(int delta);

    // A newly shown image is fitted to the window once, whatever the zoom mode.
    void fit_image();
    // The area changed size: a fit mode fits and centres again.
    void follow_resize();
    // Puts the image's centre in the middle of the view.
    void centre_image();
    // The zoom factor that fits the whole image (or its width) into the area.
    double scale_fit_window() const;
    double scale_fit_width() const;
    // Gives the canvas the zoom, brightness and label size shown; the canvas repaints later.
    void apply_view_settings();

private:
    void choose_fit_mode(ZoomMode mode);
    // The zoom of a fit mode (FitWindow or FitWidth).
    void adjust_scale(ZoomMode mode);

    ZoomWidget* zoom_widget_;
    LightWidget* light_widget_;
    Canvas* canvas_ = nullptr;
    QWidget* area_ = nullptr;
    QAction* fit_window_ = nullptr;
    QAction* fit_width_ = nullptr;
    QAction* light_reset_ = nullptr;
    ZoomMode zoom_mode_ = ZoomMode::Manual;
    // Where a zoom change is anchored (canvas pixels), while the wheel zooms; else the
    // view's centre.
    std::optional<QPointF> zoom_anchor_;
};

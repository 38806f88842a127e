#pragma once

#include <QColor>
#include <QObject>

class Settings;

// The display and editing options the user sets once and keeps across sessions: auto-save,
// labels painted on boxes, square drawing, the outline width of boxes, guide lines while
// drawing, and the default line and fill colours of boxes.
// Each change is announced, so the menu entries and the views follow whoever made it.
class Preferences : public QObject {
    Q_OBJECT
public:
    explicit Preferences(QObject* parent = nullptr);

    // Reads every option from `settings`, with the defaults of a first start for those
    // missing; announces the ones that change.
    void load(const Settings& settings);
    // Writes every option to `settings`, under the keys load reads.
    void store(Settings& settings) const;

    // Saves the open image's boxes before moving to another image.
    bool auto_save() const { return auto_save_; }
    void set_auto_save(bool on);
    // Shows each box's label on the image.
    bool paint_labels() const { return paint_labels_; }
    void set_paint_labels(bool on);
    // New boxes are drawn square.
    bool draw_square() const { return draw_square_; }
    void set_draw_square(bool on);
    // Box drawing goes on after each box, so that boxes are drawn one drag after another.
    bool keep_drawing() const { return keep_drawing_; }
    void set_keep_drawing(bool on);
    // Width of box outlines in screen pixels: 1, 2 or 3 (other values are brought into range).
    int outline_width() const { return outline_width_; }
    void set_outline_width(int pixels);
    // Lines through the cursor across the whole view while a box is drawn.
    bool guide_lines() const { return guide_lines_; }
    void set_guide_lines(bool on);
    // The colours of boxes that have none of their own.
    QColor line_color() const { return line_color_; }
    void set_line_color(const QColor& color);
    QColor fill_color() const { return fill_color_; }
    void set_fill_color(const QColor& color);

    static QColor default_line_color() { return QColor(0, 255, 0, 128); }
    static QColor default_fill_color() { return QColor(255, 0, 0, 128); }

signals:
    void auto_save_changed(bool on);
    void paint_labels_changed(bool on);
    void draw_square_changed(bool on);
    void keep_drawing_changed(bool on);
    void outline_width_changed(int pixels);
    void guide_lines_changed(bool on);
    void line_color_changed(const QColor& color);
    void fill_color_changed(const QColor& color);

private:
    bool auto_save_ = true;
    bool paint_labels_ = false;
    bool draw_square_ = false;
    bool keep_drawing_ = false;
    int outline_width_ = 2;
    bool guide_lines_ = true;
    QColor line_color_ = default_line_color();
    QColor fill_color_ = default_fill_color();
};

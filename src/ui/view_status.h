#pragma once

#include <QSize>
#include <QWidget>

class QLabel;

// The permanent fields at the right of the status bar that tell where one is in the image:
// the zoom ("150 %"), the image's size in its own pixels ("6000 x 4000") and the cursor's
// position in those pixels, which the canvas writes into position_label() ("X: 12; Y: 40",
// or a box's size while it is drawn or dragged). Messages come and go on their left.
class ViewStatus : public QWidget {
    Q_OBJECT
public:
    explicit ViewStatus(QWidget* parent = nullptr);

    void show_zoom(int percent);
    // An empty size: no image (the size and position fields go blank).
    void show_image_size(const QSize& size);

    QLabel* zoom_label() const { return zoom_; }
    QLabel* size_label() const { return size_; }
    QLabel* position_label() const { return position_; }

private:
    QLabel* zoom_;
    QLabel* size_;
    QLabel* position_;
};

// Painting and interaction cost of the canvas. Prints absolute figures (which depend on the
// machine) and the ratios between them, which are what the targets are about:
//   1. repaint at 400 % of a 100-megapixel image / the same for a 1-megapixel image   <= 2
//   2. repaint with a brightness overlay / without                                     <= 1.5
//   3. hover move and drag step with 2,000 boxes / with 20 boxes                       <= 10
// and the cost of a click that selects a box, with 20 and with 2,000 boxes.
#include "canvas/canvas.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

const QSize WINDOW(800, 600);

QPixmap test_image(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    QPainter painter(&image);
    for (int x = 0; x < w; x += 97)
        painter.fillRect(x, 0, 13, h, QColor(200, 180, 60));
    for (int y = 0; y < h; y += 89)
        painter.fillRect(0, y, w, 11, QColor(40, 160, 90));
    painter.end();
    return QPixmap::fromImage(std::move(image));
}

// CPU time of this thread, in microseconds. The machine may be busy with other work;
// thread CPU time counts only what the canvas itself costs.
double thread_cpu_us()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Median cost of one call, in microseconds of thread CPU time.
double median_us(int runs, const std::function<void()>& op)
{
    std::vector<double> times;
    times.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const double start = thread_cpu_us();
        op();
        times.push_back(thread_cpu_us() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void send_mouse(Canvas& canvas, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos)
{
    QMouseEvent event(type, pos, canvas.mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &event);
}

void flush()
{
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

QPointF widget_point(const Canvas& canvas, QPointF image_point)
{
    return (image_point + canvas.offset_to_center() + canvas.pan_offset) * canvas.scale;
}

double repaint_at_400(int side)
{
    Canvas canvas;
    canvas.resize(WINDOW);
    canvas.show();
    canvas.load_pixmap(test_image(side, side));
    canvas.scale = 4.0;
    // Look at the middle of the image.
    canvas.pan_offset = -QPointF(side / 2.0, side / 2.0) + QPointF(WINDOW.width(), WINDOW.height()) / 8.0;
    flush();
    canvas.repaint();
    return median_us(40, [&] { canvas.repaint(); });
}

std::pair<double, double> repaint_with_and_without_overlay()
{
    Canvas canvas;
    canvas.resize(WINDOW);
    canvas.show();
    canvas.load_pixmap(test_image(1000, 1000));
    canvas.scale = 0.6;
    flush();
    canvas.repaint();
    const double plain = median_us(60, [&] { canvas.repaint(); });
    canvas.overlay_color = QColor(153, 153, 153);
    canvas.repaint(); // the first paint after a colour change blends the image once
    const double overlaid = median_us(60, [&] { canvas.repaint(); });
    return {plain, overlaid};
}

struct BoxCosts {
    double hover;
    double drag;
    double click;
};

BoxCosts box_costs(int count)
{
    Canvas canvas;
    canvas.resize(WINDOW);
    canvas.show();
    canvas.load_pixmap(test_image(1000, 1000));
    canvas.scale = 0.6;
    canvas.label_font_size = 20;
    // A 50 x 40 grid of 14 x 18 boxes over the image; the first `count` of them.
    for (int i = 0; i < count; ++i) {
        const double x = (i % 50) * 20 + 3;
        const double y = (i / 50) * 25 + 3;
        auto shape = Shape::create(QStringLiteral("class %1").arg(i % 7));
        shape->points = {{x, y}, {x + 14, y}, {x + 14, y + 18}, {x, y + 18}};
        shape->close();
        shape->paint_label = true;
        canvas.shapes.append(shape);
    }
    flush();

    // Hover back and forth between the centres of two boxes (both cases have them).
    const QPointF a = widget_point(canvas, {10, 12}); // box 0
    const QPointF b = widget_point(canvas, {70, 12}); // box 3
    bool at_a = false;
    const double hover = median_us(200, [&] {
        at_a = !at_a;
        send_mouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at_a ? a : b);
        flush();
    });

    // Click one box then the other, selecting each in turn: the press and the release,
    // after an untimed move there as a real click has.
    std::vector<double> clicks;
    for (int i = 0; i < 100; ++i) {
        at_a = !at_a;
        const QPointF at = at_a ? a : b;
        send_mouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at);
        flush();
        const double start = thread_cpu_us();
        send_mouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
        send_mouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
        flush();
        clicks.push_back(thread_cpu_us() - start);
    }
    std::sort(clicks.begin(), clicks.end());
    const double click = clicks[clicks.size() / 2];

    // Drag a box by its centre, back and forth a few pixels per step.
    canvas.de_select_shape();
    canvas.un_highlight();
    const QPointF grab = widget_point(canvas, {110, 12}); // box 5
    send_mouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, grab);
    flush();
    int step = 0;
    const double drag = median_us(200, [&] {
        const double dx = (step++ % 2 == 0) ? 4.0 : 0.0;
        send_mouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, grab + QPointF(dx, dx));
        flush();
    });
    send_mouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, grab);
    flush();
    return {hover, drag, click};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("Canvas benchmark, window %dx%d. Absolute times depend on the machine; the\n"
                "ratios compare runs on the same machine and are the figures to judge.\n"
                "Times are medians of thread CPU time per operation.\n\n",
                WINDOW.width(), WINDOW.height());

    const double small = repaint_at_400(1000);
    const double large = repaint_at_400(10000);
    const double r1 = large / small;
    std::printf("1. Repaint at 400 %%:  1 MP image %8.1f us   100 MP image %8.1f us\n"
                "   ratio 100 MP / 1 MP = %.2f (target <= 2) %s\n\n",
                small, large, r1, r1 <= 2.0 ? "OK" : "MISSED");

    const auto [plain, overlaid] = repaint_with_and_without_overlay();
    const double r2 = overlaid / plain;
    std::printf("2. Repaint at 60 %% of a 1 MP image:  no overlay %8.1f us   brightness overlay %8.1f us\n"
                "   ratio overlay / none = %.2f (target <= 1.5) %s\n\n",
                plain, overlaid, r2, r2 <= 1.5 ? "OK" : "MISSED");

    const BoxCosts few = box_costs(20);
    const BoxCosts many = box_costs(2000);
    const double r3 = many.hover / few.hover;
    const double r4 = many.drag / few.drag;
    std::printf("3. Boxes on a 1 MP image at 60 %%:\n"
                "   hover move:  20 boxes %8.1f us   2000 boxes %8.1f us   ratio %.2f (target <= 10) %s\n"
                "   drag step:   20 boxes %8.1f us   2000 boxes %8.1f us   ratio %.2f (target <= 10) %s\n"
                "   click:       20 boxes %8.1f us   2000 boxes %8.1f us   ratio %.2f\n",
                few.hover, many.hover, r3, r3 <= 10 ? "OK" : "MISSED", few.drag, many.drag, r4,
                r4 <= 10 ? "OK" : "MISSED", few.click, many.click, many.click / few.click);
    return 0;
}

// Painting and interaction cost of the canvas. Prints absolute figures (which depend on the
// machine) and the ratios between them, which are what the targets are about:
//   1. repaint at 400 % of a 100-megapixel image / the same for a 1-megapixel image   <= 2
//   2. with brightness not neutral, at fit-to-window on a 1-megapixel and a
//      24-megapixel image, against a plain repaint of the same view:
//      the first paint after a brightness step / plain repaint                       <= 2
//      the first paint after an image change (load and paint) / plain repaint         <= 2
//      a repaint with the overlay and nothing changed / plain repaint                 <= 1.5
//      (and, for information, the same at 100 %, where the visible part is blended before
//      scaling and a plain repaint is a mere copy of pixels)
//   3. hover move and drag step with 2,000 boxes / with 20 boxes                       <= 10
//   4. a full repaint of 2,000 labelled boxes as they look now (haloed outlines of 2
//      screen pixels, label tags on filled backgrounds, guide lines through the cursor)
//      / the same repaint in the look they had before (outlines of 2 screen pixels at
//      most in image units, round markers on every corner, label text drawn in image
//      units), which is kept below as the reference                                  <= 1.3
//      both for a repaint of an unchanged view and for one after the view moved (the
//      tags placed again)
// and the cost of a click that selects a box, with 20 and with 2,000 boxes.
//
// Everything runs on the GUI thread, pinned to one CPU for the whole run: the ratios
// compare single-threaded work with single-threaded work, and the vCPUs of these machines
// run at unequal speeds. The cases of a ratio are interleaved, and each is timed in
// thread CPU time. Quick mode (see bench_support.h) paints small images a couple of times.
#include "bench_support.h"

#include "canvas/canvas.h"
#include "canvas/view_math.h"
#include "document/annotation_document.h"
#include "document/box_selection.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

const QSize WINDOW(800, 600);
const int BRIGHTNESS_ROUNDS = full_or_quick(15, 1);
const int REPEATS = full_or_quick(40, 2);        // repaints at 400 %
const int MOUSE_REPEATS = full_or_quick(200, 4); // hover moves, drag steps
const int CLICKS = full_or_quick(100, 2);
const int LARGE_SIDE = full_or_quick(10000, 2000); // the 100-megapixel image
const int PHOTO_WIDTH = full_or_quick(6000, 600);  // the 24-megapixel image
const int PHOTO_HEIGHT = full_or_quick(4000, 400);
const int MANY_BOXES = full_or_quick(2000, 200);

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
    return (image_point + canvas.offset_to_center() + canvas.pan_offset()) * canvas.scale();
}

double repaint_at_400(int side)
{
    Canvas canvas;
    canvas.resize(WINDOW);
    canvas.show();
    canvas.load_pixmap(test_image(side, side));
    canvas.set_scale(4.0);
    // Look at the middle of the image.
    canvas.set_pan_offset(-QPointF(side / 2.0, side / 2.0) + QPointF(WINDOW.width(), WINDOW.height()) / 8.0);
    flush();
    canvas.repaint();
    PaintCount count({&canvas});
    const double us = median_us(REPEATS, [&] { canvas.repaint(); });
    check_work(count.paints >= REPEATS, "the repaints at 400 % painted");
    return us;
}

struct BrightnessCosts {
    std::vector<double> plain, unchanged, step, image_change, plain_image_change;
};

// Plain repaints, repaints with an unchanged brightness overlay, first paints after a
// brightness step and first paints after an image change (brightness not neutral),
// interleaved, in microseconds of thread CPU time.
BrightnessCosts brightness_costs(int w, int h, bool fit, int rounds)
{
    Canvas canvas;
    canvas.resize(WINDOW);
    canvas.show();
    const QPixmap images[2] = {test_image(w, h), test_image(w, h)};
    canvas.set_scale(fit ? fit_window_factor(QSizeF(WINDOW), QSizeF(w, h)) : 1.0);
    canvas.load_pixmap(images[0]);
    flush();
    // Two brightness values a wheel step apart (60 % and 64 % of white).
    const QColor greys[2] = {QColor(153, 153, 153), QColor(163, 163, 163)};
    PaintCount count({&canvas});
    BrightnessCosts costs;
    canvas.set_overlay_color(greys[0]);
    canvas.repaint();
    for (int round = 0; round < rounds; ++round) {
        canvas.set_overlay_color(greys[(round + 1) % 2]);
        time_us(costs.step, [&] { canvas.repaint(); });
        time_us(costs.unchanged, [&] { canvas.repaint(); });
        time_us(costs.image_change, [&] { canvas.load_pixmap(images[(round + 1) % 2]); });
        // The plain repaint of the same view, then the brightness as it was.
        const QColor grey = canvas.overlay_color();
        canvas.set_overlay_color(QColor());
        canvas.repaint();
        time_us(costs.plain, [&] { canvas.repaint(); });
        time_us(costs.plain_image_change, [&] { canvas.load_pixmap(images[round % 2]); });
        canvas.load_pixmap(images[(round + 1) % 2]);
        canvas.set_overlay_color(grey);
        canvas.repaint();
    }
    // Three timed repaints a round at least (the image changes paint when they are shown).
    check_work(count.paints >= 3 * rounds, "the brightness repaints painted");
    return costs;
}

// The boxes as they were painted before outlines, tags and guides kept their screen size:
// the reference of the repaint ratio. Paints what the canvas painted, the same way.
class ReferenceCanvas : public Canvas {
    // The label text size the old painting used for this benchmark's image.
    static constexpr int LABEL_FONT_SIZE = 20;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), QColor(232, 232, 232));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double s = usable_scale(scale());
        painter.scale(s, s);
        painter.translate(offset_to_center() + pan_offset());
        const QRectF in_image = painter.worldTransform().inverted().mapRect(QRectF(event->rect()));
        const QRect part = in_image.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(pixmap().rect());
        painter.drawPixmap(QRectF(part), pixmap(), QRectF(part));
        for (int i = 0; i < shapes().size(); ++i) {
            const ShapePtr& shape = shapes().at(i);
            if (!selection()->is_visible(i) || !event->region().intersects(area(*shape)))
                continue;
            paint_shape(painter, *shape, shape == h_shape() || shape->selected);
        }
        // The crosshair through the cursor, over the image only.
        if (drawing() && !prev_point().isNull()) {
            painter.setPen(QColor(0, 0, 0));
            const int x = truncate_to_int(prev_point().x());
            const int y = truncate_to_int(prev_point().y());
            painter.drawLine(x, 0, x, pixmap().height());
            painter.drawLine(0, y, pixmap().width(), y);
        }
    }

private:
    static int pen_width(double zoom) { return std::max(1, truncate_to_int(std::nearbyint(2.0 / usable_scale(zoom)))); }

    // The widget area of the outline and the label, as the canvas computed it per box.
    QRect area(const Shape& shape) const
    {
        const QRectF b = shape.bounding_rect();
        const QRectF label = extent(shape.label).translated(b.left(), b.top());
        const double s = usable_scale(scale());
        const QPointF shift = offset_to_center() + pan_offset();
        return QRectF((b.topLeft() + shift) * s, (b.bottomRight() + shift) * s)
            .united(QRectF((label.topLeft() + shift) * s, (label.bottomRight() + shift) * s))
            .adjusted(-12, -12, 12, 12)
            .toAlignedRect();
    }
    QRectF extent(const QString& label) const
    {
        auto it = extents_.constFind(label);
        if (it == extents_.constEnd())
            it = extents_.insert(label, QFontMetricsF(font(), const_cast<ReferenceCanvas*>(this)).boundingRect(label));
        return *it;
    }

    void paint_shape(QPainter& painter, Shape& shape, bool fill) const
    {
        QPen pen(shape.selected ? Shape::select_line_color : shape.effective_line_color());
        pen.setWidth(pen_width(scale()));
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath line_path;
        line_path.moveTo(shape.points.at(0));
        for (const QPointF& p : qAsConst(shape.points))
            line_path.lineTo(p);
        line_path.lineTo(shape.points.at(0));
        painter.drawPath(line_path);

        // Round markers on every corner, each a copy of a marker image made once per look.
        const QTransform to_device = painter.combinedTransform();
        Shape::MarkerLook look;
        look.type = Shape::P_ROUND;
        look.diameter = 16;
        look.pen_width = pen.widthF() * to_device.m11();
        look.pen_color = pen.color().rgba64();
        look.fill_color = shape.effective_vertex_fill_color().rgba64();
        const QImage marker = Shape::marker_image(look);
        painter.save();
        painter.resetTransform();
        for (const QPointF& p : qAsConst(shape.points)) {
            const QPointF at = to_device.map(p);
            painter.drawImage(
                QPointF(std::round(at.x()) - marker.width() / 2, std::round(at.y()) - marker.height() / 2), marker);
        }
        painter.restore();

        if (shape.paint_label) {
            QFont font;
            font.setPointSize(LABEL_FONT_SIZE);
            font.setBold(true);
            painter.setFont(font);
            const QRectF b = shape.bounding_rect();
            const int min_height = truncate_to_int(1.25 * LABEL_FONT_SIZE);
            const double y = b.top() < min_height ? b.top() + min_height : b.top();
            painter.drawText(QPoint(truncate_to_int(b.left()), truncate_to_int(y)), shape.label);
        }
        if (fill)
            painter.fillPath(line_path, shape.selected ? Shape::select_fill_color : shape.effective_fill_color());
    }

    mutable QHash<QString, QRectF> extents_;
};

// The 50 x 40 grid of 14 x 18 boxes over a 1000 x 1000 image; the first `count` of them.
QList<ShapeRecord> grid_boxes(int count)
{
    QList<ShapeRecord> boxes;
    for (int i = 0; i < count; ++i) {
        const double x = (i % 50) * 20 + 3;
        const double y = (i / 50) * 25 + 3;
        ShapeRecord box;
        box.label = QStringLiteral("class %1").arg(i % 7);
        box.points = {{x, y}, {x + 14, y}, {x + 14, y + 18}, {x, y + 18}};
        boxes.append(box);
    }
    return boxes;
}

struct RepaintCosts {
    std::vector<double> now, before, now_moved, before_moved;
};

// Full repaints of `count` labelled boxes at 60 % while drawing, in both looks,
// interleaved: of an unchanged view, and after the view moved by a pixel.
RepaintCosts repaint_costs(int count, int rounds)
{
    AnnotationDocument document;
    document.open(QStringLiteral("bench.png"), QSize(1000, 1000));
    document.load(grid_boxes(count), false);
    const QPixmap image = test_image(1000, 1000);
    Canvas now;
    ReferenceCanvas before;
    for (Canvas* canvas : {static_cast<Canvas*>(&now), static_cast<Canvas*>(&before)}) {
        canvas->resize(WINDOW);
        canvas->show();
        canvas->load_pixmap(image);
        canvas->set_scale(0.6);
        canvas->set_document(&document);
        canvas->set_paint_labels(true);
        canvas->set_editing(false);
        send_mouse(*canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, widget_point(*canvas, {500, 400}));
        flush();
    }
    check_work(now.guide_lines() && now.drawing(), "the guide lines are on while drawing");
    check_work(!now.tag_rect(0).isEmpty(), "the boxes have tags");
    PaintCount painted_now({&now});
    PaintCount painted_before({&before});
    RepaintCosts costs;
    for (int round = 0; round < rounds; ++round) {
        time_us(costs.now, [&] { now.repaint(); });
        time_us(costs.before, [&] { before.repaint(); });
        const QPointF pan(round % 2 ? 0.0 : 1.0, 0.0);
        now.set_pan_offset(pan);
        before.set_pan_offset(pan);
        time_us(costs.now_moved, [&] { now.repaint(); });
        time_us(costs.before_moved, [&] { before.repaint(); });
    }
    check_work(painted_now.paints >= 2 * rounds && painted_before.paints >= 2 * rounds, "the repaints painted");
    return costs;
}

struct BoxCosts {
    double hover;
    double drag;
    double click;
};

BoxCosts box_costs(int count)
{
    AnnotationDocument document;
    Canvas canvas;
    canvas.resize(WINDOW);
    canvas.show();
    canvas.load_pixmap(test_image(1000, 1000));
    canvas.set_scale(0.6);
    document.open(QStringLiteral("bench.png"), QSize(1000, 1000));
    document.load(grid_boxes(count), false);
    canvas.set_document(&document);
    canvas.set_paint_labels(true);
    flush();

    // Hover back and forth between the centres of two boxes (both cases have them).
    const QPointF a = widget_point(canvas, {10, 12}); // box 0
    const QPointF b = widget_point(canvas, {70, 12}); // box 3
    bool at_a = false;
    int highlighted = 0;
    const double hover = median_us(MOUSE_REPEATS, [&] {
        at_a = !at_a;
        send_mouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at_a ? a : b);
        flush();
        highlighted += canvas.h_shape() != nullptr;
    });
    check_work(highlighted == MOUSE_REPEATS, "every hover move found a box under the cursor");

    // Click one box then the other, selecting each in turn: the press and the release,
    // after an untimed move there as a real click has.
    std::vector<double> clicks;
    int selected = 0;
    for (int i = 0; i < CLICKS; ++i) {
        at_a = !at_a;
        const QPointF at = at_a ? a : b;
        send_mouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at);
        flush();
        time_us(clicks, [&] {
            send_mouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
            send_mouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
            flush();
        });
        selected += canvas.selected_shape() != nullptr;
    }
    check_work(selected == CLICKS, "every click selected a box");
    std::sort(clicks.begin(), clicks.end());
    const double click = clicks[clicks.size() / 2];

    // Drag a box by its centre, back and forth a few pixels per step.
    canvas.de_select_shape();
    canvas.un_highlight();
    const QPointF grab = widget_point(canvas, {110, 12}); // box 5
    send_mouse(canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, grab);
    flush();
    int step = 0;
    const QPointF moved_from = canvas.shapes().at(5)->points.at(0);
    int moved = 0;
    const double drag = median_us(MOUSE_REPEATS, [&] {
        const double dx = (step++ % 2 == 0) ? 4.0 : 0.0;
        send_mouse(canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, grab + QPointF(dx, dx));
        flush();
        moved += canvas.shapes().at(5)->points.at(0) != moved_from;
    });
    check_work(moved > 0, "the drag steps moved the box");
    send_mouse(canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, grab);
    flush();
    return {hover, drag, click};
}

} // namespace

int main(int argc, char** argv)
{
    GuiBench<> gui(argc, argv);
    const int cpu = pin_to_one_cpu();
    std::printf("Canvas benchmark, window %dx%d, %s. Absolute times depend on the machine;\n"
                "the ratios compare runs on the same machine and are the figures to judge.\n"
                "Times are thread CPU time per operation.\n\n",
                WINDOW.width(), WINDOW.height(),
                cpu >= 0 ? qPrintable(QStringLiteral("pinned to CPU %1").arg(cpu)) : "NOT pinned");

    const double small = repaint_at_400(1000);
    const double large = repaint_at_400(LARGE_SIDE);
    const double r1 = large / small;
    std::printf("1. Repaint at 400 %%:  1 MP image %8.1f us   100 MP image %8.1f us\n"
                "   ratio 100 MP / 1 MP = %.2f (target <= 2) %s\n\n",
                small, large, r1, r1 <= 2.0 ? "OK" : "MISSED");

    bool brightness_ok = true;
    std::printf("2. Brightness not neutral, against a plain repaint of the same view (min / median of %d\n"
                "   interleaved rounds):\n",
                BRIGHTNESS_ROUNDS);
    struct View {
        const char* name;
        int w, h;
        bool fit;
    };
    const View views[] = {{"1 MP, fit to window ", 1000, 1000, true},
                          {"24 MP, fit to window", PHOTO_WIDTH, PHOTO_HEIGHT, true},
                          {"24 MP, 100 %        ", PHOTO_WIDTH, PHOTO_HEIGHT, false}};
    for (const View& view : views) {
        const BrightnessCosts c = brightness_costs(view.w, view.h, view.fit, BRIGHTNESS_ROUNDS);
        const double plain = median(c.plain);
        const auto row = [&](const char* what, const std::vector<double>& values, double target) {
            const double ratio = median(values) / plain;
            std::printf("   %s  %-30s %9.1f / %9.1f us   ratio %5.2f", view.name, what, minimum(values), median(values),
                        ratio);
            if (!view.fit) {
                std::printf(" (no target)\n");
                return;
            }
            const bool ok = ratio <= target;
            brightness_ok = brightness_ok && ok;
            std::printf(" (target <= %.1f) %s\n", target, ok ? "OK" : "MISSED");
        };
        std::printf("   %s  %-30s %9.1f / %9.1f us\n", view.name, "plain repaint", minimum(c.plain), plain);
        row("first paint, brightness step", c.step, 2.0);
        row("first paint, image change", c.image_change, 2.0);
        row("repaint, nothing changed", c.unchanged, 1.5);
        std::printf("   %s  %-30s %9.1f / %9.1f us   ratio %5.2f (context)\n", view.name, "image change, no brightness",
                    minimum(c.plain_image_change), median(c.plain_image_change), median(c.plain_image_change) / plain);
    }
    std::printf("\n");

    const BoxCosts few = box_costs(20);
    const BoxCosts many = box_costs(MANY_BOXES);
    const double r3 = many.hover / few.hover;
    const double r4 = many.drag / few.drag;
    std::printf("3. Boxes on a 1 MP image at 60 %%:\n"
                "   hover move:  20 boxes %8.1f us   2000 boxes %8.1f us   ratio %.2f (target <= 10) %s\n"
                "   drag step:   20 boxes %8.1f us   2000 boxes %8.1f us   ratio %.2f (target <= 10) %s\n"
                "   click:       20 boxes %8.1f us   2000 boxes %8.1f us   ratio %.2f\n",
                few.hover, many.hover, r3, r3 <= 10 ? "OK" : "MISSED", few.drag, many.drag, r4,
                r4 <= 10 ? "OK" : "MISSED", few.click, many.click, many.click / few.click);

    const RepaintCosts repaints = repaint_costs(MANY_BOXES, REPEATS);
    const double r5 = median(repaints.now) / median(repaints.before);
    const double r6 = median(repaints.now_moved) / median(repaints.before_moved);
    std::printf("\n4. Full repaint of %d labelled boxes at 60 %% while drawing, look of now / look of before:\n"
                "   unchanged view:    now %8.1f us   before %8.1f us   ratio %.2f (target <= 1.3) %s\n"
                "   view moved (tags placed again):\n"
                "                      now %8.1f us   before %8.1f us   ratio %.2f (target <= 1.3) %s\n",
                MANY_BOXES, median(repaints.now), median(repaints.before), r5, r5 <= 1.3 ? "OK" : "MISSED",
                median(repaints.now_moved), median(repaints.before_moved), r6, r6 <= 1.3 ? "OK" : "MISSED");
    return bench_exit_code(r1 <= 2.0 && brightness_ok && r3 <= 10 && r4 <= 10 && r5 <= 1.3 && r6 <= 1.3);
}

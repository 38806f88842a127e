// Cost of the annotation document's history, with the views that follow it.
//
// Prints absolute figures (which depend on the machine) and the ratios between them,
// measured in the same run, which are what the targets are about:
//   1. "Fix duplicate boxes" on 2,000 boxes (1,000 near-duplicates, as a merge leaves
//      them) in a real window, then Undo, then Redo, each timed from the command to the
//      window idle again (canvas and label list followed, repainted):
//      undo / fix <= 1.5 and redo / fix <= 1.5
//   2. the history's memory per command after 1,000 moves on 2,000 boxes: <= 1 KB
//      (a command keeps what it changed, never a copy of the image's boxes)
//   3. hover move and drag step on 2,000 boxes, canvas following a document against the
//      same canvas given its shapes directly (what bench_canvas measures), plus a whole
//      drag gesture whose release becomes a command. Informative; the document must not
//      make them noticeably dearer.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise, pinned to one
// CPU: the machine's CPUs may differ in speed, and the ratios compare single-threaded
// runs that must see the same one. Times are thread CPU time (the machine may be busy with other
// work); wall-clock times are printed next to them for the window figures. Quick mode (see
// bench_support.h) does each part once on 200 boxes.
#include "bench_support.h"

#include "app/main_window.h"
#include "ui/label_panel.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "ui/dialog_host.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

const int BOXES = full_or_quick(2000, 200);
const int ROUNDS = full_or_quick(9, 1);
const int MOVES = full_or_quick(1000, 50);
const QSize IMAGE(1000, 1000);
const QSize CANVAS_SIZE(800, 600);
const int CANVAS_REPEATS = full_or_quick(3, 1);
const int GESTURES = full_or_quick(30, 2);       // a gesture with 2,000 boxes repaints them all: keep the run short
const int MOUSE_REPEATS = full_or_quick(200, 4); // hover moves, drag steps

// Heap bytes in use (small blocks and mmapped ones), all arenas.
long long heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

QImage test_image()
{
    QImage image(IMAGE, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    QPainter painter(&image);
    for (int x = 0; x < IMAGE.width(); x += 97)
        painter.fillRect(x, 0, 13, IMAGE.height(), QColor(200, 180, 60));
    for (int y = 0; y < IMAGE.height(); y += 89)
        painter.fillRect(0, y, IMAGE.width(), 11, QColor(40, 160, 90));
    painter.end();
    return image;
}

ShapeRecord box_at(double x, double y, double w, double h, const QString& label)
{
    ShapeRecord box;
    box.label = label;
    box.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    return box;
}

// A 50 x 40 grid of 14 x 18 boxes over the image (bench_canvas's layout), seven labels.
QList<ShapeRecord> grid_boxes(int count)
{
    QList<ShapeRecord> boxes;
    for (int i = 0; i < count; ++i)
        boxes.append(box_at((i % 50) * 20 + 3, (i / 50) * 25 + 3, 14, 18, QStringLiteral("class %1").arg(i % 7)));
    return boxes;
}

// 1,000 boxes, then the same boxes again shifted by a pixel or two: what a merge of the
// server's boxes into an image that already had them leaves.
QList<ShapeRecord> merged_boxes()
{
    QList<ShapeRecord> boxes;
    for (int i = 0; i < BOXES / 2; ++i)
        boxes.append(box_at((i % 40) * 25 + 2, (i / 40) * 40 + 2, 20, 30, QStringLiteral("class %1").arg(i % 7)));
    for (int i = 0; i < BOXES / 2; ++i) {
        ShapeRecord copy = boxes.at(i);
        for (QPointF& point : copy.points)
            point += QPointF(1 + i % 2, 2 - i % 3);
        boxes.append(copy);
    }
    return boxes;
}

// Times the paints of one widget (the canvas), to tell its share of a command's cost.
class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;
    QWidget* timed_widget = nullptr;
    double paint_cpu_ms = 0;
    int paints = 0;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (receiver != timed_widget || event->type() != QEvent::Paint)
            return QApplication::notify(receiver, event);
        const double start = thread_cpu_ms();
        const bool result = QApplication::notify(receiver, event);
        paint_cpu_ms += thread_cpu_ms() - start;
        ++paints;
        return result;
    }
};

BenchApplication& bench_app()
{
    return *static_cast<BenchApplication*>(QCoreApplication::instance());
}

// Processes events until a pass paints nothing and leaves nothing posted: the views have
// followed, repainted, and the GUI thread is idle again.
void until_idle(PaintCount& counter)
{
    for (int pass = 0; pass < 50; ++pass) {
        const int before = counter.paints;
        QApplication::sendPostedEvents();
        QApplication::processEvents(QEventLoop::AllEvents);
        if (counter.paints == before && pass > 0)
            return;
    }
}

struct Timing {
    double cpu_ms = 0;
    double wall_ms = 0;
    double canvas_paint_ms = 0; // part of cpu_ms
    int canvas_paints = 0;
};

Timing timed(PaintCount& counter, const std::function<void()>& op)
{
    QElapsedTimer wall;
    wall.start();
    const double paint_before = bench_app().paint_cpu_ms;
    const int paints_before = bench_app().paints;
    const double cpu = thread_cpu_ms();
    op();
    until_idle(counter);
    return {thread_cpu_ms() - cpu, wall.nsecsElapsed() / 1e6, bench_app().paint_cpu_ms - paint_before,
            bench_app().paints - paints_before};
}

QPointF widget_point(const Canvas& canvas, QPointF image_point)
{
    return (image_point + canvas.offset_to_center() + canvas.pan_offset()) * canvas.scale();
}

void send_mouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A left drag of the box under image point `at` by `shift`, as the user does it.
void drag(Canvas& canvas, QPointF at, QPointF shift)
{
    const QPointF from = widget_point(canvas, at);
    const QPointF to = widget_point(canvas, at + shift);
    send_mouse(&canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, from);
    send_mouse(&canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
    send_mouse(&canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, (from + to) / 2);
    send_mouse(&canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, to);
    send_mouse(&canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
}

// Each figure's median over the rounds.
Timing median_timing(const std::vector<Timing>& rounds)
{
    std::vector<double> cpu, wall, paint, paints;
    for (const Timing& t : rounds) {
        cpu.push_back(t.cpu_ms);
        wall.push_back(t.wall_ms);
        paint.push_back(t.canvas_paint_ms);
        paints.push_back(t.canvas_paints);
    }
    return {median(cpu), median(wall), median(paint), int(median(paints))};
}

// --- 1. Fix duplicate boxes, Undo, Redo in a window ---

struct FixFigures {
    Timing fix, undo, redo;
    bool ok = true;
};

FixFigures fix_undo_redo(MainWindow& window, PaintCount& counter)
{
    const QList<ShapeRecord> boxes = merged_boxes();
    std::vector<Timing> fixes, undos, redos;
    FixFigures out;
    for (int round = 0; round < ROUNDS; ++round) {
        // Every round starts from the image as opened with the merged boxes.
        window.workspace().store().load_boxes(boxes);
        until_idle(counter);
        if (!window.actions().fix_duplicates->isEnabled()) {
            std::printf("   \"Fix duplicate boxes\" is disabled\n");
            out.ok = false;
            return out;
        }
        const Timing fix = timed(counter, [&] { window.actions().fix_duplicates->trigger(); });
        const int after_fix = window.workspace().document().count();
        const Timing undo = timed(counter, [&] { window.actions().undo->trigger(); });
        const int after_undo = window.workspace().document().count();
        const Timing redo = timed(counter, [&] { window.actions().redo->trigger(); });
        const int after_redo = window.workspace().document().count();
        if (after_fix != BOXES / 2 || after_undo != BOXES || after_redo != BOXES / 2 ||
            window.parts().label_panel->list()->count() != BOXES / 2 ||
            window.parts().canvas->shapes().size() != BOXES / 2) {
            std::printf("   round %d: boxes after fix %d, undo %d, redo %d; rows %d, shapes %d (expected %d, %d, %d)\n",
                        round, after_fix, after_undo, after_redo, window.parts().label_panel->list()->count(),
                        int(window.parts().canvas->shapes().size()), BOXES / 2, BOXES, BOXES / 2);
            out.ok = false;
        }
        fixes.push_back(fix);
        undos.push_back(undo);
        redos.push_back(redo);
    }
    out.fix = median_timing(fixes);
    out.undo = median_timing(undos);
    out.redo = median_timing(redos);
    return out;
}

// --- 2. Memory of 1,000 moves ---

struct MoveFigures {
    double bytes_per_command = 0;
    int commands = 0;
    int dragged = 0;
};

MoveFigures memory_of_moves(MainWindow& window, PaintCount& counter)
{
    AnnotationDocument& document = window.workspace().document();
    Canvas& canvas = *window.parts().canvas;
    window.workspace().store().load_boxes(grid_boxes(BOXES));
    until_idle(counter);

    // One move as the window makes it of a canvas drag.
    const auto push_move = [&](int index, QPointF shift) {
        QVector<QPointF> points = document.box(index).points;
        for (QPointF& point : points)
            point += shift;
        document.push(new SetPointsCommand(&document, index, points, SetPointsCommand::Move));
    };
    // Warm up what the first moves allocate once (caches, the history view's model).
    for (int i = 0; i < 20; ++i)
        push_move(i, {1, 0});
    until_idle(counter);

    MoveFigures out;
    const int stack_before = document.undo_stack()->count();
    const long long heap_before = heap_in_use();
    for (int i = 0; i < MOVES; ++i) {
        const int index = (i * 373 + 11) % BOXES;
        const QPointF shift((i % 5) - 2, i % 2 ? 1 : -1);
        if (i % 10 == 0) {
            // Every tenth move is a real drag of the box by its centre.
            const int before = document.undo_stack()->count();
            const QVector<QPointF>& p = document.box(index).points;
            drag(canvas, (p.at(0) + p.at(2)) / 2, shift * 2);
            if (document.undo_stack()->count() == before + 1)
                ++out.dragged;
            else
                push_move(index, shift); // the drag missed: the move is still one command
        } else {
            push_move(index, shift);
        }
        if (i % 50 == 49)
            until_idle(counter);
    }
    until_idle(counter);
    const long long heap_after = heap_in_use();
    out.commands = document.undo_stack()->count() - stack_before;
    out.bytes_per_command = double(heap_after - heap_before) / MOVES;
    return out;
}

// --- 3. Hover and drag on a canvas, with and without a document ---

void flush()
{
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

struct CanvasCosts {
    double hover = 0;
    double drag_step = 0;
    double gesture = 0; // press, two moves, release
    int commands = 0;   // pushed by the gestures' releases
};

// The canvas of bench_canvas, following a document; `use_document`: the drags become
// commands as in the window, else nothing takes them (as in bench_canvas).
CanvasCosts canvas_costs(int count, bool use_document)
{
    AnnotationDocument document;
    Canvas canvas;
    canvas.resize(CANVAS_SIZE);
    canvas.show();
    canvas.load_pixmap(QPixmap::fromImage(test_image()));
    canvas.set_scale(0.6);
    const QList<ShapeRecord> boxes = grid_boxes(count);
    canvas.set_document(&document);
    canvas.set_paint_labels(true);
    document.open(QStringLiteral("bench.png"), IMAGE);
    document.load(boxes, false);
    if (use_document) {
        // What the window does with a finished drag.
        QObject::connect(&canvas, &Canvas::box_moved, &document, [&](int index, const QVector<QPointF>& points) {
            document.push(new SetPointsCommand(&document, index, points, SetPointsCommand::Move));
        });
        QObject::connect(&canvas, &Canvas::box_resized, &document, [&](int index, const QVector<QPointF>& points) {
            document.push(new SetPointsCommand(&document, index, points, SetPointsCommand::Resize));
        });
    }
    flush();

    CanvasCosts out;
    // Hover back and forth between the centres of two boxes.
    const QPointF a = widget_point(canvas, {10, 12}); // box 0
    const QPointF b = widget_point(canvas, {70, 12}); // box 3
    bool at_a = false;
    out.hover = median_us(MOUSE_REPEATS, [&] {
        at_a = !at_a;
        send_mouse(&canvas, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at_a ? a : b);
        flush();
    });

    // Drag a box by its centre, back and forth a few pixels per step.
    canvas.un_highlight();
    const QPointF grab = widget_point(canvas, {110, 12}); // box 5
    send_mouse(&canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, grab);
    flush();
    int step = 0;
    out.drag_step = median_us(MOUSE_REPEATS, [&] {
        const double dx = (step++ % 2 == 0) ? 4.0 : 0.0;
        send_mouse(&canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, grab + QPointF(dx, dx));
        flush();
    });
    send_mouse(&canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, grab);
    flush();

    // Whole drags of another box, each ending elsewhere than it began: with a document,
    // every release is a command.
    const int commands_before = document.undo_stack()->count();
    const QPointF start = widget_point(canvas, {190, 12}); // box 9
    int gesture = 0;
    out.gesture = median_us(GESTURES, [&] {
        const QPointF shift = (gesture++ % 2 == 0) ? QPointF(6, 6) : QPointF(-6, -6);
        const QPointF from = gesture % 2 == 1 ? start : start + QPointF(6, 6);
        send_mouse(&canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        send_mouse(&canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + shift / 2);
        send_mouse(&canvas, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + shift);
        send_mouse(&canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, from + shift);
        flush();
    });
    out.commands = document.undo_stack()->count() - commands_before;
    canvas.set_document(nullptr);
    return out;
}

CanvasCosts median_costs(const std::vector<CanvasCosts>& runs)
{
    std::vector<double> hover, drag_step, gesture;
    CanvasCosts out;
    for (const CanvasCosts& run : runs) {
        hover.push_back(run.hover);
        drag_step.push_back(run.drag_step);
        gesture.push_back(run.gesture);
        out.commands = run.commands;
    }
    out.hover = median(hover);
    out.drag_step = median(drag_step);
    out.gesture = median(gesture);
    return out;
}

const char* verdict(bool ok)
{
    return ok ? "OK" : "MISSED";
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments "fix", "moves", "canvas" run only those parts (for profiling one of them).
    const auto wanted = [&](const char* part) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (qstrcmp(argv[i], part) == 0)
                return true;
        return false;
    };
    const int cpu = pin_to_one_cpu();
    GuiBench<BenchApplication> gui(argc, argv);

    std::printf("Annotation document benchmark, %d boxes on a %dx%d image%s.\n"
                "Times are thread CPU time (medians); wall-clock times in brackets.\n\n",
                BOXES, IMAGE.width(), IMAGE.height(),
                cpu >= 0 ? qPrintable(QStringLiteral(", pinned to CPU %1").arg(cpu)) : " (could not pin to one CPU)");

    QTemporaryDir work;
    const QString image_path = QDir(work.path()).filePath(QStringLiteral("boxes.png"));
    test_image().save(image_path);

    // The window reports what it does on standard output; keep the figures readable.
    std::fflush(stdout);
    const int saved_stdout = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);

    const bool run_fix = wanted("fix");
    const bool run_moves = wanted("moves");
    const bool run_canvas = wanted("canvas");
    FixFigures fix;
    MoveFigures moves;
    if (run_fix || run_moves) {
        MainWindow window(image_path, QString(), work.path(), std::make_shared<CancelAllDialogs>());
        window.resize(1200, 900);
        window.show();
        PaintCount counter({window.parts().canvas, window.parts().label_panel->list()->viewport()});
        bench_app().timed_widget = window.parts().canvas;
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        until_idle(counter);
        if (run_fix)
            fix = fix_undo_redo(window, counter);
        if (run_moves)
            moves = memory_of_moves(window, counter);
        window.set_clean();
        window.hide();
        bench_app().timed_widget = nullptr;
    }

    // The four canvases take turns, a few times over, so that a slower spell of the
    // machine does not fall on one of them only.
    CanvasCosts shapes_20, shapes_2000, document_20, document_2000;
    if (run_canvas) {
        std::vector<CanvasCosts> runs[4];
        for (int rep = 0; rep < CANVAS_REPEATS; ++rep) {
            runs[0].push_back(canvas_costs(20, false));
            runs[1].push_back(canvas_costs(20, true));
            runs[2].push_back(canvas_costs(BOXES, false));
            runs[3].push_back(canvas_costs(BOXES, true));
        }
        shapes_20 = median_costs(runs[0]);
        document_20 = median_costs(runs[1]);
        shapes_2000 = median_costs(runs[2]);
        document_2000 = median_costs(runs[3]);
    }

    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    ::close(null_fd);

    if (run_fix) {
        const auto line = [](const char* name, const Timing& t) {
            std::printf("   %-4s %8.1f ms  [%8.1f]   of which canvas painting %7.1f ms (%d paint%s)\n", name, t.cpu_ms,
                        t.wall_ms, t.canvas_paint_ms, t.canvas_paints, t.canvas_paints == 1 ? "" : "s");
        };
        const double undo_ratio = fix.undo.cpu_ms / fix.fix.cpu_ms;
        const double redo_ratio = fix.redo.cpu_ms / fix.fix.cpu_ms;
        const auto without_paint = [](const Timing& t) { return t.cpu_ms - t.canvas_paint_ms; };
        std::printf(
            "1. Fix duplicate boxes in the window, %d boxes of which %d near-duplicates (median of %d rounds):\n",
            BOXES, BOXES / 2, ROUNDS);
        line("fix", fix.fix);
        line("undo", fix.undo);
        line("redo", fix.redo);
        std::printf("   undo / fix = %.2f (target <= 1.5) %s\n"
                    "   redo / fix = %.2f (target <= 1.5) %s\n"
                    "   leaving out the canvas painting: undo / fix = %.2f, redo / fix = %.2f\n%s\n",
                    undo_ratio, verdict(undo_ratio <= 1.5), redo_ratio, verdict(redo_ratio <= 1.5),
                    without_paint(fix.undo) / without_paint(fix.fix), without_paint(fix.redo) / without_paint(fix.fix),
                    fix.ok ? "" : "   (the boxes were not as expected: see above)\n");
    }
    if (run_moves) {
        std::printf("2. %d moves on %d boxes (%d of them real canvas drags): %d commands in the history\n"
                    "   heap growth per command %.0f bytes (target <= 1024) %s\n\n",
                    MOVES, BOXES, moves.dragged, moves.commands, moves.bytes_per_command,
                    verdict(moves.bytes_per_command <= 1024 && moves.commands == MOVES));
    }
    if (run_canvas) {
        std::printf(
            "3. Canvas at 60 %% of the image, drags not taken (\"direct\") / taken into the document as commands\n"
            "   (thread CPU time per operation, median of %d alternating runs):\n"
            "                          20 boxes                2000 boxes           2000: document / direct\n"
            "   hover move     %8.1f / %8.1f us   %8.1f / %8.1f us   %.2f\n"
            "   drag step      %8.1f / %8.1f us   %8.1f / %8.1f us   %.2f\n"
            "   drag gesture   %8.1f / %8.1f us   %8.1f / %8.1f us   %.2f   (press, 2 moves, release)\n"
            "   commands pushed by a run of %d document gestures: %d and %d\n"
            "   2000 / 20 boxes, direct:      hover %.2f, drag step %.2f (bench_canvas target <= 10)\n"
            "   2000 / 20 boxes, document:    hover %.2f, drag step %.2f\n",
            CANVAS_REPEATS, shapes_20.hover, document_20.hover, shapes_2000.hover, document_2000.hover,
            document_2000.hover / shapes_2000.hover, shapes_20.drag_step, document_20.drag_step, shapes_2000.drag_step,
            document_2000.drag_step, document_2000.drag_step / shapes_2000.drag_step, shapes_20.gesture,
            document_20.gesture, shapes_2000.gesture, document_2000.gesture,
            document_2000.gesture / shapes_2000.gesture, GESTURES, document_20.commands, document_2000.commands,
            shapes_2000.hover / shapes_20.hover, shapes_2000.drag_step / shapes_20.drag_step,
            document_2000.hover / document_20.hover, document_2000.drag_step / document_20.drag_step);
    }
    // What each part timed must have happened: the boxes fixed and restored, every move and
    // every document gesture a command.
    if (run_fix)
        check_work(fix.ok && fix.fix.cpu_ms > 0, "Fix duplicate boxes, Undo and Redo did their work");
    if (run_moves)
        check_work(moves.commands == MOVES && moves.dragged > 0, "every move became a command");
    if (run_canvas)
        check_work(document_20.commands == GESTURES && document_2000.commands == GESTURES,
                   "every document gesture became a command");
    // The figures are for reading: no target decides the exit status of a full run.
    return bench_exit_code(true);
}

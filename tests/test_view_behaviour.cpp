/*
 * Drives a real main window with synthetic mouse, wheel and key events and checks where the image
 * ends up on the canvas. The static helpers do the two halves of that work: drag and wheel send
 * input and let the window settle, while image_on_screen and its neighbours turn the current zoom
 * and offset into widget pixels. Each test builds its own WindowFixture, so nothing carries over
 * from one to the next. Within a test the order counts: positions are read after the window has
 * settled and before the input whose effect is measured.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "canvas/canvas.h"
#include "ui/spin_widgets.h"
#include "ui/view_status.h"

#include <QAction>
#include <QCursor>
#include <QDockWidget>
#include <QLabel>
#include <QScrollArea>
#include <QStatusBar>
#include <QWheelEvent>
#include <cmath>

// The view as an image viewer shows it: panning, the bounds of the view, the fit modes,
// the wheel, and the status-bar fields that say where one is.
class TestViewBehaviour : public QObject {
    Q_OBJECT

private:
    // Each axis is compared on its own. The default tolerance covers floating-point error and no
    // more, so an offset rounded to whole pixels would fail.
    static bool near(const QPointF& a, const QPointF& b, double tolerance = 1e-6)
    {
        return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
    }
    static QString text(const QPointF& p) { return QStringLiteral("%1, %2").arg(p.x()).arg(p.y()); }

    // Where the image shows on the canvas, in widget pixels.
    static QRectF image_on_screen(const WindowFixture& f)
    {
        const Canvas* canvas = f.window->parts().canvas;
        // Both corners go through the fixture's mapping, so the rectangle follows zoom and panning
        // and may reach beyond the canvas, with negative coordinates.
        return QRectF(f.to_widget(QPointF(0, 0)),
                      f.to_widget(QPointF(canvas->pixmap().width(), canvas->pixmap().height())));
    }
    static QPointF canvas_centre(const WindowFixture& f)
    {
        const Canvas* canvas = f.window->parts().canvas;
        // Division by 2.0 keeps the half pixel of an odd size: a width of 801 gives 400.5, where
        // integer division would be off by far more than the tolerance.
        return QPointF(canvas->width() / 2.0, canvas->height() / 2.0);
    }
    static QPointF image_centre_on_screen(const WindowFixture& f) { return image_on_screen(f).center(); }

    // A drag on the canvas in widget pixels, in `steps` moves.
    static void drag(WindowFixture& f, Qt::MouseButton button, const QPointF& from, const QPointF& by, int steps = 4)
    {
        // A move without a button first brings the pointer to the start, as a real mouse would.
        f.send_mouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
        f.send_mouse(QEvent::MouseButtonPress, from, button, button);
        // Positions are measured from the start, not added up, so the last move lands exactly on
        // from + by. With (100, 40) in 4 steps the moves go to (25, 10), (50, 20), (75, 30) and
        // (100, 40).
        for (int i = 1; i <= steps; ++i)
            f.send_mouse(QEvent::MouseMove, from + by * i / double(steps), Qt::NoButton, button);
        // Qt's convention: a release names the button that changed and lists those still held,
        // here none, while a move names no button and lists the held one.
        f.send_mouse(QEvent::MouseButtonRelease, from + by, button, Qt::NoButton);
        WindowFixture::settle();
    }

    static void wheel(Canvas* canvas, const QPoint& angle, Qt::KeyboardModifiers modifiers, bool inverted)
    {
        const QPointF at(canvas->width() / 2.0, canvas->height() / 2.0);
        // The empty point is the pixel delta, so the canvas has just the angle to go by; 120 is
        // one notch of a common wheel. sendEvent delivers at once and does not take ownership, so
        // the event can live on the stack.
        QWheelEvent event(at, canvas->mapToGlobal(at.toPoint()), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, inverted);
        QApplication::sendEvent(canvas, &event);
        WindowFixture::settle();
    }

    // A 2000 x 1500 image at 100 %, its centre in the middle of the view.
    static MainWindow* open_large(WindowFixture& f)
    {
        MainWindow* w = f.open(f.make_image("large.png", QSize(2000, 1500)));
        // Callers count on this starting zoom: the wheel test expects exactly 100 plus its change.
        f.key("Ctrl+0");
        return w;
    }

private Q_SLOTS:
    void a_drag_moves_the_image_with_the_mouse_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<double>("zoom");
        QTest::newRow("left drag on empty space, 100 %") << int(Qt::LeftButton) << 100.0;
        QTest::newRow("left drag on empty space, 250 %") << int(Qt::LeftButton) << 250.0;
        // At 30 % the 2000 x 1500 image is just 600 x 450 pixels on screen.
        QTest::newRow("middle drag, 30 %") << int(Qt::MiddleButton) << 30.0;
    }
    void a_drag_moves_the_image_with_the_mouse()
    {
        QFETCH(int, button);
        QFETCH(double, zoom);
        WindowFixture f;
        MainWindow* w = open_large(f);
        w->parts().view->set_zoom(zoom);
        WindowFixture::settle();
        // Taken in image coordinates after the zoom has settled and before the drag; mapping it
        // back afterwards shows how far the image really moved.
        const QPointF grabbed = w->parts().canvas->transform_pos(canvas_centre(f));
        // Has to stay short: a drag that ran into the bounds checked by the next test would stop
        // before the mouse does, and the grabbed point would slip.
        const QPointF by(100, 40);
        drag(f, Qt::MouseButton(button), canvas_centre(f), by);
        // The image point that was under the mouse is under it still.
        QVERIFY2(near(f.to_widget(grabbed), canvas_centre(f) + by, 1e-6), qPrintable(text(f.to_widget(grabbed))));
    }

    void the_image_never_leaves_the_view_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QPoint>("direction");
        // Three directions times four ways of moving make twelve rows. A direction holds one sign
        // per axis and is scaled up to pixels or wheel angles in the test.
        for (const QPoint& direction : {QPoint(1, 1), QPoint(-1, -1), QPoint(1, -1)}) {
            const QString where = QStringLiteral(" (%1, %2)").arg(direction.x()).arg(direction.y());
            QTest::newRow(qPrintable("left drag" + where)) << "left" << direction;
            QTest::newRow(qPrintable("middle drag" + where)) << "middle" << direction;
            QTest::newRow(qPrintable("wheel" + where)) << "wheel" << direction;
            QTest::newRow(qPrintable("zoom out, then drag" + where)) << "zoom" << direction;
        }
    }
    void the_image_never_leaves_the_view()
    {
        QFETCH(QString, how);
        QFETCH(QPoint, direction);
        WindowFixture f;
        MainWindow* w = open_large(f);
        Canvas* canvas = w->parts().canvas;
        // Ten times the image's width at 100 %, so the drag is sure to run into the bounds.
        const QPointF far = QPointF(direction) * 20000;
        if (how == "wheel") {
            // A notch scrolls 40 pixels, as the wheel test below expects, so 200 notches ask for
            // 8000 pixels on each axis, well past the 2000 x 1500 image.
            for (int i = 0; i < 200; ++i)
                wheel(canvas, direction * 120, Qt::NoModifier, false);
        } else {
            // At 10 % the image is 200 x 150 pixels, which covers the case of an image smaller
            // than the view.
            if (how == "zoom")
                w->parts().view->set_zoom(10);
            drag(f, how == "middle" ? Qt::MiddleButton : Qt::LeftButton, canvas_centre(f), far, 2);
        }
        // At least half the view's width and height of the image (or all of it) stays.
        const QRectF shown = image_on_screen(f).intersected(QRectF(canvas->rect()));
        // On a canvas 800 pixels wide, a 2000-pixel image must show at least 400 pixels, while one
        // 200 pixels wide must show in full. An image pushed right out would give an empty
        // intersection and fail.
        const double want_w = std::min(image_on_screen(f).width(), canvas->width() / 2.0);
        const double want_h = std::min(image_on_screen(f).height(), canvas->height() / 2.0);
        QVERIFY2(shown.width() >= want_w - 1e-6 && shown.height() >= want_h - 1e-6,
                 qPrintable(QStringLiteral("%1 x %2 on show").arg(shown.width()).arg(shown.height())));
        // And the view comes straight back: the drag did not pile up a hidden offset.
        const QPointF before = image_on_screen(f).topLeft();
        drag(f, Qt::MiddleButton, canvas_centre(f), QPointF(-direction) * 30, 1);
        // The full 30 pixels must show at once: after a push towards (1, -1) the corner moves by
        // (-30, 30). Any excess kept from the first drag would swallow this small one.
        QVERIFY(near(image_on_screen(f).topLeft(), before - QPointF(direction) * 30, 1e-6));
    }

    void fit_and_original_size_recentre_every_time_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("mode");
        QTest::newRow("fit window") << "Ctrl+F" << int(ViewControl::ZoomMode::FitWindow);
        QTest::newRow("fit width") << "Ctrl+Shift+F" << int(ViewControl::ZoomMode::FitWidth);
        // Original size is a manual zoom, so neither fit action may stay checked.
        QTest::newRow("original size") << "Ctrl+0" << int(ViewControl::ZoomMode::Manual);
    }
    void fit_and_original_size_recentre_every_time()
    {
        QFETCH(QString, key);
        QFETCH(int, mode);
        WindowFixture f;
        MainWindow* w = f.open(f.make_image("tall.png", QSize(600, 1600)));
        ViewControl* view = w->parts().view;
        // int() cuts the fraction off, so a scale of 0.578 gives 57 %; rounding up to 58 % would
        // make the image larger than the space it is fitted to.
        const int expected = mode == int(ViewControl::ZoomMode::FitWindow)  ? int(100 * view->scale_fit_window())
                             : mode == int(ViewControl::ZoomMode::FitWidth) ? int(100 * view->scale_fit_width())
                                                                            : 100;
        // Starts from a zoom other than the expected one, so that the first key press has
        // something to change.
        view->set_zoom(expected == 100 ? 150 : 100);
        // The second press comes when the mode and the zoom are already right. It must still
        // recentre the dragged image, and must not switch the checkable fit action off.
        for (int press = 1; press <= 2; ++press) {
            drag(f, Qt::MiddleButton, canvas_centre(f), QPointF(-70, 55));
            f.key(key);
            QCOMPARE(view->zoom_widget()->value(), expected);
            QCOMPARE(int(view->zoom_mode()), mode);
            QCOMPARE(w->actions().fitWindow->isChecked(), mode == int(ViewControl::ZoomMode::FitWindow));
            QCOMPARE(w->actions().fitWidth->isChecked(), mode == int(ViewControl::ZoomMode::FitWidth));
            QVERIFY2(near(image_centre_on_screen(f), canvas_centre(f), 1e-6),
                     qPrintable(QStringLiteral("press %1: %2").arg(press).arg(text(image_centre_on_screen(f)))));
        }
    }

    void a_fit_mode_follows_the_size_of_the_view()
    {
        WindowFixture f;
        MainWindow* w = f.open(f.make_image("a.png", QSize(1920, 1080)));
        ViewControl* view = w->parts().view;
        f.key("Ctrl+F");
        const int fitted = view->zoom_widget()->value();
        w->resize(w->width() + 300, w->height() + 200);
        WindowFixture::settle();
        QVERIFY(view->zoom_widget()->value() > fitted);
        QCOMPARE(view->zoom_widget()->value(), int(100 * view->scale_fit_window()));
        QVERIFY(near(image_centre_on_screen(f), canvas_centre(f)));
        // A dock that goes changes the view without the window changing size.
        const int before = view->zoom_widget()->value();
        w->parts().dock->hide();
        w->parts().file_dock->hide();
        WindowFixture::settle();
        QCOMPARE(view->zoom_widget()->value(), int(100 * view->scale_fit_window()));
        // Not strictly greater: if the height is what limits the fit, a wider view leaves the zoom
        // as it was.
        QVERIFY(view->zoom_widget()->value() >= before);
        QVERIFY(near(image_centre_on_screen(f), canvas_centre(f)));
        // Maximised, too.
        w->showMaximized();
        WindowFixture::settle();
        QCOMPARE(view->zoom_widget()->value(), int(100 * view->scale_fit_window()));
        QVERIFY(near(image_centre_on_screen(f), canvas_centre(f)));
        // Out of the fit mode the zoom stays as it is.
        f.key("Ctrl+-");
        // The zoom key has left the fit mode, so the changes of window size below must not touch
        // this value.
        const int manual = view->zoom_widget()->value();
        w->showNormal();
        w->resize(w->width() - 200, w->height() - 100);
        WindowFixture::settle();
        QCOMPARE(view->zoom_widget()->value(), manual);
    }

    void zoom_keys_keep_the_centre_and_the_wheel_the_cursor()
    {
        WindowFixture f;
        MainWindow* w = open_large(f);
        Canvas* canvas = w->parts().canvas;
        // Pans first, so that the middle of the view is not the middle of the image; otherwise a
        // zoom that simply recentred the image would pass too.
        drag(f, Qt::MiddleButton, canvas_centre(f), QPointF(-120, 90));
        for (const char* key : {"Ctrl++", "Ctrl+-", "Ctrl+-"}) {
            const QPointF at_centre = canvas->transform_pos(canvas_centre(f));
            f.key(QString::fromLatin1(key));
            QVERIFY2(near(canvas->transform_pos(canvas_centre(f)), at_centre, 1e-6), key);
        }
        // The wheel zooms in and out under the cursor (off the centre).
        const QPointF cursor = canvas_centre(f) + QPointF(-150, 60);
        QCursor::setPos(canvas->mapToGlobal(cursor.toPoint()));
        // zoom_request gets just a delta, so the real cursor is what gives the point. It is read
        // back here because toPoint() rounded it to whole pixels, and the exact check below would
        // fail on the unrounded position.
        const QPointF under = canvas->mapFromGlobal(QCursor::pos());
        for (int delta : {120, -120, -240}) {
            const QPointF image_point = canvas->transform_pos(under);
            const int zoom = w->parts().view->zoom_widget()->value();
            w->parts().view->zoom_request(delta);
            // Twelve units of angle make one per cent: 120 adds 10, -120 takes off 10 and -240
            // takes off 20.
            QCOMPARE(w->parts().view->zoom_widget()->value(), zoom + delta / 12);
            QVERIFY2(near(canvas->transform_pos(under), image_point, 1e-6), qPrintable(QString::number(delta)));
        }
    }

    void the_wheel_goes_the_platforms_way_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<QPointF>("moved"); // the image on screen
        QTest::addColumn<int>("zoom_change");
        const int ctrl = Qt::ControlModifier;
        // The platform has already turned the delta round for "natural" scrolling: the
        // view scrolls by it as every scroll area does. Zoom follows the wheel itself.
        QTest::newRow("away: shows what is above") << 0 << QPoint(0, 120) << false << QPointF(0, 40) << 0;
        QTest::newRow("towards: shows what is below") << 0 << QPoint(0, -120) << false << QPointF(0, -40) << 0;
        QTest::newRow("natural scrolling: as delivered") << 0 << QPoint(0, 120) << true << QPointF(0, 40) << 0;
        QTest::newRow("sideways") << 0 << QPoint(-120, 0) << false << QPointF(-40, 0) << 0;
        QTest::newRow("ctrl, away: zoom in") << ctrl << QPoint(0, 120) << false << QPointF() << 10;
        // The platform reports -120 for a wheel turned away and sets the inverted flag; zooming
        // undoes the flip, so 120 / 12 gives +10.
        QTest::newRow("ctrl, natural scrolling, turned away") << ctrl << QPoint(0, -120) << true << QPointF() << 10;
        QTest::newRow("ctrl, natural scrolling, turned towards") << ctrl << QPoint(0, 120) << true << QPointF() << -10;
    }
    void the_wheel_goes_the_platforms_way()
    {
        QFETCH(int, modifiers);
        QFETCH(QPoint, angle);
        QFETCH(bool, inverted);
        QFETCH(QPointF, moved);
        QFETCH(int, zoom_change);
        WindowFixture f;
        MainWindow* w = open_large(f);
        Canvas* canvas = w->parts().canvas;
        // Puts the real cursor where the wheel event will say it is, so that both sources give the
        // same point.
        QCursor::setPos(canvas->mapToGlobal(canvas_centre(f).toPoint()));
        const QPointF before = image_on_screen(f).topLeft();
        wheel(canvas, angle, Qt::KeyboardModifiers(modifiers), inverted);
        QCOMPARE(w->parts().view->zoom_widget()->value(), 100 + zoom_change);
        // Zooming about the centre shifts the top left corner as well, so the movement is compared
        // for the scrolling rows alone; the zoom rows leave that column at zero.
        if (zoom_change == 0)
            QVERIFY2(near(image_on_screen(f).topLeft() - before, moved),
                     qPrintable(text(image_on_screen(f).topLeft() - before)));
    }

    void the_status_bar_tells_zoom_size_and_position()
    {
        WindowFixture f;
        MainWindow* w = f.open(f.make_image("a.png", QSize(640, 480)));
        ViewStatus* status = w->parts().view_status;
        QVERIFY(status->isVisible());
        QCOMPARE(status->size_label()->text(), QStringLiteral("640 x 480"));
        // The last % is followed by no digit, so arg() leaves it in the text as a plain sign.
        QCOMPARE(status->zoom_label()->text(), QStringLiteral("%1 %").arg(w->parts().view->zoom_widget()->value()));
        f.key("Ctrl+0");
        f.key("Ctrl++");
        QCOMPARE(status->zoom_label()->text(), QStringLiteral("110 %"));
        // At 110 % the image point lies at 135.3, 49.5 from the image's corner, between widget
        // pixels, yet the label must give the whole image coordinates.
        f.send_mouse(QEvent::MouseMove, f.exact_widget_point(QPointF(123, 45)), Qt::NoButton, Qt::NoButton);
        QCOMPARE(status->position_label()->text(), QStringLiteral("X: 123; Y: 45"));
        // A message takes the left of the bar; the fields stay.
        w->status(QStringLiteral("Something long enough to fill much of the status bar, and more"));
        WindowFixture::settle();
        // QStatusBar hides its ordinary widgets while a temporary message shows and keeps the
        // permanent ones, so the fields have to behave like the latter.
        QVERIFY(status->isVisible());
        w->close_file();
        QCOMPARE(status->size_label()->text(), QString());
        QCOMPARE(status->position_label()->text(), QString());
    }

    void brightness_reads_as_a_change_from_the_original()
    {
        WindowFixture f;
        MainWindow* w = f.open(f.make_image("a.png"));
        LightWidget* light = w->parts().view->light_widget();
        QCOMPARE(light->text(), QStringLiteral("0 %"));
        f.key("Ctrl+Shift+Up");
        f.key("Ctrl+Shift+Up");
        // Two steps of 10 above the original. The text is the value less 50, as the last two
        // checks show: a value of 40 reads as -10 %.
        QCOMPARE(light->text(), QStringLiteral("+20 %"));
        // Back to the original before the step down; without this reset the text would end at +10
        // %.
        f.key("Ctrl+Shift+B");
        f.key("Ctrl+Shift+Down");
        QCOMPARE(light->text(), QStringLiteral("-10 %"));
        QCOMPARE(light->value(), 40);
    }

    void messages_about_an_image_go_with_it()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3, QSize(400, 300));
        // The first image gets a valid annotation file with its own base name, the second a broken
        // one, and the third none.
        write_voc(QFileInfo(images.at(0)).path() + "/" + QFileInfo(images.at(0)).completeBaseName() + ".xml",
                  images.at(0), {{"dog", QRect(50, 50, 200, 150)}});
        f.write_file("imgs/" + QFileInfo(images.at(1)).completeBaseName() + ".xml", "<annotation><broken");
        MainWindow* w = f.open_folder(f.path("imgs"));
        // The broken file must still be broken when the test returns to it, so nothing may be
        // saved on the way between images.
        w->actions().auto_saving->setChecked(false);
        Canvas* canvas = w->parts().canvas;
        QCOMPARE(w->file_path(), images.at(0));

        // The hover text of a box, shown when the mouse comes onto the canvas.
        f.send_mouse(QEvent::MouseMove, f.to_widget(QPointF(150, 120)), Qt::NoButton, Qt::NoButton);
        QEvent enter(QEvent::Enter);
        QEvent leave(QEvent::Leave);
        // Leave goes before enter, so that the canvas sees the mouse arrive anew and shows its
        // hover text again.
        QApplication::sendEvent(canvas, &leave);
        QApplication::sendEvent(canvas, &enter);
        QCOMPARE(f.status_text(), QStringLiteral("Click & drag to move shape 'dog'"));
        f.key("d");
        QCOMPARE(w->file_path(), images.at(1));
        QVERIFY2(f.status_text().startsWith("Could not read"), qPrintable(f.status_text()));
        // The mouse has not moved since the first image; coming onto the canvas again must not
        // bring back the text of a box that is gone.
        QApplication::sendEvent(canvas, &leave);
        QApplication::sendEvent(canvas, &enter);
        QVERIFY2(!f.status_text().contains("dog"), qPrintable(f.status_text()));

        // A load warning goes when its image does.
        f.key("d");
        // Returning to the second image reads its broken file again and so raises the warning
        // afresh, ready for the close below.
        f.key("a");
        QCOMPARE(w->file_path(), images.at(1));
        const QString warning = f.status_text();
        QVERIFY2(warning.startsWith("Could not read"), qPrintable(warning));
        w->close_file();
        QCOMPARE(f.status_text(), QString());

        // A message about the folder or the program stays.
        QVERIFY(w->load_file(images.at(2)));
        // Set on the bar directly, not by loading an image. Closing the file must leave it alone,
        // so close_file cannot simply clear whatever message is showing.
        w->statusBar()->showMessage(QStringLiteral("Images folder synced"));
        w->close_file();
        QCOMPARE(f.status_text(), QStringLiteral("Images folder synced"));
    }
};

BW_TEST_MAIN(TestViewBehaviour)
#include "test_view_behaviour.moc"

/*
 * Drives a real main window through its actions, shortcuts, resizes and view requests, then reads
 * the outcome back from the zoom and brightness widgets, the canvas scale, pan and overlay colour,
 * and the checked state of the actions. Each test builds its own WindowFixture, so no zoom,
 * brightness or window size carries over between them. Where a check depends on the layout, the
 * window is resized and settled first, since a fit is computed from the size the scroll area has
 * at that moment.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "canvas/canvas.h"
#include "ui/spin_widgets.h"

#include <QAction>
#include <QCursor>
#include <QScrollArea>

// Zoom, the fit modes and brightness.
class TestMainWindowView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this slot with fit_factors by the _data suffix and runs that test once per
    // row, with a fresh window each time.
    void fit_factors_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<bool>("width_only");
        QTest::addColumn<int>("zoom");
        // The tighter side decides and the percentage is cut, not rounded: 502 / 800 is 62.75 %
        // and 302 / 400 is 75.5 %, so 62.
        QTest::newRow("wide image") << QSize(502, 302) << QSize(800, 400) << false << 62;
        QTest::newRow("square image") << QSize(502, 302) << QSize(600, 600) << false << 50;
        // Dividing the whole area width by the image width gives 29.2 %, so a fit that leaves no
        // margin would miss the 28 expected here.
        QTest::newRow("fit width") << QSize(292, 302) << QSize(1000, 300) << true << 28;
        // About 2.5 % would fit, but the zoom does not go below 10.
        QTest::newRow("tiny factor") << QSize(102, 102) << QSize(4000, 4000) << false << 10;
    }

    void fit_factors()
    {
        QFETCH(QSize, area);
        QFETCH(QSize, image);
        QFETCH(bool, width_only);
        QFETCH(int, zoom);
        WindowFixture f;
        MainWindow* w = f.open(f.make_image("a.png", image));
        // The window sized around the area: a fit follows the area as the window lays it out.
        w->parts().dock->hide();
        w->parts().file_dock->hide();
        // One resize may not land exactly, because the layout decides the scroll area's share, so
        // the remaining difference is applied again, at most four times. The comparison after the
        // loop stops the test if the size was not reached.
        for (int i = 0; i < 4 && w->parts().scroll_area->size() != area; ++i) {
            w->resize(w->size() + area - w->parts().scroll_area->size());
            WindowFixture::settle();
        }
        QCOMPARE(w->parts().scroll_area->size(), area);
        if (width_only)
            f.trigger(w->actions().fitWidth);
        else
            f.trigger(w->actions().fitWindow);
        QCOMPARE(w->parts().view->zoom_widget()->value(), zoom);
        // The canvas takes the whole percentage shown in the widget, 0.62 for the first row, not
        // the exact ratio.
        QCOMPARE(w->parts().canvas->scale(), zoom / 100.0);
    }

    void image_loaded_before_the_window_shows_is_fitted_to_the_shown_window()
    {
        // The start-up load runs inside the start-up dialogs, before the window is shown.
        WindowFixture f;
        const QString image = f.make_image("a.png", QSize(640, 480));
        // Built directly instead of through open() so that the window can be checked with its
        // image loaded but before show().
        f.window = std::make_unique<MainWindow>(image, QString(), QString(), f.dialogs);
        MainWindow* w = f.window.get();
        w->resize(1000, 800);
        WindowFixture::settle();
        QCOMPARE(w->file_path(), image);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        WindowFixture::settle();
        QVERIFY(w->parts().view->zoom_widget()->value() > 50);
        // The widget holds whole percents, hence the cut to int. Equality means the zoom was
        // fitted to the layout as it is now, not to the one before showing.
        QCOMPARE(w->parts().view->zoom_widget()->value(), int(100 * w->parts().view->scale_fit_window()));
    }

    void every_image_opens_fitted_and_modes_switch()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2, QSize(1920, 1080));
        MainWindow* w = f.open_folder(f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        const int fitted = w->parts().view->zoom_widget()->value();
        QVERIFY(fitted < 100);
        f.key("Ctrl++");
        QCOMPARE(w->parts().view->zoom_widget()->value(), fitted + 10);
        QCOMPARE(w->parts().view->zoom_mode(), ViewControl::ZoomMode::Manual);
        f.key("d");
        QCOMPARE(w->parts().view->zoom_widget()->value(), fitted);
        // Opening an image fits it once without entering FitWindow: the zoom is back at the fitted
        // value while the mode stays Manual.
        QCOMPARE(w->parts().view->zoom_mode(), ViewControl::ZoomMode::Manual);
        // Fit width, then fit window: only one stays checked.
        f.key("Ctrl+Shift+F");
        QVERIFY(w->actions().fitWidth->isChecked());
        f.key("Ctrl+F");
        QVERIFY(w->actions().fitWindow->isChecked());
        QVERIFY(!w->actions().fitWidth->isChecked());
        QCOMPARE(w->parts().view->zoom_mode(), ViewControl::ZoomMode::FitWindow);
        // A resize re-fits in a fit mode.
        w->resize(w->width() + 200, w->height());
        WindowFixture::settle();
        // Only the width grew, so the zoom rises only because width is the limiting side of this
        // 1920x1080 image.
        QVERIFY(w->parts().view->zoom_widget()->value() > fitted);
        // Fitting again fits again: no way back to 100 %.
        const int refitted = w->parts().view->zoom_widget()->value();
        f.key("Ctrl+F");
        QCOMPARE(w->parts().view->zoom_widget()->value(), refitted);
        QCOMPARE(w->parts().view->zoom_mode(), ViewControl::ZoomMode::FitWindow);
        QVERIFY(w->actions().fitWindow->isChecked());
        // In manual mode a resize does not re-fit.
        f.key("Ctrl+0");
        QCOMPARE(w->parts().view->zoom_mode(), ViewControl::ZoomMode::Manual);
        w->resize(w->width() - 200, w->height());
        WindowFixture::settle();
        QCOMPARE(w->parts().view->zoom_widget()->value(), 100);
    }

    void wheel_zoom_keeps_the_point_under_the_cursor()
    {
        WindowFixture f;
        MainWindow* w = f.open(f.make_image("a.png", QSize(400, 300)));
        w->parts().view->set_zoom(100);
        WindowFixture::settle();
        const QPointF anchor = f.to_widget(QPointF(200, 150));
        QCursor::setPos(w->parts().canvas->mapToGlobal(anchor.toPoint()));
        // Read back from the cursor rather than taken from anchor, since toPoint() rounds to whole
        // pixels. zoom_request gets no position, so the cursor has to be in place before the call.
        const QPointF before = w->parts().canvas->transform_pos(w->parts().canvas->mapFromGlobal(QCursor::pos()));
        w->parts().view->zoom_request(120);
        QCOMPARE(w->parts().view->zoom_widget()->value(), 110);
        const QPointF after = w->parts().canvas->transform_pos(w->parts().canvas->mapFromGlobal(QCursor::pos()));
        QVERIFY2(qAbs(after.x() - before.x()) < 1e-6 && qAbs(after.y() - before.y()) < 1e-6,
                 qPrintable(QString("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
        w->parts().view->zoom_request(60);
        QCOMPARE(w->parts().view->zoom_widget()->value(), 110);
        // Steps are delta / 120 rounded down, ten points each: 60 gives 0 and leaves 110, while
        // -60 gives -1 and goes to 100. Truncating towards zero would leave 110 here too.
        w->parts().view->zoom_request(-60);
        QCOMPARE(w->parts().view->zoom_widget()->value(), 100);
        w->parts().view->zoom_request(240);
        QCOMPARE(w->parts().view->zoom_widget()->value(), 120);
        w->parts().view->set_zoom(1000);
        const QPointF pan = w->parts().canvas->pan_offset();
        w->parts().view->zoom_request(120);
        QCOMPARE(w->parts().view->zoom_widget()->value(), 1000);
        // At the upper limit the scale does not change, so the pan must not be shifted to hold the
        // cursor point either.
        QCOMPARE(w->parts().canvas->pan_offset(), pan);
    }

    void brightness()
    {
        WindowFixture f;
        MainWindow* w = f.open(f.make_image("a.png"));
        QVERIFY(!w->parts().canvas->overlay_color().isValid());
        w->parts().view->light_request(120);
        QCOMPARE(w->parts().view->light_widget()->value(), 55);
        QVERIFY(!w->actions().lightOrg->isChecked());
        // The grey level is 255 times the brightness, cut to an integer: 255 * 0.55 = 140.25.
        QCOMPARE(w->parts().canvas->overlay_color(), QColor(140, 140, 140));
        w->parts().view->light_request(-60);
        // Unlike zoom, half a notch counts here: 55 - 2.5 = 52.5, kept as 52.
        QCOMPARE(w->parts().view->light_widget()->value(), 52);
        w->parts().view->set_light(100);
        w->parts().view->set_light(105);
        // 105 is past the top of the range, so the value stays at 100.
        QCOMPARE(w->parts().view->light_widget()->value(), 100);
        QVERIFY(!w->actions().lightOrg->isChecked());
        f.key("Ctrl+Shift+B");
        QCOMPARE(w->parts().view->light_widget()->value(), 50);
        QVERIFY(w->actions().lightOrg->isChecked());
        // At 50 there is no overlay at all, rather than a mid-grey one.
        QVERIFY(!w->parts().canvas->overlay_color().isValid());
        // Brightness carries over to the next image.
        f.key("Ctrl+Shift+Down");
        QCOMPARE(w->parts().view->light_widget()->value(), 40);
        QVERIFY(w->load_file(f.make_image("b.png")));
        QCOMPARE(w->parts().view->light_widget()->value(), 40);
        QCOMPARE(w->parts().canvas->overlay_color(), QColor(102, 102, 102));
    }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code is included
// after it.
BW_TEST_MAIN(TestMainWindowView)
#include "test_main_window_view.moc"

#include "support/file_helpers.h"
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/image_prefetcher.h"
#include "app/image_walker.h"
#include "app/main_window.h"
#include "app/reduced_decode.h"
#include "app/view_control.h"
#include "canvas/canvas.h"
#include "workspace/annotation_store.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include <condition_variable>
#include <mutex>

namespace {

// A picture whose quarters differ, so that a wrong orientation or crop shows.
QImage quartered(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

// Writes a JPEG of `size`; with `orientation` (the EXIF value, 6: turn 90 degrees
// clockwise to show) an EXIF block that says so goes right after the start marker.
QString write_jpeg(const QString& path, const QSize& size, int orientation = 0)
{
    const QByteArray bytes = bw_test::jpeg(quartered(size), orientation);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// The window's view made a known size, so that a 3000x2000 picture fitted into it is
// reduced by 4 (it would need more than a quarter of its pixels only in a view over 735
// pixels wide and 490 high).
void size_view(MainWindow* w)
{
    QWidget* viewport = w->parts().scroll_area->viewport();
    w->resize(w->size() + QSize(600, 400) - viewport->size());
    WindowFixture::settle();
}

} // namespace

// A JPEG much larger than the view shows reduced at once and in full soon after; boxes,
// coordinates, sizes and saved files refer to its own pixels throughout.
class TestReducedDecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reduction_by_view_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<int>("factor");
        QTest::newRow("24 MP in full HD needs half") << QSize(6000, 4000) << QSizeF(1920, 1080) << 2;
        QTest::newRow("24 MP in a small view") << QSize(6000, 4000) << QSizeF(700, 500) << 8;
        QTest::newRow("just covered by a quarter") << QSize(3000, 2000) << QSizeF(600, 400) << 4;
        QTest::newRow("a quarter a hair short") << QSize(3000, 2000) << QSizeF(740, 495) << 2;
        QTest::newRow("portrait against a wide view") << QSize(2000, 3000) << QSizeF(1200, 400) << 4;
        QTest::newRow("smaller than the view") << QSize(800, 600) << QSizeF(1920, 1080) << 1;
        QTest::newRow("half would not cover") << QSize(2000, 1500) << QSizeF(1800, 1000) << 1;
        QTest::newRow("view unknown") << QSize(6000, 4000) << QSizeF() << 1;
    }

    void reduction_by_view()
    {
        QFETCH(QSize, image);
        QFETCH(QSizeF, view);
        QFETCH(int, factor);
        QCOMPARE(reduction_factor(image, view), factor);
    }

    // Only JPEGs larger than the view are reduced; the reduced picture has the stored
    // orientation applied and its sides in proportion to the image's.
    // A neighbour's reduced picture is kept at the view's size when that saves memory.
    void shrinking_to_the_view_data()
    {
        QTest::addColumn<QSize>("reduced");
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<QSize>("kept");
        QTest::newRow("24 MP halved for full HD")
            << QSize(3000, 2000) << QSize(6000, 4000) << QSizeF(1920, 1080) << QSize(1653, 1102);
        QTest::newRow("a quarter for a small view")
            << QSize(750, 500) << QSize(3000, 2000) << QSizeF(600, 400) << QSize(612, 408);
        QTest::newRow("portrait") << QSize(500, 750) << QSize(2000, 3000) << QSizeF(600, 400) << QSize(272, 408);
        QTest::newRow("too little saved")
            << QSize(1500, 1000) << QSize(3000, 2000) << QSizeF(1400, 900) << QSize(1500, 1000);
        QTest::newRow("view unknown") << QSize(750, 500) << QSize(3000, 2000) << QSizeF() << QSize(750, 500);
    }

    void shrinking_to_the_view()
    {
        QFETCH(QSize, reduced);
        QFETCH(QSize, full);
        QFETCH(QSizeF, view);
        QFETCH(QSize, kept);
        QImage picture(reduced, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        const QImage shrunk = shrunk_to_view(picture, full, view);
        QCOMPARE(shrunk.size(), kept);
        QCOMPARE(shrunk.pixelColor(kept.width() / 2, kept.height() / 2), QColor(Qt::darkGreen));
        // Still at least a picture pixel for every screen pixel of the fitted view.
        if (!view.isEmpty())
            QVERIFY(kept.width() >=
                    full.width() * std::min(view.width() / full.width(), view.height() / full.height()));
    }

    void which_files_are_reduced_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("full");    // stored orientation applied
        QTest::addColumn<QSize>("reduced"); // empty: decoded in full
        QTest::newRow("large JPEG") << "a.jpg" << QSize(3000, 2000) << 0 << QSize(3000, 2000) << QSize(750, 500);
        QTest::newRow("sides not divisible")
            << "b.jpg" << QSize(3001, 2003) << 0 << QSize(3001, 2003) << QSize(750, 500);
        QTest::newRow("turned by EXIF") << "c.jpg" << QSize(3000, 2000) << 6 << QSize(2000, 3000) << QSize(500, 750);
        QTest::newRow("small JPEG") << "d.jpg" << QSize(500, 300) << 0 << QSize(500, 300) << QSize();
        QTest::newRow("large PNG") << "e.png" << QSize(3000, 2000) << 0 << QSize(3000, 2000) << QSize();
    }

    void which_files_are_reduced()
    {
        QFETCH(QString, name);
        QFETCH(QSize, stored);
        QFETCH(int, orientation);
        QFETCH(QSize, full);
        QFETCH(QSize, reduced);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (name.endsWith(".png"))
            QVERIFY(quartered(stored).save(path));
        else
            QVERIFY(!write_jpeg(path, stored, orientation).isEmpty());
        const QSizeF view(600, 400);
        QCOMPARE(worth_reducing(path, view), !reduced.isEmpty());
        const ReducedPicture picture = decode_reduced(path, view);
        QCOMPARE(picture.image.size(), reduced.isEmpty() ? QSize(0, 0) : reduced);
        if (reduced.isEmpty())
            return;
        QCOMPARE(picture.full_size, full);
        // The top-left quarter as shown is red however the file stores it: turned by 90
        // degrees clockwise, the stored bottom-left (blue) comes up there.
        const QColor top_left = picture.image.pixelColor(reduced.width() / 4, reduced.height() / 4);
        const QColor expected = orientation == 6 ? QColor(Qt::blue) : QColor(Qt::red);
        QVERIFY2(qAbs(top_left.red() - expected.red()) < 40 && qAbs(top_left.blue() - expected.blue()) < 40,
                 qPrintable(top_left.name()));
    }

    // The prefetcher decodes both neighbours reduced before either in full, so that a step
    // either way shows a picture at once even while a full decode is under way.
    void neighbours_are_reduced_before_either_is_decoded_in_full()
    {
        QTemporaryDir dir;
        const QString shown = write_jpeg(dir.filePath("b.jpg"), QSize(3000, 2000));
        const QString next = write_jpeg(dir.filePath("c.jpg"), QSize(3000, 2000));
        const QString prev = write_jpeg(dir.filePath("a.jpg"), QSize(3000, 2000));
        std::mutex mutex;
        std::condition_variable cv;
        QStringList entered;
        bool open = false;
        // Full decodes wait at a gate until the test opens it.
        ImagePrefetcher prefetcher([&](const QString& path) {
            std::unique_lock<std::mutex> lock(mutex);
            entered.append(path);
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
            return ImagePrefetcher::decode_file(path);
        });
        prefetcher.set_settle_time(0);
        prefetcher.set_view_size(QSizeF(600, 400));
        QStringList ready;
        prefetcher.set_full_ready([&](const QString& path) {
            std::unique_lock<std::mutex> lock(mutex);
            ready.append(path);
        });
        prefetcher.prefetch(shown, ImagePrefetcher::decode_file(shown), {next, prev});
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !entered.isEmpty(); }));
            QCOMPARE(entered, QStringList{next});
        }
        // Going back while the next image's full decode is held up: the previous one is
        // there, reduced, with its own size.
        const ImagePrefetcher::Picture back = prefetcher.take_picture(prev, {shown});
        QVERIFY(back.reduced());
        QCOMPARE(back.image.size(), QSize(612, 408)); // decoded at a quarter, then shrunk to the view
        QCOMPARE(back.full_size, QSize(3000, 2000));
        QVERIFY(prefetcher.take(prev, {shown}).isNull()); // the full one is not held
        // Asked for first, the shown image's full decode goes before everything queued.
        prefetcher.decode_full_first(prev);
        {
            std::unique_lock<std::mutex> lock(mutex);
            open = true;
            cv.notify_all();
        }
        const QImage full = prefetcher.full_image(prev, true);
        QCOMPARE(full.size(), QSize(3000, 2000));
        QVERIFY(prefetcher.wait_for_idle(20000));
        std::unique_lock<std::mutex> lock(mutex);
        QCOMPARE(entered.mid(0, 2), (QStringList{next, prev}));
        QVERIFY(ready.contains(prev));
        QVERIFY(!ready.contains(next)); // let go of: no longer a neighbour
    }

    // Stepping on, the image just left keeps only its reduced picture (two large images in
    // memory rather than three), and its full one is not decoded again while it stays
    // behind; stepping back shows the reduced picture at once and brings the full one.
    void the_image_left_behind_keeps_its_reduced_picture()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
            paths.append(write_jpeg(dir.filePath(name), QSize(3000, 2000)));
        QVERIFY(!paths.contains(QString()));
        const QString &a = paths[0], &b = paths[1], &c = paths[2], &d = paths[3];
        ImagePrefetcher prefetcher;
        prefetcher.set_settle_time(0);
        prefetcher.set_view_size(QSizeF(600, 400));
        // Shows `path` as the window does, with its neighbours, and waits for the decodes.
        const auto show = [&prefetcher](const QString& path, const QStringList& neighbours) {
            ImagePrefetcher::Picture picture = prefetcher.take_picture(path, neighbours);
            if (picture.image.isNull())
                picture.image = prefetcher.decode_now(path);
            prefetcher.prefetch(path, picture.image, neighbours, picture.full_size, picture.preview);
            return prefetcher.wait_for_idle(20000) ? picture : ImagePrefetcher::Picture();
        };
        show(a, {b});
        const ImagePrefetcher::Picture at_b = show(b, {c, a});
        QCOMPARE(at_b.image.size(), QSize(3000, 2000)); // decoded ahead, in full
        QCOMPARE(at_b.preview.size(), QSize(612, 408)); // with its reduced picture
        // a was shown from a full decode alone: with no reduced picture to keep, it stays.
        QCOMPARE(prefetcher.full_image(a, false).size(), QSize(3000, 2000));

        show(c, {d, b});
        QVERIFY(prefetcher.held_paths().contains(b));
        QVERIFY(prefetcher.full_image(b, false).isNull());
        QCOMPARE(prefetcher.full_image(d, false).size(), QSize(3000, 2000));

        // Back to b: its reduced picture at once, its full one when asked for.
        const ImagePrefetcher::Picture back = prefetcher.take_picture(b, {c, a});
        QVERIFY(back.reduced());
        QCOMPARE(back.full_size, QSize(3000, 2000));
        prefetcher.decode_full_first(b);
        QCOMPARE(prefetcher.full_image(b, true).size(), QSize(3000, 2000));
    }

    // Stepped away from while its full decode is still running, an image keeps only its
    // reduced picture when that decode ends.
    void an_image_left_during_its_full_decode_keeps_its_reduced_picture()
    {
        QTemporaryDir dir;
        const QString b = write_jpeg(dir.filePath("b.jpg"), QSize(3000, 2000));
        const QString c = write_jpeg(dir.filePath("c.jpg"), QSize(3000, 2000));
        QVERIFY(!b.isEmpty() && !c.isEmpty());
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false, open = false;
        ImagePrefetcher prefetcher([&](const QString& path) {
            std::unique_lock<std::mutex> lock(mutex);
            if (path == b) {
                entered = true;
                cv.notify_all();
                cv.wait(lock, [&] { return open; });
            }
            return ImagePrefetcher::decode_file(path);
        });
        prefetcher.set_settle_time(0);
        prefetcher.set_view_size(QSizeF(600, 400));
        // b shown as the window shows a large JPEG not decoded ahead.
        QVERIFY(prefetcher.take_picture(b, {c}).image.isNull());
        prefetcher.decode_full_first(b);
        const ImagePrefetcher::Picture reduced = prefetcher.decode_reduced_now(b);
        QVERIFY(reduced.reduced());
        prefetcher.prefetch(b, reduced.image, {c}, reduced.full_size);
        {
            std::unique_lock<std::mutex> lock(mutex);
            QVERIFY(cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
        }
        // On to c while b's full decode is held up, then it ends.
        prefetcher.take_picture(c, {b});
        {
            std::unique_lock<std::mutex> lock(mutex);
            open = true;
            cv.notify_all();
        }
        prefetcher.prefetch(c, ImagePrefetcher::decode_file(c), {b});
        QVERIFY(prefetcher.wait_for_idle(20000));
        QVERIFY(prefetcher.held_paths().contains(b));
        QVERIFY(prefetcher.full_image(b, false).isNull());
        QVERIFY(prefetcher.take_picture(b, {c}).reduced());
    }

    // In the window: reduced at once, full after the background decode, the view and the
    // image size unchanged by the swap; a box drawn meanwhile is in full-size pixels and
    // is saved so.
    void large_jpeg_shows_reduced_then_full()
    {
        WindowFixture f;
        f.make_image("imgs/a.png");
        const QString big = write_jpeg(f.path("imgs/b.jpg"), QSize(3000, 2000));
        QVERIFY(!big.isEmpty());
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        size_view(w);
        Canvas* canvas = w->parts().canvas;
        QVERIFY(!canvas->shows_reduced_picture()); // a small PNG

        w->parts().walker->open_next_image();
        QCOMPARE(w->file_path(), big);
        QVERIFY(canvas->shows_reduced_picture());
        QCOMPARE(canvas->pixmap().size(), QSize(750, 500));
        QCOMPARE(canvas->image_size(), QSize(3000, 2000));
        QCOMPARE(w->workspace().store().image_size(), QSize(3000, 2000));
        // Fitted as the full image would be: 600 / 3000.
        QCOMPARE(canvas->scale(), 0.2);

        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(1000, 500), QPointF(2500, 1800)));
        QCOMPARE(f.boxes(), QStringList{"cat 1000,500 1500x1300"});
        const QPointF pan(-40, 30);
        canvas->set_pan_offset(pan);

        QTRY_VERIFY_WITH_TIMEOUT(!canvas->shows_reduced_picture(), 20000);
        QCOMPARE(canvas->pixmap().size(), QSize(3000, 2000));
        QCOMPARE(canvas->image_size(), QSize(3000, 2000));
        QCOMPARE(canvas->scale(), 0.2);
        QCOMPARE(canvas->pan_offset(), pan);
        QCOMPARE(f.boxes(), QStringList{"cat 1000,500 1500x1300"});

        f.key("Ctrl+S");
        const QString saved = f.path("ann/b.xml");
        QCOMPARE(read_voc(saved), QStringList{"cat 1000,500 1500x1300"});
        QFile xml(saved);
        QVERIFY(xml.open(QIODevice::ReadOnly));
        const QByteArray text = xml.readAll();
        QVERIFY2(text.contains("<width>3000</width>") && text.contains("<height>2000</height>"), text.constData());
        QVERIFY(f.dialogs->all_answered());
    }

    // Zooming in beyond what the reduced picture resolves brings the full one first,
    // whether or not its background decode is done.
    void zoom_beyond_the_reduced_picture_shows_the_full_one()
    {
        WindowFixture f;
        f.make_image("imgs/a.png");
        const QString big = write_jpeg(f.path("imgs/b.jpg"), QSize(3000, 2000), 6);
        QVERIFY(!big.isEmpty());
        MainWindow* w = f.open(f.path("imgs"));
        size_view(w);
        Canvas* canvas = w->parts().canvas;
        w->parts().walker->open_next_image();
        QCOMPARE(w->file_path(), big);
        QVERIFY(canvas->shows_reduced_picture());
        QCOMPARE(canvas->pixmap().size(), QSize(500, 750));
        QCOMPARE(canvas->image_size(), QSize(2000, 3000));
        // 25 % is what a quarter resolves: still reduced.
        w->parts().view->set_zoom(25);
        QVERIFY(canvas->shows_reduced_picture());
        w->parts().view->set_zoom(26);
        QVERIFY(!canvas->shows_reduced_picture());
        QCOMPARE(canvas->pixmap().size(), QSize(2000, 3000));
        QCOMPARE(canvas->image_size(), QSize(2000, 3000));
        QCOMPARE(canvas->scale(), 0.26);
    }

    // Stepping back and forth at once, before any background decode is done, and then
    // waiting: each image shows at its own size and ends up in full.
    void stepping_both_ways_ends_in_full_pictures()
    {
        WindowFixture f;
        QDir().mkpath(f.path("imgs"));
        const QStringList paths = {write_jpeg(f.path("imgs/a.jpg"), QSize(3000, 2000)),
                                   write_jpeg(f.path("imgs/b.jpg"), QSize(2000, 3000)),
                                   write_jpeg(f.path("imgs/c.jpg"), QSize(3000, 2000), 6)};
        QVERIFY(!paths.contains(QString()));
        MainWindow* w = f.open(f.path("imgs"));
        size_view(w);
        Canvas* canvas = w->parts().canvas;
        const QList<int> rows = {0, 1, 2, 1, 0, 1};
        for (int row : rows) {
            if (row != w->workspace().dataset().current()) {
                if (row > w->workspace().dataset().current())
                    w->parts().walker->open_next_image();
                else
                    w->parts().walker->open_prev_image();
            }
            QCOMPARE(w->file_path(), paths.at(row));
            QCOMPARE(canvas->image_size(), row == 0 ? QSize(3000, 2000) : QSize(2000, 3000));
            QCOMPARE(w->workspace().store().image_size(), canvas->image_size());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->shows_reduced_picture(), 20000);
        QCOMPARE(canvas->pixmap().size(), QSize(2000, 3000));
        QCOMPARE(w->workspace().store().image().size(), QSize(2000, 3000));
    }
};

BW_TEST_MAIN(TestReducedDecode)
#include "test_reduced_decode.moc"

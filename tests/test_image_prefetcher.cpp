#include "support/test_main.h"

#include "app/image_prefetcher.h"
#include "app/main_window.h"
#include "canvas/canvas.h"
#include "support/window_fixture.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

namespace {

// A small image whose colour and size say which file it came from.
QImage picture(const QColor& colour, const QSize& size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QSet<QString> held(const ImagePrefetcher& prefetcher)
{
    const QStringList paths = prefetcher.held_paths();
    return QSet<QString>(paths.begin(), paths.end());
}

QColor colour_of(const QImage& image)
{
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

// Writes `image` as PNG to a temporary name and renames it over `path`, the way editors
// and downloads replace a file.
void replace_file(const QString& path, const QImage& image)
{
    const QString temporary = path + QStringLiteral(".part.png");
    QVERIFY(image.save(temporary, "PNG"));
    QFile::remove(path);
    QVERIFY(QFile::rename(temporary, path));
}

// A decoder that stops at a gate: it signals `started` and waits for `go_on` before it
// returns, decoding the file before the gate or after it.
struct GatedDecoder {
    enum class Decode { before_gate, after_gate };
    std::shared_ptr<QSemaphore> started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> go_on = std::make_shared<QSemaphore>();

    ImagePrefetcher::Decoder decoder(Decode when) const
    {
        return [started = started, go_on = go_on, when](const QString& path) {
            QImage image;
            if (when == Decode::before_gate)
                image = ImagePrefetcher::decode_file(path);
            started->release();
            go_on->acquire();
            return when == Decode::before_gate ? image : ImagePrefetcher::decode_file(path);
        };
    }
};

} // namespace

class TestImagePrefetcher : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString a_, b_, c_, d_;

    // Counts the decodes and the threads they ran on.
    struct CountingDecoder {
        std::shared_ptr<QAtomicInt> calls = std::make_shared<QAtomicInt>(0);
        std::shared_ptr<QAtomicInt> on_gui_thread = std::make_shared<QAtomicInt>(0);
        ImagePrefetcher::Decoder decoder()
        {
            auto count = calls;
            auto gui = on_gui_thread;
            QThread* main_thread = QThread::currentThread();
            return [count, gui, main_thread](const QString& path) {
                count->ref();
                if (QThread::currentThread() == main_thread)
                    gui->ref();
                return ImagePrefetcher::decode_file(path);
            };
        }
    };

    // `count` JPEGs of one size with distinct pictures and a text each; picture 0 also
    // carries a text of its own.
    QStringList make_jpegs(int count, const QSize& size)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            QImage image(size, QImage::Format_RGB32);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    image.setPixel(x, y, qRgb((x * 7 + i * 50) & 255, (y * 5 + i * 30) & 255, (x + y + i * 90) & 255));
            image.setText(QStringLiteral("Description"), QStringLiteral("picture %1").arg(i));
            if (i == 0)
                image.setText(QStringLiteral("Only0"), QStringLiteral("yes"));
            const QString path = dir_.filePath(QStringLiteral("photo%1.jpg").arg(i));
            if (!image.save(path, "JPEG", 90))
                return {};
            paths.append(path);
        }
        return paths;
    }

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        a_ = dir_.filePath(QStringLiteral("a.png"));
        b_ = dir_.filePath(QStringLiteral("b.png"));
        c_ = dir_.filePath(QStringLiteral("c.png"));
        d_ = dir_.filePath(QStringLiteral("d.png"));
        QVERIFY(picture(Qt::red).save(a_));
        QVERIFY(picture(Qt::green).save(b_));
        QVERIFY(picture(Qt::blue).save(c_));
        QVERIFY(picture(Qt::yellow).save(d_));
    }

    void neighbours_are_decoded_in_the_background_and_handed_out()
    {
        CountingDecoder counting;
        ImagePrefetcher prefetcher(counting.decoder());
        prefetcher.set_settle_time(0);
        const QImage shown = ImagePrefetcher::decode_file(b_);
        prefetcher.prefetch(b_, shown, {c_, a_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(counting.calls->loadAcquire(), 2);
        QCOMPARE(counting.on_gui_thread->loadAcquire(), 0);
        QCOMPARE(held(prefetcher), (QSet<QString>{a_, b_, c_}));

        const QImage next = prefetcher.take(c_, {b_, d_});
        QCOMPARE(colour_of(next), QColor(Qt::blue));
        QCOMPARE(next.size(), QSize(40, 30));
        // Going back finds the image that was on show without decoding it again.
        const QImage back = prefetcher.take(b_, {a_, c_});
        QCOMPARE(colour_of(back), QColor(Qt::green));
        QCOMPARE(counting.calls->loadAcquire(), 2);
    }

    void only_the_shown_image_and_its_neighbours_are_kept()
    {
        ImagePrefetcher prefetcher;
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(b_, ImagePrefetcher::decode_file(b_), {c_, a_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(prefetcher.held_paths().size(), 3);

        // Moving on to c: a is no longer a neighbour and goes before c is even shown.
        QVERIFY(!prefetcher.take(c_, {d_, b_}).isNull());
        QVERIFY(!prefetcher.held_paths().contains(a_));
        prefetcher.prefetch(c_, ImagePrefetcher::decode_file(c_), {d_, b_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(held(prefetcher), (QSet<QString>{b_, c_, d_}));

        // A jump far away drops everything that is not near the new image.
        QVERIFY(prefetcher.take(a_, {}).isNull());
        QCOMPARE(prefetcher.held_paths(), QStringList());

        prefetcher.prefetch(a_, ImagePrefetcher::decode_file(a_), {b_});
        prefetcher.clear();
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(prefetcher.held_paths(), QStringList());
    }

    void an_image_not_prefetched_is_left_to_the_caller()
    {
        ImagePrefetcher prefetcher;
        prefetcher.set_settle_time(0);
        QVERIFY(prefetcher.take(c_, {d_}).isNull());
        QVERIFY(prefetcher.take(QString(), {}).isNull());
    }

    void a_file_replaced_after_decoding_is_decoded_again()
    {
        CountingDecoder counting;
        ImagePrefetcher prefetcher(counting.decoder());
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(a_, ImagePrefetcher::decode_file(a_), {b_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QVERIFY(prefetcher.held_paths().contains(b_));

        // Same size, same format, other content: only the file's identity tells.
        replace_file(b_, picture(Qt::magenta));
        QVERIFY(prefetcher.take(b_, {a_, c_}).isNull());
        QVERIFY(!prefetcher.held_paths().contains(b_));

        // Asked again, the new content is decoded and handed out, never the old one.
        prefetcher.prefetch(a_, QImage(), {b_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(colour_of(prefetcher.take(b_, {a_})), QColor(Qt::magenta));
        QCOMPARE(counting.calls->loadAcquire(), 2);
    }

    void a_file_rewritten_in_place_is_decoded_again()
    {
        ImagePrefetcher prefetcher;
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(a_, QImage(), {b_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QVERIFY(prefetcher.held_paths().contains(b_));

        // Let the file system's clock move on, then rewrite the same file (same inode).
        QThread::msleep(50);
        QFile file(b_);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(picture(Qt::cyan, QSize(41, 30)).save(&file, "PNG"));
        file.close();
        QVERIFY(prefetcher.take(b_, {a_}).isNull());
    }

    void a_file_changed_a_moment_ago_is_not_trusted()
    {
        // With the default settle time, freshly written files (all of them here) are
        // neither kept as the shown image nor decoded ahead: a rewrite within the file
        // system's time resolution could otherwise go unnoticed.
        CountingDecoder counting;
        ImagePrefetcher prefetcher(counting.decoder());
        replace_file(b_, picture(Qt::darkGreen));
        prefetcher.prefetch(b_, ImagePrefetcher::decode_file(b_), {c_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(counting.calls->loadAcquire(), 0);
        QVERIFY(!prefetcher.held_paths().contains(c_));
        QVERIFY(prefetcher.take(b_, {c_}).isNull());
        QVERIFY(prefetcher.take(c_, {b_}).isNull());
        // The shown image was kept only for its memory; stepping away lets go of it.
        QVERIFY(prefetcher.take(a_, {}).isNull());
        QCOMPARE(prefetcher.held_paths(), QStringList());
    }

    void an_image_not_trusted_then_is_decoded_again_once_its_file_settled()
    {
        CountingDecoder counting;
        ImagePrefetcher prefetcher(counting.decoder());
        prefetcher.set_settle_time(200);
        replace_file(b_, picture(Qt::darkCyan));
        prefetcher.prefetch(b_, ImagePrefetcher::decode_file(b_), {});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QThread::msleep(300); // b's file is older than the settle time now

        // Moving on to c: b becomes a neighbour and is decoded afresh, not handed out as
        // the image it was when its file had just changed.
        QVERIFY(prefetcher.take(c_, {d_, b_}).isNull());
        prefetcher.prefetch(c_, ImagePrefetcher::decode_file(c_), {d_, b_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(counting.calls->loadAcquire(), 2); // d and b
        QCOMPARE(colour_of(prefetcher.take(b_, {a_, c_})), QColor(Qt::darkCyan));
        QCOMPARE(counting.calls->loadAcquire(), 2);
    }

    void vanished_files_are_not_handed_out()
    {
        ImagePrefetcher prefetcher;
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(a_, QImage(), {b_, c_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QVERIFY(QFile::remove(b_));
        QVERIFY(prefetcher.take(b_, {a_, c_}).isNull());

        // A neighbour that is already gone when its turn comes is skipped.
        const QString missing = dir_.filePath(QStringLiteral("missing.png"));
        prefetcher.prefetch(c_, QImage(), {missing, d_});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QVERIFY(!prefetcher.held_paths().contains(missing));
        QVERIFY(prefetcher.take(missing, {}).isNull());
    }

    void a_file_removed_while_being_decoded_is_not_handed_out()
    {
        // The decode of b is held until the file is gone.
        GatedDecoder gate;
        ImagePrefetcher prefetcher(gate.decoder(GatedDecoder::Decode::before_gate));
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(a_, QImage(), {b_});
        gate.started->acquire();
        QVERIFY(QFile::remove(b_));
        gate.go_on->release();
        QVERIFY(prefetcher.wait_for_idle(10000));
        QVERIFY(prefetcher.take(b_, {a_}).isNull());
    }

    void a_decode_in_progress_is_waited_for()
    {
        GatedDecoder gate;
        ImagePrefetcher prefetcher(gate.decoder(GatedDecoder::Decode::after_gate));
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(a_, QImage(), {b_});
        gate.started->acquire();
        std::thread releaser([go_on = gate.go_on] {
            QThread::msleep(100);
            go_on->release();
        });
        const QImage image = prefetcher.take(b_, {a_});
        releaser.join();
        QCOMPARE(colour_of(image), QColor(Qt::green));
    }

    void an_image_no_longer_wanted_when_decoded_is_dropped()
    {
        GatedDecoder gate;
        ImagePrefetcher prefetcher(gate.decoder(GatedDecoder::Decode::after_gate));
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(a_, QImage(), {b_, c_});
        gate.started->acquire(); // b is being decoded, c waits
        // The user jumped to d: neither b nor c is near it any more.
        QVERIFY(prefetcher.take(d_, {}).isNull());
        gate.go_on->release(10);
        QVERIFY(prefetcher.wait_for_idle(10000));
        QCOMPARE(prefetcher.held_paths(), QStringList());
    }

    void an_unreadable_file_is_left_to_the_caller()
    {
        const QString broken = dir_.filePath(QStringLiteral("broken.jpg"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a JPEG at all");
        file.close();
        ImagePrefetcher prefetcher;
        prefetcher.set_settle_time(0);
        prefetcher.prefetch(a_, QImage(), {broken});
        QVERIFY(prefetcher.wait_for_idle(10000));
        QVERIFY(prefetcher.take(broken, {}).isNull());
    }

    void destroying_with_work_queued_waits_for_the_worker()
    {
        auto started = std::make_shared<QSemaphore>();
        auto finished = std::make_shared<QAtomicInt>(0);
        auto* prefetcher = new ImagePrefetcher([started, finished](const QString& path) {
            started->release();
            QThread::msleep(20);
            const QImage image = ImagePrefetcher::decode_file(path);
            finished->ref();
            return image;
        });
        prefetcher->set_settle_time(0);
        prefetcher->prefetch(a_, QImage(), {b_, c_, d_});
        started->acquire();
        delete prefetcher; // waits for the decode in progress, drops the queued ones
        const int decoded = finished->loadAcquire();
        QCOMPARE(decoded, started->available() + 1);
        QThread::msleep(100);
        QCOMPARE(finished->loadAcquire(), decoded);
        QVERIFY(decoded < 3);
    }

    void decoding_into_memory_let_go_of_gives_the_same_picture()
    {
        const QStringList jpegs = make_jpegs(2, QSize(96, 64));
        QImage spare = ImagePrefetcher::decode_file(jpegs.at(0));
        QCOMPARE(spare.text(QStringLiteral("Description")), QStringLiteral("picture 0"));
        const uchar* memory = spare.constBits();
        const QImage decoded = ImagePrefetcher::decode_file(jpegs.at(1), std::move(spare));
        QCOMPARE(decoded.constBits(), memory);                        // the memory was reused...
        QCOMPARE(decoded, ImagePrefetcher::decode_file(jpegs.at(1))); // ...for the same picture
        // Nothing of the previous picture's metadata carries over.
        QCOMPARE(decoded.text(QStringLiteral("Description")), QStringLiteral("picture 1"));
        QVERIFY(!decoded.textKeys().contains(QStringLiteral("Only0")));
    }

    void a_picture_of_another_shape_reuses_memory_of_the_same_size()
    {
        const QStringList landscape = make_jpegs(1, QSize(96, 64));
        QImage portrait_picture(64, 96, QImage::Format_RGB32);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 64; ++x)
                portrait_picture.setPixel(x, y, qRgb(x * 3, y * 2, 200));
        const QString portrait = dir_.filePath(QStringLiteral("portrait.jpg"));
        QVERIFY(portrait_picture.save(portrait, "JPEG", 90));

        QImage spare = ImagePrefetcher::decode_file(landscape.at(0));
        const uchar* memory = spare.constBits();
        const QImage decoded = ImagePrefetcher::decode_file(portrait, std::move(spare));
        QCOMPARE(decoded.size(), QSize(64, 96));
        QCOMPARE(decoded.constBits(), memory);
        QCOMPARE(decoded, ImagePrefetcher::decode_file(portrait));

        // Memory far larger than the picture needs is not tied up by it.
        QImage large(400, 400, QImage::Format_RGB32);
        large.fill(Qt::white);
        const uchar* large_memory = large.constBits();
        const QImage small = ImagePrefetcher::decode_file(portrait, std::move(large));
        QVERIFY(small.constBits() != large_memory);
        QCOMPARE(small, ImagePrefetcher::decode_file(portrait));
    }

    void a_turned_picture_is_shown_upright_when_decoded_into_reused_memory()
    {
        const QStringList plain = make_jpegs(1, QSize(96, 64));
        QImage picture_data = ImagePrefetcher::decode_file(plain.at(0));
        const QString turned = dir_.filePath(QStringLiteral("turned.jpg"));
        QImageWriter writer(turned, "jpeg");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(picture_data));

        const QImage upright = ImagePrefetcher::decode_file(turned);
        QCOMPARE(upright.size(), QSize(64, 96));
        QImage spare = ImagePrefetcher::decode_file(plain.at(0));
        QCOMPARE(ImagePrefetcher::decode_file(turned, std::move(spare)), upright);
    }

    void memory_still_in_use_is_never_decoded_into()
    {
        const QStringList jpegs = make_jpegs(2, QSize(96, 64));
        const QImage shown = ImagePrefetcher::decode_file(jpegs.at(0));
        const QImage original = shown.copy();
        QImage spare = shown; // still on show elsewhere
        const QImage decoded = ImagePrefetcher::decode_file(jpegs.at(1), std::move(spare));
        QCOMPARE(shown, original);
        QVERIFY(decoded.constBits() != shown.constBits());
        QCOMPARE(decoded, ImagePrefetcher::decode_file(jpegs.at(1)));

        // A spare of another size or pixel format is not used either.
        QImage small(10, 10, QImage::Format_RGB32);
        small.fill(Qt::black);
        QCOMPARE(ImagePrefetcher::decode_file(jpegs.at(1), small), ImagePrefetcher::decode_file(jpegs.at(1)));
        QImage grey(96, 64, QImage::Format_Grayscale8);
        grey.fill(0);
        QCOMPARE(ImagePrefetcher::decode_file(jpegs.at(1), grey), ImagePrefetcher::decode_file(jpegs.at(1)));
        QCOMPARE(grey.pixelColor(3, 3), QColor(Qt::black));
    }

    // Walks forth, back and across a folder of same-sized JPEGs the way the window does,
    // so that memory let go of is reused all the time: every image handed out is the
    // picture of its file, and the image on show is never overwritten.
    void walking_with_reused_memory_shows_every_picture_intact()
    {
        const QStringList jpegs = make_jpegs(6, QSize(120, 80));
        QList<QImage> fresh;
        for (const QString& path : jpegs)
            fresh.append(ImagePrefetcher::decode_file(path));
        ImagePrefetcher prefetcher;
        prefetcher.set_settle_time(0);
        QImage shown;
        int shown_index = -1;
        int prefetched = 0;
        const auto show = [&](int index) {
            QStringList neighbours;
            if (index + 1 < jpegs.size())
                neighbours.append(jpegs.at(index + 1));
            if (index > 0)
                neighbours.append(jpegs.at(index - 1));
            QImage image = prefetcher.take(jpegs.at(index), neighbours);
            if (!image.isNull())
                ++prefetched;
            else
                image = prefetcher.decode_now(jpegs.at(index));
            QCOMPARE(image, fresh.at(index));
            if (shown_index >= 0)
                QCOMPARE(shown, fresh.at(shown_index));
            shown = image;
            shown_index = index;
            prefetcher.prefetch(jpegs.at(index), image, neighbours);
            QVERIFY(prefetcher.wait_for_idle(10000));
            QCOMPARE(shown, fresh.at(index));
        };
        for (int index : {0, 1, 2, 3, 4, 5, 4, 3, 2, 5, 0, 1, 3, 2})
            show(index);
        QVERIFY(prefetched >= 9);
    }

    // The window: walking a folder shows each file as it is on disk now, even when the
    // file was replaced or removed after its neighbour decoded it ahead.
    void the_window_never_shows_a_replaced_image_stale()
    {
        WindowFixture fixture;
        const QStringList images = fixture.make_images(QStringLiteral("walk"), 4, QSize(64, 48));
        // Files written a moment ago are not decoded ahead; let them age like real ones.
        QThread::msleep(1100);
        MainWindow* window = fixture.open_folder(fixture.path(QStringLiteral("walk")));
        QVERIFY(window);
        QCOMPARE(window->file_path(), images.at(0));
        QTest::qWait(300); // time for the neighbour to be decoded in the background

        replace_file(images.at(1), picture(QColor(10, 200, 30), QSize(64, 48)));
        fixture.key(QStringLiteral("d"));
        QCOMPARE(window->file_path(), images.at(1));
        QCOMPARE(window->parts().canvas->pixmap().toImage().pixelColor(5, 5), QColor(10, 200, 30));
        QCOMPARE(window->workspace().store().image().pixelColor(5, 5), QColor(10, 200, 30));

        // The next one goes away after it was decoded ahead: nothing stale is shown, "d"
        // steps over it to the one after.
        QTest::qWait(300);
        QVERIFY(QFile::remove(images.at(2)));
        fixture.key(QStringLiteral("d"));
        QCOMPARE(window->file_path(), images.at(3));
        QCOMPARE(window->parts().canvas->pixmap().toImage().pixelColor(5, 5), QImage(images.at(3)).pixelColor(5, 5));

        // Back over it; every step shows the picture that is in the file now.
        for (int index : {1, 0}) {
            fixture.key(QStringLiteral("a"));
            QCOMPARE(window->file_path(), images.at(index));
            const QColor on_disk = QImage(images.at(index)).pixelColor(5, 5);
            QCOMPARE(window->parts().canvas->pixmap().toImage().pixelColor(5, 5), on_disk);
            QTest::qWait(100);
        }
        QVERIFY(fixture.dialogs->unexpected.isEmpty());
    }

    // Close keeps no decoded neighbours around, and the next "d" still shows the right
    // picture.
    void closing_lets_go_of_the_neighbours()
    {
        WindowFixture fixture;
        const QStringList images = fixture.make_images(QStringLiteral("close"), 3, QSize(64, 48));
        QThread::msleep(1100);
        MainWindow* window = fixture.open_folder(fixture.path(QStringLiteral("close")));
        QVERIFY(window);
        QTest::qWait(300);
        QVERIFY(WindowFixture::trigger(window->actions().close));
        QVERIFY(window->file_path().isEmpty());
        fixture.key(QStringLiteral("d"));
        QCOMPARE(window->file_path(), images.at(0));
        QCOMPARE(window->parts().canvas->pixmap().toImage().pixelColor(5, 5), QImage(images.at(0)).pixelColor(5, 5));
        QVERIFY(fixture.dialogs->unexpected.isEmpty());
    }
};

BW_TEST_MAIN(TestImagePrefetcher)
#include "test_image_prefetcher.moc"

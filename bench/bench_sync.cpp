// Speed of the full synchronisation against boxwright-dataset-server on loopback:
//   1. mirroring 2,000 files of 100 KB into empty folders, against
//      curl --parallel --parallel-max 8 fetching the same URLs;
//   2. a second sync with nothing changed, against md5sum over the same local files
//      plus one listing request;
//   3. the longest stall of the GUI thread's 10 ms timer while a sync runs, against the
//      same figure while idle.
// The server's digest cache is warmed before timing (a long-running server has it warm).
// The server shares the machine's two cores with the client, which pulls the wall-clock
// ratio of 1. toward 1 (both clients wait on the same server), so the client CPU time of
// the sync and of curl is printed beside it, with its own ratio. The cases alternate
// within each round, at least 7 rounds; min and median are printed. Nothing is pinned:
// the sync, curl and the server each use several threads or processes, and pinning them
// to one CPU would measure something else than a sync.
// Usage: bench_sync [file count] [file size in KB] [rounds]   (defaults 2000 100 7; 20 10 1
// in quick mode, see bench_support.h)

#include "bench_support.h"

#include "sync/http_support.h"
#include "sync/server_config.h"
#include "sync/sync_controller.h"
#include "sync/sync_loop.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressBar>
#include <QThread>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <sys/resource.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

double cpu_ms(int who)
{
    rusage u;
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Server {
    std::unique_ptr<QProcess> process;
    QString index, download, upload;
};

bool run_tool(const QString& program, const QStringList& args, double* ms = nullptr, QByteArray* out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    if (ms)
        *ms = clock.nsecsElapsed() / 1e6;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

bool start_server(const QString& root, const QString& tls, Server* server)
{
#ifndef BW_DATASET_SERVER
    Q_UNUSED(root);
    Q_UNUSED(tls);
    Q_UNUSED(server);
    std::fprintf(stderr, "the dataset server was not built\n");
    return false;
#else
    server->process = std::make_unique<QProcess>();
    server->process->start(QStringLiteral(BW_DATASET_SERVER),
                           {"serve", "--root", root, "--cert", tls + "/server.pem", "--key", tls + "/server.key",
                            "--index-port", "0", "--download-port", "0", "--upload-port", "0", "--exit-on-stdin-eof"});
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        while (server->process->canReadLine()) {
            const QString line = QString::fromUtf8(server->process->readLine()).trimmed();
            const QString value = line.section(' ', 1);
            if (line.startsWith("index "))
                server->index = value;
            else if (line.startsWith("download "))
                server->download = value;
            else if (line.startsWith("upload "))
                server->upload = value;
            else if (line == "ready")
                return true;
        }
        if (server->process->state() == QProcess::NotRunning)
            break;
        server->process->waitForReadyRead(200);
    }
    std::fprintf(stderr, "server did not start: %s\n", server->process->readAllStandardError().constData());
    return false;
#endif
}

// One sync run; returns its duration in ms (negative on failure) and, when asked, the
// longest gap between ticks of a 10 ms timer on this (GUI) thread meanwhile.
double timed_sync(const QVector<SyncJob>& jobs, double* longest_gap_ms = nullptr)
{
    SyncController controller;
    // What the window does with the reports: texts and a progress bar.
    QLabel status;
    QProgressBar bar;
    QObject::connect(&controller, &SyncController::progress, &status, &QLabel::setText);
    QObject::connect(&controller, &SyncController::download_progress, &bar, [&bar](int done, int total) {
        bar.setMaximum(total);
        bar.setValue(done);
    });
    QEventLoop loop;
    bool ok = false;
    QString error;
    QObject::connect(&controller, &SyncController::finished_ok, &loop, [&] {
        ok = true;
        loop.quit();
    });
    QObject::connect(&controller, &SyncController::failed, &loop, [&](const QString& e) {
        error = e;
        loop.quit();
    });
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    stalls.start();
    controller.start(jobs);
    loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    stalls.stop();
    if (longest_gap_ms)
        *longest_gap_ms = stalls.longest_ms();
    if (!ok) {
        std::fprintf(stderr, "sync failed: %s\n", qPrintable(error));
        return -1;
    }
    return ms;
}

double idle_longest_gap(int ms)
{
    StallMeter stalls;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    stalls.start();
    loop.exec();
    return stalls.longest_ms();
}

// The floor Qt itself sets: the same URLs fetched with plain QNetworkAccessManager
// requests on a worker thread, 8 at a time over two managers (as the sync does), bodies
// read and dropped. Printed for reference beside curl's figure.
double qt_fetch_ms(const QStringList& urls)
{
    double ms = -1;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        QEventLoop loop;
        int next = 0, done = 0, failed = 0;
        std::function<void()> launch = [&] {
            const int i = next++;
            if (i >= urls.size())
                return;
            QNetworkReply* reply = managers[size_t(i % 2)]->get(make_request(QUrl(urls.at(i))));
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->readAll(); });
            QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
                failed += reply->error() != QNetworkReply::NoError;
                reply->readAll();
                reply->deleteLater();
                if (++done == urls.size())
                    loop.quit();
                else
                    launch();
            });
        };
        QElapsedTimer clock;
        clock.start();
        for (int k = 0; k < 8; ++k)
            launch();
        loop.exec();
        ms = failed ? -1 : clock.nsecsElapsed() / 1e6;
    }));
    thread->start();
    thread->wait();
    return ms;
}

void reset_folder(const QString& path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

} // namespace

int main(int argc, char** argv)
{
    prefer_plain_worker_event_loops(); // as the program does at start-up
    GuiBench<> gui(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : full_or_quick(2000, 20);
    const int size_kb = argc > 2 ? std::max(1, atoi(argv[2])) : full_or_quick(100, 10);
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : full_or_quick(7, 1);

    QTemporaryDir work(QDir::tempPath() + "/bw-bench-sync-XXXXXX");
    const QString tls = work.filePath("tls");
    const QString root = work.filePath("root");
    const QString images_remote = "uploads/dataset/images";
#ifdef BW_DATASET_SERVER
    if (!run_tool(QStringLiteral(BW_DATASET_SERVER), {"init-tls", "--dir", tls}))
        return 1;
#endif
    qputenv(CA_FILE_ENV, QFile::encodeName(tls + "/ca.pem"));

    std::printf("Preparing %d files of %d KB...\n", count, size_kb);
    QDir().mkpath(root + "/" + images_remote);
    QDir().mkpath(root + "/uploads/dataset/labels");
    QByteArray bytes(size_kb * 1024, Qt::Uninitialized);
    QStringList rels;
    for (int i = 0; i < count; ++i) {
        const QString rel = QStringLiteral("batch_%1/img_%2.jpg").arg(i / 250).arg(i, 5, 10, QLatin1Char('0'));
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const QString path = root + "/" + images_remote + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        rels << rel;
    }

    Server server;
    if (!start_server(root, tls, &server))
        return 1;
    const QMap<QString, QString> settings = {
        {CFG_INDEX_DOMAIN, server.index},
        {CFG_DOWNLOAD_DOMAIN, server.download},
        {CFG_UPLOAD_DOMAIN, server.upload},
        {CFG_IMAGES_REMOTE_DIR, images_remote},
        {CFG_LABELS_REMOTE_DIR, "uploads/dataset/labels"},
    };
    const ServerConfig config(settings);
    const QString local_images = work.filePath("local/images");
    const QString local_labels = work.filePath("local/labels");
    const QVector<SyncJob> jobs = sync_jobs(config, local_images, local_labels);

    // curl's job: the same URLs, 8 at a time.
    const QString curl_out = work.filePath("curl-out");
    const QString curl_config = work.filePath("curl.cfg");
    {
        QFile cfg(curl_config);
        cfg.open(QIODevice::WriteOnly);
        for (int i = 0; i < rels.size(); ++i) {
            cfg.write("url = \"" + config.images_download_url().toUtf8() + "/" + rels.at(i).toUtf8() + "\"\n");
            cfg.write("output = \"" + curl_out.toUtf8() + "/" + QByteArray::number(i) + ".jpg\"\n");
        }
    }
    QStringList urls;
    for (const QString& rel : rels)
        urls << config.images_download_url() + "/" + rel;
    const QStringList curl_args = {"--parallel", "--parallel-max", "8",  "--cacert", tls + "/ca.pem", "-s",
                                   "-S",         "--fail",         "-K", curl_config};
    const QString listing_url = config.images_index_url() + "/?t=json&R=2&md5=true";

    // Warm-up: the page cache, the server's digest cache and both clients.
    QByteArray ignored;
    run_tool("curl", {"-s", "--cacert", tls + "/ca.pem", "-o", "/dev/null", listing_url});
    reset_folder(curl_out);
    run_tool("curl", curl_args);
    reset_folder(local_images);
    reset_folder(local_labels);
    if (timed_sync(jobs) < 0)
        return 1;

    qt_fetch_ms(urls); // warm-up
    std::vector<double> qt_ms, curl_ms, sync_ms, resync_ms, md5sum_ms, listing_ms, gaps, curl_cpu, sync_cpu;
    for (int r = 0; r < rounds; ++r) {
        double ms = 0;
        reset_folder(curl_out);
        double cpu = cpu_ms(RUSAGE_CHILDREN);
        if (!run_tool("curl", curl_args, &ms))
            return 1;
        curl_cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - cpu);
        curl_ms.push_back(ms);

        ms = qt_fetch_ms(urls);
        if (ms < 0) {
            std::fprintf(stderr, "the reference Qt fetch failed\n");
            return 1;
        }
        qt_ms.push_back(ms);

        QDir(work.filePath("local")).removeRecursively(); // empty: the folders are made by the sync
        double gap = 0;
        cpu = cpu_ms(RUSAGE_SELF);
        ms = timed_sync(jobs, &gap);
        if (ms < 0)
            return 1;
        sync_cpu.push_back(cpu_ms(RUSAGE_SELF) - cpu);
        sync_ms.push_back(ms);
        gaps.push_back(gap);
        int mirrored = 0;
        for (const QString& rel : rels)
            mirrored += QFileInfo(local_images + "/" + rel).size() == size_kb * 1024;
        if (!check_work(mirrored == count, "the sync mirrored every file"))
            return bench_exit_code(false);

        ms = timed_sync(jobs);
        if (ms < 0)
            return 1;
        resync_ms.push_back(ms);

        QStringList local_files;
        for (const QString& rel : rels)
            local_files << local_images + "/" + rel;
        if (!run_tool("md5sum", QStringList{"--"} + local_files, &ms, &ignored))
            return 1;
        md5sum_ms.push_back(ms);
        if (!run_tool("curl", {"-s", "--cacert", tls + "/ca.pem", "-o", "/dev/null", listing_url}, &ms))
            return 1;
        listing_ms.push_back(ms);
    }
    const double idle_gap = idle_longest_gap(full_or_quick(2000, 200));

    const double curl = median(curl_ms), sync = median(sync_ms);
    const double resync = median(resync_ms), baseline2 = median(md5sum_ms) + median(listing_ms);
    const double gap = median(gaps);
    const double r1 = sync / curl, r2 = resync / baseline2, r3 = gap / idle_gap;
    std::printf("\n%d files of %d KB, median of %d rounds (min in brackets)\n", count, size_kb, rounds);
    std::printf("1. full sync into empty folders: %8.1f ms (%.1f)   curl --parallel-max 8: %8.1f ms (%.1f)   "
                "wall ratio %.2f (target <= 1.5) %s\n",
                sync, minimum(sync_ms), curl, minimum(curl_ms), r1, r1 <= 1.5 ? "OK" : "MISSED");
    std::printf("   client CPU time: sync %.1f ms (%.1f), curl %.1f ms (%.1f)   CPU ratio %.2f\n", median(sync_cpu),
                minimum(sync_cpu), median(curl_cpu), minimum(curl_cpu), median(sync_cpu) / median(curl_cpu));
    std::printf("   for reference, plain Qt requests for the same URLs (bodies dropped): %.1f ms = %.2f x curl; "
                "the sync takes %.2f x that\n",
                median(qt_ms), median(qt_ms) / curl, sync / median(qt_ms));
    std::printf("2. sync with nothing changed:    %8.1f ms (%.1f)   md5sum %.1f ms + listing %.1f ms = %.1f ms   "
                "ratio %.2f (target <= 1.5) %s\n",
                resync, minimum(resync_ms), median(md5sum_ms), median(listing_ms), baseline2, r2,
                r2 <= 1.5 ? "OK" : "MISSED");
    std::printf("3. GUI thread longest stall:     %8.1f ms during sync   %.1f ms idle   ratio %.2f (target < 5) %s\n",
                gap, idle_gap, r3, r3 < 5 ? "OK" : "MISSED");

    server.process->kill();
    server.process->waitForFinished(5000);
    // The figures are for reading: no target decides the exit status of a full run.
    return bench_exit_code(true);
}

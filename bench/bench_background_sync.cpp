// Load benchmark of the background sync manager: "holding d" through 300 images with sync
// on, each opening submitting an image check and a label check, against a local
// boxwright-dataset-server.
//
// Figures printed:
// - the GUI thread's longest stall, measured as the longest gap between the ticks of a
//   10 ms timer, idle and while the openings run, and their ratio (target: under 5);
// - the peak number of requests in flight as the server sees them (target: at most 3),
//   counted by a TLS-terminating proxy in front of the index and download servers that
//   follows each HTTP exchange from the request head to the last byte of the answer;
// - that the queue drains (every job reports), and, in a second run, that a burst cut
//   short by stop() ends within the bounded waits with the rest abandoned.
//
// Usage: bench_background_sync [--images N] [--interval-ms MS]   (300 openings; 12 and a
// short idle figure in quick mode, see bench_support.h)

#include "bench_support.h"

#include "sync/background_sync_manager.h"
#include "sync/http_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Writes a temporary server tree and a local copy of it, starts the dataset server as a child
// process, and gives the sync manager URLs that lead to two local proxies instead of the server's
// own ports. Each proxied connection feeds its bytes to two framers, which raise and lower one
// shared in-flight counter that the main thread reads and resets. The manager's signals go into
// plain report counters, while a timer on the main thread measures how long its event loop is held
// up. Order matters: certificates come before the server, the server's ports before the proxies,
// the proxies before the first job, and the idle measurement before the loaded one.
const QString IMAGES = QStringLiteral("uploads/dataset/images");
const QString LABELS = QStringLiteral("uploads/dataset/labels");

// --- Counting proxy ----------------------------------------------------------------------

struct InFlight {
    // Atomic because the proxy thread changes the counters while the main thread reads them and
    // sets peak back to 0. now is left alone by that reset, so exchanges still open at that moment
    // count towards the next peak.
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    std::atomic<int> requests{0};
    void begin()
    {
        const int v = ++now;
        int p = peak.load();
        // Raises peak to v unless it is already as high. A failed exchange reloads p, so the loop
        // ends once peak has caught up: with peak 2 and v 3 it stores 3, but if peak has become 4
        // meanwhile, 3 > 4 is false and 4 stays.
        while (v > p && !peak.compare_exchange_weak(p, v)) { }
        ++requests;
    }
    void end() { --now; }
};

// Splits one direction of an HTTP/1.1 byte stream into messages framed by Content-Length
// (the dataset server frames every answer that way; the client never pipelines).
class MessageFramer {
public:
    // Takes chunks cut at arbitrary places and keeps its state between calls. For an answer with
    // Content-Length 5, a chunk holding the head and 3 body bytes calls on_head and leaves
    // body_left_ at 2. If the next chunk has 10 bytes, 2 finish the body and call on_end, and the
    // other 8 begin the next head. For each message on_head comes before on_end.
    void feed(QByteArray data, const std::function<void()>& on_head, const std::function<void()>& on_end)
    {
        while (!data.isEmpty()) {
            if (body_left_ < 0) {
                // The search runs over everything gathered so far, since the blank line that ends
                // a head may itself be split between two chunks.
                head_ += data;
                data.clear();
                const int end = head_.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // What follows the 4 separator bytes is body or the next message, so it goes back
                // into data for the loop to consume.
                data = head_.mid(end + 4);
                body_left_ = content_length(head_.left(end));
                head_.clear();
                on_head();
                // A message without a body ends with its head. body_left_ must return to -1 here,
                // because at 0 the next head would be consumed as body bytes.
                if (body_left_ == 0) {
                    body_left_ = -1;
                    on_end();
                }
                continue;
            }
            // Never takes more than the chunk holds, so the value fits the int cast below, and
            // never more than the body needs, so bytes of a following message stay in data.
            const qint64 take = std::min<qint64>(body_left_, data.size());
            data.remove(0, int(take));
            body_left_ -= take;
            if (body_left_ == 0) {
                body_left_ = -1;
                on_end();
            }
        }
    }

private:
    // Compares names in lower case because HTTP header names ignore case; trimming the value also
    // removes the carriage return left by splitting at the line feed. Gives 0 when the header is
    // absent, as in a plain GET, which feed treats as a message without a body.
    static qint64 content_length(const QByteArray& head)
    {
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                return line.mid(colon + 1).trimmed().toLongLong();
        }
        return 0;
    }
    QByteArray head_;
    // Above 0 it is the number of body bytes still to come. It is never 0 between two calls of
    // feed, which turns 0 into -1 before it goes on.
    qint64 body_left_ = -1; // -1: reading a head
};

// One client connection: TLS to the client with the server's own certificate, TLS to the
// real server, bytes passed through unchanged in both directions.
class ProxyConnection : public QObject {
public:
    // Takes over the accepted descriptor fd and opens one upstream connection for it. Both
    // configurations are set before either handshake starts, and the handlers are connected before
    // it too, so no early signal is missed. counter must outlive this object, since the destructor
    // still uses it.
    ProxyConnection(qintptr fd, quint16 upstream_port, const QSslConfiguration& server_side,
                    const QSslConfiguration& client_side, InFlight* counter, QObject* parent)
        : QObject(parent), counter_(counter)
    {
        client_ = new QSslSocket(this);
        upstream_ = new QSslSocket(this);
        client_->setSslConfiguration(server_side);
        upstream_->setSslConfiguration(client_side);
        client_->setSocketDescriptor(fd);
        // A request counts as in flight once its head is complete, even if it is still waiting for
        // the upstream handshake. The end of the request is ignored, because the exchange lasts
        // until the answer ends.
        connect(client_, &QSslSocket::readyRead, this, [this]() {
            const QByteArray data = client_->readAll();
            requests_.feed(
                data,
                [this]() {
                    ++open_;
                    counter_->begin();
                },
                []() {});
            // The client may finish its handshake and send a request before the upstream side is
            // encrypted. Those bytes wait in pending_ and are written first when encrypted fires,
            // so the request stream keeps its order.
            if (upstream_->isEncrypted())
                upstream_->write(data);
            else
                pending_ += data;
        });
        connect(upstream_, &QSslSocket::encrypted, this, [this]() {
            upstream_->write(pending_);
            pending_.clear();
        });
        connect(upstream_, &QSslSocket::readyRead, this, [this]() {
            const QByteArray data = upstream_->readAll();
            // The framer sees the answer before it is passed on, so the exchange is already closed
            // when the client can react to the last byte with another request.
            answers_.feed(
                data, []() {},
                [this]() {
                    // Each end must match an earlier begin of this connection; without the test,
                    // an answer with no open request would pull the shared count below the true
                    // number.
                    if (open_ > 0) {
                        --open_;
                        counter_->end();
                    }
                });
            client_->write(data);
        });
        // The loss of either side closes both, since half of the pair has nobody to pass bytes to.
        // The certificate errors connected below take the same way out, and nothing here tells the
        // sockets to ignore them.
        for (QSslSocket* s : {client_, upstream_})
            connect(s, &QAbstractSocket::disconnected, this, &ProxyConnection::finish);
        connect(client_, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &ProxyConnection::finish);
        connect(upstream_, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
                &ProxyConnection::finish);
        client_->startServerEncryption();
        upstream_->connectToHostEncrypted(QStringLiteral("127.0.0.1"), upstream_port);
    }
    ~ProxyConnection() override { settle(); }

private:
    // Ends the exchanges whose answers will no longer arrive. Otherwise a connection dropped in
    // mid-request would leave the shared count too high for the rest of the run and inflate later
    // peaks. A second call does nothing, as open_ is then 0.
    void settle()
    {
        while (open_ > 0) {
            --open_;
            counter_->end();
        }
    }
    void finish()
    {
        // Closing the sockets below can emit disconnected, which leads back here; the flag makes
        // the shutdown run once.
        if (done_)
            return;
        done_ = true;
        settle();
        client_->disconnectFromHost();
        upstream_->disconnectFromHost();
        // Deletion waits for the event loop because this runs inside a signal of one of the
        // sockets that the object owns.
        deleteLater();
    }

    InFlight* counter_;
    QSslSocket* client_;
    QSslSocket* upstream_;
    QByteArray pending_;
    MessageFramer requests_, answers_;
    int open_ = 0;
    bool done_ = false;
};

class ProxyServer : public QTcpServer {
public:
    ProxyServer(quint16 upstream_port, QSslConfiguration server_side, QSslConfiguration client_side, InFlight* counter)
        : upstream_port_(upstream_port), server_side_(std::move(server_side)), client_side_(std::move(client_side)),
          counter_(counter)
    {
    }

protected:
    // Builds the connection straight from the descriptor instead of queueing a pending socket. The
    // server is its parent, so connections still open when the server is destroyed go with it and
    // settle their counts.
    void incomingConnection(qintptr fd) override
    {
        new ProxyConnection(fd, upstream_port_, server_side_, client_side_, counter_, this);
    }

private:
    quint16 upstream_port_;
    QSslConfiguration server_side_, client_side_;
    InFlight* counter_;
};

// The proxies run on a thread of their own so that they cost the measured thread nothing.
class ProxyThread : public QThread {
public:
    ProxyThread(QVector<quint16> upstream, QString cert, QString key, QString ca, InFlight* counter)
        : upstream_(std::move(upstream)), cert_(std::move(cert)), key_(std::move(key)), ca_(std::move(ca)),
          counter_(counter)
    {
    }
    // Ends the event loop and waits for run() to return, so that the members and the counter it
    // uses are not freed under a running thread.
    ~ProxyThread() override
    {
        quit();
        wait();
    }
    // Starts the thread; returns the proxy port for each upstream port (empty on failure).
    QVector<quint16> start_proxies()
    {
        start();
        ready_.acquire();
        return ports_;
    }

protected:
    // The servers are created here, not in the constructor, so that they and their sockets belong
    // to this thread and have their events handled by its loop. They live on this function's stack
    // and are therefore also destroyed on this thread.
    void run() override
    {
        QSslConfiguration server_side = QSslConfiguration::defaultConfiguration();
        QFile key_file(key_);
        key_file.open(QIODevice::ReadOnly);
        server_side.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Ec));
        server_side.setLocalCertificateChain(QSslCertificate::fromPath(cert_));
        server_side.setPeerVerifyMode(QSslSocket::VerifyNone); // clients send no certificate
        QSslConfiguration client_side = QSslConfiguration::defaultConfiguration();
        // The proxy's own connection to the real server verifies the certificate against the
        // authority made for this run.
        client_side.setCaCertificates(QSslCertificate::fromPath(ca_));

        std::vector<std::unique_ptr<ProxyServer>> servers;
        for (quint16 port : upstream_) {
            servers.push_back(std::make_unique<ProxyServer>(port, server_side, client_side, counter_));
            if (!servers.back()->listen(QHostAddress::LocalHost)) {
                // A partial list is dropped, so the caller sees all ports or none.
                ports_.clear();
                break;
            }
            ports_ << servers.back()->serverPort();
        }
        // Reached after a failed listen as well, since the caller would otherwise wait for ever.
        ready_.release();
        exec();
    }

private:
    QVector<quint16> upstream_;
    QString cert_, key_, ca_;
    InFlight* counter_;
    QVector<quint16> ports_;
    QSemaphore ready_;
};

// --- Dataset server ------------------------------------------------------------------------

struct Server {
    QProcess process;
    QString index, download, upload;

    // Starts the server and reads its standard output until the line "ready", collecting the base
    // URLs announced before it. The ports are learned from those URLs. Returns false if the
    // program does not start, exits early or is not ready within 20 seconds, and also in a build
    // without a server path.
    bool start(const QString& root, const QString& tls_dir)
    {
#ifndef BW_DATASET_SERVER
        Q_UNUSED(root);
        Q_UNUSED(tls_dir);
        return false;
#else
        process.start(QStringLiteral(BW_DATASET_SERVER),
                      {"serve", "--root", root, "--cert", tls_dir + "/server.pem", "--key", tls_dir + "/server.key",
                       "--index-port", "0", "--download-port", "0", "--upload-port", "0", "--threads", "32",
                       "--exit-on-stdin-eof"});
        if (!process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            // Takes complete lines only, so a URL that has arrived in part stays buffered. section
            // drops the first word: "index U" gives U.
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                const QString value = line.section(' ', 1);
                if (line.startsWith("index "))
                    index = value;
                else if (line.startsWith("download "))
                    download = value;
                else if (line.startsWith("upload "))
                    upload = value;
                else if (line == "ready")
                    return true;
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            // No event loop runs here, so this wait is what brings in new output. Its 200 ms limit
            // brings control back to check for exit and the overall deadline.
            process.waitForReadyRead(200);
        }
        return false;
#endif
    }
    // Closing standard input is the request to exit, matching the option passed at the start. The
    // server gets 5 seconds for it before it is killed, and the last wait lets the process end
    // before the QProcess is destroyed.
    ~Server()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

bool make_tls(const QString& dir)
{
#ifndef BW_DATASET_SERVER
    Q_UNUSED(dir);
    return false;
#else
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(BW_DATASET_SERVER), {"init-tls", "--dir", dir});
    return p.waitForFinished(60000) && p.exitCode() == 0;
#endif
}

// Expects a URL with an explicit port, as QUrl reports -1 when there is none.
quint16 port_of(const QString& base)
{
    return quint16(QUrl(base).port());
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

QByteArray random_bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator* rng = QRandomGenerator::global();
    for (int i = 0; i < size; ++i)
        bytes[i] = char(rng->bounded(256));
    return bytes;
}

// --- Measuring the GUI thread ----------------------------------------------------------------

// Longest gap between the ticks of a 10 ms timer on this thread, and their spread.
class TickGaps : public QObject {
public:
    // A precise timer is needed because Qt's default coarse timers may drift by some percent to
    // save wakeups, which would blur the idle figure.
    TickGaps()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this]() {
            const qint64 now = clock_.nsecsElapsed();
            // The first tick after start() has no predecessor and only sets the base. Ticks at 10,
            // 20 and 65 ms give gaps of 10 and 45 ms, the second showing about 35 ms during which
            // the loop could not deliver the timeout.
            if (last_ >= 0)
                gaps_.push_back(now - last_);
            last_ = now;
        });
    }
    void start()
    {
        gaps_.clear();
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double max_ms() const { return gaps_.empty() ? 0.0 : *std::max_element(gaps_.begin(), gaps_.end()) / 1e6; }
    // Takes the element at index q * n, rounded down, of a sorted copy, so gaps_ keeps its order.
    // With q 0.99 and 250 gaps that is index 247, the 248th smallest. The clamp to n - 1 keeps q =
    // 1 inside the vector.
    double percentile_ms(double q) const
    {
        if (gaps_.empty())
            return 0.0;
        std::vector<qint64> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))] / 1e6;
    }
    size_t ticks() const { return gaps_.size(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    std::vector<qint64> gaps_;
};

// Keeps the calling thread's events flowing for at least ms milliseconds. A plain sleep would stop
// the tick timer and itself show up as a stall.
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

struct Dataset {
    QString local_images, local_labels;
    int count = 0;
    // Pads the number to four digits, so 7 becomes img0007.png. The same relative name is used in
    // the server tree and the local folder, which is what pairs the two copies.
    QString image_rel(int i) const { return QStringLiteral("img%1.png").arg(i, 4, 10, QLatin1Char('0')); }
    QString label_rel(int i) const { return QStringLiteral("img%1.xml").arg(i, 4, 10, QLatin1Char('0')); }
    QString image_path(int i) const { return local_images + "/" + image_rel(i); }
    QString label_path(int i) const { return local_labels + "/" + label_rel(i); }

    // Every local image differs from the server's, so each image job ends in a download
    // and reports image_updated.
    void make_local_images_stale() const
    {
        // Downloads of the first run replace these files, so main calls this once more before the
        // burst.
        for (int i = 0; i < count; ++i)
            write_file(image_path(i), "stale local copy " + QByteArray::number(i));
    }
};

// total() decides when the queue has drained. An image job is counted only through image_updated,
// so one that ends in another way leaves the total short and the wait in main runs to its time
// limit.
struct Reports {
    int image_updated = 0;
    int label_checked = 0;
    int other = 0;
    QMap<QString, int> statuses;
    int total() const { return image_updated + label_checked + other; }
};

// The connections hold r as a bare pointer, so the counters must outlive the manager.
void count_reports(BackgroundSyncManager* m, Reports* r)
{
    QObject::connect(m, &BackgroundSyncManager::image_updated, [r](const QString&) { ++r->image_updated; });
    QObject::connect(m, &BackgroundSyncManager::label_checked, [r](const QString&, LabelStatus s) {
        ++r->label_checked;
        ++r->statuses[label_status_name(s)];
    });
    QObject::connect(m, &BackgroundSyncManager::label_check_failed,
                     [r](const QString&, const QString&) { ++r->other; });
}

} // namespace

// Returns 2 if the certificates, the server or the proxies cannot be set up; otherwise the result
// follows from the targets. Locals are destroyed in reverse order, which this relies on: the proxy
// thread ends before its counter goes, and the server stops before the temporary directory is
// removed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int images = full_or_quick(300, 12);
    int interval_ms = 30; // a held key repeats about 30 times a second
    const QStringList args = app.arguments();
    // Stops one short of the end so that an option always has a value after it. Text that is not a
    // number becomes 0 in toInt, which gives 1 image or an interval of 0.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--images")
            images = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--interval-ms")
            interval_ms = std::max(0, args[i + 1].toInt());
    }

    QTemporaryDir work(QDir::tempPath() + "/bw-bench-bg-XXXXXX");
    const QString tls_dir = work.path() + "/tls";
    const QString tree = work.path() + "/tree";
    if (!make_tls(tls_dir)) {
        std::fprintf(stderr, "cannot make TLS material (is boxwright-dataset-server built?)\n");
        return 2;
    }
    // Set before the first manager is created, so the sync code finds this run's certificate
    // authority whenever it looks the variable up.
    qputenv(CA_FILE_ENV, QFile::encodeName(tls_dir + "/ca.pem"));

    Dataset data;
    data.count = images;
    data.local_images = work.path() + "/local/images";
    data.local_labels = work.path() + "/local/labels";
    for (int i = 0; i < images; ++i) {
        write_file(tree + "/" + IMAGES + "/" + data.image_rel(i), random_bytes(40 * 1024));
        const QByteArray label = "<annotation><filename>" + data.image_rel(i).toUtf8() + "</filename></annotation>\n";
        write_file(tree + "/" + LABELS + "/" + data.label_rel(i), label);
        // A third the same, a third different, a third not here.
        if (i % 3 == 0)
            write_file(data.label_path(i), label);
        else if (i % 3 == 1)
            write_file(data.label_path(i), label + "<!-- edited here -->\n");
    }
    data.make_local_images_stale();

    Server server;
    if (!server.start(tree, tls_dir)) {
        std::fprintf(stderr, "cannot start the dataset server\n");
        return 2;
    }
    InFlight in_flight;
    // The order of the upstream ports fixes the meaning of the result: ports[0] stands for the
    // index server and ports[1] for the download server. Uploads are not proxied.
    ProxyThread proxy({port_of(server.index), port_of(server.download)}, tls_dir + "/server.pem",
                      tls_dir + "/server.key", tls_dir + "/ca.pem", &in_flight);
    const QVector<quint16> ports = proxy.start_proxies();
    if (ports.size() != 2) {
        std::fprintf(stderr, "cannot start the counting proxy\n");
        return 2;
    }
    const QString index_base = QStringLiteral("https://127.0.0.1:%1").arg(ports[0]);
    const QString download_base = QStringLiteral("https://127.0.0.1:%1").arg(ports[1]);
    const QString images_index = index_base + "/" + IMAGES;
    const QString images_download = download_base + "/" + IMAGES;
    const QString labels_index = index_base + "/" + LABELS;

    std::printf("background sync load: %d openings, one every %d ms, 2 jobs each\n", images, interval_ms);

    // Idle figure: the manager exists, nothing is submitted.
    auto manager = std::make_unique<BackgroundSyncManager>();
    Reports reports;
    count_reports(manager.get(), &reports);
    TickGaps meter;
    meter.start();
    // At one tick every 10 ms this gives about 300 gaps, or about 30 in quick mode.
    spin(full_or_quick(3000, 300));
    meter.stop();
    const double idle_max = meter.max_ms();
    std::printf("idle:    longest tick gap %.2f ms (p99 %.2f ms, %zu ticks)\n", idle_max, meter.percentile_ms(0.99),
                meter.ticks());

    // Holding "d": one opening per interval, each submitting an image and a label job.
    const int expected = 2 * images;
    double submit_max_us = 0, submit_total_us = 0;
    int opened = 0;
    QTimer key_repeat;
    key_repeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&key_repeat, &QTimer::timeout, [&]() {
        // Tested before opening, so exactly the requested number of openings is made and the timer
        // stops itself one tick later.
        if (opened >= images) {
            key_repeat.stop();
            return;
        }
        // Times both submissions together, on the thread whose stalls are measured; the printed
        // figures are therefore per opening, not per job.
        QElapsedTimer t;
        t.start();
        const int i = opened++;
        manager->submit_image_check(images_index, images_download, data.image_rel(i), data.image_path(i));
        manager->submit_label_check(data.image_path(i), labels_index, data.label_rel(i), data.label_path(i));
        const double us = t.nsecsElapsed() / 1e3;
        submit_max_us = std::max(submit_max_us, us);
        submit_total_us += us;
    });
    // The request count is not reset here, because the check after this run needs its total.
    in_flight.peak = 0;
    QElapsedTimer run_clock;
    run_clock.start();
    meter.start();
    key_repeat.start(interval_ms);
    // Ends when every job has reported, or after 180 seconds so that a lost report cannot hang the
    // benchmark. Submitting alone takes about 9 seconds with 300 openings at 30 ms.
    while (reports.total() < expected && run_clock.elapsed() < 180000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double drain_ms = run_clock.elapsed();
    meter.stop();
    const double load_max = meter.max_ms();
    const int peak_load = in_flight.peak.load();
    std::printf("loaded:  longest tick gap %.2f ms (p99 %.2f ms, %zu ticks)\n", load_max, meter.percentile_ms(0.99),
                meter.ticks());
    std::printf("stall ratio loaded/idle: %.2f (target < 5)\n", idle_max > 0 ? load_max / idle_max : 0.0);
    std::printf("submission cost on the GUI thread: mean %.1f us, max %.1f us per opening\n",
                submit_total_us / std::max(1, opened), submit_max_us);
    std::printf("server side: %d requests, peak in flight %d (target <= 3)\n", in_flight.requests.load(), peak_load);
    std::printf("queue: %d of %d jobs reported in %.0f ms (image_updated %d, label_checked %d:", reports.total(),
                expected, drain_ms, reports.image_updated, reports.label_checked);
    for (auto it = reports.statuses.cbegin(); it != reports.statuses.cend(); ++it)
        std::printf(" %s %d", qPrintable(it.key()), it.value());
    std::printf(")%s\n", reports.total() == expected ? ", drained" : ", NOT drained");
    manager->stop();
    manager.reset();
    // Every image job ends in a download (the local copies are stale), every label job in
    // a status, each after requests to the server.
    check_work(reports.image_updated == images && reports.label_checked == images,
               "every opening's image and label checks reported");
    // Read before the burst adds its own requests. Two jobs per opening with at least one request
    // each make 600 for 300 images.
    check_work(in_flight.requests.load() >= expected, "the server answered the checks' requests");

    // A burst cut short: everything submitted at once, then stop() after 200 ms.
    data.make_local_images_stale();
    // The burst gets a manager of its own, since the first one has been stopped.
    manager = std::make_unique<BackgroundSyncManager>();
    Reports burst;
    count_reports(manager.get(), &burst);
    in_flight.peak = 0;
    QElapsedTimer burst_clock;
    burst_clock.start();
    // No events are processed during this loop, so the time covers the submissions alone.
    for (int i = 0; i < images; ++i) {
        manager->submit_image_check(images_index, images_download, data.image_rel(i), data.image_path(i));
        manager->submit_label_check(data.image_path(i), labels_index, data.label_rel(i), data.label_path(i));
    }
    const double burst_submit_ms = burst_clock.nsecsElapsed() / 1e6;
    spin(200);
    QElapsedTimer stop_clock;
    stop_clock.start();
    manager->stop();
    const double stop_ms = stop_clock.nsecsElapsed() / 1e6;
    // Taken before events run again, so a report delivered from here on shows as a difference. The
    // spin that follows gives such late reports 300 ms to appear: a total going from 40 to 41
    // would count as 1 after the stop and miss the target.
    const int done_before_stop = burst.total();
    spin(300);
    const int peak_burst = in_flight.peak.load();
    std::printf("burst: %d jobs submitted in one go in %.2f ms (%.1f us each)\n", expected, burst_submit_ms,
                burst_submit_ms * 1000 / expected);
    std::printf("burst + stop: stop() took %.1f ms (bound 7000), %d jobs reported, %d abandoned, "
                "%d reported after stop, peak in flight %d\n",
                stop_ms, done_before_stop, expected - done_before_stop, burst.total() - done_before_stop, peak_burst);
    // Destroyed explicitly because the report counters were declared after the manager and would
    // otherwise go first, while its connections still point to them.
    manager.reset();

    // The stall limit scales with the idle figure: an idle maximum of 11 ms allows anything under
    // 55 ms. If no idle gap was recorded, idle_max is 0 and the target counts as missed.
    const bool ok = load_max < 5 * idle_max && peak_load <= 3 && peak_burst <= 3 && reports.total() == expected &&
                    stop_ms < 7000 && burst.total() == done_before_stop;
    if (!bench_quick())
        std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return bench_exit_code(ok);
}

// boxwright-dataset-server under load and on a large tree, on loopback:
//   1. small requests of 100 simulated annotators (each: a label check every 5 s, an image
//      check every 2 s, a label upload every 10 s, over TLS with kept-alive connections,
//      each from its own loopback address) while one client lists a 100,000-file tree
//      with digests over and over and 50 idle TCP connections are held open; their p50 and
//      p99 latencies against the same requests of one annotator alone, with no listing and
//      no idle connections;
//   2. the first listing with digests of the tree (10 KB files) against md5sum over the
//      same files, a second listing with nothing changed against the first (answered
//      from the folder watches), and, for context, one after a change made and undone
//      (which walks the tree and finds it as it was);
//   3. the server's peak memory (VmHWM) during four concurrent listings, over that of
//      the idle server, against the size of one listing's answer.
// The files are in the page cache for both the server and md5sum (written just before).
// Usage: bench_server [--files N] [--seconds S] [--annotators N] [--idle N]
// (quick mode, see bench_support.h: 200 files, 3 annotators for 3 s, 2 idle connections)

#include "bench_support.h"
#include "server_load.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using server_load::Clock;
using server_load::ms_since;
using server_load::percentile;
using server_load::Samples;

namespace {

struct Options {
    int files = full_or_quick(100000, 200);
    int seconds = full_or_quick(60, 3);
    int annotators = full_or_quick(100, 3);
    int idle = full_or_quick(50, 2);
};

// The server as a child process; its ports are read from what it prints.
struct Server {
    pid_t pid = -1;
    int index_port = 0, download_port = 0, upload_port = 0;

    bool start(const std::string& root, const std::string& tls, const std::string& cache)
    {
#ifndef BW_DATASET_SERVER
        (void)root;
        (void)tls;
        (void)cache;
        std::fprintf(stderr, "the dataset server was not built\n");
        return false;
#else
        int out[2];
        if (::pipe(out) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl(BW_DATASET_SERVER, BW_DATASET_SERVER, "serve", "--root", root.c_str(), "--cert",
                    (tls + "/server.pem").c_str(), "--key", (tls + "/server.key").c_str(), "--index-port", "0",
                    "--download-port", "0", "--upload-port", "0", "--digest-cache", cache.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[512];
        while (std::fgets(line, sizeof line, in)) {
            const std::string text = line;
            auto port = [&text] { return std::atoi(text.substr(text.rfind(':') + 1).c_str()); };
            if (text.rfind("index ", 0) == 0)
                index_port = port();
            else if (text.rfind("download ", 0) == 0)
                download_port = port();
            else if (text.rfind("upload ", 0) == 0)
                upload_port = port();
            else if (text.rfind("ready", 0) == 0)
                return true;
        }
        return false;
#endif
    }
    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    // Peak and current resident memory in KB.
    long status_kb(const char* field) const
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(field, 0) == 0)
                return std::atol(line.c_str() + std::strlen(field) + 1);
        }
        return -1;
    }
};

// A listing with digests; its answer's size, or -1 on failure.
long long list_tree(int port, const std::string& ca)
{
    auto c = server_load::client(port, ca);
    auto res = c->Get("/uploads/dataset/images/?t=json&md5=true");
    if (!res || res->status != 200) {
        std::fprintf(stderr, "listing failed: %d\n", res ? res->status : -1);
        return -1;
    }
    return (long long)res->body.size();
}

// Plain TCP connections that never send a byte, opened again whenever the server closes
// one; ten from each address.
void hold_idle(int count, int port, Clock::time_point until)
{
    std::vector<int> sockets(size_t(count), -1);
    auto open_one = [port](int i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, ("127.0.2." + std::to_string(1 + i / 10)).c_str(), &from.sin_addr);
        ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    };
    while (Clock::now() < until) {
        for (int i = 0; i < count; ++i) {
            char byte;
            if (sockets[size_t(i)] >= 0 && ::recv(sockets[size_t(i)], &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
                ::close(sockets[size_t(i)]);
                sockets[size_t(i)] = -1;
            }
            if (sockets[size_t(i)] < 0)
                sockets[size_t(i)] = open_one(i);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (int s : sockets) {
        if (s >= 0)
            ::close(s);
    }
}

bool run(const char* command)
{
    const int status = std::system(command);
    return status == 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--files")
            o.files = v;
        else if (a == "--seconds")
            o.seconds = v;
        else if (a == "--annotators")
            o.annotators = v;
        else if (a == "--idle")
            o.idle = v;
    }
    std::signal(SIGPIPE, SIG_IGN);
    char work_template[] = "/tmp/bw-bench-server-XXXXXX";
    const std::string work = ::mkdtemp(work_template);
    const std::string root = work + "/root", tls = work + "/tls", cache = work + "/digests";
    const std::string ca = tls + "/ca.pem";
#ifdef BW_DATASET_SERVER
    if (!run((std::string(BW_DATASET_SERVER) + " init-tls --dir " + tls + " > /dev/null").c_str()))
        return 1;
#endif

    std::printf("Preparing %d files of 10 KB...\n", o.files);
    const std::string images = root + "/uploads/dataset/images";
    fs::create_directories(root + "/uploads/dataset/labels");
    std::vector<std::string> image_paths;
    {
        std::mt19937 random(7);
        std::string bytes(10 * 1024, '\0');
        for (int i = 0; i < o.files; ++i) {
            for (char& c : bytes)
                c = char(random());
            const std::string dir = images + "/batch_" + std::to_string(i / 1000);
            if (i % 1000 == 0)
                fs::create_directories(dir);
            char name[32];
            std::snprintf(name, sizeof name, "/img_%06d.jpg", i);
            std::ofstream(dir + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            if (i < o.annotators)
                image_paths.push_back("/uploads/dataset/images/batch_" + std::to_string(i / 1000) + name);
        }
        for (int n = 0; n < o.annotators; ++n)
            std::ofstream(root + "/uploads/dataset/labels/ann_" + std::to_string(n) + ".txt") << "0 0.5 0.5 0.1 0.1\n";
    }

    // 2. First and second listing against md5sum.
    const auto md5sum_start = Clock::now();
    if (!run(("cd " + images + " && find . -type f -print0 | xargs -0 md5sum > /dev/null").c_str()))
        return 1;
    const double md5sum_ms = ms_since(md5sum_start);
    Server server;
    if (!server.start(root, tls, cache))
        return 1;
    auto t = Clock::now();
    const long long json_size = list_tree(server.index_port, ca);
    const double first_ms = ms_since(t);
    t = Clock::now();
    const long long again_size = list_tree(server.index_port, ca);
    const double second_ms = ms_since(t);
    // A change made and undone: the folder watch can no longer vouch for the tree, so this
    // listing walks it, and sends the kept answer when the walk finds the same files.
    fs::remove(images + "/batch_0/img_000000.jpg.bak");
    std::ofstream(images + "/batch_0/img_000000.jpg.bak") << "x";
    fs::remove(images + "/batch_0/img_000000.jpg.bak");
    t = Clock::now();
    const long long walked_size = list_tree(server.index_port, ca);
    const double walked_ms = ms_since(t);
    if (json_size < 0 || again_size != json_size || walked_size != json_size)
        return 1;
    std::printf("\nListing of %d files with digests\n", o.files);
    std::printf("  md5sum over the files:       %8.0f ms\n", md5sum_ms);
    std::printf("  first listing:               %8.0f ms  (%.2fx md5sum; target <= 1.2x)\n", first_ms,
                first_ms / md5sum_ms);
    std::printf("  second listing, no change:   %8.0f ms  (%.3fx the first; target <= 0.1x)\n", second_ms,
                second_ms / first_ms);
    std::printf("  after a change undone (walk): %7.0f ms  (%.3fx the first)\n", walked_ms, walked_ms / first_ms);
    server.stop();

    // 3. Memory of four concurrent listings, the digests read from the cache file.
    if (!server.start(root, tls, cache))
        return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long idle_kb = server.status_kb("VmHWM:");
    std::vector<std::thread> listings(4);
    std::atomic<int> listing_failures{0};
    for (auto& l : listings)
        l = std::thread([&] { listing_failures += list_tree(server.index_port, ca) != json_size; });
    for (auto& l : listings)
        l.join();
    const long peak_kb = server.status_kb("VmHWM:");
    std::printf("\nFour concurrent listings (%d failed)\n", listing_failures.load());
    std::printf("  one answer:                  %8.1f MB\n", double(json_size) / 1e6);
    std::printf("  server VmHWM idle / peak:    %8.1f / %.1f MB\n", idle_kb / 1e3, peak_kb / 1e3);
    std::printf("  peak over idle:              %8.1f MB  (%.2fx one answer; target <= 3x)\n",
                (peak_kb - idle_kb) / 1e3, (peak_kb - idle_kb) * 1e3 / double(json_size));

    // 1. Small requests: one annotator alone, then all of them under load.
    Samples alone;
    auto annotator = [&](int n, bool paced) {
        server_load::Annotator a;
        a.n = n;
        a.index_port = server.index_port;
        a.upload_port = server.upload_port;
        a.ca = ca;
        a.image = image_paths[size_t(n) % image_paths.size()];
        a.paced = paced;
        return a;
    };
    server_load::annotate(annotator(0, false),
                          Clock::now() + std::chrono::seconds(full_or_quick(std::max(5, o.seconds / 4), 1)), &alone);
    Samples loaded;
    std::atomic<int> load_listings{0}, load_listing_failures{0};
    const auto until = Clock::now() + std::chrono::seconds(o.seconds);
    std::vector<std::thread> threads(size_t(o.annotators) + 2);
    threads[0] = std::thread([&] { hold_idle(o.idle, server.index_port, until); });
    threads[1] = std::thread([&] {
        while (Clock::now() < until) {
            ++load_listings;
            load_listing_failures += list_tree(server.index_port, ca) != json_size;
        }
    });
    for (int n = 0; n < o.annotators; ++n) {
        threads[size_t(n) + 2] = std::thread([&, n] { server_load::annotate(annotator(n, true), until, &loaded); });
    }
    for (auto& th : threads)
        th.join();
    const double p50_alone = percentile(alone.ms, 0.5), p99_alone = percentile(alone.ms, 0.99);
    const double p50_load = percentile(loaded.ms, 0.5), p99_load = percentile(loaded.ms, 0.99);
    std::printf("\nSmall requests (label check, image check, upload)\n");
    std::printf("  alone: %zu requests, %d failed, p50 %.1f ms, p99 %.1f ms\n", alone.ms.size(), alone.failed.load(),
                p50_alone, p99_alone);
    std::printf("  %d annotators for %d s, %d listings (%d failed), %d idle connections:\n", o.annotators, o.seconds,
                load_listings.load(), load_listing_failures.load(), o.idle);
    std::printf("         %zu requests, %d failed, p50 %.1f ms, p99 %.1f ms\n", loaded.ms.size(), loaded.failed.load(),
                p50_load, p99_load);
    std::printf("         %d sent again after the server closed an idle kept-alive connection\n", loaded.resent.load());
    std::printf("  p99 under load / alone: %.2fx (target <= 5x, no failed request)\n", p99_load / p99_alone);
    server.stop();
    fs::remove_all(work);
    check_work(!alone.ms.empty() && !loaded.ms.empty() && load_listings > 0, "the server answered small requests");
    check_work(alone.failed + loaded.failed + load_listing_failures + listing_failures == 0,
               "every request and listing succeeded");
    // The figures are for reading: no target decides the exit status of a full run.
    return bench_exit_code(true);
}

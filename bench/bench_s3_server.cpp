// boxwright-dataset-server over an S3 bucket (s3rver on loopback, as the tests use):
//   1. a listing with digests of 10,000 objects through the server, against the
//      ListObjectsV2 requests it needs (every page, fetched and read) made directly with the
//      same HTTP client: the server's own share of a listing;
//   2. small requests of 100 simulated annotators (each: an image check every 2 s, a label
//      check every 5 s, a label upload every 10 s, over TLS with kept-alive connections,
//      each from its own loopback address) while one client lists the 10,000 objects over
//      and over: p50 and p99 against two instances behind nginx (the deployment's own
//      configuration) over the bucket, beside one instance over a local folder tree of the
//      same files (and the two instances again without the listings).
// Usage: bench_s3_server [--objects N] [--seconds S] [--annotators N] [--rounds N]
// (quick mode, see bench_support.h: 20 objects, one round, 3 annotators for 2 s)

#if !defined(BW_DATASET_SERVER) || !defined(BW_SOURCE_DIR)
#include <cstdio>
// Measures the dataset server over S3 by running the whole deployment on loopback and timing it
// with HTTP clients; built without a server binary or source tree, it only says so and exits with
// 1. The full program makes certificates, starts s3rver, writes the same files to the bucket and
// to a folder, then starts two instances on the bucket. It times listings against one instance,
// runs load() twice through nginx, stops all of that and runs load() against an instance on the
// folder. Child holds each process; Instance and start_nginx build on it, the first waiting for a
// printed line, the second for an open port.
int main()
{
    std::fprintf(stderr, "the dataset server was not built\n");
    return 1;
}
#else

#include "bench_support.h"
#include "s3_client.h"
#include "server_load.h"

#include <httplib.h>
#include <openssl/evp.h>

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
#include <sstream>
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

namespace {

const char* const BUCKET = "bench";
// Serves as both the key id and the secret, for the direct client as well as in the environment of
// the instances on the bucket, so both sides sign with the same pair.
const char* const KEY = "S3RVER";

// Defaults depend on full or quick mode; main overwrites them from the command line with values of
// at least 1, which load() relies on when it takes a remainder by `objects`.
struct Options {
    int objects = full_or_quick(10000, 20);
    int seconds = full_or_quick(30, 2);
    int annotators = full_or_quick(100, 3);
    int rounds = full_or_quick(5, 1);
};

// Binds to port 0, so that the kernel picks an unused port, and reads the choice back with
// getsockname. The socket is closed before returning, which leaves the port for the process about
// to be started. The result is 0 if either call fails.
int free_port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Only completes a TCP connect, with no TLS handshake and no request: true means that something
// listens on the port, not that it answers correctly.
bool port_open(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// A child process; the lines it prints are read until `ready` says it is up.
struct Child {
    // Stays -1 while nothing runs. stop() signals only a positive pid, because kill() with -1
    // would address every process the user may signal.
    pid_t pid = -1;

    // Returns true as soon as `ready` accepts a line, and false if the output ends first, as it
    // does when the program exits or cannot be executed. `ready` gets each line with its newline
    // and may also pick values out of it, as main does for the port of s3rver.
    template <typename Ready>
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env, Ready ready)
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            // putenv keeps the pointer and does not copy the string. That holds here because `env`
            // lives until execvp replaces the process, and only the forked child's environment
            // changes.
            for (const std::string& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            // execvp finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent's copy of the write end is closed by now; while it was open, fgets would
        // never see the end of the output, even after the child had exited.
        FILE* in = ::fdopen(out[0], "r");
        char line[1024];
        while (std::fgets(line, sizeof line, in)) {
            if (ready(std::string(line))) {
                // Keep reading (and dropping) what it prints, so that it never blocks on a
                // full pipe.
                std::thread([in] {
                    char rest[1024];
                    while (std::fgets(rest, sizeof rest, in)) { }
                    std::fclose(in);
                }).detach();
                return true;
            }
        }
        std::fclose(in);
        return false;
    }
    // Waits after the signal, so the process is gone and reaped when this returns. Setting pid
    // back to -1 makes a second call do nothing.
    void stop(int signal = SIGKILL)
    {
        if (pid > 0) {
            ::kill(pid, signal);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// A dataset server instance; its three servers share one port.
struct Instance {
    Child child;
    int port = 0;

    // `storage_args` decides between bucket and folder; the rest of the command line is the same
    // for both, so the two kinds of instance differ only in their storage. `s3_keys` adds the
    // credentials to the environment.
    bool start(const std::vector<std::string>& storage_args, const std::string& tls, bool s3_keys)
    {
        port = free_port();
        const std::string p = std::to_string(port);
        std::vector<std::string> args = {BW_DATASET_SERVER, "serve"};
        args.insert(args.end(), storage_args.begin(), storage_args.end());
        for (const std::string& a :
             {std::string("--cert"), tls + "/server.pem", std::string("--key"), tls + "/server.key",
              std::string("--index-port"), p, std::string("--download-port"), p, std::string("--upload-port"), p})
            args.push_back(a);
        std::vector<std::string> env;
        if (s3_keys)
            env = {std::string("AWS_ACCESS_KEY_ID=") + KEY, std::string("AWS_SECRET_ACCESS_KEY=") + KEY};
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        return child.start(args, env, [](const std::string& line) { return line.rfind("ready", 0) == 0; });
    }
};

// Every connection of this benchmark sets TCP_NODELAY.
std::unique_ptr<httplib::SSLClient> client(int port, const std::string& ca)
{
    return server_load::client(port, ca, std::string(), true);
}

// A listing with digests of the images; the number of its items, or -1 on failure.
long list_images(httplib::SSLClient& c)
{
    auto res = c.Get("/uploads/dataset/images/?t=json&R=2&md5=true");
    if (!res || res->status != 200) {
        std::fprintf(stderr, "listing failed: %d\n", res ? res->status : -1);
        return -1;
    }
    long items = 0;
    // Counts the "path" keys in the answer instead of parsing the JSON, which keeps the client's
    // share of the measured time small; this takes one such key for each item.
    for (size_t at = res->body.find("\"path\""); at != std::string::npos; at = res->body.find("\"path\"", at + 1))
        ++items;
    return items;
}

struct LoadResult {
    size_t requests = 0;
    int failed = 0;
    double p50 = 0, p99 = 0;
    int listings = 0, listing_failures = 0;
};

// Runs one listing thread and one thread per annotator until a shared deadline, and joins them all
// before reading the samples. `items` is the count a listing must return to pass. Without listings
// the first thread makes its client and ends at once, so both listing counts stay 0.
LoadResult load(int port, const std::string& ca, const Options& o, long items, bool with_listings = true)
{
    server_load::Samples samples;
    std::atomic<int> listings{0}, listing_failures{0};
    const auto until = Clock::now() + std::chrono::seconds(o.seconds);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        auto c = client(port, ca);
        // The deadline is checked only before a listing starts. One already under way is finished
        // and counted, so the run can last longer than `seconds`.
        while (with_listings && Clock::now() < until) {
            ++listings;
            // The comparison adds 0 or 1. A failed request returns -1, which never equals the
            // expected count, so errors and incomplete listings are counted alike.
            listing_failures += list_images(*c) != items;
        }
    });
    for (int n = 0; n < o.annotators; ++n) {
        char image[64];
        // Annotators share images when there are more of them than objects: with 20 objects,
        // annotator 20 asks for img_000000.jpg again, a file that exists.
        std::snprintf(image, sizeof image, "/uploads/dataset/images/img_%06d.jpg", n % o.objects);
        server_load::Annotator a;
        a.n = n;
        a.index_port = a.upload_port = port;
        a.ca = ca;
        a.image = image;
        a.nodelay = true;
        // `a` is captured by value because it ends with this loop pass, while `samples` outlives
        // the threads, which are joined below.
        threads.emplace_back([&samples, until, a] { server_load::annotate(a, until, &samples); });
    }
    for (auto& t : threads)
        t.join();
    LoadResult r;
    r.requests = samples.ms.size();
    r.failed = samples.failed;
    r.p50 = percentile(samples.ms, 0.5);
    r.p99 = percentile(samples.ms, 0.99);
    r.listings = listings;
    r.listing_failures = listing_failures;
    return r;
}

// Debian's nginx is in /usr/sbin, which is not on every user's PATH.
std::string nginx_program()
{
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    // A bare name makes execlp search PATH.
    return "nginx";
}

// nginx with the deployment's configuration, its addresses and files replaced.
bool start_nginx(Child* nginx, const std::string& work, const std::string& tls, const std::vector<int>& instances,
                 int port)
{
    std::ifstream in(BW_SOURCE_DIR "/tools/dataset-server/deploy/boxwright-dataset.nginx.conf");
    std::stringstream text;
    text << in.rdbuf();
    std::string site = text.str();
    const std::vector<std::pair<std::string, std::string>> replacements = {
        {"127.0.0.1:9451", "127.0.0.1:" + std::to_string(instances[0])},
        {"127.0.0.1:9452", "127.0.0.1:" + std::to_string(instances[1])},
        {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + " ssl;"},
        {"/etc/boxwright-dataset/lb/server.pem", tls + "/server.pem"},
        {"/etc/boxwright-dataset/lb/server.key", tls + "/server.key"},
        {"/etc/boxwright-dataset/instances/ca.pem", tls + "/ca.pem"},
    };
    for (const auto& [from, to] : replacements) {
        const size_t at = site.find(from);
        // Stopping here keeps a changed deployment file from being measured with its real
        // addresses or certificate paths still in it.
        if (at == std::string::npos) {
            std::fprintf(stderr, "the deployment's nginx file no longer holds %s\n", from.c_str());
            return false;
        }
        site.replace(at, from.size(), to);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // nginx is forked; the same goes for nginx.conf below.
    std::ofstream(work + "/site.conf") << site;
    // "daemon off" keeps nginx in the forked process, so nginx->pid is its master and stop()
    // reaches it. The pid file, error log and temporary folders all go to the work folder, so an
    // ordinary user can run it.
    std::ofstream(work + "/nginx.conf") << "daemon off;\nworker_processes 1;\npid " << work << "/nginx.pid;\n"
                                        << "error_log " << work << "/nginx-error.log;\n"
                                        << "events { worker_connections 4096; }\nhttp {\n  access_log off;\n"
                                        << "  client_body_temp_path " << work << "/body;\n"
                                        << "  proxy_temp_path " << work << "/proxy;\n"
                                        << "  fastcgi_temp_path " << work << "/fastcgi;\n"
                                        << "  uwsgi_temp_path " << work << "/uwsgi;\n"
                                        << "  scgi_temp_path " << work << "/scgi;\n"
                                        << "  include " << work << "/site.conf;\n}\n";
    nginx->pid = ::fork();
    if (nginx->pid == 0) {
        const std::string program = nginx_program();
        ::execlp(program.c_str(), "nginx", "-p", work.c_str(), "-c", (work + "/nginx.conf").c_str(), nullptr);
        ::_exit(127);
    }
    // Nothing nginx prints is read here, so it counts as up once its port accepts a connection: up
    // to 200 tries, 50 ms apart, about 10 s in all.
    for (int i = 0; i < 200; ++i) {
        if (port_open(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    // Takes arguments in pairs; a last option without a value is ignored, and so is an unknown
    // name together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        // atoi gives 0 for text that is not a number, which becomes 1 here, as do zero and
        // negative values.
        const int v = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--objects")
            o.objects = v;
        else if (a == "--seconds")
            o.seconds = v;
        else if (a == "--annotators")
            o.annotators = v;
        else if (a == "--rounds")
            o.rounds = v;
    }
    // Writing to a connection the other side has closed then fails with an error that can be
    // counted, instead of ending the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    // A writable array, because mkdtemp replaces the X characters in place.
    char work_template[] = "/tmp/bw-bench-s3-XXXXXX";
    const std::string work = ::mkdtemp(work_template);
    const std::string tls = work + "/tls", root = work + "/root";
    const std::string ca = tls + "/ca.pem";
    // Must come before any instance or nginx starts: the CA file, certificate and key they and the
    // clients use are all taken from this folder.
    if (std::system((std::string(BW_DATASET_SERVER) + " init-tls --dir " + tls + " > /dev/null").c_str()) != 0)
        return 1;

    // The storage.
    Child s3rver;
    int s3_port = 0;
    fs::create_directories(work + "/s3");
    if (!s3rver.start({"node", "--openssl-legacy-provider", BW_SOURCE_DIR "/tools/node_modules/s3rver/bin/s3rver.js",
                       "--directory", work + "/s3", "--address", "127.0.0.1", "--port", "0", "--silent",
                       "--configure-bucket", BUCKET},
                      {}, [&s3_port](const std::string& line) {
                          const size_t at = line.find("listening on 127.0.0.1:");
                          if (at != std::string::npos)
                              s3_port = std::atoi(line.c_str() + at + std::strlen("listening on 127.0.0.1:"));
                          return s3_port > 0;
                      })) {
        std::fprintf(stderr, "cannot start s3rver (run scripts/setup.sh)\n");
        return 1;
    }
    const std::string endpoint_url = "http://127.0.0.1:" + std::to_string(s3_port);
    S3Endpoint endpoint;
    std::string error;
    endpoint.parse(endpoint_url, &error);
    endpoint.bucket = BUCKET;
    S3Client direct(endpoint, AwsCredentials{KEY, KEY, {}});

    std::printf("Putting %d objects of 10 KB into the bucket (and the same files into a folder)...\n", o.objects);
    fs::create_directories(root + "/uploads/dataset/images");
    fs::create_directories(root + "/uploads/dataset/labels");
    // Sends the file at `path` as the object, with digests computed from `bytes`. The two must be
    // identical and the file fully written, since the body comes from the descriptor and not from
    // memory.
    auto put = [&direct](const std::string& key, const std::string& path, const std::string& bytes) {
        unsigned char md5[16];
        // 16 digest bytes become 24 base64 characters and a terminating zero, which fits in 32.
        unsigned char md5_base64[32] = {};
        EVP_Digest(bytes.data(), bytes.size(), md5, nullptr, EVP_md5(), nullptr);
        EVP_EncodeBlock(md5_base64, md5, 16);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ObjectStore::Outcome outcome = direct.put(key, fd, bytes.size(),
                                                        reinterpret_cast<const char*>(md5_base64), sha256_hex(bytes));
        ::close(fd);
        if (!outcome.ok())
            std::fprintf(stderr, "cannot put an object: %s\n", outcome.reason.c_str());
        return outcome.ok();
    };
    // Each annotator's label file is there from the start, as the images are.
    for (int n = 0; n < o.annotators; ++n) {
        const std::string name = "ann_" + std::to_string(n) + ".txt";
        const std::string path = root + "/uploads/dataset/labels/" + name;
        const std::string bytes = "0 0.5 0.5 0.1 0.1\n";
        // The unnamed stream is flushed and closed at the semicolon, before put() opens the same
        // path for reading.
        std::ofstream(path) << bytes;
        // Keys begin with "team/", the prefix passed to the instances below, while the folder and
        // the request paths go without it. That way one URL names the same file in both kinds of
        // storage.
        if (!put("team/uploads/dataset/labels/" + name, path, bytes))
            return 1;
    }
    // Four at a time: the test storage takes a while for each.
    std::atomic<int> next{0}, failures{0};
    std::vector<std::thread> putters;
    for (int t = 0; t < 4; ++t) {
        putters.emplace_back([&] {
            // The atomic counter hands each index to exactly one thread, so no object is put twice
            // and none is skipped, whatever the pace of each thread.
            for (int i = next++; i < o.objects; i = next++) {
                // Seeding with the index makes the content of a file independent of the thread
                // that writes it and the same in every run.
                std::mt19937 random{unsigned(i)};
                std::string bytes(10 * 1024, '\0');
                for (char& ch : bytes)
                    ch = char(random());
                char name[32];
                std::snprintf(name, sizeof name, "img_%06d.jpg", i);
                const std::string path = root + "/uploads/dataset/images/" + name;
                std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
                if (!put(std::string("team/uploads/dataset/images/") + name, path, bytes))
                    ++failures;
            }
        });
    }
    for (auto& t : putters)
        t.join();
    if (failures > 0)
        return 1;

    const std::vector<std::string> s3_args = {"--s3-endpoint", endpoint_url,  "--s3-bucket",
                                              BUCKET,          "--s3-prefix", "team"};
    Instance first, second;
    // Both start only after the bucket is filled, so their first listing already finds every
    // object.
    if (!first.start(s3_args, tls, true) || !second.start(s3_args, tls, true))
        return 1;

    // 1. The listing through the server against its pages made directly.
    std::vector<double> direct_ms, server_ms;
    long items = 0;
    size_t pages = 0;
    auto c = client(first.port, ca);
    for (int round = 0; round < o.rounds; ++round) {
        auto t = Clock::now();
        std::string token;
        size_t objects = 0;
        // Reset in each round, so that the figure printed later is the page count of one listing,
        // not the sum over the rounds.
        pages = 0;
        // The first request has an empty token, and each further one passes on the token of the
        // page before until a page is not truncated. At 1,000 keys a page, 10,000 objects take 10
        // requests, one after another.
        do {
            ObjectStore::Page page;
            if (!direct.list_page("team/uploads/dataset/images/", token, &page).ok())
                return 1;
            objects += page.objects.size();
            ++pages;
            token = page.truncated ? page.next_token : std::string();
        } while (!token.empty());
        direct_ms.push_back(ms_since(t));
        t = Clock::now();
        items = list_images(*c);
        server_ms.push_back(ms_since(t));
        // The times are comparable only if both sides listed everything, so a differing count ends
        // the benchmark. The label files lie under another prefix and are not counted.
        if (items != long(objects) || items != o.objects) {
            std::fprintf(stderr, "the listing has %ld items, the pages %zu objects\n", items, objects);
            return 1;
        }
    }
    const double direct_median = percentile(direct_ms, 0.5), server_median = percentile(server_ms, 0.5);
    std::printf("\nListing of %d objects with digests (median of %d)\n", o.objects, o.rounds);
    std::printf("  %zu ListObjectsV2 pages, direct:  %8.0f ms\n", pages, direct_median);
    std::printf("  through the server:             %8.0f ms  (%.2fx direct; target <= 1.2x)\n", server_median,
                server_median / direct_median);

    // 2. The annotators against two instances behind nginx over the bucket, and against
    //    one instance over the folder.
    Child nginx;
    const int nginx_port = free_port();
    if (!start_nginx(&nginx, work, tls, {first.port, second.port}, nginx_port)) {
        std::fprintf(stderr, "cannot start nginx (run scripts/setup.sh)\n");
        return 1;
    }
    const LoadResult s3 = load(nginx_port, ca, o, o.objects);
    // The same without the listings, which keep the single-threaded test storage busy for
    // seconds at a time: what the servers and nginx add on their own.
    const LoadResult s3_quiet = load(nginx_port, ca, o, o.objects, false);
    // SIGTERM lets the nginx master stop its worker processes; the default SIGKILL would end the
    // master alone and leave them running.
    nginx.stop(SIGTERM);
    // The instances and s3rver are stopped before the folder is measured, so they take no
    // processor time from that run.
    first.child.stop();
    second.child.stop();
    s3rver.stop();

    Instance local;
    // Gets the local root in place of the bucket arguments, and no keys. The digest cache lies in
    // the work folder and is removed with it.
    if (!local.start({"--root", root, "--digest-cache", work + "/digests"}, tls, false))
        return 1;
    {
        // The inner scope closes this connection before the load begins.
        auto warm = client(local.port, ca);
        list_images(*warm); // the digests computed once, as the bucket's ETags are there already
    }
    const LoadResult tree = load(local.port, ca, o, o.objects);
    local.child.stop();

    std::printf("\n%d annotators for %d s while one client lists the %d objects over and over\n", o.annotators,
                o.seconds, o.objects);
    auto report = [](const char* what, const LoadResult& r) {
        std::printf("  %-44s %6zu requests, %d failed, p50 %6.1f ms, p99 %6.1f ms; %d listings (%d failed)\n", what,
                    r.requests, r.failed, r.p50, r.p99, r.listings, r.listing_failures);
    };
    report("two instances behind nginx over the bucket:", s3);
    report("one instance over the local folder tree:", tree);
    report("the same two instances, no listing:", s3_quiet);
    std::printf("  target: no failed request\n");
    // Comes after the last server has been stopped, since the root, certificates and caches they
    // use are in this folder.
    fs::remove_all(work);
    check_work(s3.requests > 0 && s3_quiet.requests > 0 && tree.requests > 0 && s3.listings > 0 && tree.listings > 0,
               "the servers answered the annotators and the listings");
    // Any failed request or listing in the three runs gives exit status 2. The listing ratio is
    // only printed: missing its 1.2x target does not change the status.
    return s3.failed + s3_quiet.failed + tree.failed + s3.listing_failures + tree.listing_failures == 0
               ? bench_exit_code(true)
               : 2;
}

#endif

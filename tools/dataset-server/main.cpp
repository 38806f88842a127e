// boxwright-dataset-server: publishes one folder tree over HTTPS as the three servers
// Boxwright synchronises with -- an index server (folder listings with MD5 digests, file
// information), a download server (file contents) and an upload server (stores files
// below the tree's "uploads" folder).

#include "connection_guard.h"
#include "dataset_tree.h"
#include "faults.h"
#include "http_service.h"
#include "local_storage.h"
#include "path_rules.h"
#include "s3_client.h"
#include "s3_storage.h"
#include "tls_init.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Seconds that requests under way may take to finish once the server is told to stop.
constexpr int STOP_GRACE_S = 5;

// This text is a printf() format whose one %s takes the init-tls folder; any other percent sign
// added to it must be doubled.
const char* const USAGE = R"(Usage:
  boxwright-dataset-server serve --root DIR [options]
  boxwright-dataset-server serve --s3-endpoint URL --s3-bucket NAME [--s3-prefix P] [options]
  boxwright-dataset-server init-tls [--dir DIR] [--host NAME]... [--days N] [--force]

serve: publishes the folder tree DIR, or the objects of an S3 bucket (AWS S3, MinIO, Ceph
RGW; path-style requests) below prefix P. The bucket's keys come from the environment:
AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and, for temporary keys, AWS_SESSION_TOKEN.
Options:
  --s3-endpoint URL    the storage, https://host[:port] (http:// only to a loopback address)
  --s3-bucket NAME     the bucket
  --s3-prefix P        publish the keys below P/ only (default: the whole bucket)
  --s3-region R        the region requests are signed for (default us-east-1)
  --s3-ca-file FILE    certificates to trust for the endpoint beside the system's
  --s3-redirect        answer downloads with a short-lived presigned URL of the storage
                       (it shows clients the access key id and any session token, never
                       the secret key: use short-lived keys)
  --s3-redirect-seconds N
                       how long such a URL is good for (default 300)
  --host ADDR          address to listen on (default 127.0.0.1)
  --index-port N       port of the index server (default 9441)
  --download-port N    port of the download server (default 9442)
  --upload-port N      port of the upload server (default 9443)
                       0 picks a free port; equal ports share one listener
  --cert FILE          server certificate (default: server.pem of the init-tls folder)
  --key FILE           its private key (default: server.key of the init-tls folder)
  --threads N          most request threads per listener, started as needed (default 256)
  --max-upload-mb N    largest accepted upload (default 256)
  --request-timeout S  seconds a request may take to arrive (headers, and a body beyond
                       one second per 256 KB); slower ones are cut off (default 30)
  --max-connections-per-address N
                       open connections from one client address (default 64)
  --digest-cache FILE  where the MD5s of the tree's files are kept across runs, or "none"
                       (default: a file named after the tree in
                       $XDG_CACHE_HOME/boxwright-dataset-server, or ~/.cache/...)
  --verbose            log every request to standard error
  --exit-on-stdin-eof  stop when standard input is closed (for scripts and tests)
  --fault RULE         test clients against failures; see the README

init-tls: creates a local certificate authority and a server certificate signed by it
(for localhost, 127.0.0.1 and ::1 unless --host is given) in DIR (default %s).
Boxwright trusts the server once BOXWRIGHT_CA_FILE points at DIR/ca.pem.
)";

void print_usage(FILE* out)
{
    std::fprintf(out, USAGE, default_tls_dir().c_str());
}

// Accepts the text only as a whole and within min to max, both included; on failure *value keeps
// what it held, so a default survives.
bool parse_int(const std::string& text, int min, int max, int* value)
{
    try {
        size_t used = 0;
        const int v = std::stoi(text, &used);
        // stoi() stops at the first character that is not part of the number: for "80x" it returns
        // 80 with used at 2, while the text has 3 characters, so it is refused.
        if (used != text.size() || v < min || v > max)
            return false;
        *value = v;
        return true;
    } catch (...) {
        // stoi() throws when there is no number at all or when it does not fit an int; both count
        // as a bad value.
        return false;
    }
}

// Returns the exit code of the process: 0 when the files were made, 1 when that failed, 2 for bad
// arguments.
int run_init_tls(const std::vector<std::string>& args)
{
    std::string dir = default_tls_dir();
    std::vector<std::string> hosts;
    int days = 825;
    bool force = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // A reference to the option itself: it still names the option after ++i has moved on to
        // the value. A bad --days value therefore matches none of the later branches and ends at
        // the usage text, as does an option whose value is missing.
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--dir" && has_value)
            dir = args[++i];
        else if (a == "--host" && has_value)
            hosts.push_back(args[++i]);
        else if (a == "--days" && has_value && parse_int(args[++i], 1, 3650, &days))
            continue;
        else if (a == "--force")
            force = true;
        else {
            print_usage(stderr);
            return 2;
        }
    }
    // Names given with --host replace these three rather than add to them, so someone who names a
    // host and also wants localhost must list both.
    if (hosts.empty())
        hosts = {"localhost", "127.0.0.1", "::1"};
    std::string error;
    if (!create_tls_files(dir, hosts, days, force, &error)) {
        std::fprintf(stderr, "init-tls: %s\n", error.c_str());
        return 1;
    }
    std::printf("Created %s/ca.pem, %s/server.pem and %s/server.key.\n", dir.c_str(), dir.c_str(), dir.c_str());
    std::printf("Start Boxwright with BOXWRIGHT_CA_FILE=%s/ca.pem so that it trusts this server.\n", dir.c_str());
    return 0;
}

// The settings of "serve", with the defaults that stand when an option is not given. An empty cert
// or key is filled in by parse_serve(), an empty digest_cache later by run_serve(), once the tree
// is known. A non-empty s3_endpoint selects the bucket instead of a folder.
struct ServeOptions {
    std::string root;
    std::string host = "127.0.0.1";
    int index_port = 9441;
    int download_port = 9442;
    int upload_port = 9443;
    std::string cert;
    std::string key;
    int threads = 256;
    int max_upload_mb = 256;
    int request_timeout = 30;
    int max_per_address = 64;
    std::string digest_cache;
    bool verbose = false;
    bool exit_on_stdin_eof = false;
    std::vector<FaultRule> faults;
    std::string s3_endpoint;
    std::string s3_bucket;
    std::string s3_prefix;
    std::string s3_region = "us-east-1";
    std::string s3_ca_file;
    bool s3_redirect = false;
    int s3_redirect_seconds = 300;
};

// Goes through the options from left to right: a repeated option overrides the earlier one, except
// --fault, which adds a rule each time. Then it checks that exactly one kind of storage was chosen
// and fills in the certificate paths. On false a message has been printed and *o may be partly
// filled.
bool parse_serve(const std::vector<std::string>& args, ServeOptions* o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        // Set to false by a number that is malformed or out of range, and by the last branch,
        // which also catches an option at the end of the line without its value.
        bool ok = true;
        if (a == "--root" && has_value)
            o->root = args[++i];
        else if (a == "--host" && has_value)
            o->host = args[++i];
        else if (a == "--index-port" && has_value)
            ok = parse_int(args[++i], 0, 65535, &o->index_port);
        else if (a == "--download-port" && has_value)
            ok = parse_int(args[++i], 0, 65535, &o->download_port);
        else if (a == "--upload-port" && has_value)
            ok = parse_int(args[++i], 0, 65535, &o->upload_port);
        else if (a == "--cert" && has_value)
            o->cert = args[++i];
        else if (a == "--key" && has_value)
            o->key = args[++i];
        else if (a == "--threads" && has_value)
            ok = parse_int(args[++i], 1, 1024, &o->threads);
        else if (a == "--max-upload-mb" && has_value)
            ok = parse_int(args[++i], 1, 1 << 20, &o->max_upload_mb);
        else if (a == "--request-timeout" && has_value)
            ok = parse_int(args[++i], 1, 3600, &o->request_timeout);
        else if (a == "--max-connections-per-address" && has_value)
            ok = parse_int(args[++i], 1, 100000, &o->max_per_address);
        else if (a == "--digest-cache" && has_value)
            o->digest_cache = args[++i];
        else if (a == "--s3-endpoint" && has_value)
            o->s3_endpoint = args[++i];
        else if (a == "--s3-bucket" && has_value)
            o->s3_bucket = args[++i];
        else if (a == "--s3-prefix" && has_value)
            o->s3_prefix = args[++i];
        else if (a == "--s3-region" && has_value)
            o->s3_region = args[++i];
        else if (a == "--s3-ca-file" && has_value)
            o->s3_ca_file = args[++i];
        else if (a == "--s3-redirect")
            o->s3_redirect = true;
        else if (a == "--s3-redirect-seconds" && has_value)
            ok = parse_int(args[++i], 1, 604800, &o->s3_redirect_seconds);
        else if (a == "--verbose")
            o->verbose = true;
        else if (a == "--exit-on-stdin-eof")
            o->exit_on_stdin_eof = true;
        else if (a == "--fault" && has_value) {
            FaultRule rule;
            std::string error;
            if (!parse_fault_rule(args[++i], &rule, &error)) {
                // After the ++i above, args[i] is the rule itself, so the message shows the text
                // that could not be parsed.
                std::fprintf(stderr, "--fault %s: %s\n", args[i].c_str(), error.c_str());
                return false;
            }
            o->faults.push_back(std::move(rule));
        } else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "bad option: %s\n", a.c_str());
            return false;
        }
    }
    // Either of the two S3 options is enough to mean the bucket, so that giving just one of them
    // is reported instead of ignored.
    const bool s3 = !o->s3_endpoint.empty() || !o->s3_bucket.empty();
    // A bucket needs both its options and no --root; a folder needs --root. For example,
    // --s3-bucket data alone makes s3 true with an empty endpoint, which is refused.
    if (s3 ? o->s3_endpoint.empty() || o->s3_bucket.empty() || !o->root.empty() : o->root.empty()) {
        std::fprintf(stderr, "give either --root, or --s3-endpoint and --s3-bucket\n");
        return false;
    }
    // Slashes at both ends are dropped, so "/a/b/" becomes "a/b", and "/" becomes empty, which
    // means the whole bucket. This has to come before the check below, which sees the bare path.
    while (!o->s3_prefix.empty() && o->s3_prefix.back() == '/')
        o->s3_prefix.pop_back();
    while (!o->s3_prefix.empty() && o->s3_prefix.front() == '/')
        o->s3_prefix.erase(0, 1);
    if (!o->s3_prefix.empty() && !is_publishable_path(o->s3_prefix)) {
        std::fprintf(stderr, "--s3-prefix must be a plain path\n");
        return false;
    }
    if (o->cert.empty())
        o->cert = default_tls_dir() + "/server.pem";
    if (o->key.empty())
        o->key = default_tls_dir() + "/server.key";
    return true;
}

// $XDG_CACHE_HOME/boxwright-dataset-server/digests-<MD5 of the tree's path>: one file per
// tree, outside it, so that it is never listed or served.
std::string default_digest_cache(const fs::path& root)
{
    // A variable that is set but empty counts as unset. With neither of them there is no place for
    // the file, and "none" turns it off just as the option does.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string dir;
    if (xdg && *xdg)
        dir = xdg;
    else if (home && *home)
        dir = std::string(home) + "/.cache";
    else
        return "none";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string& path = root.native();
    // The digest serves only to turn a path of any length, slashes included, into a fixed file
    // name of hex digits. A tree that is moved gets a new file, because its path has changed.
    EVP_Digest(path.data(), path.size(), digest, &length, EVP_md5(), nullptr);
    DatasetTree::Digest d{};
    std::copy(digest, digest + std::min<unsigned>(length, 16), d.begin());
    return dir + "/boxwright-dataset-server/digests-" + DatasetTree::hex(d);
}

// One listening socket and the roles it plays.
struct Listener {
    Roles roles;
    // The port asked for, where 0 means any free one; port holds the number really bound and is
    // the one to show to clients.
    int requested_port = 0;
    int port = 0;
    std::unique_ptr<httplib::SSLServer> server;
    // Stored by the socket options callback while the port is being bound; -1 until then.
    int socket = -1;
};

// Runs the server from options to shutdown and returns the exit code: 2 for bad options, 1 when it
// cannot start, 0 after a stop. The order of the local variables matters: they are destroyed in
// reverse, so the guard, the storage and the service outlive the listeners whose handlers use
// them.
int run_serve(const std::vector<std::string>& args)
{
    ServeOptions o;
    if (!parse_serve(args, &o)) {
        print_usage(stderr);
        return 2;
    }
    std::error_code ec;
    // The endpoint alone decides from here on, since parse_serve() has made sure that the bucket
    // is given with it and --root is not.
    const bool s3 = !o.s3_endpoint.empty();
    if (!s3 && !fs::is_directory(o.root, ec)) {
        std::fprintf(stderr, "not a folder: %s\n", o.root.c_str());
        return 1;
    }
    S3Endpoint endpoint;
    AwsCredentials credentials;
    if (s3) {
        std::string error;
        if (!endpoint.parse(o.s3_endpoint, &error)) {
            std::fprintf(stderr, "--s3-endpoint: %s\n", error.c_str());
            return 1;
        }
        if (!credentials_from_environment(&credentials, &error)) {
            std::fprintf(stderr, "no keys for the bucket: %s\n", error.c_str());
            return 1;
        }
        endpoint.bucket = o.s3_bucket;
        endpoint.region = o.s3_region;
        endpoint.ca_file = o.s3_ca_file;
    }
    // Looked for early to give a helpful message. Whether the two files can be read and belong
    // together shows later, in is_valid().
    for (const std::string& f : {o.cert, o.key}) {
        if (!fs::exists(f, ec)) {
            std::fprintf(stderr,
                         "missing %s -- run \"boxwright-dataset-server init-tls\" first, or pass --cert and --key\n",
                         f.c_str());
            return 1;
        }
    }

    // Stop signals are taken by this thread with sigwait(); every thread blocks them.
    // Writing to a peer that hung up must not kill the server either.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // This must come before any thread is started, because new threads inherit the mask. A single
    // thread with SIGTERM unblocked would let the signal end the process at once, without the
    // orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Every connection holds a descriptor; a low default limit would turn a busy moment
    // into refused connections and failed listings.
    rlimit files{};
    // A process may raise its soft limit up to the hard one without privileges. If that fails, the
    // server runs on with the limit it had.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    ConnectionLimits limits;
    limits.request_timeout_s = o.request_timeout;
    limits.max_per_address = o.max_per_address;
    limits.verbose = o.verbose;
    ConnectionGuard guard(limits);

    // The storage: the folder tree, or the bucket.
    std::unique_ptr<DatasetTree> tree;
    // The tree and the client are declared before the storage so that they are destroyed after it:
    // LocalStorage keeps a reference to its tree.
    std::unique_ptr<S3Client> s3_client;
    std::unique_ptr<DatasetStorage> storage;
    std::string served;
    if (s3) {
        s3_client = std::make_unique<S3Client>(endpoint, credentials);
        // The client has been given the keys by now, and nothing below needs this copy.
        credentials = AwsCredentials();
        S3Storage::Options options;
        options.prefix = o.s3_prefix;
        options.redirect = o.s3_redirect;
        options.redirect_expires_s = o.s3_redirect_seconds;
        options.upload_dir = fs::temp_directory_path(ec).string();
        storage = std::make_unique<S3Storage>(*s3_client, options);
        served = "bucket " + o.s3_bucket + (o.s3_prefix.empty() ? "" : "/" + o.s3_prefix) + " at " + endpoint.scheme +
                 "://" + endpoint.host_header();
    } else {
        tree = std::make_unique<DatasetTree>(o.root);
        // Three cases: no option picks the default file for this tree, "none" sets no file at all,
        // anything else is taken as the path.
        if (o.digest_cache.empty())
            o.digest_cache = default_digest_cache(tree->root());
        if (o.digest_cache != "none")
            tree->set_cache_file(o.digest_cache);
        // An error here does not stop the server, which can still publish the tree; begin_upload()
        // tries again and answers 500 if there is no such folder.
        fs::create_directories(tree->uploads_root(), ec);
        // Has to be made before the listeners start: its constructor changes the umask of the
        // whole process for a moment, and a file made by another thread just then would get the
        // wrong permissions.
        storage = std::make_unique<LocalStorage>(*tree);
        served = tree->root().string();
    }
    static std::atomic<bool> stopping{false};
    // The number is widened before it is multiplied: the largest value, 1048576 MB, makes 2^40
    // bytes, and 2048 MB would already overflow an int.
    DatasetService service(*storage, o.faults, stopping, std::uintmax_t(o.max_upload_mb) * 1024 * 1024, &guard);

    // Group the roles by port; port 0 always gets a listener of its own.
    std::vector<Listener> listeners;
    // Adds a role to the listener that asked for the same port, or makes a new listener. With
    // index and download on 9441 and upload on 0 there are two: one with two roles and one with
    // upload alone.
    auto add_role = [&](int port, auto set_role) {
        for (Listener& l : listeners) {
            if (port != 0 && l.requested_port == port) {
                set_role(l.roles);
                return;
            }
        }
        Listener l;
        l.requested_port = port;
        set_role(l.roles);
        listeners.push_back(std::move(l));
    };
    add_role(o.index_port, [](Roles& r) { r.index = true; });
    add_role(o.download_port, [](Roles& r) { r.download = true; });
    add_role(o.upload_port, [](Roles& r) { r.upload = true; });

    for (Listener& l : listeners) {
        l.server = std::make_unique<TlsServer>(o.cert.c_str(), o.key.c_str(), &guard);
        if (!l.server->is_valid()) {
            std::fprintf(stderr, "cannot use the certificate %s with the key %s\n", o.cert.c_str(), o.key.c_str());
            return 1;
        }
        httplib::Server& s = *l.server;
        // Small files one after the other on kept-alive connections: without these the
        // server answers many times slower than the network allows.
        s.set_tcp_nodelay(true);
        s.set_keep_alive_max_count(100000);
        // The same value the guard works with, so that the library and the guard agree on how long
        // an idle connection may stay.
        s.set_keep_alive_timeout(limits.keep_alive_s);
        // These limit each single wait for the socket, not the whole request; a client that sends
        // a little at a time would keep within them. The time for a whole request is in the
        // guard's limits.
        s.set_read_timeout(30, 0);
        s.set_write_timeout(30, 0);
        // The same limit the service was given above; here the library applies it while it reads a
        // body.
        s.set_payload_max_length(size_t(o.max_upload_mb) * 1024 * 1024);
        const int threads = o.threads;
        // The library calls this when the listener starts, and frees the pool itself when it ends.
        // Each listener has its own pool, so --threads counts per listener.
        s.new_task_queue = [threads] { return new GrowingThreadPool(size_t(threads)); };
        guard.attach(l.server->ssl_context());
        // The pointer stays valid because all roles have been added: the vector no longer grows,
        // so its elements do not move.
        int* socket_slot = &l.socket;
        // Takes the place of the library's default options and runs before the socket is bound.
        // SO_REUSEADDR lets a restarted server take its port again while old connections are still
        // timing out. It is also the one place here where the descriptor can be had for the
        // listen() call below.
        s.set_socket_options([socket_slot](int sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            *socket_slot = sock;
        });
        const bool verbose = o.verbose;
        // Set even without --verbose, because the guard learns here that the request on this
        // connection has been answered. The guard is captured by reference, so it has to outlive
        // the server.
        s.set_logger([verbose, &guard](const httplib::Request& req, const httplib::Response& res) {
            guard.answered(req.ssl);
            if (verbose)
                std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
        });
        // The handlers have to be in place before the port is bound, since clients can connect
        // from then on.
        service.install(s, l.roles);

        if (l.requested_port == 0) {
            l.port = s.bind_to_any_port(o.host);
        } else {
            // bind_to_port() only tells whether it worked, while bind_to_any_port() returns the
            // port or -1; this brings both to the same form for the check below.
            l.port = s.bind_to_port(o.host, l.requested_port) ? l.requested_port : -1;
        }
        if (l.port <= 0) {
            std::fprintf(stderr, "cannot listen on %s port %d\n", o.host.c_str(), l.requested_port);
            return 1;
        }
        // The library listens with a backlog of 5; a burst of parallel connections needs
        // more. Calling listen() again on the bound socket only raises the backlog.
        if (l.socket >= 0)
            ::listen(l.socket, SOMAXCONN);
    }

    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
    // [::1].
    const std::string host_in_url = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    // One line per role, so a listener with several roles prints its address several times. A
    // script can look up each server by the first word, whichever ports were shared or picked
    // freely.
    for (const Listener& l : listeners) {
        const std::string url = "https://" + host_in_url + ":" + std::to_string(l.port);
        if (l.roles.index)
            std::printf("index %s\n", url.c_str());
        if (l.roles.download)
            std::printf("download %s\n", url.c_str());
        if (l.roles.upload)
            std::printf("upload %s\n", url.c_str());
    }
    // The sockets are already listening, so a client that connects on reading "ready" waits in the
    // backlog until the threads below accept it.
    std::printf("serving %s\nready\n", served.c_str());
    // Output to a pipe is buffered in blocks; without the flush, a script waiting for "ready"
    // would not see it.
    std::fflush(stdout);

    // This thread alone stops and frees the servers, once a stop signal comes: sent by
    // the user, or by the thread that watches standard input, or by a listener that ended
    // by itself. Those threads touch nothing else, so none can reach a server being freed.
    // (No descriptor is spent on this: a server near its limit needs every one.)
    if (o.exit_on_stdin_eof) {
        // Detached because read() may block for as long as the process lives, so a join could hang
        // the shutdown. What is read is thrown away; the end of input or an error ends the loop.
        // kill() addresses the whole process, so sigwait() receives the signal; raise() would send
        // it to this thread, where it would stay blocked.
        std::thread([]() {
            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }
    std::mutex ended_mutex;
    std::condition_variable ended_signal;
    // vector<bool> packs its flags together, so threads that set different elements still write
    // the same memory; ended_mutex is needed for each access.
    std::vector<bool> ended(listeners.size(), false);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < listeners.size(); ++i) {
        // Everything is captured by reference except i, which changes with the loop.
        // listen_after_bind() blocks until the listener ends. The signal afterwards makes one
        // listener that fails stop the whole server, rather than leave it running with a role
        // missing.
        threads.emplace_back([&, i]() {
            listeners[i].server->listen_after_bind();
            {
                std::lock_guard<std::mutex> lock(ended_mutex);
                ended[i] = true;
            }
            ended_signal.notify_all();
            ::kill(::getpid(), SIGTERM);
        });
    }
    int signal_number = 0;
    // A non-zero result is an error and not a signal, so the wait is repeated. Signals that arrive
    // after this one, such as those sent by the ending listeners, stay blocked and do not disturb
    // the shutdown.
    while (sigwait(&stop_signals, &signal_number) != 0) { }

    // Set before the first stop(), so that the service, which was given this flag, can see it
    // while requests are still being finished.
    stopping = true;
    for (size_t i = 0; i < listeners.size(); ++i) {
        // stop() does nothing to a server that is not listening yet; a stop asked for
        // during start-up must still end it.
        for (int wait = 0; wait < 200 && !listeners[i].server->is_running(); ++wait) {
            {
                // A listener that has already ended will not start running again, so waiting for
                // it would be in vain. Otherwise the wait is at most 200 times 10 ms, or two
                // seconds, per listener.
                std::lock_guard<std::mutex> lock(ended_mutex);
                if (ended[i])
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        listeners[i].server->stop();
    }
    // Requests under way get a moment to finish their answers (idle kept-alive connections
    // end at once). Past it, the process ends without freeing what they still use.
    std::unique_lock<std::mutex> lock(ended_mutex);
    // The condition is tested before the first wait, so listeners that ended earlier are not
    // missed, and again after each wake-up, since one notification stands for just one listener.
    // The five seconds cover all listeners together.
    const bool all_ended = ended_signal.wait_for(lock, std::chrono::seconds(STOP_GRACE_S), [&ended] {
        return std::all_of(ended.begin(), ended.end(), [](bool e) { return e; });
    });
    lock.unlock();
    if (!all_ended) {
        // _Exit() runs no destructors, which is what is wanted while request threads still use
        // these objects, but it need not write out buffered output either, so that is done first.
        // The code is 0 because the stop was asked for.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // A thread that has set its flag may still be in notify_all() or kill(). It has to be finished
    // before the condition variable and the servers it refers to are destroyed.
    for (auto& t : threads)
        t.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Usage that was asked for is a result: it goes to standard output with code 0. A call without
    // arguments is a mistake: it goes to standard error with code 2.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        print_usage(args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    if (command == "init-tls")
        return run_init_tls(std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "serve")
        return run_serve(std::vector<std::string>(args.begin() + 1, args.end()));
    // A first argument that starts with "--" means the command was left out, and "serve" is
    // assumed. All arguments are passed on here, because the first is already an option, as in
    // "--root DIR".
    if (command.rfind("--", 0) == 0)
        return run_serve(args);
    print_usage(stderr);
    return 2;
}

/*
 * Runs the server from its arguments to its stop. Options, folder or bucket settings and TLS files
 * are checked first, so that a mistake ends the run before anything is bound. Then signals and
 * limits are set, one storage is built, and a DatasetService over it is handed to the listeners
 * together with the connection guard. The exit status is 2 for bad options, 1 when setup fails and
 * 0 after a stop.
 */
#include "serve_command.h"

#include "connection_guard.h"
#include "dataset_service.h"
#include "dataset_tree.h"
#include "listeners.h"
#include "local_storage.h"
#include "s3_client.h"
#include "s3_storage.h"
#include "server_options.h"
#include "usage.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// $XDG_CACHE_HOME/boxwright-dataset-server/digests-<MD5 of the tree's path>: one file per
// tree, outside it, so that it is never listed or served.
std::string default_digest_cache(const fs::path& root)
{
    // A variable that is set but empty counts as unset. With neither variable usable the result is
    // "none", which run_serve takes as no cache file.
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
    EVP_Digest(path.data(), path.size(), digest, &length, EVP_md5(), nullptr);
    DatasetTree::Digest d{};
    std::copy(digest, digest + std::min<unsigned>(length, 16), d.begin());
    return dir + "/boxwright-dataset-server/digests-" + DatasetTree::hex(d);
}

} // namespace

int run_serve(const std::vector<std::string>& args)
{
    ServeOptions o;
    if (!parse_serve_options(args, &o)) {
        print_usage(stderr);
        return 2;
    }
    std::error_code ec;
    const bool s3 = !o.s3_endpoint.empty();
    // The error_code overload reports a path that cannot be examined as not a folder instead of
    // throwing.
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
    // The mask is set before the storage and listeners are made, because a new thread inherits the
    // mask of the thread that starts it. A thread started earlier could take the signal and end
    // the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Every connection holds a descriptor; a low default limit would turn a busy moment
    // into refused connections and failed listings.
    rlimit files{};
    // The soft limit may be raised up to the hard one without privileges. A failure is ignored,
    // and the server runs with the limit it has.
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
    // The storage refers to the tree or the client, so it is declared after both: locals are
    // destroyed in reverse order, and the storage goes first.
    std::unique_ptr<S3Client> s3_client;
    std::unique_ptr<DatasetStorage> storage;
    std::string served;
    if (s3) {
        s3_client = std::make_unique<S3Client>(endpoint, credentials);
        // The keys are needed just to build the client; this variable would otherwise hold them
        // until the server stops.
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
        // The name is derived from the tree's own root, not from the option text.
        if (o.digest_cache.empty())
            o.digest_cache = default_digest_cache(tree->root());
        if (o.digest_cache != "none")
            tree->set_cache_file(o.digest_cache);
        fs::create_directories(tree->uploads_root(), ec);
        storage = std::make_unique<LocalStorage>(*tree);
        served = tree->root().string();
    }
    static std::atomic<bool> stopping{false};
    // The cast comes before the multiplication: the largest option value, 1048576 MB, is 2^40
    // bytes, which an int cannot hold.
    DatasetService service(*storage, o.faults, stopping, std::uintmax_t(o.max_upload_mb) * 1024 * 1024, &guard);

    std::vector<Listener> listeners = plan_listeners(o);
    if (!bind_listeners(listeners, o, guard, service))
        return 1;
    print_listener_urls(listeners, o.host);
    std::printf("serving %s\nready\n", served.c_str());
    // Output to a pipe is buffered, so without the flush a process waiting for "ready" would not
    // see it while the server runs.
    std::fflush(stdout);
    serve_until_stopped(listeners, stop_signals, o.exit_on_stdin_eof, stopping);
    return 0;
}

#include "listeners.h"

#include "growing_thread_pool.h"
#include "tls_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Seconds that requests under way may take to finish once the server is told to stop.
constexpr int STOP_GRACE_S = 5;

} // namespace

std::vector<Listener> plan_listeners(const ServeOptions& o)
{
    std::vector<Listener> listeners;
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
    return listeners;
}

bool bind_listeners(std::vector<Listener>& listeners, const ServeOptions& o, ConnectionGuard& guard,
                    DatasetService& service)
{
    const ConnectionLimits& limits = guard.limits();
    for (Listener& l : listeners) {
        l.server = std::make_unique<TlsServer>(o.cert.c_str(), o.key.c_str(), &guard);
        if (!l.server->is_valid()) {
            std::fprintf(stderr, "cannot use the certificate %s with the key %s\n", o.cert.c_str(), o.key.c_str());
            return false;
        }
        httplib::Server& s = *l.server;
        // Small files one after the other on kept-alive connections: without these the
        // server answers many times slower than the network allows.
        s.set_tcp_nodelay(true);
        s.set_keep_alive_max_count(100000);
        s.set_keep_alive_timeout(limits.keep_alive_s);
        s.set_read_timeout(30, 0);
        s.set_write_timeout(30, 0);
        s.set_payload_max_length(size_t(o.max_upload_mb) * 1024 * 1024);
        const int threads = o.threads;
        s.new_task_queue = [threads] { return new GrowingThreadPool(size_t(threads)); };
        guard.attach(l.server->ssl_context());
        int* socket_slot = &l.socket;
        s.set_socket_options([socket_slot](int sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            *socket_slot = sock;
        });
        const bool verbose = o.verbose;
        s.set_logger([verbose, &guard](const httplib::Request& req, const httplib::Response& res) {
            guard.answered(req.ssl);
            if (verbose)
                std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
        });
        service.install(s, l.roles);

        if (l.requested_port == 0) {
            l.port = s.bind_to_any_port(o.host);
        } else {
            l.port = s.bind_to_port(o.host, l.requested_port) ? l.requested_port : -1;
        }
        if (l.port <= 0) {
            std::fprintf(stderr, "cannot listen on %s port %d\n", o.host.c_str(), l.requested_port);
            return false;
        }
        // The library listens with a backlog of 5; a burst of parallel connections needs
        // more. Calling listen() again on the bound socket only raises the backlog.
        if (l.socket >= 0)
            ::listen(l.socket, SOMAXCONN);
    }
    return true;
}

void print_listener_urls(const std::vector<Listener>& listeners, const std::string& host)
{
    const std::string host_in_url = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    for (const Listener& l : listeners) {
        const std::string url = "https://" + host_in_url + ":" + std::to_string(l.port);
        if (l.roles.index)
            std::printf("index %s\n", url.c_str());
        if (l.roles.download)
            std::printf("download %s\n", url.c_str());
        if (l.roles.upload)
            std::printf("upload %s\n", url.c_str());
    }
}

void serve_until_stopped(std::vector<Listener>& listeners, const sigset_t& stop_signals, bool exit_on_stdin_eof,
                         std::atomic<bool>& stopping)
{
    // This thread alone stops and frees the servers, once a stop signal comes: sent by
    // the user, or by the thread that watches standard input, or by a listener that ended
    // by itself. Those threads touch nothing else, so none can reach a server being freed.
    // (No descriptor is spent on this: a server near its limit needs every one.)
    if (exit_on_stdin_eof) {
        std::thread([]() {
            char buffer[256];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }
    std::mutex ended_mutex;
    std::condition_variable ended_signal;
    std::vector<bool> ended(listeners.size(), false);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < listeners.size(); ++i) {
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
    while (sigwait(&stop_signals, &signal_number) != 0) { }

    stopping = true;
    for (size_t i = 0; i < listeners.size(); ++i) {
        // stop() does nothing to a server that is not listening yet; a stop asked for
        // during start-up must still end it.
        for (int wait = 0; wait < 200 && !listeners[i].server->is_running(); ++wait) {
            {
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
    const bool all_ended = ended_signal.wait_for(lock, std::chrono::seconds(STOP_GRACE_S), [&ended] {
        return std::all_of(ended.begin(), ended.end(), [](bool e) { return e; });
    });
    lock.unlock();
    if (!all_ended) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    for (auto& t : threads)
        t.join();
}

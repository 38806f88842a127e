#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// What one connection may take of the server. The HTTP library holds one thread per
// connection and only times out single reads, so a client that sends nothing, or one byte
// at a time, could otherwise keep threads for as long as it likes.
struct ConnectionLimits {
    // Seconds a request may take to arrive: the TLS handshake and headers of a first
    // request, the headers of a next one (after the keep-alive wait), and a body beyond
    // the time its length needs at `min_body_rate`.
    int request_timeout_s = 30;
    std::uintmax_t min_body_rate = 256 * 1024; // bytes per second
    int keep_alive_s = 10;
    // Open connections from one client address; further ones are closed at once.
    int max_per_address = 64;
    bool verbose = false;
};

// Follows every TLS connection of the servers it is attached to, from the start of its
// handshake until the library frees it, and cuts off those that miss their deadline or
// exceed the count of their address. Cutting off shuts the socket's receiving side: the
// thread serving it sees the end of the stream and can still send an answer.
class ConnectionGuard {
public:
    explicit ConnectionGuard(ConnectionLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Follows the connections of `ctx` from now on. One guard per process.
    void attach(SSL_CTX* ctx);

    // A request's headers are in: a body of `body_length` bytes (0: none) is still due.
    void headers_received(const SSL* ssl, std::uintmax_t body_length);
    // The connection is to end once the answer is sent (what is left of the request is
    // not read).
    void close_after_answer(const SSL* ssl);
    // The answer is sent: the connection may wait for a next request.
    void answered(const SSL* ssl);
    // True when the connection was cut off for missing its deadline.
    bool timed_out(const SSL* ssl);
    // True when the connection is to end rather than wait for a next request: it was cut
    // off, or its answer asked for the end.
    bool ending(const SSL* ssl);

    const ConnectionLimits& limits() const { return limits_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        std::string address;
        bool has_deadline = true;
        Clock::time_point deadline;
        bool cut = false;
        bool close_after_answer = false;
    };

    static void on_info(const SSL* ssl, int where, int ret);
    static void on_free(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int index, long argl, void* argp);
    void opened(SSL* ssl);
    void closed(Connection* connection);
    Connection* find(const SSL* ssl) const;
    void watch();

    ConnectionLimits limits_;
    int ex_index_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::set<Connection*> connections_;
    std::map<std::string, int> per_address_;
    std::thread watcher_;
};

// The library's TLS server with a loop of its own over the requests of a connection. The
// library waits for a next request by polling the socket alone, so requests a client sent
// together in one write (pipelined), which already sit decrypted in the TLS buffer, were
// never seen: only the first was answered, and the connection idled until its keep-alive
// time closed it. Here a request already buffered is served at once, in order. Idle
// connections also end within a moment of the server stopping, rather than holding their
// threads for the whole keep-alive time.
class TlsServer : public httplib::SSLServer {
public:
    // `guard` may be null; when given, a connection it ends is not read any further.
    TlsServer(const char* cert_path, const char* key_path, ConnectionGuard* guard);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool accept_tls(socket_t sock, SSL* ssl) const;
    bool serve_requests(socket_t sock, SSL* ssl);
    // Waits (at most the keep-alive time) for a next request; false when none comes, or
    // the server stops.
    bool wait_for_request(socket_t sock, SSL* ssl) const;
    // Waits for `events` on `sock` for at most `timeout_ms`; false at the time-out, or as
    // soon as the server stops.
    bool wait_while_running(socket_t sock, short events, int timeout_ms) const;

    ConnectionGuard* guard_;
};

// Request threads started as connections need them, up to a maximum, rather than a fixed
// number from the start: connections that sit idle (kept alive between requests, or not
// yet sending) hold a thread each, and must not leave none for the rest.
class GrowingThreadPool : public httplib::TaskQueue {
public:
    explicit GrowingThreadPool(size_t max_threads) : max_threads_(max_threads) { }
    ~GrowingThreadPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    void work();

    const size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool shutdown_ = false;
};

#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

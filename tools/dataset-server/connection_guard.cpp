/*
 * Puts time and count limits on TLS connections, runs the request loop over them, and provides a
 * thread pool that grows with its queue. OpenSSL's info callback creates a record when a handshake
 * starts, and the ex-data free callback deletes it inside SSL_free. In between, the calls made for
 * a request find the record through the SSL pointer and move its deadline, while a watcher thread
 * shuts down sockets whose deadline has passed. One mutex guards the records and the per-address
 * counts. The request loop sees a cut as a failed read, and asks the guard before going on to a
 * next request.
 */
#include "connection_guard.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The OpenSSL callbacks are static and are given no guard, so they reach it here. It is read
// without a lock: the guard must exist before connections are served and outlive them.
ConnectionGuard* the_guard = nullptr;

std::string peer_address(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Without a peer address the result is empty, and all such connections share one count.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
        // An IPv4 client on an IPv6 socket carries its address in bytes 12 to 15. Written in IPv4
        // form, it shares a count with the same client on an IPv4 socket.
        if (IN6_IS_ADDR_V4MAPPED(&a))
            ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

int to_ms(time_t sec, time_t usec)
{
    // Widened before multiplying and capped at INT_MAX, since poll takes an int. 5 s and 250000 us
    // give 5250; less than 1000 us adds nothing.
    return int(std::min<long long>((long long)sec * 1000 + usec / 1000, INT_MAX));
}

// True when `sock` is ready for `events` within `timeout_ms`.
bool wait_for(int sock, short events, int timeout_ms)
{
    pollfd p{sock, events, 0};
    int r = 0;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    // An error or hang-up also counts as ready; the read or write that follows then reports it.
    return r > 0;
}

void set_blocking(int sock, bool blocking)
{
    const int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(sock, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Leaves `ip` and `port` as they were when the address cannot be read.
void socket_address(int sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* a = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(sock, a, &length) : ::getsockname(sock, a, &length)) != 0)
        return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    // The numeric flags keep this from asking a name server, which could hold up the request.
    if (::getnameinfo(a, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// One request's view of a TLS connection. Bytes already decrypted are read before the
// socket is waited on: they may be all of the next request.
class TlsStream : public httplib::Stream {
public:
    TlsStream(int sock, SSL* ssl, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), ssl_(ssl), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms)
    {
    }

    // Pending bytes may be only part of a record, so true does not promise data; read() copes by
    // waiting again.
    bool is_readable() const override { return SSL_has_pending(ssl_) || wait_for(sock_, POLLIN, read_timeout_ms_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        for (;;) {
            // SSL_read takes an int, so a larger size is capped and the caller gets the count
            // really read.
            const int n = SSL_read(ssl_, ptr, int(std::min<size_t>(size, INT_MAX)));
            if (n > 0)
                return n;
            const int error = SSL_get_error(ssl_, n);
            // Only the peer's closing alert is a proper end of stream. A socket shut down by the
            // guard ends without one and gives -1.
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            // A record that arrives in pieces, or one that carried no data (a session
            // ticket), leaves the read wanting more.
            if (!(error == SSL_ERROR_WANT_READ && wait_for(sock_, POLLIN, read_timeout_ms_)))
                return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        for (;;) {
            const int n = SSL_write(ssl_, ptr, int(std::min<size_t>(size, INT_MAX)));
            if (n > 0)
                return n;
            const int error = SSL_get_error(ssl_, n);
            // TLS may have to read before it can go on writing, so the wait follows what the
            // library asks for. Other errors leave `events` at 0 and end the write. The retry
            // passes the same buffer and size, as SSL_write requires.
            const short events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : error == SSL_ERROR_WANT_READ ? POLLIN : 0;
            if (!events || !wait_for(sock_, events, write_timeout_ms_))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_address(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { socket_address(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // Socket and session are borrowed: process_and_close_socket frees both after the request loop
    // has ended.
    int sock_;
    SSL* ssl_;
    int read_timeout_ms_;
    int write_timeout_ms_;
};

} // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits)
{
    the_guard = this;
    ex_index_ = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionGuard::on_free);
    // Started last, when everything the thread uses is set up.
    watcher_ = std::thread([this] { watch(); });
}

ConnectionGuard::~ConnectionGuard()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread uses the mutex and the set, so it must have ended before the members are
    // destroyed.
    watcher_.join();
    the_guard = nullptr;
}

void ConnectionGuard::attach(SSL_CTX* ctx)
{
    SSL_CTX_set_info_callback(ctx, &ConnectionGuard::on_info);
}

// A handshake start can be reported again on a live connection; the find() check keeps it from
// being counted twice.
void ConnectionGuard::on_info(const SSL* ssl, int where, int)
{
    // The handshake starts on the thread that took the connection, before anything was
    // read from it: from here on the connection has a deadline.
    if ((where & SSL_CB_HANDSHAKE_START) && the_guard && !the_guard->find(ssl))
        the_guard->opened(const_cast<SSL*>(ssl));
}

void ConnectionGuard::on_free(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*)
{
    // Called as the library frees the session, before it closes the socket: once
    // forgotten here, the descriptor is never touched again.
    if (ptr && the_guard)
        the_guard->closed(static_cast<Connection*>(ptr));
}

ConnectionGuard::Connection* ConnectionGuard::find(const SSL* ssl) const
{
    return static_cast<Connection*>(SSL_get_ex_data(ssl, ex_index_));
}

void ConnectionGuard::opened(SSL* ssl)
{
    auto* connection = new Connection;
    // The descriptor is known by now because accept_tls sets the BIO before it calls SSL_accept.
    connection->fd = SSL_get_fd(ssl);
    connection->address = peer_address(connection->fd);
    connection->deadline = Clock::now() + std::chrono::seconds(limits_.request_timeout_s);
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // From here the watcher can see the record, so its descriptor, address and deadline are
        // filled in first.
        connections_.insert(connection);
        count = ++per_address_[connection->address];
        // The count includes this connection: with a maximum of 64, the 65th is refused and
        // reported as "64 open". It stays counted until it is freed.
        if (count > limits_.max_per_address) {
            // Keeps the watcher from cutting it again. Both directions are shut, unlike for a
            // missed deadline, as no answer is due and the handshake should fail at once.
            connection->cut = true;
            ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    SSL_set_ex_data(ssl, ex_index_, connection);
    if (count > limits_.max_per_address && limits_.verbose)
        std::fprintf(stderr, "connection from %s refused: %d open\n", connection->address.c_str(), count - 1);
}

void ConnectionGuard::closed(Connection* connection)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.erase(connection);
        auto it = per_address_.find(connection->address);
        // Dropping an address at zero keeps the map from growing with every client ever seen.
        if (it != per_address_.end() && --it->second <= 0)
            per_address_.erase(it);
    }
    // Out of the set, the record can no longer be reached by the watcher, so the lock is not
    // needed.
    delete connection;
}

void ConnectionGuard::headers_received(const SSL* ssl, std::uintmax_t body_length)
{
    Connection* connection = ssl ? find(ssl) : nullptr;
    if (!connection)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (body_length == 0) {
        // Answering has no deadline: a listing of a large tree may take long, and sending
        // is bounded by the write time-out.
        connection->has_deadline = false;
        return;
    }
    // Multiplied first to keep the milliseconds. At the default 262144 bytes per second, a body of
    // 1048576 bytes gets 4000 ms on top of the 30 s. The rate must not be zero.
    const auto body_time = std::chrono::milliseconds(body_length * 1000 / limits_.min_body_rate);
    connection->has_deadline = true;
    connection->deadline = Clock::now() + std::chrono::seconds(limits_.request_timeout_s) + body_time;
}

void ConnectionGuard::close_after_answer(const SSL* ssl)
{
    Connection* connection = ssl ? find(ssl) : nullptr;
    if (!connection)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Only marks the connection; answered() shuts the socket, so this has to be called before it.
    connection->close_after_answer = true;
}

void ConnectionGuard::answered(const SSL* ssl)
{
    Connection* connection = ssl ? find(ssl) : nullptr;
    if (!connection)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection->close_after_answer) {
        // The library sees the end of the stream where it would read the next request,
        // and closes. (Not before the answer: it sends nothing on a socket it cannot read.)
        ::shutdown(connection->fd, SHUT_RD);
        return;
    }
    // Covers the idle wait and the next request's headers together: 10 + 30 = 40 s by default,
    // until headers_received sets it anew.
    connection->has_deadline = true;
    connection->deadline = Clock::now() + std::chrono::seconds(limits_.keep_alive_s) +
                           std::chrono::seconds(limits_.request_timeout_s);
}

bool ConnectionGuard::timed_out(const SSL* ssl)
{
    Connection* connection = ssl ? find(ssl) : nullptr;
    if (!connection)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return connection->cut;
}

bool ConnectionGuard::ending(const SSL* ssl)
{
    Connection* connection = ssl ? find(ssl) : nullptr;
    if (!connection)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return connection->cut || connection->close_after_answer;
}

void ConnectionGuard::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Gives up the mutex while it sleeps. A deadline is noticed up to about 200 ms late, and
        // an early wake-up only means an extra pass.
        wake_.wait_for(lock, std::chrono::milliseconds(200));
        const Clock::time_point now = Clock::now();
        // The mutex is held for the whole pass, so closed() cannot delete a record, nor its
        // descriptor be closed, while it is in use here.
        for (Connection* connection : connections_) {
            if (connection->cut || !connection->has_deadline || now < connection->deadline)
                continue;
            connection->cut = true;
            ::shutdown(connection->fd, SHUT_RD);
            if (limits_.verbose)
                std::fprintf(stderr, "connection from %s cut off: request too slow\n", connection->address.c_str());
        }
    }
}

TlsServer::TlsServer(const char* cert_path, const char* key_path, ConnectionGuard* guard)
    : httplib::SSLServer(cert_path, key_path), guard_(guard)
{
}

bool TlsServer::process_and_close_socket(socket_t sock)
{
    // Blocking reads and writes end at the time-outs too (the handshake's last step, the
    // closing alert).
    const timeval read_timeout{read_timeout_sec_, suseconds_t(read_timeout_usec_)};
    const timeval write_timeout{write_timeout_sec_, suseconds_t(write_timeout_usec_)};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout);
    bool ok = false;
    if (SSL* ssl = SSL_new(ssl_context())) {
        if (accept_tls(sock, ssl))
            ok = serve_requests(sock, ssl);
        // A connection that ended well is closed with the TLS closing alert; one that
        // failed is just dropped.
        if (ok)
            SSL_shutdown(ssl);
        // Must come before the close: it makes the guard forget the descriptor, whose number the
        // system may then give to another connection.
        SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

bool TlsServer::accept_tls(socket_t sock, SSL* ssl) const
{
    // BIO_NOCLOSE leaves closing the socket to process_and_close_socket.
    BIO* bio = BIO_new_socket(sock, BIO_NOCLOSE);
    if (!bio)
        return false;
    SSL_set_bio(ssl, bio, bio);
    // Without blocking, so that a client that stops halfway through the handshake is
    // given up after the read time-out.
    set_blocking(sock, false);
    bool ok = false;
    for (;;) {
        const int r = SSL_accept(ssl);
        if (r == 1) {
            ok = true;
            break;
        }
        const int error = SSL_get_error(ssl, r);
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        // The time-out starts afresh at each wait; a handshake fed in small pieces is bounded by
        // the guard's deadline, if one is attached.
        if (!events || !wait_while_running(sock, events, to_ms(read_timeout_sec_, read_timeout_usec_)))
            break;
    }
    set_blocking(sock, true);
    return ok;
}

bool TlsServer::serve_requests(socket_t sock, SSL* ssl)
{
    const int read_ms = to_ms(read_timeout_sec_, read_timeout_usec_);
    const int write_ms = to_ms(write_timeout_sec_, write_timeout_usec_);
    // Stays false if no request ever comes, so the connection is dropped without a closing alert.
    // After an idle end it holds the last request's result.
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!wait_for_request(sock, ssl))
            break;
        TlsStream stream(sock, ssl, read_ms, write_ms);
        bool connection_closed = false;
        // The last request allowed is processed with the close flag set. The session is put into
        // the request so that its handling can name the connection to the guard.
        ok = process_request(stream, left == 1, connection_closed, [ssl](httplib::Request& req) { req.ssl = ssl; });
        // What follows an answer that ended the connection is not read: it may be the
        // rest of a refused request's body rather than a next request.
        if (!ok || connection_closed || (guard_ && guard_->ending(ssl)))
            break;
    }
    return ok;
}

bool TlsServer::wait_for_request(socket_t sock, SSL* ssl) const
{
    if (svr_sock_ == INVALID_SOCKET)
        return false;
    return SSL_has_pending(ssl) || wait_while_running(sock, POLLIN, int(keep_alive_timeout_sec_ * 1000));
}

bool TlsServer::wait_while_running(socket_t sock, short events, int timeout_ms) const
{
    // In short steps, so that a stopping server does not wait for idle connections.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (svr_sock_ != INVALID_SOCKET) {
        pollfd p{sock, events, 0};
        const int r = ::poll(&p, 1, 100);
        if (r > 0)
            return true;
        // Checked only after an empty poll, so the wait runs over by up to one step: 250 ms ends
        // after the third poll, near 300 ms. A signal just leads to another step.
        if ((r < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= until)
            return false;
    }
    return false;
}

GrowingThreadPool::~GrowingThreadPool()
{
    shutdown();
}

void GrowingThreadPool::enqueue(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Jobs that come after shutdown are dropped without being run.
    if (shutdown_)
        return;
    jobs_.push_back(std::move(fn));
    // The queue, this job included, is compared with the waiting threads: two jobs and one idle
    // thread start another. At the maximum the job stays queued until a worker finishes, since
    // workers look at the queue before they sleep.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_)
        threads_.emplace_back([this] { work(); });
    else
        wake_.notify_one();
}

void GrowingThreadPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        // Taken out under the lock but joined without it, as workers need the mutex to finish. A
        // second call, as from the destructor, finds nothing to join.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads)
        t.join();
}

void GrowingThreadPool::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
        --idle_;
        // A worker leaves only once the queue is empty, so jobs queued before shutdown still run.
        if (jobs_.empty())
            return;
        std::function<void()> fn = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs unlocked; otherwise one connection would block all other workers and
        // enqueue().
        lock.unlock();
        fn();
        lock.lock();
    }
}

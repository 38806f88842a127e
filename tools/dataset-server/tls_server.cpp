#include "tls_server.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int to_ms(time_t sec, time_t usec)
{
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
    return r > 0;
}

void set_blocking(int sock, bool blocking)
{
    const int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(sock, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void socket_address(int sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* a = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(sock, a, &length) : ::getsockname(sock, a, &length)) != 0)
        return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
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

    bool is_readable() const override { return SSL_has_pending(ssl_) || wait_for(sock_, POLLIN, read_timeout_ms_); }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        for (;;) {
            const int n = SSL_read(ssl_, ptr, int(std::min<size_t>(size, INT_MAX)));
            if (n > 0)
                return n;
            const int error = SSL_get_error(ssl_, n);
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
            const short events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : error == SSL_ERROR_WANT_READ ? POLLIN : 0;
            if (!events || !wait_for(sock_, events, write_timeout_ms_))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_address(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { socket_address(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    int sock_;
    SSL* ssl_;
    int read_timeout_ms_;
    int write_timeout_ms_;
};

} // namespace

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
        SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

bool TlsServer::accept_tls(socket_t sock, SSL* ssl) const
{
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
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!wait_for_request(sock, ssl))
            break;
        TlsStream stream(sock, ssl, read_ms, write_ms);
        bool connection_closed = false;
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
        if ((r < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= until)
            return false;
    }
    return false;
}

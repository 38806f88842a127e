#include "connection_guard.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

ConnectionGuard* the_guard = nullptr;

std::string peer_address(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::string();
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    return text;
}

} // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits)
{
    the_guard = this;
    ex_index_ = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionGuard::on_free);
    watcher_ = std::thread([this] { watch(); });
}

ConnectionGuard::~ConnectionGuard()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    the_guard = nullptr;
}

void ConnectionGuard::attach(SSL_CTX* ctx)
{
    SSL_CTX_set_info_callback(ctx, &ConnectionGuard::on_info);
}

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
    connection->fd = SSL_get_fd(ssl);
    connection->address = peer_address(connection->fd);
    connection->deadline = Clock::now() + std::chrono::seconds(limits_.request_timeout_s);
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.insert(connection);
        count = ++per_address_[connection->address];
        if (count > limits_.max_per_address) {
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
        if (it != per_address_.end() && --it->second <= 0)
            per_address_.erase(it);
    }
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
        wake_.wait_for(lock, std::chrono::milliseconds(200));
        const Clock::time_point now = Clock::now();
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

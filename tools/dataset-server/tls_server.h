#pragma once

#include "connection_guard.h"

#include <httplib.h>
#include <openssl/ssl.h>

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

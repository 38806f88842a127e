#pragma once

#include "connection_guard.h"
#include "dataset_service.h"
#include "server_options.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <signal.h>
#include <vector>

// One listening socket and the roles it plays.
struct Listener {
    Roles roles;
    int requested_port = 0;
    int port = 0;
    std::unique_ptr<httplib::SSLServer> server;
    int socket = -1;
};

// A listener for each port of the index, download and upload servers, its roles those of
// the ports that are equal. Port 0 always gets a listener of its own.
std::vector<Listener> plan_listeners(const ServeOptions& o);

// Makes each listener's TLS server, with the service's handlers for its roles, and binds
// it to its port. False, after saying why on standard error, when one cannot listen.
bool bind_listeners(std::vector<Listener>& listeners, const ServeOptions& o, ConnectionGuard& guard,
                    DatasetService& service);

// Prints the URL of each role, one line each, as "index https://host:port".
void print_listener_urls(const std::vector<Listener>& listeners, const std::string& host);

// Serves on every listener until one of `stop_signals` comes (which the calling thread
// must block), then sets `stopping` and stops the listeners. Requests under way get a few
// seconds to finish; past those the process ends at once.
void serve_until_stopped(std::vector<Listener>& listeners, const sigset_t& stop_signals, bool exit_on_stdin_eof,
                         std::atomic<bool>& stopping);

#pragma once

// The simulated annotators that both dataset-server benchmarks send against a server, and
// the statistics of their requests: the two must load a server in the same way for their
// figures to be compared.

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace server_load {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A TLS client that keeps its connection alive; with `from`, its connections leave from
// that loopback address, so that each annotator comes from its own address as on a real
// network.
inline std::unique_ptr<httplib::SSLClient> client(int port, const std::string& ca,
                                                  const std::string& from = std::string(), bool nodelay = false)
{
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    c->set_ca_cert_path(ca.c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(true);
    if (nodelay)
        c->set_tcp_nodelay(true);
    c->set_read_timeout(120, 0);
    c->set_connection_timeout(10, 0);
    if (!from.empty()) {
        c->set_socket_options([from](int sock) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
            ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        });
    }
    return c;
}

// The latencies of the requests that succeeded, shared by the annotator threads.
struct Samples {
    std::mutex mutex;
    std::vector<double> ms;
    std::atomic<int> failed{0};
    std::atomic<int> resent{0};
    void add(double v)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ms.push_back(v);
    }
};

// Where and how one annotator sends its requests.
struct Annotator {
    int n = 0;           // which annotator: its address, label file and random start
    int index_port = 0;  // image and label checks
    int upload_port = 0; // label uploads; the same connection when it equals index_port
    std::string ca;
    std::string image;    // the path of the image it checks
    bool paced = true;    // at their intervals, or back to back when false
    bool nodelay = false; // TCP_NODELAY on its connections
};

// One annotator: its three kinds of small requests (an image check every 2 s, a label
// check every 5 s, a label upload every 10 s) at their intervals, or back to back with a
// short gap between them when not paced, until `until`.
inline void annotate(const Annotator& a, Clock::time_point until, Samples* samples)
{
    const std::string from = "127.0.1." + std::to_string(1 + a.n % 250);
    auto index = client(a.index_port, a.ca, from, a.nodelay);
    std::unique_ptr<httplib::SSLClient> own_upload;
    httplib::SSLClient* upload = index.get();
    if (a.upload_port != a.index_port) {
        own_upload = client(a.upload_port, a.ca, from, a.nodelay);
        upload = own_upload.get();
    }
    const std::string label = "ann_" + std::to_string(a.n) + ".txt";
    const std::string body(200, char('a' + a.n % 26));
    std::mt19937 random{unsigned(a.n)};
    // Spread the first requests over the intervals so that the annotators do not beat in step.
    const auto start = Clock::now();
    auto next_image = start + std::chrono::milliseconds(random() % 2000);
    auto next_label = start + std::chrono::milliseconds(random() % 5000);
    auto next_upload = start + std::chrono::milliseconds(random() % 10000);
    auto timed = [&](auto&& request) {
        const auto t = Clock::now();
        auto res = request();
        if (!res && (res.error() == httplib::Error::Write || res.error() == httplib::Error::Read)) {
            // The server closed the kept-alive connection as the request went out (the
            // upload interval equals its keep-alive time). Boxwright's HTTP stack sends the
            // request again on a new connection in that case; so does this annotator.
            ++samples->resent;
            res = request();
        }
        if (!res || res->status != 200) {
            ++samples->failed;
            if (res)
                std::fprintf(stderr, "failed request: status %d\n", res->status);
            else
                std::fprintf(stderr, "failed request: %s\n", httplib::to_string(res.error()).c_str());
        } else
            samples->add(ms_since(t));
    };
    while (Clock::now() < until) {
        const auto now = Clock::now();
        if (!a.paced || now >= next_image) {
            timed([&] { return index->Get(a.image + "?t=info"); });
            next_image += std::chrono::seconds(2);
        }
        if (!a.paced || now >= next_label) {
            timed([&] { return index->Get("/uploads/dataset/labels/" + label + "?t=info"); });
            next_label += std::chrono::seconds(5);
        }
        if (!a.paced || now >= next_upload) {
            timed([&] {
                return upload->Post("/api/upload/simple?filename=" + label + "&subdir=dataset/labels", body,
                                    "application/octet-stream");
            });
            next_upload += std::chrono::seconds(10);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(a.paced ? 20 : 50));
    }
}

} // namespace server_load

#pragma once

#include <QNetworkAccessManager>
#include <QVector>
#include <memory>

// The connection pool of a full sync. Qt 5 opens at most 6 connections per host and
// manager, fewer than the downloads a sync keeps in flight, so the pool spreads requests
// over several managers, each given at most its share of the connection limit: the
// total number of connections never exceeds the limit, and all of it is used.
// Lives on the loop's thread; nothing here locks.
class ConnectionPool {
public:
    explicit ConnectionPool(int max_connections);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // The manager for a request: the one with the fewest requests in flight. Hand it back
    // with release() when the request is over. Null when every manager is at its share
    // (cannot happen while the callers stay within the limit).
    QNetworkAccessManager* take();
    void release(QNetworkAccessManager* manager);

    // A manager for requests outside the limit's accounting (the listing).
    QNetworkAccessManager* primary() const { return managers_.front().get(); }

private:
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers_;
    QVector<int> busy_;
    QVector<int> share_;
};

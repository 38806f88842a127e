/*
 * Splits a connection limit over several managers and counts the requests each one carries, so
 * that take() can pick the least busy and release() can free its place.
 */
#include "sync/connection_pool.h"

// What one QNetworkAccessManager opens at most towards one host in Qt 5.
static constexpr int CONNECTIONS_PER_MANAGER = 6;

ConnectionPool::ConnectionPool(int max_connections)
{
    const int limit = max_connections < 1 ? 1 : max_connections;
    // Rounds up: a limit of 13 gives (13 + 5) / 6 = 3 managers, with shares 5, 4 and 4.
    const int count = (limit + CONNECTIONS_PER_MANAGER - 1) / CONNECTIONS_PER_MANAGER;
    for (int i = 0; i < count; ++i) {
        managers_.push_back(std::make_unique<QNetworkAccessManager>());
        busy_.append(0);
        // Even shares: 8 -> 4 + 4.
        share_.append(limit / count + (i < limit % count ? 1 : 0));
    }
}

QNetworkAccessManager* ConnectionPool::take()
{
    int best = -1;
    for (int i = 0; i < int(managers_.size()); ++i) {
        // On a tie the lowest index wins.
        if (busy_[i] < share_[i] && (best < 0 || busy_[i] < busy_[best]))
            best = i;
    }
    if (best < 0)
        return nullptr;
    ++busy_[best];
    return managers_[size_t(best)].get();
}

void ConnectionPool::release(QNetworkAccessManager* manager)
{
    for (int i = 0; i < int(managers_.size()); ++i) {
        // An unknown pointer or a surplus release changes nothing, so no count drops below zero.
        if (managers_[size_t(i)].get() == manager && busy_[i] > 0) {
            --busy_[i];
            return;
        }
    }
}

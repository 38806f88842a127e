#pragma once

#include "sync/outcome.h"
#include "workspace/thread_handoff.h"

#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>

// The event loop of one worker thread as the concurrent operations see it: the thread
// whose Qt event loop drives the network replies, plus a small pool of threads for disk
// work (digests, file reads) so that the loop itself is never held up by the disk.
//
// Create it on the loop's own thread and destroy it there; the destructor waits for the
// pool's tasks, so nothing they deliver can reach a dead object.
class SyncLoop {
public:
    explicit SyncLoop(int worker_threads = 2);
    ~SyncLoop();
    SyncLoop(const SyncLoop&) = delete;
    SyncLoop& operator=(const SyncLoop&) = delete;

    // An object living on the loop's thread; callbacks are delivered through it.
    QObject* context() const { return context_.get(); }

    // Thread-safe: runs `job` on the loop's thread at its next turn.
    void post(std::function<void()> job);

    // Runs `work` on the pool and hands its value (or the text of the SyncError or other
    // exception it threw) to `done` on the loop's thread. `done`, and whatever it holds
    // (a limiter permit, say), is never copied, used or destroyed on a pool thread.
    template <typename T> void run_in_pool(std::function<T()> work, std::function<void(Outcome<T>)> done)
    {
        auto result = std::make_shared<Outcome<T>>(Outcome<T>::failure(QString()));
        start_in_pool([work = std::move(work), result]() { *result = capture(work); },
                      [done = std::move(done), result]() { done(std::move(*result)); });
    }

private:
    // Runs `task` on the pool, then `then` on the loop's thread. `then` stays with the
    // loop's thread: the pool thread only posts it.
    void start_in_pool(std::function<void()> task, std::function<void()> then);

    template <typename T> static Outcome<T> capture(const std::function<T()>& work)
    {
        try {
            return Outcome<T>::success(work());
        } catch (const SyncError& e) {
            return Outcome<T>::failure(e.text());
        } catch (const std::exception& e) {
            return Outcome<T>::failure(QString::fromLocal8Bit(e.what()));
        }
    }

    std::unique_ptr<QObject> context_;
    QThreadPool workers_;
};

// Gives the threads started from now on Qt's own event loop instead of the GLib-based
// one; the GUI thread keeps GLib (platform themes rely on it). Qt's network layer sends
// a cross-thread event for every 4 KB of a download; GLib's loop writes its wake-up
// descriptor for each of them, Qt's own loop once until the thread has woken. Call it
// at start-up, before any thread exists. A choice the user made in the environment is
// kept.
void prefer_plain_worker_event_loops();

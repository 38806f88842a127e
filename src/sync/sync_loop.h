#pragma once

#include "sync/outcome.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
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
    // exception it threw) to `done` on the loop's thread.
    template <typename T> void run_in_pool(std::function<T()> work, std::function<void(Outcome<T>)> done)
    {
        QObject* target = context_.get();
        QtConcurrent::run(&workers_, [work = std::move(work), done = std::move(done), target]() {
            auto result = std::make_shared<Outcome<T>>(capture(work));
            QMetaObject::invokeMethod(
                target, [done, result]() { done(*result); }, Qt::QueuedConnection);
        });
    }

private:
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

/*
 * Queues jobs under one mutex and adds a worker only when more jobs wait than workers are idle;
 * workers then stay until shutdown().
 */
#include "growing_thread_pool.h"

#include <utility>

GrowingThreadPool::~GrowingThreadPool()
{
    shutdown();
}

void GrowingThreadPool::enqueue(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_)
        return;
    jobs_.push_back(std::move(fn));
    // A notified worker counts as idle until it retakes the mutex, so two quick jobs with one idle
    // worker start another thread.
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
        // Reached only on shutdown, once the jobs already queued have been taken.
        if (jobs_.empty())
            return;
        std::function<void()> fn = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
}

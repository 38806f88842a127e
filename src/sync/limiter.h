#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

// A counting limit for the jobs of one event loop (downloads of a full sync, jobs of the
// background worker). Permits go to waiting callers strictly in the order they asked.
// Used from the loop's thread only; nothing here locks.
class Limiter {
public:
    // A held permit. It goes back to the limiter when the last copy is destroyed, so an
    // operation that fails on any path cannot leak it.
    using Permit = std::shared_ptr<void>;

    explicit Limiter(int permits);
    ~Limiter();
    Limiter(const Limiter&) = delete;
    Limiter& operator=(const Limiter&) = delete;

    // Calls `granted` with a permit: at once when one is free and nobody waits, otherwise
    // later, from the event loop of `context`'s thread. When `context` is destroyed before
    // its turn comes, the request is dropped.
    void acquire(QObject* context, std::function<void(Permit)> granted);

    int available() const;
    int waiting() const;

private:
    struct State;
    static Permit make_permit(const std::shared_ptr<State>& state);
    static void release(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

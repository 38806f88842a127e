#include "sync/limiter.h"

#include <QMetaObject>

struct Limiter::State {
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(Permit)> granted;
    };
    int capacity = 0;
    int available = 0;
    std::deque<Waiter> waiters;
};

Limiter::Limiter(int permits) : state_(std::make_shared<State>())
{
    state_->capacity = permits < 1 ? 1 : permits;
    state_->available = state_->capacity;
}

Limiter::~Limiter()
{
    // Permits still held elsewhere keep the state alive; the waiters will never run.
    state_->waiters.clear();
}

Limiter::Permit Limiter::make_permit(const std::shared_ptr<State>& state)
{
    static char token;
    std::weak_ptr<State> weak = state;
    return Permit(static_cast<void*>(&token), [weak](void*) {
        if (auto s = weak.lock())
            release(s);
    });
}

void Limiter::release(const std::shared_ptr<State>& state)
{
    // Hand the permit straight to the next live waiter, so that a newcomer calling
    // acquire() in between cannot overtake it.
    while (!state->waiters.empty()) {
        State::Waiter next = std::move(state->waiters.front());
        state->waiters.pop_front();
        if (!next.context)
            continue;
        Permit permit = make_permit(state);
        // Delivered through the loop rather than from inside whatever code dropped the
        // previous permit. If the context dies first, the functor (and the permit in it)
        // is destroyed, which passes the permit on again.
        QMetaObject::invokeMethod(
            next.context.data(), [granted = std::move(next.granted), permit]() mutable { granted(std::move(permit)); },
            Qt::QueuedConnection);
        return;
    }
    if (state->available < state->capacity)
        ++state->available;
}

void Limiter::acquire(QObject* context, std::function<void(Permit)> granted)
{
    if (state_->available > 0 && state_->waiters.empty()) {
        --state_->available;
        granted(make_permit(state_));
        return;
    }
    state_->waiters.push_back({QPointer<QObject>(context), std::move(granted)});
}

int Limiter::available() const
{
    return state_->available;
}
int Limiter::waiting() const
{
    return int(state_->waiters.size());
}

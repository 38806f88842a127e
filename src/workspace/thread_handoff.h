#pragma once

// Marks the two ends of a hand-over between threads that goes through Qt: a queued call
// or signal, a task given to a thread pool, the end of a thread seen through
// QThread::wait() or QThreadPool::waitForDone(). Qt orders memory at those points, but
// the Qt we build against is not compiled with ThreadSanitizer, which therefore cannot
// see that order and would report every object handed over as a race. Marking them keeps
// its reports to races in our own code. In builds without ThreadSanitizer both functions
// do nothing.
//
// `token` is any address both sides agree on (the object handed over, or the thread).
//
// It lives in the lowest layer that hands work to other threads (the workspace runs the
// detection models), so that sync and the window reach it too.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

// Call on the sending thread, after the last write to what is handed over.
inline void handoff_send(const void* token)
{
    __tsan_release(const_cast<void*>(token));
}
// Call on the receiving thread, before the first read of what was handed over.
inline void handoff_receive(const void* token)
{
    __tsan_acquire(const_cast<void*>(token));
}
#else
inline void handoff_send(const void*)
{
}
inline void handoff_receive(const void*)
{
}
#endif

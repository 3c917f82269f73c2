#pragma once

// Qt hands a queued call from one thread to another through its own locks,
// which ThreadSanitizer cannot see unless Qt itself was built with it. The
// two ends of each such hand-over in our code say so, so that the checker
// sees what was written before the call as written before it ran.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANERF_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CORVANERF_TSAN 1
#endif

#ifdef CORVANERF_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

/// Before a queued call or signal to another thread, on the sending side.
inline void handOver(const void *channel)
{
#ifdef CORVANERF_TSAN
    __tsan_release(const_cast<void *>(channel));
#else
    (void)channel;
#endif
}

/// First thing in what the queued call runs, on the receiving side.
inline void takeOver(const void *channel)
{
#ifdef CORVANERF_TSAN
    __tsan_acquire(const_cast<void *>(channel));
#else
    (void)channel;
#endif
}

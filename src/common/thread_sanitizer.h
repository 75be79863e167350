#pragma once

// An order that a library ThreadSanitizer cannot see keeps for us (Qt's event
// queue, libpulse's loop lock), told to it by hand. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#define QUORVEEN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEEN_THREAD_SANITIZER 1
#endif
#endif

#if defined(QUORVEEN_THREAD_SANITIZER)
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace quorveen::tsan {

#if defined(QUORVEEN_THREAD_SANITIZER)
// What happened on this thread before release(key) happened before what follows acquire(key) elsewhere.
inline void release(void* key) { __tsan_release(key); }
inline void acquire(void* key) { __tsan_acquire(key); }
// What this thread does in between is left out of the checks.
inline void ignore_begin() { __tsan_ignore_thread_begin(); }
inline void ignore_end() { __tsan_ignore_thread_end(); }
#else
inline void release(void*) {}
inline void acquire(void*) {}
inline void ignore_begin() {}
inline void ignore_end() {}
#endif

}  // namespace quorveen::tsan

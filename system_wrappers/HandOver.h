#pragma once

// Qt hands tasks and queued signals between threads under its own locks, which
// ThreadSanitizer cannot see (the system's Qt is not built with it), so every
// such hand-over would read as a race. These mark the same hand-over for the
// sanitizer; in other builds they are nothing.

#if defined(__SANITIZE_THREAD__)
#define LUMO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMO_THREAD_SANITIZER 1
#endif
#endif

#ifdef LUMO_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace lumo {

// Everything this thread did so far is visible to the thread that calls takeOver(token).
inline void handOver(const void* token) {
#ifdef LUMO_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(token));
#else
  (void)token;
#endif
}

inline void takeOver(const void* token) {
#ifdef LUMO_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(token));
#else
  (void)token;
#endif
}

}  // namespace lumo

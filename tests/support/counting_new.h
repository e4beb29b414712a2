#pragma once
// Counts every operator new of the test program and reads glibc's heap in
// use, for the checks that a path allocates nothing. Include it in exactly
// one file of a test program: it replaces the global operator new/delete.
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

inline std::atomic<long>& operator_new_count() {
  static std::atomic<long> count{0};
  return count;
}

void* operator new(size_t size) {
  operator_new_count().fetch_add(1, std::memory_order_relaxed);
  void* p = malloc(size ? size : 1);
  if (!p) abort();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

// Bytes of the heap in use (glibc 2.33 and later), else 0.
inline size_t heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

#include "alloc_hook.h"

#ifndef XMLBENCH_NO_ALLOC_HOOK

#include <malloc.h>

#include <cerrno>
#include <cstdlib>

// glibc exports its allocator under these names too; a definition of malloc in
// the executable takes precedence over libc's for every shared library, so
// forwarding here sees the peers' allocations as well as ours.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* ptr, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* ptr);
}

namespace {

// One thread runs the benchmark, so plain counters suffice; the flag keeps the
// timed runs free of the malloc_usable_size calls.
bool counting = false;
xmlkit::BenchAllocStats stats;

inline void Added(void* p) {
  if (!counting || p == nullptr) return;
  stats.live += static_cast<std::int64_t>(malloc_usable_size(p));
  ++stats.calls;
  if (stats.live > stats.peak) stats.peak = stats.live;
}

inline void Removed(void* p) {
  if (!counting || p == nullptr) return;
  stats.live -= static_cast<std::int64_t>(malloc_usable_size(p));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  void* p = __libc_malloc(size);
  Added(p);
  return p;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  Added(p);
  return p;
}

void* realloc(void* ptr, std::size_t size) noexcept {
  Removed(ptr);
  void* p = __libc_realloc(ptr, size);
  if (p == nullptr && size != 0 && ptr != nullptr) {
    // The old block is still there.
    Added(ptr);
    if (counting) --stats.calls;
    return nullptr;
  }
  Added(p);
  return p;
}

void* reallocarray(void* ptr, std::size_t count, std::size_t size) noexcept {
  std::size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(ptr, total);
}

void free(void* ptr) noexcept {
  Removed(ptr);
  __libc_free(ptr);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  void* p = __libc_memalign(alignment, size);
  Added(p);
  return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  return memalign(4096, size);
}

void* pvalloc(std::size_t size) noexcept {
  return memalign(4096, (size + 4095) & ~std::size_t{4095});
}

}  // extern "C"

namespace xmlkit {

bool BenchAllocHookAvailable() {
  return true;
}

void BenchAllocStart() {
  stats = BenchAllocStats{};
  counting = true;
}

BenchAllocStats BenchAllocStop() {
  counting = false;
  return stats;
}

}  // namespace xmlkit

#else

namespace xmlkit {

bool BenchAllocHookAvailable() {
  return false;
}
void BenchAllocStart() {}
BenchAllocStats BenchAllocStop() {
  return BenchAllocStats{};
}

}  // namespace xmlkit

#endif

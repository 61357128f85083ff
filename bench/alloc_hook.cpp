#include "alloc_hook.h"

#ifndef XMLBENCH_NO_ALLOC_HOOK

#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
// timed runs free of the bookkeeping.
bool counting = false;
xmlkit::BenchAllocStats stats;

// A large block counts as the bytes asked for, rounded up to pages: only the
// pages a program touches become memory, while glibc's usable size of a large
// aligned block served by mmap includes all of its alignment slack. Small
// blocks count their usable size. Large blocks remember their size here.
constexpr std::size_t kLarge = 64 * 1024;
constexpr std::size_t kSlots = std::size_t{1} << 18;
constexpr std::uintptr_t kTombstone = 1;
struct Slot {
  std::uintptr_t key;
  std::size_t bytes;
};
Slot slots[kSlots];
std::size_t slots_used = 0;

std::size_t Hash(std::uintptr_t key) {
  return (key >> 12) * 0x9E3779B97F4A7C15ull >> 46;
}

bool Remember(void* p, std::size_t bytes) {
  if (slots_used * 4 >= kSlots * 3) return false;
  auto key = reinterpret_cast<std::uintptr_t>(p);
  for (std::size_t i = Hash(key);; i = (i + 1) & (kSlots - 1)) {
    if (slots[i].key == 0 || slots[i].key == kTombstone || slots[i].key == key) {
      if (slots[i].key == 0) ++slots_used;
      slots[i] = Slot{key, bytes};
      return true;
    }
  }
}

// The remembered size of p, forgotten now; 0 when p was not remembered.
std::size_t Forget(void* p) {
  auto key = reinterpret_cast<std::uintptr_t>(p);
  for (std::size_t i = Hash(key); slots[i].key != 0; i = (i + 1) & (kSlots - 1)) {
    if (slots[i].key == key) {
      slots[i].key = kTombstone;
      return slots[i].bytes;
    }
  }
  return 0;
}

inline void Added(void* p, std::size_t requested) {
  if (!counting || p == nullptr) return;
  std::size_t bytes = malloc_usable_size(p);
  if (requested >= kLarge) {
    std::size_t paged = (requested + 4095) & ~std::size_t{4095};
    if (Remember(p, paged)) bytes = paged;
  }
  stats.live += static_cast<std::int64_t>(bytes);
  ++stats.calls;
  if (stats.live > stats.peak) stats.peak = stats.live;
}

inline void Removed(void* p) {
  if (!counting || p == nullptr) return;
  std::size_t bytes = malloc_usable_size(p);
  if (bytes >= kLarge) {
    std::size_t remembered = Forget(p);
    if (remembered != 0) bytes = remembered;
  }
  stats.live -= static_cast<std::int64_t>(bytes);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  void* p = __libc_malloc(size);
  Added(p, size);
  return p;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  Added(p, count * size);
  return p;
}

void* realloc(void* ptr, std::size_t size) noexcept {
  std::size_t old_size = ptr != nullptr ? malloc_usable_size(ptr) : 0;
  Removed(ptr);
  void* p = __libc_realloc(ptr, size);
  if (p == nullptr && size != 0 && ptr != nullptr) {
    // The old block is still there.
    Added(ptr, old_size);
    if (counting) --stats.calls;
    return nullptr;
  }
  Added(p, size);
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
  Added(p, size);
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
  std::memset(slots, 0, sizeof slots);
  slots_used = 0;
  counting = true;
}

BenchAllocStats BenchAllocPeek() {
  return stats;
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
BenchAllocStats BenchAllocPeek() {
  return BenchAllocStats{};
}
BenchAllocStats BenchAllocStop() {
  return BenchAllocStats{};
}

}  // namespace xmlkit

#endif

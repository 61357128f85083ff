// Memory pages for the many small objects of a document tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace xmlkit {

// Hands out small blocks from 64 KiB pages by bumping a pointer. Each page
// counts its live blocks and goes back to the system when the last one is
// freed and no allocator hands out from it any more, so a block may outlive
// the allocator that made it. One thread at a time allocates from an
// allocator; Free() may be called from any thread.
class TPageAllocator {
 public:
  static constexpr std::size_t kPageSize = 64 * 1024;
  // Blocks up to this size share pages; larger ones get a page run of their own.
  static constexpr std::size_t kMaxSmall = 8 * 1024;

  TPageAllocator() = default;
  ~TPageAllocator();
  TPageAllocator(const TPageAllocator&) = delete;
  TPageAllocator& operator=(const TPageAllocator&) = delete;

  // A block of size bytes, aligned to 8; raises std::bad_alloc.
  void* Allocate(std::size_t size) {
    size = (size + 7) & ~static_cast<std::size_t>(7);
    if (size <= static_cast<std::size_t>(end_ - cur_)) {
      void* p = cur_;
      cur_ += size;
      ++allocated_;
      return p;
    }
    return AllocateSlow(size);
  }
  // Frees a block of any TPageAllocator.
  static void Free(void* block) noexcept;
  // The allocator behind the plain operator new of nodes (thread-safe).
  static void* AllocateShared(std::size_t size);

 private:
  struct alignas(16) Page {
    std::atomic<std::int64_t> live;
  };
  void* AllocateSlow(std::size_t size);
  void Retire() noexcept;

  Page* page_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::int64_t allocated_ = 0;
};

}  // namespace xmlkit

// Memory pages for the many small objects of a document tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "export.h"

namespace xmlkit {

// Hands out small blocks from pages by bumping a pointer. Each page counts its
// live blocks and goes back to the system when the last one is freed and no
// allocator hands out from it any more, so a block may outlive the allocator
// that made it. Pages grow from 64 KiB to 2 MiB (backed by huge pages where
// the system offers them); every 64 KiB of a page starts with a header through
// which a block finds its page by masking its address.
//
// Threads: one thread at a time allocates from an allocator. The blocks of a
// plain allocator are freed by one thread at a time as well (a document and
// every node it made are used from one thread at a time); those of a shared
// allocator may be freed from any thread.
class XMLKIT_API TPageAllocator {
 public:
  static constexpr std::size_t kSegment = 64 * 1024;
  // Blocks up to this size share pages; larger ones get pages of their own.
  static constexpr std::size_t kMaxSmall = 8 * 1024;

  explicit TPageAllocator(bool shared = false) : shared_(shared) {}
  ~TPageAllocator();
  TPageAllocator(const TPageAllocator&) = delete;
  TPageAllocator& operator=(const TPageAllocator&) = delete;

  // A block of size bytes, aligned to 8; raises std::bad_alloc.
  void* Allocate(std::size_t size) {
    size = (size + 7) & ~static_cast<std::size_t>(7);
    if (size <= static_cast<std::size_t>(segment_end_ - cur_)) {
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
  struct Page;
  struct alignas(16) Segment {
    Page* page;
  };
  void* AllocateSlow(std::size_t size);
  void Retire() noexcept;
  static Page* NewPage(std::size_t bytes, std::int64_t live, bool shared);
  static void Drop(Page* page, std::int64_t count) noexcept;

  Page* page_ = nullptr;
  char* cur_ = nullptr;
  char* segment_end_ = nullptr;
  char* page_end_ = nullptr;
  std::int64_t allocated_ = 0;
  std::size_t next_page_size_ = kSegment;
  bool shared_;
};

}  // namespace xmlkit

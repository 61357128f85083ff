// Memory pages for the many small objects of a document tree.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "export.h"

// Under AddressSanitizer the blocks of the pages are poisoned until handed out
// and again once freed, and pages kept for reuse are poisoned whole, so that a
// use of a freed node is reported like any other use after free.
#if defined(__SANITIZE_ADDRESS__)
#define XMLKIT_PAGES_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XMLKIT_PAGES_POISON 1
#endif
#endif
#ifndef XMLKIT_PAGES_POISON
#define XMLKIT_PAGES_POISON 0
#endif
#if XMLKIT_PAGES_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace xmlkit {

// Hands out small blocks from pages by bumping a pointer. Each page counts its
// live blocks and goes back to the system when the last one is freed and no
// allocator hands out from it any more, so a block may outlive the allocator
// that made it. Pages grow from 64 KiB to 2 MiB (backed by huge pages where
// the system offers them); every 64 KiB of a page starts with a header through
// which a block finds its page by masking its address.
//
// A counted allocator (MakeCounted) may in turn outlive its owner: it lives
// until nothing holds it, neither a pin nor a page it made that still has a
// block in use, so that what a document made can go on allocating after the
// document is gone.
//
// Threads: one thread at a time allocates from an allocator. The blocks of a
// plain allocator are freed by one thread at a time as well (a document and
// every node it made are used from one thread at a time), and so are its pins;
// those of a shared allocator may be freed from any thread.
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
#if XMLKIT_PAGES_POISON
    // Each block is preceded by its size, so that a free can poison it.
    if (size + kBlockHeader <= static_cast<std::size_t>(segment_end_ - cur_)) {
      char* p = cur_ + kBlockHeader;
      cur_ += size + kBlockHeader;
      ++allocated_;
      return Handed(p, size);
    }
#else
    if (size <= static_cast<std::size_t>(segment_end_ - cur_)) {
      void* p = cur_;
      cur_ += size;
      ++allocated_;
      return p;
    }
#endif
    return AllocateSlow(size);
  }
  // Frees a block of any TPageAllocator.
  static void Free(void* block) noexcept;
  // The allocator behind the plain operator new of nodes (thread-safe).
  static void* AllocateShared(std::size_t size);

  // A new counted allocator on the heap for owner, an opaque pointer that
  // Owner() gives back; nothing holds it yet (the owner pins it). Raises
  // std::bad_alloc.
  static TPageAllocator* MakeCounted(void* owner);
  // The owner of a counted allocator; nullptr once it abandoned it, and for
  // any other allocator.
  void* Owner() const noexcept {
    return owner_;
  }
  // Holds a counted allocator alive until the matching Unpin, which destroys
  // it when nothing else holds it.
  void Pin() noexcept {
    ++holds_;
    ++pins_;
  }
  // The pins held now.
  std::int64_t Pins() const noexcept {
    return pins_;
  }
  void Unpin() noexcept;
  // The owner's own tally of the objects it keeps in these pages (a document
  // counts its nodes), which lets it tell whether all of them are where it
  // can see them.
  void CountIn() noexcept {
    ++tally_;
  }
  void CountOut() noexcept {
    --tally_;
  }
  std::int64_t Tally() const noexcept {
    return tally_;
  }
  // Of the objects the owner tallies, those that have a place where it can
  // see them (a document: nodes in its tree or a map), so that it knows
  // without looking how many are elsewhere: Loose(), made and not placed
  // yet, or taken out.
  void AddPlaced(std::int64_t delta) noexcept {
    placed_ += delta;
  }
  std::int64_t Loose() const noexcept {
    return tally_ - placed_;
  }
  // Set once an object in these pages may own memory outside them (a string
  // on the heap, a list grown there), which then has to be found and freed
  // before the pages can go back whole. It stays set.
  void NoteOutside() noexcept {
    outside_ = true;
  }
  bool MayHoldOutside() const noexcept {
    return outside_;
  }
  // Counted allocators: the bytes of the pages they hold now (a measure of
  // what their owner keeps, such as a document's tree).
  std::size_t Bytes() const noexcept {
    return bytes_;
  }
  // Counted allocators, before Abandon: gives every page back at once, as if
  // each of its blocks had been freed; the owner knows that no block is in
  // use any more. Nothing is asked of the blocks themselves.
  void ReleaseAll() noexcept;
  // The owner lets go: Owner() answers nullptr from now on, and the pages
  // made from now on go back to the system as soon as their last block is
  // freed, so that whatever still holds blocks is all that keeps it alive.
  void Abandon() noexcept;

 private:
  struct Page;
  struct alignas(16) Segment {
    Page* page;
  };
  static constexpr std::size_t kBlockHeader = XMLKIT_PAGES_POISON ? 8 : 0;
  // A block goes out: under AddressSanitizer it is unpoisoned, and its size
  // written before it.
  static void* Handed(char* p, std::size_t size) noexcept {
#if XMLKIT_PAGES_POISON
    ASAN_UNPOISON_MEMORY_REGION(p - kBlockHeader, size + kBlockHeader);
    reinterpret_cast<std::size_t*>(p)[-1] = size;
#else
    (void)size;
#endif
    return p;
  }
  // Gives back one hold (a pin's or a page's); the last one destroys a counted allocator.
  void LetGo() noexcept;
  void* AllocateSlow(std::size_t size);
  void* AllocateLoose(std::size_t size);
  void Retire() noexcept;
  Page* NewPage(std::size_t bytes, std::int64_t live);
  static void Drop(Page* page, std::int64_t count) noexcept;
  // Frees a page whose blocks are all gone (or given up), with its hold on its maker.
  static void GiveBack(Page* page) noexcept;

  Page* page_ = nullptr;
  char* cur_ = nullptr;
  char* segment_end_ = nullptr;
  char* page_end_ = nullptr;
  char* loose_ = nullptr;  // abandoned: the next free byte of page_, which holds no bias
  std::int64_t allocated_ = 0;
  std::size_t next_page_size_ = kSegment;
  bool shared_;
  // Counted allocators only.
  bool counted_ = false;
  bool abandoned_ = false;
  void* owner_ = nullptr;
  std::int64_t holds_ = 0;  // pins, and pages made that are not back to the system
  std::int64_t pins_ = 0;
  std::int64_t tally_ = 0;
  std::int64_t placed_ = 0;
  bool outside_ = false;
  std::size_t bytes_ = 0;
  Page* pages_ = nullptr;  // every page made that is not back to the system (counted only)
};

}  // namespace xmlkit

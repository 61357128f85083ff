#include "runtime/pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace xmlkit {

namespace {

// A page's count starts at this bias while an allocator hands out from it, so
// frees that come first never bring it to zero; retiring the page takes the
// bias back less the blocks handed out.
constexpr std::int64_t kBias = std::int64_t{1} << 60;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
// Whether 2 MiB pages ask the system for huge pages (MADV_HUGEPAGE). They
// do not: where the system grants them only on request (transparent huge
// pages "madvise"), a fault on such a page makes the kernel find and clear a
// free 2 MiB frame, compacting memory when none is free: single runs of the
// tool took up to four times their median, varying with what else ran, and
// XPath queries were slower (docs/performance.md, "Huge pages"). Without the
// request the system still backs the pages with huge ones where it is set
// to do so always.
constexpr bool kAskForHugePages = false;
// Whether a fresh 2 MiB page is made present at once (MADV_POPULATE_WRITE,
// Linux 5.14 on; elsewhere the call fails and nothing changes): one call in
// place of 512 faults, which made whole runs of the tool 5 to 9 % faster. A
// page of 2 MiB is filled from start to end, so it costs no memory that the
// pages would not take anyway but for the document's last page.
constexpr bool kPopulatePages = true;

void Poison(void* p, std::size_t n) noexcept {
#if XMLKIT_PAGES_POISON
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void Unpoison(void* p, std::size_t n) noexcept {
#if XMLKIT_PAGES_POISON
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// Freed 2 MiB pages kept for the next document, so that parsing document
// after document does not pay for fresh memory each time (up to 256 MiB).
class TPageCache {
 public:
  static constexpr std::size_t kMaxPages = 128;
  void* Take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (pages_.empty()) return nullptr;
    void* page = pages_.back();
    pages_.pop_back();
    return page;
  }
  bool Keep(void* page) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    if (pages_.size() >= kMaxPages) return false;
    try {
      pages_.push_back(page);
    } catch (...) {
      return false;
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<void*> pages_;
};

TPageCache& Cache() {
  static TPageCache* cache = new TPageCache;  // lives as long as the program
  return *cache;
}

}  // namespace

struct alignas(16) TPageAllocator::Page {
  Segment first;  // every segment, the first included, starts with its Segment
  std::atomic<std::int64_t> live;
  std::size_t bytes;
  // The counted allocator that made the page, which the page holds; else nullptr.
  TPageAllocator* maker;
  // The maker's other pages (ReleaseAll).
  Page* previous;
  Page* next;
  bool shared;
};

TPageAllocator::~TPageAllocator() {
  Retire();
}

TPageAllocator* TPageAllocator::MakeCounted(void* owner) {
  auto* pages = new TPageAllocator(false);
  pages->counted_ = true;
  pages->owner_ = owner;
  return pages;
}

void TPageAllocator::Unpin() noexcept {
  --pins_;
  LetGo();
}

void TPageAllocator::LetGo() noexcept {
  if (--holds_ == 0) delete this;
}

void TPageAllocator::Abandon() noexcept {
  Pin();  // retiring the current page must not destroy the allocator under us
  owner_ = nullptr;
  Retire();
  abandoned_ = true;
  Unpin();
}

TPageAllocator::Page* TPageAllocator::NewPage(std::size_t bytes, std::int64_t live) {
  void* mem = bytes == kHugePage ? Cache().Take() : nullptr;
  if (!mem) {
    const std::size_t align = bytes >= kHugePage ? kHugePage : kSegment;
    mem = std::aligned_alloc(align, bytes);
    if (!mem) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (kAskForHugePages && bytes >= kHugePage) ::madvise(mem, bytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    if (kPopulatePages && bytes == kHugePage) ::madvise(mem, bytes, MADV_POPULATE_WRITE);
#endif
    Poison(mem, bytes);  // each block is unpoisoned as it is handed out
  }
  Unpoison(mem, sizeof(Page));
  Page* page = new (mem) Page;
  page->first.page = page;
  page->live.store(live, std::memory_order_relaxed);
  page->bytes = bytes;
  page->maker = counted_ ? this : nullptr;
  page->previous = nullptr;
  page->next = nullptr;
  page->shared = shared_;
  if (counted_) {
    bytes_ += bytes;
    ++holds_;
    page->next = pages_;
    if (pages_) pages_->previous = page;
    pages_ = page;
  }
  return page;
}

// Takes count off the page's live blocks; frees the page when none are left.
void TPageAllocator::Drop(Page* page, std::int64_t count) noexcept {
  std::int64_t left;
  if (page->shared) {
    left = page->live.fetch_sub(count, std::memory_order_acq_rel) - count;
  } else {
    left = page->live.load(std::memory_order_relaxed) - count;
    page->live.store(left, std::memory_order_relaxed);
  }
  if (left != 0) return;
  TPageAllocator* maker = page->maker;
  if (maker && maker->page_ == page) {
    // The page an abandoned allocator hands out from (it holds no bias).
    maker->page_ = nullptr;
    maker->cur_ = maker->segment_end_ = maker->page_end_ = maker->loose_ = nullptr;
    maker->allocated_ = 0;
  }
  GiveBack(page);
}

void TPageAllocator::GiveBack(Page* page) noexcept {
  TPageAllocator* maker = page->maker;
  if (maker) {
    maker->bytes_ -= page->bytes;
    if (page->previous)
      page->previous->next = page->next;
    else
      maker->pages_ = page->next;
    if (page->next) page->next->previous = page->previous;
  }
  const std::size_t bytes = page->bytes;
  page->~Page();
  Poison(page, bytes);
  if (bytes != kHugePage || !Cache().Keep(page)) {
    Unpoison(page, bytes);
    std::free(page);
  }
  if (maker) maker->LetGo();  // the page's hold; the last one destroys the allocator
}

void TPageAllocator::ReleaseAll() noexcept {
  if (!counted_ || abandoned_) return;
  Pin();  // the pages' holds go back one by one
  page_ = nullptr;
  cur_ = segment_end_ = page_end_ = loose_ = nullptr;
  allocated_ = 0;
  while (pages_) GiveBack(pages_);
  Unpin();
}

void TPageAllocator::Retire() noexcept {
  if (!page_) return;
  if (abandoned_) {
    page_ = nullptr;  // its blocks alone keep it
  } else {
    Drop(page_, kBias - allocated_);
  }
  page_ = nullptr;
  cur_ = segment_end_ = page_end_ = loose_ = nullptr;
  allocated_ = 0;
}

void* TPageAllocator::AllocateSlow(std::size_t size) {
  if (size > (static_cast<std::size_t>(-1) >> 2)) throw std::bad_alloc();
  if (abandoned_) return AllocateLoose(size);
  const std::size_t need = size + kBlockHeader;
  if (size > kMaxSmall) {
    // Pages of their own for one block, which starts in the first segment.
    const std::size_t bytes = (sizeof(Page) + need + kSegment - 1) & ~(kSegment - 1);
    Page* page = NewPage(bytes, 1);
    return Handed(reinterpret_cast<char*>(page) + sizeof(Page) + kBlockHeader, size);
  }
  if (page_ && segment_end_ < page_end_) {
    // Next segment of the current page.
    Unpoison(segment_end_, sizeof(Segment));
    auto* segment = reinterpret_cast<Segment*>(segment_end_);
    segment->page = page_;
    cur_ = segment_end_ + sizeof(Segment);
    segment_end_ += kSegment;
  } else {
    const std::size_t bytes = next_page_size_;
    Page* page = NewPage(bytes, kBias);
    Retire();
    page_ = page;
    cur_ = reinterpret_cast<char*>(page) + sizeof(Page);
    segment_end_ = reinterpret_cast<char*>(page) + kSegment;
    page_end_ = reinterpret_cast<char*>(page) + bytes;
    if (next_page_size_ < kHugePage) next_page_size_ *= 2;
  }
  char* p = cur_ + kBlockHeader;
  cur_ += need;
  ++allocated_;
  return Handed(p, size);
}

// After Abandon: every block counts on its page at once, so that a page goes
// back to the system with its last block, and with the last page the
// allocator. Few blocks come this way (those of nodes that outlived their
// document), so one segment per page is enough.
void* TPageAllocator::AllocateLoose(std::size_t size) {
  const std::size_t need = size + kBlockHeader;
  if (size > kMaxSmall) {
    const std::size_t bytes = (sizeof(Page) + need + kSegment - 1) & ~(kSegment - 1);
    Page* page = NewPage(bytes, 1);
    return Handed(reinterpret_cast<char*>(page) + sizeof(Page) + kBlockHeader, size);
  }
  if (!page_ || need > static_cast<std::size_t>(page_end_ - loose_)) {
    Page* page = NewPage(kSegment, 0);
    page_ = page;
    loose_ = reinterpret_cast<char*>(page) + sizeof(Page);
    page_end_ = reinterpret_cast<char*>(page) + kSegment;
  }
  char* p = loose_ + kBlockHeader;
  loose_ += need;
  page_->live.store(page_->live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return Handed(p, size);
}

void TPageAllocator::Free(void* block) noexcept {
  if (!block) return;
#if XMLKIT_PAGES_POISON
  char* p = static_cast<char*>(block);
  const std::size_t size = reinterpret_cast<std::size_t*>(p)[-1];
  ASAN_POISON_MEMORY_REGION(p - kBlockHeader, size + kBlockHeader);
#endif
  auto* segment = reinterpret_cast<Segment*>(reinterpret_cast<std::uintptr_t>(block) &
                                             ~static_cast<std::uintptr_t>(kSegment - 1));
  Drop(segment->page, 1);
}

void* TPageAllocator::AllocateShared(std::size_t size) {
  static std::mutex lock;
  static TPageAllocator* shared = new TPageAllocator(true);  // lives as long as the program
  std::lock_guard<std::mutex> guard(lock);
  return shared->Allocate(size);
}

}  // namespace xmlkit

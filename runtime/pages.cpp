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
  bool shared;
};

TPageAllocator::~TPageAllocator() {
  Retire();
}

TPageAllocator::Page* TPageAllocator::NewPage(std::size_t bytes, std::int64_t live, bool shared) {
  void* mem = bytes == kHugePage ? Cache().Take() : nullptr;
  if (!mem) {
    const std::size_t align = bytes >= kHugePage ? kHugePage : kSegment;
    mem = std::aligned_alloc(align, bytes);
    if (!mem) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (bytes >= kHugePage) ::madvise(mem, bytes, MADV_HUGEPAGE);  // fewer page faults
#endif
  }
  Page* page = new (mem) Page;
  page->first.page = page;
  page->live.store(live, std::memory_order_relaxed);
  page->bytes = bytes;
  page->shared = shared;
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
  if (left == 0) {
    const std::size_t bytes = page->bytes;
    page->~Page();
    if (bytes == kHugePage && Cache().Keep(page)) return;
    std::free(page);
  }
}

void TPageAllocator::Retire() noexcept {
  if (!page_) return;
  Drop(page_, kBias - allocated_);
  page_ = nullptr;
  cur_ = segment_end_ = page_end_ = nullptr;
  allocated_ = 0;
}

void* TPageAllocator::AllocateSlow(std::size_t size) {
  if (size > kMaxSmall) {
    // Pages of their own for one block, which starts in the first segment.
    if (size > (static_cast<std::size_t>(-1) >> 2)) throw std::bad_alloc();
    const std::size_t bytes = (sizeof(Page) + size + kSegment - 1) & ~(kSegment - 1);
    Page* page = NewPage(bytes, 1, shared_);
    return reinterpret_cast<char*>(page) + sizeof(Page);
  }
  if (page_ && segment_end_ < page_end_) {
    // Next segment of the current page.
    auto* segment = reinterpret_cast<Segment*>(segment_end_);
    segment->page = page_;
    cur_ = segment_end_ + sizeof(Segment);
    segment_end_ += kSegment;
  } else {
    const std::size_t bytes = next_page_size_;
    Page* page = NewPage(bytes, kBias, shared_);
    Retire();
    page_ = page;
    cur_ = reinterpret_cast<char*>(page) + sizeof(Page);
    segment_end_ = reinterpret_cast<char*>(page) + kSegment;
    page_end_ = reinterpret_cast<char*>(page) + bytes;
    if (next_page_size_ < kHugePage) next_page_size_ *= 2;
  }
  void* p = cur_;
  cur_ += size;
  ++allocated_;
  return p;
}

void TPageAllocator::Free(void* block) noexcept {
  if (!block) return;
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

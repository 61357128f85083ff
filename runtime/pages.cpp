#include "runtime/pages.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace xmlkit {

namespace {

// A page's count starts at this bias while an allocator hands out from it, so
// frees that come first never bring it to zero; retiring the page takes the
// bias back less the blocks handed out.
constexpr std::int64_t kBias = std::int64_t{1} << 60;

}  // namespace

TPageAllocator::~TPageAllocator() {
  Retire();
}

void TPageAllocator::Retire() noexcept {
  if (!page_) return;
  const std::int64_t give_back = kBias - allocated_;
  if (page_->live.fetch_sub(give_back, std::memory_order_acq_rel) == give_back) std::free(page_);
  page_ = nullptr;
  cur_ = end_ = nullptr;
  allocated_ = 0;
}

void* TPageAllocator::AllocateSlow(std::size_t size) {
  if (size > kMaxSmall) {
    // A run of pages for one block: the block starts in the first page, where
    // Free() finds the header.
    if (size > (static_cast<std::size_t>(-1) >> 2)) throw std::bad_alloc();
    const std::size_t bytes = (sizeof(Page) + size + kPageSize - 1) & ~(kPageSize - 1);
    void* mem = std::aligned_alloc(kPageSize, bytes);
    if (!mem) throw std::bad_alloc();
    Page* page = new (mem) Page;
    page->live.store(1, std::memory_order_relaxed);
    return reinterpret_cast<char*>(page) + sizeof(Page);
  }
  void* mem = std::aligned_alloc(kPageSize, kPageSize);
  if (!mem) throw std::bad_alloc();
  Retire();
  page_ = new (mem) Page;
  page_->live.store(kBias, std::memory_order_relaxed);
  cur_ = reinterpret_cast<char*>(page_) + sizeof(Page);
  end_ = reinterpret_cast<char*>(page_) + kPageSize;
  void* p = cur_;
  cur_ += size;
  allocated_ = 1;
  return p;
}

void TPageAllocator::Free(void* block) noexcept {
  if (!block) return;
  auto* page = reinterpret_cast<Page*>(reinterpret_cast<std::uintptr_t>(block) &
                                       ~static_cast<std::uintptr_t>(kPageSize - 1));
  if (page->live.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(page);
}

void* TPageAllocator::AllocateShared(std::size_t size) {
  static std::mutex lock;
  static TPageAllocator* shared = new TPageAllocator;  // lives as long as the program
  std::lock_guard<std::mutex> guard(lock);
  return shared->Allocate(size);
}

}  // namespace xmlkit

/*
 * Stores the pointers in one array that comes from either malloc or a page allocator. paged_
 * records which, so that the array is released the matching way. ReserveIn can place only a first
 * array in pages; any later growth moves the items to malloc storage.
 */
#include "runtime/list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/exception.h"
#include "runtime/pages.h"

namespace xmlkit {

TList::~TList() {
  if (paged_)
    TPageAllocator::Free(items_);
  else
    std::free(items_);
}

void TList::Grow(int capacity) {
  if (capacity <= capacity_) return;
  // Doubling stays within int: a full list of 1 << 29 asks for 1 << 30 and is refused here.
  if (capacity > (1 << 29)) throw std::bad_alloc();
  void** items =
      static_cast<void**>(std::malloc(sizeof(void*) * static_cast<std::size_t>(capacity)));
  // The old array is still untouched, so a failed growth leaves the list as it was.
  if (!items) throw std::bad_alloc();
  if (count_) std::memcpy(items, items_, sizeof(void*) * static_cast<std::size_t>(count_));
  if (paged_)
    TPageAllocator::Free(items_);
  else
    std::free(items_);
  items_ = items;
  capacity_ = capacity;
  paged_ = false;
}

void TList::Reserve(int count) {
  Grow(count);
}

void TList::ReserveIn(TPageAllocator& pages, int count) {
  if (items_ != nullptr || count <= 0) {
    Reserve(count);
    return;
  }
  if (count > (1 << 29)) throw std::bad_alloc();
  const std::size_t bytes = sizeof(void*) * static_cast<std::size_t>(count);
  if (bytes > TPageAllocator::kMaxSmall) {
    Reserve(count);
    return;
  }
  items_ = static_cast<void**>(pages.Allocate(bytes));
  capacity_ = count;
  paged_ = true;
}

int TList::Add(void* item) {
  if (count_ == capacity_) Grow(capacity_ < 4 ? 4 : capacity_ * 2);
  items_[count_] = item;
  return count_++;
}

void TList::Put(int index, void* item) {
  if (index < 0 || index >= count_) IndexError();
  items_[index] = item;
}

void TList::IndexError() {
  throw EListError("List index out of bounds");
}

}  // namespace xmlkit

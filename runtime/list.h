// The ordered pointer list of the platform layer.
#pragma once

#include <cstddef>

#include "export.h"

namespace xmlkit {

class TPageAllocator;

// An ordered list of untyped pointers addressed by a zero-based index. The list
// owns none of the pointed-to objects. Reading or writing an index outside
// 0..Count()-1 raises EListError("List index out of bounds").
class XMLKIT_API TList {
 public:
  TList() = default;
  virtual ~TList();
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // Appends the pointer and returns its index.
  int Add(void* item);
  // Inline: a map's Item(i) comes here for every attribute a walk lists.
  void* Get(int index) const {
    if (index < 0 || index >= count_) IndexError();
    return items_[index];
  }
  void Put(int index, void* item);
  int Count() const noexcept { return count_; }
  void Clear() noexcept { count_ = 0; }
  // Makes room for count items, so that appends up to it cannot fail.
  void Reserve(int count);
  // The same, for an empty list, with the room taken from pages (the
  // toolkit's own fast path for the lists of a document).
  void ReserveIn(TPageAllocator& pages, int count);

 protected:
  [[noreturn]] static void IndexError();
  // Whether the item storage, if any, lives in pages (ReserveIn).
  bool ItemsInPages() const noexcept { return items_ == nullptr || paged_; }
  void** items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;

 private:
  void Grow(int capacity);
  bool paged_ = false;
};

}  // namespace xmlkit

#include "runtime/list.h"

#include "runtime/exception.h"

namespace xmlkit {

int TList::Add(void* item) {
  items_.push_back(item);
  return static_cast<int>(items_.size()) - 1;
}

void* TList::Get(int index) const {
  if (index < 0 || index >= Count()) IndexError();
  return items_[static_cast<std::size_t>(index)];
}

void TList::Put(int index, void* item) {
  if (index < 0 || index >= Count()) IndexError();
  items_[static_cast<std::size_t>(index)] = item;
}

void TList::IndexError() {
  throw EListError("List index out of bounds");
}

}  // namespace xmlkit

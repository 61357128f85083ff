// The ordered pointer list of the platform layer.
#pragma once

#include <cstddef>
#include <vector>

namespace xmlkit {

// An ordered list of untyped pointers addressed by a zero-based index. The list
// owns none of the pointed-to objects. Reading or writing an index outside
// 0..Count()-1 raises EListError("List index out of bounds").
class TList {
 public:
  TList() = default;
  virtual ~TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // Appends the pointer and returns its index.
  int Add(void* item);
  void* Get(int index) const;
  void Put(int index, void* item);
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  void Clear() noexcept { items_.clear(); }
  void Reserve(int count) { items_.reserve(static_cast<std::size_t>(count)); }

 protected:
  [[noreturn]] static void IndexError();
  std::vector<void*> items_;
};

}  // namespace xmlkit

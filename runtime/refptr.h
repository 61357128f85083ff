// A holder of one reference to a reference-counted object.
#pragma once

#include "export.h"  // the language standard check

#include <utility>

namespace xmlkit {

// Holds one reference to an object with AddRef() and Release(); gives it back
// when destroyed. Adopt() takes over a reference the caller already holds.
template <class T>
class TRefPtr {
 public:
  TRefPtr() noexcept = default;
  static TRefPtr Adopt(T* p) noexcept {
    TRefPtr r;
    r.p_ = p;
    return r;
  }
  TRefPtr(const TRefPtr& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  TRefPtr(TRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  TRefPtr& operator=(TRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~TRefPtr() {
    if (p_) p_->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

}  // namespace xmlkit

// A holder of one reference to a reference-counted object.
#pragma once

#include "export.h"  // the language standard check

#include <type_traits>
#include <utility>

namespace xmlkit {

// Holds one reference to an object with AddRef() and Release(); gives it back
// when destroyed. Adopt() takes over a reference the caller already holds.
//
// T may be const (TRefPtr<const TDOMNodeList>): the count is not part of an
// object's value, so a const object is counted all the same. A handle of T
// converts to a handle of const T.
template <class T>
class TRefPtr {
 public:
  TRefPtr() noexcept = default;
  static TRefPtr Adopt(T* p) noexcept {
    TRefPtr r;
    r.p_ = p;
    return r;
  }
  TRefPtr(const TRefPtr& o) noexcept : p_(o.p_) { AddRef(p_); }
  TRefPtr(TRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRefPtr(const TRefPtr<U>& o) noexcept : p_(o.get()) {  // NOLINT: widening is implicit
    AddRef(p_);
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRefPtr(TRefPtr<U>&& o) noexcept : p_(o.Detach()) {}  // NOLINT
  TRefPtr& operator=(TRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~TRefPtr() {
    if (p_) const_cast<std::remove_const_t<T>*>(p_)->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  static void AddRef(T* p) noexcept {
    if (p) const_cast<std::remove_const_t<T>*>(p)->AddRef();
  }
  T* p_ = nullptr;
};

}  // namespace xmlkit

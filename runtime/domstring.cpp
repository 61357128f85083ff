#include "runtime/domstring.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include "runtime/bytes.h"
#include "runtime/pages.h"

namespace xmlkit {

DOMString::Rep* DOMString::Allocate(size_type capacity) {
  if (capacity > (static_cast<size_type>(-1) >> 2)) throw std::bad_alloc();
  void* p = std::malloc(2 * sizeof(size_type) + sizeof(Rep) + capacity + 1);
  if (!p) throw std::bad_alloc();
  static_cast<size_type*>(p)[0] = capacity;
  static_cast<size_type*>(p)[1] = 0;  // the size
  Rep* rep = reinterpret_cast<Rep*>(static_cast<size_type*>(p) + 2);
  new (&rep->refs) std::atomic<std::uint32_t>(1);
  rep->info = 0;
  rep->Data()[0] = '\0';
  return rep;
}

DOMString::Rep* DOMString::Make(const char* s, size_type n) {
  if (n == 0) return nullptr;
  Rep* rep = Allocate(n);
  std::memcpy(rep->Data(), s, n);
  rep->Data()[n] = '\0';
  SetSize(rep, n);
  return rep;
}

DOMString DOMString::Immortal(std::string_view s) {
  DOMString result(s);
  if (result.rep_) result.rep_->info |= kStatic;
  return result;
}

void DOMString::Release(Rep* rep) noexcept {
  if (!rep || (rep->info & kStatic)) return;
  if (rep->info & kPaged) {
    const std::uint32_t left = rep->refs.load(std::memory_order_relaxed) - 1;
    if (left == 0)
      TPageAllocator::Free(rep);
    else
      rep->refs.store(left, std::memory_order_relaxed);
  } else if (rep->refs.load(std::memory_order_acquire) == 1 ||
             rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The last user (a copy no other string shares, such as a value taken
    // out of a tree, needs no atomic decrement: no one else can copy it).
    std::free(reinterpret_cast<size_type*>(rep) - 2);
  }
}

DOMString DOMString::FromHeap(const char* s, size_type n) {
  DOMString result;
  result.rep_ = Make(s, n);
  return result;
}

DOMString::DOMString(const char* s) : rep_(s ? Make(s, std::strlen(s)) : nullptr) {}
DOMString::DOMString(const char* s, size_type n) : rep_(Make(s, n)) {}
DOMString::DOMString(std::string_view s) : rep_(Make(s.data(), s.size())) {}
DOMString::DOMString(const std::string& s) : rep_(Make(s.data(), s.size())) {}
DOMString::DOMString(size_type n, char c) {
  if (n == 0) return;
  rep_ = Allocate(n);
  std::memset(rep_->Data(), c, n);
  rep_->Data()[n] = '\0';
  SetSize(rep_, n);
}

DOMString& DOMString::operator=(const DOMString& other) {
  if (rep_ == other.rep_) return *this;
  Rep* rep = other.rep_;
  Retain(rep);
  Release(rep_);
  rep_ = rep;
  return *this;
}

DOMString& DOMString::operator=(std::string_view s) {
  Rep* rep = Make(s.data(), s.size());
  Release(rep_);
  rep_ = rep;
  return *this;
}

void DOMString::MakeUnique(size_type capacity) {
  const size_type n = size();
  if (capacity < n) capacity = n;
  if (rep_ && rep_->refs.load(std::memory_order_acquire) == 1 && Capacity(rep_) >= capacity) return;
  if (rep_ && capacity > n) {
    // Grow geometrically so that repeated appends stay linear.
    size_type grown = n + n / 2;
    if (grown > capacity) capacity = grown;
  }
  Rep* rep = Allocate(capacity);
  if (n) std::memcpy(rep->Data(), rep_->Data(), n);
  rep->Data()[n] = '\0';
  SetSize(rep, n);
  Release(rep_);
  rep_ = rep;
}

void DOMString::reserve(size_type capacity) {
  if (capacity > 0) MakeUnique(capacity);
}

DOMString& DOMString::append(const char* s, size_type n) {
  if (n == 0) return *this;
  const size_type old = size();
  if (n > (static_cast<size_type>(-1) >> 2) - old) throw std::bad_alloc();
  if (rep_ && s >= rep_->Data() && s < rep_->Data() + old) {
    // Appending a part of itself: keep the source alive across a reallocation.
    const size_type offset = static_cast<size_type>(s - rep_->Data());
    DOMString keep = ShareInDocument(*this);
    MakeUnique(old + n);
    std::memmove(rep_->Data() + old, keep.rep_->Data() + offset, n);
  } else {
    MakeUnique(old + n);
    std::memcpy(rep_->Data() + old, s, n);
  }
  SetSize(rep_, old + n);
  rep_->Data()[old + n] = '\0';
  return *this;
}

DOMString& DOMString::append(size_type n, char c) {
  if (n == 0) return *this;
  const size_type old = size();
  MakeUnique(old + n);
  std::memset(rep_->Data() + old, c, n);
  SetSize(rep_, old + n);
  rep_->Data()[old + n] = '\0';
  return *this;
}

DOMString& DOMString::insert(size_type pos, std::string_view s) {
  const size_type old = size();
  if (pos > old) pos = old;
  if (s.empty()) return *this;
  std::string_view src = s;
  std::string copy;
  if (rep_ && s.data() >= rep_->Data() && s.data() < rep_->Data() + old) {
    copy.assign(s.data(), s.size());
    src = copy;
  }
  MakeUnique(old + s.size());
  char* d = rep_->Data();
  std::memmove(d + pos + src.size(), d + pos, old - pos);
  std::memcpy(d + pos, src.data(), src.size());
  SetSize(rep_, old + src.size());
  d[old + src.size()] = '\0';
  return *this;
}

DOMString& DOMString::erase(size_type pos, size_type n) {
  const size_type old = size();
  if (pos >= old) return *this;
  if (n > old - pos) n = old - pos;
  if (n == 0) return *this;
  if (n == old) {
    clear();
    return *this;
  }
  MakeUnique(old);
  char* d = rep_->Data();
  std::memmove(d + pos, d + pos + n, old - pos - n);
  SetSize(rep_, old - n);
  d[old - n] = '\0';
  return *this;
}

DOMString DOMString::substr(size_type pos, size_type n) const {
  const size_type len = size();
  if (pos >= len) return DOMString();
  if (n > len - pos) n = len - pos;
  if (pos == 0 && n == len) return *this;
  return DOMString(data() + pos, n);
}

char* DOMString::ResizeForOverwrite(size_type n) {
  if (n == 0) {
    clear();
    return nullptr;
  }
  Rep* rep = Allocate(n);
  SetSize(rep, n);
  rep->Data()[n] = '\0';
  Release(rep_);
  rep_ = rep;
  return rep->Data();
}

DOMString operator+(const DOMString& a, std::string_view b) {
  DOMString r;
  r.reserve(a.size() + b.size());
  r.append(a.view());
  r.append(b);
  return r;
}
DOMString operator+(std::string_view a, const DOMString& b) {
  DOMString r;
  r.reserve(a.size() + b.size());
  r.append(a);
  r.append(b.view());
  return r;
}
DOMString operator+(const DOMString& a, const DOMString& b) {
  return a + b.view();
}
DOMString operator+(const DOMString& a, const char* b) {
  return a + std::string_view(b ? b : "");
}
DOMString operator+(const char* a, const DOMString& b) {
  return std::string_view(a ? a : "") + b;
}
DOMString operator+(const DOMString& a, char b) {
  return a + std::string_view(&b, 1);
}

std::ostream& operator<<(std::ostream& out, const DOMString& s) {
  return out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace xmlkit

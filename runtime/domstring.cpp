/*
 * Creates, edits and frees the heap storage of a reference-counted, copy-on-write byte string. A
 * heap block holds capacity, size, the Rep header, the bytes and a NUL, and bits_ is the header's
 * address. An edit in place first calls MakeUnique for unshared heap storage with enough room;
 * only then can it write through HeapRep() and SetSize, since inline and page strings lack those
 * two leading words. Replacements build the new storage before releasing the old, so a failed
 * allocation leaves the string as it was.
 */
#include "runtime/domstring.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

#include "runtime/bytes.h"
#include "runtime/pages.h"

namespace xmlkit {

DOMString::Rep* DOMString::Allocate(size_type capacity) {
  // The cap keeps the sum of headers, capacity and NUL below from wrapping round.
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
  // The flag makes copies and releases skip the count and Capacity report 0, so editing a copy
  // moves it to fresh storage. An empty string has no Rep to mark.
  if (result.bits_) result.HeapRep()->info |= kStatic;
  return result;
}

void DOMString::ReleaseRep(Rep* rep) noexcept {
  if (rep->info & kStatic) return;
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
  result.bits_ = reinterpret_cast<std::uintptr_t>(Make(s, n));
  return result;
}

static std::uintptr_t Bits(const void* rep) noexcept {
  return reinterpret_cast<std::uintptr_t>(rep);
}

DOMString::DOMString(const char* s) : bits_(s ? Bits(Make(s, std::strlen(s))) : 0) {}
DOMString::DOMString(const char* s, size_type n) : bits_(Bits(Make(s, n))) {}
DOMString::DOMString(std::string_view s) : bits_(Bits(Make(s.data(), s.size()))) {}
DOMString::DOMString(const std::string& s) : bits_(Bits(Make(s.data(), s.size()))) {}
DOMString::DOMString(size_type n, char c) {
  if (n == 0) return;
  Rep* rep = Allocate(n);
  std::memset(rep->Data(), c, n);
  rep->Data()[n] = '\0';
  SetSize(rep, n);
  bits_ = Bits(rep);
}

DOMString& DOMString::operator=(const DOMString& other) {
  if (bits_ == other.bits_) return *this;
  // Retain may replace this local value: page storage is copied to the heap, giving a new address.
  std::uintptr_t bits = other.bits_;
  Retain(bits);
  Release(bits_);
  bits_ = bits;
  return *this;
}

DOMString& DOMString::operator=(std::string_view s) {
  // Copied before the release because s may point into this string's own bytes.
  const std::uintptr_t bits = Bits(Make(s.data(), s.size()));
  Release(bits_);
  bits_ = bits;
  return *this;
}

void DOMString::MakeUnique(size_type capacity) {
  const size_type n = size();
  if (capacity < n) capacity = n;
  // Page and immortal storage report capacity 0, so they fail this test and are copied even with a
  // count of 1.
  if (bits_ && !(bits_ & kInline) && HeapRep()->refs.load(std::memory_order_acquire) == 1 &&
      Capacity(bits_) >= capacity)
    return;
  if (bits_ && capacity > n) {
    // Grow geometrically so that repeated appends stay linear.
    size_type grown = n + n / 2;
    // Appending 1 byte to 100 asks for 101 and gets 150; an empty string gets exactly what it asks
    // for.
    if (grown > capacity) capacity = grown;
  }
  Rep* rep = Allocate(capacity);
  if (n) std::memcpy(rep->Data(), data(), n);
  rep->Data()[n] = '\0';
  SetSize(rep, n);
  Release(bits_);
  bits_ = Bits(rep);
}

void DOMString::reserve(size_type capacity) {
  // Zero does nothing, so an empty string stays without storage.
  if (capacity > 0) MakeUnique(capacity);
}

DOMString& DOMString::append(const char* s, size_type n) {
  if (n == 0) return *this;
  const size_type old = size();
  if (n > (static_cast<size_type>(-1) >> 2) - old) throw std::bad_alloc();
  const char* bytes = data();
  if (old && s >= bytes && s < bytes + old) {
    // Appending a part of itself: keep the source alive across a reallocation.
    const size_type offset = static_cast<size_type>(s - bytes);
    // The extra use forces MakeUnique to move counted storage. Inline bytes travel inside keep,
    // which is why the source is found again by offset: s would point into the overwritten bits_.
    const DOMString keep = ShareInDocument(*this);
    MakeUnique(old + n);
    std::memmove(HeapRep()->Data() + old, keep.data() + offset, n);
  } else {
    MakeUnique(old + n);
    std::memcpy(HeapRep()->Data() + old, s, n);
  }
  SetSize(HeapRep(), old + n);
  HeapRep()->Data()[old + n] = '\0';
  return *this;
}

DOMString& DOMString::append(size_type n, char c) {
  if (n == 0) return *this;
  const size_type old = size();
  MakeUnique(old + n);
  std::memset(HeapRep()->Data() + old, c, n);
  SetSize(HeapRep(), old + n);
  HeapRep()->Data()[old + n] = '\0';
  return *this;
}

DOMString& DOMString::insert(size_type pos, std::string_view s) {
  const size_type old = size();
  if (pos > old) pos = old;
  if (s.empty()) return *this;
  std::string_view src = s;
  std::string copy;
  if (old && s.data() >= data() && s.data() < data() + old) {
    copy.assign(s.data(), s.size());
    src = copy;
  }
  MakeUnique(old + s.size());
  char* d = HeapRep()->Data();
  // Inserting "XY" at 1 in "abc" moves "bc" to offset 3, then fills 1 and 2, giving "aXYbc".
  std::memmove(d + pos + src.size(), d + pos, old - pos);
  std::memcpy(d + pos, src.data(), src.size());
  SetSize(HeapRep(), old + src.size());
  d[old + src.size()] = '\0';
  return *this;
}

DOMString& DOMString::erase(size_type pos, size_type n) {
  const size_type old = size();
  if (pos >= old) return *this;
  // Subtracting avoids computing pos + n, which would overflow for npos.
  if (n > old - pos) n = old - pos;
  if (n == 0) return *this;
  if (n == old) {
    clear();
    return *this;
  }
  MakeUnique(old);
  char* d = HeapRep()->Data();
  // Erasing 2 bytes at 1 from "abcde" moves the last 2 bytes from offset 3 to 1, leaving "ade".
  std::memmove(d + pos, d + pos + n, old - pos - n);
  SetSize(HeapRep(), old - n);
  d[old - n] = '\0';
  return *this;
}

DOMString DOMString::substr(size_type pos, size_type n) const {
  const size_type len = size();
  if (pos >= len) return DOMString();
  if (n > len - pos) n = len - pos;
  // The whole range is an ordinary copy, which shares heap storage; a proper part gets its own
  // bytes.
  if (pos == 0 && n == len) return *this;
  return DOMString(data() + pos, n);
}

char* DOMString::ResizeForOverwrite(size_type n) {
  if (n == 0) {
    clear();
    return nullptr;
  }
  // Always fresh storage, so strings sharing the old bytes keep them. Apart from the NUL, the
  // contents are unset until the caller writes them.
  Rep* rep = Allocate(n);
  SetSize(rep, n);
  rep->Data()[n] = '\0';
  Release(bits_);
  bits_ = Bits(rep);
  return rep->Data();
}

DOMString operator+(const DOMString& a, std::string_view b) {
  DOMString r;
  // Reserving the full length first lets both appends run without reallocating.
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
  // Unformatted output: NUL bytes are written too, and the stream's width and fill have no effect.
  return out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace xmlkit

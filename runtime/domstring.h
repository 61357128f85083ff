// DOMString: the toolkit's 8-bit string.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "bytes.h"
#include "export.h"
#include "pages.h"

// The few members a parse runs for every name and value: kept inline even
// where the compiler would rather call them.
#if defined(__GNUC__) || defined(__clang__)
#define XMLKIT_STRING_INLINE __attribute__((always_inline)) inline
#else
#define XMLKIT_STRING_INLINE inline
#endif

namespace xmlkit {

// A byte string shared by reference count and copied on write. Copying a
// DOMString is one counter increment; the empty string holds no storage. Every
// byte value, NUL and 128..255 included, is an ordinary character. It converts
// implicitly from std::string_view and std::string, to std::string, and (while
// it lives: not a temporary) to std::string_view, so it works with std::string APIs.
// Copies may be used from different threads: the count is atomic. (The strings
// a document keeps in its own pages are shared only among that document's
// nodes; copying one out gives a string of its own.)
class XMLKIT_API DOMString {
 public:
  using size_type = std::size_t;
  static constexpr size_type npos = static_cast<size_type>(-1);

  DOMString() noexcept = default;
  DOMString(const char* s);  // NOLINT: implicit by design; nullptr gives the empty string
  DOMString(const char* s, size_type n);
  DOMString(std::string_view s);    // NOLINT
  DOMString(const std::string& s);  // NOLINT
  DOMString(size_type n, char c);
  DOMString(const DOMString& other) : bits_(other.bits_) { Retain(bits_); }
  DOMString(DOMString&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  DOMString& operator=(const DOMString& other);
  XMLKIT_STRING_INLINE DOMString& operator=(DOMString&& other) noexcept {
    if (this != &other) {
      const std::uintptr_t old = bits_;
      bits_ = other.bits_;
      other.bits_ = 0;
      Release(old);
    }
    return *this;
  }
  DOMString& operator=(std::string_view s);
  DOMString& operator=(const char* s) { return *this = std::string_view(s ? s : ""); }
  DOMString& operator=(const std::string& s) { return *this = std::string_view(s); }
  XMLKIT_STRING_INLINE ~DOMString() { Release(bits_); }

  size_type size() const noexcept {
    if (bits_ & kInline) return InlineSize(bits_);
    return bits_ ? SizeOf(AsRep(bits_)) : 0;
  }
  size_type length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  // Never null; the bytes are followed by a NUL. A short string of a
  // document is held in the DOMString itself, so the pointer, like a
  // std::string's, lasts as long as this DOMString is neither changed nor
  // moved.
  const char* data() const noexcept {
    if (bits_ & kInline) return reinterpret_cast<const char*>(&bits_) + 1;
    return bits_ ? AsRep(bits_)->Data() : "";
  }
  const char* c_str() const noexcept { return data(); }
  char operator[](size_type i) const noexcept { return data()[i]; }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char back() const noexcept { return data()[size() - 1]; }

  // A view of the bytes, lasting as data() does. Only a DOMString that lives
  // on converts: a view of a temporary one, as in
  // `std::string_view v = e->GetAttribute("id");`, would dangle at the end
  // of the statement, so that does not compile (keep the DOMString, or take
  // a std::string). view() gives one where the temporary is known to last,
  // as for an argument: `Use(e->GetAttribute("id").view())`.
  operator std::string_view() const& noexcept { return {data(), size()}; }  // NOLINT
  operator std::string_view() && = delete;
  operator std::string_view() const&& = delete;
  std::string_view view() const noexcept { return {data(), size()}; }
  // A copy of the bytes: `std::string s = e->GetAttribute("id");`.
  operator std::string() const { return str(); }  // NOLINT
  std::string str() const { return std::string(data(), size()); }

  DOMString& append(const char* s, size_type n);
  DOMString& append(std::string_view s) { return append(s.data(), s.size()); }
  DOMString& append(size_type n, char c);
  DOMString& operator+=(std::string_view s) { return append(s); }
  DOMString& operator+=(const DOMString& s) { return append(s.view()); }
  DOMString& operator+=(const char* s) { return append(std::string_view(s ? s : "")); }
  DOMString& operator+=(char c) { return append(1, c); }
  void push_back(char c) { append(1, c); }
  // Inserts s before the byte at pos (pos <= size()).
  DOMString& insert(size_type pos, std::string_view s);
  // Removes the bytes [pos, pos + n) (clamped to the end).
  DOMString& erase(size_type pos, size_type n = npos);
  void clear() noexcept {
    Release(bits_);
    bits_ = 0;
  }
  void reserve(size_type capacity);
  DOMString substr(size_type pos, size_type n = npos) const;
  size_type find(std::string_view s, size_type pos = 0) const noexcept {
    return view().find(s, pos);
  }
  size_type find(char c, size_type pos = 0) const noexcept { return view().find(c, pos); }
  bool starts_with(std::string_view s) const noexcept { return view().substr(0, s.size()) == s; }
  int compare(std::string_view s) const noexcept { return view().compare(s); }

  // How many DOMStrings share this storage (0 for the empty string; 1 for a
  // short string held in the DOMString itself).
  std::uint32_t use_count() const noexcept {
    if (bits_ & kInline) return 1;
    return bits_ ? AsRep(bits_)->refs.load(std::memory_order_relaxed) : 0;
  }
  // Whether the storage is on the heap (not in a document's pages, not in
  // the DOMString itself, not immortal).
  bool OnHeap() const noexcept {
    return bits_ && !(bits_ & kInline) && !(AsRep(bits_)->info & (kPaged | kStatic));
  }
  // True when both share the same storage (or both are empty, or are equal
  // short strings held in the DOMStrings themselves).
  bool SharesWith(const DOMString& other) const noexcept { return bits_ == other.bits_; }
  // A word that two strings have in common exactly when SharesWith says so:
  // a key for strings compared by identity, such as interned names.
  std::uintptr_t Identity() const noexcept { return bits_; }

  // A string that is never freed, for constants that live as long as the
  // program: copies of it share its bytes without counting.
  static DOMString Immortal(std::string_view s);

  // The toolkit's own fast path for the strings of a document: storage from
  // the document's pages, and sharing among its nodes without a copy. A
  // string of up to kInlineMax bytes needs no storage: it is held in the
  // DOMString, and so are its copies.
  static DOMString FromPages(TPageAllocator& pages, const char* s, size_type n) {
    DOMString result;
    if (n == 0) return result;
    if (n <= kInlineMax) {
      result.bits_ = MakeInline(s, n);
      return result;
    }
    if (n > TPageAllocator::kMaxSmall - sizeof(Rep) - 1) {
      pages.NoteOutside();  // too long for the pages: the owner has a heap string to free
      return FromHeap(s, n);
    }
    Rep* rep = static_cast<Rep*>(pages.Allocate(sizeof(Rep) + n + 1));
    new (&rep->refs) std::atomic<std::uint32_t>(1);
    rep->info = kPaged | static_cast<std::uint32_t>(n << kSizeShift);
    CopyBytes(rep->Data(), s, n);
    rep->Data()[n] = '\0';
    result.bits_ = reinterpret_cast<std::uintptr_t>(rep);
    return result;
  }
  XMLKIT_STRING_INLINE static DOMString ShareInDocument(const DOMString& s) noexcept {
    DOMString r;
    r.bits_ = s.bits_;
    if (r.bits_ && !(r.bits_ & kInline)) {
      Rep* rep = AsRep(r.bits_);
      if (rep->info & kStatic) return r;
      if (rep->info & kPaged)
        rep->refs.store(rep->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      else
        rep->refs.fetch_add(1, std::memory_order_relaxed);
    }
    return r;
  }

  // Gives a writable buffer of n bytes, owned by this string alone; the caller
  // fills it. The previous contents are discarded.
  char* ResizeForOverwrite(size_type n);

 private:
  // Heap storage is preceded by its capacity and size; page storage holds a
  // size under 2^30 in its header (a document's many short strings pay 8
  // bytes each, not 24), is never grown in place, and its count is touched
  // by one thread only.
  struct Rep {
    std::atomic<std::uint32_t> refs;
    std::uint32_t info;  // flags; for page storage also the size, shifted by kSizeShift
    char* Data() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  enum : std::uint32_t { kPaged = 1, kStatic = 2, kSizeShift = 2 };
  // bits_ is 0 (empty), the address of a Rep (aligned, so its low bit is 0),
  // or a short string held in place: the first byte of bits_ is its size
  // shifted left by one with the low bit set, the bytes follow, then NULs.
  // Only a document's strings are held in place (FromPages and copies of
  // them); a string a caller makes keeps counted storage.
  static constexpr std::uintptr_t kInline = 1;
  static constexpr size_type kInlineMax = sizeof(std::uintptr_t) - 2;
  static Rep* AsRep(std::uintptr_t bits) noexcept { return reinterpret_cast<Rep*>(bits); }
  static size_type InlineSize(std::uintptr_t bits) noexcept { return (bits & 0xFF) >> 1; }
  // 0 < n <= kInlineMax. The bytes are gathered in a register (two loads
  // that may overlap), not stored one by one and read back as a word, which
  // would stall on the store.
  static std::uintptr_t MakeInline(const char* s, size_type n) noexcept {
    std::uint64_t bytes;
    if (n >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, s, 4);
      std::memcpy(&last, s + n - 4, 4);
      bytes = first | (static_cast<std::uint64_t>(last) << (8 * (n - 4)));
    } else {
      const auto byte = [s](size_type i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(s[i]));
      };
      bytes = byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
    }
    return static_cast<std::uintptr_t>((bytes << 8) | (n << 1) | kInline);
  }
  static size_type SizeOf(const Rep* rep) noexcept {
    return (rep->info & kPaged) ? rep->info >> kSizeShift
                                : reinterpret_cast<const size_type*>(rep)[-1];
  }
  // Heap storage only.
  static void SetSize(Rep* rep, size_type n) noexcept { reinterpret_cast<size_type*>(rep)[-1] = n; }
  static Rep* Allocate(size_type capacity);
  static size_type Capacity(std::uintptr_t bits) noexcept {
    if (!bits || (bits & kInline)) return 0;
    const Rep* rep = AsRep(bits);
    return (rep->info & (kPaged | kStatic)) ? 0 : reinterpret_cast<const size_type*>(rep)[-2];
  }
  static Rep* Make(const char* s, size_type n);
  static DOMString FromHeap(const char* s, size_type n);
  // A copy: shares heap storage; copies page storage (a short string, held
  // in place, is copied with the DOMString).
  static void Retain(std::uintptr_t& bits) {
    if (!bits || (bits & kInline)) return;
    Rep* rep = AsRep(bits);
    if (rep->info & kStatic) return;
    if (rep->info & kPaged)
      bits = reinterpret_cast<std::uintptr_t>(Make(rep->Data(), SizeOf(rep)));
    else
      rep->refs.fetch_add(1, std::memory_order_relaxed);
  }
  XMLKIT_STRING_INLINE static void Release(std::uintptr_t bits) noexcept {
    if (bits && !(bits & kInline)) ReleaseRep(AsRep(bits));
  }
  static void ReleaseRep(Rep* rep) noexcept;
  // Makes the storage unshared, on the heap, with room for at least capacity
  // bytes, keeping the contents.
  void MakeUnique(size_type capacity);
  Rep* HeapRep() const noexcept { return AsRep(bits_); }  // after MakeUnique

  std::uintptr_t bits_ = 0;
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "DOMString keeps its inline flag in the low bit of its first byte: little-endian only"
#endif

// The mixed comparisons below take a DOMString as it is, never one made by a
// conversion, so that comparing a std::string_view with a literal stays the
// standard library's where these operators are visible too (inside namespace
// xmlkit, or after `using namespace xmlkit`) instead of being ambiguous.
template <class D>
using IfDOMString = std::enable_if_t<std::is_same_v<D, DOMString>, bool>;

inline bool operator==(const DOMString& a, const DOMString& b) noexcept {
  return a.SharesWith(b) || a.view() == b.view();
}
template <class D, IfDOMString<D> = true>
bool operator==(const D& a, std::string_view b) noexcept {
  return a.view() == b;
}
template <class D, IfDOMString<D> = true>
bool operator==(std::string_view a, const D& b) noexcept {
  return a == b.view();
}
template <class D, IfDOMString<D> = true>
bool operator==(const D& a, const char* b) noexcept {
  return a.view() == std::string_view(b ? b : "");
}
template <class D, IfDOMString<D> = true>
bool operator==(const char* a, const D& b) noexcept {
  return b == a;
}
template <class D, IfDOMString<D> = true>
bool operator==(const D& a, const std::string& b) noexcept {
  return a.view() == std::string_view(b);
}
template <class D, IfDOMString<D> = true>
bool operator==(const std::string& a, const D& b) noexcept {
  return b == a;
}
template <class D, class T, IfDOMString<D> = true>
bool operator!=(const D& a, const T& b) noexcept {
  return !(a == b);
}
template <class D, IfDOMString<D> = true>
bool operator!=(const char* a, const D& b) noexcept {
  return !(b == a);
}
template <class D, IfDOMString<D> = true>
bool operator!=(std::string_view a, const D& b) noexcept {
  return !(b == a);
}
template <class D, IfDOMString<D> = true>
bool operator!=(const std::string& a, const D& b) noexcept {
  return !(b == a);
}
inline bool operator<(const DOMString& a, const DOMString& b) noexcept {
  return a.view() < b.view();
}

XMLKIT_API DOMString operator+(const DOMString& a, std::string_view b);
XMLKIT_API DOMString operator+(std::string_view a, const DOMString& b);
XMLKIT_API DOMString operator+(const DOMString& a, const DOMString& b);
XMLKIT_API DOMString operator+(const DOMString& a, const char* b);
XMLKIT_API DOMString operator+(const char* a, const DOMString& b);
XMLKIT_API DOMString operator+(const DOMString& a, char b);

XMLKIT_API std::ostream& operator<<(std::ostream& out, const DOMString& s);

}  // namespace xmlkit

template <>
struct std::hash<xmlkit::DOMString> {
  std::size_t operator()(const xmlkit::DOMString& s) const noexcept {
    return std::hash<std::string_view>()(s.view());
  }
};

// Copies and compares of short byte runs, inlined: the names and values of a
// document are mostly a few bytes long, where a call to memcpy or memcmp costs
// more than the work. Used by the inline fast paths of the toolkit's headers.
#pragma once

#include "export.h"  // the language standard check

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmlkit {

// Copies n bytes; reads and writes only [s, s + n) and [d, d + n).
inline void CopyBytes(char* d, const char* s, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    std::memcpy(d, s, n);
  }
}

// Whether the n bytes at a and at b are equal; reads only those bytes.
// (Always inline: the name compares of the reader's loops are a few bytes,
// where a call costs more than the compare.)
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool
EqualBytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

// The first byte in [p, end) equal to a or b, or end: sixteen bytes at a
// time where the processor offers it, since texts and values are long runs.
inline const char* FindEither(const char* p, const char* end, char a, char b) noexcept {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
    if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b) ++p;
  return p;
}

// The first byte in [p, end) that is one of Set, or end. The bytes from
// floor (at most p) on may be read too: a short tail is then one load that
// ends at end instead of a byte loop.
template <char... Set>
inline const char* FindAnyOf(const char* p, const char* end, const char* floor) noexcept {
#if defined(__SSE2__)
  auto hits_at = [](const char* at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(x, _mm_set1_epi8(Set)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(any));
  };
  while (end - p >= 16) {
    const unsigned hits = hits_at(p);
    if (hits) return p + __builtin_ctz(hits);
    p += 16;
  }
  if (p != end && end - floor >= 16) {
    const char* base = end - 16;
    const unsigned hits = hits_at(base) & (~0u << (p - base));
    return hits ? base + __builtin_ctz(hits) : end;
  }
#else
  (void)floor;
#endif
  while (p < end && ((*p != Set) && ...)) ++p;
  return p;
}

}  // namespace xmlkit

// The UTF-8 and character check of a text, a character at a time and, where
// the processor offers SSSE3 or AVX2, in chunks of four blocks of 16 or 32
// bytes. A chunk is taken whole only when nothing in it needs a closer look;
// otherwise the character-at-a-time code checks it from the start of its
// first character, so that every error is found and reported by the same
// code, at the same place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/encoding_internal.h"
#include "xmlread/textcheck_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define XMLKIT_UTF8_BLOCKS 1
#endif

namespace xmlkit {

namespace {

// The first byte in [p, end) that the character-at-a-time check must look at:
// a control byte other than tab and line feed (carriage return and NUL
// included), or a byte from 0x80 up. Sixteen bytes at a time where the
// processor offers it.
inline const char* FindUnusual(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes from 0x80 up are below 0x20 too.
    const __m128i low = _mm_cmplt_epi8(x, space);
    const __m128i usual = _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, lf));
    const int bits = _mm_movemask_epi8(_mm_andnot_si128(usual, low));
    if (bits) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x80) break;
  }
  return p;
}

std::string CharacterMessage(char32_t c) {
  char text[48];
  std::snprintf(text, sizeof text, "Invalid character U+%04X", static_cast<unsigned>(c));
  return text;
}

// Checks the characters from p (at a character's start) until one starts at
// or after limit; a character may run past limit, never past end. Returns
// true when it stopped at an error or at the NUL that ends the text (filled
// into r), false with p at the next character's start otherwise.
bool CheckCharacters(const char*& p, const char* limit, const char* end, bool check, TUTF8Scan& r) {
  for (;;) {
    p = FindUnusual(p, limit);
    if (p >= limit) return false;
    const auto b = static_cast<unsigned char>(*p);
    if (b == '\r') {
      if (!r.first_cr) r.first_cr = p;
      ++p;
      continue;
    }
    if (b < 0x80) {
      if (b == 0) {
        // The text ends at its first NUL, which is itself no character.
        r.end = p;
        if (check) {
          r.bad = p;
          r.cut = true;
          r.message = CharacterMessage(0);
        }
        return true;
      }
      if (check) {
        r.bad = p;
        r.message = CharacterMessage(b);
        return true;
      }
      ++p;
      continue;
    }
    // Runs of two- and three-byte sequences, the usual non-ASCII text, are
    // checked here; anything else by the decoder.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (b >= 0xC2 && b <= 0xDF && left >= 2 && (u[1] & 0xC0) == 0x80) {
      p += 2;
      continue;
    }
    if (b >= 0xE1 && b <= 0xEC && left >= 3 && (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80) {
      p += 3;
      continue;
    }
    const TDecoded d = DecodeUTF8(p, end);
    if (d.length == 0) {
      char text[64];
      std::snprintf(text, sizeof text, "Invalid UTF-8 sequence starting with byte 0x%02X", b);
      r.bad = p;
      r.message = text;
      return true;
    }
    if (check && (d.c == 0xFFFE || d.c == 0xFFFF)) {
      r.bad = p;
      r.message = CharacterMessage(d.c);
      return true;
    }
    p += d.length;
  }
}

#if defined(XMLKIT_UTF8_BLOCKS)

// The block check classifies each byte by three nibbles: the high and low
// nibble of the byte before it and its own high nibble. Each table gives, for
// its nibble, the set of faults that nibble can take part in; a fault is
// there when all three tables name it. The bits:
constexpr char kTooShort = 0x01;        // a lead byte followed by no continuation byte
constexpr char kTooLong = 0x02;         // a continuation byte after an ASCII byte
constexpr char kOverlong3 = 0x04;       // E0 80..9F
constexpr char kTooLarge = 0x08;        // F4 90..BF, F5..FF 90..BF
constexpr char kSurrogate = 0x10;       // ED A0..BF
constexpr char kOverlong2 = 0x20;       // C0 or C1 and a continuation byte
constexpr char kFourBit = 0x40;         // F0 80..8F (overlong) and F5..FF 80..8F (too large)
constexpr char kTwoConts = char(0x80);  // a continuation byte after another: right
                                        // only as a third or fourth byte
constexpr char kAlways = kTooShort | kTooLong | kTwoConts;

// Indexed by the previous byte's high nibble.
#define XMLKIT_PREV_HIGH                                                                     \
  kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, \
      kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,                    \
      kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kFourBit
// Indexed by the previous byte's low nibble.
#define XMLKIT_PREV_LOW                                                                    \
  kAlways | kOverlong3 | kOverlong2 | kFourBit, kAlways | kOverlong2, kAlways, kAlways,    \
      kAlways | kTooLarge, kAlways | kTooLarge | kFourBit, kAlways | kTooLarge | kFourBit, \
      kAlways | kTooLarge | kFourBit, kAlways | kTooLarge | kFourBit,                      \
      kAlways | kTooLarge | kFourBit, kAlways | kTooLarge | kFourBit,                      \
      kAlways | kTooLarge | kFourBit, kAlways | kTooLarge | kFourBit,                      \
      kAlways | kTooLarge | kFourBit | kSurrogate, kAlways | kTooLarge | kFourBit,         \
      kAlways | kTooLarge | kFourBit
// Indexed by the byte's own high nibble.
#define XMLKIT_OWN_HIGH                                                                            \
  kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,          \
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kFourBit,                                   \
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                                  \
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                                  \
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, \
      kTooShort

// Where the character-at-a-time check takes over from the blocks at p, when
// everything in [first, p) is valid but perhaps for a character begun in its
// last three bytes: at that character's start, else at p.
inline const char* Restart(const char* p, const char* first) noexcept {
  for (std::ptrdiff_t back = 1; back <= 3 && p - back >= first; ++back) {
    const auto c = static_cast<unsigned char>(p[-back]);
    if ((c & 0xC0) == 0x80) continue;
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? p - back : p;
  }
  return p;
}

// The bytes of a block x that need a closer look, for the block before it,
// prev (zero before the first), and x's unusual bytes (those from 0x80 up and
// the controls but tab, line feed and carriage return): zero when x is valid
// UTF-8 as far as it goes (a character may run on into the next block, which
// checks it), with no control but those three and no U+FFFE or U+FFFF.
__attribute__((target("ssse3"))) inline __m128i FaultsSSSE3(__m128i x, __m128i prev,
                                                            __m128i unusual) noexcept {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(x, prev, 15);
  const __m128i prev2 = _mm_alignr_epi8(x, prev, 14);
  const __m128i prev3 = _mm_alignr_epi8(x, prev, 13);
  const __m128i faults = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(_mm_setr_epi8(XMLKIT_PREV_HIGH),
                                     _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                    _mm_shuffle_epi8(_mm_setr_epi8(XMLKIT_PREV_LOW), _mm_and_si128(prev1, nibble))),
      _mm_shuffle_epi8(_mm_setr_epi8(XMLKIT_OWN_HIGH),
                       _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
  // A third or fourth byte of a character must be a continuation byte, and
  // only those may follow one.
  const __m128i later = _mm_or_si128(_mm_subs_epu8(prev2, _mm_set1_epi8(char(0xDF))),
                                     _mm_subs_epu8(prev3, _mm_set1_epi8(char(0xEF))));
  const __m128i must =
      _mm_and_si128(_mm_cmpgt_epi8(later, _mm_setzero_si128()), _mm_set1_epi8(char(0x80)));
  // The unusual bytes below 0x80 are the controls.
  const __m128i control = _mm_and_si128(unusual, _mm_cmpgt_epi8(x, _mm_set1_epi8(-1)));
  // EF BF BE and EF BF BF: U+FFFE and U+FFFF.
  const __m128i nonchar =
      _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(prev2, _mm_set1_epi8(char(0xEF))),
                                  _mm_cmpeq_epi8(prev1, _mm_set1_epi8(char(0xBF)))),
                    _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(1)), _mm_set1_epi8(char(0xBF))));
  return _mm_or_si128(_mm_or_si128(_mm_xor_si128(faults, must), control), nonchar);
}

// The unusual bytes of x. Tab, line feed and carriage return are the bytes
// their low nibble picks from this table; any other byte (0x80 and up pick
// zero) differs from what it picks.
#define XMLKIT_USUAL -1, -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1

__attribute__((target("ssse3"))) inline __m128i UnusualSSSE3(__m128i x) noexcept {
  const __m128i usual = _mm_cmpeq_epi8(_mm_shuffle_epi8(_mm_setr_epi8(XMLKIT_USUAL), x), x);
  return _mm_andnot_si128(usual,
                          _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));  // signed: from 0x80 up too
}

// The bytes of x that start a character x does not hold whole: a lead byte
// of two bytes last, of three in the last two, of four in the last three.
__attribute__((target("ssse3"))) inline __m128i OpenSSSE3(__m128i x) noexcept {
  const __m128i most = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xEF),
                                     char(0xDF), char(0xBF));
  return _mm_subs_epu8(x, most);
}

// The chunks from p (a character's start) on that need no closer look, four
// blocks at a time: a chunk of ASCII is passed with one test, any other is
// checked whole, without a branch that text mixing ASCII and other
// characters would mispredict. Returns where the character-at-a-time check
// is to go on: in front of the first chunk that needs a closer look, or of
// the last bytes, fewer than a chunk. Notes the first carriage return on the
// way.
constexpr std::ptrdiff_t kChunkSSSE3 = 64;

__attribute__((target("ssse3"))) const char* CleanBlocksSSSE3(const char* p, const char* end,
                                                              const char*& first_cr) noexcept {
  const char* const first = p;
  const __m128i zero = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8('\r');
  __m128i prev = zero;
  __m128i open = zero;
  while (end - p >= kChunkSSSE3) {
    const auto* in = reinterpret_cast<const __m128i*>(p);
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
    const __m128i ua = UnusualSSSE3(a), ub = UnusualSSSE3(b), uc = UnusualSSSE3(c),
                  ud = UnusualSSSE3(d);
    const __m128i unusual =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(ua, ub), _mm_or_si128(uc, ud)), open);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(unusual, zero)) != 0xFFFF) {
      const __m128i faults =
          _mm_or_si128(_mm_or_si128(FaultsSSSE3(a, prev, ua), FaultsSSSE3(b, a, ub)),
                       _mm_or_si128(FaultsSSSE3(c, b, uc), FaultsSSSE3(d, c, ud)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(faults, zero)) != 0xFFFF) break;
      open = OpenSSSE3(d);
    }
    if (!first_cr) {
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(b, cr)),
                                       _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(d, cr)));
      if (_mm_movemask_epi8(any))
        first_cr = static_cast<const char*>(std::memchr(p, '\r', kChunkSSSE3));
    }
    prev = d;
    p += kChunkSSSE3;
  }
  return Restart(p, first);
}

// The same with AVX2, 32 bytes a block.
__attribute__((target("avx2"))) inline __m256i FaultsAVX2(__m256i x, __m256i prev,
                                                          __m256i unusual) noexcept {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The bytes shifted by one, two, three across the halves and from prev.
  const __m256i before =
      _mm256_permute2x128_si256(prev, x, 0x21);  // prev's high half, x's low half
  const __m256i prev1 = _mm256_alignr_epi8(x, before, 15);
  const __m256i prev2 = _mm256_alignr_epi8(x, before, 14);
  const __m256i prev3 = _mm256_alignr_epi8(x, before, 13);
  const __m256i faults = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(_mm256_setr_epi8(XMLKIT_PREV_HIGH, XMLKIT_PREV_HIGH),
                                           _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                       _mm256_shuffle_epi8(_mm256_setr_epi8(XMLKIT_PREV_LOW, XMLKIT_PREV_LOW),
                                           _mm256_and_si256(prev1, nibble))),
      _mm256_shuffle_epi8(_mm256_setr_epi8(XMLKIT_OWN_HIGH, XMLKIT_OWN_HIGH),
                          _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
  const __m256i later = _mm256_or_si256(_mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xDF))),
                                        _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xEF))));
  const __m256i must = _mm256_and_si256(_mm256_cmpgt_epi8(later, _mm256_setzero_si256()),
                                        _mm256_set1_epi8(char(0x80)));
  const __m256i control = _mm256_and_si256(unusual, _mm256_cmpgt_epi8(x, _mm256_set1_epi8(-1)));
  const __m256i nonchar = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpeq_epi8(prev2, _mm256_set1_epi8(char(0xEF))),
                       _mm256_cmpeq_epi8(prev1, _mm256_set1_epi8(char(0xBF)))),
      _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(1)), _mm256_set1_epi8(char(0xBF))));
  return _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(faults, must), control), nonchar);
}

__attribute__((target("avx2"))) inline __m256i UnusualAVX2(__m256i x) noexcept {
  const __m256i usual =
      _mm256_cmpeq_epi8(_mm256_shuffle_epi8(_mm256_setr_epi8(XMLKIT_USUAL, XMLKIT_USUAL), x), x);
  return _mm256_andnot_si256(usual, _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x));
}

__attribute__((target("avx2"))) inline __m256i OpenAVX2(__m256i x) noexcept {
  const __m256i most =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xEF), char(0xDF), char(0xBF));
  return _mm256_subs_epu8(x, most);
}

constexpr std::ptrdiff_t kChunkAVX2 = 128;

__attribute__((target("avx2"))) const char* CleanBlocksAVX2(const char* p, const char* end,
                                                            const char*& first_cr) noexcept {
  const char* const first = p;
  const __m256i cr = _mm256_set1_epi8('\r');
  __m256i prev = _mm256_setzero_si256();
  __m256i open = prev;
  while (end - p >= kChunkAVX2) {
    const auto* in = reinterpret_cast<const __m256i*>(p);
    const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
    const __m256i c = _mm256_loadu_si256(in + 2), d = _mm256_loadu_si256(in + 3);
    const __m256i ua = UnusualAVX2(a), ub = UnusualAVX2(b), uc = UnusualAVX2(c),
                  ud = UnusualAVX2(d);
    const __m256i unusual =
        _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(ua, ub), _mm256_or_si256(uc, ud)), open);
    if (!_mm256_testz_si256(unusual, unusual)) {
      const __m256i faults =
          _mm256_or_si256(_mm256_or_si256(FaultsAVX2(a, prev, ua), FaultsAVX2(b, a, ub)),
                          _mm256_or_si256(FaultsAVX2(c, b, uc), FaultsAVX2(d, c, ud)));
      if (!_mm256_testz_si256(faults, faults)) break;
      open = OpenAVX2(d);
    }
    if (!first_cr) {
      const __m256i any =
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, cr)),
                          _mm256_or_si256(_mm256_cmpeq_epi8(c, cr), _mm256_cmpeq_epi8(d, cr)));
      if (!_mm256_testz_si256(any, any))
        first_cr = static_cast<const char*>(std::memchr(p, '\r', kChunkAVX2));
    }
    prev = d;
    p += kChunkAVX2;
  }
  return Restart(p, first);
}

#undef XMLKIT_PREV_HIGH
#undef XMLKIT_PREV_LOW
#undef XMLKIT_OWN_HIGH
#undef XMLKIT_USUAL

using TCleanBlocks = const char* (*)(const char*, const char*, const char*&) noexcept;

struct TBlockPath {
  TCleanBlocks run;
  std::ptrdiff_t width;
};

TBlockPath BestBlockPath() noexcept {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {CleanBlocksAVX2, kChunkAVX2};
  if (__builtin_cpu_supports("ssse3")) return {CleanBlocksSSSE3, kChunkSSSE3};
  return {nullptr, 0};
}

#endif  // XMLKIT_UTF8_BLOCKS

}  // namespace

bool UTF8PathSupported(TUTF8Path path) noexcept {
  switch (path) {
    case TUTF8Path::kBest:
    case TUTF8Path::kScalar:
      return true;
#if defined(XMLKIT_UTF8_BLOCKS)
    case TUTF8Path::kSSSE3:
      return __builtin_cpu_supports("ssse3");
    case TUTF8Path::kAVX2:
      return __builtin_cpu_supports("avx2");
#else
    default:
      return false;
#endif
  }
  return false;
}

TUTF8Scan ScanUTF8(const char* start, const char* end, bool check, TUTF8Path path) {
  TUTF8Scan r{end, nullptr, nullptr, std::string(), false};
  const char* p = start;
#if defined(XMLKIT_UTF8_BLOCKS)
  static const TBlockPath best = BestBlockPath();
  TBlockPath blocks{nullptr, 0};
  if (path == TUTF8Path::kBest) {
    blocks = best;
  } else if (UTF8PathSupported(path)) {
    if (path == TUTF8Path::kSSSE3) blocks = {CleanBlocksSSSE3, kChunkSSSE3};
    if (path == TUTF8Path::kAVX2) blocks = {CleanBlocksAVX2, kChunkAVX2};
  }
  if (blocks.run) {
    while (p < end) {
      p = blocks.run(p, end, r.first_cr);
      // The block that needs a closer look, or the last bytes.
      const char* const limit = end - p > blocks.width ? p + blocks.width : end;
      if (CheckCharacters(p, limit, end, check, r)) return r;
    }
    return r;
  }
#else
  (void)path;
#endif
  CheckCharacters(p, end, end, check, r);
  return r;
}

}  // namespace xmlkit

// The hash of the tables that outside input fills (the reader's name table
// and attribute index, the name index of a large attribute map): SipHash-1-3,
// keyed with a random key drawn once per process, so that no input can be
// made whose names pile up in one place of a table, and reading stays linear
// in the size of the input. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xmlkit {

struct THashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

// A key from the system's random source (with a fallback that still differs
// from run to run).
THashKey NewHashKey() noexcept;

// The key of this process, drawn on first use.
inline const THashKey& ProcessHashKey() noexcept {
  static const THashKey key = NewHashKey();
  return key;
}

namespace siphash {

inline std::uint64_t Rotl(std::uint64_t x, int b) noexcept {
  return (x << b) | (x >> (64 - b));
}

struct TState {
  std::uint64_t v0, v1, v2, v3;
  void Round() noexcept {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
};

}  // namespace siphash

// SipHash-c-d of n bytes at data (little-endian words, as the reference).
template <int kCompression, int kFinalization>
std::uint64_t SipHash(const THashKey& key, const void* data, std::size_t n) noexcept {
  siphash::TState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
                    key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* p = static_cast<const unsigned char*>(data);
  const std::uint64_t length_byte = static_cast<std::uint64_t>(n) << 56;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);  // the reference's little-endian word, on such a machine
    s.v3 ^= m;
    for (int r = 0; r < kCompression; ++r) s.Round();
    s.v0 ^= m;
  }
  std::uint64_t last = length_byte;
  for (std::size_t i = 0; i < n; ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  s.v3 ^= last;
  for (int r = 0; r < kCompression; ++r) s.Round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < kFinalization; ++r) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The keyed hash of a name, under the process key or another.
inline std::size_t KeyedHash(std::string_view s, const THashKey& key) noexcept {
  return static_cast<std::size_t>(SipHash<1, 3>(key, s.data(), s.size()));
}
inline std::size_t KeyedHash(std::string_view s) noexcept {
  return KeyedHash(s, ProcessHashKey());
}

// The keyed hash of an address: where input decides how far apart the
// things it names lie, as the interned names of a start tag.
inline std::size_t KeyedHashWord(std::uintptr_t bits) noexcept {
  return static_cast<std::size_t>(SipHash<1, 3>(ProcessHashKey(), &bits, sizeof bits));
}

// For standard containers keyed by names.
struct TKeyedStringHash {
  std::size_t operator()(std::string_view s) const noexcept { return KeyedHash(s); }
};

}  // namespace xmlkit

#include <chrono>
#include <cstdint>
#include <random>

#include "runtime/hash_internal.h"

namespace xmlkit {

namespace {

std::uint64_t Mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

THashKey NewHashKey() noexcept {
  std::uint64_t words[4] = {};
  try {
    std::random_device source;
    for (std::uint64_t& w : words)
      w = (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
  } catch (...) {
    // No random source: the clock and where this process was loaded still
    // differ between runs.
  }
  static int anchor;
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
  return THashKey{words[0] ^ Mix(now ^ words[2]), words[1] ^ Mix(where ^ words[3] ^ Mix(now))};
}

}  // namespace xmlkit

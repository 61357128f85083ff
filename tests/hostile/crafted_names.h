// Names crafted against the seed-free hash that the reader's name table used
// before its hash was keyed: thousands of names, all with one hash value, so
// that a table probing by that hash would put them all in one run of slots.
// Shared by the hostile tests and the crafted_names program, which writes
// such documents for the measurement in docs/reliability.md.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace xmlkit_hostile {

// The replaced hash, as it was.
inline std::uint64_t SeedFreeHash(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i)
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// A small generator, so that the names are the same on every run.
class TNameRandom {
 public:
  explicit TNameRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // A name character (letters, digits, "_", ":", ".", "-"); a name start
  // character (no digit, "." or "-") when first is set.
  char NameChar(bool first) {
    static const char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:0123456789.-";
    const std::size_t count = first ? 54 : sizeof kChars - 1;
    return kChars[Next() % count];
  }
  std::string Name(std::size_t length) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += NameChar(i == 0);
    return name;
  }

 private:
  std::uint64_t state_;
};

inline bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-';
}

// count distinct names of 16 bytes with one SeedFreeHash value. The hash of
// a 16-byte name depends on its second 8 bytes only through h1 ^ w2, where
// h1 follows from the first 8 bytes and w2 is the second 8: so for any first
// half, the second half that keeps h1 ^ w2 is known, and about one first half
// in 50,000 gives one made of name characters only.
inline std::vector<std::string> CollidingNames(std::size_t count, std::uint64_t seed = 1) {
  TNameRandom random(seed);
  auto first_step = [](std::uint64_t w1) {
    std::uint64_t h = (0x9E3779B97F4A7C15ull ^ 16) ^ w1;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
  };
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  std::uint64_t target = 0;
  bool have_target = false;
  char half[8];
  // The first halves from one random word each: a letter, then seven of 64
  // name characters.
  static const char kAny[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  while (names.size() < count) {
    std::uint64_t bits = random.Next();
    half[0] = kAny[bits & 31];
    bits >>= 5;
    for (int i = 1; i < 8; ++i, bits >>= 6) half[i] = kAny[bits & 63];
    std::uint64_t w1;
    std::memcpy(&w1, half, 8);
    const std::uint64_t h1 = first_step(w1);
    std::uint64_t w2;
    if (!have_target) {
      char second[8];
      for (char& c : second) c = random.NameChar(false);
      std::memcpy(&w2, second, 8);
      target = h1 ^ w2;
      have_target = true;
    } else {
      w2 = h1 ^ target;
    }
    char second[8];
    std::memcpy(second, &w2, 8);
    bool valid = true;
    for (char c : second) valid = valid && IsNameChar(static_cast<unsigned char>(c));
    if (!valid) continue;
    std::string name(half, 8);
    name.append(second, 8);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

// Names crafted against the standard library's std::hash of strings (GCC's
// libstdc++ on a 64-bit machine: a multiplicative hash of 8-byte words with
// a fixed seed), which std::unordered_map and std::unordered_set use unless
// told otherwise: count distinct names, all of one length and one hash value.
// Each word w moves the state h to (h ^ D(w)) * kMul, where D is invertible;
// so for two first words a, a' and a second word b, the second word b' that
// brings a' to the state a b reaches is known, and about one choice in
// 50,000 is made of name characters only. Eight such interchangeable pairs
// at each of six places give 8^6 names of 104 bytes. With no_colon, the names
// hold no ":" (namespace prefixes, entity names under namespaces).
inline std::vector<std::string> StdHashCollidingNames(std::size_t count, std::uint64_t seed = 1,
                                                      bool no_colon = false) {
  constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
  auto inverse = [](std::uint64_t a) {  // of an odd number, modulo 2^64
    std::uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
  };
  const std::uint64_t mul_inverse = inverse(kMul);
  auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };  // its own inverse
  auto mix = [&](std::uint64_t w) { return shift_mix(w * kMul) * kMul; };
  auto unmix = [&](std::uint64_t d) { return shift_mix(d * mul_inverse) * mul_inverse; };
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  constexpr std::size_t kPlaces = 6, kChoices = 8, kLength = 8 + kPlaces * 16;
  TNameRandom random(seed);
  auto allowed = [no_colon](char c) {
    return IsNameChar(static_cast<unsigned char>(c)) && !(no_colon && c == ':');
  };
  auto random_name = [&](std::size_t n) {
    std::string name;
    while (name.size() < n) {
      const char c = random.NameChar(name.empty());
      if (allowed(c)) name += c;
    }
    return name;
  };
  std::uint64_t state = 0xc70f6907ull ^ (kLength * kMul);
  const std::string head = "n" + random_name(7);
  state = (state ^ mix(word(head.data()))) * kMul;
  std::vector<std::vector<std::string>> places;
  for (std::size_t place = 0; place < kPlaces; ++place) {
    std::vector<std::string> choices;
    const std::string a = random_name(8), b = random_name(8);
    const std::uint64_t reached =
        ((state ^ mix(word(a.data()))) * kMul ^ mix(word(b.data()))) * kMul;
    choices.push_back(a + b);
    while (choices.size() < kChoices) {
      const std::string a2 = random_name(8);
      const std::uint64_t w2 =
          unmix((state ^ mix(word(a2.data()))) * kMul ^ (reached * mul_inverse));
      char second[8];
      std::memcpy(second, &w2, 8);
      bool valid = true;
      for (char c : second) valid = valid && allowed(c);
      if (valid && a2 != a) choices.push_back(a2 + std::string(second, 8));
    }
    places.push_back(std::move(choices));
    state = reached;
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; names.size() < count; ++i) {
    std::string name = head;
    std::size_t digits = i;
    for (std::size_t place = 0; place < kPlaces; ++place, digits /= kChoices)
      name += places[place][digits % kChoices];
    if (digits != 0) break;  // all 8^6 made
    names.push_back(std::move(name));
  }
  return names;
}

// The documents of the measurement: each name as an empty element of one
// root, or as an attribute of one element.
inline std::string NamesAsElements(const std::vector<std::string>& names) {
  std::string text = "<r>";
  for (const std::string& name : names) text += "<" + name + "/>";
  return text + "</r>";
}
inline std::string NamesAsAttributes(const std::vector<std::string>& names) {
  std::string text = "<r";
  for (const std::string& name : names) text += " " + name + "=''";
  return text + "/>";
}

// The documents that fill the complete reader's tables of declarations and
// prefixes with the names (which hold no colon): each name a general entity
// declared and referred to, a parameter entity declared and referred to, an
// element with an ATTLIST of a tokenized attribute and then used, an
// attribute declared for one element, or a prefix declared and used.
inline std::string NamesAsGeneralEntities(const std::vector<std::string>& names) {
  std::string text = "<!DOCTYPE r [";
  for (const std::string& name : names) text += "<!ENTITY " + name + " 'x'>";
  text += "]><r>";
  for (const std::string& name : names) text += "&" + name + ";";
  return text + "</r>";
}
inline std::string NamesAsParameterEntities(const std::vector<std::string>& names) {
  std::string text = "<!DOCTYPE r [";
  for (const std::string& name : names) text += "<!ENTITY % " + name + " ''>";
  for (const std::string& name : names) text += "%" + name + ";";
  return text + "]><r/>";
}
inline std::string NamesAsAttlists(const std::vector<std::string>& names) {
  std::string text = "<!DOCTYPE r [";
  for (const std::string& name : names) text += "<!ATTLIST " + name + " a NMTOKEN #IMPLIED>";
  text += "]><r>";
  for (const std::string& name : names) text += "<" + name + " a=' 1 '/>";
  return text + "</r>";
}
inline std::string NamesAsDeclaredAttributes(const std::vector<std::string>& names) {
  std::string text = "<!DOCTYPE r [";
  for (const std::string& name : names) text += "<!ATTLIST r " + name + " CDATA 'd'>";
  return text + "]><r/>";
}
inline std::string NamesAsPrefixes(const std::vector<std::string>& names) {
  std::string text = "<r";
  for (const std::string& name : names) text += " xmlns:" + name + "='u'";
  text += ">";
  for (const std::string& name : names) text += "<" + name + ":a/>";
  return text + "</r>";
}

}  // namespace xmlkit_hostile

/*
 * Turns encoding names into enum values and back, and converts single characters between code
 * points and windows-1252 or UTF-8 bytes. A name is first folded to one spelling, then searched
 * for in an alias table. One 32-entry table serves both windows-1252 directions: indexed by byte
 * when decoding, scanned by value when encoding. The functions share only constant tables, so they
 * need no call order. Failure comes back as a value: kUnknown, an empty name, 0, -1 or length 0.
 */
#include "runtime/encoding_internal.h"

namespace xmlkit {

namespace {

// Letters lower-cased, '_' and ' ' read as '-'; the aliases are compared in this form.
std::string Folded(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (char c : name) {
    // Only ASCII letters change, so the result doesn't depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_' || c == ' ') c = '-';
    folded.push_back(c);
  }
  return folded;
}

struct TAlias {
  const char* name;
  TEncoding encoding;
};

// Entries must already be folded: one with a capital, space or underscore could never match.
// "ISO_8859-1:1987" arrives here as "iso-8859-1:1987".
constexpr TAlias kAliases[] = {
    {"utf-8", TEncoding::kUTF8},           {"utf8", TEncoding::kUTF8},
    {"utf-16", TEncoding::kUTF16},         {"utf16", TEncoding::kUTF16},
    {"ucs-2", TEncoding::kUTF16},          {"iso-10646-ucs-2", TEncoding::kUTF16},
    {"csunicode", TEncoding::kUTF16},      {"utf-16le", TEncoding::kUTF16LE},
    {"utf-16be", TEncoding::kUTF16BE},     {"iso-8859-1", TEncoding::kISO88591},
    {"iso8859-1", TEncoding::kISO88591},   {"iso-8859-1:1987", TEncoding::kISO88591},
    {"iso-ir-100", TEncoding::kISO88591},  {"latin1", TEncoding::kISO88591},
    {"latin-1", TEncoding::kISO88591},     {"l1", TEncoding::kISO88591},
    {"ibm819", TEncoding::kISO88591},      {"cp819", TEncoding::kISO88591},
    {"csisolatin1", TEncoding::kISO88591}, {"us-ascii", TEncoding::kASCII},
    {"ascii", TEncoding::kASCII},          {"iso646-us", TEncoding::kASCII},
    {"ansi-x3.4-1968", TEncoding::kASCII}, {"ansi-x3.4-1986", TEncoding::kASCII},
    {"iso-ir-6", TEncoding::kASCII},       {"us", TEncoding::kASCII},
    {"ibm367", TEncoding::kASCII},         {"cp367", TEncoding::kASCII},
    {"csascii", TEncoding::kASCII},        {"windows-1252", TEncoding::kWindows1252},
    {"cp1252", TEncoding::kWindows1252},   {"x-cp1252", TEncoding::kWindows1252},
};

// windows-1252's bytes 0x80..0x9F; 0 where it defines no character.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

TEncoding EncodingByName(std::string_view name) noexcept {
  std::string folded;
  // Building the folded string may allocate and throw, which must not leave a noexcept function;
  // running out of memory therefore looks like an unknown name.
  try {
    folded = Folded(name);
  } catch (...) {
    return TEncoding::kUnknown;
  }
  for (const TAlias& alias : kAliases)
    if (folded == alias.name) return alias.encoding;
  return TEncoding::kUnknown;
}

const char* EncodingName(TEncoding encoding) noexcept {
  switch (encoding) {
    case TEncoding::kUTF8:
      return "UTF-8";
    case TEncoding::kUTF16LE:
      return "UTF-16LE";
    case TEncoding::kUTF16BE:
      return "UTF-16BE";
    case TEncoding::kUTF16:
      return "UTF-16";
    case TEncoding::kISO88591:
      return "ISO-8859-1";
    case TEncoding::kASCII:
      return "US-ASCII";
    case TEncoding::kWindows1252:
      return "windows-1252";
    case TEncoding::kUnknown:
      break;
  }
  return "";
}

char32_t Windows1252ToUnicode(unsigned char byte) noexcept {
  if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
  return byte;
}

int UnicodeToWindows1252(char32_t c) noexcept {
  // Code points 0x80..0x9F fall through to the table, which doesn't hold them, and so give -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // The position gives the byte: 0x2122 sits at index 25, so it becomes 0x99.
  for (int i = 0; i < 32; ++i)
    if (kWindows1252High[i] != 0 && kWindows1252High[i] == c) return 0x80 + i;
  return -1;
}

// The lead byte carries the length mark and the top bits, each later byte six more: 0xE9 becomes
// C3 A9. The range of c is not checked here.
void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

TDecoded DecodeUTF8(const char* p, const char* end) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto n = static_cast<std::size_t>(end - p);
  // Empty input also gives length 0, so a caller advancing by length must test for it or it would
  // never move on.
  if (n == 0) return {0, 0};
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  // The bound is tested before the byte is read, so a sequence cut off by end is rejected without
  // reading past it.
  auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {0, 0};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {0, 0};
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    const char32_t c = ((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {0, 0};
    const char32_t c =
        ((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    // The lead byte alone can't settle the range: F0 80 80 80 is overlong, and F4 90 80 80 would
    // be 0x110000.
    if (c < 0x10000 || c > 0x10FFFF) return {0, 0};
    return {c, 4};
  }
  return {0, 0};
}

}  // namespace xmlkit

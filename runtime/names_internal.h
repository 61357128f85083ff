// The names of XML 1.0 (fifth edition, section 2.3) and of Namespaces in
// XML 1.0 (third edition, section 4), for any code point: what a writer may
// put where a name stands. Internal to the library.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/encoding_internal.h"

namespace xmlkit {

// NameStartChar and NameChar of XML 1.0 fifth edition.
constexpr bool IsXMLNameStartPoint(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  if (c < 0x300) return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  if (c < 0x2000) return c >= 0x370 && c != 0x37E;
  if (c < 0x3001)
    return (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF);
  if (c < 0x10000)
    return c <= 0xD7FF || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
  return c <= 0xEFFFF;
}
constexpr bool IsXMLNamePoint(char32_t c) noexcept {
  if (c < 0x80) return IsXMLNameStartPoint(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  return IsXMLNameStartPoint(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Which production a name must match: Name (colons anywhere), NCName (no
// colon), QName (an NCName, or two joined by one colon).
enum class TNameKind : std::uint8_t { kName, kNCName, kQName };

namespace names_detail {

// ASCII bytes: 1 a name start character, 2 a name character, 4 the colon
// (which is both).
constexpr std::array<std::uint8_t, 256> MakeASCIINameBytes() {
  std::array<std::uint8_t, 256> bytes{};
  for (int c = 0; c < 0x80; ++c) {
    if (IsXMLNameStartPoint(static_cast<char32_t>(c))) bytes[c] |= 1;
    if (IsXMLNamePoint(static_cast<char32_t>(c))) bytes[c] |= 2;
  }
  bytes[':'] |= 4;
  return bytes;
}
inline constexpr std::array<std::uint8_t, 256> kASCIINameBytes = MakeASCIINameBytes();

// Where a name of ASCII name characters holds a colon: whether it is of the kind.
bool ColonsFit(std::string_view name, TNameKind kind) noexcept;

}  // namespace names_detail

// The quick answer for the names of most documents: true when the bytes are
// an ASCII name of that kind; false when they are not, or are not ASCII
// (IsXMLName then gives the answer). One table lookup a byte, no branch.
inline bool IsASCIIName(std::string_view name, TNameKind kind) noexcept {
  if (name.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const unsigned first = names_detail::kASCIINameBytes[p[0]];
  unsigned all = first, any = first;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const unsigned bits = names_detail::kASCIINameBytes[p[i]];
    all &= bits;
    any |= bits;
  }
  if (!(first & 1) || !(all & 2)) return false;
  return !(any & 4) || kind == TNameKind::kName || names_detail::ColonsFit(name, kind);
}

// Whether the bytes are a name of that kind, read in the encoding: UTF-8
// (malformed UTF-8 is no name), or one of the single-byte encodings, each byte
// a character (US-ASCII has none from 0x80 on).
bool IsXMLName(std::string_view name, TNameKind kind,
               TEncoding encoding = TEncoding::kUTF8) noexcept;

}  // namespace xmlkit

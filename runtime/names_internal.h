// The names of XML 1.0 (fifth edition, section 2.3) and of Namespaces in
// XML 1.0 (third edition, section 4), for any code point: what a writer may
// put where a name stands. Internal to the library.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/encoding_internal.h"

namespace xmlkit {

// NameStartChar and NameChar of XML 1.0 fifth edition.
inline bool IsXMLNameStartPoint(char32_t c) noexcept {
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
inline bool IsXMLNamePoint(char32_t c) noexcept {
  if (c < 0x80) return IsXMLNameStartPoint(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  return IsXMLNameStartPoint(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Which production a name must match: Name (colons anywhere), NCName (no
// colon), QName (an NCName, or two joined by one colon).
enum class TNameKind : std::uint8_t { kName, kNCName, kQName };

// Whether the bytes are a name of that kind, read in the encoding: UTF-8
// (malformed UTF-8 is no name), or one of the single-byte encodings, each byte
// a character (US-ASCII has none from 0x80 on).
bool IsXMLName(std::string_view name, TNameKind kind,
               TEncoding encoding = TEncoding::kUTF8) noexcept;

}  // namespace xmlkit

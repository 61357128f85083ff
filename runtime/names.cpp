#include "runtime/names_internal.h"

namespace xmlkit {

namespace {

// The character at p (p < end) in the encoding, and its length; length 0 for
// bytes that are no character there.
TDecoded CharacterAt(const char* p, const char* end, TEncoding encoding) noexcept {
  const auto b = static_cast<unsigned char>(*p);
  if (b < 0x80) return {b, 1};
  switch (encoding) {
    case TEncoding::kISO88591:
      return {b, 1};
    case TEncoding::kWindows1252: {
      const char32_t c = Windows1252ToUnicode(b);
      return {c, c == 0 ? 0u : 1u};
    }
    case TEncoding::kASCII:
      return {b, 0};
    default:
      return DecodeUTF8(p, end);
  }
}

}  // namespace

namespace names_detail {

bool ColonsFit(std::string_view name, TNameKind kind) noexcept {
  if (kind == TNameKind::kNCName) return false;
  // One colon, with a part on either side that starts as a name does.
  const std::size_t colon = name.find(':');
  return colon != 0 && colon + 1 < name.size() &&
         name.find(':', colon + 1) == std::string_view::npos &&
         (kASCIINameBytes[static_cast<unsigned char>(name[colon + 1])] & 1);
}

}  // namespace names_detail

bool IsXMLName(std::string_view name, TNameKind kind, TEncoding encoding) noexcept {
  if (IsASCIIName(name, kind)) return true;
  const char* p = name.data();
  const char* const end = p + name.size();
  bool start = true;  // the next character starts a name (or a part of a QName)
  bool had_colon = false;
  while (p != end) {
    const TDecoded d = CharacterAt(p, end, encoding);
    if (d.length == 0) return false;
    if (d.c == ':' && kind != TNameKind::kName) {
      // One colon, between two parts.
      if (kind == TNameKind::kNCName || had_colon || start || end - p == 1) return false;
      had_colon = true;
      start = true;
      ++p;
      continue;
    }
    if (!(start ? IsXMLNameStartPoint(d.c) : IsXMLNamePoint(d.c))) return false;
    start = false;
    p += d.length;
  }
  return !start;
}

}  // namespace xmlkit

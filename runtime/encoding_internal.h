// The character encodings the complete reader decodes and the complete writer
// writes, and the UTF-8 steps both need. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmlkit {

enum class TEncoding : std::uint8_t {
  kUnknown,
  kUTF8,
  kUTF16LE,
  kUTF16BE,
  kUTF16,  // "UTF-16" without a byte order named: taken from the mark or the first bytes
  kISO88591,
  kASCII,
  kWindows1252,
};

// The encoding an XML declaration names: letter case ignored, with the usual
// aliases ("utf8", "latin1", "cp1252", ...); kUnknown for any other name.
TEncoding EncodingByName(std::string_view name) noexcept;

// The canonical name of an encoding ("UTF-8", "UTF-16", "ISO-8859-1",
// "US-ASCII", "windows-1252"); "" for kUnknown.
const char* EncodingName(TEncoding encoding) noexcept;

// The code point windows-1252 gives byte (0x80..0x9F); 0 for the five bytes
// it leaves undefined. Bytes outside that range are the same as ISO-8859-1.
char32_t Windows1252ToUnicode(unsigned char byte) noexcept;
// The windows-1252 byte for a code point, or -1 when it has none.
int UnicodeToWindows1252(char32_t c) noexcept;

// Appends the UTF-8 form of c (c <= 0x10FFFF and not a surrogate).
void AppendUTF8(std::string& out, char32_t c);

// Decodes one UTF-8 sequence at [p, end): its code point and length. Malformed,
// overlong, surrogate and out-of-range sequences give length 0.
struct TDecoded {
  char32_t c;
  std::size_t length;
};
TDecoded DecodeUTF8(const char* p, const char* end) noexcept;

}  // namespace xmlkit

#include <algorithm>

#include "cli/cli_internal.h"

namespace xmlkit::cli {

namespace {

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// True when the bytes are well-formed UTF-8; then a terminal shows each
// sequence as one character and the caret line counts characters, not bytes.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if (!IsContinuation(static_cast<unsigned char>(s[i + k]))) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string UTF16Excerpt(std::string_view text, std::size_t offset) {
  // The line is decoded for display: UTF-16 in the byte order its first
  // bytes show, each unit that is no character shown as U+FFFD.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const bool little = text.size() >= 2 && (s[0] == 0xFF || (s[0] == '<' && s[1] == 0));
  std::string utf8;
  std::size_t mapped = 0;
  std::size_t i =
      text.size() >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF)) ? 2
                                                                                             : 0;
  auto unit = [&](std::size_t at) -> unsigned {
    return little ? s[at] | (s[at + 1] << 8) : (s[at] << 8) | s[at + 1];
  };
  auto append = [&utf8](unsigned c) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  while (i + 1 < text.size()) {
    if (i <= offset) mapped = utf8.size();
    unsigned c = unit(i);
    std::size_t length = 2;
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < text.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      length = 4;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append(c);
    i += length;
  }
  if (offset >= i) mapped = utf8.size();
  return SourceExcerpt(utf8, mapped);
}

bool LooksLikeUTF16(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (text.size() < 2) return false;
  if ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF)) return true;
  return text.size() >= 4 && ((s[0] == 0 && s[1] == '<' && s[2] == 0 && s[3] == '?') ||
                              (s[0] == '<' && s[1] == 0 && s[2] == '?' && s[3] == 0));
}

std::string SourceExcerpt(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line_start = offset == 0 ? 0 : text.rfind('\n', offset - 1);
  line_start = line_start == std::string_view::npos || offset == 0 ? 0 : line_start + 1;
  // The reader stops at the first NUL, so the line does too.
  std::size_t line_end = text.find_first_of(std::string_view("\n\0", 2), offset);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::string_view line = text.substr(line_start, line_end - line_start);
  std::size_t column = offset - line_start;

  std::size_t start = 0;
  std::size_t end = line.size();
  if (line.size() > kExcerptWidth) {
    start = column > kExcerptWidth / 2 ? column - kExcerptWidth / 2 : 0;
    start = std::min(start, line.size() - kExcerptWidth);
    end = start + kExcerptWidth;
    // Cut between characters, not inside a multi-byte sequence.
    if (start > 0) {
      while (start < column && IsContinuation(static_cast<unsigned char>(line[start]))) ++start;
    }
    while (end < line.size() && end > column + 1 &&
           IsContinuation(static_cast<unsigned char>(line[end]))) {
      --end;
    }
  }
  std::string_view window = line.substr(start, end - start);
  if (end == line.size() && !window.empty() && window.back() == '\r') window.remove_suffix(1);
  std::size_t caret = column - start;
  bool utf8 = IsUtf8(window);

  std::string out;
  out.reserve(2 * window.size() + 4);
  for (char ch : window) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Other control bytes would move the terminal's cursor; a blank keeps the columns.
    out += (c < 0x20 && c != '\t') || c == 0x7F ? ' ' : ch;
  }
  out += '\n';
  for (std::size_t i = 0; i < caret && i < window.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(window[i]);
    if (c == '\t') {
      out += '\t';
    } else if (!(utf8 && IsContinuation(c))) {
      out += ' ';
    }
  }
  // Past the shown bytes (a stripped CR, the end of the text) the caret follows the line.
  if (caret > window.size()) out.append(caret - window.size(), ' ');
  out += "^\n";
  return out;
}

}  // namespace xmlkit::cli

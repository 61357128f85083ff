// Numbers and booleans to and from text, with std::from_chars and
// std::to_chars: no locale, no allocation while reading.
#include "dom/values.h"

#include <charconv>
#include <system_error>

namespace xmlkit {

namespace {

// Tests the four characters by hand because std::isspace would also accept form feed and vertical
// tab, and it depends on the C locale.
bool IsXMLSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Only narrows the view, so the result still points into the caller's characters. Text that is all
// whitespace comes back empty.
std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && IsXMLSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXMLSpace(text.back())) text.remove_suffix(1);
  return text;
}

// from_chars takes a "-" but no "+"; one "+" is allowed here, as XML Schema's
// numbers allow it, and a sign after it is not.
bool TakePlus(std::string_view& text) noexcept {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  // A lone "+" passes here and leaves an empty text, so callers test for empty after this call.
  // Without the sign check "+-5" would become "-5", which from_chars accepts.
  return text.empty() || (text.front() != '+' && text.front() != '-');
}

template <class T>
bool ParseInteger(std::string_view text, T& value) noexcept {
  text = Trim(text);
  if (!TakePlus(text) || text.empty()) return false;
  // Parsed into a local because from_chars reads "12abc" as 12 and reports success; writing
  // straight to value would change it before the end check refuses the text.
  T parsed{};
  const char* end = text.data() + text.size();
  const std::from_chars_result result = std::from_chars(text.data(), end, parsed, 10);
  // ec catches text with no number and values out of range; ptr catches leftovers, as in "1 2",
  // where reading stops at the space. With an unsigned T, from_chars takes no "-", so "-1" fails
  // as well.
  if (result.ec != std::errc() || result.ptr != end) return false;
  value = parsed;
  return true;
}

template <class T>
bool ParseFloat(std::string_view text, T& value) noexcept {
  text = Trim(text);
  if (!TakePlus(text) || text.empty()) return false;
  T parsed{};
  const char* end = text.data() + text.size();
  const std::from_chars_result result =
      std::from_chars(text.data(), end, parsed, std::chars_format::general);
  // The general format knows no hexadecimal: "0x10" reads as 0, stops at the "x" and is refused by
  // the ptr test.
  if (result.ec != std::errc() || result.ptr != end) return false;
  value = parsed;
  return true;
}

template <class T>
DOMString Format(T value) {
  // Ample room: a 64-bit integer needs at most 20 characters, sign included.
  char buffer[64];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating null, so the length comes from the end pointer.
  return DOMString(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

}  // namespace

// Compares whole strings instead of parsing a number, so "01" and "+1" are refused.
bool ParseValue(std::string_view text, bool& value) noexcept {
  text = Trim(text);
  if (text == "true" || text == "1") {
    value = true;
    return true;
  }
  if (text == "false" || text == "0") {
    value = false;
    return true;
  }
  return false;
}

// from_chars treats this type as a number: "7" gives 7, not the character code 55.
bool ParseValue(std::string_view text, signed char& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, unsigned char& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, short& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, unsigned short& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, int& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, unsigned& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, long& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, unsigned long& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, long long& value) noexcept {
  return ParseInteger(text, value);
}
bool ParseValue(std::string_view text, unsigned long long& value) noexcept {
  return ParseInteger(text, value);
}
// Parsed directly as float, so the range is float's own: "1e39" is refused here but accepted for
// double.
bool ParseValue(std::string_view text, float& value) noexcept {
  return ParseFloat(text, value);
}
bool ParseValue(std::string_view text, double& value) noexcept {
  return ParseFloat(text, value);
}
bool ParseValue(std::string_view text, long double& value) noexcept {
  return ParseFloat(text, value);
}

DOMString FormatValue(bool value) {
  return DOMString(value ? "true" : "false");
}
DOMString FormatValue(signed char value) {
  return Format(value);
}
DOMString FormatValue(unsigned char value) {
  return Format(value);
}
DOMString FormatValue(short value) {
  return Format(value);
}
DOMString FormatValue(unsigned short value) {
  return Format(value);
}
DOMString FormatValue(int value) {
  return Format(value);
}
DOMString FormatValue(unsigned value) {
  return Format(value);
}
DOMString FormatValue(long value) {
  return Format(value);
}
DOMString FormatValue(unsigned long value) {
  return Format(value);
}
DOMString FormatValue(long long value) {
  return Format(value);
}
DOMString FormatValue(unsigned long long value) {
  return Format(value);
}
// Keeping the float type matters: 0.1f gives "0.1", while widening it to double first would give
// "0.10000000149011612".
DOMString FormatValue(float value) {
  return Format(value);
}
DOMString FormatValue(double value) {
  return Format(value);
}
DOMString FormatValue(long double value) {
  return Format(value);
}

}  // namespace xmlkit

// Numbers to strings and back as XPath 1.0 section 4.2 (string) and 4.4
// (number) define them.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "xpath/xpath.h"

namespace xmlkit {

namespace {

// XPath counts just these four characters as whitespace. They are compared directly, so the locale
// plays no part as it would with isspace.
bool IsXPathSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// A finite result is laid out as plain decimal digits, because XPath 1.0 number syntax has no
// exponent and XPathStringToNumber rejects one.
std::string XPathNumberToString(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // also negative zero
  // The shortest digits that read back as the same double, then laid out
  // without an exponent.
  char buf[64];
  // For 1234.5 this writes 1.2345e+03. Without the dot the digits are 12345, and exponent 3 makes
  // point 4, so four digits go before the decimal point.
  std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  if (exp_text.front() == '-' || exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exp_negative) exponent = -exponent;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.DIGITS times ten to the point.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  std::string out;
  if (negative) out += '-';
  if (point <= 0) {
    // 0.05 is 5e-02, so point is -1 and one zero goes between "0." and the 5.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // 1e21 has one digit and point 22, so 21 zeros follow the 1.
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

double XPathStringToNumber(std::string_view text) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::size_t p = 0;
  const std::size_t n = text.size();
  while (p < n && IsXPathSpace(text[p])) ++p;
  bool negative = false;
  if (p < n && text[p] == '-') {
    negative = true;
    ++p;
  }
  const std::size_t start = p;
  // Tells overflow from underflow later: from_chars reports both with the same error code, and
  // only a number of 1 or more can be too large.
  bool nonzero_integer = false;
  std::size_t digits = 0;
  while (p < n && text[p] >= '0' && text[p] <= '9') {
    if (text[p] != '0') nonzero_integer = true;
    ++p;
    ++digits;
  }
  if (p < n && text[p] == '.') {
    ++p;
    while (p < n && text[p] >= '0' && text[p] <= '9') {
      ++p;
      ++digits;
    }
  }
  // One digit on either side of the dot is enough, so "5." and ".5" pass, while an empty text, "-"
  // and "." give NaN.
  if (digits == 0) return kNaN;
  const std::size_t stop = p;
  while (p < n && IsXPathSpace(text[p])) ++p;
  // Anything left over makes the whole text NaN, so "12px" and "1e3" do not read as 12 and 1.
  if (p != n) return kNaN;
  double value = 0;
  std::from_chars_result r =
      std::from_chars(text.data() + start, text.data() + stop, value, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: IEEE rounding gives infinity or zero.
    value = nonzero_integer ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + stop) {
    return kNaN;
  }
  // The sign is applied last, so "-0" gives negative zero and an overflowing negative number gives
  // negative infinity.
  return negative ? -value : value;
}

}  // namespace xmlkit

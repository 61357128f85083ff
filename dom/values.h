// Typed values in XML text: numbers and booleans read from and written to
// attribute values (TDOMElement::GetAttributeAs and the typed SetAttribute) or
// any other text. Numbers go through std::from_chars and std::to_chars, so
// the result never depends on the locale.
//
// What ParseValue accepts, the whole text and nothing else:
// - XML whitespace (space, tab, CR, LF) before and after the value;
// - integers: decimal digits with an optional "-" (signed types only) or
//   "+" ("+5", "-0", "007"); no hexadecimal, no fraction, no exponent;
// - floating point: std::from_chars' general form ("1.5", ".5", "5.", "1e3",
//   "inf", "infinity", "nan", in any letter case) with an optional "+" or "-";
// - bool: "true", "false", "1" and "0" (XML Schema's boolean), exactly so cased.
// It refuses an empty text, a second sign ("+-1", "--1"), anything after the
// value ("12abc", "1 2", "1.5" for an integer) and a value outside the type's
// range ("300" for unsigned char; "1e999", and "1e-400", which only rounds to
// 0, for double): the caller then keeps its fallback.
#pragma once

#include <string_view>
#include <type_traits>

#include "../runtime/domstring.h"
#include "../runtime/export.h"

namespace xmlkit {

// The types ParseValue and FormatValue handle: bool and the arithmetic types
// but the character types (char is a character here, not a number).
template <class T>
inline constexpr bool kIsValueType =
    std::is_arithmetic_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> &&
    !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

// Reads text as a value of the type of value; true when it is one. value is
// unchanged when the text is not.
XMLKIT_API bool ParseValue(std::string_view text, bool& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, signed char& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, unsigned char& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, short& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, unsigned short& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, int& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, unsigned& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, long& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, unsigned long& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, long long& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, unsigned long long& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, float& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, double& value) noexcept;
XMLKIT_API bool ParseValue(std::string_view text, long double& value) noexcept;

// The text of a value: decimal digits for integers; for floating point the
// shortest text that reads back as the same value ("0.1", "1e+21", "-0",
// "inf", "nan"); "true" or "false" for bool.
XMLKIT_API DOMString FormatValue(bool value);
XMLKIT_API DOMString FormatValue(signed char value);
XMLKIT_API DOMString FormatValue(unsigned char value);
XMLKIT_API DOMString FormatValue(short value);
XMLKIT_API DOMString FormatValue(unsigned short value);
XMLKIT_API DOMString FormatValue(int value);
XMLKIT_API DOMString FormatValue(unsigned value);
XMLKIT_API DOMString FormatValue(long value);
XMLKIT_API DOMString FormatValue(unsigned long value);
XMLKIT_API DOMString FormatValue(long long value);
XMLKIT_API DOMString FormatValue(unsigned long long value);
XMLKIT_API DOMString FormatValue(float value);
XMLKIT_API DOMString FormatValue(double value);
XMLKIT_API DOMString FormatValue(long double value);

}  // namespace xmlkit

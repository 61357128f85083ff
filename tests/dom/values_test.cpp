// Typed attribute values: the forms ParseValue accepts and refuses, typed
// reads with their defaults, typed writes and the text they write.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"

namespace xmlkit_test {
namespace {

// What ParseValue makes of a text, as a string: the value as the test prints
// it, or "-" when the text is refused.
template <class T>
std::string Parsed(std::string_view text) {
  T value{};
  if (!ParseValue(text, value)) return "-";
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(value)) return "nan";
    return FormatValue(value).str();
  } else {
    return std::to_string(value);
  }
}

struct ParseCase {
  const char* text;
  const char* as_int;
  const char* as_unsigned;
  const char* as_double;
  const char* as_bool;
};

// The accepted forms, pinned: XML whitespace around the value, one "+" or
// "-", decimal digits; nothing after the value, no overflow.
const ParseCase kParseCases[] = {
    {"12", "12", "12", "12", "-"},
    {" \t\r\n12\n ", "12", "12", "12", "-"},
    {"+12", "12", "12", "12", "-"},
    {"-12", "-12", "-", "-12", "-"},
    {"-0", "0", "-", "-0", "-"},
    {"007", "7", "7", "7", "-"},
    {"", "-", "-", "-", "-"},
    {"   ", "-", "-", "-", "-"},
    {"+", "-", "-", "-", "-"},
    {"-", "-", "-", "-", "-"},
    {"+-1", "-", "-", "-", "-"},
    {"++1", "-", "-", "-", "-"},
    {"--1", "-", "-", "-", "-"},
    {"- 1", "-", "-", "-", "-"},
    {"12abc", "-", "-", "-", "-"},
    {"1 2", "-", "-", "-", "-"},
    {"0x1A", "-", "-", "-", "-"},
    {"1.5", "-", "-", "1.5", "-"},
    {".5", "-", "-", "0.5", "-"},
    {"5.", "-", "-", "5", "-"},
    {"1e3", "-", "-", "1000", "-"},
    {"-2.5E-3", "-", "-", "-0.0025", "-"},
    {"1e", "-", "-", "-", "-"},
    {"2147483647", "2147483647", "2147483647", "2147483647", "-"},
    {"2147483648", "-", "2147483648", "2147483648", "-"},
    {"-2147483648", "-2147483648", "-", "-2147483648", "-"},
    {"-2147483649", "-", "-", "-2147483649", "-"},
    {"4294967296", "-", "-", "4294967296", "-"},
    {"1e999", "-", "-", "-", "-"},
    {"1e-400", "-", "-", "-", "-"},       // too small for a double: no quiet 0
    {"5e-324", "-", "-", "5e-324", "-"},  // the smallest denormal is a number
    {"inf", "-", "-", "inf", "-"},
    {"-Infinity", "-", "-", "-inf", "-"},
    {"NaN", "-", "-", "nan", "-"},
    {"1", "1", "1", "1", "true"},
    {"0", "0", "0", "0", "false"},
    {"true", "-", "-", "-", "true"},
    {" false ", "-", "-", "-", "false"},
    {"True", "-", "-", "-", "-"},
    {"yes", "-", "-", "-", "-"},
    {"truefalse", "-", "-", "-", "-"},
    {"2", "2", "2", "2", "-"},
    // 12 in Arabic-Indic digits, a non-breaking space: not XML's digits or whitespace.
    {"\xD9\xA1\xD9\xA2", "-", "-", "-", "-"},
    {"\xC2\xA0"
     "12",
     "-", "-", "-", "-"},
};

TEST(Values, ParseValueForms) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(Parsed<int>(c.text), c.as_int);
    EXPECT_EQ(Parsed<unsigned>(c.text), c.as_unsigned);
    EXPECT_EQ(Parsed<double>(c.text), c.as_double);
    EXPECT_EQ(Parsed<bool>(c.text), c.as_bool);
  }
}

TEST(Values, EachTypeKeepsToItsRange) {
  EXPECT_EQ(Parsed<signed char>("-128"), "-128");
  EXPECT_EQ(Parsed<signed char>("128"), "-");
  EXPECT_EQ(Parsed<unsigned char>("255"), "255");
  EXPECT_EQ(Parsed<unsigned char>("256"), "-");
  EXPECT_EQ(Parsed<short>("-32769"), "-");
  EXPECT_EQ(Parsed<unsigned short>("65535"), "65535");
  EXPECT_EQ(Parsed<long long>("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(Parsed<long long>("9223372036854775808"), "-");
  EXPECT_EQ(Parsed<unsigned long long>("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(Parsed<unsigned long long>("18446744073709551616"), "-");
  EXPECT_EQ(Parsed<float>("3.4e38"), "3.4e+38");
  EXPECT_EQ(Parsed<float>("3.5e38"), "-");
  EXPECT_EQ(Parsed<long double>("0.25"), "0.25");
  // A refused text leaves the value as it was.
  int value = 42;
  EXPECT_FALSE(ParseValue("x", value));
  EXPECT_EQ(value, 42);
}

TEST(Values, FormatValueIsShortestAndReadsBack) {
  EXPECT_EQ(FormatValue(0), "0");
  EXPECT_EQ(FormatValue(-17), "-17");
  EXPECT_EQ(FormatValue(std::numeric_limits<long long>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatValue(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
  EXPECT_EQ(FormatValue(true), "true");
  EXPECT_EQ(FormatValue(false), "false");
  EXPECT_EQ(FormatValue(0.1), "0.1");
  EXPECT_EQ(FormatValue(100.0), "100");
  EXPECT_EQ(FormatValue(1e21), "1e+21");
  EXPECT_EQ(FormatValue(-0.0), "-0");
  EXPECT_EQ(FormatValue(0.1f), "0.1");
  EXPECT_EQ(FormatValue(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(FormatValue(static_cast<signed char>(-5)), "-5");  // a number, not a character
  for (double d : {0.1 + 0.2, 1.0 / 3.0, 6.02214076e23, 5e-324, -1.7976931348623157e308}) {
    double back = 0;
    ASSERT_TRUE(ParseValue(FormatValue(d).view(), back)) << d;
    EXPECT_EQ(back, d);
  }
}

TEST(Values, GetAttributeAsWithDefaults) {
  auto doc = ReadDocumentMemory(
      "<r n=' 42 ' neg='-7' big='99999999999' price='9.50' bad='12abc' empty='' yes='true' "
      "one='1' ref='1&e;'/>",
      "test.xml");
  const TDOMElement* r = doc->DocumentElement();
  EXPECT_EQ(r->GetAttributeAs<int>("n"), 42);
  EXPECT_EQ(r->GetAttributeAs("n", 0), 42);
  EXPECT_EQ(r->GetAttributeAs("neg", 0u), 0u);  // -7 is no unsigned
  EXPECT_EQ(r->GetAttributeAs("big", -1), -1);  // out of int's range
  EXPECT_EQ(r->GetAttributeAs<long long>("big"), 99999999999LL);
  EXPECT_EQ(r->GetAttributeAs("price", 0.0), 9.5);
  EXPECT_EQ(r->GetAttributeAs<double>("bad"), std::nullopt);
  EXPECT_EQ(r->GetAttributeAs("bad", 3), 3);
  EXPECT_EQ(r->GetAttributeAs("empty", 5), 5);
  EXPECT_EQ(r->GetAttributeAs("missing", 6), 6);
  EXPECT_EQ(r->GetAttributeAs<int>("missing"), std::nullopt);
  EXPECT_EQ(r->GetAttributeAs("yes", false), true);
  EXPECT_EQ(r->GetAttributeAs("one", false), true);
  EXPECT_EQ(r->GetAttributeAs("n", false), false);  // 42 is no bool
  // A value with an entity reference reads as GetAttribute gives it: "1&e;".
  EXPECT_EQ(r->GetAttributeAs("ref", 0), 0);
  // The same on attribute nodes and many attributes (read through the index).
  std::string many = "<m";
  for (int i = 0; i < 30; ++i) many += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  many += "/>";
  auto big = ReadDocumentMemory(many, "many.xml");
  const TDOMElement* m = big->DocumentElement();
  EXPECT_EQ(m->GetAttributeAs("a29", 0), 29);
  big->DocumentElement()->Attributes()->Item(0);  // made into nodes
  EXPECT_EQ(m->GetAttributeAs("a17", 0), 17);
  EXPECT_EQ(m->GetAttributeAs("a30", -1), -1);
}

TEST(Values, TypedSetAttribute) {
  TXMLDocument doc;
  auto e = doc.CreateElement("e");
  e->SetAttribute("i", 42);
  e->SetAttribute("u", 7u);
  e->SetAttribute("l", -9000000000LL);
  e->SetAttribute("d", 0.1);
  e->SetAttribute("f", 2.5f);
  e->SetAttribute("b", true);
  e->SetAttribute("c", static_cast<unsigned char>(200));
  EXPECT_EQ(e->GetAttribute("i"), "42");
  EXPECT_EQ(e->GetAttribute("u"), "7");
  EXPECT_EQ(e->GetAttribute("l"), "-9000000000");
  EXPECT_EQ(e->GetAttribute("d"), "0.1");
  EXPECT_EQ(e->GetAttribute("f"), "2.5");
  EXPECT_EQ(e->GetAttribute("b"), "true");
  EXPECT_EQ(e->GetAttribute("c"), "200");
  EXPECT_EQ(e->GetAttributeAs("d", 0.0), 0.1);
  // An existing attribute keeps its place, as with strings.
  e->SetAttribute("i", false);
  EXPECT_EQ(e->Attributes()->Item(0)->NodeValue(), "false");
  // String literals stay strings: a bool overload would take them (a pointer
  // converts to bool before it converts to DOMString).
  e->SetAttribute("s", "text");
  EXPECT_EQ(e->GetAttribute("s"), "text");
  e->SetAttribute("t", std::string("more"));
  EXPECT_EQ(e->GetAttribute("t"), "more");
  const char* pointer = "p";
  e->SetAttribute("p", pointer);
  EXPECT_EQ(e->GetAttribute("p"), "p");
}

// The typed SetAttribute takes bool and numbers only: not characters, not strings.
template <class T, class = void>
struct TypedSetTakes : std::false_type {};
template <class T>
struct TypedSetTakes<T, std::void_t<decltype(std::declval<TDOMElement&>().SetAttribute<T>(
                            DOMString(), std::declval<T>()))>> : std::true_type {};
static_assert(TypedSetTakes<int>::value && TypedSetTakes<double>::value &&
              TypedSetTakes<bool>::value);
static_assert(!TypedSetTakes<char>::value && !TypedSetTakes<const char*>::value &&
              !TypedSetTakes<DOMString>::value);

}  // namespace
}  // namespace xmlkit_test

// Outside the library's namespace, with its names in scope, a string_view
// compares with a literal as anywhere else (DOMString's own comparisons take
// only a DOMString, not something converted to one).
namespace user_code {
using namespace xmlkit;
inline bool IsId(std::string_view name) {
  return name == "id" || "ID" == name || name != "x";
}
TEST(Values, StringViewComparesWithLiteralsWhereXmlkitIsUsed) {
  EXPECT_TRUE(IsId("id"));
  DOMString s("id");
  EXPECT_TRUE(s == "id" && "id" == s && s == std::string_view("id") && s != "x" && "x" != s);
  EXPECT_TRUE(s == std::string("id") && std::string("x") != s && s == DOMString("id"));
}
}  // namespace user_code

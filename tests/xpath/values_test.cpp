// Values: the conversions between the four types, the operators and the
// comparison rules of section 3.4, unions, and variables. Numbers are
// compared by their string form, so negative zero shows through 1 div x.
#include <cmath>
#include <limits>

#include "xpath/xpath_support.h"

namespace xmlkit::xpath_test {
namespace {

const char kDoc[] =
    "<r><n>1</n><n>2</n><n>x</n><m>2</m><m>5</m><e/><s> 7 </s>"
    "<v a='3' b='4'/><v a='10'/></r>";

// An expression and the text Eval() must give for it, which is either a type with a value or a
// whole error message, as in the row with "1e0".
struct Case {
  const char* expression;
  const char* value;
};

// A comparison with a node-set holds if one node, or one pair of nodes, satisfies it. So "//n = 2"
// and "//n != 1" are both true, while "//n > //m" is false because the largest number in n is 2
// and the smallest in m is 2. With an empty set even "!=" is false, except against a boolean:
// there the set itself becomes false first, so "//none = false()" is true.
const Case kCases[] = {
    // number to string (section 4.2)
    {"string(0)", "string:0"},
    {"string(-0)", "string:0"},
    {"string(1 div 0)", "string:Infinity"},
    {"string(-1 div 0)", "string:-Infinity"},
    {"string(0 div 0)", "string:NaN"},
    {"1.5", "number:1.5"},
    {"-1.5", "number:-1.5"},
    {"-0.5", "number:-0.5"},
    {"0.1", "number:0.1"},
    {"0.1 + 0.2", "number:0.30000000000000004"},
    {"1 div 3", "number:0.3333333333333333"},
    {"2 div 3", "number:0.6666666666666666"},
    {"100", "number:100"},
    {"1.0", "number:1"},
    {"4.35", "number:4.35"},
    {"0.000001", "number:0.000001"},
    {"0.0000001", "number:0.0000001"},
    {"1000000000000000000000", "number:1000000000000000000000"},
    {"123456789012345678901234567890", "number:123456789012345680000000000000"},
    {"9007199254740993", "number:9007199254740992"},
    {"1 div 1024 div 1024 div 1024 div 1024 div 1024 div 1024 div 1024 div 1024",
     "number:0.0000000000000000000000008271806125530277"},
    // string to number (section 4.4)
    {"number(' 12 ')", "number:12"},
    {"number('\t\r\n 3 ')", "number:3"},
    {"number('-12.5')", "number:-12.5"},
    {"number('1.')", "number:1"},
    {"number('.5')", "number:0.5"},
    {"number('1e3')", "number:NaN"},
    {"number('+1')", "number:NaN"},
    {"number('')", "number:NaN"},
    {"number(' ')", "number:NaN"},
    {"number('.')", "number:NaN"},
    {"number('-')", "number:NaN"},
    {"number('- 1')", "number:NaN"},
    {"number('0x10')", "number:NaN"},
    {"number('1 1')", "number:NaN"},
    {"number('Infinity')", "number:NaN"},
    {"1 div number('-0')", "number:-Infinity"},
    {"1 div number('0')", "number:Infinity"},
    {"number(true())", "number:1"},
    {"number(false())", "number:0"},
    {"number(//none)", "number:NaN"},
    {"number(//n)", "number:1"},
    {"number(//s)", "number:7"},
    // to boolean (section 4.3)
    {"boolean(0)", "boolean:false"},
    {"boolean(-0)", "boolean:false"},
    {"boolean(0 div 0)", "boolean:false"},
    {"boolean(-1)", "boolean:true"},
    {"boolean(1 div 0)", "boolean:true"},
    {"boolean('')", "boolean:false"},
    {"boolean('0')", "boolean:true"},
    {"boolean('false')", "boolean:true"},
    {"boolean(//none)", "boolean:false"},
    {"boolean(//e)", "boolean:true"},
    // to string
    {"string(true())", "string:true"},
    {"string(false())", "string:false"},
    {"string(//none)", "string:"},
    {"string(//n)", "string:1"},
    {"string(//m | //n)", "string:1"},
    // arithmetic (section 3.5)
    {"5 mod 2", "number:1"},
    {"5 mod -2", "number:1"},
    {"-5 mod 2", "number:-1"},
    {"-5 mod -2", "number:-1"},
    {"5.5 mod 2", "number:1.5"},
    {"1 mod 0", "number:NaN"},
    {"1 div 0", "number:Infinity"},
    {"-1 div 0", "number:-Infinity"},
    {"0 div 0", "number:NaN"},
    {"1 div (0 div -1)", "number:-Infinity"},
    {"1 div -0", "number:-Infinity"},
    {"1 div (0 * -1)", "number:-Infinity"},
    {"1 div (-0 + 0)", "number:Infinity"},
    {"1 div -(0)", "number:-Infinity"},
    {"1 div --0", "number:Infinity"},
    {"1 + '2'", "number:3"},
    {"'3' * '4'", "number:12"},
    {"true() + 1", "number:2"},
    {"'abc' + 1", "number:NaN"},
    {"//n + 1", "number:2"},
    {"//none + 1", "number:NaN"},
    {"1 + 2 * 3", "number:7"},
    {"(1 + 2) * 3", "number:9"},
    {"7 - 2 - 1", "number:4"},
    {"8 div 2 div 2", "number:2"},
    {"2 * 3 mod 4", "number:2"},
    {"-2 * 3", "number:-6"},
    {"- 2 - 1", "number:-3"},
    {"-//n | //m", "number:-1"},
    {"1 div 0 - 1 div 0", "number:NaN"},
    {"1 div 0 * 0", "number:NaN"},
    // comparisons with a node-set (section 3.4)
    {"//n = 2", "boolean:true"},
    {"//n = 3", "boolean:false"},
    {"//n != 1", "boolean:true"},
    {"//n < 2", "boolean:true"},
    {"//n > 2", "boolean:false"},
    {"//n > 1", "boolean:true"},
    {"2 > //n", "boolean:true"},
    {"1 >= //n", "boolean:true"},
    {"0 >= //n", "boolean:false"},
    {"//n = 'x'", "boolean:true"},
    {"'x' = //n", "boolean:true"},
    {"//n = '3'", "boolean:false"},
    {"//n != 'x'", "boolean:true"},
    {"//n = true()", "boolean:true"},
    {"//none = false()", "boolean:true"},
    {"//none != true()", "boolean:true"},
    {"//none < true()", "boolean:true"},
    {"//n = //m", "boolean:true"},
    {"//n != //m", "boolean:true"},
    {"//m != //m", "boolean:true"},
    {"//m[1] != //n[2]", "boolean:false"},
    {"//n < //m", "boolean:true"},
    {"//n > //m", "boolean:false"},
    {"//n >= //m", "boolean:true"},
    {"//m > //n", "boolean:true"},
    {"//none = //none", "boolean:false"},
    {"//none != //none", "boolean:false"},
    {"//none = ''", "boolean:false"},
    {"//none != ''", "boolean:false"},
    {"//none < 1", "boolean:false"},
    {"//e = ''", "boolean:true"},
    {"//s = 7", "boolean:true"},
    {"//s = '7'", "boolean:false"},
    {"//v/@a > 5", "boolean:true"},
    {"//v/@a = //v/@b", "boolean:false"},
    {"//v/@b - //v/@a", "number:1"},
    // comparisons without node-sets
    {"true() = 1", "boolean:true"},
    {"true() = 2", "boolean:true"},
    {"false() = 0", "boolean:true"},
    {"false() = ''", "boolean:true"},
    {"true() = 'false'", "boolean:true"},
    {"1 = '1'", "boolean:true"},
    {"1 = '1.0'", "boolean:true"},
    {"'1' = '1.0'", "boolean:false"},
    {"'2' > '10'", "boolean:false"},
    {"'a' < 'b'", "boolean:false"},
    {"'a' != 'b'", "boolean:true"},
    {"0 div 0 = 0 div 0", "boolean:false"},
    {"0 div 0 != 0 div 0", "boolean:true"},
    {"-0 = 0", "boolean:true"},
    {"1 div 0 > 1e0", "In expression (pos 12): Expected operator"},
    {"1 < 2 < 3", "boolean:true"},
    {"3 > 2 > 1", "boolean:false"},
    {"1 = 1 = 1", "boolean:true"},
    {"2 = 2 = 0", "boolean:false"},
    {"2 = 2 = 2", "boolean:true"},
    {"1 < 2 = true()", "boolean:true"},
    // and, or
    {"1 and 0", "boolean:false"},
    {"'' or 1", "boolean:true"},
    {"//none or //e", "boolean:true"},
    {"1 = 1 and 2 = 2 or 1 = 0", "boolean:true"},
    {"1 = 0 and 1 = 0 or 1 = 1", "boolean:true"},
    {"1 = 0 or 1 = 1 and 1 = 0", "boolean:false"},
    // unions: document order, each node once
    {"//m | //n", "nodes:/r/n[1] /r/n[2] /r/n[3] /r/m[1] /r/m[2]"},
    {"//n[3] | //n[1] | //n[1]", "nodes:/r/n[1] /r/n[3]"},
    {"//v/@* | //v", "nodes:/r/v[1] /r/v[1]/@a /r/v[1]/@b /r/v[2] /r/v[2]/@a"},
    {"(//e | //s)[2]", "nodes:/r/s"},
    {"(//n | //m)[last()]", "nodes:/r/m[2]"},
    {"count(//* | //*)", "number:10"},
};

class Values : public ::testing::TestWithParam<Case> {};

// Arithmetic takes the first node of a set in document order: "//v/@b - //v/@a" is 4 - 3 = 1.
// Unary minus binds looser than the union, so "-//n | //m" negates the first node of the joined
// set and gives -1. Chained comparisons go from the left through booleans: "3 > 2 > 1" becomes
// true > 1, then 1 > 1, which is false.
TEST_P(Values, ConvertAndCompareAsTheRecommendationSays) {
  // The context is the document node, so relative paths in the table would start above r.
  auto doc = Read(kDoc);
  EXPECT_EQ(Eval(*doc, GetParam().expression), GetParam().value) << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(Expressions, Values, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The index keeps the names apart where expressions differ only in
                           // signs, such as "5 mod 2" and "5 mod -2" cut down to letters, digits
                           // and underscores.
                           return NameOf(info.param.expression, info.index);
                         });

TEST(Values, ShortCircuitLeavesTheRestUnevaluated) {
  auto doc = Read(kDoc);
  // Declared so that the expressions compile, but given no value, so that evaluating the reference
  // raises an error. That error shows whether the right operand was reached.
  const TXPathBindings b = TXPathBindings().Variable("unset");
  EXPECT_EQ(Eval(*doc, "false() and $unset", b), "boolean:false");
  EXPECT_EQ(Eval(*doc, "true() or $unset", b), "boolean:true");
  // The counterpart: true() does not decide an "and", so the right operand is evaluated and the
  // error points at its "$", position 12.
  EXPECT_EQ(Eval(*doc, "true() and $unset", b), At(12, "Variable \"$unset\" has no value"));
}

TEST(Values, VariablesOfEveryType) {
  auto doc = Read(kDoc);
  TXPathBindings b;
  // Names are declared for compiling and values are set apart from them for evaluating. Each name
  // used below needs both.
  b.Variable("s").Variable("x").Variable("t").Variable("nodes").Variable("i");
  TXPathVariables v;
  v.Set("s", "2").Set("x", 2.5).Set("t", true).Set("i", 2.0);
  // The nodes come from the same document the later expressions run on, so they can be joined with
  // "//e" and followed to their parent.
  v.Set("nodes", TXPathValue(TXPathExpression("//m").SelectNodes(*doc)));
  // Guards the type as well as the value: in C++ a string literal converts readily to bool, which
  // would show here as "boolean:true".
  EXPECT_EQ(Eval(*doc, "$s", b, v), "string:2");
  EXPECT_EQ(Eval(*doc, "$x * 2", b, v), "number:5");
  EXPECT_EQ(Eval(*doc, "$t", b, v), "boolean:true");
  EXPECT_EQ(Eval(*doc, "$nodes", b, v), "nodes:/r/m[1] /r/m[2]");
  EXPECT_EQ(Eval(*doc, "$nodes[2]", b, v), "nodes:/r/m[2]");
  // Both m have the same parent, and it appears once.
  EXPECT_EQ(Eval(*doc, "$nodes/..", b, v), "nodes:/r");
  // The result is in document order, where e follows the two m.
  EXPECT_EQ(Eval(*doc, "$nodes | //e", b, v), "nodes:/r/m[1] /r/m[2] /r/e");
  // A number in a predicate is a position, a string a boolean.
  EXPECT_EQ(Eval(*doc, "//n[$i]", b, v), "nodes:/r/n[2]");
  // The string "2" is not empty, so it is true for each n and nothing is filtered out. Only the
  // number 2 in the case above selects by position.
  EXPECT_EQ(Eval(*doc, "//n[$s]", b, v), "nodes:/r/n[1] /r/n[2] /r/n[3]");
  EXPECT_EQ(Eval(*doc, "//n[. = $s]", b, v), "nodes:/r/n[2]");
  // One of the two nodes, 2 and 5, equals the string, and that is enough.
  EXPECT_EQ(Eval(*doc, "$nodes = $s", b, v), "boolean:true");
  // Values of the wrong type are errors at the reference.
  EXPECT_EQ(Eval(*doc, "count($s)", b, v), At(7, "Variable \"$s\" is not a node-set"));
  EXPECT_EQ(Eval(*doc, "//e | $x", b, v), At(7, "Variable \"$x\" is not a node-set"));
  // The position is that of the variable, not of the slash that a literal in its place would
  // report.
  EXPECT_EQ(Eval(*doc, "$t/a", b, v), At(1, "Variable \"$t\" is not a node-set"));
  // These bindings declare just "unset", while v still holds the other values and none for it. The
  // error concerns the missing value alone.
  EXPECT_EQ(Eval(*doc, "1 + $unset", TXPathBindings().Variable("unset"), v),
            At(5, "Variable \"$unset\" has no value"));
}

TEST(Values, NumberFunctionsOfThePublicInterface) {
  const double inf = std::numeric_limits<double>::infinity();
  // The sign of negative zero is dropped in the string form.
  EXPECT_EQ(XPathNumberToString(-0.0), "0");
  // The smallest positive double, written out without an exponent: its one digit is the 324th
  // after the point, behind 323 zeros.
  EXPECT_EQ(XPathNumberToString(5e-324), "0." + std::string(323, '0') + "5");
  // The largest finite double has 309 digits: the 17 that identify it, then 292 zeros.
  EXPECT_EQ(XPathNumberToString(1.7976931348623157e308),
            "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(XPathNumberToString(-inf), "-Infinity");
  EXPECT_EQ(XPathNumberToString(1e21), "1000000000000000000000");
  EXPECT_EQ(XPathNumberToString(123.456), "123.456");
  EXPECT_EQ(XPathNumberToString(-0.001), "-0.001");
  // Digits beyond the range of a double give infinity, not NaN; the text is still a valid number.
  EXPECT_EQ(XPathStringToNumber(std::string(400, '9')), inf);
  EXPECT_EQ(XPathStringToNumber("-" + std::string(400, '9')), -inf);
  // Too small for a double, so it becomes zero, again without turning into NaN.
  EXPECT_EQ(XPathStringToNumber("0." + std::string(400, '0') + "1"), 0.0);
  // Uses signbit because -0.0 == 0.0 holds, so a plain comparison could not tell whether the sign
  // was kept.
  EXPECT_TRUE(std::signbit(XPathStringToNumber("-0")));
  // NaN is unequal to itself, so EXPECT_EQ could never pass here.
  EXPECT_TRUE(std::isnan(XPathStringToNumber("1e5")));
  // Compares exactly, without tolerance: the conversion must give the same double as the C++
  // literal.
  EXPECT_EQ(XPathStringToNumber("0.1"), 0.1);
}

}  // namespace
}  // namespace xmlkit::xpath_test

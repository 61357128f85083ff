// Compiling: every error with its position and text, the lexical rules of
// section 3.7 that tell operators from names, and static result types.
#include "xpath/xpath_support.h"

namespace xmlkit::xpath_test {
namespace {

// One row of the error table: source text, where the error is reported and its bare wording. The
// "In expression (pos N): " prefix is left out here because At() adds it when the test compares.
struct ErrorCase {
  // Owned string, not a pointer, since the two nesting rows build their text at run time.
  std::string expression;
  // Counted from 1. When the text ends too soon the position is one past its end: "/a/" has three
  // characters and reports 4.
  std::size_t pos;
  const char* text;
};

// Positions follow the kind of fault. A syntax error points at the token that does not fit, a
// wrong argument count at the function name ("a[count(1, 2)]" gives 3), and an argument of the
// wrong type at that argument ("count(1)" gives 7). A bad union points at the faulty operand, but
// a predicate or path after a non-node-set points at the bracket or slash, so "'x'/a" gives 4.
const ErrorCase kErrors[] = {
    {"", 1, "Expected expression"},
    {"   ", 4, "Expected expression"},
    {"/a/", 4, "Expected node test"},
    {"//", 3, "Expected node test"},
    {"@", 2, "Expected node test"},
    {"child::", 8, "Expected node test"},
    {"child::foo()", 8, "Expected node test"},
    {"a/count(b)", 3, "Expected node test"},
    {"a[", 3, "Expected expression"},
    {"a[1", 4, "Expected \"]\""},
    {"(1", 3, "Expected \")\""},
    {"count(a", 8, "Expected \")\""},
    {"text(1)", 6, "Expected \")\""},
    {"processing-instruction(1)", 24, "Expected \")\""},
    {"1 +", 4, "Expected expression"},
    {"1 2", 3, "Expected end of expression"},
    {".[1]", 2, "Expected end of expression"},
    {"a)", 2, "Expected end of expression"},
    {"a b", 3, "Expected operator"},
    {"1 foo", 3, "Expected operator"},
    {"string(1e5)", 9, "Expected operator"},  // no exponents in XPath 1.0
    {"foo()", 1, "Unknown function \"foo\""},
    {"ex:foo()", 1, "Unknown function \"ex:foo\""},
    {"foo::bar", 1, "Unknown axis \"foo\""},
    {"p:a", 1, "Unbound namespace prefix \"p\""},
    {"a/p:*", 3, "Unbound namespace prefix \"p\""},
    {"$x", 1, "Undeclared variable \"$x\""},
    {"1 + $undeclared", 5, "Undeclared variable \"$undeclared\""},
    {"'abc", 1, "Unterminated string literal"},
    {"concat('a', \"b)", 13, "Unterminated string literal"},
    {"$", 2, "Expected variable name"},
    {"$1", 2, "Expected variable name"},
    {"1 # 2", 3, "Unexpected character \"#\""},
    {"a!b", 2, "Unexpected character \"!\""},
    {":", 1, "Unexpected character \":\""},
    {std::string("a\x01"), 2, "Unexpected character \"\\x01\""},
    {"count()", 1, "Function count() takes 1 argument"},
    {"a[count(1, 2)]", 3, "Function count() takes 1 argument"},
    {"concat('a')", 1, "Function concat() takes at least 2 arguments"},
    {"substring('a')", 1, "Function substring() takes 2 or 3 arguments"},
    {"translate('a', 'b')", 1, "Function translate() takes 3 arguments"},
    {"true(1)", 1, "Function true() takes no arguments"},
    {"name(a, b)", 1, "Function name() takes at most 1 argument"},
    {"count(1)", 7, "Argument of count() is not a node-set"},
    {"sum('a')", 5, "Argument of sum() is not a node-set"},
    {"local-name(1 + 1)", 12, "Argument of local-name() is not a node-set"},
    {"1 | 2", 1, "Union of a value that is not a node-set"},
    {"//a | 'x'", 7, "Union of a value that is not a node-set"},
    {"'x'[1]", 4, "Predicate on a value that is not a node-set"},
    {"count(a)[1]", 9, "Predicate on a value that is not a node-set"},
    {"'x'/a", 4, "Path after a value that is not a node-set"},
    {"(1)//a", 4, "Path after a value that is not a node-set"},
    {std::string(257, '(') + "1" + std::string(257, ')'), 257, "Expression nested too deeply"},
    {[] {
       // The k-th "[" stands at position 2k and the name after it at 2k + 1, so 513 is the name
       // inside the 256th predicate. The row of parentheses above agrees: the content of the 256th
       // one starts at 257.
       std::string e = "a";
       for (int i = 0; i < 300; ++i) e += "[a";
       // Closing all 300 brackets leaves the depth as the one fault in the text.
       return e + std::string(300, ']');
     }(),
     513, "Expression nested too deeply"},
};

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compiles with empty bindings, which the rows on unbound prefixes and undeclared variables depend
// on. An expression that compiles yields "no error" and so fails the comparison.
TEST_P(CompileErrors, NameThePositionAndTheFault) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(CompileError(c.expression), At(c.pos, c.text)) << c.expression;
}

INSTANTIATE_TEST_SUITE_P(Parse, CompileErrors, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                           // The index at the front keeps names unique, since "a[" and "a)" both
                           // reduce to "a_".
                           return NameOf(info.param.text, info.index);
                         });

TEST(Compile, ErrorKeepsItsParts) {
  try {
    TXPathExpression("//item[@id = ]");
    // Reached only if the constructor does not throw; without it a missing error would let the
    // test pass.
    FAIL() << "no error";
  } catch (const EXPathError& e) {
    EXPECT_STREQ(e.ClassName(), "EXPathError");
    EXPECT_EQ(e.Text(), "Expected expression");
    EXPECT_EQ(e.Expression(), "//item[@id = ]");
    // Offset() counts from 0 while the message counts from 1: the "]" is the 14th character, so 13
    // here and "pos 14" below.
    EXPECT_EQ(e.Offset(), 13u);
    EXPECT_EQ(e.Message(), "In expression (pos 14): Expected expression");
  }
}

TEST(Compile, NestingUpToTheLimitCompilesAndRuns) {
  const int depth = TXPathExpression::kMaxDepth;
  // One less than the limit, because the whole expression already takes the first level.
  const std::string parens = std::string(depth - 1, '(') + "1" + std::string(depth - 1, ')');
  auto doc = Read("<a/>");
  EXPECT_EQ(Eval(*doc, parens), "number:1");
  // Predicates inside predicates, each a level.
  std::string predicates = "a";
  for (int i = 1; i < depth; ++i) predicates += "[a";
  predicates += std::string(depth - 1, ']');
  // The document's only a has no a child, so the outermost predicate rejects it and the set is
  // empty.
  EXPECT_EQ(Eval(*doc, predicates), "nodes:");
  // A long chain of operators and steps is no nesting at all.
  std::string sum = "0";
  // A parser that went one level deeper for each operator would run into the depth limit here.
  for (int i = 0; i < 100000; ++i) sum += "+1";
  EXPECT_EQ(Eval(*doc, sum), "number:100000");
  std::string steps = "/a";
  for (int i = 0; i < 20000; ++i) steps += "/.";
  EXPECT_EQ(Eval(*doc, steps), "nodes:/a");
  // An odd count, so the signs cancel in pairs and one is left to give -1.
  std::string minus(100001, '-');
  EXPECT_EQ(Eval(*doc, minus + "1"), "number:-1");
}

struct Accepted {
  const char* expression;
  const char* value;
};

// Section 3.7: after an operand, "*" multiplies and a name is an operator;
// elsewhere they are name tests.
const Accepted kLexical[] = {
    {"div div div", "number:1"},
    {"mod mod mod", "number:0"},
    {"* * *", "number:36"},
    {"and and or", "boolean:true"},
    {"or or and", "boolean:true"},
    {"div", "nodes:/r/div"},
    {"child::div div 2", "number:3"},
    {"1--1", "number:2"},
    {"- -1", "number:1"},
    {"--'2'", "number:2"},
    {"-'2'", "number:-2"},
    {"1 - -1", "number:2"},
    {"3-1", "number:2"},
    {"1.", "number:1"},
    {".5", "number:0.5"},
    {"  1.50  ", "number:1.5"},
    {"007", "number:7"},
    {". // mod", "nodes:/r/mod"},
    {"div/and", "nodes:"},
    {"* [ . > 0 ] [ 2 ]", "nodes:/r/mod"},
    {"'a' = \"a\"", "boolean:true"},
    {"\"it's\"", "string:it's"},
    {"'say \"hi\"'", "string:say \"hi\""},
    {"child :: div", "nodes:/r/div"},
    {"* [ 2 ]", "nodes:/r/mod"},
    {"text ( )", "nodes:"},
    {"count(//node())", "number:9"},
};

class Lexical : public ::testing::TestWithParam<Accepted> {};

TEST_P(Lexical, ReadsOperatorsAndNamesByPosition) {
  // The element names are the operator names, and their numbers make each reading visible: "div
  // div div" is 6 div 6 = 1, "mod mod mod" is 4 mod 4 = 0, and "* * *" takes the first child
  // twice, 6 * 6 = 36. "and and or" is true because both node-sets have a node, whatever their
  // text. "count(//node())" finds r, four elements and four texts, which makes 9.
  auto doc = Read("<r><div>6</div><mod>4</mod><and>1</and><or>0</or></r>");
  // The context is the r element, not the document, so that a bare name such as "div" finds a
  // child.
  EXPECT_EQ(Eval(*doc->DocumentElement(), GetParam().expression), GetParam().value)
      << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(Parse, Lexical, ::testing::ValuesIn(kLexical),
                         [](const ::testing::TestParamInfo<Accepted>& info) {
                           return NameOf(info.param.expression, info.index);
                         });

TEST(Compile, ResultTypesAreKnownBeforeEvaluating) {
  // The variable is declared but has no value, which is enough because nothing here is evaluated.
  const TXPathBindings vars = TXPathBindings().Variable("v");
  // A lone variable stays Any, also in parentheses, until its value is known. A predicate or a
  // path step after it settles the type as NodeSet, since nothing else may stand there.
  const std::pair<const char*, TXPathType> cases[] = {
      {"//a", TXPathType::NodeSet},        {"a | b", TXPathType::NodeSet},
      {"id('x')", TXPathType::NodeSet},    {"(a)[1]", TXPathType::NodeSet},
      {"$v/a", TXPathType::NodeSet},       {"1 + 1", TXPathType::Number},
      {"-'a'", TXPathType::Number},        {"count(a)", TXPathType::Number},
      {"(1)", TXPathType::Number},         {"'a'", TXPathType::String},
      {"name()", TXPathType::String},      {"a = b", TXPathType::Boolean},
      {"a or b", TXPathType::Boolean},     {"@a = 'x'", TXPathType::Boolean},
      {"lang('en')", TXPathType::Boolean}, {"$v", TXPathType::Any},
      {"($v)", TXPathType::Any},           {"$v[1]", TXPathType::NodeSet},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TXPathExpression(c.first, vars).ResultType(), c.second) << c.first;
}

TEST(Compile, NamesResolveThroughTheBindings) {
  TXPathBindings b;
  b.Namespace("p", "urn:p").Namespace("q", "urn:q").Variable("p:v").Variable("w");
  EXPECT_EQ(CompileError("p:a | q:* | @p:b | $p:v | $w", b), "no error");
  // A variable is its expanded name: another prefix of the same URI names it too.
  b.Namespace("r", "urn:p");
  EXPECT_EQ(CompileError("$r:v", b), "no error");
  // Prefix q is bound, but to another URI, so the expanded name was never declared and the error
  // points at the "$".
  EXPECT_EQ(CompileError("$q:v", b), At(1, "Undeclared variable \"$q:v\""));
  // An unbound prefix is found before the variable is looked up, and the position is that of the
  // prefix, one after the "$".
  EXPECT_EQ(CompileError("$z:v", b), At(2, "Unbound namespace prefix \"z\""));
  // "xml" is always bound; a later binding of a prefix replaces an earlier one.
  EXPECT_EQ(CompileError("@xml:lang"), "no error");
  auto doc = Read("<a xmlns:x='urn:one' xmlns:y='urn:two'><x:b/><y:b/></a>");
  TXPathBindings twice;
  twice.Namespace("n", "urn:one").Namespace("n", "urn:two");
  // Only the second binding of n counts, so x:b is not selected. The path shows the document's own
  // prefix y, not the n of the expression.
  EXPECT_EQ(Select(*doc, "//n:b", twice), "/a/y:b");
}

}  // namespace
}  // namespace xmlkit::xpath_test

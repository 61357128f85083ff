// The core function library, each function with its edges: empty node-sets,
// NaN, negative zero, infinities, fractional positions, characters beyond
// ASCII, inherited languages, IDs from the internal subset.
#include "xpath/xpath_support.h"

namespace xmlkit::xpath_test {
namespace {

// Evaluates core library calls against small documents and compares type and value with a written
// expectation. Most cases are rows of kCases: the test adds namespace prefixes to the row's
// context path, selects that node in kDoc, evaluates the expression there and renders the result
// as a type name, a colon and the value. The id() tests stand apart, since they need a document
// type with an internal subset; IdDocument builds such a tree through the API, and the tests then
// look for elements by ID in it, in documents from the reader and from a detached element.
const char kDoc[] =
    "<r xml:lang='en' xmlns:p='urn:p' xmlns='urn:d'>"
    "<n>1</n><n>2</n><n>x</n><w>  a \t\n b  </w><u>h\xc3\xa9llo</u>"
    "<a><b xml:lang='EN-us' p:k='v'/><c xml:lang='de'/><t>inherited</t></a><d xml:lang=''/>"
    "<p:q xmlns:p='urn:other' xmlns=''><e k='1'/></p:q></r>";

struct Case {
  // Written with plain names such as "/r/n[2]"; the test puts the prefix of the default namespace
  // in before it compiles the path.
  const char* context;
  const char* expression;
  // The type is part of the expectation: "number:1" and "string:1" differ. After "nodes:" come
  // paths separated by spaces, or nothing for an empty node-set.
  const char* value;
};

// Rows on substring follow one rule: a character at position p stays if p >= round(start) and p <
// round(start) + round(length). For (1.5, 2.6) that is 2 <= p < 5, giving "234"; for (0, 3) it is
// 0 <= p < 3, giving "12". A start of -Infinity with an infinite length sums to NaN, every
// comparison fails and the result is empty. The start 0.49999999999999994 has to round to 0;
// computing floor(x + 0.5) in doubles gives 1 and would let a second character in. Negative zero
// prints as "0", so rows about its sign divide 1 by the result and expect -Infinity.
const Case kCases[] = {
    // last, position, count
    {"/", "last()", "number:1"},
    {"/", "position()", "number:1"},
    {"/", "//d:n[position() = last()]", "nodes:/r/n[3]"},
    {"/", "//d:n[last() - 1]", "nodes:/r/n[2]"},
    {"/", "//d:n[last() + 1]", "nodes:"},
    {"/", "//d:n[position() mod 2 = 1]", "nodes:/r/n[1] /r/n[3]"},
    {"/", "//d:n[position() > last() div 2]", "nodes:/r/n[2] /r/n[3]"},
    {"/", "//d:n[1.5]", "nodes:"},
    {"/", "//d:n[0 div 0]", "nodes:"},
    {"/", "//d:n[-1]", "nodes:"},
    {"/", "(//d:n)[count(../d:n)]", "nodes:/r/n[3]"},
    {"/", "count(//none)", "number:0"},
    {"/", "count(//d:n)", "number:3"},
    {"/", "count(/d:r/@*)", "number:1"},
    {"/", "count(/d:r/namespace::*)", "number:3"},
    // local-name, namespace-uri, name
    {"/r", "local-name()", "string:r"},
    {"/r", "namespace-uri()", "string:urn:d"},
    {"/r", "name()", "string:r"},
    {"/", "name()", "string:"},
    {"/", "name(//none)", "string:"},
    {"/", "local-name(//none)", "string:"},
    {"/", "namespace-uri(//none)", "string:"},
    {"/", "name(//*)", "string:r"},
    {"/", "name(//d:b/@*[2])", "string:p:k"},
    {"/", "local-name(//d:b/@*[2])", "string:k"},
    {"/", "namespace-uri(//d:b/@*[2])", "string:urn:p"},
    {"/", "name(//d:b/@*[1])", "string:xml:lang"},
    {"/", "namespace-uri(//d:b/@*[1])", "string:http://www.w3.org/XML/1998/namespace"},
    {"/", "name(//o:q)", "string:p:q"},
    {"/", "local-name(//o:q)", "string:q"},
    {"/", "namespace-uri(//o:q)", "string:urn:other"},
    {"/", "namespace-uri(//o:q/e)", "string:"},
    {"/", "name(//o:q/e)", "string:e"},
    {"/", "namespace-uri(//o:q/e/@k)", "string:"},
    {"/", "name(/d:r/namespace::*[last()])", "string:"},
    {"/", "string(/d:r/namespace::*[3])", "string:urn:d"},
    {"/", "local-name(/d:r/namespace::*[1])", "string:xml"},
    {"/", "namespace-uri(/d:r/namespace::*[1])", "string:"},
    {"/", "string(/d:r/namespace::*[2])", "string:urn:p"},
    {"/", "name(/d:r/namespace::*[2])", "string:p"},
    {"/", "name(//text())", "string:"},
    // string, concat
    {"/r/n[2]", "string()", "string:2"},
    {"/", "string(1 div 0)", "string:Infinity"},
    {"/", "string(-0)", "string:0"},
    {"/", "string(//d:n)", "string:1"},
    {"/", "concat('a', 'b')", "string:ab"},
    {"/", "concat(1, 2, true(), //d:n, //none)", "string:12true1"},
    // starts-with, contains, substring-before and -after
    {"/", "starts-with('abc', '')", "boolean:true"},
    {"/", "starts-with('abc', 'ab')", "boolean:true"},
    {"/", "starts-with('abc', 'abcd')", "boolean:false"},
    {"/", "starts-with(//none, '')", "boolean:true"},
    {"/", "contains('abc', '')", "boolean:true"},
    {"/", "contains('', '')", "boolean:true"},
    {"/", "contains('', 'a')", "boolean:false"},
    {"/", "contains('abc', 'bc')", "boolean:true"},
    {"/", "contains(//d:u, '\xc3\xa9')", "boolean:true"},
    {"/", "substring-before('1999/04/01', '/')", "string:1999"},
    {"/", "substring-after('1999/04/01', '/')", "string:04/01"},
    {"/", "substring-after('1999/04/01', '19')", "string:99/04/01"},
    {"/", "substring-before('abc', '')", "string:"},
    {"/", "substring-after('abc', '')", "string:abc"},
    {"/", "substring-before('abc', 'x')", "string:"},
    {"/", "substring-after('abc', 'x')", "string:"},
    {"/", "substring-after('abc', 'c')", "string:"},
    // substring, with the recommendation's examples first
    {"/", "substring('12345', 2, 3)", "string:234"},
    {"/", "substring('12345', 2)", "string:2345"},
    {"/", "substring('12345', 1.5, 2.6)", "string:234"},
    {"/", "substring('12345', 0, 3)", "string:12"},
    {"/", "substring('12345', 0 div 0, 3)", "string:"},
    {"/", "substring('12345', 1, 0 div 0)", "string:"},
    {"/", "substring('12345', -42, 1 div 0)", "string:12345"},
    {"/", "substring('12345', -1 div 0, 1 div 0)", "string:"},
    {"/", "substring('12345', -1 div 0)", "string:12345"},
    {"/", "substring('12345', 1 div 0)", "string:"},
    {"/", "substring('12345', 0 div 0)", "string:"},
    {"/", "substring('12345', 2, -1)", "string:"},
    {"/", "substring('12345', 2, -1 div 0)", "string:"},
    {"/", "substring('12345', 5, 1)", "string:5"},
    {"/", "substring('12345', 6)", "string:"},
    {"/", "substring('12345', -1)", "string:12345"},
    {"/", "substring('12345', 1.5)", "string:2345"},
    {"/", "substring('12345', 2.5, 1)", "string:3"},
    {"/", "substring('12345', -0.5, 2)", "string:1"},
    {"/", "substring('12345', 0.49999999999999994, 2)", "string:1"},
    {"/", "substring(//d:u, 2, 2)", "string:\xc3\xa9l"},
    {"/", "substring('a\xf0\x9f\x98\x80z', 2, 1)", "string:\xf0\x9f\x98\x80"},
    {"/", "substring(//none, 1)", "string:"},
    // string-length, normalize-space
    {"/", "string-length('')", "number:0"},
    {"/", "string-length('abc')", "number:3"},
    {"/", "string-length(//d:u)", "number:5"},
    {"/", "string-length('\xf0\x9f\x98\x80')", "number:1"},
    {"/", "string-length('\xff\xfe')", "number:2"},
    {"/", "string-length(//none)", "number:0"},
    {"/r/u", "string-length()", "number:5"},
    {"/", "normalize-space(//d:w)", "string:a b"},
    {"/", "normalize-space('')", "string:"},
    {"/", "normalize-space(' \t\r\n ')", "string:"},
    {"/", "normalize-space('a')", "string:a"},
    {"/r/w", "normalize-space()", "string:a b"},
    // translate
    {"/", "translate('bar', 'abc', 'ABC')", "string:BAr"},
    {"/", "translate('--aaa--', 'abc-', 'ABC')", "string:AAA"},
    {"/", "translate('abcd', 'abcd', 'AB')", "string:AB"},
    {"/", "translate('aaa', 'aa', 'xy')", "string:xxx"},
    {"/", "translate('abc', 'a', 'xyz')", "string:xbc"},
    {"/", "translate('abc', '', '')", "string:abc"},
    {"/", "translate('abc', 'abc', '')", "string:"},
    {"/", "translate(//d:u, '\xc3\xa9', 'e')", "string:hello"},
    {"/", "translate(//d:u, 'l\xc3\xa9', '\xc3\x9f')", "string:h\xc3\x9f\xc3\x9fo"},
    {"/", "translate('h\xc3\xa9llo', 'lo', 'LO')", "string:h\xc3\xa9LLO"},
    // boolean, not, true, false
    {"/", "not(0)", "boolean:true"},
    {"/", "not('')", "boolean:true"},
    {"/", "not(//none)", "boolean:true"},
    {"/", "not(not(//d:n))", "boolean:true"},
    {"/", "boolean('0')", "boolean:true"},
    {"/", "true()", "boolean:true"},
    {"/", "false()", "boolean:false"},
    // lang: from the node itself or its nearest ancestor with xml:lang
    {"/r", "lang('en')", "boolean:true"},
    {"/r", "lang('EN')", "boolean:true"},
    {"/r", "lang('e')", "boolean:false"},
    {"/r", "lang('en-us')", "boolean:false"},
    {"/r/a", "lang('en')", "boolean:true"},
    {"/r/a/b", "lang('en')", "boolean:true"},
    {"/r/a/b", "lang('en-US')", "boolean:true"},
    {"/r/a/b", "lang('us')", "boolean:false"},
    {"/r/a/b", "lang('en-u')", "boolean:false"},
    {"/r/a/c", "lang('en')", "boolean:false"},
    {"/r/a/c", "lang('de')", "boolean:true"},
    {"/r/a/t", "lang('en')", "boolean:true"},
    {"/r/a/t/text()", "lang('en')", "boolean:true"},
    {"/r/a/b/@p:k", "lang('en-us')", "boolean:true"},
    {"/r/d", "lang('en')", "boolean:false"},
    {"/r/d", "lang('')", "boolean:true"},
    {"/", "lang('en')", "boolean:false"},
    {"/", "//*[lang('en')]",
     "nodes:/r /r/n[1] /r/n[2] /r/n[3] /r/w /r/u /r/a /r/a/b /r/a/t "
     "/r/p:q /r/p:q/e"},
    // number, sum, floor, ceiling, round
    {"/r/n[1]", "number()", "number:1"},
    {"/r/n[3]", "number()", "number:NaN"},
    {"/", "number('  5 ')", "number:5"},
    {"/", "sum(//d:n)", "number:NaN"},
    {"/", "sum(//d:n[. < 3])", "number:3"},
    {"/", "sum(//none)", "number:0"},
    {"/", "sum(//o:q/e/@k | //d:n[1])", "number:2"},
    {"/", "floor(-1.5)", "number:-2"},
    {"/", "floor(1.5)", "number:1"},
    {"/", "floor(0 div 0)", "number:NaN"},
    {"/", "1 div floor(-0)", "number:-Infinity"},
    {"/", "ceiling(-1.5)", "number:-1"},
    {"/", "ceiling(1.2)", "number:2"},
    {"/", "1 div ceiling(-0.5)", "number:-Infinity"},
    {"/", "ceiling(1 div 0)", "number:Infinity"},
    {"/", "round(2.5)", "number:3"},
    {"/", "round(-2.5)", "number:-2"},
    {"/", "round(-1.5)", "number:-1"},
    {"/", "round(0.4)", "number:0"},
    {"/", "1 div round(0.4)", "number:Infinity"},
    {"/", "1 div round(-0.5)", "number:-Infinity"},
    {"/", "1 div round(-0.4)", "number:-Infinity"},
    {"/", "1 div round(-0)", "number:-Infinity"},
    {"/", "round(-0.6)", "number:-1"},
    {"/", "round(0.49999999999999994)", "number:0"},
    {"/", "round(4503599627370495.5)", "number:4503599627370496"},
    {"/", "round(1 div 0)", "number:Infinity"},
    {"/", "round(-1 div 0)", "number:-Infinity"},
    {"/", "round(0 div 0)", "number:NaN"},
    {"/", "round('2.5')", "number:3"},
};

class Functions : public ::testing::TestWithParam<Case> {};

// Each row parses its own document and makes its own bindings, so rows share no state and can run
// alone or in any order.
TEST_P(Functions, GiveWhatTheRecommendationSays) {
  const Case& c = GetParam();
  // The third n holds "x", which turns the sum over all n into NaN. The empty xml:lang on d cuts
  // off the inherited "en". Inside p:q the prefix p means another URI and the default namespace is
  // undeclared, so e is in no namespace.
  auto doc = Read(kDoc);
  TXPathBindings b;
  // Prefixes in expressions are resolved through these bindings and not through the document. That
  // is why //o:q finds the element written p:q, whose URI is urn:other, and why name() still
  // returns "p:q" for it.
  b.Namespace("d", "urn:d").Namespace("p", "urn:p").Namespace("o", "urn:other");
  // Contexts are written without prefixes; the default namespace applies there.
  std::string context = c.context;
  // Rewrites "/r/n[2]" to "/d:r/d:n[2]". After an insertion the position still points at the
  // slash, so ++at moves past it and the same slash is not found again. A lone "/" has nothing
  // after it and stays as it is.
  for (std::size_t at = 0; (at = context.find('/', at)) != std::string::npos; ++at) {
    // Attribute steps and steps starting with "text" are left alone; compare returns nonzero when
    // the text differs. Any other step gets the prefix, so contexts have to keep to single slashes
    // and plain element names: "//n" or "/r/.." would turn into a broken path.
    if (at + 1 < context.size() && context[at + 1] != '@' && context.compare(at + 1, 4, "text"))
      context.insert(at + 1, "d:");
  }
  const TXPathNode node = TXPathExpression(context, b).SelectFirst(*doc);
  // Prints the rewritten path, which is the one that was looked up, and not the text in the table.
  ASSERT_TRUE(node) << context;
  // Covers compiling as well as evaluating, so an expression that is rejected is reported with its
  // text as a failure of its own row.
  try {
    TXPathValue v = TXPathExpression(c.expression, b).Evaluate(node);
    std::string shown;
    switch (v.Type()) {
      case TXPathType::NodeSet:
        // Paths uses the names as the document writes them, so a node found as o:q is expected as
        // "/r/p:q".
        shown = "nodes:" + Paths(v.NodeSet());
        break;
      case TXPathType::Boolean:
        shown = "boolean:" + v.AsString();
        break;
      case TXPathType::Number:
        // Goes through the XPath conversion to string, which is why the table spells special
        // values NaN, Infinity and -Infinity.
        shown = "number:" + v.AsString();
        break;
      default:
        shown = "string:" + v.AsString();
        break;
    }
    EXPECT_EQ(shown, c.value) << c.expression << " from " << c.context;
  } catch (const EXPathError& e) {
    ADD_FAILURE() << c.expression << ": " << e.Message();
  }
}

// The same expression is run from several contexts, lang('en') among them, so the row index is
// passed along to keep the names distinct.
INSTANTIATE_TEST_SUITE_P(Core, Functions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return NameOf(info.param.expression, info.index);
                         });

// A document whose internal subset declares ID attributes, built through the
// API as the complete reader builds it.
std::unique_ptr<TXMLReaderDocument> IdDocument(const std::string& subset) {
  auto doc = std::make_unique<TXMLReaderDocument>();
  auto doc_type = std::make_unique<TXMLReaderDocumentType>(doc.get());
  // Has to come before the move below, which leaves doc_type empty.
  doc_type->SetInternalSubset(subset);
  // AppendChild takes over the node and returns a pointer to it, which AssignDocType then records
  // as the document's type. The type is appended before r and so precedes the root element.
  doc->AssignDocType(doc->AppendChild(std::move(doc_type)));
  TDOMElement* r = doc->AppendChild(doc->CreateElement("r"));
  auto add = [&](const char* name, const char* attr, const char* value) {
    TDOMElement* e = r->AppendChild(doc->CreateElement(name));
    e->SetAttribute(attr, value);
    return e;
  };
  add("item", "id", "a");
  // The API stores the value with its spaces, so finding it with id('b') depends on the lookup
  // trimming them.
  add("item", "id", " b ");
  add("other", "id", "c");  // not declared: no ID
  add("item", "id", "a");   // a repeated ID names the first element
  // Names b before a on purpose: the result still has to come in document order, item[1] and then
  // item[2].
  add("ref", "to", "b a");
  add("ref", "to", "zz");
  // Its key attribute is declared twice in kSubset, as CDATA first and as ID afterwards.
  add("part", "key", "k1");
  return doc;
}

// Only item has a declaration that makes an attribute an ID. The ones for other are decoys inside
// a comment, a processing instruction and an entity value, and the last has a parameter entity
// reference within it, which XML does not allow there in an internal subset. If one of them were
// taken up, id('c') would find an element. The '>' in the quoted default 'a>b' does not end its
// declaration.
const char kSubset[] =
    "<!-- <!ATTLIST other id ID #IMPLIED> in a comment -->"
    "<?pi <!ATTLIST other id ID #IMPLIED>?>"
    "<!ELEMENT r ANY><!ENTITY e '<!ATTLIST other id ID #IMPLIED>'>"
    "<!ATTLIST item id ID #REQUIRED kind (x|y) 'x' fixed CDATA #FIXED 'a>b'>"
    "<!ATTLIST ref to IDREFS #IMPLIED>"
    "<!ATTLIST part key CDATA #IMPLIED>\n<!ATTLIST part key ID #IMPLIED>"
    "<!ATTLIST other %pe; id ID #IMPLIED>";

// The argument is split at whitespace and each token looked up; tokens that match no ID add
// nothing.
TEST(Id, FindsTheElementsTheInternalSubsetDeclares) {
  auto doc = IdDocument(kSubset);
  // The third item has the same ID, so a lookup where the last one wins would give item[3].
  EXPECT_EQ(Select(*doc, "id('a')"), "/r/item[1]");
  EXPECT_EQ(Select(*doc, "id('b')"), "/r/item[2]");
  EXPECT_EQ(Select(*doc, "id('b a')"), "/r/item[1] /r/item[2]");
  // Spaces, a tab and a newline all separate tokens, and the repeated a adds its element only
  // once.
  EXPECT_EQ(Select(*doc, "id('  a\tb\n a ')"), "/r/item[1] /r/item[2]");
  EXPECT_EQ(Select(*doc, "id('c')"), "");
  EXPECT_EQ(Select(*doc, "id('k1')"), "");  // the first declaration of key says CDATA
  EXPECT_EQ(Select(*doc, "id('zz')"), "");
  EXPECT_EQ(Select(*doc, "id('')"), "");
  // For a node-set, the string value of each node is split in turn: "b a" from the first ref gives
  // both items and "zz" from the second gives none.
  EXPECT_EQ(Select(*doc, "id(//ref/@to)"), "/r/item[1] /r/item[2]");
  EXPECT_EQ(Select(*doc, "id(//ref[2]/@to)"), "");
  EXPECT_EQ(Select(*doc, "id(//none)"), "");
  EXPECT_EQ(Select(*doc, "id('a')/@id"), "/r/item[1]/@id");
  // An empty node-set is false in a predicate, so the second ref drops out.
  EXPECT_EQ(Select(*doc, "//ref[id(@to)]"), "/r/ref[1]");
  // Two and not three, because 'c' names no declared ID.
  EXPECT_EQ(Eval(*doc, "count(id('a b c'))"), "number:2");
}

TEST(Id, FindsNoneWithoutDeclarations) {
  // No document type, a document type without an internal subset (the
  // default reader keeps none), and a subtree outside any document.
  auto plain = Read("<r><item id='a'/></r>");
  EXPECT_EQ(Select(*plain, "id('a')"), "");
  auto read = Read("<!DOCTYPE r [<!ATTLIST item id ID #IMPLIED>]><r><item id='a'/></r>");
  // Pins down the precondition of the next check: the document type is there and only its subset
  // is empty.
  EXPECT_EQ(read->DocType()->InternalSubset(), "");
  EXPECT_EQ(Select(*read, "id('a')"), "");
  auto doc = IdDocument(kSubset);
  // The element is created by a document that has declarations and an item with ID "a", but it is
  // never appended. The lookup from it must find neither itself nor that item.
  auto detached = doc->CreateElement("item");
  detached->SetAttribute("id", "a");
  EXPECT_EQ(Select(*detached, "id('a')"), "");
}

TEST(Id, UsesTheInternalSubsetTheReaderKeeps) {
  TReaderSettings settings;
  settings.keep_doctype = true;
  auto doc = Read(
      "<!DOCTYPE r [<!ATTLIST item id ID #IMPLIED>]><r><item id='a'/><item id='b'/></r>", settings);
  // Both pointers are followed below, so the test stops here if either is null.
  ASSERT_TRUE(doc && doc->DocType());
  if (doc->DocType()->InternalSubset().empty())
    GTEST_SKIP() << "the reader keeps no internal subset yet";
  // Asks for the second item, so a lookup that just returned the first item would not pass.
  EXPECT_EQ(Select(*doc, "id('b')"), "/r/item[2]");
}

}  // namespace
}  // namespace xmlkit::xpath_test

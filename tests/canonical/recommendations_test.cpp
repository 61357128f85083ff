// The canonical writer against the examples of the W3C recommendations
// (Canonical XML 1.0 section 3, Exclusive XML Canonicalization 1.0 section
// 2.2) and cases of our own for each rule, as one table: a text read with the
// complete profile, written in a canonical form, compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"

namespace xmlkit {
namespace {

using Algorithm = TCanonicalAlgorithm;

// What the complete reader does not yet do for a text, done by hand on the
// tree it read: until it expands entities and supplies attribute defaults,
// the examples that need them get their replacement children and their
// defaulted attributes here. Once it does, such a case needs no step.
using CompleteByHand = void (*)(TXMLDocument& doc);

// One row of the table. The rows are filled by position, so a new field belongs at the end with a
// default value, as by_hand has; anywhere else it would shift the values of every row.
struct CanonicalCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Raw bytes in whatever encoding the text itself declares, not always UTF-8: UTF8FromLatin1Bytes
  // holds the single byte A9 under an ISO-8859-1 declaration and expects C2 A9 back. The rows
  // build it from C literals, which end at the first zero byte, so a UTF-16 text would need
  // another constructor.
  std::string input;
  Algorithm algorithm;
  bool with_comments;
  // Prefixes that the exclusive form treats by the inclusive rules, with "#default" for the
  // default namespace. In ExclusiveInclusivePrefixes, p is declared on a although nothing uses it,
  // q is unused and unlisted and so is left out, and "absent", bound nowhere, adds nothing.
  std::vector<std::string> inclusive_prefixes;
  // Spelt with its prefix, as in "n1:elem2". Only that element's subtree is written, but what it
  // inherits still counts: the inclusive form adds the namespaces in scope and the ancestors'
  // xml:* attributes to its start tag.
  const char* apex;      // the first element of this name, or nullptr for the document
  // The exact bytes, with no line break at the end. A canonical form begins with "<", so a leading
  // "!" cannot be mistaken for output.
  std::string expected;  // or "!" and the message of EXMLWriteError
  // Runs after reading and before the apex is looked up. Rows that leave it out get nullptr, and
  // their tree is written as it was read.
  CompleteByHand by_hand = nullptr;
};

// Returns the first match in the order Descendants() gives, comparing the whole name with its
// prefix: "p:a" does not find an element a bound to the same namespace. The element still belongs
// to the tree, so the document must outlive the pointer.
TDOMElement* FindElement(TDOMNode* root, std::string_view name) {
  for (TDOMNode* node : root->Descendants()) {
    // The type is tested first because other nodes can bear an element's name: the document type
    // of "<!DOCTYPE doc ...>" is called doc too. AsElement() is thus asked of elements only.
    if (node->NodeType() == ELEMENT_NODE && node->NodeName() == name) return node->AsElement();
  }
  // A name that matches nothing is reported as null; WritesExactly asserts on it before using the
  // apex.
  return nullptr;
}

// Gives every reference to the entity name the text as its one child.
void Expand(TXMLDocument& doc, std::string_view name, const char* text) {
  // The references are gathered before any is filled, because filling them adds nodes to the very
  // tree that Descendants() walks.
  std::vector<TDOMNode*> references;
  // A reference node is named after its entity alone, so "&ent1;" in the text is found as "ent1".
  for (TDOMNode* node : doc.Descendants())
    if (node->NodeType() == ENTITY_REFERENCE_NODE && node->NodeName() == name)
      references.push_back(node);
  // Stops a misspelt name, or a tree without such reference nodes, from passing as work done. The
  // assertion returns from Expand only; the test body learns of it through HasFatalFailure().
  ASSERT_FALSE(references.empty()) << name;
  for (TDOMNode* reference : references) {
    // A reference that already has a child keeps it, so a reader that fills it in by itself does
    // not lead to "HelloHello". The text node is created by the same document that receives it.
    if (reference->FirstChild() == nullptr) reference->AppendChild(doc.CreateTextNode(text));
  }
}

// Canonical XML 1.0, section 3.1.
const std::string kPIsAndComments =
    "<?xml version=\"1.0\"?>\n\n<?xml-stylesheet   href=\"doc.xsl\"\n   type=\"text/xsl\"   ?>\n\n"
    "<!DOCTYPE doc SYSTEM \"doc.dtd\">\n\n<doc>Hello, world!<!-- Comment 1 --></doc>\n\n"
    "<?pi-without-data     ?>\n\n<!-- Comment 2 -->\n\n<!-- Comment 3 -->\n";
// Section 3.2: the canonical form is the text itself.
const std::string kWhitespace =
    "<doc>\n   <clean>   </clean>\n   <dirty>   A   B   </dirty>\n   <mixed>\n      A\n"
    "      <clean>   </clean>\n      B\n      <dirty>   A   B   </dirty>\n      C\n"
    "   </mixed>\n</doc>";
// Section 3.3.
const std::string kStartAndEndTags =
    "<!DOCTYPE doc [<!ATTLIST e9 attr CDATA \"default\">]>\n<doc>\n   <e1   />\n   <e2   ></e2>\n"
    "   <e3   name = \"elem3\"   id=\"elem3\"   />\n   <e4   name=\"elem4\"   id=\"elem4\"   "
    "></e4>\n"
    "   <e5 a:attr=\"out\" b:attr=\"sorted\" attr2=\"all\" attr=\"I'm\"\n"
    "      xmlns:b=\"http://www.ietf.org\"\n      xmlns:a=\"http://www.w3.org\"\n"
    "      xmlns=\"http://example.org\"/>\n   <e6 xmlns=\"\" xmlns:a=\"http://www.w3.org\">\n"
    "      <e7 xmlns=\"http://www.ietf.org\">\n"
    "         <e8 xmlns=\"\" xmlns:a=\"http://www.w3.org\">\n"
    "            <e9 xmlns=\"\" xmlns:a=\"http://www.ietf.org\"/>\n         </e8>\n      </e7>\n"
    "   </e6>\n</doc>";
const std::string kStartAndEndTagsCanonical =
    "<doc>\n   <e1></e1>\n   <e2></e2>\n   <e3 id=\"elem3\" name=\"elem3\"></e3>\n"
    "   <e4 id=\"elem4\" name=\"elem4\"></e4>\n"
    "   <e5 xmlns=\"http://example.org\" xmlns:a=\"http://www.w3.org\" "
    "xmlns:b=\"http://www.ietf.org\" attr=\"I'm\" attr2=\"all\" b:attr=\"sorted\" "
    "a:attr=\"out\"></e5>\n   <e6 xmlns:a=\"http://www.w3.org\">\n"
    "      <e7 xmlns=\"http://www.ietf.org\">\n         <e8 xmlns=\"\">\n"
    "            <e9 xmlns:a=\"http://www.ietf.org\" attr=\"default\"></e9>\n         </e8>\n"
    "      </e7>\n   </e6>\n</doc>";
// Section 3.4.
const std::string kCharacters =
    "<!DOCTYPE doc [\n<!ATTLIST normId id ID #IMPLIED>\n"
    "<!ATTLIST normNames attr NMTOKENS #IMPLIED>\n]>\n<doc>\n"
    "   <text>First line&#x0d;&#10;Second line</text>\n   <value>&#x32;</value>\n"
    "   <compute><![CDATA[value>\"0\" && value<\"10\" ?\"valid\":\"error\"]]></compute>\n"
    "   <compute expr='value>\"0\" &amp;&amp; value&lt;\"10\" "
    "?\"valid\":\"error\"'>valid</compute>\n"
    "   <norm attr=' &apos;   &#x20;&#13;&#xa;&#9;   &apos; '/>\n"
    "   <normNames attr='   A   &#x20;&#13;&#xa;&#9;   B   '/>\n"
    "   <normId id=' &apos;   &#x20;&#13;&#xa;&#9;   &apos; '/>\n</doc>";
// Text and attribute values are escaped differently: ">" becomes "&gt;" in text only, a double
// quote becomes "&quot;" in attributes only, and a line feed stays as it is in text but becomes
// "&#xA;" in an attribute. The declared types matter as well. The untyped norm keeps its four
// spaces (three typed, one from "&#x20;"), while the NMTOKENS and ID values are trimmed and their
// runs of spaces shrink to one. Carriage return, line feed and tab from character references are
// not spaces for that rule and survive.
const std::string kCharactersCanonical =
    "<doc>\n   <text>First line&#xD;\nSecond line</text>\n   <value>2</value>\n"
    "   <compute>value&gt;\"0\" &amp;&amp; value&lt;\"10\" ?\"valid\":\"error\"</compute>\n"
    "   <compute expr=\"value>&quot;0&quot; &amp;&amp; value&lt;&quot;10&quot; "
    "?&quot;valid&quot;:&quot;error&quot;\">valid</compute>\n"
    "   <norm attr=\" '    &#xD;&#xA;&#x9;   ' \"></norm>\n"
    "   <normNames attr=\"A &#xD;&#xA;&#x9; B\"></normNames>\n"
    "   <normId id=\"' &#xD;&#xA;&#x9; '\"></normId>\n</doc>";
// Section 3.5; world.txt holds "world", an external entity that a reader
// without external entities never expands: that reference stays by hand.
const std::string kEntities =
    "<!DOCTYPE doc [\n<!ATTLIST doc attrExtEnt ENTITY #IMPLIED>\n<!ENTITY ent1 \"Hello\">\n"
    "<!ENTITY ent2 SYSTEM \"world.txt\">\n<!ENTITY entExt SYSTEM \"earth.gif\" NDATA gif>\n"
    "<!NOTATION gif SYSTEM \"viewgif.exe\">\n]>\n<doc attrExtEnt=\"entExt\">\n"
    "   &ent1;, &ent2;!\n</doc>\n\n<!-- Let world.txt contain \"world\" (excluding the quotes) "
    "-->\n";
// Exclusive XML Canonicalization 1.0, section 2.2: the subtree of n1:elem2
// in two documents.
const std::string kExclusive1 =
    "<n0:local xmlns:n0=\"foo:bar\" xmlns:n3=\"ftp://example.org\">\n"
    "   <n1:elem2 xmlns:n1=\"http://example.net\" xml:lang=\"en\">\n"
    "       <n3:stuff xmlns:n3=\"ftp://example.org\"/>\n   </n1:elem2>\n</n0:local>";
// Unlike the first document, the root binds n1 to another URI, which n1:elem2 overrides, and
// carries xml:lang and xml:space. Inclusively, the subtree takes over n2 and xml:space="retain",
// but keeps its own xml:lang="en" and its own n1.
const std::string kExclusive2 =
    "<n2:pdu xmlns:n1=\"http://example.com\" xmlns:n2=\"http://foo.example\" xml:lang=\"fr\" "
    "xml:space=\"retain\">\n   <n1:elem2 xmlns:n1=\"http://example.net\" xml:lang=\"en\">\n"
    "       <n3:stuff xmlns:n3=\"ftp://example.org\"/>\n   </n1:elem2>\n</n2:pdu>";
// One result for both documents: nothing of the surroundings gets into the exclusive form. n3 is
// declared on n3:stuff, where it is first used, even though the root of the first document
// declares it already; the inclusive form of that document moves it up to n1:elem2.
const std::string kExclusiveCanonical =
    "<n1:elem2 xmlns:n1=\"http://example.net\" xml:lang=\"en\">\n"
    "       <n3:stuff xmlns:n3=\"ftp://example.org\"></n3:stuff>\n   </n1:elem2>";

// Must stay below the string constants it copies: objects in one source file are initialised from
// top to bottom, and a row would otherwise copy a string not yet built. The kW3CTestCanonical rows
// follow other rules than the rest: declarations and attributes are sorted together by name (b:y,
// xmlns, xmlns:b, z), top-level nodes get no line breaks, and comments are dropped even with
// with_comments set. Notations are sorted by name, and of two called a the first declaration
// counts.
const CanonicalCase kCases[] = {
    // Canonical XML 1.0, section 3.
    {"PIsAndComments",
     kPIsAndComments,
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<?xml-stylesheet href=\"doc.xsl\"\n   type=\"text/xsl\"   ?>\n<doc>Hello, world!</doc>\n"
     "<?pi-without-data?>"},
    {"PIsAndCommentsWithComments",
     kPIsAndComments,
     Algorithm::kC14N10,
     true,
     {},
     nullptr,
     "<?xml-stylesheet href=\"doc.xsl\"\n   type=\"text/xsl\"   ?>\n"
     "<doc>Hello, world!<!-- Comment 1 --></doc>\n<?pi-without-data?>\n<!-- Comment 2 -->\n"
     "<!-- Comment 3 -->"},
    {"Whitespace", kWhitespace, Algorithm::kC14N10, false, {}, nullptr, kWhitespace},
    // Needs attribute defaults: e9's attr comes from the document type.
    {"StartAndEndTags",
     kStartAndEndTags,
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     kStartAndEndTagsCanonical,
     [](TXMLDocument& doc) {
       TDOMElement* e9 = FindElement(&doc, "e9");
       // Sets the value only where the reader has left it out, so the row expects the same bytes
       // whether or not the default came from the reader.
       if (!e9->HasAttribute("attr")) e9->SetAttribute("attr", "default");
     }},
    {"Characters", kCharacters, Algorithm::kC14N10, false, {}, nullptr, kCharactersCanonical},
    // Needs entity expansion.
    {"Entities",
     kEntities,
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<doc attrExtEnt=\"entExt\">\n   Hello, world!\n</doc>",
     [](TXMLDocument& doc) {
       // The input reads "&ent1;, &ent2;!", so the comma and the exclamation mark come from the
       // document, and only the two words are supplied here.
       Expand(doc, "ent1", "Hello");
       Expand(doc, "ent2", "world");
     }},
    {"UTF8",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<doc>&#169;</doc>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<doc>\xC2\xA9</doc>"},
    {"UTF8FromLatin1Bytes",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<doc>\xA9</doc>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<doc>\xC2\xA9</doc>"},
    // Exclusive XML Canonicalization 1.0, section 2.2, with Canonical XML
    // 1.0 of the same subtrees: it declares every namespace in scope and
    // inherits the xml:* attributes of the ancestors.
    {"ExclusiveExample1Inclusive",
     kExclusive1,
     Algorithm::kC14N10,
     false,
     {},
     "n1:elem2",
     "<n1:elem2 xmlns:n0=\"foo:bar\" xmlns:n1=\"http://example.net\" "
     "xmlns:n3=\"ftp://example.org\" xml:lang=\"en\">\n       <n3:stuff></n3:stuff>\n"
     "   </n1:elem2>"},
    {"ExclusiveExample2Inclusive",
     kExclusive2,
     Algorithm::kC14N10,
     false,
     {},
     "n1:elem2",
     "<n1:elem2 xmlns:n1=\"http://example.net\" xmlns:n2=\"http://foo.example\" "
     "xml:lang=\"en\" xml:space=\"retain\">\n"
     "       <n3:stuff xmlns:n3=\"ftp://example.org\"></n3:stuff>\n   </n1:elem2>"},
    {"ExclusiveExample1",
     kExclusive1,
     Algorithm::kExclusiveC14N10,
     false,
     {},
     "n1:elem2",
     kExclusiveCanonical},
    {"ExclusiveExample2",
     kExclusive2,
     Algorithm::kExclusiveC14N10,
     false,
     {},
     "n1:elem2",
     kExclusiveCanonical},

    // Namespaces: xmlns="" exactly where the output's default would be wrong.
    {"EmptyDefaultOnlyWhereNeeded",
     "<a xmlns=\"u:x\"><b xmlns=\"\"><c xmlns=\"\"/></b></a>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<a xmlns=\"u:x\"><b xmlns=\"\"><c></c></b></a>"},
    {"EmptyDefaultAtTheTopDropped",
     "<a xmlns=\"\"><b/></a>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<a><b></b></a>"},
    {"RedeclarationDropped",
     "<a xmlns:p=\"u:p\"><p:b xmlns:p=\"u:p\"><c xmlns:p=\"u:q\"/></p:b></a>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<a xmlns:p=\"u:p\"><p:b><c xmlns:p=\"u:q\"></c></p:b></a>"},
    {"XmlPrefixNeverDeclared",
     "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"en\"/>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<a xml:lang=\"en\"></a>"},
    // Attributes by namespace URI, then local name; none in a namespace first.
    {"AttributesByNamespaceNotPrefix",
     "<a xmlns:z=\"u:a\" xmlns:b=\"u:b\" b:x=\"1\" z:y=\"2\" c=\"3\" z:a=\"4\"/>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<a xmlns:b=\"u:b\" xmlns:z=\"u:a\" c=\"3\" z:a=\"4\" z:y=\"2\" b:x=\"1\"></a>"},
    {"Escapes",
     "<a b=\"&#9;&#10;&#13;&quot;&lt;>&amp;'\">&#13;&lt;&gt;&amp;\"'<![CDATA[<&]]></a>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<a b=\"&#x9;&#xA;&#xD;&quot;&lt;>&amp;'\">&#xD;&lt;&gt;&amp;\"'&lt;&amp;</a>"},
    {"CommentsInsideWithComments",
     "<!--a--><x><!--b--><?p d?></x><!--c-->",
     Algorithm::kC14N10,
     true,
     {},
     nullptr,
     "<!--a-->\n<x><!--b--><?p d?></x>\n<!--c-->"},
    {"LineEndsAsLF",
     "<a b=\"1\r\n2\">x\r\ny\rz</a>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "<a b=\"1 2\">x\ny\nz</a>"},
    {"XmlAttributesOfAncestorsInherited",
     "<a xml:lang=\"en\" xml:space=\"preserve\" z=\"1\"><b xml:lang=\"fr\"><c/></b></a>",
     Algorithm::kC14N10,
     false,
     {},
     "b",
     "<b xml:lang=\"fr\" xml:space=\"preserve\"><c></c></b>"},
    {"ApexDeclaresTheDefaultInScope",
     "<a xmlns=\"u:d\" xmlns:p=\"u:p\"><b/></a>",
     Algorithm::kC14N10,
     false,
     {},
     "b",
     "<b xmlns=\"u:d\" xmlns:p=\"u:p\"></b>"},

    // Exclusive: only what an element visibly uses, declared where first used.
    {"ExclusiveVisiblyUsed",
     "<a xmlns:p=\"u:p\" xmlns:q=\"u:q\" xmlns:r=\"u:r\"><p:b q:x=\"1\"><p:c/></p:b><d/></a>",
     Algorithm::kExclusiveC14N10,
     false,
     {},
     nullptr,
     "<a><p:b xmlns:p=\"u:p\" xmlns:q=\"u:q\" q:x=\"1\"><p:c></p:c></p:b><d></d></a>"},
    {"ExclusiveSiblingsEachDeclare",
     "<a xmlns:p=\"u:p\"><p:b/><p:c/></a>",
     Algorithm::kExclusiveC14N10,
     false,
     {},
     nullptr,
     "<a><p:b xmlns:p=\"u:p\"></p:b><p:c xmlns:p=\"u:p\"></p:c></a>"},
    {"ExclusiveDefault",
     "<x><a xmlns=\"u:d\"><b xmlns=\"\"/><c/></a><e/></x>",
     Algorithm::kExclusiveC14N10,
     false,
     {},
     nullptr,
     "<x><a xmlns=\"u:d\"><b xmlns=\"\"></b><c></c></a><e></e></x>"},
    {"ExclusiveUnprefixedAttributeUsesNoDefault",
     "<p:a xmlns:p=\"u:p\" xmlns=\"u:d\" x=\"1\"/>",
     Algorithm::kExclusiveC14N10,
     false,
     {},
     nullptr,
     "<p:a xmlns:p=\"u:p\" x=\"1\"></p:a>"},
    {"ExclusiveInclusivePrefixes",
     "<a xmlns:p=\"u:p\" xmlns=\"u:d\" xmlns:q=\"u:q\"><b/></a>",
     Algorithm::kExclusiveC14N10,
     false,
     {"p", "#default", "absent"},
     nullptr,
     "<a xmlns=\"u:d\" xmlns:p=\"u:p\"><b></b></a>"},
    {"ExclusiveApexDeclaresWhatItUses",
     "<r xmlns:p=\"u:p\" xml:lang=\"en\"><p:a><p:b/></p:a></r>",
     Algorithm::kExclusiveC14N10,
     false,
     {},
     "p:a",
     "<p:a xmlns:p=\"u:p\"><p:b></p:b></p:a>"},
    {"ExclusiveWithComments",
     "<a><!--c--></a>",
     Algorithm::kExclusiveC14N10,
     true,
     {},
     nullptr,
     "<a><!--c--></a>"},

    // The conformance suite's form.
    {"SuiteEscapesAndAttributesByName",
     "<a z=\"&#9;&#10;&#13;\" b:y=\"&quot;>\" xmlns:b=\"u:b\" xmlns=\"u:d\">&#9;\"&gt;&#13;\n</a>",
     Algorithm::kW3CTestCanonical,
     false,
     {},
     nullptr,
     "<a b:y=\"&quot;&gt;\" xmlns=\"u:d\" xmlns:b=\"u:b\" z=\"&#9;&#10;&#13;\">&#9;&quot;&gt;&#13;"
     "&#10;</a>"},
    {"SuiteTopLevelWithoutBreaksNorComments",
     "<?a?><!--c--><x><?b  d?><!--c--></x><?e?>",
     Algorithm::kW3CTestCanonical,
     true,
     {},
     nullptr,
     "<?a ?><x><?b d?></x><?e ?>"},
    {"SuiteNotations",
     "<!DOCTYPE d [<!-- <!NOTATION no SYSTEM 'x'> --><!ENTITY e '<!NOTATION no2 SYSTEM \"y\">'>"
     "<?pi in subset?><!NOTATION z SYSTEM 's z'><!NOTATION a PUBLIC '  p \n q '>"
     "<!NOTATION m PUBLIC \"p\" 'sys'><!NOTATION a SYSTEM 'second'>]><?after doctype?><d/>",
     Algorithm::kW3CTestCanonical,
     false,
     {},
     nullptr,
     "<?pi in subset?><!DOCTYPE d [\n<!NOTATION a PUBLIC 'p q'>\n<!NOTATION m PUBLIC 'p' 'sys'>\n"
     "<!NOTATION z SYSTEM 's z'>\n]>\n<?after doctype?><d></d>"},
    {"SuiteNoNotationsNoDoctype",
     "<!DOCTYPE d [<!ELEMENT d EMPTY>]><d/>",
     Algorithm::kW3CTestCanonical,
     false,
     {},
     nullptr,
     "<d></d>"},

    // What has no canonical form.
    {"RelativeDefaultNamespace",
     "<a xmlns=\"foo\"/>",
     Algorithm::kC14N10,
     false,
     {},
     nullptr,
     "!Relative namespace URI \"foo\""},
    {"RelativePrefixedNamespace",
     "<a xmlns:p=\"../p\"><b/></a>",
     Algorithm::kExclusiveC14N10,
     false,
     {},
     nullptr,
     "!Relative namespace URI \"../p\""},
    {"RelativeNamespaceOfAnAncestor",
     "<r xmlns:p=\"p\"><a/></r>",
     Algorithm::kC14N10,
     false,
     {},
     "a",
     "!Relative namespace URI \"p\""},
};

// Holds no state and only names the parameter type. Each case reads a tree of its own, so changes
// made by by_hand cannot reach another case.
class Canonical : public ::testing::TestWithParam<CanonicalCase> {};

// Takes one row through reading, changes by hand, choice of the apex and writing. A refusal is
// turned into text, so that forms and refusals go through the same comparison.
TEST_P(Canonical, WritesExactly) {
  const CanonicalCase& c = GetParam();
  // Owns the tree that apex points into, so it has to live until the writing is done. Nothing here
  // catches EXMLReadError: an input that cannot be read fails its case.
  std::unique_ptr<TXMLDocument> doc =
      ReadDocumentMemory(c.input, "case.xml", TReaderSettings::Complete());
  ASSERT_NE(doc, nullptr);
  if (c.by_hand) c.by_hand(*doc);
  // A fatal assertion inside Expand leaves only Expand. Without this check the test would go on to
  // write a tree that lacks its replacement text, and a second, misleading failure would follow.
  if (HasFatalFailure()) return;
  TCanonicalSettings settings;
  settings.algorithm = c.algorithm;
  settings.with_comments = c.with_comments;
  settings.inclusive_prefixes = c.inclusive_prefixes;
  // The document node stands for the whole text, with the comments and processing instructions
  // outside the root element; an element apex leaves those out.
  const TDOMNode* apex = doc.get();
  if (c.apex) apex = FindElement(doc.get(), c.apex);
  ASSERT_NE(apex, nullptr);
  std::string made;
  try {
    made = WriteCanonicalToString(*apex, settings);
  } catch (const EXMLWriteError& e) {
    // Puts the message itself under test: <a xmlns="foo"/> has to give exactly !Relative namespace
    // URI "foo". Where a row expects output, the message shows up in the reported difference.
    made = "!" + e.Message();
  }
  EXPECT_EQ(made, c.expected);
  // Canonical once, canonical again: the form read back writes the same bytes.
  if (c.expected[0] != '!' && c.algorithm != Algorithm::kW3CTestCanonical && !c.apex) {
    // Reads what was made, not what was expected. It catches characters that would not survive a
    // second reading: a carriage return written bare would come back as a line feed, while "&#xD;"
    // comes back as itself. The document type is gone by now, so defaults and replacement text
    // must already stand in the output, and by_hand is not needed again.
    std::unique_ptr<TXMLDocument> again =
        ReadDocumentMemory(made, "again.xml", TReaderSettings::Complete());
    ASSERT_NE(again, nullptr);
    // Uses the settings of the first writing; without with_comments there are no comments left to
    // drop, and with it they must all appear again.
    EXPECT_EQ(WriteCanonicalToString(*again, settings), made);
  }
}

// Names each test after its row, as in Cases/Canonical.WritesExactly/Whitespace; by default
// GoogleTest would number them, and inserting a row would rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, Canonical, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xmlkit

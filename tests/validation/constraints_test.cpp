// Each validity constraint of XML 1.0, valid and broken, with the exact
// errors: declarations through the model's calls, content through the
// validator's events, as the reader gives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validation/validity.h"
#include "validation_support.h"

namespace xmlkit_validation {
namespace {

// One row of the table below: a document and the exact errors it must give. Rows are filled by
// position in nested braces, so the order of these members, and of those inside the document, is
// fixed by the table; swapping two of them would change what the rows mean or stop them compiling.
struct TCase {
  // Becomes the last part of the test's name, so googletest needs it to be unique in the table,
  // not empty, and made of letters, digits and underscores; a space or a hyphen is refused when
  // the tests are registered.
  const char* name;
  // Filled in the order document type name, internal declarations, external declarations,
  // standalone flag, content. A null name stands for a document with no document type. The split
  // between internal and external matters only to some rules: in StandaloneExternalDefault the
  // flag is true and the attributes are declared externally, a is given, c has no default, and so
  // only the default of b is an error.
  TDocument document;
  // The full texts in the order they are reported, empty for a valid document. Order counts:
  // ChildrenUndeclaredChild expects the complaint about the place of x before the one that x is
  // undeclared. References to IDs that no element has come last, because an ID may still be
  // defined further on in the document.
  std::vector<std::string> errors;
};

// A few declarations most cases share.
#define DOC_EMPTY "<!ELEMENT doc EMPTY>"
// A macro rather than a constant, because rows paste it to further literals, as in SECTIONS
// "<!ELEMENT para EMPTY>", and only literals join that way. The title is required and sections may
// be left out, so a doc with only white space is incomplete. The errors quote this model as
// (title, section*), so a change here must be made in those texts too.
#define SECTIONS "<!ELEMENT doc (title, section*)><!ELEMENT title EMPTY><!ELEMENT section EMPTY>"

// Rows often repeat a mistake to fix how many times it is reported. In ChildrenWrongChild the
// title matches, the first para is refused, and the second adds nothing: content that has gone
// wrong is reported once for its parent. In DefaultEntityUsedOnce the outer doc gives e='parsed',
// which is one error; the two inner ones leave e out and use the default, which is checked on its
// first use only, so the total is two errors and not three.
const TCase kCases[] = {
    // ---- Root Element Type (2.8)
    {"RootMatches", {"doc", DOC_EMPTY, "", false, "<doc/>"}, {}},
    {"RootDiffers",
     {"doc", DOC_EMPTY "<!ELEMENT other EMPTY>", "", false, "<other/>"},
     {"Root element \"other\" does not match the document type name \"doc\""}},
    {"NoDocumentType",
     {nullptr, "", "", false, "<doc a='1'><x/></doc>"},
     {"No document type declaration"}},

    // ---- Element Valid (3): EMPTY
    {"EmptyWithEndTag", {"doc", DOC_EMPTY, "", false, "<doc></doc>"}, {}},
    {"EmptyWithChild",
     {"doc", DOC_EMPTY "<!ELEMENT a EMPTY>", "", false, "<doc><a/><a/></doc>"},
     {"Element \"a\" not allowed here; expected EMPTY"}},
    {"EmptyWithWhiteSpace",
     {"doc", DOC_EMPTY, "", false, "<doc> </doc>"},
     {"White space not allowed here; expected EMPTY"}},
    {"EmptyWithPredefinedEntity",
     {"doc", DOC_EMPTY, "", false, "<doc>&amp;</doc>"},
     {"Character data not allowed here; expected EMPTY"}},
    {"EmptyWithCharacterReference",
     {"doc", DOC_EMPTY, "", false, "<doc>&#32;</doc>"},
     {"Character data not allowed here; expected EMPTY"}},
    {"EmptyWithComment",
     {"doc", DOC_EMPTY, "", false, "<doc><!-- c --></doc>"},
     {"Comment not allowed here; expected EMPTY"}},
    {"EmptyWithInstruction",
     {"doc", DOC_EMPTY, "", false, "<doc><?pi?></doc>"},
     {"Processing instruction not allowed here; expected EMPTY"}},
    {"EmptyWithEntityReference",
     {"doc", DOC_EMPTY "<!ENTITY nothing ''>", "", false, "<doc>&nothing;</doc>"},
     {"Entity reference not allowed here; expected EMPTY"}},

    // ---- Element Valid: children
    {"ChildrenInOrder",
     {"doc", SECTIONS, "", false,
      "<doc>\n <!-- c --> <?pi x?>\t<title/> <section/><section/>\n</doc>"},
     {}},
    {"ChildrenWrongChild",
     {"doc", SECTIONS "<!ELEMENT para EMPTY>", "", false, "<doc><title/><para/><para/></doc>"},
     {"Element \"para\" not allowed here; expected (title, section*)"}},
    {"ChildrenEndTooSoon",
     {"doc", SECTIONS, "", false, "<doc>\n</doc>"},
     {"Content of element \"doc\" incomplete; expected (title, section*)"}},
    {"ChildrenCharacterData",
     {"doc", SECTIONS, "", false, "<doc><title/>text</doc>"},
     {"Character data not allowed here; expected (title, section*)"}},
    {"ChildrenWhiteSpaceCData",
     {"doc", SECTIONS, "", false, "<doc><title/><![CDATA[ ]]></doc>"},
     {"Character data not allowed here; expected (title, section*)"}},
    {"ChildrenWhiteSpaceReference",
     {"doc", SECTIONS, "", false, "<doc><title/>&#32;</doc>"},
     {"Character data not allowed here; expected (title, section*)"}},
    {"ChildrenUndeclaredChild",
     {"doc", SECTIONS, "", false, "<doc><x/><title/></doc>"},
     {"Element \"x\" not allowed here; expected (title, section*)", "Undeclared element \"x\""}},
    {"ChildrenEntityReference",
     {"doc", SECTIONS "<!ENTITY t '<title/>'>", "", false, "<doc>&t;<title/></doc>"},
     {}},

    // ---- Element Valid: mixed and ANY
    {"MixedAllowed",
     {"doc", "<!ELEMENT doc (#PCDATA | a)*><!ELEMENT a EMPTY>", "", false,
      "<doc>x<a/><![CDATA[y]]>&#32;<!--c--><a/></doc>"},
     {}},
    {"MixedNameNotListed",
     {"doc", "<!ELEMENT doc (#PCDATA | a)*><!ELEMENT a EMPTY><!ELEMENT b EMPTY>", "", false,
      "<doc>x<a/><b/><b/></doc>"},
     {"Element \"b\" not allowed here; expected (#PCDATA | a)*"}},
    {"TextOnlyWithChild",
     {"doc", "<!ELEMENT doc (#PCDATA)><!ELEMENT a EMPTY>", "", false, "<doc>x<a/></doc>"},
     {"Element \"a\" not allowed here; expected (#PCDATA)"}},
    {"AnyWithDeclaredChildren",
     {"doc", "<!ELEMENT doc ANY><!ELEMENT a ANY>", "", false, "<doc>x<a><doc/></a></doc>"},
     {}},
    {"AnyWithUndeclaredChild",
     {"doc", "<!ELEMENT doc ANY>", "", false, "<doc><x><y/></x></doc>"},
     {"Undeclared element \"x\"", "Undeclared element \"y\""}},

    // ---- Attribute Value Type (3.1), and xml:space and xml:lang like any other
    {"AttributeUndeclared",
     {"doc", DOC_EMPTY, "", false, "<doc xml:space='preserve' a='1'/>"},
     {"Undeclared attribute \"xml:space\" of element \"doc\"",
      "Undeclared attribute \"a\" of element \"doc\""}},
    {"AttributeOfUndeclaredElement",
     {"doc", "<!ELEMENT doc ANY>", "", false, "<doc><x a='1'/></doc>"},
     {"Undeclared element \"x\"", "Undeclared attribute \"a\" of element \"x\""}},

    // ---- ID, One ID per Element Type, ID Attribute Default (3.3.1)
    {"IDs",
     {"doc",
      "<!ELEMENT doc ANY><!ATTLIST doc id ID #IMPLIED ref IDREF #IMPLIED refs IDREFS #IMPLIED>", "",
      false, "<doc id='a' ref='b'><doc id='b' refs=' a  b '/><doc id='\xC3\xA9'/></doc>"},
     {}},
    {"IDNotAName",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc id ID #IMPLIED>", "", false, "<doc id='1x'/>"},
     {"Attribute \"id\" of element \"doc\": value \"1x\" is not a name"}},
    {"IDTwice",
     {"doc", "<!ELEMENT doc ANY><!ATTLIST doc id ID #IMPLIED>", "", false,
      "<doc id='x'><doc id='x'/></doc>"},
     {"Attribute \"id\" of element \"doc\": ID \"x\" already defined"}},
    {"SecondIDAttribute",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc first ID #IMPLIED second ID #IMPLIED>", "", false,
      "<doc/>"},
     {"Attribute \"second\" of element \"doc\": a second ID attribute of the element type "
      "(\"first\" is one)"}},
    {"IDWithDefault",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc id ID 'x'><!ATTLIST doc id2 ID #FIXED 'y'>", "",
      false, "<doc/>"},
     {"Attribute \"id\" of element \"doc\": an ID attribute must be #IMPLIED or #REQUIRED",
      "Attribute \"id2\" of element \"doc\": a second ID attribute of the element type (\"id\" is "
      "one)",
      "Attribute \"id2\" of element \"doc\": an ID attribute must be #IMPLIED or #REQUIRED"}},

    // ---- IDREF (3.3.1): names, and each one an ID of the document, checked at the end
    {"IDREFNotAName",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc ref IDREF #IMPLIED>", "", false, "<doc ref='@1'/>"},
     {"Attribute \"ref\" of element \"doc\": value \"@1\" is not a name"}},
    {"IDREFSNotNames",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc refs IDREFS #IMPLIED>", "", false,
      "<doc refs='a #b'/>"},
     {"Attribute \"refs\" of element \"doc\": value \"a #b\" is not a list of names"}},
    {"IDREFSEmpty",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc refs IDREFS #IMPLIED>", "", false,
      "<doc refs=' '/>"},
     {"Attribute \"refs\" of element \"doc\": value \"\" is not a list of names"}},
    {"IDREFNoID",
     {"doc", "<!ELEMENT doc ANY><!ATTLIST doc id ID #IMPLIED refs IDREFS #IMPLIED>", "", false,
      "<doc refs='x y z'><doc id='y'/></doc>"},
     {"Attribute \"refs\" of element \"doc\": no element has the ID \"x\"",
      "Attribute \"refs\" of element \"doc\": no element has the ID \"z\""}},

    // ---- Entity Name (3.3.1)
    {"EntityNames",
     {"doc",
      "<!ELEMENT doc EMPTY><!ATTLIST doc e ENTITY #IMPLIED es ENTITIES #IMPLIED>"
      "<!NOTATION gif SYSTEM 'gif'><!ENTITY pic SYSTEM 'p.gif' NDATA gif>"
      "<!ENTITY pic2 SYSTEM 'q.gif' NDATA gif>",
      "", false, "<doc e='pic' es='pic pic2'/>"},
     {}},
    {"EntityNotUnparsed",
     {"doc",
      "<!ELEMENT doc EMPTY><!ATTLIST doc e ENTITY #IMPLIED es ENTITIES #IMPLIED>"
      "<!ENTITY parsed 'text'><!ENTITY ext SYSTEM 'ext.xml'>",
      "", false, "<doc e='parsed' es='ext nowhere'/>"},
     {"Attribute \"e\" of element \"doc\": no unparsed entity \"parsed\"",
      "Attribute \"es\" of element \"doc\": no unparsed entity \"ext\"",
      "Attribute \"es\" of element \"doc\": no unparsed entity \"nowhere\""}},
    {"EntityNotAName",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc e ENTITY #IMPLIED es ENTITIES #IMPLIED>", "", false,
      "<doc e='a b' es='#a'/>"},
     {"Attribute \"e\" of element \"doc\": value \"a b\" is not a name",
      "Attribute \"es\" of element \"doc\": value \"#a\" is not a list of names"}},

    // ---- Name Token (3.3.1)
    {"NameTokens",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc t NMTOKEN #IMPLIED ts NMTOKENS #IMPLIED>", "",
      false, "<doc t=' 1.5 ' ts='-a .b 7'/>"},
     {}},
    {"NotNameTokens",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc t NMTOKEN #IMPLIED ts NMTOKENS #IMPLIED>", "",
      false, "<doc t='x : y' ts='@lang y'/>"},
     {"Attribute \"t\" of element \"doc\": value \"x : y\" is not a name token",
      "Attribute \"ts\" of element \"doc\": value \"@lang y\" is not a list of name tokens"}},

    // ---- Notation Attributes, One Notation Per Element Type, No Notation on Empty Element
    {"NotationValue",
     {"doc",
      "<!ELEMENT doc (#PCDATA)><!ATTLIST doc n NOTATION (gif | png) #IMPLIED>"
      "<!NOTATION gif SYSTEM 'g'><!NOTATION png SYSTEM 'p'>",
      "", false, "<doc n='png'/><!-- -->"},
     {}},
    {"NotationValueNotListed",
     {"doc",
      "<!ELEMENT doc (#PCDATA)><!ATTLIST doc n NOTATION (gif | png) #IMPLIED>"
      "<!NOTATION gif SYSTEM 'g'><!NOTATION png SYSTEM 'p'><!NOTATION raw SYSTEM 'r'>",
      "", false, "<doc n='raw'/>"},
     {"Attribute \"n\" of element \"doc\": value \"raw\" is not one of NOTATION (gif | png)"}},
    {"NotationNamesUndeclared",
     {"doc",
      "<!ELEMENT doc (#PCDATA)><!ATTLIST doc n NOTATION (gif | raw) #IMPLIED>"
      "<!NOTATION gif SYSTEM 'g'>",
      "", false, "<doc/>"},
     {"Attribute \"n\" of element \"doc\": undeclared notation \"raw\""}},
    {"SecondNotationAttribute",
     {"doc",
      "<!ELEMENT doc (#PCDATA)><!NOTATION gif SYSTEM 'g'>"
      "<!ATTLIST doc n NOTATION (gif) #IMPLIED m NOTATION (gif) #IMPLIED>",
      "", false, "<doc/>"},
     {"Attribute \"m\" of element \"doc\": a second NOTATION attribute of the element type (\"n\" "
      "is one)"}},
    {"NotationOnEmpty",
     {"doc",
      "<!ATTLIST doc n NOTATION (gif) #IMPLIED><!NOTATION gif SYSTEM 'g'><!ELEMENT doc EMPTY>", "",
      false, "<doc/>"},
     {"Attribute \"n\" of element \"doc\": a NOTATION attribute of an element declared EMPTY"}},

    // ---- No Duplicate Tokens, Enumeration (3.3.1)
    {"TokensRepeated",
     {"doc",
      "<!ELEMENT doc (#PCDATA)><!ATTLIST doc at (one|two|two|two) #IMPLIED>"
      "<!NOTATION n SYSTEM 'n'><!ATTLIST doc nt NOTATION (n|n) #IMPLIED>",
      "", false, "<doc at='two'/>"},
     {"Attribute \"at\" of element \"doc\": token \"two\" listed more than once",
      "Attribute \"nt\" of element \"doc\": token \"n\" listed more than once"}},
    {"EnumerationValue",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc at (one|two) #IMPLIED>", "", false,
      "<doc at='ONE'/>"},
     {"Attribute \"at\" of element \"doc\": value \"ONE\" is not one of (one | two)"}},

    // ---- Required Attribute, Attribute Default Value Syntactically Correct,
    // Fixed Attribute Default (3.3.2)
    {"RequiredGiven",
     {"doc", "<!ELEMENT doc EMPTY><!ATTLIST doc a CDATA #REQUIRED>", "", false, "<doc a=''/>"},
     {}},
    {"RequiredMissing",
     {"doc", "<!ELEMENT doc ANY><!ATTLIST doc a CDATA #REQUIRED b CDATA #REQUIRED>", "", false,
      "<doc b='1'><doc a='1'/></doc>"},
     {"Required attribute \"a\" of element \"doc\" missing",
      "Required attribute \"b\" of element \"doc\" missing"}},
    {"DefaultsOfTheirTypes",
     {"doc",
      "<!ELEMENT doc (#PCDATA)><!NOTATION n SYSTEM 'n'>"
      "<!ATTLIST doc r IDREF ' x ' rs IDREFS 'x y' e ENTITY 'pic' t NMTOKEN ' t ' "
      "ts NMTOKENS 'a b' en (a|b) 'b' no NOTATION (n) 'n' f CDATA #FIXED ' v '>"
      "<!ENTITY pic SYSTEM 'p' NDATA n>",
      "", false, "<doc f=' v '/>"},
     {"Attribute \"r\" of element \"doc\": no element has the ID \"x\"",
      "Attribute \"rs\" of element \"doc\": no element has the ID \"x\"",
      "Attribute \"rs\" of element \"doc\": no element has the ID \"y\""}},
    {"DefaultsBadSyntax",
     {"doc",
      "<!ELEMENT doc (#PCDATA)><!NOTATION n SYSTEM 'n'>"
      "<!ATTLIST doc r IDREF '1' rs IDREFS 'a 1' e ENTITY 'a b' es ENTITIES '' t NMTOKEN '@#$' "
      "ts NMTOKENS 'a @' en (a|b) 'c' no NOTATION (n) 'm'>",
      "", false, "<doc/>"},
     {"Attribute \"r\" of element \"doc\": default value \"1\" is not a name",
      "Attribute \"rs\" of element \"doc\": default value \"a 1\" is not a list of names",
      "Attribute \"e\" of element \"doc\": default value \"a b\" is not a name",
      "Attribute \"es\" of element \"doc\": default value \"\" is not a list of names",
      "Attribute \"t\" of element \"doc\": default value \"@#$\" is not a name token",
      "Attribute \"ts\" of element \"doc\": default value \"a @\" is not a list of name tokens",
      "Attribute \"en\" of element \"doc\": default value \"c\" is not one of (a | b)",
      "Attribute \"no\" of element \"doc\": default value \"m\" is not one of NOTATION (n)"}},
    {"DefaultEntityUsedOnce",
     {"doc", "<!ELEMENT doc ANY><!ATTLIST doc e ENTITY 'parsed'><!ENTITY parsed 'x'>", "", false,
      "<doc e='parsed'><doc/><doc/></doc>"},
     {"Attribute \"e\" of element \"doc\": no unparsed entity \"parsed\"",
      "Attribute \"e\" of element \"doc\": no unparsed entity \"parsed\""}},
    {"FixedValue",
     {"doc", "<!ELEMENT doc ANY><!ATTLIST doc a CDATA #FIXED 'v' t NMTOKEN #FIXED 'v'>", "", false,
      "<doc a='v' t=' v '><doc a='w' t='w'/></doc>"},
     {"Attribute \"a\" of element \"doc\": value \"w\" is not the #FIXED value \"v\"",
      "Attribute \"t\" of element \"doc\": value \"w\" is not the #FIXED value \"v\""}},
    {"FirstAttributeDefinitionCounts",
     {"doc",
      "<!ELEMENT doc EMPTY><!ATTLIST doc a CDATA #IMPLIED><!ATTLIST doc a ID 'x' a NMTOKEN '@'>",
      "", false, "<doc a='1 2'/>"},
     {}},
    {"XMLSpaceDeclared",
     {"doc",
      "<!ELEMENT doc ANY><!ELEMENT p ANY><!ELEMENT q ANY><!ATTLIST doc xml:space "
      "(default|preserve) "
      "'preserve'><!ATTLIST p xml:space (preserve) #IMPLIED><!ATTLIST q xml:space CDATA #IMPLIED>",
      "", false, "<doc/>"},
     {"Attribute \"xml:space\" of element \"q\": must be declared as (default | preserve), "
      "(default) or (preserve)"}},

    // ---- Standalone Document Declaration (2.9)
    {"StandaloneInternalOnly",
     {"doc", SECTIONS "<!ATTLIST doc a NMTOKEN 'x'><!ENTITY e ''>", "", true,
      "<doc b=' b '> <title/>&e; </doc>"},
     {"Undeclared attribute \"b\" of element \"doc\""}},
    {"StandaloneExternalDefault",
     {"doc", DOC_EMPTY, "<!ATTLIST doc a CDATA 'x' b CDATA #FIXED 'y' c CDATA #IMPLIED>", true,
      "<doc a='x'/>"},
     {"Attribute \"b\" of element \"doc\": default of an external declaration used in a "
      "standalone document"}},
    {"StandaloneExternalNormalisation",
     {"doc", DOC_EMPTY, "<!ATTLIST doc a NMTOKENS #IMPLIED b NMTOKEN #IMPLIED c CDATA #IMPLIED>",
      true, "<doc a=' x  y' b='z' c=' x '/>"},
     {"Attribute \"a\" of element \"doc\": value normalised by an external declaration in a "
      "standalone document"}},
    {"StandaloneExternalElementContent",
     {"doc", "<!ELEMENT title EMPTY><!ELEMENT section EMPTY>", "<!ELEMENT doc (title, section*)>",
      true, "<doc> <title/>\n<section/> </doc>"},
     {"White space in element content of \"doc\", declared externally, in a standalone document"}},
    {"StandaloneExternalEntity",
     {"doc", "<!ELEMENT doc ANY>", "<!ENTITY e 'x'>", true, "<doc>&e;</doc>"},
     {"Entity \"e\" declared externally, referred to in a standalone document"}},
    {"NotStandaloneExternal",
     {"doc", "<!ELEMENT title EMPTY><!ELEMENT section EMPTY><!ENTITY e ''>",
      "<!ELEMENT doc (title, section*)><!ATTLIST doc a NMTOKENS 'x'>", false,
      "<doc a=' x  y'> <title/>&e; </doc>"},
     {}},

    // ---- Entity Declared (4.1)
    {"EntityUndeclared",
     {"doc", "<!ELEMENT doc ANY><!ENTITY e ''>", "", false, "<doc>&e;&f;&lt;</doc>"},
     {"Undeclared entity \"f\""}},

    // ---- declarations: Unique Element Type Declaration, No Duplicate Types,
    // Notation Declared, Unique Notation Name, deterministic models
    {"ElementDeclaredTwice",
     {"doc", "<!ELEMENT doc ANY><!ELEMENT doc EMPTY>", "", false, "<doc>x</doc>"},
     {"Element \"doc\" declared more than once"}},
    {"MixedRepeats",
     {"doc", "<!ELEMENT doc (#PCDATA | a | b | a | a)*><!ELEMENT a EMPTY><!ELEMENT b EMPTY>", "",
      false, "<doc><a/><b/></doc>"},
     {"Mixed content of element \"doc\" names \"a\" more than once"}},
    {"UnparsedEntityNotation",
     {"doc",
      "<!ELEMENT doc EMPTY><!NOTATION gif SYSTEM 'g'><!ENTITY a SYSTEM 'a' NDATA gif>"
      "<!ENTITY b SYSTEM 'b' NDATA jpeg>",
      "", false, "<doc/>"},
     {"Entity \"b\": undeclared notation \"jpeg\""}},
    {"NotationDeclaredTwice",
     {"doc", "<!ELEMENT doc EMPTY><!NOTATION n SYSTEM 'a'><!NOTATION n SYSTEM 'b'>", "", false,
      "<doc/>"},
     {"Notation \"n\" declared more than once"}},
    {"ModelNotDeterministic",
     {"doc", "<!ELEMENT doc ((b, c) | (b, d))><!ELEMENT unused (a?, a)>", "", false, "<doc/>"},
     {"Content model of element \"doc\" not deterministic: \"b\" matches more than one particle",
      "Content model of element \"unused\" not deterministic: \"a\" matches more than one "
      "particle"}},
};

// Holds no state of its own; it only carries the row to the test body. Whatever a case needs must
// therefore be in its row.
class Constraints : public ::testing::TestWithParam<TCase> {};

// The body runs once for each row, as a test of its own, so one broken constraint fails under its
// own name and the other rows still run. The row's document goes through Errors, with no places
// asked for; where errors are placed is checked separately, on a single document.
TEST_P(Constraints, GiveTheirErrors) {
  const TCase& c = GetParam();
  // Both lists go through the same joining and are compared as one text, so a failure prints them
  // whole, side by side, instead of stopping at the first difference. The content is added because
  // the printed errors alone do not show which markup led to them.
  EXPECT_EQ(Joined(Errors(c.document)), Joined(c.errors)) << c.document.content;
}

// Without this the parameterised test has no rows to run on. The prefix, the fixture, the test and
// the row make up the full name, for example Validity/Constraints.GiveTheirErrors/IDTwice, which
// can be given to the test filter to run one case.
INSTANTIATE_TEST_SUITE_P(Validity, Constraints, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                           // Without a name from the row googletest would number the cases, and a
                           // row put in the middle would rename each one after it.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace xmlkit_validation

namespace xmlkit_validation {
namespace {

// Each error is placed where the reader placed the item it is about: a start
// tag, an attribute, an end tag, a text, a declaration; those found at the
// end at the attribute that holds the reference.
TEST(Places, OfTheErrors) {
  // Only the internal declarations and the content are set; the other members keep their defaults.
  // No error about the root element or a lacking document type is expected below, so the test
  // relies on the default document type name fitting the root doc.
  TDocument document;
  // Each part is here for one of the expected errors: the second declaration of b is the
  // duplicate, (a, b) makes the end of doc too early, EMPTY refuses the text in a, NMTOKEN refuses
  // a value with a space, and IDREF needs an ID that no element has. The declarations follow each
  // other with no gaps, so the offset of the second b is 21 + 18 + 18 = 57.
  document.internal =
      "<!ELEMENT doc (a, b)><!ELEMENT a EMPTY><!ELEMENT b EMPTY><!ELEMENT b ANY>"
      "<!ATTLIST a ref IDREF #IMPLIED n NMTOKEN #IMPLIED>";
  // Kept in a variable both to be searched for offsets and because the pointer from c_str() is
  // valid only while this string lives unchanged. The offsets in it are 8 for n, 16 for ref, 30
  // for the text and 38 for the end tag of doc.
  const std::string content = "<doc><a n='x y' ref='nowhere'>text</a></doc>";
  document.content = content.c_str();
  // Filled by Errors alongside the list it returns: the place at an index belongs to the error at
  // the same index.
  std::vector<TWhere> wheres;
  const std::vector<std::string> errors = Errors(document, &wheres);
  // A std::string for the sake of find. An offset in the declarations is used as the place just as
  // it is, while an offset in the content has kContent added, so the two must not be mixed up.
  const std::string dtd = document.internal;
  // Listed in the order of report, which is not the order of the places. The ref attribute stands
  // at 16, before the text at 30, yet its error is last because it can be decided only when the
  // document has ended. The duplicate is searched for with its ANY, since "<!ELEMENT b" alone
  // would find the first, correct declaration at 39. If the markup is changed so that a search
  // text no longer occurs, find gives npos and the place comparison fails.
  const std::vector<std::pair<std::string, TWhere>> expected = {
      {"Element \"b\" declared more than once", dtd.find("<!ELEMENT b ANY")},
      {"Attribute \"n\" of element \"a\": value \"x y\" is not a name token",
       kContent + content.find("n='")},
      {"Character data not allowed here; expected EMPTY", kContent + content.find("text")},
      {"Content of element \"doc\" incomplete; expected (a, b)", kContent + content.find("</doc>")},
      {"Attribute \"ref\" of element \"a\": no element has the ID \"nowhere\"",
       kContent + content.find("ref=")},
  };
  // Must stop the test and not merely note the failure: the loop takes its bound from the expected
  // list and would read past the end of a shorter list of errors.
  ASSERT_EQ(errors.size(), expected.size()) << Joined(errors);
  // The checks inside only note a failure and go on, so one run shows each pair that differs.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(errors[i], expected[i].first);
    // The places are bare numbers, so the error's text is added to tell which one is misplaced.
    EXPECT_EQ(wheres[i], expected[i].second) << errors[i];
  }
}

// No document is validated here; the errors are made by hand. The test fixes what a caller may
// rely on who knows only the reader's error type: a handler for that type also catches validity
// errors and sees the first of them, and a cast gives the whole list.
TEST(Errors, AsTheReaderReportsThem) {
  // Filled in the order text, source name, line, column, offset. The numbers of the first entry
  // all differ, and differ from those of the second, so a getter that returned the wrong field or
  // the wrong entry would be noticed.
  std::vector<TValidityError> list = {
      {"Undeclared element \"x\"", "doc.xml", 3, 7, 42},
      {"Required attribute \"a\" of element \"y\" missing", "doc.xml", 4, 1, 50},
  };
  // The message puts the source name, line and column in front of the text. The offset, 42, is not
  // part of it and is checked through its own getter further down.
  EXPECT_EQ(list[0].Message(), "In doc.xml (line 3 pos 7): Undeclared element \"x\"");
  try {
    // The list is passed by name and not moved from, because the handler still compares the caught
    // error with its first entry. Were the type not derived from the reader's error, the handler
    // would not match and the exception would leave the body, which googletest reports as a
    // failure.
    throw EXMLValidityError(list);
  } catch (const EXMLReadError& e) {
    // Caught as a reader's error, with the first error's message and place.
    EXPECT_STREQ(e.ClassName(), "EXMLValidityError");
    // The error speaks for its whole list with the first entry's message, so a handler that prints
    // only the message still shows a real place in the document.
    EXPECT_EQ(e.Message(), list[0].Message());
    EXPECT_EQ(e.Text(), list[0].text);
    EXPECT_EQ(e.SourceName(), "doc.xml");
    EXPECT_EQ(e.Line(), 3);
    EXPECT_EQ(e.Column(), 7);
    // Unsigned, to match the type of the offset; comparing it with a signed literal can draw a
    // compiler warning.
    EXPECT_EQ(e.Offset(), 42u);
    // Works only because the handler catches by reference: a copy would be cut down to the base
    // type and its list lost. The pointer form of the cast gives null on a mismatch, where the
    // reference form would throw.
    const auto* validity = dynamic_cast<const EXMLValidityError*>(&e);
    // Stops here on null, as the next lines read through the pointer.
    ASSERT_TRUE(validity);
    // Has to hold before the second entry is read below.
    ASSERT_EQ(validity->Errors().size(), 2u);
    EXPECT_EQ(validity->Errors()[1].Message(),
              "In doc.xml (line 4 pos 1): Required attribute \"a\" of element \"y\" missing");
  }
  // The braces matter: with parentheses around the empty vector this line would declare a function
  // named none instead of making an object.
  const EXMLValidityError none{std::vector<TValidityError>()};
  // With no entry to take a place from, the message is a general text with no source, line or
  // column in front.
  EXPECT_EQ(none.Message(), "Document not valid");
  // The list is not left empty: it holds one entry even when none was given, so a caller may read
  // the first entry without asking for the size.
  EXPECT_EQ(none.Errors().size(), 1u);
}

}  // namespace
}  // namespace xmlkit_validation

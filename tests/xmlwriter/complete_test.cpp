// The writer's settings: the layout ones (indentation, one line, line end,
// the declaration) over the default profile, and the complete profile
// (declaration as read, the document's own encoding, any document type,
// layout that changes nothing), byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/writer_internal.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

using Builder = std::function<void(TXMLDocument&)>;

// AppendChild takes over the new element and hands back a plain pointer, so the tree owns the node
// and callers only borrow it. Passing the document itself as parent makes the element the root.
TDOMElement* Elem(TXMLDocument& doc, TDOMNode* parent, const char* name) {
  return parent->AppendChild(doc.CreateElement(name));
}
// Makes a node even for empty data, which the complete profile cases use to check that an empty
// text does not make content mixed.
void Text(TXMLDocument& doc, TDOMNode* parent, const std::string& data) {
  parent->AppendChild(doc.CreateTextNode(data));
}

// The document's document type, named name, with the given identifiers and
// internal subset.
TDOMDocumentType* DocType(TXMLDocument& doc, const char* name, const char* public_id = "",
                          const char* system_id = "", const char* subset = "") {
  // The type is filled in before it is moved into the tree; after the move only the pointer that
  // AppendChild returned may be used. An empty string stands for a part that is absent: with no
  // identifiers and no subset the writer gives just "<!DOCTYPE note>".
  auto type = std::make_unique<TDOMDocumentType>(&doc);
  DOMAccess::SetName(type.get(), name);
  type->SetPublicID(public_id);
  type->SetSystemID(system_id);
  type->SetInternalSubset(subset);
  TDOMDocumentType* added = doc.AppendChild(std::move(type));
  // Being a child is a separate matter from being the document's registered type, so both links
  // are made here.
  DOMAccess::SetDocType(&doc, added);
  return added;
}

// Builds a fresh document per call, so one builder can be run under several settings without the
// runs affecting each other.
std::string Write(const Builder& build, const TWriterSettings& settings) {
  TXMLDocument doc;
  build(doc);
  return WriteDocumentToString(doc, settings);
}

// Fields not named here keep their defaults, so the result still belongs to the default profile
// and changes its layout alone.
TWriterSettings Layout(const char* indent, bool one_line, bool crlf, bool declaration) {
  TWriterSettings settings;
  settings.indent = indent;
  settings.one_line = one_line;
  settings.line_end = crlf ? TWriterSettings::TLineEnd::CRLF : TWriterSettings::TLineEnd::LF;
  settings.xml_declaration = declaration;
  return settings;
}

// Returns a separate object each time, which lets a test change line_end, one_line or
// xml_declaration for itself.
TWriterSettings Complete() {
  return TWriterSettings::Complete();
}

// ------------------------------------------------------ layout settings

// Nesting, mixed content, a comment, a reference alone in an element.
void LayoutFixture(TXMLDocument& d) {
  // The tree holds each layout decision once: a has only an element inside and is broken over
  // lines, p mixes text with an element and stays on one line, and e holds nothing but a
  // reference.
  TDOMElement* r = Elem(d, &d, "r");
  TDOMElement* a = Elem(d, r, "a");
  a->SetAttribute("k", "v");
  Elem(d, a, "b");
  TDOMElement* p = Elem(d, r, "p");
  Text(d, p, "x");
  Text(d, Elem(d, p, "i"), "y");
  // The default layout breaks after the start tag of e, writes the reference without indentation
  // or a break after it, and then indents the end tag. This gives "<e>", a line end, "&ent;
  // </e>".
  Elem(d, r, "e")->AppendChild(d.CreateEntityReference("ent"));
  r->AppendChild(d.CreateComment("c"));
}

// The name becomes the last part of the test's name, so it must be unique in its table and made of
// letters, digits and underscores, as GoogleTest demands.
struct LayoutCase {
  const char* name;
  TWriterSettings settings;
  std::string expected;
};

class LayoutSettings : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutSettings, WritesExactBytes) {
  EXPECT_EQ(Write(LayoutFixture, GetParam().settings), GetParam().expected);
}

// An empty indent still breaks lines, while one_line removes the breaks and makes the indent
// irrelevant. The line end after the root remains even then, and it follows line_end:
// OneLineCRLFNoDeclaration ends in CR LF though it has no other break.
const LayoutCase kLayoutCases[] = {
    {"Default", TWriterSettings{},
     "<?xml version=\"1.0\"?>\n<r>\n  <a k=\"v\">\n    <b/>\n  </a>\n  <p>x<i>y</i></p>\n"
     "  <e>\n&ent;  </e>\n  <!--c-->\n</r>\n"},
    {"FourSpaces", Layout("    ", false, false, true),
     "<?xml version=\"1.0\"?>\n<r>\n    <a k=\"v\">\n        <b/>\n    </a>\n    <p>x<i>y</i></p>\n"
     "    <e>\n&ent;    </e>\n    <!--c-->\n</r>\n"},
    {"Tab", Layout("\t", false, false, true),
     "<?xml version=\"1.0\"?>\n<r>\n\t<a k=\"v\">\n\t\t<b/>\n\t</a>\n\t<p>x<i>y</i></p>\n"
     "\t<e>\n&ent;\t</e>\n\t<!--c-->\n</r>\n"},
    {"BreaksWithoutIndentation", Layout("", false, false, true),
     "<?xml version=\"1.0\"?>\n<r>\n<a k=\"v\">\n<b/>\n</a>\n<p>x<i>y</i></p>\n"
     "<e>\n&ent;</e>\n<!--c-->\n</r>\n"},
    {"OneLine", Layout("  ", true, false, true),
     "<?xml version=\"1.0\"?><r><a k=\"v\"><b/></a><p>x<i>y</i></p><e>&ent;</e><!--c--></r>\n"},
    {"CRLF", Layout("  ", false, true, true),
     "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a k=\"v\">\r\n    <b/>\r\n  </a>\r\n  "
     "<p>x<i>y</i></p>\r\n"
     "  <e>\r\n&ent;  </e>\r\n  <!--c-->\r\n</r>\r\n"},
    {"NoDeclaration", Layout("  ", false, false, false),
     "<r>\n  <a k=\"v\">\n    <b/>\n  </a>\n  <p>x<i>y</i></p>\n  <e>\n&ent;  </e>\n  "
     "<!--c-->\n</r>\n"},
    {"OneLineCRLFNoDeclaration", Layout("\t", true, true, false),
     "<r><a k=\"v\"><b/></a><p>x<i>y</i></p><e>&ent;</e><!--c--></r>\r\n"},
};

// The suite name must match the fixture class used by TEST_P, or the cases would not be run with
// it. The lambda labels each case by its name instead of its index.
INSTANTIATE_TEST_SUITE_P(Writer, LayoutSettings, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                           return std::string(info.param.name);
                         });

// The layout's line end is not the text's: a line feed inside text stays one
// (the default reader keeps every byte), and the whitespace a reader would
// drop is still written as references.
TEST(WriterLayout, CRLFLeavesTextAlone) {
  // The text of p starts with a line feed and a blank, which become "&#10;&#32;". The later line
  // feed, between a and b, goes out bare and without a CR, and the carriage return becomes
  // "&#13;". The text of q is whitespace throughout, so both of its characters become references.
  const Builder build = [](TXMLDocument& d) {
    TDOMElement* r = Elem(d, &d, "r");
    Text(d, Elem(d, r, "p"), "\n a\nb\rc");
    Text(d, Elem(d, r, "q"), " \n");
  };
  const std::string out = Write(build, Layout("\t", false, true, true));
  EXPECT_EQ(out,
            "<?xml version=\"1.0\"?>\r\n<r>\r\n\t<p>&#10;&#32;a\nb&#13;c</p>\r\n"
            "\t<q>&#32;&#10;</q>\r\n</r>\r\n");
  // Write has already destroyed its own document, so the same tree is built again to compare with
  // what was read back. Both are written with default settings, which takes the CR LF layout out
  // of the comparison.
  TXMLDocument built;
  build(built);
  EXPECT_EQ(WriteDocumentToString(*ReadDocumentMemory(out, "crlf.xml")),
            WriteDocumentToString(built));
}

// Indentation stops at 256 levels whatever its unit.
TEST(WriterLayout, DeepTreeStopsIndentingWithAnyUnit) {
  TXMLDocument doc;
  TDOMNode* parent = &doc;
  // Levels count from 0 here: the root is level 0 and the innermost element, which is empty, is
  // level 299.
  for (int i = 0; i < 300; ++i) parent = Elem(doc, parent, "d");
  const std::string out = WriteDocumentToString(doc, Layout("\t", false, false, false));
  std::string expected;
  for (int level = 0; level < 255; ++level) expected += std::string(level, '\t') + "<d>\n";
  // Level 255 is the last one indented. It is placed by its parent's layout, but nothing breaks
  // after its own start tag, so levels 256 to 299 follow on the same line.
  expected += std::string(255, '\t') + "<d>";
  for (int level = 256; level < 299; ++level) expected += "<d>";
  expected += "<d/>";
  // Closes levels 298 down to 256. The next line closes level 255 and ends the long line, after
  // which levels 254 to 0 each close on a line of their own.
  for (int level = 256; level < 299; ++level) expected += "</d>";
  expected += "</d>\n";
  for (int level = 254; level >= 0; --level) expected += std::string(level, '\t') + "</d>\n";
  EXPECT_EQ(out, expected);
}

TEST(WriterLayout, IndentationOfOtherCharactersIsRefused) {
  TXMLDocument doc;
  Elem(doc, &doc, "a");
  // The second value begins with an allowed blank, so checking the first character would not be
  // enough. The third is whitespace, but neither a space nor a tab.
  for (const char* indent : {"x", " -", "\n"}) {
    TWriterSettings settings;
    settings.indent = indent;
    try {
      WriteDocumentToString(doc, settings);
      // Reached only if the write returned normally; without it a missing exception would let the
      // test pass.
      ADD_FAILURE() << "no exception for \"" << indent << "\"";
    } catch (const EXMLWriteError& e) {
      EXPECT_EQ(e.Message(), "Indentation may hold only spaces and tabs");
    }
    std::ostringstream stream;
    EXPECT_THROW(WriteDocument(doc, stream, settings), EXMLWriteError);
    // The settings must be checked before the first byte goes out: a refused write leaves the
    // stream empty, without even the declaration.
    EXPECT_EQ(stream.str(), "");
  }
}

// ------------------------------------------------------ complete profile

const std::string kDecl = "<?xml version=\"1.0\"?>\n";

// The builder runs on an empty document, so what the declaration holds depends on what the builder
// sets.
struct CompleteCase {
  const char* name;
  Builder build;
  std::string expected;  // after the declaration unless it begins with one
};

class CompleteProfile : public testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteProfile, WritesExactBytes) {
  const std::string& expected = GetParam().expected;
  // rfind with position 0 tests for a prefix. The blank after "<?xml" matters: the expected text
  // that begins with "<?xml-stylesheet" must not be taken for one that has its own declaration.
  const bool whole = expected.rfind("<?xml ", 0) == 0;
  EXPECT_EQ(Write(GetParam().build, Complete()), whole ? expected : kDecl + expected);
}

// The profile picks a layout for each element by its content. Elements, comments and processing
// instructions alone may be laid out anew, while text that is not whitespace, a reference or a
// CDATA section keeps the content as it stands. An element whose only child is whitespace keeps
// that whitespace.
const CompleteCase kCompleteCases[] = {
    // The losses of the default profile, each kept.
    {"SpaceBetweenElements",
     [](TXMLDocument& d) {
       // The blank between b and i is a text node of its own. It survives because "Hello " already
       // makes the content of p mixed; dropping it would join the two words.
       TDOMElement* p = Elem(d, &d, "p");
       Text(d, p, "Hello ");
       Text(d, Elem(d, p, "b"), "big");
       Text(d, p, " ");
       Text(d, Elem(d, p, "i"), "world");
     },
     "<p>Hello <b>big</b> <i>world</i></p>\n"},
    {"SpaceAfterEscape",
     [](TXMLDocument& d) {
       // The blank follows an escaped character and ends its text node, and it must come out as a
       // plain blank.
       TDOMElement* p = Elem(d, &d, "p");
       Text(d, p, "Tom & ");
       Text(d, Elem(d, p, "b"), "Jerry");
     },
     "<p>Tom &amp; <b>Jerry</b></p>\n"},
    {"LeadingWhitespace", [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), " \t\nx "); },
     "<p> \t\nx </p>\n"},
    {"StandaloneDeclaration",
     [](TXMLDocument& d) {
       // The declaration's parts come out in the order XML requires: version, encoding,
       // standalone.
       d.SetEncoding("UTF-8");
       d.SetStandalone("yes");
       Elem(d, &d, "a");
     },
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a/>\n"},
    {"DeclarationAsRead",
     [](TXMLDocument& d) {
       // No encoding is set, so the declaration names none, while the version is written as given.
       d.SetXMLVersion("1.1");
       d.SetStandalone("no");
       Elem(d, &d, "a");
     },
     "<?xml version=\"1.1\" standalone=\"no\"?>\n<a/>\n"},
    {"DocTypeWithInternalSubset",
     [](TXMLDocument& d) {
       // The subset goes between the brackets as it stands. The reference in doc counts as text,
       // so no break is put around it.
       DocType(d, "doc", "", "", "<!ENTITY co \"ACME Ltd\">");
       Elem(d, &d, "doc")->AppendChild(d.CreateEntityReference("co"));
     },
     "<!DOCTYPE doc [<!ENTITY co \"ACME Ltd\">]>\n<doc>&co;</doc>\n"},
    {"ProcessingInstructionsAndComments",
     [](TXMLDocument& d) {
       // Children of the document take one line each, before and after the root. Inside r the
       // processing instruction does not count as text, so r is still laid out.
       d.AppendChild(d.CreateProcessingInstruction("xml-stylesheet", "href=\"s.css\""));
       d.AppendChild(d.CreateComment(" c "));
       TDOMElement* r = Elem(d, &d, "r");
       r->AppendChild(d.CreateProcessingInstruction("t", "d"));
       Elem(d, r, "a");
       d.AppendChild(d.CreateComment("after"));
     },
     "<?xml-stylesheet href=\"s.css\"?>\n<!-- c -->\n<r>\n  <?t d?>\n  <a/>\n</r>\n"
     "<!--after-->\n"},
    // Layout: element-only content laid out anew, the rest as it stands.
    {"ElementOnlyContentRelaid",
     [](TXMLDocument& d) {
       // The texts directly in r are whitespace or empty, so they are dropped and new breaks take
       // their place. The text of b holds an x, so both of its blanks stay.
       TDOMElement* r = Elem(d, &d, "r");
       Text(d, r, "\n\t\t");
       Elem(d, r, "a");
       Text(d, r, "   ");
       Text(d, Elem(d, r, "b"), " x ");
       Text(d, r, "");
       r->AppendChild(d.CreateComment("c"));
       Text(d, r, "\r\n");
     },
     "<r>\n  <a/>\n  <b> x </b>\n  <!--c-->\n</r>\n"},
    {"WhitespaceAloneIsKept", [](TXMLDocument& d) { Text(d, Elem(d, Elem(d, &d, "r"), "a"), " "); },
     "<r>\n  <a> </a>\n</r>\n"},
    {"MixedContentHoldsForTheSubtree",
     [](TXMLDocument& d) {
       // Taken by itself q would be laid out anew, holding whitespace and an element only. The "t"
       // in its parent p already rules that out for everything below p, so the blank and the line
       // feed in q are kept.
       TDOMElement* p = Elem(d, &d, "p");
       Text(d, p, "t");
       TDOMElement* q = Elem(d, p, "q");
       Text(d, q, " ");
       Elem(d, q, "a");
       Text(d, q, "\n");
     },
     "<p>t<q> <a/>\n</q></p>\n"},
    {"EntityReferenceCountsAsText",
     [](TXMLDocument& d) {
       // The reference comes after a, yet no break appears before a either. The writer must
       // therefore know the content of r before it writes the first child.
       TDOMElement* r = Elem(d, &d, "r");
       Elem(d, r, "a");
       r->AppendChild(d.CreateEntityReference("x"));
     },
     "<r><a/>&x;</r>\n"},
    {"CDATACountsAsText",
     [](TXMLDocument& d) {
       // A blank in a CDATA section counts as text, unlike a blank in a text node, so r gets no
       // breaks.
       TDOMElement* r = Elem(d, &d, "r");
       Elem(d, r, "a");
       r->AppendChild(d.CreateCDATASection(" "));
     },
     "<r><a/><![CDATA[ ]]></r>\n"},
    {"PreserveUntilDefault",
     [](TXMLDocument& d) {
       // In s the whitespace stays as it is. The inner d switches layout back on: its blanks are
       // dropped, f is indented by three levels (6 blanks) and the end tag of d by two (4 blanks).
       // After s the setting of r holds again, so t gets its usual 2 blanks.
       TDOMElement* r = Elem(d, &d, "r");
       TDOMElement* s = Elem(d, r, "s");
       s->SetAttribute("xml:space", "preserve");
       Text(d, s, "\n ");
       Text(d, Elem(d, s, "e"), "x");
       Text(d, s, "\n");
       TDOMElement* inner = Elem(d, s, "d");
       inner->SetAttribute("xml:space", "default");
       Text(d, inner, " ");
       Elem(d, inner, "f");
       Text(d, inner, " ");
       Text(d, s, "\n");
       Elem(d, r, "t");
     },
     "<r>\n  <s xml:space=\"preserve\">\n <e>x</e>\n<d xml:space=\"default\">\n      <f/>\n"
     "    </d>\n</s>\n  <t/>\n</r>\n"},
    {"PreserveOnElementOnlyContent",
     [](TXMLDocument& d) {
       // The whitespace in r is kept though its content is element-only, and b, which inherits the
       // setting, gets no breaks around c.
       TDOMElement* r = Elem(d, &d, "r");
       r->SetAttribute("xml:space", "preserve");
       Text(d, r, "\n");
       Elem(d, r, "a");
       Text(d, r, "  ");
       Elem(d, Elem(d, r, "b"), "c");
     },
     "<r xml:space=\"preserve\">\n<a/>  <b><c/></b></r>\n"},
    {"OtherSpaceValuesInherit",
     [](TXMLDocument& d) {
       // The value is compared with its case: "Default" is not "default", so a inherits "preserve"
       // from r and keeps its blank.
       TDOMElement* r = Elem(d, &d, "r");
       r->SetAttribute("xml:space", "preserve");
       TDOMElement* a = Elem(d, r, "a");
       a->SetAttribute("xml:space", "Default");
       Text(d, a, " ");
       Elem(d, a, "b");
     },
     "<r xml:space=\"preserve\"><a xml:space=\"Default\"> <b/></a></r>\n"},
    // Document types.
    {"DocTypePublic",
     [](TXMLDocument& d) {
       // This document has no element at all, and it is still written, with a line end after the
       // document type.
       DocType(d, "svg", "-//W3C//DTD SVG 1.1//EN",
               "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd");
     },
     "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
     "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"},
    {"DocTypePublicWithoutSystemLiteral", [](TXMLDocument& d) { DocType(d, "a", "p'q"); },
     "<!DOCTYPE a PUBLIC \"p'q\" \"\">\n"},
    {"DocTypeSystemWithSubset",
     [](TXMLDocument& d) {
       // The system identifier holds double quotes, so it is put in single ones. An identifier
       // with both kinds of quotes fits neither and is refused, as RefusalsNameTheProblem checks.
       DocType(d, "note", "", "say \"x\".dtd", "<!-- c -->\n<!ELEMENT note ANY>");
     },
     "<!DOCTYPE note SYSTEM 'say \"x\".dtd' [<!-- c -->\n<!ELEMENT note ANY>]>\n"},
    {"DocTypeBare", [](TXMLDocument& d) { DocType(d, "note"); }, "<!DOCTYPE note>\n"},
    {"OtherEntitiesAreNoIdentifiers",
     [](TXMLDocument& d) {
       // SetDocTypeIdentifiers does not fill the identifiers that DocType sets. For a type named
       // note they are not written, whereas the same call for html further down yields PUBLIC "P"
       // "S".
       DocType(d, "note");
       SetDocTypeIdentifiers(&d, "note", "P", "S");
     },
     "<!DOCTYPE note>\n"},
    {"DocTypeUnicodeName",
     [](TXMLDocument& d) {
       // The literal is split because a hex escape takes as many hex digits as follow: written in
       // one piece, the final e would become part of the escape after \xc3.
       DocType(d,
               "Stra\xc3\x9f"
               "e");
     },
     "<!DOCTYPE Stra\xc3\x9f"
     "e>\n"},
    {"HtmlIdentifiersOfTheDefaultReader",
     [](TXMLDocument& d) {
       DocType(d, "html");
       SetDocTypeIdentifiers(&d, "html", "P", "S");
     },
     "<!DOCTYPE html PUBLIC \"P\" \"S\">\n"},
    // Characters: valid UTF-8 of XML characters passes unchanged.
    {"UnicodeText",
     [](TXMLDocument& d) {
       // The name is U+0E40 U+0E08, and the text is U+0085, U+FFFD and U+10FFFF, the highest code
       // point there is. These, and the U+007F in the attribute, are XML characters and so go out
       // as they are, without references.
       TDOMElement* e = Elem(d, &d, "\xe0\xb9\x80\xe0\xb8\x88");
       e->SetAttribute("\xc3\xa9", "\xf0\x9f\x98\x80\x7f");
       Text(d, e, "\xc2\x85\xef\xbf\xbd\xf4\x8f\xbf\xbf");
     },
     "<\xe0\xb9\x80\xe0\xb8\x88 "
     "\xc3\xa9=\"\xf0\x9f\x98\x80\x7f\">\xc2\x85\xef\xbf\xbd\xf4\x8f\xbf\xbf"
     "</\xe0\xb9\x80\xe0\xb8\x88>\n"},
    {"AttributeEscapes",
     [](TXMLDocument& d) { Elem(d, &d, "e")->SetAttribute("v", "a\"&<>\t\n\r'"); },
     "<e v=\"a&quot;&amp;&lt;>&#9;&#10;&#13;'\"/>\n"},
    {"TextEscapes", [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), "]]>&<\r\n"); },
     "<p>]]&gt;&amp;&lt;&#13;\n</p>\n"},
};

INSTANTIATE_TEST_SUITE_P(Writer, CompleteProfile, testing::ValuesIn(kCompleteCases),
                         [](const testing::TestParamInfo<CompleteCase>& info) {
                           return std::string(info.param.name);
                         });

// Short pieces are checked a word at a time and long ones sixteen bytes at a
// time: a special byte at every position of every length up to 40 is found.
TEST(WriterComplete, SpecialsAtEveryPosition) {
  // Text and attribute values have different escapes, so each byte carries both forms. An empty
  // in_text marks a byte that no form can express.
  struct Special {
    std::string byte;
    std::string in_text;  // "" when the write must fail
    std::string in_value;
  };
  // A quotation mark needs escaping in a value only, and ">" in text only. Tab and line feed
  // become references in a value, where a reader would otherwise turn them into blanks. The bytes
  // \x01 and \xff are refused: the first is no XML character, the second no UTF-8.
  const Special specials[] = {
      {"<", "&lt;", "&lt;"},  {"&", "&amp;", "&amp;"},          {">", "&gt;", ">"},
      {"\"", "\"", "&quot;"}, {"\r", "&#13;", "&#13;"},         {"\t", "\t", "&#9;"},
      {"\n", "\n", "&#10;"},  {"\xc3\xa9", "&#233;", "&#233;"}, {"\x01", "", ""},
      {"\xff", "", ""},       {"\x7f", "\x7f", "\x7f"},
  };
  TWriterSettings settings = Complete();
  // Lengths 1 to 40 have 820 positions between them, each tried with 11 specials, so this makes
  // 9020 small documents.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Special& special : specials) {
        std::string text(length, 'x');
        // Replaces one x, but the special may be two bytes long. With length 3 and position 1,
        // U+00E9 gives a text of 4 bytes, which is why the expected strings below replace
        // special.byte.size() bytes and not one.
        text.replace(at, 1, special.byte);
        TXMLDocument doc;
        doc.SetEncoding("US-ASCII");
        TDOMElement* a = Elem(doc, &doc, "a");
        a->SetAttribute("v", text);
        // The same text goes into the attribute and the content, so one write checks both sets of
        // escapes.
        Text(doc, a, text);
        const std::string head = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
        if (special.in_text.empty()) {
          // Nothing is compared after a refusal: the continue skips the expected strings, which do
          // not exist for such a byte.
          EXPECT_THROW(WriteDocumentToString(doc, settings), EXMLWriteError) << length << at;
          continue;
        }
        std::string value = text, content = text;
        // Continuing the example above, x, U+00E9, x becomes "x&#233;x" in both places, while for
        // ">" the value keeps the bare character and the content gets "&gt;".
        value.replace(at, special.byte.size(), special.in_value);
        content.replace(at, special.byte.size(), special.in_text);
        EXPECT_EQ(WriteDocumentToString(doc, settings),
                  head + "<a v=\"" + value + "\">" + content + "</a>\n")
            << length << " " << at;
      }
    }
  }
  // Names and comments: a character US-ASCII cannot hold is refused wherever it stands.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string name(length, 'n');
      // Here the name can grow to 21 bytes, since a two-byte character takes the place of one n.
      // Neither a comment nor a name can hold a character reference, so there is no other way to
      // write it in US-ASCII.
      name.replace(at, 1, "\xc3\xa9");
      TXMLDocument doc;
      doc.SetEncoding("US-ASCII");
      Elem(doc, &doc, "a")->AppendChild(doc.CreateComment(name));
      EXPECT_THROW(WriteDocumentToString(doc, settings), EXMLWriteError) << length << at;
      TXMLDocument named;
      named.SetEncoding("US-ASCII");
      Elem(named, &named, name.c_str());
      EXPECT_THROW(WriteDocumentToString(named, settings), EXMLWriteError) << length << at;
      // The same tree passes once the encoding can hold the character, which shows that the
      // refusal came from the encoding and not from the name.
      named.SetEncoding("UTF-8");
      EXPECT_EQ(WriteDocumentToString(named, settings),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + name + "/>\n");
    }
  }
}

// Line ends in text, comments, processing instructions and CDATA sections
// follow the settings too: a reader takes CR LF for LF.
TEST(WriterComplete, CRLFEverywhere) {
  TWriterSettings settings = Complete();
  // Differs from the default profile, where a line feed inside text stays bare under the same
  // setting.
  settings.line_end = TWriterSettings::TLineEnd::CRLF;
  const std::string out = Write(
      [](TXMLDocument& d) {
        DocType(d, "r", "", "", "<!--\n-->");
        TDOMElement* r = Elem(d, &d, "r");
        // This line feed is dropped, since r has element-only content, while the one in p becomes
        // CR LF. The carriage return in p is still written as "&#13;", or a reader would take it
        // for part of a line end.
        Text(d, r, "\n");
        Text(d, Elem(d, r, "p"), "a\nb\r");
        r->AppendChild(d.CreateComment("x\ny"));
        r->AppendChild(d.CreateProcessingInstruction("t", "\n"));
        // The CDATA section counts as text, so c gets no layout, and its line feed becomes CR LF
        // inside the section.
        Elem(d, r, "c")->AppendChild(d.CreateCDATASection("\n"));
      },
      settings);
  EXPECT_EQ(
      out,
      "<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [<!--\r\n-->]>\r\n<r>\r\n  <p>a\r\nb&#13;</p>\r\n"
      "  <!--x\r\ny-->\r\n  <?t \r\n?>\r\n  <c><![CDATA[\r\n]]></c>\r\n</r>\r\n");
}

TEST(WriterComplete, OneLineDropsTheOldLayout) {
  TWriterSettings settings = Complete();
  // The whitespace in r goes and nothing replaces it, but b holds real text and keeps its blanks.
  // The line end after the root stays.
  settings.one_line = true;
  const std::string out = Write(
      [](TXMLDocument& d) {
        d.AppendChild(d.CreateComment("c"));
        TDOMElement* r = Elem(d, &d, "r");
        Text(d, r, "\n  ");
        Text(d, Elem(d, r, "b"), " x ");
        Text(d, r, "\n");
      },
      settings);
  EXPECT_EQ(out, "<?xml version=\"1.0\"?><!--c--><r><b> x </b></r>\n");
}

// ------------------------------------------------------ encodings

// The UTF-16 code units of a text given as code points, as bytes.
std::string UTF16(const std::u32string& text, bool big_endian) {
  // Works from code points and shares no code with the writer, so the expected bytes are an
  // independent check. A mark is not added: where one is wanted, the text starts with U+FEFF or
  // the caller prepends the bytes.
  std::string out;
  auto unit = [&](char32_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  for (char32_t c : text) {
    if (c >= 0x10000) {
      // A code point above U+FFFF is split into two surrogates. For U+1F600 the rest after
      // subtracting 0x10000 is 0xF600; its upper bits give 0x3D and its lower ten 0x200, so the
      // units are D83D and DE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// An empty encoding leaves the document without one, and its declaration then names none. The
// expected bytes include the mark where one is written.
struct EncodingCase {
  const char* name;
  const char* encoding;
  // A wish that the encoding may not be able to meet: the Latin1 case sets it, and no mark is
  // written.
  bool byte_order_mark;
  std::string expected;
};

class OwnEncoding : public testing::TestWithParam<EncodingCase> {};

// <a v="é€"><?p é?>é€😀</a>, with é and € in the attribute value and the text.
TEST_P(OwnEncoding, WritesExactBytes) {
  const EncodingCase& c = GetParam();
  TXMLDocument doc;
  doc.SetEncoding(c.encoding);
  doc.SetByteOrderMark(c.byte_order_mark);
  TDOMElement* a = Elem(doc, &doc, "a");
  // U+00E9 fits in ISO-8859-1 and windows-1252, and U+20AC only in the second of them. The text
  // adds U+1F600, which neither holds and which takes a surrogate pair in UTF-16.
  a->SetAttribute("v", "\xc3\xa9\xe2\x82\xac");
  Text(doc, a, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(WriteDocumentToString(doc, Complete()), c.expected);
}

// Has to be defined before kEncodingCases, which copies it while being initialised: within one
// source file such objects are initialised in the order they are defined.
const std::string kLatin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// What an encoding cannot hold becomes a decimal reference: U+20AC is "&#8364;" in ISO-8859-1 but
// the byte 0x80 in windows-1252. The declaration repeats the label as it was set, so "latin1" and
// "utf-16be" keep their spelling. Plain "UTF-16" comes out little-endian.
const EncodingCase kEncodingCases[] = {
    {"UTF8WithMark", "", true,
     "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<a v=\"\xc3\xa9\xe2\x82\xac\">"
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</a>\n"},
    {"Latin1", "ISO-8859-1", true, kLatin1 + "<a v=\"\xe9&#8364;\">\xe9&#8364;&#128512;</a>\n"},
    {"Latin1Alias", "latin1", false,
     "<?xml version=\"1.0\" encoding=\"latin1\"?>\n<a "
     "v=\"\xe9&#8364;\">\xe9&#8364;&#128512;</a>\n"},
    {"ASCII", "US-ASCII", false,
     "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<a v=\"&#233;&#8364;\">"
     "&#233;&#8364;&#128512;</a>\n"},
    {"Windows1252", "windows-1252", false,
     "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a "
     "v=\"\xe9\x80\">\xe9\x80&#128512;</a>\n"},
    {"UTF16WithMark", "UTF-16", true,
     "\xff\xfe" + UTF16(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a v=\"\u00e9\u20ac\">"
                        U"\u00e9\u20ac\U0001F600</a>\n",
                        false)},
    {"UTF16LEWithoutMark", "UTF-16LE", false,
     UTF16(U"<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>\n<a v=\"\u00e9\u20ac\">"
           U"\u00e9\u20ac\U0001F600</a>\n",
           false)},
    {"UTF16BEWithMark", "utf-16be", true,
     "\xfe\xff" + UTF16(U"<?xml version=\"1.0\" encoding=\"utf-16be\"?>\n<a v=\"\u00e9\u20ac\">"
                        U"\u00e9\u20ac\U0001F600</a>\n",
                        true)},
};

INSTANTIATE_TEST_SUITE_P(Writer, OwnEncoding, testing::ValuesIn(kEncodingCases),
                         [](const testing::TestParamInfo<EncodingCase>& info) {
                           return std::string(info.param.name);
                         });

// windows-1252 holds these in 0x80..0x9F; the bytes it leaves undefined have
// no character, so their code points become references.
TEST(WriterComplete, Windows1252HighBytes) {
  TXMLDocument doc;
  doc.SetEncoding("cp1252");
  // Four characters: U+0178 and U+201C have the bytes 0x9F and 0x93, and U+00A0 keeps its value as
  // a byte. U+0081 falls on a byte the encoding leaves undefined, so it becomes "&#129;".
  Text(doc, Elem(doc, &doc, "a"), "\xc5\xb8\xe2\x80\x9c\xc2\x81\xc2\xa0");
  EXPECT_EQ(WriteDocumentToString(doc, Complete()),
            "<?xml version=\"1.0\" encoding=\"cp1252\"?>\n<a>\x9f\x93&#129;\xa0</a>\n");
}

// Without the declaration a reader can tell only UTF-8 and UTF-16 with a
// byte order mark: a document in another encoding is written in UTF-8.
TEST(WriterComplete, NoDeclarationMeansUTF8OrMarkedUTF16) {
  TWriterSettings settings = Complete();
  settings.xml_declaration = false;
  TXMLDocument latin1;
  latin1.SetEncoding("ISO-8859-1");
  // The mark is asked for, yet the expected output has none, neither here nor for ISO-8859-1 with
  // a declaration.
  latin1.SetByteOrderMark(true);
  Text(latin1, Elem(latin1, &latin1, "a"), "\xc3\xa9");
  EXPECT_EQ(WriteDocumentToString(latin1, settings), "<a>\xc3\xa9</a>\n");
  TXMLDocument utf16;
  // No mark is asked for here, but one is written: without it or a declaration, nothing in the
  // output would state the byte order.
  utf16.SetEncoding("UTF-16BE");
  Text(utf16, Elem(utf16, &utf16, "a"), "\xc3\xa9");
  EXPECT_EQ(WriteDocumentToString(utf16, settings), "\xfe\xff" + UTF16(U"<a>\u00e9</a>\n", true));
}

// A document read from UTF-16 is written in the byte order it was read in,
// and a declaration that named no encoding names none; one built in memory
// and named "UTF-16" is little-endian.
TEST(WriterComplete, UTF16AsRead) {
  // The flag is true for big-endian input. Two inputs have neither a mark nor a named encoding, so
  // the reader has to recognise them by the bytes of "<?xml" alone.
  const std::pair<std::u32string, bool> inputs[] = {
      {U"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\u00e9</a>\n", true},
      {U"\uFEFF<?xml version=\"1.0\"?>\n<a>\u00e9</a>\n", true},
      {U"<?xml version=\"1.0\"?>\n<a>\u00e9</a>\n", true},
      {U"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a>\u00e9</a>\n", false},
      {U"<?xml version=\"1.0\"?>\n<a>\u00e9</a>\n", false},
  };
  for (const auto& [text, big_endian] : inputs) {
    const std::string bytes = UTF16(text, big_endian);
    const auto doc = ReadDocumentMemory(bytes, "in.xml", TReaderSettings::Complete());
    ASSERT_TRUE(doc);
    // The input encoding names the actual byte order, even where the declaration just said
    // "UTF-16".
    EXPECT_EQ(doc->InputEncoding(), big_endian ? "UTF-16BE" : "UTF-16LE");
    // The comparison with the input covers the mark as well: it must return where it was read and
    // stay away where it was not.
    EXPECT_EQ(WriteDocumentToString(*doc, Complete()), bytes) << big_endian;
  }
  TXMLDocument built;
  // No mark is set on this document, so none is written, although the declaration says "UTF-16".
  built.SetEncoding("UTF-16");
  Elem(built, &built, "a");
  EXPECT_EQ(WriteDocumentToString(built, Complete()),
            UTF16(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a/>\n", false));
  // Named by the caller, the encoding is the declaration's again.
  const auto read =
      ReadDocumentMemory(UTF16(U"\uFEFF<a/>", true), "in.xml", TReaderSettings::Complete());
  EXPECT_TRUE(read->EncodingFromBytes());
  // Setting the encoding brings in a declaration that names it, while the byte order and the mark
  // remain those of the input.
  read->SetEncoding("UTF-16");
  EXPECT_EQ(WriteDocumentToString(*read, Complete()),
            "\xfe\xff" + UTF16(U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<a/>\n", true));
}

// Long texts cross the writer's buffer and the encoder's blocks at every
// point of their sequences.
TEST(WriterComplete, LongTextsInEveryEncoding) {
  std::string text;
  std::u32string points;
  const std::pair<const char*, char32_t> pieces[] = {
      {"a", U'a'}, {"\xc3\xa9", 0xE9}, {"\xe2\x82\xac", 0x20AC}, {"\xf0\x9f\x98\x80", 0x1F600}};
  for (int i = 0; text.size() < 300000; ++i) {
    // The index repeats every five pieces as 0, 3, 2, 1, 0, a run of 1 + 4 + 3 + 2 + 1 = 11 bytes.
    // As 11 is odd, boundaries at powers of two keep falling on different points of the run,
    // inside long sequences as well as between them.
    const auto& piece = pieces[(i * 7 + i / 5) % 4];
    text += piece.first;
    // The same text as code points, from which the expected output is worked out without decoding
    // the UTF-8.
    points += piece.second;
  }
  TXMLDocument doc;
  Text(doc, Elem(doc, &doc, "a"), text);
  for (const char* encoding : {"UTF-16LE", "UTF-16BE", "ISO-8859-1"}) {
    // The tree is built once and only the encoding changes, so the three outputs differ in nothing
    // but their coding and their label.
    doc.SetEncoding(encoding);
    const std::string out = WriteDocumentToString(doc, Complete());
    const std::u32string head = U"<?xml version=\"1.0\" encoding=\"";
    std::u32string label;
    for (const char* p = encoding; *p; ++p) label += static_cast<char32_t>(*p);
    if (encoding[0] == 'U') {
      // In "UTF-16BE" and "UTF-16LE" the character at index 6 is the B or the L.
      const bool big = encoding[6] == 'B';
      // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of several hundred
      // thousand bytes.
      EXPECT_TRUE(out == UTF16(head + label + U"\"?>\n<a>" + points + U"</a>\n", big)) << encoding;
    } else {
      std::string expected = kLatin1 + "<a>";
      for (char32_t c : points) {
        // ISO-8859-1 gives each code point up to U+00FF the byte of the same value. The rest are
        // references here: U+20AC is "&#8364;" and U+1F600 is "&#128512;".
        if (c <= 0xFF)
          expected += static_cast<char>(c);
        else
          expected += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
      }
      EXPECT_TRUE(out == expected + "</a>\n") << encoding;
    }
    // A stream gets the same bytes.
    std::ostringstream stream;
    WriteDocument(doc, stream, Complete());
    EXPECT_TRUE(stream.str() == out) << encoding;
  }
}

// What the complete profile cannot write is refused, and nothing reaches a
// stream.
TEST(WriterComplete, RefusalsNameTheProblem) {
  struct Case {
    Builder build;
    const char* message;
  };
  // The builders below hold this lambda by reference, so it must outlive the table; both live
  // until the end of the test.
  auto ascii = [](TXMLDocument& d) { d.SetEncoding("US-ASCII"); };
  // Among the texts that are not UTF-8, \xc0\x80 is an overlong form of U+0000 and \xed\xa0\x80
  // encodes a surrogate, both of which UTF-8 forbids. The attribute with U+0000 is built with an
  // explicit length, since a plain literal would end at the zero byte.
  const Case cases[] = {
      {[&](TXMLDocument& d) {
         ascii(d);
         Elem(d, &d, "caf\xc3\xa9");
       },
       "Name contains U+00E9, which US-ASCII cannot hold"},
      {[&](TXMLDocument& d) {
         ascii(d);
         Elem(d, &d, "a")->SetAttribute("\xc3\xa9", "");
       },
       "Name contains U+00E9, which US-ASCII cannot hold"},
      {[&](TXMLDocument& d) {
         // U+20AC is beyond ISO-8859-1, and a comment has no references to fall back on. The
         // message names the kind of node, the code point and the encoding as set.
         d.SetEncoding("ISO-8859-1");
         d.AppendChild(d.CreateComment("\xe2\x82\xac"));
       },
       "Comment contains U+20AC, which ISO-8859-1 cannot hold"},
      {[&](TXMLDocument& d) {
         ascii(d);
         d.AppendChild(d.CreateProcessingInstruction("t", "\xc3\xa9"));
       },
       "Processing instruction contains U+00E9, which US-ASCII cannot hold"},
      {[&](TXMLDocument& d) {
         ascii(d);
         Elem(d, &d, "a")->AppendChild(d.CreateCDATASection("\xc3\xa9"));
       },
       "CDATA section contains U+00E9, which US-ASCII cannot hold"},
      {[&](TXMLDocument& d) {
         // The subset is copied as it stands, so a character inside an entity's value is refused
         // too and not turned into a reference.
         ascii(d);
         DocType(d, "a", "", "", "<!ENTITY e \"\xc3\xa9\">");
       },
       "Document type contains U+00E9, which US-ASCII cannot hold"},
      {[&](TXMLDocument& d) {
         ascii(d);
         Elem(d, &d, "a")->AppendChild(d.CreateEntityReference("\xc3\xa9"));
       },
       "Name contains U+00E9, which US-ASCII cannot hold"},
      {[](TXMLDocument& d) {
         // The name of the encoding alone causes the refusal: the document holds nothing beyond
         // ASCII.
         d.SetEncoding("Shift_JIS");
         Elem(d, &d, "a");
       },
       "Encoding \"Shift_JIS\" cannot be written"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "x\xff"); },
       "Text contains bytes that are not UTF-8"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "\xc0\x80"); },
       "Text contains bytes that are not UTF-8"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "\xed\xa0\x80"); },
       "Text contains bytes that are not UTF-8"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "a\x01"); },
       "Text contains U+0001, which is not an XML character"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "\x1a"); },
       "Text contains U+001A, which is not an XML character"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "\xef\xbf\xbe"); },
       "Text contains U+FFFE, which is not an XML character"},
      {[](TXMLDocument& d) { Elem(d, &d, "a")->SetAttribute("v", std::string("\0", 1)); },
       "Attribute value contains U+0000, which is not an XML character"},
      {[](TXMLDocument& d) { d.AppendChild(d.CreateComment("a\rb")); },
       "Comment contains a carriage return, which a reader reads as a line feed"},
      {[](TXMLDocument& d) { Elem(d, &d, "a")->AppendChild(d.CreateCDATASection("\r\n")); },
       "CDATA section contains a carriage return, which a reader reads as a line feed"},
      {[](TXMLDocument& d) { DocType(d, "a", "\"q\""); },
       "Document type public identifier contains a character not allowed there"},
      {[](TXMLDocument& d) { DocType(d, "a", "", "'\""); },
       "Document type identifier contains both quotation marks"},
      {[](TXMLDocument& d) { DocType(d, ""); }, "Document type has no name"},
      {[](TXMLDocument& d) { d.AppendChild(d.CreateComment("a--")); }, "Comment contains \"--\""},
  };
  for (const Case& c : cases) {
    TXMLDocument doc;
    c.build(doc);
    try {
      WriteDocumentToString(doc, Complete());
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const EXMLWriteError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Writes the same document a second time, now to a stream. A problem deep in the tree must be
    // found before the first byte is sent on.
    std::ostringstream stream;
    EXPECT_THROW(WriteDocument(doc, stream, Complete()), EXMLWriteError) << c.message;
    EXPECT_EQ(stream.str(), "") << c.message;
  }
}

// Each part of the complete profile works on its own.
TEST(WriterComplete, PartsOnTheirOwn) {
  // Each setting is tried on this one tree, so a difference between the outputs comes from the
  // part switched on. It has an encoding, a standalone value, a document type, whitespace before
  // an element and characters inside and outside ISO-8859-1.
  const Builder build = [](TXMLDocument& d) {
    d.SetEncoding("ISO-8859-1");
    d.SetStandalone("yes");
    DocType(d, "a", "", "a.dtd");
    TDOMElement* a = Elem(d, &d, "a");
    Text(d, a, "\n ");
    Text(d, Elem(d, a, "b"), " \xc3\xa9\xe2\x82\xac");
  };
  TWriterSettings encoding;
  // Brings the recoding and the standalone value. The document type is still left out, and leading
  // whitespace is still guarded by references.
  encoding.keep_encoding = true;
  // The default layout and its guards, in the document's encoding.
  EXPECT_EQ(Write(build, encoding),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
            "<a>&#10;&#32;<b>&#32;\xe9&#8364;</b></a>\n");
  TWriterSettings doctype;
  // Brings the document type alone: the standalone value is absent and the text's bytes go out as
  // the tree holds them.
  doctype.keep_doctype = true;
  EXPECT_EQ(Write(build, doctype),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n"
            "<a>&#10;&#32;<b>&#32;\xc3\xa9\xe2\x82\xac</b></a>\n");
  TWriterSettings layout;
  // The whitespace in a gives way to new indentation, and the blank in b is written bare instead
  // of as "&#32;". The document type and the standalone value stay out.
  layout.keep_layout = true;
  // The bytes as they are, whitespace too.
  EXPECT_EQ(Write(build, layout),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\n"
            "  <b> \xc3\xa9\xe2\x82\xac</b>\n</a>\n");
}

// A node of any kind, for the kinds the factory does not make.
class OddNode : public TDOMNode {
 public:
  // Sets the type field directly, so it can take a number that belongs to no kind of node, such as
  // 42 below. It gets no name, hence the empty quotes in the messages.
  OddNode(TDOMDocument* owner, int type) : TDOMNode(owner) { node_type_ = type; }
};

// The complete profile writes every node, so a node without a place among
// children (an attribute, which the DOM lets in, and the like) refuses the
// document, naming where the node stands; it prints nothing. (The default
// profile leaves such nodes out with a console line.)
TEST(WriterComplete, NodesWithoutAFormAreRefused) {
  struct Case {
    // Called with the document and the second a element, to which most cases add their node; one
    // adds it to the document itself.
    std::function<void(TXMLDocument&, TDOMElement*)> add;
    std::string message;
  };
  const Case cases[] = {
      {[](TXMLDocument& d, TDOMElement* at) { at->AppendChild(d.CreateAttribute("x")); },
       "Attribute \"x\" as child 2 of /r[1]/a[2] cannot be written"},
      {[](TXMLDocument& d, TDOMElement*) { d.AppendChild(d.CreateAttribute("y")); },
       "Attribute \"y\" as child 2 of the document cannot be written"},
      {[](TXMLDocument& d, TDOMElement* at) { at->AppendChild(d.CreateEntity("e")); },
       "Entity \"e\" as child 2 of /r[1]/a[2] cannot be written"},
      {[](TXMLDocument& d, TDOMElement* at) {
         at->AppendChild(std::make_unique<OddNode>(&d, NOTATION_NODE));
       },
       "Notation \"\" as child 2 of /r[1]/a[2] cannot be written"},
      {[](TXMLDocument& d, TDOMElement* at) {
         // Linked directly, since by the DOM's rules appending a fragment moves its children and
         // not the fragment itself.
         DOMAccess::LinkLast(at, new OddNode(&d, DOCUMENT_FRAGMENT_NODE));
       },
       "Document fragment \"\" as child 2 of /r[1]/a[2] cannot be written"},
      {[](TXMLDocument&, TDOMElement* at) {
         // The DOM has no place for a document below an element, so this too goes in by direct
         // linking, with release giving up the pointer first.
         DOMAccess::LinkLast(at, std::make_unique<TXMLDocument>().release());
       },
       "Document \"#document\" as child 2 of /r[1]/a[2] cannot be written"},
      {[](TXMLDocument& d, TDOMElement* at) { at->AppendChild(std::make_unique<OddNode>(&d, 42)); },
       "Node \"\" as child 2 of /r[1]/a[2] cannot be written"},
  };
  for (const Case& c : cases) {
    TXMLDocument doc;
    // The path in the messages counts from 1 among siblings of the same name: b does not count, so
    // the second a is a[2]. The text "t" is its child 1, which makes the added node child 2. On
    // the document, r is child 1.
    TDOMElement* r = Elem(doc, &doc, "r");
    Elem(doc, r, "a");
    Elem(doc, r, "b");
    TDOMElement* a = Elem(doc, r, "a");
    Text(doc, a, "t");
    c.add(doc, a);
    for (const TWriterSettings& settings : {Complete(), Layout("  ", false, false, true)}) {
      TWriterSettings one_part = settings;
      // The second settings are the default profile's, so there this one field is enough to turn a
      // skipped node into a refusal.
      one_part.keep_doctype = true;  // any part of the profile refuses
      // Capturing starts anew for each settings and must be ended by GetCapturedStdout before the
      // next start. Both writes below fall inside it.
      testing::internal::CaptureStdout();
      try {
        WriteDocumentToString(doc, one_part);
        ADD_FAILURE() << "no exception for " << c.message;
      } catch (const EXMLWriteError& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
      std::ostringstream stream;
      EXPECT_THROW(WriteDocument(doc, stream, one_part), EXMLWriteError) << c.message;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.message;
      EXPECT_EQ(stream.str(), "") << c.message;
    }
  }
}

// The default profile writes the bytes it is given, as before.
TEST(WriterComplete, DefaultProfileIgnoresTheNewFields) {
  TXMLDocument doc;
  doc.SetEncoding("US-ASCII");
  doc.SetStandalone("yes");
  doc.SetByteOrderMark(true);
  DocType(doc, "note", "", "n.dtd", "<!ELEMENT note ANY>");
  // U+00E9 goes out as its two UTF-8 bytes under a US-ASCII label, and \x01 goes out too, where
  // the complete profile would use a reference or refuse. The mark, the standalone value and the
  // document type leave no trace.
  Text(doc, Elem(doc, &doc, "note"), "\xc3\xa9\x01");
  EXPECT_EQ(WriteDocumentToString(doc),
            "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<note>\xc3\xa9\x01</note>\n");
}

// ------------------------------------------------------ depth

// No recursion along the depth: a chain a million levels deep whose
// xml:space flips at every level. Down to level 256 an element saying
// "default" lays out its element-only content anew, one saying "preserve"
// stands as it is; below, everything stands as it is.
TEST(WriterComplete, MillionLevelsOfFlippingSpace) {
  constexpr int kDepth = 1000000;
  TXMLDocument doc;
  // The innermost element, at depth kDepth, has neither an attribute nor content. The loop wraps
  // it from the inside out, moving the chain so far into each new parent.
  std::unique_ptr<TDOMElement> chain = doc.CreateElement("d");
  for (int k = kDepth - 1; k >= 1; --k) {  // k: the element's depth
    std::unique_ptr<TDOMElement> outer = doc.CreateElement("d");
    // Odd depths say "preserve" and even ones "default", so the root preserves.
    outer->SetAttribute("xml:space", k % 2 ? "preserve" : "default");
    outer->AppendChild(doc.CreateTextNode(" "));
    outer->AppendChild(std::move(chain));
    chain = std::move(outer);
  }
  doc.AppendChild(std::move(chain));
  const std::string out = WriteDocumentToString(doc, Complete());
  // True for elements whose content is laid out anew: even depth, below 256. The last of them is
  // at depth 254.
  auto laid_out = [](int k) { return k % 2 == 0 && k < 256; };
  std::string expected = kDecl;
  for (int k = 1; k < kDepth; ++k) {
    // An element is indented when its parent is laid out. Depth 2 follows the root's blank on the
    // same line, while depth 3 starts a new line with 4 blanks.
    if (k > 1 && laid_out(k - 1)) expected += std::string(2 * (k - 1), ' ');
    expected += std::string("<d xml:space=\"") + (k % 2 ? "preserve" : "default") + "\">";
    // After the start tag comes either the layout's break or the element's own blank, which is
    // kept where nothing is laid out.
    expected += laid_out(k) ? "\n" : " ";
  }
  expected += "<d/>";
  for (int k = kDepth - 1; k >= 1; --k) {
    // The end tag is indented by the element's own layout, but the break after it belongs to the
    // parent's. The root has no parent, and its break is the line end that closes the output.
    if (laid_out(k)) expected += std::string(2 * (k - 1), ' ');
    expected += "</d>";
    if (k == 1 || laid_out(k - 1)) expected += "\n";
  }
  // Reports only the sizes on failure, as the strings run to tens of millions of bytes.
  EXPECT_TRUE(out == expected) << "sizes " << out.size() << " and " << expected.size();
}

// A tree the complete reader decoded holds UTF-8. The default writer writes
// it as it stands, so its declaration names no other encoding: naming the
// one read (ISO-8859-1, UTF-16) over UTF-8 bytes gave text that read back as
// other characters.
TEST(WriterDefault, DecodedTreeIsDeclaredAsTheUTF8ItIs) {
  // The same content in three encodings, each with U+00E9 in the attribute and in the text, so one
  // pair of expected values serves them all.
  const std::string inputs[] = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xe9\">caf\xe9</a>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a b=\"\xe9\">caf\xe9</a>",
      UTF16(U"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"\u00e9\">caf\u00e9</a>",
            false),
  };
  for (const std::string& bytes : inputs) {
    const auto doc = ReadDocumentMemory(bytes, "in.xml", TReaderSettings::Complete());
    const std::string written = WriteDocumentToString(*doc);
    // With no encoding named and no mark, XML has a reader take the bytes for UTF-8, which is what
    // the tree holds.
    EXPECT_EQ(written.find("encoding="), std::string::npos) << written;
    const auto again = ReadDocumentMemory(written, "out.xml", TReaderSettings::Complete());
    // Reading the output back shows that the characters survived, and not merely that the label is
    // gone.
    EXPECT_EQ(again->DocumentElement()->TextContent(), "caf\xc3\xa9");
    EXPECT_EQ(again->DocumentElement()->GetAttribute("b"), "\xc3\xa9");
  }
  // UTF-8 stays declared; a tree the default reader left undecoded keeps its
  // declaration over its own bytes, as before.
  const auto utf8 = ReadDocumentMemory("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "in.xml",
                                       TReaderSettings::Complete());
  EXPECT_NE(WriteDocumentToString(*utf8).find("encoding=\"UTF-8\""), std::string::npos);
  // Read with the default settings, so the tree keeps the byte 0xE9 itself. Here the label
  // ISO-8859-1 is true of the bytes written, and dropping it would make them unreadable as UTF-8.
  const auto raw =
      ReadDocumentMemory("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>", "in.xml");
  EXPECT_EQ(WriteDocumentToString(*raw),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xe9</a>\n");
}

}  // namespace
}  // namespace xmlkit

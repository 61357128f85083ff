// Layout and escaping of the writer, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "xmlwriter/writer_internal.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

// The declaration for a document with neither version nor encoding set. It ends in a line feed, so
// an expected string added to it starts on the second line of output.
const std::string kDecl = "<?xml version=\"1.0\"?>\n";

using Builder = std::function<void(TXMLDocument&)>;

// The document lives only for this call, so a builder must not let node pointers escape. Whatever
// the builder or the writer throws passes straight to the caller.
std::string Write(const Builder& build) {
  TXMLDocument doc;
  build(doc);
  return WriteDocumentToString(doc);
}

// The parent takes the new node and the caller gets a borrowed pointer, which is what lets calls
// nest from the outside in: Elem(d, Elem(d, &d, "a"), "b") creates a under the document and then b
// under a. The document itself can be the parent.
TDOMElement* Elem(TXMLDocument& doc, TDOMNode* parent, const char* name) {
  return parent->AppendChild(doc.CreateElement(name));
}
void Text(TXMLDocument& doc, TDOMNode* parent, const std::string& data) {
  parent->AppendChild(doc.CreateTextNode(data));
}

// An attribute made of the given parts: "&name" stands for an entity
// reference, anything else for a text node.
void Attr(TXMLDocument& doc, TDOMElement* element, const char* name,
          std::vector<std::string> parts) {
  // Each part becomes a child node of its own, so {"a", "&ent", "b"} gives a text, a reference
  // named "ent" and another text. A part starting with a literal ampersand can't be made here;
  // cases that need one go through SetAttribute.
  auto attr = doc.CreateAttribute(name);
  for (const std::string& part : parts) {
    if (!part.empty() && part[0] == '&')
      attr->AppendChild(doc.CreateEntityReference(part.substr(1)));
    else
      attr->AppendChild(doc.CreateTextNode(part));
  }
  // The attribute is moved into the map, so its children have to be attached before this point.
  element->Attributes()->SetNamedItem(std::move(attr));
}

// Makes the document's document type: named name, with recorded identifiers
// when ids is true.
void DocType(TXMLDocument& doc, const char* name, bool ids, const char* pub = "",
             const char* sys = "") {
  auto type = std::make_unique<TDOMDocumentType>(&doc);
  DOMAccess::SetName(type.get(), name);
  // The unique_ptr is empty after the move, so the pointer returned by AppendChild is used to
  // register the same node as the document's type. SetDocTypeIdentifiers is handed the document
  // and not the type, which is why registration comes first. When ids is false, pub and sys are
  // ignored.
  TDOMDocumentType* added = doc.AppendChild(std::move(type));
  DOMAccess::SetDocType(&doc, added);
  if (ids) SetDocTypeIdentifiers(&doc, name, pub, sys);
}

// One row of the table. The name ends up in the test's name, so it has to be unique and limited to
// letters, digits and underscores. The expected text is a std::string, not a char pointer, so that
// a row can hold zero bytes by giving an explicit length.
struct LayoutCase {
  const char* name;
  Builder build;
  std::string expected;  // after the XML declaration
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, WritesExactBytes) {
  EXPECT_EQ(Write(GetParam().build), kDecl + GetParam().expected);
}

// The rows fix two layouts. Content without text puts child elements, comments and processing
// instructions on lines of their own, two spaces deeper per level. One text or CDATA child
// switches the whole content to a single line, because added line breaks and spaces would then
// become part of the data.
const LayoutCase kLayoutCases[] = {
    {"AttributesInOrder",
     [](TXMLDocument& d) {
       TDOMElement* a = Elem(d, &d, "a");
       a->SetAttribute("x", "1");
       a->SetAttribute("y", "2");
     },
     "<a x=\"1\" y=\"2\"/>\n"},
    {"EmptyAttributeValue", [](TXMLDocument& d) { Elem(d, &d, "a")->SetAttribute("v", ""); },
     "<a v=\"\"/>\n"},
    {"NestedElementsIndented",
     [](TXMLDocument& d) { Elem(d, Elem(d, Elem(d, &d, "a"), "b"), "c"); },
     "<a>\n  <b>\n    <c/>\n  </b>\n</a>\n"},
    {"SiblingsWithAttributes",
     [](TXMLDocument& d) {
       TDOMElement* a = Elem(d, &d, "a");
       a->SetAttribute("k", "v");
       Elem(d, a, "b");
       Elem(d, a, "c")->SetAttribute("n", "1");
     },
     "<a k=\"v\">\n  <b/>\n  <c n=\"1\"/>\n</a>\n"},
    {"OnlyTextChild", [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), "a<b"); }, "<p>a&lt;b</p>\n"},
    {"MixedContentInlineFromStartTag",
     [](TXMLDocument& d) {
       // The text comes after b, yet b is already expected right behind the start tag. The writer
       // therefore has to know about a later text before it writes the first child; deciding child
       // by child would put b on a line of its own.
       TDOMElement* a = Elem(d, &d, "a");
       Elem(d, a, "b");
       Text(d, a, "x");
       Elem(d, a, "c");
     },
     "<a><b/>x<c/></a>\n"},
    {"MixedContentNestedKeepsOuterLayout",
     [](TXMLDocument& d) {
       // Inline layout covers everything below a, including i, which has no text beside it. It
       // ends with a: r holds only elements, so z is back on its own line with two spaces.
       TDOMElement* r = Elem(d, &d, "r");
       TDOMElement* a = Elem(d, r, "a");
       Elem(d, Elem(d, a, "b"), "i");
       Text(d, a, "x");
       Elem(d, r, "z");
     },
     "<r>\n  <a><b><i/></b>x</a>\n  <z/>\n</r>\n"},
    {"EntityReferenceOnlyChild",
     [](TXMLDocument& d) { Elem(d, &d, "p")->AppendChild(d.CreateEntityReference("e")); },
     "<p>\n&e;</p>\n"},
    {"EntityReferenceOneLevelDeeper",
     [](TXMLDocument& d) {
       // A reference without text beside it starts on a new line with no indentation, and no line
       // break follows it. The two spaces of the level-one end tag therefore land directly after
       // "&e;".
       Elem(d, Elem(d, &d, "r"), "p")->AppendChild(d.CreateEntityReference("e"));
     },
     "<r>\n  <p>\n&e;  </p>\n</r>\n"},
    {"CommentUnderDocument", [](TXMLDocument& d) { d.AppendChild(d.CreateComment("c")); },
     "<!--c-->\n"},
    {"CommentFirstChild",
     [](TXMLDocument& d) { Elem(d, &d, "a")->AppendChild(d.CreateComment("c")); },
     "<a>\n  <!--c-->\n</a>\n"},
    {"CommentAfterText",
     [](TXMLDocument& d) {
       TDOMElement* a = Elem(d, &d, "a");
       Text(d, a, "x");
       a->AppendChild(d.CreateComment("c"));
     },
     "<a>x<!--c--></a>\n"},
    {"EmptyComment", [](TXMLDocument& d) { d.AppendChild(d.CreateComment("")); }, "<!---->\n"},
    {"CDATAUnescaped",
     [](TXMLDocument& d) { Elem(d, &d, "a")->AppendChild(d.CreateCDATASection("x<y")); },
     "<a><![CDATA[x<y]]></a>\n"},
    {"CDATAHoldingEndMarkerSplit",
     [](TXMLDocument& d) { Elem(d, &d, "a")->AppendChild(d.CreateCDATASection("a]]>b]]>")); },
     "<a><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></a>\n"},
    {"CDATAUnderDocument", [](TXMLDocument& d) { d.AppendChild(d.CreateCDATASection("x")); },
     "<![CDATA[x]]>\n"},
    {"PIIndentedLikeComment",
     [](TXMLDocument& d) {
       Elem(d, &d, "a")->AppendChild(d.CreateProcessingInstruction("pi", "some data"));
     },
     "<a>\n  <?pi some data?>\n</a>\n"},
    {"PIWithoutData",
     [](TXMLDocument& d) { d.AppendChild(d.CreateProcessingInstruction("pi", "")); }, "<?pi?>\n"},
    {"PIInline",
     [](TXMLDocument& d) {
       TDOMElement* a = Elem(d, &d, "a");
       Text(d, a, "x");
       a->AppendChild(d.CreateProcessingInstruction("t", "d"));
     },
     "<a>x<?t d?></a>\n"},
    {"HtmlDocTypeWithIdentifiers",
     [](TXMLDocument& d) {
       // Children are written in the order they were added, so the type has to be appended before
       // the root element to come out ahead of it.
       DocType(d, "html", true, "P", "S");
       Elem(d, &d, "html");
     },
     "<!DOCTYPE html PUBLIC \"P\" \"S\" >\n<html/>\n"},
    {"HtmlDocTypeEmptyPublicId", [](TXMLDocument& d) { DocType(d, "html", true, "", "S"); },
     "<!DOCTYPE html PUBLIC \"\" \"S\" >\n"},
    {"HtmlDocTypeWithoutEntities", [](TXMLDocument& d) { DocType(d, "html", false); },
     "<!DOCTYPE html>\n"},
    {"OtherDocTypesWriteNothing",
     [](TXMLDocument& d) {
       // The name is compared with regard to case: "HTML" is not "html", so nothing is written for
       // the type, not even an empty line before the root.
       DocType(d, "HTML", false);
       Elem(d, &d, "a");
     },
     "<a/>\n"},
    {"TextUnderDocumentStaysOnLine",
     [](TXMLDocument& d) {
       // Directly under the document, a leading space is written as it is, whereas inside an
       // element it would become "&#32;". The text also keeps the root on the same line.
       Text(d, &d, " x");
       Elem(d, &d, "a");
     },
     " x<a/>\n"},
    // Attribute values.
    {"AttrEntityReferenceStaysReference",
     [](TXMLDocument& d) {
       // The ampersand of a reference node is markup and stays bare, while an ampersand inside a
       // text node comes out as "&amp;". Flattening the three parts into one string before
       // escaping would lose that difference.
       Attr(d, Elem(d, &d, "e"), "v", {"a", "&ent", "b"});
     },
     "<e v=\"a&ent;b\"/>\n"},
    {"AttrQuoteAndAmpersand",
     [](TXMLDocument& d) { Elem(d, &d, "e")->SetAttribute("v", "a\"b&c"); },
     "<e v=\"a&quot;b&amp;c\"/>\n"},
    {"AttrLessThanEscapedGreaterThanNot",
     [](TXMLDocument& d) { Elem(d, &d, "e")->SetAttribute("v", "x<y>z'"); },
     "<e v=\"x&lt;y>z'\"/>\n"},
    {"AttrLineBreaksAndTab",
     [](TXMLDocument& d) { Elem(d, &d, "e")->SetAttribute("v", "a\tb\nc\rd  "); },
     "<e v=\"a&#9;b&#10;c&#13;d  \"/>\n"},
    // Text content.
    {"TextSpecials", [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), "1 > 0 & 2 \"'"); },
     "<p>1 &gt; 0 &amp; 2 \"'</p>\n"},
    {"TextCarriageReturn", [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), "a\r\nb"); },
     "<p>a&#13;\nb</p>\n"},
    {"TextBytesPassUnchanged",
     [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), std::string("a\0\x01\x80\xff\x1a", 6)); },
     std::string("<p>a\0\x01\x80\xff\x1a</p>\n", 14)},
    {"LeadingSpaceOfContentAsReferences",
     [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), " \t\nx y "); },
     "<p>&#32;&#9;&#10;x y </p>\n"},
    {"LeadingSpaceAfterEmptyText",
     [](TXMLDocument& d) {
       // An empty text writes no bytes, so it doesn't end the leading position: the space in the
       // second text is still the first character of the content and needs a reference.
       TDOMElement* p = Elem(d, &d, "p");
       Text(d, p, "");
       Text(d, p, " x");
     },
     "<p>&#32;x</p>\n"},
    {"SpaceOnlyTextAsReferences",
     [](TXMLDocument& d) {
       // A text of nothing but whitespace between two tags would be dropped on reading, so each of
       // its characters becomes a reference, even though it isn't at the start of the content.
       TDOMElement* p = Elem(d, &d, "p");
       Elem(d, p, "b");
       Text(d, p, " \n");
       Elem(d, p, "c");
     },
     "<p><b/>&#32;&#10;<c/></p>\n"},
    {"LeadingSpaceAfterMarkupLiteral",
     [](TXMLDocument& d) {
       // Same position as in the row above, but the x makes the run more than whitespace, so its
       // two spaces can stay literal.
       TDOMElement* p = Elem(d, &d, "p");
       Elem(d, p, "b");
       Text(d, p, "  x");
     },
     "<p><b/>  x</p>\n"},
    {"SpaceOnlyRunBetweenEscapes", [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), "x& <\t>y"); },
     "<p>x&amp;&#32;&lt;&#9;&gt;y</p>\n"},
    {"SpaceAroundEscapeWithText", [](TXMLDocument& d) { Text(d, Elem(d, &d, "p"), "x & y"); },
     "<p>x &amp; y</p>\n"},
    {"LeadingSpaceAfterEntityReference",
     [](TXMLDocument& d) {
       // The space stands alone after the reference and is written as "&#32;". Being a text node
       // it also makes the content inline, so "&e;" follows the start tag without the line break
       // it gets as an only child.
       TDOMElement* p = Elem(d, &d, "p");
       p->AppendChild(d.CreateEntityReference("e"));
       Text(d, p, " ");
     },
     "<p>&e;&#32;</p>\n"},
};

// The generator turns each row's name into the last part of the test name, for example
// Writer/Layout.WritesExactBytes/OnlyTextChild, so a failing row can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Writer, Layout, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Writer, TestDriverDocumentIs39Bytes) {
  std::string out = Write([](TXMLDocument& d) { Elem(d, &d, "Page")->SetAttribute("A", "icon"); });
  // Spelled as numbers so that the check depends on neither kDecl nor string escapes: 22 bytes of
  // declaration with its line feed, then 17 for the element line. The array has no terminating
  // zero, hence the explicit length in the comparison.
  const unsigned char expected[] = {0x3C, 0x3F, 0x78, 0x6D, 0x6C, 0x20, 0x76, 0x65, 0x72, 0x73,
                                    0x69, 0x6F, 0x6E, 0x3D, 0x22, 0x31, 0x2E, 0x30, 0x22, 0x3F,
                                    0x3E, 0x0A, 0x3C, 0x50, 0x61, 0x67, 0x65, 0x20, 0x41, 0x3D,
                                    0x22, 0x69, 0x63, 0x6F, 0x6E, 0x22, 0x2F, 0x3E, 0x0A};
  EXPECT_EQ(out, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(Writer, DeclarationWithVersionAndEncoding) {
  // The document has no children, so the declaration is the entire output.
  std::string out = Write([](TXMLDocument& d) {
    d.SetXMLVersion("1.1");
    d.SetEncoding("ISO-8859-1");
  });
  EXPECT_EQ(out, "<?xml version=\"1.1\" encoding=\"ISO-8859-1\"?>\n");
}

// Node kinds that have no XML form print their writer's name on the console
// and leave the file alone.
class Fragment : public TDOMNode {
 public:
  // Sets the protected type directly, which allows any number, including one that matches no node
  // kind.
  Fragment(TDOMDocument* owner, int type) : TDOMNode(owner) { node_type_ = type; }
};

TEST(Writer, OddNodeKindsPrintConsoleLines) {
  TXMLDocument doc;
  TDOMElement* a = Elem(doc, &doc, "a");
  a->AppendChild(doc.CreateAttribute("x"));
  a->AppendChild(doc.CreateEntity("ent"));
  // The document and the fragment are linked through DOMAccess, not AppendChild, and as raw
  // pointers: the test gives up ownership of both here.
  DOMAccess::LinkLast(a, std::make_unique<TXMLDocument>().release());
  DOMAccess::LinkLast(a, new Fragment(&doc, DOCUMENT_FRAGMENT_NODE));
  a->AppendChild(std::make_unique<Fragment>(&doc, NOTATION_NODE));
  a->AppendChild(std::make_unique<Fragment>(&doc, 42));  // no such kind: nothing at all
  // Capturing starts after the tree is built, so only the write can print. The lines are expected
  // in child order, five for six children because kind 42 prints none.
  testing::internal::CaptureStdout();
  std::string out = WriteDocumentToString(doc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WriteAttribute\r\nWriteEntity\r\nWriteDocument\r\nWriteDocumentFragment\r\n"
            "WriteNotation\r\n");
  // The children write nothing to the output, but a still has children, so it gets a start and an
  // end tag on separate lines and not "<a/>".
  EXPECT_EQ(out, kDecl + "<a>\n</a>\n");
}

// Where an escape would leave control-Z alone at the start of the content or
// in a run of its own, the text is written so that our reader keeps it.
TEST(Writer, ControlZIsKeptWhereItCanBe) {
  // In "\x1ax" the hex escape ends before the x because x is no hex digit. A letter from a to f in
  // its place would be swallowed into the escape and change the byte.
  const std::pair<const char*, const char*> cases[] = {
      {"\x1ax", "<a>&#;\x1ax</a>\n"},     // "&#;" reads as nothing, then x
      {" \x1ax", "<a>&#32;\x1ax</a>\n"},  // after a reference it is not leading
      {"x\r\x1a", "<a>x\r\x1a</a>\n"},    // no "&#13;" that would isolate it
      {"x>\x1a", "<a>x>\x1a</a>\n"},
  };
  for (const auto& [text, expected] : cases) {
    TXMLDocument doc;
    Text(doc, Elem(doc, &doc, "a"), text);
    EXPECT_EQ(WriteDocumentToString(doc), kDecl + expected);
  }
}

TEST(Writer, UnwritableNodesRaise) {
  // The messages are compared in full, so a change of wording in the writer has to be made here
  // too. The three control-Z rows cover a text of its own, one after a leading space and one
  // isolated by an escape.
  struct Case {
    Builder build;
    const char* message;
  };
  const Case cases[] = {
      {[](TXMLDocument& d) { d.AppendChild(d.CreateComment("a--b")); }, "Comment contains \"--\""},
      {[](TXMLDocument& d) { Elem(d, &d, "a")->AppendChild(d.CreateComment("a-")); },
       "Comment ends with \"-\""},
      {[](TXMLDocument& d) { d.AppendChild(d.CreateProcessingInstruction("t", "a?>")); },
       "Processing instruction contains \"?>\""},
      // Control-Z is whitespace to a reader, and no character reference can
      // stand for it; where it would be dropped, the write fails.
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "\x1a"); },
       "Text contains control-Z (byte 26) where a reader would drop it as whitespace"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), " \x1a"); },
       "Text contains control-Z (byte 26) where a reader would drop it as whitespace"},
      {[](TXMLDocument& d) { Text(d, Elem(d, &d, "a"), "x&\x1a"); },
       "Text contains control-Z (byte 26) where a reader would drop it as whitespace"},
  };
  for (const Case& c : cases) {
    TXMLDocument doc;
    c.build(doc);
    // An exception of another type isn't caught here and fails the test as well. ADD_FAILURE
    // doesn't stop the loop, so the remaining cases still run.
    try {
      WriteDocumentToString(doc);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const EXMLWriteError& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_STREQ(e.ClassName(), "EXMLWriteError");
    }
    // A stream sees nothing of a document that cannot be written.
    std::ostringstream stream;
    // The document that just failed is written again, this time to a stream. Empty output
    // afterwards means the error was found before the first byte was handed over, even where valid
    // markup such as "<a>" precedes the bad node.
    EXPECT_THROW(WriteDocument(doc, stream), EXMLWriteError);
    EXPECT_EQ(stream.str(), "");
  }
}

TEST(Writer, EscapingRoutines) {
  struct Case {
    std::string text;
    bool attr;
    std::string expected;
  };
  // These rows test the plain byte mapping. The rules on leading or isolated whitespace don't show
  // at this level: here a carriage return in text becomes "&#13;" wherever it stands.
  const Case cases[] = {
      {"a\"b&c", true, "a&quot;b&amp;c"},
      {"x<y>z", true, "x&lt;y>z"},
      {"\t\n\r'", true, "&#9;&#10;&#13;'"},
      {"a<b", false, "a&lt;b"},
      {"1 > 0 & 2", false, "1 &gt; 0 &amp; 2"},
      {"&&", false, "&amp;&amp;"},
      {"\"'\r", false, "\"'&#13;"},
      {"", false, ""},
      {std::string("\0\x80\xff", 3), true, std::string("\0\x80\xff", 3)},
  };
  for (const Case& c : cases) {
    // The set and the replacement function have to be chosen as a pair, since they differ between
    // the two contexts: ">" is replaced in text but not in attribute values, and the double quote
    // the other way round.
    const TCharSet& set = c.attr ? AttrEscapeSet : TextEscapeSet;
    TReplaceCharProc replace = c.attr ? ReplaceAttrChar : ReplaceTextChar;
    EXPECT_EQ(TextConverter.ConvertText(c.text, set, replace), c.expected) << c.text;
    // The same input takes a second route, through the writer's buffer. The string behind the sink
    // is complete only after Flush, so comparing earlier could miss the tail.
    std::string out;
    TStringSink sink(out);
    TXMLWriter writer(sink);
    writer.WriteEscaped(c.text, set, replace);
    writer.Flush();
    EXPECT_EQ(out, c.expected) << c.text;
  }
  // A byte outside a routine's mapping comes back as itself.
  EXPECT_EQ(ReplaceTextChar('"'), "\"");
  EXPECT_EQ(ReplaceAttrChar(0xff), "\xff");
}

// Texts and values are scanned in blocks of sixteen bytes with a last block
// that ends at the end of the text: every length and position around those
// borders must find each special byte exactly once.
TEST(Writer, EscapesAtEveryPositionOfShortAndLongTexts) {
  // Lengths up to 40 cover texts shorter than a block, exact multiples at 16 and 32, and
  // overlapping last blocks. With length 20 the last block spans bytes 4 to 19, so bytes 4 to 15
  // are looked at twice, and a special byte there must still be escaped once.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'x');
      text[at] = '<';
      std::string expected = text.substr(0, at) + "&lt;" + text.substr(at + 1);
      EXPECT_EQ(Write([&](TXMLDocument& doc) { Text(doc, Elem(doc, &doc, "a"), text); }),
                kDecl + "<a>" + expected + "</a>\n")
          << length << " " << at;
      // The same position now holds a quote, which is escaped in attribute values only, so this
      // half goes through SetAttribute.
      text[at] = '"';
      expected = text.substr(0, at) + "&quot;" + text.substr(at + 1);
      EXPECT_EQ(Write([&](TXMLDocument& doc) { Elem(doc, &doc, "a")->SetAttribute("v", text); }),
                kDecl + "<a v=\"" + expected + "\"/>\n")
          << length << " " << at;
    }
  }
}

TEST(Writer, IndentationAndLines) {
  std::string out;
  TStringSink sink(out);
  TXMLWriter writer(sink);
  // Decreasing at level zero must leave the level at zero. If it went to minus one, the two
  // increases and one decrease that follow would end at zero, and the later check for two spaces
  // would fail.
  writer.DecreaseIndent();
  EXPECT_EQ(writer.IndentString(), "");
  writer.IncreaseIndent();
  writer.IncreaseIndent();
  writer.DecreaseIndent();
  EXPECT_EQ(writer.IndentString(), "  ");
  // The indent level is one here, yet "a" is expected without spaces: EmitLine adds only the line
  // feed, Emit not even that, and indentation is up to the caller.
  writer.EmitLine("");
  writer.EmitLine("a");
  writer.Emit("b");
  writer.Flush();
  EXPECT_EQ(out, "\na\nb");
}

// Counts and sizes the blocks a sink receives.
class BlockSink : public TWriterSink {
 public:
  // Appends a copy of each block, so the complete output can be compared while the number of calls
  // and the largest block are recorded.
  void Put(const char* data, std::size_t n) override {
    ++calls;
    largest = std::max(largest, n);
    text.append(data, n);
  }
  int calls = 0;
  std::size_t largest = 0;
  std::string text;
};

TEST(Writer, HandsOutputOverInLargeBlocks) {
  TXMLDocument doc;
  TDOMElement* root = Elem(doc, &doc, "root");
  for (int i = 0; i < 20000; ++i) {
    TDOMElement* item = Elem(doc, root, "item");
    item->SetAttribute("n", std::to_string(i) + "&\"");
    Text(doc, item, "text <" + std::to_string(i) + ">");
  }
  BlockSink sink;
  TXMLWriter writer(sink);
  // No Flush follows, although the full text is expected in the sink: WriteDocumentRoot has to
  // hand over the last partial block itself.
  writer.WriteDocumentRoot(doc);
  EXPECT_EQ(sink.text, WriteDocumentToString(doc));
  // Makes sure the output is long enough for the next checks to mean something. The bound on calls
  // allows one per full buffer plus one for the rest, so eight and a half buffers may take at most
  // nine calls.
  ASSERT_GT(sink.text.size(), 8 * TXMLWriter::kBufferSize);
  EXPECT_LE(sink.calls, static_cast<int>(sink.text.size() / TXMLWriter::kBufferSize) + 1);
  EXPECT_EQ(sink.largest, TXMLWriter::kBufferSize);
}

TEST(Writer, StreamOutputMatchesStringAndReportsFailure) {
  TXMLDocument doc;
  Text(doc, Elem(doc, &doc, "a"), "x");
  std::ostringstream good;
  WriteDocument(doc, good);
  EXPECT_EQ(good.str(), kDecl + "<a>x</a>\n");

  std::ostringstream bad;
  // The stream is already broken before the write. This failure is reported as EFWriteError, apart
  // from the EXMLWriteError used for content that can't be written.
  bad.setstate(std::ios::badbit);
  try {
    WriteDocument(doc, bad);
    ADD_FAILURE() << "no exception";
  } catch (const EFWriteError& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(e.Message().rfind("Cannot write", 0), 0u) << e.Message();
  }
}

// depth elements "d", each the only child of the one above, not yet in the
// document; built from the innermost out, so each insertion is cheap.
std::unique_ptr<TDOMElement> Chain(TXMLDocument& doc, int depth) {
  std::unique_ptr<TDOMElement> chain = doc.CreateElement("d");
  // One element exists before the loop, so depth 3 means two wraps. Each round moves the chain
  // into the new outer element and then makes that element the chain, so there is a single owner
  // throughout.
  for (int i = 1; i < depth; ++i) {
    std::unique_ptr<TDOMElement> outer = doc.CreateElement("d");
    outer->AppendChild(std::move(chain));
    chain = std::move(outer);
  }
  return chain;
}

TEST(Writer, MillionLevelsDeep) {
  constexpr int kDepth = 1000000;
  TXMLDocument doc;
  std::unique_ptr<TDOMElement> chain = Chain(doc, kDepth);
  TDOMElement* root = Elem(doc, &doc, "r");
  Text(doc, root, "x");  // makes the whole content inline, so the output stays linear
  root->AppendChild(std::move(chain));
  std::string out = WriteDocumentToString(doc);
  std::string expected = kDecl + "<r>x";
  // The innermost element has no children and is written as "<d/>", which leaves kDepth - 1 pairs
  // of tags around it. One stack frame per level could exhaust the stack at this depth.
  for (int i = 1; i < kDepth; ++i) expected += "<d>";
  expected += "<d/>";
  for (int i = 1; i < kDepth; ++i) expected += "</d>";
  expected += "</r>\n";
  // Compares with EXPECT_TRUE so that a failure prints two sizes and not megabytes of text.
  EXPECT_TRUE(out == expected) << "sizes " << out.size() << " and " << expected.size();
}

// Indentation stops at 256 levels: deeper content is written on one line, so
// an element-only tree 1,000,000 levels deep stays a few megabytes.
TEST(Writer, DeepElementOnlyTreeStopsIndenting) {
  constexpr int kDepth = 1000000;
  TXMLDocument doc;
  std::unique_ptr<TDOMElement> chain = Chain(doc, kDepth);
  doc.AppendChild(std::move(chain));
  std::string out = WriteDocumentToString(doc);
  std::string expected = kDecl;
  // Levels 0 to 254 each have a line of their own. Level 255 is still indented, by 510 spaces, but
  // its content follows on the same line; the innermost element sits at level 999,999. Without the
  // limit, two spaces per level before start and end tags would add up to about two terabytes.
  for (int level = 0; level < 255; ++level) expected += std::string(2 * level, ' ') + "<d>\n";
  expected += std::string(2 * 255, ' ') + "<d>";
  for (int level = 256; level < kDepth - 1; ++level) expected += "<d>";
  expected += "<d/>";
  for (int level = 256; level < kDepth - 1; ++level) expected += "</d>";
  expected += "</d>\n";
  for (int level = 254; level >= 0; --level) expected += std::string(2 * level, ' ') + "</d>\n";
  EXPECT_TRUE(out == expected) << "sizes " << out.size() << " and " << expected.size();
}

TEST(Writer, TwoThreadsWriteAtOnce) {
  TXMLDocument first;
  TXMLDocument second;
  TDOMElement* one = Elem(first, &first, "one");
  TDOMElement* two = Elem(second, &second, "two");
  for (int i = 0; i < 2000; ++i) {
    Elem(first, one, "a")->SetAttribute("i", std::to_string(i));
    Text(second, Elem(second, two, "b"), " " + std::to_string(i));
  }
  const std::string expect_first = WriteDocumentToString(first);
  const std::string expect_second = WriteDocumentToString(second);
  // Sized before the threads start, so each one assigns to its own element and the vector never
  // reallocates under them.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while threads run. Everything
    // else is shared by reference and outlives them thanks to the joins below. Even numbers write
    // the first document and odd ones the second, so each document is also read by two threads at
    // once.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        std::string out = WriteDocumentToString(t % 2 ? second : first);
        if (round == 0 || out != results[t]) results[t] = out;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(results[0], expect_first);
  EXPECT_EQ(results[2], expect_first);
  EXPECT_EQ(results[1], expect_second);
  EXPECT_EQ(results[3], expect_second);
}

}  // namespace
}  // namespace xmlkit

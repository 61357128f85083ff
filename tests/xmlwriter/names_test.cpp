// The writer writes only names a reader reads back as the same names: element,
// attribute, processing instruction target, entity reference and document
// type names that are XML names (qualified names where the document has
// namespaces), in both profiles; any other raises EXMLWriteError naming the
// node, before anything is written.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

using Builder = std::function<void(TXMLDocument&)>;

TDOMElement* Elem(TXMLDocument& doc, TDOMNode* parent, const std::string& name) {
  return parent->AppendChild(doc.CreateElement(name));
}

// An element in a namespace, which makes the document one with namespaces.
TDOMElement* ElemNS(TXMLDocument& doc, TDOMNode* parent, const std::string& name) {
  return parent->AppendChild(doc.CreateElementNS("urn:x", name));
}

// An attribute whose value holds a reference to the entity named name.
void AttrWithReference(TXMLDocument& doc, TDOMElement* element, const std::string& name) {
  auto attr = doc.CreateAttribute("v");
  attr->AppendChild(doc.CreateEntityReference(name));
  element->SetAttributeNode(std::move(attr));
}

const std::vector<TWriterSettings>& BothProfiles() {
  static const std::vector<TWriterSettings> profiles = {TWriterSettings{},
                                                        TWriterSettings::Complete()};
  return profiles;
}

// The message of the EXMLWriteError writing doc raises, or "" when it writes.
std::string Refusal(const TXMLDocument& doc, const TWriterSettings& settings) {
  try {
    WriteDocumentToString(doc, settings);
  } catch (const EXMLWriteError& e) {
    return e.Message();
  }
  return "";
}

struct RefusedCase {
  const char* name;
  Builder build;
  std::string message;
};

const RefusedCase kRefused[] = {
    // The element's name fails first; its attribute would inject another.
    {"ElementWithSpace",
     [](TXMLDocument& d) { Elem(d, &d, "a b")->SetAttribute("x=\"1\" y", "v"); },
     "Element name \"a b\" is not an XML name"},
    {"AttributeThatInjectsAnother",
     [](TXMLDocument& d) { Elem(d, &d, "a")->SetAttribute("x=\"1\" y", "v"); },
     "Attribute name \"x=\"1\" y\" of element \"a\" is not an XML name"},
    {"EmptyElementName", [](TXMLDocument& d) { Elem(d, &d, ""); },
     "Element name \"\" is not an XML name"},
    {"ElementStartingWithADigit", [](TXMLDocument& d) { Elem(d, Elem(d, &d, "r"), "1a"); },
     "Element name \"1a\" is not an XML name"},
    {"ElementWithMarkup", [](TXMLDocument& d) { Elem(d, &d, "a><b"); },
     "Element name \"a><b\" is not an XML name"},
    // U+00D7 is no name character; a lone 0xE9 is no UTF-8.
    {"ElementWithTimesSign", [](TXMLDocument& d) { Elem(d, &d, "a\xC3\x97"); },
     "Element name \"a\xC3\x97\" is not an XML name"},
    {"ElementNotUTF8", [](TXMLDocument& d) { Elem(d, &d, "caf\xE9"); },
     "Element name \"caf\xE9\" is not an XML name"},
    {"EmptyAttributeName", [](TXMLDocument& d) { Elem(d, &d, "a")->SetAttribute("", "v"); },
     "Attribute name \"\" of element \"a\" is not an XML name"},
    {"AttributeNode",
     [](TXMLDocument& d) { Elem(d, &d, "a")->SetAttributeNode(d.CreateAttribute("-x")); },
     "Attribute name \"-x\" of element \"a\" is not an XML name"},
    {"TargetWithSpace",
     [](TXMLDocument& d) { d.AppendChild(d.CreateProcessingInstruction("a b", "c")); },
     "Processing instruction target \"a b\" is not an XML name"},
    {"EmptyTarget",
     [](TXMLDocument& d) { Elem(d, &d, "a")->AppendChild(d.CreateProcessingInstruction("", "c")); },
     "Processing instruction target \"\" is not an XML name"},
    {"ReservedTarget",
     [](TXMLDocument& d) { d.AppendChild(d.CreateProcessingInstruction("XmL", "")); },
     "Processing instruction target \"XmL\" is reserved"},
    {"EntityReference",
     [](TXMLDocument& d) { Elem(d, &d, "a")->AppendChild(d.CreateEntityReference("a;b")); },
     "Entity reference name \"a;b\" is not an XML name"},
    {"EntityReferenceInAttribute",
     [](TXMLDocument& d) { AttrWithReference(d, Elem(d, &d, "a"), "#38"); },
     "Entity reference name \"#38\" is not an XML name"},
    // Where the document has namespaces, names are qualified names.
    {"ElementWithTwoColons", [](TXMLDocument& d) { Elem(d, ElemNS(d, &d, "p:a"), "b:c:d"); },
     "Element name \"b:c:d\" is not a qualified name"},
    {"ElementWithEmptyLocalName", [](TXMLDocument& d) { Elem(d, ElemNS(d, &d, "p:a"), "b:"); },
     "Element name \"b:\" is not a qualified name"},
    {"AttributeWithEmptyPrefix",
     [](TXMLDocument& d) { ElemNS(d, &d, "p:a")->SetAttribute(":x", "v"); },
     "Attribute name \":x\" of element \"p:a\" is not a qualified name"},
    {"LocalNameStartingWithADigit",
     [](TXMLDocument& d) { ElemNS(d, &d, "a")->SetAttribute("p:1", "v"); },
     "Attribute name \"p:1\" of element \"a\" is not a qualified name"},
    {"TargetWithColon",
     [](TXMLDocument& d) {
       ElemNS(d, &d, "a")->AppendChild(d.CreateProcessingInstruction("a:b", ""));
     },
     "Processing instruction target \"a:b\" is not an XML name without a colon"},
};

class RefusedName : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedName, InBothProfilesBeforeAnyOutput) {
  const RefusedCase& c = GetParam();
  TXMLDocument doc;
  c.build(doc);
  for (const TWriterSettings& settings : BothProfiles()) {
    EXPECT_EQ(Refusal(doc, settings), c.message) << settings.keep_encoding;
    std::ostringstream stream;
    EXPECT_THROW(WriteDocument(doc, stream, settings), EXMLWriteError);
    EXPECT_EQ(stream.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, RefusedName, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return info.param.name;
                         });

// The complete profile writes any document type, whose name is checked too.
TEST(WriterNames, DocumentTypeName) {
  TXMLDocument doc;
  auto type = std::make_unique<TDOMDocumentType>(&doc);
  DOMAccess::SetName(type.get(), "a [");
  DOMAccess::SetDocType(&doc, doc.AppendChild(std::move(type)));
  Elem(doc, &doc, "a");
  EXPECT_EQ(Refusal(doc, TWriterSettings::Complete()),
            "Document type name \"a [\" is not an XML name");
  EXPECT_EQ(Refusal(doc, TWriterSettings{}), "");  // only a document type named html is written
}

// Every XML 1.0 name is written: names in any script, colons anywhere where
// the document has no namespaces, targets that only begin with "xml".
TEST(WriterNames, XMLNamesAreWritten) {
  const Builder build = [](TXMLDocument& d) {
    TDOMElement* r = Elem(d, &d, "caf\xC3\xA9");
    Elem(d, r, "\xE4\xB8\xAD\xE6\x96\x87")->SetAttribute("\xCE\xB1\xC2\xB7", "v");
    Elem(d, r, "\xF0\x90\x80\x80-\xCC\x80");  // U+10000, U+0300
    Elem(d, r, "a:b:c")->SetAttribute(":x", "v");
    Elem(d, r, "_.-")->SetAttribute("a:", "v");
    r->AppendChild(d.CreateProcessingInstruction("xml-stylesheet", "href='s'"));
    r->AppendChild(d.CreateProcessingInstruction("xmlx", ""));
    r->AppendChild(d.CreateEntityReference("e.1"));
  };
  for (const TWriterSettings& settings : BothProfiles()) {
    TXMLDocument doc;
    build(doc);
    EXPECT_EQ(Refusal(doc, settings), "");
  }
  // Read with namespaces, prefixed names are qualified names.
  const auto read = ReadDocumentMemory("<p:a xmlns:p='urn:x' p:b='1' c='2'><?t?><p:d/></p:a>",
                                       "ns.xml", TReaderSettings::Complete());
  for (const TWriterSettings& settings : BothProfiles()) EXPECT_EQ(Refusal(*read, settings), "");
}

// In the default profile the bytes go out as they are, so a name is read as
// the declared encoding says: 0xE9 is a letter in ISO-8859-1, none in
// US-ASCII. The complete profile takes the tree as UTF-8.
TEST(WriterNames, DefaultProfileReadsNamesInTheDeclaredEncoding) {
  TXMLDocument doc;
  doc.SetEncoding("ISO-8859-1");
  Elem(doc, &doc, "caf\xE9");
  EXPECT_EQ(WriteDocumentToString(doc),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<caf\xE9/>\n");
  EXPECT_EQ(Refusal(doc, TWriterSettings::Complete()),
            "Element name \"caf\xE9\" is not an XML name");
  doc.SetEncoding("US-ASCII");
  EXPECT_EQ(Refusal(doc, TWriterSettings{}), "Element name \"caf\xE9\" is not an XML name");
}

// A read tree shares one string among all uses of a long name, checked once;
// a bad name added beside them is still found, wherever it stands.
TEST(WriterNames, SharedNamesOfAReadTree) {
  std::string text = "<root>";
  for (int i = 0; i < 1000; ++i) text += "<a_long_element_name a_long_attribute_name='1'/>";
  text += "</root>";
  for (const TReaderSettings& reading : {TReaderSettings{}, TReaderSettings::Complete()}) {
    auto doc = ReadDocumentMemory(text, "shared.xml", reading);
    ASSERT_TRUE(doc);
    for (const TWriterSettings& settings : BothProfiles()) EXPECT_EQ(Refusal(*doc, settings), "");
    TDOMElement* last = doc->DocumentElement()->LastChild()->AsElement();
    last->SetAttribute("a long attribute name", "2");
    // Read with namespaces, the document has them.
    const std::string expected =
        "Attribute name \"a long attribute name\" of element \"a_long_element_name\" is not " +
        std::string(reading.namespaces ? "a qualified name" : "an XML name");
    for (const TWriterSettings& settings : BothProfiles())
      EXPECT_EQ(Refusal(*doc, settings), expected);
  }
}

}  // namespace
}  // namespace xmlkit

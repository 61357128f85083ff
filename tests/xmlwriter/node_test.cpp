// Writing one node or subtree: to a string, a stream or a file, laid out as
// inside its document, with the namespaces its names use declared, and
// refused as the document writer refuses.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "cli/run_program.h"
#include "dom/dom.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

using xmlkit::testing::ReadBytes;
using xmlkit::testing::TempDir;

std::unique_ptr<TXMLDocument> Read(const std::string& text, bool complete) {
  auto doc = ReadDocumentMemory(text, "in.xml",
                                complete ? TReaderSettings::Complete() : TReaderSettings{});
  EXPECT_TRUE(doc);
  return doc;
}

// The first element named name, in document order.
const TDOMNode* Find(const TDOMNode& root, const std::string& name) {
  for (const TDOMNode* node = &root; node != nullptr;) {
    if (node->NodeType() == ELEMENT_NODE && node->NodeName() == name) return node;
    if (node->FirstChild()) {
      node = node->FirstChild();
      continue;
    }
    while (node != nullptr && node->NextSibling() == nullptr) node = node->ParentNode();
    if (node != nullptr) node = node->NextSibling();
  }
  return nullptr;
}

TEST(WriterNode, LaidOutAsInsideTheDocument) {
  struct Case {
    const char* text;
    bool complete;
    const char* name;
    const char* out;
  };
  const Case cases[] = {
      // From the left margin, on lines of their own.
      {"<r><s><a x='1'><b/><c>t</c></a></s></r>", false, "a",
       "<a x=\"1\">\n  <b/>\n  <c>t</c>\n</a>\n"},
      {"<r><s><a x='1'><b/><c>t</c></a></s></r>", true, "a",
       "<a x=\"1\">\n  <b/>\n  <c>t</c>\n</a>\n"},
      // Within mixed content, on one line as there.
      {"<p>see <b><i>x</i><i>y</i></b></p>", false, "b", "<b><i>x</i><i>y</i></b>"},
      {"<p>see <b><i>x</i>\n<i>y</i></b></p>", true, "b", "<b><i>x</i>\n<i>y</i></b>"},
      // Under xml:space="preserve" the complete profile writes it as it stands.
      {"<r xml:space='preserve'><a>\n <b/>\n</a></r>", true, "a", "<a>\n <b/>\n</a>"},
      {"<r xml:space='preserve'><s xml:space='default'><a>\n <b/>\n</a></s></r>", true, "a",
       "<a>\n  <b/>\n</a>\n"},
      // Escaped as content; whitespace that a reader would drop as references.
      {"<r><a>x &amp; y </a></r>", false, "a", "<a>x &amp; y </a>\n"},
  };
  for (const Case& c : cases) {
    const auto doc = Read(c.text, c.complete);
    const TDOMNode* node = Find(*doc, c.name);
    ASSERT_NE(node, nullptr) << c.text;
    const TWriterSettings settings = c.complete ? TWriterSettings::Complete() : TWriterSettings{};
    EXPECT_EQ(WriteNodeToString(*node, settings), c.out) << c.text;
  }
}

TEST(WriterNode, NodesOtherThanElements) {
  const auto doc = Read("<r><a> a&lt;b</a><!--c--><?t d?><![CDATA[x]]></r>", true);
  const TDOMNode* r = doc->DocumentElement();
  const TDOMNode* a = r->FirstChild();
  EXPECT_EQ(WriteNodeToString(*a->FirstChild()), "&#32;a&lt;b");  // opens content
  // The CDATA section makes r's content mixed: all of it on one line.
  EXPECT_EQ(WriteNodeToString(*a->NextSibling(), TWriterSettings::Complete()), "<!--c-->");
  EXPECT_EQ(WriteNodeToString(*a->NextSibling()->NextSibling()), "<?t d?>");
  EXPECT_EQ(WriteNodeToString(*r->LastChild()), "<![CDATA[x]]>");
  // A comment of element-only content stands on a line of its own.
  const auto lines = Read("<r><a/><!--c--></r>", true);
  EXPECT_EQ(WriteNodeToString(*lines->DocumentElement()->LastChild(), TWriterSettings::Complete()),
            "<!--c-->\n");
  TXMLDocument built;
  auto reference = built.CreateEntityReference("e");
  EXPECT_EQ(WriteNodeToString(*reference), "&e;");
  auto text = built.CreateTextNode("1 < 2");
  EXPECT_EQ(WriteNodeToString(*text), "1 &lt; 2");
  // A document node is the whole document.
  EXPECT_EQ(WriteNodeToString(*doc, TWriterSettings::Complete()),
            WriteDocumentToString(*doc, TWriterSettings::Complete()));
}

// Written alone, a subtree declares the namespaces its names use that its
// ancestors declared, so that it reads back with the same names and
// namespaces; it is in UTF-8, with no declaration, whatever the document's
// encoding.
TEST(WriterNode, DeclaresTheNamespacesItUses) {
  const auto doc = Read(
      "<?xml version='1.0' encoding='ISO-8859-1'?>"
      "<r xmlns='urn:d' xmlns:p='urn:p' xmlns:q='urn:q'><s><p:a p:x='1' y='\xE9'><b/>"
      "<q:c/></p:a></s></r>",
      true);
  const TDOMNode* a = Find(*doc, "p:a");
  ASSERT_NE(a, nullptr);
  const std::string out = WriteNodeToString(*a, TWriterSettings::Complete());
  EXPECT_EQ(out,
            "<p:a p:x=\"1\" y=\"\xC3\xA9\" xmlns:p=\"urn:p\">\n  <b xmlns=\"urn:d\"/>\n"
            "  <q:c xmlns:q=\"urn:q\"/>\n</p:a>\n");
  const auto again = Read(out, true);
  const TDOMElement* e = again->DocumentElement();
  EXPECT_EQ(e->NamespaceURI(), "urn:p");
  EXPECT_EQ(e->GetAttributeNS("urn:p", "x"), "1");
  EXPECT_EQ(e->FirstChildElement()->NamespaceURI(), "urn:d");
  EXPECT_EQ(Find(*again, "q:c")->NamespaceURI(), "urn:q");
}

TEST(WriterNode, RefusedWithoutOutput) {
  TXMLDocument doc;
  TDOMElement* r = doc.AppendChild(doc.CreateElement("r"));
  TDOMElement* a = r->AppendChild(doc.CreateElement("a"));
  a->SetAttribute("x", "1");
  a->AppendChild(doc.CreateElement("b c"));
  std::ostringstream stream;
  for (const TWriterSettings& settings : {TWriterSettings{}, TWriterSettings::Complete()}) {
    EXPECT_THROW(WriteNodeToString(*a, settings), EXMLWriteError);
    EXPECT_THROW(WriteNode(*a, stream, settings), EXMLWriteError);
    EXPECT_EQ(stream.str(), "");
    try {
      WriteNodeToString(*a->GetAttributeNode("x"), settings);
      ADD_FAILURE() << "an attribute was written";
    } catch (const EXMLWriteError& e) {
      EXPECT_EQ(e.Message(), "Attribute \"x\" cannot be written on its own");
    }
  }
}

TEST(WriterNode, StreamAndFile) {
  const auto doc = Read("<r><a><b/></a></r>", false);
  const TDOMNode& a = *doc->DocumentElement()->FirstChild();
  TWriterSettings settings;
  settings.indent = "\t";
  settings.line_end = TWriterSettings::TLineEnd::CRLF;
  EXPECT_EQ(WriteNodeToString(a, settings), "<a>\r\n\t<b/>\r\n</a>\r\n");
  std::ostringstream stream;
  WriteNode(a, stream);
  EXPECT_EQ(stream.str(), "<a>\n  <b/>\n</a>\n");
  // A stream that has failed is reported.
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_THROW(WriteNode(a, failed), EFWriteError);

  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteNodeFile(a, dir / "a.xml", settings);
  EXPECT_EQ(ReadBytes(dir / "a.xml"), "<a>\r\n\t<b/>\r\n</a>\r\n");
  // A write that fails is reported as failed, never as done.
  try {
    WriteNodeFile(a, "/dev/full");
    ADD_FAILURE() << "writing /dev/full succeeded";
  } catch (const EFWriteError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot write file /dev/full: ", 0), 0u) << e.Message();
  }
  EXPECT_THROW(WriteNodeFile(a, dir / "missing/a.xml"), EFCreateError);
  struct stat st {};
  EXPECT_NE(::stat((dir / "missing").c_str(), &st), 0);
}

}  // namespace
}  // namespace xmlkit

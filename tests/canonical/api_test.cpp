// The canonical writer on trees built by hand (namespaces from the names,
// entity references with their replacement as children), its refusals, its
// three outputs, and a tree too deep and a tag too wide for anything but a
// walk along the links and lookups by prefix.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/growth.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"

namespace xmlkit {
namespace {

TCanonicalSettings Exclusive() {
  TCanonicalSettings settings;
  settings.algorithm = TCanonicalAlgorithm::kExclusiveC14N10;
  return settings;
}

std::string Message(const TDOMNode& apex, const TCanonicalSettings& settings = {}) {
  try {
    WriteCanonicalToString(apex, settings);
  } catch (const EXMLWriteError& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(CanonicalByHand, NamespacesComeFromTheNames) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("u:d", "root"));
  TDOMElement* plain = root->AppendChild(doc.CreateElementNS("", "plain"));
  plain->SetAttributeNS("u:q", "q:at", "v");
  TDOMElement* item = plain->AppendChild(doc.CreateElementNS("u:p", "p:item"));
  item->AppendChild(doc.CreateElementNS("u:p", "p:inner"));
  EXPECT_EQ(WriteCanonicalToString(doc),
            "<root xmlns=\"u:d\"><plain xmlns=\"\" xmlns:q=\"u:q\" q:at=\"v\">"
            "<p:item xmlns:p=\"u:p\"><p:inner></p:inner></p:item></plain></root>");
  EXPECT_EQ(WriteCanonicalToString(doc, Exclusive()),
            "<root xmlns=\"u:d\"><plain xmlns=\"\" xmlns:q=\"u:q\" q:at=\"v\">"
            "<p:item xmlns:p=\"u:p\"><p:inner></p:inner></p:item></plain></root>");
}

TEST(CanonicalByHand, EntityReferencesWriteTheirChildren) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElement("r"));
  // In content: a reference holding text, an element and another reference.
  TDOMEntityReference* outer = root->AppendChild(doc.CreateEntityReference("outer"));
  outer->AppendChild(doc.CreateTextNode("a<"));
  outer->AppendChild(doc.CreateElement("e"))->AppendChild(doc.CreateTextNode("b"));
  outer->AppendChild(doc.CreateEntityReference("inner"))->AppendChild(doc.CreateTextNode("c"));
  root->AppendChild(doc.CreateTextNode("d"));
  // In an attribute value: text, a reference with nested text, text.
  std::unique_ptr<TDOMAttr> attr = doc.CreateAttribute("v");
  attr->AppendChild(doc.CreateTextNode("x"));
  TDOMEntityReference* ref = attr->AppendChild(doc.CreateEntityReference("y"));
  ref->AppendChild(doc.CreateTextNode("\""));
  ref->AppendChild(doc.CreateEntityReference("z"))->AppendChild(doc.CreateTextNode("y"));
  attr->AppendChild(doc.CreateTextNode("z"));
  root->SetAttributeNode(std::move(attr));
  EXPECT_EQ(WriteCanonicalToString(doc), "<r v=\"x&quot;yz\">a&lt;<e>b</e>cd</r>");
  TCanonicalSettings suite;
  suite.algorithm = TCanonicalAlgorithm::kW3CTestCanonical;
  EXPECT_EQ(WriteCanonicalToString(doc, suite), "<r v=\"x&quot;yz\">a&lt;<e>b</e>cd</r>");
}

TEST(CanonicalByHand, DefaultedAttributesAreWrittenToo) {
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory("<a b=\"1\"/>", "a.xml");
  std::unique_ptr<TDOMAttr> defaulted = doc->CreateAttribute("a");  // never given a value
  defaulted->AppendChild(doc->CreateTextNode("0"));
  ASSERT_FALSE(defaulted->Specified());
  doc->DocumentElement()->SetAttributeNode(std::move(defaulted));
  EXPECT_EQ(WriteCanonicalToString(*doc), "<a a=\"0\" b=\"1\"></a>");
}

TEST(CanonicalByHand, Refusals) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("u:1", "p:a"));
  root->SetAttribute("xmlns:p", "u:2");
  EXPECT_EQ(Message(doc), "Namespace prefix p is bound to two namespaces in the start tag of p:a");
  root->RemoveAttribute("xmlns:p");
  TDOMNode* text = root->AppendChild(doc.CreateTextNode("t"));
  EXPECT_EQ(Message(*text), "Canonical XML writes a document or an element, not a TDOMText");
  root->AppendChild(doc.CreateComment("a--b"));
  TCanonicalSettings with_comments;
  with_comments.with_comments = true;
  EXPECT_EQ(Message(doc), "(no error)");  // a comment left out is never looked at
  EXPECT_EQ(Message(doc, with_comments), "Comment contains \"--\"");
  root->AppendChild(doc.CreateProcessingInstruction("pi", "?>"));
  EXPECT_EQ(Message(doc), "Processing instruction contains \"?>\"");

  // A document read without namespaces: its prefixes resolve by the
  // declarations, and one without a declaration has no namespace at all.
  TReaderSettings plain = TReaderSettings::Complete();
  plain.namespaces = false;
  const std::string text_ns = "<a xmlns:z=\"u:a\" xmlns:b=\"u:b\" b:x=\"1\" z:y=\"2\"><z:c/></a>";
  EXPECT_EQ(
      WriteCanonicalToString(*ReadDocumentMemory(text_ns, "a.xml", plain)),
      WriteCanonicalToString(*ReadDocumentMemory(text_ns, "a.xml", TReaderSettings::Complete())));
  EXPECT_EQ(Message(*ReadDocumentMemory("<p:a/>", "a.xml", plain)),
            "Namespace prefix p is not declared");
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "xmlkit-c14n-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CanonicalOutputs, StringStreamAndFileAgree) {
  std::unique_ptr<TXMLDocument> doc =
      ReadDocumentMemory("<?xml version=\"1.0\"?><a y=\"2\" x=\"1\"><b/><!--c--></a>", "a.xml",
                         TReaderSettings::Complete());
  const std::string expected = "<a x=\"1\" y=\"2\"><b></b></a>";
  EXPECT_EQ(WriteCanonicalToString(*doc), expected);
  std::ostringstream out;
  WriteCanonical(*doc, out);
  EXPECT_EQ(out.str(), expected);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.path() + "/out.xml";
  WriteCanonicalFile(*doc, file);
  EXPECT_EQ(FileBytes(file), expected);
}

TEST(CanonicalOutputs, NothingWrittenWhenTheTreeHasNoCanonicalForm) {
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory("<a><b/></a>", "a.xml");
  // Late in the tree, after output that a stream or a file would have taken.
  doc->DocumentElement()->LastChild()->AppendChild(doc->CreateComment("x-"));
  TCanonicalSettings settings;
  settings.with_comments = true;
  std::ostringstream out;
  EXPECT_THROW(WriteCanonical(*doc, out, settings), EXMLWriteError);
  EXPECT_EQ(out.str(), "");
  TempDir dir;
  const std::string file = dir.path() + "/kept.xml";
  std::ofstream(file) << "old";
  EXPECT_THROW(WriteCanonicalFile(*doc, file, settings), EXMLWriteError);
  EXPECT_EQ(FileBytes(file), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);  // no temporary file left
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_THROW(WriteCanonical(*doc, failed), EFWriteError);
}

TEST(CanonicalHostile, DeepTreeWalkedWithoutRecursion) {
  constexpr int kDepth = 200000;
  TXMLDocument doc;
  TDOMNode* parent = &doc;
  for (int i = 0; i < kDepth; ++i) {
    TDOMElement* e = parent->AppendChild(doc.CreateElementNS(i % 2 ? "u:a" : "u:b", "p:e"));
    parent = e;
  }
  const std::string made = WriteCanonicalToString(doc, Exclusive());
  // Each level rebinds p, so each declares it: <p:e xmlns:p="u:b"> and </p:e>.
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kDepth) * (19 + 6));
  EXPECT_EQ(made.substr(0, 38), "<p:e xmlns:p=\"u:b\"><p:e xmlns:p=\"u:a\">");
}

// One start tag with n declarations and n attributes that use them: the cost
// grows with n (and the sort), not with n squared.
std::unique_ptr<TXMLDocument> WideTag(int n) {
  std::string text = "<a";
  for (int i = 0; i < n; ++i)
    text += " xmlns:p" + std::to_string(i) + "=\"u:" + std::to_string(i) + "\"";
  for (int i = 0; i < n; ++i) text += " p" + std::to_string(i) + ":x=\"1\"";
  text += "><b/></a>";
  return ReadDocumentMemory(text, "wide.xml", TReaderSettings::Complete());
}

TEST(CanonicalHostile, WideStartTagCostsLinearTime) {
  const std::unique_ptr<TXMLDocument> small = WideTag(2000);
  const std::unique_ptr<TXMLDocument> large = WideTag(32000);
  TCanonicalSettings inclusive;
  for (const TCanonicalSettings& settings : {inclusive, Exclusive()}) {
    // Sixteen times the tag: some twenty times the time here (the sort, the
    // caches); quadratic work would take 256.
    EXPECT_TRUE(xmlkit::testing::GrowsAtMost([&] { WriteCanonicalToString(*small, settings); },
                                             [&] { WriteCanonicalToString(*large, settings); },
                                             80));
  }
}

}  // namespace
}  // namespace xmlkit

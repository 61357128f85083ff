// Large and hostile inputs: each is read without crash and into the right
// tree, written, and read back. Only correctness is asserted; the times and
// the memory these take are measured in docs/reliability.md.
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "hostile_support.h"

namespace xmlkit_hostile {
namespace {

const std::string kDecl = "<?xml version=\"1.0\"?>\n";

std::size_t CountNodes(const TDOMNode* root) {
  std::size_t count = 0;
  std::vector<const TDOMNode*> stack{root};
  while (!stack.empty()) {
    const TDOMNode* node = stack.back();
    stack.pop_back();
    ++count;
    for (const TDOMNode* c = node->FirstChild(); c; c = c->NextSibling()) stack.push_back(c);
    if (const TDOMNamedNodeMap* map = node->Attributes())
      for (int i = 0; i < map->Length(); ++i) stack.push_back(map->Item(i));
  }
  return count;
}

TEST(HostileLarge, MillionLevelsDeepReadWrittenFormattedDestroyed) {
  const std::size_t depth = 1000000;
  // The text first makes the whole content one line: written with indentation,
  // a chain this deep would take 2 * depth^2 bytes of blanks.
  const std::string text = "<r>x" + Repeat("<a>", depth) + Repeat("</a>", depth) + "</r>";
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "deep.xml");
  ASSERT_TRUE(doc);
  std::size_t levels = 0;
  const TDOMNode* node = doc->DocumentElement()->LastChild();
  for (; node; node = node->FirstChild()) {
    ASSERT_EQ(node->NodeName(), "a");
    ++levels;
  }
  EXPECT_EQ(levels, depth);

  const std::string written = WriteDocumentToString(*doc);
  const std::string expected =
      kDecl + "<r>x" + Repeat("<a>", depth - 1) + "<a/>" + Repeat("</a>", depth - 1) + "</r>\n";
  EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size();
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
  doc.reset();  // the destructor must not recurse along the depth

  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "deep.xml", text);
  xmlkit::testing::Outcome run = xmlkit::testing::RunProgram(
      XMLKIT_TOOL_PATH, {"format", "deep.xml", "-o", "out.xml"}, dir.path(), dir.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(ReadBytes(dir / "out.xml") == expected);
}

TEST(HostileLarge, MillionLevelsDeepUnclosed) {
  const std::size_t depth = 1000000;
  EXPECT_EQ(ErrorOf(Repeat("<a>", depth), "deep.xml"),
            "In deep.xml (line 1 pos 3000001): Expected \"</\", found \"\"");
  // Closed one level short: the error is at the end, after a million end tags.
  const std::string text = Repeat("<a>", depth) + Repeat("</a>", depth - 1);
  EXPECT_EQ(ErrorOf(text, "deep.xml"),
            "In deep.xml (line 1 pos 6999997): Expected \"</\", found \"\"");
}

TEST(HostileLarge, TwoHundredThousandAttributes) {
  const int count = 200000;
  std::string text = "<e";
  for (int i = 0; i < count; ++i) text += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  text += "/>";
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "attrs.xml");
  ASSERT_TRUE(doc);
  const TDOMNamedNodeMap* map = doc->DocumentElement()->Attributes();
  ASSERT_EQ(map->Length(), count);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(map->Item(i)->NodeName(), "n" + n);
    ASSERT_EQ(map->Item(i)->NodeValue(), n);
  }
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("n199999"), "199999");
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

// The same through the DOM: the map's name lookups must not make this quadratic.
TEST(HostileLarge, TwoHundredThousandAttributesThroughTheDOM) {
  const int count = 200000;
  TXMLDocument doc;
  TDOMElement* e = doc.AppendChild(doc.CreateElement("e"));
  for (int i = 0; i < count; ++i) e->SetAttribute("n" + std::to_string(i), "v");
  for (int i = 0; i < count; i += 2) e->SetAttribute("n" + std::to_string(i), std::to_string(i));
  TDOMNamedNodeMap* map = e->Attributes();
  ASSERT_EQ(map->Length(), count);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(e->GetAttribute("n" + n), i % 2 ? "v" : n);
  }
  // SetNamedItem replaces in place and gives the old node back.
  for (int i = count - 1; i >= 0; i -= 1000) {
    std::unique_ptr<TDOMAttr> attr = doc.CreateAttribute("n" + std::to_string(i));
    TDOMAttr* raw = attr.get();
    std::unique_ptr<TDOMNode> old = map->SetNamedItem(std::move(attr));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->NodeName(), "n" + std::to_string(i));
    EXPECT_EQ(map->Item(i), raw);
  }
  EXPECT_EQ(map->Length(), count);
  EXPECT_EQ(map->GetNamedItem("n" + std::to_string(count)), nullptr);
}

TEST(HostileLarge, TwoHundredThousandRepeatedAttributeNames) {
  const int count = 200000;
  // One name over and over, and two names taking turns: the later value wins
  // and keeps the place of the first.
  std::string same = "<e";
  std::string turns = "<e";
  for (int i = 0; i < count; ++i) {
    same += " a='" + std::to_string(i) + "'";
    turns += (i % 2 ? " b='" : " a='") + std::to_string(i) + "'";
  }
  same += "/>";
  turns += "/>";
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(same, "same.xml");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->DocumentElement()->Attributes()->Length(), 1);
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("a"), std::to_string(count - 1));
  doc = ReadDocumentMemory(turns, "turns.xml");
  ASSERT_TRUE(doc);
  const TDOMNamedNodeMap* map = doc->DocumentElement()->Attributes();
  ASSERT_EQ(map->Length(), 2);
  EXPECT_EQ(map->Item(0)->NodeName(), "a");
  EXPECT_EQ(map->Item(0)->NodeValue(), std::to_string(count - 2));
  EXPECT_EQ(map->Item(1)->NodeValue(), std::to_string(count - 1));
}

TEST(HostileLarge, MillionSiblings) {
  const std::size_t count = 1000000;
  const std::string text = "<r>" + Repeat("<a/>", count) + "</r>";
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "wide.xml");
  ASSERT_TRUE(doc);
  std::size_t children = 0;
  for (const TDOMNode* c = doc->DocumentElement()->FirstChild(); c; c = c->NextSibling()) {
    ASSERT_EQ(c->NodeName(), "a");
    ++children;
  }
  EXPECT_EQ(children, count);
  EXPECT_EQ(WriteDocumentToString(*doc), kDecl + "<r>\n" + Repeat("  <a/>\n", count) + "</r>\n");
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

TEST(HostileLarge, HundredMegabyteText) {
  const std::size_t size = 100u << 20;
  std::string data = Repeat("lorem ipsum\tdolor \xc3\xa9\n", size / 20);
  data.resize(size, 'x');
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory("<r>" + data + "</r>", "big.xml");
  ASSERT_TRUE(doc);
  const TDOMNode* text = doc->DocumentElement()->FirstChild();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->NextSibling(), nullptr);
  EXPECT_TRUE(text->NodeValue() == data);
  const std::string written = WriteDocumentToString(*doc);
  EXPECT_TRUE(written == kDecl + "<r>" + data + "</r>\n");
}

// A name, a comment, a CDATA section and an attribute value of 10 MB each.
TEST(HostileLarge, TenMegabyteNameCommentCDataAndValue) {
  const std::size_t size = 10u << 20;
  const std::string name = "n" + Repeat("a-1.", size / 4);
  const std::string body = Repeat("x <&>]] -y", size / 10);
  const std::string value = Repeat("x <>\"]] -y\t", size / 11);  // no "&" in a value
  struct Case {
    std::string text;
    int type;  // of the node that holds the big piece
  };
  const Case cases[] = {
      {"<" + name + "/>", ELEMENT_NODE},
      {"<r><!--" + body + "--></r>", COMMENT_NODE},
      {"<r><![CDATA[" + body + "]]></r>", CDATA_SECTION_NODE},
      {"<r a='" + value + "'/>", ATTRIBUTE_NODE},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(c.text, "ten.xml");
    ASSERT_TRUE(doc) << c.type;
    const TDOMElement* root = doc->DocumentElement();
    switch (c.type) {
      case ELEMENT_NODE:
        EXPECT_TRUE(root->NodeName() == name);
        break;
      case ATTRIBUTE_NODE:
        EXPECT_TRUE(root->GetAttribute("a") == value);
        break;
      default:
        ASSERT_TRUE(root->FirstChild());
        EXPECT_EQ(root->FirstChild()->NodeType(), c.type);
        EXPECT_TRUE(root->FirstChild()->NodeValue() == body);
    }
    EXPECT_TRUE(SurvivesRoundTrip(*doc)) << c.type;
  }
}

TEST(HostileLarge, MillionReferencesInOneText) {
  const std::size_t count = 1000000;
  // Predefined and character references all join one text node.
  std::unique_ptr<TXMLDocument> doc =
      ReadDocumentMemory("<r>" + Repeat("&amp;&#65;&#x42;&lt;", count / 4) + "</r>", "refs.xml");
  ASSERT_TRUE(doc);
  const TDOMNode* text = doc->DocumentElement()->FirstChild();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->NextSibling(), nullptr);
  EXPECT_TRUE(text->NodeValue() == Repeat("&AB<", count / 4));
  EXPECT_TRUE(SurvivesRoundTrip(*doc));

  // Other entity references stay nodes between the texts.
  doc = ReadDocumentMemory("<r>" + Repeat("x&e;", count / 2) + "</r>", "refs.xml");
  ASSERT_TRUE(doc);
  std::size_t references = 0, texts = 0;
  for (const TDOMNode* c = doc->DocumentElement()->FirstChild(); c; c = c->NextSibling()) {
    if (c->NodeType() == ENTITY_REFERENCE_NODE) ++references;
    if (c->NodeType() == TEXT_NODE) ++texts;
  }
  EXPECT_EQ(references, count / 2);
  EXPECT_EQ(texts, count / 2);
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

// The reader expands no entities, so a billion laughs stay a few nodes.
TEST(HostileLarge, EntityExpansionBombStaysSmall) {
  std::string subset = "<!ENTITY lol0 'lol'>";
  for (int i = 1; i <= 9; ++i) {
    subset += "<!ENTITY lol" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) subset += "&lol" + std::to_string(i - 1) + ";";
    subset += "'>";
  }
  const std::string text = "<!DOCTYPE r [" + subset + "]><r a='&lol9;'>&lol9;&lol9;</r>";
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "bomb.xml");
  ASSERT_TRUE(doc);
  // The document, its type, r, its attribute with one reference, two references.
  EXPECT_EQ(CountNodes(doc.get()), 7u);
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("a"), "&lol9;");
  for (const TDOMNode* c = doc->DocumentElement()->FirstChild(); c; c = c->NextSibling()) {
    EXPECT_EQ(c->NodeType(), ENTITY_REFERENCE_NODE);
    EXPECT_EQ(c->FirstChild(), nullptr);
  }
  EXPECT_EQ(WriteDocumentToString(*doc), kDecl + "<r a=\"&lol9;\">\n&lol9;&lol9;</r>\n");
}

}  // namespace
}  // namespace xmlkit_hostile

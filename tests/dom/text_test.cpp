// Text content, Normalize, and the character data operations with their
// W3C index errors.
#include <memory>
#include <string>

#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit_test {
namespace {

std::unique_ptr<TXMLDocument> Read(std::string_view text) {
  return ReadDocumentMemory(text, "test.xml");
}

// The children of node as kind:value, joined by blanks ("t:ab e:x c:y").
std::string Kinds(const TDOMNode* node) {
  std::string out;
  for (const TDOMNode* c : node->Children()) {
    if (!out.empty()) out += ' ';
    switch (c->NodeType()) {
      case TEXT_NODE:
        out += "t:" + c->NodeValue().str();
        break;
      case CDATA_SECTION_NODE:
        out += "c:" + c->NodeValue().str();
        break;
      case ELEMENT_NODE:
        out += "e:" + c->NodeName().str();
        break;
      case ENTITY_REFERENCE_NODE:
        out += "r:" + c->NodeName().str();
        break;
      default:
        out += c->NodeName().str();
    }
  }
  return out;
}

TEST(TextContent, OfEachKind) {
  auto doc = Read(
      "<!DOCTYPE r><r a='1&e;2'>one <b>two<![CDATA[ <three> ]]><!--not this--></b>"
      "&ent;<c/>four<d>five<e>six</e></d></r>");
  const TDOMElement* r = doc->DocumentElement();
  struct Case {
    const char* what;
    const TDOMNode* node;
    const char* text;
  };
  const TDOMNode* b = r->FirstChildElement("b");
  const Case cases[] = {
      {"element", r, "one two <three> fourfivesix"},
      {"nested element", b, "two <three> "},
      {"element with one text", r->LastChild()->LastChild(), "six"},
      {"empty element", r->FirstChildElement("c"), ""},
      {"text", r->FirstChild(), "one "},
      {"CDATA section", b->FirstChild()->NextSibling(), " <three> "},
      {"comment", b->LastChild(), "not this"},
      {"unexpanded entity reference", r->FirstChildElement("c")->PreviousSibling(), ""},
      {"attribute", r->GetAttributeNode("a"), "1&e;2"},
      {"document", doc.get(), ""},
      {"document type", doc->DocType(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node->TextContent(), c.text) << c.what;
  // A processing instruction made through the API gives its data.
  auto pi = doc->CreateProcessingInstruction("t", "data");
  EXPECT_EQ(pi->TextContent(), "data");
  // A deep chain is read without recursion.
  TXMLDocument deep;
  TDOMNode* at = &deep;
  for (int i = 0; i < 100000; ++i) at = at->AppendChild(deep.CreateElement("n"));
  at->AppendChild(deep.CreateTextNode("bottom"));
  EXPECT_EQ(deep.DocumentElement()->TextContent(), "bottom");
}

TEST(TextContent, SetReplacesTheChildren) {
  const int base = Live();
  {
    auto doc = Read("<r><a>x<b/></a>y<!--c--></r>");
    TDOMElement* r = doc->DocumentElement();
    r->AppendChild(std::make_unique<CountedElement>(doc.get(), "counted"));
    ASSERT_EQ(Live(), base + 1);
    r->SetTextContent("new & <text>");
    EXPECT_EQ(Live(), base);  // the old children are destroyed
    EXPECT_EQ(Kinds(r), "t:new & <text>");
    EXPECT_EQ(r->TextContent(), "new & <text>");
    EXPECT_TRUE(ChildListOk(r));
    r->SetTextContent("");
    EXPECT_FALSE(r->HasChildNodes());
    EXPECT_EQ(WriteDocumentToString(*doc), "<?xml version=\"1.0\"?>\n<r/>\n");
    // Character data and attributes take the text as their value.
    TDOMText* t = r->AppendChild(doc->CreateTextNode("old"));
    t->SetTextContent("t2");
    EXPECT_EQ(t->Data(), "t2");
    r->SetAttribute("a", "v");
    r->GetAttributeNode("a")->SetTextContent("w");
    EXPECT_EQ(r->GetAttribute("a"), "w");
    // An attribute of several value nodes gets one text.
    auto doc2 = Read("<r a='x&e;y'/>");
    TDOMAttr* a = doc2->DocumentElement()->GetAttributeNode("a");
    a->SetTextContent("plain");
    EXPECT_EQ(Kinds(a), "t:plain");
    EXPECT_EQ(a->Value(), "plain");
    // A document is left as it is.
    doc->SetTextContent("ignored");
    EXPECT_EQ(doc->DocumentElement(), r);
  }
  EXPECT_EQ(Live(), base);
}

TEST(Normalize, JoinsAdjacentTextsAndDropsEmptyOnes) {
  TXMLDocument doc;
  TDOMElement* r = doc.AppendChild(doc.CreateElement("r"));
  for (const char* part : {"a", "", "b", "c"}) r->AppendChild(doc.CreateTextNode(part));
  TDOMElement* e = r->AppendChild(doc.CreateElement("e"));
  e->AppendChild(doc.CreateTextNode(""));
  r->AppendChild(doc.CreateTextNode(""));
  r->AppendChild(doc.CreateCDATASection("cd"));
  r->AppendChild(doc.CreateTextNode("d"));
  r->AppendChild(doc.CreateTextNode("e"));
  r->AppendChild(doc.CreateEntityReference("ent"));
  r->AppendChild(doc.CreateTextNode("f"));
  TDOMElement* deep = e->AppendChild(doc.CreateElement("deep"));
  deep->AppendChild(doc.CreateTextNode("1"));
  deep->AppendChild(doc.CreateTextNode("2"));
  // An attribute's value nodes are normalised too.
  r->SetAttribute("at", "");
  TDOMAttr* at = r->GetAttributeNode("at");
  at->AppendChild(doc.CreateTextNode("x"));
  at->AppendChild(doc.CreateTextNode("y"));
  at->AppendChild(doc.CreateEntityReference("q"));
  r->SetAttribute("empty", "");
  TDOMNode* first = r->FirstChild();

  doc.Normalize();
  EXPECT_EQ(Kinds(r), "t:abc e:e c:cd t:de r:ent t:f");
  EXPECT_EQ(r->FirstChild(), first);  // the first node of a run keeps the text
  EXPECT_EQ(Kinds(e), "e:deep");
  EXPECT_EQ(Kinds(deep), "t:12");
  EXPECT_EQ(Kinds(at), "t:xy r:q");
  EXPECT_EQ(at->Value(), "xy&q;");
  EXPECT_FALSE(r->GetAttributeNode("empty")->HasChildNodes());
  EXPECT_EQ(r->GetAttribute("empty"), "");
  EXPECT_TRUE(ChildListOk(r));
  // Normal already: nothing changes; a text node alone is left as it is.
  doc.Normalize();
  EXPECT_EQ(Kinds(r), "t:abc e:e c:cd t:de r:ent t:f");
  auto lone = doc.CreateTextNode("");
  lone->Normalize();
  EXPECT_EQ(lone->Data(), "");
  // The reader's packed attributes are left as they are.
  auto read = Read("<r a='1' b=''>x</r>");
  read->Normalize();
  EXPECT_EQ(read->DocumentElement()->GetAttribute("a"), "1");
  EXPECT_EQ(Kinds(read->DocumentElement()), "t:x");
}

TEST(CharacterData, SubstringDeleteReplace) {
  struct Case {
    const char* op;
    int offset;
    int count;
    const char* result;  // the substring, or the data after the change
  };
  // On the data "abcdef".
  const Case cases[] = {
      {"sub", 0, 3, "abc"},
      {"sub", 2, 2, "cd"},
      {"sub", 4, 10, "ef"},
      {"sub", 6, 1, ""},
      {"sub", 0, 0, ""},
      {"delete", 0, 2, "cdef"},
      {"delete", 2, 2, "abef"},
      {"delete", 3, 99, "abc"},
      {"delete", 6, 1, "abcdef"},
      {"delete", 1, 0, "abcdef"},
      {"replace", 0, 1, "XYbcdef"},
      {"replace", 2, 3, "abXYf"},
      {"replace", 4, 9, "abcdXY"},
      {"replace", 6, 0, "abcdefXY"},
      {"replace", 3, 0, "abcXYdef"},
  };
  TXMLDocument doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.offset) + " " +
                 std::to_string(c.count));
    auto t = doc.CreateTextNode("abcdef");
    const std::string op = c.op;
    if (op == "sub") {
      EXPECT_EQ(t->SubstringData(c.offset, c.count), c.result);
      EXPECT_EQ(t->Data(), "abcdef");
    } else if (op == "delete") {
      t->DeleteData(c.offset, c.count);
      EXPECT_EQ(t->Data(), c.result);
    } else {
      t->ReplaceData(c.offset, c.count, "XY");
      EXPECT_EQ(t->Data(), c.result);
    }
  }
  // The W3C index errors; the data stays.
  auto t = doc.CreateComment("abc");
  for (auto [offset, count] : {std::pair{-1, 1}, std::pair{4, 0}, std::pair{0, -1}}) {
    EXPECT_DOM_ERROR(t->SubstringData(offset, count), EDOMIndexSize,
                     "EDOMIndexSize in CharacterData.SubstringData");
    EXPECT_DOM_ERROR(t->DeleteData(offset, count), EDOMIndexSize,
                     "EDOMIndexSize in CharacterData.DeleteData");
    EXPECT_DOM_ERROR(t->ReplaceData(offset, count, "x"), EDOMIndexSize,
                     "EDOMIndexSize in CharacterData.ReplaceData");
  }
  EXPECT_EQ(t->Data(), "abc");
  t->SetData("new");
  EXPECT_EQ(t->NodeValue(), "new");
  // Every byte counts, NUL and UTF-8 alike.
  auto bytes = doc.CreateTextNode(DOMString("a\0\xC3\xA9z", 5));
  EXPECT_EQ(bytes->Length(), 5);
  EXPECT_EQ(bytes->SubstringData(1, 3), DOMString("\0\xC3\xA9", 3));
}

TEST(CharacterData, SplitText) {
  auto doc = Read("<r>hello world<b/></r>");
  TDOMElement* r = doc->DocumentElement();
  TDOMText* hello = r->FirstChild()->AsText();
  TDOMText* world = hello->SplitText(5);
  EXPECT_EQ(Kinds(r), "t:hello t: world e:b");
  EXPECT_EQ(world, hello->NextSibling());
  EXPECT_EQ(world->ParentNode(), r);
  // At the ends: an empty node after, or all of it moves on.
  TDOMText* empty = world->SplitText(world->Length());
  EXPECT_EQ(empty->Data(), "");
  TDOMText* all = hello->SplitText(0);
  EXPECT_EQ(Kinds(r), "t: t:hello t: world t: e:b");
  EXPECT_EQ(all->Data(), "hello");
  // A CDATA section splits into CDATA sections; a user class into its own class.
  TDOMCDATASection* cdata = r->AppendChild(doc->CreateCDATASection("ab"));
  EXPECT_EQ(cdata->SplitText(1)->NodeType(), CDATA_SECTION_NODE);
  CountedText* counted = r->AppendChild(std::make_unique<CountedText>(doc.get(), "xy"));
  EXPECT_NE(dynamic_cast<CountedText*>(counted->SplitText(1)), nullptr);
  EXPECT_TRUE(ChildListOk(r));
  // Errors change nothing.
  EXPECT_DOM_ERROR(hello->SplitText(-1), EDOMIndexSize, "EDOMIndexSize in Text.SplitText");
  EXPECT_DOM_ERROR(all->SplitText(6), EDOMIndexSize, "EDOMIndexSize in Text.SplitText");
  auto loose = doc->CreateTextNode("loose");
  EXPECT_DOM_ERROR(loose->SplitText(2), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in Text.SplitText");
  EXPECT_EQ(loose->Data(), "loose");
  // Inside an attribute's value.
  r->SetAttribute("a", "left right");
  TDOMAttr* a = r->GetAttributeNode("a");
  a->FirstChild()->AsText()->SplitText(4);
  EXPECT_EQ(Kinds(a), "t:left t: right");
  EXPECT_EQ(a->Value(), "left right");
}

}  // namespace
}  // namespace xmlkit_test

// Copies of elements and attributes, failed copies, and trees a million levels
// deep.
#include <memory>
#include <string>

#include "dom/dom_test_support.h"

namespace xmlkit_test {
namespace {

// An element with an attribute written by SetAttribute (Specified), one built
// from children (not Specified), and three children, one of them nested.
std::unique_ptr<TDOMElement> Sample(TXMLDocument& doc) {
  auto e = doc.CreateElement("e");
  e->SetAttribute("set", "1");
  auto built = doc.CreateAttribute("built");
  built->AppendChild(doc.CreateTextNode("2"));
  built->AppendChild(doc.CreateTextNode("3"));
  e->Attributes()->SetNamedItem(std::move(built));
  e->AppendChild(doc.CreateTextNode("text"));
  TDOMElement* inner = e->AppendChild(doc.CreateElement("inner"));
  inner->SetAttribute("deep", "4");
  inner->AppendChild(doc.CreateCDATASection("cdata"));
  e->AppendChild(doc.CreateComment("comment"));
  return e;
}

TEST(Clone, ElementShallowCopiesAttributesOnly) {
  TXMLDocument doc;
  auto e = Sample(doc);
  auto copy = e->CloneNode(false);
  auto* element = dynamic_cast<TDOMElement*>(copy.get());
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->NodeName(), "e");
  EXPECT_EQ(element->OwnerDocument(), &doc);
  EXPECT_FALSE(element->HasChildNodes());
  TDOMNamedNodeMap* map = element->Attributes();
  ASSERT_EQ(map->Length(), 2);
  EXPECT_NE(map, e->Attributes());
  EXPECT_EQ(map->OwnerDocument(), &doc);
  const auto* set = static_cast<const TDOMAttr*>(map->Item(0));
  const auto* built = static_cast<const TDOMAttr*>(map->Item(1));
  EXPECT_NE(set, e->Attributes()->Item(0));
  EXPECT_EQ(set->NodeName(), "set");
  EXPECT_EQ(set->NodeValue(), "1");
  EXPECT_TRUE(set->Specified());
  EXPECT_EQ(built->NodeName(), "built");
  EXPECT_EQ(built->NodeValue(), "23");  // attributes are always copied deeply
  EXPECT_FALSE(built->Specified());
  EXPECT_TRUE(ChildListOk(built));
}

TEST(Clone, ElementDeepCopiesTheSubtreeForTheNewOwner) {
  TXMLDocument doc;
  TXMLDocument other;
  auto e = Sample(doc);
  auto same = e->CloneNode(true);
  EXPECT_TRUE(SameTree(e.get(), same.get(), &doc));
  auto moved = e->CloneNode(true, &other);
  EXPECT_TRUE(SameTree(e.get(), moved.get(), &other));
  // Belonging to the other document, the copy is accepted there.
  TDOMNode* inserted = other.AppendChild(std::move(moved));
  EXPECT_EQ(other.DocumentElement(), inserted);
  EXPECT_TRUE(ChildListOk(inserted));
}

TEST(Clone, Attribute) {
  TXMLDocument doc;
  auto e = Sample(doc);
  const TDOMNode* built = e->Attributes()->Item(1);
  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep);
    auto copy = built->CloneNode(deep);
    auto* attr = dynamic_cast<TDOMAttr*>(copy.get());
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->Name(), "built");
    EXPECT_FALSE(attr->Specified());
    EXPECT_EQ(attr->OwnerMap(), nullptr);
    EXPECT_EQ(attr->NodeValue(), deep ? "23" : "");
    EXPECT_TRUE(ChildListOk(attr));
    // A copy of a held attribute is free: another map takes it.
    auto target = doc.CreateElement("target");
    EXPECT_EQ(target->Attributes()->SetNamedItem(std::move(copy)), nullptr);
    EXPECT_EQ(target->Attributes()->Item(0), attr);
  }
  auto specified = e->Attributes()->Item(0)->CloneNode(false);
  EXPECT_TRUE(static_cast<TDOMAttr*>(specified.get())->Specified());
}

TEST(Clone, CloneChildrenAppendsCopies) {
  TXMLDocument doc;
  auto e = Sample(doc);
  auto target = doc.CreateElement("target");
  target->AppendChild(doc.CreateElement("already"));
  e->CloneChildren(target.get(), &doc);
  EXPECT_EQ(Names(target.get()), "already #text inner #comment");
  EXPECT_EQ(Names(e.get()), "#text inner #comment");
  EXPECT_TRUE(ChildListOk(target.get()));
  EXPECT_EQ(static_cast<TDOMElement*>(Child<TDOMNode>(target.get(), 2))->GetAttribute("deep"), "4");
}

// An entity reference has no copy: a copy that meets one fails, and what was
// copied so far is destroyed; the original is untouched.
TEST(Clone, FailedCopyIsDestroyed) {
  const char* message = "EDOMNotSupported in CloneNode not implemented for TDOMEntityReference";
  const int base = Live();
  TXMLDocument doc;
  auto e = doc.CreateElement("e");
  e->AppendChild(std::make_unique<CountedText>(&doc, "before"));
  TDOMElement* mid = e->AppendChild(doc.CreateElement("mid"));
  mid->AppendChild(std::make_unique<CountedText>(&doc, "nested"));
  TDOMElement* low = mid->AppendChild(doc.CreateElement("low"));
  low->SetAttribute("k", "v");
  low->AppendChild(std::make_unique<CountedText>(&doc, "low"));
  low->AppendChild(doc.CreateEntityReference("ent"));
  e->AppendChild(std::make_unique<CountedText>(&doc, "after"));
  ASSERT_EQ(Live(), base + 4);
  EXPECT_DOM_ERROR(e->CloneNode(true), EDOMNotSupported, message);
  EXPECT_DOM_ERROR(mid->CloneNode(true), EDOMNotSupported, message);
  EXPECT_EQ(Live(), base + 4);
  EXPECT_EQ(Names(e.get()), "#text mid #text");
  EXPECT_EQ(Names(low), "#text ent");
  EXPECT_TRUE(ChildListOk(low));
  // A shallow copy does not look at the children.
  EXPECT_EQ(e->CloneNode(false)->FirstChild(), nullptr);

  // An attribute holding one fails every copy of its element, deep or not;
  // its own shallow copy takes no children and succeeds.
  auto holder = doc.CreateElement("holder");
  holder->SetAttribute("first", "1");
  auto attr = doc.CreateAttribute("a");
  attr->AppendChild(std::make_unique<CountedText>(&doc, "x"));
  attr->AppendChild(doc.CreateEntityReference("ent"));
  holder->Attributes()->SetNamedItem(std::move(attr));
  const TDOMNode* held = holder->Attributes()->Item(1);
  holder->AppendChild(std::make_unique<CountedText>(&doc, "child"));
  const int live = Live();
  EXPECT_DOM_ERROR(holder->CloneNode(false), EDOMNotSupported, message);
  EXPECT_DOM_ERROR(holder->CloneNode(true), EDOMNotSupported, message);
  EXPECT_DOM_ERROR(held->CloneNode(true), EDOMNotSupported, message);
  EXPECT_EQ(Live(), live);
  EXPECT_EQ(held->CloneNode(false)->FirstChild(), nullptr);
  EXPECT_EQ(holder->Attributes()->Length(), 2);
}

constexpr int kDepth = 1000000;

// A chain of kDepth elements built bottom-up, so that each append checks a
// one-node ancestry.
std::unique_ptr<TDOMElement> Chain(TDOMDocument& doc) {
  auto top = doc.CreateElement("leaf");
  top->SetAttribute("at", "leaf");
  for (int i = 1; i < kDepth; ++i) {
    auto parent = doc.CreateElement(i % 1000 ? "n" : "k");
    parent->AppendChild(std::move(top));
    top = std::move(parent);
  }
  top->SetAttribute("at", "top");
  return top;
}

TEST(Depth, MillionLevelsAreClonedAndDestroyed) {
  TXMLDocument doc;
  TXMLDocument other;
  TDOMElement* root = doc.AppendChild(Chain(doc));
  auto copy = root->CloneNode(true, &other);
  EXPECT_TRUE(SameTree(root, copy.get(), &other));
  // The copy is destroyed on its own, the original through RemoveChild, and a
  // third chain with its document.
  copy.reset();
  doc.RemoveChild(root);
  EXPECT_FALSE(doc.HasChildNodes());
  doc.AppendChild(Chain(doc));
  TDOMElement* top = other.AppendChild(Chain(other));
  // A deep leaf moved to the top walks the whole ancestry once.
  TDOMNode* leaf = top;
  while (leaf->FirstChild()) leaf = leaf->FirstChild();
  other.AppendChild(leaf);
  EXPECT_EQ(other.LastChild(), leaf);
  EXPECT_TRUE(ChildListOk(&other));
}

// Depth reached through attribute values: each element's attribute holds the
// next element.
TEST(Depth, MillionLevelsThroughAttributes) {
  TXMLDocument doc;
  auto top = doc.CreateElement("leaf");
  for (int i = 1; i < kDepth; ++i) {
    auto attr = doc.CreateAttribute("a");
    attr->AppendChild(std::move(top));
    top = doc.CreateElement("e");
    top->Attributes()->SetNamedItem(std::move(attr));
  }
  auto copy = top->CloneNode(false);
  ASSERT_EQ(copy->Attributes()->Length(), 1);
  EXPECT_EQ(copy->Attributes()->Item(0)->FirstChild()->NodeName(), "e");
}

}  // namespace
}  // namespace xmlkit_test

// HasAttribute, RemoveAttribute, the attribute node operations, the map's
// RemoveNamedItem and an attribute's element, on attributes the reader packed
// (names and values only) and on attribute nodes alike.
#include <memory>
#include <string>

#include "dom/dom_internal.h"
#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"

namespace xmlkit_test {
namespace {

// An element read with n attributes a0="v0" ... (packed by the reader).
std::unique_ptr<TXMLDocument> ReadWith(int n) {
  std::string text = "<r";
  for (int i = 0; i < n; ++i) text += " a" + std::to_string(i) + "='v" + std::to_string(i) + "'";
  text += " empty=''/>";
  return ReadDocumentMemory(text, "test.xml");
}

// The attributes as name=value, in order, read without making nodes.
std::string Items(const TDOMElement* e) {
  std::string out;
  for (auto [name, value] : e->AttributeItems()) {
    if (!out.empty()) out += ' ';
    out += std::string(name) + "=" + std::string(value);
  }
  return out;
}

// Where the attributes are kept: packed in the element, packed in a map, or nodes.
enum class Held { kElement, kMap, kNodes };

std::unique_ptr<TXMLDocument> Prepared(int n, Held held) {
  auto doc = ReadWith(n);
  TDOMElement* r = doc->DocumentElement();
  if (held == Held::kMap) r->Attributes();             // a map that still holds them packed
  if (held == Held::kNodes) r->Attributes()->Item(0);  // made into nodes
  return doc;
}

const char* HeldName(Held held) {
  return held == Held::kElement ? "packed in the element"
         : held == Held::kMap   ? "packed in a map"
                                : "nodes";
}

TEST(AttributeNodes, HasAndRemoveAttributeWhereverTheyAreKept) {
  for (int n : {3, 20}) {  // below and above the count searched through an index
    for (Held held : {Held::kElement, Held::kMap, Held::kNodes}) {
      SCOPED_TRACE(std::to_string(n) + " attributes " + HeldName(held));
      auto doc = Prepared(n, held);
      TDOMElement* r = doc->DocumentElement();
      EXPECT_TRUE(r->HasAttribute("a0"));
      EXPECT_TRUE(r->HasAttribute("empty"));  // "" and missing told apart
      EXPECT_EQ(r->GetAttribute("empty"), "");
      EXPECT_FALSE(r->HasAttribute("missing"));
      EXPECT_FALSE(r->HasAttribute("A0"));
      r->RemoveAttribute("a1");
      r->RemoveAttribute("missing");  // nothing
      EXPECT_FALSE(r->HasAttribute("a1"));
      EXPECT_EQ(r->GetAttribute("a1"), "");
      EXPECT_EQ(r->GetAttribute("a2"), "v2");
      EXPECT_EQ(r->GetAttribute(n == 3 ? "empty" : "a19"), n == 3 ? "" : "v19");
      EXPECT_EQ(r->Attributes()->Length(), n);  // n + 1 less the removed one
      if (held != Held::kNodes) {
        EXPECT_NE(DOMAccess::PackedIfAny(r), nullptr) << "a node was made";
      }
      // Everything goes; then the element takes new attributes as any other.
      for (int i = 0; i < n; ++i) r->RemoveAttribute("a" + std::to_string(i));
      r->RemoveAttribute("empty");
      EXPECT_EQ(Items(r), "");
      EXPECT_EQ(r->Attributes()->Length(), 0);
      r->SetAttribute("new", "1");
      EXPECT_EQ(Items(r), "new=1");
    }
  }
}

TEST(AttributeNodes, RemoveAttributeKeepsTheOthersInOrder) {
  auto doc = ReadWith(4);
  TDOMElement* r = doc->DocumentElement();
  r->RemoveAttribute("a0");
  EXPECT_EQ(Items(r), "a1=v1 a2=v2 a3=v3 empty=");
  r->RemoveAttribute("empty");
  EXPECT_EQ(Items(r), "a1=v1 a2=v2 a3=v3");
  r->RemoveAttribute("a2");
  EXPECT_EQ(Items(r), "a1=v1 a3=v3");
  // A copy and the writer's view agree after removals.
  std::unique_ptr<TDOMElement> copy = r->Clone();
  EXPECT_EQ(Items(copy.get()), "a1=v1 a3=v3");
  // The same on nodes made through the API.
  TXMLDocument built;
  auto e = built.CreateElement("e");
  for (const char* name : {"x", "y", "z"}) e->SetAttribute(name, name);
  e->RemoveAttribute("y");
  EXPECT_EQ(Items(e.get()), "x=x z=z");
  EXPECT_EQ(e->Attributes()->Item(1)->NodeName(), "z");
}

TEST(AttributeNodes, GetSetAndRemoveAttributeNode) {
  auto doc = ReadWith(2);
  TDOMElement* r = doc->DocumentElement();
  TDOMAttr* a0 = r->GetAttributeNode("a0");
  ASSERT_NE(a0, nullptr);
  EXPECT_EQ(a0->Value(), "v0");
  EXPECT_EQ(a0->OwnerElement(), r);
  EXPECT_EQ(r->GetAttributeNode("missing"), nullptr);

  // A new attribute is appended; one of a known name takes the old one's place.
  std::unique_ptr<TDOMAttr> fresh = doc->CreateAttribute("b");
  fresh->SetValue("vb");
  EXPECT_EQ(r->SetAttributeNode(std::move(fresh)), nullptr);
  EXPECT_EQ(fresh, nullptr);
  std::unique_ptr<TDOMAttr> other = doc->CreateAttribute("a0");
  other->SetValue("new");
  TDOMAttr* placed = other.get();
  std::unique_ptr<TDOMAttr> old = r->SetAttributeNode(std::move(other));
  ASSERT_EQ(old.get(), a0);
  EXPECT_EQ(Items(r), "a0=new a1=v1 empty= b=vb");
  EXPECT_EQ(placed->OwnerElement(), r);
  EXPECT_EQ(placed->OwnerMap(), r->Attributes());
  // The returned attribute is the caller's and free to go into another element.
  EXPECT_EQ(old->OwnerElement(), nullptr);
  EXPECT_EQ(old->OwnerMap(), nullptr);
  auto second = doc->CreateElement("second");
  EXPECT_EQ(second->SetAttributeNode(std::move(old)), nullptr);
  EXPECT_EQ(second->GetAttribute("a0"), "v0");

  // RemoveAttributeNode hands the attribute over, also free again.
  std::unique_ptr<TDOMAttr> removed = r->RemoveAttributeNode(placed);
  EXPECT_EQ(removed.get(), placed);
  EXPECT_EQ(removed->OwnerElement(), nullptr);
  EXPECT_EQ(removed->ParentNode(), nullptr);
  EXPECT_EQ(Items(r), "a1=v1 empty= b=vb");
  EXPECT_EQ(r->SetAttributeNode(std::move(removed)), nullptr);
  EXPECT_EQ(Items(r), "a1=v1 empty= b=vb a0=new");
}

TEST(AttributeNodes, ErrorsChangeNothing) {
  auto doc = ReadWith(1);
  TDOMElement* r = doc->DocumentElement();
  TXMLDocument other_doc;
  std::unique_ptr<TDOMAttr> foreign = other_doc.CreateAttribute("f");
  EXPECT_DOM_ERROR(r->SetAttributeNode(std::move(foreign)), EDOMWrongDocument,
                   "EDOMWrongDocument in Element.SetAttributeNode");
  EXPECT_NE(foreign, nullptr);  // still the caller's
  EXPECT_DOM_ERROR(r->SetAttributeNode(nullptr), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in Element.SetAttributeNode");
  // An attribute a map holds, or held through SetNamedItem, is in use.
  auto elsewhere = doc->CreateElement("e");
  std::unique_ptr<TDOMAttr> held = doc->CreateAttribute("h");
  TDOMAttr* held_ptr = held.get();
  elsewhere->Attributes()->SetNamedItem(std::move(held));
  std::unique_ptr<TDOMAttr> again(held_ptr);
  EXPECT_DOM_ERROR(r->SetAttributeNode(std::move(again)), EDOMInUseAttribute,
                   "EDOMInUseAttribute in Element.SetAttributeNode");
  again.release();  // still held by elsewhere
  // A node of the same name in the map that is no attribute is not replaced.
  elsewhere->Attributes()->SetNamedItem(doc->CreateElement("x"));
  EXPECT_DOM_ERROR(elsewhere->SetAttributeNode(doc->CreateAttribute("x")), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in Element.SetAttributeNode");
  EXPECT_EQ(elsewhere->GetAttributeNode("x"), nullptr);  // no attribute node of that name

  // Removing an attribute of another element, or none, is EDOMNotFound.
  EXPECT_DOM_ERROR(r->RemoveAttributeNode(held_ptr), EDOMNotFound,
                   "EDOMNotFound in Element.RemoveAttributeNode");
  EXPECT_DOM_ERROR(r->RemoveAttributeNode(nullptr), EDOMNotFound,
                   "EDOMNotFound in Element.RemoveAttributeNode");
  std::unique_ptr<TDOMAttr> loose = doc->CreateAttribute("a0");
  EXPECT_DOM_ERROR(r->RemoveAttributeNode(loose.get()), EDOMNotFound,
                   "EDOMNotFound in Element.RemoveAttributeNode");
  EXPECT_EQ(Items(r), "a0=v0 empty=");
  EXPECT_EQ(Items(elsewhere.get()), "h= x=");
}

TEST(AttributeNodes, RemoveNamedItem) {
  auto doc = ReadWith(3);
  TDOMElement* r = doc->DocumentElement();
  TDOMNamedNodeMap* map = r->Attributes();
  std::unique_ptr<TDOMNode> a1 = map->RemoveNamedItem("a1");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->NodeName(), "a1");
  EXPECT_EQ(a1->NodeValue(), "v1");
  EXPECT_EQ(a1->AsAttr()->OwnerElement(), nullptr);
  EXPECT_EQ(map->Length(), 3);
  EXPECT_EQ(map->GetNamedItem("a1"), nullptr);
  EXPECT_EQ(map->GetNamedItem("a2"), map->Item(1));
  EXPECT_DOM_ERROR(map->RemoveNamedItem("a1"), EDOMNotFound,
                   "EDOMNotFound in NamedNodeMap.RemoveNamedItem");
  // Back in through SetNamedItem: its OwnerMap was cleared.
  EXPECT_EQ(map->SetNamedItem(std::move(a1)), nullptr);
  EXPECT_EQ(Items(r), "a0=v0 a2=v2 empty= a1=v1");
  // A large map keeps its name index right across removals.
  auto big = ReadWith(40);
  TDOMNamedNodeMap* m = big->DocumentElement()->Attributes();
  for (int i = 0; i < 40; i += 2) m->RemoveNamedItem("a" + std::to_string(i));
  for (int i = 0; i < 40; ++i) {
    const TDOMNode* found = m->GetNamedItem("a" + std::to_string(i));
    if (i % 2 == 0) {
      EXPECT_EQ(found, nullptr) << i;
    } else {
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found->NodeValue(), "v" + std::to_string(i));
    }
  }
}

TEST(AttributeNodes, OwnerElement) {
  TXMLDocument doc;
  auto e = doc.CreateElement("e");
  std::unique_ptr<TDOMAttr> attr = doc.CreateAttribute("a");
  EXPECT_EQ(attr->OwnerElement(), nullptr);
  TDOMAttr* a = attr.get();
  e->SetAttributeNode(std::move(attr));
  EXPECT_EQ(a->OwnerElement(), e.get());
  EXPECT_EQ(std::as_const(*a).OwnerElement(), e.get());
  EXPECT_EQ(a->ParentNode(), nullptr);  // an attribute has no parent, as before
  e->SetAttribute("b", "1");
  EXPECT_EQ(e->GetAttributeNode("b")->OwnerElement(), e.get());
  // A map of no element (a document type's entities) gives no element.
  TestDocument holder;
  auto type = std::make_unique<TestDocType>(&holder, "html");
  holder.SetDocType(holder.AppendChild(std::move(type)));
  SetDocTypeIdentifiers(&holder, "html", "p", "s");
  std::unique_ptr<TDOMAttr> in_entities = holder.CreateAttribute("z");
  TDOMAttr* z = in_entities.get();
  holder.DocType()->Entities()->SetNamedItem(std::move(in_entities));
  EXPECT_EQ(z->OwnerElement(), nullptr);
}

}  // namespace
}  // namespace xmlkit_test

// Named node maps, elements and attributes.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"

namespace xmlkit_test {
namespace {

// Exercises how a named node map takes, replaces, refuses and hands back nodes, how an element
// reads and writes attributes through its map, and how an attribute keeps its value in child
// nodes. Ownership moves in std::unique_ptr: an accepted node empties the caller's pointer, a
// refused one leaves it full, so the pointer is checked after a failure. To offer a node that is
// already owned, tests wrap its raw pointer in a second unique_ptr, which must be released before
// it goes out of scope. Live() is compared with an earlier count to show which counted nodes were
// destroyed.
std::unique_ptr<TDOMAttr> Attr(TDOMDocument& doc, const char* name, const char* value) {
  auto attr = doc.CreateAttribute(name);
  attr->SetNodeValue(value);
  return attr;
}

// A null result from SetNamedItem means no node had that name. On a match the new attribute takes
// the old one's position: "icon" stays at index 0 and the length stays 2.
TEST(NamedNodeMap, AddAndReplaceByName) {
  TXMLDocument doc;
  auto element = doc.CreateElement("e");
  TDOMNamedNodeMap* map = element->Attributes();
  auto first = Attr(doc, "icon", "1");
  // The move below empties first, so this raw pointer is what later identifies the attribute when
  // it is handed back.
  TDOMAttr* first_raw = first.get();
  EXPECT_EQ(first->OwnerMap(), nullptr);
  EXPECT_EQ(map->SetNamedItem(std::move(first)), nullptr);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(first_raw->OwnerMap(), map);
  EXPECT_EQ(map->SetNamedItem(Attr(doc, "Icon", "2")), nullptr);  // names are case-sensitive
  ASSERT_EQ(map->Length(), 2);
  EXPECT_EQ(map->Item(1)->NodeName(), "Icon");

  auto replacement = Attr(doc, "icon", "3");
  TDOMAttr* replacement_raw = replacement.get();
  std::unique_ptr<TDOMNode> returned = map->SetNamedItem(std::move(replacement));
  EXPECT_EQ(returned.get(), first_raw);  // handed back, not destroyed
  // The attribute handed back still names the map as its owner although the map no longer lists
  // it. HeldAttributesAreInUse relies on this kind of attribute still being refused.
  EXPECT_EQ(first_raw->OwnerMap(), map);
  EXPECT_EQ(first_raw->NodeValue(), "1");
  EXPECT_EQ(map->Length(), 2);
  EXPECT_EQ(map->Item(0), replacement_raw);
  EXPECT_EQ(element->GetAttribute("icon"), "3");
  EXPECT_EQ(element->GetAttribute("Icon"), "2");
  EXPECT_EQ(map->GetNamedItem("icon"), replacement_raw);
  // A lookup must match the whole name exactly: "ICON" differs in case and "ico" is only a prefix,
  // so neither finds "icon".
  EXPECT_EQ(map->GetNamedItem("ICON"), nullptr);
  EXPECT_EQ(map->GetNamedItem("ico"), nullptr);
}

TEST(NamedNodeMap, IndexOutOfBoundsRaisesTheListError) {
  TXMLDocument doc;
  auto element = doc.CreateElement("e");
  TDOMNamedNodeMap* map = element->Attributes();
  map->SetNamedItem(Attr(doc, "a", "1"));
  // The map holds one item, so only index 0 is valid. -1 lies just below the range, 1 equals the
  // length and is the first index past the end, and 1000 is far outside.
  for (int index : {-1, 1, 1000}) {
    SCOPED_TRACE(index);
    try {
      map->Item(index);
      // Reached only when Item returns normally. The explicit try block is there because the class
      // name and message are checked as well as the type.
      ADD_FAILURE() << "nothing raised";
    } catch (const EListError& e) {
      EXPECT_STREQ(e.ClassName(), "EListError");
      EXPECT_EQ(e.Message(), "List index out of bounds");
    }
    auto node = Attr(doc, "b", "2");
    EXPECT_THROW(map->SetItem(index, std::move(node)), EListError);
    // std::move only casts, so the pointer stays full as long as SetItem raises before taking the
    // node. Taking it first would destroy the caller's node on a bad index.
    EXPECT_NE(node, nullptr);  // still the caller's
  }
  EXPECT_EQ(map->Length(), 1);
}

TEST(NamedNodeMap, SetItemAndAppendBypassTheChecks) {
  TXMLDocument doc;
  auto element = doc.CreateElement("e");
  TDOMNamedNodeMap* map = element->Attributes();
  // Append returns the index of the new item, so two calls give 0 and then 1 even though both
  // names are "a".
  EXPECT_EQ(map->Append(Attr(doc, "a", "1")), 0);
  EXPECT_EQ(map->Append(Attr(doc, "a", "2")), 1);  // no replacement by name
  EXPECT_EQ(element->GetAttribute("a"), "1");      // the first in map order
  // With duplicate names, a write by name changes the first match only: index 0 becomes "3" while
  // index 1 keeps "2".
  element->SetAttribute("a", "3");
  EXPECT_EQ(static_cast<TDOMAttr*>(map->Item(0))->NodeValue(), "3");
  EXPECT_EQ(static_cast<TDOMAttr*>(map->Item(1))->NodeValue(), "2");

  auto replacement = Attr(doc, "b", "4");
  TDOMNode* raw = replacement.get();
  // SetItem replaces by position and ignores names: the "b" goes in at index 1 and the second "a"
  // comes back to the caller, with the length unchanged.
  std::unique_ptr<TDOMNode> old = map->SetItem(1, std::move(replacement));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->NodeValue(), "2");
  EXPECT_EQ(map->Item(1), raw);
  EXPECT_EQ(map->Length(), 2);
}

// The map refuses a node of another document before it looks at the in-use
// mark, and a refused node stays the caller's.
TEST(NamedNodeMap, WrongDocumentBeforeInUse) {
  TXMLDocument doc;
  TXMLDocument other;
  auto element = doc.CreateElement("e");
  auto foreign_element = other.CreateElement("f");
  TDOMNamedNodeMap* map = element->Attributes();
  const char* wrong = "EDOMWrongDocument in NamedNodeMap.SetNamedItem";
  auto stranger = Attr(other, "a", "1");
  EXPECT_DOM_ERROR(map->SetNamedItem(std::move(stranger)), EDOMWrongDocument, wrong);
  EXPECT_NE(stranger, nullptr);
  // An element from the other document fails in the same way, so the document check is not limited
  // to attributes.
  std::unique_ptr<TDOMNode> element_node = other.CreateElement("x");
  EXPECT_DOM_ERROR(map->SetNamedItem(std::move(element_node)), EDOMWrongDocument, wrong);
  EXPECT_NE(element_node, nullptr);

  // This attribute breaks both rules at once: it is foreign and already held by a map. Getting the
  // wrong-document error is what proves the order of the two checks.
  foreign_element->Attributes()->SetNamedItem(Attr(other, "held", "1"));
  std::unique_ptr<TDOMNode> held(foreign_element->Attributes()->Item(0));
  EXPECT_DOM_ERROR(map->SetNamedItem(std::move(held)), EDOMWrongDocument, wrong);
  // release() shows that the pointer is still full and also gives up the false ownership.
  // Otherwise held would delete a node that the foreign element's map still owns.
  EXPECT_NE(held.release(), nullptr);
  EXPECT_EQ(map->Length(), 0);
  EXPECT_EQ(foreign_element->Attributes()->Length(), 1);
}

// An attribute that a map holds, however it got there, is never put in a
// second map; nor is one that SetNamedItem replaced and handed back.
TEST(NamedNodeMap, HeldAttributesAreInUse) {
  const char* in_use = "EDOMInUseAttribute in NamedNodeMap.SetNamedItem";
  struct Case {
    const char* how;
    // Leaves an attribute with the value "v" in a map on or below the given element and returns
    // it, still owned by that map.
    std::function<TDOMNode*(TDOMDocument&, TDOMElement*)> hold;
  };
  const Case cases[] = {
      {"SetNamedItem",
       [](TDOMDocument& doc, TDOMElement* e) {
         e->Attributes()->SetNamedItem(Attr(doc, "a", "v"));
         return e->Attributes()->Item(0);
       }},
      {"SetAttribute",
       [](TDOMDocument&, TDOMElement* e) {
         e->SetAttribute("a", "v");
         return e->Attributes()->Item(0);
       }},
      {"Append",
       [](TDOMDocument& doc, TDOMElement* e) {
         e->Attributes()->Append(Attr(doc, "a", "v"));
         return e->Attributes()->Item(0);
       }},
      {"SetItem",
       [](TDOMDocument& doc, TDOMElement* e) {
         e->Attributes()->Append(Attr(doc, "old", "v"));
         e->Attributes()->SetItem(0, Attr(doc, "a", "v"));  // the old one is destroyed here
         return e->Attributes()->Item(0);
       }},
      {"CloneNode",
       [](TDOMDocument& doc, TDOMElement* e) {
         auto source = doc.CreateElement("source");
         source->SetAttribute("a", "v");
         auto copy = source->CloneNode(false);
         // The copy must be attached to e to outlive this lambda; source and its own attribute are
         // destroyed on return. A shallow copy is enough, since it carries the attributes too.
         e->AppendChild(std::move(copy));
         return e->FirstChild()->Attributes()->Item(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TXMLDocument doc;
    // Holder and target share one document, so the document check passes and the refusal can only
    // come from the in-use check.
    TDOMElement* holder = doc.AppendChild(doc.CreateElement("holder"));
    TDOMElement* target = doc.AppendChild(doc.CreateElement("target"));
    TDOMNode* attr = c.hold(doc, holder);
    std::unique_ptr<TDOMNode> fake(attr);
    EXPECT_DOM_ERROR(target->Attributes()->SetNamedItem(std::move(fake)), EDOMInUseAttribute,
                     in_use);
    EXPECT_NE(fake.release(), nullptr);
    EXPECT_EQ(target->Attributes()->Length(), 0);
    // Reading the value through the raw pointer shows that the refusal neither destroyed nor
    // changed the attribute.
    EXPECT_EQ(attr->NodeValue(), "v");
  }

  // The same attribute twice, even to the map that holds it, and one that was
  // replaced and handed back.
  TXMLDocument doc;
  auto element = doc.CreateElement("e");
  TDOMNamedNodeMap* map = element->Attributes();
  map->SetNamedItem(Attr(doc, "a", "1"));
  // A second owner for a node the map still holds, so it needs the release() below. The pointer
  // called returned is different: the caller really owns that attribute and may let it be
  // destroyed normally.
  std::unique_ptr<TDOMNode> again(map->Item(0));
  EXPECT_DOM_ERROR(map->SetNamedItem(std::move(again)), EDOMInUseAttribute, in_use);
  EXPECT_NE(again.release(), nullptr);
  std::unique_ptr<TDOMNode> returned = map->SetNamedItem(Attr(doc, "a", "2"));
  ASSERT_NE(returned, nullptr);
  // The attribute with the value "1" is now in no map, yet it is refused both by the map that gave
  // it up and by one that never held it.
  EXPECT_DOM_ERROR(map->SetNamedItem(std::move(returned)), EDOMInUseAttribute, in_use);
  EXPECT_NE(returned, nullptr);
  auto other_element = doc.CreateElement("other");
  EXPECT_DOM_ERROR(other_element->Attributes()->SetNamedItem(std::move(returned)),
                   EDOMInUseAttribute, in_use);
  EXPECT_NE(returned, nullptr);
  EXPECT_EQ(map->Length(), 1);
  EXPECT_EQ(element->GetAttribute("a"), "2");
}

// A map owns what it holds, so a node that a child list owns is refused.
TEST(NamedNodeMap, ChildrenAreRefused) {
  TXMLDocument doc;
  TDOMElement* parent = doc.AppendChild(doc.CreateElement("parent"));
  // An attribute can also be an ordinary child. It is then owned by the child list and not by a
  // map, so the error is the hierarchy one and not the in-use one.
  TDOMNode* child_attr = parent->AppendChild(doc.CreateAttribute("a"));
  TDOMNode* child_element = parent->AppendChild(doc.CreateElement("b"));
  auto target = doc.CreateElement("target");
  for (TDOMNode* child : {child_attr, child_element}) {
    std::unique_ptr<TDOMNode> fake(child);
    EXPECT_DOM_ERROR(target->Attributes()->SetNamedItem(std::move(fake)), EDOMHierarchyRequest,
                     "EDOMHierarchyRequest in NamedNodeMap.SetNamedItem");
    EXPECT_NE(fake.release(), nullptr);
  }
  // A null pointer is refused with the same error as an owned child.
  EXPECT_DOM_ERROR(target->Attributes()->SetNamedItem(nullptr), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in NamedNodeMap.SetNamedItem");
  EXPECT_EQ(target->Attributes()->Length(), 0);
  // Both children are still in the parent's list, in their original order.
  EXPECT_EQ(Names(parent), "a b");
  EXPECT_TRUE(ChildListOk(parent));
}

// SetItem and Append skip the name and document checks, but not ownership: a
// node that a map or a child list owns is never taken twice.
TEST(NamedNodeMap, UncheckedInsertionsRefuseOwnedNodes) {
  TXMLDocument doc;
  TDOMElement* holder = doc.AppendChild(doc.CreateElement("holder"));
  holder->SetAttribute("held", "1");
  TDOMNode* child = holder->AppendChild(doc.CreateAttribute("child"));
  auto target = doc.CreateElement("target");
  TDOMNamedNodeMap* map = target->Attributes();
  // Gives the map an item at index 0, so that the SetItem calls below are in range and fail
  // because of the node offered, not the index.
  map->Append(Attr(doc, "x", "0"));
  std::unique_ptr<TDOMNode> held(holder->Attributes()->Item(0));
  std::unique_ptr<TDOMNode> in_list(child);
  // The owner decides the error: a node held by a map gives EDOMInUseAttribute, a node in a child
  // list gives EDOMHierarchyRequest. A refusal leaves the pointer full, so the same one can be
  // offered again to SetItem.
  EXPECT_DOM_ERROR(map->Append(std::move(held)), EDOMInUseAttribute,
                   "EDOMInUseAttribute in NamedNodeMap.Append");
  EXPECT_DOM_ERROR(map->SetItem(0, std::move(held)), EDOMInUseAttribute,
                   "EDOMInUseAttribute in NamedNodeMap.SetItem");
  EXPECT_DOM_ERROR(map->Append(std::move(in_list)), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in NamedNodeMap.Append");
  EXPECT_DOM_ERROR(map->SetItem(0, std::move(in_list)), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in NamedNodeMap.SetItem");
  // Both nodes still belong to holder, so these pointers must let go of them before the test ends.
  EXPECT_NE(held.release(), nullptr);
  EXPECT_NE(in_list.release(), nullptr);
  EXPECT_EQ(map->Length(), 1);
  EXPECT_EQ(target->GetAttribute("x"), "0");
  EXPECT_EQ(holder->GetAttribute("held"), "1");
  EXPECT_EQ(Names(holder), "child");
}

// Nodes of other kinds get neither the in-use check nor the mark; the map
// owns whatever it holds.
TEST(NamedNodeMap, HoldsOtherKinds) {
  const int base = Live();
  {
    TXMLDocument doc;
    auto element = doc.CreateElement("e");
    element->Attributes()->SetNamedItem(std::make_unique<CountedElement>(&doc, "n"));
    auto returned =
        element->Attributes()->SetNamedItem(std::make_unique<CountedElement>(&doc, "n"));
    ASSERT_NE(returned, nullptr);
    // One element is in the map and the replaced one is in returned, hence two more than at the
    // start.
    EXPECT_EQ(Live(), base + 2);
    // Back in, it replaces the second, which is handed back and dropped here.
    EXPECT_NO_THROW(element->Attributes()->SetNamedItem(std::move(returned)));
    EXPECT_EQ(Live(), base + 1);
    EXPECT_EQ(element->Attributes()->Length(), 1);
  }
  // The last counted element was still in the map when the block ended, so a return to base shows
  // that the map destroyed it with its element.
  EXPECT_EQ(Live(), base);
}

TEST(Element, SetAndGetAttribute) {
  TXMLDocument doc;
  auto e = doc.CreateElement("Page");
  e->SetAttribute("A", "icon");
  TDOMNamedNodeMap* map = e->Attributes();
  ASSERT_EQ(map->Length(), 1);
  auto* attr = static_cast<TDOMAttr*>(map->Item(0));
  EXPECT_EQ(attr->NodeType(), ATTRIBUTE_NODE);
  EXPECT_EQ(attr->Name(), "A");
  EXPECT_TRUE(attr->Specified());
  EXPECT_EQ(attr->OwnerDocument(), &doc);
  ASSERT_NE(attr->FirstChild(), nullptr);
  EXPECT_EQ(attr->FirstChild(), attr->LastChild());
  EXPECT_EQ(attr->FirstChild()->NodeType(), TEXT_NODE);
  EXPECT_EQ(e->GetAttribute("A"), "icon");

  // A second write changes the value in place: the same attribute node stays at index 0, so the
  // pointer taken earlier remains valid, and it still has a single child.
  e->SetAttribute("A", "x");
  EXPECT_EQ(map->Length(), 1);
  EXPECT_EQ(map->Item(0), attr);
  EXPECT_EQ(attr->FirstChild(), attr->LastChild());
  EXPECT_EQ(e->GetAttribute("A"), "x");
  EXPECT_TRUE(ChildListOk(attr));

  // A missing attribute reads as an empty string. "a" is missing here because only "A" was set.
  EXPECT_EQ(e->GetAttribute("a"), "");
  EXPECT_EQ(e->GetAttribute("B"), "");
  // Every byte is an ordinary character in names and values.
  const std::string nul_name("A\0b", 3);
  // The explicit lengths matter: built from a plain C string, the name would end at the NUL and
  // become "A", and the value would lose its last two bytes.
  const std::string odd_value("\xff\x80\0z", 4);
  e->SetAttribute(nul_name, odd_value);
  // If names were cut at the NUL, this write would have hit the existing "A", leaving the length
  // at 1 and overwriting "x".
  EXPECT_EQ(map->Length(), 2);
  EXPECT_EQ(e->GetAttribute(nul_name), odd_value);
  EXPECT_EQ(e->GetAttribute("A"), "x");
}

TEST(Attr, ValueIsReadFromAndWrittenToTheChildren) {
  TXMLDocument doc;
  auto attr = doc.CreateAttribute("a");
  EXPECT_EQ(attr->NodeValue(), "");
  EXPECT_FALSE(attr->Specified());
  EXPECT_EQ(attr->OwnerMap(), nullptr);
  EXPECT_FALSE(attr->HasChildNodes());

  attr->AppendChild(doc.CreateTextNode("a"));
  TDOMNode* ref = attr->AppendChild(doc.CreateEntityReference("ent"));
  TDOMNode* b = attr->AppendChild(doc.CreateTextNode("b"));
  // The value is joined from the children in order, with a reference written as its name between
  // "&" and ";": "a", "&ent;" and "b". Adding children does not make the attribute Specified;
  // writing a value does.
  EXPECT_EQ(attr->NodeValue(), "a&ent;b");
  EXPECT_FALSE(attr->Specified());

  EXPECT_EQ(attr->FirstChild()->NextSibling(), ref);
  EXPECT_EQ(attr->LastChild(), b);

  attr->SetNodeValue("v");  // replaces every child
  EXPECT_TRUE(attr->Specified());
  EXPECT_EQ(attr->NodeValue(), "v");
  ASSERT_NE(attr->FirstChild(), nullptr);
  EXPECT_EQ(attr->FirstChild()->NodeType(), TEXT_NODE);
  EXPECT_EQ(attr->FirstChild(), attr->LastChild());
  EXPECT_TRUE(ChildListOk(attr.get()));

  // Writing an empty value differs from writing none: the attribute becomes Specified and gets one
  // child, while a new attribute has no children.
  auto fresh = doc.CreateAttribute("f");
  fresh->SetNodeValue("");
  EXPECT_TRUE(fresh->Specified());
  EXPECT_EQ(fresh->NodeValue(), "");
  ASSERT_NE(fresh->FirstChild(), nullptr);
  EXPECT_EQ(fresh->FirstChild(), fresh->LastChild());
}

// A value held as a text and an entity reference ("Y&ent1;") is replaced
// whole by each way of writing a value: the old children are destroyed, and
// the attribute holds the one new text. (Only the first child was replaced,
// which left "Neither&ent1;".)
TEST(Attr, WritingAValueReplacesEveryChild) {
  struct Form {
    const char* name;
    // Gives e the attribute "a" whose children are the text Y (counted) and
    // the reference ent1.
    std::function<void(TXMLDocument&, TDOMElement*)> build;
  };
  const Form forms[] = {
      {"child list",
       [](TXMLDocument& doc, TDOMElement* e) {
         auto attr = doc.CreateAttribute("a");
         attr->AppendChild(std::make_unique<CountedText>(&doc, "Y"));
         attr->AppendChild(doc.CreateEntityReference("ent1"));
         e->SetAttributeNode(std::move(attr));
       }},
      {"lazy value given a reference",
       [](TXMLDocument& doc, TDOMElement* e) {
         e->SetAttribute("a", "Y");  // one text, not yet a node
         TDOMAttr* attr = e->GetAttributeNode("a");
         // After this append the value consists of two child nodes, the text and the reference,
         // which lets the text be swapped below.
         attr->AppendChild(doc.CreateEntityReference("ent1"));
         // The text node is the library's own: swap in a counted one.
         attr->ReplaceChild(std::make_unique<CountedText>(&doc, "Y"), attr->FirstChild());
       }},
  };
  using Write = std::function<void(TDOMElement*, TDOMAttr*)>;
  // Each write receives both the element and the attribute, because SetAttribute goes through the
  // element by name while the others act on the attribute itself.
  const std::pair<const char*, Write> writes[] = {
      {"SetValue", [](TDOMElement*, TDOMAttr* a) { a->SetValue("Neither"); }},
      {"SetNodeValue", [](TDOMElement*, TDOMAttr* a) { a->SetNodeValue("Neither"); }},
      {"SetAttribute", [](TDOMElement* e, TDOMAttr*) { e->SetAttribute("a", "Neither"); }},
      {"SetTextContent", [](TDOMElement*, TDOMAttr* a) { a->SetTextContent("Neither"); }},
  };
  // Two forms and four ways of writing give eight runs, each with its own document and starting
  // count.
  for (const Form& form : forms) {
    for (const auto& [write_name, write] : writes) {
      SCOPED_TRACE(std::string(form.name) + ", " + write_name);
      const int base = Live();
      TXMLDocument doc;
      TDOMElement* e = doc.AppendChild(doc.CreateElement("e"));
      form.build(doc, e);
      TDOMAttr* attr = e->GetAttributeNode("a");
      ASSERT_EQ(attr->NodeValue(), "Y&ent1;");
      // Only the text "Y" is a counted node; the reference is not. The count must therefore be
      // exactly one above base before the write and back at base after it.
      ASSERT_EQ(Live(), base + 1);
      write(e, attr);
      EXPECT_EQ(e->GetAttribute("a"), "Neither");
      EXPECT_EQ(attr->Value(), "Neither");
      EXPECT_TRUE(attr->Specified());
      EXPECT_EQ(Live(), base);  // the old text is gone
      ASSERT_NE(attr->FirstChild(), nullptr);
      EXPECT_EQ(attr->FirstChild()->NodeType(), TEXT_NODE);
      EXPECT_EQ(attr->FirstChild(), attr->LastChild());
      EXPECT_TRUE(ChildListOk(attr));
      // Reading through the item iteration must agree with GetAttribute and Value, so that no way
      // of reading still sees the old children.
      auto [name, value] = *e->AttributeItems().begin();
      EXPECT_EQ(value, "Neither");
    }
  }
}

// The same for the value as the default reader keeps it: a reference it
// does not know stays a reference child.
TEST(Attr, WritingAReadValueReplacesEveryChild) {
  auto doc = ReadDocumentMemory("<r a='Y&ent1;'/>", "test.xml");
  TDOMElement* r = doc->DocumentElement();
  TDOMAttr* attr = r->GetAttributeNode("a");
  ASSERT_EQ(attr->NodeValue(), "Y&ent1;");
  // Shows that the reader made a real reference node. A single text spelling out "&ent1;" could
  // give the same NodeValue and would not test the replacement of several children.
  ASSERT_EQ(attr->LastChild()->NodeType(), ENTITY_REFERENCE_NODE);
  attr->SetValue("Neither");
  EXPECT_EQ(r->GetAttribute("a"), "Neither");
  EXPECT_EQ(attr->FirstChild(), attr->LastChild());
}

TEST(Element, DestroyingAnElementDestroysItsAttributes) {
  const int base = Live();
  {
    TXMLDocument doc;
    TDOMElement* e = doc.AppendChild(doc.CreateElement("e"));
    for (const char* name : {"a", "b"}) {
      // Each name adds two counted nodes, the attribute and its text, so the loop creates four.
      auto attr = std::make_unique<CountedAttr>(&doc, name);
      attr->AppendChild(std::make_unique<CountedText>(&doc, "v"));
      e->Attributes()->SetNamedItem(std::move(attr));
    }
    // The new "a" has no child and is the fifth counted node. The old "a" and its text stay alive
    // because the caller now holds them.
    auto replaced = e->Attributes()->SetNamedItem(std::make_unique<CountedAttr>(&doc, "a"));
    EXPECT_EQ(Live(), base + 5);
    replaced.reset();  // the caller's now: its value goes with it
    // Five minus the old attribute and its text leaves three: the new "a", "b" and the text of
    // "b".
    EXPECT_EQ(Live(), base + 3);
    // The nodes SetAttribute creates are not counted, so only the child element below raises the
    // count from three to four.
    e->SetAttribute("c", "w");
    e->AppendChild(std::make_unique<CountedElement>(&doc, "child"));
    EXPECT_EQ(Live(), base + 4);
  }
  // Destroying the document takes the element with it, including its attributes, their texts and
  // its child element.
  EXPECT_EQ(Live(), base);
}

}  // namespace
}  // namespace xmlkit_test

// Ranges over children, element children, descendants and attributes; live
// node lists that remember their place; GetElementsByTagName.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "dom/dom_internal.h"
#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"

namespace xmlkit_test {
namespace {

// The names of the nodes a range yields, joined by blanks.
template <class Range>
std::string NamesOf(const Range& range) {
  std::string out;
  for (const TDOMNode* node : range) {
    if (!out.empty()) out += ' ';
    out += node->NodeName().str();
  }
  return out;
}

std::unique_ptr<TXMLDocument> Read(std::string_view text) {
  return ReadDocumentMemory(text, "test.xml");
}

TEST(Ranges, ChildrenMutableAndConst) {
  auto doc = Read("<r><a/>t<!--c--><b/><a/></r>");
  TDOMElement* r = doc->DocumentElement();
  EXPECT_EQ(NamesOf(r->Children()), "a #text #comment b a");
  const TDOMNode& cr = *r;
  EXPECT_EQ(NamesOf(cr.Children()), "a #text #comment b a");
  static_assert(std::is_same_v<decltype(*cr.Children().begin()), const TDOMNode*>);
  static_assert(std::is_same_v<decltype(*r->Children().begin()), TDOMNode*>);
  EXPECT_TRUE(r->FirstChild()->Children().empty());
  EXPECT_EQ(NamesOf(doc->Children()), "r");
}

TEST(Ranges, BodyMayRemoveOrTakeTheCurrentNode) {
  // RemoveChild destroys the node the loop stands on; the loop goes on.
  auto doc = Read("<r><a/>x<b/>y<c/></r>");
  TDOMElement* r = doc->DocumentElement();
  for (TDOMNode* child : r->Children()) {
    if (child->NodeType() == TEXT_NODE) r->RemoveChild(child);
  }
  EXPECT_EQ(Names(r), "a b c");
  // TakeChild hands it over; moving it elsewhere is fine too.
  std::vector<std::unique_ptr<TDOMElement>> taken;
  for (TDOMElement* e : r->ChildElements()) {
    if (e->TagName() != "b") taken.push_back(r->TakeChild(e));
  }
  EXPECT_EQ(Names(r), "b");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]->TagName(), "a");
  EXPECT_EQ(taken[0]->ParentNode(), nullptr);
  for (auto& e : taken) r->AppendChild(std::move(e));
  EXPECT_EQ(Names(r), "b a c");
  EXPECT_TRUE(ChildListOk(r));
  // A node appended while the loop stands on the last one is not visited.
  int visited = 0;
  for (TDOMNode* child : r->Children()) {
    ++visited;
    if (child == r->LastChild()) r->AppendChild(doc->CreateElement("d"));
  }
  EXPECT_EQ(visited, 3);
}

TEST(Ranges, ChildElementsByName) {
  auto doc = Read("<list>t<item n='1'/><other/><!--c--><item n='2'/>u<item n='3'/></list>");
  TDOMElement* list = doc->DocumentElement();
  std::string seen;
  for (TDOMElement* item : list->ChildElements("item")) seen += item->GetAttribute("n").str();
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(NamesOf(list->ChildElements()), "item other item item");
  EXPECT_TRUE(list->ChildElements("none").empty());
  // The range keeps its own copy of the name: a temporary string is safe.
  int count = 0;
  for (const TDOMElement* item : std::as_const(*list).ChildElements(std::string("it") + "em"))
    count += item->TagName() == "item";
  EXPECT_EQ(count, 3);
  // Removing the current element in the loop is safe.
  for (TDOMElement* item : list->ChildElements("item")) list->RemoveChild(item);
  EXPECT_EQ(Names(list), "#text other #comment #text");
}

TEST(Ranges, DescendantsInDocumentOrder) {
  auto doc = Read("<a x='1'><b><c/>t</b><d/><e><f><g/></f></e></a>");
  EXPECT_EQ(NamesOf(doc->Descendants()), "a b c #text d e f g");
  const TDOMElement* a = doc->DocumentElement();
  EXPECT_EQ(NamesOf(a->Descendants()), "b c #text d e f g");  // not a itself, no attributes
  EXPECT_EQ(NamesOf(a->FirstChild()->Descendants()), "c #text");
  EXPECT_TRUE(a->FirstChild()->FirstChild()->Descendants().empty());
  // A deep chain is walked without recursion.
  TXMLDocument deep;
  TDOMNode* at = &deep;
  for (int i = 0; i < 100000; ++i) at = at->AppendChild(deep.CreateElement("n"));
  std::size_t count = 0;
  for (const TDOMNode* node : std::as_const(deep).Descendants()) count += node != nullptr;
  EXPECT_EQ(count, 100000u);
}

TEST(Ranges, AttributeItemsReadPackedAttributesInPlace) {
  auto doc = Read("<r a='1' b='' c='x&amp;y'/>");
  TDOMElement* r = doc->DocumentElement();
  ASSERT_NE(DOMAccess::PackedIfAny(r), nullptr);
  std::string seen;
  for (auto [name, value] : r->AttributeItems()) {
    static_assert(std::is_same_v<decltype(name), std::string_view>);
    seen += std::string(name) + "=" + std::string(value) + ";";
  }
  EXPECT_EQ(seen, "a=1;b=;c=x&y;");
  EXPECT_NE(DOMAccess::PackedIfAny(r), nullptr) << "the range made attribute nodes";
  EXPECT_EQ(r->AttributeItems().size(), 3);
  // The same from nodes, once the map was asked for them.
  r->Attributes()->Item(0);
  ASSERT_EQ(DOMAccess::PackedIfAny(r), nullptr);
  seen.clear();
  for (const TAttributeItem& item : r->AttributeItems())
    seen += std::string(item.name) + "=" + std::string(item.value) + ";";
  EXPECT_EQ(seen, "a=1;b=;c=x&y;");
}

// Making the attribute nodes changes no attribute: views taken before stay
// valid, short names and values (held in place) and long ones alike.
TEST(Ranges, AttributeViewsOutliveTheNodesBeingMade) {
  auto doc = Read("<r a='1' bb='a longer value' ccc='x'/>");
  TDOMElement* r = doc->DocumentElement();
  std::vector<TAttributeItem> views(r->AttributeItems().begin(), r->AttributeItems().end());
  ASSERT_EQ(views.size(), 3u);
  for (int i = 0; i < r->Attributes()->Length(); ++i)
    EXPECT_EQ(r->Attributes()->Item(i)->NodeValue(), views[static_cast<std::size_t>(i)].value);
  ASSERT_EQ(DOMAccess::PackedIfAny(r), nullptr);
  std::string seen;
  for (const TAttributeItem& item : views)
    seen += std::string(item.name) + "=" + std::string(item.value) + ";";
  EXPECT_EQ(seen, "a=1;bb=a longer value;ccc=x;");
}

TEST(Ranges, AttributeItemsComposeValuesOfSeveralNodes) {
  // A value held as text, entity reference, text reads as GetAttribute does.
  auto doc = Read("<r a='x&ent;y' b='plain'/>");
  TDOMElement* r = doc->DocumentElement();
  std::vector<std::string> values;
  for (auto [name, value] : r->AttributeItems()) values.emplace_back(value);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "x&ent;y");
  EXPECT_EQ(values[0], r->GetAttribute("a").str());
  EXPECT_EQ(values[1], "plain");
  // Elements made through the API: none, then set ones.
  TXMLDocument built;
  auto e = built.CreateElement("e");
  EXPECT_TRUE(e->AttributeItems().empty());
  e->SetAttribute("k", "v");
  e->SetAttribute("n", 5);
  std::string seen;
  for (auto [name, value] : std::as_const(*e).AttributeItems())
    seen += std::string(name) + "=" + std::string(value) + ";";
  EXPECT_EQ(seen, "k=v;n=5;");
}

TEST(NodeList, ItemAndLengthStayLiveAcrossChanges) {
  TXMLDocument doc;
  TDOMElement* r = doc.AppendChild(doc.CreateElement("r"));
  TRefPtr<TDOMNodeList> list = r->ChildNodes();
  EXPECT_EQ(list->Length(), 0);
  EXPECT_EQ(list->Item(0), nullptr);
  TDOMElement* a = r->AppendChild(doc.CreateElement("a"));
  TDOMElement* c = r->AppendChild(doc.CreateElement("c"));
  EXPECT_EQ(list->Length(), 2);
  EXPECT_EQ(list->Item(1), c);
  TDOMElement* b = r->InsertBefore(doc.CreateElement("b"), c);
  EXPECT_EQ(list->Length(), 3);
  EXPECT_EQ(list->Item(1), b);
  EXPECT_EQ(list->Item(2), c);
  r->RemoveChild(a);
  EXPECT_EQ(list->Item(0), b);
  EXPECT_EQ(list->Length(), 2);
  EXPECT_EQ(list->Item(2), nullptr);
  EXPECT_EQ(list->Item(-1), nullptr);
  // A move within the list, and a move out of it to another parent.
  r->AppendChild(static_cast<TDOMNode*>(b));
  EXPECT_EQ(list->Item(0), c);
  EXPECT_EQ(list->Item(1), b);
  TDOMElement* other = doc.AppendChild(doc.CreateElement("other"));
  other->AppendChild(static_cast<TDOMNode*>(c));
  EXPECT_EQ(list->Length(), 1);
  EXPECT_EQ(list->Item(0), b);
  // Text given to an empty attribute, and taken.
  TDOMAttr* attr = r->GetAttributeNode("x");
  EXPECT_EQ(attr, nullptr);
  r->SetAttribute("x", "");
  attr = r->GetAttributeNode("x");
  ASSERT_NE(attr, nullptr);
  TRefPtr<TDOMNodeList> values = attr->ChildNodes();
  EXPECT_EQ(values->Length(), 1);
  std::unique_ptr<TDOMNode> text = attr->TakeChild(values->Item(0));
  EXPECT_EQ(values->Length(), 0);
  attr->SetNodeValue("again");
  EXPECT_EQ(values->Length(), 1);
  EXPECT_EQ(values->Item(0)->NodeValue(), "again");
}

TEST(NodeList, IndexLoopsVisitEveryItemBothWays) {
  TXMLDocument doc;
  TDOMElement* r = doc.AppendChild(doc.CreateElement("r"));
  std::vector<TDOMNode*> made;
  for (int i = 0; i < 1000; ++i) {
    made.push_back(i % 3 == 0 ? static_cast<TDOMNode*>(r->AppendChild(doc.CreateElement("e")))
                              : r->AppendChild(doc.CreateTextNode("t")));
  }
  TRefPtr<TDOMNodeList> list = r->ChildNodes();
  for (int i = 0; i < list->Length(); ++i) ASSERT_EQ(list->Item(i), made[i]) << i;
  for (int i = list->Length() - 1; i >= 0; --i) ASSERT_EQ(list->Item(i), made[i]) << i;
  // A filtered list, and jumps back and forth.
  auto elements = TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(r, "e"));
  EXPECT_EQ(elements->Length(), 334);
  for (int i : {0, 333, 1, 332, 100, 101, 99, 334, 200}) {
    EXPECT_EQ(elements->Item(i), i < 334 ? made[3 * i] : nullptr) << i;
  }
  // Removing from the end while counting down, the W3C way.
  for (int i = list->Length() - 1; i >= 0; --i) r->RemoveChild(list->Item(i));
  EXPECT_EQ(list->Length(), 0);
  EXPECT_FALSE(r->HasChildNodes());
}

// What a list must show, by a plain walk: children named name ("*": all), or
// the elements below root so named.
std::vector<const TDOMNode*> Expected(const TDOMNode* root, std::string_view name, bool deep) {
  std::vector<const TDOMNode*> out;
  if (!deep) {
    for (const TDOMNode* c : root->Children())
      if (name == "*" || c->NodeName() == name) out.push_back(c);
    return out;
  }
  for (const TDOMNode* n : root->Descendants())
    if (n->NodeType() == ELEMENT_NODE && (name == "*" || n->NodeName() == name)) out.push_back(n);
  return out;
}

TEST(NodeList, MatchesAPlainWalkUnderRandomChanges) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElement("root"));
  std::vector<TDOMNode*> nodes{root};
  struct Watched {
    TRefPtr<TDOMNodeList> list;
    const TDOMNode* root;
    const char* name;
    bool deep;
  };
  std::vector<Watched> lists = {
      {root->ChildNodes(), root, "*", false},
      {TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(root, "a")), root, "a", false},
      {root->GetElementsByTagName("*"), root, "*", true},
      {root->GetElementsByTagName("b"), root, "b", true},
      {doc.GetElementsByTagName("a"), &doc, "a", true},
  };
  unsigned seed = 12345;
  auto next = [&seed](unsigned bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  const char* names[] = {"a", "b", "c"};
  for (int step = 0; step < 3000; ++step) {
    TDOMNode* parent = nodes[next(static_cast<unsigned>(nodes.size()))];
    switch (next(4)) {
      case 0:
      case 1: {  // insert an element or a text somewhere among parent's children
        TDOMNode* ref = parent->FirstChild();
        for (unsigned k = next(4); ref && k > 0; --k) ref = ref->NextSibling();
        if (next(3) == 0) {
          parent->InsertBefore(doc.CreateTextNode("t"), ref);
        } else {
          nodes.push_back(parent->InsertBefore(doc.CreateElement(names[next(3)]), ref));
        }
        break;
      }
      case 2:  // remove a leaf child
        if (TDOMNode* child = parent->LastChild(); child && !child->HasChildNodes()) {
          for (std::size_t k = 0; k < nodes.size(); ++k)
            if (nodes[k] == child) nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(k));
          parent->RemoveChild(child);
        }
        break;
      default:  // move the first child to the end
        if (TDOMNode* child = parent->FirstChild()) parent->AppendChild(child);
        break;
    }
    for (Watched& w : lists) {
      const std::vector<const TDOMNode*> want = Expected(w.root, w.name, w.deep);
      // Ask in an order that uses the remembered place: a few steps from it.
      const int length = w.list->Length();
      ASSERT_EQ(length, static_cast<int>(want.size())) << "step " << step;
      for (int probe = 0; probe < 4 && length > 0; ++probe) {
        const int i = static_cast<int>(next(static_cast<unsigned>(length)));
        ASSERT_EQ(w.list->Item(i), want[static_cast<std::size_t>(i)]) << "step " << step;
        if (i + 1 < length) {
          ASSERT_EQ(w.list->Item(i + 1), want[static_cast<std::size_t>(i) + 1]);
        }
        if (i > 0) {
          ASSERT_EQ(w.list->Item(i - 1), want[static_cast<std::size_t>(i) - 1]);
        }
      }
      ASSERT_EQ(w.list->Item(length), nullptr);
    }
  }
}

TEST(NodeList, ANodesChangeCountGoingRoundIsSeen) {
  // A node's own count of changes is 16 bits; when it comes round to the value
  // a list remembered, the list must still see that its node changed.
  TXMLDocument doc;
  TDOMElement* r = doc.AppendChild(doc.CreateElement("r"));
  TDOMElement* a = r->AppendChild(doc.CreateElement("a"));
  TDOMElement* b = r->AppendChild(doc.CreateElement("b"));
  TRefPtr<TDOMNodeList> list = r->ChildNodes();
  ASSERT_EQ(list->Item(0), a);
  ASSERT_EQ(list->Length(), 2);
  const std::uint64_t remembered = DOMAccess::ChildListVersion(r) & 0xFFFF;
  r->RemoveChild(a);
  std::unique_ptr<TDOMElement> taken;
  while ((DOMAccess::ChildListVersion(r) & 0xFFFF) != remembered) {
    if (taken)
      r->AppendChild(std::move(taken));
    else
      taken = r->TakeChild(b);
  }
  EXPECT_EQ(list->Length(), taken ? 0 : 1);
  EXPECT_EQ(list->Item(0), taken ? nullptr : b);
}

TEST(NodeList, ConstNodesGiveConstLists) {
  auto doc = Read("<r><a/><b/></r>");
  const TDOMNode& r = *doc->DocumentElement();
  TRefPtr<const TDOMNodeList> list = r.ChildNodes();
  static_assert(std::is_same_v<decltype(list->Item(0)), const TDOMNode*>);
  static_assert(std::is_same_v<decltype(list->Node()), const TDOMNode*>);
  EXPECT_EQ(list->Length(), 2);
  EXPECT_EQ(list->Item(1)->NodeName(), "b");
  EXPECT_EQ(list->RefCount(), 1);
  TRefPtr<const TDOMNodeList> second = list;
  EXPECT_EQ(list->RefCount(), 2);
  // A mutable handle widens to a const one.
  TRefPtr<const TDOMNodeList> widened = doc->DocumentElement()->ChildNodes();
  EXPECT_EQ(widened->Length(), 2);
}

TEST(NodeList, ListsOfNodesOutsideADocumentStayLive) {
  // A copy made for no document, and a node that outlives its document: their
  // lists count changes in the node itself, never through a document.
  TXMLDocument doc;
  auto e = doc.CreateElement("e");
  e->AppendChild(doc.CreateElement("a"));
  std::unique_ptr<TDOMElement> orphan = e->Clone(true, nullptr);
  ASSERT_EQ(orphan->OwnerDocument(), nullptr);
  TRefPtr<TDOMNodeList> list = orphan->ChildNodes();
  EXPECT_EQ(list->Length(), 1);
  orphan->RemoveChild(orphan->FirstChild());
  EXPECT_EQ(list->Length(), 0);
  EXPECT_EQ(list->Item(0), nullptr);

  auto owner = std::make_unique<TXMLDocument>();
  std::unique_ptr<TDOMElement> kept = owner->CreateElement("kept");
  for (const char* name : {"x", "y", "z"}) kept->AppendChild(owner->CreateElement(name));
  kept->FirstChild()->AppendChild(owner->CreateElement("inner"));
  TRefPtr<TDOMNodeList> children = kept->ChildNodes();
  TRefPtr<TDOMNodeList> below = kept->GetElementsByTagName("*");
  EXPECT_EQ(children->Item(2)->NodeName(), "z");
  EXPECT_EQ(below->Length(), 4);
  owner.reset();
  kept->AppendChild(kept->FirstChild());  // x to the end
  EXPECT_EQ(children->Item(0)->NodeName(), "y");
  EXPECT_EQ(children->Item(2)->NodeName(), "x");
  EXPECT_EQ(below->Item(3)->NodeName(), "inner");
  kept->RemoveChild(kept->FirstChild());
  EXPECT_EQ(children->Length(), 2);
  EXPECT_EQ(below->Length(), 3);
}

TEST(GetElementsByTagName, DocumentOrderAllAndLive) {
  auto doc = Read("<a><b><c/><b/></b>t<c><b><!--x--></b></c></a>");
  TRefPtr<TDOMNodeList> all = doc->GetElementsByTagName("*");
  std::string names;
  for (int i = 0; i < all->Length(); ++i) names += all->Item(i)->NodeName().str();
  EXPECT_EQ(names, "abcbcb");
  EXPECT_EQ(all->ListScope(), TDOMNodeList::Scope::kDescendantElements);
  TDOMElement* a = doc->DocumentElement();
  TRefPtr<TDOMNodeList> bs = a->GetElementsByTagName("b");  // below a, a left out
  ASSERT_EQ(bs->Length(), 3);
  EXPECT_EQ(bs->Item(0), a->FirstChild());
  EXPECT_EQ(bs->Item(1), a->FirstChild()->LastChild());
  EXPECT_EQ(bs->Item(2), a->LastChild()->FirstChild());
  for (int i = bs->Length() - 1; i >= 0; --i) EXPECT_EQ(bs->Item(i)->NodeName(), "b");
  EXPECT_EQ(a->GetElementsByTagName("a")->Length(), 0);
  EXPECT_EQ(a->GetElementsByTagName("B")->Length(), 0);
  // Live: a removal and an insertion deep down show at once.
  a->RemoveChild(a->FirstChild());
  EXPECT_EQ(bs->Length(), 1);
  EXPECT_EQ(all->Length(), 3);
  a->LastChild()->FirstChild()->AppendChild(doc->CreateElement("b"));
  EXPECT_EQ(bs->Length(), 2);
  EXPECT_EQ(bs->Item(1)->ParentNode(), bs->Item(0));
  const TDOMDocument& cdoc = *doc;
  TRefPtr<const TDOMNodeList> cs = cdoc.GetElementsByTagName("c");
  EXPECT_EQ(cs->Length(), 1);
  EXPECT_EQ(cs->Item(0), a->LastChild());
}

}  // namespace
}  // namespace xmlkit_test

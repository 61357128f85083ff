// Nodes that outlive their document: every operation works on them as it does
// inside a document, with the memory they need, until the last of them is
// destroyed; and under AddressSanitizer a use of a destroyed node is reported.
#include <memory>
#include <string>
#include <utility>

#include "dom/dom_internal.h"
#include "dom_test_support.h"
#include "xmlread/xmlread.h"

namespace xmlkit_test {
namespace {

using Doc = std::unique_ptr<TXMLDocument>;

// Gives a plain pointer and leaves ownership with the caller's unique_ptr, so the result is good
// only while that pointer lives. It is null for a node that is not an element; the cases
// dereference it unchecked because they know what they cloned.
TDOMElement* AsElement(const std::unique_ptr<TDOMNode>& node) {
  return dynamic_cast<TDOMElement*>(node.get());
}

// Each case makes its nodes, destroys the document and then works on them.
struct SurvivorCase {
  const char* name;
  void (*run)(Doc& doc);
};

const SurvivorCase kSurvivorCases[] = {
    {"the first Attributes() of an element",
     [](Doc& doc) {
       auto e = doc->CreateElement("e");
       doc.reset();
       TDOMNamedNodeMap* map = e->Attributes();
       ASSERT_NE(map, nullptr);
       EXPECT_EQ(map->Length(), 0);
       EXPECT_EQ(map->OwnerDocument(), nullptr);
     }},
    {"SetAttribute with new names, past the size of a name index",
     [](Doc& doc) {
       auto e = doc->CreateElement("e");
       doc.reset();
       for (int i = 0; i < 40; ++i) e->SetAttribute("a" + std::to_string(i), std::to_string(i));
       e->SetAttribute("a7", "seven");
       EXPECT_EQ(e->Attributes()->Length(), 40);
       EXPECT_EQ(e->GetAttribute("a39"), "39");
       EXPECT_EQ(e->GetAttribute("a7"), "seven");
       EXPECT_EQ(e->Attributes()->Item(0)->OwnerDocument(), nullptr);
     }},
    {"SetNamedItem as the first use of the map",
     [](Doc& doc) {
       auto e = doc->CreateElement("e");
       auto attr = doc->CreateAttribute("x");
       attr->SetNodeValue("1");
       doc.reset();
       EXPECT_EQ(e->Attributes()->SetNamedItem(std::move(attr)), nullptr);
       EXPECT_EQ(e->GetAttribute("x"), "1");
       auto again = e->Attributes()->Item(0)->CloneNode(true);
       std::unique_ptr<TDOMNode> old = e->Attributes()->SetNamedItem(std::move(again));
       ASSERT_NE(old, nullptr);
       EXPECT_EQ(old->FirstChild()->NodeValue(), "1");
     }},
    {"copies of an element, shallow and deep, are survivors too",
     [](Doc& doc) {
       auto e = doc->CreateElement("e");
       e->SetAttribute("a", "1");
       e->AppendChild(doc->CreateTextNode("t"))->AppendData("u");
       e->AppendChild(doc->CreateElement("c"))->SetAttribute("b", "2");
       doc.reset();
       std::unique_ptr<TDOMNode> shallow = e->CloneNode(false);
       std::unique_ptr<TDOMNode> deep = e->CloneNode(true);
       EXPECT_EQ(shallow->OwnerDocument(), nullptr);
       EXPECT_EQ(AsElement(shallow)->GetAttribute("a"), "1");
       EXPECT_EQ(shallow->FirstChild(), nullptr);
       ASSERT_NE(deep->FirstChild(), nullptr);
       EXPECT_EQ(deep->FirstChild()->NodeValue(), "tu");
       EXPECT_EQ(dynamic_cast<TDOMElement*>(deep->LastChild())->GetAttribute("b"), "2");
       EXPECT_TRUE(SameTree(e.get(), deep.get(), nullptr));
       // The copies belong with the original: they may be inserted into it.
       e->AppendChild(std::move(shallow));
       deep->AppendChild(e->CloneNode(true));
       EXPECT_TRUE(ChildListOk(e.get()));
       EXPECT_TRUE(ChildListOk(deep.get()));
       e.reset();  // the original first, its copy after it
       EXPECT_EQ(deep->LastChild()->NodeName(), "e");
     }},
    {"copies of a text, a comment and an attribute",
     [](Doc& doc) {
       auto text = doc->CreateTextNode("t");
       auto comment = doc->CreateComment("c");
       auto attr = doc->CreateAttribute("a");
       attr->SetNodeValue("v");
       doc.reset();
       for (bool deep : {false, true}) {
         std::unique_ptr<TDOMNode> t = text->CloneNode(deep);
         std::unique_ptr<TDOMNode> c = comment->CloneNode(deep);
         std::unique_ptr<TDOMNode> a = attr->CloneNode(deep);
         EXPECT_EQ(t->NodeValue(), "t");
         EXPECT_EQ(c->NodeValue(), "c");
         EXPECT_EQ(a->NodeValue(), deep ? "v" : "");
         EXPECT_EQ(t->OwnerDocument(), nullptr);
         a->AppendChild(std::move(t));  // same pages: allowed
         EXPECT_EQ(a->NodeValue(), deep ? "vt" : "t");
       }
     }},
    {"FirstChild() of an attribute whose value was set",
     [](Doc& doc) {
       auto attr = doc->CreateAttribute("a");
       attr->SetNodeValue("value");
       doc.reset();
       ASSERT_NE(attr->FirstChild(), nullptr);  // the text node is made now
       EXPECT_EQ(attr->FirstChild()->NodeValue(), "value");
       EXPECT_EQ(attr->FirstChild()->OwnerDocument(), nullptr);
       attr->SetNodeValue("other");
       EXPECT_EQ(attr->NodeValue(), "other");
     }},
    {"attributes the reader made, taken out of their map and kept",
     [](Doc& doc) {
       doc = ReadDocumentMemory("<r a='1' b='x&amp;y' c='&e;z'><k/></r>", "survivor.xml");
       TDOMElement* root = doc->DocumentElement();
       std::unique_ptr<TDOMNode> a = root->Attributes()->SetNamedItem(doc->CreateAttribute("a"));
       std::unique_ptr<TDOMNode> b = root->Attributes()->SetItem(1, doc->CreateAttribute("b"));
       std::unique_ptr<TDOMNode> c = root->Attributes()->SetItem(2, doc->CreateAttribute("c"));
       std::unique_ptr<TDOMNode> k = root->FirstChild()->CloneNode(true);
       doc.reset();
       ASSERT_NE(a->FirstChild(), nullptr);
       EXPECT_EQ(a->FirstChild()->NodeValue(), "1");
       EXPECT_EQ(b->NodeValue(), "x&y");
       EXPECT_EQ(c->FirstChild()->NodeName(), "e");
       EXPECT_EQ(c->NodeValue(), "&e;z");
       b->AppendChild(c->LastChild()->CloneNode(false));
       EXPECT_EQ(b->NodeValue(), "x&yz");
       AsElement(k)->SetAttribute("n", "v");
       k->AppendChild(k->CloneNode(true));
       EXPECT_EQ(AsElement(k)->GetAttribute("n"), "v");
     }},
    {"a node made with new, not by the factory",
     [](Doc& doc) {
       std::unique_ptr<TDOMElement> e(new TDOMElement(doc.get()));
       EXPECT_EQ(e->OwnerDocument(), doc.get());
       doc.reset();
       EXPECT_EQ(e->OwnerDocument(), nullptr);
       e->SetAttribute("a", "b");
       auto copy = e->CloneNode(true);
       e->AppendChild(std::move(copy));
       EXPECT_EQ(AsElement(std::unique_ptr<TDOMNode>(e->FirstChild()->CloneNode(false)))
                     ->GetAttribute("a"),
                 "b");
     }},
    {"an entity gets children",
     [](Doc& doc) {
       auto entity = doc->CreateEntity("ent");
       auto element = doc->CreateElement("e");
       doc.reset();
       entity->AppendChild(std::move(element))->SetAttribute("x", "1");
       EXPECT_EQ(static_cast<TDOMElement*>(entity->FirstChild())->GetAttribute("x"), "1");
     }},
    {"a document type's maps, and a reference given its entity's replacement",
     [](Doc& doc) {
       auto doc_type = std::make_unique<TestDocType>(doc.get(), "r");
       auto entity = doc->CreateEntity("e");
       entity->AppendChild(doc->CreateElement("in"))->AppendChild(doc->CreateTextNode("t"));
       auto notation = doc->CreateNotation("n");
       auto ref = doc->CreateEntityReference("e");
       doc.reset();
       DOMAccess::MarkSubtreeReadOnly(entity.get());
       DOMAccess::CopyReplacement(entity.get(), ref.get());
       TDOMNamedNodeMap* entities = DOMAccess::EntitiesOf(doc_type.get());
       entities->Append(std::move(entity));
       DOMAccess::NotationsOf(doc_type.get())->Append(std::move(notation));
       EXPECT_EQ(entities->OwnerDocument(), nullptr);
       EXPECT_EQ(entities->GetNamedItem("e")->TextContent(), "t");
       EXPECT_EQ(doc_type->Notations()->Item(0)->NodeName(), "n");
       EXPECT_EQ(ref->TextContent(), "t");
       EXPECT_TRUE(ref->FirstChild()->IsReadOnly());
       auto copy = ref->CloneNode(true);
       EXPECT_EQ(copy->FirstChild()->FirstChild()->NodeValue(), "t");
     }},
    {"much memory after the document, freed in between",
     [](Doc& doc) {
       auto e = doc->CreateElement("e");
       doc.reset();
       for (int round = 0; round < 3; ++round) {
         for (int i = 0; i < 3000; ++i) {
           auto child = e->CloneNode(false);
           AsElement(child)->SetAttribute(std::string(100, 'n') + std::to_string(i), "v");
           e->AppendChild(std::move(child));
         }
         while (TDOMNode* child = e->FirstChild()) e->RemoveChild(child);
       }
       e->SetAttribute("last", std::string(20000, 'v'));  // a block of a page of its own
       EXPECT_EQ(e->GetAttribute("last").size(), 20000u);
     }},
};

class Survivor : public ::testing::TestWithParam<SurvivorCase> {};

TEST_P(Survivor, WorksAfterItsDocument) {
  // Owned here but reset inside the case. The nodes are locals of the case, so they are destroyed
  // when it returns, after their document.
  Doc doc = std::make_unique<TXMLDocument>();
  GetParam().run(doc);
}

// Builds a name that GoogleTest accepts, letters and digits only, by dropping other characters and
// capitalising the letter that follows them: "the first Attributes() of an element" becomes
// "TheFirstAttributesOfAnElement".
std::string CaseName(const ::testing::TestParamInfo<SurvivorCase>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.name; *c; ++c) {
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) {
      // The condition covers the whole "upper and lower-case letter" test; digits and capitals are
      // copied as they are. A digit also clears the flag, so a letter right after it keeps its
      // case.
      name += upper && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, Survivor, ::testing::ValuesIn(kSurvivorCases), CaseName);

// A read tree whose pages go back whole when its document goes: a node held
// outside the tree keeps them, and what the tree holds outside the pages (a
// long value, a value set by the caller) is freed with it.
struct ReadTreeCase {
  const char* name;
  void (*run)(Doc& doc);
};

// The root has two attributes, an element with its own attribute and text, an empty element and a
// closing text; the cases depend on this order and on the values.
const char kReadTree[] =
    "<!DOCTYPE r [<!ENTITY x 'y'>]><r a='1' b='2'><c d='3'>text</c><e/>tail</r>";

const ReadTreeCase kReadTreeCases[] = {
    {"a child taken out",
     [](Doc& doc) {
       TDOMElement* r = doc->DocumentElement();
       // TakeChild unlinks the child and passes ownership to the caller. Its attribute and text
       // are first read after the reset.
       std::unique_ptr<TDOMElement> c = r->TakeChild(r->FirstChildElement("c"));
       doc.reset();
       EXPECT_EQ(c->GetAttribute("d"), "3");
       EXPECT_EQ(c->FirstChild()->NodeValue(), "text");
     }},
    {"an attribute listed and taken out",
     [](Doc& doc) {
       TDOMElement* r = doc->DocumentElement();
       // The map still owns this node; ownership passes to the case only through
       // RemoveAttributeNode.
       TDOMNode* b = r->Attributes()->Item(1);
       std::unique_ptr<TDOMAttr> taken = r->RemoveAttributeNode(b->AsAttr());
       doc.reset();
       EXPECT_EQ(taken->NodeName(), "b");
       EXPECT_EQ(taken->NodeValue(), "2");
       EXPECT_EQ(taken->FirstChild()->NodeValue(), "2");
     }},
    {"a copy of the tree and a node never inserted",
     [](Doc& doc) {
       std::unique_ptr<TDOMNode> copy = doc->DocumentElement()->CloneNode(true);
       std::unique_ptr<TDOMText> text = doc->CreateTextNode("loose");
       doc.reset();
       // The text of c, nothing from the empty e, then the tail: "text" + "tail".
       EXPECT_EQ(copy->TextContent(), "texttail");
       EXPECT_EQ(text->Data(), "loose");
     }},
    {"values from the caller and longer than a page block",
     [](Doc& doc) {
       TDOMElement* r = doc->DocumentElement();
       r->SetAttribute("long", std::string(20000, 'v'));
       r->FirstChildElement("c")->FirstChild()->SetNodeValue(std::string(100, 't'));
       r->LastChild()->AsText()->AppendData("more");
       // Called for its effect alone: it makes attribute nodes, so the document is destroyed with
       // those present as well. The result is not needed.
       r->Attributes()->Item(0);
       doc.reset();  // a leak here is reported under LeakSanitizer
     }},
    {"a node made with new, not inserted, with its map in the pages",
     [](Doc& doc) {
       std::unique_ptr<TDOMElement> e(new TDOMElement(doc.get()));
       // Asking for the map while the document lives creates it early; SetAttribute after the
       // reset then has to work with that same map.
       EXPECT_EQ(e->Attributes()->Length(), 0);
       doc.reset();
       e->SetAttribute("n", "1");
       EXPECT_EQ(e->GetAttribute("n"), "1");
     }},
    {"a node made with new and inserted",
     [](Doc& doc) {
       TDOMElement* r = doc->DocumentElement();
       // The tree owns the element from here on, so resetting the document must destroy a node
       // that came from plain new. Nothing is asserted afterwards; a bad release would show as a
       // crash or a sanitizer report.
       r->AppendChild(std::unique_ptr<TDOMElement>(new TDOMElement(doc.get())))
           ->SetAttribute("n", "1");
       doc.reset();
     }},
};

class ReadTree : public ::testing::TestWithParam<ReadTreeCase> {};

TEST_P(ReadTree, NodesHeldOutsideOutliveIt) {
  Doc doc = ReadDocumentMemory(kReadTree, "tree.xml");
  // Fatal, since the cases dereference the document at once.
  ASSERT_TRUE(doc);
  GetParam().run(doc);
}

std::string ReadTreeCaseName(const ::testing::TestParamInfo<ReadTreeCase>& info) {
  // Wraps the name in a SurvivorCase to reuse CaseName. The null function is harmless because
  // CaseName reads only the name.
  return CaseName(::testing::TestParamInfo<SurvivorCase>({info.param.name, nullptr}, info.index));
}

INSTANTIATE_TEST_SUITE_P(Held, ReadTree, ::testing::ValuesIn(kReadTreeCases), ReadTreeCaseName);

// The attribute nodes Item() makes go back with the pages unvisited while
// none of them changed; each way of changing one (heap text put into the
// tree) makes the document look at them again, so nothing leaks.
TEST(AttributeNodesOfAReadTree, AChangedOneIsLookedAt) {
  const std::string heap(100, 'v');
  struct Case {
    const char* name;
    // The lambdas capture nothing, so the document, the root and the long text are passed in,
    // whether or not a case uses them.
    void (*change)(TXMLDocument& doc, TDOMElement* r, const std::string& heap);
  };
  // The unchanged case must stay first: the loop recognises it by its address.
  const Case cases[] = {
      {"none", [](TXMLDocument&, TDOMElement*, const std::string&) {}},
      {"SetNodeValue",
       [](TXMLDocument&, TDOMElement* r, const std::string& heap) {
         r->Attributes()->Item(0)->SetNodeValue(heap);
       }},
      {"its text's value",
       [](TXMLDocument&, TDOMElement* r, const std::string& heap) {
         // Changes the text node below the attribute, not the attribute itself; the document has
         // to notice that too.
         r->Attributes()->Item(0)->FirstChild()->SetNodeValue(heap);
       }},
      {"SetTextContent",
       [](TXMLDocument&, TDOMElement* r, const std::string& heap) {
         r->Attributes()->Item(0)->SetTextContent(heap);
       }},
      {"a text appended to an empty value",
       [](TXMLDocument& doc, TDOMElement* r, const std::string& heap) {
         // Item(1) is b, whose value is empty, so the appended text is its first child.
         r->Attributes()->Item(1)->AppendChild(doc.CreateTextNode(heap));
       }},
      {"SetAttribute",
       [](TXMLDocument&, TDOMElement* r, const std::string& heap) { r->SetAttribute("a", heap); }},
      {"SetNamedItem",
       [](TXMLDocument& doc, TDOMElement* r, const std::string& heap) {
         std::unique_ptr<TDOMAttr> attr = doc.CreateAttribute("n");
         // The value is set before insertion, so here the map receives an attribute that already
         // carries the long text.
         attr->SetValue(heap);
         r->Attributes()->SetNamedItem(std::move(attr));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc doc = ReadDocumentMemory("<r a='1' b=''><e/></r>", "attrs.xml");
    TDOMElement* r = doc->DocumentElement();
    // Besides checking the value, this makes the attribute nodes before the change, so
    // SetAttribute too meets an existing node.
    EXPECT_EQ(r->Attributes()->Item(0)->NodeValue(), "1");
    c.change(*doc, r, heap);
    // Expects true for the first case and false for the others. Comparing addresses works because
    // c is a reference into the array.
    EXPECT_EQ(DOMAccess::TreeReleasableAtOnce(doc.get()), &c == &cases[0]);
    doc.reset();  // a leak here is reported under LeakSanitizer
  }
}

// The pages tell without a walk whether the tree is all there is in them:
// they count the nodes in no tree (made and not placed, taken out) and note
// whatever may bring memory from outside (a caller's string or node, a copy).
// Reading, walking through Item() and moving or removing nodes leave the
// answer yes; anything that leaves it no sends the document to the walk.
TEST(ReadTreeRelease, ThePagesTellWithoutAWalk) {
  struct Case {
    const char* name;
    bool complete;  // read in the complete profile
    void (*change)(TXMLDocument& doc, TDOMElement* r);
    bool without_walk;
  };
  const Case cases[] = {
      {"read", false, [](TXMLDocument&, TDOMElement*) {}, true},
      {"walked through Item() and the values' texts", true,
       [](TXMLDocument&, TDOMElement* r) {
         for (TDOMNode* n = r; n; n = n->NextSibling() ? n->NextSibling() : n->FirstChild()) {
           if (const TDOMNamedNodeMap* map = n->Attributes())
             for (int i = 0; i < map->Length(); ++i) map->Item(i)->FirstChild();
           if (!n->NextSibling() && !n->FirstChild()) break;
         }
       },
       true},
      {"a child moved and one removed", false,
       [](TXMLDocument&, TDOMElement* r) {
         r->InsertBefore(r->LastChild(), r->FirstChild());
         r->RemoveChild(r->FirstChildElement("e"));
       },
       true},
      {"a node made and destroyed", false,
       [](TXMLDocument& doc, TDOMElement*) { doc.CreateElement("gone"); }, true},
      {"a child taken out and destroyed", false,
       [](TXMLDocument&, TDOMElement* r) { r->TakeChild(r->FirstChildElement("c")); }, true},
      {"an attribute node taken out and destroyed", false,
       [](TXMLDocument&, TDOMElement* r) { r->RemoveAttributeNode(r->GetAttributeNode("a")); },
       true},
      {"a node inserted", false,
       [](TXMLDocument& doc, TDOMElement* r) { r->AppendChild(doc.CreateElement("new")); }, false},
      {"a value set", false, [](TXMLDocument&, TDOMElement* r) { r->SetAttribute("a", "changed"); },
       false},
      {"a copy kept in the tree", false,
       [](TXMLDocument&, TDOMElement* r) {
         r->AppendChild(r->FirstChildElement("c")->CloneNode(true));
       },
       false},
      {"a name index made", false,
       [](TXMLDocument&, TDOMElement* r) {
         TDOMElement* many = r->FirstChildElement("many");
         EXPECT_EQ(many->GetAttributeNode("a20")->NodeValue(), "20");
       },
       false},
  };
  std::string many = "<many";
  for (int i = 0; i < 40; ++i) many += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  many += "/>";
  // (Without a document type, which goes first on its own.)
  const std::string text = "<r a='1' b='&amp;'><c d='3'>text</c><e/>" + many + "tail</r>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc doc = ReadDocumentMemory(text, "tree.xml",
                                 c.complete ? TReaderSettings::Complete() : TReaderSettings());
    ASSERT_TRUE(doc);
    c.change(*doc, doc->DocumentElement());
    EXPECT_EQ(DOMAccess::ReleasableWithoutWalk(doc.get()), c.without_walk);
    // Where the pages say yes, the walk does too.
    if (c.without_walk) {
      EXPECT_TRUE(DOMAccess::TreeReleasableAtOnce(doc.get()));
    }
    doc.reset();  // under the sanitizers, the pages' answer is checked again here
  }
}

// A node that a map of another document holds (Append and SetItem check
// no document) is no part of its own document's tree: that document's
// pages do not go back whole while the other map still holds it.
TEST(ReadTreeRelease, ANodeHeldByAnotherDocumentsMapKeepsItsPages) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "Append" : "SetItem");
    Doc holder_doc = std::make_unique<TXMLDocument>();
    Doc node_doc = std::make_unique<TXMLDocument>();
    auto holder = holder_doc->CreateElement("holder");
    holder->SetAttribute("a", "1");
    auto held = node_doc->CreateElement("held");
    if (append)
      holder->Attributes()->Append(std::move(held));
    else
      holder->Attributes()->SetItem(0, std::move(held));
    EXPECT_FALSE(DOMAccess::ReleasableWithoutWalk(node_doc.get()));
    node_doc.reset();
    const TDOMNode* item = holder->Attributes()->Item(append ? 1 : 0);
    EXPECT_EQ(item->NodeName(), "held");
  }
}

// Survivors of one document combine with each other only, as nodes of one
// document do; the checks name the document by its pages.
TEST(Survivors, StayApartFromOtherDocuments) {
  Doc first = std::make_unique<TXMLDocument>();
  Doc second = std::make_unique<TXMLDocument>();
  Doc live = std::make_unique<TXMLDocument>();
  auto a = first->CreateElement("a");
  auto b = first->CreateElement("b");
  auto other = second->CreateElement("other");
  auto attr = second->CreateAttribute("x");
  // From here a, b, other and attr have no owner document, so a null owner alone cannot tell the
  // two groups apart.
  first.reset();
  second.reset();
  EXPECT_EQ(a->AppendChild(std::move(b))->NodeName(), "b");
  EXPECT_DOM_ERROR(a->AppendChild(std::move(other)), EDOMWrongDocument,
                   "EDOMWrongDocument in NodeWC.AppendChild");
  // A refused insertion must leave the node with the caller; the same holds for a, which is used
  // again after live refuses it.
  EXPECT_TRUE(other);
  EXPECT_DOM_ERROR(a->Attributes()->SetNamedItem(std::move(attr)), EDOMWrongDocument,
                   "EDOMWrongDocument in NamedNodeMap.SetNamedItem");
  EXPECT_DOM_ERROR(live->AppendChild(std::move(a)), EDOMWrongDocument,
                   "EDOMWrongDocument in NodeWC.AppendChild");
  EXPECT_DOM_ERROR(a->AppendChild(live->CreateElement("l")), EDOMWrongDocument,
                   "EDOMWrongDocument in NodeWC.AppendChild");
  // A copy for a live document belongs to it.
  TDOMNode* copy = live->AppendChild(a->CloneNode(true, live.get()));
  EXPECT_EQ(copy->OwnerDocument(), live.get());
  // The child b was copied along with a, and it too must belong to the live document.
  EXPECT_EQ(copy->FirstChild()->OwnerDocument(), live.get());
}

// A map may hold a node of another document (Append makes no checks). A deep
// copy is still one document's: each part goes where the copy of the node
// asked for goes (for no document: with that node's own document when it is
// gone), so the copy combines with that document's nodes only, and a held
// part refused elsewhere is refused for being held, not for its document.
TEST(Survivors, ADeepCopyHoldingANodeOfAnotherDocumentIsOneDocuments) {
  struct Case {
    const char* name;
    bool element_outlives;  // the copied element's document is gone
    bool held_outlives;     // the held node's document is gone
  };
  const Case cases[] = {
      {"an element that outlived its document holds a live one's document type", true, false},
      {"a live element holds a document type that outlived its document", false, true},
      {"both outlived documents of their own", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc mine = std::make_unique<TXMLDocument>();
    Doc other = std::make_unique<TXMLDocument>();
    auto e = mine->CreateElement("e");
    auto partner = mine->CreateElement("partner");  // a node of e's document, kept
    e->Attributes()->Append(std::make_unique<TDOMDocumentType>(other.get()));
    e->AppendChild(mine->CreateTextNode("t"));
    if (c.element_outlives) mine.reset();
    if (c.held_outlives) other.reset();
    std::unique_ptr<TDOMNode> copy = e->CloneNode(true, nullptr);
    TDOMNode* held = copy->Attributes()->Item(0);
    EXPECT_EQ(held->NodeType(), DOCUMENT_TYPE_NODE);
    TPageAllocator* pages = DOMAccess::PagesOf(copy.get());
    EXPECT_EQ(pages, c.element_outlives ? DOMAccess::PagesOf(e.get()) : nullptr);
    EXPECT_EQ(DOMAccess::PagesOf(held), pages);
    EXPECT_EQ(DOMAccess::PagesOf(copy->FirstChild()), pages);
    if (c.element_outlives) {
      EXPECT_DOM_ERROR(partner->AppendChild(held), EDOMHierarchyRequest,
                       "EDOMHierarchyRequest in NodeWC.AppendChild");
      partner->AppendChild(std::move(copy));  // the copy is a node of e's document
    }
  }
}

// Under AddressSanitizer the blocks of freed nodes are poisoned, so a read of
// a removed node is reported; so is one of a node destroyed with its document.
TEST(PagesUnderAddressSanitizer, UseOfADestroyedNodeIsReported) {
#if !XMLKIT_PAGES_POISON
  GTEST_SKIP() << "not an AddressSanitizer build";
#else
  // This style runs the test binary afresh for each death test instead of continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Returns the value read from the stale pointer, so the read is part of the result.
  auto stale_removed = [] {
    TXMLDocument doc;
    TDOMElement* root = doc.AppendChild(doc.CreateElement("root"));
    TDOMNode* child = root->AppendChild(doc.CreateElement("child"));
    root->AppendChild(doc.CreateElement("kept"));  // its page stays in use
    root->RemoveChild(child);
    return child->NodeType();
  };
  // The statement runs in a child process, so its abort does not end this test; the child's error
  // output must contain the given word.
  EXPECT_DEATH(stale_removed(), "AddressSanitizer");
  auto stale_with_document = [] {
    // On the heap, unlike in the first lambda, so that the document can be destroyed before the
    // read.
    auto doc = std::make_unique<TXMLDocument>();
    TDOMNode* root = doc->AppendChild(doc->CreateElement("root"));
    auto survivor = doc->CreateElement("survivor");  // keeps the page
    doc.reset();
    return root->NodeType();
  };
  EXPECT_DEATH(stale_with_document(), "AddressSanitizer");
#endif
}

}  // namespace
}  // namespace xmlkit_test

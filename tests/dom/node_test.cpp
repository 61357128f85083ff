// The node model: type codes, class names, the base behaviour of nodes without
// a child list, the exception family and node lists.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dom/dom_test_support.h"

namespace xmlkit_test {
namespace {

// Table test: the caller passes just a context, and the exception puts its own class name and " in
// " before it, so EDOMIndexSize("ctx") must read "EDOMIndexSize in ctx".
TEST(DOMErrors, CodesClassNamesAndMessages) {
  struct Case {
    // Wrapped in std::function because each lambda has its own type, and one array has to hold
    // them all.
    std::function<void()> raise;
    const char* class_name;
    int code;
  };
  const Case cases[] = {
      {[] { throw EDOMIndexSize("ctx"); }, "EDOMIndexSize", 1},
      {[] { throw EDOMHierarchyRequest("ctx"); }, "EDOMHierarchyRequest", 3},
      {[] { throw EDOMWrongDocument("ctx"); }, "EDOMWrongDocument", 4},
      {[] { throw EDOMNoModificationAllowed("ctx"); }, "EDOMNoModificationAllowed", 7},
      {[] { throw EDOMNotSupported("ctx"); }, "EDOMNotSupported", 9},
      {[] { throw EDOMInUseAttribute("ctx"); }, "EDOMInUseAttribute", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.class_name);
    try {
      c.raise();
      // Reached when raise() returns normally. Without it, a case that throws nothing would pass
      // unnoticed.
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
      // Caught through the toolkit's base: the class name is the most derived one.
      EXPECT_STREQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), std::string(c.class_name) + " in ctx");
      EXPECT_STREQ(e.what(), e.Message().c_str());
      // Code() is checked through EDOMError, so the exception caught as Exception is cast down
      // first. A failed cast ends the test at the ASSERT, before the null pointer is used.
      const auto* dom = dynamic_cast<const EDOMError*>(&e);
      ASSERT_NE(dom, nullptr);
      EXPECT_EQ(dom->Code(), c.code);
    }
  }
}

// Every node kind: its type code, fixed name and class name.
TEST(Nodes, KindsNamesAndClassNames) {
  // Declared before the nodes vector so that it is destroyed after it: the nodes hold a pointer to
  // this document as their owner.
  TXMLDocument doc;
  TDOMDocument plain;
  std::vector<std::unique_ptr<TDOMNode>> nodes;
  nodes.push_back(doc.CreateElement("Page"));
  nodes.push_back(doc.CreateAttribute("A"));
  nodes.push_back(doc.CreateTextNode("t"));
  nodes.push_back(doc.CreateCDATASection("c"));
  nodes.push_back(doc.CreateEntityReference("ent"));
  nodes.push_back(doc.CreateEntity("e"));
  nodes.push_back(doc.CreateProcessingInstruction("pi", "data"));
  nodes.push_back(doc.CreateComment("x"));
  nodes.push_back(std::make_unique<TestDocType>(&doc, "html"));
  nodes.push_back(doc.CreateNotation("gif"));
  struct Want {
    int type;
    const char* name;
    const char* class_name;
  };
  // Matched to nodes by position, so both lists must keep the same order. The CDATA check at the
  // end of the test also relies on index 3.
  const Want want[] = {
      {ELEMENT_NODE, "Page", "TDOMElement"},
      {ATTRIBUTE_NODE, "A", "TDOMAttr"},
      {TEXT_NODE, "#text", "TDOMText"},
      {CDATA_SECTION_NODE, "#cdata-section", "TDOMCDATASection"},
      {ENTITY_REFERENCE_NODE, "ent", "TDOMEntityReference"},
      {ENTITY_NODE, "e", "TDOMEntity"},
      {PROCESSING_INSTRUCTION_NODE, "pi", "TDOMProcessingInstruction"},
      {COMMENT_NODE, "#comment", "TDOMComment"},
      {DOCUMENT_TYPE_NODE, "html", "TDOMDocumentType"},
      {NOTATION_NODE, "gif", "TDOMNotation"},
  };
  // Fatal on purpose: if a kind is added to one list and not the other, the loop below would read
  // past the end of want or leave entries untested.
  ASSERT_EQ(nodes.size(), std::size(want));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TDOMNode& n = *nodes[i];
    SCOPED_TRACE(want[i].class_name);
    EXPECT_EQ(n.NodeType(), want[i].type);
    EXPECT_EQ(n.NodeName(), want[i].name);
    EXPECT_STREQ(n.ClassName(), want[i].class_name);
    // A created node knows its document at once but is in no child list until it is inserted,
    // hence the null parent and siblings.
    EXPECT_EQ(n.OwnerDocument(), &doc);
    EXPECT_EQ(n.ParentNode(), nullptr);
    EXPECT_EQ(n.PreviousSibling(), nullptr);
    EXPECT_EQ(n.NextSibling(), nullptr);
  }
  // The cast gives both list entries the type TDOMDocument*. With two different pointer types the
  // element type of the braced list could not be deduced.
  for (const TDOMDocument* d : {static_cast<TDOMDocument*>(&doc), &plain}) {
    EXPECT_EQ(d->NodeType(), DOCUMENT_NODE);
    EXPECT_EQ(d->NodeName(), "#document");
    EXPECT_EQ(d->NodeValue(), "");
    // A document is its own owner, whereas the W3C DOM gives null here. ChildListOk relies on this
    // when it compares a document's children with the document itself.
    EXPECT_EQ(d->OwnerDocument(), d);
  }
  EXPECT_STREQ(doc.ClassName(), "TXMLDocument");
  EXPECT_STREQ(plain.ClassName(), "TDOMDocument");
  // A CDATA section counts as text by class, not by type code.
  EXPECT_NE(dynamic_cast<TDOMText*>(nodes[3].get()), nullptr);
}

TEST(Nodes, FreshElement) {
  TXMLDocument doc;
  auto e = doc.CreateElement("Page");
  EXPECT_EQ(e->NodeValue(), "");
  EXPECT_EQ(e->TagName(), "Page");
  EXPECT_FALSE(e->HasChildNodes());
  EXPECT_EQ(e->FirstChild(), nullptr);
  // An element without attributes still has a map, an empty one; null is the answer of the leaf
  // kinds in the next test.
  ASSERT_NE(e->Attributes(), nullptr);
  EXPECT_EQ(e->Attributes()->Length(), 0);
  EXPECT_EQ(e->Attributes()->OwnerDocument(), &doc);
  EXPECT_TRUE(ChildListOk(e.get()));
}

// Nodes without a child list answer the child operations with the base
// behaviour, and a refused node stays with the caller.
TEST(Nodes, LeafNodesHaveNoChildList) {
  TXMLDocument doc;
  std::vector<std::unique_ptr<TDOMNode>> leaves;
  leaves.push_back(doc.CreateTextNode("t"));
  leaves.push_back(doc.CreateCDATASection("c"));
  leaves.push_back(doc.CreateComment("c"));
  leaves.push_back(doc.CreateProcessingInstruction("pi", "d"));
  leaves.push_back(std::make_unique<TestDocType>(&doc, "html"));
  leaves.push_back(doc.CreateNotation("n"));
  for (auto& leaf : leaves) {
    SCOPED_TRACE(leaf->ClassName());
    EXPECT_EQ(leaf->FirstChild(), nullptr);
    EXPECT_EQ(leaf->LastChild(), nullptr);
    EXPECT_EQ(leaf->Attributes(), nullptr);
    EXPECT_FALSE(leaf->HasChildNodes());
    auto child = doc.CreateTextNode("x");
    // The same child goes through all the refused calls. std::move is merely a cast, so child
    // keeps its node unless the callee takes it; a refusal that emptied it would show in the
    // non-null check below.
    EXPECT_DOM_ERROR(leaf->AppendChild(std::move(child)), EDOMHierarchyRequest,
                     "EDOMHierarchyRequest in Node.AppendChild");
    EXPECT_DOM_ERROR(leaf->InsertBefore(std::move(child), nullptr), EDOMHierarchyRequest,
                     "EDOMHierarchyRequest in Node.InsertBefore");
    EXPECT_DOM_ERROR(leaf->ReplaceChild(std::move(child), nullptr), EDOMHierarchyRequest,
                     "EDOMHierarchyRequest in Node.ReplaceChild");
    // The child is not in any list, yet the expected error is EDOMHierarchyRequest and not
    // EDOMNotFound: the node kind decides, not the argument.
    EXPECT_DOM_ERROR(leaf->RemoveChild(child.get()), EDOMHierarchyRequest,
                     "EDOMHierarchyRequest in Node.RemoveChild");
    EXPECT_NE(child, nullptr);
    EXPECT_EQ(child->ParentNode(), nullptr);
    // Even a leaf returns a list object, an empty one, so callers can ask for its length without a
    // null check.
    EXPECT_EQ(leaf->ChildNodes()->Length(), 0);
  }
}

TEST(Nodes, KindsWithoutCopyRefuseCloneNode) {
  TXMLDocument doc;
  TDOMDocument plain;
  auto entity = doc.CreateEntity("e");
  auto ref = doc.CreateEntityReference("r");
  auto pi = doc.CreateProcessingInstruction("pi", "d");
  auto notation = doc.CreateNotation("n");
  // Lives on the stack after doc, so it is destroyed before its owner. The cases below hold plain
  // pointers and own nothing.
  TestFragment fragment(&doc);
  const std::pair<const TDOMNode*, const char*> cases[] = {
      {&doc, "TXMLDocument"},
      {&plain, "TDOMDocument"},
      {entity.get(), "TDOMEntity"},
      {ref.get(), "TDOMEntityReference"},
      {pi.get(), "TDOMProcessingInstruction"},
      {notation.get(), "TDOMNotation"},
      {&fragment, "TestFragment"},  // the most derived class is named
  };
  for (const auto& c : cases) {
    const TDOMNode* node = c.first;  // a plain variable: lambdas cannot capture bindings
    // The part after "in " is the context given to the exception, so for the entity the whole text
    // ends in "CloneNode not implemented for TDOMEntity".
    const std::string message =
        std::string("EDOMNotSupported in CloneNode not implemented for ") + c.second;
    // The refusal must not depend on the depth or on whether a new owner is named, so all four
    // combinations expect the same message.
    for (bool deep : {false, true}) {
      EXPECT_DOM_ERROR(node->CloneNode(deep), EDOMNotSupported, message);
      EXPECT_DOM_ERROR(node->CloneNode(deep, &plain), EDOMNotSupported, message);
    }
  }
}

TEST(NodeLists, ReferenceCount) {
  TXMLDocument doc;
  // A new list starts with one reference, held by its creator. Release returns the count that
  // remains, and after 0 the pointer must not be used again.
  auto* list = new TDOMNodeList(&doc, "*");
  EXPECT_EQ(list->RefCount(), 1);
  EXPECT_EQ(list->Release(), 0);  // destroyed here; LeakSanitizer would report otherwise

  list = new TDOMNodeList(&doc, "*");
  EXPECT_EQ(list->AddRef(), 2);
  EXPECT_EQ(list->Release(), 1);
  EXPECT_EQ(list->RefCount(), 1);
  EXPECT_EQ(list->Release(), 0);

  // The returned handle holds the sole reference, so the count is 1 and not 2.
  TRefPtr<TDOMNodeList> held = doc.ChildNodes();
  EXPECT_EQ(held->RefCount(), 1);
  EXPECT_EQ(held->Node(), &doc);
  EXPECT_EQ(held->Filter(), "*");
  {
    // Copying the handle adds a reference, and the end of this scope gives it back, which the
    // count of 1 below confirms.
    TRefPtr<TDOMNodeList> second = held;
    EXPECT_EQ(held->RefCount(), 2);
  }
  EXPECT_EQ(held->RefCount(), 1);
}

TEST(NodeLists, UseFilter) {
  TXMLDocument doc;
  // Just the exact string "*" switches filtering off. "**" is an ordinary name to compare with,
  // and so is the empty string.
  const std::pair<const char*, bool> cases[] = {
      {"*", false}, {"Page", true}, {"**", true}, {"", true}};
  for (const auto& [filter, use] : cases) {
    // Adopt takes over the reference that new created. A handle that added its own would leave the
    // count at 1 after its release, and the list would leak.
    TRefPtr<TDOMNodeList> list = TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(&doc, filter));
    EXPECT_EQ(list->UseFilter(), use) << filter;
    EXPECT_EQ(list->Filter(), filter);
  }
}

// A list is a live view: it follows the children in order, and a filter keeps
// the children whose name equals it exactly.
TEST(NodeLists, ItemsAndLength) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElement("root"));
  // The lists are made while root is still empty, so the later results can come only from reading
  // the children anew.
  TRefPtr<TDOMNodeList> all = root->ChildNodes();
  auto only_a = TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(root, "a"));
  // Stays empty throughout the test, since the comparison with "a" is case-sensitive.
  auto upper = TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(root, "A"));
  EXPECT_EQ(all->Length(), 0);
  EXPECT_EQ(all->Item(0), nullptr);

  TDOMNode* a1 = root->AppendChild(doc.CreateElement("a"));
  TDOMNode* b = root->AppendChild(doc.CreateElement("b"));
  TDOMNode* a2 = root->AppendChild(doc.CreateElement("a"));
  EXPECT_EQ(all->Length(), 3);
  EXPECT_EQ(all->Item(0), a1);
  EXPECT_EQ(all->Item(1), b);
  EXPECT_EQ(all->Item(2), a2);
  EXPECT_EQ(all->Item(3), nullptr);
  EXPECT_EQ(all->Item(-1), nullptr);
  EXPECT_EQ(only_a->Length(), 2);
  EXPECT_EQ(only_a->Item(0), a1);
  // A filtered index counts matching children alone: a2 is item 2 of all but item 1 here, because
  // b is skipped.
  EXPECT_EQ(only_a->Item(1), a2);
  EXPECT_EQ(only_a->Item(2), nullptr);
  EXPECT_EQ(upper->Length(), 0);

  // Destroys the node, so a1 dangles from here on and must not be used. The lengths were already
  // asked for above, so a list that kept its old count would still answer 3.
  root->RemoveChild(a1);
  EXPECT_EQ(all->Length(), 2);
  EXPECT_EQ(all->Item(0), b);
  EXPECT_EQ(only_a->Length(), 1);
  EXPECT_EQ(only_a->Item(0), a2);
}

}  // namespace
}  // namespace xmlkit_test

// Helpers shared by the DOM tests: exception checks, the child-list invariant
// check, node kinds that count their own lifetimes, and tree comparison.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "dom/dom.h"

namespace xmlkit_test {

using namespace xmlkit;

// The W3C exception code each DOM exception class must carry.
template <class E>
int ExpectedCode();
template <>
inline int ExpectedCode<EDOMIndexSize>() {
  return 1;
}
template <>
inline int ExpectedCode<EDOMHierarchyRequest>() {
  return 3;
}
template <>
inline int ExpectedCode<EDOMWrongDocument>() {
  return 4;
}
template <>
inline int ExpectedCode<EDOMNoModificationAllowed>() {
  return 7;
}
template <>
inline int ExpectedCode<EDOMNotFound>() {
  return 8;
}
template <>
inline int ExpectedCode<EDOMNotSupported>() {
  return 9;
}
template <>
inline int ExpectedCode<EDOMInUseAttribute>() {
  return 10;
}
template <>
inline int ExpectedCode<EDOMInvalidCharacter>() {
  return 5;
}
template <>
inline int ExpectedCode<EDOMNamespace>() {
  return 14;
}

// Runs f and checks that it raises exactly E (not a subclass or sibling), with
// E's class name, code and the given message in both Message() and what().
template <class E, class F>
::testing::AssertionResult Raises(F&& f, const char* class_name, const std::string& message) {
  try {
    f();
  } catch (const E& e) {
    if (typeid(e) != typeid(E))
      return ::testing::AssertionFailure() << "raised a subclass of " << class_name;
    if (std::string(e.ClassName()) != class_name)
      return ::testing::AssertionFailure() << "ClassName() is " << e.ClassName();
    if (e.Code() != ExpectedCode<E>())
      return ::testing::AssertionFailure() << "Code() is " << e.Code();
    if (e.Message() != message || std::string(e.what()) != message)
      return ::testing::AssertionFailure()
             << "message is \"" << e.Message() << "\", want \"" << message << "\"";
    return ::testing::AssertionSuccess();
  } catch (const Exception& e) {
    return ::testing::AssertionFailure() << "raised " << e.ClassName() << ": " << e.what();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "raised " << typeid(e).name() << ": " << e.what();
  }
  return ::testing::AssertionFailure() << "raised nothing, want " << class_name;
}

#define EXPECT_DOM_ERROR(statement, Class, message) \
  EXPECT_TRUE(::xmlkit_test::Raises<Class>([&] { statement; }, #Class, message))

// Checks the child-list invariants of node: FirstChild and LastChild are both
// set or both null, HasChildNodes agrees, the sibling chain runs cleanly both
// ways between them, and every child names node as parent and shares its
// document. When node has a parent, node must be found in that parent's list.
inline ::testing::AssertionResult ChildListOk(const TDOMNode* node) {
  const TDOMNode* first = node->FirstChild();
  const TDOMNode* last = node->LastChild();
  if ((first == nullptr) != (last == nullptr))
    return ::testing::AssertionFailure() << "only one of FirstChild/LastChild is set";
  if (node->HasChildNodes() != (first != nullptr))
    return ::testing::AssertionFailure() << "HasChildNodes disagrees with FirstChild";
  std::unordered_set<const TDOMNode*> seen;
  const TDOMNode* previous = nullptr;
  for (const TDOMNode* c = first; c; c = c->NextSibling()) {
    if (!seen.insert(c).second) return ::testing::AssertionFailure() << "sibling chain loops";
    if (c->ParentNode() != node)
      return ::testing::AssertionFailure() << "child " << c->NodeName() << " has another parent";
    if (c->PreviousSibling() != previous)
      return ::testing::AssertionFailure() << "child " << c->NodeName() << " has a wrong back link";
    if (c->OwnerDocument() != node->OwnerDocument())
      return ::testing::AssertionFailure() << "child " << c->NodeName() << " of another document";
    previous = c;
  }
  if (previous != last) return ::testing::AssertionFailure() << "forward walk misses LastChild";
  std::size_t back = 0;
  for (const TDOMNode* c = last; c; c = c->PreviousSibling()) {
    if (++back > seen.size()) return ::testing::AssertionFailure() << "backward walk too long";
    if (!c->PreviousSibling() && c != first)
      return ::testing::AssertionFailure() << "backward walk misses FirstChild";
  }
  if (back != seen.size()) return ::testing::AssertionFailure() << "walks differ in length";
  if (const TDOMNode* parent = node->ParentNode()) {
    bool found = false;
    for (const TDOMNode* c = parent->FirstChild(); c && !found; c = c->NextSibling())
      found = c == node;
    if (!found) return ::testing::AssertionFailure() << "node is missing from its parent's list";
  } else if (node->PreviousSibling() || node->NextSibling()) {
    return ::testing::AssertionFailure() << "a node in no list has siblings";
  }
  return ::testing::AssertionSuccess();
}

// The children's names joined by blanks ("a b c").
inline std::string Names(const TDOMNode* node) {
  std::string out;
  for (const TDOMNode* c = node->FirstChild(); c; c = c->NextSibling()) {
    if (!out.empty()) out += ' ';
    out += c->NodeName().str();
  }
  return out;
}

// Live instances of the counting node kinds below.
inline int& Live() {
  static int live = 0;
  return live;
}

// An element that counts itself; named at construction.
class CountedElement : public TDOMElement {
 public:
  CountedElement(TDOMDocument* owner, const DOMString& name) : TDOMElement(owner) {
    node_name_ = name;
    ++Live();
  }
  ~CountedElement() override { --Live(); }
};

// A text node that counts itself, and whose copies count as well.
class CountedText : public TDOMText {
 public:
  CountedText(TDOMDocument* owner, const DOMString& data) : TDOMText(owner) {
    node_value_ = data;
    ++Live();
  }
  ~CountedText() override { --Live(); }
  std::unique_ptr<TDOMNode> CloneNode(bool, TDOMDocument* new_owner) const override {
    return std::make_unique<CountedText>(new_owner, node_value_);
  }
  using TDOMNode::CloneNode;
};

// An attribute that counts itself.
class CountedAttr : public TDOMAttr {
 public:
  CountedAttr(TDOMDocument* owner, const DOMString& name) : TDOMAttr(owner) {
    node_name_ = name;
    ++Live();
  }
  ~CountedAttr() override { --Live(); }
};

// No class of the library carries the document fragment code; this one does,
// so that the insertions' fragment checks can be reached.
class TestFragment : public TDOMNode_WithChildren {
 public:
  explicit TestFragment(TDOMDocument* owner) : TDOMNode_WithChildren(owner) {
    node_type_ = DOCUMENT_FRAGMENT_NODE;
    node_name_ = "#document-fragment";
  }
  const char* ClassName() const noexcept override { return "TestFragment"; }
};

// A document type named at construction, as the reader makes its own.
class TestDocType : public TDOMDocumentType {
 public:
  TestDocType(TDOMDocument* owner, const DOMString& name) : TDOMDocumentType(owner) {
    node_name_ = name;
  }
};

// A document whose document type can be recorded, as the reader's can.
class TestDocument : public TXMLDocument {
 public:
  using TDOMDocument::SetDocType;
};

template <class T>
T* Child(const TDOMNode* parent, int index) {
  // Tests reach nodes of their own trees through a const parent.
  TDOMNode* c = const_cast<TDOMNode*>(parent->FirstChild());
  while (c && index-- > 0) c = c->NextSibling();
  return static_cast<T*>(c);
}

// Compares two trees without recursion: same kinds, names, values, attributes
// (names and values) and shape; every node of b belongs to b_owner, is a new
// node, and b's root is in no child list.
inline ::testing::AssertionResult SameTree(const TDOMNode* a, const TDOMNode* b,
                                           const TDOMDocument* b_owner) {
  if (b->ParentNode() || b->PreviousSibling() || b->NextSibling())
    return ::testing::AssertionFailure() << "the copy is in a child list";
  const TDOMNode* x = a;
  const TDOMNode* y = b;
  std::size_t nodes = 0;
  while (true) {
    ++nodes;
    if (x == y) return ::testing::AssertionFailure() << "the copy shares node " << x->NodeName();
    if (x->NodeType() != y->NodeType() || x->NodeName() != y->NodeName() ||
        x->NodeValue() != y->NodeValue() || std::string(x->ClassName()) != y->ClassName())
      return ::testing::AssertionFailure()
             << "node " << nodes << " differs: " << x->NodeName() << " / " << y->NodeName();
    if (y->OwnerDocument() != b_owner)
      return ::testing::AssertionFailure() << "node " << y->NodeName() << " of another document";
    const TDOMNamedNodeMap* ma = x->Attributes();
    const TDOMNamedNodeMap* mb = y->Attributes();
    if ((ma == nullptr) != (mb == nullptr) || (ma && ma->Length() != mb->Length()))
      return ::testing::AssertionFailure() << "attributes of " << x->NodeName() << " differ";
    for (int i = 0; ma && i < ma->Length(); ++i) {
      const auto* p = static_cast<const TDOMAttr*>(ma->Item(i));
      const auto* q = static_cast<const TDOMAttr*>(mb->Item(i));
      if (p == q || p->NodeName() != q->NodeName() || p->NodeValue() != q->NodeValue() ||
          p->Specified() != q->Specified() || q->OwnerDocument() != b_owner)
        return ::testing::AssertionFailure() << "attribute " << p->NodeName() << " differs";
    }
    if ((x->FirstChild() == nullptr) != (y->FirstChild() == nullptr))
      return ::testing::AssertionFailure() << "children of " << x->NodeName() << " differ";
    if (x->FirstChild()) {
      x = x->FirstChild();
      y = y->FirstChild();
      continue;
    }
    // Climb until a next sibling exists, staying inside the two roots.
    while (x != a) {
      if ((x->NextSibling() == nullptr) != (y->NextSibling() == nullptr))
        return ::testing::AssertionFailure() << "siblings of " << x->NodeName() << " differ";
      if (x->NextSibling()) break;
      x = x->ParentNode();
      y = y->ParentNode();
    }
    if (x == a) return ::testing::AssertionSuccess();
    x = x->NextSibling();
    y = y->NextSibling();
  }
}

}  // namespace xmlkit_test

// Ranges over a tree for range-for: the children of a node, its element
// children (by name or all), every node below it, and an element's attributes
// as names and values. A range is two pointers or a little more; every step
// is O(1) (an element range skips the other nodes between two elements). A
// const node gives ranges of const nodes.
//
// Included by dom/dom.h, which declares the functions that make the ranges
// (TDOMNode::Children(), ChildElements(), Descendants(),
// TDOMElement::AttributeItems()).
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "dom.h"

namespace xmlkit {

// Steps along a child list. It reads the next sibling when it arrives at a
// node, so the loop body may remove, take or move the node it stands on.
template <class Node>
class TChildIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Node*;
  using difference_type = std::ptrdiff_t;
  using pointer = Node* const*;
  using reference = Node*;

  TChildIterator() noexcept = default;
  explicit TChildIterator(Node* node) noexcept
      : node_(node), next_(node ? node->NextSibling() : nullptr) {}
  Node* operator*() const noexcept { return node_; }
  TChildIterator& operator++() noexcept {
    node_ = next_;
    next_ = node_ ? node_->NextSibling() : nullptr;
    return *this;
  }
  TChildIterator operator++(int) noexcept {
    TChildIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TChildIterator& a, const TChildIterator& b) noexcept {
    return a.node_ == b.node_;
  }
  friend bool operator!=(const TChildIterator& a, const TChildIterator& b) noexcept {
    return a.node_ != b.node_;
  }

 private:
  Node* node_ = nullptr;
  Node* next_ = nullptr;
};

// The children of a node, from the first one it had when the range was made.
template <class Node>
class TChildRange {
 public:
  using iterator = TChildIterator<Node>;
  explicit TChildRange(Node* first) noexcept : first_(first) {}
  iterator begin() const noexcept { return iterator(first_); }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return first_ == nullptr; }

 private:
  Node* first_;
};

// Steps along the element children of a node, those of one name or all; reads
// ahead as TChildIterator does. It views the name its range holds, so it is
// valid while the range is (in range-for, for the whole loop).
template <class Element>
class TElementIterator {
  using Node = std::conditional_t<std::is_const_v<Element>, const TDOMNode, TDOMNode>;

 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Element*;
  using difference_type = std::ptrdiff_t;
  using pointer = Element* const*;
  using reference = Element*;

  TElementIterator() noexcept = default;
  TElementIterator(Node* from, std::string_view name) noexcept
      : name_(name),
        node_(Find(from, name)),
        next_(node_ ? Find(node_->NextSibling(), name) : nullptr) {}
  Element* operator*() const noexcept { return node_; }
  TElementIterator& operator++() noexcept {
    node_ = next_;
    next_ = node_ ? Find(node_->NextSibling(), name_) : nullptr;
    return *this;
  }
  TElementIterator operator++(int) noexcept {
    TElementIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TElementIterator& a, const TElementIterator& b) noexcept {
    return a.node_ == b.node_;
  }
  friend bool operator!=(const TElementIterator& a, const TElementIterator& b) noexcept {
    return a.node_ != b.node_;
  }

  // The first element from node on (node included) named name, or any
  // element when name is empty.
  static Element* Find(Node* node, std::string_view name) noexcept {
    for (; node; node = node->NextSibling()) {
      if (node->NodeType() == ELEMENT_NODE && (name.empty() || node->NodeName() == name))
        return static_cast<Element*>(node);
    }
    return nullptr;
  }

 private:
  std::string_view name_;
  Element* node_ = nullptr;
  Element* next_ = nullptr;
};

// The element children of a node; holds its own copy of the name.
template <class Element>
class TElementRange {
  using Node = std::conditional_t<std::is_const_v<Element>, const TDOMNode, TDOMNode>;

 public:
  using iterator = TElementIterator<Element>;
  TElementRange(Node* first, std::string_view name) : first_(first), name_(name) {}
  iterator begin() const noexcept { return iterator(first_, name_.view()); }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return begin() == end(); }

 private:
  Node* first_;
  DOMString name_;
};

// Steps through the nodes below a root in document order: a node, then its
// children, then its next sibling, climbing back by parent links. The loop
// body must not remove or move the node the iterator stands on.
template <class Node>
class TDescendantIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Node*;
  using difference_type = std::ptrdiff_t;
  using pointer = Node* const*;
  using reference = Node*;

  TDescendantIterator() noexcept = default;
  TDescendantIterator(Node* root, Node* node) noexcept : root_(root), node_(node) {}
  Node* operator*() const noexcept { return node_; }
  TDescendantIterator& operator++() {
    if (Node* first = node_->FirstChild()) {
      node_ = first;
      return *this;
    }
    while (node_ != root_) {
      if (Node* next = node_->NextSibling()) {
        node_ = next;
        return *this;
      }
      node_ = node_->ParentNode();
    }
    node_ = nullptr;
    return *this;
  }
  TDescendantIterator operator++(int) {
    TDescendantIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TDescendantIterator& a, const TDescendantIterator& b) noexcept {
    return a.node_ == b.node_;
  }
  friend bool operator!=(const TDescendantIterator& a, const TDescendantIterator& b) noexcept {
    return a.node_ != b.node_;
  }

 private:
  Node* root_ = nullptr;
  Node* node_ = nullptr;
};

// The nodes below a root (the root itself left out), in document order.
template <class Node>
class TDescendantRange {
 public:
  using iterator = TDescendantIterator<Node>;
  explicit TDescendantRange(Node* root) : root_(root) {}
  iterator begin() const { return iterator(root_, root_->FirstChild()); }
  iterator end() const noexcept { return iterator(); }
  bool empty() const { return root_->FirstChild() == nullptr; }

 private:
  Node* root_;
};

// One attribute as its name and value. Works with structured bindings:
// `auto [name, value] = item;`.
struct TAttributeItem {
  std::string_view name;
  std::string_view value;
};

// Steps through an element's attributes by index, reading packed names and
// values in place. Valid until the element's attributes change.
class XMLKIT_API TAttributeIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = TAttributeItem;
  using difference_type = std::ptrdiff_t;
  using pointer = const TAttributeItem*;
  using reference = const TAttributeItem&;

  TAttributeIterator() noexcept = default;
  TAttributeIterator(const TDOMElement* element, int index) : element_(element), index_(index) {
    Load();
  }
  const TAttributeItem& operator*() const noexcept { return item_; }
  const TAttributeItem* operator->() const noexcept { return &item_; }
  TAttributeIterator& operator++() {
    ++index_;
    Load();
    return *this;
  }
  TAttributeIterator operator++(int) {
    TAttributeIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TAttributeIterator& a, const TAttributeIterator& b) noexcept {
    return a.index_ == b.index_;
  }
  friend bool operator!=(const TAttributeIterator& a, const TAttributeIterator& b) noexcept {
    return a.index_ != b.index_;
  }

 private:
  // Fills item_ for index_; an index past the end gives an empty item.
  void Load();
  const TDOMElement* element_ = nullptr;
  int index_ = 0;
  TAttributeItem item_;
  DOMString composed_;  // a value held as several nodes
};

// An element's attributes, from the first to the count it had when the range
// was made.
class XMLKIT_API TAttributeRange {
 public:
  using iterator = TAttributeIterator;
  explicit TAttributeRange(const TDOMElement* element) noexcept;
  iterator begin() const { return iterator(element_, 0); }
  iterator end() const { return iterator(element_, count_); }
  int size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

 private:
  const TDOMElement* element_;
  int count_;
};

// ------------------------------------------------------------ inline parts

inline TChildRange<TDOMNode> TDOMNode::Children() {
  return TChildRange<TDOMNode>(FirstChild());
}
inline TChildRange<const TDOMNode> TDOMNode::Children() const {
  return TChildRange<const TDOMNode>(FirstChild());
}
inline TElementRange<TDOMElement> TDOMNode::ChildElements(std::string_view name) {
  return TElementRange<TDOMElement>(FirstChild(), name);
}
inline TElementRange<const TDOMElement> TDOMNode::ChildElements(std::string_view name) const {
  return TElementRange<const TDOMElement>(FirstChild(), name);
}
inline TDescendantRange<TDOMNode> TDOMNode::Descendants() {
  return TDescendantRange<TDOMNode>(this);
}
inline TDescendantRange<const TDOMNode> TDOMNode::Descendants() const {
  return TDescendantRange<const TDOMNode>(this);
}
inline TAttributeRange TDOMElement::AttributeItems() const {
  return TAttributeRange(this);
}

inline const TDOMElement* TDOMNode::AsElement() const noexcept {
  return node_type_ == ELEMENT_NODE ? static_cast<const TDOMElement*>(this) : nullptr;
}
inline TDOMElement* TDOMNode::AsElement() noexcept {
  return node_type_ == ELEMENT_NODE ? static_cast<TDOMElement*>(this) : nullptr;
}
inline const TDOMAttr* TDOMNode::AsAttr() const noexcept {
  return node_type_ == ATTRIBUTE_NODE ? static_cast<const TDOMAttr*>(this) : nullptr;
}
inline TDOMAttr* TDOMNode::AsAttr() noexcept {
  return node_type_ == ATTRIBUTE_NODE ? static_cast<TDOMAttr*>(this) : nullptr;
}
inline const TDOMText* TDOMNode::AsText() const noexcept {
  return node_type_ == TEXT_NODE || node_type_ == CDATA_SECTION_NODE
             ? static_cast<const TDOMText*>(this)
             : nullptr;
}
inline TDOMText* TDOMNode::AsText() noexcept {
  return const_cast<TDOMText*>(std::as_const(*this).AsText());
}
inline const TDOMCharacterData* TDOMNode::AsCharacterData() const noexcept {
  return node_type_ == TEXT_NODE || node_type_ == CDATA_SECTION_NODE || node_type_ == COMMENT_NODE
             ? static_cast<const TDOMCharacterData*>(this)
             : nullptr;
}
inline TDOMCharacterData* TDOMNode::AsCharacterData() noexcept {
  return const_cast<TDOMCharacterData*>(std::as_const(*this).AsCharacterData());
}

inline const TDOMElement* TDOMNode::FirstChildElement(std::string_view name) const {
  return TElementIterator<const TDOMElement>::Find(FirstChild(), name);
}
inline TDOMElement* TDOMNode::FirstChildElement(std::string_view name) {
  return const_cast<TDOMElement*>(std::as_const(*this).FirstChildElement(name));
}
inline const TDOMElement* TDOMNode::NextSiblingElement(std::string_view name) const {
  return TElementIterator<const TDOMElement>::Find(NextSibling(), name);
}
inline TDOMElement* TDOMNode::NextSiblingElement(std::string_view name) {
  return const_cast<TDOMElement*>(std::as_const(*this).NextSiblingElement(name));
}
inline const TDOMElement* TDOMNode::LastChildElement(std::string_view name) const {
  const TDOMNode* last = LastChild();
  if (last == nullptr ||
      (last->NodeType() == ELEMENT_NODE && (name.empty() || last->NodeName() == name)))
    return static_cast<const TDOMElement*>(last);
  return last->PreviousSiblingElement(name);
}
inline TDOMElement* TDOMNode::LastChildElement(std::string_view name) {
  return const_cast<TDOMElement*>(std::as_const(*this).LastChildElement(name));
}
inline const TDOMElement* TDOMNode::PreviousSiblingElement(std::string_view name) const {
  for (const TDOMNode* node = PreviousSibling(); node; node = node->PreviousSibling()) {
    if (node->NodeType() == ELEMENT_NODE && (name.empty() || node->NodeName() == name))
      return static_cast<const TDOMElement*>(node);
  }
  return nullptr;
}
inline TDOMElement* TDOMNode::PreviousSiblingElement(std::string_view name) {
  return const_cast<TDOMElement*>(std::as_const(*this).PreviousSiblingElement(name));
}

}  // namespace xmlkit

// Live node lists: the children of a node (ChildNodes) or the elements below
// it (GetElementsByTagName). A list remembers its last item and its length
// for as long as what it shows stays the same (DOMAccess::ChildListVersion,
// DeepListVersion), and starts each search from whichever known place is
// nearest: the first item, the remembered one or the last.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "dom/dom.h"
#include "dom/dom_internal.h"

namespace xmlkit {

TDOMNodeList::TDOMNodeList(TDOMNode* node, const DOMString& filter)
    : TDOMNodeList(node, filter, Scope::kChildren) {}

std::atomic<std::uint64_t> DOMAccess::list_wraps{0};
std::atomic<int> DOMAccess::deep_lists{0};
std::atomic<std::uint64_t> DOMAccess::deep_changes{0};

TDOMNodeList::TDOMNodeList(TDOMNode* node, const DOMString& filter, Scope scope)
    : node_(node), filter_(filter), use_filter_(filter != "*"), scope_(scope) {
  if (scope_ != Scope::kChildren) DOMAccess::deep_lists.fetch_add(1);
}

TDOMNodeList::TDOMNodeList(TDOMNode* node, const DOMString& uri, const DOMString& local_name)
    : TDOMNodeList(node, local_name, Scope::kDescendantElementsNS) {
  namespace_filter_ = uri;
}

TDOMNodeList::~TDOMNodeList() {
  if (scope_ != Scope::kChildren) DOMAccess::deep_lists.fetch_sub(1);
}

std::uint64_t TDOMNodeList::Version() const noexcept {
  return scope_ == Scope::kChildren ? DOMAccess::ChildListVersion(node_)
                                    : DOMAccess::DeepListVersion();
}

void TDOMNodeList::Refresh() const noexcept {
  const std::uint64_t version = Version();
  if (remembers_ && version == seen_version_) return;
  seen_version_ = version;
  remembers_ = true;
  cached_node_ = nullptr;
  cached_index_ = -1;
  cached_length_ = -1;
}

bool TDOMNodeList::Selects(const TDOMNode* node) const noexcept {
  if (scope_ == Scope::kChildren) return !use_filter_ || node->NodeName() == filter_;
  if (node->NodeType() != ELEMENT_NODE) return false;
  if (scope_ == Scope::kDescendantElements) return !use_filter_ || node->NodeName() == filter_;
  // A node without a namespace of its own is in none, named by its whole name.
  if (namespace_filter_ != "*" && node->NamespaceURI() != namespace_filter_) return false;
  if (!use_filter_) return true;
  return (node->HasNamespace() ? node->LocalName() : node->NodeName().view()) == filter_.view();
}

// The nodes in the list's order, selected or not: the child list, or the
// nodes below node_ in document order.
namespace {

TDOMNode* StepForward(TDOMNode* node, const TDOMNode* root, bool deep) {
  if (!deep) return node->NextSibling();
  if (TDOMNode* first = node->FirstChild()) return first;
  for (; node != root; node = node->ParentNode()) {
    if (TDOMNode* next = node->NextSibling()) return next;
  }
  return nullptr;
}

TDOMNode* StepBack(TDOMNode* node, const TDOMNode* root, bool deep) {
  TDOMNode* previous = node->PreviousSibling();
  if (!deep) return previous;
  if (previous == nullptr) {
    TDOMNode* parent = node->ParentNode();
    return parent == root ? nullptr : parent;
  }
  // The last node of the previous sibling's subtree.
  while (TDOMNode* last = previous->LastChild()) previous = last;
  return previous;
}

}  // namespace

TDOMNode* TDOMNodeList::Next(TDOMNode* node) const {
  if (scope_ == Scope::kChildren && !use_filter_) return node->NextSibling();
  const bool deep = scope_ != Scope::kChildren;
  do {
    node = StepForward(node, node_, deep);
  } while (node && !Selects(node));
  return node;
}

TDOMNode* TDOMNodeList::Previous(TDOMNode* node) const {
  const bool deep = scope_ != Scope::kChildren;
  do {
    node = StepBack(node, node_, deep);
  } while (node && !Selects(node));
  return node;
}

TDOMNode* TDOMNodeList::First() const {
  TDOMNode* first = node_->FirstChild();
  return first == nullptr || Selects(first) ? first : Next(first);
}

TDOMNode* TDOMNodeList::Last() const {
  TDOMNode* last = node_->LastChild();
  if (last && scope_ != Scope::kChildren) {
    while (TDOMNode* deeper = last->LastChild()) last = deeper;
  }
  return last == nullptr || Selects(last) ? last : Previous(last);
}

// Length() and Find() answer the W3C loop's questions (the length, the item
// after the remembered one) first, in a few instructions; the rest is Count()
// and FindFromNearest().
int TDOMNodeList::Length() const {
  if (node_ == nullptr) return 0;
  if (remembers_ && cached_length_ >= 0 && seen_version_ == Version()) return cached_length_;
  return Count();
}

int TDOMNodeList::Count() const {
  Refresh();
  if (cached_length_ >= 0) return cached_length_;
  // Count on from the remembered item when there is one.
  int count = 0;
  TDOMNode* node = First();
  if (cached_node_) {
    count = cached_index_;
    node = cached_node_;
  }
  if (scope_ == Scope::kChildren && !use_filter_) {
    for (; node; node = node->NextSibling()) ++count;
  } else {
    for (; node; node = Next(node)) ++count;
  }
  cached_length_ = count;
  return count;
}

TDOMNode* TDOMNodeList::Find(int index) const {
  if (remembers_ && cached_node_ && seen_version_ == Version()) {
    const bool plain = scope_ == Scope::kChildren && !use_filter_;
    TDOMNode* node = nullptr;
    if (index == cached_index_ + 1)
      node = plain ? cached_node_->NextSibling() : Next(cached_node_);
    else if (index == cached_index_ - 1)
      node = plain ? cached_node_->PreviousSibling() : Previous(cached_node_);
    if (node) {
      cached_node_ = node;
      cached_index_ = index;
      return node;
    }
  }
  return FindFromNearest(index);
}

TDOMNode* TDOMNodeList::FindFromNearest(int index) const {
  if (index < 0 || node_ == nullptr) return nullptr;
  Refresh();
  if (cached_length_ >= 0 && index >= cached_length_) return nullptr;
  if (cached_node_ && index == cached_index_) return cached_node_;
  // Start from the nearest known place: the first item, the remembered one or the last.
  int at = 0;
  int distance = index;
  TDOMNode* node = nullptr;
  if (cached_node_ && std::abs(index - cached_index_) < distance) {
    at = cached_index_;
    distance = std::abs(index - cached_index_);
    node = cached_node_;
  }
  if (cached_length_ > 0 && cached_length_ - 1 - index < distance) {
    at = cached_length_ - 1;
    node = Last();
  } else if (node == nullptr) {
    node = First();
  }
  while (node && at < index) {
    node = Next(node);
    ++at;
  }
  while (node && at > index) {
    node = Previous(node);
    --at;
  }
  if (node) {
    cached_node_ = node;
    cached_index_ = index;
  } else if (cached_length_ < 0) {
    cached_length_ = at;  // walked off the end: the length is known now
  }
  return node;
}

TRefPtr<TDOMNodeList> TDOMNode::ChildNodes() {
  return TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(this, "*"));
}

TRefPtr<const TDOMNodeList> TDOMNode::ChildNodes() const {
  // The list only reads through its node; a const handle gives const nodes.
  return TRefPtr<const TDOMNodeList>::Adopt(new TDOMNodeList(const_cast<TDOMNode*>(this), "*"));
}

namespace {

TRefPtr<TDOMNodeList> ElementsByTagName(const TDOMNode* node, const DOMString& name) {
  return TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(const_cast<TDOMNode*>(node), name,
                                                       TDOMNodeList::Scope::kDescendantElements));
}

TRefPtr<TDOMNodeList> ElementsByTagNameNS(const TDOMNode* node, const DOMString& uri,
                                          const DOMString& local_name) {
  return TRefPtr<TDOMNodeList>::Adopt(
      new TDOMNodeList(const_cast<TDOMNode*>(node), uri, local_name));
}

}  // namespace

TRefPtr<TDOMNodeList> TDOMElement::GetElementsByTagNameNS(const DOMString& uri,
                                                          const DOMString& local_name) {
  return ElementsByTagNameNS(this, uri, local_name);
}
TRefPtr<const TDOMNodeList> TDOMElement::GetElementsByTagNameNS(const DOMString& uri,
                                                                const DOMString& local_name) const {
  return ElementsByTagNameNS(this, uri, local_name);
}
TRefPtr<TDOMNodeList> TDOMDocument::GetElementsByTagNameNS(const DOMString& uri,
                                                           const DOMString& local_name) {
  return ElementsByTagNameNS(this, uri, local_name);
}
TRefPtr<const TDOMNodeList> TDOMDocument::GetElementsByTagNameNS(
    const DOMString& uri, const DOMString& local_name) const {
  return ElementsByTagNameNS(this, uri, local_name);
}

TRefPtr<TDOMNodeList> TDOMElement::GetElementsByTagName(const DOMString& name) {
  return ElementsByTagName(this, name);
}
TRefPtr<const TDOMNodeList> TDOMElement::GetElementsByTagName(const DOMString& name) const {
  return ElementsByTagName(this, name);
}
TRefPtr<TDOMNodeList> TDOMDocument::GetElementsByTagName(const DOMString& name) {
  return ElementsByTagName(this, name);
}
TRefPtr<const TDOMNodeList> TDOMDocument::GetElementsByTagName(const DOMString& name) const {
  return ElementsByTagName(this, name);
}

}  // namespace xmlkit

// Text: the text content of a node and setting it, Normalize, and the
// character data operations of W3C DOM Level 1 (SubstringData, DeleteData,
// ReplaceData, SplitText). Walks go along links, never recursing, and every
// check comes before any change.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"

namespace xmlkit {

namespace {

bool IsTextKind(const TDOMNode* node) noexcept {
  return node->NodeType() == TEXT_NODE || node->NodeType() == CDATA_SECTION_NODE;
}

// The node kinds whose text content is their own value.
bool HasOwnText(int type) noexcept {
  return type == TEXT_NODE || type == CDATA_SECTION_NODE || type == COMMENT_NODE ||
         type == PROCESSING_INSTRUCTION_NODE;
}

bool HasNoText(int type) noexcept {
  return type == DOCUMENT_NODE || type == DOCUMENT_TYPE_NODE || type == NOTATION_NODE;
}

void CheckRange(int offset, int count, int length, const char* context) {
  if (offset < 0 || offset > length || count < 0) throw EDOMIndexSize(context);
}

// A text Normalize may join or remove: read-only ones stay as they are.
bool IsJoinable(const TDOMNode* node) noexcept {
  return node->NodeType() == TEXT_NODE && !node->IsReadOnly();
}

// Joins each run of adjacent text nodes among parent's children into its
// first node and removes empty text nodes.
void NormalizeChildren(TDOMNode* parent) {
  TDOMNode* child = parent->FirstChild();
  while (child) {
    if (!IsJoinable(child)) {
      child = child->NextSibling();
      continue;
    }
    auto* text = static_cast<TDOMCharacterData*>(child);
    TDOMNode* next = text->NextSibling();
    if (next && IsJoinable(next)) {
      // One allocation for the whole run, however long it is.
      std::size_t size = 0;
      for (TDOMNode* n = text; n && IsJoinable(n); n = n->NextSibling())
        size += DOMAccess::Value(n).size();
      DOMString joined;
      joined.reserve(size);
      for (TDOMNode* n = text; n && IsJoinable(n); n = n->NextSibling())
        joined += DOMAccess::Value(n);
      DOMAccess::NoteOutside(text);  // the joined text is on the heap
      DOMAccess::Value(text) = std::move(joined);
      while ((next = text->NextSibling()) && IsJoinable(next)) parent->RemoveChild(next);
    }
    next = text->NextSibling();
    if (text->Length() == 0) parent->RemoveChild(text);
    child = next;
  }
}

// Queues the attribute nodes of an element for Normalize; packed attributes
// (one text each, or none) are in normal form already.
void QueueAttributes(TDOMNode* node, std::vector<TDOMNode*>& work) {
  TDOMElement* element = node->AsElement();
  if (element == nullptr || DOMAccess::PackedIfAny(element)) return;
  TDOMNamedNodeMap* map = DOMAccess::MapIfAny(element);
  if (map == nullptr) return;
  for (int i = 0; i < map->Length(); ++i) work.push_back(map->Item(i));
}

}  // namespace

// ------------------------------------------------------------ text content

DOMString TDOMNode::TextContent() const {
  if (node_type_ == ATTRIBUTE_NODE || HasOwnText(node_type_)) return NodeValue();
  if (HasNoText(node_type_)) return DOMString();
  // Measured first, so that the result is one allocation (or a shared copy
  // when a single text holds it all).
  std::size_t size = 0;
  int pieces = 0;
  const TDOMNode* only = nullptr;
  for (const TDOMNode* node : Descendants()) {
    if (!IsTextKind(node) || DOMAccess::Value(node).empty()) continue;
    size += DOMAccess::Value(node).size();
    only = node;
    ++pieces;
  }
  if (pieces == 0) return DOMString();
  if (pieces == 1) return DOMAccess::Value(only);
  DOMString text;
  text.reserve(size);
  for (const TDOMNode* node : Descendants()) {
    if (IsTextKind(node)) text += DOMAccess::Value(node);
  }
  return text;
}

void TDOMNode::SetTextContent(const DOMString& text) {
  CheckWritable("Node.SetTextContent");
  if (HasOwnText(node_type_)) {
    SetNodeValue(text);
    return;
  }
  if (HasNoText(node_type_) || !has_child_list_) return;
  if (node_type_ == ATTRIBUTE_NODE) {
    static_cast<TDOMAttr*>(this)->SetNodeValue(text);  // in place of every child
    return;
  }
  std::unique_ptr<TDOMText> node;
  if (!text.empty()) {
    node = DOMAccess::NewNodeIn<TDOMText>(pages_);
    DOMAccess::Value(node.get()) = text;
  }
  while (TDOMNode* child = FirstChild()) RemoveChild(child);
  if (node) AppendChild(std::move(node));
}

void TDOMNode::Normalize() {
  // The roots still to do: this node, then the attributes met on the way, each
  // the root of its own small tree of value nodes.
  std::vector<TDOMNode*> work{this};
  while (!work.empty()) {
    TDOMNode* root = work.back();
    work.pop_back();
    // Read-only nodes are left as they are (an entity's replacement): their
    // children and attributes, read-only too, are not touched.
    if (DOMAccess::HasLazyValue(root)) {
      // One text not made into a node yet: normal unless it is empty.
      if (DOMAccess::Value(root).empty() && !root->IsReadOnly()) {
        DOMAccess::SetNoLazyValue(root);
        DOMAccess::NoteChildListChange(root);
      }
      continue;
    }
    if (!root->IsReadOnly()) {
      NormalizeChildren(root);
      QueueAttributes(root, work);
    }
    // A node's children are joined before the walk goes down to them.
    for (TDOMNode* node : root->Descendants()) {
      if (node->IsReadOnly()) continue;
      if (node->HasChildNodes()) NormalizeChildren(node);
      QueueAttributes(node, work);
    }
  }
}

// ---------------------------------------------------------- character data

DOMString TDOMCharacterData::SubstringData(int offset, int count) const {
  CheckRange(offset, count, Length(), "CharacterData.SubstringData");
  return node_value_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

void TDOMCharacterData::DeleteData(int offset, int count) {
  CheckWritable("CharacterData.DeleteData");
  NoteOutside();
  CheckRange(offset, count, Length(), "CharacterData.DeleteData");
  node_value_.erase(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

void TDOMCharacterData::ReplaceData(int offset, int count, const DOMString& text) {
  CheckWritable("CharacterData.ReplaceData");
  NoteOutside();
  CheckRange(offset, count, Length(), "CharacterData.ReplaceData");
  const std::size_t from = static_cast<std::size_t>(offset);
  const std::size_t end =
      from + std::min(static_cast<std::size_t>(count), node_value_.size() - from);
  // Built aside and moved in, so that running out of memory changes nothing.
  DOMString data;
  data.reserve(node_value_.size() - (end - from) + text.size());
  data += node_value_.view().substr(0, from);
  data += text;
  data += node_value_.view().substr(end);
  node_value_ = std::move(data);
}

TDOMText* TDOMText::SplitText(int offset) {
  CheckWritable("Text.SplitText");
  NoteOutside();
  TDOMNode* parent = ParentNode();
  // The new node goes into the parent's list.
  if (parent && parent->IsReadOnly()) RaiseNoModification("Text.SplitText");
  if (offset < 0 || offset > Length()) throw EDOMIndexSize("Text.SplitText");
  if (parent == nullptr) throw EDOMHierarchyRequest("Text.SplitText");
  std::unique_ptr<TDOMText> tail = Clone();  // this node's own class
  DOMAccess::Value(tail.get()) = node_value_.substr(static_cast<std::size_t>(offset));
  DOMString head = node_value_.substr(0, static_cast<std::size_t>(offset));
  TDOMText* made = tail.get();
  DOMAccess::LinkChildBefore(static_cast<TDOMNode_WithChildren*>(parent), tail.release(),
                             NextSibling());
  node_value_ = std::move(head);
  return made;
}

}  // namespace xmlkit

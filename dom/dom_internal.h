// Internal access to the DOM for the reader and the writer of this library:
// unchecked links and direct field access on their hot paths. Not part of the
// public API; callers keep the DOM's invariants themselves.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "dom/dom.h"

namespace xmlkit {

// An attribute held as its name and value only: the value is its one text
// child, or empty for an attribute without children.
struct TPackedAttribute {
  DOMString name;
  DOMString value;
};

// The packed attributes of an element or of its map, in one block in the
// document's pages (or on the heap when large).
struct TPackedAttributes {
  int count;
  // (Flags as bits: the header stays 8 bytes, so the items after it stay aligned.)
  bool in_pages : 1;
  // Whether the attribute nodes made from the items name the map as OwnerMap.
  bool owner_map : 1;
  // Known to hold page strings only (names, values, namespaces), so that a
  // document released whole need not look at them.
  bool strings_in_pages : 1;
  // Whether each item's namespace follows the items (Namespaces()); without
  // it an item's name tells its namespace (DOMAccess::PackedNamespace).
  bool has_namespaces : 1;
  // Whether each item's details follow (Details(): what the name and value
  // do not tell, DOMAccess::AttributeDetails).
  bool has_details : 1;
  // What Specified() says of the nodes made from items without "D" details.
  bool specified : 1;
  TPackedAttribute* Items() noexcept { return reinterpret_cast<TPackedAttribute*>(this + 1); }
  const TPackedAttribute* Items() const noexcept {
    return reinterpret_cast<const TPackedAttribute*>(this + 1);
  }
  // The namespaces of the items, one each, right after them; nullptr when
  // the block holds none. They move with the count (RemoveItem).
  DOMString* Namespaces() noexcept {
    return has_namespaces ? reinterpret_cast<DOMString*>(Items() + count) : nullptr;
  }
  const DOMString* Namespaces() const noexcept {
    return has_namespaces ? reinterpret_cast<const DOMString*>(Items() + count) : nullptr;
  }
  // The details of the items, one each, after the namespaces; nullptr when
  // the block holds none.
  DOMString* Details() noexcept {
    return has_details
               ? reinterpret_cast<DOMString*>(Items() + count) + (has_namespaces ? count : 0)
               : nullptr;
  }
  const DOMString* Details() const noexcept {
    return const_cast<TPackedAttributes*>(this)->Details();
  }
  // A block for count items, which the caller constructs, in pages when
  // given (nullptr: on the heap); with_namespaces and with_details add room
  // for the namespaces and the details, which the caller constructs too.
  static TPackedAttributes* Allocate(TPageAllocator* pages, int count, bool owner_map,
                                     bool with_namespaces = false, bool with_details = false);
  // Removes the item at index (and its namespace), moving those after it down.
  void RemoveItem(int index) noexcept;
  // Destroys the items and their namespaces and frees the block.
  static void Destroy(TPackedAttributes* block) noexcept;
};
static_assert(sizeof(TPackedAttributes) % alignof(TPackedAttribute) == 0,
              "the items follow the header");

// Whether an attribute name declares a namespace, and for which prefix: ""
// for xmlns, p for xmlns:p.
inline bool DeclaresNamespace(std::string_view name, std::string_view& prefix) noexcept {
  if (name.size() < 5 || name[0] != 'x' || name.compare(0, 5, "xmlns") != 0) return false;
  if (name.size() == 5) {
    prefix = {};
    return true;
  }
  if (name[5] != ':') return false;
  prefix = name.substr(6);
  return true;
}

struct DOMAccess {
  // Creates a node of class T for the document (T's constructor takes the owner).
  template <class T>
  static std::unique_ptr<T> NewNode(TDOMDocument* owner) {
    return NewNodeIn<T>(owner ? owner->pages_ : nullptr);
  }
  // The same for the pages of a document, which may be gone: the node lives
  // in them, and so holds them without a pin.
  template <class T>
  static std::unique_ptr<T> NewNodeIn(TPageAllocator* pages) {
    if (!pages) return std::unique_ptr<T>(new T(nullptr));
    T* node = new (*pages) T(nullptr);
    static_cast<TDOMNode*>(node)->pages_ = pages;
    pages->CountIn();  // the pages' tally of their live nodes; ~TDOMNode counts out
    // Loose until it takes a place (LinkLast, a map's Hold).
    static_cast<TDOMNode*>(node)->loose_ = true;
    return std::unique_ptr<T>(node);
  }
  // A string whose storage lives in the document's pages.
  static DOMString MakeString(TDOMDocument* owner, const char* data, std::size_t size) {
    return DOMString::FromPages(*owner->pages_, data, size);
  }
  static TPageAllocator& Pages(TDOMDocument* owner) noexcept { return *owner->pages_; }
  // The pages of the node's document, gone or not (nullptr for a node made
  // without one).
  static TPageAllocator* PagesOf(const TDOMNode* node) noexcept { return node->pages_; }
  // Where a copy of source for new_owner goes: new_owner's pages; for no
  // document, the source's own when its document is gone (the copy outlives
  // it too), else none. While a copy of a larger tree asks its parts to copy
  // themselves (TCopyInto), they go where that copy goes.
  static TPageAllocator* CopyPages(const TDOMNode* source, TDOMDocument* new_owner) noexcept {
    if (new_owner) return new_owner->pages_;
    if (const TCopyInto* into = TCopyInto::current) return into->pages;
    return source->OwnerDocument() == nullptr ? source->pages_ : nullptr;
  }
  // Set while the parts of a copy for no document copy themselves: a part
  // may belong to another document than the node copied (a map's Append
  // makes no checks), and on its own it would choose by that document,
  // giving a tree of two documents' nodes. Nodes are used from one thread
  // at a time, so the place is the thread's.
  struct TCopyInto {
    explicit TCopyInto(TPageAllocator* into) noexcept : pages(into), outer(current) {
      current = this;
    }
    ~TCopyInto() { current = outer; }
    TCopyInto(const TCopyInto&) = delete;
    TCopyInto& operator=(const TCopyInto&) = delete;
    TPageAllocator* const pages;
    const TCopyInto* const outer;
    static thread_local const TCopyInto* current;
  };
  // A name from anywhere (a copy of the bytes when it lives in some document's pages).
  // (A heap string: whoever puts such a node into a tree notes it, NoteOutside.)
  static void SetName(TDOMNode* node, const DOMString& name) { node->node_name_ = name; }
  // A name of the node's own document, shared without a copy.
  static void ShareName(TDOMNode* node, const DOMString& name) noexcept {
    node->node_name_ = DOMString::ShareInDocument(name);
  }
  static DOMString& Value(TDOMNode* node) noexcept { return node->node_value_; }
  static const DOMString& Value(const TDOMNode* node) noexcept { return node->node_value_; }

  // Appends a node that is in no list and belongs to parent's document, with no
  // checks; parent takes it over.
  static void LinkLast(TDOMNode_WithChildren* parent, TDOMNode* child) noexcept {
    child->Place();
    child->parent_ = parent;
    child->next_ = nullptr;
    TDOMNode* first = parent->first_child_;
    if (first) {
      TDOMNode* last = first->previous_;
      last->next_ = child;
      child->previous_ = last;
      first->previous_ = child;
    } else {
      parent->first_child_ = child;
      child->previous_ = child;
    }
  }
  static TDOMNode* FirstChildOf(const TDOMNode_WithChildren* node) noexcept {
    return node->first_child_;
  }
  // The first child without making a lazy attribute value's text node.
  static TDOMNode* RawFirstChild(const TDOMNode* node) noexcept {
    return node->has_child_list_ ? static_cast<const TDOMNode_WithChildren*>(node)->first_child_
                                 : nullptr;
  }
  // An attribute whose value is a single text not yet made into a node; its
  // text is Value(attr).
  static bool HasLazyValue(const TDOMNode* node) noexcept { return node->lazy_value_; }
  // Gives an attribute without children the single text child value, made
  // into a node only when asked for.
  static void SetLazyValue(TDOMAttr* attr, DOMString&& value) noexcept {
    attr->node_value_ = std::move(value);
    attr->lazy_value_ = true;
  }
  // A map for the element, in the document's pages, with room for count items.
  static TDOMNamedNodeMap* MakeMap(TDOMElement* element, int count);
  using PackedAttr = TPackedAttribute;
  // Gives an element without attributes the count names and values at from,
  // moved out of them (the attributes name the map as OwnerMap), with their
  // namespaces moved out of namespaces when given (strings of the element's
  // document, or nullptr when the names tell them).
  static void TakePacked(TDOMElement* element, PackedAttr* from, int count,
                         DOMString* namespaces = nullptr, DOMString* details = nullptr,
                         bool specified = false);
  // The details of an attribute that the reader keeps beside its name and
  // value where they do not tell all (empty for the others): how its value
  // stands in the document, as a string of items, each a letter and for
  // some a count (7 bits a byte, low first, the high bit set on all but the
  // last) and a name:
  //   D          first: supplied by the document type (Specified() false)
  //   T n        a text: the next n bytes of the value
  //   R n name   a reference to the entity name (n bytes) whose replacement
  //              the items up to the matching E are (read-only)
  //   E          the end of the innermost R
  //   U n name   a reference not expanded: "&name;" in the value
  // Gives attr (without children) the children the details and value
  // describe, or the value as its one text when they describe none.
  static void BuildAttributeChildren(TDOMAttr* attr, const DOMString& value,
                                     std::string_view details);
  // Whether details hold a reference not expanded ("U").
  static bool HasUnexpandedReference(std::string_view details) noexcept {
    for (std::size_t i = 0; i < details.size();) {
      const char kind = details[i++];
      if (kind == 'D' || kind == 'E') continue;
      if (kind == 'U') return true;
      const std::size_t n = DetailCount(details, i);
      if (kind == 'R') i += n;
    }
    return false;
  }
  // Whether details say that the attribute was supplied by default.
  static bool IsDefaulted(const DOMString& details) noexcept {
    return !details.empty() && details.view()[0] == 'D';
  }
  // The attribute's value as written in the document, or "" for a default,
  // from its value and details; for a writer that writes references back.
  // Calls text(piece) for each text and reference(name) for each reference.
  template <class Text, class Reference>
  static void ForEachWrittenPiece(std::string_view value, std::string_view details, Text&& text,
                                  Reference&& reference);
  // Gives an element without attributes a copy of the packed attributes; the
  // copies of their namespaces are moved out of namespaces (one for each
  // item, nullptr when from holds none).
  static void CopyPacked(TDOMElement* element, const TPackedAttributes& from,
                         DOMString* namespaces = nullptr);
  // Whether the element has no attributes at all (an empty map counts as none).
  static bool HasNoAttributes(const TDOMElement* element) noexcept {
    const TDOMNamedNodeMap* map = element->Map();
    return element->attributes_ == 0 || (map && map->count_ == 0 && !map->Packed());
  }
  // Gives an element without attributes the block, which it then owns.
  static void InstallPacked(TDOMElement* element, TPackedAttributes* block) noexcept;
  // The attributes as names and values, when the element holds them so
  // (in its map or waiting for one), else nullptr.
  static const TPackedAttributes* PackedIfAny(const TDOMElement* element) noexcept {
    if (const TPackedAttributes* packed = element->Packed()) return packed;
    const TDOMNamedNodeMap* map = element->Map();
    return map ? map->Packed() : nullptr;
  }
  static int IndexOfName(const TDOMNamedNodeMap* map, std::string_view name) {
    return map->IndexOf(name);
  }
  // Empties a scratch attribute (no children) for its next use.
  static void ResetScratch(TDOMAttr* attr) noexcept {
    attr->node_name_.clear();
    attr->node_value_.clear();
    attr->lazy_value_ = false;
  }
  static TDOMNode* LastChildOf(const TDOMNode_WithChildren* node) noexcept {
    return node->first_child_ ? node->first_child_->previous_ : nullptr;
  }
  // The element's attribute map if it has been created, else nullptr (no
  // allocation); packed attributes waiting for a map are not in it.
  static TDOMNamedNodeMap* MapIfAny(const TDOMElement* element) noexcept { return element->Map(); }
  // Appends an attribute to the element's map unchecked, marking it held.
  static void AppendAttribute(TDOMElement* element, std::unique_ptr<TDOMAttr>&& attr);
  static void SetDocType(TDOMDocument* document, TDOMDocumentType* doc_type) noexcept {
    document->doc_type_ = doc_type;
  }
  static void ClearHeld(TDOMNode* node) noexcept {
    node->held_by_map_ = false;
    node->parent_ = nullptr;
    node->Loosen();
  }
  static void SetHolder(TDOMNamedNodeMap* map, TDOMNode* holder) noexcept { map->holder_ = holder; }
  // Records the map that holds the attribute, as SetNamedItem does.
  static void SetOwnerMap(TDOMAttr* attr, TDOMNamedNodeMap* map) noexcept {
    attr->owner_map_ = map;
  }
  static void SetSpecified(TDOMNode* node, bool specified) noexcept {
    node->specified_ = specified;
  }
  // An attribute the reader supplied as a default, not set since.
  static void MarkDefaulted(TDOMNode* node) noexcept { node->defaulted_ = true; }
  static bool IsDefaultedNode(const TDOMNode* node) noexcept {
    return node->defaulted_ && !node->specified_;
  }
  // Marks a node whose position its document keeps (TDOMNode::SourcePosition).
  static void MarkPositioned(TDOMNode* node) noexcept { node->has_source_position_ = true; }

  // Read-only nodes (dom/dom.h), for the complete reader. Marks the node
  // alone, for a reader that marks each node as it makes it; an element's
  // map is read-only with its element. What goes in later takes the mark:
  // the attribute nodes a marked element's map takes in (made from its
  // packed names and values, or appended, AppendAttribute), and the text
  // node of a marked attribute's lazy value. Value nodes linked into an
  // attribute by hand are marked by hand too.
  static void MarkReadOnly(TDOMNode* node) noexcept;
  // Marks node and everything below it: its descendants, and the attribute
  // maps, attribute nodes and value nodes of every element among them (and
  // of node). Without recursion, in O(nodes); raises std::bad_alloc only
  // when it meets attribute nodes (a few pointers to keep).
  static void MarkSubtreeReadOnly(TDOMNode* root);
  // Marks a map (a document type's) read-only; its items are marked apart.
  static void MarkReadOnly(TDOMNamedNodeMap* map) noexcept { map->read_only_ = true; }
  // Appends to to, which has no children yet (an entity reference the
  // reader just made), read-only copies of from's children (an entity's
  // replacement, read once), linked without checks as LinkLast links, and
  // marks to read-only. The copies belong to to's document, gone or not.
  static void CopyReplacement(const TDOMNode* from, TDOMNode_WithChildren* to);
  // The document type's entity and notation maps, each made empty (for the
  // document type's document, held by the document type) when it has none.
  // The caller fills them (Append) and may then mark them read-only.
  static TDOMNamedNodeMap* EntitiesOf(TDOMDocumentType* doc_type);
  static TDOMNamedNodeMap* NotationsOf(TDOMDocumentType* doc_type);
  // An empty map for holder's document (gone or not), held by holder.
  static std::unique_ptr<TDOMNamedNodeMap> NewHeldMap(TDOMNode* holder);
  // The map's Append (none of SetNamedItem's checks), read-only or not.
  static int AppendItem(TDOMNamedNodeMap* map, std::unique_ptr<TDOMNode>&& node) {
    return map->AppendHeld(std::move(node));
  }

  // Counts a change of parent's child list, so that node lists forget what
  // they remember. Every public operation that links or unlinks a child calls
  // it (through Unlink, LinkBefore, the checked insertions); LinkLast does
  // not, being used only where no list can look yet (a tree being read or
  // copied). The count is the parent's own: a node may outlive its document,
  // so nothing here reaches the document.
  static void NoteChildListChange(TDOMNode* parent) noexcept {
    if (parent->node_type_ == ATTRIBUTE_NODE) TouchAttribute(static_cast<TDOMAttr*>(parent));
    if (++parent->child_list_changes_ == 0) list_wraps.fetch_add(1, std::memory_order_relaxed);
    // Lists of the elements below a node see every change anywhere; they are
    // few, so the shared count is touched only while one remembers a place.
    if (deep_lists.load(std::memory_order_relaxed) != 0)
      deep_changes.fetch_add(1, std::memory_order_relaxed);
  }
  // An attribute node changes (its value, its children): the map that holds
  // it no longer vouches for its nodes. (The map it names as its owner may
  // be gone: a map that held it once stays named; one that holds it links
  // it to the map's element.)
  static void TouchAttribute(TDOMAttr* attr) noexcept {
    if (!attr->held_by_map_ || !attr->parent_ || attr->parent_->node_type_ != ELEMENT_NODE) return;
    if (TDOMNamedNodeMap* map = static_cast<TDOMElement*>(attr->parent_)->Map())
      map->untouched_nodes_ = false;
  }
  // What a list of node's children shows is the same while this is.
  static std::uint64_t ChildListVersion(const TDOMNode* node) noexcept {
    return (list_wraps.load(std::memory_order_relaxed) << 16) | node->child_list_changes_;
  }
  // What a list of elements below a node shows is the same while this is.
  static std::uint64_t DeepListVersion() noexcept {
    return deep_changes.load(std::memory_order_relaxed);
  }
  // How often a node's change count went round; the lists of elements below
  // a node that exist; the changes seen while there are any (dom/nodelist.cpp).
  static std::atomic<std::uint64_t> list_wraps;
  static std::atomic<int> deep_lists;
  static std::atomic<std::uint64_t> deep_changes;
  // Takes a node out of its parent's list without destroying it.
  static void UnlinkChild(TDOMNode* child) noexcept;
  // Links a node that is in no list before ref (at the end when ref is
  // nullptr), unchecked; parent takes it over.
  static void LinkChildBefore(TDOMNode_WithChildren* parent, TDOMNode* child,
                              TDOMNode* ref) noexcept;
  static bool IsHeld(const TDOMNode* node) noexcept { return node->held_by_map_; }
  // The node whose map holds node (its parent link), or nullptr.
  static TDOMNode* HolderOf(const TDOMNode* node) noexcept {
    return node->held_by_map_ ? node->parent_ : nullptr;
  }
  static void SetNoLazyValue(TDOMNode* node) noexcept { node->lazy_value_ = false; }
  // Whether every node below the document lives in its pages and owns
  // nothing outside them, and no other node of the pages is alive: then the
  // pages can go back at once, without a destructor for each node. Reads
  // every node; the document asks it only when its pages say that
  // something from outside may have come in (TPageAllocator::MayHoldOutside).
  static bool TreeReleasableAtOnce(const TDOMDocument* document) noexcept;
  // The same answer without the walk, from what the pages count and note:
  // true only when the tree is all there is in them. (False may still be
  // releasable: then TreeReleasableAtOnce looks.)
  static bool ReleasableWithoutWalk(const TDOMDocument* document) noexcept;
  // Notes that something from outside the pages may come into node's tree.
  static void NoteOutside(const TDOMNode* node) noexcept { node->NoteOutside(); }
  struct PagesOnly;

  // Namespaces. The two namespaces every document has bound.
  static constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
  static constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
  // Gives an element or attribute its namespace ("" for none): a string from
  // anywhere (a copy of the bytes when it lives in some document's pages).
  static void SetNamespace(TDOMNode* node, const DOMString& uri) {
    WithChildren(node)->namespace_uri_ = uri;
    node->namespace_aware_ = true;
  }
  // The same with a string of the node's own document, shared without a copy.
  static void ShareNamespace(TDOMNode* node, const DOMString& uri) noexcept {
    WithChildren(node)->namespace_uri_ = DOMString::ShareInDocument(uri);
    node->namespace_aware_ = true;
  }
  // An element or an attribute, the nodes that hold a namespace.
  static TDOMNode_WithChildren* WithChildren(TDOMNode* node) noexcept {
    assert(node->has_child_list_);
    return static_cast<TDOMNode_WithChildren*>(node);
  }
  // The namespace of an attribute that an element with a namespace keeps as
  // a name and value in a block without namespaces (one whose names alone
  // tell them): the xmlns namespace for xmlns and xmlns:p, the xml one for
  // xml:p, else none.
  static const DOMString& PackedNamespace(std::string_view name) noexcept;
  // The namespace of the packed item at index of an element with a
  // namespace: the one the block keeps, else the one its name tells.
  static const DOMString& PackedNamespaceAt(const TPackedAttributes& block, int index) noexcept {
    if (const DOMString* namespaces = block.Namespaces()) return namespaces[index];
    return PackedNamespace(block.Items()[index].name.view());
  }
  static void MarkUsesNamespaces(TDOMDocument* document) noexcept {
    if (document) document->uses_namespaces_ = true;
  }
  // Whether a node with a namespace ever belonged to the document.
  static bool UsesNamespaces(const TDOMDocument* document) noexcept {
    return document && document->uses_namespaces_;
  }
  // Reads a count of the details at i.
  static std::size_t DetailCount(std::string_view details, std::size_t& i) noexcept {
    std::size_t n = 0;
    for (int shift = 0; i < details.size(); shift += 7) {
      const auto byte = static_cast<unsigned char>(details[i++]);
      n |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    return n;
  }
};

template <class Text, class Reference>
void DOMAccess::ForEachWrittenPiece(std::string_view value, std::string_view details, Text&& text,
                                    Reference&& reference) {
  std::size_t pos = 0;
  int depth = 0;  // inside the replacement of a reference, nothing is written
  for (std::size_t i = 0; i < details.size();) {
    const char kind = details[i++];
    if (kind == 'D') continue;
    if (kind == 'E') {
      --depth;
      continue;
    }
    const std::size_t n = DetailCount(details, i);
    if (kind == 'T') {
      if (depth == 0) text(value.substr(pos, n));
      pos += n;
      continue;
    }
    const std::string_view name = details.substr(i, n);
    i += n;
    if (depth == 0) reference(name);
    if (kind == 'R')
      ++depth;
    else
      pos += n + 2;  // "&name;"
  }
}

}  // namespace xmlkit

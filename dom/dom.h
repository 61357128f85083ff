// The document object model: an XML document in memory as a tree of nodes,
// after the W3C DOM Level 1 interfaces.
//
// Ownership. A parent owns its children, an element owns its attributes, an
// attribute owns its value nodes, a document type owns its entity map; destroying
// a node destroys everything it owns. Nodes handed out by a factory operation,
// by CloneNode or by SetNamedItem come as std::unique_ptr: the caller owns them
// until an insertion takes them over. Insertions that take a raw pointer only
// move a node that is already a child somewhere in the same document.
//
// A node the caller owns may outlive its document: it keeps working (with the
// memory it needs) until it is destroyed, together with the nodes it owns and
// those of its copies; they can still be combined with each other, and
// OwnerDocument() answers nullptr for them.
//
// Failures. Every misuse raises an EDOMError subclass whose message is its class
// name, " in " and a context ("EDOMWrongDocument in NodeWC.AppendChild"). Every
// check is made before anything changes, so a failed call leaves the tree and its
// arguments as they were.
//
// Read-only nodes (W3C DOM Level 1's readonly). The complete reader gives
// entity references their entity's replacement as children, and the document
// type its entities and notations; those nodes, their descendants (with their
// attributes and value nodes) and the two maps are read-only: IsReadOnly()
// answers true, and every operation that would change one raises
// EDOMNoModificationAllowed ("EDOMNoModificationAllowed in NodeWC.AppendChild")
// before anything changes. That covers a node's value and data, its children
// (inserting, removing, taking; moving a child out of a read-only parent),
// an element's attributes, a read-only map's items, and the setters of the
// kinds that have them. The check on the node itself comes first; the one on
// the parent a moved node leaves comes after the insertion's other checks.
// A read-only node in a parent that is not read-only (an entity reference in
// an element) may be removed or moved by its parent's operations. Kinds
// without children answer the child operations with EDOMHierarchyRequest,
// read-only or not. Normalize() leaves read-only nodes as they are. Nodes
// the factory makes, and every node of the default reader, are not read-only.
//
// Threads. A document and the nodes it made (also those that outlive it) are
// used from one thread at a time; different documents may be used at once.
// DOMString copies taken out of a tree may go anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "../runtime/domstring.h"
#include "../runtime/exception.h"
#include "../runtime/export.h"
#include "../runtime/list.h"
#include "../runtime/pages.h"
#include "../runtime/refptr.h"
#include "values.h"

namespace xmlkit {

// Node type codes (W3C DOM Level 1).
enum : int {
  ELEMENT_NODE = 1,
  ATTRIBUTE_NODE = 2,
  TEXT_NODE = 3,
  CDATA_SECTION_NODE = 4,
  ENTITY_REFERENCE_NODE = 5,
  ENTITY_NODE = 6,
  PROCESSING_INSTRUCTION_NODE = 7,
  COMMENT_NODE = 8,
  DOCUMENT_NODE = 9,
  DOCUMENT_TYPE_NODE = 10,
  DOCUMENT_FRAGMENT_NODE = 11,
  NOTATION_NODE = 12,
};

// ---------------------------------------------------------------- exceptions

// Base of the DOM exceptions; Code() is the W3C DOM exception code. Never raised itself.
class XMLKIT_API EDOMError : public Exception {
 public:
  int Code() const noexcept { return code_; }
  const char* ClassName() const noexcept override { return "EDOMError"; }

 protected:
  EDOMError(int code, const char* class_name, const std::string& context)
      : Exception(std::string(class_name) + " in " + context), code_(code) {}

 private:
  int code_;
};

#define XMLKIT_DOM_EXCEPTION(Name, CodeValue)                                           \
  class XMLKIT_API Name : public EDOMError {                                            \
   public:                                                                              \
    explicit Name(const std::string& context) : EDOMError(CodeValue, #Name, context) {} \
    const char* ClassName() const noexcept override { return #Name; }                   \
  }

XMLKIT_DOM_EXCEPTION(EDOMIndexSize, 1);              // INDEX_SIZE_ERR
XMLKIT_DOM_EXCEPTION(EDOMHierarchyRequest, 3);       // HIERARCHY_REQUEST_ERR
XMLKIT_DOM_EXCEPTION(EDOMWrongDocument, 4);          // WRONG_DOCUMENT_ERR
XMLKIT_DOM_EXCEPTION(EDOMNoModificationAllowed, 7);  // NO_MODIFICATION_ALLOWED_ERR
XMLKIT_DOM_EXCEPTION(EDOMNotFound, 8);               // NOT_FOUND_ERR
XMLKIT_DOM_EXCEPTION(EDOMNotSupported, 9);           // NOT_SUPPORTED_ERR
XMLKIT_DOM_EXCEPTION(EDOMInUseAttribute, 10);        // INUSE_ATTRIBUTE_ERR
XMLKIT_DOM_EXCEPTION(EDOMInvalidCharacter, 5);       // INVALID_CHARACTER_ERR
XMLKIT_DOM_EXCEPTION(EDOMNamespace, 14);             // NAMESPACE_ERR
#undef XMLKIT_DOM_EXCEPTION

class TDOMNode;
class TDOMDocument;
class TDOMElement;
class TDOMAttr;
class TDOMCharacterData;
class TDOMText;
class TDOMEntity;
class TDOMNotation;
struct TPackedAttributes;  // internal: attributes held as names and values only
class TDOMNamedNodeMap;
class TDOMNodeList;
struct DOMAccess;
// The ranges of dom/ranges.h.
template <class Node>
class TChildRange;
template <class Element>
class TElementRange;
template <class Node>
class TDescendantRange;
class TAttributeRange;

// --------------------------------------------------------------- node lists

// A plain object with a reference count that starts at 1 for its creator.
class XMLKIT_API TRefClass {
 public:
  TRefClass() = default;
  TRefClass(const TRefClass&) = delete;
  TRefClass& operator=(const TRefClass&) = delete;
  int RefCount() const noexcept { return ref_count_; }
  // Adds a reference; returns the new count.
  virtual int AddRef() noexcept;
  // Gives one back; destroys the object when the count drops to 0. Returns the new count.
  virtual int Release() noexcept;

 protected:
  virtual ~TRefClass() = default;

 private:
  int ref_count_ = 1;
};

// A live view of a node's children, optionally only those named Filter()
// ("*" means all), or of the elements below a node in document order
// (GetElementsByTagName). It holds no nodes of its own, and always shows the
// tree as it is now.
//
// It remembers the last item it found and its length until the children of
// its node change (a list of the elements below a node: until any child list
// changes), so that Item(i), Item(i + 1), ... and Length() cost O(1) each: the
// W3C loop `for (i = 0; i < list->Length(); ++i) list->Item(i)` is linear.
// Counting down from Length() - 1 is linear as well.
class XMLKIT_API TDOMNodeList : public TRefClass {
 public:
  // What a list selects from its node.
  enum class Scope : std::uint8_t {
    kChildren,            // the node's children (ChildNodes)
    kDescendantElements,  // the elements below it, in document order (GetElementsByTagName)
    // The same by namespace and local name (GetElementsByTagNameNS): Filter()
    // is the local name, NamespaceFilter() the namespace ("*": any).
    kDescendantElementsNS,
  };
  // A list of node's children named filter ("*": every child).
  TDOMNodeList(TDOMNode* node, const DOMString& filter);
  // A list of the given scope; for kDescendantElements, "*" selects every element.
  TDOMNodeList(TDOMNode* node, const DOMString& filter, Scope scope);
  // A list of kDescendantElementsNS: the elements below node of namespace uri
  // and local name local_name ("*": any).
  TDOMNodeList(TDOMNode* node, const DOMString& uri, const DOMString& local_name);
  const DOMString& NamespaceFilter() const noexcept { return namespace_filter_; }
  const TDOMNode* Node() const noexcept { return node_; }
  TDOMNode* Node() noexcept { return node_; }
  const DOMString& Filter() const noexcept { return filter_; }
  bool UseFilter() const noexcept { return use_filter_; }
  Scope ListScope() const noexcept { return scope_; }
  // The index-th selected node, or nullptr when index is outside 0..Length()-1.
  const TDOMNode* Item(int index) const { return Find(index); }
  TDOMNode* Item(int index) { return Find(index); }
  int Length() const;

 protected:
  ~TDOMNodeList() override;

 private:
  TDOMNode* Find(int index) const;
  TDOMNode* FindFromNearest(int index) const;
  int Count() const;
  // The version of what the list shows now; while it stays the same, so do
  // the items and the length.
  std::uint64_t Version() const noexcept;
  // Forgets the remembered item and length when what the list shows changed.
  void Refresh() const noexcept;
  bool Selects(const TDOMNode* node) const noexcept;
  TDOMNode* First() const;
  TDOMNode* Last() const;
  TDOMNode* Next(TDOMNode* node) const;
  TDOMNode* Previous(TDOMNode* node) const;

  TDOMNode* node_;
  DOMString filter_;
  bool use_filter_;
  Scope scope_ = Scope::kChildren;
  DOMString namespace_filter_;
  // Version() when the fields below were read; they are kept while it stays
  // the same.
  mutable std::uint64_t seen_version_ = 0;
  mutable bool remembers_ = false;
  mutable TDOMNode* cached_node_ = nullptr;  // the item at cached_index_
  mutable int cached_index_ = -1;
  mutable int cached_length_ = -1;
};

// ------------------------------------------------------------------- nodes

// Where the reader found a node in its source text: the 1-based line and
// column (in bytes, as read errors count them) and the byte offset.
struct TSourcePosition {
  int line = 0;
  int column = 0;
  std::size_t offset = 0;
};

// The base node. Accessors that return pointers never transfer ownership.
// Each accessor comes in two forms: a const node lends const nodes, a mutable
// node mutable ones.
class XMLKIT_API TDOMNode {
 public:
  virtual ~TDOMNode();
  TDOMNode(const TDOMNode&) = delete;
  TDOMNode& operator=(const TDOMNode&) = delete;

  // The name of the node's own class, as "TDOMElement".
  virtual const char* ClassName() const noexcept { return "TDOMNode"; }

  const DOMString& NodeName() const noexcept { return node_name_; }
  int NodeType() const noexcept { return node_type_; }

  // Namespaces (W3C DOM Level 2). Elements and attributes read with
  // TReaderSettings::namespaces, or made by CreateElementNS and
  // CreateAttributeNS, carry a namespace: NamespaceURI() is its name ("" for
  // none, which stands for the DOM's null), Prefix() and LocalName() are the
  // parts of NodeName() before and after its colon (Prefix() "" without one).
  // Every other node answers as the DOM says for a Level 1 node: "" for all
  // three (the DOM's null), also a node of a document read without namespaces.
  // The attributes xmlns and xmlns:p are in "http://www.w3.org/2000/xmlns/".
  bool HasNamespace() const noexcept { return namespace_aware_; }
  const DOMString& NamespaceURI() const noexcept;
  std::string_view Prefix() const noexcept;
  std::string_view LocalName() const noexcept;
  // The namespace bound to prefix ("" for the default namespace) where this
  // node stands (W3C DOM Level 3): the prefix of an element's own name, then
  // the xmlns declarations of the element and of its ancestors, nearest first;
  // an attribute asks its element, a document its document element, any
  // other node its parent element. "xml" and "xmlns" answer their fixed
  // namespaces. "" when the prefix is not bound (xmlns="" unbinds the
  // default). An ancestor walk: O(depth).
  DOMString LookupNamespaceURI(std::string_view prefix) const;
  // A prefix bound to uri where this node stands, the nearest first, only
  // one that is not shadowed there; "" when there is none (the default
  // namespace has no prefix, and uri "" has none either).
  DOMString LookupPrefix(std::string_view uri) const;
  // nullptr for an attribute (and any node a map holds).
  const TDOMNode* ParentNode() const noexcept { return held_by_map_ ? nullptr : parent_; }
  TDOMNode* ParentNode() noexcept { return held_by_map_ ? nullptr : parent_; }
  const TDOMNode* PreviousSibling() const noexcept;
  TDOMNode* PreviousSibling() noexcept;
  const TDOMNode* NextSibling() const noexcept { return next_; }
  TDOMNode* NextSibling() noexcept { return next_; }
  // The document that created the node; a document is its own owner. nullptr
  // once that document is destroyed (for a node that outlived it), and for a
  // node made without a document.
  const TDOMDocument* OwnerDocument() const noexcept { return Owner(); }
  TDOMDocument* OwnerDocument() noexcept { return Owner(); }

  // Whether the node is read-only (see the top of this file): part of an
  // entity's replacement, an entity or a notation the complete reader made.
  bool IsReadOnly() const noexcept { return read_only_; }

  // The node's value: the data of character data and processing
  // instructions, an attribute's value; "" (the DOM's null) for the other
  // kinds unless a value was written into them. SetNodeValue raises
  // EDOMNoModificationAllowed for a read-only node.
  virtual DOMString NodeValue() const { return node_value_; }
  virtual void SetNodeValue(const DOMString& value) {
    CheckWritable("Node.SetNodeValue");
    NoteOutside();
    node_value_ = value;
  }
  // A class with children overrides the const forms; the mutable forms call them.
  virtual const TDOMNode* FirstChild() const { return nullptr; }
  TDOMNode* FirstChild() { return const_cast<TDOMNode*>(std::as_const(*this).FirstChild()); }
  virtual const TDOMNode* LastChild() const { return nullptr; }
  TDOMNode* LastChild() { return const_cast<TDOMNode*>(std::as_const(*this).LastChild()); }
  // The attribute map of an element; nullptr for every other node.
  virtual const TDOMNamedNodeMap* Attributes() const { return nullptr; }
  TDOMNamedNodeMap* Attributes() {
    return const_cast<TDOMNamedNodeMap*>(std::as_const(*this).Attributes());
  }
  // A new list of the children; the handle holds the list's first reference.
  TRefPtr<TDOMNodeList> ChildNodes();
  TRefPtr<const TDOMNodeList> ChildNodes() const;
  virtual bool HasChildNodes() const { return false; }

  // Where the reader made this node, when it recorded positions
  // (TReaderSettings::record_positions); std::nullopt for any other node.
  std::optional<TSourcePosition> SourcePosition() const;

  // Checked conversions by NodeType(): the node as its class, or nullptr when
  // it is of another kind. AsText() answers for texts and CDATA sections,
  // AsCharacterData() also for comments. (A class that sets a node type code
  // derives from the class of that code, as the library's own classes do.)
  const TDOMElement* AsElement() const noexcept;
  TDOMElement* AsElement() noexcept;
  const TDOMAttr* AsAttr() const noexcept;
  TDOMAttr* AsAttr() noexcept;
  const TDOMText* AsText() const noexcept;
  TDOMText* AsText() noexcept;
  const TDOMCharacterData* AsCharacterData() const noexcept;
  TDOMCharacterData* AsCharacterData() noexcept;

  // Ranges for range-for, each step O(1):
  //   for (TDOMNode* child : node->Children()) ...
  //   for (TDOMElement* item : list->ChildElements("item")) ...
  // An iterator reads the next node when it arrives at one, so the loop body
  // may remove, take or move the node it stands on (RemoveChild, TakeChild);
  // it must not remove the node after it. A node inserted right after the
  // current one is not visited. The name filter is copied into the range, so
  // a temporary string is safe to pass.
  TChildRange<TDOMNode> Children();
  TChildRange<const TDOMNode> Children() const;
  // The element children, those named name only unless name is empty.
  TElementRange<TDOMElement> ChildElements(std::string_view name = {});
  TElementRange<const TDOMElement> ChildElements(std::string_view name = {}) const;
  // Every node below this one (children, their children, ...; not attributes)
  // in document order, without recursion. The loop body must not remove or
  // move the node it stands on; it may change values and attributes.
  TDescendantRange<TDOMNode> Descendants();
  TDescendantRange<const TDOMNode> Descendants() const;

  // Element navigation: the first, last, next or previous element among the
  // children or siblings, named name unless name is empty; nullptr when none.
  const TDOMElement* FirstChildElement(std::string_view name = {}) const;
  TDOMElement* FirstChildElement(std::string_view name = {});
  const TDOMElement* LastChildElement(std::string_view name = {}) const;
  TDOMElement* LastChildElement(std::string_view name = {});
  const TDOMElement* NextSiblingElement(std::string_view name = {}) const;
  TDOMElement* NextSiblingElement(std::string_view name = {});
  const TDOMElement* PreviousSiblingElement(std::string_view name = {}) const;
  TDOMElement* PreviousSiblingElement(std::string_view name = {});

  // The text of the node (W3C DOM Level 3's textContent): for an element,
  // entity or entity reference, the texts and CDATA sections below it joined
  // in document order (comments and processing instructions left out; an
  // entity reference adds its children's text, none when unexpanded); for an
  // attribute its value (NodeValue()); for character data and processing
  // instructions their data; "" for documents and document types.
  DOMString TextContent() const;
  // Replaces the children of an element, entity or entity reference by one
  // text holding text (none when text is empty); an attribute's value becomes
  // text; character data and processing instructions get text as their data;
  // documents and document types are left as they are. The children are
  // destroyed; when the new text cannot be made (std::bad_alloc) nothing changed.
  // EDOMNoModificationAllowed on a read-only node.
  void SetTextContent(const DOMString& text);
  // Puts the texts below this node, its attributes' values included, in normal
  // form: adjacent text nodes become one, empty text nodes are removed. CDATA
  // sections stay as they are. On a text node itself it does nothing. It
  // leaves read-only nodes as they are (an entity's replacement keeps its
  // texts), and raises nothing for them.
  void Normalize();

  // Child operations. The unique_ptr forms take over a node in no child list
  // (the pointer is emptied only when the call succeeds); the raw-pointer forms
  // move a node that already is a child somewhere, detaching it from its old
  // place. Both return the inserted node. All of them, and RemoveChild and
  // TakeChild, raise EDOMNoModificationAllowed on a read-only node, and for a
  // node moved out of a read-only parent.
  template <class T>
  T* AppendChild(std::unique_ptr<T>&& new_child) {
    T* p = new_child.get();
    DoAppendChild(p, true);
    new_child.release();
    return p;
  }
  TDOMNode* AppendChild(TDOMNode* child) { return DoAppendChild(child, false); }
  template <class T>
  T* InsertBefore(std::unique_ptr<T>&& new_child, TDOMNode* ref_child) {
    T* p = new_child.get();
    DoInsertBefore(p, ref_child, true);
    new_child.release();
    return p;
  }
  TDOMNode* InsertBefore(TDOMNode* child, TDOMNode* ref_child) {
    return DoInsertBefore(child, ref_child, false);
  }
  // Puts the new child in the old child's place and destroys the old child.
  template <class T>
  T* ReplaceChild(std::unique_ptr<T>&& new_child, TDOMNode* old_child) {
    T* p = new_child.get();
    DoReplaceChild(p, old_child, true);
    new_child.release();
    return p;
  }
  TDOMNode* ReplaceChild(TDOMNode* child, TDOMNode* old_child) {
    return DoReplaceChild(child, old_child, false);
  }
  // Takes the child out of the list and destroys it.
  virtual void RemoveChild(TDOMNode* old_child);
  // Takes the child out of the list and hands it to the caller, typed as the
  // argument: `std::unique_ptr<TDOMElement> e = parent->TakeChild(element);`.
  // Raises EDOMHierarchyRequest when child is not a child of this node.
  template <class T>
  std::unique_ptr<T> TakeChild(T* child) {
    static_assert(std::is_base_of_v<TDOMNode, T> && !std::is_const_v<T>,
                  "TakeChild takes a mutable node");
    DetachChild(child);
    return std::unique_ptr<T>(child);
  }

  // A copy in no child list, owned by the caller, belonging to this node's
  // document (a copy of a node that outlived its document outlives it too).
  // A copy of a read-only node is not read-only, nor is anything copied with
  // it, but for an entity reference's replacement (TDOMEntityReference).
  std::unique_ptr<TDOMNode> CloneNode(bool deep) const { return CloneNode(deep, Owner()); }
  // A copy for another document (new_owner nullptr: for none, or for the
  // node's own when that is gone). Every part of the copy goes there, also
  // the copy of a node of another document that a map holds (Append makes
  // no checks). Raises EDOMNotSupported for kinds without a copy, and
  // EDOMWrongDocument when a class of the caller's copies a part elsewhere.
  virtual std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const;

  // Nodes live in memory pages; those a document's factory makes share the
  // document's pages, which live as long as any of them.
  static void* operator new(std::size_t size) { return TPageAllocator::AllocateShared(size); }
  static void* operator new(std::size_t size, TPageAllocator& pages) {
    return pages.Allocate(size);
  }
  static void operator delete(void* p) noexcept { TPageAllocator::Free(p); }
  static void operator delete(void* p, TPageAllocator&) noexcept { TPageAllocator::Free(p); }

 protected:
  // A node made with new (not by the factory) holds its document's pages
  // alive by a pin, so that it too may outlive the document.
  explicit TDOMNode(TDOMDocument* owner_document);

  virtual TDOMNode* DoAppendChild(TDOMNode* new_child, bool adopt);
  virtual TDOMNode* DoInsertBefore(TDOMNode* new_child, TDOMNode* ref_child, bool adopt);
  virtual TDOMNode* DoReplaceChild(TDOMNode* new_child, TDOMNode* old_child, bool adopt);
  // Unlinks a child of this node without destroying it (TakeChild).
  void DetachChild(TDOMNode* child);
  // Raises EDOMNoModificationAllowed with context when the node is read-only.
  void CheckWritable(const char* context) const {
    if (read_only_) RaiseNoModification(context);
  }
  [[noreturn]] static void RaiseNoModification(const char* context);
  // Something from outside the pages may come into the node (a string a
  // caller gave, a node from elsewhere): its document must look before it
  // gives its pages back whole.
  void NoteOutside() const noexcept {
    if (pages_) pages_->NoteOutside();
  }

  DOMString node_name_;
  DOMString node_value_;
  std::uint8_t node_type_ = 0;
  // Set while an attribute is held by a named node map (which then owns it).
  bool held_by_map_ = false;
  // TDOMAttr::Specified.
  bool specified_ = false;
  // An attribute whose value is one text node not made yet: node_value_ holds
  // its text until someone asks for the children.
  bool lazy_value_ = false;
  // Set by TDOMNode_WithChildren, so destroying and copying need no virtual calls.
  bool has_child_list_ : 1;
  // Whether the node holds a pin on pages_ (it does not live in them).
  bool pins_pages_ : 1;
  // Set once a map this node holds (attributes, entities) got an item.
  bool holds_map_items_ : 1;
  // Set by the reader for a node whose source position its document keeps;
  // a node made later at the same address starts without it. A bit beside
  // the one above, so that a node is no larger for it.
  bool has_source_position_ : 1;
  // Set for an element or attribute that carries a namespace (HasNamespace).
  bool namespace_aware_ : 1;
  // Set for an attribute the reader supplied as a default of the document
  // type; it counts while Specified() is false.
  bool defaulted_ : 1;
  // IsReadOnly(); set only through DOMAccess (the complete reader, copies of
  // an entity reference's replacement). A bit beside the ones above.
  bool read_only_ : 1;
  // A node of its document's pages that is in no tree and no map: made and
  // not placed yet, or taken out (the pages count the others, AddPlaced), so that
  // the document knows without a walk whether all of its nodes are in its
  // tree. A bit beside the ones above.
  bool loose_ : 1;
  // Counts the changes of the node's child list (wrapping), so that node lists
  // know when what they remember is out of date. In space the fields above
  // leave free: a node is no larger for it.
  std::uint16_t child_list_changes_ = 0;

 private:
  friend class TDOMNode_WithChildren;
  friend class TDOMNamedNodeMap;
  friend class TDOMDocument;
  friend struct DOMAccess;
  friend struct ChildLinks;

  TDOMNode* parent_ = nullptr;
  TDOMNode* previous_ = nullptr;
  TDOMNode* next_ = nullptr;
  // The counted pages of the node's document, which give the way back to it
  // while it lives; nullptr for a node made without a document.
  TPageAllocator* pages_ = nullptr;
  TDOMDocument* Owner() const noexcept {
    return pages_ ? static_cast<TDOMDocument*>(pages_->Owner()) : nullptr;
  }
  // A loose node takes a place (a parent, a map); a node of the pages
  // leaves its place without being destroyed.
  void Place() noexcept {
    if (loose_) {
      loose_ = false;
      pages_->AddPlaced(1);
    }
  }
  void Loosen() noexcept {
    if (!loose_ && pages_ && !pins_pages_) {
      loose_ = true;
      pages_->AddPlaced(-1);
    }
  }
  // The "" of a node without a namespace.
  static const DOMString& NoNamespace() noexcept;
};

// A node with an ordered list of children, which it owns.
class XMLKIT_API TDOMNode_WithChildren : public TDOMNode {
 public:
  ~TDOMNode_WithChildren() override;
  const char* ClassName() const noexcept override { return "TDOMNode_WithChildren"; }
  using TDOMNode::FirstChild;
  using TDOMNode::LastChild;
  const TDOMNode* FirstChild() const override { return first_child_; }
  const TDOMNode* LastChild() const override {
    return first_child_ ? first_child_->previous_ : nullptr;
  }
  bool HasChildNodes() const override { return first_child_ != nullptr; }
  void RemoveChild(TDOMNode* old_child) override;
  // Appends to copy a deep copy of every child of this node.
  void CloneChildren(TDOMNode* copy, TDOMDocument* new_owner) const;

 protected:
  explicit TDOMNode_WithChildren(TDOMDocument* owner_document) : TDOMNode(owner_document) {
    has_child_list_ = true;
  }
  TDOMNode* DoAppendChild(TDOMNode* new_child, bool adopt) override;
  TDOMNode* DoInsertBefore(TDOMNode* new_child, TDOMNode* ref_child, bool adopt) override;
  TDOMNode* DoReplaceChild(TDOMNode* new_child, TDOMNode* old_child, bool adopt) override;

 private:
  friend class TDOMNode;
  friend struct DOMAccess;
  friend struct ChildLinks;
  // The children are linked through next_; the first child's previous_ names
  // the last child, so a list costs one pointer in its parent.
  TDOMNode* first_child_ = nullptr;
  // The namespace name of an element or attribute, one string per namespace
  // shared by the nodes of a document that are in it. Here rather than in
  // every node: texts, the most numerous nodes, have none.
  DOMString namespace_uri_;
};

// Only elements and attributes, both with children, carry a namespace.
inline const DOMString& TDOMNode::NamespaceURI() const noexcept {
  return namespace_aware_ ? static_cast<const TDOMNode_WithChildren*>(this)->namespace_uri_
                          : NoNamespace();
}

inline const TDOMNode* TDOMNode::PreviousSibling() const noexcept {
  if (parent_ == nullptr || held_by_map_) return nullptr;
  return static_cast<const TDOMNode_WithChildren*>(parent_)->first_child_ == this ? nullptr
                                                                                  : previous_;
}
inline TDOMNode* TDOMNode::PreviousSibling() noexcept {
  return const_cast<TDOMNode*>(std::as_const(*this).PreviousSibling());
}

// ---------------------------------------------------------- named node maps

// An ordered collection of nodes addressed by index or by name. The map owns
// the nodes it holds. Item() outside 0..Length()-1 raises EListError. A
// read-only map (the attributes of a read-only element, the entities and
// notations of a document type the complete reader read) refuses SetItem,
// SetNamedItem, RemoveNamedItem and Append with EDOMNoModificationAllowed.
class XMLKIT_API TDOMNamedNodeMap : protected TList {
  // Classes derived from TDOMNode, for the handle overloads below.
  template <class T>
  static constexpr bool IsNodeClass =
      std::is_base_of_v<TDOMNode, T> && !std::is_same_v<T, TDOMNode>;

 public:
  explicit TDOMNamedNodeMap(TDOMDocument* owner_document);
  ~TDOMNamedNodeMap() override;

  // As TDOMNode::OwnerDocument: nullptr once the document is gone.
  const TDOMDocument* OwnerDocument() const noexcept {
    return pages_ ? static_cast<TDOMDocument*>(pages_->Owner()) : nullptr;
  }
  TDOMDocument* OwnerDocument() noexcept {
    return pages_ ? static_cast<TDOMDocument*>(pages_->Owner()) : nullptr;
  }
  int Length() const noexcept { return Count(); }
  // Whether the map is read-only: marked so, or the map of a read-only element.
  bool IsReadOnly() const noexcept { return read_only_ || (holder_ && holder_->IsReadOnly()); }
  // Makes the reader's packed attributes into nodes first (TDOMElement's
  // AttributeItems() reads names and values without that).
  const TDOMNode* Item(int index) const { return MutableItem(index); }
  TDOMNode* Item(int index) { return MutableItem(index); }
  // Puts node at index without the checks of SetNamedItem; returns the node
  // that was there, which the caller now owns.
  std::unique_ptr<TDOMNode> SetItem(int index, std::unique_ptr<TDOMNode>&& node);
  // Adds the node, or puts it in the place of the node of the same name, which
  // is returned to the caller (else nullptr). Raises EDOMWrongDocument for a
  // node of another document and EDOMInUseAttribute for an attribute that a map
  // holds or held.
  std::unique_ptr<TDOMNode> SetNamedItem(std::unique_ptr<TDOMNode>&& node);
  // The first node named name, or nullptr.
  const TDOMNode* GetNamedItem(std::string_view name) const;
  TDOMNode* GetNamedItem(std::string_view name) {
    return const_cast<TDOMNode*>(std::as_const(*this).GetNamedItem(name));
  }
  // Takes the first node named name out of the map and hands it to the
  // caller; an attribute is then free to go into any map again (its OwnerMap
  // is cleared). Raises EDOMNotFound when no node has that name.
  std::unique_ptr<TDOMNode> RemoveNamedItem(std::string_view name);
  // Appends without the checks of SetNamedItem; returns the new index.
  int Append(std::unique_ptr<TDOMNode>&& node);
  void Reserve(int count) { TList::Reserve(count); }

  // Maps live in memory pages, as nodes do.
  static void* operator new(std::size_t size) { return TPageAllocator::AllocateShared(size); }
  static void* operator new(std::size_t size, TPageAllocator& pages) {
    return pages.Allocate(size);
  }
  static void operator delete(void* p) noexcept { TPageAllocator::Free(p); }
  static void operator delete(void* p, TPageAllocator&) noexcept { TPageAllocator::Free(p); }

  // The same for a handle of a node class (unique_ptr<TDOMAttr>): the handle
  // is emptied only when the call succeeds, so a refused node stays the caller's.
  template <class T, class = std::enable_if_t<IsNodeClass<T>>>
  std::unique_ptr<TDOMNode> SetItem(int index, std::unique_ptr<T>&& node) {
    return PassOn(node,
                  [&](std::unique_ptr<TDOMNode>&& n) { return SetItem(index, std::move(n)); });
  }
  template <class T, class = std::enable_if_t<IsNodeClass<T>>>
  std::unique_ptr<TDOMNode> SetNamedItem(std::unique_ptr<T>&& node) {
    return PassOn(node, [&](std::unique_ptr<TDOMNode>&& n) { return SetNamedItem(std::move(n)); });
  }
  template <class T, class = std::enable_if_t<IsNodeClass<T>>>
  int Append(std::unique_ptr<T>&& node) {
    return PassOn(node, [&](std::unique_ptr<TDOMNode>&& n) { return Append(std::move(n)); });
  }

 private:
  friend struct DOMAccess;
  // Converting the handle to unique_ptr<TDOMNode> would move the node into a
  // temporary that a failed call destroys; lend a second handle instead.
  template <class T, class Op>
  static auto PassOn(std::unique_ptr<T>& node, Op&& op) {
    std::unique_ptr<TDOMNode> lent(node.get());
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
    try {
      auto result = op(std::move(lent));
      node.release();  // taken over
      return result;
    } catch (...) {
      lent.release();
      throw;
    }
#else
    // Code built without exceptions (ReadDocumentMemoryNoThrow's users): a
    // refusal ends the program, so nothing is given back.
    auto result = op(std::move(lent));
    node.release();
    return result;
#endif
  }
  friend class TDOMElement;
  struct NameIndex;
  TDOMNode* MutableItem(int index) const {
    if (Packed()) Unpack();
    return static_cast<TDOMNode*>(Get(index));
  }
  // Takes the node at index out of the list, unheld and unindexed.
  std::unique_ptr<TDOMNode> TakeItem(int index);
  // Append without its read-only check.
  int AppendHeld(std::unique_ptr<TDOMNode>&& node);
  // Removes the packed name and value at index, making no node.
  void DropPacked(int index) noexcept;
  // The reader's attributes wait as names and values until a node is asked for.
  void Unpack() const;
  std::string_view NameAt(int index) const noexcept;
  int IndexOf(std::string_view name) const;
  // Refuses a node that would come to own the map's own holder.
  void CheckNoCycle(const TDOMNode* node, const char* context) const;
  void Hold(TDOMNode* node);
  // After the list grew: one on the heap of a map in the pages is for its
  // document to find (a map made with new frees its own, and pins the pages
  // while it lives).
  void NoteList() const noexcept {
    if (pages_ && !pins_pages_ && !ItemsInPages()) pages_->NoteOutside();
  }
  void Indexed(TDOMNode* node, int index);  // keeps the name index up to date
  void Unindex() noexcept;
  // First, so that they fit in the tail of the list's fields: a map is 64 bytes.
  bool pins_pages_ = false;
  // Marked read-only (IsReadOnly() also asks the holder).
  bool read_only_ = false;
  // The nodes are those Unpack made from a block of page strings, none of
  // them changed since, and the map holds no other: a document released
  // whole need not look at them. Anything that changes them clears it.
  mutable bool untouched_nodes_ = false;
  TPageAllocator* pages_ = nullptr;  // as TDOMNode::pages_
  // The element or document type whose map this is; a node the map holds
  // links to it through its parent link (ParentNode() still answers nullptr).
  TDOMNode* holder_ = nullptr;
  // Built once a large map is searched by name, so that lookups stay O(1).
  mutable NameIndex* index_ = nullptr;
  // The reader's names and values while the map is packed, else nullptr.
  TPackedAttributes* Packed() const noexcept {
    return (block_ & kKeptBlock) ? nullptr : reinterpret_cast<TPackedAttributes*>(block_);
  }
  // Makes block the map's packed items (a block kept before goes first).
  void SetPacked(TPackedAttributes* block) noexcept;
  // Owned: the packed block, or (tagged kKeptBlock) the block the nodes were
  // made from, kept for the views of it that callers may hold.
  mutable std::uintptr_t block_ = 0;
  static constexpr std::uintptr_t kKeptBlock = 1;
};

// ---------------------------------------------------------- character data

// Every operation below that changes the data raises EDOMNoModificationAllowed
// on a read-only node, before its other checks.
class XMLKIT_API TDOMCharacterData : public TDOMNode {
 public:
  const char* ClassName() const noexcept override { return "TDOMCharacterData"; }
  // The character data (the node's value), without a copy.
  const DOMString& Data() const noexcept { return node_value_; }
  // Replaces the data, as SetNodeValue does.
  void SetData(const DOMString& data) {
    CheckWritable("CharacterData.SetData");
    NoteOutside();
    node_value_ = data;
  }
  // In bytes: the data is 8-bit, and every offset and count below counts bytes.
  int Length() const noexcept { return static_cast<int>(node_value_.size()); }
  void AppendData(const DOMString& text) {
    CheckWritable("CharacterData.AppendData");
    NoteOutside();
    node_value_ += text;
  }
  // Inserts text before the byte at offset; EDOMIndexSize when offset is
  // below 0 or above Length().
  void InsertData(int offset, const DOMString& text);
  // The count bytes from offset on (fewer when the data ends first).
  // EDOMIndexSize when offset is below 0 or above Length(), or count below 0.
  DOMString SubstringData(int offset, int count) const;
  // Removes the count bytes from offset on (up to the end when fewer are
  // left); EDOMIndexSize as SubstringData, and the data is unchanged then.
  void DeleteData(int offset, int count);
  // Puts text in the place of the count bytes from offset on; EDOMIndexSize
  // as SubstringData, and the data is unchanged then.
  void ReplaceData(int offset, int count, const DOMString& text);

 protected:
  using TDOMNode::TDOMNode;
};

class XMLKIT_API TDOMText : public TDOMCharacterData {
 public:
  explicit TDOMText(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMText"; }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
  // A copy owned by the caller, of this node's own class (a CDATA section
  // copies as one), for this node's document or for new_owner.
  std::unique_ptr<TDOMText> Clone() const;
  std::unique_ptr<TDOMText> Clone(TDOMDocument* new_owner) const;
  // Splits the node at offset: it keeps the bytes before offset, and a new
  // node of its own class with the rest is inserted after it, in the same
  // parent, which owns it. Returns the new node. EDOMNoModificationAllowed
  // when the node or its parent is read-only; EDOMIndexSize when offset is
  // below 0 or above Length(); EDOMHierarchyRequest for a node in no child
  // list (the new node would have no place). Nothing changes when it raises.
  TDOMText* SplitText(int offset);
};

// Counts as text: it derives from TDOMText.
class XMLKIT_API TDOMCDATASection : public TDOMText {
 public:
  explicit TDOMCDATASection(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMCDATASection"; }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
  // A copy owned by the caller, for this node's document or for new_owner.
  std::unique_ptr<TDOMCDATASection> Clone() const;
  std::unique_ptr<TDOMCDATASection> Clone(TDOMDocument* new_owner) const;
};

class XMLKIT_API TDOMComment : public TDOMCharacterData {
 public:
  explicit TDOMComment(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMComment"; }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
  // A copy owned by the caller, for this node's document or for new_owner.
  std::unique_ptr<TDOMComment> Clone() const;
  std::unique_ptr<TDOMComment> Clone(TDOMDocument* new_owner) const;
};

// ------------------------------------------------- elements and attributes

// An attribute; its value is held as child nodes (texts and entity references).
// The attributes of a read-only element are read-only, with their value nodes.
class XMLKIT_API TDOMAttr : public TDOMNode_WithChildren {
 public:
  explicit TDOMAttr(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMAttr"; }
  const DOMString& Name() const noexcept { return NodeName(); }
  // True once a value was written through SetNodeValue.
  bool Specified() const noexcept { return specified_; }
  // The map SetNamedItem put the attribute in (it stays set when SetNamedItem
  // replaces it; RemoveNamedItem, RemoveAttributeNode and SetAttributeNode
  // clear it when they hand the attribute back); nullptr before.
  const TDOMNamedNodeMap* OwnerMap() const noexcept { return owner_map_; }
  TDOMNamedNodeMap* OwnerMap() noexcept { return owner_map_; }
  // The element whose attribute this is (W3C DOM Level 2's ownerElement), or
  // nullptr while no element's map holds it.
  const TDOMElement* OwnerElement() const noexcept;
  TDOMElement* OwnerElement() noexcept;
  // The children's texts joined. An entity reference with children (its
  // entity's replacement) adds their text, as TextContent() gives it; one
  // without children reads as "&name;".
  DOMString NodeValue() const override;
  // The same as NodeValue().
  DOMString Value() const { return NodeValue(); }
  // Replaces every child (texts and entity references) with one text holding
  // value, and marks the attribute specified. The old children are destroyed.
  // EDOMNoModificationAllowed on a read-only attribute.
  void SetNodeValue(const DOMString& value) override;
  // The same as SetNodeValue().
  void SetValue(const DOMString& value) {
    CheckWritable("Attr.SetValue");
    SetNodeValue(value);
  }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
  // A copy owned by the caller (with its value when deep), for this node's
  // document or for new_owner. The copy is in no map.
  std::unique_ptr<TDOMAttr> Clone(bool deep = true) const;
  std::unique_ptr<TDOMAttr> Clone(bool deep, TDOMDocument* new_owner) const;
  using TDOMNode_WithChildren::FirstChild;
  using TDOMNode_WithChildren::LastChild;
  const TDOMNode* FirstChild() const override;
  const TDOMNode* LastChild() const override;
  bool HasChildNodes() const override {
    return lazy_value_ || TDOMNode_WithChildren::HasChildNodes();
  }
  void RemoveChild(TDOMNode* old_child) override;

 protected:
  TDOMNode* DoAppendChild(TDOMNode* new_child, bool adopt) override;
  TDOMNode* DoInsertBefore(TDOMNode* new_child, TDOMNode* ref_child, bool adopt) override;
  TDOMNode* DoReplaceChild(TDOMNode* new_child, TDOMNode* old_child, bool adopt) override;

 private:
  friend class TDOMNamedNodeMap;
  friend struct DOMAccess;
  // Makes the text node a lazy value stands for.
  void Materialize() const;
  TDOMNamedNodeMap* owner_map_ = nullptr;
};

class XMLKIT_API TDOMElement : public TDOMNode_WithChildren {
 public:
  explicit TDOMElement(TDOMDocument* owner) : TDOMNode_WithChildren(owner) {
    node_type_ = ELEMENT_NODE;
  }
  ~TDOMElement() override;
  const char* ClassName() const noexcept override { return "TDOMElement"; }
  const DOMString& TagName() const noexcept { return NodeName(); }
  // Never nullptr.
  using TDOMNode_WithChildren::Attributes;
  const TDOMNamedNodeMap* Attributes() const override;
  // The value of the first attribute named name (case-sensitive), or "".
  DOMString GetAttribute(std::string_view name) const;
  // Writes the value into the attribute named name, adding it when absent.
  // Every operation here that changes the attributes (SetAttribute*,
  // RemoveAttribute*, SetAttributeNode*) raises EDOMNoModificationAllowed
  // first on a read-only element.
  void SetAttribute(const DOMString& name, const DOMString& value);
  // Copies the attributes always, the children when deep.
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
  // A copy owned by the caller, in no child list: the attributes always, the
  // children when deep; for this node's document or for new_owner.
  // EDOMNotSupported as CloneNode.
  std::unique_ptr<TDOMElement> Clone(bool deep = true) const;
  std::unique_ptr<TDOMElement> Clone(bool deep, TDOMDocument* new_owner) const;

  // Whether an attribute is named name; "" and missing are told apart here.
  bool HasAttribute(std::string_view name) const;
  // Destroys the first attribute named name; does nothing when there is none.
  // The reader's packed attributes are removed without making nodes.
  void RemoveAttribute(std::string_view name);
  // The first attribute named name as a node (made from the reader's packed
  // attributes when needed), or nullptr.
  const TDOMAttr* GetAttributeNode(std::string_view name) const;
  TDOMAttr* GetAttributeNode(std::string_view name);
  // Adds the attribute, or puts it in the place of the attribute of the same
  // name, which is returned to the caller, free to go into a map again (else
  // nullptr). The handle is emptied only when the call succeeds. Raises
  // EDOMWrongDocument for an attribute of another document, EDOMInUseAttribute
  // for one that a map holds or held (SetNamedItem), EDOMHierarchyRequest for
  // nullptr, or when the node of that name in the map is not an attribute.
  std::unique_ptr<TDOMAttr> SetAttributeNode(std::unique_ptr<TDOMAttr>&& attr);
  // Takes the attribute out of the map and hands it to the caller, free to go
  // into a map again. EDOMNotFound when it is not an attribute of this element.
  std::unique_ptr<TDOMAttr> RemoveAttributeNode(TDOMAttr* attr);

  // The attributes as names and values, in order, without making nodes of the
  // reader's packed attributes:
  //   for (auto [name, value] : element->AttributeItems()) ...
  // Both are views, valid until the element's attributes change (a value held
  // as several nodes, with entity references, is composed in the iterator and
  // is valid until it steps on).
  TAttributeRange AttributeItems() const;

  // Typed attribute values, read with ParseValue (dom/values.h: numbers with
  // std::from_chars, whatever the locale; "true", "false", "1", "0" for bool):
  // std::nullopt, or fallback, when the attribute is missing or its value is
  // not a T (empty, "12abc", out of T's range).
  //   int count = item->GetAttributeAs("count", 0);
  //   std::optional<double> price = item->GetAttributeAs<double>("price");
  template <class T>
  std::optional<T> GetAttributeAs(std::string_view name) const {
    static_assert(kIsValueType<T>, "GetAttributeAs reads bool and number types");
    DOMString scratch;
    std::string_view text;
    T value{};
    if (!FindValue(name, text, scratch) || !ParseValue(text, value)) return std::nullopt;
    return value;
  }
  template <class T>
  T GetAttributeAs(std::string_view name, T fallback) const {
    return GetAttributeAs<T>(name).value_or(fallback);
  }
  // Writes a number or bool with FormatValue (std::to_chars: the shortest text
  // that reads back as the same value; "true" or "false"). Only for bool and
  // number types, so that SetAttribute("a", "b") stays the string overload.
  template <class T, class = std::enable_if_t<kIsValueType<T>>>
  void SetAttribute(const DOMString& name, T value) {
    SetAttribute(name, FormatValue(value));
  }

  // Every element below this one named name ("*": all), in document order,
  // as a live list; the handle holds the list's first reference.
  TRefPtr<TDOMNodeList> GetElementsByTagName(const DOMString& name);
  TRefPtr<const TDOMNodeList> GetElementsByTagName(const DOMString& name) const;

  // Attributes by namespace and local name (W3C DOM Level 2); uri "" is no
  // namespace. An attribute without a namespace of its own (a document read
  // without namespaces, SetAttribute) counts as in no namespace, its whole
  // name as its local name, so GetAttributeNS("", "id") finds it either way.
  // The value of the attribute, or "".
  DOMString GetAttributeNS(std::string_view uri, std::string_view local_name) const;
  bool HasAttributeNS(std::string_view uri, std::string_view local_name) const;
  // Writes the value into the attribute of uri and the local name of
  // qualified_name, which also gives it that prefix; adds the attribute when
  // absent. Raises EDOMInvalidCharacter for a name that is not an XML name and
  // EDOMNamespace for a malformed qualified name, a prefix without a uri, the
  // prefix xml with another namespace than the xml one, or the name xmlns or
  // prefix xmlns with another namespace than "http://www.w3.org/2000/xmlns/"
  // (or that namespace with another name). Nothing changes when it raises.
  void SetAttributeNS(const DOMString& uri, const DOMString& qualified_name,
                      const DOMString& value);
  // Destroys the attribute; does nothing when there is none.
  void RemoveAttributeNS(std::string_view uri, std::string_view local_name);
  // The attribute as a node, or nullptr.
  const TDOMAttr* GetAttributeNodeNS(std::string_view uri, std::string_view local_name) const;
  TDOMAttr* GetAttributeNodeNS(std::string_view uri, std::string_view local_name);
  // Every element below this one of namespace uri and local name local_name,
  // in document order, as a live list; "*" matches any namespace (uri) or any
  // local name. Elements without a namespace of their own count as in none,
  // named by their whole name.
  TRefPtr<TDOMNodeList> GetElementsByTagNameNS(const DOMString& uri, const DOMString& local_name);
  TRefPtr<const TDOMNodeList> GetElementsByTagNameNS(const DOMString& uri,
                                                     const DOMString& local_name) const;

 private:
  friend struct DOMAccess;
  // The index among the attributes (packed or in the map) of the one of uri
  // and local_name, or -1; makes no map.
  int IndexOfNS(std::string_view uri, std::string_view local_name) const;
  // The value of the first attribute named name, as a view of the tree or of
  // scratch; false when there is none.
  bool FindValue(std::string_view name, std::string_view& value, DOMString& scratch) const;
  // The attribute map, which the element owns, made when first asked for;
  // until then the reader's attributes may wait here as names and values
  // (an owned TPackedAttributes, told apart by the low bit).
  mutable std::uintptr_t attributes_ = 0;
  static constexpr std::uintptr_t kPackedTag = 1;
  TDOMNamedNodeMap* Map() const noexcept {
    return (attributes_ & kPackedTag) ? nullptr : reinterpret_cast<TDOMNamedNodeMap*>(attributes_);
  }
  TPackedAttributes* Packed() const noexcept {
    return (attributes_ & kPackedTag)
               ? reinterpret_cast<TPackedAttributes*>(attributes_ & ~kPackedTag)
               : nullptr;
  }
};

// ------------------------------------------------------- other node kinds

// The document type owns its two maps, and they the nodes they hold: they go
// with it.
class XMLKIT_API TDOMDocumentType : public TDOMNode {
 public:
  explicit TDOMDocumentType(TDOMDocument* owner);
  ~TDOMDocumentType() override;
  const char* ClassName() const noexcept override { return "TDOMDocumentType"; }
  const DOMString& Name() const noexcept { return NodeName(); }
  // The general entities declared (TDOMEntity), in the order of their first
  // declaration: nullptr until something gives the node its map (the
  // complete reader, read-only, or SetDocTypeIdentifiers, with the default
  // reader's one entity "xhtml").
  const TDOMNamedNodeMap* Entities() const noexcept { return entities_.get(); }
  TDOMNamedNodeMap* Entities() noexcept { return entities_.get(); }
  // The notations declared (TDOMNotation): nullptr until the complete reader
  // gives the node its map, read-only, as for Entities().
  const TDOMNamedNodeMap* Notations() const noexcept { return notations_.get(); }
  TDOMNamedNodeMap* Notations() noexcept { return notations_.get(); }
  // The public and system identifiers of the declaration ("" when absent) and
  // its internal subset as written between "[" and "]" (kept by the complete
  // reader; the default reader leaves them empty).
  const DOMString& PublicID() const noexcept { return public_id_; }
  const DOMString& SystemID() const noexcept { return system_id_; }
  const DOMString& InternalSubset() const noexcept { return internal_subset_; }
  // EDOMNoModificationAllowed on a read-only document type.
  void SetPublicID(const DOMString& id);
  void SetSystemID(const DOMString& id);
  void SetInternalSubset(const DOMString& subset);
  // A copy with the same name, identifiers and internal subset, without
  // Entities and Notations (W3C DOM Level 2 leaves copying them to the
  // implementation), and not read-only.
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
  // The same copy, typed, for this node's document or for new_owner.
  std::unique_ptr<TDOMDocumentType> Clone() const;
  std::unique_ptr<TDOMDocumentType> Clone(TDOMDocument* new_owner) const;

 private:
  friend void SetDocTypeIdentifiers(TDOMDocument*, const DOMString&, const DOMString&,
                                    const DOMString&);
  friend struct DOMAccess;
  std::unique_ptr<TDOMNamedNodeMap> entities_;
  std::unique_ptr<TDOMNamedNodeMap> notations_;
  DOMString public_id_;
  DOMString system_id_;
  DOMString internal_subset_;
};

// A general entity a document type declares, named by NodeName(); NodeValue()
// is "". The complete reader gives an internal entity its replacement as
// children and makes the entity and its children read-only. No copy
// (CloneNode raises EDOMNotSupported).
class XMLKIT_API TDOMEntity : public TDOMNode_WithChildren {
 public:
  explicit TDOMEntity(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMEntity"; }
  // The identifiers of an external entity, "" when absent.
  const DOMString& PublicID() const noexcept { return public_id_; }
  const DOMString& SystemID() const noexcept { return system_id_; }
  // The notation an unparsed entity names (NDATA), "" for a parsed entity.
  const DOMString& NotationName() const noexcept { return notation_name_; }
  // EDOMNoModificationAllowed on a read-only entity.
  void SetPublicID(const DOMString& id);
  void SetSystemID(const DOMString& id);
  void SetNotationName(const DOMString& name);

 private:
  DOMString public_id_;
  DOMString system_id_;
  DOMString notation_name_;
};

// A notation a document type declares (W3C DOM Level 1's Notation), named by
// NodeName(); NodeValue() is "" and it has no children. The complete reader
// makes it read-only. No copy (CloneNode raises EDOMNotSupported).
class XMLKIT_API TDOMNotation : public TDOMNode {
 public:
  explicit TDOMNotation(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMNotation"; }
  // The identifiers of the declaration, "" when absent.
  const DOMString& PublicID() const noexcept { return public_id_; }
  const DOMString& SystemID() const noexcept { return system_id_; }
  // EDOMNoModificationAllowed on a read-only notation.
  void SetPublicID(const DOMString& id);
  void SetSystemID(const DOMString& id);

 private:
  DOMString public_id_;
  DOMString system_id_;
};

// A reference to an entity, named by NodeName(); NodeValue() is "". Made by
// the factory, or by the default reader for a reference it does not know, it
// has no children unless a program gives it some, and no copy (CloneNode
// raises EDOMNotSupported). The complete reader gives it its entity's
// replacement as children and makes it read-only with them: such a reference
// copies (deep: with copies of its children), and the copy and its children
// are read-only as W3C DOM Level 2 says of a copied reference's children.
class XMLKIT_API TDOMEntityReference : public TDOMNode_WithChildren {
 public:
  explicit TDOMEntityReference(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMEntityReference"; }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
};

class XMLKIT_API TDOMProcessingInstruction : public TDOMNode {
 public:
  explicit TDOMProcessingInstruction(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMProcessingInstruction"; }
  const DOMString& Target() const noexcept { return NodeName(); }
  const DOMString& Data() const noexcept { return node_value_; }
  // Replaces the data, as SetNodeValue does; EDOMNoModificationAllowed on a
  // read-only node.
  void SetData(const DOMString& data) {
    CheckWritable("ProcessingInstruction.SetData");
    NoteOutside();
    node_value_ = data;
  }
};

// ---------------------------------------------------------------- documents

// The root of a tree and the factory of its nodes. A created node belongs to
// the caller until it is inserted; destroying the document destroys its tree
// but no node that was never inserted (nor one taken out of a map).
class XMLKIT_API TDOMDocument : public TDOMNode_WithChildren {
 public:
  TDOMDocument();
  // Destroys the tree; nodes that outlive the document keep its pages alive.
  ~TDOMDocument() override;
  const char* ClassName() const noexcept override { return "TDOMDocument"; }
  // The document type node (also a child of the document), or nullptr.
  const TDOMDocumentType* DocType() const noexcept { return doc_type_; }
  TDOMDocumentType* DocType() noexcept { return doc_type_; }
  // The first element child, or nullptr.
  const TDOMElement* DocumentElement() const;
  TDOMElement* DocumentElement() {
    return const_cast<TDOMElement*>(std::as_const(*this).DocumentElement());
  }
  // Every element of the document named name ("*": all), in document order,
  // as a live list; the handle holds the list's first reference.
  TRefPtr<TDOMNodeList> GetElementsByTagName(const DOMString& name);
  TRefPtr<const TDOMNodeList> GetElementsByTagName(const DOMString& name) const;
  // The same by namespace and local name, as TDOMElement's.
  TRefPtr<TDOMNodeList> GetElementsByTagNameNS(const DOMString& uri, const DOMString& local_name);
  TRefPtr<const TDOMNodeList> GetElementsByTagNameNS(const DOMString& uri,
                                                     const DOMString& local_name) const;

  virtual std::unique_ptr<TDOMElement> CreateElement(const DOMString& tag_name);
  // An element or attribute in namespace uri ("" for none) named
  // qualified_name ("p:local" or "local"), written with that prefix and the
  // declarations it needs (W3C DOM Level 2). EDOMInvalidCharacter and
  // EDOMNamespace as TDOMElement::SetAttributeNS says.
  std::unique_ptr<TDOMElement> CreateElementNS(const DOMString& uri,
                                               const DOMString& qualified_name);
  std::unique_ptr<TDOMAttr> CreateAttributeNS(const DOMString& uri,
                                              const DOMString& qualified_name);
  // EDOMNotSupported on a plain TDOMDocument.
  virtual std::unique_ptr<TDOMCDATASection> CreateCDATASection(const DOMString& data);
  // EDOMNotSupported on a plain TDOMDocument.
  virtual std::unique_ptr<TDOMProcessingInstruction> CreateProcessingInstruction(
      const DOMString& target, const DOMString& data);
  virtual std::unique_ptr<TDOMAttr> CreateAttribute(const DOMString& name);
  // EDOMNotSupported on a plain TDOMDocument.
  virtual std::unique_ptr<TDOMEntityReference> CreateEntityReference(const DOMString& name);
  std::unique_ptr<TDOMText> CreateTextNode(const DOMString& data);
  std::unique_ptr<TDOMComment> CreateComment(const DOMString& data);
  // An entity or a notation named name with empty identifiers, not read-only
  // (beyond the DOM, for the reader and for tests; nothing puts it into a
  // document type's maps).
  std::unique_ptr<TDOMEntity> CreateEntity(const DOMString& name);
  std::unique_ptr<TDOMNotation> CreateNotation(const DOMString& name);

 protected:
  void SetDocType(TDOMDocumentType* doc_type) noexcept { doc_type_ = doc_type; }
  // Where the reader found node, for a document that keeps positions; nullptr
  // when it has none for the node.
  virtual const TSourcePosition* FindSourcePosition(const TDOMNode* node) const noexcept {
    (void)node;
    return nullptr;
  }

 private:
  friend class TDOMNode;
  friend struct DOMAccess;
  TDOMDocumentType* doc_type_ = nullptr;
  // Set once a node with a namespace belongs to the document, so that the
  // writer looks at namespaces only then.
  bool uses_namespaces_ = false;
};

// The document class for XML: adds the XML declaration's fields and the node
// kinds only XML has.
class XMLKIT_API TXMLDocument : public TDOMDocument {
 public:
  TXMLDocument() = default;
  const char* ClassName() const noexcept override { return "TXMLDocument"; }
  // The version of the XML declaration; empty means "1.0" to the writer.
  const DOMString& XMLVersion() const noexcept { return xml_version_; }
  void SetXMLVersion(const DOMString& version) { xml_version_ = version; }
  // The encoding name of the XML declaration; empty when none was given (the
  // complete reader gives "UTF-16" for UTF-16 without one: EncodingFromBytes).
  const DOMString& Encoding() const noexcept { return encoding_; }
  // Also clears EncodingFromBytes: the name is the declaration's.
  void SetEncoding(const DOMString& encoding) {
    encoding_ = encoding;
    encoding_from_bytes_ = false;
  }
  // Whether Encoding() was told by the text's bytes and not named by its
  // declaration; a writer then names no encoding either.
  bool EncodingFromBytes() const noexcept { return encoding_from_bytes_; }
  void SetEncodingFromBytes(bool from_bytes) noexcept { encoding_from_bytes_ = from_bytes; }
  // The encoding the complete reader decoded the text from, with UTF-16's
  // byte order: "UTF-8", "UTF-16LE", "UTF-16BE", "ISO-8859-1", "US-ASCII" or
  // "windows-1252"; empty for a document built in memory or read without
  // decoding. The complete writer writes "UTF-16" in this byte order.
  const DOMString& InputEncoding() const noexcept { return input_encoding_; }
  void SetInputEncoding(const DOMString& encoding) { input_encoding_ = encoding; }
  // The standalone value of the XML declaration: "yes", "no", or "" when none
  // was given (kept by the complete reader).
  const DOMString& Standalone() const noexcept { return standalone_; }
  void SetStandalone(const DOMString& standalone) { standalone_ = standalone; }
  // Whether the text began with a byte order mark (kept by the complete reader).
  bool ByteOrderMark() const noexcept { return byte_order_mark_; }
  void SetByteOrderMark(bool present) noexcept { byte_order_mark_ = present; }

  std::unique_ptr<TDOMCDATASection> CreateCDATASection(const DOMString& data) override;
  std::unique_ptr<TDOMProcessingInstruction> CreateProcessingInstruction(
      const DOMString& target, const DOMString& data) override;
  std::unique_ptr<TDOMEntityReference> CreateEntityReference(const DOMString& name) override;

 private:
  DOMString xml_version_;
  DOMString encoding_;
  DOMString standalone_;
  DOMString input_encoding_;
  bool byte_order_mark_ = false;
  bool encoding_from_bytes_ = false;
};

inline TDOMNode::TDOMNode(TDOMDocument* owner_document)
    : has_child_list_(false),
      pins_pages_(false),
      holds_map_items_(false),
      has_source_position_(false),
      namespace_aware_(false),
      defaulted_(false),
      read_only_(false),
      loose_(false),
      pages_(owner_document ? owner_document->pages_ : nullptr) {
  if (pages_) {
    pages_->Pin();
    pins_pages_ = true;
  }
}

// Records a document type's public and system identifiers: gives the document's
// DocType a new Entities map holding one entity "xhtml" with the identifiers
// (the old map is destroyed) and names the document type name. Does nothing
// when the document has no document type. EDOMNoModificationAllowed when the
// document type or its Entities map is read-only.
XMLKIT_API void SetDocTypeIdentifiers(TDOMDocument* document, const DOMString& name,
                                      const DOMString& public_id, const DOMString& system_id);

}  // namespace xmlkit

// The ranges and the inline parts that need every class above.
#include "ranges.h"

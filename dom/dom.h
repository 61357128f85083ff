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
// Failures. Every misuse raises an EDOMError subclass whose message is its class
// name, " in " and a context ("EDOMWrongDocument in NodeWC.AppendChild"). Every
// check is made before anything changes, so a failed call leaves the tree and its
// arguments as they were.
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

XMLKIT_DOM_EXCEPTION(EDOMIndexSize, 1);         // INDEX_SIZE_ERR
XMLKIT_DOM_EXCEPTION(EDOMHierarchyRequest, 3);  // HIERARCHY_REQUEST_ERR
XMLKIT_DOM_EXCEPTION(EDOMWrongDocument, 4);     // WRONG_DOCUMENT_ERR
XMLKIT_DOM_EXCEPTION(EDOMNotSupported, 9);      // NOT_SUPPORTED_ERR
XMLKIT_DOM_EXCEPTION(EDOMInUseAttribute, 10);   // INUSE_ATTRIBUTE_ERR
#undef XMLKIT_DOM_EXCEPTION

class TDOMNode;
class TDOMDocument;
struct TPackedAttributes;  // internal: attributes held as names and values only
class TDOMNamedNodeMap;
class TDOMNodeList;
struct DOMAccess;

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
// ("*" means all). It holds no nodes of its own.
class XMLKIT_API TDOMNodeList : public TRefClass {
 public:
  TDOMNodeList(TDOMNode* node, const DOMString& filter);
  TDOMNode* Node() const noexcept { return node_; }
  const DOMString& Filter() const noexcept { return filter_; }
  bool UseFilter() const noexcept { return use_filter_; }
  // The index-th selected child, or nullptr when index is outside 0..Length()-1.
  TDOMNode* Item(int index) const;
  int Length() const;

 private:
  TDOMNode* node_;
  DOMString filter_;
  bool use_filter_;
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
class XMLKIT_API TDOMNode {
 public:
  virtual ~TDOMNode();
  TDOMNode(const TDOMNode&) = delete;
  TDOMNode& operator=(const TDOMNode&) = delete;

  // The name of the node's own class, as "TDOMElement".
  virtual const char* ClassName() const noexcept { return "TDOMNode"; }

  const DOMString& NodeName() const noexcept { return node_name_; }
  int NodeType() const noexcept { return node_type_; }
  // nullptr for an attribute (and any node a map holds).
  TDOMNode* ParentNode() const noexcept { return held_by_map_ ? nullptr : parent_; }
  TDOMNode* PreviousSibling() const noexcept;
  TDOMNode* NextSibling() const noexcept { return next_; }
  // The document that created the node; a document is its own owner.
  TDOMDocument* OwnerDocument() const noexcept { return owner_document_; }

  virtual DOMString NodeValue() const { return node_value_; }
  virtual void SetNodeValue(const DOMString& value) { node_value_ = value; }
  virtual TDOMNode* FirstChild() const { return nullptr; }
  virtual TDOMNode* LastChild() const { return nullptr; }
  // The attribute map of an element; nullptr for every other node.
  virtual TDOMNamedNodeMap* Attributes() const { return nullptr; }
  // A new list of the children; the handle holds the list's first reference.
  TRefPtr<TDOMNodeList> ChildNodes();
  virtual bool HasChildNodes() const { return false; }
  // Where the reader made this node, when it recorded positions
  // (TReaderSettings::record_positions); std::nullopt for any other node.
  std::optional<TSourcePosition> SourcePosition() const;

  // Child operations. The unique_ptr forms take over a node in no child list
  // (the pointer is emptied only when the call succeeds); the raw-pointer forms
  // move a node that already is a child somewhere, detaching it from its old
  // place. Both return the inserted node.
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

  // A copy in no child list, owned by the caller, belonging to this node's document.
  std::unique_ptr<TDOMNode> CloneNode(bool deep) const { return CloneNode(deep, owner_document_); }
  // A copy for another document. Raises EDOMNotSupported for kinds without a copy.
  virtual std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const;

  // Nodes live in memory pages; those a document's factory makes share the
  // document's pages.
  static void* operator new(std::size_t size) { return TPageAllocator::AllocateShared(size); }
  static void* operator new(std::size_t size, TPageAllocator& pages) {
    return pages.Allocate(size);
  }
  static void operator delete(void* p) noexcept { TPageAllocator::Free(p); }
  static void operator delete(void* p, TPageAllocator&) noexcept { TPageAllocator::Free(p); }

 protected:
  explicit TDOMNode(TDOMDocument* owner_document) : owner_document_(owner_document) {}

  virtual TDOMNode* DoAppendChild(TDOMNode* new_child, bool adopt);
  virtual TDOMNode* DoInsertBefore(TDOMNode* new_child, TDOMNode* ref_child, bool adopt);
  virtual TDOMNode* DoReplaceChild(TDOMNode* new_child, TDOMNode* old_child, bool adopt);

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
  bool has_child_list_ = false;
  // Set once a map this node holds (attributes, entities) got an item.
  bool holds_map_items_ = false;
  // Set by the reader for a node whose source position its document keeps;
  // a node made later at the same address starts without it.
  bool has_source_position_ = false;

 private:
  friend class TDOMNode_WithChildren;
  friend class TDOMNamedNodeMap;
  friend class TDOMDocument;
  friend struct DOMAccess;
  friend struct ChildLinks;

  TDOMNode* parent_ = nullptr;
  TDOMNode* previous_ = nullptr;
  TDOMNode* next_ = nullptr;
  TDOMDocument* owner_document_;
};

// A node with an ordered list of children, which it owns.
class XMLKIT_API TDOMNode_WithChildren : public TDOMNode {
 public:
  ~TDOMNode_WithChildren() override;
  const char* ClassName() const noexcept override { return "TDOMNode_WithChildren"; }
  TDOMNode* FirstChild() const override { return first_child_; }
  TDOMNode* LastChild() const override { return first_child_ ? first_child_->previous_ : nullptr; }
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
};

inline TDOMNode* TDOMNode::PreviousSibling() const noexcept {
  if (parent_ == nullptr || held_by_map_) return nullptr;
  return static_cast<const TDOMNode_WithChildren*>(parent_)->first_child_ == this ? nullptr
                                                                                  : previous_;
}

// ---------------------------------------------------------- named node maps

// An ordered collection of nodes addressed by index or by name. The map owns
// the nodes it holds. Item() outside 0..Length()-1 raises EListError.
class XMLKIT_API TDOMNamedNodeMap : protected TList {
  // Classes derived from TDOMNode, for the handle overloads below.
  template <class T>
  static constexpr bool IsNodeClass =
      std::is_base_of_v<TDOMNode, T> && !std::is_same_v<T, TDOMNode>;

 public:
  explicit TDOMNamedNodeMap(TDOMDocument* owner_document);
  ~TDOMNamedNodeMap() override;

  TDOMDocument* OwnerDocument() const noexcept { return owner_document_; }
  int Length() const noexcept { return Count(); }
  TDOMNode* Item(int index) const {
    if (packed_) Unpack();
    return static_cast<TDOMNode*>(Get(index));
  }
  // Puts node at index without the checks of SetNamedItem; returns the node
  // that was there, which the caller now owns.
  std::unique_ptr<TDOMNode> SetItem(int index, std::unique_ptr<TDOMNode>&& node);
  // Adds the node, or puts it in the place of the node of the same name, which
  // is returned to the caller (else nullptr). Raises EDOMWrongDocument for a
  // node of another document and EDOMInUseAttribute for an attribute that a map
  // holds or held.
  std::unique_ptr<TDOMNode> SetNamedItem(std::unique_ptr<TDOMNode>&& node);
  // The first node named name, or nullptr.
  TDOMNode* GetNamedItem(std::string_view name) const;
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
    try {
      auto result = op(std::move(lent));
      node.release();  // taken over
      return result;
    } catch (...) {
      lent.release();
      throw;
    }
  }
  struct NameIndex;
  // The reader's attributes wait as names and values until a node is asked for.
  void Unpack() const;
  std::string_view NameAt(int index) const noexcept;
  int IndexOf(std::string_view name) const;
  // Refuses a node that would come to own the map's own holder.
  void CheckNoCycle(const TDOMNode* node, const char* context) const;
  void Hold(TDOMNode* node);
  void Indexed(TDOMNode* node, int index);  // keeps the name index up to date
  void Unindex() noexcept;
  TDOMDocument* owner_document_;
  // The element or document type whose map this is; a node the map holds
  // links to it through its parent link (ParentNode() still answers nullptr).
  TDOMNode* holder_ = nullptr;
  // Built once a large map is searched by name, so that lookups stay O(1).
  mutable NameIndex* index_ = nullptr;
  mutable TPackedAttributes* packed_ = nullptr;  // owned
};

// ---------------------------------------------------------- character data

class XMLKIT_API TDOMCharacterData : public TDOMNode {
 public:
  const char* ClassName() const noexcept override { return "TDOMCharacterData"; }
  // The character data (the node's value), without a copy.
  const DOMString& Data() const noexcept { return node_value_; }
  int Length() const noexcept { return static_cast<int>(node_value_.size()); }
  void AppendData(const DOMString& text) { node_value_ += text; }
  // Inserts text before the byte at offset; EDOMIndexSize when offset is
  // below 0 or above Length().
  void InsertData(int offset, const DOMString& text);

 protected:
  using TDOMNode::TDOMNode;
};

class XMLKIT_API TDOMText : public TDOMCharacterData {
 public:
  explicit TDOMText(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMText"; }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
};

// Counts as text: it derives from TDOMText.
class XMLKIT_API TDOMCDATASection : public TDOMText {
 public:
  explicit TDOMCDATASection(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMCDATASection"; }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
};

class XMLKIT_API TDOMComment : public TDOMCharacterData {
 public:
  explicit TDOMComment(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMComment"; }
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
};

// ------------------------------------------------- elements and attributes

// An attribute; its value is held as child nodes (texts and entity references).
class XMLKIT_API TDOMAttr : public TDOMNode_WithChildren {
 public:
  explicit TDOMAttr(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMAttr"; }
  const DOMString& Name() const noexcept { return NodeName(); }
  // True once a value was written through SetNodeValue.
  bool Specified() const noexcept { return specified_; }
  // The map SetNamedItem put the attribute in (it stays set); nullptr before.
  TDOMNamedNodeMap* OwnerMap() const noexcept { return owner_map_; }
  // The children's texts joined; an entity reference reads as "&name;".
  DOMString NodeValue() const override;
  // Replaces the first child with one text node holding value.
  void SetNodeValue(const DOMString& value) override;
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;
  TDOMNode* FirstChild() const override;
  TDOMNode* LastChild() const override;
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
  TDOMNamedNodeMap* Attributes() const override;
  // The value of the first attribute named name (case-sensitive), or "".
  DOMString GetAttribute(std::string_view name) const;
  // Writes the value into the attribute named name, adding it when absent.
  void SetAttribute(const DOMString& name, const DOMString& value);
  // Copies the attributes always, the children when deep.
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;

 private:
  friend struct DOMAccess;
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

class XMLKIT_API TDOMDocumentType : public TDOMNode {
 public:
  explicit TDOMDocumentType(TDOMDocument* owner);
  ~TDOMDocumentType() override;
  const char* ClassName() const noexcept override { return "TDOMDocumentType"; }
  const DOMString& Name() const noexcept { return NodeName(); }
  // nullptr until SetDocTypeIdentifiers gives the node its map.
  TDOMNamedNodeMap* Entities() const noexcept { return entities_.get(); }
  // The public and system identifiers of the declaration ("" when absent) and
  // its internal subset as written between "[" and "]" (kept by the complete
  // reader; the default reader leaves them empty).
  const DOMString& PublicID() const noexcept { return public_id_; }
  const DOMString& SystemID() const noexcept { return system_id_; }
  const DOMString& InternalSubset() const noexcept { return internal_subset_; }
  void SetPublicID(const DOMString& id) { public_id_ = id; }
  void SetSystemID(const DOMString& id) { system_id_ = id; }
  void SetInternalSubset(const DOMString& subset) { internal_subset_ = subset; }
  // A copy with the same name, identifiers and internal subset, and no Entities.
  std::unique_ptr<TDOMNode> CloneNode(bool deep, TDOMDocument* new_owner) const override;
  using TDOMNode::CloneNode;

 private:
  friend void SetDocTypeIdentifiers(TDOMDocument*, const DOMString&, const DOMString&,
                                    const DOMString&);
  friend struct DOMAccess;
  std::unique_ptr<TDOMNamedNodeMap> entities_;
  DOMString public_id_;
  DOMString system_id_;
  DOMString internal_subset_;
};

class XMLKIT_API TDOMEntity : public TDOMNode_WithChildren {
 public:
  explicit TDOMEntity(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMEntity"; }
  const DOMString& PublicID() const noexcept { return public_id_; }
  const DOMString& SystemID() const noexcept { return system_id_; }
  void SetPublicID(const DOMString& id) { public_id_ = id; }
  void SetSystemID(const DOMString& id) { system_id_ = id; }

 private:
  DOMString public_id_;
  DOMString system_id_;
};

// A reference to an entity, named by NodeName(); has no copy of its own.
class XMLKIT_API TDOMEntityReference : public TDOMNode_WithChildren {
 public:
  explicit TDOMEntityReference(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMEntityReference"; }
};

class XMLKIT_API TDOMProcessingInstruction : public TDOMNode {
 public:
  explicit TDOMProcessingInstruction(TDOMDocument* owner);
  const char* ClassName() const noexcept override { return "TDOMProcessingInstruction"; }
  const DOMString& Target() const noexcept { return NodeName(); }
  const DOMString& Data() const noexcept { return node_value_; }
};

// ---------------------------------------------------------------- documents

// The root of a tree and the factory of its nodes. A created node belongs to
// the caller until it is inserted; destroying the document destroys its tree
// but no node that was never inserted.
class XMLKIT_API TDOMDocument : public TDOMNode_WithChildren {
 public:
  TDOMDocument();
  const char* ClassName() const noexcept override { return "TDOMDocument"; }
  // The document type node (also a child of the document), or nullptr.
  TDOMDocumentType* DocType() const noexcept { return doc_type_; }
  // The first element child, or nullptr.
  TDOMElement* DocumentElement() const;

  virtual std::unique_ptr<TDOMElement> CreateElement(const DOMString& tag_name);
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
  std::unique_ptr<TDOMEntity> CreateEntity(const DOMString& name);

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
  TPageAllocator pages_;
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
  // The encoding name of the XML declaration; empty when none was given.
  const DOMString& Encoding() const noexcept { return encoding_; }
  void SetEncoding(const DOMString& encoding) { encoding_ = encoding; }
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
  bool byte_order_mark_ = false;
};

// Records a document type's public and system identifiers: gives the document's
// DocType a new Entities map holding one entity "xhtml" with the identifiers
// (the old map is destroyed) and names the document type name. Does nothing
// when the document has no document type.
XMLKIT_API void SetDocTypeIdentifiers(TDOMDocument* document, const DOMString& name,
                                      const DOMString& public_id, const DOMString& system_id);

}  // namespace xmlkit

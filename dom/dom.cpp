#include "dom/dom.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "dom/dom_internal.h"
#include "runtime/hash_internal.h"

namespace xmlkit {

namespace {

// Fixed node names, shared by every node of their kind.
const DOMString& TextName() {
  static const DOMString name = DOMString::Immortal("#text");
  return name;
}
const DOMString& CDATAName() {
  static const DOMString name = DOMString::Immortal("#cdata-section");
  return name;
}
const DOMString& CommentName() {
  static const DOMString name = DOMString::Immortal("#comment");
  return name;
}
const DOMString& DocumentName() {
  static const DOMString name = DOMString::Immortal("#document");
  return name;
}

}  // namespace

// ---------------------------------------------------------------- node lists

int TRefClass::AddRef() noexcept {
  return ++ref_count_;
}

int TRefClass::Release() noexcept {
  const int count = --ref_count_;
  if (count <= 0) delete this;
  return count;
}

// TDOMNodeList: dom/nodelist.cpp.

// --------------------------------------------------------------- base node

TDOMNode::~TDOMNode() {
  if (pins_pages_) {
    pages_->Unpin();
  } else if (pages_) {
    if (!loose_) pages_->AddPlaced(-1);
    pages_->CountOut();  // a node in the pages (DOMAccess::NewNodeIn)
  }
}

// The read-only mark is a bit in space the other flags leave free: no node
// grows for it (64-bit targets: a text is 64 bytes, a map 64).
static_assert(sizeof(void*) != 8 || sizeof(TDOMText) == 64, "a text node grew");
static_assert(sizeof(void*) != 8 || sizeof(TDOMElement) == 88, "an element grew");
static_assert(sizeof(void*) != 8 || sizeof(TDOMNamedNodeMap) == 64, "a map grew");

void TDOMNode::RaiseNoModification(const char* context) {
  throw EDOMNoModificationAllowed(context);
}

TDOMNode* TDOMNode::DoInsertBefore(TDOMNode*, TDOMNode*, bool) {
  throw EDOMHierarchyRequest("Node.InsertBefore");
}
TDOMNode* TDOMNode::DoReplaceChild(TDOMNode*, TDOMNode*, bool) {
  throw EDOMHierarchyRequest("Node.ReplaceChild");
}
void TDOMNode::RemoveChild(TDOMNode*) {
  throw EDOMHierarchyRequest("Node.RemoveChild");
}
TDOMNode* TDOMNode::DoAppendChild(TDOMNode*, bool) {
  throw EDOMHierarchyRequest("Node.AppendChild");
}

std::unique_ptr<TDOMNode> TDOMNode::CloneNode(bool, TDOMDocument*) const {
  throw EDOMNotSupported(std::string("CloneNode not implemented for ") + ClassName());
}

// ------------------------------------------------------------ child lists

// Helpers with access to the link fields.
struct ChildLinks {
  static TDOMNode_WithChildren* Parent(TDOMNode* node) noexcept {
    return static_cast<TDOMNode_WithChildren*>(node->parent_);
  }
  // Takes node out of its parent's list without destroying it; new_parent is
  // the node that takes it in next, if any.
  static void Unlink(TDOMNode* node, const TDOMNode* new_parent = nullptr) noexcept {
    TDOMNode_WithChildren* parent = Parent(node);
    if (!parent) return;
    DOMAccess::NoteChildListChange(parent);
    if (parent != new_parent) ForgetDocType(parent, node);
    TDOMNode* first = parent->first_child_;
    if (node == first) {
      parent->first_child_ = node->next_;
      if (node->next_) node->next_->previous_ = node->previous_;  // still the last child
    } else {
      node->previous_->next_ = node->next_;
      if (node->next_)
        node->next_->previous_ = node->previous_;
      else
        first->previous_ = node->previous_;  // the new last child
    }
    node->parent_ = node->previous_ = node->next_ = nullptr;
    node->Loosen();  // until it is linked again, or destroyed
  }
  // A document's DocType names one of its children: a node that leaves the
  // document's list, to be destroyed or to move below another node, is no
  // longer the document type.
  static void ForgetDocType(TDOMNode_WithChildren* parent, const TDOMNode* node) noexcept {
    if (parent->node_type_ != DOCUMENT_NODE || node->node_type_ != DOCUMENT_TYPE_NODE) return;
    auto* document = dynamic_cast<TDOMDocument*>(parent);
    if (document && document->DocType() == node) {
      DOMAccess::SetDocType(document, nullptr);
      // Its entity map and heap strings may now go into the tree, where the
      // document would not look for them.
      document->NoteOutside();
    }
  }
  static void LinkBefore(TDOMNode_WithChildren* parent, TDOMNode* node, TDOMNode* ref) noexcept {
    DOMAccess::NoteChildListChange(parent);
    node->Place();
    node->next_ = ref;
    node->previous_ = ref->previous_;  // the last child when ref is the first
    if (ref == parent->first_child_)
      parent->first_child_ = node;
    else
      ref->previous_->next_ = node;
    ref->previous_ = node;
    node->parent_ = parent;
  }
  // Destroys a node that is in no list. Destructors that run meanwhile (an
  // element's map destroying its attributes, an attribute its value nodes)
  // only queue the nodes they would destroy, so the stack stays flat however
  // deeply attributes and children nest. The queue is linked through next_.
  static void Destroy(TDOMNode* node) noexcept {
    static thread_local TDOMNode* queue = nullptr;
    static thread_local bool draining = false;
    node->next_ = queue;
    queue = node;
    if (draining) return;
    draining = true;
    while (queue) {
      TDOMNode* n = queue;
      queue = n->next_;
      n->next_ = nullptr;
      delete n;
    }
    draining = false;
  }
  // Lets go of the children without destroying them (their pages go back whole).
  static void Forget(TDOMNode_WithChildren* root) noexcept { root->first_child_ = nullptr; }
  // Destroys every descendant of root, deepest first, without recursion.
  static void DestroyDescendants(TDOMNode_WithChildren* root) noexcept {
    TDOMNode* node = root->first_child_;
    while (node) {
      TDOMNode* first = DOMAccess::RawFirstChild(node);
      if (first) {
        node = first;
        continue;
      }
      // A leaf: always the first child of its parent at this point.
      TDOMNode_WithChildren* parent = Parent(node);
      TDOMNode* next = node->next_;
      parent->first_child_ = next;
      if (next) next->previous_ = node->previous_;  // still the last child
      node->parent_ = node->previous_ = node->next_ = nullptr;
      Destroy(node);
      node = next ? next : (parent == root ? nullptr : parent);
    }
  }
  // Whether candidate owns node, directly or further up: through child lists,
  // and through the maps that hold attributes and entities (a held node's
  // parent link names the map's holder).
  static bool IsAncestorOrSelf(const TDOMNode* candidate, const TDOMNode* node) noexcept {
    if (candidate == node) return true;
    // A node that owns nothing is nobody's ancestor.
    if (DOMAccess::RawFirstChild(candidate) == nullptr && !candidate->holds_map_items_)
      return false;
    for (const TDOMNode* p = node; p; p = p->parent_) {
      if (p == candidate) return true;
    }
    return false;
  }
  // The ownership rules every insertion keeps: a node taken over (adopt) is in
  // no list; a node moved (not adopt) is in one; a document and an attribute
  // held by a map are never a child. Last, a moved node leaves its parent's
  // list, which must not be read-only.
  static void CheckInsertable(const TDOMNode* node, bool adopt, const char* context) {
    if (node->node_type_ == DOCUMENT_NODE || node->held_by_map_ ||
        (adopt && node->parent_ != nullptr) || (!adopt && node->parent_ == nullptr)) {
      throw EDOMHierarchyRequest(context);
    }
    if (!adopt && node->parent_->read_only_) throw EDOMNoModificationAllowed(context);
  }
};

TDOMNode_WithChildren::~TDOMNode_WithChildren() {
  ChildLinks::DestroyDescendants(this);
}

TDOMNode* TDOMNode_WithChildren::DoInsertBefore(TDOMNode* new_child, TDOMNode* ref_child,
                                                bool adopt) {
  CheckWritable("NodeWC.InsertBefore");
  if (ref_child == nullptr) return DoAppendChild(new_child, adopt);
  if (new_child == nullptr) throw EDOMHierarchyRequest("NodeWC.InsertBefore");
  if (new_child->pages_ != pages_) throw EDOMWrongDocument("NodeWC.InsertBefore");
  if (ref_child->ParentNode() != this) throw EDOMHierarchyRequest("NodeWC.InsertBefore");
  if (new_child->NodeType() == DOCUMENT_FRAGMENT_NODE)
    throw EDOMNotSupported("NodeWC.InsertBefore for DocumentFragment");
  if (ChildLinks::IsAncestorOrSelf(new_child, this))
    throw EDOMHierarchyRequest("NodeWC.InsertBefore");
  ChildLinks::CheckInsertable(new_child, adopt, "NodeWC.InsertBefore");
  if (new_child == ref_child) return new_child;  // already in place
  if (adopt) NoteOutside();                      // the caller's node may hold anything
  ChildLinks::Unlink(new_child, this);
  ChildLinks::LinkBefore(this, new_child, ref_child);
  return new_child;
}

TDOMNode* TDOMNode_WithChildren::DoReplaceChild(TDOMNode* new_child, TDOMNode* old_child,
                                                bool adopt) {
  CheckWritable("NodeWC.ReplaceChild");
  DoInsertBefore(new_child, old_child, adopt);
  // Replacing a node by itself keeps it.
  if (old_child != nullptr && old_child != new_child) RemoveChild(old_child);
  return new_child;
}

void TDOMNode_WithChildren::RemoveChild(TDOMNode* old_child) {
  CheckWritable("NodeWC.RemoveChild");
  if (old_child == nullptr || old_child->ParentNode() != this)
    throw EDOMHierarchyRequest("NodeWC.RemoveChild");
  ChildLinks::Unlink(old_child);
  ChildLinks::Destroy(old_child);
}

TDOMNode* TDOMNode_WithChildren::DoAppendChild(TDOMNode* new_child, bool adopt) {
  CheckWritable("NodeWC.AppendChild");
  if (new_child == nullptr) throw EDOMHierarchyRequest("NodeWC.AppendChild");
  if (new_child->pages_ != pages_) throw EDOMWrongDocument("NodeWC.AppendChild");
  if (ChildLinks::IsAncestorOrSelf(new_child, this))
    throw EDOMHierarchyRequest("NodeWC.AppendChild (cycle in tree)");
  if (new_child->NodeType() == DOCUMENT_FRAGMENT_NODE)
    throw EDOMNotSupported("NodeWC.AppendChild for DocumentFragments");
  ChildLinks::CheckInsertable(new_child, adopt, "NodeWC.AppendChild");
  if (adopt) NoteOutside();  // the caller's node may hold anything
  ChildLinks::Unlink(new_child, this);
  DOMAccess::LinkLast(this, new_child);
  DOMAccess::NoteChildListChange(this);
  return new_child;
}

void TDOMNode::DetachChild(TDOMNode* child) {
  if (!has_child_list_) throw EDOMHierarchyRequest("Node.TakeChild");
  CheckWritable("NodeWC.TakeChild");
  if (child == nullptr || child->ParentNode() != this)
    throw EDOMHierarchyRequest("NodeWC.TakeChild");
  ChildLinks::Unlink(child);
}

void DOMAccess::UnlinkChild(TDOMNode* child) noexcept {
  ChildLinks::Unlink(child);
}

void DOMAccess::LinkChildBefore(TDOMNode_WithChildren* parent, TDOMNode* child,
                                TDOMNode* ref) noexcept {
  if (ref) {
    ChildLinks::LinkBefore(parent, child, ref);
  } else {
    LinkLast(parent, child);
    NoteChildListChange(parent);
  }
}

thread_local const DOMAccess::TCopyInto* DOMAccess::TCopyInto::current = nullptr;

namespace {

// Copies without recursion, in the order a recursive copy takes: a node, then
// its attributes (each with its value nodes), then its children, then its
// next sibling. Pending work waits on an explicit stack whose depth follows
// the tree's depth, however deeply attributes and children nest. Copies are
// linked into the result as soon as they are made, so a failure leaves nothing
// but the result, which its owner destroys.
//
// A copy is read-only when the copy it goes into is: the children of a copied
// entity reference, with everything below them (an entity's replacement,
// copied whole: processing instructions and entity references too, which have
// no copy of their own elsewhere). Any other copy is not read-only, whatever
// its source was.
class CloneWork {
 public:
  // The copies go into pages (see DOMAccess::CopyPages), nullptr for none.
  explicit CloneWork(TPageAllocator* pages)
      : pages_(pages), owner_(pages ? static_cast<TDOMDocument*>(pages->Owner()) : nullptr) {
    // Copies take heap strings (a copy of a page string is one).
    if (pages) pages->NoteOutside();
  }

  std::unique_ptr<TDOMElement> BareElement(const TDOMElement* src) {
    auto copy = DOMAccess::NewNodeIn<TDOMElement>(pages_);
    DOMAccess::SetName(copy.get(), src->NodeName());
    CopyNamespace(src, copy.get());
    const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(src);
    if (map && map->Length() > 0 && !DOMAccess::PackedIfAny(src))
      DOMAccess::MakeMap(copy.get(), map->Length());
    return copy;
  }
  std::unique_ptr<TDOMAttr> BareAttr(const TDOMAttr* src) {
    auto copy = DOMAccess::NewNodeIn<TDOMAttr>(pages_);
    DOMAccess::SetName(copy.get(), src->NodeName());
    DOMAccess::SetSpecified(copy.get(), src->Specified());
    CopyNamespace(src, copy.get());
    return copy;
  }
  // Gives the copy the namespace of src: shared with src in its own
  // document; else one string per namespace for all the copies made here.
  void CopyNamespace(const TDOMNode* src, TDOMNode* copy) {
    if (!src->HasNamespace()) return;
    DOMAccess::MarkUsesNamespaces(owner_);
    DOMAccess::ShareNamespace(copy, NamespaceCopy(src->NamespaceURI(), DOMAccess::PagesOf(src)));
  }
  // The namespace uri of a node of the pages from, as a string the copies
  // may share (DOMAccess::ShareNamespace).
  DOMString NamespaceCopy(const DOMString& uri, const TPageAllocator* from) {
    if (uri.empty() || (pages_ && from == pages_ && owner_)) return DOMString::ShareInDocument(uri);
    for (const auto& [seen, to] : uris_)
      if (seen.SharesWith(uri)) return DOMString::ShareInDocument(to);
    DOMString made =
        pages_ ? DOMString::FromPages(*pages_, uri.data(), uri.size()) : DOMString(uri.view());
    DOMString shared = DOMString::ShareInDocument(made);
    // A document uses few namespaces; past that many the oldest is forgotten.
    if (uris_.size() == kCopiedNamespaces) uris_.erase(uris_.begin());
    uris_.emplace_back(DOMString::ShareInDocument(uri), std::move(made));
    return shared;
  }
  // Queues the copy of src's children (or lazy value) into dst. With top, dst
  // is the caller's node and takes them through its checked AppendChild.
  void QueueChildren(const TDOMNode* src, TDOMNode* dst, bool top = false) {
    if (DOMAccess::HasLazyValue(src)) {
      // A lazy value stays lazy in a copy that has no children yet.
      auto* attr = dynamic_cast<TDOMAttr*>(dst);
      if (attr && !DOMAccess::HasLazyValue(dst) && DOMAccess::RawFirstChild(dst) == nullptr) {
        DOMAccess::SetLazyValue(attr, DOMString(DOMAccess::Value(src)));
        return;
      }
      src->FirstChild();  // makes the text node, to be copied below
    }
    if (const TDOMNode* first = DOMAccess::RawFirstChild(src))
      tasks_.push_back({first, dst, Task::kNode, 0, top});
  }
  // Queues the copy of the element's attributes into the element copy dst;
  // queued last, they are copied first.
  void QueueAttributes(const TDOMNode* src, TDOMNode* dst) {
    const auto* element = dynamic_cast<const TDOMElement*>(src);
    if (element == nullptr) return;
    const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(element);
    const TDOMNamedNodeMap* to = typeid(*dst) == typeid(TDOMElement)
                                     ? DOMAccess::MapIfAny(static_cast<TDOMElement*>(dst))
                                     : nullptr;
    const TPackedAttributes* packed = DOMAccess::PackedIfAny(element);
    if (packed && (to == nullptr || to->Length() == 0) && typeid(*dst) == typeid(TDOMElement)) {
      // Names and values only: copied as they are, no nodes. A reference
      // the reader did not expand has no copy, as when it is a node.
      if (const DOMString* details = packed->Details()) {
        for (int i = 0; i < packed->count; ++i)
          if (DOMAccess::HasUnexpandedReference(details[i].view()))
            throw EDOMNotSupported("CloneNode not implemented for TDOMEntityReference");
      }
      std::vector<DOMString> namespaces;
      if (const DOMString* uris = packed->Namespaces()) {
        DOMAccess::MarkUsesNamespaces(owner_);
        namespaces.reserve(static_cast<std::size_t>(packed->count));
        for (int i = 0; i < packed->count; ++i)
          namespaces.push_back(NamespaceCopy(uris[i], DOMAccess::PagesOf(element)));
      }
      DOMAccess::CopyPacked(static_cast<TDOMElement*>(dst), *packed,
                            namespaces.empty() ? nullptr : namespaces.data());
      return;
    }
    if (map && map->Length() > 0) tasks_.push_back({src, dst, Task::kAttribute, 0, false});
  }
  void Run() {
    while (!tasks_.empty()) {
      const Task task = tasks_.back();
      tasks_.pop_back();
      if (task.kind == Task::kAttribute)
        CopyAttribute(task);
      else
        CopyNode(task);
    }
  }

 private:
  struct Task {
    enum Kind { kNode, kAttribute };
    const TDOMNode* src;  // the node to copy, or the element whose attribute to copy
    TDOMNode* dst;        // the copy's parent, or the element copy
    Kind kind;
    int index;  // the attribute's index
    bool top;   // dst is the caller's node
  };

  // The library's own element and attribute classes are copied bare here;
  // every other class copies itself (its children follow through the tasks).
  static bool CopiedBare(const TDOMNode* src) {
    return typeid(*src) == typeid(TDOMElement) || typeid(*src) == typeid(TDOMAttr);
  }
  // A copy of src without children, going into a read-only copy when in_replacement.
  std::unique_ptr<TDOMNode> Bare(const TDOMNode* src, bool in_replacement = false) {
    if (typeid(*src) == typeid(TDOMElement))
      return BareElement(static_cast<const TDOMElement*>(src));
    if (typeid(*src) == typeid(TDOMAttr)) return BareAttr(static_cast<const TDOMAttr*>(src));
    if (in_replacement && (typeid(*src) == typeid(TDOMProcessingInstruction) ||
                           typeid(*src) == typeid(TDOMEntityReference)))
      return BareReplacementNode(src);
    std::unique_ptr<TDOMNode> copy;
    if (owner_) {
      copy = src->CloneNode(false, owner_);
    } else {
      const DOMAccess::TCopyInto into(pages_);
      copy = src->CloneNode(false, nullptr);
    }
    // A class of the caller's may give no copy, or one elsewhere, which
    // would make the copy a tree of two documents.
    if (!copy)
      throw EDOMNotSupported(std::string("CloneNode not implemented for ") + src->ClassName());
    if (DOMAccess::PagesOf(copy.get()) != pages_) throw EDOMWrongDocument("CloneNode");
    return copy;
  }
  // A processing instruction or entity reference of a replacement: its name
  // and value.
  std::unique_ptr<TDOMNode> BareReplacementNode(const TDOMNode* src) {
    std::unique_ptr<TDOMNode> copy;
    if (src->NodeType() == PROCESSING_INSTRUCTION_NODE)
      copy = DOMAccess::NewNodeIn<TDOMProcessingInstruction>(pages_);
    else
      copy = DOMAccess::NewNodeIn<TDOMEntityReference>(pages_);
    DOMAccess::SetName(copy.get(), src->NodeName());
    DOMAccess::Value(copy.get()) = DOMAccess::Value(src);
    return copy;
  }
  static void CheckHasList(const TDOMNode* src, const TDOMNode* copy) {
    if ((DOMAccess::RawFirstChild(src) || DOMAccess::HasLazyValue(src)) &&
        dynamic_cast<const TDOMNode_WithChildren*>(copy) == nullptr)
      throw EDOMNotSupported(std::string("CloneNode not implemented for ") + src->ClassName());
  }
  void CopyNode(const Task& task) {
    const TDOMNode* src = task.src;
    if (const TDOMNode* next = src->NextSibling())
      tasks_.push_back({next, task.dst, Task::kNode, 0, task.top});
    const bool in_replacement = !task.top && task.dst->IsReadOnly();
    std::unique_ptr<TDOMNode> node = Bare(src, in_replacement);
    TDOMNode* made = node.get();
    if (task.top) {
      task.dst->AppendChild(std::move(node));  // the caller's node may be any node
    } else {
      if (in_replacement) DOMAccess::MarkReadOnly(made);
      DOMAccess::LinkLast(static_cast<TDOMNode_WithChildren*>(task.dst), node.release());
    }
    CheckHasList(src, made);
    QueueChildren(src, made);
    if (CopiedBare(src)) QueueAttributes(src, made);  // other classes copied their own
  }
  void CopyAttribute(const Task& task) {
    const TDOMNamedNodeMap* from = DOMAccess::MapIfAny(static_cast<const TDOMElement*>(task.src));
    if (task.index + 1 < from->Length())
      tasks_.push_back({task.src, task.dst, Task::kAttribute, task.index + 1, false});
    const TDOMNode* item = from->Item(task.index);
    const bool in_replacement = task.dst->IsReadOnly();
    std::unique_ptr<TDOMNode> copy = Bare(item, in_replacement);
    CheckHasList(item, copy.get());
    TDOMNode* made = copy.get();
    if (in_replacement) DOMAccess::MarkReadOnly(made);
    DOMAccess::AppendItem(DOMAccess::MapIfAny(static_cast<TDOMElement*>(task.dst)),
                          std::move(copy));
    QueueChildren(item, made);
    if (CopiedBare(item)) QueueAttributes(item, made);
  }

  TPageAllocator* pages_;
  // Their document; nullptr when gone or for none, where a part that copies
  // itself is told the pages (TCopyInto).
  TDOMDocument* owner_;
  std::vector<Task> tasks_;
  // The namespace last copied and its copy.
  static constexpr std::size_t kCopiedNamespaces = 8;
  std::vector<std::pair<DOMString, DOMString>> uris_;
};

}  // namespace

void TDOMNode_WithChildren::CloneChildren(TDOMNode* copy, TDOMDocument* new_owner) const {
  CloneWork work(DOMAccess::CopyPages(this, new_owner));
  work.QueueChildren(this, copy, /*top=*/true);
  work.Run();
}

std::unique_ptr<TDOMNode> TDOMEntityReference::CloneNode(bool deep, TDOMDocument* new_owner) const {
  // Only a reference with its entity's replacement (read-only) has a copy.
  if (!read_only_) return TDOMNode::CloneNode(deep, new_owner);
  TPageAllocator* pages = DOMAccess::CopyPages(this, new_owner);
  CloneWork work(pages);
  auto copy = DOMAccess::NewNodeIn<TDOMEntityReference>(pages);
  DOMAccess::SetName(copy.get(), node_name_);
  copy->read_only_ = true;  // and so are the copies of its children
  if (deep) work.QueueChildren(this, copy.get());
  work.Run();
  return copy;
}

void DOMAccess::CopyReplacement(const TDOMNode* from, TDOMNode_WithChildren* to) {
  to->read_only_ = true;  // and so are the copies that go into it
  CloneWork work(to->pages_);
  work.QueueChildren(from, to);
  work.Run();
}

void DOMAccess::MarkReadOnly(TDOMNode* node) noexcept {
  node->read_only_ = true;  // an element's map asks it (TDOMNamedNodeMap::IsReadOnly)
}

void DOMAccess::MarkSubtreeReadOnly(TDOMNode* root) {
  // The roots still to do after this one: the nodes the maps met on the way
  // hold, each the root of its own small tree (an attribute's value nodes).
  std::vector<TDOMNode*> more;
  auto queue_items = [&more](TDOMNamedNodeMap* map) {
    if (map == nullptr) return;
    map->read_only_ = true;
    if (map->Packed()) return;  // names and values only: nodes made later take the mark
    for (int i = 0; i < map->count_; ++i) more.push_back(static_cast<TDOMNode*>(map->items_[i]));
  };
  for (TDOMNode* top = root;;) {
    TDOMNode* node = top;
    while (node) {
      MarkReadOnly(node);
      if (node->node_type_ == ELEMENT_NODE) {
        queue_items(static_cast<TDOMElement*>(node)->Map());
      } else if (node->node_type_ == DOCUMENT_TYPE_NODE) {
        auto* doc_type = static_cast<TDOMDocumentType*>(node);
        queue_items(doc_type->entities_.get());
        queue_items(doc_type->notations_.get());
      }
      if (TDOMNode* first = RawFirstChild(node)) {
        node = first;
        continue;
      }
      while (node != top && node->next_ == nullptr) node = node->parent_;
      node = node == top ? nullptr : node->next_;
    }
    if (more.empty()) return;
    top = more.back();
    more.pop_back();
  }
}

std::unique_ptr<TDOMNamedNodeMap> DOMAccess::NewHeldMap(TDOMNode* holder) {
  auto map = std::make_unique<TDOMNamedNodeMap>(nullptr);
  // For the holder's pages, gone or not, as the nodes that go into it.
  map->pages_ = holder->pages_;
  if (map->pages_) {
    map->pages_->Pin();
    map->pins_pages_ = true;
  }
  map->holder_ = holder;
  return map;
}

TDOMNamedNodeMap* DOMAccess::EntitiesOf(TDOMDocumentType* doc_type) {
  if (!doc_type->entities_) doc_type->entities_ = NewHeldMap(doc_type);
  return doc_type->entities_.get();
}

TDOMNamedNodeMap* DOMAccess::NotationsOf(TDOMDocumentType* doc_type) {
  if (!doc_type->notations_) doc_type->notations_ = NewHeldMap(doc_type);
  return doc_type->notations_.get();
}

// ---------------------------------------------------------- named node maps

struct TDOMNamedNodeMap::NameIndex {
  // The first index of each name. Keys view the names of the nodes held.
  std::unordered_map<std::string_view, int, TKeyedStringHash> first;
};

namespace {
constexpr int kIndexFrom = 16;  // maps this long are searched through a name index
}  // namespace

TDOMNamedNodeMap::TDOMNamedNodeMap(TDOMDocument* owner_document)
    : pages_(owner_document ? DOMAccess::PagesOf(owner_document) : nullptr) {
  // Made with new, not in the pages: a pin holds them, as for nodes.
  if (pages_) {
    pages_->Pin();
    pins_pages_ = true;
  }
}

TPackedAttributes* TPackedAttributes::Allocate(TPageAllocator* pages, int count, bool owner_map,
                                               bool with_namespaces, bool with_details) {
  if (count < 0 || count > (1 << 28)) throw std::bad_alloc();
  const std::size_t item_bytes = sizeof(TPackedAttribute) +
                                 (with_namespaces ? sizeof(DOMString) : 0) +
                                 (with_details ? sizeof(DOMString) : 0);
  const std::size_t bytes =
      sizeof(TPackedAttributes) + item_bytes * static_cast<std::size_t>(count);
  void* mem;
  const bool in_pages = pages && bytes <= TPageAllocator::kMaxSmall;
  if (in_pages) {
    mem = pages->Allocate(bytes);
  } else {
    mem = std::malloc(bytes);
    if (!mem) throw std::bad_alloc();
  }
  auto* block = static_cast<TPackedAttributes*>(mem);
  block->count = count;
  block->in_pages = in_pages;
  block->owner_map = owner_map;
  block->strings_in_pages = false;
  block->has_namespaces = with_namespaces;
  block->has_details = with_details;
  block->specified = false;
  return block;
}

void TPackedAttributes::RemoveItem(int index) noexcept {
  TPackedAttribute* items = Items();
  DOMString* namespaces = Namespaces();
  DOMString* details = Details();
  const int old_count = count;
  for (int i = index; i + 1 < old_count; ++i) items[i] = std::move(items[i + 1]);
  items[old_count - 1].~TPackedAttribute();
  --count;
  // The namespaces and details follow the items, so they start earlier now:
  // each moves down into room already left (the last item's, or one of
  // those moved before), the namespaces first.
  auto move_down = [this, index](DOMString* from_array, DOMString* to) {
    from_array[index].~DOMString();
    for (int i = 0, from = 0; i < count; ++i, ++from) {
      if (from == index) ++from;
      DOMString moved = std::move(from_array[from]);
      from_array[from].~DOMString();
      new (&to[i]) DOMString(std::move(moved));
    }
  };
  if (namespaces) move_down(namespaces, Namespaces());
  if (details) move_down(details, Details());
}

void TPackedAttributes::Destroy(TPackedAttributes* block) noexcept {
  TPackedAttribute* items = block->Items();
  for (int i = 0; i < block->count; ++i) items[i].~TPackedAttribute();
  if (DOMString* namespaces = block->Namespaces())
    for (int i = 0; i < block->count; ++i) namespaces[i].~DOMString();
  if (DOMString* details = block->Details())
    for (int i = 0; i < block->count; ++i) details[i].~DOMString();
  if (block->in_pages)
    TPageAllocator::Free(block);
  else
    std::free(block);
}

TDOMNamedNodeMap::~TDOMNamedNodeMap() {
  delete index_;
  if (TPackedAttributes* packed = Packed()) {
    TPackedAttributes::Destroy(packed);
  } else {
    for (int i = 0; i < count_; ++i) ChildLinks::Destroy(static_cast<TDOMNode*>(items_[i]));
    if (block_)
      TPackedAttributes::Destroy(reinterpret_cast<TPackedAttributes*>(block_ & ~kKeptBlock));
  }
  if (pins_pages_) pages_->Unpin();
}

std::string_view TDOMNamedNodeMap::NameAt(int index) const noexcept {
  const TPackedAttributes* packed = Packed();
  return packed ? packed->Items()[index].name.view()
                : static_cast<TDOMNode*>(items_[index])->NodeName().view();
}

void TDOMNamedNodeMap::Unpack() const {
  auto* self = const_cast<TDOMNamedNodeMap*>(this);
  TPackedAttributes* packed = Packed();
  // The attributes of an element with a namespace have one each: kept in
  // the block, or told by their names.
  const bool placed = holder_ && holder_->HasNamespace();
  const int count = count_;
  // The list's room first, then every node, before the map changes: running
  // out of memory leaves it packed.
  self->count_ = 0;  // the list itself is empty while the map is packed
  int made = 0;
  try {
    if (pages_)
      self->TList::ReserveIn(*pages_, count);
    else
      self->TList::Reserve(count);
    for (; made < count; ++made) {
      auto attr = DOMAccess::NewNodeIn<TDOMAttr>(pages_);
      // (The block's namespaces are strings of the map's own document.)
      if (placed)
        DOMAccess::ShareNamespace(attr.get(), DOMAccess::PackedNamespaceAt(*packed, made));
      self->items_[made] = attr.release();
    }
  } catch (...) {
    for (int i = 0; i < made; ++i) delete static_cast<TDOMAttr*>(self->items_[i]);
    self->count_ = count;
    throw;
  }
  // The names and values move from the block into the nodes. A block in the
  // pages that holds page strings only stays there, its strings shared with
  // the nodes, so that views of them (AttributeItems()) stay valid: a short
  // string is held in the block's item itself. The pages go with the document.
  TPackedAttribute* items = packed->Items();
  const bool keep = packed->in_pages && packed->strings_in_pages;
  const DOMString* details = packed->Details();
  if (details) {
    // Values that stand in the document with entity references get their
    // children first: the one step here that needs memory.
    int built = 0;
    try {
      for (; built < count; ++built) {
        if (details[built].empty()) continue;
        auto* attr = static_cast<TDOMAttr*>(self->items_[built]);
        DOMAccess::BuildAttributeChildren(attr, items[built].value, details[built].view());
      }
    } catch (...) {
      for (int i = 0; i < count; ++i) delete static_cast<TDOMAttr*>(self->items_[i]);
      self->count_ = count;
      throw;
    }
  }
  self->block_ = 0;
  for (int i = 0; i < count; ++i) {
    auto* attr = static_cast<TDOMAttr*>(self->items_[i]);
    const bool built = details && !details[i].empty();
    if (keep) {
      attr->node_name_ = DOMString::ShareInDocument(items[i].name);
      if (!items[i].value.empty() && !built)
        DOMAccess::SetLazyValue(attr, DOMString::ShareInDocument(items[i].value));
    } else {
      attr->node_name_ = std::move(items[i].name);
      if (!items[i].value.empty() && !built)
        DOMAccess::SetLazyValue(attr, std::move(items[i].value));
    }
    const bool defaulted = built && DOMAccess::IsDefaulted(details[i]);
    attr->specified_ = packed->specified && !defaulted;
    attr->defaulted_ = defaulted;
    if (packed->owner_map) attr->owner_map_ = self;
    // Held, as Hold() does; the holder knows it holds items already (InstallPacked).
    attr->held_by_map_ = true;
    attr->parent_ = holder_;
    attr->loose_ = false;  // placed: counted for all of them below
  }
  if (pages_) pages_->AddPlaced(count);
  self->count_ = count;
  self->NoteList();
  if (holder_ && holder_->read_only_) {
    // A read-only element's attributes are read-only, as Hold() marks them.
    for (int i = 0; i < count; ++i) static_cast<TDOMNode*>(self->items_[i])->read_only_ = true;
  }
  if (keep)
    self->block_ = reinterpret_cast<std::uintptr_t>(packed) | kKeptBlock;
  else
    TPackedAttributes::Destroy(packed);
  // (Values built from details have children, which the release must count.)
  self->untouched_nodes_ = keep && !details;
  self->Unindex();  // its keys viewed the packed names
}

void TDOMNamedNodeMap::Unindex() noexcept {
  delete index_;
  index_ = nullptr;
}

void TDOMNamedNodeMap::Indexed(TDOMNode* node, int index) {
  if (!index_) return;
  try {
    index_->first.emplace(node->NodeName().view(), index);  // an earlier equal name stays first
  } catch (...) {
    Unindex();  // rebuilt on the next search
  }
}

int TDOMNamedNodeMap::IndexOf(std::string_view name) const {
  if (count_ >= kIndexFrom) {
    if (!index_) {
      try {
        auto index = std::make_unique<NameIndex>();
        index->first.reserve(static_cast<std::size_t>(count_) * 2);
        for (int i = 0; i < count_; ++i) index->first.emplace(NameAt(i), i);
        index_ = index.release();
        if (pages_ && !pins_pages_) pages_->NoteOutside();  // on the heap, for the map to free
      } catch (const std::bad_alloc&) {
        // Out of memory for the index: search the list.
      }
    }
    if (index_) {
      auto found = index_->first.find(name);
      return found == index_->first.end() ? -1 : found->second;
    }
  }
  for (int i = 0; i < count_; ++i) {
    if (NameAt(i) == name) return i;
  }
  return -1;
}

const TDOMNode* TDOMNamedNodeMap::GetNamedItem(std::string_view name) const {
  if (Packed()) Unpack();
  const int i = IndexOf(name);
  return i < 0 ? nullptr : Item(i);
}

// The map owns what it holds, so a node in a child list, a document, or a node
// another map holds can never be put in.
void TDOMNamedNodeMap::Hold(TDOMNode* node) {
  untouched_nodes_ = false;
  // A node of other pages (Append and SetItem make no check of the
  // document) is held where its own document's tree does not reach: that
  // document can no longer give its pages back without a walk.
  if (node->pages_ && node->pages_ != pages_) node->pages_->NoteOutside();
  node->Place();
  node->held_by_map_ = true;
  node->parent_ = holder_;
  if (holder_) {
    holder_->holds_map_items_ = true;
    // A read-only element's attributes are read-only (a lazy value's text
    // takes the mark when it is made).
    if (holder_->read_only_) node->read_only_ = true;
  }
}

namespace {
// A node a map gives back holds no link to the map's holder any more.
void Unhold(TDOMNode* node) noexcept {
  DOMAccess::ClearHeld(node);
}
}  // namespace

void TDOMNamedNodeMap::CheckNoCycle(const TDOMNode* node, const char* context) const {
  if (holder_ && ChildLinks::IsAncestorOrSelf(node, holder_)) throw EDOMHierarchyRequest(context);
}

namespace {
void CheckHoldable(const TDOMNode* node, const char* context) {
  if (node == nullptr || node->ParentNode() != nullptr || node->NodeType() == DOCUMENT_NODE)
    throw EDOMHierarchyRequest(context);
}
}  // namespace

std::unique_ptr<TDOMNode> TDOMNamedNodeMap::SetNamedItem(std::unique_ptr<TDOMNode>&& node) {
  if (IsReadOnly()) throw EDOMNoModificationAllowed("NamedNodeMap.SetNamedItem");
  if (Packed()) Unpack();
  if (pages_) pages_->NoteOutside();  // the caller's node may hold anything
  TDOMNode* n = node.get();
  if (n == nullptr) throw EDOMHierarchyRequest("NamedNodeMap.SetNamedItem");
  if (n->pages_ != pages_) throw EDOMWrongDocument("NamedNodeMap.SetNamedItem");
  const bool is_attr = n->NodeType() == ATTRIBUTE_NODE;
  // An attribute is refused once any map holds or held it; other nodes while one holds them.
  if (n->held_by_map_ || (is_attr && static_cast<TDOMAttr*>(n)->owner_map_ != nullptr))
    throw EDOMInUseAttribute("NamedNodeMap.SetNamedItem");
  CheckHoldable(n, "NamedNodeMap.SetNamedItem");
  CheckNoCycle(n, "NamedNodeMap.SetNamedItem");
  const int index = IndexOf(n->NodeName());
  if (index < 0) TList::Reserve(count_ + 1);  // the append below cannot fail then
  if (is_attr) static_cast<TDOMAttr*>(n)->owner_map_ = this;
  Hold(n);
  node.release();
  if (index >= 0) {
    TDOMNode* old = static_cast<TDOMNode*>(items_[index]);
    // The index viewed the old node's name; the new node's equal name takes over.
    if (index_) {
      index_->first.erase(old->NodeName().view());
      Indexed(n, index);
    }
    items_[index] = n;
    Unhold(old);
    return std::unique_ptr<TDOMNode>(old);
  }
  Add(n);
  Indexed(n, count_ - 1);
  return nullptr;
}

std::unique_ptr<TDOMNode> TDOMNamedNodeMap::SetItem(int index, std::unique_ptr<TDOMNode>&& node) {
  if (IsReadOnly()) throw EDOMNoModificationAllowed("NamedNodeMap.SetItem");
  TDOMNode* old = Item(index);        // bounds; makes packed attributes into nodes
  if (pages_) pages_->NoteOutside();  // the caller's node may hold anything
  TDOMNode* n = node.get();
  CheckHoldable(n, "NamedNodeMap.SetItem");
  if (n->held_by_map_) throw EDOMInUseAttribute("NamedNodeMap.SetItem");
  CheckNoCycle(n, "NamedNodeMap.SetItem");
  Hold(n);
  node.release();
  Unindex();
  items_[index] = n;
  Unhold(old);
  return std::unique_ptr<TDOMNode>(old);
}

int TDOMNamedNodeMap::Append(std::unique_ptr<TDOMNode>&& node) {
  if (IsReadOnly()) throw EDOMNoModificationAllowed("NamedNodeMap.Append");
  if (pages_) pages_->NoteOutside();  // the caller's node may hold anything
  return AppendHeld(std::move(node));
}

int TDOMNamedNodeMap::AppendHeld(std::unique_ptr<TDOMNode>&& node) {
  if (Packed()) Unpack();
  TDOMNode* n = node.get();
  CheckHoldable(n, "NamedNodeMap.Append");
  if (n->held_by_map_) throw EDOMInUseAttribute("NamedNodeMap.Append");
  CheckNoCycle(n, "NamedNodeMap.Append");
  const int index = Add(n);
  NoteList();
  Hold(n);
  node.release();
  Indexed(n, index);
  return index;
}

void DOMAccess::AppendAttribute(TDOMElement* element, std::unique_ptr<TDOMAttr>&& attr) {
  TDOMNamedNodeMap* map = element->Attributes();
  if (map->Packed()) map->Unpack();
  const int index = map->Add(attr.get());
  map->NoteList();
  map->Hold(attr.get());
  map->Indexed(attr.release(), index);
}

void DOMAccess::InstallPacked(TDOMElement* element, TPackedAttributes* block) noexcept {
  element->holds_map_items_ = true;
  if (element->attributes_ == 0) {
    element->attributes_ = reinterpret_cast<std::uintptr_t>(block) | TDOMElement::kPackedTag;
    return;
  }
  // An empty map made before: it takes the items, still packed.
  TDOMNamedNodeMap* map = element->Map();
  map->SetPacked(block);
  map->count_ = block->count;
}

void TDOMNamedNodeMap::SetPacked(TPackedAttributes* block) noexcept {
  if (block_ & kKeptBlock)
    TPackedAttributes::Destroy(reinterpret_cast<TPackedAttributes*>(block_ & ~kKeptBlock));
  block_ = reinterpret_cast<std::uintptr_t>(block);
}

void DOMAccess::TakePacked(TDOMElement* element, PackedAttr* from, int count, DOMString* namespaces,
                           DOMString* details, bool specified) {
  if (count <= 0 || !HasNoAttributes(element)) return;
  TPackedAttributes* block = TPackedAttributes::Allocate(element->pages_, count, true,
                                                         namespaces != nullptr, details != nullptr);
  block->specified = specified;
  TPackedAttribute* items = block->Items();
  bool strings_in_pages = true;
  for (int i = 0; i < count; ++i) {
    new (&items[i]) TPackedAttribute{std::move(from[i].name), std::move(from[i].value)};
    strings_in_pages = strings_in_pages && !items[i].name.OnHeap() && !items[i].value.OnHeap();
  }
  if (namespaces) {
    DOMString* to = block->Namespaces();
    for (int i = 0; i < count; ++i) {
      new (&to[i]) DOMString(std::move(namespaces[i]));
      strings_in_pages = strings_in_pages && !to[i].OnHeap();
    }
  }
  if (details) {
    DOMString* to = block->Details();
    for (int i = 0; i < count; ++i) {
      new (&to[i]) DOMString(std::move(details[i]));
      strings_in_pages = strings_in_pages && !to[i].OnHeap();
    }
  }
  block->strings_in_pages = strings_in_pages;
  if (!strings_in_pages || !block->in_pages) element->NoteOutside();
  InstallPacked(element, block);
}

void DOMAccess::CopyPacked(TDOMElement* element, const TPackedAttributes& from,
                           DOMString* namespaces) {
  if (from.count <= 0 || !HasNoAttributes(element)) return;
  element->NoteOutside();  // the copies of the strings are on the heap
  TPackedAttributes* block = TPackedAttributes::Allocate(element->pages_, from.count, false,
                                                         namespaces != nullptr, from.has_details);
  block->specified = from.specified;
  // Moving the namespaces in cannot fail; the details start empty.
  if (DOMString* to = block->Namespaces())
    for (int i = 0; i < from.count; ++i) new (&to[i]) DOMString(std::move(namespaces[i]));
  if (DOMString* to = block->Details())
    for (int i = 0; i < from.count; ++i) new (&to[i]) DOMString();
  TPackedAttribute* items = block->Items();
  const TPackedAttribute* source = from.Items();
  // Copying a DOMString cannot fail for lack of memory halfway through here:
  // a copy of one in pages takes new storage, so count what was made.
  int made = 0;
  try {
    for (; made < from.count; ++made)
      new (&items[made]) TPackedAttribute{DOMString(source[made].name.view()),
                                          DOMString(source[made].value.view())};
    if (const DOMString* from_details = from.Details()) {
      DOMString* to = block->Details();
      for (int i = 0; i < from.count; ++i) to[i] = DOMString(from_details[i].view());
    }
  } catch (...) {
    // The namespaces and details are placed after all the items, not the made ones.
    if (DOMString* to = block->Details()) {
      for (int i = 0; i < from.count; ++i) to[i].~DOMString();
      block->has_details = false;
    }
    if (DOMString* to = block->Namespaces()) {
      for (int i = 0; i < from.count; ++i) to[i].~DOMString();
      block->has_namespaces = false;
    }
    block->count = made;
    TPackedAttributes::Destroy(block);
    throw;
  }
  InstallPacked(element, block);
}

namespace {
// A string for a node of pages (of none: on the heap).
DOMString PageString(TPageAllocator* pages, std::string_view s) {
  return pages ? DOMString::FromPages(*pages, s.data(), s.size()) : DOMString(s);
}
}  // namespace

void DOMAccess::BuildAttributeChildren(TDOMAttr* attr, const DOMString& value,
                                       std::string_view details) {
  TPageAllocator* pages = attr->pages_;
  const std::string_view text = value.view();
  // The nodes the items make, appended as they come: to the attribute, or
  // to the innermost reference open; a reference's subtree is read-only.
  std::vector<TDOMNode_WithChildren*> open{attr};
  std::size_t pos = 0;
  auto add = [&](std::unique_ptr<TDOMNode> node) {
    TDOMNode* n = node.release();
    LinkLast(open.back(), n);
    return n;
  };
  try {
    for (std::size_t i = 0; i < details.size();) {
      const char kind = details[i++];
      if (kind == 'D') continue;
      if (kind == 'E') {
        TDOMNode_WithChildren* done = open.back();
        open.pop_back();
        if (open.size() == 1) MarkSubtreeReadOnly(done);
        continue;
      }
      const std::size_t n = DetailCount(details, i);
      if (kind == 'T') {
        auto node = NewNodeIn<TDOMText>(pages);
        node->node_value_ = PageString(pages, text.substr(pos, n));
        pos += n;
        add(std::move(node));
        continue;
      }
      auto reference = NewNodeIn<TDOMEntityReference>(pages);
      reference->node_name_ = PageString(pages, details.substr(i, n));
      i += n;
      TDOMEntityReference* made = reference.get();
      add(std::move(reference));
      if (kind == 'R')
        open.push_back(made);
      else
        pos += n + 2;
    }
  } catch (...) {
    // Nothing half made stays: the attribute goes back to no children.
    while (TDOMNode* child = attr->first_child_) {
      UnlinkChild(child);
      ChildLinks::Destroy(child);
    }
    throw;
  }
}

TDOMNamedNodeMap* DOMAccess::MakeMap(TDOMElement* element, int count) {
  TPageAllocator* pages = element->pages_;
  TDOMNamedNodeMap* map = element->Map();
  if (!map) {
    TPackedAttributes* packed = element->Packed();
    std::unique_ptr<TDOMNamedNodeMap> made;
    if (pages) {
      made.reset(new (*pages) TDOMNamedNodeMap(nullptr));
      made->pages_ = pages;  // lives in them: no pin
      if (!packed) made->ReserveIn(*pages, count);
    } else {
      made.reset(new TDOMNamedNodeMap(nullptr));
    }
    made->holder_ = element;
    if (packed) {
      // The waiting names and values become the map's, still packed.
      made->SetPacked(packed);
      made->count_ = packed->count;
    }
    map = made.release();
    element->attributes_ = reinterpret_cast<std::uintptr_t>(map);
  }
  if (!map->Packed()) {
    map->Reserve(count);
    map->NoteList();
  }
  return map;
}

// ---------------------------------------------------------- character data

void TDOMCharacterData::InsertData(int offset, const DOMString& text) {
  CheckWritable("CharacterData.InsertData");
  NoteOutside();
  if (offset < 0 || offset > Length()) throw EDOMIndexSize("CharacterData.InsertData");
  node_value_.insert(static_cast<std::size_t>(offset), text);
}

TDOMText::TDOMText(TDOMDocument* owner) : TDOMCharacterData(owner) {
  node_type_ = TEXT_NODE;
  node_name_ = DOMString::ShareInDocument(TextName());
}

std::unique_ptr<TDOMNode> TDOMText::CloneNode(bool, TDOMDocument* new_owner) const {
  auto copy = DOMAccess::NewNodeIn<TDOMText>(DOMAccess::CopyPages(this, new_owner));
  copy->node_value_ = node_value_;
  return copy;
}

TDOMCDATASection::TDOMCDATASection(TDOMDocument* owner) : TDOMText(owner) {
  node_type_ = CDATA_SECTION_NODE;
  node_name_ = DOMString::ShareInDocument(CDATAName());
}

std::unique_ptr<TDOMNode> TDOMCDATASection::CloneNode(bool, TDOMDocument* new_owner) const {
  auto copy = DOMAccess::NewNodeIn<TDOMCDATASection>(DOMAccess::CopyPages(this, new_owner));
  DOMAccess::Value(copy.get()) = node_value_;
  return copy;
}

TDOMComment::TDOMComment(TDOMDocument* owner) : TDOMCharacterData(owner) {
  node_type_ = COMMENT_NODE;
  node_name_ = DOMString::ShareInDocument(CommentName());
}

std::unique_ptr<TDOMNode> TDOMComment::CloneNode(bool, TDOMDocument* new_owner) const {
  auto copy = DOMAccess::NewNodeIn<TDOMComment>(DOMAccess::CopyPages(this, new_owner));
  copy->node_value_ = node_value_;
  return copy;
}

// ------------------------------------------------- elements and attributes

TDOMAttr::TDOMAttr(TDOMDocument* owner) : TDOMNode_WithChildren(owner) {
  node_type_ = ATTRIBUTE_NODE;
}

void TDOMAttr::Materialize() const {
  auto* self = const_cast<TDOMAttr*>(this);
  DOMAccess::TouchAttribute(self);  // its text may be changed from now on
  auto text = DOMAccess::NewNodeIn<TDOMText>(DOMAccess::PagesOf(this));
  if (read_only_) DOMAccess::MarkReadOnly(text.get());
  DOMAccess::Value(text.get()) = std::move(self->node_value_);
  self->node_value_.clear();
  self->lazy_value_ = false;
  DOMAccess::LinkLast(self, text.release());
}

const TDOMNode* TDOMAttr::FirstChild() const {
  if (lazy_value_) Materialize();
  return TDOMNode_WithChildren::FirstChild();
}

const TDOMNode* TDOMAttr::LastChild() const {
  if (lazy_value_) Materialize();
  return TDOMNode_WithChildren::LastChild();
}

void TDOMAttr::RemoveChild(TDOMNode* old_child) {
  CheckWritable("NodeWC.RemoveChild");  // before the lazy value becomes a node
  if (lazy_value_) Materialize();
  TDOMNode_WithChildren::RemoveChild(old_child);
}

TDOMNode* TDOMAttr::DoAppendChild(TDOMNode* new_child, bool adopt) {
  CheckWritable("NodeWC.AppendChild");  // before the lazy value becomes a node
  if (lazy_value_) Materialize();
  return TDOMNode_WithChildren::DoAppendChild(new_child, adopt);
}

TDOMNode* TDOMAttr::DoInsertBefore(TDOMNode* new_child, TDOMNode* ref_child, bool adopt) {
  CheckWritable("NodeWC.InsertBefore");  // before the lazy value becomes a node
  if (lazy_value_) Materialize();
  return TDOMNode_WithChildren::DoInsertBefore(new_child, ref_child, adopt);
}

TDOMNode* TDOMAttr::DoReplaceChild(TDOMNode* new_child, TDOMNode* old_child, bool adopt) {
  CheckWritable("NodeWC.ReplaceChild");  // before the lazy value becomes a node
  if (lazy_value_) Materialize();
  return TDOMNode_WithChildren::DoReplaceChild(new_child, old_child, adopt);
}

DOMString TDOMAttr::NodeValue() const {
  if (lazy_value_) return node_value_;
  const TDOMNode* first = TDOMNode_WithChildren::FirstChild();
  if (first == nullptr) return DOMString();
  if (first->NextSibling() == nullptr && first->NodeType() != ENTITY_REFERENCE_NODE)
    return first->NodeValue();
  DOMString value;
  for (const TDOMNode* child = first; child; child = child->NextSibling()) {
    if (child->NodeType() == ENTITY_REFERENCE_NODE &&
        (child->HasChildNodes() || child->IsReadOnly())) {
      // The replacement the reference was given (the reader's may be empty).
      value += child->TextContent();
    } else if (child->NodeType() == ENTITY_REFERENCE_NODE) {
      value += '&';
      value += child->NodeName();
      value += ';';
    } else {
      value += child->NodeValue();
    }
  }
  return value;
}

void TDOMAttr::SetNodeValue(const DOMString& value) {
  CheckWritable("Attr.SetNodeValue");
  NoteOutside();
  // Copied first: value may be the data of a child destroyed below, and
  // running out of memory must leave the attribute as it was.
  DOMString copy(value);
  DOMAccess::TouchAttribute(this);
  // The new value takes the place of every child (texts and entity
  // references alike) as one text, made into a node when first asked for.
  if (!lazy_value_) {
    while (TDOMNode* child = TDOMNode_WithChildren::FirstChild()) {
      ChildLinks::Unlink(child);
      ChildLinks::Destroy(child);
    }
    DOMAccess::NoteChildListChange(this);  // a new child appears
  }
  node_value_ = std::move(copy);
  lazy_value_ = true;
  specified_ = true;
}

std::unique_ptr<TDOMNode> TDOMAttr::CloneNode(bool deep, TDOMDocument* new_owner) const {
  CloneWork work(DOMAccess::CopyPages(this, new_owner));
  auto copy = work.BareAttr(this);
  if (deep) work.QueueChildren(this, copy.get());
  work.Run();
  return copy;
}

TDOMElement::~TDOMElement() {
  // The map destroys the attributes it holds.
  if (TPackedAttributes* packed = Packed())
    TPackedAttributes::Destroy(packed);
  else
    delete Map();
}

const TDOMNamedNodeMap* TDOMElement::Attributes() const {
  // Made on first use: most elements of a large document are never asked.
  TDOMNamedNodeMap* map = Map();
  return map ? map : DOMAccess::MakeMap(const_cast<TDOMElement*>(this), 0);
}

DOMString TDOMElement::GetAttribute(std::string_view name) const {
  if (attributes_ == 0) return DOMString();
  const TPackedAttributes* packed = Packed();
  if (packed && packed->count < kIndexFrom) {
    // A few names and values: searched in place, no map made.
    const TPackedAttribute* items = packed->Items();
    for (int i = 0; i < packed->count; ++i)
      if (items[i].name == name) return DOMString(items[i].value);
    return DOMString();
  }
  const TDOMNamedNodeMap* map = Attributes();
  if (const TPackedAttributes* in_map = DOMAccess::PackedIfAny(this)) {
    const int i = DOMAccess::IndexOfName(map, name);  // through the map's name index
    return i < 0 ? DOMString() : DOMString(in_map->Items()[i].value);
  }
  const TDOMNode* attr = map->GetNamedItem(name);
  return attr ? attr->NodeValue() : DOMString();
}

void TDOMElement::SetAttribute(const DOMString& name, const DOMString& value) {
  CheckWritable("Element.SetAttribute");
  NoteOutside();
  if (TDOMNode* attr = Attributes()->GetNamedItem(name)) {
    attr->SetNodeValue(value);
    return;
  }
  auto attr = DOMAccess::NewNodeIn<TDOMAttr>(DOMAccess::PagesOf(this));
  DOMAccess::SetName(attr.get(), name);
  attr->SetNodeValue(value);
  DOMAccess::AppendAttribute(this, std::move(attr));
}

std::unique_ptr<TDOMNode> TDOMElement::CloneNode(bool deep, TDOMDocument* new_owner) const {
  CloneWork work(DOMAccess::CopyPages(this, new_owner));
  auto copy = work.BareElement(this);
  if (deep) work.QueueChildren(this, copy.get());
  work.QueueAttributes(this, copy.get());  // copied first, whatever deep says
  work.Run();
  return copy;
}

std::optional<TSourcePosition> TDOMNode::SourcePosition() const {
  // Only a node the reader marked asks its document, and only while the
  // document is there (OwnerDocument() is nullptr once it is gone).
  if (!has_source_position_) return std::nullopt;
  const TDOMDocument* document = OwnerDocument();
  if (!document) return std::nullopt;
  if (const TSourcePosition* position = document->FindSourcePosition(this)) return *position;
  return std::nullopt;
}

// ------------------------------------------------------- other node kinds

TDOMDocumentType::TDOMDocumentType(TDOMDocument* owner) : TDOMNode(owner) {
  node_type_ = DOCUMENT_TYPE_NODE;
}

TDOMDocumentType::~TDOMDocumentType() = default;

void TDOMDocumentType::SetPublicID(const DOMString& id) {
  CheckWritable("DocumentType.SetPublicID");
  public_id_ = id;
}
void TDOMDocumentType::SetSystemID(const DOMString& id) {
  CheckWritable("DocumentType.SetSystemID");
  system_id_ = id;
}
void TDOMDocumentType::SetInternalSubset(const DOMString& subset) {
  CheckWritable("DocumentType.SetInternalSubset");
  internal_subset_ = subset;
}

std::unique_ptr<TDOMNode> TDOMDocumentType::CloneNode(bool, TDOMDocument* new_owner) const {
  auto copy = DOMAccess::NewNodeIn<TDOMDocumentType>(DOMAccess::CopyPages(this, new_owner));
  copy->node_name_ = node_name_;
  copy->public_id_ = public_id_;
  copy->system_id_ = system_id_;
  copy->internal_subset_ = internal_subset_;
  return copy;
}

TDOMEntity::TDOMEntity(TDOMDocument* owner) : TDOMNode_WithChildren(owner) {
  node_type_ = ENTITY_NODE;
}

void TDOMEntity::SetPublicID(const DOMString& id) {
  CheckWritable("Entity.SetPublicID");
  public_id_ = id;
}
void TDOMEntity::SetSystemID(const DOMString& id) {
  CheckWritable("Entity.SetSystemID");
  system_id_ = id;
}
void TDOMEntity::SetNotationName(const DOMString& name) {
  CheckWritable("Entity.SetNotationName");
  notation_name_ = name;
}

TDOMNotation::TDOMNotation(TDOMDocument* owner) : TDOMNode(owner) {
  node_type_ = NOTATION_NODE;
}

void TDOMNotation::SetPublicID(const DOMString& id) {
  CheckWritable("Notation.SetPublicID");
  public_id_ = id;
}
void TDOMNotation::SetSystemID(const DOMString& id) {
  CheckWritable("Notation.SetSystemID");
  system_id_ = id;
}

TDOMEntityReference::TDOMEntityReference(TDOMDocument* owner) : TDOMNode_WithChildren(owner) {
  node_type_ = ENTITY_REFERENCE_NODE;
}

TDOMProcessingInstruction::TDOMProcessingInstruction(TDOMDocument* owner) : TDOMNode(owner) {
  node_type_ = PROCESSING_INSTRUCTION_NODE;
}

void SetDocTypeIdentifiers(TDOMDocument* document, const DOMString& name,
                           const DOMString& public_id, const DOMString& system_id) {
  if (document == nullptr || document->DocType() == nullptr) return;
  TDOMDocumentType* doc_type = document->DocType();
  if (doc_type->IsReadOnly() || (doc_type->entities_ && doc_type->entities_->IsReadOnly()))
    throw EDOMNoModificationAllowed("SetDocTypeIdentifiers");
  auto entity = document->CreateEntity("xhtml");
  entity->SetPublicID(public_id);
  entity->SetSystemID(system_id);
  auto map = std::make_unique<TDOMNamedNodeMap>(document);
  DOMAccess::SetHolder(map.get(), doc_type);
  map->Append(std::move(entity));
  doc_type->entities_ = std::move(map);
  if (doc_type->node_name_ != name) {
    doc_type->node_name_ = name;
    // A list of the parent's children by name may show it, or no longer.
    if (TDOMNode* parent = doc_type->ParentNode()) DOMAccess::NoteChildListChange(parent);
  }
}

// ---------------------------------------------------------------- documents

TDOMDocument::TDOMDocument() : TDOMNode_WithChildren(nullptr) {
  node_type_ = DOCUMENT_NODE;
  node_name_ = DocumentName();
  // The document's own pin on its pages is given back last, in ~TDOMNode.
  pages_ = TPageAllocator::MakeCounted(this);
  pages_->Pin();
  pins_pages_ = true;
}

TDOMDocument::~TDOMDocument() {
  // The tree goes first, while its nodes still see their document; from then
  // on the nodes that outlive it find no document, and what they allocate
  // comes from pages that go back as soon as they are empty. When the tree
  // is all there is in the pages, they go back whole, without a visit to
  // each node's destructor.
  // The document type owns more than its pages (its entity map): it goes
  // first, on its own.
  if (TDOMDocumentType* doc_type = doc_type_) {
    doc_type_ = nullptr;  // going as the document type, not into the tree
    ChildLinks::Unlink(doc_type);
    ChildLinks::Destroy(doc_type);
  }
  if (DOMAccess::ReleasableWithoutWalk(this) || DOMAccess::TreeReleasableAtOnce(this)) {
    ChildLinks::Forget(this);
    pages_->ReleaseAll();
  } else {
    ChildLinks::DestroyDescendants(this);
  }
  pages_->Abandon();
}

const TDOMElement* TDOMDocument::DocumentElement() const {
  for (const TDOMNode* child = FirstChild(); child; child = child->NextSibling()) {
    if (child->NodeType() == ELEMENT_NODE) return dynamic_cast<const TDOMElement*>(child);
  }
  return nullptr;
}

std::unique_ptr<TDOMElement> TDOMDocument::CreateElement(const DOMString& tag_name) {
  auto node = DOMAccess::NewNode<TDOMElement>(this);
  DOMAccess::SetName(node.get(), tag_name);
  return node;
}

std::unique_ptr<TDOMCDATASection> TDOMDocument::CreateCDATASection(const DOMString&) {
  throw EDOMNotSupported("DOMDocument.CreateCDATASection");
}

std::unique_ptr<TDOMProcessingInstruction> TDOMDocument::CreateProcessingInstruction(
    const DOMString&, const DOMString&) {
  throw EDOMNotSupported("DOMDocument.CreateProcessingInstruction");
}

std::unique_ptr<TDOMAttr> TDOMDocument::CreateAttribute(const DOMString& name) {
  auto node = DOMAccess::NewNode<TDOMAttr>(this);
  DOMAccess::SetName(node.get(), name);
  return node;
}

std::unique_ptr<TDOMEntityReference> TDOMDocument::CreateEntityReference(const DOMString&) {
  throw EDOMNotSupported("DOMDocument.CreateEntityReference");
}

std::unique_ptr<TDOMText> TDOMDocument::CreateTextNode(const DOMString& data) {
  auto node = DOMAccess::NewNode<TDOMText>(this);
  DOMAccess::Value(node.get()) = data;
  return node;
}

std::unique_ptr<TDOMComment> TDOMDocument::CreateComment(const DOMString& data) {
  auto node = DOMAccess::NewNode<TDOMComment>(this);
  DOMAccess::Value(node.get()) = data;
  return node;
}

std::unique_ptr<TDOMEntity> TDOMDocument::CreateEntity(const DOMString& name) {
  auto node = DOMAccess::NewNode<TDOMEntity>(this);
  DOMAccess::SetName(node.get(), name);
  return node;
}

std::unique_ptr<TDOMNotation> TDOMDocument::CreateNotation(const DOMString& name) {
  auto node = DOMAccess::NewNode<TDOMNotation>(this);
  DOMAccess::SetName(node.get(), name);
  return node;
}

std::unique_ptr<TDOMCDATASection> TXMLDocument::CreateCDATASection(const DOMString& data) {
  auto node = DOMAccess::NewNode<TDOMCDATASection>(this);
  DOMAccess::Value(node.get()) = data;
  return node;
}

std::unique_ptr<TDOMProcessingInstruction> TXMLDocument::CreateProcessingInstruction(
    const DOMString& target, const DOMString& data) {
  auto node = DOMAccess::NewNode<TDOMProcessingInstruction>(this);
  DOMAccess::SetName(node.get(), target);
  DOMAccess::Value(node.get()) = data;
  return node;
}

std::unique_ptr<TDOMEntityReference> TXMLDocument::CreateEntityReference(const DOMString& name) {
  auto node = DOMAccess::NewNode<TDOMEntityReference>(this);
  DOMAccess::SetName(node.get(), name);
  return node;
}

// ------------------------------------------------- releasing pages whole

namespace {

// Looks at each string of a block not known to hold page strings only.
bool EachStringInPages(const TPackedAttributes* packed) noexcept {
  const TPackedAttribute* items = packed->Items();
  for (int i = 0; i < packed->count; ++i)
    if (items[i].name.OnHeap() || items[i].value.OnHeap()) return false;
  if (const DOMString* namespaces = packed->Namespaces())
    for (int i = 0; i < packed->count; ++i)
      if (namespaces[i].OnHeap()) return false;
  return true;
}

// (Inline: the release asks it of every element with attributes.)
inline bool StringsInPages(const TPackedAttributes* packed) noexcept {
  return packed->in_pages && (packed->strings_in_pages || EachStringInPages(packed));
}

}  // namespace

// A node of the pages' own whose destructor would give back nothing but
// blocks of the pages: its strings are in them, it is of a class made only
// by DOMAccess::NewNodeIn (the node type tells the class), and what it holds
// (packed attributes, a map, attribute nodes) is in them too. Counts the
// nodes it saw into nodes.
struct DOMAccess::PagesOnly {
  TPageAllocator* pages;
  std::int64_t nodes = 0;

  bool Own(const TDOMNode* node) noexcept {
    if (node->pages_ != pages || node->pins_pages_) return false;
    ++nodes;
    return !node->node_name_.OnHeap() && !node->node_value_.OnHeap() &&
           !node->NamespaceURI().OnHeap();
  }
  bool Node(const TDOMNode* node) noexcept {
    if (!Own(node)) return false;
    switch (node->node_type_) {
      case ELEMENT_NODE:
        return Attributes(static_cast<const TDOMElement*>(node));
      case TEXT_NODE:
      case CDATA_SECTION_NODE:
      case COMMENT_NODE:
      case PROCESSING_INSTRUCTION_NODE:
      case ENTITY_REFERENCE_NODE:
        return true;
      default:  // document types and entities own more; attributes belong in maps
        return false;
    }
  }
  bool Attributes(const TDOMElement* element) noexcept {
    if (element->attributes_ == 0) return true;
    if (const TPackedAttributes* packed = element->Packed()) return StringsInPages(packed);
    const TDOMNamedNodeMap* map = element->Map();
    if (map->pages_ != pages || map->pins_pages_ || map->index_ || !map->ItemsInPages())
      return false;
    if (const TPackedAttributes* packed = map->Packed()) return StringsInPages(packed);
    if (map->untouched_nodes_) {
      // Made in the map's pages from page strings, without children or pins.
      nodes += map->count_;
      return true;
    }
    for (int i = 0; i < map->count_; ++i) {
      const auto* attr = static_cast<const TDOMNode*>(map->items_[i]);
      if (attr->node_type_ != ATTRIBUTE_NODE || !Own(attr)) return false;
      // The value: texts and references, a reference with its replacement's
      // texts and references below it.
      const TDOMNode* child = DOMAccess::RawFirstChild(attr);
      while (child) {
        if (!Own(child)) return false;
        if (child->node_type_ != TEXT_NODE && child->node_type_ != ENTITY_REFERENCE_NODE)
          return false;
        if (const TDOMNode* first = DOMAccess::RawFirstChild(child)) {
          child = first;
          continue;
        }
        while (child != attr && child->next_ == nullptr) child = child->parent_;
        child = child == attr ? nullptr : child->next_;
      }
    }
    return true;
  }
};

bool DOMAccess::ReleasableWithoutWalk(const TDOMDocument* document) noexcept {
  const TPageAllocator* pages = document->pages_;
  // No node or map made with new, no node of the pages outside the tree,
  // and nothing from outside the pages came in: the tree is all that lives
  // in them, as the reader and Item() made it.
  const bool releasable = pages->Pins() == 1 && pages->Loose() == 0 && !pages->MayHoldOutside();
#if XMLKIT_PAGES_POISON
  // The sanitizer builds (the tests, the fuzzers) check the counts and the
  // notes against the walk that finds out, for every document they free.
  if (releasable && !TreeReleasableAtOnce(document)) {
    std::fprintf(stderr,
                 "xmlkit: a document's pages were to go back whole, but the walk says no\n");
    std::abort();
  }
#endif
  return releasable;
}

bool DOMAccess::TreeReleasableAtOnce(const TDOMDocument* document) noexcept {
  TPageAllocator* pages = document->pages_;
  // A node or map made with new (a pin each) may keep blocks in the pages
  // (an element's map is made there), and it need not be in the tree; a
  // node of the pages may be held outside it.
  if (pages->Pins() != 1 || pages->Loose() != 0) return false;
  PagesOnly check{pages, 0};
  const TDOMNode* root = document;
  const TDOMNode* node = document->first_child_;
  while (node) {
    if (!check.Node(node)) return false;
    if (const TDOMNode* first = RawFirstChild(node)) {
      node = first;
      continue;
    }
    while (node != root && node->next_ == nullptr) node = node->parent_;
    node = node == root ? nullptr : node->next_;
  }
  // Every live node of the pages is in the tree: none is held elsewhere.
  return check.nodes == pages->Tally();
}

}  // namespace xmlkit

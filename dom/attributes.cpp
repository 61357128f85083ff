// The attribute operations beyond GetAttribute and SetAttribute: presence,
// removal, attribute nodes, the attribute range, typed copies of elements and
// attributes, and the map's RemoveNamedItem. The reader's packed attributes
// (names and values only) are read and removed in place wherever no node is
// asked for.
#include <cstring>
#include <string>
#include <typeinfo>

#include "dom/dom.h"
#include "dom/dom_internal.h"

namespace xmlkit {

namespace {

// Below this many packed attributes an element searches them in place, as
// GetAttribute does; from it on through the map's name index.
constexpr int kSearchInPlaceBelow = 16;

// The first match wins when names repeat, as in the map's name index, so both ways of searching
// agree. An empty block gives -1.
int FindPacked(const TPackedAttributes* packed, std::string_view name) noexcept {
  const TPackedAttribute* items = packed->Items();
  for (int i = 0; i < packed->count; ++i) {
    if (items[i].name == name) return i;
  }
  return -1;
}

// The value of a node a map holds, as GetAttribute reads it (NodeValue()),
// viewed in place when it is one text, else composed into scratch.
std::string_view ValueOf(const TDOMNode* node, DOMString& scratch) {
  // The view points into the node or into scratch, so it lasts until either changes. A lazy value
  // is read directly, without making its text node.
  if (node->NodeType() == ATTRIBUTE_NODE) {
    if (DOMAccess::HasLazyValue(node)) return DOMAccess::Value(node).view();
    const TDOMNode* first = DOMAccess::RawFirstChild(node);
    if (first == nullptr) return {};
    if (first->NextSibling() == nullptr &&
        (first->NodeType() == TEXT_NODE || first->NodeType() == CDATA_SECTION_NODE))
      return DOMAccess::Value(first).view();
  }
  // Several children, or an entity reference, need a composed string: the texts a and b around an
  // unexpanded reference x give a&x;b.
  scratch = node->NodeValue();
  return scratch.view();
}

// A copy of the class the caller asked for; CloneNode's overrides return
// their own class, and one that does not is refused rather than miscast.
template <class T>
std::unique_ptr<T> Typed(std::unique_ptr<TDOMNode>&& copy, const TDOMNode* source) {
  // The cast is tested while copy still owns the node, so a refused copy is destroyed when the
  // exception leaves.
  T* typed = dynamic_cast<T*>(copy.get());
  if (typed == nullptr)
    throw EDOMNotSupported(std::string("Clone: CloneNode of ") + source->ClassName() +
                           " made another class");
  copy.release();
  return std::unique_ptr<T>(typed);
}

TDOMDocument* OwnerOf(const TDOMNode* node) noexcept {
  return const_cast<TDOMDocument*>(node->OwnerDocument());
}

}  // namespace

// ------------------------------------------------------------- elements

bool TDOMElement::FindValue(std::string_view name, std::string_view& value,
                            DOMString& scratch) const {
  // Zero means neither a block nor a map; returning here avoids making an empty map just to search
  // it. On false, value is left untouched.
  if (attributes_ == 0) return false;
  const TPackedAttributes* packed = Packed();
  if (packed && packed->count < kSearchInPlaceBelow) {
    const int i = FindPacked(packed, name);
    if (i < 0) return false;
    value = packed->Items()[i].value.view();
    return true;
  }
  // From 16 attributes on, Attributes() moves the block into a map, still packed, whose name index
  // then serves later searches too. The block has to be asked for again below, through the map,
  // since an existing map may hold nodes instead.
  const TDOMNamedNodeMap* map = Attributes();
  const int i = map->IndexOf(name);
  if (i < 0) return false;
  // Reads the value by position; Item() would make nodes of all the attributes.
  if (const TPackedAttributes* in_map = DOMAccess::PackedIfAny(this)) {
    value = in_map->Items()[i].value.view();
    return true;
  }
  value = ValueOf(map->Item(i), scratch);
  return true;
}

bool TDOMElement::HasAttribute(std::string_view name) const {
  if (attributes_ == 0) return false;
  const TPackedAttributes* packed = Packed();
  if (packed && packed->count < kSearchInPlaceBelow) return FindPacked(packed, name) >= 0;
  return Attributes()->IndexOf(name) >= 0;
}

// An absent name is no error here, unlike in RemoveAttributeNode and RemoveNamedItem, but a
// read-only element throws even then.
void TDOMElement::RemoveAttribute(std::string_view name) {
  CheckWritable("Element.RemoveAttribute");
  if (attributes_ == 0) return;
  if (TPackedAttributes* packed = Packed()) {
    const int i = FindPacked(packed, name);
    if (i < 0) return;
    packed->RemoveItem(i);
    // Back to the state of an element without attributes, which the other methods test for first.
    if (packed->count == 0) {
      TPackedAttributes::Destroy(packed);
      attributes_ = 0;
    }
    return;
  }
  TDOMNamedNodeMap* map = Map();
  const int i = map->IndexOf(name);
  if (i < 0) return;
  // TakeItem would unpack the whole map to remove one entry.
  if (map->Packed()) {
    map->DropPacked(i);
    return;
  }
  map->TakeItem(i);  // destroyed here
}

const TDOMAttr* TDOMElement::GetAttributeNode(std::string_view name) const {
  if (attributes_ == 0) return nullptr;
  // GetNamedItem unpacks, so asking for one attribute node makes nodes of all the element's
  // attributes.
  const TDOMNode* node = Attributes()->GetNamedItem(name);
  return node ? node->AsAttr() : nullptr;
}

TDOMAttr* TDOMElement::GetAttributeNode(std::string_view name) {
  return const_cast<TDOMAttr*>(std::as_const(*this).GetAttributeNode(name));
}

// The checks made here throw before attr is moved from, so a node they refuse stays with the
// caller.
std::unique_ptr<TDOMAttr> TDOMElement::SetAttributeNode(std::unique_ptr<TDOMAttr>&& attr) {
  CheckWritable("Element.SetAttributeNode");
  TDOMAttr* a = attr.get();
  if (a == nullptr) throw EDOMHierarchyRequest("Element.SetAttributeNode");
  if (DOMAccess::PagesOf(a) != DOMAccess::PagesOf(this))
    throw EDOMWrongDocument("Element.SetAttributeNode");
  if (DOMAccess::IsHeld(a) || a->OwnerMap() != nullptr)
    throw EDOMInUseAttribute("Element.SetAttributeNode");
  TDOMNamedNodeMap* map = Attributes();
  const TDOMNode* old = map->GetNamedItem(a->NodeName());
  // A map can hold other kinds of node under this name; the static_cast of the replaced node below
  // depends on this test.
  if (old && old->NodeType() != ATTRIBUTE_NODE)
    throw EDOMHierarchyRequest("Element.SetAttributeNode");
  std::unique_ptr<TDOMNode> replaced = map->SetNamedItem(std::move(attr));
  auto* old_attr = static_cast<TDOMAttr*>(replaced.release());
  // SetNamedItem clears the old node's held mark but not its owner map, and with that left set any
  // later insertion would be refused as in use.
  if (old_attr) DOMAccess::SetOwnerMap(old_attr, nullptr);  // the caller's, free again
  return std::unique_ptr<TDOMAttr>(old_attr);
}

std::unique_ptr<TDOMAttr> TDOMElement::RemoveAttributeNode(TDOMAttr* attr) {
  CheckWritable("Element.RemoveAttributeNode");
  TDOMNamedNodeMap* map = Map();
  // Matches the node itself, not its name. A packed map holds no nodes, so attr cannot be in it;
  // that case, a null attr and another element's attribute all end in the exception.
  if (attr && map && !map->Packed() && DOMAccess::HolderOf(attr) == this) {
    for (int i = 0; i < map->count_; ++i) {
      if (map->items_[i] == attr) {
        // Released and wrapped again as the attribute type; otherwise the temporary would destroy
        // the node being returned.
        map->TakeItem(i).release();
        return std::unique_ptr<TDOMAttr>(attr);
      }
    }
  }
  throw EDOMNotFound("Element.RemoveAttributeNode");
}

std::unique_ptr<TDOMElement> TDOMElement::Clone(bool deep) const {
  return Clone(deep, OwnerOf(this));
}

std::unique_ptr<TDOMElement> TDOMElement::Clone(bool deep, TDOMDocument* new_owner) const {
  // The library's own elements copy their attributes even when deep is false; deep decides about
  // the children.
  return Typed<TDOMElement>(CloneNode(deep, new_owner), this);
}

// ----------------------------------------------------------- attributes

const TDOMElement* TDOMAttr::OwnerElement() const noexcept {
  // An attribute that no map holds has no holder, so one just created or removed gives nullptr.
  const TDOMNode* holder = DOMAccess::HolderOf(this);
  return holder ? holder->AsElement() : nullptr;
}

TDOMElement* TDOMAttr::OwnerElement() noexcept {
  return const_cast<TDOMElement*>(std::as_const(*this).OwnerElement());
}

std::unique_ptr<TDOMAttr> TDOMAttr::Clone(bool deep) const {
  return Clone(deep, OwnerOf(this));
}

std::unique_ptr<TDOMAttr> TDOMAttr::Clone(bool deep, TDOMDocument* new_owner) const {
  // With deep false the library's copy has the name, namespace and specified flag but no value, as
  // the value counts as children.
  return Typed<TDOMAttr>(CloneNode(deep, new_owner), this);
}

// ------------------------------------------------------- the other kinds

std::unique_ptr<TDOMText> TDOMText::Clone() const {
  return Clone(OwnerOf(this));
}
std::unique_ptr<TDOMText> TDOMText::Clone(TDOMDocument* new_owner) const {
  return Typed<TDOMText>(CloneNode(false, new_owner), this);
}
std::unique_ptr<TDOMCDATASection> TDOMCDATASection::Clone() const {
  return Clone(OwnerOf(this));
}
std::unique_ptr<TDOMCDATASection> TDOMCDATASection::Clone(TDOMDocument* new_owner) const {
  return Typed<TDOMCDATASection>(CloneNode(false, new_owner), this);
}
std::unique_ptr<TDOMComment> TDOMComment::Clone() const {
  return Clone(OwnerOf(this));
}
std::unique_ptr<TDOMComment> TDOMComment::Clone(TDOMDocument* new_owner) const {
  return Typed<TDOMComment>(CloneNode(false, new_owner), this);
}
std::unique_ptr<TDOMDocumentType> TDOMDocumentType::Clone() const {
  return Clone(OwnerOf(this));
}
std::unique_ptr<TDOMDocumentType> TDOMDocumentType::Clone(TDOMDocument* new_owner) const {
  // The library's copy takes the name, identifiers and internal subset, not the entity and
  // notation maps.
  return Typed<TDOMDocumentType>(CloneNode(false, new_owner), this);
}

// ---------------------------------------------------------- named node maps

std::unique_ptr<TDOMNode> TDOMNamedNodeMap::RemoveNamedItem(std::string_view name) {
  if (IsReadOnly()) throw EDOMNoModificationAllowed("NamedNodeMap.RemoveNamedItem");
  // Unpacking discards the name index, so it comes before the search that may build one.
  if (Packed()) Unpack();
  const int i = IndexOf(name);
  if (i < 0) throw EDOMNotFound("NamedNodeMap.RemoveNamedItem");
  return TakeItem(i);
}

// Gives ownership to the caller. index must be in range; it is not checked here.
std::unique_ptr<TDOMNode> TDOMNamedNodeMap::TakeItem(int index) {
  if (Packed()) Unpack();
  // While set, this lets the release of the pages count the map's nodes without looking at them.
  untouched_nodes_ = false;
  auto* node = static_cast<TDOMNode*>(items_[index]);
  // Closes the gap: with 4 items and index 1, 4 - 1 - 1 = 2 pointers move down.
  std::memmove(items_ + index, items_ + index + 1,
               sizeof(void*) * static_cast<std::size_t>(count_ - index - 1));
  --count_;
  Unindex();  // the positions after index moved
  DOMAccess::ClearHeld(node);
  // Without this, SetNamedItem would refuse the attribute as still in use.
  if (node->NodeType() == ATTRIBUTE_NODE)
    DOMAccess::SetOwnerMap(static_cast<TDOMAttr*>(node), nullptr);
  return std::unique_ptr<TDOMNode>(node);
}

// For a packed map only. RemoveItem lowers the block's own count, so count_ is lowered separately
// to match, and the index goes because its keys view names that have moved.
void TDOMNamedNodeMap::DropPacked(int index) noexcept {
  Packed()->RemoveItem(index);
  --count_;
  Unindex();
  if (count_ == 0) {
    // Packed() reads block_, so the block is destroyed before the field is cleared. The map itself
    // stays, empty and no longer packed.
    TPackedAttributes::Destroy(Packed());
    block_ = 0;
  }
}

// ------------------------------------------------------ attribute range

TAttributeRange::TAttributeRange(const TDOMElement* element) noexcept
    : element_(element), count_(0) {
  // Counts without making a map or nodes. The number is taken once and does not follow later
  // changes to the element.
  if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(element))
    count_ = packed->count;
  else if (const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(element))
    count_ = map->Length();
}

// Past the end, or without an element, the item stays empty. The bound is read from the element on
// each load, not from the range's count.
void TAttributeIterator::Load() {
  item_ = {};
  if (element_ == nullptr || index_ < 0) return;
  if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(element_)) {
    if (index_ >= packed->count) return;
    const TPackedAttribute& item = packed->Items()[index_];
    item_ = {item.name.view(), item.value.view()};
    return;
  }
  const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(element_);
  if (map == nullptr || index_ >= map->Length()) return;
  const TDOMNode* node = map->Item(index_);  // no packed items left to make
  item_.name = node->NodeName().view();
  // A composed value lives in composed_, so its view lasts until a later load overwrites that
  // string.
  item_.value = ValueOf(node, composed_);
}

}  // namespace xmlkit

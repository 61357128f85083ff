// Namespaces on the DOM: the accessors of a node's namespace, the lookups of
// prefixes and namespaces in scope, and the operations by namespace and local
// name. A node keeps one shared string for its namespace; its prefix and local
// name are views of its qualified name.
#include <string>
#include <string_view>

#include "dom/dom.h"
#include "dom/dom_internal.h"

namespace xmlkit {

namespace {

constexpr std::string_view kXml = DOMAccess::kXmlNamespace;
constexpr std::string_view kXmlns = DOMAccess::kXmlnsNamespace;

bool IsNameStartByte(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameByte(unsigned char c) noexcept {
  return IsNameStartByte(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Checks a qualified name given to a namespace operation, with its namespace
// (bytes from 128 on count as name characters: the tree holds UTF-8).
// Returns the position of its colon, or npos.
std::size_t CheckQualifiedName(std::string_view uri, std::string_view name, bool element,
                               const char* context) {
  if (name.empty() || !IsNameStartByte(static_cast<unsigned char>(name[0])))
    throw EDOMInvalidCharacter(context);
  for (char c : name)
    if (!IsNameByte(static_cast<unsigned char>(c))) throw EDOMInvalidCharacter(context);
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos) {
    // One colon between two names, the second starting as a name does.
    if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != name.npos ||
        !IsNameStartByte(static_cast<unsigned char>(name[colon + 1])))
      throw EDOMNamespace(context);
  }
  const std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
  if (!prefix.empty() && uri.empty()) throw EDOMNamespace(context);
  if (prefix == "xml" && uri != kXml) throw EDOMNamespace(context);
  const bool xmlns_name = prefix == "xmlns" || (prefix.empty() && name == "xmlns");
  if (element ? (xmlns_name || uri == kXmlns) : (xmlns_name != (uri == kXmlns)))
    throw EDOMNamespace(context);
  return colon;
}

// The name and namespace a namespace operation matches a node by: a node
// without a namespace of its own is in none, named by its whole name.
bool MatchesNS(const TDOMNode* node, std::string_view uri, std::string_view local_name) {
  if (node->NamespaceURI().view() != uri) return false;
  return (node->HasNamespace() ? node->LocalName() : node->NodeName().view()) == local_name;
}

// Where a lookup starts for node: the element it belongs to, or nullptr.
const TDOMElement* LookupStart(const TDOMNode* node) {
  switch (node->NodeType()) {
    case ELEMENT_NODE:
      return node->AsElement();
    case ATTRIBUTE_NODE:
      return node->AsAttr()->OwnerElement();
    case DOCUMENT_NODE:
      return static_cast<const TDOMDocument*>(node)->DocumentElement();
    case DOCUMENT_TYPE_NODE:
    case ENTITY_NODE:
    case NOTATION_NODE:
    case DOCUMENT_FRAGMENT_NODE:
      return nullptr;
    default:
      break;
  }
  for (const TDOMNode* p = node->ParentNode(); p; p = p->ParentNode())
    if (p->NodeType() == ELEMENT_NODE) return p->AsElement();
  return nullptr;
}

const TDOMElement* ParentElement(const TDOMElement* element) {
  for (const TDOMNode* p = element->ParentNode(); p; p = p->ParentNode()) {
    if (p->NodeType() == ELEMENT_NODE) return p->AsElement();
    if (p->NodeType() != ENTITY_REFERENCE_NODE) return nullptr;
  }
  return nullptr;
}

}  // namespace

const DOMString& DOMAccess::PackedNamespace(std::string_view name) noexcept {
  static const DOMString none;
  static const DOMString xml = DOMString::Immortal(kXml);
  static const DOMString xmlns = DOMString::Immortal(kXmlns);
  std::string_view prefix;
  if (DeclaresNamespace(name, prefix)) return xmlns;
  if (name.size() > 4 && name.compare(0, 4, "xml:") == 0) return xml;
  return none;
}

const DOMString& TDOMNode::NoNamespace() noexcept {
  static const DOMString none;
  return none;
}

std::string_view TDOMNode::Prefix() const noexcept {
  if (!namespace_aware_) return {};
  const std::string_view name = node_name_.view();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view TDOMNode::LocalName() const noexcept {
  if (!namespace_aware_) return {};
  const std::string_view name = node_name_.view();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

DOMString TDOMNode::LookupNamespaceURI(std::string_view prefix) const {
  if (prefix == "xml") return DOMString(kXml);
  if (prefix == "xmlns") return DOMString(kXmlns);
  for (const TDOMElement* e = LookupStart(this); e; e = ParentElement(e)) {
    if (e->HasNamespace() && !e->NamespaceURI().empty() && e->Prefix() == prefix)
      return e->NamespaceURI();
    for (auto [name, value] : e->AttributeItems()) {
      std::string_view declared;
      if (DeclaresNamespace(name, declared) && declared == prefix) return DOMString(value);
    }
  }
  return DOMString();
}

DOMString TDOMNode::LookupPrefix(std::string_view uri) const {
  if (uri.empty()) return DOMString();
  // A prefix counts only where it is not bound to something else nearer.
  auto bound_here = [&](std::string_view prefix) {
    return !prefix.empty() && LookupNamespaceURI(prefix).view() == uri;
  };
  for (const TDOMElement* e = LookupStart(this); e; e = ParentElement(e)) {
    if (e->HasNamespace() && e->NamespaceURI().view() == uri && bound_here(e->Prefix()))
      return DOMString(e->Prefix());
    for (auto [name, value] : e->AttributeItems()) {
      std::string_view declared;
      if (DeclaresNamespace(name, declared) && value == uri && bound_here(declared))
        return DOMString(declared);
    }
  }
  return DOMString();
}

// ------------------------------------------------------------- elements

int TDOMElement::IndexOfNS(std::string_view uri, std::string_view local_name) const {
  if (attributes_ == 0) return -1;
  if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(this)) {
    // Names and values only: in no namespace, or, for an element with a
    // namespace, in the one the block keeps or the name tells.
    const TPackedAttribute* items = packed->Items();
    const bool placed = HasNamespace();
    for (int i = 0; i < packed->count; ++i) {
      std::string_view name = items[i].name.view();
      if (placed) {
        if (DOMAccess::PackedNamespaceAt(*packed, i).view() != uri) continue;
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
      } else if (!uri.empty()) {
        return -1;
      }
      if (name == local_name) return i;
    }
    return -1;
  }
  const TDOMNamedNodeMap* map = Map();
  if (map == nullptr) return -1;
  for (int i = 0; i < map->Length(); ++i)
    if (MatchesNS(map->Item(i), uri, local_name)) return i;
  return -1;
}

DOMString TDOMElement::GetAttributeNS(std::string_view uri, std::string_view local_name) const {
  const int i = IndexOfNS(uri, local_name);
  if (i < 0) return DOMString();
  if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(this))
    return DOMString(packed->Items()[i].value);
  return Map()->Item(i)->NodeValue();
}

bool TDOMElement::HasAttributeNS(std::string_view uri, std::string_view local_name) const {
  return IndexOfNS(uri, local_name) >= 0;
}

const TDOMAttr* TDOMElement::GetAttributeNodeNS(std::string_view uri,
                                                std::string_view local_name) const {
  const int i = IndexOfNS(uri, local_name);
  if (i < 0) return nullptr;
  return Attributes()->Item(i)->AsAttr();  // packed attributes keep their order as nodes
}

TDOMAttr* TDOMElement::GetAttributeNodeNS(std::string_view uri, std::string_view local_name) {
  return const_cast<TDOMAttr*>(std::as_const(*this).GetAttributeNodeNS(uri, local_name));
}

void TDOMElement::RemoveAttributeNS(std::string_view uri, std::string_view local_name) {
  CheckWritable("Element.RemoveAttributeNS");
  const int i = IndexOfNS(uri, local_name);
  if (i < 0) return;
  if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(this)) {
    const std::string name = packed->Items()[i].name.str();  // the removal frees it
    RemoveAttribute(name);
    return;
  }
  TDOMNode* attr = Map()->Item(i);
  if (TDOMAttr* as_attr = attr->AsAttr()) RemoveAttributeNode(as_attr);
}

void TDOMElement::SetAttributeNS(const DOMString& uri, const DOMString& qualified_name,
                                 const DOMString& value) {
  CheckWritable("Element.SetAttributeNS");
  NoteOutside();
  const std::size_t colon =
      CheckQualifiedName(uri, qualified_name, false, "Element.SetAttributeNS");
  const std::string_view local = colon == std::string_view::npos
                                     ? qualified_name.view()
                                     : qualified_name.view().substr(colon + 1);
  if (TDOMAttr* attr = GetAttributeNodeNS(uri, local)) {
    // The attribute takes the prefix it is given now.
    if (attr->NodeName() != qualified_name) {
      TDOMNamedNodeMap* map = Map();
      map->Unindex();  // its keys view the names
      DOMAccess::SetName(attr, qualified_name);
    }
    DOMAccess::SetNamespace(attr, uri);
    attr->SetNodeValue(value);
    return;
  }
  auto attr = DOMAccess::NewNodeIn<TDOMAttr>(DOMAccess::PagesOf(this));
  DOMAccess::SetName(attr.get(), qualified_name);
  DOMAccess::SetNamespace(attr.get(), uri);
  attr->SetNodeValue(value);
  DOMAccess::AppendAttribute(this, std::move(attr));
  DOMAccess::MarkUsesNamespaces(OwnerDocument());
}

// ------------------------------------------------------------ documents

std::unique_ptr<TDOMElement> TDOMDocument::CreateElementNS(const DOMString& uri,
                                                           const DOMString& qualified_name) {
  CheckQualifiedName(uri, qualified_name, true, "Document.CreateElementNS");
  auto node = DOMAccess::NewNode<TDOMElement>(this);
  DOMAccess::SetName(node.get(), qualified_name);
  DOMAccess::SetNamespace(node.get(), uri);
  uses_namespaces_ = true;
  return node;
}

std::unique_ptr<TDOMAttr> TDOMDocument::CreateAttributeNS(const DOMString& uri,
                                                          const DOMString& qualified_name) {
  CheckQualifiedName(uri, qualified_name, false, "Document.CreateAttributeNS");
  auto node = DOMAccess::NewNode<TDOMAttr>(this);
  DOMAccess::SetName(node.get(), qualified_name);
  DOMAccess::SetNamespace(node.get(), uri);
  uses_namespaces_ = true;
  return node;
}

}  // namespace xmlkit

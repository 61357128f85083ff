// The tree as XPath's data model sees it, read without changing it: the
// logical children of a node (entity references looked through, runs of text
// and CDATA as one text node, document types left out), attributes by
// (element, index) read in place, namespace nodes by (element, index), string
// values, names, namespace resolution and document order. Not part of the
// public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "runtime/bytes.h"
#include "xpath/ast_internal.h"

namespace xmlkit::xpath {

using Kind = TXPathNode::TKind;
using NodeVec = std::vector<TXPathNode>;

constexpr char kXmlNamespaceURI[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespaceURI[] = "http://www.w3.org/2000/xmlns/";

inline TXPathNode MakeHandle(const TDOMNode* node, Kind kind) noexcept {
  return XPathAccess::Make(node, -1, kind);
}
inline TXPathNode MakeAttribute(const TDOMNode* element, int index) noexcept {
  return XPathAccess::Make(element, index, Kind::Attribute);
}
inline TXPathNode MakeNamespace(const TDOMNode* element, int index) noexcept {
  return XPathAccess::Make(element, index, Kind::Namespace);
}

// Node types that are nodes of the model where they stand among children.
constexpr std::uint32_t kChildTypes = (1u << ELEMENT_NODE) | (1u << TEXT_NODE) |
                                      (1u << CDATA_SECTION_NODE) |
                                      (1u << PROCESSING_INSTRUCTION_NODE) | (1u << COMMENT_NODE);

inline bool IsChildType(const TDOMNode* n) noexcept {
  return ((1u << (n->NodeType() & 31)) & kChildTypes) != 0;
}
inline bool IsTextType(const TDOMNode* n) noexcept {
  return n->NodeType() == TEXT_NODE || n->NodeType() == CDATA_SECTION_NODE;
}

// The model's kind of a tree node; None for nodes outside the model.
inline Kind KindOf(const TDOMNode* n) noexcept {
  switch (n->NodeType()) {
    case ELEMENT_NODE:
      return Kind::Element;
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
      return Kind::Text;
    case COMMENT_NODE:
      return Kind::Comment;
    case PROCESSING_INSTRUCTION_NODE:
      return Kind::ProcessingInstruction;
    case DOCUMENT_NODE:
    case DOCUMENT_FRAGMENT_NODE:
      return Kind::Root;
    default:
      return Kind::None;
  }
}

// ------------------------------------------------------------ navigation
// These take tree nodes that are nodes of the model (not attributes).

// The first node of the model at n or after it among the children of the
// tree node dom_parent (entered entity references are left at their end).
const TDOMNode* ForwardFrom(const TDOMNode* n, const TDOMNode* dom_parent) noexcept;
// The same backwards.
const TDOMNode* BackwardFrom(const TDOMNode* n, const TDOMNode* dom_parent) noexcept;

inline const TDOMNode* RawNext(const TDOMNode* n) noexcept {
  const TDOMNode* s = n->NextSibling();
  if (s && IsChildType(s)) return s;
  return ForwardFrom(s, n->ParentNode());
}
inline const TDOMNode* RawPrevious(const TDOMNode* n) noexcept {
  const TDOMNode* s = n->PreviousSibling();
  if (s && IsChildType(s)) return s;
  return BackwardFrom(s, n->ParentNode());
}

// The first text or CDATA node of the text node that t belongs to.
inline const TDOMNode* RunStart(const TDOMNode* t) noexcept {
  for (const TDOMNode* p = RawPrevious(t); p && IsTextType(p); p = RawPrevious(p)) t = p;
  return t;
}

inline const TDOMNode* FirstChild(const TDOMNode* n) noexcept {
  const TDOMNode* c = DOMAccess::RawFirstChild(n);
  if (!c || IsChildType(c)) return c;
  return ForwardFrom(c, n);
}
const TDOMNode* LastChild(const TDOMNode* n) noexcept;

inline const TDOMNode* NextSibling(const TDOMNode* n) noexcept {
  const TDOMNode* s = RawNext(n);
  if (IsTextType(n)) {
    while (s && IsTextType(s)) s = RawNext(s);
  }
  return s;
}
inline const TDOMNode* PreviousSibling(const TDOMNode* n) noexcept {
  const TDOMNode* p = RawPrevious(n);
  if (p && IsTextType(p)) return RunStart(p);
  return p;
}
inline const TDOMNode* Parent(const TDOMNode* n) noexcept {
  const TDOMNode* p = n->ParentNode();
  while (p && p->NodeType() == ENTITY_REFERENCE_NODE) p = p->ParentNode();
  return p;
}
// The topmost ancestor-or-self: the root node of n's tree.
inline const TDOMNode* RootOf(const TDOMNode* n) noexcept {
  for (const TDOMNode* p = Parent(n); p; p = Parent(p)) n = p;
  return n;
}

// The parent of any handle: the element of an attribute or namespace node.
TXPathNode ParentOf(const TXPathNode& h) noexcept;
TXPathNode HandleOf(const TDOMNode* n) noexcept;
// The root node of h's tree.
TXPathNode RootHandle(const TXPathNode& h) noexcept;

// ------------------------------------------------------------- attributes

// An element's attributes as its tree holds them: names and values, or nodes.
struct AttributeList {
  const TPackedAttribute* packed = nullptr;
  const TPackedAttributes* block = nullptr;  // the packed items' block
  const TDOMNamedNodeMap* map = nullptr;
  int count = 0;

  std::string_view Name(int i) const {
    return packed ? packed[i].name.view() : map->Item(i)->NodeName().view();
  }
  // The value; built in buffer when the attribute holds it as several nodes.
  std::string_view Value(int i, std::string& buffer) const;
};

inline AttributeList AttributesOf(const TDOMNode* element) noexcept {
  AttributeList list;
  const auto* e = static_cast<const TDOMElement*>(element);
  if (const TPackedAttributes* p = DOMAccess::PackedIfAny(e)) {
    list.packed = p->Items();
    list.block = p;
    list.count = p->count;
  } else if (const TDOMNamedNodeMap* m = DOMAccess::MapIfAny(e)) {
    list.map = m;
    list.count = m->Length();
  }
  return list;
}

inline bool SameBytes(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && EqualBytes(a.data(), b.data(), a.size());
}

inline bool IsNamespaceDeclaration(std::string_view name) noexcept {
  return name.size() >= 5 && name.compare(0, 5, "xmlns") == 0 &&
         (name.size() == 5 || name[5] == ':');
}

// ------------------------------------------------------------- namespaces

struct NamespaceBinding {
  std::string_view prefix;
  std::string_view uri;
};

// Answers what elements inherit from their ancestors: the namespace a prefix
// is bound to, the in-scope namespace nodes, xml:lang. It remembers answers
// per element, so that a walk in any order (down a document, up a chain a
// million deep) asks each ancestor a bounded number of times. One per
// evaluation; it keeps the values it had to compose.
class NamespaceResolver {
 public:
  NamespaceResolver();
  ~NamespaceResolver();
  // The URI bound to prefix ("" for the default namespace) at element: true
  // and uri set when bound ("" when the default namespace is none), false for
  // an undeclared prefix.
  bool Lookup(const TDOMNode* element, std::string_view prefix, std::string_view& uri);
  // The value of the attribute named name on element or on its nearest
  // ancestor element that has one; false when none has.
  bool Inherited(const TDOMNode* element, std::string_view name, std::string_view& value);
  // The namespace nodes of an element in their order: "xml" first, then the
  // declarations in scope from the outermost element in, each prefix once.
  const std::vector<NamespaceBinding>& InScope(const TDOMNode* element);
  // Keeps a composed string as long as the resolver lives.
  std::string_view Keep(std::string&& s);

 private:
  struct Entry {
    const TDOMNode* element = nullptr;
    const char* name = nullptr;        // interned
    const TDOMNode* holder = nullptr;  // the element that has the attribute, or nullptr
    std::string_view value;
  };
  struct Far;
  struct Indexes;
  static constexpr std::size_t kEntries = 256;
  // "xmlns*" asks for the nearest element with any namespace declaration.
  const TDOMNode* Find(const TDOMNode* element, std::string_view name, std::string_view& value);
  // The index among the many attributes of element of the one named name (of
  // the first namespace declaration when any_declaration), or -1.
  int AttributeNamed(const TDOMNode* element, const AttributeList& attrs, std::string_view name,
                     bool any_declaration);
  std::string_view Intern(std::string_view name);
  Entry* Slot(const TDOMNode* element, const char* name) noexcept;
  std::vector<Entry> entries_;
  std::unique_ptr<Far> far_;
  std::deque<std::string> kept_;
  // The names asked about: a few in a list, more (a document with many
  // prefixes) in the indexes.
  std::vector<std::string_view> names_;
  // The interned names past the list, and the attributes by name of the
  // elements that have many; built when first needed.
  std::unique_ptr<Indexes> indexes_;
  std::vector<const TDOMNode*> walked_;
  std::string buffer_;
  std::string name_buffer_;
  // The last element a walk stopped at, and its answer: siblings walked one
  // after another ask about the same parent.
  Entry last_;
  std::vector<NamespaceBinding> xml_only_;
  using InScopeMap = std::unordered_map<const TDOMNode*, std::vector<NamespaceBinding>>;
  std::unique_ptr<InScopeMap> in_scope_;
};

struct ExpandedName {
  std::string_view uri;
  std::string_view local;
};

// The namespace URI of an element or attribute whose name has prefix ("" for
// none; always the node's own): the one place that finds a node's namespace.
// A node that carries its namespace (TDOMNode::HasNamespace) answers it; for
// any other the declarations in scope are read. False when nothing declares
// the prefix.
bool NamespaceOf(const TXPathNode& h, std::string_view prefix, NamespaceResolver& ns,
                 std::string_view& uri);

// The expanded name of an element or attribute (a prefix that nothing
// declares leaves the whole name as the local part, without a URI), of a
// processing instruction (its target) or a namespace node (its prefix).
ExpandedName ExpandedNameOf(const TXPathNode& h, NamespaceResolver& ns);

// The binding a namespace node stands for.
NamespaceBinding NamespaceAt(const TXPathNode& h, NamespaceResolver& ns);

// ---------------------------------------------------------------- strings

// The string-value; a view into the tree when it is one piece of it, else
// built in buffer.
std::string_view StringValue(const TXPathNode& h, std::string& buffer, NamespaceResolver& ns);
// The qualified name as name() gives it.
std::string_view QualifiedName(const TXPathNode& h, NamespaceResolver& ns);

// ---------------------------------------------------------- document order

// Negative when a comes before b in document order, 0 when they are the same
// node, positive after. Nodes of different trees are ordered by their roots.
// work counts the steps taken (for callers that give up when it grows).
int CompareOrder(const TXPathNode& a, const TXPathNode& b, std::size_t& work) noexcept;
inline bool Before(const TXPathNode& a, const TXPathNode& b) noexcept {
  std::size_t work = 0;
  return CompareOrder(a, b, work) < 0;
}
// Whether h is n or inside n's subtree (its attributes and namespace nodes too).
bool InSubtree(const TDOMNode* n, const TXPathNode& h) noexcept;

// Puts the nodes in document order and drops duplicates.
void SortUnique(NodeVec& nodes);
// Drops the nodes from index start on that are there more than once, in no
// particular order (by address), without reading the tree.
void DropRepeated(NodeVec& nodes, std::size_t start);

}  // namespace xmlkit::xpath

/*
 * Presents a DOM tree as the nodes XPath sees: entity references are passed through, a run of
 * adjacent texts counts as one node named by its first, and attributes and namespaces are handles
 * made of their element and an index. Navigation yields such handles, from which names,
 * namespaces, string values and document order are worked out. NamespaceResolver answers questions
 * about declarations by climbing the ancestors and remembering the outcome for the elements it
 * passed. Its caches are keyed by node address, so they hold only while the tree stays unchanged.
 * Strings are returned as views, into the tree, into the resolver or into the caller's buffer, and
 * those in a buffer last until its next use.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "runtime/hash_internal.h"
#include "xpath/model_internal.h"

namespace xmlkit::xpath {

using namespace std::string_view_literals;

// ------------------------------------------------------------ navigation

const TDOMNode* ForwardFrom(const TDOMNode* n, const TDOMNode* dom_parent) noexcept {
  // Returns n or the next node after it that counts as a child, going down into entity references
  // and out again at their end. dom_parent has to be the DOM parent of n, since it is the only way
  // out once n is null.
  for (;;) {
    if (!n) {
      // The end of an entered entity reference: go on after it.
      if (!dom_parent || dom_parent->NodeType() != ENTITY_REFERENCE_NODE) return nullptr;
      n = dom_parent->NextSibling();
      dom_parent = dom_parent->ParentNode();
      continue;
    }
    if (IsChildType(n)) return n;
    // A reference with nothing below it falls through to its next sibling.
    if (n->NodeType() == ENTITY_REFERENCE_NODE) {
      if (const TDOMNode* c = DOMAccess::RawFirstChild(n)) {
        dom_parent = n;
        n = c;
        continue;
      }
    }
    n = n->NextSibling();
  }
}

namespace {

// The test for a first child comes before the cast, which is valid only for nodes of a type that
// can have children.
const TDOMNode* RawLastChild(const TDOMNode* n) noexcept {
  if (!DOMAccess::RawFirstChild(n)) return nullptr;
  return DOMAccess::LastChildOf(static_cast<const TDOMNode_WithChildren*>(n));
}

}  // namespace

// The mirror image of ForwardFrom: it enters a reference at its last child and leaves it towards
// the previous sibling. A text found this way may be the end of its run, so a caller that needs a
// handle still has to go to the run's start.
const TDOMNode* BackwardFrom(const TDOMNode* n, const TDOMNode* dom_parent) noexcept {
  for (;;) {
    if (!n) {
      if (!dom_parent || dom_parent->NodeType() != ENTITY_REFERENCE_NODE) return nullptr;
      n = dom_parent->PreviousSibling();
      dom_parent = dom_parent->ParentNode();
      continue;
    }
    if (IsChildType(n)) return n;
    if (n->NodeType() == ENTITY_REFERENCE_NODE) {
      if (const TDOMNode* c = RawLastChild(n)) {
        dom_parent = n;
        n = c;
        continue;
      }
    }
    n = n->PreviousSibling();
  }
}

const TDOMNode* LastChild(const TDOMNode* n) noexcept {
  const TDOMNode* c = RawLastChild(n);
  // The last DOM child may be an entity reference or another node outside the model; the search
  // then goes backwards from it.
  if (c && !IsChildType(c)) c = BackwardFrom(c, n);
  if (c && IsTextType(c)) c = RunStart(c);
  return c;
}

// Any text node of a run gives the same handle, that of the run's start, so that handles can be
// compared for equality. Nodes with no counterpart in the model give an empty handle.
TXPathNode HandleOf(const TDOMNode* n) noexcept {
  const Kind kind = KindOf(n);
  if (kind == Kind::None) return TXPathNode();
  if (kind == Kind::Text) {
    // Text inside an attribute value is not a node of the model.
    for (const TDOMNode* p = n->ParentNode(); p; p = p->ParentNode()) {
      if (p->NodeType() == ATTRIBUTE_NODE) return TXPathNode();
      // Only entity references can stand between the text and its attribute, so the climb ends at
      // the first other parent.
      if (p->NodeType() != ENTITY_REFERENCE_NODE) break;
    }
    return MakeHandle(RunStart(n), kind);
  }
  return MakeHandle(n, kind);
}

TXPathNode ParentOf(const TXPathNode& h) noexcept {
  switch (h.Kind()) {
    case Kind::None:
    case Kind::Root:
      return TXPathNode();
    // These handles carry their owner element as the node, so the parent is that same node under
    // another kind.
    case Kind::Attribute:
    case Kind::Namespace:
      return MakeHandle(h.Node(), Kind::Element);
    default: {
      const TDOMNode* p = Parent(h.Node());
      if (!p) return TXPathNode();
      const Kind kind = KindOf(p);
      // A parent that is neither an element nor a root does not belong to the model, and the node
      // then counts as having none.
      return kind == Kind::Element || kind == Kind::Root ? MakeHandle(p, kind) : TXPathNode();
    }
  }
}

TXPathNode RootHandle(const TXPathNode& h) noexcept {
  if (!h) return h;
  const TDOMNode* root = RootOf(h.Node());
  return MakeHandle(root, KindOf(root));
}

// ------------------------------------------------------------- attributes

namespace {

// Appends the text below n (not n's own): texts and CDATA sections, through
// elements and entity references, in document order.
void AppendTextBelow(const TDOMNode* root, std::string& out) {
  const TDOMNode* node = DOMAccess::RawFirstChild(root);
  while (node) {
    const int type = node->NodeType();
    if (type == TEXT_NODE || type == CDATA_SECTION_NODE) {
      out += DOMAccess::Value(node).view();
    } else if (type == ELEMENT_NODE || type == ENTITY_REFERENCE_NODE) {
      if (const TDOMNode* c = DOMAccess::RawFirstChild(node)) {
        node = c;
        continue;
      }
    }
    while (node != root && !node->NextSibling()) node = node->ParentNode();
    // The climb ends at root, whose own siblings are outside the text wanted.
    if (node == root) return;
    node = node->NextSibling();
  }
}

}  // namespace

// The result is a view of the stored value where one piece holds it all, and of buffer where it
// had to be joined. Callers that keep the value tell the two apart by comparing data() with the
// buffer's, and copy in the second case.
std::string_view AttributeList::Value(int i, std::string& buffer) const {
  if (packed) return packed[i].value.view();
  const TDOMNode* attr = map->Item(i);
  // Asked first, so that a value held in lazy form is read without going to the attribute's
  // children.
  if (DOMAccess::HasLazyValue(attr)) return DOMAccess::Value(attr).view();
  const TDOMNode* c = DOMAccess::RawFirstChild(attr);
  if (!c) return {};
  if (!c->NextSibling() && IsTextType(c)) return DOMAccess::Value(c).view();
  // As the attribute's Value() has it, and its packed form: a reference
  // without a replacement stands as "&name;".
  buffer.clear();
  for (; c; c = c->NextSibling()) {
    if (c->NodeType() != ENTITY_REFERENCE_NODE) {
      buffer += DOMAccess::Value(c).view();
    } else if (DOMAccess::RawFirstChild(c) || c->IsReadOnly()) {
      // A read-only reference with no children has an empty replacement and adds nothing; only a
      // writable empty one is written out by name.
      AppendTextBelow(c, buffer);
    } else {
      buffer += '&';
      buffer += c->NodeName().view();
      buffer += ';';
    }
  }
  return buffer;
}

// ------------------------------------------------------------- namespaces

// Far entries: every kFarEvery-th element of a long walk, kept without
// limit, so that a later walk from below stops within that many steps.
struct NamespaceResolver::Far {
  // Names are compared and hashed by address, which works because each one went through Intern and
  // equal names share one copy.
  struct Key {
    const TDOMNode* element;
    const char* name;
    bool operator==(const Key& k) const noexcept { return element == k.element && name == k.name; }
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<const void*>()(k.element) * 31 + std::hash<const void*>()(k.name);
    }
  };
  std::unordered_map<Key, Entry, Hash> entries;
};

namespace {
// Walks of at least 32 elements leave far entries, and the far table is consulted only after 32
// steps, so short walks do not pay for it.
constexpr std::size_t kFarFrom = 32;
constexpr std::size_t kFarEvery = 16;
}  // namespace

NamespaceResolver::NamespaceResolver() = default;
NamespaceResolver::~NamespaceResolver() = default;

// Each pair has exactly one slot, and a colliding pair simply overwrites it, so the caller must
// check element and name before using what it finds. The mask needs kEntries to be a power of two;
// the index is taken from the upper bits, where the multiplication has mixed the address best.
NamespaceResolver::Entry* NamespaceResolver::Slot(const TDOMNode* element,
                                                  const char* name) noexcept {
  std::size_t h = reinterpret_cast<std::uintptr_t>(element) >> 4;
  h ^= reinterpret_cast<std::uintptr_t>(name) * 0x9E3779B1u;
  h *= 0x9E3779B97F4A7C15ull;
  return &entries_[(h >> 40) & (kEntries - 1)];
}

// The views handed out outlive later calls, so kept_ has to be a container that leaves its
// elements in place as it grows: a short string that moved would take its characters along.
std::string_view NamespaceResolver::Keep(std::string&& s) {
  kept_.push_back(std::move(s));
  return kept_.back();
}

// Names and attribute names come from the document, so their tables are
// under the keyed hash.
struct NamespaceResolver::Indexes {
  std::unordered_set<std::string_view, TKeyedStringHash> names;
  struct Attributes {
    std::unordered_map<std::string_view, int, TKeyedStringHash> by_name;
    // Stays -1 for an element that declares no namespace.
    int first_declaration = -1;
  };
  std::unordered_map<const TDOMNode*, Attributes> attributes;
};

namespace {
// Lists up to this long are searched in order; longer ones get an index.
constexpr std::size_t kListed = 16;
}  // namespace

// Gives equal names one address, which the caches then use as their key. The first sixteen names
// are searched in a list; from then on the list stays as it is and new names go to the index
// alone.
std::string_view NamespaceResolver::Intern(std::string_view name) {
  if (names_.size() < kListed) {
    for (std::string_view n : names_) {
      if (SameBytes(n, name)) return n;
    }
    names_.push_back(Keep(std::string(name)));
    return names_.back();
  }
  if (!indexes_) indexes_ = std::make_unique<Indexes>();
  // Tests the table and not indexes_, which AttributeNamed may have created already without any
  // names in it.
  if (indexes_->names.empty()) indexes_->names.insert(names_.begin(), names_.end());
  const auto found = indexes_->names.find(name);
  if (found != indexes_->names.end()) return *found;
  const std::string_view kept = Keep(std::string(name));
  indexes_->names.insert(kept);
  return kept;
}

// Returns an index into attrs, or -1 if there is no match.
int NamespaceResolver::AttributeNamed(const TDOMNode* element, const AttributeList& attrs,
                                      std::string_view name, bool any_declaration) {
  // An element with many attributes, asked about again and again (by each
  // prefix of the names below it): its names indexed once.
  if (!indexes_) indexes_ = std::make_unique<Indexes>();
  auto [it, added] = indexes_->attributes.try_emplace(element);
  Indexes::Attributes& index = it->second;
  if (added) {
    // Runs backwards so that the lowest index is written last and wins, the same answer as the
    // ordered search gives for short lists.
    for (int i = attrs.count; i-- > 0;) {
      const std::string_view n = attrs.Name(i);
      index.by_name[n] = i;
      if (IsNamespaceDeclaration(n)) index.first_declaration = i;
    }
  }
  if (any_declaration) return index.first_declaration;
  const auto found = index.by_name.find(name);
  return found == index.by_name.end() ? -1 : found->second;
}

// Finds the nearest element, from this one upwards, that has the wanted attribute, and returns it
// with the value, or null and an empty value. The wanted name "xmlns*" stands for any namespace
// declaration; no attribute can have that name, so the two uses share the caches without mixing. A
// search that finds nothing is remembered too, as a null holder.
const TDOMNode* NamespaceResolver::Find(const TDOMNode* element, std::string_view wanted,
                                        std::string_view& value) {
  if (entries_.empty()) entries_.resize(kEntries);  // most evaluations never ask
  const std::string_view name = Intern(wanted);
  const bool any_declaration = name == "xmlns*"sv;
  walked_.clear();
  const TDOMNode* holder = nullptr;
  value = {};
  for (const TDOMNode* a = element; a && a->NodeType() == ELEMENT_NODE; a = Parent(a)) {
    // The last hit is tried before the slot, as neighbouring nodes tend to ask for the same
    // ancestor and name.
    const Entry* e = &last_;
    if (e->element != a || e->name != name.data()) e = Slot(a, name.data());
    if (e->element != a || e->name != name.data()) {
      e = nullptr;
      if (far_ && walked_.size() >= kFarFrom) {
        auto it = far_->entries.find(Far::Key{a, name.data()});
        if (it != far_->entries.end()) e = &it->second;
      }
    }
    // What is known for this ancestor holds for everything below it that was passed without a
    // match, so the walk can end here.
    if (e) {
      holder = e->holder;
      value = e->value;
      last_ = *e;
      break;
    }
    // Recorded before its attributes are looked at, so the holder itself gets an entry as well.
    walked_.push_back(a);
    const AttributeList attrs = AttributesOf(a);
    int i = -1;
    if (static_cast<std::size_t>(attrs.count) <= kListed) {
      // The usual few attributes, in order (the walk's inner loop).
      for (int k = 0; k < attrs.count; ++k) {
        const std::string_view n = attrs.Name(k);
        if (any_declaration ? IsNamespaceDeclaration(n) : SameBytes(n, name)) {
          i = k;
          break;
        }
      }
    } else {
      i = AttributeNamed(a, attrs, name, any_declaration);
    }
    if (i >= 0) {
      holder = a;
      if (!any_declaration) {
        value = attrs.Value(i, buffer_);
        // buffer_ is reused by the next value, while this one goes into the cache, so it needs a
        // lasting copy.
        if (value.data() == buffer_.data()) value = Keep(std::string(value));
      }
      break;
    }
  }
  // The nearest ancestors last, so that they keep their slots.
  for (std::size_t i = walked_.size(); i-- > 0;) {
    Entry* e = Slot(walked_[i], name.data());
    *e = Entry{walked_[i], name.data(), holder, value};
    // walked_[0] is the element asked about. A walk of 40 elements stores those at 31 and 15 in
    // the far table, and all 40 in their slots.
    if (walked_.size() >= kFarFrom && i % kFarEvery == kFarEvery - 1) {
      if (!far_) far_ = std::make_unique<Far>();
      far_->entries[Far::Key{walked_[i], name.data()}] = *e;
    }
  }
  return holder;
}

bool NamespaceResolver::Inherited(const TDOMNode* element, std::string_view name,
                                  std::string_view& value) {
  // The holder decides, so an attribute present with an empty value counts as found.
  return Find(element, name, value) != nullptr;
}

// Returns false only for a prefix without a binding. The prefixes xml and xmlns are fixed and
// answered without looking at the tree.
bool NamespaceResolver::Lookup(const TDOMNode* element, std::string_view prefix,
                               std::string_view& uri) {
  if (prefix == "xml"sv) {
    uri = kXmlNamespaceURI;
    return true;
  }
  if (prefix == "xmlns"sv) {
    uri = kXmlnsNamespaceURI;
    return true;
  }
  uri = {};
  if (prefix.empty()) {
    Find(element, "xmlns", uri);
    return true;  // with no declaration, no default namespace
  }
  // The buffer can be reused for each prefix because Intern makes its own copy of a new name.
  name_buffer_.assign("xmlns:");
  name_buffer_ += prefix;
  if (!Find(element, name_buffer_, uri)) return false;
  // xmlns="" takes the default namespace away; a prefix bound to "" is unbound.
  return prefix.empty() || !uri.empty();
}

// Lists the bindings in a fixed order, xml first, since a namespace handle is an index into this
// list. Elements without declarations of their own share the list of the nearest ancestor that has
// some.
const std::vector<NamespaceBinding>& NamespaceResolver::InScope(const TDOMNode* element) {
  // The bindings of the nearest element with declarations, built once each.
  std::string_view unused;
  const TDOMNode* declaring = Find(element, "xmlns*", unused);
  if (!declaring) {
    if (xml_only_.empty()) xml_only_.push_back({"xml", kXmlNamespaceURI});
    return xml_only_;
  }
  if (!in_scope_) in_scope_ = std::make_unique<InScopeMap>();
  auto found = in_scope_->find(declaring);
  if (found != in_scope_->end()) return found->second;
  // References to the map's elements survive later insertions, so the returned list stays valid as
  // others are added.
  std::vector<NamespaceBinding>& out = (*in_scope_)[declaring];
  out.push_back({"xml", kXmlNamespaceURI});
  struct Found {
    NamespaceBinding binding;
    int level;
  };
  std::vector<Found> found_here;
  std::unordered_set<std::string_view, TKeyedStringHash> seen;  // prefixes, from the document
  int level = 0;
  for (const TDOMNode* a = declaring; a && a->NodeType() == ELEMENT_NODE; a = Parent(a), ++level) {
    const AttributeList attrs = AttributesOf(a);
    for (int i = 0; i < attrs.count; ++i) {
      const std::string_view name = attrs.Name(i);
      if (!IsNamespaceDeclaration(name)) continue;
      // "xmlns" has 5 characters and stands for the empty prefix; otherwise the prefix follows the
      // 6 of "xmlns:".
      const std::string_view prefix = name.size() == 5 ? std::string_view() : name.substr(6);
      if (prefix == "xml"sv || prefix == "xmlns"sv) continue;
      // The walk goes upwards, so the first declaration met for a prefix is the one in force. It
      // is noted before the test for an empty value, so that a nearer xmlns="" also hides an outer
      // default namespace.
      if (!seen.insert(prefix).second) continue;
      std::string_view value = attrs.Value(i, buffer_);
      if (value.data() == buffer_.data()) value = Keep(std::string(value));
      if (value.empty()) continue;  // xmlns="" takes the default namespace away
      found_here.push_back({{prefix, value}, level});
    }
  }
  // Outer declarations come first, and the stable sort keeps attribute order within an element. If
  // the outer element declares a and b, and the inner one b and c, the list is xml, a, b, c, with
  // b bound as the inner one says.
  std::stable_sort(found_here.begin(), found_here.end(),
                   [](const Found& x, const Found& y) { return x.level > y.level; });
  for (const Found& f : found_here) out.push_back(f.binding);
  return out;
}

bool NamespaceOf(const TXPathNode& h, std::string_view prefix, NamespaceResolver& ns,
                 std::string_view& uri) {
  // An attribute without a prefix is in no namespace (Namespaces in XML,
  // section 6.2); every other name takes its prefix's binding in scope.
  if (h.Kind() == Kind::Attribute && prefix.empty()) {
    uri = {};
    return true;
  }
  // A tree read with namespaces, or built with them, keeps each name's
  // namespace: the prefix asked about is always the node's own. The walk
  // over the declarations serves trees without them.
  const TDOMNode* named = h.Node();
  if (h.Kind() == Kind::Attribute) {
    const AttributeList attrs = AttributesOf(h.Node());
    if (attrs.block && h.Node()->HasNamespace()) {
      // Names and values of an element read with namespaces: each has one.
      uri = DOMAccess::PackedNamespaceAt(*attrs.block, h.Index()).view();
      return true;
    }
    // Without a packed block the attribute is a node of its own, which may carry its namespace
    // itself.
    named = attrs.map ? attrs.map->Item(h.Index()) : nullptr;
  }
  if (named && named->HasNamespace()) {
    uri = named->NamespaceURI().view();
    return true;
  }
  // For an attribute this starts at its owner element, whose own declarations apply to it.
  return ns.Lookup(h.Node(), prefix, uri);
}

ExpandedName ExpandedNameOf(const TXPathNode& h, NamespaceResolver& ns) {
  std::string_view q;
  switch (h.Kind()) {
    case Kind::Element:
      q = h.Node()->NodeName().view();
      break;
    case Kind::Attribute:
      q = AttributesOf(h.Node()).Name(h.Index());
      break;
    case Kind::ProcessingInstruction:
      return {{}, h.Node()->NodeName().view()};
    case Kind::Namespace:
      return {{}, NamespaceAt(h, ns).prefix};
    default:
      return {};
  }
  const std::size_t colon = q.find(':');
  std::string_view uri;
  // The result needs no check here: with an empty prefix NamespaceOf succeeds on every path.
  if (colon == std::string_view::npos) {
    NamespaceOf(h, {}, ns, uri);
    return {uri, q};
  }
  if (NamespaceOf(h, q.substr(0, colon), ns, uri)) return {uri, q.substr(colon + 1)};
  // With an undeclared prefix the whole name becomes the local part: p:x gives no namespace and
  // "p:x".
  return {{}, q};
}

// An index past the end of the list gives an empty binding.
NamespaceBinding NamespaceAt(const TXPathNode& h, NamespaceResolver& ns) {
  const std::vector<NamespaceBinding>& all = ns.InScope(h.Node());
  const auto i = static_cast<std::size_t>(h.Index());
  return i < all.size() ? all[i] : NamespaceBinding{};
}

// ---------------------------------------------------------------- strings

std::string_view StringValue(const TXPathNode& h, std::string& buffer, NamespaceResolver& ns) {
  // The returned view may point into buffer, so it lasts only until the buffer is used again. A
  // single piece of text is returned straight from the tree.
  const TDOMNode* n = h.Node();
  switch (h.Kind()) {
    case Kind::Text: {
      const TDOMNode* next = RawNext(n);
      if (!next || !IsTextType(next)) return DOMAccess::Value(n).view();
      // The handle names the first text of the run, and the others are joined to it: "a" followed
      // by a CDATA section "b" gives "ab".
      buffer.assign(DOMAccess::Value(n).view());
      for (; next && IsTextType(next); next = RawNext(next))
        buffer += DOMAccess::Value(next).view();
      return buffer;
    }
    case Kind::Comment:
    case Kind::ProcessingInstruction:
      return DOMAccess::Value(n).view();
    case Kind::Attribute:
      return AttributesOf(n).Value(h.Index(), buffer);
    case Kind::Namespace:
      return NamespaceAt(h, ns).uri;
    case Kind::Element:
    case Kind::Root: {
      const TDOMNode* c = DOMAccess::RawFirstChild(n);
      if (!c) return {};
      if (IsTextType(c) && !c->NextSibling()) return DOMAccess::Value(c).view();
      buffer.clear();
      AppendTextBelow(n, buffer);
      return buffer;
    }
    default:
      return {};
  }
}

std::string_view QualifiedName(const TXPathNode& h, NamespaceResolver& ns) {
  // Texts, comments and roots have no name and give an empty view.
  switch (h.Kind()) {
    case Kind::Element:
    case Kind::ProcessingInstruction:
      return h.Node()->NodeName().view();
    case Kind::Attribute:
      return AttributesOf(h.Node()).Name(h.Index());
    case Kind::Namespace:
      return NamespaceAt(h, ns).prefix;
    default:
      return {};
  }
}

// ---------------------------------------------------------- document order

namespace {

// Among handles with one tree node, the element comes first, then its namespaces, then its
// attributes, as XPath's document order has it.
int Rank(const TXPathNode& h) noexcept {
  return h.Kind() == Kind::Attribute ? 2 : h.Kind() == Kind::Namespace ? 1 : 0;
}

// The order of two children of one parent: four walks, forward and back from
// each, so that the cost is the shortest of the distances involved.
int SiblingOrder(const TDOMNode* x, const TDOMNode* y, std::size_t& work) noexcept {
  // x and y must be different children of one parent. Each walk settles the order either by
  // meeting the other node or by running out: if forward from x reaches the end without y, then y
  // comes before x.
  const TDOMNode* xf = x;
  const TDOMNode* xb = x;
  const TDOMNode* yf = y;
  const TDOMNode* yb = y;
  for (;;) {
    ++work;
    xf = NextSibling(xf);
    if (xf == y) return -1;
    if (!xf) return 1;
    yb = PreviousSibling(yb);
    if (yb == x) return -1;
    if (!yb) return 1;
    yf = NextSibling(yf);
    if (yf == x) return 1;
    if (!yf) return -1;
    xb = PreviousSibling(xb);
    if (xb == y) return 1;
    if (!xb) return -1;
  }
}

}  // namespace

// Returns a negative number, zero or a positive one, and adds the steps taken to work, by which
// SortUnique limits its check.
int CompareOrder(const TXPathNode& a, const TXPathNode& b, std::size_t& work) noexcept {
  if (a == b) return 0;
  const TDOMNode* na = a.Node();
  const TDOMNode* nb = b.Node();
  if (na == nb) {
    const int ra = Rank(a);
    const int rb = Rank(b);
    if (ra != rb) return ra - rb;
    return a.Index() < b.Index() ? -1 : 1;
  }
  // Siblings and parent and child are the usual neighbours: no depth needed.
  const TDOMNode* pa = Parent(na);
  const TDOMNode* pb = Parent(nb);
  if (pa == pb && pa) return SiblingOrder(na, nb, work);
  // na is the parent of nb and so comes first; this is also right for an attribute or namespace of
  // na, which precedes the element's children.
  if (pb == na) return -1;
  if (pa == nb) return 1;
  std::size_t da = 0;
  std::size_t db = 0;
  for (const TDOMNode* p = pa; p; p = Parent(p)) ++da;
  for (const TDOMNode* p = pb; p; p = Parent(p)) ++db;
  work += da + db;
  const TDOMNode* x = na;
  const TDOMNode* y = nb;
  // Brings both to the same depth, so that the climb below reaches the common parent from both
  // sides at once.
  for (; da > db; --da) x = Parent(x);
  for (; db > da; --db) y = Parent(y);
  if (x == y) return x == na ? -1 : 1;  // one holds the other
  for (;;) {
    const TDOMNode* px = Parent(x);
    const TDOMNode* py = Parent(y);
    if (px == py) break;
    x = px;
    y = py;
  }
  // The climb ended with both parents null, at two separate roots. Their addresses give an order
  // that is arbitrary but consistent, which sorting requires.
  if (!Parent(x)) return std::less<const TDOMNode*>()(x, y) ? -1 : 1;  // different trees
  return SiblingOrder(x, y, work);
}

// n itself counts, and so do its attributes and namespaces, whose handles carry n as their node.
bool InSubtree(const TDOMNode* n, const TXPathNode& h) noexcept {
  for (const TDOMNode* p = h.Node(); p; p = Parent(p)) {
    if (p == n) return true;
  }
  return false;
}

namespace {

// Not document order: it serves to bring equal handles together, and those of one tree node into
// rank and index order. std::less is used because < on unrelated pointers guarantees no total
// order.
bool ByAddress(const TXPathNode& x, const TXPathNode& y) noexcept {
  if (x.Node() != y.Node()) return std::less<const TDOMNode*>()(x.Node(), y.Node());
  if (Rank(x) != Rank(y)) return Rank(x) < Rank(y);
  return x.Index() < y.Index();
}

// Sorts by walking the whole tree once and picking the nodes out of a hash
// table: for large sets, where comparing pairs would walk the tree many times.
void SortByWalk(NodeVec& nodes) {
  std::sort(nodes.begin(), nodes.end(), ByAddress);
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  // Groups of handles with one tree node, keyed by that node.
  struct Group {
    const TDOMNode* node;
    std::size_t first;
    std::size_t count;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (groups.empty() || groups.back().node != nodes[i].Node())
      groups.push_back({nodes[i].Node(), i, 0});
    ++groups.back().count;
  }
  // At least twice the number of groups, so that free slots remain to end each probe, and a power
  // of two for the mask: 49 groups need 98 and get 128.
  std::size_t size = 16;
  while (size < groups.size() * 2) size *= 2;
  std::vector<std::uint32_t> table(size, UINT32_MAX);
  auto hash = [size](const TDOMNode* n) {
    return ((reinterpret_cast<std::uintptr_t>(n) >> 3) * 0x9E3779B97F4A7C15ull >> 20) & (size - 1);
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t i = hash(groups[g].node);
    while (table[i] != UINT32_MAX) i = (i + 1) & (size - 1);
    table[i] = static_cast<std::uint32_t>(g);
  }
  std::vector<bool> done(groups.size(), false);
  NodeVec out;
  out.reserve(nodes.size());
  std::size_t left = groups.size();
  // Called for each tree node of the walk; one that was not asked for ends at a free slot. A group
  // is copied as a whole, already in the right order from the first sort.
  auto visit = [&](const TDOMNode* n) {
    for (std::size_t i = hash(n); table[i] != UINT32_MAX; i = (i + 1) & (size - 1)) {
      const Group& g = groups[table[i]];
      if (g.node != n) continue;
      if (!done[table[i]]) {
        done[table[i]] = true;
        out.insert(out.end(), nodes.begin() + static_cast<std::ptrdiff_t>(g.first),
                   nodes.begin() + static_cast<std::ptrdiff_t>(g.first + g.count));
        --left;
      }
      return;
    }
  };
  // Each round covers one tree, and groups from a tree already walked are skipped as done.
  // Counting left down lets a walk stop as soon as the last group is found.
  for (std::size_t g = 0; g < groups.size() && left > 0; ++g) {
    if (done[g]) continue;
    // Every tree node of the root's tree, in document order.
    const TDOMNode* root = RootOf(groups[g].node);
    const TDOMNode* node = root;
    while (node && left > 0) {
      visit(node);
      if (const TDOMNode* c = DOMAccess::RawFirstChild(node)) {
        node = c;
        continue;
      }
      while (node != root && !node->NextSibling()) node = node->ParentNode();
      node = node == root ? nullptr : node->NextSibling();
    }
    // A handle this walk could not reach (none should remain): keep it, last.
    if (!done[g]) {
      done[g] = true;
      --left;
      out.insert(out.end(), nodes.begin() + static_cast<std::ptrdiff_t>(groups[g].first),
                 nodes.begin() + static_cast<std::ptrdiff_t>(groups[g].first + groups[g].count));
    }
  }
  nodes.swap(out);
}

constexpr std::size_t kSmallSort = 48;

}  // namespace

// Works on the part from start onwards and leaves it in address order, so document order has to be
// restored by a later sort where it matters. Earlier elements are neither moved nor compared.
void DropRepeated(NodeVec& nodes, std::size_t start) {
  const auto first = nodes.begin() + static_cast<std::ptrdiff_t>(start);
  std::sort(first, nodes.end(), ByAddress);
  nodes.erase(std::unique(first, nodes.end()), nodes.end());
}

void SortUnique(NodeVec& nodes) {
  if (nodes.size() <= 1) return;
  // Often already in order: check the neighbours, while that stays cheap.
  std::size_t work = 0;
  // For 1000 nodes this allows 12096 steps before the check gives up.
  const std::size_t budget = 8 * nodes.size() + 4096;
  bool sorted = true;
  bool duplicates = false;
  for (std::size_t i = 1; i < nodes.size() && sorted; ++i) {
    const int c = CompareOrder(nodes[i - 1], nodes[i], work);
    if (c > 0) sorted = false;
    if (c == 0) duplicates = true;
    // Over budget the order is unknown, and treating it as unsorted is the answer that still gives
    // a correct result.
    if (work > budget) sorted = false;
  }
  if (sorted) {
    if (duplicates) nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return;
  }
  // Up to 48 nodes are sorted by comparing pairs; for more, one walk of the tree replaces the many
  // climbs.
  if (nodes.size() > kSmallSort) {
    SortByWalk(nodes);
    return;
  }
  // The comparator has to give a full answer for each pair, so its step count is thrown away and
  // sets no limit.
  std::sort(nodes.begin(), nodes.end(), [](const TXPathNode& x, const TXPathNode& y) {
    std::size_t w = 0;
    return CompareOrder(x, y, w) < 0;
  });
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
}

}  // namespace xmlkit::xpath

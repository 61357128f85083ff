// Namespaces in the reader: the bindings in scope as a stack, pushed by a
// start tag's declarations and popped at its end, so that each name is
// resolved without walking up the tree; and the checks that make a document
// namespace-well-formed.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "dom/dom_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// Resolves the names of each start tag to namespaces and reports names or declarations that break
// the rules. ResolveNamespaces drives it once a tag's attributes are pending: it pushes the tag's
// declarations, then looks up the element's prefix, then those of the attributes. Lookups go
// through an index of innermost bindings with a small cache in front, and both hold positions in
// the ns_bindings_ stack. A scope records the stack's size before an element's declarations, so
// that popping restores what they hid. Errors are placed by finding the name in the text again.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text.data(), text.size());
  out += '"';
  return out;
}

}  // namespace

// Null means an undeclared prefix. An empty prefix never gives null: without a default it is in no
// namespace. The pointer may refer into ns_bindings_, so use it before the next push or pop.
const DOMString* TXMLReader::BoundNamespace(std::string_view prefix) const noexcept {
  if (prefix.empty())
    return ns_default_ < 0 ? &no_namespace_
                           : &ns_bindings_[static_cast<std::size_t>(ns_default_)].uri;
  if (prefix.size() == 3 && prefix == std::string_view("xml")) return &xml_namespace_;
  if (ns_innermost_.empty()) return nullptr;
  // Prefixes that share a slot overwrite each other, so size and bytes are compared as well as the
  // generation. A prefix that is not found is not cached.
  TPrefixSlot& slot = prefix_cache_[PrefixSlot(prefix)];
  if (slot.generation == ns_generation_ && slot.size == prefix.size() &&
      EqualBytes(slot.bytes, prefix.data(), prefix.size()))
    return &ns_bindings_[static_cast<std::size_t>(slot.binding)].uri;
  auto found = ns_innermost_.find(prefix);
  if (found == ns_innermost_.end()) return nullptr;
  if (prefix.size() <= TPrefixSlot::kLongest) {
    std::memcpy(slot.bytes, prefix.data(), prefix.size());
    slot.size = prefix.size();
    slot.binding = found->second;
    slot.generation = ns_generation_;
  }
  return &ns_bindings_[static_cast<std::size_t>(found->second)].uri;
}

// The entry remembers the index of the binding it hides, or -1. With p bound at 0, an inner p
// pushed at 1 gets hidden = 0 and the index says 1; popping it sets the index back to 0.
void TXMLReader::PushNamespace(std::string_view prefix, DOMString&& uri) {
  const int index = static_cast<int>(ns_bindings_.size());
  int hidden = -1;
  if (prefix.empty()) {
    hidden = ns_default_;
    ns_default_ = index;
  } else {
    auto [it, added] = ns_innermost_.try_emplace(prefix, index);
    if (!added) {
      hidden = it->second;
      it->second = index;
    }
    // Makes every cached slot stale at once. A default binding needs no such step, since the empty
    // prefix never reaches the cache.
    ++ns_generation_;
  }
  ns_bindings_.push_back(TNamespaceBinding{prefix, std::move(uri), hidden});
}

// Goes from the top down, because each entry restores the state just before its own push. RollBack
// also uses it, to undo the bindings of a step that is read again.
void TXMLReader::PopBindingsTo(std::size_t mark) noexcept {
  while (ns_bindings_.size() > mark) {
    const TNamespaceBinding& binding = ns_bindings_.back();
    if (binding.prefix.empty()) {
      ns_default_ = binding.hidden;
    } else {
      // Nothing outer had this prefix, so it must become undeclared again rather than point at a
      // popped entry.
      if (binding.hidden < 0)
        ns_innermost_.erase(binding.prefix);
      else
        ns_innermost_.find(binding.prefix)->second = binding.hidden;
      ++ns_generation_;
    }
    ns_bindings_.pop_back();
  }
}

// ns_scopes_ must not be empty, and its top must belong to the element that ends:
// ResolveNamespaces adds no scope for an element that bound nothing.
void TXMLReader::PopNamespaces() noexcept {
  const std::size_t mark = ns_scopes_.back().second;
  ns_scopes_.pop_back();
  if (ns_bindings_.size() > mark) PopBindingsTo(mark);
}

// The colon passed must be the first one in the name, or npos. "a:b" passes; ":b", "a:" and
// "a:b:c" do not.
bool TXMLReader::IsQualifiedName(std::string_view name, std::size_t colon) noexcept {
  if (colon == std::string_view::npos) return true;
  // A prefix and a local part, each a name without a colon.
  if (colon == 0 || colon + 1 >= name.size() || name.find(':', colon + 1) != std::string_view::npos)
    return false;
  // Only the first character of the local part is tested, so the rest must already have been
  // scanned as a name. "a:1b" fails here, as a digit cannot start a name.
  const char* local = name.data() + colon + 1;
  const char* local_end = name.data() + name.size();
  return static_cast<unsigned char>(*local) < 0x80
             ? InClass(*local, kCCNameStart)
             : ScanUnicodeName(local, local_end, true) != local;
}

std::size_t TXMLReader::CheckQualifiedName(std::string_view name, const char* lt,
                                           bool attribute) const {
  const std::size_t colon = name.find(':');
  if (!IsQualifiedName(name, colon))
    ReportErrorAt(attribute ? AttributeNameAt(lt, name) : lt + 1,
                  "Invalid qualified name " + Quoted(name));
  return colon;
}

// The name must be a view into the text being read, since its address is the place reported.
void TXMLReader::ReportErrorAtName(std::string_view name, std::string_view text) const {
  if (!inputs_.empty()) {
    // In an entity's text: reported at the reference, as other errors there.
    auto* self = const_cast<TXMLReader*>(this);
    // ReportError takes no place of its own, so the cursor is put on the name first.
    self->cursor_ = name.data();
    ReportError(text);
  }
  ReportErrorAt(name.data(), text);
}

void TXMLReader::CheckNoColon(std::string_view name, const char* what) const {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return;
  std::string text = "Colon in ";
  text += what;
  text += ' ';
  text += Quoted(name);
  ReportErrorAtName(name, text);
}

void TXMLReader::CheckDeclaredQualifiedName(std::string_view name) const {
  if (!IsQualifiedName(name, name.find(':')))
    ReportErrorAtName(name, "Invalid qualified name " + Quoted(name));
}

// Scans the tag again from its "<", for error places only. A name not written in the tag gives lt
// + 1, the element's own name.
const char* TXMLReader::AttributeNameAt(const char* lt, std::string_view name) const noexcept {
  // The tag was read whole and is well-formed up to its end: names, "=",
  // quoted values without their own quote.
  const char* p = lt + 1;
  while (p < end_ && !InClass(*p, kCCWhitespace) && *p != '>' && *p != '/') ++p;
  for (;;) {
    while (p < end_ && InClass(*p, kCCWhitespace)) ++p;
    if (p >= end_ || *p == '>' || *p == '/') return lt + 1;
    const char* start = p;
    while (p < end_ && *p != '=' && !InClass(*p, kCCWhitespace)) ++p;
    if (std::string_view(start, static_cast<std::size_t>(p - start)) == name) return start;
    while (p < end_ && *p != '"' && *p != '\'') ++p;
    if (p >= end_) return lt + 1;
    // Only the same quote ends the value, so a ">" or the other quote inside it is passed over.
    const char quote = *p++;
    while (p < end_ && *p != quote) ++p;
    ++p;
  }
}

DOMString TXMLReader::PendingValue(std::size_t index) {
  if (index >= pending_nodes_.size() || !pending_nodes_[index]) return pending_[index].value;
  // A value with entity references: their replacement texts in their place.
  std::string text;
  for (const TDOMNode* part = DOMAccess::RawFirstChild(pending_nodes_[index].get()); part;
       part = part->NextSibling()) {
    if (part->NodeType() != ENTITY_REFERENCE_NODE) {
      text += DOMAccess::Value(part).view();
      continue;
    }
    // A reference whose entity is not declared adds nothing to the value.
    if (!declarations_) continue;
    auto found = declarations_->general.find(part->NodeName().view());
    if (found != declarations_->general.end()) text += found->second->text;
  }
  return DOMString(text);
}

void TXMLReader::ResolveNamespaces(TDOMElement* element, const char* lt) {
  const std::size_t count = pending_.size();
  const std::size_t mark = ns_bindings_.size();
  // The declarations first: they hold for the element's own name and attributes.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = pending_[i].name.view();
    std::string_view prefix;
    if (!DeclaresNamespace(name, prefix)) continue;
    // Longer than "xmlns" means there is a colon to check, as in "xmlns:a:b"; the position
    // returned is not needed.
    if (name.size() > 5) QualifiedColon(pending_[i].name, lt, true);
    const DOMString value = PendingValue(i);
    const std::string_view uri = value.view();
    std::string error;
    if (prefix == std::string_view("xmlns")) {
      error = "Reserved prefix \"xmlns\" declared";
    } else if (prefix == std::string_view("xml")) {
      if (uri != DOMAccess::kXmlNamespace)
        error = "Reserved prefix \"xml\" bound to " + Quoted(uri);
    } else if (uri == DOMAccess::kXmlNamespace || uri == DOMAccess::kXmlnsNamespace) {
      error = "Reserved namespace " + Quoted(uri) + " declared";
    } else if (!prefix.empty() && uri.empty()) {
      error = "Empty namespace name for prefix " + Quoted(prefix);
    }
    if (!error.empty()) ReportErrorAt(AttributeNameAt(lt, name), error);
    if (prefix == std::string_view("xml")) continue;  // bound from the start
    // An empty default is pushed too, so that xmlns="" hides an outer default. The name is
    // interned because value ends with this iteration.
    PushNamespace(prefix, uri.empty() ? DOMString()
                                      : DOMString::ShareInDocument(names_.Intern(names_doc_, uri)));
  }
  // The mark is the size before this tag: with 3 bindings in scope and 2 declared here, it is 3
  // and the pop removes two.
  if (ns_bindings_.size() != mark) ns_scopes_.emplace_back(element, mark);

  const std::string_view qname = element->NodeName().view();
  const std::size_t colon = QualifiedColon(element->NodeName(), lt, false);
  const std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
  if (prefix == std::string_view("xmlns")) ReportErrorAt(lt + 1, "Reserved prefix \"xmlns\" used");
  // Looked up only after all pushes, which could move the entries that this pointer and those in
  // pending_uri_of_ refer to.
  const DOMString* uri = BoundNamespace(prefix);
  if (!uri) ReportErrorAt(lt + 1, "Undeclared namespace prefix " + Quoted(prefix));
  // Relies on ReportErrorAt not returning when uri is null.
  DOMAccess::ShareNamespace(element, *uri);

  // The attributes: without a prefix in no namespace, declarations in the
  // xmlns namespace, the others in their prefix's. When a name alone does
  // not tell its namespace (DOMAccess::PackedNamespace), the tag's
  // namespaces are kept beside its names and values.
  int prefixed = 0;
  bool names_tell = true;
  pending_uri_of_.assign(count, &no_namespace_);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = pending_[i].name.view();
    std::string_view declared;
    const DOMString* attribute_uri = &no_namespace_;
    // Tested before the prefix is split off: nothing binds "xmlns", so "xmlns:p" would otherwise
    // be reported as undeclared.
    if (DeclaresNamespace(name, declared)) {
      attribute_uri = &xmlns_namespace_;
    } else {
      const std::size_t at = QualifiedColon(pending_[i].name, lt, true);
      // An attribute without a prefix stays in no namespace even when a default is in scope.
      if (at == std::string_view::npos) continue;
      const std::string_view attribute_prefix = name.substr(0, at);
      attribute_uri = BoundNamespace(attribute_prefix);
      if (!attribute_uri)
        ReportErrorAt(AttributeNameAt(lt, name),
                      "Undeclared namespace prefix " + Quoted(attribute_prefix));
      // The prefix "xml" has one fixed namespace; any other depends on the bindings in scope.
      if (attribute_prefix != std::string_view("xml")) names_tell = false;
      ++prefixed;
    }
    pending_uri_of_[i] = attribute_uri;
  }
  // One prefixed attribute cannot clash with an unprefixed one, because a prefix is never bound to
  // an empty namespace name.
  if (prefixed >= 2) CheckExpandedNames(lt);
  if (!names_tell) {
    pending_uris_.resize(count);
    for (std::size_t i = 0; i < count; ++i)
      pending_uris_[i] = DOMString::ShareInDocument(*pending_uri_of_[i]);
  }
}

// With a and b both bound to "u", a:x and b:x differ as written but are both {u}x. Needs
// pending_uri_of_ filled for every pending attribute.
void TXMLReader::CheckExpandedNames(const char* lt) {
  const std::size_t count = pending_.size();
  // Two prefixed attributes may name one namespace and one local name.
  struct TExpanded {
    std::string_view uri;
    std::string_view local;
    std::size_t index;
  };
  std::vector<TExpanded> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = pending_[i].name.view();
    const std::size_t at = name.find(':');
    std::string_view declared;
    if (at == std::string_view::npos || DeclaresNamespace(name, declared)) continue;
    names.push_back({pending_uri_of_[i]->view(), name.substr(at + 1), i});
  }
  // Brings equal names next to each other, so comparing neighbours is enough. The index comes last
  // so that, of two equal names, the one later in pending_ is reported: a:x at 2 and b:x at 3 give
  // the error at b:x.
  std::sort(names.begin(), names.end(), [](const TExpanded& a, const TExpanded& b) {
    return std::tie(a.uri, a.local, a.index) < std::tie(b.uri, b.local, b.index);
  });
  for (std::size_t k = 1; k < names.size(); ++k) {
    if (names[k].uri != names[k - 1].uri || names[k].local != names[k - 1].local) continue;
    const std::string_view later = pending_[names[k].index].name.view();
    ReportErrorAt(AttributeNameAt(lt, later), "Duplicate attribute \"{" +
                                                  pending_uri_of_[names[k].index]->str() + "}" +
                                                  std::string(names[k].local) + "\"");
  }
}

}  // namespace xmlkit

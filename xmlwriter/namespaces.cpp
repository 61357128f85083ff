// Namespaces in the writer: an element or attribute built with a namespace
// is written with the declaration it needs where its namespace is not in
// scope as written, so that the text reads back as the same names. The
// bindings in scope are a stack, pushed by each start tag and popped at its end.
#include <string>
#include <string_view>

#include "dom/dom_internal.h"
#include "xmlwriter/writer_internal.h"

namespace xmlkit {

namespace {

// Whether name declares a namespace (xmlns or xmlns:...), and for which prefix.
bool IsDeclaration(std::string_view name, std::string_view& prefix) noexcept {
  if (name.size() < 5 || name[0] != 'x' || name.compare(0, 5, "xmlns") != 0) return false;
  if (name.size() == 5) {
    prefix = {};
    return true;
  }
  if (name[5] != ':') return false;
  prefix = name.substr(6);
  return true;
}

}  // namespace

const std::string* TXMLWriter::BoundNamespace(std::string_view prefix) const noexcept {
  for (std::size_t i = ns_bindings_.size(); i-- > 0;) {
    if (ns_bindings_[i].first == prefix) return &ns_bindings_[i].second;
  }
  return nullptr;
}

const std::string* TXMLWriter::RenamedAttribute(int index, bool& skipped) const noexcept {
  for (const auto& renamed : ns_renamed_) {
    if (renamed.first != index) continue;
    skipped = renamed.second.empty();
    return skipped ? nullptr : &renamed.second;
  }
  skipped = false;
  return nullptr;
}

void TXMLWriter::PrepareNamespaces(const TDOMNode& element) {
  ns_added_.clear();
  ns_renamed_.clear();
  const std::size_t mark = ns_bindings_.size();
  // Whether prefix is bound by this start tag.
  auto declared_here = [&](std::string_view prefix) {
    for (std::size_t i = mark; i < ns_bindings_.size(); ++i)
      if (ns_bindings_[i].first == prefix) return true;
    return false;
  };
  auto in_scope = [&](std::string_view prefix, std::string_view uri) {
    if (prefix == "xml") return true;  // bound by definition, never declared
    const std::string* bound = BoundNamespace(prefix);
    return bound ? *bound == uri : uri.empty();
  };
  auto add = [&](std::string_view prefix, std::string_view uri) {
    ns_bindings_.emplace_back(std::string(prefix), std::string(uri));
    ns_added_.emplace_back(std::string(prefix), std::string(uri));
  };

  // The declarations the element's attributes make, as written.
  const TDOMElement* as_element = element.AsElement();
  const TPackedAttributes* packed = as_element ? DOMAccess::PackedIfAny(as_element) : nullptr;
  const TDOMNamedNodeMap* map = packed ? nullptr : element.Attributes();
  const int count = packed ? packed->count : map ? map->Length() : 0;
  auto name_at = [&](int i) {
    return packed ? packed->Items()[i].name.view() : map->Item(i)->NodeName().view();
  };
  for (int i = 0; i < count; ++i) {
    std::string_view prefix;
    if (!IsDeclaration(name_at(i), prefix)) continue;
    std::string value = packed ? packed->Items()[i].value.str() : map->Item(i)->NodeValue().str();
    ns_bindings_.emplace_back(std::string(prefix), std::move(value));
  }

  // The element's own name: a declaration of its prefix for another
  // namespace on the same tag gives way to the one its name needs.
  if (element.HasNamespace()) {
    const std::string_view prefix = element.Prefix();
    const std::string_view uri = element.NamespaceURI().view();
    if (!in_scope(prefix, uri)) {
      for (int i = 0; i < count && declared_here(prefix); ++i) {
        std::string_view declared;
        if (IsDeclaration(name_at(i), declared) && declared == prefix)
          ns_renamed_.emplace_back(i, std::string());
      }
      for (std::size_t i = mark; i < ns_bindings_.size(); ++i)
        if (ns_bindings_[i].first == prefix) ns_bindings_[i].second = std::string(uri);
      ns_bindings_.emplace_back(std::string(prefix), std::string(uri));
      ns_added_.emplace_back(std::string(prefix), std::string(uri));
    }
  }

  // Attributes in a namespace (they are nodes: packed ones are in none). One
  // without a prefix, or whose prefix this tag binds to another namespace,
  // is written under a prefix bound to its namespace, made up if need be.
  for (int i = 0; map && i < count; ++i) {
    const TDOMNode* attr = map->Item(i);
    if (!attr->HasNamespace()) continue;
    const std::string_view uri = attr->NamespaceURI().view();
    if (uri.empty() || uri == DOMAccess::kXmlnsNamespace) continue;
    const std::string_view prefix = attr->Prefix();
    if (!prefix.empty() && in_scope(prefix, uri)) continue;
    if (!prefix.empty() && !declared_here(prefix)) {
      add(prefix, uri);
      continue;
    }
    std::string chosen;
    for (std::size_t b = ns_bindings_.size(); b-- > 0;) {
      const std::string& p = ns_bindings_[b].first;
      if (!p.empty() && ns_bindings_[b].second == uri && in_scope(p, uri)) {
        chosen = p;
        break;
      }
    }
    if (chosen.empty()) {
      for (int n = 1; chosen.empty(); ++n) {
        std::string candidate = "ns" + std::to_string(n);
        if (!BoundNamespace(candidate)) chosen = std::move(candidate);
      }
      add(chosen, uri);
    }
    ns_renamed_.emplace_back(i, chosen + ":" + std::string(attr->LocalName()));
  }
  if (ns_bindings_.size() != mark) ns_scopes_.emplace_back(depth_, mark);
}

void TXMLWriter::WriteAddedDeclarations() {
  for (const auto& [prefix, uri] : ns_added_) {
    Emit(" xmlns");
    if (!prefix.empty()) {
      PutChar(':');
      EmitName(prefix);
    }
    Emit("=\"");
    WriteAttributeText(uri);
    PutChar('"');
  }
}

}  // namespace xmlkit

// Namespaces in the writer: an element or attribute built with a namespace
// is written with the declaration it needs where its namespace is not in
// scope as written, so that the text reads back as the same names. The
// bindings in scope are a stack, pushed by each start tag and popped at its end.
#include <string>
#include <string_view>

#include "dom/dom_internal.h"
#include "xmlwriter/writer_internal.h"

namespace xmlkit {

const TXMLWriter::TNamespaceBinding* TXMLWriter::BoundNamespace(
    std::string_view prefix) const noexcept {
  if (prefix.empty())
    return ns_default_ < 0 ? nullptr : &ns_bindings_[static_cast<std::size_t>(ns_default_)];
  if (ns_innermost_.empty()) return nullptr;
  auto found = ns_innermost_.find(prefix);
  return found == ns_innermost_.end() ? nullptr
                                      : &ns_bindings_[static_cast<std::size_t>(found->second)];
}

void TXMLWriter::PushNamespace(std::string_view prefix, std::string_view uri, bool opaque) {
  const int index = static_cast<int>(ns_count_);
  ns_bindings_.push_back(TNamespaceBinding{std::string(prefix), std::string(uri), -1, opaque});
  ++ns_count_;
  TNamespaceBinding& binding = ns_bindings_.back();
  if (prefix.empty()) {
    binding.hidden = ns_default_;
    ns_default_ = index;
    return;
  }
  auto [found, added] = ns_innermost_.emplace(std::string_view(binding.prefix), index);
  if (!added) {
    binding.hidden = found->second;
    // The key views the hidden binding's prefix, which stays as long as it.
    found->second = index;
  }
}

void TXMLWriter::PopNamespaces() {
  const std::size_t mark = ns_scopes_.back().second;
  ns_scopes_.pop_back();
  while (ns_count_ > mark) {
    const TNamespaceBinding& binding = ns_bindings_.back();
    --ns_count_;
    if (binding.prefix.empty()) {
      ns_default_ = binding.hidden;
      ns_bindings_.pop_back();
      continue;
    }
    auto found = ns_innermost_.find(binding.prefix);
    if (binding.hidden < 0)
      ns_innermost_.erase(found);
    else
      found->second = binding.hidden;
    ns_bindings_.pop_back();
  }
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
  const std::size_t mark = ns_count_;
  // Whether prefix is bound by this start tag.
  auto declared_here = [&](std::string_view prefix) {
    if (prefix.empty()) return ns_default_ >= 0 && static_cast<std::size_t>(ns_default_) >= mark;
    auto found = ns_innermost_.find(prefix);
    return found != ns_innermost_.end() && static_cast<std::size_t>(found->second) >= mark;
  };
  auto in_scope = [&](std::string_view prefix, std::string_view uri) {
    if (prefix == "xml") return true;  // bound by definition, never declared
    const TNamespaceBinding* bound = BoundNamespace(prefix);
    return bound ? bound->opaque || bound->uri == uri : uri.empty();
  };
  auto add = [&](std::string_view prefix, std::string_view uri) {
    PushNamespace(prefix, uri);
    ns_added_.emplace_back(std::string(prefix), std::string(uri));
  };

  // The declarations the element's attributes make, as written.
  const TDOMElement* as_element = element.AsElement();
  const TPackedAttributes* packed = as_element ? DOMAccess::PackedIfAny(as_element) : nullptr;
  // The usual tag first: no attributes, or packed ones whose names tell
  // their namespaces (none, xml, xmlns) and that declare nothing, on an
  // element whose name is in the namespace its prefix is bound to. It has
  // nothing to declare or rename.
  if (as_element && (packed ? !packed->Namespaces() : DOMAccess::HasNoAttributes(as_element))) {
    bool declares = false;
    for (int i = 0; packed && i < packed->count && !declares; ++i) {
      const std::string_view name = packed->Items()[i].name.view();
      std::string_view prefix;
      declares = name.size() >= 5 && name[0] == 'x' && DeclaresNamespace(name, prefix);
    }
    if (!declares) {
      if (!element.HasNamespace()) return;
      const DOMString& uri = element.NamespaceURI();
      if (uri.empty()) {
        // A name in no namespace has no prefix: in scope unless a default is bound.
        const TNamespaceBinding* bound = BoundNamespace({});
        if (!bound || bound->opaque || bound->uri.empty()) return;
      } else if (in_scope(element.Prefix(), uri.view())) {
        return;
      }
    }
  }
  // (No map made for an element that has none.)
  const TDOMNamedNodeMap* map = packed       ? nullptr
                                : as_element ? DOMAccess::MapIfAny(as_element)
                                             : element.Attributes();
  const int count = packed ? packed->count : map ? map->Length() : 0;
  auto name_at = [&](int i) {
    return packed ? packed->Items()[i].name.view() : map->Item(i)->NodeName().view();
  };
  // The namespace attribute i keeps, or nullptr (packed items whose names
  // tell theirs keep none: no namespace, xmlns or xml, never declared here).
  const DOMString* packed_namespaces = packed ? packed->Namespaces() : nullptr;
  auto namespace_at = [&](int i) -> const DOMString* {
    if (packed) return packed_namespaces ? &packed_namespaces[i] : nullptr;
    const TDOMNode* attr = map->Item(i);
    return attr->HasNamespace() ? &attr->NamespaceURI() : nullptr;
  };
  auto prefix_of = [](std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
  };
  for (int i = 0; i < count; ++i) {
    std::string_view prefix;
    const std::string_view name = name_at(i);
    if (name.size() < 5 || name[0] != 'x' || !DeclaresNamespace(name, prefix)) continue;
    if (packed) {
      // A value that stood with entity references binds what the reader made of it.
      const DOMString* details = packed->Details();
      bool opaque = false;
      if (details && !details[i].empty())
        DOMAccess::ForEachWrittenPiece(
            packed->Items()[i].value.view(), details[i].view(), [](std::string_view) {},
            [&opaque](std::string_view) { opaque = true; });
      PushNamespace(prefix, packed->Items()[i].value.view(), opaque);
      continue;
    }
    const TDOMNode* declaration = map->Item(i);
    bool opaque = false;
    for (const TDOMNode* part = declaration->FirstChild(); part; part = part->NextSibling())
      opaque = opaque || part->NodeType() == ENTITY_REFERENCE_NODE;
    PushNamespace(prefix, declaration->NodeValue().view(), opaque);
  }

  // Whether the element's name or one of its attributes' has prefix.
  auto used_here = [&](std::string_view prefix) {
    if (element.Prefix() == prefix) return true;
    for (int i = 0; i < count; ++i)
      if (namespace_at(i) && prefix_of(name_at(i)) == prefix) return true;
    return false;
  };

  // The element's own name: a declaration of its prefix for another
  // namespace on the same tag gives way to the one its name needs.
  if (element.HasNamespace()) {
    const std::string_view prefix = element.Prefix();
    const std::string_view uri = element.NamespaceURI().view();
    if (!in_scope(prefix, uri)) {
      for (int i = 0; i < count && declared_here(prefix); ++i) {
        std::string_view declared;
        if (DeclaresNamespace(name_at(i), declared) && declared == prefix)
          ns_renamed_.emplace_back(i, std::string());
      }
      add(prefix, uri);
    }
  }

  // Attributes in a namespace. One without a prefix, or whose prefix this
  // tag binds to another namespace, is written under a prefix bound to its
  // namespace, made up if need be.
  for (int i = 0; i < count; ++i) {
    const DOMString* kept = namespace_at(i);
    if (!kept) continue;
    const std::string_view uri = kept->view();
    if (uri.empty() || uri == DOMAccess::kXmlnsNamespace) continue;
    const std::string_view name = name_at(i);
    const std::string_view prefix = prefix_of(name);
    if (!prefix.empty() && in_scope(prefix, uri)) continue;
    if (!prefix.empty() && !declared_here(prefix)) {
      add(prefix, uri);
      continue;
    }
    // A prefix of the nearest bindings (a few: the search stays short
    // however many are in scope), else a new one that no name of this tag
    // uses, so that the declaration changes nothing else here.
    std::string chosen;
    const std::size_t nearest = ns_count_ > 32 ? ns_count_ - 32 : 0;
    for (std::size_t b = ns_count_; b-- > nearest;) {
      const std::string& p = ns_bindings_[b].prefix;
      if (!p.empty() && ns_bindings_[b].uri == uri && in_scope(p, uri)) {
        chosen = p;
        break;
      }
    }
    if (chosen.empty()) {
      for (int n = 1; chosen.empty(); ++n) {
        std::string candidate = "ns" + std::to_string(n);
        if (!declared_here(candidate) && !used_here(candidate)) chosen = std::move(candidate);
      }
      add(chosen, uri);
    }
    const std::string_view local = prefix.empty() ? name : name.substr(prefix.size() + 1);
    ns_renamed_.emplace_back(i, chosen + ":" + std::string(local));
  }
  if (ns_count_ != mark) ns_scopes_.emplace_back(depth_, mark);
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

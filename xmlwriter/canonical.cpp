// The canonical writer: Canonical XML 1.0, Exclusive XML Canonicalization 1.0
// and the conformance suite's canonical form, written from a tree into the
// writer's output sinks. The tree is walked along its links, never by
// recursion; the namespaces in scope and those the output has declared are
// two stacks of bindings with an index by prefix, so that a start tag costs
// the same however deep it stands.
#include "xmlwriter/canonical.h"

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <ios>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dom/dom_internal.h"
#include "runtime/hash_internal.h"
#include "runtime/safefile.h"
#include "xmlwriter/writer_internal.h"

namespace xmlkit {

namespace {

constexpr std::string_view kXmlNamespace = DOMAccess::kXmlNamespace;

// A replacement for each byte that a context escapes, nullptr for the others.
using TEscapes = std::array<const char*, 256>;

TEscapes MakeEscapes(std::initializer_list<std::pair<char, const char*>> entries) {
  TEscapes escapes{};
  for (const auto& [c, replacement] : entries) escapes[static_cast<unsigned char>(c)] = replacement;
  return escapes;
}

// Canonical XML 1.0, section 2.3 (text and attribute nodes).
const TEscapes kC14NText =
    MakeEscapes({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', "&#xD;"}});
const TEscapes kC14NAttr = MakeEscapes({{'&', "&amp;"},
                                        {'<', "&lt;"},
                                        {'"', "&quot;"},
                                        {'\t', "&#x9;"},
                                        {'\n', "&#xA;"},
                                        {'\r', "&#xD;"}});
// James Clark's canonical XML: one set of escapes for text and attributes.
const TEscapes kSuiteData = MakeEscapes({{'&', "&amp;"},
                                         {'<', "&lt;"},
                                         {'>', "&gt;"},
                                         {'"', "&quot;"},
                                         {'\t', "&#9;"},
                                         {'\n', "&#10;"},
                                         {'\r', "&#13;"}});

void CheckComment(std::string_view data) {
  if (data.find("--") != std::string_view::npos) throw EXMLWriteError("Comment contains \"--\"");
  if (!data.empty() && data.back() == '-') throw EXMLWriteError("Comment ends with \"-\"");
}

void CheckPI(std::string_view data) {
  if (data.find("?>") != std::string_view::npos)
    throw EXMLWriteError("Processing instruction contains \"?>\"");
}

// The part of a qualified name before its colon, "" without one.
std::string_view PrefixOf(std::string_view name) noexcept {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}
std::string_view LocalOf(std::string_view name) noexcept {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether a URI reference has a scheme (RFC 3986: ALPHA *( ALPHA / DIGIT /
// "+" / "-" / "." ) ":"), which a relative reference lacks.
bool IsAbsoluteURI(std::string_view uri) noexcept {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (uri.empty() || !alpha(uri[0])) return false;
  for (std::size_t i = 1; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

void CheckAbsolute(std::string_view uri) {
  if (!uri.empty() && !IsAbsoluteURI(uri))
    throw EXMLWriteError("Relative namespace URI \"" + std::string(uri) + "\"");
}

// Namespace bindings in scope, innermost last, opened and closed with the
// elements that make them; a lookup by prefix ("" for the default) is O(1).
class TBindings {
 public:
  void Open() { frames_.push_back(entries_.size()); }
  void Close() {
    const std::size_t mark = frames_.back();
    frames_.pop_back();
    while (entries_.size() > mark) {
      const TEntry& entry = entries_.back();
      auto found = innermost_.find(entry.prefix);
      if (entry.hidden < 0)
        innermost_.erase(found);
      else
        found->second = entry.hidden;
      entries_.pop_back();
    }
  }
  // The namespace bound to prefix, nullptr when none is.
  const std::string* Find(std::string_view prefix) const {
    auto found = innermost_.find(prefix);
    return found == innermost_.end() ? nullptr
                                     : &entries_[static_cast<std::size_t>(found->second)].uri;
  }
  // The namespace bound to prefix, "" when none is.
  std::string_view Value(std::string_view prefix) const {
    const std::string* uri = Find(prefix);
    return uri ? std::string_view(*uri) : std::string_view();
  }
  void Bind(std::string_view prefix, std::string_view uri) {
    const int index = static_cast<int>(entries_.size());
    entries_.push_back(TEntry{std::string(prefix), std::string(uri), -1});
    TEntry& entry = entries_.back();
    auto [found, added] = innermost_.emplace(std::string_view(entry.prefix), index);
    if (!added) {
      entry.hidden = found->second;
      // The key views the hidden entry's prefix, which lives as long as it.
      found->second = index;
    }
  }
  // Calls f(prefix, uri) for every binding in scope.
  template <class F>
  void ForEachInScope(F&& f) const {
    for (const auto& [prefix, index] : innermost_)
      f(std::string_view(prefix), std::string_view(entries_[static_cast<std::size_t>(index)].uri));
  }

 private:
  struct TEntry {
    std::string prefix;
    std::string uri;
    int hidden;  // the entry of the same prefix further out, or -1
  };
  std::deque<TEntry> entries_;  // a deque: the index's keys view the prefixes
  std::unordered_map<std::string_view, int, TKeyedStringHash> innermost_;
  std::vector<std::size_t> frames_;
};

// A notation declaration of the internal subset, for the suite's second form.
struct TNotation {
  std::string name;
  std::string public_id;  // normalised, as XML 1.0 section 4.2.2 has it reported
  std::string system_id;
  bool has_public = false;
  bool has_system = false;
};

bool IsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What the suite's form shows of an internal subset: its processing
// instructions, which a reader reports as it does those of the document, and
// its notations.
struct TSubsetReport {
  std::vector<std::pair<std::string_view, std::string_view>> pis;  // target, data
  std::vector<TNotation> notations;
};

// The processing instructions and notation declarations of an internal
// subset as the reader kept it, the notations in the order of their names
// (the first of a name when it is declared twice). Comments and the literals
// of other declarations are stepped over, so that none of them is taken for
// a declaration.
TSubsetReport ReportSubset(std::string_view s) {
  TSubsetReport report;
  std::vector<TNotation>& notations = report.notations;
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < n && IsSpace(s[i])) ++i;
  };
  auto literal = [&](std::string& out) {
    if (i >= n || (s[i] != '"' && s[i] != '\'')) return false;
    const std::size_t end = s.find(s[i], i + 1);
    const std::size_t stop = end == std::string_view::npos ? n : end;
    out.assign(s.substr(i + 1, stop - i - 1));
    i = stop == n ? n : stop + 1;
    return true;
  };
  auto skip_declaration = [&] {
    while (i < n && s[i] != '>') {
      if (s[i] == '"' || s[i] == '\'') {
        const std::size_t end = s.find(s[i], i + 1);
        i = end == std::string_view::npos ? n : end + 1;
      } else {
        ++i;
      }
    }
    if (i < n) ++i;
  };
  while (i < n) {
    const std::string_view rest = s.substr(i);
    if (rest.compare(0, 4, "<!--") == 0) {
      const std::size_t end = s.find("-->", i + 4);
      i = end == std::string_view::npos ? n : end + 3;
    } else if (rest.compare(0, 2, "<?") == 0) {
      const std::size_t end = std::min(s.find("?>", i + 2), n);
      std::size_t data = i + 2;
      while (data < end && !IsSpace(s[data])) ++data;
      const std::string_view target = s.substr(i + 2, data - i - 2);
      while (data < end && IsSpace(s[data])) ++data;
      report.pis.emplace_back(target, s.substr(data, end - data));
      i = end == n ? n : end + 2;
    } else if (rest.compare(0, 10, "<!NOTATION") == 0 && rest.size() > 10 && IsSpace(rest[10])) {
      i += 10;
      skip_space();
      TNotation notation;
      while (i < n && !IsSpace(s[i]) && s[i] != '>') notation.name += s[i++];
      skip_space();
      if (s.compare(i, 6, "PUBLIC") == 0) {
        i += 6;
        skip_space();
        std::string id;
        notation.has_public = literal(id);
        // Runs of whitespace as one space, none at the ends.
        for (char c : id) {
          if (!IsSpace(c)) {
            notation.public_id += c;
          } else if (!notation.public_id.empty() && notation.public_id.back() != ' ') {
            notation.public_id += ' ';
          }
        }
        if (!notation.public_id.empty() && notation.public_id.back() == ' ')
          notation.public_id.pop_back();
        skip_space();
        notation.has_system = literal(notation.system_id);
      } else if (s.compare(i, 6, "SYSTEM") == 0) {
        i += 6;
        skip_space();
        notation.has_system = literal(notation.system_id);
      }
      skip_declaration();
      notations.push_back(std::move(notation));
    } else if (rest.compare(0, 2, "<!") == 0) {
      i += 2;
      skip_declaration();
    } else {
      ++i;  // whitespace, parameter entity references
    }
  }
  std::stable_sort(notations.begin(), notations.end(),
                   [](const TNotation& a, const TNotation& b) { return a.name < b.name; });
  notations.erase(
      std::unique(notations.begin(), notations.end(),
                  [](const TNotation& a, const TNotation& b) { return a.name == b.name; }),
      notations.end());
  return report;
}

class TFileSink : public TWriterSink {
 public:
  explicit TFileSink(TSafeFileWriter& file) : file_(file) {}
  void Put(const char* data, std::size_t n) override { file_.Write(data, n); }

 private:
  TSafeFileWriter& file_;
};

class TCanonicalWriter {
 public:
  TCanonicalWriter(TWriterSink& sink, const TCanonicalSettings& settings)
      : sink_(sink),
        suite_(settings.algorithm == TCanonicalAlgorithm::kW3CTestCanonical),
        exclusive_(settings.algorithm == TCanonicalAlgorithm::kExclusiveC14N10),
        comments_(settings.with_comments && !suite_),
        text_escapes_(suite_ ? kSuiteData : kC14NText),
        attr_escapes_(suite_ ? kSuiteData : kC14NAttr) {
    if (exclusive_) {
      for (const std::string& prefix : settings.inclusive_prefixes)
        inclusive_prefixes_.push_back(prefix == "#default" ? std::string() : prefix);
    }
    buffer_.reserve(kBufferSize);
  }

  void Write(const TDOMNode& apex) {
    if (apex.NodeType() == DOCUMENT_NODE) {
      WriteDocument(apex);
    } else if (const TDOMElement* element = apex.AsElement()) {
      apex_ = element;
      if (!suite_) BindAncestors(*element);
      WriteSubtree(*element);
    } else {
      throw EXMLWriteError(std::string("Canonical XML writes a document or an element, not a ") +
                           apex.ClassName());
    }
    Flush();
  }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // One attribute of the start tag being written; the views refer to the
  // tree, to scratch_ or to the bindings, all of which outlive the tag.
  struct TAttribute {
    std::string_view name;
    std::string_view value;
    std::string_view uri;
    bool known_uri;  // from the tree, not from the prefix
    bool declaration;
  };
  struct TDeclaration {
    std::string_view prefix;
    std::string_view uri;
  };

  void Put(std::string_view s) {
    buffer_.append(s.data(), s.size());
    if (buffer_.size() >= kBufferSize) Flush();
  }
  void Flush() {
    if (buffer_.empty()) return;
    sink_.Put(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void PutEscaped(std::string_view text, const TEscapes& escapes) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (const char* replacement = escapes[static_cast<unsigned char>(text[i])]) {
        buffer_.append(text.data() + run, i - run);
        buffer_.append(replacement);
        run = i + 1;
        if (buffer_.size() >= kBufferSize) Flush();
      }
    }
    Put(text.substr(run));
  }

  void WriteDocument(const TDOMNode& document) {
    bool after_element = false;
    for (const TDOMNode* node = document.FirstChild(); node; node = node->NextSibling()) {
      switch (node->NodeType()) {
        case ELEMENT_NODE:
          WriteSubtree(*node);
          after_element = true;
          break;
        case PROCESSING_INSTRUCTION_NODE:
        case COMMENT_NODE:
          if (node->NodeType() == COMMENT_NODE && !comments_) break;
          // Canonical XML 1.0 section 2.3: a line feed between the nodes of
          // the top level; the suite's form has nothing there.
          if (after_element && !suite_) Put("\n");
          WriteLeaf(*node);
          if (!after_element && !suite_) Put("\n");
          break;
        case DOCUMENT_TYPE_NODE:
          if (suite_) WriteNotations(*node);
          break;
        default:
          break;  // whitespace and the like: no part of the canonical form
      }
    }
  }

  // A processing instruction or comment.
  void WriteLeaf(const TDOMNode& node) {
    const std::string_view data = DOMAccess::Value(&node);
    if (node.NodeType() == COMMENT_NODE) {
      CheckComment(data);
      Put("<!--");
      Put(data);
      Put("-->");
      return;
    }
    CheckPI(data);
    Put("<?");
    Put(node.NodeName().view());
    if (!data.empty() || suite_) Put(" ");
    Put(data);
    Put("?>");
  }

  // The element with all below it; entity references stand for their children.
  void WriteSubtree(const TDOMNode& top) {
    const TDOMNode* node = &top;
    for (;;) {
      const TDOMNode* first = nullptr;
      switch (node->NodeType()) {
        case ELEMENT_NODE:
          StartElement(*node->AsElement());
          first = DOMAccess::RawFirstChild(node);
          if (first == nullptr) EndElement(*node);
          break;
        case TEXT_NODE:
        case CDATA_SECTION_NODE:
          PutEscaped(DOMAccess::Value(node), text_escapes_);
          break;
        case ENTITY_REFERENCE_NODE:
          first = DOMAccess::RawFirstChild(node);
          break;
        case PROCESSING_INSTRUCTION_NODE:
          WriteLeaf(*node);
          break;
        case COMMENT_NODE:
          if (comments_) WriteLeaf(*node);
          break;
        default:
          break;
      }
      if (first) {
        node = first;
        continue;
      }
      for (;;) {
        if (node == &top) return;
        if (const TDOMNode* next = node->NextSibling()) {
          node = next;
          break;
        }
        node = node->ParentNode();
        if (node->NodeType() == ELEMENT_NODE) EndElement(*node);
      }
    }
  }

  // The value of an attribute node: its texts, those below its entity
  // references included, joined (in scratch_ when there are several).
  std::string_view AttributeValue(const TDOMNode& attr) {
    if (attr.NodeType() != ATTRIBUTE_NODE) {
      scratch_.push_back(attr.NodeValue().str());
      return scratch_.back();
    }
    if (DOMAccess::HasLazyValue(&attr)) return DOMAccess::Value(&attr);
    const TDOMNode* first = DOMAccess::RawFirstChild(&attr);
    if (first == nullptr) return {};
    if (first->NextSibling() == nullptr && first->NodeType() == TEXT_NODE)
      return DOMAccess::Value(first);
    std::string value;
    const TDOMNode* node = first;
    while (node) {
      const int type = node->NodeType();
      if (type == TEXT_NODE || type == CDATA_SECTION_NODE) value += DOMAccess::Value(node).view();
      const TDOMNode* child =
          type == ENTITY_REFERENCE_NODE ? DOMAccess::RawFirstChild(node) : nullptr;
      if (child) {
        node = child;
        continue;
      }
      while (node && node->NextSibling() == nullptr) {
        node = node->ParentNode();
        if (node == &attr) node = nullptr;
      }
      if (node) node = node->NextSibling();
    }
    scratch_.push_back(std::move(value));
    return scratch_.back();
  }

  // Calls f(name, value, uri) for each attribute of the element, uri nullptr
  // for one that carries no namespace of its own.
  template <class F>
  void ForEachAttribute(const TDOMElement& element, F&& f) {
    if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(&element)) {
      const TPackedAttribute* items = packed->Items();
      for (int i = 0; i < packed->count; ++i) {
        const DOMString* uri =
            element.HasNamespace() ? &DOMAccess::PackedNamespaceAt(*packed, i) : nullptr;
        f(items[i].name.view(), items[i].value.view(), uri);
      }
      return;
    }
    const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(&element);
    if (map == nullptr) return;
    for (int i = 0; i < map->Length(); ++i) {
      const TDOMNode* attr = map->Item(i);
      f(attr->NodeName().view(), AttributeValue(*attr),
        attr->HasNamespace() ? &attr->NamespaceURI() : nullptr);
    }
  }

  // The bindings an element makes: its declarations, its name's namespace
  // and those of its attributes' names. Adds to own_, refusing a prefix
  // bound to two namespaces in one start tag.
  void AddOwn(std::string_view prefix, std::string_view uri, std::string_view name) {
    auto [found, added] = own_index_.emplace(prefix, uri);
    if (added) {
      own_.push_back({prefix, uri});
    } else if (found->second != uri) {
      throw EXMLWriteError("Namespace prefix " + std::string(prefix) +
                           " is bound to two namespaces in the start tag of " + std::string(name));
    }
  }

  // The element's bindings and attributes as attrs_ and own_ (own_ not yet in scope).
  void CollectStartTag(const TDOMElement& element) {
    attrs_.clear();
    own_.clear();
    own_index_.clear();
    scratch_.clear();
    ForEachAttribute(
        element, [&](std::string_view name, std::string_view value, const DOMString* uri) {
          attrs_.push_back(
              {name, value, uri ? uri->view() : std::string_view(), uri != nullptr, false});
        });
    if (suite_) return;
    const std::string_view element_name = element.NodeName().view();
    for (TAttribute& attr : attrs_) {
      std::string_view prefix;
      if (!DeclaresNamespace(attr.name, prefix)) continue;
      attr.declaration = true;
      if (prefix == "xml" || prefix == "xmlns") continue;  // fixed, never declared
      AddOwn(prefix, attr.value, element_name);
    }
    const std::string_view element_prefix = PrefixOf(element_name);
    if (element.HasNamespace() && element_prefix != "xml")
      AddOwn(element_prefix, element.NamespaceURI().view(), element_name);
    for (const TAttribute& attr : attrs_) {
      if (attr.declaration || !attr.known_uri) continue;
      const std::string_view prefix = PrefixOf(attr.name);
      if (prefix.empty()) {
        if (!attr.uri.empty())
          throw EXMLWriteError("Attribute " + std::string(attr.name) +
                               " is in a namespace but has no prefix");
        continue;
      }
      if (prefix == "xml") continue;
      if (own_index_.count(prefix) == 0) {
        const std::string* bound = scope_.Find(prefix);
        if (bound && *bound == attr.uri) continue;
      }
      AddOwn(prefix, attr.uri, element_name);
    }
  }

  // The namespace of a name without one of its own, from its prefix.
  std::string_view Resolve(std::string_view prefix) const {
    if (prefix.empty()) return {};
    if (prefix == "xml") return kXmlNamespace;
    const std::string* uri = scope_.Find(prefix);
    if (uri == nullptr || uri->empty())
      throw EXMLWriteError("Namespace prefix " + std::string(prefix) + " is not declared");
    return *uri;
  }

  // Renders the declaration of prefix when the output's binding differs
  // from the one in scope.
  void Render(std::string_view prefix, std::string_view uri) {
    if (prefix == "xml") return;
    if (!prefix.empty() && uri.empty()) return;  // not bound
    // Also a prefix asked for twice in one tag: the first call bound it.
    if (rendered_.Value(prefix) == uri) return;
    rendered_.Bind(prefix, uri);
    // The view of the binding just made outlives the tag.
    decls_.push_back({prefix, rendered_.Value(prefix)});
  }

  void StartElement(const TDOMElement& element) {
    CollectStartTag(element);
    const std::string_view name = element.NodeName().view();
    decls_.clear();
    if (!suite_) {
      scope_.Open();
      rendered_.Open();
      for (const TDeclaration& own : own_) {
        CheckAbsolute(own.uri);
        scope_.Bind(own.prefix, own.uri);
      }
      const std::string_view element_prefix = PrefixOf(name);
      if (!element.HasNamespace()) Resolve(element_prefix);
      for (TAttribute& attr : attrs_) {
        if (!attr.declaration && !attr.known_uri) attr.uri = Resolve(PrefixOf(attr.name));
      }
      if (&element == apex_) InheritXmlAttributes(element);
      if (!exclusive_) {
        // Canonical XML 1.0: every namespace in scope whose binding the output
        // lacks; below the apex only the element's own bindings can be such.
        if (&element == apex_) {
          scope_.ForEachInScope(
              [&](std::string_view prefix, std::string_view uri) { Render(prefix, uri); });
        } else {
          for (const TDeclaration& own : own_) Render(own.prefix, scope_.Value(own.prefix));
        }
      } else {
        // Exclusive: the namespaces the element visibly uses, and those of the
        // inclusive prefix list as Canonical XML 1.0 has them.
        Render(element_prefix, scope_.Value(element_prefix));
        for (const TAttribute& attr : attrs_) {
          const std::string_view prefix = PrefixOf(attr.name);
          if (!attr.declaration && !prefix.empty()) Render(prefix, scope_.Value(prefix));
        }
        for (const std::string& prefix : inclusive_prefixes_) Render(prefix, scope_.Value(prefix));
      }
      std::sort(decls_.begin(), decls_.end(),
                [](const TDeclaration& a, const TDeclaration& b) { return a.prefix < b.prefix; });
      attrs_.erase(std::remove_if(attrs_.begin(), attrs_.end(),
                                  [](const TAttribute& a) { return a.declaration; }),
                   attrs_.end());
      std::sort(attrs_.begin(), attrs_.end(), [](const TAttribute& a, const TAttribute& b) {
        if (a.uri != b.uri) return a.uri < b.uri;
        return LocalOf(a.name) < LocalOf(b.name);
      });
    } else {
      std::sort(attrs_.begin(), attrs_.end(),
                [](const TAttribute& a, const TAttribute& b) { return a.name < b.name; });
    }
    Put("<");
    Put(name);
    for (const TDeclaration& d : decls_) {
      Put(d.prefix.empty() ? " xmlns" : " xmlns:");
      Put(d.prefix);
      Put("=\"");
      PutEscaped(d.uri, attr_escapes_);
      Put("\"");
    }
    for (const TAttribute& attr : attrs_) {
      Put(" ");
      Put(attr.name);
      Put("=\"");
      PutEscaped(attr.value, attr_escapes_);
      Put("\"");
    }
    Put(">");
  }

  void EndElement(const TDOMNode& element) {
    Put("</");
    Put(element.NodeName().view());
    Put(">");
    if (!suite_) {
      scope_.Close();
      rendered_.Close();
    }
  }

  // Canonical XML 1.0 writes on an apex below the document element the xml:*
  // attributes of its ancestors that it does not have itself, the nearest
  // one of each name.
  void InheritXmlAttributes(const TDOMElement& apex) {
    if (exclusive_) return;
    std::unordered_set<std::string_view, TKeyedStringHash> names;
    for (const TAttribute& attr : attrs_) names.insert(attr.name);
    for (const TDOMNode* up = apex.ParentNode(); up; up = up->ParentNode()) {
      const TDOMElement* ancestor = up->AsElement();
      if (ancestor == nullptr) continue;
      ForEachAttribute(*ancestor,
                       [&](std::string_view name, std::string_view value, const DOMString*) {
                         if (name.size() <= 4 || name.compare(0, 4, "xml:") != 0) return;
                         if (!names.emplace(name).second) return;
                         scratch_.emplace_back(value);
                         const std::string_view kept = scratch_.back();
                         attrs_.push_back({name, kept, kXmlNamespace, true, false});
                       });
    }
  }

  // The namespaces in scope where an apex below the document element stands:
  // those its ancestors declare or use, the nearest binding of each prefix.
  void BindAncestors(const TDOMElement& apex) {
    std::vector<const TDOMElement*> ancestors;
    for (const TDOMNode* up = apex.ParentNode(); up; up = up->ParentNode())
      if (const TDOMElement* element = up->AsElement()) ancestors.push_back(element);
    scope_.Open();
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      const TDOMElement& element = **it;
      ForEachAttribute(element,
                       [&](std::string_view name, std::string_view value, const DOMString* uri) {
                         std::string_view prefix;
                         if (DeclaresNamespace(name, prefix)) {
                           if (prefix != "xml" && prefix != "xmlns") {
                             CheckAbsolute(value);
                             scope_.Bind(prefix, value);
                           }
                         } else if (uri && !PrefixOf(name).empty() && PrefixOf(name) != "xml") {
                           CheckAbsolute(uri->view());
                           scope_.Bind(PrefixOf(name), uri->view());
                         }
                       });
      const std::string_view prefix = PrefixOf(element.NodeName().view());
      if (element.HasNamespace() && prefix != "xml") {
        CheckAbsolute(element.NamespaceURI().view());
        scope_.Bind(prefix, element.NamespaceURI().view());
      }
    }
    scratch_.clear();
  }

  // The processing instructions of the internal subset, then Sun's second
  // canonical form: the notations it declares.
  void WriteNotations(const TDOMNode& node) {
    const auto& doctype = static_cast<const TDOMDocumentType&>(node);
    const TSubsetReport report = ReportSubset(doctype.InternalSubset().view());
    for (const auto& [target, data] : report.pis) {
      Put("<?");
      Put(target);
      Put(" ");
      Put(data);
      Put("?>");
    }
    const std::vector<TNotation>& notations = report.notations;
    if (notations.empty()) return;
    Put("<!DOCTYPE ");
    Put(doctype.Name().view());
    Put(" [\n");
    for (const TNotation& notation : notations) {
      Put("<!NOTATION ");
      Put(notation.name);
      if (notation.has_public) {
        Put(" PUBLIC '");
        Put(notation.public_id);
        Put("'");
        if (notation.has_system) {
          Put(" '");
          Put(notation.system_id);
          Put("'");
        }
      } else if (notation.has_system) {
        Put(" SYSTEM '");
        Put(notation.system_id);
        Put("'");
      }
      Put(">\n");
    }
    Put("]>\n");
  }

  TWriterSink& sink_;
  const bool suite_;
  const bool exclusive_;
  const bool comments_;
  const TEscapes& text_escapes_;
  const TEscapes& attr_escapes_;
  std::vector<std::string> inclusive_prefixes_;  // "" for #default
  const TDOMElement* apex_ = nullptr;            // the apex when it is an element
  std::string buffer_;

  TBindings scope_;     // the namespaces in scope
  TBindings rendered_;  // the namespaces the output has declared
  // The start tag being written.
  std::vector<TAttribute> attrs_;
  std::vector<TDeclaration> own_;
  std::unordered_map<std::string_view, std::string_view, TKeyedStringHash> own_index_;
  std::vector<TDeclaration> decls_;
  std::deque<std::string> scratch_;  // a deque: the attributes view its strings
};

void Canonicalize(const TDOMNode& apex, TWriterSink& sink, const TCanonicalSettings& settings) {
  TCanonicalWriter writer(sink, settings);
  writer.Write(apex);
}

const char kStreamFailed[] = "Cannot write stream: the output stream failed";

}  // namespace

std::string WriteCanonicalToString(const TDOMNode& apex, const TCanonicalSettings& settings) {
  std::string text;
  TStringSink sink(text);
  Canonicalize(apex, sink, settings);
  return text;
}

void WriteCanonical(const TDOMNode& apex, std::ostream& out, const TCanonicalSettings& settings) {
  // A stream cannot take back what it got: the whole tree is tried first.
  TDiscardSink trial;
  Canonicalize(apex, trial, settings);
  TOStreamSink sink(out);
  Canonicalize(apex, sink, settings);
  try {
    out.flush();
  } catch (const std::ios_base::failure&) {
    throw EFWriteError(kStreamFailed);
  }
  if (!out) throw EFWriteError(kStreamFailed);
}

void WriteCanonicalFile(const TDOMNode& apex, const std::string& file_name,
                        const TCanonicalSettings& settings) {
  TSafeFileWriter file(file_name);
  // Written in place, the target cannot be restored: nothing reaches it
  // unless the whole tree can be written.
  if (file.InPlace()) {
    TDiscardSink trial;
    Canonicalize(apex, trial, settings);
  }
  TFileSink sink(file);
  Canonicalize(apex, sink, settings);
  file.Commit();
}

}  // namespace xmlkit

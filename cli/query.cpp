// xmlkit query EXPR FILE...: what an XPath expression selects, one node a
// line as FILE:LINE:COLUMN: and the node, with grep's exit status.
#include <string>
#include <utility>

#include "cli/cli_internal.h"
#include "dom/dom_internal.h"
#include "xpath/xpath.h"

namespace xmlkit::cli {

namespace {

using TKind = TXPathNode::TKind;

void AppendEscaped(std::string& out, std::string_view s, bool attribute) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* with = nullptr;
    switch (c) {
      case '&':
        with = "&amp;";
        break;
      case '<':
        with = "&lt;";
        break;
      case '>':
        with = attribute ? nullptr : "&gt;";
        break;
      case '"':
        with = attribute ? "&quot;" : nullptr;
        break;
      case '\t':
        with = attribute ? "&#9;" : nullptr;
        break;
      // Line ends as references keep each node on its line.
      case '\n':
        with = "&#10;";
        break;
      case '\r':
        with = "&#13;";
        break;
      default:
        break;
    }
    if (!with) continue;
    out.append(s.data() + run, i - run);
    out += with;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

// An attribute's value as it stands: its texts escaped, its entity
// references as "&name;".
void AppendAttributeValue(std::string& out, const TDOMNode* attr) {
  if (DOMAccess::HasLazyValue(attr)) {
    AppendEscaped(out, DOMAccess::Value(attr).view(), true);
    return;
  }
  for (const TDOMNode* c = DOMAccess::RawFirstChild(attr); c; c = c->NextSibling()) {
    if (c->NodeType() == ENTITY_REFERENCE_NODE) {
      out += '&';
      out += c->NodeName().view();
      out += ';';
    } else {
      AppendEscaped(out, DOMAccess::Value(c).view(), true);
    }
  }
}

// The start tag's attributes, read where they are, without making nodes.
void AppendAttributes(std::string& out, const TDOMElement* element) {
  if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(element)) {
    const TPackedAttribute* items = packed->Items();
    for (int i = 0; i < packed->count; ++i) {
      out += ' ';
      out += items[i].name.view();
      out += "=\"";
      AppendEscaped(out, items[i].value.view(), true);
      out += '"';
    }
    return;
  }
  const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(element);
  if (!map) return;
  for (int i = 0; i < map->Length(); ++i) {
    const TDOMNode* attr = map->Item(i);
    out += ' ';
    out += attr->NodeName().view();
    out += "=\"";
    AppendAttributeValue(out, attr);
    out += '"';
  }
}

void AppendOpen(std::string& out, const TDOMNode* node) {
  switch (node->NodeType()) {
    case ELEMENT_NODE:
      out += '<';
      out += node->NodeName().view();
      AppendAttributes(out, static_cast<const TDOMElement*>(node));
      out += DOMAccess::RawFirstChild(node) ? ">" : "/>";
      break;
    case TEXT_NODE:
      AppendEscaped(out, DOMAccess::Value(node).view(), false);
      break;
    case CDATA_SECTION_NODE:
      out += "<![CDATA[";
      out += DOMAccess::Value(node).view();
      out += "]]>";
      break;
    case COMMENT_NODE:
      out += "<!--";
      out += DOMAccess::Value(node).view();
      out += "-->";
      break;
    case PROCESSING_INSTRUCTION_NODE:
      out += "<?";
      out += node->NodeName().view();
      if (!DOMAccess::Value(node).empty()) {
        out += ' ';
        out += DOMAccess::Value(node).view();
      }
      out += "?>";
      break;
    case ENTITY_REFERENCE_NODE:
      out += '&';
      out += node->NodeName().view();
      out += ';';
      break;
    default:
      break;
  }
}

// The node and everything below it on one line, walked without recursion.
void AppendMarkup(std::string& out, const TDOMNode* root) {
  const TDOMNode* node = root;
  for (;;) {
    AppendOpen(out, node);
    const TDOMNode* child = node->NodeType() == ELEMENT_NODE || node->NodeType() == DOCUMENT_NODE
                                ? DOMAccess::RawFirstChild(node)
                                : nullptr;
    if (child) {
      node = child;
      continue;
    }
    for (;;) {
      if (node == root) return;
      if (const TDOMNode* next = node->NextSibling()) {
        node = next;
        break;
      }
      node = node->ParentNode();
      if (node->NodeType() == ELEMENT_NODE) {
        out += "</";
        out += node->NodeName().view();
        out += '>';
      }
    }
  }
}

// The node as a line shows it: markup for elements, comments and
// instructions, name="value" for attributes and namespace nodes, the escaped
// text of a text node (all of its pieces).
std::string Shown(const TXPathNode& h) {
  std::string out;
  switch (h.Kind()) {
    case TKind::Attribute:
    case TKind::Namespace:
      out = h.Kind() == TKind::Namespace ? (h.Name().empty() ? "xmlns" : "xmlns:" + h.Name())
                                         : h.Name();
      out += "=\"";
      AppendEscaped(out, h.StringValue(), true);
      out += '"';
      break;
    case TKind::Text:
      AppendEscaped(out, h.StringValue(), false);
      break;
    case TKind::Root:
      for (const TDOMNode* c = DOMAccess::RawFirstChild(h.Node()); c; c = c->NextSibling()) {
        if (c->NodeType() != DOCUMENT_TYPE_NODE) AppendMarkup(out, c);
      }
      break;
    default:
      AppendMarkup(out, h.Node());
      break;
  }
  return out;
}

// Where an attribute's name stands in the start tag that begins at offset
// in text, or npos when the text there is not that start tag.
std::size_t FindAttribute(std::string_view text, std::size_t offset, std::string_view element,
                          std::string_view name) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (offset >= text.size() || text[offset] != '<' ||
      text.compare(offset + 1, element.size(), element) != 0)
    return std::string_view::npos;
  std::size_t p = offset + 1 + element.size();
  while (p < text.size()) {
    while (p < text.size() && space(text[p])) ++p;
    if (p >= text.size() || text[p] == '>' || text[p] == '/') break;
    const std::size_t start = p;
    while (p < text.size() && !space(text[p]) && text[p] != '=') ++p;
    if (text.substr(start, p - start) == name) return start;
    while (p < text.size() && (space(text[p]) || text[p] == '=')) ++p;
    if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) break;
    const std::size_t close = text.find(text[p], p + 1);
    if (close == std::string_view::npos) break;
    p = close + 1;
  }
  return std::string_view::npos;
}

std::optional<TSourcePosition> PositionOf(const TXPathNode& h, std::string_view text) {
  if (h.Kind() == TKind::Root) return TSourcePosition{1, 1, 0};
  std::optional<TSourcePosition> at = h.Node()->SourcePosition();
  if (!at || h.Kind() != TKind::Attribute) return at;
  // An attribute: its name within its element's start tag.
  const std::string name = h.Name();
  const std::size_t found = FindAttribute(text, at->offset, h.Node()->NodeName().view(), name);
  if (found == std::string_view::npos) return at;
  TSourcePosition p = *at;
  const std::string_view between = text.substr(at->offset, found - at->offset);
  const std::size_t last_line = between.rfind('\n');
  if (last_line == std::string_view::npos) {
    p.column += static_cast<int>(found - at->offset);
  } else {
    for (char c : between) p.line += c == '\n';
    p.column = static_cast<int>(between.size() - last_line);
  }
  p.offset = found;
  return p;
}

void ReportError(const EXPathError& e, std::ostream& err) {
  err << e.Message() << '\n' << SourceExcerpt(e.Expression(), e.Offset());
}

}  // namespace

std::string ShownNode(const TXPathNode& node) {
  return Shown(node);
}

int RunQuery(const QueryOptions& options, const std::vector<std::string>& files,
             const DocumentReader& read, std::ostream& out, std::ostream& err) {
  TXPathBindings bindings;
  for (const auto& ns : options.namespaces) bindings.Namespace(ns.first, ns.second);
  TXPathVariables values;
  for (const auto& var : options.variables) {
    bindings.Variable(var.first);
    values.Set(var.first, var.second);
  }
  std::optional<TXPathExpression> expression;
  try {
    expression.emplace(options.expression, bindings);
  } catch (const EXPathError& e) {
    ReportError(e, err);
    return 2;
  }
  const bool several = files.size() > 1;
  bool selected = false;
  bool failed = false;
  bool stop = false;
  std::string line;
  for (const std::string& file : files) {
    if (stop) break;
    const bool ok = read(
        file, [&](const TDOMDocument& document, std::string_view text, const std::string& name) {
          TXPathValue result;
          try {
            result = expression->Evaluate(document, values);
          } catch (const EXPathError& e) {
            ReportError(e, err);
            failed = stop = true;
            return;
          }
          if (result.Type() != TXPathType::NodeSet) {
            selected = true;
            if (several) out << name << ':';
            out << result.AsString() << '\n';
            return;
          }
          const TXPathNodeSet& nodes = result.NodeSet();
          if (!nodes.Empty()) selected = true;
          if (options.count) {
            if (several) out << name << ':';
            out << nodes.Size() << '\n';
            return;
          }
          for (const TXPathNode& node : nodes) {
            line = name;
            if (const std::optional<TSourcePosition> at = PositionOf(node, text)) {
              line += ':' + std::to_string(at->line) + ':' + std::to_string(at->column);
            }
            line += ": ";
            line += options.text ? node.StringValue() : Shown(node);
            line += '\n';
            out << line;
          }
        });
    if (!ok) failed = true;
  }
  if (failed) return 2;
  return selected ? 0 : 1;
}

}  // namespace xmlkit::cli

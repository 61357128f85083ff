// xmlkit query EXPR FILE...: what an XPath expression selects, one node a
// line as FILE:LINE:COLUMN: and the node, with grep's exit status.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_internal.h"
#include "dom/dom_internal.h"
#include "xpath/xpath.h"

namespace xmlkit::cli {

namespace {

using TKind = TXPathNode::TKind;

// Copies s in runs: run marks the first byte not yet copied, and only a replaced character ends a
// run. For a<b the loop appends "a" and "&lt;" and sets run to 2, and the append after the loop
// adds "b". Without a replacement that last append copies all of s at once.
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
        // An XML reader turns a literal tab in an attribute value into a space, so the reference
        // is what keeps it a tab. In text a tab survives as it is.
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
  // A lazy value sits in the attribute itself and has no child yet, so it must be tested for
  // before the children are walked. FirstChild() would make the text node; RawFirstChild() does
  // not.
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
  // Asked before the map, because Item() on a map whose attributes are still packed would turn
  // them into nodes.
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
  // Neither packed items nor a map means an element without attributes, and the tag gets nothing
  // more.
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

// Writes what stands before a node's children. An element without children is closed here with
// "/>"; AppendMarkup writes an end tag only when it climbs out of a child, so no element gets
// both. Kinds without a case, such as a document type, add nothing.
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
      // References are not recognized inside a CDATA section, so its data goes out unescaped, as
      // do a comment's and an instruction's.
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
      // The separating space is written only when there is data, so an instruction without any
      // reads <?name?>.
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
    // Only elements and documents are entered. An entity reference is already shown as "&name;",
    // and any nodes below it would repeat it in expanded form.
    const TDOMNode* child = node->NodeType() == ELEMENT_NODE || node->NodeType() == DOCUMENT_NODE
                                ? DOMAccess::RawFirstChild(node)
                                : nullptr;
    if (child) {
      node = child;
      continue;
    }
    for (;;) {
      // Tested before the sibling link, so the walk never runs on into root's own siblings. For
      // <a><b/>t</a> it writes "<a>", "<b/>" and "t", climbs to a, writes "</a>", and stops here
      // because a is the root.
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
      // A namespace node's name is its prefix, and the default namespace has an empty one: prefix
      // p bound to u is shown as xmlns:p="u", the default as xmlns="u".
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
        // The document's top-level nodes follow one another without a separator, and the document
        // type is left out.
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
  // Guards against a text that does not match the recorded offset. Since offset is below
  // text.size() once the first test passes, offset + 1 is a valid start for compare().
  if (offset >= text.size() || text[offset] != '<' ||
      text.compare(offset + 1, element.size(), element) != 0)
    return std::string_view::npos;
  std::size_t p = offset + 1 + element.size();
  while (p < text.size()) {
    while (p < text.size() && space(text[p])) ++p;
    // The end of the start tag: whatever follows belongs to content and must not be searched.
    if (p >= text.size() || text[p] == '>' || text[p] == '/') break;
    const std::size_t start = p;
    while (p < text.size() && !space(text[p]) && text[p] != '=') ++p;
    if (text.substr(start, p - start) == name) return start;
    while (p < text.size() && (space(text[p]) || text[p] == '=')) ++p;
    if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) break;
    // Skips the whole value up to the same kind of quote, so text inside a value is not taken for
    // a name. In <a x="y=1" y="2"> a search for y gives 11, the real attribute, not 6.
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
  // Of a record read alone (no text), an attribute node holds its place.
  if (text.empty()) {
    if (const TDOMNode* attr = h.AsNode()) {
      if (const std::optional<TSourcePosition> own = attr->SourcePosition()) return own;
    }
    return at;
  }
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

// A value on one line of output, escaped as `tree` escapes the data it
// quotes: \\ for a backslash, \n \r \t for line ends and tabs, \xHH for the
// other control bytes; so that a value that holds a line end keeps one
// result a line, and the line reads back to the value.
void AppendLineEscaped(std::string& out, std::string_view data) {
  static const char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != 0x7F && c != '\\') continue;
    out.append(data.data() + run, i - run);
    run = i + 1;
    out += '\\';
    switch (c) {
      case '\\':
        out += '\\';
        break;
      case '\n':
        out += 'n';
        break;
      case '\r':
        out += 'r';
        break;
      case '\t':
        out += 't';
        break;
      default:
        out += 'x';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(data.data() + run, data.size() - run);
}

// A field of RFC 4180: quoted when it holds a comma, a quote, CR or LF, with
// its quotes doubled.
void AppendCsvField(std::string& out, std::string_view data) {
  if (data.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += data;
    return;
  }
  out += '"';
  for (char c : data) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The length of the UTF-8 sequence at the start of s, or 0 when it is none.
std::size_t Utf8Length(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  std::size_t n = c < 0x80                 ? 1
                  : c >= 0xC2 && c <= 0xDF ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (n <= 1 || n > s.size()) return n > s.size() ? 0 : n;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 0;
  }
  const auto d = static_cast<unsigned char>(s[1]);
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
      (c == 0xF4 && d >= 0x90))
    return 0;
  return n;
}

// A JSON string: " and \ escaped, control characters as \b \f \n \r \t or
// \u00XX, other characters as they are; a byte that starts no UTF-8 sequence
// (a document read with --basic keeps its bytes) as U+FFFD, so that the
// output is always JSON.
void AppendJsonString(std::string& out, std::string_view data) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < data.size();) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(data.substr(i));
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(data.data() + i, n);
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
  }
  out += '"';
}

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || u >= 0x80;
}

// The first name test of an element without a prefix in an expression
// ("svg" in "//svg/@width"), or "": the tokens read as XPath 1.0 reads them
// (section 3.7), skipping literals, variables, function names, axis names,
// operator names and the names of attributes and namespace nodes.
std::string FirstUnprefixedElementName(std::string_view text) {
  enum class Prev { None, Operand, Other, At, Dollar };
  Prev prev = Prev::None;
  bool attribute_axis = false;  // after attribute:: or namespace::
  std::size_t i = 0;
  auto skip_space = [&](std::size_t k) {
    while (k < text.size() &&
           (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n'))
      ++k;
    return k;
  };
  while ((i = skip_space(i)) < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = text.find(c, i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
      prev = Prev::Operand;
      continue;
    }
    const bool digit = c >= '0' && c <= '9';
    if (digit || (c == '.' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')) {
      while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
      prev = Prev::Operand;
      continue;
    }
    if (c == '.') {
      i += text.compare(i, 2, "..") == 0 ? 2 : 1;
      prev = Prev::Operand;
      continue;
    }
    if (IsNameStart(c)) {
      std::size_t end = i;
      while (end < text.size() && IsNameByte(text[end])) ++end;
      bool prefixed = false;
      if (end + 1 < text.size() && text[end] == ':' && text[end + 1] != ':') {
        prefixed = true;
        ++end;
        if (text[end] == '*') {
          ++end;
        } else {
          while (end < text.size() && IsNameByte(text[end])) ++end;
        }
      }
      const std::string_view name = text.substr(i, end - i);
      const std::size_t next = skip_space(end);
      const Prev before = prev;
      i = end;
      prev = Prev::Operand;
      if (before == Prev::Operand &&
          (name == "and" || name == "or" || name == "div" || name == "mod")) {
        prev = Prev::Other;  // an operator
        continue;
      }
      if (before == Prev::Dollar || before == Prev::At) continue;
      if (text.compare(next, 2, "::") == 0) {
        attribute_axis = name == "attribute" || name == "namespace";
        i = next + 2;
        prev = Prev::Other;
        continue;
      }
      if (next < text.size() && text[next] == '(') {
        prev = Prev::Other;  // a function or a node type
        continue;
      }
      const bool of_attributes = attribute_axis;
      attribute_axis = false;
      if (!prefixed && !of_attributes) return std::string(name);
      continue;
    }
    attribute_axis = false;
    switch (c) {
      case '@':
        prev = Prev::At;
        break;
      case '$':
        prev = Prev::Dollar;
        break;
      case ')':
      case ']':
        prev = Prev::Operand;
        break;
      case '*':
        // A name test after an operator, a multiplication after an operand.
        prev = prev == Prev::Operand ? Prev::Other : Prev::Operand;
        break;
      default:
        prev = Prev::Other;
        break;
    }
    ++i;
  }
  return {};
}

using Bindings = std::vector<std::pair<std::string, std::string>>;

// The prefixes the root element declares, and "_" for its default namespace
// (unless it declares "_" itself), then those of --ns, which win.
Bindings BindingsFor(const TDOMDocument& document, const QueryOptions& options) {
  Bindings bindings;
  std::string default_uri;
  bool declares_underscore = false;
  if (const TDOMElement* root = document.DocumentElement()) {
    for (auto [name, value] : root->AttributeItems()) {
      if (name == "xmlns") {
        default_uri = std::string(value);
      } else if (name.size() > 6 && name.compare(0, 6, "xmlns:") == 0 && !value.empty()) {
        const std::string_view prefix = name.substr(6);
        if (prefix == "xml" || prefix == "xmlns") continue;
        declares_underscore = declares_underscore || prefix == "_";
        bindings.emplace_back(prefix, value);
      }
    }
  }
  if (!default_uri.empty() && !declares_underscore) bindings.emplace_back("_", default_uri);
  bindings.insert(bindings.end(), options.namespaces.begin(), options.namespaces.end());
  return bindings;
}

// The expression and the field expressions, compiled with one set of
// bindings.
struct Compiled {
  std::optional<TXPathExpression> expression;
  std::vector<TXPathExpression> fields;
};

void Compile(const QueryOptions& options, const std::vector<std::string>& fields,
             const Bindings& namespaces, Compiled& compiled) {
  TXPathBindings bindings;
  for (const auto& ns : namespaces) bindings.Namespace(ns.first, ns.second);
  for (const auto& var : options.variables) bindings.Variable(var.first);
  compiled.expression.emplace(options.expression, bindings);
  compiled.fields.clear();
  for (const std::string& field : fields) compiled.fields.emplace_back(field, bindings);
}

bool IsUnboundPrefix(const EXPathError& e) {
  return e.Text().rfind("Unbound namespace prefix", 0) == 0;
}

// A false result in a document whose root element is in a namespace, from
// an expression with a name test without prefix: how to name it.
std::string NamespaceNote(const TDOMDocument& document, const std::string& expression,
                          const Bindings& bindings) {
  const TDOMElement* root = document.DocumentElement();
  if (!root) return {};
  const TXPathNode handle = TXPathNode::Of(*root);
  const std::string uri = handle.NamespaceURI();
  if (uri.empty()) return {};
  const std::string name = FirstUnprefixedElementName(expression);
  if (name.empty()) return {};
  // The prefix bound to the root's namespace: "_", else the root's own, else any.
  const std::string qname = handle.Name();
  const std::size_t colon = qname.find(':');
  const std::string own = colon == std::string::npos ? "_" : qname.substr(0, colon);
  auto bound = [&](const std::string& prefix) {
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->first == prefix) return it->second == uri;
    }
    return false;
  };
  std::string prefix;
  if (bound("_")) {
    prefix = "_";
  } else if (bound(own)) {
    prefix = own;
  } else {
    for (const auto& b : bindings) {
      if (bound(b.first)) {
        prefix = b.first;
        break;
      }
    }
  }
  if (prefix.empty()) return {};
  return "note: the root element is in namespace " + uri + "; use " + prefix + ":" + name + "\n";
}

}  // namespace

bool TakeQuerySwitch(const std::string& arg, QueryOptions& options) {
  if (arg == "-0" || arg == "--null") {
    options.null = true;
  } else if (arg == "-H") {
    options.file_names = 1;
  } else if (arg == "-h") {
    options.file_names = -1;
  } else if (arg == "-l") {
    options.list = true;
  } else if (arg == "-q") {
    options.quiet = true;
  } else if (arg == "--value") {
    options.value = true;
  } else if (arg == "--csv") {
    options.csv = true;
  } else if (arg == "--json") {
    options.json = true;
  } else {
    return false;
  }
  return true;
}

std::string QueryConflict(const QueryOptions& options) {
  if (options.csv && options.json) return "--csv and --json do not go together";
  if (options.value && options.count) return "--value and --count do not go together";
  if (options.has_fields) {
    if (options.text) return "--fields and --text do not go together";
    if (options.count) return "--fields and --count do not go together";
    if (options.value) return "--fields and --value do not go together";
    if (options.null) return "-0 and --fields do not go together";
  } else if (options.csv || options.json) {
    return std::string(options.csv ? "--csv" : "--json") + " needs --fields";
  }
  return {};
}

bool ShowsPositions(const QueryOptions& options) {
  if (options.list || options.quiet || options.has_fields || options.count || options.value)
    return false;
  // Lines of nodes show where each is; a number, string or boolean does not.
  try {
    Compiled compiled;
    Compile(options, {}, options.namespaces, compiled);
    const TXPathType type = compiled.expression->ResultType();
    return type == TXPathType::NodeSet || type == TXPathType::Any;
  } catch (const EXPathError&) {
    return true;  // a prefix only the documents bind: the type waits for them
  }
}

std::vector<std::string> SplitFields(std::string_view fields) {
  std::vector<std::string> out;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const char c = fields[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.emplace_back(fields.substr(start, i - start));
      start = i + 1;
    }
  }
  out.emplace_back(fields.substr(start));
  return out;
}

namespace {

// What a query's files tell the files after them and the exit status.
struct QueryTally {
  bool selected = false;
  bool failed = false;
  bool stop = false;     // no file after this one is read
  std::size_t rows = 0;  // the rows of a table printed
};

// The compiled expression a thread holds, and the bindings it was compiled
// with when the documents bind its prefixes.
struct QueryCache {
  Compiled compiled;
  Bindings compiled_for;
  bool have_compiled = false;
};

// One query over files, a file at a time: what is the same for every file,
// made once.
class QueryRun {
 public:
  QueryRun(const QueryOptions& options, bool several)
      : options_(options),
        fields_(options.has_fields ? SplitFields(options.fields) : std::vector<std::string>()) {
    for (const auto& var : options.variables) values_.Set(var.first, var.second);
    table_ = options.has_fields && !options.list && !options.quiet;
    form_ = options.csv ? TTable::Csv : options.json ? TTable::Json : TTable::Tab;
    name_values_ = options.file_names > 0 || (options.file_names == 0 && several);
    name_nodes_ = options.file_names > 0 || (options.file_names == 0 && !options.value);
  }

  // Compiled with --ns alone; a prefix that only a document can bind waits
  // for the documents, each compiled with its root's declarations. False
  // (after the message) for an expression that no document can mend.
  bool Prepare(std::ostream& err) {
    try {
      Compile(options_, fields_, options_.namespaces, prepared_.compiled);
      prepared_.have_compiled = true;
    } catch (const EXPathError& e) {
      if (!IsUnboundPrefix(e)) {
        ReportError(e, err);
        return false;
      }
      per_document_ = true;
    }
    return true;
  }
  // What a thread starts from.
  const QueryCache& Prepared() const { return prepared_; }
  bool JsonTable() const { return table_ && form_ == TTable::Json; }

  // Runs the query on one file, printing to output; rows tells the rows of
  // a table printed before this file's.
  void File(const Input& input, const DocumentReader& read, QueryCache& cache, Output& output,
            std::size_t rows, QueryTally& tally) const;

 private:
  enum class TTable { Tab, Csv, Json };

  const QueryOptions& options_;
  const std::vector<std::string> fields_;
  TXPathVariables values_;
  bool table_;
  TTable form_;
  // Values, counts and rows name their file for several files; nodes always.
  bool name_values_, name_nodes_;
  QueryCache prepared_;
  bool per_document_ = false;
};

void QueryRun::File(const Input& input, const DocumentReader& read, QueryCache& cache,
                    Output& output, std::size_t rows, QueryTally& tally) const {
  std::ostream& out = output.Out();
  std::ostream& err = output.Err();
  const QueryOptions& options = options_;
  const TXPathVariables& values = values_;
  const char end = options.null ? '\0' : '\n';
  std::string line;
  if (!input.error.empty()) {
    WriteStderr(input.error);
    tally.failed = true;
    return;
  }
  const bool ok = read(input.path, [&](const TDOMDocument& document, const TDOMNode& context,
                                       std::string_view text, const std::string& name) {
    // The root's declarations bind the prefixes a document-bound expression
    // uses, and name the prefix of the note.
    const Bindings bindings = BindingsFor(document, options);
    try {
      if (per_document_ && (!cache.have_compiled || bindings != cache.compiled_for)) {
        cache.have_compiled = false;
        Compile(options, fields_, bindings, cache.compiled);
        cache.compiled_for = bindings;
        cache.have_compiled = true;
      }
    } catch (const EXPathError& e) {
      ReportError(e, err);
      tally.failed = tally.stop = true;
      return false;
    }
    const TXPathExpression& expression = *cache.compiled.expression;
    auto note_if_nothing = [&](bool found) {
      if (found) return;
      const std::string note = NamespaceNote(document, options.expression, bindings);
      if (!note.empty()) output.ErrOnce(note);
    };
    try {
      if (options.list || options.quiet) {
        // A match: the result is true as boolean() takes it.
        const bool match = expression.EvaluateBoolean(context, values);
        note_if_nothing(match);
        if (!match) return true;
        tally.selected = true;
        if (options.quiet) {
          tally.stop = true;
          return false;
        }
        // (A file's name once, however many of its records match.)
        line = name;
        line += end;
        out << line;
        return false;
      }
      if (table_) {
        const TXPathNodeSet nodes = expression.SelectNodes(context, values);
        note_if_nothing(!nodes.Empty());
        if (!nodes.Empty()) tally.selected = true;
        for (const TXPathNode& node : nodes) {
          line.clear();
          if (form_ == TTable::Json) line += rows + tally.rows == 0 ? "[\n[" : ",\n[";
          bool first = true;
          auto add = [&](std::string_view data) {
            if (!first) line += form_ == TTable::Tab ? '\t' : ',';
            first = false;
            switch (form_) {
              case TTable::Tab:
                AppendLineEscaped(line, data);
                break;
              case TTable::Csv:
                AppendCsvField(line, data);
                break;
              case TTable::Json:
                AppendJsonString(line, data);
                break;
            }
          };
          if (name_values_) add(name);
          for (const TXPathExpression& field : cache.compiled.fields)
            add(field.Evaluate(node, values).AsString());
          switch (form_) {
            case TTable::Tab:
              line += '\n';
              break;
            case TTable::Csv:
              line += "\r\n";
              break;
            case TTable::Json:
              line += ']';
              break;
          }
          ++tally.rows;
          out << line;
        }
        return true;
      }
      const TXPathValue result = expression.Evaluate(context, values);
      if (result.Type() != TXPathType::NodeSet) {
        note_if_nothing(result.AsBoolean());
        tally.selected = true;
        line.clear();
        if (name_values_) line += name + ':';
        if (options.null) {
          line += result.AsString();
        } else {
          AppendLineEscaped(line, result.AsString());
        }
        line += end;
        out << line;
        return true;
      }
      const TXPathNodeSet& nodes = result.NodeSet();
      note_if_nothing(!nodes.Empty());
      if (!nodes.Empty()) tally.selected = true;
      if (options.count) {
        line.clear();
        if (name_values_) line += name + ':';
        line += std::to_string(nodes.Size());
        line += end;
        out << line;
        return true;
      }
      for (const TXPathNode& node : nodes) {
        line.clear();
        if (name_nodes_) line += name;
        if (!options.value) {
          if (const std::optional<TSourcePosition> at = PositionOf(node, text)) {
            if (!line.empty()) line += ':';
            line += std::to_string(at->line) + ':' + std::to_string(at->column);
          }
        }
        if (!line.empty()) line += ": ";
        if (options.text || options.value) {
          if (options.null) {
            line += node.StringValue();
          } else {
            AppendLineEscaped(line, node.StringValue());
          }
        } else {
          line += Shown(node);
        }
        line += end;
        out << line;
      }
    } catch (const EXPathError& e) {
      ReportError(e, err);
      tally.failed = tally.stop = true;
      return false;
    }
    return true;
  });
  if (!ok) tally.failed = true;
}

}  // namespace

int RunQuery(const QueryOptions& options, const std::vector<Input>& inputs, bool several,
             const DocumentReader& read, unsigned jobs, std::ostream& out, std::ostream& err) {
  QueryRun run(options, several);
  if (!run.Prepare(err)) return 2;
  std::vector<QueryCache> caches(std::min<std::size_t>(std::max(jobs, 1u), inputs.size()),
                                 run.Prepared());
  std::vector<QueryTally> tallies(inputs.size());
  QueryTally all;
  DirectOutput direct(out, err);
  RunInOrder(
      inputs.size(), jobs, direct,
      [&](std::size_t worker, std::size_t i, Output& output) {
        // Written straight out, a file follows the rows before it; collected,
        // its rows are counted from none, and the first one's "[" mended
        // when it is written after others.
        const std::size_t rows = &output == &direct ? all.rows : 0;
        run.File(inputs[i], read, caches[worker], output, rows, tallies[i]);
      },
      [&](std::size_t i, Capture* capture, std::vector<std::string>& once) {
        const QueryTally& tally = tallies[i];
        if (capture) {
          if (run.JsonTable() && all.rows > 0 && tally.rows > 0) capture->ReplaceFirstOut(',');
          capture->Replay(out, once);
        }
        all.selected = all.selected || tally.selected;
        all.failed = all.failed || tally.failed;
        all.rows += tally.rows;
        return !tally.stop;
      },
      [&](std::size_t i) { return inputs[i].path == "-"; });
  if (run.JsonTable()) out << (all.rows == 0 ? "[]\n" : "\n]\n");
  // As grep: with -q, a match is success whatever else failed.
  if (options.quiet && all.selected) return 0;
  if (all.failed) return 2;
  return all.selected ? 0 : 1;
}

int Query(const std::vector<std::string>& args) {
  Options options = ParseOptions("query", args, kQuery | kMany);
  // The first operand is the expression, the others are files.
  if (options.files.size() < 2) throw UsageError{"query", "query: no FILE given"};
  if (options.query.text && options.query.count)
    throw UsageError{"query", "query: --text and --count do not go together"};
  const std::string conflict = xmlkit::cli::QueryConflict(options.query);
  if (!conflict.empty()) throw UsageError{"query", "query: " + conflict};
  options.query.expression = options.files.front();
  options.files.erase(options.files.begin());
  // Positions cost the reader a table entry a node and a node for every
  // attribute: only what prints them pays for them.
  options.reader.record_positions = ShowsPositions(options.query);
  StdoutBuffer buffer;
  std::ostream out(&buffer);
  auto read = [&](const std::string& file, const xmlkit::cli::DocumentVisitor& visit) {
    Parsed parsed;
    if (!ReadFile(file, options.reader, options.basic, false, false, parsed)) return false;
    visit(*parsed.document, *parsed.document, parsed.source.text, file == "-" ? kStdinName : file);
    return true;
  };
  // --each: the records of each file through the pull reader, one at a time.
  auto read_each = [&](const std::string& file, const xmlkit::cli::DocumentVisitor& visit) {
    return PullFile(
        file, options.reader, options.basic, false, TPullOptions{},
        [&](TXMLPullReader& reader, const std::string& name, const std::function<std::size_t()>&) {
          ForEachRecord(reader, options.query.each, options.query, options.reader.namespaces,
                        [&](const TDOMDocument& record) {
                          return visit(record, *record.DocumentElement(), {}, name);
                        });
          return true;
        });
  };
  if (!options.query.each.empty()) {
    std::string error;
    if (!CheckEachPath(options.query.each, options.query, options.reader.namespaces, error))
      throw UsageError{"query", error};
  }
  const std::vector<Input> inputs =
      ExpandOperands(options.files, options.recursive, options.include);
  // As grep, -r names the files as several files do.
  const bool several = inputs.size() > 1 || options.recursive;
  const DocumentReader reader = options.query.each.empty() ? DocumentReader(read) : read_each;
  const int status =
      RunQuery(options.query, inputs, several, reader, JobsOf(options), out, std::cerr);
  return FinishStdout(out, buffer) ? status : 2;
}

}  // namespace xmlkit::cli

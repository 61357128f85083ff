// The 27 functions of the core library (XPath 1.0 section 4).
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "xpath/eval_internal.h"

namespace xmlkit::xpath {

using namespace std::string_view_literals;

namespace {

// Exactly XML's four whitespace characters. std::isspace would not do instead: it depends on the
// locale and also takes vertical tab and form feed.
bool IsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsAscii(std::string_view s) noexcept {
  for (char c : s) {
    // Without the cast, a platform with signed char would see a byte such as 0xC3 as negative and
    // take it for ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The length in characters, not bytes: "né" has three bytes and counts 2. In pure ASCII the two
// agree, so the decoding loop is skipped; a malformed byte counts as one character, as NextChar
// steps over it alone.
double CountChars(std::string_view s) noexcept {
  if (IsAscii(s)) return static_cast<double>(s.size());
  double n = 0;
  for (std::size_t i = 0; i < s.size(); i = NextChar(s, i)) ++n;
  return n;
}

// Folds A to Z only, whatever the locale; bytes of multi-byte characters pass through unchanged.
char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

using IdAttributeMap = std::unordered_map<std::string, std::string, TKeyedStringHash>;

// The attributes the internal subset declares of type ID, by element name
// (the first declaration of an attribute is the one that counts). The names
// come from the document: both tables are under the keyed hash.
IdAttributeMap IdAttributes(std::string_view subset) {
  // One forward scan over the subset, with i as the position that all the lambdas below share and
  // move. Input that ends early just ends the scan, and what was read up to then is kept.
  IdAttributeMap ids;
  // "element attribute" for each attribute declared (a space is in no name).
  std::unordered_set<std::string, TKeyedStringHash> declared;
  std::size_t i = 0;
  const std::size_t n = subset.size();
  // compare() throws for a start beyond the end, so this may be called only while i <= n; the main
  // loop's condition sees to that.
  auto starts = [&](std::string_view what) { return subset.compare(i, what.size(), what) == 0; };
  auto skip_to = [&](std::string_view end) {
    const std::size_t at = subset.find(end, i);
    i = at == std::string_view::npos ? n : at + end.size();
  };
  auto skip_space = [&] {
    while (i < n && IsSpace(subset[i])) ++i;
  };
  // Returns an empty name and leaves i in place when a delimiter comes first. The "%" of a
  // parameter entity reference is such a delimiter, which is how the attribute loop notices what
  // it cannot read.
  auto name = [&] {
    const std::size_t start = i;
    while (i < n && !IsSpace(subset[i]) &&
           std::string_view("<>()'\"|,%").find(subset[i]) == std::string_view::npos)
      ++i;
    return subset.substr(start, i - start);
  };
  // The rest of a declaration, for what the scan cannot read (a parameter
  // entity reference): up to its ">", past quoted strings.
  auto skip_declaration = [&] {
    while (i < n && subset[i] != '>') {
      if (subset[i] == '"' || subset[i] == '\'') {
        const char q = subset[i++];
        while (i < n && subset[i] != q) ++i;
      }
      // Steps over a closing quote as well as over a plain character. After an unclosed quote i
      // becomes n + 1, so the end must be tested as i < n, never as i != n.
      ++i;
    }
    if (i < n) ++i;
  };
  // Passes a quoted default value, in which ">" and the other quote character are plain text.
  // Returns false without moving when no quote is next.
  auto skip_quoted = [&] {
    if (i >= n || (subset[i] != '"' && subset[i] != '\'')) return false;
    const char q = subset[i++];
    while (i < n && subset[i] != q) ++i;
    if (i < n) ++i;
    return true;
  };
  while (i < n) {
    // Comments and processing instructions must be tried before the general "<!" case and the
    // single-character step: a ">" or an apostrophe inside them would otherwise mislead the scan,
    // and a declaration quoted in a comment would count.
    if (starts("<!--")) {
      skip_to("-->");
    } else if (starts("<?")) {
      skip_to("?>");
    } else if (starts("<!ATTLIST") && i + 9 < n && IsSpace(subset[i + 9])) {
      i += 9;
      skip_space();
      const std::string element(name());
      // Each round reads one attribute definition: name, type, default. For "<!ATTLIST item key ID
      // #REQUIRED>" the round reads "key", "ID" and "#REQUIRED", records item -> key, and the next
      // round meets ">" and leaves.
      for (;;) {
        skip_space();
        if (i >= n) break;
        if (subset[i] == '>') {
          ++i;
          break;
        }
        const std::string attribute(name());
        skip_space();
        std::string_view type;
        if (i < n && subset[i] == '(') {
          skip_to(")");
          type = "(";
        } else {
          type = name();
          // NOTATION is followed by a list of names in parentheses, which has to be passed before
          // the default can be read.
          if (type == "NOTATION"sv) {
            skip_space();
            if (i < n && subset[i] == '(') skip_to(")");
          }
        }
        skip_space();
        // #REQUIRED and #IMPLIED end with the keyword; only #FIXED has a value after it. Without
        // "#", the default must be a quoted value, or the rest of the declaration is given up.
        if (i < n && subset[i] == '#') {
          ++i;
          if (name() == "FIXED"sv) {
            skip_space();
            skip_quoted();
          }
        } else if (!skip_quoted()) {
          skip_declaration();
          break;
        }
        if (attribute.empty() || type.empty()) {
          skip_declaration();
          break;
        }
        // Recorded whatever the type, so that an earlier CDATA declaration of an attribute keeps a
        // later ID declaration of it from counting.
        if (!declared.insert(element + ' ' + attribute).second) continue;
        // emplace keeps the first entry, so an element name has at most one ID attribute here.
        if (type == "ID"sv) ids.emplace(element, attribute);
      }
    } else if (starts("<!")) {
      skip_declaration();
    } else {
      ++i;
    }
  }
  return ids;
}

// An ID's value as a validating reader normalises it: no whitespace at the
// ends, single spaces inside.
std::string NormalizedId(std::string_view v) {
  std::string out;
  // A space is owed, not written, until the next other character arrives; at the end it is
  // dropped, and at the start it is never owed. "  a  b " gives "a b".
  bool space = false;
  for (char c : v) {
    if (IsSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

// Needs i < s.size(). The result is always greater than i and at most s.size(), so loops that step
// with it end on any bytes. A sequence that is cut off or has a wrong continuation byte counts as
// one byte: C3 A9 advances by 2, C3 41 by 1.
std::size_t NextChar(std::string_view s, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t length = c < 0x80                 ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 1;
  if (length == 1 || i + length > s.size()) return i + 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return i + 1;
  }
  return i + length;
}

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, since -2.5 - (-3) is 0.5.
// NaN, infinities and both zeros come back as they are, and -0.5 up to zero gives negative zero,
// which the floor formula would lose.
double Round(double x) noexcept {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  if (x < 0 && x >= -0.5) return -0.0;
  // x - floor(x) is exact, so halves are found without the error of x + 0.5.
  const double f = std::floor(x);
  return x - f >= 0.5 ? f + 1 : f;
}

// Dispatches on the call's static result type to the typed variants, which callers that know the
// type they want can use without building a Value.
Value Evaluator::Call(const Expr* e, const Context& c) {
  switch (e->type) {
    case TXPathType::Boolean:
      return Value::Boolean(CallBoolean(e, c));
    case TXPathType::Number:
      return Value::Number(CallNumber(e, c));
    case TXPathType::NodeSet: {
      Value v;
      v.type = TXPathType::NodeSet;
      CallNodes(e, c, v.nodes);
      return v;
    }
    default:
      return Value::String(CallString(e, c));
  }
}

bool Evaluator::CallBoolean(const Expr* e, const Context& c) {
  const std::vector<Expr*>& args = e->operands;
  switch (e->fn) {
    case Fn::StartsWith:
    case Fn::Contains: {
      // Each operand has its own buffer because the views may point into them; a shared one would
      // let the second evaluation overwrite the first string.
      std::string a_buffer, b_buffer;
      const std::string_view a = EvalStringView(args[0], c, a_buffer);
      const std::string_view b = EvalStringView(args[1], c, b_buffer);
      // substr() clamps to the length of a, so a longer b simply compares unequal. An empty b
      // gives true here and in the find() below.
      if (e->fn == Fn::StartsWith) return a.substr(0, b.size()) == b;
      return a.find(b) != std::string_view::npos;
    }
    case Fn::Boolean:
      return EvalBoolean(args[0], c);
    case Fn::Not:
      return !EvalBoolean(args[0], c);
    case Fn::True:
      return true;
    case Fn::False:
      return false;
    case Fn::Lang: {
      std::string buffer;
      return Lang(EvalStringView(args[0], c, buffer), c.node);
    }
    default:
      return false;
  }
}

// Looks from the nearest element, the node itself or an ancestor, for the xml:lang in force; with
// no element there is no language. The match ignores ASCII case and must end at the value's end or
// at a "-": "en" matches "EN-us" but not "eng".
bool Evaluator::Lang(std::string_view wanted, const TXPathNode& node) {
  TXPathNode h = node;
  while (h && h.Kind() != Kind::Element) h = ParentOf(h);
  std::string_view value;
  if (!h || !ns_.Inherited(h.Node(), "xml:lang", value)) return false;
  if (value.size() < wanted.size()) return false;
  if (!EqualIgnoringCase(value.substr(0, wanted.size()), wanted)) return false;
  return value.size() == wanted.size() || value[wanted.size()] == '-';
}

double Evaluator::CallNumber(const Expr* e, const Context& c) {
  const std::vector<Expr*>& args = e->operands;
  switch (e->fn) {
    case Fn::Last:
      return static_cast<double>(c.size);
    case Fn::Position:
      return static_cast<double>(c.position);
    case Fn::Count: {
      NodeVec nodes;
      // No limit is passed, because the count needs the full set.
      EvalNodes(args[0], c, nodes);
      return static_cast<double>(nodes.size());
    }
    case Fn::StringLength: {
      std::string buffer;
      return CountChars(args.empty() ? StringValue(c.node, buffer, ns_)
                                     : EvalStringView(args[0], c, buffer));
    }
    case Fn::Number: {
      if (!args.empty()) return EvalNumber(args[0], c);
      std::string buffer;
      return XPathStringToNumber(StringValue(c.node, buffer, ns_));
    }
    case Fn::Sum: {
      NodeVec nodes;
      EvalNodes(args[0], c, nodes);
      double sum = 0;
      std::string buffer;
      // An empty set gives 0, and a single NaN makes the whole sum NaN. The buffer can be reused
      // since each view is converted before the next is made.
      for (const TXPathNode& n : nodes) sum += XPathStringToNumber(StringValue(n, buffer, ns_));
      return sum;
    }
    case Fn::Floor:
      return std::floor(EvalNumber(args[0], c));
    case Fn::Ceiling:
      return std::ceil(EvalNumber(args[0], c));
    case Fn::Round:
      return Round(EvalNumber(args[0], c));
    default:
      return 0;
  }
}

std::string Evaluator::CallString(const Expr* e, const Context& c) {
  const std::vector<Expr*>& args = e->operands;
  std::string a_buffer, b_buffer;
  switch (e->fn) {
    case Fn::String:
      if (!args.empty()) return EvalString(args[0], c);
      return std::string(StringValue(c.node, a_buffer, ns_));
    case Fn::Concat: {
      std::string out;
      // The append copies each view before the next operand may overwrite the shared buffer.
      for (const Expr* a : args) out += EvalStringView(a, c, a_buffer);
      return out;
    }
    case Fn::SubstringBefore:
    case Fn::SubstringAfter: {
      const std::string_view a = EvalStringView(args[0], c, a_buffer);
      const std::string_view b = EvalStringView(args[1], c, b_buffer);
      const std::size_t at = a.find(b);
      // Not found gives an empty string for both functions. An empty b is found at 0, so nothing
      // stands before it and the whole of a after it.
      if (at == std::string_view::npos) return {};
      if (e->fn == Fn::SubstringBefore) return std::string(a.substr(0, at));
      return std::string(a.substr(at + b.size()));
    }
    case Fn::Substring: {
      const std::string_view s = EvalStringView(args[0], c, a_buffer);
      // Start and length are rounded separately, then added: for "héllo", 2.5 and 2 the start is 3
      // and the end 5, which selects positions 3 and 4, "ll".
      const double start = Round(EvalNumber(args[1], c));
      // The characters at positions p with start <= p < start + length, by
      // IEEE comparisons: NaN anywhere selects nothing.
      const double end = args.size() > 2 ? start + Round(EvalNumber(args[2], c))
                                         : std::numeric_limits<double>::infinity();
      std::string out;
      double position = 1;
      for (std::size_t i = 0; i < s.size(); ++position) {
        const std::size_t next = NextChar(s, i);
        if (position >= start && position < end) out.append(s.substr(i, next - i));
        // Written as a negation so that a NaN end also stops the loop at once.
        if (!(position < end)) break;
        i = next;
      }
      return out;
    }
    case Fn::NormalizeSpace: {
      const std::string_view s =
          args.empty() ? StringValue(c.node, a_buffer, ns_) : EvalStringView(args[0], c, a_buffer);
      std::string out;
      bool space = false;
      for (char ch : s) {
        if (IsSpace(ch)) {
          space = !out.empty();
          continue;
        }
        if (space) out += ' ';
        space = false;
        out += ch;
      }
      return out;
    }
    case Fn::Translate: {
      std::string c_buffer;
      const std::string_view s = EvalStringView(args[0], c, a_buffer);
      const std::string_view from = EvalStringView(args[1], c, b_buffer);
      const std::string_view to = EvalStringView(args[2], c, c_buffer);
      std::string out;
      out.reserve(s.size());
      // With both lists in ASCII, a byte table replaces the search per character. The text itself
      // may hold other characters: their bytes are all 128 or above and are copied unchanged.
      if (IsAscii(from) && IsAscii(to)) {
        // -1: keep the byte; -2: drop it; else its replacement.
        int map[128];
        std::fill(std::begin(map), std::end(map), -1);
        // Runs backwards so that the first of repeated characters is written last and wins: from
        // "aba" to "xyz" maps a to x, not z.
        for (std::size_t i = from.size(); i-- > 0;) {
          map[static_cast<unsigned char>(from[i])] = i < to.size() ? to[i] : -2;
        }
        for (char ch : s) {
          const auto u = static_cast<unsigned char>(ch);
          const int m = u < 128 ? map[u] : -1;
          if (m == -1) {
            out += ch;
          } else if (m >= 0) {
            out += static_cast<char>(m);
          }
        }
        return out;
      }
      std::vector<std::string_view> from_chars, to_chars;
      for (std::size_t i = 0; i < from.size();) {
        const std::size_t next = NextChar(from, i);
        from_chars.push_back(from.substr(i, next - i));
        i = next;
      }
      for (std::size_t i = 0; i < to.size();) {
        const std::size_t next = NextChar(to, i);
        to_chars.push_back(to.substr(i, next - i));
        i = next;
      }
      for (std::size_t i = 0; i < s.size();) {
        const std::size_t next = NextChar(s, i);
        const std::string_view ch = s.substr(i, next - i);
        // find() returns the first occurrence, so repeated characters follow the same rule as in
        // the table above.
        const auto found = std::find(from_chars.begin(), from_chars.end(), ch);
        if (found == from_chars.end()) {
          out += ch;
        } else {
          const auto k = static_cast<std::size_t>(found - from_chars.begin());
          // A character without a counterpart in the second list is dropped.
          if (k < to_chars.size()) out += to_chars[k];
        }
        i = next;
      }
      return out;
    }
    case Fn::LocalName:
    case Fn::NamespaceUri:
    case Fn::Name: {
      TXPathNode node = c.node;
      // An empty node-set gives an empty string. Without an argument, node stays the context node.
      if (!args.empty() && !FirstNode(args[0], c, node)) return {};
      if (e->fn == Fn::Name) return std::string(QualifiedName(node, ns_));
      const ExpandedName name = ExpandedNameOf(node, ns_);
      return std::string(e->fn == Fn::LocalName ? name.local : name.uri);
    }
    default:
      return {};
  }
}

const IdIndex& Evaluator::Ids(const TXPathNode& context) {
  if (ids_) return *ids_;
  // Stored before the checks below, so that a tree without ID declarations leaves an empty index
  // and is not examined again by the next id().
  ids_ = std::make_unique<IdIndex>();
  const TDOMNode* root = RootOf(context.Node());
  if (root->NodeType() != DOCUMENT_NODE) return *ids_;
  const TDOMDocumentType* doc_type = static_cast<const TDOMDocument*>(root)->DocType();
  if (!doc_type) return *ids_;
  const IdAttributeMap declared = IdAttributes(doc_type->InternalSubset());
  if (declared.empty()) return *ids_;
  std::string buffer;
  std::size_t order = 0;
  const TDOMNode* node = root;
  while (node) {
    if (node->NodeType() == ELEMENT_NODE) {
      // Counts every element, in the preorder of the walk, so the numbers rise in document order
      // and CallNodes can sort by them.
      ++order;
      const auto found = declared.find(std::string(node->NodeName().view()));
      if (found != declared.end()) {
        const AttributeList attrs = AttributesOf(node);
        for (int i = 0; i < attrs.count; ++i) {
          if (attrs.Name(i) != std::string_view(found->second)) continue;
          std::string id = NormalizedId(attrs.Value(i, buffer));
          // A repeated ID (an invalid document) names its first element.
          if (!id.empty()) ids_->by_id.emplace(std::move(id), IdIndex::Entry{node, order});
          break;
        }
      }
    }
    // Walks by links instead of recursion, so a deep tree uses no stack: down to the first child,
    // else up to the nearest ancestor with a next sibling. Climbing back to the root ends the
    // walk.
    if (const TDOMNode* c = DOMAccess::RawFirstChild(node)) {
      node = c;
      continue;
    }
    while (node != root && !node->NextSibling()) node = node->ParentNode();
    node = node == root ? nullptr : node->NextSibling();
  }
  return *ids_;
}

void Evaluator::CallNodes(const Expr* e, const Context& c, NodeVec& out) {
  // id(): the only core function that gives a node-set.
  const Expr* arg = e->operands[0];
  std::vector<std::string> values;
  std::string buffer;
  // An operand of type Any shows only once evaluated whether it is a node-set. In a node-set each
  // node's string value is a list of IDs of its own; any other value is one string.
  if (arg->type == TXPathType::NodeSet || arg->type == TXPathType::Any) {
    Value v = Eval(arg, c);
    if (v.type == TXPathType::NodeSet) {
      for (const TXPathNode& n : v.nodes) values.emplace_back(StringValue(n, buffer, ns_));
    } else {
      values.push_back(ToString(v));
    }
  } else {
    values.push_back(EvalString(arg, c));
  }
  const IdIndex& ids = Ids(c.node);
  std::vector<IdIndex::Entry> found;
  for (const std::string& s : values) {
    for (std::size_t i = 0; i < s.size();) {
      while (i < s.size() && IsSpace(s[i])) ++i;
      const std::size_t start = i;
      while (i < s.size() && !IsSpace(s[i])) ++i;
      // Only whitespace was left after the last ID.
      if (i == start) break;
      const auto hit = ids.by_id.find(s.substr(start, i - start));
      // IDs that no element has are passed over without an error.
      if (hit != ids.by_id.end()) found.push_back(hit->second);
    }
  }
  // An element named twice has equal orders, so sorting puts its entries side by side, as unique()
  // needs. With a at order 2 and b at 5, "b a b" gives 5 2 5, then 2 5 5, then 2 5.
  std::sort(found.begin(), found.end(),
            [](const IdIndex::Entry& a, const IdIndex::Entry& b) { return a.order < b.order; });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const IdIndex::Entry& a, const IdIndex::Entry& b) {
                            return a.element == b.element;
                          }),
              found.end());
  for (const IdIndex::Entry& entry : found) out.push_back(MakeHandle(entry.element, Kind::Element));
}

}  // namespace xmlkit::xpath

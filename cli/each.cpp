// xmlkit query --each PATH EXPR FILE...: the elements PATH selects, read one
// at a time through the pull reader, each as a tree of its own that EXPR is
// evaluated on (the element as its context node), its results printed as
// query prints them, the tree freed before the next: a file of any size is
// queried in the memory of its largest record.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_internal.h"
#include "runtime/stream.h"
#include "xmlread/pullreader.h"
#include "xpath/xpath.h"

namespace xmlkit::cli {

namespace {

// A name test: * or a name (with namespaces: a local name or * in the
// namespace its prefix is bound to).
struct NameTest {
  bool any = false;        // *
  bool any_local = false;  // prefix:*
  std::string name;        // the qualified name as written (without namespaces)
  std::string local;
  std::string uri;
};

// One step: a child or descendant axis, a name test and attribute tests.
struct Step {
  bool descendant = false;
  NameTest test;
  struct AttributeTest {
    NameTest name;
    bool has_value = false;
    bool equal = true;  // = or !=
    std::string value;
  };
  std::vector<AttributeTest> attributes;
};

bool IsNameChar(char c, bool first) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80 || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && (c == '-' || c == '.' || (c >= '0' && c <= '9'));
}

// Reads a name test at i (a name, prefix:name, prefix:* or *).
bool ReadNameTest(std::string_view path, std::size_t& i, NameTest& test,
                  const QueryOptions& options, bool namespaces, std::string& unbound) {
  if (i < path.size() && path[i] == '*') {
    ++i;
    test.any = true;
    return true;
  }
  auto name_at = [&](std::size_t& at) {
    const std::size_t start = at;
    while (at < path.size() && IsNameChar(path[at], at == start)) ++at;
    return path.substr(start, at - start);
  };
  const std::string_view first = name_at(i);
  if (first.empty()) return false;
  std::string_view prefix, local = first;
  if (i < path.size() && path[i] == ':') {
    ++i;
    prefix = first;
    if (i < path.size() && path[i] == '*') {
      ++i;
      test.any_local = true;
      local = std::string_view();
    } else {
      local = name_at(i);
      if (local.empty()) return false;
    }
  }
  test.name = prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
  test.local = std::string(local);
  if (namespaces && !prefix.empty()) {
    bool bound = false;
    for (const auto& [p, uri] : options.namespaces) {
      if (p == prefix) {
        test.uri = uri;
        bound = true;
      }
    }
    if (!bound) unbound = std::string(prefix);
  }
  return true;
}

// PATH: ("/" | "//") step, again and again; a step is a name test and
// predicates [@name], [@name='v'] and [@name!='v'] (either quote).
bool ParsePath(const std::string& path, const QueryOptions& options, bool namespaces,
               std::vector<Step>& steps, std::string& unbound) {
  std::size_t i = 0;
  const std::string_view p(path);
  while (i < p.size()) {
    Step step;
    if (p[i] != '/') return false;
    ++i;
    if (i < p.size() && p[i] == '/') {
      step.descendant = true;
      ++i;
    }
    if (!ReadNameTest(p, i, step.test, options, namespaces, unbound)) return false;
    while (i < p.size() && p[i] == '[') {
      ++i;
      Step::AttributeTest attribute;
      if (i >= p.size() || p[i] != '@') return false;
      ++i;
      if (!ReadNameTest(p, i, attribute.name, options, namespaces, unbound)) return false;
      if (i < p.size() && (p[i] == '=' || (p[i] == '!' && i + 1 < p.size() && p[i + 1] == '='))) {
        attribute.has_value = true;
        attribute.equal = p[i] == '=';
        i += attribute.equal ? 1 : 2;
        if (i >= p.size() || (p[i] != '\'' && p[i] != '"')) return false;
        const std::size_t close = p.find(p[i], i + 1);
        if (close == std::string_view::npos) return false;
        attribute.value = std::string(p.substr(i + 1, close - i - 1));
        i = close + 1;
      }
      if (i >= p.size() || p[i] != ']') return false;
      ++i;
      step.attributes.push_back(std::move(attribute));
    }
    steps.push_back(std::move(step));
  }
  return !steps.empty() && steps.size() <= 64;
}

bool NameMatches(const NameTest& test, std::string_view name, std::string_view local,
                 std::string_view uri, bool namespaces) {
  if (test.any) return true;
  if (!namespaces) return name == test.name;
  if (uri != test.uri) return false;
  return test.any_local || local == test.local;
}

// Whether the start tag the reader stands at passes step's tests.
bool StepMatches(const Step& step, const TXMLPullReader& reader, bool namespaces) {
  if (!NameMatches(step.test, reader.Name(), reader.LocalName(), reader.NamespaceURI(), namespaces))
    return false;
  const std::size_t count = reader.AttributeCount();
  for (const Step::AttributeTest& test : step.attributes) {
    bool found = false;
    for (std::size_t k = 0; k < count && !found; ++k) {
      const TXMLPullAttribute a = reader.Attribute(k);
      // (An attribute without a prefix is in no namespace, a declaration no attribute.)
      if (a.name == "xmlns" || a.name.substr(0, 6) == "xmlns:") continue;
      if (!NameMatches(test.name, a.name, a.local_name, a.namespace_uri, namespaces)) continue;
      found = !test.has_value || (a.value == test.value) == test.equal;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

bool CheckEachPath(const std::string& path, const QueryOptions& options, bool namespaces,
                   std::string& error) {
  std::vector<Step> steps;
  std::string unbound;
  if (!ParsePath(path, options, namespaces, steps, unbound)) {
    error =
        "query: --each takes a path of child (/) and descendant (//) steps with name tests "
        "and attribute predicates, as /feed/entry or //record[@type='a'], not " +
        path;
    return false;
  }
  if (!unbound.empty()) {
    error = "query: --each: the prefix " + unbound + " is not bound (--ns " + unbound + "=URI)";
    return false;
  }
  return true;
}

void ForEachRecord(TXMLPullReader& reader, const std::string& path, const QueryOptions& options,
                   bool namespaces, const std::function<bool(const TDOMDocument& record)>& visit) {
  std::vector<Step> steps;
  std::string unbound;
  ParsePath(path, options, namespaces, steps, unbound);
  const std::uint64_t last = std::uint64_t{1} << (steps.size() - 1);
  // Per open element: the steps a chain of elements down to it matches
  // ending with it, and those of it or an element around it.
  std::vector<std::uint64_t> ends{0}, around{0};
  // Once visit has had enough, the rest is still read: its errors count.
  bool more = true;
  for (;;) {
    const TXMLPullEvent event = reader.Next();
    if (event == TXMLPullEvent::kEndDocument) return;
    if (event == TXMLPullEvent::kEndElement) {
      ends.pop_back();
      around.pop_back();
      continue;
    }
    if (event != TXMLPullEvent::kStartElement) continue;
    if (!more) {
      ends.push_back(0);
      around.push_back(0);
      continue;
    }
    std::uint64_t matched = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // A step goes on from the one before it at the parent (child) or at
      // any element around (descendant); the first from the root.
      const std::uint64_t before =
          i == 0 ? (steps[i].descendant || ends.size() == 1 ? 1 : 0)
                 : ((steps[i].descendant ? around.back() : ends.back()) >> (i - 1)) & 1;
      if (before && StepMatches(steps[i], reader, namespaces)) matched |= std::uint64_t{1} << i;
    }
    if (!(matched & last)) {
      ends.push_back(matched);
      around.push_back(around.back() | matched);
      continue;
    }
    // A record: its tree, the query on it, and the tree freed.
    const std::unique_ptr<TXMLDocument> record = reader.ReadSubtree();
    more = visit(*record);
  }
}

}  // namespace xmlkit::cli

// A differential test against libxml2's XPath, through its public API:
// generated documents and generated expressions, evaluated by both from the
// root and from elements inside, with every result compared (node-sets as
// lists of nodes in document order, numbers by value, strings and booleans
// exactly).
//
// Where the two differ by design, the generator keeps out of the way, and
// each case is named here with its reason:
// - number to string: libxml2 writes some numbers with an exponent or with
//   15 significant digits (string(1 div 3) is "0.333333333333333"), where the
//   recommendation asks for the shortest exact decimal; string values of
//   numbers are compared only for integers.
// - whitespace-only text and whitespace opening an element's content: the
//   default reader drops them, libxml2 keeps them; the documents hold none.
// - processing instructions: the default reader drops them; the documents
//   hold none (the axis tests cover them on trees built through the API).
// - CDATA sections: libxml2 keeps them as nodes of their own beside texts,
//   where XPath sees one text node; libxml2 reads with XML_PARSE_NOCDATA.
// - namespace nodes: libxml2 does not place them in document order (not among
//   other nodes, not element by element), and their order within an element
//   is left to the implementation, so positions over them differ too. The
//   generated expressions leave the namespace axis out; the namespace nodes
//   of every element are compared as sets of (prefix, URI) on their own.
// - the following axis from an attribute or a namespace node: libxml2 2.9
//   starts after the element's subtree, where XPath 1.0 (section 2.2) starts
//   right after the attribute, with the element's children; and lang() from a
//   namespace node finds no language in libxml2, where the namespace node's
//   element gives it. Paths end at their attribute and namespace steps, whose
//   predicates leave such axes out.
// - ".//." as a whole path from the context node (or after "/"): libxml2 2.9
//   leaves out the descendants (from the root) or the context node itself
//   (from an element), where "./descendant-or-self::node()/." gives them all,
//   as XPath does; a path does not start with ".".
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <unordered_map>

#include "xpath/xpath_support.h"

#if XPATH_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#endif

namespace xmlkit::xpath_test {
namespace {

#if XPATH_HAVE_LIBXML2

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  template <std::size_t N>
  const char* Of(const char* const (&items)[N]) {
    return items[Pick(static_cast<int>(N))];
  }

  std::string Document() {
    std::string out = "<r xmlns:p=\"urn:p\"";
    if (Pick(2)) out += " id=\"0\" xml:lang=\"en\"";
    out += ">";
    Content(out, 0);
    return out + "</r>";
  }

  std::string Expression(int depth = 0) {
    static const char* const kWrap[] = {
        "count(%)",
        "sum(%/@id)",
        "string(%)",
        "name(%)",
        "local-name(%)",
        "namespace-uri(%)",
        "boolean(%)",
        "number(%)",
        "normalize-space(%)",
        "string-length(%)",
        "contains(%, 'o')",
        "starts-with(%, 't')",
        "substring(%, 2, 3)",
        "substring(%, 1.5)",
        "translate(%, 'on', 'NO')",
        "concat(%, '-', count(%))",
        "floor(number(%))",
        "round(number(%))",
        "ceiling(number(%))",
        "not(%)",
        "% = 'one'",
        "% != 'x'",
        "% > 1",
        "% <= 2",
        "% = %",
        "% < %",
        "count(%) + count(%) * 2",
        "count(%) mod 3",
        "count(%) div 2 > 1",
        "% | %",
        "(% | %)[last()]",
        "(%)[2]",
        "lang('en')",
        "% and %",
        "% or not(%)",
        "-count(%)",
        "string(count(%))",
        "substring-before(%, ' ')",
        "substring-after(%, 'o')",
        "sum(%) > 2",
        "number(%) = count(%)",
        "boolean(number(%))",
        "(%)[position() > 1]/..",
        "count((%)[1]/preceding::node())",
        "string-length(normalize-space(%))",
        "%",
        "%",
        "%",
    };
    std::string wrap = Of(kWrap);
    std::string out;
    for (char c : wrap) {
      if (c == '%') {
        out += Path(depth);
      } else {
        out += c;
      }
    }
    return out;
  }

  std::string Path(int depth) {
    std::string out;
    const int start = Pick(4);
    if (start == 0) out = "/";
    if (start == 1) out = "//";
    const int steps = 1 + Pick(3);
    bool last = false;
    for (int i = 0; i < steps && !last; ++i) {
      if (i > 0) out += Pick(4) ? "/" : "//";
      std::string step = Step(depth, last);
      if (i == 0 && step == ".") step = "self::node()";
      out += step;
    }
    return out;
  }

 private:
  void Content(std::string& out, int depth) {
    const int children = depth > 3 ? 0 : Pick(5);
    for (int i = 0; i < children; ++i) {
      switch (Pick(6)) {
        case 0:
        case 1:
        case 2: {
          static const char* const kNames[] = {"a", "b", "c", "p:a", "a", "b"};
          const std::string name = Of(kNames);
          out += "<" + name;
          static const char* const kIds[] = {"1", "2", "3", " 4 ", "2.5", "-0", "x"};
          static const char* const kKs[] = {"x", "y", "one", "", "1"};
          static const char* const kLangs[] = {"en", "en-US", "de", "EN"};
          if (Pick(2)) out += std::string(" id=\"") + Of(kIds) + "\"";
          if (Pick(3) == 0) out += std::string(" k=\"") + Of(kKs) + "\"";
          if (Pick(6) == 0) out += std::string(" p:k=\"") + Of(kKs) + "\"";
          if (Pick(8) == 0) out += std::string(" xml:lang=\"") + Of(kLangs) + "\"";
          if (Pick(10) == 0) out += " xmlns=\"urn:d\"";
          if (Pick(12) == 0) out += " xmlns:p=\"urn:q\"";
          if (Pick(4) == 0) {
            out += "/>";
          } else {
            out += ">";
            Content(out, depth + 1);
            out += "</" + name + ">";
          }
          break;
        }
        case 3:
        case 4: {
          static const char* const kTexts[] = {"one",   "two 2",  "3",  "x y ", "1.5",
                                               "&amp;", "a&lt;b", "-2", "t",    "one"};
          out += Of(kTexts);
          if (Pick(4) == 0) out += "<![CDATA[more]]>";
          break;
        }
        default:
          out += "<!--c-->";
          break;
      }
    }
  }

  // last: the step selects attributes or namespace nodes and ends the path.
  std::string Step(int depth, bool& last) {
    static const char* const kAxes[] = {
        "",
        "",
        "",
        "child::",
        "descendant::",
        "descendant-or-self::",
        "parent::",
        "ancestor::",
        "ancestor-or-self::",
        "following::",
        "preceding::",
        "following-sibling::",
        "preceding-sibling::",
        "self::",
        "attribute::",
        "@",
    };
    static const char* const kTests[] = {"*",   "a",      "b",      "c",         "p:a", "p:*",
                                         "d:a", "node()", "text()", "comment()", "*",   "a"};
    static const char* const kAttrTests[] = {"*", "id", "k", "p:k", "p:*", "node()"};
    const std::string axis = Of(kAxes);
    std::string out = axis;
    last = axis == "attribute::" || axis == "@" || axis == "namespace::";
    if (axis == "attribute::" || axis == "@") {
      out += Of(kAttrTests);
    } else if (axis == "namespace::") {
      out += Pick(2) ? "*" : "p";
    } else if (axis.empty() && Pick(6) == 0) {
      return Pick(2) ? "." : "..";
    } else {
      out += Of(kTests);
    }
    const int predicates = Pick(3) == 0 ? 1 + Pick(2) : 0;
    static const char* const kOnAttributes[] = {
        "1",
        "2",
        "last()",
        "position() < 3",
        ". = 'one'",
        ". = 2",
        "string-length(.) > 1",
        "starts-with(name(), 'p')",
        "name() = 'id'",
        "number(.) > 1",
        "local-name() = 'k'",
    };
    for (int i = 0; i < predicates; ++i)
      out += "[" + (last ? std::string(Of(kOnAttributes)) : Predicate(depth)) + "]";
    return out;
  }

  std::string Predicate(int depth) {
    static const char* const kPredicates[] = {
        "1",
        "2",
        "3",
        "last()",
        "last() - 1",
        "position() < 3",
        "position() = 2",
        "position() mod 2 = 0",
        "@id",
        "@k = 'x'",
        "@id > 2",
        "@id = 2",
        "not(@k)",
        "text()",
        ". = 'one'",
        "count(*) > 1",
        "lang('en')",
        "starts-with(name(), 'a')",
        "string-length(.) > 2",
        "@p:k",
        "number(@id) = position()",
        "*",
        "../@id",
        "preceding-sibling::*",
        "following::a",
        "@* = 'y'",
        "name() = 'p:a'",
        ". > 1",
        "@id = ../@id",
        "@id < following-sibling::*/@id",
        "count(ancestor::*) = 2",
        "position() = last()",
        "not(position() = 1)",
        "text() = 'one' or @k",
    };
    if (depth < 2 && Pick(4) == 0) return Path(depth + 1);
    return Of(kPredicates);
  }

  std::mt19937 rng_;
};

struct XmlkitNumbers {
  std::unordered_map<std::string, int> index;
  std::vector<TXPathNode> elements;
};

std::string KeyOf(const TXPathNode& h) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(h.Node())) + "/" +
         std::to_string(h.Index()) + "/" + std::to_string(static_cast<int>(h.Kind()));
}

XmlkitNumbers NumberXmlkit(const TDOMNode& doc) {
  XmlkitNumbers numbers;
  const TXPathNodeSet all = TXPathExpression("/ | //node() | //@*").SelectNodes(doc);
  for (const TXPathNode& n : all) {
    numbers.index[KeyOf(n)] = static_cast<int>(numbers.index.size());
    if (n.Kind() == TXPathNode::TKind::Element) numbers.elements.push_back(n);
  }
  return numbers;
}

struct LibxmlNumbers {
  std::unordered_map<const void*, int> index;
  std::vector<xmlNodePtr> elements;
};

LibxmlNumbers NumberLibxml(xmlDocPtr doc) {
  LibxmlNumbers numbers;
  xmlNodePtr node = reinterpret_cast<xmlNodePtr>(doc);
  auto add = [&](const void* n) { numbers.index[n] = static_cast<int>(numbers.index.size()); };
  while (node) {
    add(node);
    if (node->type == XML_ELEMENT_NODE) {
      numbers.elements.push_back(node);
      for (xmlAttrPtr a = node->properties; a; a = a->next) add(a);
    }
    if (node->children && node->type != XML_ATTRIBUTE_NODE) {
      node = node->children;
      continue;
    }
    while (node && !node->next) node = node->parent;
    if (node) node = node->next;
  }
  return numbers;
}

// A result as text: "nodes: 3 7 e5:p", "number:2", "string:x", "boolean:true", "error".
std::string NodeList(std::vector<std::string> items) {
  std::string out = "nodes:";
  for (const std::string& s : items) out += " " + s;
  return out;
}

// The namespace nodes of a result, as a sorted set after the other nodes.
void SortNamespaceGroups(std::vector<std::string>& items) {
  auto is_namespace = [](const std::string& s) { return s[0] == 'e'; };
  auto middle = std::stable_partition(items.begin(), items.end(),
                                      [&](const std::string& s) { return !is_namespace(s); });
  std::sort(middle, items.end());
}

std::string Number(double v) {
  if (std::isnan(v)) return "number:NaN";
  if (v == 0) return "number:0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "number:%.17g", v);
  return buf;
}

std::string EvalXmlkit(const TXPathNode& context, const std::string& expression,
                       const TXPathBindings& bindings, const XmlkitNumbers& numbers) {
  try {
    const TXPathValue v = TXPathExpression(expression, bindings).Evaluate(context);
    switch (v.Type()) {
      case TXPathType::NodeSet: {
        std::vector<std::string> items;
        for (const TXPathNode& n : v.NodeSet()) {
          if (n.Kind() == TXPathNode::TKind::Namespace) {
            const auto owner = numbers.index.find(KeyOf(xpath::ParentOf(n)));
            items.push_back("e" + std::to_string(owner->second) + ":" + n.Name());
            continue;
          }
          const auto found = numbers.index.find(KeyOf(n));
          items.push_back(found == numbers.index.end() ? "?" : std::to_string(found->second));
        }
        SortNamespaceGroups(items);
        return NodeList(items);
      }
      case TXPathType::Number:
        return Number(v.AsNumber());
      case TXPathType::Boolean:
        return "boolean:" + v.AsString();
      default:
        return "string:" + v.AsString();
    }
  } catch (const EXPathError&) {
    return "error";
  }
}

void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

std::string EvalLibxml(xmlXPathContextPtr ctx, xmlNodePtr context, const std::string& expression,
                       const LibxmlNumbers& numbers) {
  ctx->node = context;
  xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expression.c_str(), ctx);
  if (!r) return "error";
  std::string out;
  switch (r->type) {
    case XPATH_NODESET: {
      std::vector<std::string> items;
      if (r->nodesetval) {
        for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
          xmlNodePtr n = r->nodesetval->nodeTab[i];
          if (n->type == XML_NAMESPACE_DECL) {
            // libxml2 keeps the element of a namespace node in its next link.
            auto* ns = reinterpret_cast<xmlNsPtr>(n);
            const auto owner = numbers.index.find(reinterpret_cast<const void*>(ns->next));
            items.push_back("e" +
                            std::to_string(owner == numbers.index.end() ? -1 : owner->second) +
                            ":" + (ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : ""));
            continue;
          }
          const auto found = numbers.index.find(n);
          items.push_back(found == numbers.index.end() ? "?" : std::to_string(found->second));
        }
      }
      SortNamespaceGroups(items);
      out = NodeList(items);
      break;
    }
    case XPATH_NUMBER:
      out = Number(r->floatval);
      break;
    case XPATH_BOOLEAN:
      out = std::string("boolean:") + (r->boolval ? "true" : "false");
      break;
    case XPATH_STRING:
      out = std::string("string:") + reinterpret_cast<const char*>(r->stringval);
      break;
    default:
      out = "other";
      break;
  }
  xmlXPathFreeObject(r);
  return out;
}

TEST(Differential, AgreesWithLibxml2) {
  xmlSetGenericErrorFunc(nullptr, Silent);
  xmlSetStructuredErrorFunc(nullptr, SilentStructured);
  const TXPathBindings bindings = TXPathBindings().Namespace("p", "urn:p").Namespace("d", "urn:d");
  Generator gen(std::getenv("XPATH_DIFF_SEED")
                    ? static_cast<unsigned>(std::atoi(std::getenv("XPATH_DIFF_SEED")))
                    : 20240501u);
  int compared = 0;
  int differences = 0;
  const int documents =
      std::getenv("XPATH_DIFF_DOCUMENTS") ? std::atoi(std::getenv("XPATH_DIFF_DOCUMENTS")) : 120;
  for (int d = 0; d < documents; ++d) {
    const std::string xml = gen.Document();
    auto ours = Read(xml);
    ASSERT_TRUE(ours) << xml;
    xmlDocPtr theirs = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "t.xml", nullptr,
                                     XML_PARSE_NOCDATA | XML_PARSE_NONET);
    ASSERT_TRUE(theirs) << xml;
    const XmlkitNumbers our_numbers = NumberXmlkit(*ours);
    const LibxmlNumbers their_numbers = NumberLibxml(theirs);
    ASSERT_EQ(our_numbers.index.size(), their_numbers.index.size()) << xml;
    ASSERT_EQ(our_numbers.elements.size(), their_numbers.elements.size()) << xml;
    xmlXPathContextPtr ctx = xmlXPathNewContext(theirs);
    xmlXPathRegisterNs(ctx, BAD_CAST "p", BAD_CAST "urn:p");
    xmlXPathRegisterNs(ctx, BAD_CAST "d", BAD_CAST "urn:d");
    for (int q = 0; q < 150; ++q) {
      const std::string expression = gen.Expression();
      // From the root, and from an element picked by its number.
      const std::size_t e =
          static_cast<std::size_t>(gen.Pick(static_cast<int>(our_numbers.elements.size())));
      const std::pair<TXPathNode, xmlNodePtr> contexts[] = {
          {TXPathNode::Of(*ours), reinterpret_cast<xmlNodePtr>(theirs)},
          {our_numbers.elements[e], their_numbers.elements[e]},
      };
      for (const auto& c : contexts) {
        const std::string a = EvalXmlkit(c.first, expression, bindings, our_numbers);
        const std::string b = EvalLibxml(ctx, c.second, expression, their_numbers);
        ++compared;
        if (a != b) {
          ++differences;
          ADD_FAILURE() << "differs: " << expression << "\n  xmlkit:  " << a << "\n  libxml2: " << b
                        << "\n  context: element " << e << "\n  document: " << xml;
        }
        if (differences > 20) break;
      }
      if (differences > 20) break;
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(theirs);
    if (differences > 20) break;
  }
  EXPECT_GT(compared, 30000);
}

// The namespace nodes of every element of generated documents, as sets.
TEST(Differential, NamespaceNodesAgreeWithLibxml2) {
  Generator gen(7);
  for (int d = 0; d < 100; ++d) {
    const std::string xml = gen.Document();
    auto ours = Read(xml);
    xmlDocPtr theirs = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "t.xml", nullptr,
                                     XML_PARSE_NOCDATA | XML_PARSE_NONET);
    ASSERT_TRUE(ours && theirs) << xml;
    const XmlkitNumbers our_numbers = NumberXmlkit(*ours);
    const LibxmlNumbers their_numbers = NumberLibxml(theirs);
    ASSERT_EQ(our_numbers.elements.size(), their_numbers.elements.size());
    xmlXPathContextPtr ctx = xmlXPathNewContext(theirs);
    const TXPathExpression namespaces("namespace::*");
    for (std::size_t e = 0; e < our_numbers.elements.size(); ++e) {
      std::vector<std::string> a, b;
      for (const TXPathNode& n : namespaces.SelectNodes(our_numbers.elements[e]))
        a.push_back(n.Name() + "=" + n.StringValue());
      ctx->node = their_numbers.elements[e];
      xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST "namespace::*", ctx);
      ASSERT_TRUE(r && r->nodesetval);
      for (int i = 0; i < r->nodesetval->nodeNr; ++i) {
        auto* ns = reinterpret_cast<xmlNsPtr>(r->nodesetval->nodeTab[i]);
        b.push_back(std::string(ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "") + "=" +
                    reinterpret_cast<const char*>(ns->href));
      }
      xmlXPathFreeObject(r);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b) << "element " << e << " of " << xml;
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(theirs);
  }
}

#else

TEST(Differential, AgreesWithLibxml2) {
  GTEST_SKIP() << "libxml2 is not installed (apt-get install libxml2-dev); nothing to compare with";
}

#endif

}  // namespace
}  // namespace xmlkit::xpath_test

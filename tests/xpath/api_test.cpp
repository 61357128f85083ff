// The interface: one compiled expression on many nodes and threads, results
// with early stops equal to full evaluation, handles, values, and trees too
// deep for any recursion.
#include <atomic>
#include <cmath>
#include <thread>
#include <type_traits>
#include <utility>

#include "dom/dom_internal.h"
#include "xpath/eval_internal.h"
#include "xpath/xpath_support.h"

namespace xmlkit::xpath_test {
namespace {

std::string Records(int count) {
  std::string xml = "<export>";
  for (int i = 1; i <= count; ++i) {
    xml += "<record id=\"" + std::to_string(i) + "\" city=\"" + (i % 3 ? "Oslo" : "Lima") +
           "\" qty=\"" + std::to_string(i % 7) + "\">";
    if (i % 4 == 0) xml += "<tag k=\"t" + std::to_string(i % 5) + "\">x</tag><tag k=\"u\"/>";
    xml += "</record>";
  }
  return xml + "</export>";
}

// Whether some element of the tree has an attribute map: evaluating must
// read packed attributes in place and make none.
bool AnyMapMade(const TDOMNode* root) {
  const TDOMNode* node = root;
  while (node) {
    if (node->NodeType() == ELEMENT_NODE &&
        DOMAccess::MapIfAny(static_cast<const TDOMElement*>(node)))
      return true;
    if (const TDOMNode* c = DOMAccess::RawFirstChild(node)) {
      node = c;
      continue;
    }
    while (node != root && !node->NextSibling()) node = node->ParentNode();
    node = node == root ? nullptr : node->NextSibling();
  }
  return false;
}

TEST(Api, CompiledOnceEvaluatedOnEveryNode) {
  auto doc = Read(Records(50));
  const TXPathExpression quantity("number(@qty) * 2 + count(tag)");
  const TXPathNodeSet records = TXPathExpression("/export/record").SelectNodes(*doc);
  ASSERT_EQ(records.Size(), 50u);
  for (std::size_t i = 0; i < records.Size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    EXPECT_EQ(quantity.Evaluate(records[i]).AsNumber(), (n % 7) * 2 + (n % 4 == 0 ? 2 : 0));
  }
  // The same through tree nodes, and through an attribute node.
  const TDOMNode* first = doc->DocumentElement()->FirstChild();
  EXPECT_EQ(TXPathExpression("string(@city)").EvaluateString(*first), "Oslo");
  EXPECT_EQ(
      TXPathExpression("../@id + 1").EvaluateNumber(*records[1].AsNode()->Attributes()->Item(2)),
      3);
}

TEST(Api, ThreadsEvaluateOneDocumentAtOnce) {
  auto doc = Read(Records(2000));
  const char* expressions[] = {
      "//record[@id = '1234']",
      "count(//record[@city = 'Lima'])",
      "//record[tag/@k = 't3'][2]",
      "sum(//record/@qty)",
      "(//tag)[last()]",
      "//record[position() mod 500 = 0]/@id",
      "string(//record[@qty = 6][last()]/@id)",
      "//*[@k = 'u'][1]/..",
      "count(//record/following-sibling::record[1])",
      "name(//*[not(*)][1])",
  };
  std::vector<TXPathExpression> compiled;
  std::vector<std::string> expected;
  for (const char* e : expressions) {
    compiled.emplace_back(e);
    const TXPathValue v = compiled.back().Evaluate(*doc);
    expected.push_back(v.Type() == TXPathType::NodeSet ? Paths(v.NodeSet()) : v.AsString());
  }
  ASSERT_FALSE(AnyMapMade(doc.get()));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < compiled.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t)) % compiled.size();
          const TXPathValue v = compiled[k].Evaluate(*doc);
          const std::string got =
              v.Type() == TXPathType::NodeSet ? Paths(v.NodeSet()) : v.AsString();
          if (got != expected[k]) ++mismatches;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Nothing was made into nodes: the tree is as the reader left it.
  EXPECT_FALSE(AnyMapMade(doc.get()));
}

// Results where the evaluation may stop early, against full evaluation.
TEST(Api, EarlyStopsGiveWhatFullEvaluationGives) {
  std::string xml = "<r>";
  for (int i = 0; i < 30; ++i) {
    // Nested a elements before and after the outer one's own children.
    xml += "<a k='" + std::to_string(i % 4) + "'>" + (i % 5 == 1 ? "<a><b k='2'/>x</a>" : "") +
           "<b/>" + (i % 3 ? "<a><b/><b k='1'/></a>" : "") + "text<c><b/></c></a>";
  }
  xml += "<b k='r'/></r>";  // the root's own child comes after all the nested ones
  auto doc = Read(xml);
  const char* expressions[] = {
      "(//a)[1]",
      "//a[1]",
      "//a[position() < 3]",
      "(//a)[position() <= 2]",
      "//a[2]//b[1]",
      "//a[.//b][1]",
      "(//a | //b)[3]",
      "/r/*[5]",
      "//b[last()]",
      "(//*)[position() = 3 or position() = 7]",
      "//a[1]/following::b[2]",
      "//b/ancestor::a[1]",
      "(//b/..)[2]",
      "//*[@k][2]",
      "//a/b[1]",
      "//a[b][3]",
      "(//b)[last()]",
      "//c/preceding::a[1]",
      "//b[1][@k]",
      "(//a[@k = '1'])[position() > 2][1]",
      "//text()[1]",
      "/r/a[3]/descendant::b[2]",
      "//a[3] | //c[2]",
      "(//a/b | //c/b)[4]",
      "//*[self::a or self::c][5]",
      "(//*/b)[1]",
      "(//a/b)[3]",
      "//a/b",
      "(//descendant::node()[2])[1]",
      "(//a//b[last()])[2]",
      "(//a/descendant::b[1])[1]",
      "(//*/*[1])[4]",
      "(//a/*)[2]",
      "/r/*[last()]",
      "//a[last()][@k]",
      "//a/b[last()][1]",
      "/r/a[last()]/b[last()]",
      // Steps that reach each node many times over: the walk gives way to sets.
      "//*/..//*/..//*/..//*/..//*/..//*/..//*/..//*/..//zz",
      "(//*/..//*/..//*/..//*/..//*/..//*/..//*/..//*/..//c)[2]",
  };
  for (const char* e : expressions) {
    const TXPathExpression x(e);
    const std::string stopped = Paths(x.SelectNodes(*doc));
    const std::string first = PathOf(x.SelectFirst(*doc));
    const bool any = TXPathExpression(std::string("boolean(") + e + ")").EvaluateBoolean(*doc);
    xpath::g_no_early_stop = true;
    const TXPathNodeSet full = x.SelectNodes(*doc);
    xpath::g_no_early_stop = false;
    EXPECT_EQ(stopped, Paths(full)) << e;
    EXPECT_EQ(first, full.Empty() ? "" : PathOf(full[0])) << e;
    EXPECT_EQ(any, !full.Empty()) << e;
  }
}

// An absolute path in a predicate is evaluated once per tree and kept: the
// kept nodes must be those of the tree of the node the predicate tests.
TEST(Api, AbsolutePathsInPredicatesAnswerForTheirOwnTree) {
  auto one = Read("<r><x/><x/><y n='2'/><y n='3'/></r>");
  auto other = Read("<s><x/><x/><x/><y n='3'/><y n='2'/></s>");
  TXPathBindings bindings;
  bindings.Variable("other");
  TXPathVariables values;
  values.Set("other", TXPathValue(TXPathExpression("//y").SelectNodes(*other)));
  const struct {
    const char* expression;
    double want;
  } cases[] = {
      // One predicate tests nodes of both trees: //x counts 2 in one, 3 in the other.
      {"sum(($other | //y)[@n = count(//x)]/@n)", 5},
      {"sum((//y | $other)[@n = count(//x)]/@n)", 5},
      {"sum(($other | //y)[//x[3]]/@n)", 5},
      {"count(//y[@n > count(/*/x)])", 1},
      {"count(//y[count(//x) = 2][count(//x) = 2])", 2},
  };
  for (const auto& c : cases) {
    const TXPathExpression x(c.expression, bindings);
    EXPECT_EQ(x.EvaluateNumber(*one, values), c.want) << c.expression;
    xpath::g_no_early_stop = true;
    EXPECT_EQ(x.EvaluateNumber(*one, values), c.want) << c.expression;
    xpath::g_no_early_stop = false;
  }
}

// A document the caller may change gives handles of nodes to change; a
// const one, handles of const nodes, as before.
static_assert(std::is_same_v<decltype(std::declval<TXPathExpression&>().SelectNodes(
                                 std::declval<TXMLDocument&>())),
                             TXPathMutableNodeSet>);
static_assert(std::is_same_v<decltype(std::declval<TXPathExpression&>().SelectNodes(
                                 std::declval<const TXMLDocument&>())),
                             TXPathNodeSet>);
static_assert(std::is_same_v<decltype(std::declval<TXPathExpression&>().SelectFirst(
                                 std::declval<const TXPathMutableNode&>())),
                             TXPathMutableNode>);
static_assert(std::is_same_v<decltype(std::declval<TXPathExpression&>().SelectFirst(
                                 std::declval<const TXPathNode&>())),
                             TXPathNode>);
static_assert(std::is_same_v<decltype(std::declval<const TXPathMutableNode&>().Node()), TDOMNode*>);
static_assert(std::is_same_v<decltype(std::declval<const TXPathNode&>().Node()), const TDOMNode*>);
static_assert(
    std::is_same_v<decltype(std::declval<const TXPathMutableNode&>().Element()), TDOMElement*>);

TEST(Api, SelectThenEdit) {
  auto doc = Read(
      "<shelf><book price='12'>A</book><book price='8'>B</book><book price='30'>C</book>"
      "<!--end--></shelf>");
  const TXPathExpression dear("//book[@price > 10]");
  for (const TXPathMutableNode& book : dear.SelectNodes(*doc)) {
    book.Element()->SetAttribute("sale", "yes");
    book.Element()->AppendChild(doc->CreateTextNode("!"));
  }
  // Attributes: by their nodes, made when asked for; the other handles of
  // the same elements stay valid.
  const TXPathMutableNodeSet prices = TXPathExpression("//book/@price").SelectNodes(*doc);
  ASSERT_EQ(prices.Size(), 3u);
  for (const TXPathMutableNode& price : prices) {
    ASSERT_NE(price.Attribute(), nullptr);
    price.Attribute()->SetValue(XPathNumberToString(std::stod(price.StringValue()) / 2));
  }
  EXPECT_EQ(Select(*doc, "//book[@sale = 'yes']"), "/shelf/book[1] /shelf/book[3]");
  EXPECT_EQ(TXPathExpression("string(/shelf)").EvaluateString(*doc), "A!BC!");
  EXPECT_EQ(TXPathExpression("sum(//@price)").EvaluateNumber(*doc), 25);
  EXPECT_EQ(prices[2].StringValue(), "15");
  // Removing what a handle names is the caller's: the first selected, gone.
  const TXPathMutableNode first = TXPathExpression("//book").SelectFirst(*doc);
  first.Node()->ParentNode()->RemoveChild(first.Node());
  EXPECT_EQ(TXPathExpression("count(//book)").EvaluateNumber(*doc), 2);

  // A handle to change, as the context, gives handles to change; the typed
  // accessors answer nullptr for other kinds.
  const TXPathMutableNode shelf = TXPathExpression("/shelf").SelectFirst(*doc);
  const TXPathMutableNodeSet children = TXPathExpression("node()").SelectNodes(shelf);
  ASSERT_EQ(children.Size(), 3u);
  EXPECT_EQ(children[2].Kind(), TXPathNode::TKind::Comment);
  EXPECT_EQ(children[2].Element(), nullptr);
  EXPECT_EQ(children[2].Attribute(), nullptr);
  EXPECT_EQ(children[2].Node()->NodeValue(), "end");
  EXPECT_EQ(TXPathExpression("@sale").SelectFirst(children[1]).Element(), nullptr);
  EXPECT_EQ(TXPathMutableNode().Node(), nullptr);
  EXPECT_EQ(TXPathMutableNodeSet().First(), TXPathNode());

  // Code written for TXPathNodeSet and TXPathNode takes them as they are.
  const TXPathNodeSet set = TXPathExpression("//book").SelectNodes(*doc);
  const TXPathNode last = TXPathExpression("//book[last()]").SelectFirst(*doc);
  EXPECT_EQ(set[1], last);
  const TDOMNode* node = set[0].Node();
  EXPECT_EQ(node, children[0].Node());
  EXPECT_EQ(TXPathValue(TXPathExpression("//book").SelectNodes(*doc)).NodeSet().Size(), 2u);
  for (const TXPathNode& b : TXPathExpression("//book").SelectNodes(*doc))
    EXPECT_EQ(b.Element()->NodeName(), "book");
  // A const document's are const.
  const TXMLDocument& fixed = *doc;
  EXPECT_EQ(TXPathExpression("/shelf").SelectFirst(fixed).Element(),
            std::as_const(*doc).DocumentElement());
}

TEST(Api, HandlesAndValues) {
  auto doc = Read("<r xmlns:p='urn:p' a='1'><p:e p:b='2'>t</p:e><!--c--></r>");
  const TXPathBindings b = TXPathBindings().Namespace("q", "urn:p");
  const TXPathNode attr = TXPathExpression("//@q:b", b).SelectFirst(*doc);
  ASSERT_EQ(attr.Kind(), TXPathNode::TKind::Attribute);
  EXPECT_EQ(attr.Name(), "p:b");
  EXPECT_EQ(attr.LocalName(), "b");
  EXPECT_EQ(attr.NamespaceURI(), "urn:p");
  EXPECT_EQ(attr.StringValue(), "2");
  EXPECT_EQ(attr.Index(), 0);
  EXPECT_EQ(attr.Node()->NodeName(), "p:e");
  // The attribute node, made for the caller who asks; the handle still names it.
  TDOMNode* node = attr.AsNode();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->NodeType(), ATTRIBUTE_NODE);
  EXPECT_EQ(node->NodeName(), "p:b");
  EXPECT_EQ(TXPathNode::Of(*node), attr);
  EXPECT_EQ(Select(*node, ".."), "/r/p:e");
  // An xmlns attribute is no attribute of the model; its element names it.
  TDOMNode* xmlns = doc->DocumentElement()->Attributes()->Item(0);
  EXPECT_EQ(xmlns->NodeName(), "xmlns:p");
  EXPECT_FALSE(TXPathNode::Of(*xmlns));
  const TXPathNode ns = TXPathExpression("/r/namespace::p").SelectFirst(*doc);
  EXPECT_EQ(ns.Kind(), TXPathNode::TKind::Namespace);
  EXPECT_EQ(ns.Name(), "p");
  EXPECT_EQ(ns.StringValue(), "urn:p");
  EXPECT_EQ(ns.AsNode(), nullptr);
  EXPECT_FALSE(TXPathNode());
  EXPECT_EQ(TXPathNode().StringValue(), "");
  EXPECT_EQ(TXPathNode().AsNode(), nullptr);
  // Values convert as XPath does; NodeSet() of another type is empty.
  const TXPathValue nodes =
      TXPathExpression("//p:e/text() | //comment()", TXPathBindings().Namespace("p", "urn:p"))
          .Evaluate(*doc);
  EXPECT_EQ(nodes.Type(), TXPathType::NodeSet);
  EXPECT_EQ(nodes.NodeSet().Size(), 2u);
  EXPECT_EQ(nodes.AsString(), "t");
  EXPECT_TRUE(nodes.AsBoolean());
  EXPECT_TRUE(std::isnan(nodes.AsNumber()));
  EXPECT_EQ(TXPathValue("12").AsNumber(), 12);
  EXPECT_EQ(TXPathValue(0.5).AsString(), "0.5");
  EXPECT_EQ(TXPathValue(true).AsString(), "true");
  EXPECT_EQ(TXPathValue("").AsBoolean(), false);
  EXPECT_EQ(TXPathValue("x").Type(), TXPathType::String);  // not a boolean
  EXPECT_TRUE(TXPathValue(1.0).NodeSet().Empty());
  EXPECT_EQ(TXPathValue().AsString(), "");
}

TEST(Api, ErrorsOfUseAndOfValues) {
  auto doc = Read("<r><e/></r>");
  const TXPathExpression number("1 + 1");
  try {
    number.SelectNodes(*doc);
    FAIL() << "no error";
  } catch (const EXPathError& e) {
    EXPECT_EQ(e.Message(), "In expression (pos 1): Expected a node-set");
  }
  EXPECT_EQ(number.EvaluateString(*doc), "2");
  EXPECT_THROW(number.SelectFirst(*doc), EXPathError);
  // A context outside the model: a document type.
  auto with_type = Read("<!DOCTYPE r><r/>");
  ASSERT_TRUE(with_type->DocType());
  try {
    TXPathExpression(".").Evaluate(*with_type->DocType());
    FAIL() << "no error";
  } catch (const EXPathError& e) {
    EXPECT_EQ(e.Text(), "Context node is not a node of the XPath data model");
  }
  EXPECT_THROW(TXPathExpression(".").Evaluate(TXPathNode()), EXPathError);
}

TEST(Api, NamesKeepTheNamespacesTheTreeCarries) {
  const TXPathBindings bindings = TXPathBindings().Namespace("a", "urn:a").Namespace("b", "urn:b");
  // Read with and without namespaces: the same answers.
  const std::string xml =
      "<r xmlns='urn:a' xmlns:q='urn:b'><item q:k='1'/><q:item k='2'/><x xmlns=''/></r>";
  TReaderSettings with_namespaces;
  with_namespaces.namespaces = true;
  for (const TReaderSettings& settings : {TReaderSettings{}, with_namespaces}) {
    auto doc = Read(xml, settings);
    EXPECT_EQ(Select(*doc, "//a:item", bindings), "/r/item");
    EXPECT_EQ(Select(*doc, "//b:*/@k", bindings), "/r/q:item/@k");
    EXPECT_EQ(Select(*doc, "//@b:k", bindings), "/r/item/@q:k");
    EXPECT_EQ(Eval(*doc, "namespace-uri(/*/*[3])"), "string:");
  }
  // Built through the API there are no declarations to read: the names'
  // own namespaces count.
  TXMLDocument built;
  TDOMElement* r = built.AppendChild(built.CreateElementNS("urn:a", "r"));
  TDOMElement* item = r->AppendChild(built.CreateElementNS("urn:b", "p:item"));
  item->SetAttributeNS("urn:a", "n:k", "1");
  EXPECT_EQ(Select(built, "/a:r/b:item/@a:k", bindings), "/r/p:item/@n:k");
  EXPECT_EQ(Eval(built, "namespace-uri(/*/*)"), "string:urn:b");
  EXPECT_EQ(Eval(built, "local-name(/*/*/@*)"), "string:k");
}

TEST(Api, TreeOutsideADocument) {
  auto doc = std::make_unique<TXMLDocument>();
  auto top = doc->CreateElement("top");
  TDOMElement* a = top->AppendChild(doc->CreateElement("a"));
  a->AppendChild(doc->CreateElement("b"));
  // The topmost node is the root: "/" selects it and "/x" its children.
  EXPECT_EQ(Select(*a, "/"), "(top)/top");
  EXPECT_EQ(Select(*a, "/a/b"), "(top)/top/a/b");
  EXPECT_EQ(Select(*a, "ancestor::*"), "(top)/top");
  EXPECT_EQ(Eval(*a, "name(/)"), "string:top");
}

// A chain a million elements deep: no walk recurses along it.
TEST(Api, MillionDeepTree) {
  auto doc = std::make_unique<TXMLDocument>();
  TDOMNode* parent = doc.get();
  const int depth = 1000000;
  for (int i = 0; i < depth; ++i) {
    auto e = DOMAccess::NewNode<TDOMElement>(doc.get());
    DOMAccess::SetName(e.get(), i % 2 ? "y" : "x");
    TDOMElement* made = e.get();
    DOMAccess::LinkLast(static_cast<TDOMNode_WithChildren*>(parent), e.release());
    parent = made;
  }
  parent->AppendChild(doc->CreateTextNode("end"));
  EXPECT_EQ(Eval(*doc, "count(//*)"), "number:1000000");
  EXPECT_EQ(Eval(*doc, "count(//x)"), "number:500000");
  EXPECT_EQ(Eval(*doc, "string(/)"), "string:end");
  EXPECT_EQ(Eval(*doc, "count(//y[1])"), "number:500000");
  EXPECT_EQ(Eval(*doc, "count(//*/..)"), "number:1000000");
  EXPECT_EQ(Eval(*doc, "count(//text()/ancestor::*)"), "number:1000000");
  EXPECT_EQ(Eval(*doc, "count(//text()/preceding::node())"), "number:0");
  EXPECT_EQ(Eval(*doc, "count(/x/following::node())"), "number:0");
  EXPECT_EQ(Eval(*doc, "name(//text()/ancestor::*[last()])"), "string:x");
  EXPECT_EQ(Eval(*doc, "count(//*[last()])"), "number:1000000");
  EXPECT_EQ(Eval(*doc, "count(//x | //y)"), "number:1000000");
  EXPECT_EQ(Eval(*doc, "//text() = 'end' and lang('x') = false()"), "boolean:true");
  EXPECT_EQ(Eval(*doc, "count(//*[not(*)])"), "number:1");
}

}  // namespace
}  // namespace xmlkit::xpath_test

// Fuzz target for XPath: compiles the input's text as an expression and
// evaluates it every way (as a value, as nodes, first node, boolean, number,
// string) from several context nodes of a document that the input picks or
// brings. Beyond "no crash, no leak, no sanitizer report" it checks what must
// always hold: node-sets come sorted in document order without duplicates,
// early stops change no result, the conversions agree with each other, and
// evaluating leaves a read document unchanged (no attribute made into a node).
//
// Input: byte 0 picks the document (below 0xF0: one of the fixtures; else the
// bytes up to the first NUL are read as XML, falling back to a fixture), the
// rest is the expression.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "dom/dom_internal.h"
#include "xmlread/xmlread.h"
#include "xpath/eval_internal.h"
#include "xpath/model_internal.h"
#include "xpath/xpath.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what, std::string_view expression) {
  std::fprintf(stderr, "xpath_fuzz: %s\n  expression: %.*s\n", what.c_str(),
               static_cast<int>(expression.size()), expression.data());
  std::abort();
}

const char* const kFixtures[] = {
    "<r xmlns:p='urn:p' a='1' p:b='2'>t1<![CDATA[t2]]><e1 x='e1x'>in e1</e1><!--c1-->&ent;after"
    "<p:e3 xmlns='urn:d' p:c='3'><e4/></p:e3>x1&empty;x2<e5>y1<?pi d?>y2</e5></r>",
    "<doc lang='en'><chapter id='c1'><title>Intro</title><para>one</para><para type='w'>two</para>"
    "<section><para>three</para></section></chapter><chapter><title>B</title></chapter>"
    "<item n='1'/><item n='2.5'/><item n='-0'/><item n='x'/></doc>",
    "<a><a><a><b>1</b><b>2</b></a><b>3</b></a><b>4</b><c xml:lang='de-AT'><b "
    "xml:lang='en'/></c></a>",
};

// A document built through the API: processing instructions and entity
// references with children, which the default reader does not make.
std::unique_ptr<TXMLDocument> BuiltDocument() {
  auto doc = std::make_unique<TXMLDocument>();
  doc->AppendChild(doc->CreateProcessingInstruction("pi0", "d0"));
  TDOMElement* r = doc->AppendChild(doc->CreateElement("r"));
  r->SetAttribute("xmlns:q", "urn:q");
  r->SetAttribute("k", "v");
  r->AppendChild(doc->CreateTextNode("a"));
  TDOMEntityReference* ent = r->AppendChild(doc->CreateEntityReference("ent"));
  ent->AppendChild(doc->CreateTextNode("b"));
  TDOMElement* e = ent->AppendChild(doc->CreateElement("q:e"));
  e->SetAttribute("q:x", "1");
  e->AppendChild(doc->CreateTextNode("E"));
  ent->AppendChild(doc->CreateTextNode("c"));
  r->AppendChild(doc->CreateCDATASection("d"));
  r->AppendChild(doc->CreateProcessingInstruction("pi1", "d1"));
  r->AppendChild(doc->CreateComment("c"));
  return doc;
}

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

std::string Show(const TXPathValue& v) {
  if (v.Type() != TXPathType::NodeSet) return v.AsString();
  std::string out;
  for (const TXPathNode& n : v.NodeSet()) {
    out += std::to_string(reinterpret_cast<std::uintptr_t>(n.Node())) + "/" +
           std::to_string(n.Index()) + "/" + std::to_string(static_cast<int>(n.Kind())) + " ";
  }
  return out;
}

void CheckOrder(const TXPathNodeSet& nodes, std::string_view expression) {
  for (std::size_t i = 1; i < nodes.Size(); ++i) {
    std::size_t work = 0;
    if (xpath::CompareOrder(nodes[i - 1], nodes[i], work) >= 0)
      Fail("node-set out of document order or with a duplicate", expression);
  }
}

bool SameNumber(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

void EvaluateEveryWay(const TXPathExpression& x, const TXPathNode& context,
                      const TXPathVariables& values, std::string_view expression) {
  TXPathValue v;
  try {
    v = x.Evaluate(context, values);
  } catch (const EXPathError&) {
    return;  // a type error only the values show: the same every way
  }
  xpath::g_no_early_stop = true;
  TXPathValue full;
  try {
    full = x.Evaluate(context, values);
  } catch (const EXPathError&) {
    xpath::g_no_early_stop = false;
    Fail("full evaluation failed where evaluation with early stops did not", expression);
  }
  xpath::g_no_early_stop = false;
  if (Show(v) != Show(full)) Fail("early stops changed the result", expression);
  const std::string s = v.AsString();
  const double n = v.AsNumber();
  const bool b = v.AsBoolean();
  if (v.Type() == TXPathType::NodeSet) {
    CheckOrder(v.NodeSet(), expression);
    const TXPathNodeSet nodes = x.SelectNodes(context, values);
    if (nodes.Size() != v.NodeSet().Size()) Fail("SelectNodes differs from Evaluate", expression);
    if (x.SelectFirst(context, values) != nodes.First())
      Fail("SelectFirst differs from the first node", expression);
    for (const TXPathNode& node : nodes) {
      node.StringValue();
      node.Name();
      node.LocalName();
      node.NamespaceURI();
    }
  }
  if (context.Node()->NodeType() == DOCUMENT_NODE) {
    const TDOMNode& dom = *context.Node();
    if (x.EvaluateBoolean(dom, values) != b) Fail("EvaluateBoolean differs", expression);
    if (!SameNumber(x.EvaluateNumber(dom, values), n)) Fail("EvaluateNumber differs", expression);
    if (x.EvaluateString(dom, values) != s) Fail("EvaluateString differs", expression);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TXMLDocument> doc;
  std::string_view expression = input.substr(1);
  const unsigned char pick = data[0];
  if (pick >= 0xF0) {
    const std::size_t nul = expression.find('\0');
    const std::string_view xml = expression.substr(0, std::min<std::size_t>(nul, 2048));
    expression = nul == std::string_view::npos ? std::string_view() : expression.substr(nul + 1);
    try {
      doc = ReadDocumentMemory(xml, "fuzz.xml");
    } catch (const Exception&) {
    }
  } else if (pick % 4 == 3) {
    doc = BuiltDocument();
  }
  if (!doc) doc = ReadDocumentMemory(kFixtures[pick % 3], "fixture.xml");
  // Predicates nested in predicates multiply their work: keep the nesting
  // where a run stays short.
  if (expression.size() > 400) return 0;
  int brackets = 0;
  for (char c : expression) brackets += c == '[';
  if (brackets > 6) return 0;

  TXPathBindings bindings;
  bindings.Namespace("p", "urn:p").Namespace("q", "urn:q").Namespace("d", "urn:d");
  bindings.Variable("n").Variable("s").Variable("b").Variable("nodes").Variable("unset");
  std::unique_ptr<TXPathExpression> x;
  try {
    x = std::make_unique<TXPathExpression>(expression, bindings);
  } catch (const EXPathError& e) {
    if (e.Offset() > expression.size()) Fail("error offset past the expression", expression);
    return 0;
  }
  const bool maps_before = AnyMapMade(doc.get());
  TXPathVariables values;
  values.Set("n", 2.0).Set("s", "one").Set("b", true);
  values.Set("nodes", TXPathValue(TXPathExpression("//*[2] | //@*").SelectNodes(*doc)));
  // Contexts: the root, then nodes of each kind the document has.
  const TXPathNodeSet contexts =
      TXPathExpression(
          "/ | (//*)[1] | (//*)[last()] | (//@*)[1] | (//text())[1] | "
          "(//comment())[1] | (//processing-instruction())[1] | (//namespace::*)[2]")
          .SelectNodes(*doc);
  for (const TXPathNode& context : contexts) EvaluateEveryWay(*x, context, values, expression);
  if (!maps_before && AnyMapMade(doc.get())) Fail("evaluating made attribute nodes", expression);
  return 0;
}

// The thirteen axes, in document order, over a tree that holds every kind of
// node: read by the reader, the same tree with its attributes made into
// nodes, and the same tree built through the API. A second tree, built
// through the API only, holds what the default reader does not keep
// (processing instructions, entity references with children).
#include <functional>

#include "dom/dom_internal.h"
#include "xpath/xpath_support.h"

namespace xmlkit::xpath_test {
namespace {

// A processing instruction between two texts is dropped by the default
// reader and leaves two text nodes, which XPath sees as one; "&empty;" is a
// reference without children between two texts, which XPath also joins.
const char kText[] =
    "<!--c0--><r xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\">t1<![CDATA[t2]]><e1 x=\"e1x\">in e1</e1>"
    "<!--c1-->&ent;after<p:e3 xmlns=\"urn:default\" p:c=\"3\"><e4/></p:e3>x1&empty;x2"
    "<e5>y1<?pi d?>y2</e5></r><!--c2-->";

// The reader drops the processing instruction in e5, so this variant already holds y1 and y2 as
// two neighbouring text nodes.
std::unique_ptr<TXMLDocument> ReadTree() {
  return Read(kText);
}

// The reader's tree with every attribute made into a node.
std::unique_ptr<TXMLDocument> UnpackedTree() {
  auto doc = Read(kText);
  // The lambda calls itself, so it needs a named std::function captured by reference; an auto
  // lambda could not refer to itself here.
  std::function<void(TDOMNode*)> unpack = [&](TDOMNode* n) {
    for (TDOMNode* c = n->FirstChild(); c; c = c->NextSibling()) {
      if (c->NodeType() == ELEMENT_NODE) {
        // Item(0) is called for its effect and its result is dropped: asking for one item makes
        // the element's attributes into nodes. The length check keeps elements without attributes
        // from being asked for an item they do not have.
        TDOMNamedNodeMap* map = c->Attributes();
        if (map->Length() > 0) map->Item(0);
      }
      unpack(c);
    }
  };
  // The walk looks at the children of the node it is given, so it has to start at the document for
  // r itself to be unpacked as well.
  unpack(doc.get());
  return doc;
}

// The same tree through the API.
std::unique_ptr<TXMLDocument> BuiltTree() {
  // The nodes must match kText one for one, because all three variants are held to the same
  // expected paths in kRows. The plain pointers returned by AppendChild point into the tree that
  // doc owns.
  auto doc = std::make_unique<TXMLDocument>();
  doc->AppendChild(doc->CreateComment("c0"));
  TDOMElement* r = doc->AppendChild(doc->CreateElement("r"));
  // The declaration is set like any other attribute, yet the rows expect it as /r/namespace::p and
  // not among /r/@*. No URI is passed for p:b or p:e3 below, so finding them by urn:p rests on
  // this line.
  r->SetAttribute("xmlns:p", "urn:p");
  r->SetAttribute("a", "1");
  r->SetAttribute("p:b", "2");
  r->AppendChild(doc->CreateTextNode("t1"));
  // The CDATA section directly follows t1, so both are one XPath text node, /r/text()[1], with the
  // value t1t2.
  r->AppendChild(doc->CreateCDATASection("t2"));
  TDOMElement* e1 = r->AppendChild(doc->CreateElement("e1"));
  e1->SetAttribute("x", "e1x");
  e1->AppendChild(doc->CreateTextNode("in e1"));
  r->AppendChild(doc->CreateComment("c1"));
  // The reference stands between a comment and a text and has no children, so it adds nothing:
  // /r/text()[2] is just "after".
  r->AppendChild(doc->CreateEntityReference("ent"));
  r->AppendChild(doc->CreateTextNode("after"));
  TDOMElement* e3 = r->AppendChild(doc->CreateElement("p:e3"));
  // The default namespace is declared here and inherited by e4, which has no prefix. Hence "//e4"
  // finds nothing and "//d:e4" finds it, while p:e3 keeps the namespace of its prefix.
  e3->SetAttribute("xmlns", "urn:default");
  e3->SetAttribute("p:c", "3");
  e3->AppendChild(doc->CreateElement("e4"));
  r->AppendChild(doc->CreateTextNode("x1"));
  // A childless reference does not end a run of text, so x1 and x2 make one node, /r/text()[3].
  r->AppendChild(doc->CreateEntityReference("empty"));
  r->AppendChild(doc->CreateTextNode("x2"));
  TDOMElement* e5 = r->AppendChild(doc->CreateElement("e5"));
  // Two separate texts are appended to mirror what the reader leaves around the dropped processing
  // instruction.
  e5->AppendChild(doc->CreateTextNode("y1"));
  e5->AppendChild(doc->CreateTextNode("y2"));
  doc->AppendChild(doc->CreateComment("c2"));
  return doc;
}

// context is itself an expression, evaluated from the document, and its first node is where
// expression starts. selects lists the expected paths separated by single spaces, and is empty
// when nothing is to be selected.
struct Row {
  const char* context;
  const char* expression;
  const char* selects;
};

// Each element is followed by its namespace nodes, then its attributes, then its children.
// In-scope namespaces are repeated on every element, so e4 has three of its own though it declares
// none. The list holds 13 tree nodes, 12 namespace nodes and 4 attributes.
const char kAllInOrder[] =
    "/comment()[1] /r /r/namespace::xml /r/namespace::p /r/@a /r/@p:b /r/text()[1] /r/e1 "
    "/r/e1/namespace::xml /r/e1/namespace::p /r/e1/@x /r/e1/text() /r/comment() /r/text()[2] "
    "/r/p:e3 /r/p:e3/namespace::xml /r/p:e3/namespace::p /r/p:e3/namespace:: /r/p:e3/@p:c "
    "/r/p:e3/e4 /r/p:e3/e4/namespace::xml /r/p:e3/e4/namespace::p /r/p:e3/e4/namespace:: "
    "/r/text()[3] /r/e5 /r/e5/namespace::xml /r/e5/namespace::p /r/e5/text() /comment()[2]";

const Row kRows[] = {
    {"/r", "child::node()",
     "/r/text()[1] /r/e1 /r/comment() /r/text()[2] /r/p:e3 /r/text()[3] /r/e5"},
    {"/r", "child::*", "/r/e1 /r/p:e3 /r/e5"},
    {"/r", "child::text()", "/r/text()[1] /r/text()[2] /r/text()[3]"},
    {"/r", "descendant::node()",
     "/r/text()[1] /r/e1 /r/e1/text() /r/comment() /r/text()[2] /r/p:e3 /r/p:e3/e4 "
     "/r/text()[3] /r/e5 /r/e5/text()"},
    {"/r", "descendant-or-self::*", "/r /r/e1 /r/p:e3 /r/p:e3/e4 /r/e5"},
    {"/r", "attribute::*", "/r/@a /r/@p:b"},
    {"/r", "attribute::node()", "/r/@a /r/@p:b"},
    {"/r", "namespace::*", "/r/namespace::xml /r/namespace::p"},
    {"/r", "parent::node()", "/"},
    {"/r", "ancestor::node()", "/"},
    {"/r", "ancestor-or-self::node()", "/ /r"},
    {"/r", "following-sibling::node()", "/comment()[2]"},
    {"/r", "preceding-sibling::node()", "/comment()[1]"},
    {"/r", "following::node()", "/comment()[2]"},
    {"/r", "preceding::node()", "/comment()[1]"},
    {"/r", "self::r", "/r"},
    {"/r", "self::node()", "/r"},
    {"/r/e1", "following::node()",
     "/r/comment() /r/text()[2] /r/p:e3 /r/p:e3/e4 /r/text()[3] /r/e5 /r/e5/text() "
     "/comment()[2]"},
    {"/r/e1", "preceding::node()", "/comment()[1] /r/text()[1]"},
    {"/r/e1", "following-sibling::*", "/r/p:e3 /r/e5"},
    {"/r/e1", "preceding-sibling::node()", "/r/text()[1]"},
    {"/r/e1", "following-sibling::node()[1]", "/r/comment()"},
    {"/r/e1", "preceding-sibling::node()[1]", "/r/text()[1]"},
    {"/r/e1", "ancestor::*", "/r"},
    {"/r/e1", "namespace::node()", "/r/e1/namespace::xml /r/e1/namespace::p"},
    {"/r/p:e3/*", "namespace::node()",
     "/r/p:e3/e4/namespace::xml /r/p:e3/e4/namespace::p /r/p:e3/e4/namespace::"},
    {"/r/p:e3/*", "ancestor::node()", "/ /r /r/p:e3"},
    {"/r/p:e3/*", "ancestor::node()[1]", "/r/p:e3"},
    {"/r/p:e3/*", "ancestor::node()[last()]", "/"},
    {"/r/p:e3/*", "preceding::node()",
     "/comment()[1] /r/text()[1] /r/e1 /r/e1/text() /r/comment() /r/text()[2]"},
    {"/r/p:e3/*", "preceding::node()[1]", "/r/text()[2]"},
    {"/r/p:e3/*", "preceding::node()[last()]", "/comment()[1]"},
    {"/r/p:e3/*", "following::node()", "/r/text()[3] /r/e5 /r/e5/text() /comment()[2]"},
    {"/r/@a", "parent::node()", "/r"},
    {"/r/@a", "ancestor::node()", "/ /r"},
    {"/r/@a", "following::node()",
     "/r/text()[1] /r/e1 /r/e1/text() /r/comment() /r/text()[2] /r/p:e3 /r/p:e3/e4 "
     "/r/text()[3] /r/e5 /r/e5/text() /comment()[2]"},
    {"/r/@a", "preceding::node()", "/comment()[1]"},
    {"/r/@a", "following-sibling::node()", ""},
    {"/r/@a", "preceding-sibling::node()", ""},
    {"/r/@a", "self::node()", "/r/@a"},
    {"/r/@a", "child::node()", ""},
    {"/r/@a", "descendant::node()", ""},
    {"/r/@a", "descendant-or-self::node()", "/r/@a"},
    {"/r/@a", "attribute::node()", ""},
    {"/r/namespace::p", "parent::node()", "/r"},
    {"/r/namespace::p", "self::node()", "/r/namespace::p"},
    {"/r/namespace::p", "following::node()[1]", "/r/text()[1]"},
    {"/r/text()[2]", "preceding-sibling::node()", "/r/text()[1] /r/e1 /r/comment()"},
    {"/r/text()[2]", "following-sibling::node()", "/r/p:e3 /r/text()[3] /r/e5"},
    {"/r/text()[2]", "self::text()", "/r/text()[2]"},
    {"/r/text()[2]", "parent::*", "/r"},
    {"/", "descendant::comment()", "/comment()[1] /r/comment() /comment()[2]"},
    {"/", "child::node()", "/comment()[1] /r /comment()[2]"},
    {"/", "descendant::text()", "/r/text()[1] /r/e1/text() /r/text()[2] /r/text()[3] /r/e5/text()"},
    {"/", "//@*", "/r/@a /r/@p:b /r/e1/@x /r/p:e3/@p:c"},
    {"/", "//namespace::p",
     "/r/namespace::p /r/e1/namespace::p /r/p:e3/namespace::p /r/p:e3/e4/namespace::p "
     "/r/e5/namespace::p"},
    {"/", "//e4", ""},  // e4 is in the default namespace
    {"/", "//d:e4", "/r/p:e3/e4"},
    {"/", "//p:*", "/r/p:e3"},
    {"/", "//@p:*", "/r/@p:b /r/p:e3/@p:c"},
    {"/", "//@xmlns | //attribute::xmlns", ""},
    {"/", "//*[@xmlns]", ""},
    {"/", "//*[namespace-uri() = 'urn:p']", "/r/p:e3"},
    {"/", "ancestor::node()", ""},
    {"/", "parent::node()", ""},
    {"/", "following::node()", ""},
    {"/", "preceding::node()", ""},
    {"/", "//node() | //@* | //namespace::*", kAllInOrder},
    {"/", "//namespace::* | //@* | //node()", kAllInOrder},
    {"/", "//e5/text() | //e1 | /r/@a | //comment()",
     "/comment()[1] /r/@a /r/e1 /r/comment() /r/e5/text() /comment()[2]"},
    {"/", "//*/..", "/ /r /r/p:e3"},
    {"/", "//node()/ancestor::*", "/r /r/e1 /r/p:e3 /r/e5"},
    {"/", "//*/following-sibling::*", "/r/p:e3 /r/e5"},
    // An attribute or namespace node of the parent, first in document
    // order, stands for none of the parent's children.
    {"/", "(/r/@a | /r/e1)/following-sibling::*", "/r/p:e3 /r/e5"},
    {"/", "(/r/namespace::p | /r/e1)/following-sibling::*", "/r/p:e3 /r/e5"},
    {"/", "(/r/@a | /r/e5)/preceding-sibling::*", "/r/e1 /r/p:e3"},
    {"/", "//*/preceding-sibling::node()",
     "/comment()[1] /r/text()[1] /r/e1 /r/comment() /r/text()[2] /r/p:e3 /r/text()[3]"},
    {"/", "//text()/following::*", "/r/e1 /r/p:e3 /r/p:e3/e4 /r/e5"},
    {"/", "//*/preceding::comment()", "/comment()[1] /r/comment()"},
    {"/", "//*[2]", "/r/p:e3"},
    {"/", "//node()[1]", "/comment()[1] /r/text()[1] /r/e1/text() /r/p:e3/e4 /r/e5/text()"},
};

// The order must agree with the variant numbers 0, 1 and 2 that the tests use to choose a tree;
// the names appear in test names and failure messages.
const char* const kVariants[] = {"read", "unpacked", "built"};

// The parameter pairs a variant number with a row, so that each row runs against each of the three
// trees.
class Axes : public ::testing::TestWithParam<std::tuple<int, Row>> {};

TEST_P(Axes, SelectInDocumentOrder) {
  const int variant = std::get<0>(GetParam());
  const Row& row = std::get<1>(GetParam());
  auto doc = variant == 0 ? ReadTree() : variant == 1 ? UnpackedTree() : BuiltTree();
  // In XPath 1.0 a name without a prefix means no namespace, so the document's default namespace
  // can be reached only through a prefix bound here, d.
  const TXPathBindings b = TXPathBindings().Namespace("p", "urn:p").Namespace("d", "urn:default");
  const TXPathNode context = TXPathExpression(row.context, b).SelectFirst(*doc);
  // Without a context node, a row that expects an empty result would prove nothing, so the test
  // stops here.
  ASSERT_TRUE(context) << row.context;
  EXPECT_EQ(Paths(TXPathExpression(row.expression, b).SelectNodes(context)), row.selects)
      << row.expression << " from " << row.context << " (" << kVariants[variant] << ")";
}

INSTANTIATE_TEST_SUITE_P(Tree, Axes,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::ValuesIn(kRows)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Row>>& info) {
                           // GoogleTest requires parameter names to be unique and free of
                           // punctuation such as slashes and colons, so the context and expression
                           // go through NameOf together with the index.
                           return std::string(kVariants[std::get<0>(info.param)]) + "_" +
                                  NameOf(std::string(std::get<1>(info.param).context) + " " +
                                             std::get<1>(info.param).expression,
                                         info.index);
                         });

TEST(DataModel, TextNodesAreRunsOfTextAndCData) {
  for (int variant = 0; variant < 3; ++variant) {
    auto doc = variant == 0 ? ReadTree() : variant == 1 ? UnpackedTree() : BuiltTree();
    EXPECT_EQ(Eval(*doc, "string(/r/text()[1])"), "string:t1t2");
    EXPECT_EQ(Eval(*doc, "string(/r/text()[3])"), "string:x1x2");
    EXPECT_EQ(Eval(*doc, "count(/r/e5/text())"), "number:1");
    EXPECT_EQ(Eval(*doc, "string(/r/e5)"), "string:y1y2");
    // An element's string value joins the text of all its descendants in document order: t1t2, in
    // e1, after, x1x2, y1y2. The comment c1 adds nothing.
    EXPECT_EQ(Eval(*doc, "string(/r)"), "string:t1t2in e1afterx1x2y1y2");
    EXPECT_EQ(Eval(*doc, "string(/)"), "string:t1t2in e1afterx1x2y1y2");
    EXPECT_EQ(Eval(*doc, "string(/r/@p:b)", TXPathBindings().Namespace("p", "urn:p")), "string:2");
    // The 13 are three comments, five elements and five text nodes. Runs of text count once, and
    // the root, attributes and namespace nodes are not reached by the child axis.
    EXPECT_EQ(Eval(*doc, "count(//node())"), "number:13");
    // Any of a text's pieces stands for the whole text node.
    const TDOMNode* cdata = doc->DocumentElement()->FirstChild()->NextSibling();
    // This guards the walk to r's second child; the two checks after it mean something only if
    // that is the CDATA piece and not the text before it.
    ASSERT_EQ(cdata->NodeType(), CDATA_SECTION_NODE);
    EXPECT_EQ(PathOf(TXPathNode::Of(*cdata)), "/r/text()[1]");
    EXPECT_EQ(Select(*cdata, "following-sibling::node()[1]"), "/r/e1");
  }
}

// What the default reader drops, through the API: processing instructions,
// entity references whose children stand in their place, and texts that join
// across the references' edges.
std::unique_ptr<TXMLDocument> EntityTree() {
  // In document order r holds a, ent(b, e, c), d, pi1, ent2(inner(x)), y. Seen through the
  // references, that gives the text runs ab, cd and xy, parted by e and by pi1.
  auto doc = std::make_unique<TXMLDocument>();
  doc->AppendChild(doc->CreateProcessingInstruction("pi0", "d0"));
  TDOMElement* r = doc->AppendChild(doc->CreateElement("r"));
  r->AppendChild(doc->CreateTextNode("a"));
  TDOMEntityReference* ent = r->AppendChild(doc->CreateEntityReference("ent"));
  ent->AppendChild(doc->CreateTextNode("b"));
  TDOMElement* e = ent->AppendChild(doc->CreateElement("e"));
  e->AppendChild(doc->CreateTextNode("E"));
  ent->AppendChild(doc->CreateTextNode("c"));
  r->AppendChild(doc->CreateTextNode("d"));
  // The processing instruction is a node of the model, so it ends the run: without it, d and x
  // would join and r would have two text nodes instead of three.
  r->AppendChild(doc->CreateProcessingInstruction("pi1", "d1"));
  TDOMEntityReference* ent2 = r->AppendChild(doc->CreateEntityReference("ent2"));
  // A reference within a reference makes x join y across two edges at once.
  TDOMEntityReference* inner = ent2->AppendChild(doc->CreateEntityReference("inner"));
  inner->AppendChild(doc->CreateTextNode("x"));
  r->AppendChild(doc->CreateCDATASection("y"));
  return doc;
}

TEST(DataModel, EntityReferencesAreLookedThrough) {
  auto doc = EntityTree();
  const char* r_children =
      "/r/text()[1] /r/e /r/text()[2] /r/processing-instruction('pi1') /r/text()[3]";
  EXPECT_EQ(Select(*doc, "/r/node()"), r_children);
  EXPECT_EQ(Select(*doc, "/r/descendant::node()"),
            "/r/text()[1] /r/e /r/e/text() /r/text()[2] /r/processing-instruction('pi1') "
            "/r/text()[3]");
  EXPECT_EQ(Eval(*doc, "string(/r/text()[1])"), "string:ab");
  EXPECT_EQ(Eval(*doc, "string(/r/text()[2])"), "string:cd");
  EXPECT_EQ(Eval(*doc, "string(/r/text()[3])"), "string:xy");
  // The data of pi1 is not part of the element's string value, while the E inside e is.
  EXPECT_EQ(Eval(*doc, "string(/r)"), "string:abEcdxy");
  // In the DOM the parent of e is the reference ent; XPath must pass over it and answer r.
  EXPECT_EQ(Select(*doc, "/r/e/parent::node()"), "/r");
  EXPECT_EQ(Select(*doc, "/r/e/ancestor::node()"), "/ /r");
  EXPECT_EQ(Select(*doc, "/r/e/preceding-sibling::node()"), "/r/text()[1]");
  EXPECT_EQ(Select(*doc, "/r/e/following-sibling::node()"),
            "/r/text()[2] /r/processing-instruction('pi1') /r/text()[3]");
  EXPECT_EQ(Select(*doc, "/r/text()[2]/preceding-sibling::node()"), "/r/text()[1] /r/e");
  // pi0 lies outside r but before it, so it is included; r is an ancestor and is left out.
  EXPECT_EQ(Select(*doc, "/r/text()[3]/preceding::node()"),
            "/processing-instruction('pi0') /r/text()[1] /r/e /r/e/text() /r/text()[2] "
            "/r/processing-instruction('pi1')");
  EXPECT_EQ(Select(*doc, "/r/text()[1]/following::node()"),
            "/r/e /r/e/text() /r/text()[2] /r/processing-instruction('pi1') /r/text()[3]");
  EXPECT_EQ(Select(*doc, "//processing-instruction()"),
            "/processing-instruction('pi0') /r/processing-instruction('pi1')");
  EXPECT_EQ(Select(*doc, "//processing-instruction('pi1')"), "/r/processing-instruction('pi1')");
  EXPECT_EQ(Select(*doc, "//processing-instruction('zz')"), "");
  EXPECT_EQ(Eval(*doc, "string(//processing-instruction('pi1'))"), "string:d1");
  // Given several nodes, name() takes the first in document order, which is pi0.
  EXPECT_EQ(Eval(*doc, "name(//processing-instruction())"), "string:pi0");
  // The [1] applies per parent and so keeps both instructions, one under the root and one under r;
  // local-name() then takes the first.
  EXPECT_EQ(Eval(*doc, "local-name(//processing-instruction()[1])"), "string:pi0");
  // A text node inside a reference stands for its whole text node.
  const TDOMNode* b = doc->DocumentElement()->FirstChild()->NextSibling()->FirstChild();
  EXPECT_EQ(PathOf(TXPathNode::Of(*b)), "/r/text()[1]");
  const TDOMNode* x =
      doc->DocumentElement()->LastChild()->PreviousSibling()->FirstChild()->FirstChild();
  EXPECT_EQ(PathOf(TXPathNode::Of(*x)), "/r/text()[3]");
  // Starting from x, two references deep, the sibling before the whole run xy is found outside
  // both references.
  EXPECT_EQ(Select(*x, "preceding-sibling::node()[1]"), "/r/processing-instruction('pi1')");
  // The reference nodes themselves are no nodes of the model.
  EXPECT_FALSE(TXPathNode::Of(*doc->DocumentElement()->FirstChild()->NextSibling()));
}

// The tree the complete reader makes for <a v="1&e;">x&e;</a> with
// <!ENTITY e "y<b>z</b>&f;"> and <!ENTITY f "<b/>">: read-only replacements
// copied into the references. XPath sees through them.
TEST(DataModel, ReadOnlyReplacementsAreLookedThrough) {
  // The entities are built from the inside out: f is filled before its replacement is copied into
  // f_ref, and f_ref is in place before e is copied in turn.
  auto doc = std::make_unique<TXMLDocument>();
  auto f = doc->CreateEntity("f");
  f->AppendChild(doc->CreateElement("b"));
  DOMAccess::MarkSubtreeReadOnly(f.get());
  auto e = doc->CreateEntity("e");
  e->AppendChild(doc->CreateTextNode("y"));
  e->AppendChild(doc->CreateElement("b"))->AppendChild(doc->CreateTextNode("z"));
  auto f_ref = doc->CreateEntityReference("f");
  DOMAccess::CopyReplacement(f.get(), f_ref.get());
  e->AppendChild(std::move(f_ref));
  // Marking comes last, since a read-only subtree takes no more children.
  DOMAccess::MarkSubtreeReadOnly(e.get());
  // A node can have only one parent, so each call makes a fresh reference with its own copy of e's
  // replacement, one for the attribute and one for the content.
  auto reference = [&] {
    auto ref = doc->CreateEntityReference("e");
    DOMAccess::CopyReplacement(e.get(), ref.get());
    return ref;
  };
  TDOMElement* a = doc->AppendChild(doc->CreateElement("a"));
  auto v = doc->CreateAttribute("v");
  v->AppendChild(doc->CreateTextNode("1"));
  v->AppendChild(reference());
  a->SetAttributeNode(std::move(v));
  a->AppendChild(doc->CreateTextNode("x"));
  const TDOMNode* ref = a->AppendChild(reference());

  EXPECT_EQ(Eval(*doc, "string(/a)"), "string:xyz");
  // One b comes from e and one from f nested in it. The attribute's reference holds two more, but
  // an attribute has no children in XPath, so they are not counted.
  EXPECT_EQ(Eval(*doc, "count(//b)"), "number:2");
  // The value is 1, then y, then the z inside b; the empty b from f adds nothing.
  EXPECT_EQ(Eval(*doc, "string(/a/@v)"), "string:1yz");
  // The x of the content and the y at the start of the replacement join into a single text node
  // before the first b.
  EXPECT_EQ(Select(*doc, "/a/node()"), "/a/text() /a/b[1] /a/b[2]");
  // The two b elements have different reference nodes as DOM parents, but both resolve to a, which
  // is listed once.
  EXPECT_EQ(Select(*doc, "//b/.."), "/a");
  EXPECT_EQ(Select(*doc, "/a/b[2]/preceding-sibling::node()"), "/a/text() /a/b[1]");
  EXPECT_FALSE(TXPathNode::Of(*ref));
}

// A reference the complete reader does not expand (its entity is declared in
// an external subset it did not read) stays "&u;" in the attribute's value,
// in the packed attributes and in the nodes that positions make alike.
TEST(DataModel, UnexpandedReferenceInAnAttributeIsItsValue) {
  const char kDoc[] = "<!DOCTYPE r SYSTEM \"r.dtd\"><r a=\"x&u;y\" b=\"&u;\"/>";
  for (bool positions : {false, true}) {
    TReaderSettings settings = TReaderSettings::Complete();
    settings.record_positions = positions;
    auto doc = Read(kDoc, settings);
    // The undeclared entity must not make the read fail, as the document names an external subset
    // that could declare it.
    ASSERT_TRUE(doc) << positions;
    EXPECT_EQ(Eval(*doc, "string(/r/@a)"), "string:x&u;y") << positions;
    EXPECT_EQ(Eval(*doc, "string(/r/@b)"), "string:&u;") << positions;
    // Only b equals the bare reference; the value of a has x and y around it, so the count is 1.
    EXPECT_EQ(Eval(*doc, "count(//@*[. = '&u;'])"), "number:1") << positions;
    // The DOM's own accessor must give the same text as XPath's string value in both settings.
    EXPECT_EQ(doc->DocumentElement()->GetAttribute("a"), "x&u;y");
  }
}

}  // namespace
}  // namespace xmlkit::xpath_test

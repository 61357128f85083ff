// The examples of the XPath 1.0 recommendation: section 2.5 (abbreviated
// syntax) and section 2 (the unabbreviated location paths), each over one
// document built to show what the example selects.
#include "xpath/xpath_support.h"

namespace xmlkit::xpath_test {
namespace {

// Checks location paths row by row against one fixed document. Each table row gives a context
// path, an expression and the expected selection; the single parameterised test parses Document()
// anew, finds the context node, evaluates the expression there and compares the Paths() text with
// the row. The expected strings rest on the exact shape of the document, down to the counts of
// chapter, para and figure elements, so a change to it has to be carried through the shared
// constants and both tables. No whitespace stands between the tags, which leaves "Lead" as the
// only text child of the first chapter.
std::string Document() {
  std::string figures;
  // With 45 figures, figure[42] lies inside the run and not at its end, so the position()=42 case
  // cannot be met by the last figure.
  for (int i = 0; i < 45; ++i) figures += "<figure/>";
  return "<doc lang=\"en\">"
         "<chapter id=\"c1\" name=\"first\">Lead<title>Introduction</title><para>one</para>"
         "<para type=\"warning\">two</para><section><para>three</para></section>"
         "<para type=\"warning\">four</para><para type=\"warning\">five</para>"
         "<para type=\"warning\">six</para><para type=\"warning\">seven</para>"
         "<olist><item>i1</item><item>i2</item></olist></chapter>"
         "<chapter><title>Methods</title></chapter>"
         "<chapter><title>Introduction</title></chapter>"
         "<chapter/>"
         "<chapter><section>s1</section><section>s2<div><div><para>deep</para></div></div>"
         "</section></chapter>"
         "<appendix><para>app</para><olist><item>i3</item></olist>" +
         figures +
         "</appendix>"
         "<employee secretary=\"s\" assistant=\"a\"/><employee secretary=\"s\"/>"
         "<employee assistant=\"a\"/>"
         "</doc>";
}

// The context is looked up from the document, the expression from that context. The selection is a
// std::string because some rows join shared constants.
struct Example {
  const char* context;  // a path from the root to the context node
  const char* expression;
  // Paths separated by spaces, in document order, and empty when nothing is selected. A step has
  // an index only where siblings share its name: chapter[1] has one section, so its para is
  // "/doc/chapter[1]/section/para".
  std::string selects;
};

const char kC1[] = "/doc/chapter[1]";
const char kDoc[] = "/doc";
const char kDeep[] = "/doc/chapter[5]/section[2]/div/div/para";
// Children only: the para inside the section is a grandchild, and it does not count in the
// numbering. The para after the section is therefore para[3].
const char kC1Paras[] =
    "/doc/chapter[1]/para[1] /doc/chapter[1]/para[2] /doc/chapter[1]/para[3] "
    "/doc/chapter[1]/para[4] /doc/chapter[1]/para[5] /doc/chapter[1]/para[6]";
// Document order puts the section's para between para[2] and para[3], because the section stands
// between them.
const char kC1AllParas[] =
    "/doc/chapter[1]/para[1] /doc/chapter[1]/para[2] /doc/chapter[1]/section/para "
    "/doc/chapter[1]/para[3] /doc/chapter[1]/para[4] /doc/chapter[1]/para[5] "
    "/doc/chapter[1]/para[6]";
// Every para child of the first chapter but the first has type "warning", so this list also
// answers position()>1.
const char kWarnings[] =
    "/doc/chapter[1]/para[2] /doc/chapter[1]/para[3] /doc/chapter[1]/para[4] "
    "/doc/chapter[1]/para[5] /doc/chapter[1]/para[6]";
// The strings here are built at run time in the order they are defined, so each has to stay below
// the ones it uses and above the tables that copy it.
const std::string kChapterParas =
    std::string(kC1AllParas) + " /doc/chapter[5]/section[2]/div/div/para";
// The appendix follows the chapters, so its para comes last; "chapter//para" does not reach it and
// "//para" does.
const std::string kAllParas = kChapterParas + " /doc/appendix/para";
const char kItems[] =
    "/doc/chapter[1]/olist/item[1] /doc/chapter[1]/olist/item[2] /doc/appendix/olist/item";

// The order of predicates matters in two rows. The warnings are para[2] to para[6], so
// [@type="warning"][5] counts within those five and gives para[6], while [5][@type="warning"]
// takes para[5] first and then tests it.
const Example kAbbreviated[] = {
    {kC1, "para", kC1Paras},
    {kC1, "*",
     "/doc/chapter[1]/title /doc/chapter[1]/para[1] /doc/chapter[1]/para[2] "
     "/doc/chapter[1]/section /doc/chapter[1]/para[3] /doc/chapter[1]/para[4] "
     "/doc/chapter[1]/para[5] /doc/chapter[1]/para[6] /doc/chapter[1]/olist"},
    {kC1, "text()", "/doc/chapter[1]/text()"},
    {kC1, "@name", "/doc/chapter[1]/@name"},
    {kC1, "@*", "/doc/chapter[1]/@id /doc/chapter[1]/@name"},
    {kC1, "para[1]", "/doc/chapter[1]/para[1]"},
    {kC1, "para[last()]", "/doc/chapter[1]/para[6]"},
    {kC1, "*/para", "/doc/chapter[1]/section/para"},
    {kDoc, "/doc/chapter[5]/section[2]", "/doc/chapter[5]/section[2]"},
    {kDoc, "chapter//para", kChapterParas},
    {kC1, "//para", kAllParas},
    {kC1, "//olist/item", kItems},
    {kC1, ".", "/doc/chapter[1]"},
    {kC1, ".//para", kC1AllParas},
    {kC1, "..", "/doc"},
    {kC1, "../@lang", "/doc/@lang"},
    {kC1, "para[@type=\"warning\"]", kWarnings},
    {kC1, "para[@type=\"warning\"][5]", "/doc/chapter[1]/para[6]"},
    {kC1, "para[5][@type=\"warning\"]", "/doc/chapter[1]/para[5]"},
    {kDoc, "chapter[title=\"Introduction\"]", "/doc/chapter[1] /doc/chapter[3]"},
    {kDoc, "chapter[title]", "/doc/chapter[1] /doc/chapter[2] /doc/chapter[3]"},
    {kDoc, "employee[@secretary and @assistant]", "/doc/employee[1]"},
    // The note on "//": the first para child of each parent, against the
    // first para of the document.
    {kDoc, "//para[1]",
     "/doc/chapter[1]/para[1] /doc/chapter[1]/section/para "
     "/doc/chapter[5]/section[2]/div/div/para /doc/appendix/para"},
    {kDoc, "/descendant::para[1]", "/doc/chapter[1]/para[1]"},
    {kDoc, "div//para", ""},
    {"/doc/chapter[5]/section[2]", "div//para", kDeep},
};

// Results of reverse axes are listed in document order as well: ancestor::div from the deep para
// gives the outer div first. In the last row the first predicate leaves five chapters and the
// appendix, so last() is the appendix although employee elements follow it in the document.
const Example kUnabbreviated[] = {
    {kC1, "child::para", kC1Paras},
    {kC1, "child::*",
     "/doc/chapter[1]/title /doc/chapter[1]/para[1] /doc/chapter[1]/para[2] "
     "/doc/chapter[1]/section /doc/chapter[1]/para[3] /doc/chapter[1]/para[4] "
     "/doc/chapter[1]/para[5] /doc/chapter[1]/para[6] /doc/chapter[1]/olist"},
    {kC1, "child::text()", "/doc/chapter[1]/text()"},
    {kC1, "child::node()",
     "/doc/chapter[1]/text() /doc/chapter[1]/title /doc/chapter[1]/para[1] "
     "/doc/chapter[1]/para[2] /doc/chapter[1]/section /doc/chapter[1]/para[3] "
     "/doc/chapter[1]/para[4] /doc/chapter[1]/para[5] /doc/chapter[1]/para[6] "
     "/doc/chapter[1]/olist"},
    {kC1, "attribute::name", "/doc/chapter[1]/@name"},
    {kC1, "attribute::*", "/doc/chapter[1]/@id /doc/chapter[1]/@name"},
    {kC1, "descendant::para", kC1AllParas},
    {kDeep, "ancestor::div", "/doc/chapter[5]/section[2]/div /doc/chapter[5]/section[2]/div/div"},
    {"/doc/chapter[5]/section[2]/div/div", "ancestor-or-self::div",
     "/doc/chapter[5]/section[2]/div /doc/chapter[5]/section[2]/div/div"},
    {kDeep, "descendant-or-self::para", kDeep},
    {kC1, "descendant-or-self::para", kC1AllParas},
    {kC1, "self::para", ""},
    {kDeep, "self::para", kDeep},
    {kDoc, "child::chapter/descendant::para", kChapterParas},
    {kDoc, "child::*/child::para", std::string(kC1Paras) + " /doc/appendix/para"},
    {kC1, "/", "/"},
    {kC1, "/descendant::para", kAllParas},
    {kC1, "/descendant::olist/child::item", kItems},
    {kC1, "child::para[position()=1]", "/doc/chapter[1]/para[1]"},
    {kC1, "child::para[position()=last()]", "/doc/chapter[1]/para[6]"},
    {kC1, "child::para[position()=last()-1]", "/doc/chapter[1]/para[5]"},
    {kC1, "child::para[position()>1]", kWarnings},
    {"/doc/chapter[2]", "following-sibling::chapter[position()=1]", "/doc/chapter[3]"},
    {"/doc/chapter[2]", "preceding-sibling::chapter[position()=1]", "/doc/chapter[1]"},
    {kC1, "/descendant::figure[position()=42]", "/doc/appendix/figure[42]"},
    {kC1, "/child::doc/child::chapter[position()=5]/child::section[position()=2]",
     "/doc/chapter[5]/section[2]"},
    {kC1, "child::para[attribute::type=\"warning\"]", kWarnings},
    {kC1, "child::para[attribute::type='warning'][position()=5]", "/doc/chapter[1]/para[6]"},
    {kC1, "child::para[position()=5][attribute::type=\"warning\"]", "/doc/chapter[1]/para[5]"},
    {kDoc, "child::chapter[child::title='Introduction']", "/doc/chapter[1] /doc/chapter[3]"},
    {kDoc, "child::chapter[child::title]", "/doc/chapter[1] /doc/chapter[2] /doc/chapter[3]"},
    {kDoc, "child::*[self::chapter or self::appendix]",
     "/doc/chapter[1] /doc/chapter[2] /doc/chapter[3] /doc/chapter[4] /doc/chapter[5] "
     "/doc/appendix"},
    {kDoc, "child::*[self::chapter or self::appendix][position()=last()]", "/doc/appendix"},
};

class Examples : public ::testing::TestWithParam<Example> {};

// Comparing the joined text checks the order, the number and the identity of the selected nodes at
// once.
TEST_P(Examples, SelectWhatTheRecommendationSays) {
  const Example& ex = GetParam();
  auto doc = Read(Document());
  ASSERT_TRUE(doc);
  TXPathNode context = TXPathExpression(ex.context).SelectFirst(*doc);
  // A context path that finds nothing stops the case here, so a row expecting "" cannot pass
  // because its context was mistyped.
  ASSERT_TRUE(context) << ex.context;
  EXPECT_EQ(Paths(TXPathExpression(ex.expression).SelectNodes(context)), ex.selects)
      << ex.expression << " from " << ex.context;
}

// The index goes in with the expression because expressions repeat: "div//para" occurs twice in
// kAbbreviated, and googletest needs distinct names within a suite.
std::string ExampleName(const ::testing::TestParamInfo<Example>& info) {
  return NameOf(info.param.expression, info.index);
}

// Both tables run through the same test body, and the prefix keeps their cases apart although the
// indexes of each start at 0.
INSTANTIATE_TEST_SUITE_P(Abbreviated, Examples, ::testing::ValuesIn(kAbbreviated), ExampleName);
INSTANTIATE_TEST_SUITE_P(Unabbreviated, Examples, ::testing::ValuesIn(kUnabbreviated), ExampleName);

}  // namespace
}  // namespace xmlkit::xpath_test

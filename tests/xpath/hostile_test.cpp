// Input that would cost an evaluation more than linear time or memory: values
// and names crafted against the tables it fills from the document (values
// that share one value of the standard library's string hash, names by the
// hundred thousand where a list would be searched for each), a comparison
// in a predicate whose other operand is the same for every node, and a
// union of many operands. The time tests evaluate at two sizes, n and 8n, in
// the processor time of this thread.
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "hostile/crafted_names.h"
#include "support/growth.h"
#include "xpath/eval_internal.h"
#include "xpath/xpath_support.h"

// The heap in use while a test counts it: this executable's operator new
// and delete, every form of them but the aligned ones (which keep their own
// pairs), count the usable size of each block.
namespace {
bool g_counting = false;
std::int64_t g_live = 0;
std::int64_t g_peak = 0;

void* Allocate(std::size_t size) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p && g_counting) {
    g_live += static_cast<std::int64_t>(malloc_usable_size(p));
    g_peak = std::max(g_peak, g_live);
  }
  return p;
}

void Release(void* p) noexcept {
  if (p && g_counting) g_live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Release(p);
}

namespace xmlkit::xpath_test {
namespace {

// setup(n) reads a document of size n and gives the evaluation to time;
// eight times the size may cost at most 24 times as long (linear work costs
// about 8 times, quadratic 64).
::testing::AssertionResult LinearGrowth(
    std::size_t n, const std::function<std::function<void()>(std::size_t)>& setup) {
  const std::function<void()> small = setup(n);
  const std::function<void()> large = setup(8 * n);
  return xmlkit::testing::GrowsAtMost(small, large, 24);
}

const std::vector<std::string>& Crafted() {
  static const std::vector<std::string> names =
      xmlkit_hostile::StdHashCollidingNames(40000, 7, true);
  return names;
}

TEST(HostileXPath, NodeSetEqualityWithCraftedValues) {
  EXPECT_TRUE(LinearGrowth(2000, [](std::size_t n) -> std::function<void()> {
    // No value of a is one of b: every one is looked up, none found.
    std::string xml = "<r>";
    for (std::size_t i = 0; i < n; ++i) xml += "<a v='" + Crafted()[i] + "'/>";
    for (std::size_t i = 0; i < n; ++i) xml += "<b v='" + Crafted()[n + i] + "'/>";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>");
    const TXPathExpression equal("/r/a/@v = /r/b/@v");
    EXPECT_FALSE(equal.EvaluateBoolean(*doc));
    return [doc, equal] { equal.EvaluateBoolean(*doc); };
  }));
}

TEST(HostileXPath, IdsWithCraftedValues) {
  EXPECT_TRUE(LinearGrowth(2000, [](std::size_t n) -> std::function<void()> {
    std::string xml = "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]><r>";
    for (std::size_t i = 0; i < n; ++i) xml += "<e id='" + Crafted()[i] + "'/>";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>", TReaderSettings::Complete());
    const TXPathExpression ids("count(id(/r/e/@id))");
    EXPECT_EQ(ids.EvaluateNumber(*doc), static_cast<double>(n));
    return [doc, ids] { ids.EvaluateNumber(*doc); };
  }));
}

// The declarations of the internal subset, by element name and by attribute
// name on one element. The subset is given to the tree after reading, so
// that only the evaluation reads it.
TEST(HostileXPath, IdDeclarationsWithCraftedNames) {
  EXPECT_TRUE(LinearGrowth(1000, [](std::size_t n) -> std::function<void()> {
    std::string subset;
    for (std::size_t i = 0; i < n; ++i) subset += "<!ATTLIST " + Crafted()[i] + " id ID #IMPLIED>";
    subset += "<!ATTLIST r";
    for (std::size_t i = 0; i < n; ++i) subset += " " + Crafted()[n + i] + " CDATA #IMPLIED";
    subset += " id ID #IMPLIED>";
    std::string xml = "<!DOCTYPE r []><r id='top'>";
    for (std::size_t i = 0; i < n; ++i)
      xml += "<" + Crafted()[i] + " id='e" + std::to_string(i) + "'/>";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>", TReaderSettings::Complete());
    doc->DocType()->SetInternalSubset(subset);
    const TXPathExpression ids("count(id('top e0 e1'))");
    EXPECT_EQ(ids.EvaluateNumber(*doc), 3);
    return [doc, ids] { ids.EvaluateNumber(*doc); };
  }));
}

// A tree read without namespaces: each element's prefix is looked up among
// the declarations, by a name the evaluation keeps.
TEST(HostileXPath, ManyPrefixes) {
  EXPECT_TRUE(LinearGrowth(2000, [](std::size_t n) -> std::function<void()> {
    std::string xml = "<r";
    for (std::size_t i = 0; i < n; ++i) xml += " xmlns:p" + std::to_string(i) + "='urn:x'";
    xml += ">";
    for (std::size_t i = 0; i < n; ++i) xml += "<p" + std::to_string(i) + ":e/>";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>");
    const TXPathExpression in_x("count(/r/*[namespace-uri() = 'urn:x'])");
    EXPECT_EQ(in_x.EvaluateNumber(*doc), static_cast<double>(n));
    return [doc, in_x] { in_x.EvaluateNumber(*doc); };
  }));
}

TEST(HostileXPath, ManyNamespaceNodes) {
  EXPECT_TRUE(LinearGrowth(2000, [](std::size_t n) -> std::function<void()> {
    std::string xml = "<r";
    for (std::size_t i = 0; i < n; ++i) xml += " xmlns:p" + std::to_string(i) + "='urn:x'";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "/>");
    const TXPathExpression count("count(/r/namespace::*)");
    EXPECT_EQ(count.EvaluateNumber(*doc), static_cast<double>(n + 1));
    return [doc, count] { count.EvaluateNumber(*doc); };
  }));
}

// An operand of a comparison that is the same for every node a predicate
// tests is evaluated once, and with it what the comparison needs of it: the
// strings of a node-set, its numbers, a count.
TEST(HostileXPath, ComparisonsWithTheSameOperandForEveryNode) {
  const char* const expressions[] = {
      "count(//item[x/@v = //x/@v])",
      "count(//item[//x/@v != x/@w])",
      "count(//item[string(x/@v) = //x/@v])",
      "count(//item[x/@v < count(//x)])",
      "count(//item[x/@v >= //x[last()]/@v])",
      "count(//item[x/@v = $all])",
      "count(//item[count(//x) >= position()])",
  };
  for (const char* text : expressions) {
    EXPECT_TRUE(LinearGrowth(400, [text](std::size_t n) -> std::function<void()> {
      std::string xml = "<r>";
      for (std::size_t i = 0; i < n; ++i) {
        xml += "<item><x v='" + std::to_string(i) + "' w='" + std::to_string(i) + "'/></item>";
      }
      std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>");
      const TXPathExpression expression(text, TXPathBindings().Variable("all"));
      auto values = std::make_shared<TXPathVariables>();
      values->Set("all", TXPathValue(TXPathExpression("//x/@v").SelectNodes(*doc)));
      EXPECT_EQ(expression.EvaluateNumber(*doc, *values), static_cast<double>(n)) << text;
      return [doc, expression, values] { expression.EvaluateNumber(*doc, *values); };
    })) << text;
  }
}

// A predicate that asks for an absolute path or a kept operand, once per
// node of a chain: the root of each node's tree is found without walking
// the whole chain up from each.
TEST(HostileXPath, KeptValuesInADeepTree) {
  for (const char* text : {"count(//a[//a])", "count(//a[@x = //a/@x])"}) {
    EXPECT_TRUE(LinearGrowth(1000, [text](std::size_t n) -> std::function<void()> {
      std::string xml;
      for (std::size_t i = 0; i < n; ++i) xml += "<a x='" + std::to_string(i) + "'>";
      for (std::size_t i = 0; i < n; ++i) xml += "</a>";
      std::shared_ptr<TXMLDocument> doc = Read(xml);
      const TXPathExpression expression(text);
      EXPECT_EQ(expression.EvaluateNumber(*doc), static_cast<double>(n)) << text;
      return [doc, expression] { expression.EvaluateNumber(*doc); };
    })) << text;
  }
}

// Each of many absolute paths is found among those an evaluation keeps by
// its place, not by a search through all of them.
TEST(HostileXPath, ManyAbsolutePaths) {
  EXPECT_TRUE(LinearGrowth(2000, [](std::size_t n) -> std::function<void()> {
    std::shared_ptr<TXMLDocument> doc = Read("<r><x/><x/></r>");
    std::string text = "count(/r/x";
    for (std::size_t i = 1; i < n; ++i) text += "|/r/x";
    const TXPathExpression many(text + ")");
    EXPECT_EQ(many.EvaluateNumber(*doc), 2);
    return [doc, many] { many.EvaluateNumber(*doc); };
  }));
}

// What the kept operands give is what evaluating them each time gives.
TEST(HostileXPath, KeptOperandsGiveWhatEvaluatingThemGives) {
  auto doc = Read(
      "<r><a v='1' w='x'/><a v='2' w='y'/><a v='NaN' w='x'/><a v='-0' w=''/>"
      "<b v='2'/><b v='0'/><b v='z'/><c/></r>");
  auto other = Read("<s><a v='2'/><a v='5'/></s>");
  TXPathBindings bindings;
  bindings.Variable("other").Variable("n").Variable("s");
  TXPathVariables values;
  values.Set("other", TXPathValue(TXPathExpression("//a").SelectNodes(*other)));
  values.Set("n", 2.0);
  values.Set("s", "x");
  const char* const expressions[] = {
      "//a[@v = //b/@v]",
      "//a[@v != //b/@v]",
      "//a[//b/@v = @v]",
      "//a[@v < //b/@v]",
      "//a[@v <= //b/@v]",
      "//a[@v > //b/@v]",
      "//a[@v >= //b/@v]",
      "//a[//b/@v > @v]",
      "//a[@v = //c/@v]",
      "//a[@v != //c/@v]",
      "//a[@v < //c/@v]",
      "//a[@w = //a[1]/@w]",
      "//a[@w != //a[1]/@w]",
      "//a[@w != //a/@w]",
      "//a[//b/@v = 0]",
      "//a[//b/@v != 2]",
      "//a[//b/@v != 'z']",
      "//a[//b/@v = 'z']",
      "//a[//a/@v != 0]",
      "//a[//a/@v = 0]",
      "//a[//a/@v = 'NaN']",
      "//a[//b/@v < 1]",
      "//a[//b/@v > 1]",
      "//a[//c/@v < 1]",
      "//a[//b/@v = true()]",
      "//a[//c/@v = false()]",
      "//a[//b/@v = //a/@v]",
      "//a[//b/@v != //c/@v]",
      "//a[//b/@v < //a/@v]",
      "//a[//a/@w = //a/@w]",
      "//a[@v = count(//b)]",
      "//a[count(//b) = @v]",
      "//a[@v < count(//b) - 1]",
      "//a[@w = $s]",
      "//a[$s = @w]",
      "//a[@v = $n]",
      "//a[@v = $other/@v]",
      "//a[$other/@v > @v]",
      "//a[count(//b) > position()]",
      "//a[count(//b) - 2]",
      "//a[$n]",
      "//a[//b]",
      "//a[//zz]",
      "//a[string(//b/@v)]",
      "//a[(//b/@v = 2) = true()]",
      "//a[@v = //b/@v or @w = //a[2]/@w]",
      "//a[not(@v = //b/@v)]",
      "//a[@v = (//b/@v | //a[4]/@v)]",
      "//*[@v = 1 = (//b/@v = 2)]",
      "//a[@v = 1 = (//b/@v = 2)]",
  };
  for (const char* text : expressions) {
    const TXPathExpression x(text, bindings);
    const std::string kept = Paths(x.SelectNodes(*doc, values));
    xpath::g_no_early_stop = true;
    const std::string plain = Paths(x.SelectNodes(*doc, values));
    xpath::g_no_early_stop = false;
    EXPECT_EQ(kept, plain) << text;
  }
}

// A union of many operands holds about their union at a time, not every
// operand's nodes until the end.
TEST(HostileXPath, UnionOfManyOperands) {
  std::string xml = "<r>";
  for (int i = 0; i < 64; ++i) xml += "<x/>";
  auto doc = Read(xml + "</r>");
  std::string text = "count(//x";
  for (int i = 1; i < 20000; ++i) text += "|//x";
  const TXPathExpression many(text + ")");
  g_live = g_peak = 0;
  g_counting = true;
  const double count = many.EvaluateNumber(*doc);
  g_counting = false;
  EXPECT_EQ(count, 64);
  // Every operand's nodes at once would be 20,000 x 64 handles, 20 MB.
  EXPECT_LT(g_peak, 4 << 20);
  // Distinct nodes from many operands, out of order, come out in order.
  std::string scrambled = "//x[17]";
  for (int i = 0; i < 5000; ++i) scrambled += "|//x[" + std::to_string(64 - i % 64) + "]|//x[1]";
  EXPECT_EQ(TXPathExpression(scrambled).SelectNodes(*doc).Size(), 64u);
  EXPECT_EQ(Paths(TXPathExpression("(" + scrambled + ")[position() < 3]").SelectNodes(*doc)),
            "/r/x[1] /r/x[2]");
  EXPECT_EQ(Paths(TXPathExpression("(" + scrambled + ")[last()]").SelectNodes(*doc)), "/r/x[64]");
}

}  // namespace
}  // namespace xmlkit::xpath_test

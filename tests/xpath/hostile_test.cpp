// Crafted input against the tables an evaluation fills from the document:
// values that share one value of the standard library's string hash, and
// names by the hundred thousand where a list would be searched for each.
// Each test times the evaluation at two sizes, eight runs at n against one at
// 8n, each the fastest of five tries: work linear in n makes the two about
// equal, a table whose keys all collide makes the larger eight times as long.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "hostile/crafted_names.h"
#include "xpath/xpath_support.h"

namespace xmlkit::xpath_test {
namespace {

using Clock = std::chrono::steady_clock;

double Fastest(const std::function<void()>& run) {
  double best = 1e300;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const Clock::time_point start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// setup(n) reads a document of size n and gives the evaluation to time.
double GrowthRatio(std::size_t n, const std::function<std::function<void()>(std::size_t)>& setup) {
  const std::function<void()> small = setup(n);
  const std::function<void()> large = setup(8 * n);
  const double eight_small = Fastest([&] {
    for (int i = 0; i < 8; ++i) small();
  });
  return Fastest(large) / eight_small;
}

// Linear work gives about 1, a quadratic table 8.
constexpr double kLinear = 3;

const std::vector<std::string>& Crafted() {
  static const std::vector<std::string> names =
      xmlkit_hostile::StdHashCollidingNames(40000, 7, true);
  return names;
}

TEST(HostileXPath, NodeSetEqualityWithCraftedValues) {
  const double ratio = GrowthRatio(2000, [](std::size_t n) -> std::function<void()> {
    // No value of a is one of b: every one is looked up, none found.
    std::string xml = "<r>";
    for (std::size_t i = 0; i < n; ++i) xml += "<a v='" + Crafted()[i] + "'/>";
    for (std::size_t i = 0; i < n; ++i) xml += "<b v='" + Crafted()[n + i] + "'/>";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>");
    const TXPathExpression equal("/r/a/@v = /r/b/@v");
    EXPECT_FALSE(equal.EvaluateBoolean(*doc));
    return [doc, equal] { equal.EvaluateBoolean(*doc); };
  });
  EXPECT_LT(ratio, kLinear);
}

TEST(HostileXPath, IdsWithCraftedValues) {
  const double ratio = GrowthRatio(2000, [](std::size_t n) -> std::function<void()> {
    std::string xml = "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]><r>";
    for (std::size_t i = 0; i < n; ++i) xml += "<e id='" + Crafted()[i] + "'/>";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>", TReaderSettings::Complete());
    const TXPathExpression ids("count(id(/r/e/@id))");
    EXPECT_EQ(ids.EvaluateNumber(*doc), static_cast<double>(n));
    return [doc, ids] { ids.EvaluateNumber(*doc); };
  });
  EXPECT_LT(ratio, kLinear);
}

// The declarations of the internal subset, by element name and by attribute
// name on one element. The subset is given to the tree after reading, so
// that only the evaluation reads it.
TEST(HostileXPath, IdDeclarationsWithCraftedNames) {
  const double ratio = GrowthRatio(1000, [](std::size_t n) -> std::function<void()> {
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
  });
  EXPECT_LT(ratio, kLinear);
}

// A tree read without namespaces: each element's prefix is looked up among
// the declarations, by a name the evaluation keeps.
TEST(HostileXPath, ManyPrefixes) {
  const double ratio = GrowthRatio(2000, [](std::size_t n) -> std::function<void()> {
    std::string xml = "<r";
    for (std::size_t i = 0; i < n; ++i) xml += " xmlns:p" + std::to_string(i) + "='urn:x'";
    xml += ">";
    for (std::size_t i = 0; i < n; ++i) xml += "<p" + std::to_string(i) + ":e/>";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "</r>");
    const TXPathExpression in_x("count(/r/*[namespace-uri() = 'urn:x'])");
    EXPECT_EQ(in_x.EvaluateNumber(*doc), static_cast<double>(n));
    return [doc, in_x] { in_x.EvaluateNumber(*doc); };
  });
  EXPECT_LT(ratio, kLinear);
}

TEST(HostileXPath, ManyNamespaceNodes) {
  const double ratio = GrowthRatio(2000, [](std::size_t n) -> std::function<void()> {
    std::string xml = "<r";
    for (std::size_t i = 0; i < n; ++i) xml += " xmlns:p" + std::to_string(i) + "='urn:x'";
    std::shared_ptr<TXMLDocument> doc = Read(xml + "/>");
    const TXPathExpression count("count(/r/namespace::*)");
    EXPECT_EQ(count.EvaluateNumber(*doc), static_cast<double>(n + 1));
    return [doc, count] { count.EvaluateNumber(*doc); };
  });
  EXPECT_LT(ratio, kLinear);
}

}  // namespace
}  // namespace xmlkit::xpath_test

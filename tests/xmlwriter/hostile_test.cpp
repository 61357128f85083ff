// The writer's table of namespace prefixes in scope is filled from the
// document: prefixes crafted to share one value of the standard library's
// string hash must cost no more than any others. Each shape is compared with
// random names at two sizes, four times apart.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostile/crafted_names.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

// A document with the prefixes declared in one shape, built with the DOM
// (so that only the writer's tables are measured).
using Shape = std::function<std::unique_ptr<TXMLDocument>(const std::vector<std::string>&)>;

// One element declares every prefix; a child of it uses each. (The
// declarations are set by name, which the writer reads as declarations too.)
std::unique_ptr<TXMLDocument> DeclaredOnOneElement(const std::vector<std::string>& prefixes) {
  auto doc = std::make_unique<TXMLDocument>();
  TDOMElement* r = doc->AppendChild(doc->CreateElementNS("", "r"));
  for (const std::string& p : prefixes) r->SetAttribute("xmlns:" + p, "urn:x");
  for (const std::string& p : prefixes) r->AppendChild(doc->CreateElementNS("urn:x", p + ":e"));
  return doc;
}

// Each prefix used and declared by an element of its own, each inside the one before.
std::unique_ptr<TXMLDocument> DeclaredOnNestedElements(const std::vector<std::string>& prefixes) {
  auto doc = std::make_unique<TXMLDocument>();
  TDOMNode* parent = doc.get();
  for (const std::string& p : prefixes) {
    TDOMElement* e = parent->AppendChild(doc->CreateElementNS("urn:x", p + ":e"));
    e->SetAttribute("xmlns:" + p, "urn:x");
    parent = e;
  }
  return doc;
}

// Names like the crafted ones (104 bytes, no colon, "n" first), but random.
std::vector<std::string> RandomNames(std::size_t count) {
  xmlkit_hostile::TNameRandom random(7);
  std::vector<std::string> names;
  while (names.size() < count) {
    std::string name = "n";
    while (name.size() < 104) {
      const char c = random.NameChar(false);
      if (c != ':') name += c;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// The processor time of this thread, in seconds: a test that waits for the
// processor while others run is not charged for it.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The processor time of writing a document, repeated times in a row.
double WriteTime(const TXMLDocument& doc, const TWriterSettings& settings, int repeats) {
  const double start = ThreadSeconds();
  for (int i = 0; i < repeats; ++i) EXPECT_FALSE(WriteDocumentToString(doc, settings).empty());
  return ThreadSeconds() - start;
}

// How many times longer the writer takes for a than for b: the shortest of
// three rounds, each writing both in turn for at least 10 ms.
double TimeRatio(const TXMLDocument& a, const TXMLDocument& b, const TWriterSettings& settings) {
  const double once = WriteTime(b, settings, 1);
  const int repeats = once >= 0.01 ? 1 : static_cast<int>(0.01 / std::max(once, 1e-6)) + 1;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const double time_a = WriteTime(a, settings, repeats);
    const double time_b = WriteTime(b, settings, repeats);
    best = std::min(best, time_a / std::max(time_b, 1e-9));
  }
  return best;
}

// At two sizes, prefixes that share one std::hash value take about as long
// as random ones of the same length: with the unkeyed table they took 40
// times as long at the smaller size and 100 times at the larger.
TEST(WriterHostile, CollidingPrefixesCostNoMoreThanOthers) {
  for (const std::size_t count : {4000u, 16000u}) {
    const std::vector<std::string> crafted =
        xmlkit_hostile::StdHashCollidingNames(count, 1, /*no_colon=*/true);
    ASSERT_EQ(crafted.size(), count);
    const std::vector<std::string> random = RandomNames(count);
    for (const Shape& shape : {Shape(DeclaredOnOneElement), Shape(DeclaredOnNestedElements)}) {
      for (const TWriterSettings& settings : {TWriterSettings{}, TWriterSettings::Complete()}) {
        EXPECT_LT(TimeRatio(*shape(crafted), *shape(random), settings), 10.0)
            << count << " prefixes";
      }
    }
  }
}

// What the writer writes of such prefixes reads back as the same names.
TEST(WriterHostile, CollidingPrefixesWriteBack) {
  const std::vector<std::string> prefixes = xmlkit_hostile::StdHashCollidingNames(64, 2, true);
  for (const Shape& shape : {Shape(DeclaredOnOneElement), Shape(DeclaredOnNestedElements)}) {
    const std::string once = WriteDocumentToString(*shape(prefixes), TWriterSettings::Complete());
    const auto again = ReadDocumentMemory(once, "out.xml", TReaderSettings::Complete());
    ASSERT_TRUE(again);
    EXPECT_EQ(WriteDocumentToString(*again, TWriterSettings::Complete()), once);
  }
}

}  // namespace
}  // namespace xmlkit

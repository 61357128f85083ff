// walk_bench: the cost per child of the ways through a long child list.
//
// For each size, one element gets that many children (elements and texts
// alternating) and each way visits all of them, counting the elements:
//   w3c-loop       for (i = 0; i < list->Length(); ++i) list->Item(i), ChildNodes()
//   w3c-backwards  for (i = list->Length() - 1; i >= 0; --i) list->Item(i)
//   by-tag-name    the W3C loop over GetElementsByTagName("item")
//   next-sibling   for (n = FirstChild(); n; n = n->NextSibling())
//   range-for      for (TDOMNode* n : e->Children())
//   elements       for (TDOMElement* n : e->ChildElements("item"))
// and, when built with the peers, pugixml's children() and tinyxml2's
// FirstChildElement / NextSiblingElement on the same shape. Each figure is the
// median of the repetitions, in nanoseconds per child.
//
// Usage: walk_bench [--reps N] [--markdown] [SIZE...]   (default sizes 2000 40000 400000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dom/dom.h"

#if WALK_BENCH_PEERS
#include <tinyxml2.h>
#include <pugixml.hpp>
#endif

namespace {

using namespace xmlkit;
using Clock = std::chrono::steady_clock;

// Keeps the counts from being optimised away.
volatile long sink = 0;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nanoseconds per child of one run of walk, the median over reps.
double Measure(int reps, std::size_t children, const std::function<long()>& walk) {
  std::vector<double> runs;
  for (int r = 0; r < reps; ++r) {
    const Clock::time_point start = Clock::now();
    sink = sink + walk();
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    runs.push_back(spent.count() / static_cast<double>(children));
  }
  return Median(runs);
}

struct Row {
  std::string way;
  std::vector<double> ns;  // per size
};

}  // namespace

int main(int argc, char** argv) {
  int reps = 9;
  bool markdown = false;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--markdown") == 0) {
      markdown = true;
    } else {
      sizes.push_back(static_cast<std::size_t>(std::strtoull(argv[i], nullptr, 10)));
    }
  }
  if (sizes.empty()) sizes = {2000, 40000, 400000};

  std::vector<Row> rows = {{"w3c-loop", {}},     {"w3c-backwards", {}}, {"by-tag-name", {}},
                           {"next-sibling", {}}, {"range-for", {}},     {"elements", {}}};
#if WALK_BENCH_PEERS
  rows.push_back({"pugixml children()", {}});
  rows.push_back({"tinyxml2 NextSiblingElement", {}});
#endif
  for (std::size_t n : sizes) {
    TXMLDocument doc;
    TDOMElement* list = doc.AppendChild(doc.CreateElement("list"));
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 2 == 0)
        list->AppendChild(doc.CreateElement("item"));
      else
        list->AppendChild(doc.CreateTextNode("t"));
    }
    std::size_t row = 0;
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      TRefPtr<TDOMNodeList> children = list->ChildNodes();
      for (int i = 0; i < children->Length(); ++i)
        count += children->Item(i)->NodeType() == ELEMENT_NODE;
      return count;
    }));
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      TRefPtr<TDOMNodeList> children = list->ChildNodes();
      for (int i = children->Length() - 1; i >= 0; --i)
        count += children->Item(i)->NodeType() == ELEMENT_NODE;
      return count;
    }));
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      TRefPtr<TDOMNodeList> items = list->GetElementsByTagName("item");
      for (int i = 0; i < items->Length(); ++i) count += items->Item(i) != nullptr;
      return count;
    }));
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      for (TDOMNode* c = list->FirstChild(); c; c = c->NextSibling())
        count += c->NodeType() == ELEMENT_NODE;
      return count;
    }));
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      for (TDOMNode* c : list->Children()) count += c->NodeType() == ELEMENT_NODE;
      return count;
    }));
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      for (TDOMElement* e : list->ChildElements("item")) count += e != nullptr;
      return count;
    }));
#if WALK_BENCH_PEERS
    pugi::xml_document pdoc;
    pugi::xml_node plist = pdoc.append_child("list");
    tinyxml2::XMLDocument tdoc;
    tinyxml2::XMLElement* tlist = tdoc.NewElement("list");
    tdoc.InsertEndChild(tlist);
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        plist.append_child("item");
        tlist->InsertEndChild(tdoc.NewElement("item"));
      } else {
        plist.append_child(pugi::node_pcdata).set_value("t");
        tlist->InsertEndChild(tdoc.NewText("t"));
      }
    }
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      for (pugi::xml_node c : plist.children()) count += c.type() == pugi::node_element;
      return count;
    }));
    rows[row++].ns.push_back(Measure(reps, n, [&] {
      long count = 0;
      for (tinyxml2::XMLElement* e = tlist->FirstChildElement("item"); e;
           e = e->NextSiblingElement("item"))
        ++count;
      return count;
    }));
#endif
  }

  if (markdown) {
    std::printf("| way |");
    for (std::size_t n : sizes) std::printf(" %zu children |", n);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < sizes.size(); ++i) std::printf("--:|");
  } else {
    std::printf("%-28s", "way \\ children");
    for (std::size_t n : sizes) std::printf(" %10zu", n);
  }
  std::printf("\n");
  for (const Row& r : rows) {
    if (markdown) {
      std::printf("| %s |", r.way.c_str());
      for (double ns : r.ns) std::printf(" %.1f |", ns);
    } else {
      std::printf("%-28s", r.way.c_str());
      for (double ns : r.ns) std::printf(" %10.1f", ns);
    }
    std::printf("\n");
  }
  std::printf(markdown ? "\nnanoseconds per child, median of %d runs\n"
                       : "(nanoseconds per child, median of %d runs)\n",
              reps);
  return 0;
}

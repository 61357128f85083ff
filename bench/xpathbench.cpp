// xpathbench: XPath 1.0 evaluation speed of xmlkit against pugixml and
// libxml2 on the benchmark corpus.
//
// Each library parses each file once (untimed, default options, as xmlbench
// parses), and compiles each query of the file's shape once. Then, per
// repetition, every library evaluates every query in an order shuffled anew
// (seeded), so that none always follows the same neighbour; each figure is the
// median over the repetitions. Before timing, the results are compared: a node
// count, a number or a string that any library gives differently is reported.
// The memory a query needs beyond the tree is counted once per query, by the
// malloc wrappers of alloc_hook.cpp, as the peak of what the evaluation held.
//
// Usage: xpathbench [--reps N] [--csv FILE] [--markdown FILE] FILE...

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <pugixml.hpp>

#include "alloc_hook.h"
#include "xmlread/xmlread.h"
#include "xpath/xpath.h"

namespace xmlkit {
namespace {

using Clock = std::chrono::steady_clock;

// A shape is matched against the part of a file's name before its last dash, so adding a query
// under an existing shape is enough to have it run. Table order is also the order of the rows in
// both reports.
struct Query {
  const char* shape;
  const char* expression;
};

// The searches a program runs over data of each shape: one record by an
// attribute, several conditions, positions, counts and sums.
const Query kQueries[] = {
    {"records", "//record[@id='54321']"},
    {"records", "//record[@city='Oslo'][@status='active']"},
    {"records", "count(//record[tag/@k='delta'])"},
    {"records", "(//record)[1000]"},
    {"records", "//record[position() <= 3]"},
    {"records", "sum(//record/@qty)"},
    {"records", "/export/record[last()]/@id"},
    {"prose", "//section[@id='c10-s2']/heading"},
    {"prose", "count(//p[em])"},
    {"prose", "count(//a[starts-with(@href, 'https://example.org/the')])"},
    {"prose", "//chapter[5]//p[2]"},
    {"deep", "//leaf[@k='12345']"},
    {"deep", "count(//*[@d > 150])"},
    {"deep", "count(//leaf[contains(., 'the')])"},
    {"mixed", "//entry[@id='e5000']/title"},
    {"mixed", "count(//setting[@enabled='true'])"},
    {"mixed", "//entry[summary][3]/@id"},
    {"mixed", "count(//entry[config/setting/@value > 9000])"},
};

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// What a query gave, to compare across the libraries.
struct Answer {
  // The kind of answer is held implicitly: nodes marks a node set, a number that is not NaN marks
  // a numeric result, and anything else is text. Each engine's Run fills in just the field that
  // belongs to its result.
  bool nodes = false;
  std::size_t count = 0;
  double number = NAN;
  std::string text;
  std::string Show() const {
    if (nodes) return std::to_string(count) + " nodes";
    if (!std::isnan(number)) {
      char buf[64];
      // Ten significant digits fit the relative tolerance of 1e-9 used when answers are compared.
      std::snprintf(buf, sizeof buf, "%.10g", number);
      return buf;
    }
    return "'" + text + "'";
  }
  // Node sets are compared by size alone, not by which nodes they hold. For numbers, a NaN on one
  // side makes the difference NaN and the test false, so a number never equals a text answer.
  bool operator==(const Answer& o) const {
    if (nodes || o.nodes) return nodes == o.nodes && count == o.count;
    // The tolerance is relative above 1 and absolute below it, since libraries may add up a sum
    // with different rounding. For 5000000 a difference up to 0.005 passes; for 0.5 the limit is
    // 1e-9.
    if (!std::isnan(number) || !std::isnan(o.number))
      return std::fabs(number - o.number) <= 1e-9 * std::max(1.0, std::fabs(number));
    return text == o.text;
  }
};

// One library behind a common interface. The order of calls is Parse, Compile, any number of Run,
// then Clear; Run takes an index into the list given to Compile and relies on both the tree and
// the compiled queries still being there.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* Name() const = 0;
  virtual void Parse(const std::string& input) = 0;
  // Compiles every query; raises std::runtime_error for one it refuses.
  virtual void Compile(const std::vector<std::string>& queries) = 0;
  virtual Answer Run(std::size_t query) = 0;
  virtual void Clear() = 0;
};

class XmlkitEngine : public Engine {
 public:
  const char* Name() const override { return "xmlkit"; }
  void Parse(const std::string& input) override {
    doc_ = ReadDocumentMemory(input, "bench.xml");
    if (!doc_) throw std::runtime_error("no document");
  }
  void Compile(const std::vector<std::string>& queries) override {
    compiled_.clear();
    for (const std::string& q : queries) compiled_.emplace_back(q);
  }
  // The result type is known from the compiled expression before evaluation, so it picks the
  // evaluating method. The node set is a temporary that is gone before Run returns; just its size
  // is kept. A boolean would go through the string branch.
  Answer Run(std::size_t query) override {
    const TXPathExpression& x = compiled_[query];
    Answer a;
    if (x.ResultType() == TXPathType::NodeSet) {
      a.nodes = true;
      a.count = x.SelectNodes(*doc_).Size();
    } else if (x.ResultType() == TXPathType::Number) {
      a.number = x.EvaluateNumber(*doc_);
    } else {
      a.text = x.EvaluateString(*doc_);
    }
    return a;
  }
  void Clear() override {
    compiled_.clear();
    doc_.reset();
  }

 private:
  std::unique_ptr<TXMLDocument> doc_;
  std::vector<TXPathExpression> compiled_;
};

class PugiEngine : public Engine {
 public:
  const char* Name() const override { return "pugixml"; }
  void Parse(const std::string& input) override {
    doc_ = std::make_unique<pugi::xml_document>();
    // load_buffer works on its own copy of the input, so the tree does not depend on the caller's
    // string.
    if (!doc_->load_buffer(input.data(), input.size())) throw std::runtime_error("parse failed");
  }
  void Compile(const std::vector<std::string>& queries) override {
    compiled_.clear();
    for (const std::string& q : queries) {
      compiled_.push_back(std::make_unique<pugi::xpath_query>(q.c_str()));
      // In a pugixml built without exceptions the constructor records a bad query in result()
      // instead of throwing, and this test turns it into the error that Engine promises.
      if (!*compiled_.back()) throw std::runtime_error(compiled_.back()->result().description());
    }
  }
  // Mirrors the xmlkit version case by case, so that the timed work of the two differs in the
  // library calls and not in what is done with the result.
  Answer Run(std::size_t query) override {
    const pugi::xpath_query& x = *compiled_[query];
    Answer a;
    switch (x.return_type()) {
      case pugi::xpath_type_node_set:
        a.nodes = true;
        a.count = x.evaluate_node_set(*doc_).size();
        break;
      case pugi::xpath_type_number:
        a.number = x.evaluate_number(*doc_);
        break;
      default:
        a.text = x.evaluate_string(*doc_);
        break;
    }
    return a;
  }
  void Clear() override {
    compiled_.clear();
    doc_.reset();
  }

 private:
  std::unique_ptr<pugi::xml_document> doc_;
  std::vector<std::unique_ptr<pugi::xpath_query>> compiled_;
};

class Libxml2Engine : public Engine {
 public:
  // xmlInitParser may be called again for each new engine; after the first call it has nothing
  // more to do.
  Libxml2Engine() { xmlInitParser(); }
  // libxml2 hands out raw pointers, so the destructor frees them when an exception skips the
  // explicit Clear. After an explicit Clear it finds null pointers and an empty list, and does
  // nothing.
  ~Libxml2Engine() override { Clear(); }
  const char* Name() const override { return "libxml2"; }
  void Parse(const std::string& input) override {
    doc_ = xmlReadMemory(input.data(), static_cast<int>(input.size()), "bench.xml", nullptr, 0);
    if (!doc_) throw std::runtime_error("parse failed");
    ctx_ = xmlXPathNewContext(doc_);
  }
  void Compile(const std::vector<std::string>& queries) override {
    for (const std::string& q : queries) {
      compiled_.push_back(xmlXPathCompile(BAD_CAST q.c_str()));
      // The null result is already in the list when this throws; Clear can still walk it, as
      // xmlXPathFreeCompExpr accepts null.
      if (!compiled_.back()) throw std::runtime_error("xmlXPathCompile failed: " + q);
    }
  }
  Answer Run(std::size_t query) override {
    // One context serves every query, so the starting node is set to the document before each
    // evaluation. The cast is the usual libxml2 one: xmlDoc begins with the same common fields as
    // xmlNode.
    ctx_->node = reinterpret_cast<xmlNodePtr>(doc_);
    xmlXPathObjectPtr r = xmlXPathCompiledEval(compiled_[query], ctx_);
    if (!r) throw std::runtime_error("evaluation failed");
    Answer a;
    if (r->type == XPATH_NODESET) {
      a.nodes = true;
      // libxml2 may represent an empty node set by a null nodesetval, which counts as 0 nodes.
      a.count = r->nodesetval ? static_cast<std::size_t>(r->nodesetval->nodeNr) : 0;
    } else if (r->type == XPATH_NUMBER) {
      a.number = r->floatval;
    } else {
      // The cast returns a newly allocated string that the caller must release with xmlFree; it is
      // copied into the answer first. The result object r is still owned here and freed separately
      // below.
      xmlChar* s = xmlXPathCastToString(r);
      a.text = reinterpret_cast<const char*>(s);
      xmlFree(s);
    }
    xmlXPathFreeObject(r);
    return a;
  }
  // The context refers to the document, so it is freed before it. Resetting the pointers lets
  // Clear run twice without freeing anything again.
  void Clear() override {
    for (xmlXPathCompExprPtr c : compiled_) xmlXPathFreeCompExpr(c);
    compiled_.clear();
    if (ctx_) xmlXPathFreeContext(ctx_);
    ctx_ = nullptr;
    if (doc_) xmlFreeDoc(doc_);
    doc_ = nullptr;
  }

 private:
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr ctx_ = nullptr;
  std::vector<xmlXPathCompExprPtr> compiled_;
};

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dash: "records-10.xml" gives "records", and "a-b-1.xml" gives "a-b". Without a
// dash the whole name comes back, extension included, so "records.xml" matches no shape in the
// query table.
std::string ShapeOf(const std::string& name) {
  const std::size_t dash = name.rfind('-');
  return dash == std::string::npos ? name : name.substr(0, dash);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Takes a copy because sorting reorders it. An even count averages the middle two: 1, 2, 3, 10
// gives 2.5, so one slow outlier hardly matters. No samples give NaN, which the Markdown table
// shows as blank.
double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One query on one file. The array positions follow the order in which BenchFile creates the
// engines, and NaN stands for a figure that was not measured.
struct Row {
  std::string file;
  std::size_t bytes = 0;
  std::string query;
  std::string answer;
  bool agree = true;
  double seconds[3] = {NAN, NAN, NAN};  // xmlkit, pugixml, libxml2
  double peak[3] = {NAN, NAN, NAN};     // bytes held during the evaluation
};

// Aims at about 200 MB of input over all repetitions, within 5 to 40: a 10 MB file gets 20, a 1 MB
// file is held to 40, and a 100 MB file is raised to 5. The lower bound of 1 on the size avoids
// dividing by zero.
int DefaultReps(std::size_t size) {
  return static_cast<int>(
      std::clamp(200e6 / static_cast<double>(std::max<std::size_t>(size, 1)), 5.0, 40.0));
}

// Appends one row per query of the file's shape, filled in two passes: answers and memory first,
// then times. An exception from parsing, compiling or evaluating leaves this function and ends the
// whole run.
void BenchFile(const std::string& path, int reps_wanted, std::vector<Row>& rows) {
  const std::string name = BaseName(path);
  const std::string shape = ShapeOf(name);
  std::vector<std::string> queries;
  for (const Query& q : kQueries) {
    if (shape == q.shape) queries.push_back(q.expression);
  }
  // A file of unknown shape is skipped before it is read, and adds no rows.
  if (queries.empty()) return;
  const std::string input = ReadFile(path);
  std::vector<std::unique_ptr<Engine>> engines;
  // This order fixes the meaning of index 0, 1 and 2 in the Row arrays, in the disagreement
  // message and in the report columns; change them together.
  engines.push_back(std::make_unique<XmlkitEngine>());
  engines.push_back(std::make_unique<PugiEngine>());
  engines.push_back(std::make_unique<Libxml2Engine>());
  for (auto& e : engines) {
    e->Parse(input);
    e->Compile(queries);
  }
  // Rows of earlier files come before this index, so query q of this file is always rows[first +
  // q].
  const std::size_t first = rows.size();
  for (const std::string& q : queries) {
    Row r;
    r.file = name;
    r.bytes = input.size();
    r.query = q;
    rows.push_back(r);
  }
  // Answers compared, and the memory of one evaluation each.
  for (std::size_t q = 0; q < queries.size(); ++q) {
    Row& r = rows[first + q];
    Answer answers[3];
    for (std::size_t e = 0; e < engines.size(); ++e) {
      // The counting window encloses a single Run, after parsing and compiling, so the tree and
      // the compiled query are not in the figure. This pass also means that each query has run
      // once in each library before it is timed.
      BenchAllocStart();
      answers[e] = engines[e]->Run(q);
      const BenchAllocStats stats = BenchAllocStop();
      if (BenchAllocHookAvailable()) r.peak[e] = static_cast<double>(stats.peak);
    }
    // The report shows xmlkit's answer even when the others differ, and the others are measured
    // against it.
    r.answer = answers[0].Show();
    for (const Answer& a : answers) r.agree = r.agree && a == answers[0];
    if (!r.agree) {
      std::cerr << "xpathbench: " << name << ": " << q << ": xmlkit " << answers[0].Show()
                << ", pugixml " << answers[1].Show() << ", libxml2 " << answers[2].Show() << "\n";
    }
  }
  const int reps = reps_wanted > 0 ? reps_wanted : DefaultReps(input.size());
  // A flat table with one list of samples per query and engine, indexed by q * engines + e: query
  // 2 on engine 1 is entry 7.
  std::vector<std::vector<double>> times(queries.size() * engines.size());
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (std::size_t q = 0; q < queries.size(); ++q)
    for (std::size_t e = 0; e < engines.size(); ++e) order.push_back({q, e});
  // The fixed seed makes the same build repeat the same sequence of orders from run to run. The
  // generator lives outside the loop, so each repetition continues the sequence and is shuffled
  // differently.
  std::mt19937 rng(20240501);
  for (int rep = 0; rep < reps; ++rep) {
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto& [q, e] : order) {
      const Clock::time_point t0 = Clock::now();
      // The returned Answer is destroyed at the end of this statement, so the interval covers
      // evaluating, taking the size or value, and freeing the result.
      engines[e]->Run(q);
      const Clock::time_point t1 = Clock::now();
      times[q * engines.size() + e].push_back(Seconds(t0, t1));
    }
  }
  for (std::size_t q = 0; q < queries.size(); ++q)
    for (std::size_t e = 0; e < engines.size(); ++e)
      rows[first + q].seconds[e] = Median(times[q * engines.size() + e]);
  for (auto& e : engines) e->Clear();
}

std::string Fixed(double v, int digits) {
  if (std::isnan(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Short times keep three decimals and longer ones just one: 0.0042 s prints as 4.200 and 0.25 s as
// 250.0. NaN passes through to Fixed and becomes blank.
std::string Ms(double s) {
  return Fixed(s * 1e3, s < 0.01 ? 3 : 1);
}

// pugixml's time over xmlkit's: above 1 is faster than pugixml.
std::string Ratio(double ours, double theirs) {
  if (std::isnan(ours) || std::isnan(theirs) || ours <= 0) return "";
  return Fixed(theirs / ours, 2) + "×";
}

// A bare pipe would end the table cell, even inside backquotes, and XPath uses it as the union
// operator.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += "\\";
    out += c;
  }
  return out;
}

void WriteMarkdown(std::ostream& out, const std::vector<Row>& rows) {
  out << "| File | Query | Result | xmlkit ms | pugixml ms | libxml2 ms | vs pugixml | vs libxml2 "
         "| xmlkit MB/s | query memory, xmlkit / pugixml / libxml2 (KB) |\n";
  out << "|---|---|---|--:|--:|--:|--:|--:|--:|--:|\n";
  // The file name is printed on the first of its consecutive rows and left blank on the rest. The
  // throughput column is file size in millions of bytes over the median time: 50 MB searched in
  // 0.1 s gives 500.
  std::string last;
  for (const Row& r : rows) {
    out << "| " << (r.file == last ? "" : r.file) << " | `" << Escape(r.query) << "` | " << r.answer
        << (r.agree ? "" : " (libraries differ)") << " | " << Ms(r.seconds[0]) << " | "
        << Ms(r.seconds[1]) << " | " << Ms(r.seconds[2]) << " | "
        << Ratio(r.seconds[0], r.seconds[1]) << " | " << Ratio(r.seconds[0], r.seconds[2]) << " | "
        << Fixed(static_cast<double>(r.bytes) / 1e6 / r.seconds[0], 0) << " | "
        << Fixed(r.peak[0] / 1024, 0) << " / " << Fixed(r.peak[1] / 1024, 0) << " / "
        << Fixed(r.peak[2] / 1024, 0) << " |\n";
    last = r.file;
  }
}

void WriteCsv(std::ostream& out, const std::vector<Row>& rows) {
  out << "file,bytes,query,answer,agree,xmlkit_s,pugixml_s,libxml2_s,xmlkit_peak,pugixml_peak,"
         "libxml2_peak\n";
  for (const Row& r : rows) {
    // Queries can contain commas, as starts-with(@href, ...) does, so the field is quoted and
    // inner double quotes are doubled. Times stay in seconds and peaks in bytes, without the
    // rounding of the Markdown table.
    std::string q = "\"";
    for (char c : r.query) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    q += '"';
    out << r.file << ',' << r.bytes << ',' << q << ",\"" << r.answer << "\","
        << (r.agree ? "yes" : "no") << ',' << r.seconds[0] << ',' << r.seconds[1] << ','
        << r.seconds[2] << ',' << r.peak[0] << ',' << r.peak[1] << ',' << r.peak[2] << '\n';
  }
}

// Exit status is 0 when the libraries agree, 1 when some answer differs, and 2 for a usage error
// or an exception. Reports are written after the last file, so an exception in any file leaves
// none of them.
int Main(int argc, char** argv) {
  int reps = 0;
  std::string csv_path, md_path;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference and advances it, so the loop does not take the option's value for a
    // file name.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--reps") {
      // atoi gives 0 for text that is not a number, and BenchFile then falls back to the count
      // chosen by file size, as it does for a negative value.
      reps = std::atoi(value().c_str());
    } else if (arg == "--csv") {
      csv_path = value();
    } else if (arg == "--markdown") {
      md_path = value();
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "usage: xpathbench [--reps N] [--csv FILE] [--markdown FILE] FILE...\n";
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  std::vector<Row> rows;
  for (const std::string& f : files) {
    std::cerr << "xpathbench: " << f << "\n";
    BenchFile(f, reps, rows);
  }
  WriteMarkdown(std::cout, rows);
  if (!md_path.empty()) {
    std::ofstream md(md_path);
    WriteMarkdown(md, rows);
  }
  if (!csv_path.empty()) {
    std::ofstream csv(csv_path);
    WriteCsv(csv, rows);
  }
  for (const Row& r : rows) {
    if (!r.agree) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace xmlkit

int main(int argc, char** argv) {
  try {
    return xmlkit::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "xpathbench: " << e.what() << "\n";
    return 2;
  }
}

// The W3C XML Conformance Test Suite through the complete reader: every XML
// 1.0 case that needs no external entity, each well-formed one (TYPE valid or
// invalid) accepted and each not-wf one refused. Cases marked NAMESPACE="no",
// and the few below that are well-formed XML 1.0 but not namespace-well-formed,
// are read without namespaces; every other case with them. Each case with an
// expected output (OUTPUT) is also written in the suite's canonical form and
// compared with it byte for byte. A namespace
// collection the suite may hold (eduni/namespaces) is read with them. The
// suite's folder comes from the environment variable XMLKIT_XMLCONF or the
// CMake option of the same name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/pull_transcript.h"
#include "validation/validity.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"

namespace xmlkit {
namespace {

// The cases the complete reader does not yet judge as the suite does, each
// with its reason. The goal is none.
const std::map<std::string, std::string> kExceptions = {};

// The cases with an expected output whose canonical form differs from it,
// each with its reason. The goal is none.
const std::map<std::string, std::string> kCanonicalExceptions = {};

// The cases a validating reader does not yet judge as the suite does, each
// with its reason. The goal is none.
const std::map<std::string, std::string> kValidityExceptions = {};

// Well-formed XML 1.0 cases that are not namespace-well-formed without being
// marked NAMESPACE="no": read without namespaces, each with its reason.
const std::map<std::string, std::string> kWithoutNamespaces = {};

// The XML 1.0 collections: each index file and the folder its URIs are
// relative to (the xml:base of xmlconf.xml).
struct Collection {
  const char* index;
  const char* base;
  bool namespace_cases = false;  // a collection of the Namespaces recommendation's cases
};
constexpr Collection kCollections[] = {
    {"xmltest/xmltest.xml", "xmltest/"},
    {"japanese/japanese.xml", "japanese/"},
    {"sun/sun-valid.xml", "sun/"},
    {"sun/sun-invalid.xml", "sun/"},
    {"sun/sun-not-wf.xml", "sun/"},
    {"sun/sun-error.xml", "sun/"},
    {"oasis/oasis.xml", "oasis/"},
    {"ibm/ibm_oasis_invalid.xml", "ibm/"},
    {"ibm/ibm_oasis_not-wf.xml", "ibm/"},
    {"ibm/ibm_oasis_valid.xml", "ibm/"},
    {"eduni/namespaces/1.0/rmt-ns10.xml", "eduni/namespaces/1.0/", true},
};

std::string SuiteDir() {
  const char* env = std::getenv("XMLKIT_XMLCONF");
  std::string dir = env && *env ? env : XMLKIT_XMLCONF_DIR;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool ReadBytes(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

struct Case {
  std::string id;
  std::string type;
  std::string path;
  bool namespaces;     // read with namespaces
  std::string output;  // the suite's expected output (OUTPUT), "" when it has none
};

// Every TEST element of an index, in document order; the elements of a
// collection's index file are read with the default reader (some indexes are
// a list of TEST elements without one root: they are read inside one).
void CollectCases(const std::string& dir, const Collection& collection, std::vector<Case>& cases,
                  std::map<std::string, int>& out_of_scope, bool external = false) {
  std::string text;
  if (collection.namespace_cases && !ReadBytes(dir + collection.index, text)) {
    std::printf("conformance: %s is not in this copy of the suite\n", collection.index);
    return;
  }
  ASSERT_TRUE(ReadBytes(dir + collection.index, text)) << "cannot read " << collection.index;
  if (text.compare(0, 5, "<?xml") == 0) text.erase(0, text.find("?>") + 2);
  std::unique_ptr<TXMLDocument> doc =
      ReadDocumentMemory("<index>" + text + "</index>", collection.index);
  const TDOMNode* root = doc->DocumentElement();
  for (const TDOMNode* node = root->FirstChild(); node;) {
    if (node->NodeType() == ELEMENT_NODE && node->NodeName() == "TEST") {
      const auto* test = static_cast<const TDOMElement*>(node);
      auto attribute = [test](const char* name, const char* missing) {
        const TDOMNode* attr = test->Attributes()->GetNamedItem(name);
        return attr ? attr->NodeValue().str() : std::string(missing);
      };
      const std::string entities = attribute("ENTITIES", "none");
      const std::string recommendation = attribute("RECOMMENDATION", "XML1.0");
      const std::string edition = attribute("EDITION", "5");
      const std::string type = attribute("TYPE", "");
      const std::string id = attribute("ID", "");
      const bool namespaces =
          attribute("NAMESPACE", "yes") != "no" && kWithoutNamespaces.count(id) == 0;
      if (collection.namespace_cases && recommendation != "NS1.0") {
        ++out_of_scope["not Namespaces 1.0"];
      } else if (!collection.namespace_cases && (recommendation.compare(0, 6, "XML1.0") != 0 ||
                                                 attribute("VERSION", "1.0") != "1.0")) {
        ++out_of_scope["not XML 1.0"];
      } else if (entities != "none" && !external) {
        ++out_of_scope["needs external entities"];
      } else if (edition.find('5') == std::string::npos) {
        // Names follow the fifth edition, under which these are well-formed.
        ++out_of_scope["editions 1 to 4 only"];
      } else if (type == "error") {
        ++out_of_scope["TYPE error (reporting it is optional)"];
      } else {
        const std::string output = attribute("OUTPUT", "");
        cases.push_back({id, type, dir + collection.base + attribute("URI", ""), namespaces,
                         output.empty() ? output : dir + collection.base + output});
      }
    }
    if (node->FirstChild()) {
      node = node->FirstChild();
      continue;
    }
    while (node != root && !node->NextSibling()) node = node->ParentNode();
    node = node == root ? nullptr : node->NextSibling();
  }
}

TEST(Conformance, XML10CasesWithoutExternalEntities) {
  const std::string dir = SuiteDir();
  std::string probe;
  if (dir.empty() || !ReadBytes(dir + "xmlconf.xml", probe))
    GTEST_SKIP() << "no W3C XML conformance suite (set XMLKIT_XMLCONF to its folder)";

  std::vector<Case> cases;
  std::map<std::string, int> out_of_scope;
  for (const Collection& collection : kCollections) {
    CollectCases(dir, collection, cases, out_of_scope);
    if (HasFatalFailure()) return;
  }

  TReaderSettings with_namespaces = TReaderSettings::Complete();
  TReaderSettings without_namespaces = with_namespaces;
  without_namespaces.namespaces = false;
  int accepted = 0, wellformed = 0, rejected = 0, malformed = 0, read_without = 0;
  std::vector<std::string> wrong;
  std::map<std::string, bool> excepted_and_right;
  for (const Case& c : cases) {
    const bool should_accept = c.type == "valid" || c.type == "invalid";
    std::string bytes;
    std::string outcome;
    bool ok = false;
    if (!ReadBytes(c.path, bytes)) {
      outcome = "cannot read " + c.path;
    } else {
      try {
        ok = ReadDocumentMemory(bytes, c.path,
                                c.namespaces ? with_namespaces : without_namespaces) != nullptr;
        if (!ok) outcome = "no document";
      } catch (const EXMLReadError& e) {
        outcome = e.Message();
      } catch (const std::exception& e) {
        outcome = std::string("unexpected exception: ") + e.what();
        ok = !should_accept;  // never right
      }
    }
    const bool right = ok == should_accept;
    (should_accept ? wellformed : malformed) += 1;
    if (!c.namespaces) ++read_without;
    if (right) (should_accept ? accepted : rejected) += 1;
    auto exception = kExceptions.find(c.id);
    if (exception != kExceptions.end()) {
      if (right) excepted_and_right[c.id] = true;
      continue;
    }
    if (!right) {
      wrong.push_back(c.id + " (" + c.type +
                      "): " + (should_accept ? "refused: " + outcome : std::string("accepted")));
    }
  }
  std::printf("conformance: %d of %d well-formed cases accepted, %d of %d not-wf cases refused\n",
              accepted, wellformed, rejected, malformed);
  std::printf("conformance: %d cases read without namespaces\n", read_without);
  for (const auto& [id, reason] : kWithoutNamespaces)
    std::printf("conformance: without namespaces %s: %s\n", id.c_str(), reason.c_str());
  for (const auto& [reason, count] : out_of_scope)
    std::printf("conformance: %d cases out of scope: %s\n", count, reason.c_str());
  for (const auto& exception : kExceptions)
    std::printf("conformance: exception %s: %s\n", exception.first.c_str(),
                exception.second.c_str());

  std::string listing;
  for (const std::string& line : wrong) listing += "  " + line + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases judged wrongly:\n" << listing;
  for (const auto& entry : excepted_and_right)
    ADD_FAILURE() << entry.first << " is listed as an exception but is judged right";
}

// The pull reader on every case: the same events, node positions, verdict,
// message, line, column, offset and open-element note as the tree reader,
// in chunks of one byte and of 61 (with text pieces of 5 and 61 bytes).
TEST(Conformance, ThePullReaderAgreesWithTheTreeReader) {
  const std::string dir = SuiteDir();
  std::string probe;
  if (dir.empty() || !ReadBytes(dir + "xmlconf.xml", probe))
    GTEST_SKIP() << "no W3C XML conformance suite (set XMLKIT_XMLCONF to its folder)";
  std::vector<Case> cases;
  std::map<std::string, int> out_of_scope;
  for (const Collection& collection : kCollections) {
    CollectCases(dir, collection, cases, out_of_scope);
    if (HasFatalFailure()) return;
  }
  TReaderSettings with_namespaces = TReaderSettings::Complete();
  TReaderSettings without_namespaces = with_namespaces;
  without_namespaces.namespaces = false;
  int compared = 0;
  std::vector<std::string> wrong;
  for (const Case& c : cases) {
    std::string bytes;
    if (!ReadBytes(c.path, bytes)) continue;
    const TReaderSettings& settings = c.namespaces ? with_namespaces : without_namespaces;
    const std::string tree = xmlkit_fuzz::TreeOutcome(bytes, settings, true);
    for (std::size_t chunk : {1, 61}) {
      ++compared;
      if (xmlkit_fuzz::PullOutcome(bytes, settings, true, chunk, chunk == 1 ? 5 : 61) != tree) {
        wrong.push_back(c.id + " (chunk " + std::to_string(chunk) + ")");
        break;
      }
    }
  }
  // And every XML 1.0 case with its external entities loaded.
  std::vector<Case> external_cases;
  for (const Collection& collection : kCollections) {
    if (collection.namespace_cases) continue;
    CollectCases(dir, collection, external_cases, out_of_scope, true);
    if (HasFatalFailure()) return;
  }
  for (const Case& c : external_cases) {
    std::string bytes;
    if (!ReadBytes(c.path, bytes)) continue;
    TReaderSettings settings = c.namespaces ? with_namespaces : without_namespaces;
    settings.load_external_entities = true;
    settings.base_uri = c.path;
    const std::string tree = xmlkit_fuzz::TreeOutcome(bytes, settings, true);
    for (std::size_t chunk : {1, 61}) {
      ++compared;
      if (xmlkit_fuzz::PullOutcome(bytes, settings, true, chunk, chunk == 1 ? 5 : 61) != tree) {
        wrong.push_back(c.id + " (external entities, chunk " + std::to_string(chunk) + ")");
        break;
      }
    }
  }
  std::printf("conformance: the pull reader agrees on %d of %d readings\n",
              compared - static_cast<int>(wrong.size()), compared);
  std::string listing;
  for (const std::string& line : wrong) listing += "  " + line + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases read otherwise:\n" << listing;
}

// What the complete reader made of each case that has an expected output,
// written in the suite's canonical form (TCanonicalAlgorithm::kW3CTestCanonical)
// and compared byte for byte with that output.
TEST(Conformance, CanonicalFormOfTheCasesWithAnOutput) {
  const std::string dir = SuiteDir();
  std::string probe;
  if (dir.empty() || !ReadBytes(dir + "xmlconf.xml", probe))
    GTEST_SKIP() << "no W3C XML conformance suite (set XMLKIT_XMLCONF to its folder)";

  std::vector<Case> cases;
  std::map<std::string, int> out_of_scope;
  for (const Collection& collection : kCollections) {
    CollectCases(dir, collection, cases, out_of_scope);
    if (HasFatalFailure()) return;
  }
  TReaderSettings with_namespaces = TReaderSettings::Complete();
  TReaderSettings without_namespaces = with_namespaces;
  without_namespaces.namespaces = false;
  TCanonicalSettings canonical;
  canonical.algorithm = TCanonicalAlgorithm::kW3CTestCanonical;

  int total = 0, equal = 0;
  std::map<std::string, int> excepted_by_reason;
  std::vector<std::string> wrong;
  for (const Case& c : cases) {
    if (c.output.empty()) continue;
    ++total;
    std::string input, expected, made;
    if (!ReadBytes(c.path, input) || !ReadBytes(c.output, expected)) {
      wrong.push_back(c.id + ": cannot read " + c.path + " or " + c.output);
      continue;
    }
    try {
      std::unique_ptr<TXMLDocument> doc =
          ReadDocumentMemory(input, c.path, c.namespaces ? with_namespaces : without_namespaces);
      made = doc ? WriteCanonicalToString(*doc, canonical) : "(no document)";
    } catch (const std::exception& e) {
      made = std::string("(") + e.what() + ")";
    }
    const bool same = made == expected;
    if (same) ++equal;
    auto exception = kCanonicalExceptions.find(c.id);
    if (exception != kCanonicalExceptions.end()) {
      if (same)
        ADD_FAILURE() << c.id << " is listed as a canonical exception but is equal";
      else
        ++excepted_by_reason[exception->second];
      continue;
    }
    if (!same) wrong.push_back(c.id + ":\n    made     " + made + "\n    expected " + expected);
  }
  std::printf("conformance: %d of %d cases with an output equal in canonical form\n", equal, total);
  for (const auto& [reason, count] : excepted_by_reason)
    std::printf("conformance: %d canonical exceptions: %s\n", count, reason.c_str());
  std::string listing;
  for (const std::string& line : wrong) listing += "  " + line + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases differ from their output:\n" << listing;
}

// Every XML 1.0 fifth-edition case, external entities included, judged as a
// validating processor must judge it: a valid document accepted, an invalid
// one refused with a validity error, one that is not well-formed refused
// with another error.
TEST(Conformance, XML10CasesAsAValidatingProcessor) {
  const std::string dir = SuiteDir();
  std::string probe;
  if (dir.empty() || !ReadBytes(dir + "xmlconf.xml", probe))
    GTEST_SKIP() << "no W3C XML conformance suite (set XMLKIT_XMLCONF to its folder)";
  std::vector<Case> cases;
  std::map<std::string, int> out_of_scope;
  for (const Collection& collection : kCollections) {
    if (collection.namespace_cases) continue;  // not a validity suite
    CollectCases(dir, collection, cases, out_of_scope, true);
    if (HasFatalFailure()) return;
  }
  std::map<std::string, std::pair<int, int>> by_type;  // right, all
  std::vector<std::string> wrong;
  for (const Case& c : cases) {
    TReaderSettings settings = TReaderSettings::Complete();
    settings.namespaces = c.namespaces;
    settings.validate = true;
    settings.base_uri = c.path;
    std::string bytes, outcome = "accepted";
    bool validity = false, refused = false;
    if (!ReadBytes(c.path, bytes)) {
      outcome = "cannot read " + c.path;
      refused = true;
    } else {
      try {
        if (!ReadDocumentMemory(bytes, c.path, settings)) {
          refused = true;
          outcome = "no document";
        }
      } catch (const EXMLValidityError& e) {
        refused = validity = true;
        outcome = "not valid: " + e.Message();
      } catch (const EXMLReadError& e) {
        refused = true;
        outcome = "not well-formed: " + e.Message();
      } catch (const std::exception& e) {
        refused = true;
        outcome = std::string("unexpected exception: ") + e.what();
      }
    }
    const bool right = c.type == "valid"     ? !refused
                       : c.type == "invalid" ? validity
                                             : refused && !validity;
    auto& [right_count, all] = by_type[c.type];
    ++all;
    if (right) ++right_count;
    auto exception = kValidityExceptions.find(c.id);
    if (exception != kValidityExceptions.end()) {
      if (right) ADD_FAILURE() << c.id << " is listed as a validity exception but is judged right";
      continue;
    }
    if (!right) wrong.push_back(c.id + " (" + c.type + "): " + outcome);
  }
  for (const auto& [type, counts] : by_type)
    std::printf("conformance, validating: %d of %d %s cases judged right\n", counts.first,
                counts.second, type.c_str());
  for (const auto& [id, reason] : kValidityExceptions)
    std::printf("conformance, validating: exception %s: %s\n", id.c_str(), reason.c_str());
  std::string listing;
  for (const std::string& line : wrong) listing += "  " + line + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases judged wrongly:\n" << listing;
}

}  // namespace
}  // namespace xmlkit

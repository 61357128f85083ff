// The canonical writer against libxml2's canonicaliser (xmlC14NDocDumpMemory,
// through its public C API), byte for byte, over every document of the W3C
// XML conformance suite that has no document type (so that neither entity
// expansion nor attribute defaults matter) and that both read: Canonical XML
// 1.0 with and without comments, and exclusive canonicalisation. A document
// that both refuse to canonicalise (a relative namespace URI) agrees too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"

#if XMLKIT_HAVE_LIBXML2
#include <libxml/c14n.h>
#include <libxml/parser.h>
#endif

namespace xmlkit {
namespace {

#if XMLKIT_HAVE_LIBXML2

// The documents whose canonical forms differ, by path below the suite's
// folder, each with its reason. The goal is none.
const std::map<std::string, std::string> kDifferences = {};

std::string SuiteDir() {
  const char* env = std::getenv("XMLKIT_XMLCONF");
  std::string dir = env && *env ? env : XMLKIT_XMLCONF_DIR;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

struct Mode {
  const char* name;
  TCanonicalAlgorithm algorithm;
  int libxml2_mode;
  bool with_comments;
};
const Mode kModes[] = {
    {"c14n", TCanonicalAlgorithm::kC14N10, XML_C14N_1_0, false},
    {"c14n-with-comments", TCanonicalAlgorithm::kC14N10, XML_C14N_1_0, true},
    {"exclusive", TCanonicalAlgorithm::kExclusiveC14N10, XML_C14N_EXCLUSIVE_1_0, false},
};

// libxml2's canonical form, or "!" when it refuses.
std::string Libxml2Canonical(xmlDocPtr doc, const Mode& mode) {
  xmlChar* out = nullptr;
  const int size = xmlC14NDocDumpMemory(doc, nullptr, mode.libxml2_mode, nullptr,
                                        mode.with_comments ? 1 : 0, &out);
  std::string text = size < 0 ? "!" : std::string(reinterpret_cast<const char*>(out), size);
  if (out) xmlFree(out);
  return text;
}

// Compares the three forms of one text; false when either side cannot read it.
bool Compare(const std::string& bytes, const std::string& name, int& compared, int& equal,
             int& both_refused, std::vector<std::string>& wrong) {
  std::unique_ptr<TXMLDocument> ours;
  try {
    ours = ReadDocumentMemory(bytes, name, TReaderSettings::Complete());
  } catch (const EXMLReadError&) {
    return false;  // not well-formed, or not namespace-well-formed
  }
  if (!ours || ours->DocType()) return false;  // (a byte search misses UTF-16)
  xmlDocPtr theirs =
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), name.c_str(), nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (theirs == nullptr) return false;
  for (const Mode& mode : kModes) {
    ++compared;
    std::string made;
    try {
      TCanonicalSettings settings;
      settings.algorithm = mode.algorithm;
      settings.with_comments = mode.with_comments;
      made = WriteCanonicalToString(*ours, settings);
    } catch (const EXMLWriteError&) {
      made = "!";
    }
    const std::string expected = Libxml2Canonical(theirs, mode);
    if (made == expected) {
      ++equal;
      if (made == "!") ++both_refused;
    } else {
      wrong.push_back(name + " (" + mode.name + "):\n    ours    " + made + "\n    libxml2 " +
                      expected);
    }
  }
  xmlFreeDoc(theirs);
  return true;
}

// Namespace cases of our own, where the two recommendations' rules meet.
TEST(CanonicalAgainstLibxml2, NamespaceCases) {
  const char* const kTexts[] = {
      "<a xmlns=\"u:x\"><b xmlns=\"\"><c xmlns=\"\"/></b><d xmlns=\"u:x\"/></a>",
      "<a xmlns=\"\"><b/></a>",
      "<a xmlns:p=\"u:p\"><p:b xmlns:p=\"u:p\"><c xmlns:p=\"u:q\"/></p:b></a>",
      "<a xmlns:z=\"u:a\" xmlns:b=\"u:b\" b:x=\"1\" z:y=\"2\" c=\"3\" z:a=\"4\"/>",
      "<a xmlns:p=\"u:p\" xmlns:q=\"u:q\" xmlns:r=\"u:r\"><p:b q:x=\"1\"><p:c/></p:b><d/></a>",
      "<x><a xmlns=\"u:d\"><b xmlns=\"\"/><c/></a><e/></x>",
      "<p:a xmlns:p=\"u:p\" xmlns=\"u:d\" x=\"1\"><b/><p:c xmlns:p=\"u:q\"/></p:a>",
      "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"en\"><b "
      "xml:space=\"preserve\"/></a>",
      "<a xmlns=\"foo\"/>",
      "<a xmlns:p=\"../p\"><b/></a>",
      "<a xmlns:p=\"u:p\"><b xmlns:p=\"rel\"/></a>",
      "<!--a--><?b c?><x>&#13;&#9;<![CDATA[<&>]]><!--d--></x><?e?><!--f-->",
  };
  int compared = 0, equal = 0, both_refused = 0;
  std::vector<std::string> wrong;
  for (const char* text : kTexts) {
    EXPECT_TRUE(Compare(text, text, compared, equal, both_refused, wrong)) << text;
  }
  std::string listing;
  for (const std::string& line : wrong) listing += "  " + line + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " forms differ:\n" << listing;
}

TEST(CanonicalAgainstLibxml2, SuiteDocumentsWithoutDocumentType) {
  const std::string dir = SuiteDir();
  if (dir.empty() || !std::filesystem::exists(dir + "xmlconf.xml"))
    GTEST_SKIP() << "no W3C XML conformance suite (set XMLKIT_XMLCONF to its folder)";
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".xml")
      paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());

  int compared = 0, equal = 0, both_refused = 0, excepted = 0;
  std::vector<std::string> wrong;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find("<!DOCTYPE") != std::string::npos) continue;
    const std::string relative = path.substr(dir.size());
    std::vector<std::string> differences;
    Compare(bytes, relative, compared, equal, both_refused, differences);
    if (!differences.empty() && kDifferences.count(relative)) {
      excepted += static_cast<int>(differences.size());
      continue;
    }
    wrong.insert(wrong.end(), differences.begin(), differences.end());
  }
  std::printf("canonical: %d of %d forms equal to libxml2's (%d refused by both), %d excepted\n",
              equal, compared, both_refused, excepted);
  EXPECT_GT(compared, 0);
  std::string listing;
  for (const std::string& line : wrong) listing += "  " + line + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " forms differ:\n" << listing;
}

#else

TEST(CanonicalAgainstLibxml2, SuiteDocumentsWithoutDocumentType) {
  GTEST_SKIP() << "libxml2 was not found when the tests were configured (libxml2-dev)";
}

#endif

}  // namespace
}  // namespace xmlkit

// Fuzz target for the reader: any bytes, read from memory. The only outcomes
// allowed are a document or an EXMLReadError whose message, line, column and
// offset agree with the text; any other exception ends the run (libFuzzer
// reports it), as do crashes, sanitizer reports and leaks. The same bytes read
// through a stream must give the same result.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/tree_canon.h"
#include "xmlread/xmlread.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "read_fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The outcome of a read as one string: the tree's canonical form or the error.
std::string Outcome(const std::unique_ptr<TXMLDocument>& doc) {
  return doc ? xmlkit_fuzz::Canonical(*doc) : std::string("(no document)");
}

void CheckError(const EXMLReadError& e, std::string_view text) {
  const std::string wrong = xmlkit_fuzz::ReadErrorMismatch(e, text, "fuzz.xml");
  if (!wrong.empty()) Fail("error is not exact: " + wrong);
  // A name error at the end of the text shows the terminating NUL itself, which
  // what() as a C string cannot carry.
  if (e.Message().substr(0, e.Message().find('\0')) != e.what())
    Fail("error message and what() disagree: " + e.Message());
  if (e.SourceName() != "fuzz.xml" || e.Text().empty()) Fail("error parts are wrong");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string outcome;
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "fuzz.xml");
    if (!doc && size != 0) Fail("no document for a text that is not empty");
    outcome = Outcome(doc);
  } catch (const EXMLReadError& e) {
    CheckError(e, text);
    outcome = e.Message();
  }
  std::istringstream stream{std::string(text)};
  std::string again;
  try {
    again = Outcome(ReadDocumentStream(stream, "fuzz.xml"));
  } catch (const EXMLReadError& e) {
    again = e.Message();
  }
  if (again != outcome)
    Fail("memory and stream disagree: " + xmlkit_fuzz::FirstDifference(outcome, again));
  return 0;
}

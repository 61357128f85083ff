// Fuzz target for the round trip: when the bytes read as a document, writing
// that document and reading the output again must give the same tree (in the
// canonical form of tree_canon.h, which leaves out only the reader's
// deliberate losses). The writer must write every tree the reader builds, and
// its string and stream outputs must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/tree_canon.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what, std::string_view input, const std::string& output) {
  std::string shown_in, shown_out;
  xmlkit_fuzz::AppendShown(shown_in, std::string(input));
  xmlkit_fuzz::AppendShown(shown_out, output);
  std::fprintf(stderr, "roundtrip_fuzz: %s\n  input:   \"%s\"\n  written: \"%s\"\n", what.c_str(),
               shown_in.c_str(), shown_out.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TXMLDocument> doc;
  try {
    doc = ReadDocumentMemory(input, "fuzz.xml");
  } catch (const EXMLReadError&) {
    return 0;
  }
  if (!doc) return 0;
  std::string written;
  try {
    written = WriteDocumentToString(*doc);
  } catch (const std::exception& e) {
    Fail(std::string("the writer refused a tree the reader built: ") + e.what(), input, "");
  }
  std::ostringstream stream;
  WriteDocument(*doc, stream);
  if (stream.str() != written) Fail("string and stream output differ", input, written);

  std::unique_ptr<TXMLDocument> again;
  try {
    again = ReadDocumentMemory(written, "written.xml");
  } catch (const EXMLReadError& e) {
    Fail(std::string("the written text does not read back: ") + e.what(), input, written);
  }
  if (!again) Fail("the written text is empty", input, written);
  const std::string before = xmlkit_fuzz::Canonical(*doc);
  const std::string after = xmlkit_fuzz::Canonical(*again);
  if (before != after)
    Fail("the tree changed: " + xmlkit_fuzz::FirstDifference(before, after), input, written);
  return 0;
}

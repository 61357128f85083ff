// Fuzz target for the canonical writer: every document the complete reader
// builds is written in each canonical form, to a string and to a stream,
// which must agree. A form of Canonical XML 1.0 or of exclusive
// canonicalisation must read back as a document whose form is the same bytes
// (a canonical form is its own canonical form). The only refusal allowed is
// EXMLWriteError for what has no canonical form (a relative namespace URI).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/tree_canon.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what, std::string_view input, const std::string& output) {
  std::string shown_in, shown_out;
  xmlkit_fuzz::AppendShown(shown_in, std::string(input));
  xmlkit_fuzz::AppendShown(shown_out, output);
  std::fprintf(stderr, "canonical_fuzz: %s\n  input:   \"%s\"\n  written: \"%s\"\n", what.c_str(),
               shown_in.c_str(), shown_out.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TXMLDocument> doc;
  try {
    doc = ReadDocumentMemory(input, "fuzz.xml", TReaderSettings::Complete());
  } catch (const EXMLReadError&) {
    return 0;
  }
  if (!doc || !doc->DocumentElement()) return 0;
  struct Form {
    TCanonicalAlgorithm algorithm;
    bool with_comments;
  };
  const Form forms[] = {
      {TCanonicalAlgorithm::kC14N10, false},
      {TCanonicalAlgorithm::kC14N10, true},
      {TCanonicalAlgorithm::kExclusiveC14N10, false},
      {TCanonicalAlgorithm::kExclusiveC14N10, true},
      {TCanonicalAlgorithm::kW3CTestCanonical, false},
  };
  for (const Form& form : forms) {
    TCanonicalSettings settings;
    settings.algorithm = form.algorithm;
    settings.with_comments = form.with_comments;
    std::string made;
    try {
      made = WriteCanonicalToString(*doc, settings);
    } catch (const EXMLWriteError&) {
      continue;
    }
    std::ostringstream out;
    WriteCanonical(*doc, out, settings);
    if (out.str() != made) Fail("the stream and the string differ", input, made);
    // The element as apex writes at least its own subtree without a fault.
    (void)WriteCanonicalToString(*doc->DocumentElement(), settings);
    if (form.algorithm == TCanonicalAlgorithm::kW3CTestCanonical) continue;
    std::unique_ptr<TXMLDocument> again;
    try {
      again = ReadDocumentMemory(made, "again.xml", TReaderSettings::Complete());
    } catch (const EXMLReadError& e) {
      Fail("the canonical form does not read: " + e.Message(), input, made);
    }
    if (!again) Fail("the canonical form reads as nothing", input, made);
    const std::string twice = WriteCanonicalToString(*again, settings);
    if (twice != made)
      Fail("the canonical form of the canonical form differs", input,
           made + "\n  again:   " + twice);
  }
  return 0;
}

// Fuzz target for the round trip: when the bytes read as a document, writing
// that document and reading the output again must give the same tree (in the
// canonical form of tree_canon.h, which leaves out only the reader's
// deliberate losses). The writer must write every tree the reader builds, and
// its string and stream outputs must agree. The same holds for the complete
// profile, whose trees may differ only in the whitespace of the element-only
// content the writer lays out anew, and whose output written again is the
// same bytes. The layout settings (indentation, one line, CRLF) are picked
// from the input, so each is tried in both profiles.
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

// The layout settings for this input over a profile.
TWriterSettings WithLayout(TWriterSettings settings, std::string_view input) {
  unsigned pick = static_cast<unsigned>(input.size());
  for (std::size_t i = 0; i < input.size() && i < 8; ++i)
    pick = pick * 31 + static_cast<unsigned char>(input[i]);
  switch (pick % 5) {
    case 1:
      settings.indent = "\t";
      settings.line_end = TWriterSettings::TLineEnd::CRLF;
      break;
    case 2:
      settings.one_line = true;
      break;
    case 3:
      settings.indent = "";
      break;
    case 4:
      settings.indent = "   ";
      settings.line_end = TWriterSettings::TLineEnd::CRLF;
      break;
    default:
      break;
  }
  return settings;
}

void CompleteRoundTrip(std::string_view input) {
  const TReaderSettings reading = TReaderSettings::Complete();
  std::unique_ptr<TXMLDocument> doc;
  try {
    doc = ReadDocumentMemory(input, "fuzz.xml", reading);
  } catch (const EXMLReadError&) {
    return;
  }
  if (!doc) return;
  const TWriterSettings writing = WithLayout(TWriterSettings::Complete(), input);
  std::string written;
  try {
    written = WriteDocumentToString(*doc, writing);
  } catch (const std::exception& e) {
    Fail(std::string("complete: the writer refused a tree the reader built: ") + e.what(), input,
         "");
  }
  std::ostringstream stream;
  WriteDocument(*doc, stream, writing);
  if (stream.str() != written) Fail("complete: string and stream output differ", input, written);

  std::unique_ptr<TXMLDocument> again;
  try {
    again = ReadDocumentMemory(written, "written.xml", reading);
  } catch (const EXMLReadError& e) {
    Fail(std::string("complete: the written text does not read back: ") + e.what(), input, written);
  }
  if (!again) Fail("complete: the written text is empty", input, written);
  const std::string before = xmlkit_fuzz::CompleteCanonical(*doc);
  const std::string after = xmlkit_fuzz::CompleteCanonical(*again);
  if (before != after)
    Fail("complete: the tree changed: " + xmlkit_fuzz::FirstDifference(before, after), input,
         written);
  if (WriteDocumentToString(*again, writing) != written)
    Fail("complete: written again, the bytes changed", input, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CompleteRoundTrip(input);
  std::unique_ptr<TXMLDocument> doc;
  try {
    doc = ReadDocumentMemory(input, "fuzz.xml");
  } catch (const EXMLReadError&) {
    return 0;
  }
  if (!doc) return 0;
  const TWriterSettings writing = WithLayout(TWriterSettings{}, input);
  std::string written;
  try {
    written = WriteDocumentToString(*doc, writing);
  } catch (const std::exception& e) {
    Fail(std::string("the writer refused a tree the reader built: ") + e.what(), input, "");
  }
  std::ostringstream stream;
  WriteDocument(*doc, stream, writing);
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

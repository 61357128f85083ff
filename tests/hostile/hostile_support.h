// Helpers of the hostile-input and file-system fault tests: a temporary folder
// of the test's own, and checks that a read gave either a document or an exact
// error, and that a tree survives being written and read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "cli/run_program.h"
#include "fuzz/tree_canon.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit_hostile {

using namespace xmlkit;

// Temporary folders and whole-file reads and writes, shared with the tool's tests.
using xmlkit::testing::ReadBytes;
using xmlkit::testing::TempDir;
using xmlkit::testing::WriteBytes;

// Checks that e is exact for text: its offset lies within the text (which ends
// at its first NUL), and its line, column and message follow from that offset.
inline ::testing::AssertionResult ExactError(const EXMLReadError& e, std::string_view text,
                                             const std::string& source) {
  const std::string wrong = xmlkit_fuzz::ReadErrorMismatch(e, text, source);
  if (!wrong.empty()) return ::testing::AssertionFailure() << wrong;
  return ::testing::AssertionSuccess();
}

// The outcome of reading text: "error: MESSAGE" or the document's canonical form.
inline std::string Outcome(std::string_view text, const std::string& source = "hostile.xml") {
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, source);
    return doc ? xmlkit_fuzz::Canonical(*doc) : std::string("(no document)");
  } catch (const EXMLReadError& e) {
    return "error: " + e.Message();
  }
}

// The message of the error reading text raises, or "" when it reads.
inline std::string ErrorOf(std::string_view text, const std::string& source = "hostile.xml") {
  try {
    ReadDocumentMemory(text, source);
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "";
}

// Writes doc, reads the output back and compares the trees.
inline ::testing::AssertionResult SurvivesRoundTrip(const TXMLDocument& doc) {
  std::string written;
  try {
    written = WriteDocumentToString(doc);
  } catch (const Exception& e) {
    return ::testing::AssertionFailure()
           << "the writer refused: " << e.ClassName() << ": " << e.Message();
  }
  std::unique_ptr<TXMLDocument> again;
  try {
    again = ReadDocumentMemory(written, "written.xml");
  } catch (const EXMLReadError& e) {
    return ::testing::AssertionFailure() << "the output does not read back: " << e.Message();
  }
  if (!again) return ::testing::AssertionFailure() << "the output is empty";
  const std::string before = xmlkit_fuzz::Canonical(doc);
  const std::string after = xmlkit_fuzz::Canonical(*again);
  if (before != after)
    return ::testing::AssertionFailure() << xmlkit_fuzz::FirstDifference(before, after);
  return ::testing::AssertionSuccess();
}

inline std::string Repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

}  // namespace xmlkit_hostile

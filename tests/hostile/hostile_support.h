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

#include "fuzz/tree_canon.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit_hostile {

using namespace xmlkit;

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "xmlkit-hostile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks that e is exact for text: its offset lies within the text (which ends
// at its first NUL), and its line, column and message follow from that offset.
inline ::testing::AssertionResult ExactError(const EXMLReadError& e, std::string_view text,
                                             const std::string& source) {
  const std::size_t length = std::min(text.size(), text.find('\0'));
  if (e.Offset() > length)
    return ::testing::AssertionFailure() << "offset " << e.Offset() << " past the end " << length;
  int line = 1, column = 1;
  for (std::size_t i = 0; i < e.Offset(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  const std::string want = "In " + source + " (line " + std::to_string(line) + " pos " +
                           std::to_string(column) + "): " + e.Text();
  if (e.Line() != line || e.Column() != column || e.Message() != want || e.Text().empty())
    return ::testing::AssertionFailure()
           << "message \"" << e.Message() << "\", want \"" << want << "\"";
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

// Pieces of the xmlkit tool, kept apart from its argument handling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dom/dom.h"

namespace xmlkit::cli {

// The two lines that show a person where an error is: the source line holding
// byte offset of text (at most kExcerptWidth bytes of it, a window around the
// offset when the line is longer), then a caret line with "^" under that byte.
// Each line ends with a line feed.
constexpr std::size_t kExcerptWidth = 120;
std::string SourceExcerpt(std::string_view text, std::size_t offset);
// The same for a text in UTF-16 (offset counts its bytes), shown in UTF-8.
std::string UTF16Excerpt(std::string_view text, std::size_t offset);
// Whether a text begins as UTF-16 does (a byte order mark, or "<?" in UTF-16).
bool LooksLikeUTF16(std::string_view text);

// Appends data between double quotes, with \\ \" \n \r \t and \xHH escapes for
// the other control bytes; bytes from 0x80 up are copied as they are.
void AppendQuoted(std::string& out, std::string_view data);

// Sink of the tree listing; Flush is called whenever a good amount is pending.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Flush(std::string& pending) = 0;
};

// Writes the tree of the document, one node a line, indented by two spaces per
// depth; with positions, each node the reader placed ends in " @LINE:COLUMN".
// Walks without recursion along the tree's depth.
void WriteTree(const TDOMDocument& document, LineSink& sink, bool positions = false);

// Every node of the document: itself, its descendants, attributes with their
// value nodes and the document type's entities.
std::size_t CountNodes(const TDOMDocument& document);

}  // namespace xmlkit::cli

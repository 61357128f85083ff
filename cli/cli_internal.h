// Pieces of the xmlkit tool, kept apart from its argument handling.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dom/dom.h"
#include "xmlread/pullreader.h"
#include "xpath/xpath.h"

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
// The same escapes without the quotes around.
void AppendEscaped(std::string& out, std::string_view data);

// Sink of the tree listing; Flush is called whenever a good amount is pending.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Flush(std::string& pending) = 0;
};

// Writes the tree of the document, one node a line, indented by two spaces per
// depth; with positions, each node the reader placed ends in " @LINE:COLUMN".
// Walks without recursion along the tree's depth.
// With defaults, the attributes the document type supplied are marked
// (the reader that supplies them says Specified() of the others).
void WriteTree(const TDOMDocument& document, LineSink& sink, bool positions = false,
               bool defaults = false);

// Every node of the document: itself, its descendants, attributes with their
// value nodes and the document type's entities.
std::size_t CountNodes(const TDOMDocument& document);

// What `xmlkit query` is asked: the expression, the output form, and the
// prefixes and string variables the expression may use.
struct QueryOptions {
  std::string expression;
  bool text = false;   // string values instead of the nodes
  bool count = false;  // only the number of nodes
  std::string each;    // --each PATH: the records EXPR is evaluated on, "" for none
  std::vector<std::pair<std::string, std::string>> namespaces;
  std::vector<std::pair<std::string, std::string>> variables;
};

// Called with each document read: the document, the bytes it was read from
// (its positions are offsets into them) and the name messages give it.
using DocumentVisitor = std::function<void(const TDOMDocument& document, std::string_view text,
                                           const std::string& name)>;
// Reads the file and, when that works, calls visit; otherwise reports the
// failure on stderr as `check` does and returns false.
using DocumentReader = std::function<bool(const std::string& file, const DocumentVisitor& visit)>;

// Runs a query over the files, writing the result to out and messages to
// err. Returns the exit status: 0 when something was selected (or a value
// printed), 1 when nothing was, 2 for a bad expression or a file not read.
int RunQuery(const QueryOptions& options, const std::vector<std::string>& files,
             const DocumentReader& read, std::ostream& out, std::ostream& err);

// A node as query shows it: markup for elements, comments and instructions,
// name="value" for attributes and namespace nodes, a text node's escaped text.
std::string ShownNode(const TXPathNode& node);

// query --each: whether PATH is one it takes (child and descendant steps
// with name tests and attribute predicates, its prefixes bound by --ns);
// else error is the usage error's message.
bool CheckEachPath(const std::string& path, const QueryOptions& options, bool namespaces,
                   std::string& error);
// Reads the file through a pull reader it makes and gives to run, and
// reports a failure on stderr as check does; false when the file was not
// read to its end.
using EachReader = std::function<bool(const std::string& file,
                                      const std::function<bool(TXMLPullReader& reader)>& run)>;
// Runs query --each PATH (options.each) over the files: each element PATH
// selects read with ReadSubtree, the expression evaluated with it as the
// context node and printed as RunQuery prints it. The exit status is
// RunQuery's.
int RunEach(const QueryOptions& options, const std::vector<std::string>& files,
            const TReaderSettings& settings, const EachReader& open, std::ostream& out,
            std::ostream& err);

}  // namespace xmlkit::cli

// Pieces of the xmlkit tool, kept apart from its argument handling.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dom/dom.h"
#include "xmlread/resolver.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"
#include "xmlwriter/xmlwriter.h"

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
  std::vector<std::pair<std::string, std::string>> namespaces;
  std::vector<std::pair<std::string, std::string>> variables;
  bool value = false;  // --value: bare string values, without FILE:LINE:COLUMN
  bool null = false;   // -0: each result ends in a NUL byte, values unescaped
  int file_names = 0;  // -H: 1, always; -h: -1, never; 0: nodes always, values for several files
  bool list = false;   // -l: only the names of the files that match
  bool quiet = false;  // -q: nothing; the exit status tells
  // --fields: the field expressions, separated by commas outside brackets,
  // parentheses and quotes; the expression gives the rows' context nodes.
  std::string fields;
  bool has_fields = false;
  bool csv = false;   // --csv: the rows as RFC 4180 has them
  bool json = false;  // --json: the rows as a JSON array of arrays of strings
};

// Takes a switch of `xmlkit query` without a value (-0, --null, -H, -h, -l,
// -q, --value, --csv, --json) into options; false for any other argument.
bool TakeQuerySwitch(const std::string& arg, QueryOptions& options);
// What does not go together among the options ("--value and --count do not
// go together"), or "".
std::string QueryConflict(const QueryOptions& options);
// Whether the output shows the line and column of nodes (FILE:LINE:COLUMN):
// lines of nodes do, unless --value; counts, values, rows, -l and -q do not.
bool ShowsPositions(const QueryOptions& options);
// The field expressions of --fields: split at the commas outside brackets,
// parentheses and quoted literals.
std::vector<std::string> SplitFields(std::string_view fields);

// Called with each document read: the document, the bytes it was read from
// (its positions are offsets into them) and the name messages give it.
using DocumentVisitor = std::function<void(const TDOMDocument& document, std::string_view text,
                                           const std::string& name)>;
// Reads the file and, when that works, calls visit; otherwise reports the
// failure on stderr as `check` does and returns false.
using DocumentReader = std::function<bool(const std::string& file, const DocumentVisitor& visit)>;

// Runs a query over the files, writing the result to out and messages to
// err. Returns the exit status: 0 when something was selected (or a value
// printed; with -l and -q, when the result was true somewhere), 1 when
// nothing was, 2 for a bad expression or a file not read (with -q, only when
// nothing matched).
int RunQuery(const QueryOptions& options, const std::vector<std::string>& files,
             const DocumentReader& read, std::ostream& out, std::ostream& err);

// The commands, each given the arguments after its name; each returns the
// exit status or throws UsageError, HelpRequested or SetupError.
int Check(const std::vector<std::string>& args);
int Format(const std::vector<std::string>& args);
int Tree(const std::vector<std::string>& args);
int Query(const std::vector<std::string>& args);

// What the commands share: their options (options.cpp) and how they load
// files and write what they print (io.cpp).

// A usage error of command ("" when there is no command to speak of yet);
// the message names the command itself.
struct UsageError {
  std::string command;
  std::string message;
};

// A catalog the command line names that cannot be read: the message, exit 2.
struct SetupError {
  std::string message;
};

// -h or --help anywhere: the usage goes to stdout and the program ends well.
struct HelpRequested {};

// A file name as the reader of external entities takes it: absolute, so
// that it means the same file whatever refers to it.
std::string AbsolutePath(const std::string& name);

// What a command accepts beside its files.
enum Allow : unsigned {
  kQuiet = 1u << 0,
  kStats = 1u << 1,
  kOutput = 1u << 2,
  kLayout = 1u << 3,  // --indent, --crlf, --no-declaration
  kPositions = 1u << 4,
  kQuery = 1u << 5,      // --text, --count, --ns, --var and the others of query
  kCanonical = 1u << 6,  // --c14n, --c14n-exclusive, --with-comments
  kValid = 1u << 7,      // --valid, --dtd
};

// The options of one command; "--" ends them, "-" alone is a file name.
struct Options {
  bool quiet = false;
  bool stats = false;
  bool basic = false;  // --basic
  std::string output;
  bool has_output = false;
  std::vector<std::string> files;
  // The complete profile unless --basic; the other switches change one part each.
  xmlkit::TReaderSettings reader = xmlkit::TReaderSettings::Complete();
  xmlkit::TWriterSettings writer = xmlkit::TWriterSettings::Complete();
  xmlkit::cli::QueryOptions query;
  // --c14n or --c14n-exclusive: the canonical form in place of the layout.
  bool canonical = false;
  xmlkit::TCanonicalSettings canonical_settings;
  // What resolves external entities (catalogs, then local files), when read.
  std::shared_ptr<const xmlkit::TEntityResolver> resolver;
};

// Parses the arguments of command, taking the options allow names; the
// others are usage errors, as is a command line without a FILE.
Options ParseOptions(const std::string& command, const std::vector<std::string>& args,
                     unsigned allow);

// Writes text to stderr as it is.
void WriteStderr(std::string_view text);

// Standard output in large blocks straight through write(2); keeps the first error.
class StdoutBuffer : public std::streambuf {
 public:
  StdoutBuffer() : buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  // The errno of the first failed write, 0 while none failed.
  int Error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain();
  bool WriteAll(const char* p, std::size_t count);

  std::vector<char> buffer_;
  int error_ = 0;
};

// Reports a failed stdout, which would otherwise lose data without a word.
bool FinishStdout(std::ostream& out, StdoutBuffer& buffer);

// The bytes of a file, read whole: a regular file in one read of its size, anything
// else (a pipe, a device) in blocks until its end.
struct Source {
  std::unique_ptr<char[]> block;
  std::string grown;
  std::string_view text;
};

// The names standard input and output go by in messages.
constexpr const char kStdinName[] = "<stdin>";
constexpr const char kStdoutName[] = "<stdout>";

// "NAME: out of memory", as a read reports it, written without allocating.
void ReportOutOfMemory(std::string_view name);

// Reads the named file whole ("-": standard input) into source. Raises the
// file stream's errors (EFOpenError, EFReadError).
void LoadFile(const std::string& name, Source& source);

struct Parsed {
  Source source;
  std::unique_ptr<TXMLDocument> document;
};

// Reads and parses the named file. On failure prints the message (and, unless
// quiet, the source line with a caret) to stderr and returns false. Quiet in
// the complete profile (not basic), each message is one line (OneLine), and an
// element the error leaves open is named in a second line, "In FILE (line L
// pos C): note: element "NAME" opened here"; otherwise messages are the
// library's as they are.
bool ReadFile(const std::string& file, const xmlkit::TReaderSettings& read_settings, bool basic,
              bool quiet, bool stats, Parsed& parsed);

}  // namespace xmlkit::cli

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
#include "xmlread/pullreader.h"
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
  std::string each;   // --each PATH: the records EXPR is evaluated on, "" for none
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

// Called with each document read: the document, the node the expression
// is evaluated on (the document; with --each, each record's element), the
// bytes it was read from (its positions are offsets into them; "" for a
// record, whose nodes hold their positions) and the name messages give it.
// False: no more of this file.
using DocumentVisitor = std::function<bool(const TDOMDocument& document, const TDOMNode& context,
                                           std::string_view text, const std::string& name)>;
// Reads the file and, when that works, calls visit; otherwise reports the
// failure on stderr as `check` does and returns false.
using DocumentReader = std::function<bool(const std::string& file, const DocumentVisitor& visit)>;

// query --each: whether PATH is one it takes (child and descendant steps
// with name tests and attribute predicates, its prefixes bound by --ns);
// else error is the usage error's message.
bool CheckEachPath(const std::string& path, const QueryOptions& options, bool namespaces,
                   std::string& error);
// Reads on through the pull reader, calling visit with each element PATH
// selects, read as a tree of its own (ReadSubtree), and freeing it before
// the next; once visit returns false, reads the rest without visiting.
void ForEachRecord(TXMLPullReader& reader, const std::string& path, const QueryOptions& options,
                   bool namespaces, const std::function<bool(const TDOMDocument& record)>& visit);

struct Input;
// Runs a query over the inputs on up to jobs threads (several: they are
// several files, for the names on lines), writing the result to out and
// messages to err as one thread would, in the inputs' order. Returns the
// exit status: 0 when something was selected (or a value printed; with -l
// and -q, when the result was true somewhere), 1 when nothing was, 2 for a
// bad expression or a file not read (with -q, only when nothing matched).
int RunQuery(const QueryOptions& options, const std::vector<Input>& inputs, bool several,
             const DocumentReader& read, unsigned jobs, std::ostream& out, std::ostream& err);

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
  kMany = 1u << 8,       // -j, -r, --include: many files, on many threads
  kInPlace = 1u << 9,    // --in-place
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
  unsigned jobs = 0;  // -j N; 0 when not given
  bool recursive = false;
  std::vector<std::string> include;  // --include GLOB, each
  bool in_place = false;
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

// Given the pull reader over a file, its name in messages and what gives the
// file's size in bytes (reading the rest): reads what it needs; false for a
// failure it reported.
using PullRun = std::function<bool(TXMLPullReader& reader, const std::string& name,
                                   const std::function<std::size_t()>& total)>;
// Reads the named file through a pull reader given to run, in chunks (whole
// when it is no file that can be read at an offset, so that an error's
// excerpt can be shown). A read error is reported as ReadFile reports it,
// its excerpt read from the file around the error, and gives false.
bool PullFile(const std::string& file, const xmlkit::TReaderSettings& settings, bool basic,
              bool quiet, const TPullOptions& options, const PullRun& run);
// check of one file: ReadFile's output through the pull reader, no tree
// built, memory bounded whatever the file's size (with validation, which
// the pull reader does not do, through ReadFile).
bool CheckFile(const std::string& file, const xmlkit::TReaderSettings& settings, bool basic,
               bool quiet, bool stats);

// ------------------------------------------------------------ many inputs

// Where the run of one input writes: straight out (DirectOutput), or into a
// Capture that is written once every input before it is.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::ostream& Out() = 0;
  virtual std::ostream& Err() = 0;
  // A message the whole run prints once, however many inputs give it.
  virtual void ErrOnce(const std::string& text) = 0;
};

// The process's own output, through the streams given.
class DirectOutput : public Output {
 public:
  DirectOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  std::ostream& Out() override { return out_; }
  std::ostream& Err() override { return err_; }
  void ErrOnce(const std::string& text) override;

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::vector<std::string> once_;
};

// What one input's run printed: the pieces of stdout and stderr in the order
// they were written, WriteStderr's on the run's thread among them.
class Capture : public Output {
 public:
  enum Stream : unsigned char { kOut, kErr, kErrOnce };
  Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::ostream& Out() override { return out_; }
  std::ostream& Err() override { return err_; }
  void ErrOnce(const std::string& text) override;
  void Append(Stream stream, std::string_view text);
  // Makes the first byte of stdout byte (there is one).
  void ReplaceFirstOut(char byte);
  // Writes the pieces again, in their order: stdout's to out, stderr's with
  // WriteStderr, a message once only when once does not hold it yet (then it does).
  void Replay(std::ostream& out, std::vector<std::string>& once) const;

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(Capture* capture, Stream stream) : capture_(capture), stream_(stream) {}

   protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

   private:
    Capture* capture_;
    Stream stream_;
  };
  struct Piece {
    Stream stream;
    std::string text;
  };

  std::vector<Piece> pieces_;
  Buffer out_buffer_, err_buffer_;
  std::ostream out_, err_;
};

// When the calling thread runs an input into a capture, appends text to
// its stderr and returns true; else false (WriteStderr writes it then).
bool CaptureStderr(std::string_view text);

// The number of jobs: -j's, else the machine's CPUs (1 when unknown).
unsigned JobsOf(const Options& options);

// Runs input i, writing to output; worker tells the thread (0 to jobs - 1),
// for what a thread keeps between inputs.
using InputRun = std::function<void(std::size_t worker, std::size_t i, Output& output)>;
// Takes input i's result, in the inputs' order and one at a time (on any
// thread): capture is what it printed (nullptr when it was written straight
// out), once the messages printed once so far. False stops the run: no later
// input is delivered.
using InputDelivery =
    std::function<bool(std::size_t i, Capture* capture, std::vector<std::string>& once)>;
// Runs the count inputs on up to jobs threads, their outputs collected and
// delivered in order; at most jobs inputs run at once, none further ahead
// than 2 * jobs past the next one to deliver. With one job (or one input)
// each runs on the calling thread into direct and is delivered right after.
// The inputs alone says (standard input) start only once every input before
// them is delivered. What a run or a delivery throws is rethrown once the
// inputs before it are delivered.
void RunInOrder(std::size_t count, unsigned jobs, Output& direct, const InputRun& run,
                const InputDelivery& deliver, const std::function<bool(std::size_t)>& alone);

// One input of a command that takes many files.
struct Input {
  std::string path;   // as messages name it; "-" for standard input
  std::string name;   // its name under -o DIR: below its folder operand, else its own
  std::string error;  // a folder that could not be read: the message, else ""
};
// The inputs the operands give: each as it is, but with recursive a folder
// among them (a link to one too) stands for the regular files below it,
// depth-first, each folder's entries in the byte order of their names;
// links met on the way are not followed. With include, only the files met
// on the way whose names match one of its globs. A folder that cannot be
// read is an input with its error, and the walk goes on.
std::vector<Input> ExpandOperands(const std::vector<std::string>& operands, bool recursive,
                                  const std::vector<std::string>& include);
// Whether name matches glob: "*" any characters, "?" one, "[...]" one of a
// set ("[!...]" or "[^...]" one not of it, "a-z" a range), "\\" quoting the
// next; a character is a UTF-8 sequence or else a byte.
bool MatchGlob(std::string_view glob, std::string_view name);

}  // namespace xmlkit::cli

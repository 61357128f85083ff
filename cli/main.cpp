// xmlkit: checks, formats, lists and queries XML files with the toolkit's reader,
// writer and XPath. Data goes to stdout, messages to stderr, every line ends
// with a line feed; exit code 0 on success, 1 when a file failed, 2 for a usage
// error (query: as grep, 0 when something was selected, 1 when nothing was, 2
// for an error).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/unhandled_internal.h"
#include "cli/cli_internal.h"
#include "runtime/safefile.h"
#include "runtime/stream.h"
#include "validation/validity.h"
#include "xmlkit/version.h"
#include "xmlread/resolver.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"
#include "xmlwriter/xmlwriter.h"

namespace {

using xmlkit::TXMLDocument;

constexpr const char kUsage[] =
    "Usage: xmlkit COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  check [-q] [--stats] FILE...    read each FILE and report the first error in it\n"
    "  format [--stats] FILE [-o OUT]  write FILE again in the writer's layout\n"
    "  tree FILE                       list the nodes the reader builds from FILE\n"
    "  query [--text|--count] [--ns P=URI]... [--var N=V]... EXPR FILE...\n"
    "                                  print what the XPath 1.0 expression EXPR selects\n"
    "                                  in each FILE, a node a line as FILE:LINE:COLUMN:\n"
    "  query --fields E1,E2,... [--csv|--json] EXPR FILE...\n"
    "                                  a row for each node EXPR selects: the string values\n"
    "                                  of E1, E2, ... with the node as context, by tabs\n"
    "\n"
    "Options:\n"
    "  -q          show only the error messages, not the source line and caret\n"
    "  -o OUT      write to OUT instead of stdout; OUT is replaced only when all is written\n"
    "  --stats     show the parse time, speed and node count on stderr\n"
    "  --basic     read and write with the library's default settings instead of the\n"
    "              complete profile\n"
    "  --no-namespaces  read names as plain XML 1.0 names, without namespaces\n"
    "  --valid     check: check validity against the document type (reads external\n"
    "              entities); each validity error as FILE:LINE:COL: message\n"
    "  --dtd DTD   check: as --valid, against DTD instead of the one the document names\n"
    "  --load-external  read the external DTD subset and external entities (local\n"
    "              files only, relative to the file that declares them)\n"
    "  --catalog CATALOG  look external identifiers up in this XML catalog (repeatable;\n"
    "              else XML_CATALOG_FILES, else /etc/xml/catalog)\n"
    "  --indent N|tab|none  format: indent by N spaces, a tab, or write one line\n"
    "  --crlf      format: end lines with CR LF\n"
    "  --no-declaration  format: leave out the XML declaration\n"
    "  --expand-entities  format: write each reference to an internal entity as its\n"
    "              replacement (the declarations stay)\n"
    "  --c14n      format: write Canonical XML 1.0 (without comments) in place of the layout\n"
    "  --c14n-exclusive  format: write Exclusive XML Canonicalization 1.0\n"
    "  --with-comments   format: keep the comments in the canonical form\n"
    "  --positions tree: show the line and column of each node, as @LINE:COLUMN\n"
    "  --text      query: print the string value of each node instead of the node\n"
    "  --count     query: print only the number of nodes (FILE:N when there are several)\n"
    "  --ns P=URI  query: bind the prefix P to the namespace URI in EXPR (repeatable);\n"
    "              the prefixes the root element declares are bound, and _ to its\n"
    "              default namespace, unless --ns binds them\n"
    "  --var N=V   query: give $N in EXPR the string value V (repeatable)\n"
    "  --value     query: print only the string value of each node, without FILE:LINE:COLUMN\n"
    "  -0, --null  query: end each result with a NUL byte, its value as it is; on lines,\n"
    "              a value's \\, line ends, tabs and control bytes are written \\\\ \\n \\r \\t "
    "\\xHH\n"
    "  -H, -h      query: name the file on every line, or on none (by default: on node\n"
    "              lines, and on the others when there are several files)\n"
    "  -l          query: print only the name of each file where EXPR is true, as boolean()\n"
    "              takes it (a node selected, a number not 0, a string not empty)\n"
    "  -q          query: print nothing; exit 0 as soon as EXPR is true in a file\n"
    "  --fields E1,E2,...  query: the expressions of the columns, split at the commas\n"
    "              outside brackets, parentheses and quotes; a value's tabs and line ends\n"
    "              are escaped as on lines\n"
    "  --csv       query: the rows of --fields as CSV (RFC 4180: quoted where needed, CR LF)\n"
    "  --json      query: the rows of --fields as a JSON array of arrays of strings\n"
    "  -h, --help  show this help (after query, -h is the one above)\n"
    "  --version   show the version\n"
    "\n"
    "A FILE of - is standard input; -- ends the options (for an EXPR that starts with -).\n"
    "\n"
    "Profiles:\n"
    "  By default the commands read with the complete profile: every well-formed\n"
    "  XML 1.0 document is read (names in any script; UTF-8, UTF-16, ISO-8859-1,\n"
    "  US-ASCII and windows-1252), every other one is refused with its first error,\n"
    "  and all the document holds is kept: whitespace, processing instructions, the\n"
    "  document type with its identifiers and internal subset, the XML declaration.\n"
    "  The internal subset is processed: an entity reference holds its entity's\n"
    "  replacement (query and tree see it; format writes the reference again), and\n"
    "  declared attribute defaults are supplied (format leaves them out again).\n"
    "  Names are read with namespaces (Namespaces in XML 1.0), which are checked too;\n"
    "  --no-namespaces reads them as plain XML 1.0 names.\n"
    "  --basic reads as the library does by default: bytes as they stand, ASCII\n"
    "  names, whitespace-only text and processing instructions dropped, fewer checks.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file failed, 2 for a usage error. query exits\n"
    "as grep does: 0 when something was selected or a value printed, 1 when nothing was\n"
    "selected, 2 for a usage error, a bad expression or a file that could not be read;\n"
    "with -l and -q, 0 when EXPR was true in a file (with -q, even if another failed).\n";

// A usage error of command ("" when there is no command to speak of yet);
// the message names the command itself.
struct UsageError {
  std::string command;
  std::string message;
};

// What a usage error prints after its message, as grep does: the command's
// usage on one line and where to learn more, not the whole help.
std::string UsageHint(const std::string& command) {
  struct Synopsis {
    const char* command;
    const char* operands;
  };
  static constexpr Synopsis kSynopses[] = {
      {"check", "FILE..."},
      {"format", "FILE [-o OUT]"},
      {"tree", "FILE"},
      {"query", "EXPR FILE..."},
  };
  for (const Synopsis& s : kSynopses) {
    if (command == s.command)
      return "usage: xmlkit " + command + " [OPTIONS] " + s.operands + "\ntry 'xmlkit " + command +
             " --help'\n";
  }
  return "usage: xmlkit COMMAND [OPTIONS]\ntry 'xmlkit --help'\n";
}

// A catalog the command line names that cannot be read: the message, exit 2.
struct SetupError {
  std::string message;
};

// A file name as the reader of external entities takes it: absolute, so
// that it means the same file whatever refers to it.
std::string AbsolutePath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find("://") != std::string::npos ||
      name.compare(0, 5, "file:") == 0)
    return name;
  char here[4096];
  if (!getcwd(here, sizeof here)) return name;
  return std::string(here) + "/" + name;
}

// The resolver of external entities: the catalogs given with --catalog, else
// those XML_CATALOG_FILES names, else the system's /etc/xml/catalog when
// there is one (as xmllint has it); then local files, relative to the
// entity that refers to them. Never the network.
std::shared_ptr<const xmlkit::TEntityResolver> MakeResolver(
    const std::vector<std::string>& catalogs) {
  try {
    if (!catalogs.empty()) return std::make_shared<xmlkit::TCatalogResolver>(catalogs);
    if (auto named = xmlkit::CatalogFilesFromEnvironment()) {
      if (!named->empty()) return std::make_shared<xmlkit::TCatalogResolver>(*named);
    } else if (access("/etc/xml/catalog", R_OK) == 0) {
      try {
        return std::make_shared<xmlkit::TCatalogResolver>(
            std::vector<std::string>{"/etc/xml/catalog"});
      } catch (const xmlkit::Exception&) {
        // The system's catalog is a convenience: without it, local files.
      }
    }
  } catch (const xmlkit::Exception& e) {
    throw SetupError{e.Message()};
  }
  return std::make_shared<xmlkit::TLocalFileResolver>();
}

// -h or --help anywhere: the usage goes to stdout and the program ends well.
struct HelpRequested {};

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Standard output in large blocks straight through write(2); keeps the first error.
class StdoutBuffer : public std::streambuf {
 public:
  StdoutBuffer() : buffer_(1 << 16) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  // The errno of the first failed write, 0 while none failed.
  int Error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    auto count = static_cast<std::size_t>(n);
    if (count <= static_cast<std::size_t>(epptr() - pptr())) {
      std::memcpy(pptr(), s, count);
      pbump(static_cast<int>(count));
      return n;
    }
    if (!Drain()) return 0;
    if (count >= buffer_.size()) return WriteAll(s, count) ? n : 0;
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    bool ok = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
  }
  bool WriteAll(const char* p, std::size_t count) {
    if (error_ != 0) return false;
    while (count > 0) {
      ssize_t n = ::write(STDOUT_FILENO, p, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::vector<char> buffer_;
  int error_ = 0;
};

// Reports a failed stdout, which would otherwise lose data without a word.
bool FinishStdout(std::ostream& out, StdoutBuffer& buffer) {
  out.flush();
  if (buffer.Error() == 0) return true;
  WriteStderr(std::string("Cannot write standard output: ") + std::strerror(buffer.Error()) + "\n");
  return false;
}

class StreamSink : public xmlkit::cli::LineSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void Flush(std::string& pending) override {
    out_.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    pending.clear();
  }

 private:
  std::ostream& out_;
};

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
void ReportOutOfMemory(std::string_view name) {
  WriteStderr(name);
  WriteStderr(": out of memory\n");
}

void LoadStdin(Source& source) {
  constexpr std::size_t kChunk = 1 << 20;
  for (;;) {
    std::size_t used = source.grown.size();
    source.grown.resize(used + kChunk);
    ssize_t n;
    do {
      n = ::read(STDIN_FILENO, &source.grown[used], kChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int error = errno;
      source.grown.resize(used);
      throw xmlkit::EFReadError(std::string("Cannot read standard input: ") + std::strerror(error));
    }
    source.grown.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  source.text = source.grown;
}

void LoadFile(const std::string& name, Source& source) {
  if (name == "-") return LoadStdin(source);
  xmlkit::TFileStream stream(name, xmlkit::TFileStream::fmOpenRead);
  std::int64_t size = stream.Size();
  if (size >= 0) {
    auto count = static_cast<std::size_t>(size);
    source.block.reset(new char[count == 0 ? 1 : count]);
    source.text = std::string_view(source.block.get(), stream.Read(source.block.get(), count));
    return;
  }
  constexpr std::size_t kChunk = 1 << 20;
  for (;;) {
    std::size_t used = source.grown.size();
    source.grown.resize(used + kChunk);
    std::size_t n = stream.Read(&source.grown[used], kChunk);
    source.grown.resize(used + n);
    if (n < kChunk) break;
  }
  source.text = source.grown;
}

struct Parsed {
  Source source;
  std::unique_ptr<TXMLDocument> document;
};

// A message on one line: its control characters escaped as tree escapes
// them in data (\n, \t, \x01, ...). The rest, quotes and backslashes too,
// stays as it is.
std::string OneLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  std::size_t run = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    line.append(message.data() + run, i - run);
    xmlkit::cli::AppendEscaped(line, message.substr(i, 1));
    run = i + 1;
  }
  line.append(message.data() + run, message.size() - run);
  line += '\n';
  return line;
}

// Reads and parses the named file. On failure prints the message (and, unless
// quiet, the source line with a caret) to stderr and returns false. Quiet in
// the complete profile (not basic), each message is one line (OneLine), and an
// element the error leaves open is named in a second line, "In FILE (line L
// pos C): note: element "NAME" opened here"; otherwise messages are the
// library's as they are.
bool ReadFile(const std::string& file, const xmlkit::TReaderSettings& read_settings, bool basic,
              bool quiet, bool stats, Parsed& parsed) {
  const std::string name = file == "-" ? kStdinName : file;
  const bool one_line = quiet && !basic;
  // External entities are found relative to the file (to the current folder
  // for standard input); validity errors are listed, each on its line.
  xmlkit::TReaderSettings settings = read_settings;
  std::vector<xmlkit::TValidityError> validity;
  if (settings.load_external_entities || settings.validate) {
    settings.base_uri = AbsolutePath(file == "-" ? "-" : file);
    settings.validity_errors = &validity;
  }
  const auto line = [one_line](const std::string& message) {
    return one_line ? OneLine(message) : message + "\n";
  };
  try {
    LoadFile(file, parsed.source);
    auto started = std::chrono::steady_clock::now();
    parsed.document = xmlkit::ReadDocumentMemory(parsed.source.text, name, settings);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!parsed.document) {
      WriteStderr(line(name + ": empty document"));
      return false;
    }
    if (!validity.empty()) {
      std::string report;
      for (const xmlkit::TValidityError& error : validity) {
        report += OneLine(error.source_name + ":" + std::to_string(error.line) + ":" +
                          std::to_string(error.column) + ": " + error.text);
      }
      WriteStderr(report);
      return false;
    }
    if (stats) {
      double seconds = took.count() > 1e-9 ? took.count() : 1e-9;
      char line[160];
      std::snprintf(line, sizeof line, ": %zu bytes, %zu nodes, parsed in %.3f ms (%.1f MB/s)\n",
                    parsed.source.text.size(), xmlkit::cli::CountNodes(*parsed.document),
                    took.count() * 1e3,
                    static_cast<double>(parsed.source.text.size()) / seconds / 1e6);
      WriteStderr(name + line);
    }
    return true;
  } catch (const xmlkit::EXMLReadError& e) {
    std::string report = line(e.Message());
    if (!quiet && e.SourceName() == name) {
      // A document the reader decoded from UTF-16 is shown decoded.
      const bool utf16 =
          settings.decode_encodings && xmlkit::cli::LooksLikeUTF16(parsed.source.text);
      report += utf16 ? xmlkit::cli::UTF16Excerpt(parsed.source.text, e.Offset())
                      : xmlkit::cli::SourceExcerpt(parsed.source.text, e.Offset());
    }
    if (one_line && !e.OpenElement().empty()) {
      const xmlkit::TSourcePosition& at = e.OpenElementPosition();
      report += OneLine("In " + e.SourceName() + " (line " + std::to_string(at.line) + " pos " +
                        std::to_string(at.column) + "): note: element \"" + e.OpenElement() +
                        "\" opened here");
    }
    WriteStderr(report);
  } catch (const xmlkit::Exception& e) {
    WriteStderr(line(e.Message()));
  } catch (const std::bad_alloc&) {
    parsed = Parsed();  // gives the memory back before the message is written
    ReportOutOfMemory(name);
  }
  parsed.document.reset();
  return false;
}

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

// A NAME=VALUE argument of --ns and --var: NAME is not empty and holds no
// colon unless allow_colon.
std::pair<std::string, std::string> Binding(const std::string& command, const std::string& option,
                                            const std::string& value, bool allow_colon) {
  const std::size_t equals = value.find('=');
  const std::string name = value.substr(0, equals);
  if (equals == std::string::npos || name.empty() ||
      (!allow_colon && name.find(':') != std::string::npos))
    throw UsageError{command, command + ": " + option + " takes " +
                                  (option == "--ns" ? "PREFIX=URI" : "NAME=VALUE") + ", not " +
                                  value};
  return {name, value.substr(equals + 1)};
}

// --indent's argument: a number of spaces, "tab" or "none".
void SetIndent(const std::string& command, const std::string& value,
               xmlkit::TWriterSettings& writer) {
  if (value == "tab") {
    writer.indent = "\t";
    writer.one_line = false;
    return;
  }
  if (value == "none") {
    writer.indent.clear();
    writer.one_line = true;
    return;
  }
  constexpr std::size_t kMaxIndent = 64;
  std::size_t spaces = 0;
  bool digits = !value.empty() && value.size() <= 2;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) spaces = static_cast<std::size_t>(std::stoul(value));
  if (!digits || spaces > kMaxIndent)
    throw UsageError{
        command,
        command + ": --indent takes a number of spaces up to 64, tab or none, not " + value};
  writer.indent.assign(spaces, ' ');
  writer.one_line = false;
}

Options ParseOptions(const std::string& command, const std::vector<std::string>& args,
                     unsigned allow) {
  Options options;
  bool basic = false, no_namespaces = false, positions = false, expand = false;
  bool validate = false, load_external = false;
  std::string dtd;
  std::vector<std::string> catalogs;
  xmlkit::TWriterSettings layout;  // the layout switches, applied over either profile
  bool has_indent = false;
  bool only_files = false;
  std::string canonical, layout_option;  // the first of each kind given, for the usage errors
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if ((allow & kQuery) && xmlkit::cli::TakeQuerySwitch(arg, options.query)) {
      // -0, -H, -h, -l, -q, --value, --csv, --json (grep's -h, not the help)
    } else if (arg == "--fields" && (allow & kQuery)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --fields needs E1,E2,..."};
      options.query.fields = args[++i];
      options.query.has_fields = true;
    } else if (arg == "-h" || arg == "--help") {
      throw HelpRequested{};
    } else if (arg == "-q" && (allow & kQuiet)) {
      options.quiet = true;
    } else if (arg == "--stats" && (allow & kStats)) {
      options.stats = true;
    } else if (arg == "--basic") {
      basic = true;
    } else if (arg == "--no-namespaces") {
      no_namespaces = true;
    } else if (arg == "--valid" && (allow & kValid)) {
      validate = true;
    } else if (arg == "--dtd" && (allow & kValid)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --dtd needs a file name"};
      dtd = args[++i];
      validate = true;
    } else if (arg == "--load-external") {
      load_external = true;
    } else if (arg == "--catalog") {
      if (i + 1 == args.size())
        throw UsageError{command, command + ": --catalog needs a file name"};
      catalogs.push_back(args[++i]);
    } else if (arg == "--positions" && (allow & kPositions)) {
      positions = true;
    } else if (arg == "-o" && (allow & kOutput)) {
      if (options.has_output) throw UsageError{command, command + ": -o given twice"};
      if (i + 1 == args.size()) throw UsageError{command, command + ": -o needs a file name"};
      options.output = args[++i];
      options.has_output = true;
    } else if (arg == "--indent" && (allow & kLayout)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --indent needs a value"};
      SetIndent(command, args[++i], layout);
      has_indent = true;
      if (layout_option.empty()) layout_option = arg;
    } else if (arg == "--crlf" && (allow & kLayout)) {
      layout.line_end = xmlkit::TWriterSettings::TLineEnd::CRLF;
      if (layout_option.empty()) layout_option = arg;
    } else if (arg == "--no-declaration" && (allow & kLayout)) {
      layout.xml_declaration = false;
      if (layout_option.empty()) layout_option = arg;
    } else if (arg == "--expand-entities" && (allow & kLayout)) {
      expand = true;
    } else if ((arg == "--c14n" || arg == "--c14n-exclusive") && (allow & kCanonical)) {
      if (!canonical.empty() && canonical != arg)
        throw UsageError{command,
                         command + ": " + canonical + " and " + arg + " do not go together"};
      canonical = arg;
      options.canonical = true;
      options.canonical_settings.algorithm = arg == "--c14n"
                                                 ? xmlkit::TCanonicalAlgorithm::kC14N10
                                                 : xmlkit::TCanonicalAlgorithm::kExclusiveC14N10;
    } else if (arg == "--with-comments" && (allow & kCanonical)) {
      options.canonical_settings.with_comments = true;
    } else if (arg == "--text" && (allow & kQuery)) {
      options.query.text = true;
    } else if (arg == "--count" && (allow & kQuery)) {
      options.query.count = true;
    } else if ((arg == "--ns" || arg == "--var") && (allow & kQuery)) {
      if (i + 1 == args.size())
        throw UsageError{command, command + ": " + arg + " needs " +
                                      (arg == "--ns" ? "PREFIX=URI" : "NAME=VALUE")};
      auto binding = Binding(command, arg, args[++i], arg == "--var");
      (arg == "--ns" ? options.query.namespaces : options.query.variables)
          .push_back(std::move(binding));
    } else {
      throw UsageError{command, command + ": unknown option " + arg};
    }
  }
  if (options.files.empty()) throw UsageError{command, command + ": no FILE given"};
  options.basic = basic;
  if (options.canonical_settings.with_comments && canonical.empty())
    throw UsageError{command, command + ": --with-comments needs --c14n or --c14n-exclusive"};
  if (!canonical.empty() && !layout_option.empty())
    throw UsageError{command,
                     command + ": " + canonical + " and " + layout_option + " do not go together"};
  if (basic && expand)
    throw UsageError{command, command + ": --expand-entities and --basic do not go together"};
  if (basic) {
    options.reader = xmlkit::TReaderSettings{};
    options.writer = xmlkit::TWriterSettings{};
  }
  if (expand) options.reader.replace_entity_references = true;
  if ((validate || load_external || !catalogs.empty()) && basic)
    throw UsageError{command, command + ": " +
                                  (validate        ? "--valid"
                                   : load_external ? "--load-external"
                                                   : "--catalog") +
                                  " and --basic do not go together"};
  if (validate || load_external) {
    options.reader.validate = validate;
    options.reader.load_external_entities = true;
    if (!dtd.empty()) options.reader.dtd_system_id = AbsolutePath(dtd);
    options.resolver = MakeResolver(catalogs);
    options.reader.entity_resolver = options.resolver.get();
  }
  if (no_namespaces) options.reader.namespaces = false;
  if (positions) options.reader.record_positions = true;
  if (has_indent) {
    options.writer.indent = layout.indent;
    options.writer.one_line = layout.one_line;
  }
  options.writer.line_end = layout.line_end;
  options.writer.xml_declaration = layout.xml_declaration;
  return options;
}

int Check(const std::vector<std::string>& args) {
  Options options = ParseOptions("check", args, kQuiet | kStats | kValid);
  int status = 0;
  for (const std::string& file : options.files) {
    Parsed parsed;
    if (!ReadFile(file, options.reader, options.basic, options.quiet, options.stats, parsed))
      status = 1;
  }
  return status;
}

int Format(const std::vector<std::string>& args) {
  Options options = ParseOptions("format", args, kStats | kOutput | kLayout | kCanonical);
  if (options.files.size() > 1) throw UsageError{"format", "format: only one FILE at a time"};
  Parsed parsed;
  if (!ReadFile(options.files[0], options.reader, options.basic, false, options.stats, parsed))
    return 1;
  parsed.source = Source();  // the text is not needed any more; its memory can go
  if (options.has_output) {
    // Interrupted, the tool leaves no temporary file beside OUT.
    xmlkit::RemoveTemporaryFilesOnSignals();
    try {
      if (options.canonical)
        xmlkit::WriteCanonicalFile(*parsed.document, options.output, options.canonical_settings);
      else
        xmlkit::WriteDocumentFile(*parsed.document, options.output, options.writer);
    } catch (const xmlkit::Exception& e) {
      WriteStderr(e.Message() + "\n");
      return 1;
    } catch (const std::bad_alloc&) {
      parsed.document.reset();  // the temporary file is gone already
      ReportOutOfMemory(options.output);
      return 1;
    }
    return 0;
  }
  try {
    StdoutBuffer buffer;
    std::ostream out(&buffer);
    try {
      if (options.canonical)
        xmlkit::WriteCanonical(*parsed.document, out, options.canonical_settings);
      else
        xmlkit::WriteDocument(*parsed.document, out, options.writer);
    } catch (const xmlkit::Exception& e) {
      if (buffer.Error() == 0) {
        WriteStderr(e.Message() + "\n");
        return 1;
      }
    }
    return FinishStdout(out, buffer) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    parsed.document.reset();
    ReportOutOfMemory(kStdoutName);
    return 1;
  }
}

int Tree(const std::vector<std::string>& args) {
  Options options = ParseOptions("tree", args, kPositions);
  if (options.files.size() > 1) throw UsageError{"tree", "tree: only one FILE at a time"};
  Parsed parsed;
  if (!ReadFile(options.files[0], options.reader, options.basic, false, false, parsed)) return 1;
  parsed.source = Source();
  try {
    StdoutBuffer buffer;
    std::ostream out(&buffer);
    StreamSink sink(out);
    xmlkit::cli::WriteTree(*parsed.document, sink, options.reader.record_positions,
                           options.reader.default_attributes);
    return FinishStdout(out, buffer) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    parsed.document.reset();
    ReportOutOfMemory(kStdoutName);
    return 1;
  }
}

int Query(const std::vector<std::string>& args) {
  Options options = ParseOptions("query", args, kQuery);
  // The first operand is the expression, the others are files.
  if (options.files.size() < 2) throw UsageError{"query", "query: no FILE given"};
  if (options.query.text && options.query.count)
    throw UsageError{"query", "query: --text and --count do not go together"};
  const std::string conflict = xmlkit::cli::QueryConflict(options.query);
  if (!conflict.empty()) throw UsageError{"query", "query: " + conflict};
  options.query.expression = options.files.front();
  options.files.erase(options.files.begin());
  options.reader.record_positions = true;
  StdoutBuffer buffer;
  std::ostream out(&buffer);
  auto read = [&](const std::string& file, const xmlkit::cli::DocumentVisitor& visit) {
    Parsed parsed;
    if (!ReadFile(file, options.reader, options.basic, false, false, parsed)) return false;
    visit(*parsed.document, parsed.source.text, file == "-" ? kStdinName : file);
    return true;
  };
  const int status = xmlkit::cli::RunQuery(options.query, options.files, read, out, std::cerr);
  return FinishStdout(out, buffer) ? status : 2;
}

int Run(int argc, char** argv) {
  if (argc < 2) throw UsageError{"", "no COMMAND given"};
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "-h" || command == "--help") throw HelpRequested{};
  if (command == "--version") {
    std::fputs("xmlkit " XMLKIT_VERSION "\n", stdout);
    return 0;
  }
  if (command == "check") return Check(args);
  if (command == "format") return Format(args);
  if (command == "tree") return Tree(args);
  if (command == "query") return Query(args);
  throw UsageError{"", "unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const HelpRequested&) {
    std::fputs(kUsage, stdout);
    return 0;
  } catch (const UsageError& e) {
    WriteStderr("xmlkit: " + e.message + "\n" + UsageHint(e.command));
    return 2;
  } catch (const SetupError& e) {
    WriteStderr("xmlkit: " + e.message + "\n");
    return 2;
  } catch (...) {
    return xmlkit::ReportUnhandledException("xmlkit");
  }
}

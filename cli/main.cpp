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
#include "xmlkit/version.h"
#include "xmlread/pullreader.h"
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
    "\n"
    "Options:\n"
    "  -q          show only the error messages, not the source line and caret\n"
    "  -o OUT      write to OUT instead of stdout; OUT is replaced only when all is written\n"
    "  --stats     show the parse time, speed and node count on stderr\n"
    "  --basic     read and write with the library's default settings instead of the\n"
    "              complete profile\n"
    "  --no-namespaces  read names as plain XML 1.0 names, without namespaces\n"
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
    "  --ns P=URI  query: bind the prefix P to the namespace URI in EXPR (repeatable)\n"
    "  --var N=V   query: give $N in EXPR the string value V (repeatable)\n"
    "  --each PATH query: evaluate EXPR on each element PATH selects, read in turn as a\n"
    "              tree of its own (PATH: child and descendant steps with name tests and\n"
    "              [@NAME] or [@NAME='V'] tests, as /feed/entry or //r[@t='a'])\n"
    "  -h, --help  show this help\n"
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
    "selected, 2 for a usage error, a bad expression or a file that could not be read.\n";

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
bool ReadFile(const std::string& file, const xmlkit::TReaderSettings& settings, bool basic,
              bool quiet, bool stats, Parsed& parsed) {
  const std::string name = file == "-" ? kStdinName : file;
  const bool one_line = quiet && !basic;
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
    if (!quiet) {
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

// The input of `check`: a file or standard input, read as the pull reader
// asks, counting the bytes.
class CheckInput : public xmlkit::TStream {
 public:
  explicit CheckInput(xmlkit::TFileStream* file) : file_(file) {}
  std::int64_t Size() override { return file_ ? file_->Size() : -1; }
  std::size_t Read(void* buffer, std::size_t count) override {
    std::size_t n = 0;
    if (file_) {
      n = file_->Read(buffer, count);
    } else {
      ssize_t got;
      do {
        got = ::read(STDIN_FILENO, buffer, count);
      } while (got < 0 && errno == EINTR);
      if (got < 0)
        throw xmlkit::EFReadError(std::string("Cannot read standard input: ") +
                                  std::strerror(errno));
      n = static_cast<std::size_t>(got);
    }
    read_ += n;
    return n;
  }
  void Write(const void*, std::size_t) override {}
  // All the bytes, once the rest is read too.
  std::size_t Total() {
    char block[1 << 16];
    while (Read(block, sizeof block) != 0) {
    }
    return read_;
  }

 private:
  xmlkit::TFileStream* file_;
  std::size_t read_ = 0;
};

// The source excerpt of an error at offset in a file (seekable: its size is
// known), read from the file around the offset: the line it is on, as
// SourceExcerpt shows it (of a line longer than a MiB on each side, the MiB
// around the offset).
std::string FileExcerpt(const xmlkit::TFileStream& file, std::size_t size, std::size_t offset,
                        bool decode) {
  auto read_at = [&file](std::size_t at, std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(file.Handle(), &bytes[got], n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
  };
  offset = std::min(offset, size);
  if (decode && xmlkit::cli::LooksLikeUTF16(read_at(0, 4))) {
    // Decoded for display from the start: read whole.
    return xmlkit::cli::UTF16Excerpt(read_at(0, size), offset);
  }
  constexpr std::size_t kReach = std::size_t{1} << 20;
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::size_t start = offset;
  while (start > 0 && offset - start < kReach) {
    const std::size_t from = start >= kBlock ? start - kBlock : 0;
    const std::string block = read_at(from, start - from);
    const std::size_t lf = block.rfind('\n');
    if (lf != std::string::npos) {
      start = from + lf + 1;
      break;
    }
    start = from;
  }
  std::size_t end = offset;
  while (end < size && end - offset < kReach) {
    const std::string block = read_at(end, std::min(kBlock, size - end));
    if (block.empty()) break;
    const std::size_t stop = block.find_first_of(std::string_view("\n\0", 2));
    if (stop != std::string::npos) {
      end += stop;
      break;
    }
    end += block.size();
  }
  return xmlkit::cli::SourceExcerpt(read_at(start, end - start), offset - start);
}

// `check` of one file: read through the pull reader, so that no tree is
// built and memory stays bounded whatever the file's size; the output is
// ReadFile's. Standard input is read whole when the excerpt may need it, and
// so is a file that cannot be read at an offset (a pipe).
bool CheckFile(const std::string& file, const xmlkit::TReaderSettings& settings, bool basic,
               bool quiet, bool stats) {
  const std::string name = file == "-" ? kStdinName : file;
  const bool one_line = quiet && !basic;
  const auto line = [one_line](const std::string& message) {
    return one_line ? OneLine(message) : message + "\n";
  };
  Source source;  // the text, when it is read whole
  std::unique_ptr<xmlkit::TFileStream> stream;
  std::int64_t size = -1;
  try {
    std::unique_ptr<CheckInput> input;
    xmlkit::TPullOptions options;
    options.count_nodes = stats;
    std::unique_ptr<xmlkit::TXMLPullReader> reader;
    if (file != "-") {
      stream = std::make_unique<xmlkit::TFileStream>(file, xmlkit::TFileStream::fmOpenRead);
      size = stream->Size();
    }
    if (size < 0 && (file != "-" || !quiet)) {
      LoadFile(file, source);
      stream.reset();
    } else {
      input = std::make_unique<CheckInput>(stream.get());
    }
    const auto started = std::chrono::steady_clock::now();
    if (input)
      reader = std::make_unique<xmlkit::TXMLPullReader>(*input, name, settings, options);
    else
      reader = xmlkit::TXMLPullReader::FromMemory(source.text, name, settings, options);
    bool empty = true;
    while (reader->Next() != xmlkit::TXMLPullEvent::kEndDocument) empty = false;
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (empty) {
      WriteStderr(line(name + ": empty document"));
      return false;
    }
    if (stats) {
      const std::size_t bytes = input ? input->Total() : source.text.size();
      double seconds = took.count() > 1e-9 ? took.count() : 1e-9;
      char text[160];
      std::snprintf(text, sizeof text, ": %zu bytes, %zu nodes, parsed in %.3f ms (%.1f MB/s)\n",
                    bytes, reader->NodeCount(), took.count() * 1e3,
                    static_cast<double>(bytes) / seconds / 1e6);
      WriteStderr(name + text);
    }
    return true;
  } catch (const xmlkit::EXMLReadError& e) {
    std::string report = line(e.Message());
    if (!quiet) {
      if (stream) {
        report += FileExcerpt(*stream, static_cast<std::size_t>(size), e.Offset(),
                              settings.decode_encodings);
      } else {
        // A document the reader decoded from UTF-16 is shown decoded.
        const bool utf16 = settings.decode_encodings && xmlkit::cli::LooksLikeUTF16(source.text);
        report += utf16 ? xmlkit::cli::UTF16Excerpt(source.text, e.Offset())
                        : xmlkit::cli::SourceExcerpt(source.text, e.Offset());
      }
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
    source = Source();  // gives the memory back before the message is written
    ReportOutOfMemory(name);
  }
  return false;
}

// query --each: the file read through a pull reader that run is given;
// a failure reported as check reports it.
bool EachFile(const std::string& file, const xmlkit::TReaderSettings& settings,
              const std::function<bool(xmlkit::TXMLPullReader&)>& run) {
  const std::string name = file == "-" ? kStdinName : file;
  Source source;  // the text, when it is read whole
  std::unique_ptr<xmlkit::TFileStream> stream;
  std::int64_t size = -1;
  try {
    std::unique_ptr<CheckInput> input;
    std::unique_ptr<xmlkit::TXMLPullReader> reader;
    if (file != "-") {
      stream = std::make_unique<xmlkit::TFileStream>(file, xmlkit::TFileStream::fmOpenRead);
      size = stream->Size();
    }
    if (size < 0) {
      LoadFile(file, source);
      stream.reset();
      reader = xmlkit::TXMLPullReader::FromMemory(source.text, name, settings);
    } else {
      input = std::make_unique<CheckInput>(stream.get());
      reader = std::make_unique<xmlkit::TXMLPullReader>(*input, name, settings);
    }
    return run(*reader);
  } catch (const xmlkit::EXMLReadError& e) {
    std::string report = e.Message() + "\n";
    if (stream) {
      report += FileExcerpt(*stream, static_cast<std::size_t>(size), e.Offset(),
                            settings.decode_encodings);
    } else {
      const bool utf16 = settings.decode_encodings && xmlkit::cli::LooksLikeUTF16(source.text);
      report += utf16 ? xmlkit::cli::UTF16Excerpt(source.text, e.Offset())
                      : xmlkit::cli::SourceExcerpt(source.text, e.Offset());
    }
    WriteStderr(report);
  } catch (const xmlkit::Exception& e) {
    WriteStderr(e.Message() + "\n");
  } catch (const std::bad_alloc&) {
    source = Source();
    ReportOutOfMemory(name);
  }
  return false;
}

// What a command accepts beside its files.
enum Allow : unsigned {
  kQuiet = 1u << 0,
  kStats = 1u << 1,
  kOutput = 1u << 2,
  kLayout = 1u << 3,  // --indent, --crlf, --no-declaration
  kPositions = 1u << 4,
  kQuery = 1u << 5,      // --text, --count, --ns, --var
  kCanonical = 1u << 6,  // --c14n, --c14n-exclusive, --with-comments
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
    } else if (arg == "--each" && (allow & kQuery)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --each needs a PATH"};
      options.query.each = args[++i];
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
  Options options = ParseOptions("check", args, kQuiet | kStats);
  int status = 0;
  for (const std::string& file : options.files) {
    if (!CheckFile(file, options.reader, options.basic, options.quiet, options.stats)) status = 1;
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
  options.query.expression = options.files.front();
  options.files.erase(options.files.begin());
  options.reader.record_positions = true;
  StdoutBuffer buffer;
  std::ostream out(&buffer);
  if (!options.query.each.empty()) {
    std::string error;
    if (!xmlkit::cli::CheckEachPath(options.query.each, options.query, options.reader.namespaces,
                                    error))
      throw UsageError{"query", error};
    auto open = [&](const std::string& file,
                    const std::function<bool(xmlkit::TXMLPullReader&)>& run) {
      return EachFile(file, options.reader, run);
    };
    const int status =
        xmlkit::cli::RunEach(options.query, options.files, options.reader, open, out, std::cerr);
    if (!FinishStdout(out, buffer)) return 2;
    return status;
  }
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
  } catch (...) {
    return xmlkit::ReportUnhandledException("xmlkit");
  }
}

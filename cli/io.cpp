// How the xmlkit tool's commands load files and write what they print.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_internal.h"
#include "runtime/stream.h"
#include "validation/validity.h"
#include "xmlread/xmlread.h"

namespace xmlkit::cli {

namespace {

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

}  // namespace

void WriteStderr(std::string_view text) {
  if (CaptureStderr(text)) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
}

StdoutBuffer::int_type StdoutBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StdoutBuffer::xsputn(const char* s, std::streamsize n) {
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

bool StdoutBuffer::Drain() {
  bool ok = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return ok;
}

bool StdoutBuffer::WriteAll(const char* p, std::size_t count) {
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

bool FinishStdout(std::ostream& out, StdoutBuffer& buffer) {
  out.flush();
  if (buffer.Error() == 0) return true;
  WriteStderr(std::string("Cannot write standard output: ") + std::strerror(buffer.Error()) + "\n");
  return false;
}

void ReportOutOfMemory(std::string_view name) {
  WriteStderr(name);
  WriteStderr(": out of memory\n");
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

}  // namespace xmlkit::cli

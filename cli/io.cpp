// How the xmlkit tool's commands load files and write what they print.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_internal.h"
#include "runtime/stream.h"
#include "validation/validity.h"
#include "xmlread/pullreader.h"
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

// The excerpt of an error at offset in a whole text: decoded for display
// when the reader decoded it from UTF-16.
std::string TextExcerpt(std::string_view text, std::size_t offset, bool decode) {
  return decode && xmlkit::cli::LooksLikeUTF16(text) ? xmlkit::cli::UTF16Excerpt(text, offset)
                                                     : xmlkit::cli::SourceExcerpt(text, offset);
}

// A read error as the commands report it: the message (on one line when
// one_line), unless quiet the excerpt that excerpt gives of the error's own
// file (not of an external entity's), and with one_line the line that names
// the element the error leaves open.
void ReportReadError(const xmlkit::EXMLReadError& e, const std::string& name, bool quiet,
                     bool one_line, const std::function<std::string()>& excerpt) {
  std::string report = one_line ? OneLine(e.Message()) : e.Message() + "\n";
  if (!quiet && e.SourceName() == name) report += excerpt();
  if (one_line && !e.OpenElement().empty()) {
    const xmlkit::TSourcePosition& at = e.OpenElementPosition();
    report += OneLine("In " + e.SourceName() + " (line " + std::to_string(at.line) + " pos " +
                      std::to_string(at.column) + "): note: element \"" + e.OpenElement() +
                      "\" opened here");
  }
  WriteStderr(report);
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

namespace {

// What is left of a stream of unknown size (a pipe, a device), in blocks
// until its end.
void LoadRest(xmlkit::TFileStream& stream, Source& source) {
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

}  // namespace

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
  LoadRest(stream, source);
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
    ReportReadError(e, name, quiet, one_line, [&] {
      return TextExcerpt(parsed.source.text, e.Offset(), settings.decode_encodings);
    });
  } catch (const xmlkit::Exception& e) {
    WriteStderr(line(e.Message()));
  } catch (const std::bad_alloc&) {
    parsed = Parsed();  // gives the memory back before the message is written
    ReportOutOfMemory(name);
  }
  parsed.document.reset();
  return false;
}

namespace {

// The input of a pull read: a file or standard input, read as the pull
// reader asks, counting the bytes.
class PullInput : public xmlkit::TStream {
 public:
  explicit PullInput(xmlkit::TFileStream* file) : file_(file) {}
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

}  // namespace

bool PullFile(const std::string& file, const xmlkit::TReaderSettings& read_settings, bool basic,
              bool quiet, const xmlkit::TPullOptions& pull_options, const PullRun& run) {
  const std::string name = file == "-" ? kStdinName : file;
  const bool one_line = quiet && !basic;
  const auto line = [one_line](const std::string& message) {
    return one_line ? OneLine(message) : message + "\n";
  };
  // External entities are found relative to the file (to the current folder
  // for standard input).
  xmlkit::TReaderSettings settings = read_settings;
  if (settings.load_external_entities) settings.base_uri = AbsolutePath(file == "-" ? "-" : file);
  Source source;  // the text, when it is read whole
  std::unique_ptr<xmlkit::TFileStream> stream;
  std::int64_t size = -1;
  try {
    std::unique_ptr<PullInput> input;
    std::unique_ptr<xmlkit::TXMLPullReader> reader;
    if (file != "-") {
      stream = std::make_unique<xmlkit::TFileStream>(file, xmlkit::TFileStream::fmOpenRead);
      size = stream->Size();
    }
    // Standard input is read whole when the excerpt may need it, and so is
    // a file that cannot be read at an offset (a pipe).
    if (size < 0 && (file != "-" || !quiet)) {
      // (From the stream already open: a FIFO opened again would wait for
      // another writer.)
      if (stream)
        LoadRest(*stream, source);
      else
        LoadFile(file, source);
      stream.reset();
      reader = xmlkit::TXMLPullReader::FromMemory(source.text, name, settings, pull_options);
    } else {
      input = std::make_unique<PullInput>(stream.get());
      reader = std::make_unique<xmlkit::TXMLPullReader>(*input, name, settings, pull_options);
    }
    const std::function<std::size_t()> total = [&]() {
      return input ? input->Total() : source.text.size();
    };
    return run(*reader, name, total);
  } catch (const xmlkit::EXMLReadError& e) {
    ReportReadError(e, name, quiet, one_line, [&] {
      return stream ? FileExcerpt(*stream, static_cast<std::size_t>(size), e.Offset(),
                                  settings.decode_encodings)
                    : TextExcerpt(source.text, e.Offset(), settings.decode_encodings);
    });
  } catch (const xmlkit::Exception& e) {
    WriteStderr(line(e.Message()));
  } catch (const std::bad_alloc&) {
    source = Source();  // gives the memory back before the message is written
    ReportOutOfMemory(name);
  }
  return false;
}

bool CheckFile(const std::string& file, const xmlkit::TReaderSettings& settings, bool basic,
               bool quiet, bool stats) {
  // The pull reader does not validate: a tree is read for that.
  if (settings.validate) {
    Parsed parsed;
    return ReadFile(file, settings, basic, quiet, stats, parsed);
  }
  xmlkit::TPullOptions options;
  options.count_nodes = stats;
  const bool one_line = quiet && !basic;
  return PullFile(file, settings, basic, quiet, options,
                  [&](xmlkit::TXMLPullReader& reader, const std::string& name,
                      const std::function<std::size_t()>& total) {
                    const auto started = std::chrono::steady_clock::now();
                    bool empty = true;
                    while (reader.Next() != xmlkit::TXMLPullEvent::kEndDocument) empty = false;
                    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
                    if (empty) {
                      const std::string message = name + ": empty document";
                      WriteStderr(one_line ? OneLine(message) : message + "\n");
                      return false;
                    }
                    if (stats) {
                      const std::size_t bytes = total();
                      double seconds = took.count() > 1e-9 ? took.count() : 1e-9;
                      char text[160];
                      std::snprintf(text, sizeof text,
                                    ": %zu bytes, %zu nodes, parsed in %.3f ms (%.1f MB/s)\n",
                                    bytes, reader.NodeCount(), took.count() * 1e3,
                                    static_cast<double>(bytes) / seconds / 1e6);
                      WriteStderr(name + text);
                    }
                    return true;
                  });
}

}  // namespace xmlkit::cli

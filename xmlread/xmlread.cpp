// The entry points of the reader: a named file, a stream, a text in memory.
#include "xmlread/xmlread.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "runtime/exception.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// Parses [data, data + size), which ends early at its first NUL. The text is
// read in place: the reader never looks past its end, so no copy is needed.
std::unique_ptr<TXMLDocument> ParseBuffer(const char* data, std::size_t size,
                                          const std::string& source_name,
                                          const TReaderSettings& settings) {
  // A reader that decodes or checks characters sees every byte: a UTF-16
  // text is full of NUL bytes, and a NUL in UTF-8 is an error it reports.
  std::size_t length = size;
  // Either setting alone is enough to keep the whole buffer. If the search does run and the first
  // byte is NUL, the reader gets a text of length 0.
  if (!settings.decode_encodings && !settings.check_characters) {
    const void* nul = std::memchr(data, 0, size);
    if (nul) length = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
  }
  // Callers may release the buffer as soon as this function returns, so the document must not keep
  // pointers into it.
  TXMLReader reader(data, length, source_name, settings);
  return reader.ParseText();
}

// Records a failure in result (read: the reader's error, when it is one). The
// strings are copied under a guard of their own: memory may run out here
// too, and nothing may leave a no-throw read.
void Failed(TReadResult& result, TReadCode code, const char* what, const EXMLReadError* read,
            std::string_view source_name) noexcept {
  result.document.reset();
  result.code = code;
  // Only the reader's own error carries a position; for other failures these fields keep the
  // values TReadResult starts with.
  if (read) {
    result.line = read->Line();
    result.column = read->Column();
    result.offset = read->Offset();
  }
  try {
    result.message = what;
    result.text = read ? read->Text() : result.message;
    result.source_name = read ? read->SourceName() : std::string(source_name);
  } catch (...) {
    // One failed copy clears all three strings, so a result is not left with half of them. The
    // code and position were set before the guard and survive.
    result.message.clear();
    result.text.clear();
    result.source_name.clear();
  }
}

// Runs read and turns whatever it throws into a code. Handlers are tried in the order written, so
// std::exception must stay below the more specific types: placed higher, it would catch
// std::bad_alloc and report kFailed instead of kOutOfMemory.
template <class Read>
TReadResult ReadNoThrow(std::string_view source_name, Read&& read) noexcept {
  TReadResult result;
  try {
    result.document = read();
  } catch (const EXMLReadError& e) {
    Failed(result, TReadCode::kMalformed, e.what(), &e, source_name);
  } catch (const EFOpenError& e) {
    Failed(result, TReadCode::kCannotOpen, e.what(), nullptr, source_name);
  } catch (const EStreamError& e) {
    Failed(result, TReadCode::kCannotRead, e.what(), nullptr, source_name);
  } catch (const std::bad_alloc&) {
    Failed(result, TReadCode::kOutOfMemory, "Out of memory", nullptr, source_name);
  } catch (const std::exception& e) {
    Failed(result, TReadCode::kFailed, e.what(), nullptr, source_name);
  } catch (...) {
    Failed(result, TReadCode::kFailed, "Unknown error", nullptr, source_name);
  }
  // An empty input throws nothing and gives a null document, so callers must look at the code, not
  // only at the document, to recognise a failure.
  return result;
}

}  // namespace

// A binary search, so positions_ must be sorted by node address in the order of std::less; the
// built-in < promises no consistent order for unrelated pointers. The result points into
// positions_ and holds only while that vector is unchanged.
const TSourcePosition* TXMLReaderDocument::FindSourcePosition(const TDOMNode* node) const noexcept {
  auto it = std::lower_bound(
      positions_.begin(), positions_.end(), node,
      [](const std::pair<const TDOMNode*, TSourcePosition>& entry, const TDOMNode* key) {
        return std::less<const TDOMNode*>()(entry.first, key);
      });
  // lower_bound gives the first entry not below node, which may belong to another node, hence the
  // second comparison.
  if (it == positions_.end() || it->first != node) return nullptr;
  return &it->second;
}

// Starts from the defaults and switches options on. Loading external entities and validation are
// not touched here and keep their defaults. With decoding and character checks on, ParseBuffer no
// longer ends the text at a NUL.
TReaderSettings TReaderSettings::Complete() noexcept {
  TReaderSettings settings;
  settings.unicode_names = true;
  settings.decode_encodings = true;
  settings.check_characters = true;
  settings.keep_processing_instructions = true;
  settings.keep_whitespace = true;
  settings.keep_doctype = true;
  settings.keep_declaration = true;
  settings.check_wellformedness = true;
  settings.namespaces = true;
  settings.entity_reference_children = true;
  settings.default_attributes = true;
  settings.doctype_declarations = true;
  return settings;
}

// The overloads without settings forward to their counterparts with default settings, under which
// reading behaves the same either way.
std::unique_ptr<TXMLDocument> ReadDocumentFile(const std::string& file_name) {
  return ReadDocumentFile(file_name, TReaderSettings{});
}

std::unique_ptr<TXMLDocument> ReadDocumentStream(TStream& stream, const std::string& source_name) {
  return ReadDocumentStream(stream, source_name, TReaderSettings{});
}

std::unique_ptr<TXMLDocument> ReadDocumentStream(std::istream& stream,
                                                 const std::string& source_name) {
  return ReadDocumentStream(stream, source_name, TReaderSettings{});
}

std::unique_ptr<TXMLDocument> ReadDocumentMemory(std::string_view text,
                                                 const std::string& source_name) {
  return ReadDocumentMemory(text, source_name, TReaderSettings{});
}

std::unique_ptr<TXMLDocument> ReadDocumentFile(const std::string& file_name,
                                               const TReaderSettings& settings) {
  TFileStream stream(file_name, TFileStream::fmOpenRead);
  // External entities are found relative to the file, unless told otherwise.
  if (settings.base_uri.empty() && (settings.load_external_entities || settings.validate)) {
    // The caller's settings are const, so the base goes into a copy, which lives until the nested
    // read has returned.
    TReaderSettings with_base = settings;
    with_base.base_uri = FileBaseURI(file_name);
    return ReadDocumentStream(stream, file_name, with_base);
  }
  return ReadDocumentStream(stream, file_name, settings);
}

std::unique_ptr<TXMLDocument> ReadDocumentStream(TStream& stream, const std::string& source_name,
                                                 const TReaderSettings& settings) {
  // Zero means an empty stream and gives no document, a positive size is read into one exact
  // buffer, and a negative one means the size is unknown.
  const std::int64_t size = stream.Size();
  if (size == 0) return nullptr;
  if (size > 0) {
    // Only the bytes actually delivered are parsed, should the stream end early.
    const auto want = static_cast<std::size_t>(size);
    // new char[] leaves the bytes unset, where a vector would first fill them with zeros; only the
    // got bytes that were read are passed on.
    std::unique_ptr<char[]> buffer(new char[want]);
    std::size_t got = 0;
    // One Read may deliver less than was asked for, so it is repeated until the buffer is full or
    // a call returns 0.
    while (got < want) {
      std::size_t n = stream.Read(buffer.get() + got, want - got);
      if (n == 0) break;
      got += n;
    }
    return ParseBuffer(buffer.get(), got, source_name, settings);
  }
  // Unknown size (a pipe): read to the end.
  std::vector<char> buffer(64 * 1024);
  std::size_t got = 0;
  for (;;) {
    // Growing before the read keeps the requested count above zero; a request for 0 bytes would
    // return 0 and look like the end. Doubling keeps the total copying proportional to the input.
    if (got == buffer.size()) buffer.resize(buffer.size() * 2);
    std::size_t n = stream.Read(buffer.data() + got, buffer.size() - got);
    if (n == 0) break;
    got += n;
  }
  if (got == 0) return nullptr;
  return ParseBuffer(buffer.data(), got, source_name, settings);
}

std::unique_ptr<TXMLDocument> ReadDocumentStream(std::istream& stream,
                                                 const std::string& source_name,
                                                 const TReaderSettings& settings) {
  std::vector<char> buffer(64 * 1024);
  std::size_t got = 0;
  for (;;) {
    if (got == buffer.size()) buffer.resize(buffer.size() * 2);
    stream.read(buffer.data() + got, static_cast<std::streamsize>(buffer.size() - got));
    // A short last read sets the fail state but still delivers bytes, so they are counted before
    // the state is tested. For 70000 bytes, the first read takes 65536, the second 4464 and then
    // the loop ends.
    got += static_cast<std::size_t>(stream.gcount());
    if (!stream) break;
  }
  // The loop ends the same way at the end of the input and on an error; bad() tells them apart.
  // Tested before got, so that an error before the first byte is not taken for an empty stream.
  if (stream.bad()) throw EFReadError("Cannot read file " + source_name + ": read error");
  if (got == 0) return nullptr;
  return ParseBuffer(buffer.data(), got, source_name, settings);
}

std::unique_ptr<TXMLDocument> ReadDocumentMemory(std::string_view text,
                                                 const std::string& source_name,
                                                 const TReaderSettings& settings) {
  // An empty view may hold a null pointer, which must not reach memchr.
  if (text.empty()) return nullptr;
  return ParseBuffer(text.data(), text.size(), source_name, settings);
}

TReadResult ReadDocumentFileNoThrow(std::string_view file_name) noexcept {
  return ReadDocumentFileNoThrow(file_name, TReaderSettings{});
}

TReadResult ReadDocumentFileNoThrow(std::string_view file_name,
                                    const TReaderSettings& settings) noexcept {
  // The std::string is built inside the lambda, where ReadNoThrow catches a failed allocation;
  // built outside, the exception would leave a noexcept function and end the program.
  return ReadNoThrow(file_name, [&] { return ReadDocumentFile(std::string(file_name), settings); });
}

TReadResult ReadDocumentMemoryNoThrow(std::string_view text,
                                      std::string_view source_name) noexcept {
  return ReadDocumentMemoryNoThrow(text, source_name, TReaderSettings{});
}

TReadResult ReadDocumentMemoryNoThrow(std::string_view text, std::string_view source_name,
                                      const TReaderSettings& settings) noexcept {
  // The lambda captures by reference, which is sound because ReadNoThrow calls it before returning
  // and does not store it.
  return ReadNoThrow(source_name,
                     [&] { return ReadDocumentMemory(text, std::string(source_name), settings); });
}

}  // namespace xmlkit

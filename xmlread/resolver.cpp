// The answer of a resolver, the default resolver that reads local files
// only, and the step that brings any answer to text for the reader.
#include "xmlread/resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xmlread/resolver_internal.h"
#include "xmlread/uri_internal.h"

namespace xmlkit {

namespace {

// strerror_r in either of its two forms (GNU: returns the text; XSI: fills
// the buffer); strerror itself may share one buffer between threads.
[[maybe_unused]] const char* ErrorTextOf(int /*result*/, const char* buffer) {
  return buffer;
}
[[maybe_unused]] const char* ErrorTextOf(const char* result, const char* /*buffer*/) {
  return result;
}
// The return type of strerror_r picks the ErrorTextOf overload at compile time, so the other one
// has no caller. The returned pointer matters in the GNU form, which may leave the buffer
// untouched.
std::string ErrorText(int error) {
  char buffer[256] = "";
  return ErrorTextOf(::strerror_r(error, buffer, sizeof buffer), buffer);
}

// Only the first argument is folded, and only for ASCII letters, so b must be given in lower case:
// "FILE" matches "file", but with the two swapped they differ.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

TLocalTarget Refused(std::string reason) {
  TLocalTarget target;
  target.reason = std::move(reason);
  return target;
}

std::string RefusedText(std::string_view what, std::string_view why) {
  return "Refused to load \"" + std::string(what) + "\": " + std::string(why);
}

// Step by which both read loops grow a full buffer, and the starting size for a stream that
// reports no length.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

// ------------------------------------------------------------ local files

std::string TooLargeReason(std::string_view name, std::uint64_t max_size) {
  return RefusedText(name, "larger than the " + std::to_string(max_size) + " bytes allowed");
}

// Resolves first, judges the result, and decodes last. On success, path is the decoded name to
// open and name is the form used in messages and as the URI of the answer.
TLocalTarget LocalTarget(std::string_view system_id, std::string_view base,
                         bool no_base_is_current_folder) {
  const TURIParts reference = SplitURIReference(system_id);
  std::string base_reference;
  if (base.empty()) {
    const bool relative = !reference.has_scheme && !reference.has_authority &&
                          (reference.path.empty() || reference.path[0] != '/');
    if (relative && !no_base_is_current_folder)
      return Refused(RefusedText(system_id, "no base URI to resolve it against"));
  } else {
    // A base without a scheme is a local path, written as it is: its "%",
    // "?" and "#" are characters of the name, not of the URI syntax.
    base_reference =
        SplitURIReference(base).has_scheme ? std::string(base) : PathToURIReference(base);
  }
  // The checks below look at the resolved reference, not at system_id, because a relative one
  // takes its scheme and authority from the base: "b.xml" against an http base is refused.
  const std::string resolved = ResolveURIReference(base_reference, system_id);
  const TURIParts target = SplitURIReference(resolved);
  if ((target.has_scheme && !EqualsNoCase(target.scheme, "file")) ||
      (target.has_authority && !target.authority.empty() &&
       !EqualsNoCase(target.authority, "localhost"))) {
    return Refused(RefusedText(resolved, "only local files are read"));
  }
  // A query means nothing to a file, and "file:a" has no folder to start from.
  if (target.has_query || (target.has_scheme && (target.path.empty() || target.path[0] != '/')))
    return Refused(RefusedText(resolved, "not a local file path"));
  // Decoding has to follow the split: "%3F" then gives a "?" in the file name instead of starting
  // a query. A decoded "%00" is refused because c_str() would end there, and "a%00b" would open
  // "a".
  std::string path = PercentDecode(target.path);
  if (path.empty() || path.find('\0') != std::string::npos)
    return Refused(RefusedText(resolved, "not a local file path"));
  TLocalTarget local;
  local.ok = true;
  // The name is made before path is moved from.
  local.name = SafeLocalPath(path);
  local.path = std::move(path);
  return local;
}

// Failures come back as a reason in the result, not as an exception. A file of exactly max_size
// bytes is accepted.
TLocalFile ReadLocalFile(const std::string& path, const std::string& name, std::uint64_t max_size) {
  TLocalFile file;
  // The kind is checked before the file is opened: opening a FIFO waits for a
  // writer, and opening a device may do something of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    file.reason = "Cannot open file " + name + ": " + ErrorText(errno);
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    file.reason = RefusedText(name, "not a regular file");
    return file;
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    file.status = TLocalFile::TStatus::TooLarge;
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.reason = TooLargeReason(name, max_size);
    return file;
  }
  // O_NONBLOCK: should the name have become a FIFO since, open does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    file.reason = "Cannot open file " + name + ": " + ErrorText(errno);
    return file;
  }
  // Closes the descriptor on every return below, and also when growing the string throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The name may lead to another file by now, so the check is repeated on the open descriptor.
  // This also refreshes st: the device, inode and size used below belong to the file really being
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    file.reason = RefusedText(name, "not a regular file");
    return file;
  }
  file.device = st.st_dev;
  file.inode = st.st_ino;
  // The file may grow while it is read: the limit holds for what is read.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  // The buffer has one byte more than the file: for 10 bytes the first read can return 10 of 11,
  // and the second still has room to report the end without a resize.
  std::size_t got = 0;
  for (;;) {
    // There must be room before each read, since a read of zero bytes returns 0 and would pass for
    // the end of the file.
    if (got == text.size()) text.resize(got + kReadChunk);
    const ssize_t n = ::read(fd, &text[got], text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      file.reason = "Cannot read file " + name + ": " + ErrorText(errno);
      return file;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > max_size) {
      file.status = TLocalFile::TStatus::TooLarge;
      // This is the count read when the limit was passed, not the full length of the file.
      file.size = got;
      file.reason = TooLargeReason(name, max_size);
      return file;
    }
  }
  text.resize(got);
  file.status = TLocalFile::TStatus::Read;
  // The size is taken before the text is moved away.
  file.size = text.size();
  file.text = std::move(text);
  return file;
}

// ---------------------------------------------------------------- answers

TResolvedEntity TResolvedEntity::FromText(std::string text, std::string uri) {
  TResolvedEntity answer;
  answer.status_ = TStatus::Loaded;
  answer.size_ = text.size();
  answer.text_ = std::move(text);
  answer.uri_ = std::move(uri);
  return answer;
}

// A null stream becomes a refusal, so a loaded answer made here has a stream to read. No size is
// set, as the length is not known yet.
TResolvedEntity TResolvedEntity::FromStream(std::unique_ptr<TStream> stream, std::string uri) {
  if (!stream) return Refusal(RefusedText(uri, "the resolver gave no stream"));
  TResolvedEntity answer;
  answer.status_ = TStatus::Loaded;
  answer.stream_ = std::move(stream);
  answer.uri_ = std::move(uri);
  return answer;
}

TResolvedEntity TResolvedEntity::Refusal(std::string reason) {
  TResolvedEntity answer;
  answer.status_ = TStatus::Refused;
  answer.reason_ = std::move(reason);
  return answer;
}

TResolvedEntity TResolvedEntity::TooLarge(const std::string& uri, std::uint64_t size,
                                          std::uint64_t max_size) {
  TResolvedEntity answer;
  answer.status_ = TStatus::TooLarge;
  answer.uri_ = uri;
  answer.size_ = size;
  answer.reason_ = TooLargeReason(uri, max_size);
  return answer;
}

// ------------------------------------------------------ the default resolver

TResolvedEntity TLocalFileResolver::Resolve(const TEntityRequest& request) const {
  // Relative names without a base are accepted only if the resolver was set to use the current
  // folder.
  const TLocalTarget target =
      LocalTarget(request.system_id, request.base_uri, no_base_ == TNoBase::CurrentFolder);
  if (!target.ok) return TResolvedEntity::Refusal(target.reason);
  TLocalFile file = ReadLocalFile(target.path, target.name, request.max_size);
  switch (file.status) {
    case TLocalFile::TStatus::Read:
      return TResolvedEntity::FromText(std::move(file.text), target.name);
    case TLocalFile::TStatus::TooLarge:
      return TResolvedEntity::TooLarge(target.name, file.size, request.max_size);
    case TLocalFile::TStatus::Refused:
      // Leaves the switch for the shared refusal below, which passes on the reason from
      // ReadLocalFile.
      break;
  }
  return TResolvedEntity::Refusal(std::move(file.reason));
}

// Turns a loaded answer, whether text or stream, into text within max_size; other answers pass
// through unchanged. The limit is checked again here because a resolver need not have kept to it.
TResolvedEntity LoadExternalEntity(const TEntityResolver& resolver, const TEntityRequest& request) {
  TResolvedEntity answer = resolver.Resolve(request);
  if (!answer.Loaded()) return answer;
  const std::uint64_t max_size = request.max_size;
  // Without a URI from the resolver, the system id as requested stands in.
  std::string uri = answer.URI().empty() ? std::string(request.system_id) : answer.URI();
  if (std::unique_ptr<TStream> stream = answer.TakeStream()) {
    std::string text;
    try {
      const std::int64_t size = stream->Size();
      if (size > 0 && static_cast<std::uint64_t>(size) > max_size)
        return TResolvedEntity::TooLarge(uri, static_cast<std::uint64_t>(size), max_size);
      // The reported size is only a hint for the buffer: 100 gives 101 bytes, while zero or less
      // starts with one chunk. The loop still counts what really arrives.
      text.resize(size > 0 ? static_cast<std::size_t>(size) + 1 : kReadChunk);
      std::size_t got = 0;
      for (;;) {
        if (got == text.size()) text.resize(got + kReadChunk);
        const std::size_t n = stream->Read(&text[got], text.size() - got);
        if (n == 0) break;
        got += n;
        if (got > max_size) return TResolvedEntity::TooLarge(uri, got, max_size);
      }
      text.resize(got);
    } catch (const Exception& e) {
      // A library exception from the stream becomes a refusal with its message; other exceptions,
      // such as a failed allocation, go on to the caller.
      return TResolvedEntity::Refusal(e.Message());
    }
    return TResolvedEntity::FromText(std::move(text), std::move(uri));
  }
  if (answer.Text().size() > max_size)
    return TResolvedEntity::TooLarge(uri, answer.Text().size(), max_size);
  // The answer is rebuilt only to add the missing URI; its text is taken over.
  if (answer.URI().empty()) return TResolvedEntity::FromText(answer.TakeText(), std::move(uri));
  return answer;
}

// Uses the same conversion as the name in LocalTarget, so a base made here is spelled like the URI
// of a file loaded by the default resolver.
std::string FileBaseURI(std::string_view file_name) {
  return SafeLocalPath(file_name);
}

}  // namespace xmlkit

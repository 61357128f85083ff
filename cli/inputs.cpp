// The inputs of the commands that take many files: the operands, with -r
// each folder among them walked, in the same order on every run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli_internal.h"

namespace xmlkit::cli {

namespace {

// The length of the character at the start of s: a UTF-8 sequence as a
// whole (a lead byte and the continuation bytes after it), else one byte.
std::size_t CharLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// The character at the start of s as a number (its bytes, big-endian), for
// the ranges of a bracket expression: UTF-8 keeps the order of code points.
unsigned long CharValue(std::string_view s, std::size_t n) {
  unsigned long value = 0;
  for (std::size_t k = 0; k < n; ++k) value = value << 8 | static_cast<unsigned char>(s[k]);
  return value;
}

// Matches the bracket expression that starts at glob[g] ("[") against the
// character c; sets end past its "]". False with end = npos when the
// bracket does not close: then it is an ordinary "[".
bool MatchBracket(std::string_view glob, std::size_t g, std::string_view c, std::size_t& end) {
  std::size_t p = g + 1;
  const bool negated = p < glob.size() && (glob[p] == '!' || glob[p] == '^');
  if (negated) ++p;
  const unsigned long value = CharValue(c, c.size());
  bool matched = false;
  bool first = true;
  while (p < glob.size() && (glob[p] != ']' || first)) {
    first = false;
    if (glob[p] == '\\' && p + 1 < glob.size()) ++p;
    const std::size_t n = CharLength(glob.substr(p));
    unsigned long low = CharValue(glob.substr(p), n), high = low;
    p += n;
    if (p + 1 < glob.size() && glob[p] == '-' && glob[p + 1] != ']') {
      ++p;
      if (glob[p] == '\\' && p + 1 < glob.size()) ++p;
      const std::size_t m = CharLength(glob.substr(p));
      high = CharValue(glob.substr(p), m);
      p += m;
    }
    matched = matched || (low <= value && value <= high);
  }
  if (p >= glob.size()) {
    end = std::string_view::npos;
    return false;
  }
  end = p + 1;
  return matched != negated;
}

// Whether the character at name[n] matches the single-character pattern at
// glob[g] (a "?", a bracket or a character, "\\" quoting the next); sets
// the lengths of both.
bool MatchOne(std::string_view glob, std::size_t g, std::string_view name, std::size_t n,
              std::size_t& glob_length, std::size_t& name_length) {
  name_length = CharLength(name.substr(n));
  const std::string_view c = name.substr(n, name_length);
  if (glob[g] == '?') {
    glob_length = 1;
    return true;
  }
  if (glob[g] == '[') {
    std::size_t end;
    const bool matched = MatchBracket(glob, g, c, end);
    if (end != std::string_view::npos) {
      glob_length = end - g;
      return matched;
    }
  }
  std::size_t p = g;
  if (glob[p] == '\\' && p + 1 < glob.size()) ++p;
  const std::size_t length = CharLength(glob.substr(p));
  glob_length = p + length - g;
  return glob.substr(p, length) == c;
}

// The names in folder path, sorted by their bytes, with their types when
// the folder tells them. False with errno set when it cannot be read.
struct Entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ..., or DT_UNKNOWN
};

bool ListFolder(const std::string& path, std::vector<Entry>& entries) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(Entry{std::string(name), entry->d_type});
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    errno = error;
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

Input FolderError(const std::string& path) {
  Input input;
  input.path = path;
  input.error = "Cannot read folder " + path + ": " + std::strerror(errno) + "\n";
  return input;
}

bool Included(const std::string& name, const std::vector<std::string>& include) {
  if (include.empty()) return true;
  for (const std::string& glob : include) {
    if (MatchGlob(glob, name)) return true;
  }
  return false;
}

// Adds the regular files below root, depth-first, the entries of each
// folder in the order of their names; symbolic links are not followed.
// Walks with a stack of its own, not by recursion.
void Walk(const std::string& root, const std::vector<std::string>& include,
          std::vector<Input>& inputs) {
  struct Folder {
    std::string path;
    std::string relative;  // to root, "" for root itself
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Folder> stack(1);
  stack[0].path = root;
  if (!ListFolder(root, stack[0].entries)) {
    inputs.push_back(FolderError(root));
    return;
  }
  while (!stack.empty()) {
    Folder& folder = stack.back();
    if (folder.next == folder.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = folder.entries[folder.next++];
    std::string path = Join(folder.path, entry.name);
    std::string relative =
        folder.relative.empty() ? entry.name : folder.relative + "/" + entry.name;
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG) {
      if (Included(entry.name, include)) {
        Input input;
        input.path = std::move(path);
        input.name = std::move(relative);
        inputs.push_back(std::move(input));
      }
    } else if (type == DT_DIR) {
      Folder inner;
      if (!ListFolder(path, inner.entries)) {
        inputs.push_back(FolderError(path));
        continue;
      }
      inner.path = std::move(path);
      inner.relative = std::move(relative);
      stack.push_back(std::move(inner));  // folder is not used after this
    }
    // Links, devices, FIFOs and sockets met in the walk are left alone.
  }
}

}  // namespace

bool MatchGlob(std::string_view glob, std::string_view name) {
  // The usual walk with one point to go back to: the last "*" and where in
  // the name it was tried; no recursion, at most glob times name steps.
  std::size_t g = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = ++g;
      star_name = n;
      continue;
    }
    std::size_t glob_length, name_length;
    if (g < glob.size() && MatchOne(glob, g, name, n, glob_length, name_length)) {
      g += glob_length;
      n += name_length;
      continue;
    }
    if (star == std::string_view::npos) return false;
    // The "*" takes one more character of the name.
    g = star;
    star_name += CharLength(name.substr(star_name));
    n = star_name;
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

std::vector<Input> ExpandOperands(const std::vector<std::string>& operands, bool recursive,
                                  const std::vector<std::string>& include) {
  std::vector<Input> inputs;
  for (const std::string& operand : operands) {
    struct stat st;
    if (recursive && operand != "-" && ::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Walk(operand, include, inputs);
      continue;
    }
    Input input;
    input.path = operand;
    const std::size_t slash = operand.find_last_of('/');
    input.name = slash == std::string::npos ? operand : operand.substr(slash + 1);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

}  // namespace xmlkit::cli

// The local-file side of the resolvers, shared by the default resolver and
// the catalogs (which read their own files the same way). Not part of the
// public API.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace xmlkit {

// Where a system identifier leads on the local file system.
struct TLocalTarget {
  bool ok = false;
  std::string path;    // to open: decoded, as the system reads it
  std::string name;    // for messages and as a base URI: path, SafeLocalPath'd
  std::string reason;  // when not ok: the whole refusal
};

// system_id resolved against base (see TLocalFileResolver): a local path, or
// the refusal. With no_base_is_current_folder a relative system_id against an
// empty base is relative to the current folder; otherwise it is refused.
TLocalTarget LocalTarget(std::string_view system_id, std::string_view base,
                         bool no_base_is_current_folder);

// A local file read whole, or why not.
struct TLocalFile {
  enum class TStatus : std::uint8_t { Read, Refused, TooLarge };
  TStatus status = TStatus::Refused;
  std::string text;
  std::string reason;
  std::uint64_t size = 0;  // the file's size (also when TooLarge)
  dev_t device = 0;        // the file's identity
  ino_t inode = 0;
};

// Reads the regular file at path (named name in messages), of at most
// max_size bytes. Anything else is refused before it is opened (and checked
// again once open), so that no device is opened and no FIFO blocks.
TLocalFile ReadLocalFile(const std::string& path, const std::string& name, std::uint64_t max_size);

// The reason of a TooLarge answer.
std::string TooLargeReason(std::string_view name, std::uint64_t max_size);

}  // namespace xmlkit

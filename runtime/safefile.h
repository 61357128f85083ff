// Safe replacement of a file: new content goes to a temporary file in the
// target's directory, which takes the target's place only once everything was
// written and flushed, so a failed write never destroys the previous file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "export.h"

namespace xmlkit {

class XMLKIT_API TSafeFileWriter {
 public:
  // Prepares to write file_name; nothing is written yet. A symbolic link is
  // followed to the file it names, which is then replaced. An existing target
  // keeps its permission bits. An existing target that is not a regular file
  // (a device such as /dev/null, a FIFO) is opened and written in place, and so
  // is an existing writable file in a directory where no temporary file may be
  // created. Raises EFCreateError("Cannot create file NAME") when the file
  // cannot be written at all.
  explicit TSafeFileWriter(const std::string& file_name);
  // Removes the temporary file unless Commit succeeded.
  ~TSafeFileWriter();
  TSafeFileWriter(const TSafeFileWriter&) = delete;
  TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

  // Writes all n bytes. Raises EFWriteError("Cannot write file NAME: REASON");
  // the temporary file is then already removed.
  void Write(const void* data, std::size_t n);
  // Flushes the data to the device, closes the file and puts it in the
  // target's place. Raises EFWriteError as Write does; the target is then as
  // it was, unless it was being written in place.
  void Commit();

  // True when the target itself is written (no temporary file).
  bool InPlace() const noexcept { return in_place_; }
  const std::string& FileName() const noexcept { return file_name_; }
  // The file that is written: the temporary file, or the target when in place.
  const std::string& WorkingPath() const noexcept { return in_place_ ? target_ : temp_; }

 private:
  [[noreturn]] void Fail(int err);
  void Discard() noexcept;

  std::string file_name_;  // as the caller named it, for messages
  std::string target_;     // the file that is replaced, symbolic links resolved
  std::string temp_;       // the temporary file, empty when in place
  int fd_ = -1;
  bool in_place_ = false;
  bool regular_ = false;    // the file written is a regular file
  bool truncated_ = false;  // an in-place regular file has been emptied
  bool committed_ = false;
  int signal_slot_ = -1;  // where the signal handler finds the temporary file, if it may
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of the safe file
// writers at work at that moment, then end the program by the same signal, as
// it would have ended without; a signal the program ignores stays ignored.
// For programs that own their signal handling, as the xmlkit tool: the library
// installs no handler unless asked. Call it from one thread, before writers
// start on others. (SIGKILL cannot be caught: its temporary file stays, named
// ".NAME.XXXXXXXXXXXXX.tmp" beside the file NAME.)
XMLKIT_API void RemoveTemporaryFilesOnSignals();

}  // namespace xmlkit

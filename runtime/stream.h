// Byte streams of the platform layer: the abstract stream and file streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "export.h"

namespace xmlkit {

// A stream of bytes with a size, read and written in blocks.
class XMLKIT_API TStream {
 public:
  virtual ~TStream() = default;
  // The size in bytes, or -1 when the stream cannot tell (a pipe).
  virtual std::int64_t Size() = 0;
  // Reads up to count bytes; returns how many were read (0 at the end).
  // Raises EFReadError when the read fails.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes all count bytes or raises EFWriteError.
  virtual void Write(const void* buffer, std::size_t count) = 0;
};

// A file opened by name. fmOpenRead raises EFOpenError("Cannot open file NAME")
// when the file cannot be opened; fmCreate creates or empties the file and
// raises EFCreateError("Cannot create file NAME"). The file is closed when the
// stream is destroyed; Close() closes it earlier and reports a failure.
class XMLKIT_API TFileStream : public TStream {
 public:
  enum Mode { fmOpenRead, fmCreate, fmOpenWrite };
  TFileStream(const std::string& file_name, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Size() override;
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  // Flushes to the device (fsync) and closes; raises EFWriteError on failure.
  void Close();
  const std::string& FileName() const noexcept { return file_name_; }
  int Handle() const noexcept { return fd_; }

 private:
  std::string file_name_;
  int fd_ = -1;
};

}  // namespace xmlkit

/*
 * Maps the stream calls onto one POSIX descriptor, which the constructor opens, Read and Write use
 * and Close or the destructor gives up; -1 marks it as closed. Failed transfers and a failed Close
 * raise exceptions that name the file. The destructor ignores the result of its close, so a writer
 * that must know its data arrived calls Close first.
 */
#include "runtime/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/exception.h"

namespace xmlkit {

TFileStream::TFileStream(const std::string& file_name, Mode mode) : file_name_(file_name) {
  switch (mode) {
    case fmOpenRead:
      fd_ = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) throw EFOpenError("Cannot open file " + file_name);
      break;
    case fmCreate:
      fd_ = ::open(file_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0) throw EFCreateError("Cannot create file " + file_name);
      break;
    case fmOpenWrite:
      fd_ = ::open(file_name.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) throw EFOpenError("Cannot open file " + file_name);
      break;
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  char* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, count - done);
    if (n < 0) {
      // A signal came before any byte was moved, so the same request is repeated.
      if (errno == EINTR) continue;
      throw EFReadError("Cannot read file " + file_name_ + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFWriteError("Cannot write file " + file_name_ + ": " + std::strerror(errno));
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
}

void TFileStream::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before anything can throw, so that the destructor does not close the same descriptor
  // number again, which may by then belong to another file.
  fd_ = -1;
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // EINVAL and EROFS mean that the file does not support syncing, not that data was lost.
  if (regular && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    // The close below may overwrite errno.
    int err = errno;
    ::close(fd);
    throw EFWriteError("Cannot write file " + file_name_ + ": " + std::strerror(err));
  }
  if (::close(fd) != 0 && errno != EINTR) {
    throw EFWriteError("Cannot write file " + file_name_ + ": " + std::strerror(errno));
  }
}

}  // namespace xmlkit

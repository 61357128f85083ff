// Preloaded into a program under test (LD_PRELOAD): once the program creates a
// file whose name holds the text of XMLKIT_FAIL_ALLOC_AFTER_CREATE, every
// malloc, calloc and realloc fails, as when memory runs out at that point.
#undef _FORTIFY_SOURCE  // open is defined here, not wrapped
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;
}

namespace {

bool g_failing = false;

void* Refuse() {
  errno = ENOMEM;
  return nullptr;
}

int Create(const char* path, int flags, mode_t mode) {
  const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  const char* marker = std::getenv("XMLKIT_FAIL_ALLOC_AFTER_CREATE");
  if (fd >= 0 && (flags & O_CREAT) && marker && *marker && std::strstr(path, marker))
    g_failing = true;
  return fd;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  return g_failing ? Refuse() : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  return g_failing ? Refuse() : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
  return g_failing ? Refuse() : __libc_realloc(block, size);
}

// The mode argument is there only when the file may be created.
#define XMLKIT_OPEN_MODE(flags, mode)              \
  mode_t mode = 0;                                 \
  if ((flags)&O_CREAT) {                           \
    va_list args;                                  \
    va_start(args, flags);                         \
    mode = static_cast<mode_t>(va_arg(args, int)); \
    va_end(args);                                  \
  }

int open(const char* path, int flags, ...) {
  XMLKIT_OPEN_MODE(flags, mode)
  return Create(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  XMLKIT_OPEN_MODE(flags, mode)
  return Create(path, flags, mode);
}

}  // extern "C"

#include "runtime/safefile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "runtime/exception.h"

namespace xmlkit {

namespace {

// Symbolic links followed before giving up, as the kernel does (ELOOP).
constexpr int kMaxLinkHops = 40;

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);  // keeps the slash: "" or "dir/" or "/"
}

std::string BaseOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links at the end of path until it names something that is
// not a link (or nothing). Returns false with errno set on a loop or a link
// that cannot be read.
bool ResolveLinks(std::string& path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), &link[0], link.size());
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link grew since lstat
    }
    path = (!link.empty() && link[0] == '/') ? link : DirectoryOf(path) + link;
  }
  errno = ELOOP;
  return false;
}

// A name that no other writer picks at the same moment: the process, a
// per-process counter and the clock.
std::string TempName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^
                           static_cast<unsigned long long>(ts.tv_nsec) ^
                           (static_cast<unsigned long long>(counter.fetch_add(1)) << 20);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char suffix[13];
  for (char& c : suffix) {
    c = digits[mix % 36];
    mix /= 36;
  }
  // The name is shortened so that the temporary name fits where the target's does.
  return DirectoryOf(target) + "." + BaseOf(target).substr(0, 200) + "." +
         std::string(suffix, sizeof suffix) + ".tmp";
}

// The temporary files a signal handler removes: each path is copied into a
// slot before the handler may look at it, so that the handler only reads
// memory and calls unlink. A slot is free, being filled, or ready. Slots
// come in blocks, linked as more writers work at once; a block is never
// freed, so the handler may walk them at any moment.
struct TSignalSlot {
  std::atomic<int> state{0};
  char path[4096];
};
constexpr int kSlotsPerBlock = 32;
struct TSignalSlotBlock {
  TSignalSlot slots[kSlotsPerBlock];
  std::atomic<TSignalSlotBlock*> next{nullptr};
};
constexpr int kSlotFree = 0, kSlotFilling = 1, kSlotReady = 2;
TSignalSlotBlock g_signal_slots;
std::atomic<bool> g_signals_armed{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");
static_assert(std::atomic<TSignalSlotBlock*>::is_always_lock_free,
              "the signal handler needs lock-free links");

// Once a signal is being handled, no temporary file is made or registered
// any more (a thread that would make one waits for the end); the handler
// first waits until the threads that are making one (busy) are done, so
// that it sees every file and no slot changes under it.
std::atomic<bool> g_signal_ending{false};
std::atomic<int> g_signal_busy{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free counts");

TSignalSlot& SlotAt(int index) noexcept {
  TSignalSlotBlock* block = &g_signal_slots;
  for (int k = index / kSlotsPerBlock; k > 0; --k) block = block->next.load();
  return block->slots[index % kSlotsPerBlock];
}

// Registers a temporary file for the handler; -1 when signals are not
// armed, the path is too long or no memory is left for another block.
int ClaimSignalSlot(const std::string& path) noexcept {
  if (!g_signals_armed.load(std::memory_order_acquire)) return -1;
  if (path.size() >= sizeof g_signal_slots.slots[0].path) return -1;
  int base = 0;
  for (TSignalSlotBlock* block = &g_signal_slots;; base += kSlotsPerBlock) {
    for (int i = 0; i < kSlotsPerBlock; ++i) {
      TSignalSlot& slot = block->slots[i];
      int expected = kSlotFree;
      if (!slot.state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acquire))
        continue;
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(kSlotReady, std::memory_order_release);
      return base + i;
    }
    TSignalSlotBlock* next = block->next.load();
    if (!next) {
      auto* added = new (std::nothrow) TSignalSlotBlock;
      if (!added) return -1;
      if (block->next.compare_exchange_strong(next, added)) {
        next = added;
      } else {
        delete added;  // another thread linked one first: next is that one
      }
    }
    block = next;
  }
}

void ReleaseSignalSlot(int& slot) noexcept {
  if (slot < 0) return;
  SlotAt(slot).state.store(kSlotFree, std::memory_order_release);
  slot = -1;
}

extern "C" void RemoveTemporaryFilesAndDie(int signal_number) {
  const int saved = errno;
  g_signal_ending.store(true);
  while (g_signal_busy.load() != 0) {
    // Another thread is making a temporary file: its slot is ready soon.
  }
  for (TSignalSlotBlock* block = &g_signal_slots; block; block = block->next.load()) {
    for (TSignalSlot& slot : block->slots)
      if (slot.state.load(std::memory_order_acquire) == kSlotReady) ::unlink(slot.path);
  }
  // The default action, once this handler returns: the program ends by the signal.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);  // blocked in its handler: pending until it returns
  errno = saved;
}

// Marks the calling thread as making a temporary file (the signals held),
// or, once a signal is being handled, waits for the program to end.
class TSignalBusy {
 public:
  TSignalBusy() noexcept {
    if (!g_signals_armed.load(std::memory_order_acquire)) return;
    g_signal_busy.fetch_add(1);
    busy_ = true;
    if (!g_signal_ending.load()) return;
    g_signal_busy.fetch_sub(1);
    for (;;) ::pause();  // the handler on another thread ends the program
  }
  ~TSignalBusy() {
    if (busy_) g_signal_busy.fetch_sub(1);
  }
  TSignalBusy(const TSignalBusy&) = delete;
  TSignalBusy& operator=(const TSignalBusy&) = delete;

 private:
  bool busy_ = false;
};

// The signals of RemoveTemporaryFilesOnSignals wait while held, so that
// none comes between the making of a temporary file and its registration.
class TSignalsHeld {
 public:
  TSignalsHeld() noexcept {
    if (!g_signals_armed.load(std::memory_order_acquire)) return;
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal_number);
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &before_) == 0;
  }
  ~TSignalsHeld() {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t before_;
  bool held_ = false;
};

// Creates a new temporary file beside target and registers it for the signal
// handler (slot); returns its descriptor or -1 with errno set.
int CreateTemp(const std::string& target, mode_t mode, std::string& temp, int& slot) {
  TSignalsHeld held;
  TSignalBusy busy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = TempName(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      slot = ClaimSignalSlot(temp);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  int err = errno;
  temp.clear();
  errno = err;
  return -1;
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
  g_signals_armed.store(true, std::memory_order_release);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
      continue;
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = RemoveTemporaryFilesAndDie;
    sigfillset(&handler.sa_mask);  // one handler at a time
    ::sigaction(signal_number, &handler, nullptr);
  }
}

TSafeFileWriter::TSafeFileWriter(const std::string& file_name)
    : file_name_(file_name), target_(file_name) {
  auto cannot_create = [&] { throw EFCreateError("Cannot create file " + file_name_); };
  if (file_name.empty() || !ResolveLinks(target_)) cannot_create();

  struct stat st;
  if (::stat(target_.c_str(), &st) != 0) {
    if (errno != ENOENT) cannot_create();
    // A new file: created with the usual mode (the umask applies).
    fd_ = CreateTemp(target_, 0666, temp_, signal_slot_);
    if (fd_ < 0) cannot_create();
    regular_ = true;
    return;
  }

  if (!S_ISREG(st.st_mode)) {
    // Devices and FIFOs are written where they are; renaming over them would
    // put a regular file in their place.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) cannot_create();
    in_place_ = true;
    return;
  }

  // A file we may not write is not replaced behind its back.
  if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) cannot_create();
  regular_ = true;
  fd_ = CreateTemp(target_, 0600, temp_, signal_slot_);
  if (fd_ >= 0) {
    // The replacement takes over the owner (where we may) and the permission
    // bits; chown first, since it clears set-user-ID bits.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
        // Not permitted for an ordinary user: the new file stays ours.
      }
    }
    if (::fchmod(fd_, st.st_mode & 07777) != 0) {
      int err = errno;
      Discard();
      errno = err;
      cannot_create();
    }
    return;
  }
  // Only a directory closed to us falls back to writing in place; any other
  // failure (no space, no inodes) would likely destroy the file when written.
  if (errno != EACCES && errno != EPERM) cannot_create();
  fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) cannot_create();
  in_place_ = true;
}

TSafeFileWriter::~TSafeFileWriter() {
  if (!committed_) Discard();
}

void TSafeFileWriter::Discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  ReleaseSignalSlot(signal_slot_);
}

void TSafeFileWriter::Fail(int err) {
  Discard();
  throw EFWriteError("Cannot write file " + file_name_ + ": " + std::strerror(err));
}

void TSafeFileWriter::Write(const void* data, std::size_t n) {
  if (fd_ < 0) Fail(EBADF);
  if (in_place_ && regular_ && !truncated_) {
    // Emptied only now, so that a failure before the first byte leaves it whole.
    if (::ftruncate(fd_, 0) != 0) Fail(errno);
    truncated_ = true;
  }
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t done = ::write(fd_, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    if (done == 0) Fail(ENOSPC);
    p += done;
    n -= static_cast<std::size_t>(done);
  }
}

void TSafeFileWriter::Commit() {
  if (fd_ < 0) Fail(EBADF);
  if (in_place_ && regular_ && !truncated_) Write("", 0);
  // Delayed allocation reports a full disk only here, at fsync or close.
  if (regular_ && ::fsync(fd_) != 0 && errno != EINVAL) Fail(errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) Fail(errno);
  if (!in_place_) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
    temp_.clear();
    // Only now: a signal before the rename still removes the file.
    ReleaseSignalSlot(signal_slot_);
    // Make the rename itself durable; a directory that cannot be synced is no
    // reason to report the saved file as lost.
    std::string dir = DirectoryOf(target_);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      if (::fsync(dfd) != 0) {
        // Best effort only.
      }
      ::close(dfd);
    }
  }
  committed_ = true;
}

}  // namespace xmlkit

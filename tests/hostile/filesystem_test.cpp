// Faults of the file system around the writer and the reader: a full disk, a
// read-only file system, closed directories and files, targets that are not
// plain files, symbolic links, permission bits, and files that shrink or end
// early while they are read. The tests run as root; the cases that only an
// ordinary user meets run in a child process that has given up root.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "hostile_support.h"
#include "runtime/stream.h"

namespace xmlkit_hostile {
namespace {

constexpr uid_t kNobody = 65534;

std::unique_ptr<TXMLDocument> SmallDocument() {
  return ReadDocumentMemory("<r a='1'>new</r>", "small.xml");
}
const std::string kSmallWritten = "<?xml version=\"1.0\"?>\n<r a=\"1\">new</r>\n";

std::unique_ptr<TXMLDocument> BigDocument() {
  return ReadDocumentMemory("<r>" + Repeat("<item>some text</item>", 20000) + "</r>", "big.xml");
}

// What WriteDocumentFile raised, as "Class: message", or "" when it succeeded.
std::string TryWrite(const TXMLDocument& doc, const std::string& path) {
  try {
    WriteDocumentFile(doc, path);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "";
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

// Runs write(doc, path) as the user nobody in a child process and returns what
// TryWrite gives there ("child failed" when the child could not run).
std::string WriteAsNobody(const std::string& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "child failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string result = "child failed";
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) result = TryWrite(*SmallDocument(), path);
    if (::write(pipe_fds[1], result.data(), result.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // The folder is open to everyone, so that the tests as nobody can reach it.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  }
  void TearDown() override {
    if (!mount_.empty()) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  // Mounts a tmpfs of the given size in the test's folder; false when that is
  // not possible here.
  bool MountTmpfs(const std::string& name, const char* options) {
    const std::string path = dir_ / name;
    if (::mkdir(path.c_str(), 0777) != 0) return false;
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) return false;
    mount_ = path;
    return true;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  TempDir dir_;
  std::string mount_;
};

TEST_F(HostileFiles, FullDiskKeepsThePreviousFile) {
  if (!MountTmpfs("small", "size=64k,mode=0777")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string target = mount_ + "/doc.xml";
  WriteBytes(target, "previous content\n");
  std::unique_ptr<TXMLDocument> big = BigDocument();
  ASSERT_GT(WriteDocumentToString(*big).size(), 200000u);
  const std::string error = TryWrite(*big, target);
  EXPECT_EQ(error.rfind("EFWriteError: Cannot write file " + target + ": ", 0), 0u) << error;
  EXPECT_EQ(ReadBytes(target), "previous content\n");
  EXPECT_EQ(Names(mount_), std::set<std::string>{"doc.xml"}) << "a temporary file was left";
  // A new file on the full disk is not left behind half written.
  EXPECT_EQ(TryWrite(*big, mount_ + "/new.xml").rfind("EFWriteError: Cannot write file ", 0), 0u);
  EXPECT_EQ(Names(mount_), std::set<std::string>{"doc.xml"});
  // A document that fits is written.
  EXPECT_EQ(TryWrite(*SmallDocument(), target), "");
  EXPECT_EQ(ReadBytes(target), kSmallWritten);
}

TEST_F(HostileFiles, DevFullIsWrittenInPlaceAndTheFailureReported) {
  struct stat before {};
  if (::stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(TryWrite(*SmallDocument(), "/dev/full"),
            std::string("EFWriteError: Cannot write file /dev/full: ") + std::strerror(ENOSPC));
  struct stat after {};
  ASSERT_EQ(::stat("/dev/full", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode)) << "/dev/full was replaced";
  EXPECT_EQ(after.st_rdev, before.st_rdev);
}

TEST_F(HostileFiles, ReadOnlyFileSystem) {
  if (!MountTmpfs("ro", "size=64k,mode=0777")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string target = mount_ + "/doc.xml";
  WriteBytes(target, "previous content\n");
  if (::mount("tmpfs", mount_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "cannot make the tmpfs read-only";
  // Not even root may write here: nothing is created and the file stays.
  EXPECT_EQ(TryWrite(*SmallDocument(), target), "EFCreateError: Cannot create file " + target);
  EXPECT_EQ(TryWrite(*SmallDocument(), mount_ + "/new.xml"),
            "EFCreateError: Cannot create file " + mount_ + "/new.xml");
  EXPECT_EQ(ReadBytes(target), "previous content\n");
  EXPECT_EQ(Names(mount_), std::set<std::string>{"doc.xml"});
}

TEST_F(HostileFiles, ClosedDirectoryForAnOrdinaryUser) {
  const std::string closed = Path("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);  // root's, closed to nobody
  // A new file cannot be made there.
  EXPECT_EQ(WriteAsNobody(closed + "/new.xml"),
            "EFCreateError: Cannot create file " + closed + "/new.xml");
  EXPECT_FALSE(std::filesystem::exists(closed + "/new.xml"));
  // A file nobody may not write stays as it was.
  const std::string theirs = closed + "/theirs.xml";
  WriteBytes(theirs, "previous content\n");
  ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
  EXPECT_EQ(WriteAsNobody(theirs), "EFCreateError: Cannot create file " + theirs);
  EXPECT_EQ(ReadBytes(theirs), "previous content\n");
  // A file nobody may write is written in place, as no temporary file can be made.
  const std::string open = closed + "/open.xml";
  WriteBytes(open, "previous content\n");
  ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat(open.c_str(), &before), 0);
  EXPECT_EQ(WriteAsNobody(open), "");
  EXPECT_EQ(ReadBytes(open), kSmallWritten);
  struct stat after {};
  ASSERT_EQ(::stat(open.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Names(closed), (std::set<std::string>{"open.xml", "theirs.xml"}));
}

TEST_F(HostileFiles, ReadOnlyTarget) {
  const std::string target = Path("ro.xml");
  WriteBytes(target, "previous content\n");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // An ordinary user may not replace it.
  EXPECT_EQ(WriteAsNobody(target), "EFCreateError: Cannot create file " + target);
  EXPECT_EQ(ReadBytes(target), "previous content\n");
  // Root may, and the file keeps its bits.
  EXPECT_EQ(TryWrite(*SmallDocument(), target), "");
  EXPECT_EQ(ReadBytes(target), kSmallWritten);
  EXPECT_EQ(ModeOf(target) & 07777, 0444u);
}

TEST_F(HostileFiles, TargetThatIsADirectory) {
  const std::string target = Path("folder.xml");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  WriteBytes(target + "/inside", "x");
  EXPECT_EQ(TryWrite(*SmallDocument(), target), "EFCreateError: Cannot create file " + target);
  EXPECT_TRUE(S_ISDIR(ModeOf(target)));
  EXPECT_EQ(Names(target), std::set<std::string>{"inside"});
}

TEST_F(HostileFiles, MissingDirectory) {
  const std::string target = Path("missing/doc.xml");
  EXPECT_EQ(TryWrite(*SmallDocument(), target), "EFCreateError: Cannot create file " + target);
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

TEST_F(HostileFiles, SymbolicLinkReplacesTheFileItNames) {
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
  const std::string real = Path("real/doc.xml");
  WriteBytes(real, "previous content\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const std::string link = Path("link.xml");
  ASSERT_EQ(::symlink("real/doc.xml", link.c_str()), 0);
  EXPECT_EQ(TryWrite(*SmallDocument(), link), "");
  EXPECT_TRUE(S_ISLNK(ModeOf(link)));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), "real/doc.xml");
  EXPECT_EQ(ReadBytes(real), kSmallWritten);
  EXPECT_EQ(ModeOf(real) & 07777, 0640u);
  EXPECT_EQ(Names(Path("real")), std::set<std::string>{"doc.xml"});
  // A link to a file that does not exist yet makes that file.
  const std::string dangling = Path("dangling.xml");
  ASSERT_EQ(::symlink("real/new.xml", dangling.c_str()), 0);
  EXPECT_EQ(TryWrite(*SmallDocument(), dangling), "");
  EXPECT_TRUE(S_ISLNK(ModeOf(dangling)));
  EXPECT_EQ(ReadBytes(Path("real/new.xml")), kSmallWritten);
  // A loop of links is refused.
  ASSERT_EQ(::symlink("loop2", Path("loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", Path("loop2").c_str()), 0);
  EXPECT_EQ(TryWrite(*SmallDocument(), Path("loop1")),
            "EFCreateError: Cannot create file " + Path("loop1"));
}

TEST_F(HostileFiles, ReplacedFileKeepsItsBitsAndOwner) {
  const std::string target = Path("doc.xml");
  WriteBytes(target, "previous content\n");
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  EXPECT_EQ(TryWrite(*SmallDocument(), target), "");
  EXPECT_EQ(ReadBytes(target), kSmallWritten);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"doc.xml"});
}

// ---------------------------------------------------------------- reading

// Truncates its file to half once the size has been taken, as another
// program might while the file is read.
class ShrinkingFile : public TStream {
 public:
  explicit ShrinkingFile(const std::string& path)
      : path_(path), file_(path, TFileStream::fmOpenRead) {}
  std::int64_t Size() override {
    const std::int64_t size = file_.Size();
    if (::truncate(path_.c_str(), size / 2) != 0) ADD_FAILURE() << "truncate failed";
    return size;
  }
  std::size_t Read(void* buffer, std::size_t count) override { return file_.Read(buffer, count); }
  void Write(const void*, std::size_t) override {}

 private:
  std::string path_;
  TFileStream file_;
};

// Delivers its text in pieces and then fails.
class FailingStream : public TStream {
 public:
  explicit FailingStream(std::string text) : text_(std::move(text)) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(text_.size()) * 2; }
  std::size_t Read(void* buffer, std::size_t count) override {
    if (at_ >= text_.size()) throw EFReadError("Cannot read file failing.xml: Input/output error");
    const std::size_t n = std::min<std::size_t>({count, 7, text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Write(const void*, std::size_t) override {}

 private:
  std::string text_;
  std::size_t at_ = 0;
};

TEST_F(HostileFiles, FileThatShrinksWhileRead) {
  const std::string text = "<r>" + Repeat("<a>x</a>", 1000) + "</r>";
  const std::string path = Path("shrinking.xml");
  WriteBytes(path, text);
  // Only the bytes still there are read, and they fail as that text would.
  ShrinkingFile stream(path);
  std::string outcome;
  try {
    ReadDocumentStream(stream, "shrinking.xml");
  } catch (const EXMLReadError& e) {
    outcome = e.Message();
  }
  EXPECT_EQ(outcome, ErrorOf(text.substr(0, text.size() / 2), "shrinking.xml"));
  EXPECT_FALSE(outcome.empty());
}

TEST_F(HostileFiles, StreamThatFailsWhileRead) {
  FailingStream stream("<r>" + Repeat("<a>x</a>", 100));
  try {
    ReadDocumentStream(stream, "failing.xml");
    ADD_FAILURE() << "no exception";
  } catch (const EFReadError& e) {
    EXPECT_EQ(e.Message(), "Cannot read file failing.xml: Input/output error");
  }
}

TEST_F(HostileFiles, FifoThatEndsEarly) {
  const std::string fifo = Path("pipe.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string whole = "<r>" + Repeat("<a>x</a>", 20000) + "</r>";
  for (const std::size_t length : {whole.size(), whole.size() / 3}) {
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      // In small pieces, so that the reader sees many short reads.
      for (std::size_t at = 0; at < length;) {
        const ssize_t n = ::write(fd, whole.data() + at, std::min<std::size_t>(4093, length - at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    std::string outcome;
    try {
      std::unique_ptr<TXMLDocument> doc = ReadDocumentFile(fifo);
      outcome = doc ? xmlkit_fuzz::Canonical(*doc) : "(no document)";
    } catch (const EXMLReadError& e) {
      outcome = "error: " + e.Message();
    } catch (const std::exception& e) {
      outcome = std::string("unexpected: ") + e.what();
      // The writer may still wait for a reader to open the FIFO.
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    writer.join();
    EXPECT_EQ(outcome, Outcome(std::string_view(whole).substr(0, length), fifo)) << length;
  }
}

TEST_F(HostileFiles, VanishedFile) {
  const std::string path = Path("gone.xml");
  WriteBytes(path, "<r/>");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  try {
    ReadDocumentFile(path);
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + path);
  }
}

}  // namespace
}  // namespace xmlkit_hostile

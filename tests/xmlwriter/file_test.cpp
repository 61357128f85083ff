// Saving to files: temporary file and rename, kept permissions, links,
// devices and FIFOs written in place, and write failures that leave the
// previous file whole. Everything happens inside a fresh temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dom/dom.h"
#include "runtime/safefile.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

// The exact bytes the writer gives for PageDocument() with its default settings. Tests compare
// whole files with it, so a tail of older, longer content left behind also shows up as a
// difference.
const std::string kPageXml = "<?xml version=\"1.0\"?>\n<Page A=\"icon\"/>\n";

std::unique_ptr<TXMLDocument> PageDocument() {
  auto doc = std::make_unique<TXMLDocument>();
  doc->AppendChild(doc->CreateElement("Page"))->SetAttribute("A", "icon");
  return doc;
}

// About 40 bytes per item.
std::unique_ptr<TXMLDocument> BigDocument(int items) {
  auto doc = std::make_unique<TXMLDocument>();
  TDOMElement* root = doc->AppendChild(doc->CreateElement("root"));
  for (int i = 0; i < items; ++i) {
    TDOMElement* item = root->AppendChild(doc->CreateElement("item"));
    item->SetAttribute("n", std::to_string(i));
    item->AppendChild(doc->CreateTextNode("some text"));
  }
  return doc;
}

// A file that cannot be opened reads as an empty string, not as an error. On a FIFO the open waits
// for a writer and the read goes on until that writer closes its end.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so the
// content is in the file when this returns.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Hidden names are included and "." and ".." are not, so comparing the whole set also catches a
// stray temporary file. The set sorts the names, which a directory listing does not.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Follows symbolic links; tests that need the link itself call lstat. On failure the test is
// marked failed but goes on with an all-zero struct.
struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// E appears in no parameter, so callers must name it. An exception of another type passes through
// and fails the test, and the fallback text matches no expected message.
template <class E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no exception)";
}

class WriterFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/xmlwriter-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Must come before the removal, since a mount point cannot be deleted. MNT_DETACH detaches it
    // even if something inside is still in use.
    if (!mount_.empty()) ::umount2(mount_.c_str(), MNT_DETACH);
    ::chmod(dir_.c_str(), 0700);
    std::error_code ignored;
    // Gives back the permissions a test took away, such as the 0555 folder, because remove_all
    // needs write access to each folder it empties. A folder is visited before its contents, so it
    // is opened up before the iterator descends into it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0700 : 0600);
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  // Empty unless a test has set a mount point; TearDown unmounts whatever is named here.
  std::string mount_;
};

TEST_F(WriterFile, CreatesNewFileWithUsualMode) {
  mode_t mask = ::umask(022);
  WriteDocumentFile(*PageDocument(), Path("test.xml"));
  ::umask(mask);
  EXPECT_EQ(ReadFile(Path("test.xml")), kPageXml);
  // 0666 without the 022 bits is 0644. A temporary file left with an owner-only 0600 would fail
  // here.
  EXPECT_EQ(Stat(Path("test.xml")).st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"test.xml"});
  // The longest name a directory takes still leaves room for the temporary file.
  const std::string longest(255, 'n');
  WriteDocumentFile(*PageDocument(), Path(longest));
  // The first write creates the file, the second replaces it. With a 255-byte name, a temporary
  // name made by adding a suffix to the target's would be too long.
  WriteDocumentFile(*PageDocument(), Path(longest));
  EXPECT_EQ(ReadFile(Path(longest)), kPageXml);
}

TEST_F(WriterFile, ReplacesThroughRenameKeepingPermissions) {
  const std::string target = Path("test.xml");
  WriteFile(target, "old content, longer than the new one......................");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // A reader that has the old file open keeps seeing the old file: the new
  // content went to a different file that was renamed into place.
  int old_fd = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  // While old_fd is open the old inode cannot be freed, so its number cannot be reused and the
  // comparison below is meaningful.
  ino_t old_inode = Stat(target).st_ino;

  WriteDocumentFile(*PageDocument(), target);

  EXPECT_EQ(ReadFile(target), kPageXml);
  struct stat st = Stat(target);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(st.st_ino, old_inode);
  char first[3] = {};
  EXPECT_EQ(::pread(old_fd, first, 3, 0), 3);
  // The three bytes have no terminator, hence the explicit length.
  EXPECT_EQ(std::string(first, 3), "old");
  ::close(old_fd);
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"test.xml"});
}

TEST_F(WriterFile, SymbolicLinkReplacesTheFileItNames) {
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
  WriteFile(Path("real/data.xml"), "old");
  ASSERT_EQ(::chmod(Path("real/data.xml").c_str(), 0604), 0);
  // A relative link is resolved from the folder holding the link, not from the working directory,
  // so the writer has to do the same to find the real file.
  ASSERT_EQ(::symlink("real/data.xml", Path("link.xml").c_str()), 0);
  ASSERT_EQ(::symlink("link.xml", Path("link2.xml").c_str()), 0);  // a chain of two

  WriteDocumentFile(*PageDocument(), Path("link2.xml"));

  struct stat st {};
  ASSERT_EQ(::lstat(Path("link.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(Path("link2.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(Path("real/data.xml")), kPageXml);
  EXPECT_EQ(Stat(Path("real/data.xml")).st_mode & 07777, 0604u);
  // No temporary file may stay beside the real file either.
  EXPECT_EQ(Entries(Path("real")), std::set<std::string>{"data.xml"});

  // A link to a file that does not exist yet creates that file.
  ASSERT_EQ(::symlink("real/new.xml", Path("dangling.xml").c_str()), 0);
  WriteDocumentFile(*PageDocument(), Path("dangling.xml"));
  EXPECT_EQ(ReadFile(Path("real/new.xml")), kPageXml);
}

TEST_F(WriterFile, CannotCreate) {
  const std::string missing = Path("missing/test.xml");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { WriteDocumentFile(*PageDocument(), missing); }),
            "Cannot create file " + missing);
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  // Here the target exists but is a folder; it must give the same error as a missing parent and
  // stay empty.
  EXPECT_EQ(MessageOf<EFCreateError>([&] { WriteDocumentFile(*PageDocument(), Path("sub")); }),
            "Cannot create file " + Path("sub"));
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"sub"});
  EXPECT_TRUE(Entries(Path("sub")).empty());
}

TEST_F(WriterFile, DeviceIsWrittenInPlaceAndFailureReported) {
  std::string message =
      MessageOf<EFWriteError>([] { WriteDocumentFile(*PageDocument(), "/dev/full"); });
  // rfind with position 0 only tests for a prefix; the system's reason that follows is left open.
  // /dev/full can be opened but refuses every write for lack of space, hence EFWriteError and not
  // EFCreateError.
  EXPECT_EQ(message.rfind("Cannot write file /dev/full: ", 0), 0u) << message;
  struct stat st {};
  ASSERT_EQ(::lstat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(WriterFile, FifoIsWrittenInPlace) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing blocks until a reader opens it, so the reader needs its own thread.
  // received may be looked at only after join.
  std::thread reader([&] { received = ReadFile(fifo); });
  WriteDocumentFile(*PageDocument(), fifo);
  reader.join();
  EXPECT_EQ(received, kPageXml);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"pipe"});
}

TEST_F(WriterFile, FullDiskKeepsPreviousFile) {
  mount_ = Path("small");
  ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
  if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=64k") != 0) {
    // Nothing was mounted, so TearDown must not try to unmount it.
    mount_.clear();
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string target = mount_ + "/test.xml";
  WriteDocumentFile(*PageDocument(), target);
  ASSERT_EQ(ReadFile(target), kPageXml);

  // 20000 items of about 40 bytes make some 800 KB, far more than the 64 KB the file system holds.
  std::string message =
      MessageOf<EFWriteError>([&] { WriteDocumentFile(*BigDocument(20000), target); });
  EXPECT_EQ(message.rfind("Cannot write file " + target + ": ", 0), 0u) << message;
  EXPECT_EQ(ReadFile(target), kPageXml);
  EXPECT_EQ(Entries(mount_), std::set<std::string>{"test.xml"});
}

TEST_F(WriterFile, UnwritableNodeKeepsPreviousFile) {
  const std::string target = Path("test.xml");
  WriteFile(target, "previous");
  auto doc = BigDocument(5000);  // larger than one output block
  // The bad comment is the last child, after about 200 KB of valid items, so the error arises when
  // output may already have been written.
  doc->DocumentElement()->AppendChild(doc->CreateComment("a -- b"));
  EXPECT_EQ(MessageOf<EXMLWriteError>([&] { WriteDocumentFile(*doc, target); }),
            "Comment contains \"--\"");
  EXPECT_EQ(ReadFile(target), "previous");
  EXPECT_EQ(Entries(dir_), std::set<std::string>{"test.xml"});
}

// Runs action in a child process under an ordinary user when the test runs as
// root, so that directory permissions apply; returns the child's exit code.
int RunAsUser(const std::function<int()>& action) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    // The group is changed first, because after setuid the process no longer has the right to do
    // so. Exit code 99 means the switch failed, 98 that action threw.
    if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) {
      try {
        code = action();
      } catch (...) {
        code = 98;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for a child that did not exit by itself, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WriterFile, ClosedDirectoryFallsBackToWritingInPlace) {
  // mkdtemp makes the folder 0700; the other user must be able to pass through it to reach the
  // files.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string closed = Path("closed");
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  const std::string target = closed + "/test.xml";
  const std::string locked = closed + "/locked.xml";
  WriteFile(target, "previous content that is longer than the new document............");
  WriteFile(locked, "locked");
  uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  // The child's user owns target and may write to it, while locked is read-only for everyone. A
  // group of -1 leaves the group as it is.
  ASSERT_EQ(::chown(target.c_str(), user, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  // Comes last, since an ordinary user can create nothing in the folder from here on, not even a
  // temporary file.
  ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
  ino_t inode = Stat(target).st_ino;

  const std::string previous = ReadFile(target);
  // Failed gtest checks in the child would not reach the parent, so each outcome has its own exit
  // code: 0 is success, 2 a wrong message, 3 and 4 a missing exception, 5 a changed file.
  int code = RunAsUser([&] {
    // Written in place, a document that cannot be written leaves the file alone.
    auto bad = PageDocument();
    // A comment ending in "-" would run into the closing "-->" and form "--->", which XML forbids.
    bad->AppendChild(bad->CreateComment("x-"));
    try {
      WriteDocumentFile(*bad, target);
      return 4;
    } catch (const EXMLWriteError&) {
    }
    if (ReadFile(target) != previous) return 5;
    WriteDocumentFile(*PageDocument(), target);
    try {
      WriteDocumentFile(*PageDocument(), locked);
    } catch (const EFCreateError& e) {
      return e.Message() == "Cannot create file " + locked ? 0 : 2;
    }
    return 3;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFile(target), kPageXml);
  // The same inode shows that the file was rewritten and not replaced, the opposite of the rename
  // test.
  EXPECT_EQ(Stat(target).st_ino, inode);
  EXPECT_EQ(ReadFile(locked), "locked");
  EXPECT_EQ(Entries(closed), (std::set<std::string>{"locked.xml", "test.xml"}));
}

// Runs body in a child process that arms RemoveTemporaryFilesOnSignals and
// is sent SIGTERM when body returns (or by body); true when the child died by it.
bool DiesBySigterm(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGTERM, SIG_DFL);
    RemoveTemporaryFilesOnSignals();
    body();
    ::kill(::getpid(), SIGTERM);
    // Keeps the child from running on into the parent's code if the signal has not ended it yet.
    for (;;) ::pause();
  }
  int status = 0;
  // A failed fork, a normal exit or death by another signal, such as a crash, all give false.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGTERM;
}

// More writers at once than the handler once had room for: every temporary
// file is removed.
TEST_F(WriterFile, SignalRemovesTheTemporaryFilesOfManyWriters) {
  ASSERT_TRUE(DiesBySigterm([&] {
    std::vector<std::unique_ptr<TSafeFileWriter>> writers;
    for (int i = 0; i < 100; ++i) {
      writers.push_back(std::make_unique<TSafeFileWriter>(Path("f" + std::to_string(i))));
      writers.back()->Write("x", 1);
    }
    ::kill(::getpid(), SIGTERM);  // while they all stand
    // body must not return here: that would destroy the writers, and the test is about what the
    // signal handler removes.
    for (;;) ::pause();
  }));
  EXPECT_EQ(Entries(dir_), std::set<std::string>());
}

// A signal while other threads keep making temporary files: none is made
// after the handler looked, none is missed while it is being made.
TEST_F(WriterFile, SignalWhileThreadsMakeTemporaryFilesLeavesNone) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(DiesBySigterm([&] {
      for (int k = 0; k < 8; ++k) {
        // k is copied because the thread outlives the loop pass. Detaching is needed since
        // destroying a joinable std::thread ends the program.
        std::thread([this, k] {
          for (;;) {
            // The writer is destroyed at the end of each pass, so every thread keeps starting new
            // files until the process dies.
            TSafeFileWriter writer(Path("t" + std::to_string(k)));
            writer.Write("x", 1);
          }
        }).detach();
      }
      // Gives the threads time to get going; SIGTERM is sent when body returns, at an arbitrary
      // point of their work. Twenty rounds try different moments.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    const std::set<std::string> left = Entries(dir_);
    // The streamed text is evaluated only when the check fails, so left.begin() is not
    // dereferenced for an empty set.
    ASSERT_EQ(left, std::set<std::string>()) << "round " << round << ": " << *left.begin();
  }
}

}  // namespace
}  // namespace xmlkit

// The default resolver: where a system identifier leads against a base, the
// schemes and places it refuses, files that are not regular (none opened,
// none blocks), unreadable and oversized files; and the answers of a
// caller's own resolver brought to text by LoadExternalEntity.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "resolver_support.h"
#include "runtime/exception.h"
#include "xmlread/resolver_internal.h"

namespace xmlkit {
namespace {

// One row: system_id is resolved against base, and expected is compared with the target's name
// when it resolved or with its reason when it did not.
struct TTargetCase {
  // Either a plain path or a URI. In a plain path '%' and '#' are ordinary characters, so
  // "/x/50%/a.xml" leads to "/x/50%/b.dtd". An empty string means there is no base.
  const char* base;
  // Read as a URI reference: escapes are decoded ("b%20c.dtd" becomes "b c.dtd") and a fragment is
  // dropped ("b.dtd#part" becomes "b.dtd").
  const char* system_id;
  const char* expected;  // the local path, or the refusal
};

// Where system identifiers lead, as local paths (no file is read here).
const TTargetCase kTargets[] = {
    {"docs/a.xml", "b.dtd", "docs/b.dtd"},
    {"docs/a.xml", "../b.dtd", "b.dtd"},
    {"docs/a.xml", "../../b.dtd", "../b.dtd"},
    {"a.xml", "sub/./x/../b.dtd", "sub/b.dtd"},
    {"/x/y/a.xml", "b%20c.dtd", "/x/y/b c.dtd"},
    {"/x/50%/a.xml", "b.dtd", "/x/50%/b.dtd"},
    {"/x/a#1/a.xml", "b.dtd", "/x/a#1/b.dtd"},
    {"/x/y/a.xml", "/abs.dtd", "/abs.dtd"},
    {"/x/y/a.xml", "file:///etc/z.dtd", "/etc/z.dtd"},
    {"/x/y/a.xml", "file:/etc/z.dtd", "/etc/z.dtd"},
    {"/x/y/a.xml", "file://localhost/etc/z.dtd", "/etc/z.dtd"},
    {"/x/y/a.xml", "FILE://LocalHost/etc/z%41.dtd", "/etc/zA.dtd"},
    {"file:///x/y/a.xml", "b.dtd", "/x/y/b.dtd"},
    {"file:///x/y/a.xml", "../b%23.dtd", "/x/b#.dtd"},
    {"file:///x/y/a.xml", "/b.dtd", "/b.dtd"},
    {"./a:b/a.xml", "c.dtd", "./a:b/c.dtd"},
    {"/x/a.xml", "c%3Ad.dtd", "/x/c:d.dtd"},
    {"a.xml", "c%3Ad.dtd", "./c:d.dtd"},
    {"/x/a.xml", "b.dtd#part", "/x/b.dtd"},
    {"", "/abs.dtd", "/abs.dtd"},
    {"", "file:///abs.dtd", "/abs.dtd"},
    // Refused: other schemes, other hosts, no base, what is no file path.
    {"/x/a.xml", "http://www.example.com/a.dtd",
     "Refused to load \"http://www.example.com/a.dtd\": only local files are read"},
    {"/x/a.xml", "HTTPS://www.example.com/a.dtd",
     "Refused to load \"HTTPS://www.example.com/a.dtd\": only local files are read"},
    {"/x/a.xml", "ftp://ftp.example.com/a.dtd",
     "Refused to load \"ftp://ftp.example.com/a.dtd\": only local files are read"},
    {"/x/a.xml", "data:,%3C!ENTITY%20x%20'y'%3E",
     "Refused to load \"data:,%3C!ENTITY%20x%20'y'%3E\": only local files are read"},
    {"/x/a.xml", "jar:file:/x/a.jar!/a.dtd",
     "Refused to load \"jar:file:/x/a.jar!/a.dtd\": only local files are read"},
    {"http://example.com/d/a.xml", "b.dtd",
     "Refused to load \"http://example.com/d/b.dtd\": only local files are read"},
    {"/x/a.xml", "//server/share/a.dtd",
     "Refused to load \"//server/share/a.dtd\": only local files are read"},
    {"/x/a.xml", "file://server/a.dtd",
     "Refused to load \"file://server/a.dtd\": only local files are read"},
    {"", "a.dtd", "Refused to load \"a.dtd\": no base URI to resolve it against"},
    {"", "../a.dtd", "Refused to load \"../a.dtd\": no base URI to resolve it against"},
    {"/x/a.xml", "b.dtd?v=2", "Refused to load \"/x/b.dtd?v=2\": not a local file path"},
    {"/x/a.xml", "b%00.dtd", "Refused to load \"/x/b%00.dtd\": not a local file path"},
    {"/x/a.xml", "file:a.dtd", "Refused to load \"file:a.dtd\": not a local file path"},
};

TEST(LocalFileResolver, WhereSystemIdentifiersLead) {
  for (const TTargetCase& c : kTargets) {
    // With false as the last argument, a relative identifier against an empty base is refused,
    // which the two "no base URI" rows rely on.
    const TLocalTarget target = LocalTarget(c.system_id, c.base, false);
    // A path never equals a refusal text, so a row that resolves when it should be refused, or the
    // reverse, fails here too without a separate check of ok.
    EXPECT_EQ(target.ok ? target.name : target.reason, c.expected)
        << c.base << " + " << c.system_id;
  }
  // Against no base, a relative identifier is refused unless the caller
  // says the current folder is meant.
  EXPECT_EQ(LocalTarget("a.dtd", "", true).name, "a.dtd");
  // With no folder to climb out of, the leading ".." is kept instead of being dropped.
  EXPECT_EQ(LocalTarget("../a.dtd", "", true).name, "../a.dtd");
  // Without the "./" the part before the colon would read as a URI scheme, "a". The next path has
  // no colon and comes back unchanged.
  EXPECT_EQ(FileBaseURI("a:b/c.xml"), "./a:b/c.xml");
  EXPECT_EQ(FileBaseURI("docs/c.xml"), "docs/c.xml");
}

TEST(LocalFileResolver, ReadsFilesRelativeToTheBase) {
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  // The name holds a space and a bare '%', so a system identifier has to spell it "a%20b%25.dtd"
  // to reach it.
  folder.Write("dtd/a b%.dtd", "<!ELEMENT a EMPTY>");
  folder.Write("dtd/mod/m.ent", "<!ENTITY m 'x'>");
  const TLocalFileResolver resolver;
  const std::string base = folder / "doc.xml";
  EXPECT_EQ(Show(resolver.Resolve(SubsetRequest("dtd/a%20b%25.dtd", base))),
            "loaded " + folder.Path() + "/dtd/a b%.dtd: <!ELEMENT a EMPTY>");
  // The answer's name is the base of what it references.
  const TResolvedEntity subset = resolver.Resolve(SubsetRequest("dtd/a%20b%25.dtd", base));
  // The last segment of the subset's URI is replaced: "mod/m.ent" against ".../dtd/a b%.dtd" gives
  // ".../dtd/mod/m.ent". Resolved against doc.xml it would miss the dtd folder.
  TEntityRequest entity = SubsetRequest("mod/m.ent", subset.URI());
  entity.kind = TEntityKind::ParameterEntity;
  entity.name = "m";
  EXPECT_EQ(Show(resolver.Resolve(entity)),
            "loaded " + folder.Path() + "/dtd/mod/m.ent: <!ENTITY m 'x'>");
  // An absolute file URI needs no base, so the empty one is no obstacle here, unlike for the
  // relative "a.dtd" at the end of this test.
  EXPECT_EQ(Show(resolver.Resolve(SubsetRequest("file://" + folder.Path() + "/dtd/mod/m.ent", ""))),
            "loaded " + folder.Path() + "/dtd/mod/m.ent: <!ENTITY m 'x'>");
  // The refusal carries both the full local path and the system's own error text.
  EXPECT_EQ(
      Show(resolver.Resolve(SubsetRequest("missing.dtd", base))),
      "refused: Cannot open file " + folder.Path() + "/missing.dtd: No such file or directory");
  EXPECT_EQ(Show(resolver.Resolve(SubsetRequest("http://www.example.com/a.dtd", base))),
            "refused: Refused to load \"http://www.example.com/a.dtd\": only local files are read");
  EXPECT_EQ(Show(resolver.Resolve(SubsetRequest("a.dtd", ""))),
            "refused: Refused to load \"a.dtd\": no base URI to resolve it against");
}

TEST(LocalFileResolver, RefusesWhatIsNotARegularFile) {
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  const std::string fifo = folder / "fifo.dtd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkdir((folder / "dir.dtd").c_str(), 0700);
  const TLocalFileResolver resolver;
  // A FIFO with no writer: a reader that opened it would wait for ever.
  auto answer = std::async(std::launch::async,
                           [&] { return Show(resolver.Resolve(SubsetRequest(fifo, ""))); });
  // The resolver runs on another thread so that a blocked open shows up as a timeout here and does
  // not hang the whole run.
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the blocked open go on, so that the test ends with its failure.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing succeeds on a FIFO only while a reader has it open,
    // otherwise it gives -1. Closing at once lets that reader see the end of the file.
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "reading a FIFO blocked";
  }
  // get() waits for the thread, so it has to come after the writer above has released a blocked
  // reader.
  EXPECT_EQ(answer.get(), "refused: Refused to load \"" + fifo + "\": not a regular file");
  // The elements of a braced list in a range-for must share one type, hence the explicit
  // std::string around the literals.
  for (const std::string& path :
       {folder / "dir.dtd", std::string("/dev/null"), std::string("/dev/zero")}) {
    // A directory, a device that reads as empty and one that never ends all get the same answer.
    EXPECT_EQ(Show(resolver.Resolve(SubsetRequest(path, ""))),
              "refused: Refused to load \"" + path + "\": not a regular file");
  }
  // Through a link, the file linked to decides.
  ::symlink("/dev/zero", (folder / "zero.dtd").c_str());
  // The message names the link that was asked for, not the device behind it.
  EXPECT_EQ(Show(resolver.Resolve(SubsetRequest("zero.dtd", folder / "doc.xml"))),
            "refused: Refused to load \"" + folder.Path() + "/zero.dtd\": not a regular file");
}

TEST(LocalFileResolver, UnreadableFileGetsAClearMessage) {
  // Root reads every file: the case runs in a child that has given up root.
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  // Mode 0711 lets another user pass through the folder while 0600 keeps the file to its owner, so
  // it is the file's own mode that denies the read.
  const std::string path = folder.Write("secret.dtd", "<!ELEMENT a EMPTY>");
  ::chmod(folder.Path().c_str(), 0711);
  ::chmod(path.c_str(), 0600);
  // The child's answer comes back through this pipe, since after fork() its memory is no longer
  // shared with the parent.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Stands as the answer if either call below fails. The group is changed first, because once
    // the user is no longer root the process may not change its group.
    std::string result = "child could not give up root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0)
      result = Show(TLocalFileResolver().Resolve(SubsetRequest(path, "")));
    // The child leaves by _exit, so it runs no destructors or exit handlers and does not go on to
    // the remaining tests.
    if (::write(fds[1], result.data(), result.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  // read() gives 0 once every write end is closed, which is why the parent has closed its own
  // copy. Draining the pipe before waitpid keeps the child from blocking on a full pipe while the
  // parent waits for it.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(result, "refused: Cannot open file " + path + ": Permission denied");
}

// Gives the peak resident size, which Linux counts in kilobytes. A peak never falls, so the
// difference of two calls is the growth beyond the earlier peak.
long MaxResidentKilobytes() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(LocalFileResolver, FileLargerThanTheBudgetIsRefusedUnread) {
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  // 256 MiB of holes: reading it would make the process that much larger.
  const std::string path = folder / "big.ent";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Growing a file this way writes no data. 256 << 20 is 268435456, which still fits an int.
  ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
  ::close(fd);
  TEntityRequest request = SubsetRequest(path, "");
  request.max_size = 1 << 20;
  const long before = MaxResidentKilobytes();
  const TResolvedEntity answer = TLocalFileResolver().Resolve(request);
  // 64 * 1024 kilobytes are 64 MiB, a quarter of the file: room for ordinary growth, but not for
  // holding the contents.
  EXPECT_LT(MaxResidentKilobytes() - before, 64 * 1024);
  EXPECT_EQ(Show(answer),
            "too large: Refused to load \"" + path + "\": larger than the 1048576 bytes allowed");
  // The refused answer still reports the file's full size. The 64-bit type is applied before the
  // shift so that both sides compare as wide values.
  EXPECT_EQ(answer.Size(), std::uint64_t{256} << 20);
  // The limit is on the bytes: a file of exactly max_size is read.
  const std::string four = folder.Write("four.ent", "abcd");
  request = SubsetRequest(four, "");
  request.max_size = 4;
  EXPECT_EQ(Show(TLocalFileResolver().Resolve(request)), "loaded " + four + ": abcd");
  // One byte less than the file holds turns the same request into a refusal.
  request.max_size = 3;
  EXPECT_EQ(TLocalFileResolver().Resolve(request).Status(), TResolvedEntity::TStatus::TooLarge);
}

// ------------------------------------------------------ a caller's resolver

// A stream over a text, that may fail after some bytes and may hide its size.
class TTextStream : public TStream {
 public:
  // By default fail_after is npos, a position the text never reaches, so the stream does not fail.
  TTextStream(std::string text, bool tell_size, std::size_t fail_after = std::string::npos)
      : text_(std::move(text)), tell_size_(tell_size), fail_after_(fail_after) {}
  // A size of -1 tells the reader that the length is unknown.
  std::int64_t Size() override { return tell_size_ ? static_cast<std::int64_t>(text_.size()) : -1; }
  std::size_t Read(void* buffer, std::size_t count) override {
    // Checked once at the start of a call, before anything is copied: a fail_after of 0 makes the
    // very first read throw.
    if (at_ >= fail_after_) throw EFReadError("Cannot read file memo.ent: the device went away");
    // at_ never passes the end of the text, so the subtraction cannot wrap. At the end n is 0,
    // which signals that nothing is left.
    const std::size_t n = std::min(count, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Write(const void*, std::size_t) override {}

 private:
  std::string text_;
  bool tell_size_;
  std::size_t fail_after_;
  std::size_t at_ = 0;
};

// Answers from memory, and notes what it was asked.
class TMemoResolver : public TEntityResolver {
 public:
  // The system identifier picks the kind of answer: a stream with or without a known size, one
  // that fails, a null stream, a text with or without a name, or a refusal.
  TResolvedEntity Resolve(const TEntityRequest& request) const override {
    // One entry per request, in the form "kind name [public id] system id @base;". Entries are
    // appended, so the order of the requests shows as well.
    asked += std::to_string(static_cast<int>(request.kind)) + " " + std::string(request.name) +
             " [" + std::string(request.public_id) + "] " + std::string(request.system_id) + " @" +
             std::string(request.base_uri) + ";";
    const std::string_view id = request.system_id;
    if (id == "stream")
      return TResolvedEntity::FromStream(std::make_unique<TTextStream>("<!-- s -->", true),
                                         "memo:stream");
    // 200000 bytes with the size hidden, so the length can be learned only by reading.
    if (id == "pipe")
      return TResolvedEntity::FromStream(
          std::make_unique<TTextStream>(std::string(200000, 'p'), false), "memo:pipe");
    if (id == "broken")
      return TResolvedEntity::FromStream(std::make_unique<TTextStream>("abc", false, 0),
                                         "memo:broken");
    if (id == "none") return TResolvedEntity::FromStream(nullptr, "memo:none");
    if (id == "nameless") return TResolvedEntity::FromText("<!-- n -->", "");
    if (id == "big") return TResolvedEntity::FromText(std::string(100, 'b'), "memo:big");
    return TResolvedEntity::Refusal("Refused to load \"" + std::string(id) + "\": not in the memo");
  }
  // Mutable because Resolve is const and still has to record the request.
  mutable std::string asked;
};

TEST(CallersResolver, AnswersBroughtToText) {
  TMemoResolver memo;
  TEntityRequest request = SubsetRequest("stream", "doc.xml", "-//X//EN");
  EXPECT_EQ(Show(LoadExternalEntity(memo, request)), "loaded memo:stream: <!-- s -->");
  request.kind = TEntityKind::GeneralEntity;
  request.name = "chapter";
  request.system_id = "nameless";
  // The answer came without a name, so the system identifier takes its place.
  EXPECT_EQ(Show(LoadExternalEntity(memo, request)), "loaded nameless: <!-- n -->");
  // The first entry has two spaces after the 0 because a subset request carries no entity name.
  // The public identifier and base appear twice because the same request object was reused.
  EXPECT_EQ(memo.asked, "0  [-//X//EN] stream @doc.xml;2 chapter [-//X//EN] nameless @doc.xml;");
  request.system_id = "pipe";
  const TResolvedEntity pipe = LoadExternalEntity(memo, request);
  EXPECT_EQ(pipe.Text(), std::string(200000, 'p'));
  EXPECT_EQ(pipe.Size(), 200000u);
  request.system_id = "broken";
  // The exception thrown by Read does not escape: its message becomes the reason of a refusal.
  EXPECT_EQ(Show(LoadExternalEntity(memo, request)),
            "refused: Cannot read file memo.ent: the device went away");
  request.system_id = "none";
  EXPECT_EQ(Show(LoadExternalEntity(memo, request)),
            "refused: Refused to load \"memo:none\": the resolver gave no stream");
  request.system_id = "elsewhere";
  // A refusal made by the resolver itself passes through with its text unchanged.
  EXPECT_EQ(Show(LoadExternalEntity(memo, request)),
            "refused: Refused to load \"elsewhere\": not in the memo");
}

// The limit is applied to texts as well as to streams, and it is inclusive: 100 bytes are refused
// at 99 and loaded at 100.
TEST(CallersResolver, TheBudgetHoldsWhateverTheResolverGives) {
  TMemoResolver memo;
  TEntityRequest request = SubsetRequest("big", "doc.xml");
  request.max_size = 99;
  EXPECT_EQ(Show(LoadExternalEntity(memo, request)),
            "too large: Refused to load \"memo:big\": larger than the 99 bytes allowed");
  request.max_size = 100;
  EXPECT_TRUE(LoadExternalEntity(memo, request).Loaded());
  // A stream that says its size is refused before it is read, one that does
  // not once it has given more.
  request.system_id = "stream";
  request.max_size = 5;
  // "<!-- s -->" is 10 bytes long, and the answer reports that announced size, not the limit of 5.
  EXPECT_EQ(LoadExternalEntity(memo, request).Size(), 10u);
  request.system_id = "pipe";
  request.max_size = 100000;
  const TResolvedEntity pipe = LoadExternalEntity(memo, request);
  EXPECT_EQ(pipe.Status(), TResolvedEntity::TStatus::TooLarge);
  // The full length is not known when reading stops, so the test asks only for a size above the
  // limit and not for an exact number.
  EXPECT_GT(pipe.Size(), 100000u);
}

}  // namespace
}  // namespace xmlkit

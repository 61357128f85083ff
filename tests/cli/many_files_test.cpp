// Many files on many threads (-j), folders walked (-r, --include), and
// format -o DIR and --in-place: the bytes, order and exit status of a run on
// one thread, whatever the number of threads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_program.h"

namespace xmlkit::testing {
namespace {

// Runs the tool on many inputs and checks that the number of threads changes neither the bytes,
// nor their order, nor the exit status. The table cases repeat one command under several -j values
// against fixed texts, while the larger tests take a run on one thread, or the format of a single
// file, as their reference. Other tests use FIFOs to see how far the threads read ahead, build
// folder trees to check the walk, and send a signal while files are being written. Helper
// functions create the inputs inside a TempDir, and tests that need timing start the tool with
// StartProgram and collect its result with FinishProgram.
const char kTool[] = XMLKIT_TOOL_PATH;

// Creates the inputs that kFiles and the table cases name. missing.xml is deliberately not among
// them.
void MakeFiles(const TempDir& dir) {
  WriteBytes(dir / "a.xml", "<r><b>1</b><b>2</b></r>");
  // The wrong end tag closes at column 10, and b was opened at column 4; both numbers appear in
  // the expected messages.
  WriteBytes(dir / "bad.xml", "<r><b></r>");
  WriteBytes(dir / "ns.xml", "<svg xmlns=\"urn:s\"><b/></svg>");
  WriteBytes(dir / "p.xml", "<p:r xmlns:p=\"urn:p\"><p:b>3</p:b></p:r>");
  // Zero bytes long, which is reported as an empty document and not as a syntax error.
  WriteBytes(dir / "empty.xml", "");
  // Not named by any case; it is connected to the tool as standard input and answers for "-".
  WriteBytes(dir / "stdin.xml", "<r><b>4</b></r>");
  // Given as a file without -r, a folder opens but cannot be read.
  std::filesystem::create_directory(dir / "dir");
  std::filesystem::create_directory(dir / "out");
}

// Good files, bad ones, one missing, standard input, a folder, a namespace
// note given twice and a file given twice.
const std::vector<std::string> kFiles = {"a.xml", "bad.xml",   "ns.xml", "missing.xml", "-",
                                         "p.xml", "empty.xml", "ns.xml", "dir",         "a.xml"};

// Appends the files to a command. Both the options and the expression therefore come before the
// operands.
std::vector<std::string> Args(std::vector<std::string> args,
                              const std::vector<std::string>& files) {
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

// The messages for the missing, the empty and the unreadable operand, in the order of kFiles. They
// can be joined like this only for check and format, which print no namespace notes in between.
const std::string kReadErrors =
    "Cannot open file missing.xml\n"
    "empty.xml: empty document\n"
    "Cannot read file dir: Is a directory\n";
const std::string kBadError = "In bad.xml (line 1 pos 10): Unmatching element end tag\n";
// Printed after the error unless -q is given, where a note on the opening tag takes its place. The
// nine spaces put the caret under column 10.
const std::string kBadExcerpt = "<r><b></r>\n         ^\n";
// Expected once although kFiles names ns.xml twice, so the tool has to remember over the whole run
// what it has noted.
const std::string kNoteS = "note: the root element is in namespace urn:s; use _:b\n";
// Uses the document's own prefix, p, where the note for a default namespace offers the prefix "_".
const std::string kNoteP = "note: the root element is in namespace urn:p; use p:b\n";
// What query prints on stderr for kFiles and //b.
const std::string kQueryErr = kBadError + kBadExcerpt + kNoteS + "Cannot open file missing.xml\n" +
                              kNoteP + "empty.xml: empty document\n" +
                              "Cannot read file dir: Is a directory\n";

struct Case {
  // Becomes part of the test's name in the table below, so there it must be unique and made of
  // letters, digits and underscores. The usage cases further down run in a plain loop and leave it
  // empty.
  const char* name;
  // The subcommand must be first, because the test inserts -j right behind it.
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // check and format give 1 when an input fails. query gives 2 for that even if other files
  // matched, except with -q, where a match gives 0 despite earlier errors.
  int code;
};

// What one thread printed for each command, before there were threads.
const Case kCases[] = {
    {"check", Args({"check"}, kFiles), "", kBadError + kBadExcerpt + kReadErrors, 1},
    {"check_quiet", Args({"check", "-q"}, kFiles), "",
     kBadError + "In bad.xml (line 1 pos 4): note: element \"b\" opened here\n" + kReadErrors, 1},
    {"check_stdin_twice",
     {"check", "a.xml", "-", "bad.xml", "-"},
     "",
     kBadError + kBadExcerpt + "<stdin>: empty document\n",
     1},
    // Each file's messages as format of that file alone prints them.
    {"format_to_folder",
     {"format", "-o", "out", "a.xml", "bad.xml", "missing.xml", "empty.xml", "dir", "p.xml"},
     "",
     kBadError + kBadExcerpt + kReadErrors,
     1},
    {"query_nodes", Args({"query", "//b"}, kFiles),
     "a.xml:1:4: <b>1</b>\na.xml:1:12: <b>2</b>\n<stdin>:1:4: <b>4</b>\n"
     "a.xml:1:4: <b>1</b>\na.xml:1:12: <b>2</b>\n",
     kQueryErr, 2},
    {"query_count", Args({"query", "--count", "//b"}, kFiles),
     "a.xml:2\nns.xml:0\n<stdin>:1\np.xml:0\nns.xml:0\na.xml:2\n", kQueryErr, 2},
    {"query_value", Args({"query", "--value", "//b"}, kFiles), "1\n2\n4\n1\n2\n", kQueryErr, 2},
    {"query_text_without_names", Args({"query", "-h", "--text", "//b"}, kFiles),
     "1:4: 1\n1:12: 2\n1:4: 4\n1:4: 1\n1:12: 2\n", kQueryErr, 2},
    {"query_string", Args({"query", "string(//b)"}, kFiles),
     "a.xml:1\nns.xml:\n<stdin>:4\np.xml:\nns.xml:\na.xml:1\n", kQueryErr, 2},
    {"query_list", Args({"query", "-l", "//b"}, kFiles), "a.xml\n<stdin>\na.xml\n", kQueryErr, 2},
    {"query_json", Args({"query", "--fields", ".,name()", "--json", "//b"}, kFiles),
     "[\n[\"a.xml\",\"1\",\"b\"],\n[\"a.xml\",\"2\",\"b\"],\n[\"<stdin>\",\"4\",\"b\"],\n"
     "[\"a.xml\",\"1\",\"b\"],\n[\"a.xml\",\"2\",\"b\"]\n]\n",
     kQueryErr, 2},
    {"query_json_first_rows_later",
     {"query", "--fields", ".", "--json", "//b", "ns.xml", "bad.xml", "a.xml", "a.xml"},
     "[\n[\"a.xml\",\"1\"],\n[\"a.xml\",\"2\"],\n[\"a.xml\",\"1\"],\n[\"a.xml\",\"2\"]\n]\n",
     kNoteS + kBadError + kBadExcerpt,
     2},
    // Stops at the first match: nothing after it is read or reported.
    {"query_quiet_stops",
     {"query", "-q", "//b", "bad.xml", "missing.xml", "ns.xml", "a.xml", "missing.xml", "-"},
     "",
     kBadError + kBadExcerpt + "Cannot open file missing.xml\n" + kNoteS,
     0},
    {"query_quiet_no_match", Args({"query", "-q", "//zzz"}, kFiles), "",
     kBadError + kBadExcerpt + "note: the root element is in namespace urn:s; use _:zzz\n" +
         "Cannot open file missing.xml\n" +
         "note: the root element is in namespace urn:p; use p:zzz\n" +
         "empty.xml: empty document\nCannot read file dir: Is a directory\n",
     2},
    // A prefix the second document does not bind: the files after it are not read.
    {"query_unbound_prefix_stops",
     {"query", "//p:b", "p.xml", "ns.xml", "a.xml", "missing.xml", "p.xml"},
     "p.xml:1:22: <p:b>3</p:b>\n",
     "In expression (pos 3): Unbound namespace prefix \"p\"\n//p:b\n  ^\n",
     2},
    {"query_evaluation_error_stops",
     {"query", "--var", "v=1", "$v/x", "bad.xml", "missing.xml", "a.xml", "ns.xml", "missing.xml"},
     "",
     kBadError + kBadExcerpt + "Cannot open file missing.xml\n" +
         "In expression (pos 1): Variable \"$v\" is not a node-set\n$v/x\n^\n",
     2},
};

// GoogleTest finds this by overload lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ManyFiles : public ::testing::TestWithParam<Case> {};

// Runs a case three times in the same folder and expects the same result from all three.
TEST_P(ManyFiles, AsOneThreadPrintedThem) {
  const Case& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFiles(dir);
  // The empty string leaves -j out, so the tool's own choice of thread count is covered too.
  for (const char* jobs : {"1", "4", ""}) {
    std::vector<std::string> args = c.args;
    // Goes directly after the subcommand, ahead of the operands and of any option that belongs to
    // the case.
    if (*jobs) args.insert(args.begin() + 1, {"-j", jobs});
    // Standard input can be read to its end once. In check_stdin_twice the first "-" gets the
    // document, and the second finds nothing and is reported as empty.
    Outcome o = RunProgram(kTool, args, dir.path(), dir.path(), "", {}, dir / "stdin.xml");
    EXPECT_EQ(o.out, c.out) << "-j " << jobs;
    EXPECT_EQ(o.err, c.err) << "-j " << jobs;
    EXPECT_EQ(o.code, c.code) << "-j " << jobs;
  }
}

INSTANTIATE_TEST_SUITE_P(Tool, ManyFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The suite's names are taken from the table, so a single case can be
                           // selected by name.
                           return info.param.name;
                         });

// Files of different sizes, some bad, some in a namespace, so that threads
// finish out of order.
std::vector<std::string> MakeMany(const TempDir& dir, int count) {
  std::filesystem::create_directory(dir / "many");
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    // Three digits make the order by bytes equal to the order by number, which the comparison with
    // a folder walk relies on.
    std::snprintf(name, sizeof name, "many/f%03d.xml", i);
    // Every eleventh file has its root in a namespace, so a query for plain b finds nothing there
    // and prompts a note.
    std::string text = i % 11 == 0 ? "<s xmlns=\"urn:s\">" : "<r>";
    // Every seventeenth file, starting with f000, has 20000 items and the others at most four. The
    // slow first file makes later ones finish before it.
    const int items = i % 17 == 0 ? 20000 : i % 5;
    for (int k = 0; k < items; ++k) text += "<b n=\"" + std::to_string(k) + "\">x</b>";
    // The wrong end tag takes precedence over the namespace: file 66 is divisible by 11 and leaves
    // 3 when divided by 7, so it opens with s and ends with </x>.
    text += i % 7 == 3 ? "</x>" : i % 11 == 0 ? "</s>" : "</r>";
    WriteBytes(dir / name, text);
    names.push_back(name);
  }
  return names;
}

TEST(ManyFiles, HundredsOfFilesInTheOrderOfTheirNames) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<std::string> names = MakeMany(dir, 240);
  // Covers messages alone, plain results, JSON, whose brackets and commas span all files, and a
  // list of names.
  const std::vector<std::vector<std::string>> commands = {
      {"check"},
      {"check", "-q"},
      {"query", "--count", "//b"},
      {"query", "//b[@n < 2]"},
      {"query", "--fields", "@n", "--json", "//b[@n = 1]"},
      {"query", "-l", "//b[@n = 3]"},
  };
  for (const std::vector<std::string>& command : commands) {
    // The files named one by one on one thread, as the walk finds them.
    std::vector<std::string> args = command;
    // The serial run is the reference, made anew for each command, so no expected text has to be
    // kept for 240 files.
    args.insert(args.end(), {"-j", "1"});
    args.insert(args.end(), names.begin(), names.end());
    const Outcome serial = RunProgram(kTool, args, dir.path(), dir.path());
    // Some files are broken, so an empty error text would mean that the inputs no longer test the
    // order of messages.
    ASSERT_NE(serial.err, "");
    for (const char* jobs : {"3", "16"}) {
      std::vector<std::string> walked = command;
      // Names the folder instead of the files. The results can match only if the walk produces the
      // same names, such as many/f000.xml, in the same order.
      walked.insert(walked.end(), {"-j", jobs, "-r", "many"});
      const Outcome o = RunProgram(kTool, walked, dir.path(), dir.path());
      EXPECT_EQ(o.out, serial.out) << command[0] << " " << command[1] << " -j " << jobs;
      EXPECT_EQ(o.err, serial.err) << command[0] << " " << command[1] << " -j " << jobs;
      EXPECT_EQ(o.code, serial.code) << command[0] << " " << command[1] << " -j " << jobs;
    }
  }
}

// A reader waits at a FIFO until something writes to it: the FIFOs show
// which inputs the threads have taken.
bool FeedIfOpened(const std::string& fifo) {
  // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it open for reading.
  // Success therefore proves that a thread has taken this input, and the test itself never blocks.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;  // no reader yet
  // Four bytes are a complete document. Closing the descriptor afterwards gives the reader its end
  // of file.
  const bool ok = ::write(fd, "<a/>", 4) == 4;
  ::close(fd);
  return ok;
}

// While the first input is not done, the threads go no further than twice
// their number past it: what waits to be written stays bounded.
TEST(ManyFiles, ThreadsRunAtMostTwiceTheirNumberAhead) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Well beyond the limit of twice two threads, so reading too far ahead would show.
  constexpr int kInputs = 12;
  std::vector<std::string> args = {"check", "-j", "2"};
  for (int i = 0; i < kInputs; ++i) {
    const std::string name = "q" + std::to_string(i) + ".xml";
    // Without a writer, a thread that opens this name waits, which holds the input unfinished for
    // as long as the test wants.
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    args.push_back(name);
  }
  // Starts the tool without waiting for it, since the test has to feed the FIFOs while it runs.
  const pid_t pid = StartProgram(kTool, args, dir.path(), dir.path());
  ASSERT_GT(pid, 0);
  std::vector<bool> fed(kInputs, false);
  // Highest index that a thread has opened so far, not counting the first input, which is left
  // waiting.
  int furthest = 0;
  auto last = std::chrono::steady_clock::now();
  // Bounds both loops, so a tool that stops opening inputs fails the test instead of keeping the
  // loops running.
  const auto deadline = last + std::chrono::seconds(30);
  // Feed every FIFO a thread opens but the first, until nothing moves for a while.
  while (
      std::chrono::steady_clock::now() < deadline &&
      (furthest < 3 || std::chrono::steady_clock::now() - last < std::chrono::milliseconds(400))) {
    // Starts at 1 to keep input 0 unfinished. The loop ends after 400 ms without a new reader, but
    // not before index 3 is reached, which leaves time for a wrongly opened index 4 to appear.
    for (int i = 1; i < kInputs; ++i) {
      // The offset skips "check", "-j" and "2" at the front of args.
      if (!fed[i] && FeedIfOpened(dir / args[3 + i])) {
        fed[i] = true;
        furthest = std::max(furthest, i);
        // Restarts the quiet period, since feeding one input may let a thread move on to the next.
        last = std::chrono::steady_clock::now();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Two threads may have four inputs in hand, 0 to 3, while input 0 is pending.
  EXPECT_EQ(furthest, 3);
  EXPECT_TRUE(fed[1] && fed[2] && fed[3]);
  // The first one done, the rest follow.
  for (int i = 0; i < kInputs && std::chrono::steady_clock::now() < deadline;) {
    // Input 0 is fed first and frees the rest. The index advances only when its input has been
    // fed, so one that is not open yet is tried again.
    if (fed[i] || FeedIfOpened(dir / args[3 + i])) {
      fed[i] = true;
      ++i;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const Outcome o = FinishProgram(pid, dir.path());
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
}

// A folder tree with files, subfolders, links, a FIFO and names that sort
// by their bytes: "B" before "a", "a" before "a.xml", "\xc3\xa9" last.
void MakeTree(const TempDir& dir) {
  // Parents come first, as create_directory makes a single level.
  for (const char* folder : {"tree", "tree/a", "tree/a/sub"})
    std::filesystem::create_directory(dir / folder);
  // These have the same small content; tests that must tell files apart overwrite one of them.
  for (const char* file : {"tree/B.xml", "tree/a.xml", "tree/b.xml", "tree/a/z.xml",
                           "tree/a/sub/y.xml", "tree/notes.txt", "tree/\xc3\xa9.xml"})
    WriteBytes(dir / file, "<n/>");
  // The target is relative to the folder that holds the link, so this points at tree/b.xml. The
  // walk is expected to pass it over, as well as linkdir and the FIFO, where a reader would wait
  // for a writer.
  std::filesystem::create_symlink("b.xml", dir / "tree/link.xml");
  std::filesystem::create_directory_symlink("a", dir / "tree/linkdir");
  ::mkfifo((dir / "tree/fifo.xml").c_str(), 0600);
  // Lies outside the tree and serves as an operand, since a link named on the command line is
  // followed.
  std::filesystem::create_directory_symlink("tree", dir / "treelink");
}

TEST(ManyFiles, FoldersAreWalkedInTheOrderOfTheirNames) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeTree(dir);
  struct Walk {
    std::vector<std::string> args;
    // One name per line as query -l prints them; empty means that the walk selects no file.
    std::string names;
  };
  // The files of folder a come before a.xml because names are compared level by level; comparing
  // whole paths would reverse them, as "." sorts before "/". --include looks at a file's own name
  // and does not stop the walk from entering folders: "[ab]*" omits a/z.xml although the folder's
  // name matches, and "*.xml" still reaches a/sub/y.xml. "?" stands for a character and not a
  // byte, so it matches the two bytes of \xc3\xa9. An unclosed "[" matches nothing here, and a
  // backslash makes the star literal.
  const Walk kWalks[] = {
      {{"tree"},
       "tree/B.xml\ntree/a/sub/y.xml\ntree/a/z.xml\ntree/a.xml\ntree/b.xml\ntree/notes.txt\n"
       "tree/\xc3\xa9.xml\n"},
      // A link given is followed; a folder operand ending in "/" keeps one.
      {{"treelink/a"}, "treelink/a/sub/y.xml\ntreelink/a/z.xml\n"},
      {{"tree/a/", "tree/b.xml"}, "tree/a/sub/y.xml\ntree/a/z.xml\ntree/b.xml\n"},
      {{"--include", "*.xml", "tree"},
       "tree/B.xml\ntree/a/sub/y.xml\ntree/a/z.xml\ntree/a.xml\ntree/b.xml\ntree/\xc3\xa9.xml\n"},
      {{"--include", "*.txt", "tree"}, "tree/notes.txt\n"},
      {{"--include", "[ab]*", "tree"}, "tree/a.xml\ntree/b.xml\n"},
      {{"--include", "?.xml", "tree"},
       "tree/B.xml\ntree/a/sub/y.xml\ntree/a/z.xml\ntree/a.xml\ntree/b.xml\ntree/\xc3\xa9.xml\n"},
      {{"--include", "[!a-z]*", "tree"}, "tree/B.xml\ntree/\xc3\xa9.xml\n"},
      {{"--include", "[^a-y].*", "tree"}, "tree/B.xml\ntree/a/z.xml\ntree/\xc3\xa9.xml\n"},
      {{"--include", "y*", "--include", "z*", "tree"}, "tree/a/sub/y.xml\ntree/a/z.xml\n"},
      {{"--include", "*[", "tree"}, ""},
      {{"--include", "\\*", "tree"}, ""},
      // The files given are taken whatever their names.
      {{"--include", "*.txt", "tree/a.xml"}, "tree/a.xml\n"},
  };
  for (const Walk& walk : kWalks) {
    for (const char* jobs : {"1", "3"}) {
      // true() holds for any document that can be read, so -l lists exactly the files the walk
      // delivered.
      std::vector<std::string> args = {"query", "-l", "true()", "-r", "-j", jobs};
      args.insert(args.end(), walk.args.begin(), walk.args.end());
      const Outcome o = RunProgram(kTool, args, dir.path(), dir.path());
      EXPECT_EQ(o.out, walk.names) << walk.args[walk.args.size() - 1] << " " << walk.args[0];
      EXPECT_EQ(o.err, "");
      // Selecting nothing is the ordinary "no match" status and not an error.
      EXPECT_EQ(o.code, walk.names.empty() ? 1 : 0);
    }
  }
  // Without -r a folder is a file that cannot be read, as before.
  const Outcome o = RunProgram(kTool, {"check", "tree"}, dir.path(), dir.path());
  EXPECT_EQ(o.err, "Cannot read file tree: Is a directory\n");
  EXPECT_EQ(o.code, 1);
}

// Makes folders of 250-byte names inside each other, through descriptors,
// until their path is longer than the system opens (PATH_MAX); returns the
// path of the deepest, whose parent can still be listed.
std::string MakeTooDeep(const TempDir& dir, const std::string& top) {
  // RemoveTooDeep has to use the same name to find the folders again.
  const std::string name(250, 'd');
  std::string path = top;
  int fd = ::open((dir / top).c_str(), O_RDONLY | O_DIRECTORY);
  // The path grows by 251 characters a level. From "top", 16 levels give 4019, still below the
  // limit, and the 17th gives 4270 and ends the loop. The parent can thus be opened by its path
  // and the deepest folder cannot.
  while (fd >= 0 && path.size() < 4200) {
    // Creates the folder relative to an open descriptor, because a full path of this length would
    // be refused. After a failure the descriptor is still open and is closed below the loop.
    if (::mkdirat(fd, name.c_str(), 0700) != 0) break;
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // The outer descriptor is closed by now, so one is held at a time however deep the tree gets.
    fd = inner;
    path += "/" + name;
  }
  if (fd >= 0) ::close(fd);
  // Relative to the test's folder, in the form the tool prints it when given "top".
  return path;
}

// Removes what MakeTooDeep made, from the bottom, through descriptors.
void RemoveTooDeep(const TempDir& dir, const std::string& top) {
  const std::string name(250, 'd');
  // Keeps a descriptor open for each level on the way down, since the lower ones cannot be reached
  // by path.
  std::vector<int> fds = {::open((dir / top).c_str(), O_RDONLY | O_DIRECTORY)};
  while (fds.back() >= 0) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  // The descent ends with a failed open, and that -1 must not reach the loop that closes
  // descriptors.
  fds.pop_back();
  // Goes from the deepest level up, so a folder is empty when its parent removes it. The first
  // call, in the deepest folder, finds no child and has no effect. The top folder itself stays.
  while (!fds.empty()) {
    ::unlinkat(fds.back(), name.c_str(), AT_REMOVEDIR);
    ::close(fds.back());
    fds.pop_back();
  }
}

// A folder that cannot be read: its message where its files would be, the
// status of a file that cannot be read, and the walk goes on.
TEST(ManyFiles, AFolderThatCannotBeReadIsReportedAndTheWalkGoesOn) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directory(dir / "top");
  // Never closed, so this file contributes an error before the folder's message. The long name
  // starts with "d" and sorts between a.xml and e.xml.
  WriteBytes(dir / "top/a.xml", "<a>");
  WriteBytes(dir / "top/e.xml", "<e/>");
  const std::string deep = MakeTooDeep(dir, "top");
  // Does the removal in a destructor so that it also happens when an assertion leaves the test
  // early. It is declared after dir and so is destroyed before it, while the folder still exists.
  struct Removed {
    const TempDir& dir;
    ~Removed() { RemoveTooDeep(dir, "top"); }
  } removed{dir};
  // Guards the setup: with a shorter path the folder could be opened and the test would prove
  // nothing.
  ASSERT_GT(deep.size(), 4096u);
  const std::string message = "Cannot read folder " + deep + ": File name too long\n";
  for (const char* jobs : {"1", "4"}) {
    Outcome o = RunProgram(kTool, {"check", "-q", "-j", jobs, "-r", "top"}, dir.path(), dir.path());
    EXPECT_EQ(o.err,
              "In top/a.xml (line 1 pos 4): Expected \"</\", found \"\"\n"
              "In top/a.xml (line 1 pos 1): note: element \"a\" opened here\n" +
                  message);
    EXPECT_EQ(o.code, 1);
    o = RunProgram(kTool, {"query", "-j", jobs, "-r", "--count", "/e", "top"}, dir.path(),
                   dir.path());
    // e.xml sorts after the unreadable folder, so its count shows that the walk continued.
    EXPECT_EQ(o.out, "top/e.xml:1\n");
    EXPECT_EQ(o.code, 2);
  }
}

TEST(ManyFiles, FormatWritesEachFileUnderTheFolder) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeTree(dir);
  // Gives this file content of its own, so output written to the wrong place would be noticed.
  WriteBytes(dir / "tree/a/sub/y.xml", "<y><z/></y>");
  WriteBytes(dir / "one.xml", "<one><two/></one>");
  std::filesystem::create_directory(dir / "out");
  // The reference is what format prints for the file alone, so the test does not depend on layout
  // details.
  auto formatted = [&](const std::string& file) {
    return RunProgram(kTool, {"format", file}, dir.path(), dir.path()).out;
  };
  const std::string formatted_y = formatted("tree/a/sub/y.xml");
  const std::string formatted_n = formatted("tree/b.xml");
  const std::string formatted_one = formatted("one.xml");
  // An empty reference would equal a missing result if reading a missing file gave nothing.
  ASSERT_NE(formatted_y, "");
  for (const char* jobs : {"1", "4"}) {
    // Clears the results of the previous thread count, which would otherwise satisfy the checks
    // below.
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directory(dir / "out");
    Outcome o = RunProgram(
        kTool, {"format", "-j", jobs, "-r", "--include", "*.xml", "tree", "one.xml", "-o", "out"},
        dir.path(), dir.path());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.code, 0);
    // Below the folder operand as below it, the folders made; a file given by its name.
    EXPECT_EQ(ReadBytes(dir / "out/a/sub/y.xml"), formatted_y);
    EXPECT_EQ(ReadBytes(dir / "out/one.xml"), formatted_one);
    for (const char* file : {"B.xml", "a.xml", "b.xml", "a/z.xml", "\xc3\xa9.xml"})
      EXPECT_EQ(ReadBytes(dir / (std::string("out/") + file)), formatted_n) << file;
    // notes.txt does not match the pattern, and link.xml matches it but is a link inside the tree.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/link.xml"));
  }
  // One FILE and -o naming a folder: the file under the folder.
  Outcome o =
      RunProgram(kTool, {"format", "tree/a/sub/y.xml", "-o", "out/a"}, dir.path(), dir.path());
  // out/a is left from the last pass of the loop, so -o names an existing folder here.
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(ReadBytes(dir / "out/a/y.xml"), formatted_y);
}

TEST(ManyFiles, FormatInPlaceReplacesEachFileThatReads) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "a.xml", "<a><b/></a>");
  WriteBytes(dir / "bad.xml", "<a><b></a>");
  WriteBytes(dir / "c.xml", "<c>  <d/></c>");
  auto formatted = [&](const std::string& file) {
    return RunProgram(kTool, {"format", file}, dir.path(), dir.path()).out;
  };
  // Must be taken before the run, which replaces the files it reads.
  const std::string formatted_a = formatted("a.xml"), formatted_c = formatted("c.xml");
  struct stat before;
  // Remembers the inode, to show later whether the name now refers to another file.
  ASSERT_EQ(::stat((dir / "a.xml").c_str(), &before), 0);
  const Outcome o =
      RunProgram(kTool, {"format", "--in-place", "-j", "3", "a.xml", "bad.xml", "c.xml"},
                 dir.path(), dir.path());
  EXPECT_EQ(o.err,
            "In bad.xml (line 1 pos 10): Unmatching element end tag\n<a><b></a>\n         ^\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(ReadBytes(dir / "a.xml"), formatted_a);
  // A file with an error keeps its old bytes, while the files before and after it are still
  // formatted.
  EXPECT_EQ(ReadBytes(dir / "bad.xml"), "<a><b></a>");
  EXPECT_EQ(ReadBytes(dir / "c.xml"), formatted_c);
  struct stat after;
  ASSERT_EQ(::stat((dir / "a.xml").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced through a new file
}

TEST(ManyFiles, UsageErrors) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFiles(dir);
  // MakeFiles has already made this folder; create_directory then just returns false.
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_directory(dir / "sub");
  WriteBytes(dir / "sub/a.xml", "<s/>");
  // Known contents in sub and out, compared at the end to show that a refused command wrote
  // nothing.
  WriteBytes(dir / "out/a.xml", "<o/>");
  const std::string check_hint =
      "usage: xmlkit check [OPTIONS] FILE...\ntry 'xmlkit check --help'\n";
  const std::string format_hint =
      "usage: xmlkit format [OPTIONS] FILE [-o OUT]\ntry 'xmlkit format --help'\n";
  // The last three rows are clashes between targets: two inputs with the same name under out, one
  // file spelled in two ways, and a target that is also an input. They are reported as usage
  // errors with status 2, and the message names both paths.
  const Case kUsage[] = {
      {"",
       {"check", "-j", "0", "a.xml"},
       "",
       "xmlkit: check: -j takes a positive number, not 0\n" + check_hint,
       2},
      {"",
       {"check", "--jobs", "two", "a.xml"},
       "",
       "xmlkit: check: --jobs takes a positive number, not two\n" + check_hint,
       2},
      {"", {"check", "a.xml", "-j"}, "", "xmlkit: check: -j needs a number\n" + check_hint, 2},
      {"",
       {"check", "--include", "*.xml", "a.xml"},
       "",
       "xmlkit: check: --include needs -r\n" + check_hint,
       2},
      {"", {"tree", "-r", "a.xml"}, "", "xmlkit: tree: unknown option -r\n" + UsageHint("tree"), 2},
      {"",
       {"format", "-r", "sub"},
       "",
       "xmlkit: format: -r needs -o DIR or --in-place\n" + format_hint,
       2},
      {"",
       {"format", "a.xml", "p.xml", "-o", "a.out"},
       "",
       "xmlkit: format: only one FILE at a time\n" + format_hint,
       2},
      {"",
       {"format", "--in-place", "a.xml", "-"},
       "",
       "xmlkit: format: --in-place and - do not go together\n" + format_hint,
       2},
      {"",
       {"format", "-", "-o", "out"},
       "",
       "xmlkit: format: -o DIR and - do not go together\n" + format_hint,
       2},
      {"",
       {"format", "--in-place", "a.xml", "-o", "out"},
       "",
       "xmlkit: format: --in-place and -o do not go together\n" + format_hint,
       2},
      {"",
       {"format", "-o", "out", "a.xml", "p.xml", "sub/a.xml"},
       "",
       "xmlkit: format: a.xml and sub/a.xml would both be written to out/a.xml\n" + format_hint,
       2},
      {"",
       {"format", "--in-place", "a.xml", "./a.xml"},
       "",
       "xmlkit: format: a.xml and ./a.xml would both be written to ./a.xml\n" + format_hint,
       2},
      {"",
       {"format", "-o", "out", "sub/a.xml", "out/a.xml"},
       "",
       "xmlkit: format: sub/a.xml would be written over out/a.xml, also formatted\n" + format_hint,
       2},
  };
  for (const Case& c : kUsage) {
    const Outcome o = RunProgram(kTool, c.args, dir.path(), dir.path());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.code, 2);
  }
  // Nothing was written.
  EXPECT_EQ(ReadBytes(dir / "out/a.xml"), "<o/>");
  EXPECT_EQ(ReadBytes(dir / "sub/a.xml"), "<s/>");
  // In the clashing run p.xml had a target of its own, so its absence shows that the targets are
  // checked before the first file is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "out/p.xml"));
}

TEST(ManyFiles, HelpNamesTheOptions) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Outcome o = RunProgram(kTool, {"--help"}, dir.path(), dir.path());
  // Looks for fragments of the help text, so its other wording may change freely.
  for (const char* option : {"format FILE... (-o DIR | --in-place)", "-j N, --jobs N",
                             "-r, --recursive", "--include GLOB", "--in-place  format:"})
    EXPECT_NE(o.out.find(option), std::string::npos) << option;
}

// Looks at the top level of the folder alone, which is enough for --in-place on files that lie
// there.
bool HasTemporaryFile(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // The length test must come first: for a shorter name size() - 4 would wrap around and compare
    // would throw.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
  }
  return false;
}

// Ended by a signal while several threads write, format leaves no temporary
// file; each file is whole, old or new.
TEST(ManyFiles, InterruptedFormatOfManyFilesLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string big = "<r>";
  // Seventeen bytes a time make a file of about 5 MB, so writing takes long enough to be
  // interrupted.
  for (int i = 0; i < 300000; ++i) big += "<a b='1'>text</a>";
  big += "</r>";
  // The input starts with "<r>", so these five bytes tell a replaced file from an old one.
  const std::string formatted_start = "<?xml";
  std::vector<std::string> args = {"format", "-j", "4", "--in-place"};
  for (int i = 0; i < 6; ++i) args.push_back("big" + std::to_string(i) + ".xml");
  bool caught = false;
  // The tool may finish before the signal arrives, so up to five attempts are made to catch it
  // while writing.
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    // Restores the inputs, because an earlier attempt may have replaced some; the file names start
    // at index 4 of args.
    for (int i = 0; i < 6; ++i) WriteBytes(dir / args[4 + i], big);
    const pid_t pid = StartProgram(kTool, args, dir.path(), dir.path());
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool sent = false;
    while (!sent && std::chrono::steady_clock::now() < deadline) {
      // A temporary file in the folder is the sign that writing has begun, and the moment to send
      // the signal.
      if (HasTemporaryFile(dir)) {
        ::kill(pid, SIGTERM);
        sent = true;
      }
      // A short pause, since the temporary file may exist only briefly.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Outcome o = FinishProgram(pid, dir.path());
    // Checked after the process has ended, whether the signal stopped it or came too late.
    EXPECT_FALSE(HasTemporaryFile(dir));
    for (int i = 0; i < 6; ++i) {
      const std::string now = ReadBytes(dir / args[4 + i]);
      EXPECT_TRUE(now == big || now.compare(0, 5, formatted_start) == 0) << args[4 + i];
    }
    // A negative code means that the process was ended by that signal. A run that completed
    // normally does not count, and the loop tries again.
    caught = sent && o.code == -SIGTERM;
  }
  EXPECT_TRUE(caught) << "the signal never came while the tool wrote";
}

}  // namespace
}  // namespace xmlkit::testing

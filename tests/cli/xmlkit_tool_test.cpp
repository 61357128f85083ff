// The xmlkit tool, run as a user would run it: exact stdout, stderr and exit code.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "cli/run_program.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit::testing {
namespace {

// Runs the xmlkit executable on a fixed set of small files and compares its output and exit code
// with what is expected. Cases that need just arguments and expected text are rows of kCases, run
// one by one through ToolCase, each in a fresh directory filled by MakeFixtures. The tests after
// the table cover what a row cannot express: output compared with the library's own, existing
// files that must survive a failure, a full stdout, failing allocations, signals sent during a
// write, and a very deep document. The string constants tie the fixtures to the messages, so a
// changed fixture usually changes the positions expected for it.
const char kTool[] = XMLKIT_TOOL_PATH;

// Holds one of many node kinds, with character references, a control byte and a two-byte
// character. XML 1.0 does not allow the byte 0x01, and ent is not declared; the runs that parse
// this text pass --basic.
const std::string kGood =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- note -->\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/"
    "xhtml1-strict.dtd\">\n"
    "<html lang=\"en\" title='say \"hi\"&amp;&ent;!'>\n"
    "  <p>tab&#9;cr&#13;back\\slash \x01\x7f \xc3\xa9</p>\n"
    "  <pre><![CDATA[a <b>]]></pre>\n"
    "  <p>&ent;</p>\n"
    "</html>\n"
    "<!-- end -->\n";

// One line stands for each node, 18 in all. The title attribute splits in three around its entity
// reference, with &amp; already merged into the first text. Whitespace between elements gives no
// node, while control characters inside text are printed as escapes, so a node never spreads over
// two lines.
const std::string kGoodTree =
    "DOCUMENT version=\"1.0\" encoding=\"UTF-8\"\n"
    "  COMMENT \" note \"\n"
    "  DOCTYPE html\n"
    "    ENTITY xhtml public=\"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "system=\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"\n"
    "  ELEMENT html\n"
    "    ATTRIBUTE lang\n"
    "      TEXT \"en\"\n"
    "    ATTRIBUTE title\n"
    "      TEXT \"say \\\"hi\\\"&\"\n"
    "      ENTITY_REFERENCE ent\n"
    "      TEXT \"!\"\n"
    "    ELEMENT p\n"
    "      TEXT \"tab\\tcr\\rback\\\\slash \\x01\\x7f \xc3\xa9\"\n"
    "    ELEMENT pre\n"
    "      CDATA \"a <b>\"\n"
    "    ELEMENT p\n"
    "      ENTITY_REFERENCE ent\n"
    "  COMMENT \" end \"\n";

// Error at the end tag's name on a line that starts with a tab.
const std::string kBadError = "In bad.xml (line 2 pos 14): Unmatching element end tag\n";
// The caret line repeats the tab of the line above it, so the two align whatever the tab width.
// One tab and 12 spaces put the caret at position 14.
const std::string kBadExcerpt = "\t<item>x</itm>\n\t            ^\n";
// What check -q adds: where the element left open began.
const std::string kBadNote = "In bad.xml (line 2 pos 2): note: element \"item\" opened here\n";

// These are 253 characters, so the stray '<' that follows in long.xml is at position 254. The
// excerpt then shows 60 characters before the caret and 60 from it on: "< b" and 57 of the y's.
const std::string kLongPrefix = "<a>" + std::string(250, 'x');

// Expected positions count bytes from 1 on each line, so a change to these texts must be carried
// over to kCases. TempDir removes the files again.
void MakeFixtures(const TempDir& dir) {
  WriteBytes(dir / "good.xml", kGood);
  WriteBytes(dir / "small.xml", "<a><b>x</b><c/></a>");
  WriteBytes(dir / "bad.xml", "<doc>\n\t<item>x</itm>\n</doc>\n");
  WriteBytes(dir / "empty.xml", "");
  WriteBytes(dir / "end.xml", "<a>\n");
  WriteBytes(dir / "crlf.xml", "<a>\r\n<b></c>\r\n</a>\r\n");
  WriteBytes(dir / "long.xml", kLongPrefix + "< b" + std::string(200, 'y') + "</a>\n");
  // The end tag's '>' is byte 9 but character 8, since the accented letter takes two bytes. The
  // message says pos 9, and the caret stands under column 8.
  WriteBytes(dir / "utf8.xml", "<a>\xc3\xa9</b>");
  // The byte 0xe9 is not valid UTF-8 here, so the caret counts bytes and stands under column 9.
  // The control byte after it appears as a space in the excerpt.
  WriteBytes(dir / "latin1.xml", "<a>\xe9\x01</b>");
  // The explicit length of 13 keeps the bytes after the NUL, where a plain C string would end.
  WriteBytes(dir / "nul.xml", std::string("<a>x\0<b/></a>", 13));
  WriteBytes(dir / "ref.xml", "<a>&ab\ncd;</a>");
  WriteBytes(dir / "open.xml", "<doc>\n  <item a='>'>\n    <!-- <x> --><b/>text");
}

struct Case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> args;
  std::string out;
  // For exit code 2 this is the message alone; the test adds the usage lines itself.
  std::string err;
  int code;
};

class ToolCase : public ::testing::TestWithParam<Case> {};

TEST_P(ToolCase, PrintsExactly) {
  const Case& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  Outcome o = RunProgram(kTool, c.args, dir.path(), dir.path());
  // A copy, because the parameter is const and the usage lines may have to be appended. For a row
  // such as {"lint", "good.xml"} UsageHint does not know the command and gives the tool's general
  // usage.
  std::string err = c.err;
  // A usage error ends with the command's usage line and the way to its help.
  if (c.code == 2) err += UsageHint(c.args.empty() ? "" : c.args[0]);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.code, c.code);
}

// The rows copy kBadError and the other strings while the program starts up, so the table must
// stay below them: within one source file such objects are initialized in the order of their
// definitions. Rows with several files also pin that a failure does not stop the run, that
// messages keep the file order and the name as typed ("./bad.xml"), and that options may follow
// the files.
const Case kCases[] = {
    // check
    {"check_good", {"check", "--basic", "good.xml", "small.xml"}, "", "", 0},
    {"check_bad", {"check", "bad.xml"}, "", kBadError + kBadExcerpt, 1},
    {"check_bad_quiet", {"check", "-q", "bad.xml"}, "", kBadError + kBadNote, 1},
    {"check_quiet_escapes_control_characters",
     {"check", "-q", "ref.xml"},
     "",
     "In ref.xml (line 1 pos 7): Expected \";\", found \"\\n\"\n",
     1},
    {"check_quiet_names_the_element_left_open",
     {"check", "-q", "open.xml", "end.xml"},
     "",
     "In open.xml (line 3 pos 25): Expected \"</\", found \"\"\n"
     "In open.xml (line 2 pos 3): note: element \"item\" opened here\n"
     "In end.xml (line 2 pos 1): Expected \"</\", found \"\"\n"
     "In end.xml (line 1 pos 1): note: element \"a\" opened here\n",
     1},
    {"check_quiet_basic_as_the_library_says",
     {"check", "-q", "--basic", "ref.xml", "open.xml", "bad.xml"},
     "",
     "In ref.xml (line 1 pos 7): Expected \";\", found \"\n\"\n"
     "In open.xml (line 3 pos 25): Expected \"</\", found \"\"\n" +
         kBadError,
     1},
    {"check_empty", {"check", "empty.xml"}, "", "empty.xml: empty document\n", 1},
    {"check_missing", {"check", "missing.xml"}, "", "Cannot open file missing.xml\n", 1},
    {"check_goes_on_after_failures",
     {"check", "missing.xml", "./bad.xml", "good.xml", "empty.xml", "-q", "--basic"},
     "",
     "Cannot open file missing.xml\n"
     "In ./bad.xml (line 2 pos 14): Unmatching element end tag\n"
     "empty.xml: empty document\n",
     1},
    {"check_error_at_end_of_text",
     {"check", "end.xml"},
     "",
     "In end.xml (line 2 pos 1): Expected \"</\", found \"\"\n\n^\n",
     1},
    {"check_crlf_line",
     {"check", "crlf.xml"},
     "",
     "In crlf.xml (line 2 pos 7): Unmatching element end tag\n<b></c>\n      ^\n",
     1},
    {"check_long_line_shows_a_window",
     {"check", "long.xml"},
     "",
     "In long.xml (line 1 pos 254): Expected \"</\", found \"< \"\n" + std::string(60, 'x') +
         "< b" + std::string(57, 'y') + "\n" + std::string(60, ' ') + "^\n",
     1},
    {"check_utf8_caret_counts_characters",
     {"check", "utf8.xml"},
     "",
     "In utf8.xml (line 1 pos 9): Unmatching element end tag\n<a>\xc3\xa9</b>\n       ^\n",
     1},
    {"check_other_bytes_caret_counts_bytes",
     {"check", "--basic", "latin1.xml"},
     "",
     "In latin1.xml (line 1 pos 9): Unmatching element end tag\n<a>\xe9 </b>\n        ^\n",
     1},
    {"check_line_ends_at_nul",
     {"check", "--basic", "nul.xml"},
     "",
     "In nul.xml (line 1 pos 5): Expected \"</\", found \"\"\n<a>x\n    ^\n",
     1},
    // format
    {"format_small",
     {"format", "small.xml"},
     "<?xml version=\"1.0\"?>\n<a>\n  <b>x</b>\n  <c/>\n</a>\n",
     "",
     0},
    {"format_bad", {"format", "bad.xml"}, "", kBadError + kBadExcerpt, 1},
    {"format_empty", {"format", "empty.xml"}, "", "empty.xml: empty document\n", 1},
    {"format_missing", {"format", "missing.xml"}, "", "Cannot open file missing.xml\n", 1},
    // tree
    {"tree_good", {"tree", "--basic", "good.xml"}, kGoodTree, "", 0},
    {"tree_bad", {"tree", "bad.xml"}, "", kBadError + kBadExcerpt, 1},
    {"tree_empty", {"tree", "empty.xml"}, "", "empty.xml: empty document\n", 1},
    {"tree_missing", {"tree", "missing.xml"}, "", "Cannot open file missing.xml\n", 1},
    // usage
    {"version", {"--version"}, "xmlkit " XMLKIT_VERSION_TEXT "\n", "", 0},
    {"no_command", {}, "", "xmlkit: no COMMAND given\n", 2},
    {"unknown_command", {"lint", "good.xml"}, "", "xmlkit: unknown command lint\n", 2},
    {"check_without_file", {"check", "-q"}, "", "xmlkit: check: no FILE given\n", 2},
    {"unknown_option", {"check", "-x", "good.xml"}, "", "xmlkit: check: unknown option -x\n", 2},
    {"quiet_only_for_check",
     {"tree", "-q", "good.xml"},
     "",
     "xmlkit: tree: unknown option -q\n",
     2},
    {"format_one_file",
     {"format", "good.xml", "small.xml"},
     "",
     "xmlkit: format: only one FILE at a time\n",
     2},
    {"format_o_without_name",
     {"format", "good.xml", "-o"},
     "",
     "xmlkit: format: -o needs a file name\n",
     2},
    {"tree_one_file",
     {"tree", "good.xml", "small.xml"},
     "",
     "xmlkit: tree: only one FILE at a time\n",
     2},
};

INSTANTIATE_TEST_SUITE_P(Tool, ToolCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

TEST(Tool, HelpGoesToStdout) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The first entry spells out its type so that the type of the whole braced list can be deduced.
  // No fixtures are written here, so the last entry also shows that help is given without good.xml
  // being opened.
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"},
                                        {"--help"},
                                        {"check", "--help"},
                                        {"format", "good.xml", "-h"}}) {
    Outcome o = RunProgram(kTool, args, dir.path(), dir.path());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the heading.
    EXPECT_EQ(o.out.rfind("Usage: xmlkit COMMAND", 0), 0u) << o.out;
    EXPECT_EQ(o.out.find('\r'), std::string::npos);
    for (const char* command : {"check [-q] [--stats] FILE...", "format [--stats] FILE [-o OUT]",
                                "tree FILE", "--version"}) {
      EXPECT_NE(o.out.find(command), std::string::npos) << command;
    }
  }
}

// The tool prints what the writer makes of the document the reader built, byte for byte.
std::string WriterOutput(const std::string& text) {
  // Runs reader and writer inside the test process, so the expected bytes follow the library and
  // are not spelled out here.
  return WriteDocumentToString(*ReadDocumentMemory(text, "good.xml"));
}

TEST(Tool, FormatWritesTheWritersBytes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  const std::string expected = WriterOutput(kGood);
  Outcome o = RunProgram(kTool, {"format", "--basic", "good.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);

  // To a file, replacing what was there; the same bytes.
  WriteBytes(dir / "out.xml", std::string(100000, 'z'));
  // The old content is far longer than the result, so bytes left over from it would show in the
  // comparison below.
  o = RunProgram(kTool, {"format", "--basic", "-o", "out.xml", "good.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(ReadBytes(dir / "out.xml"), expected);

  // The result formats to itself.
  o = RunProgram(kTool, {"format", "--basic", "out.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, expected);
}

TEST(Tool, FormatFailureLeavesTheOutputAlone) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  WriteBytes(dir / "out.xml", "keep me");
  // Each input fails in its own way: malformed, empty or absent. Both runs matter, since an
  // existing output must keep its bytes and one that did not exist must not appear, not even
  // empty.
  for (const char* input : {"bad.xml", "empty.xml", "missing.xml"}) {
    Outcome o = RunProgram(kTool, {"format", input, "-o", "out.xml"}, dir.path(), dir.path());
    EXPECT_EQ(o.code, 1) << input;
    EXPECT_EQ(o.out, "") << input;
    EXPECT_EQ(ReadBytes(dir / "out.xml"), "keep me") << input;
    o = RunProgram(kTool, {"format", input, "-o", "new.xml"}, dir.path(), dir.path());
    EXPECT_EQ(o.code, 1) << input;
    EXPECT_FALSE(std::filesystem::exists(dir / "new.xml")) << input;
  }
  // An output that cannot be created is a failed file, reported in the library's words.
  Outcome o = RunProgram(kTool, {"format", "--basic", "good.xml", "-o", "no/such/dir/out.xml"},
                         dir.path(), dir.path());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Cannot create file no/such/dir/out.xml\n");
}

TEST(Tool, AFullStdoutIsAFailure) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  for (const char* command : {"format", "tree"}) {
    // Every write to /dev/full fails with "no space left", so the tool has to notice the failed
    // write of its output and not just of a file. As stdout does not go to the capture file, o.out
    // stays empty and is not compared.
    Outcome o =
        RunProgram(kTool, {command, "--basic", "good.xml"}, dir.path(), dir.path(), "/dev/full");
    EXPECT_EQ(o.code, 1) << command;
    EXPECT_EQ(o.err, "Cannot write standard output: No space left on device\n") << command;
  }
}

// Whether a temporary file of the safe file writer stands in the folder.
bool HasTemporaryFile(const TempDir& dir) {
  // Looks only at the ending of the names. The captured .stdout and .stderr in the same folder do
  // not match, nor does out.xml.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
  }
  return false;
}

// Out of memory while OUT is written is reported as a read reports it, with
// the name of the file, and leaves nothing behind.
TEST(Tool, OutOfMemoryWhileWritingNamesTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || XMLKIT_PAGES_POISON
  GTEST_SKIP() << "a sanitizer's allocator cannot be made to fail from outside";
#else
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  // Every allocation fails once the temporary file beside out.xml is created.
  const std::vector<std::string> env = {"LD_PRELOAD=" FAIL_ALLOC_PATH,
                                        "XMLKIT_FAIL_ALLOC_AFTER_CREATE=.out.xml."};
  for (bool existing : {true, false}) {
    if (existing) WriteBytes(dir / "out.xml", "keep me");
    Outcome o = RunProgram(kTool, {"format", "--basic", "good.xml", "-o", "out.xml"}, dir.path(),
                           dir.path(), "", env);
    EXPECT_EQ(o.err, "out.xml: out of memory\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.code, 1);
    EXPECT_FALSE(HasTemporaryFile(dir));
    if (existing) {
      EXPECT_EQ(ReadBytes(dir / "out.xml"), "keep me");
      // Clears the way for the second round, which must start without out.xml to show that a
      // failed write does not create it.
      std::filesystem::remove(dir / "out.xml");
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "out.xml"));
    }
  }
#endif
}

// Ended by SIGINT, SIGTERM or SIGHUP while it writes OUT, format removes its
// temporary file and dies by the same signal; OUT stays as it was.
TEST(Tool, InterruptedFormatLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string big = "<r>";
  // A million elements of 17 bytes make about 17 MB, which gives the polling below time to see the
  // temporary file.
  for (int i = 0; i < 1000000; ++i) big += "<a b='1'>text</a>";
  big += "</r>";
  WriteBytes(dir / "big.xml", big);
  big.clear();
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    bool caught = false;
    // The signal must come while the temporary file stands; when the tool is
    // faster than the polling, it runs again.
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      // Written anew for each attempt, since a run that was too fast has already replaced it.
      WriteBytes(dir / "out.xml", "keep me");
      // Started without waiting, because the signal has to be sent while the program runs;
      // FinishProgram collects it below.
      const pid_t pid =
          StartProgram(kTool, {"format", "big.xml", "-o", "out.xml"}, dir.path(), dir.path());
      ASSERT_GT(pid, 0);
      bool sent = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < deadline) {
        if (HasTemporaryFile(dir)) {
          ::kill(pid, signal_number);
          sent = true;
          break;
        }
        if (ReadBytes(dir / "out.xml") != "keep me") break;  // written already
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // Waits for the program to end, so the folder is inspected only after any cleanup is over.
      // This must be reached on every path out of the polling loop, or the child would not be
      // reaped.
      Outcome o = FinishProgram(pid, dir.path());
      EXPECT_FALSE(HasTemporaryFile(dir)) << signal_number;
      // Even a signal that was sent may arrive after out.xml was replaced. Such a run proves
      // nothing about an interrupted write and does not count as caught.
      if (!sent || ReadBytes(dir / "out.xml") != "keep me") continue;  // too late: again
      // FinishProgram gives minus the signal only for a program that a signal ended: SIGTERM,
      // which is 15, must give -15. A tool that cleaned up and then called exit would fail here.
      EXPECT_EQ(o.code, -signal_number);
      EXPECT_EQ(o.err, "");
      caught = true;
    }
    EXPECT_TRUE(caught) << "signal " << signal_number << " never came while the tool wrote";
  }
}

TEST(Tool, StatsCountTheNodesOfTheTree) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  std::string tree = RunProgram(kTool, {"tree", "--basic", "good.xml"}, dir.path(), dir.path()).out;
  // The tree prints one line per node, so the number of lines is the node count the statistics
  // must report, 18 for good.xml.
  auto lines = std::count(tree.begin(), tree.end(), '\n');
  // Size and node count are captured for comparison; time and speed differ from run to run, so
  // only their form is checked.
  const std::regex stats(
      "good\\.xml: ([0-9]+) bytes, ([0-9]+) nodes, parsed in [0-9]+\\.[0-9]{3} ms "
      "\\([0-9]+\\.[0-9] MB/s\\)\n");
  for (const char* command : {"check", "format"}) {
    Outcome o =
        RunProgram(kTool, {command, "--basic", "--stats", "good.xml"}, dir.path(), dir.path());
    EXPECT_EQ(o.code, 0) << command;
    // The groups point into o.err, so o must stay alive and unchanged while they are read.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(o.err, m, stats)) << o.err;
    EXPECT_EQ(m[1].str(), std::to_string(kGood.size()));
    EXPECT_EQ(m[2].str(), std::to_string(lines));
  }
  // A failed file has no statistics.
  Outcome o = RunProgram(kTool, {"check", "--stats", "-q", "bad.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.err, kBadError + kBadNote);
}

TEST(Tool, DeepDocumentIsChecked) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  constexpr int kDepth = 1000000;
  std::string text;
  // Each level takes 7 bytes, 3 for the start tag and 4 for the end tag, so 8 per level is enough
  // to avoid growing the string.
  text.reserve(kDepth * 8);
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  WriteBytes(dir / "deep.xml", text);
  Outcome o = RunProgram(kTool, {"check", "--stats", "deep.xml"}, dir.path(), dir.path());
  // Code that recursed once per level could run out of stack at this depth; a crash would show as
  // a negative code, such as -11 for SIGSEGV.
  EXPECT_EQ(o.code, 0);
  // The million elements and the document node itself. The leading space keeps a longer number
  // with the same ending from matching.
  EXPECT_NE(o.err.find(" 1000001 nodes,"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace xmlkit::testing

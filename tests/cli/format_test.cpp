// xmlkit format through the real executable: the complete profile by default,
// --basic for the library's defaults, the layout switches, standard input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"

namespace xmlkit::testing {
namespace {

// Runs the built executable's format command in a fresh temporary directory and compares stdout,
// stderr and exit code exactly. The table supplies an input, switches and expected results; one
// parameterized test writes the input to in.xml, places the switches between the command and that
// name, and appends the tool's own help text to the expected message of a usage error. Separate
// tests cover what the table has no room for: other commands refusing the switches, and runs that
// read standard input or write a file. Each test makes its own directory, so none depends on
// another's files.
const char kTool[] = XMLKIT_TOOL_PATH;

struct FormatCase {
  const char* name;
  std::string input;
  std::vector<std::string> args;  // before the file name
  std::string out;
  // For exit code 2 this is the message line alone; the test adds the usage text.
  std::string err;
  int code;
};

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, PrintsExactly) {
  const FormatCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "in.xml", c.input);
  std::vector<std::string> args = {"format"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("in.xml");
  Outcome o = RunProgram(kTool, args, dir.path(), dir.path());
  std::string err = c.err;
  // A usage error ends with the command's usage line and the way to its help.
  if (c.code == 2) err += UsageHint("format");
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.code, c.code);
}

// Has a text-only element, an empty one and two levels of nesting, so a row shows both that x
// stays on its tag's line and how far d moves in. This string and kDecl must stay above kCases,
// which copies them during static initialization, in order of definition.
const std::string kNested = "<a><b>x</b><c><d/></c></a>";
const std::string kDecl = "<?xml version=\"1.0\"?>\n";

// Depth 0 and none differ: 0 keeps a line break after each tag but adds no spaces, while none puts
// the document on one line and keeps just the final line end. 65 is the first number past the
// limit of 64.
const FormatCase kCases[] = {
    {"indent_spaces",
     kNested,
     {"--indent", "4"},
     kDecl + "<a>\n    <b>x</b>\n    <c>\n        <d/>\n    </c>\n</a>\n",
     "",
     0},
    {"indent_tab",
     kNested,
     {"--indent", "tab"},
     kDecl + "<a>\n\t<b>x</b>\n\t<c>\n\t\t<d/>\n\t</c>\n</a>\n",
     "",
     0},
    {"indent_zero",
     kNested,
     {"--indent", "0"},
     kDecl + "<a>\n<b>x</b>\n<c>\n<d/>\n</c>\n</a>\n",
     "",
     0},
    {"indent_none",
     kNested,
     {"--indent", "none"},
     "<?xml version=\"1.0\"?><a><b>x</b><c><d/></c></a>\n",
     "",
     0},
    {"crlf",
     kNested,
     {"--crlf"},
     "<?xml version=\"1.0\"?>\r\n<a>\r\n  <b>x</b>\r\n  <c>\r\n    <d/>\r\n  </c>\r\n</a>\r\n",
     "",
     0},
    {"no_declaration",
     kNested,
     {"--no-declaration"},
     "<a>\n  <b>x</b>\n  <c>\n    <d/>\n  </c>\n</a>\n",
     "",
     0},
    {"switches_together",
     kNested,
     {"--indent", "none", "--no-declaration", "--crlf"},
     "<a><b>x</b><c><d/></c></a>\r\n",
     "",
     0},
    {"basic_with_switches",
     "<a>\n  <b> x</b>\n</a>",
     {"--crlf", "--basic", "--indent", "1"},
     "<?xml version=\"1.0\"?>\r\n<a>\r\n <b>x</b>\r\n</a>\r\n",
     "",
     0},
    {"last_indent_counts",
     kNested,
     {"--indent", "tab", "--indent", "1"},
     kDecl + "<a>\n <b>x</b>\n <c>\n  <d/>\n </c>\n</a>\n",
     "",
     0},
    // Usage errors.
    {"indent_not_a_number",
     kNested,
     {"--indent", "x"},
     "",
     "xmlkit: format: --indent takes a number of spaces up to 64, tab or none, not x\n",
     2},
    {"indent_too_deep",
     kNested,
     {"--indent", "65"},
     "",
     "xmlkit: format: --indent takes a number of spaces up to 64, tab or none, not 65\n",
     2},
};

INSTANTIATE_TEST_SUITE_P(Tool, Format, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // Becomes part of the test's name, so it must be unique in the table
                           // and hold only letters, digits and underscores.
                           return info.param.name;
                         });

// The layout switches belong to format alone, and --indent needs its value.
TEST(FormatSwitches, OtherCommandsRefuseThem) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "in.xml", kNested);
  Outcome o = RunProgram(kTool, {"format", "in.xml", "--indent"}, dir.path(), dir.path());
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "xmlkit: format: --indent needs a value\n" + UsageHint("format"));
  for (const char* command : {"check", "tree"}) {
    for (const char* option : {"--crlf", "--no-declaration"}) {
      o = RunProgram(kTool, {command, option, "in.xml"}, dir.path(), dir.path());
      EXPECT_EQ(o.code, 2) << command << " " << option;
      EXPECT_EQ(o.err, "xmlkit: " + std::string(command) + ": unknown option " + option + "\n" +
                           UsageHint(command));
    }
  }
}

// "-" reads standard input; -o OUT writes OUT, replaced only when all is written.
TEST(FormatSwitches, StandardInputToAFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "in.xml", kNested);
  // Old content in OUT shows that a successful run replaces it.
  WriteBytes(dir / "out.xml", "old");
  Outcome o = RunProgram(kTool, {"format", "-", "-o", "out.xml"}, dir.path(), dir.path(), "", {},
                         dir / "in.xml");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(ReadBytes(dir / "out.xml"), kDecl + "<a>\n  <b>x</b>\n  <c>\n    <d/>\n  </c>\n</a>\n");

  o = RunProgram(kTool, {"format", "--indent", "none", "-"}, dir.path(), dir.path(), "", {},
                 dir / "in.xml");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "<?xml version=\"1.0\"?><a><b>x</b><c><d/></c></a>\n");

  // A bad standard input is named as such and leaves OUT alone.
  WriteBytes(dir / "bad.xml", "<a></b>");
  o = RunProgram(kTool, {"format", "-", "-o", "out.xml"}, dir.path(), dir.path(), "", {},
                 dir / "bad.xml");
  EXPECT_EQ(o.code, 1);
  // rfind from position 0 tests for a prefix; the exact column is left open.
  EXPECT_EQ(o.err.rfind("In <stdin> (line 1 pos ", 0), 0u) << o.err;
  // OUT still holds the first run's result, since the run in between wrote to stdout.
  EXPECT_EQ(ReadBytes(dir / "out.xml"), kDecl + "<a>\n  <b>x</b>\n  <c>\n    <d/>\n  </c>\n</a>\n");
}

// ASCII text as UTF-16 code units, in either byte order.
std::string UTF16(const std::string& ascii, bool big_endian) {
  std::string out;
  for (char c : ascii) {
    out += big_endian ? '\0' : c;
    out += big_endian ? c : '\0';
  }
  return out;
}

// The document in its own encoding, as the man page says: UTF-16 keeps its
// byte order and its byte order mark (or none), and a declaration that named
// no encoding names none when written again.
TEST(FormatEncoding, UTF16KeepsItsByteOrderAndDeclaration) {
  struct Case {
    const char* name;
    std::string text;  // as ASCII, written in UTF-16
    bool mark;
    std::string out;  // as ASCII, for the same byte order and mark
    std::vector<std::string> args;
  };
  const std::string kDeclUTF16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
  const Case cases[] = {
      {"no declaration", "<a><b/></a>", true, kDecl + "<a>\n  <b/>\n</a>\n", {}},
      {"declaration without encoding", "<?xml version=\"1.0\"?><a/>", true, kDecl + "<a/>\n", {}},
      {"no mark", "<?xml version=\"1.0\"?><a/>", false, kDecl + "<a/>\n", {}},
      {"named UTF-16", kDeclUTF16 + "<a/>", true, kDeclUTF16 + "\n<a/>\n", {}},
      {"named UTF-16 without a mark", kDeclUTF16 + "<a/>", false, kDeclUTF16 + "\n<a/>\n", {}},
      // Without the declaration a reader tells UTF-16 by its mark alone.
      {"no declaration written", kDeclUTF16 + "<a/>", false, "<a/>\n", {"--no-declaration"}},
  };
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    for (const bool big_endian : {true, false}) {
      const std::string mark = big_endian ? "\xFE\xFF" : "\xFF\xFE";
      WriteBytes(dir / "in.xml", (c.mark ? mark : "") + UTF16(c.text, big_endian));
      std::vector<std::string> args = {"format"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back("in.xml");
      const Outcome o = RunProgram(kTool, args, dir.path(), dir.path());
      const bool marked = c.mark || !c.args.empty();
      EXPECT_EQ(o.out, (marked ? mark : "") + UTF16(c.out, big_endian))
          << c.name << (big_endian ? " BE" : " LE");
      EXPECT_EQ(o.err, "") << c.name;
      EXPECT_EQ(o.code, 0) << c.name;
      // To a file, the same bytes.
      args.push_back("-o");
      args.push_back("out.xml");
      EXPECT_EQ(RunProgram(kTool, args, dir.path(), dir.path()).code, 0);
      EXPECT_EQ(ReadBytes(dir / "out.xml"), o.out) << c.name;
    }
  }
}

}  // namespace
}  // namespace xmlkit::testing

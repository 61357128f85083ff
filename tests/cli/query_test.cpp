// xmlkit query, run as a user runs it: exact stdout, stderr and exit code.
// Lines carry the reader's positions of the nodes (FILE:LINE:COLUMN).
#include <gtest/gtest.h>

#include <regex>

#include "cli/run_program.h"
#include "xmlread/xmlread.h"

namespace xmlkit::testing {
namespace {

const char kTool[] = XMLKIT_TOOL_PATH;

// Line breaks only inside tags, so that no reader setting makes text of them.
const std::string kNotes =
    "<notes\n"
    " xmlns:x=\"urn:x\"><note id=\"1\">Buy milk &amp; bread</note><note\n"
    "   id=\"2\" x:tag=\"home\"><!-- later -->Call <![CDATA[Bob & <Al>]]><?todo soon?>"
    "</note></notes>\n";

const std::string kNote1 = "notes.xml:2:18: <note id=\"1\">Buy milk &amp; bread</note>\n";
const std::string kNote2 =
    "notes.xml:2:58: <note id=\"2\" x:tag=\"home\"><!-- later -->Call <![CDATA[Bob & "
    "<Al>]]><?todo soon?></note>\n";

void MakeFixtures(const TempDir& dir) {
  WriteBytes(dir / "notes.xml", kNotes);
  WriteBytes(dir / "small.xml", "<a><b/><b>two\nlines</b></a>");
  WriteBytes(dir / "bad.xml", "<doc>\n\t<item>x</itm>\n</doc>\n");
  WriteBytes(dir / "empty.xml", "");
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int code;
};

std::string Usage(const TempDir& dir) {
  return RunProgram(kTool, {"--help"}, dir.path(), dir.path()).out;
}

// Whether the reader records where it makes nodes (TReaderSettings::
// record_positions); until it does, the node lines have no LINE:COLUMN to
// compare and those cases wait.
bool ReaderRecordsPositions() {
  TReaderSettings settings = TReaderSettings::Complete();
  settings.record_positions = true;
  auto doc = ReadDocumentMemory("<a/>", "probe.xml", settings);
  return doc && doc->DocumentElement() && doc->DocumentElement()->SourcePosition().has_value();
}

bool ShowsPositions(const std::string& out) {
  return std::regex_search(out, std::regex(":[0-9]+:[0-9]+: "));
}

class QueryCase : public ::testing::TestWithParam<Case> {};

TEST_P(QueryCase, PrintsExactly) {
  const Case& c = GetParam();
  if (ShowsPositions(c.out) && !ReaderRecordsPositions())
    GTEST_SKIP() << "the reader records no positions yet";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  Outcome o = RunProgram(kTool, c.args, dir.path(), dir.path());
  std::string err = c.err;
  // A usage error ends with the command's usage line and the way to its help.
  if (c.code == 2 && err.rfind("xmlkit: ", 0) == 0) err += UsageHint(c.args[0]);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.code, c.code);
}

const Case kCases[] = {
    // nodes
    {"elements", {"query", "//note", "notes.xml"}, kNote1 + kNote2, "", 0},
    {"attributes",
     {"query", "//@*", "notes.xml"},
     "notes.xml:2:24: id=\"1\"\nnotes.xml:3:4: id=\"2\"\nnotes.xml:3:11: x:tag=\"home\"\n",
     "",
     0},
    {"texts",
     {"query", "//text()", "notes.xml"},
     "notes.xml:2:31: Buy milk &amp; bread\nnotes.xml:3:38: Call Bob &amp; &lt;Al&gt;\n",
     "",
     0},
    {"every_kind_of_child",
     {"query", "//note[2]/node()", "notes.xml"},
     "notes.xml:3:24: <!-- later -->\nnotes.xml:3:38: Call Bob &amp; &lt;Al&gt;\n"
     "notes.xml:3:65: <?todo soon?>\n",
     "",
     0},
    {"root",
     {"query", "/", "notes.xml"},
     "notes.xml:1:1: <notes xmlns:x=\"urn:x\"><note id=\"1\">Buy milk &amp; bread</note><note "
     "id=\"2\" x:tag=\"home\"><!-- later -->Call <![CDATA[Bob & <Al>]]><?todo soon?></note>"
     "</notes>\n",
     "",
     0},
    {"namespace_nodes",
     {"query", "/*/namespace::*", "notes.xml"},
     "notes.xml:1:1: xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"\n"
     "notes.xml:1:1: xmlns:x=\"urn:x\"\n",
     "",
     0},
    {"line_ends_stay_on_their_line",
     {"query", "//b", "small.xml"},
     "small.xml:1:4: <b/>\nsmall.xml:1:8: <b>two&#10;lines</b>\n",
     "",
     0},
    {"several_files",
     {"query", "//note[1] | //b[1]", "notes.xml", "small.xml"},
     kNote1 + "small.xml:1:4: <b/>\n",
     "",
     0},
    // --text, --count
    {"text",
     {"query", "--text", "//note", "notes.xml"},
     "notes.xml:2:18: Buy milk & bread\nnotes.xml:2:58: Call Bob & <Al>\n",
     "",
     0},
    {"text_keeps_line_ends",
     {"query", "//b[2]", "--text", "small.xml"},
     "small.xml:1:8: two\nlines\n",
     "",
     0},
    {"count", {"query", "--count", "//note", "notes.xml"}, "2\n", "", 0},
    {"count_per_file",
     {"query", "--count", "//note", "notes.xml", "small.xml"},
     "notes.xml:2\nsmall.xml:0\n",
     "",
     0},
    {"count_nothing", {"query", "--count", "//zz", "notes.xml"}, "0\n", "", 1},
    // values
    {"number", {"query", "count(//note)", "notes.xml"}, "2\n", "", 0},
    {"string", {"query", "string(//note[2]/@*[last()])", "notes.xml"}, "home\n", "", 0},
    {"false_is_printed", {"query", "//note = 'x'", "notes.xml"}, "false\n", "", 0},
    {"empty_string", {"query", "string(//zz)", "notes.xml"}, "\n", "", 0},
    {"value_per_file",
     {"query", "count(//b)", "notes.xml", "small.xml"},
     "notes.xml:0\nsmall.xml:2\n",
     "",
     0},
    {"expression_after_double_dash",
     {"query", "--", "-1 div 0", "notes.xml"},
     "-Infinity\n",
     "",
     0},
    // bindings
    {"namespace_binding",
     {"query", "--ns", "y=urn:x", "//@y:tag", "notes.xml"},
     "notes.xml:3:11: x:tag=\"home\"\n",
     "",
     0},
    {"variables",
     {"query", "--var", "n=2", "--var", "w=bread", "//note[@id = $n or contains(., $w)]/@id",
      "notes.xml"},
     "notes.xml:2:24: id=\"1\"\nnotes.xml:3:4: id=\"2\"\n",
     "",
     0},
    {"variable_with_equals", {"query", "--var", "v=a=b", "$v", "notes.xml"}, "a=b\n", "", 0},
    // nothing selected
    {"nothing", {"query", "//note[@id = 3]", "notes.xml"}, "", "", 1},
    {"nothing_anywhere", {"query", "//zz", "notes.xml", "small.xml"}, "", "", 1},
    // bad expressions: the message and a caret, exit 2
    {"syntax_error",
     {"query", "//note[@id = ]", "notes.xml"},
     "",
     "In expression (pos 14): Expected expression\n//note[@id = ]\n             ^\n",
     2},
    {"unbound_prefix",
     {"query", "//y:tag", "notes.xml"},
     "",
     "In expression (pos 3): Unbound namespace prefix \"y\"\n//y:tag\n  ^\n",
     2},
    {"undeclared_variable",
     {"query", "//note[$n]", "notes.xml"},
     "",
     "In expression (pos 8): Undeclared variable \"$n\"\n//note[$n]\n       ^\n",
     2},
    {"type_error_while_evaluating",
     {"query", "--var", "s=x", "count($s)", "notes.xml"},
     "",
     "In expression (pos 7): Variable \"$s\" is not a node-set\ncount($s)\n      ^\n",
     2},
    // files that cannot be read: their errors as check prints them, exit 2
    {"missing_file",
     {"query", "//b", "missing.xml", "small.xml"},
     "small.xml:1:4: <b/>\nsmall.xml:1:8: <b>two&#10;lines</b>\n",
     "Cannot open file missing.xml\n",
     2},
    {"malformed_file",
     {"query", "//item", "bad.xml"},
     "",
     "In bad.xml (line 2 pos 14): Unmatching element end tag\n\t<item>x</itm>\n\t            ^\n",
     2},
    {"empty_file", {"query", "//a", "empty.xml"}, "", "empty.xml: empty document\n", 2},
    // usage
    {"no_expression", {"query"}, "", "xmlkit: query: no FILE given\n", 2},
    {"no_file", {"query", "//a"}, "", "xmlkit: query: no FILE given\n", 2},
    {"text_and_count",
     {"query", "--text", "--count", "//a", "small.xml"},
     "",
     "xmlkit: query: --text and --count do not go together\n",
     2},
    {"ns_without_value",
     {"query", "//a", "small.xml", "--ns"},
     "",
     "xmlkit: query: --ns needs PREFIX=URI\n",
     2},
    {"ns_without_equals",
     {"query", "--ns", "y", "//a", "small.xml"},
     "",
     "xmlkit: query: --ns takes PREFIX=URI, not y\n",
     2},
    {"ns_with_colon",
     {"query", "--ns", "a:b=urn:x", "//a", "small.xml"},
     "",
     "xmlkit: query: --ns takes PREFIX=URI, not a:b=urn:x\n",
     2},
    {"var_without_name",
     {"query", "--var", "=1", "//a", "small.xml"},
     "",
     "xmlkit: query: --var takes NAME=VALUE, not =1\n",
     2},
    {"unknown_option",
     {"query", "-x", "//a", "small.xml"},
     "",
     "xmlkit: query: unknown option -x\n",
     2},
    {"query_options_only_for_query",
     {"check", "--count", "small.xml"},
     "",
     "xmlkit: check: unknown option --count\n",
     2},
};

INSTANTIATE_TEST_SUITE_P(Query, QueryCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

TEST(Query, ReadsStandardInput) {
  if (!ReaderRecordsPositions()) GTEST_SKIP() << "the reader records no positions yet";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  Outcome o =
      RunProgram(kTool, {"query", "//b", "-"}, dir.path(), dir.path(), "", {}, dir / "small.xml");
  EXPECT_EQ(o.out, "<stdin>:1:4: <b/>\n<stdin>:1:8: <b>two&#10;lines</b>\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
}

TEST(Query, AFullStdoutIsAFailure) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  Outcome o =
      RunProgram(kTool, {"query", "//note", "notes.xml"}, dir.path(), dir.path(), "/dev/full");
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "Cannot write standard output: No space left on device\n");
}

TEST(Query, HelpShowsTheCommand) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string help = Usage(dir);
  for (const char* text : {"query [--text|--count] [--ns P=URI]... [--var N=V]... EXPR FILE...",
                           "--text", "--count", "--ns P=URI", "--var N=V"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// A document far deeper than any stack: the query walks it without recursion.
TEST(Query, DeepDocument) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  constexpr int kDepth = 1000000;
  std::string text;
  text.reserve(kDepth * 8);
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  WriteBytes(dir / "deep.xml", text);
  Outcome o = RunProgram(kTool, {"query", "--count", "//a[not(a)]/ancestor::a", "deep.xml"},
                         dir.path(), dir.path());
  EXPECT_EQ(o.out, "999999\n");
  EXPECT_EQ(o.code, 0);
  o = RunProgram(kTool, {"query", "string(/)", "deep.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, "x\n");
  if (!ReaderRecordsPositions()) return;
  o = RunProgram(kTool, {"query", "--text", "/a", "deep.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, "deep.xml:1:1: x\n");
}

}  // namespace
}  // namespace xmlkit::testing

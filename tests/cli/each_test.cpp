// xmlkit query --each PATH, and check on the pull reader, run as a user runs
// them: exact stdout, stderr and exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"

namespace xmlkit::testing {
namespace {

// Runs the tool's query command with --each on a small feed, then compares the errors of check
// with those of format on damaged files. The query cases share one folder, which they only read,
// and match output, messages and exit code exactly. The comparison test has no expected texts: it
// takes the messages of format as the reference for check.
const char kTool[] = XMLKIT_TOOL_PATH;

const std::string kFeed =
    "<feed xmlns:x=\"urn:x\">\n"
    "  <entry id=\"1\" type=\"a\"><title>One</title><x:v>1</x:v></entry>\n"
    "  <entry id=\"2\" type=\"b\"><title>Two</title></entry>\n"
    "  <group><entry id=\"3\" type=\"a\"><title>Three &amp; more</title></entry></group>\n"
    "</feed>\n";

// Follows the message of each case below that is refused for its command line.
const std::string kHint = "usage: xmlkit query [OPTIONS] EXPR FILE...\ntry 'xmlkit query --help'\n";

// One query run. The leading "query" is left out of args, since the test loop adds it.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // 0 when something was printed, 1 when nothing was selected without an error, 2 for a wrong
  // command line or a document that breaks off.
  int code;
};

TEST(Each, RecordsOneAtATime) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "feed.xml", kFeed);
  WriteBytes(dir / "cut.xml", kFeed.substr(0, kFeed.find("<group>")) + "<entry id='9'></feed>");
  // Ends in "not " so that a case can append the path it was given.
  const std::string kPathError =
      "xmlkit: query: --each takes a path of child (/) and descendant (//) steps with name tests "
      "and attribute predicates, as /feed/entry or //record[@type='a'], not ";
  // The expression is evaluated once per record: counting x:* over the three entries prints 1, 0
  // and 0 on separate lines, not a single sum.
  const std::vector<Case> cases = {
      {"child steps",
       {"--each", "/feed/entry", "title", "feed.xml"},
       "feed.xml:2:26: <title>One</title>\nfeed.xml:3:26: <title>Two</title>\n",
       "",
       0},
      {"a descendant step with a predicate, attributes",
       {"--each", "//entry[@type='a']", "@id", "feed.xml"},
       "feed.xml:2:10: id=\"1\"\nfeed.xml:4:17: id=\"3\"\n",
       "",
       0},
      {"string values",
       {"--each", "//entry[@type!=\"a\"]", "--text", "title", "feed.xml"},
       "feed.xml:3:26: Two\n",
       "",
       0},
      {"values other than nodes",
       {"--each", "//*[@id]", "count(title)", "feed.xml"},
       "1\n1\n1\n",
       "",
       0},
      {"counts",
       {"--each", "//entry", "--count", "x:*", "--ns", "x=urn:x", "feed.xml"},
       "1\n0\n0\n",
       "",
       0},
      // (A record carries the declarations in scope, and shows them.)
      {"namespaces in the path",
       {"--ns", "x=urn:x", "--each", "//x:v", ".", "feed.xml"},
       "feed.xml:2:44: <x:v xmlns:x=\"urn:x\">1</x:v>\n",
       "",
       0},
      {"nothing selected", {"--each", "/feed/nothing", "title", "feed.xml"}, "", "", 1},
      {"a path outside the subset",
       {"--each", "feed/entry", "title", "feed.xml"},
       "",
       kPathError + "feed/entry\n" + kHint,
       2},
      {"a function in the path",
       {"--each", "/feed/entry[1]", "title", "feed.xml"},
       "",
       kPathError + "/feed/entry[1]\n" + kHint,
       2},
      {"an unbound prefix",
       {"--each", "//p:e", "title", "feed.xml"},
       "",
       "xmlkit: query: --each: the prefix p is not bound (--ns p=URI)\n" + kHint,
       2},
      {"records before an error are printed",
       {"--each", "/feed/entry", "string(@id)", "cut.xml"},
       "1\n2\n",
       "In cut.xml (line 4 pos 23): Unmatching element end tag\n"
       "  <entry id='9'></feed>\n"
       "                      ^\n",
       2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"query"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = RunProgram(kTool, args, dir.path(), dir.path());
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(o.code, c.code) << c.name;
  }
}

TEST(Each, ReadsStandardInput) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "feed.xml", kFeed);
  // The "-" operand reads standard input, which is fed from feed.xml, and the results carry
  // <stdin> in place of a file name.
  Outcome o = RunProgram(kTool, {"query", "--each", "//title", "--text", ".", "-"}, dir.path(),
                         dir.path(), "", {}, dir / "feed.xml");
  EXPECT_EQ(o.out, "<stdin>:2:26: One\n<stdin>:3:26: Two\n<stdin>:4:33: Three & more\n");
  EXPECT_EQ(o.code, 0);
}

// check reads through the pull reader and format through the tree reader:
// for every file the two report the same error the same way.
TEST(Each, CheckReportsAsTheTreeReaderDoes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Long enough to put the error far from the start of its line or of the file.
  const std::string long_line(300000, 'x');
  // The UTF-16 entry passes its length, 16, because the bytes contain zeros and a plain literal
  // would end at the first one: two bytes of mark and seven characters of two bytes.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"end.xml", "<r>\n<a>text"},
      {"long.xml", "<r>" + long_line + "</s>" + long_line + "</r>"},
      {"lines.xml", "<r>\r\n" + long_line + "\n  <a b='1' b='2'/></r>"},
      {"deep.xml", "<r>" + std::string(70000, '\n') + "<a>&bad;</a></r>"},
      {"utf16.xml", std::string("\xFF\xFE<\0r\0>\0<\0/\0s\0>\0", 16)},
      {"control.xml", "<r>a\x01" + long_line + "</r>"},
  };
  for (const auto& [name, text] : files) {
    WriteBytes(dir / name, text);
    for (const char* quiet : {"", "-q"}) {
      std::vector<std::string> check{"check"};
      // The empty string stands for a run without the switch; passing it on would add an empty
      // argument.
      if (*quiet) check.push_back(quiet);
      check.push_back(name);
      Outcome pulled = RunProgram(kTool, check, dir.path(), dir.path());
      Outcome built = RunProgram(kTool, {"format", name}, dir.path(), dir.path());
      EXPECT_EQ(pulled.code, 1) << name;
      // With -q check leaves out the source excerpt, which format still prints, so the full
      // messages are comparable only without it.
      if (!*quiet) {
        EXPECT_EQ(pulled.err, built.err) << name;
      }
      // The first line must agree in both modes.
      EXPECT_EQ(pulled.err.substr(0, pulled.err.find('\n')),
                built.err.substr(0, built.err.find('\n')))
          << name;
    }
  }
}

}  // namespace
}  // namespace xmlkit::testing

// xmlkit format --c14n, --c14n-exclusive and --with-comments through the real
// executable: the exact bytes on standard output or in -o OUT, the refusals
// and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"

namespace xmlkit::testing {
namespace {

const char kTool[] = XMLKIT_TOOL_PATH;

struct CanonicalCase {
  const char* name;
  std::string input;
  // Placed between "format" and "in.xml", so a switch that takes a value brings it along as the
  // next string, as "--indent", "2" does.
  std::vector<std::string> args;  // before the file name
  std::string out;
  // Without the two usage lines, which the test adds itself when code is 2.
  std::string err;
  // 0 for a written form, 1 for a document that is refused, 2 for a usage error.
  int code;
};

class FormatCanonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(FormatCanonical, PrintsExactly) {
  const CanonicalCase& c = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "in.xml", c.input);
  std::vector<std::string> args = {"format"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("in.xml");
  Outcome o = RunProgram(kTool, args, dir.path(), dir.path());
  std::string err = c.err;
  // Every usage error ends with the same two lines, so the rows spell out only the first line of
  // the message.
  if (c.code == 2)
    err += "usage: xmlkit format [OPTIONS] FILE [-o OUT]\ntry 'xmlkit format --help'\n";
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.code, c.code);
}

// Each part shows one change: the Latin-1 byte E9 becomes C3 A9, a moves before z, the document
// type goes, CDATA turns into escaped text, and the two spaces after pi shrink to one while the
// one before "?>" stays. Nothing uses q, so only the exclusive form drops it.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]>\n"
    "<!-- top -->\n<r xmlns:p=\"u:p\" xmlns:q=\"u:q\" z=\"1\" a=\"\xE9\">\n  <p:e/><!-- in -->"
    "<![CDATA[<>]]>\n</r>\n<?pi  data ?>\n";

// Has to follow kDocument, which its rows copy while the file's constants are being initialised in
// order.
const CanonicalCase kCases[] = {
    {"c14n",
     kDocument,
     {"--c14n"},
     "<r xmlns:p=\"u:p\" xmlns:q=\"u:q\" a=\"\xC3\xA9\" z=\"1\">\n  <p:e></p:e>&lt;&gt;\n</r>\n"
     "<?pi data ?>",
     "",
     0},
    {"c14n_with_comments",
     kDocument,
     {"--with-comments", "--c14n"},
     "<!-- top -->\n<r xmlns:p=\"u:p\" xmlns:q=\"u:q\" a=\"\xC3\xA9\" z=\"1\">\n"
     "  <p:e></p:e><!-- in -->&lt;&gt;\n</r>\n<?pi data ?>",
     "",
     0},
    {"exclusive",
     kDocument,
     {"--c14n-exclusive"},
     "<r a=\"\xC3\xA9\" z=\"1\">\n  <p:e xmlns:p=\"u:p\"></p:e>&lt;&gt;\n</r>\n<?pi data ?>",
     "",
     0},
    {"exclusive_with_comments",
     "<a><!--c--></a>",
     {"--c14n-exclusive", "--with-comments"},
     "<a><!--c--></a>",
     "",
     0},
    {"no_namespaces_reads_the_same",
     kDocument,
     {"--c14n", "--no-namespaces"},
     "<r xmlns:p=\"u:p\" xmlns:q=\"u:q\" a=\"\xC3\xA9\" z=\"1\">\n  <p:e></p:e>&lt;&gt;\n</r>\n"
     "<?pi data ?>",
     "",
     0},
    {"relative_namespace",
     "<a xmlns=\"rel\"/>",
     {"--c14n"},
     "",
     "Relative namespace URI \"rel\"\n",
     1},
    // Usage errors.
    {"with_comments_alone",
     "<a/>",
     {"--with-comments"},
     "",
     "xmlkit: format: --with-comments needs --c14n or --c14n-exclusive\n",
     2},
    {"both_forms",
     "<a/>",
     {"--c14n", "--c14n-exclusive"},
     "",
     "xmlkit: format: --c14n and --c14n-exclusive do not go together\n",
     2},
    {"layout_switch",
     "<a/>",
     {"--c14n-exclusive", "--crlf", "--indent", "2"},
     "",
     "xmlkit: format: --c14n-exclusive and --crlf do not go together\n",
     2},
};

INSTANTIATE_TEST_SUITE_P(Tool, FormatCanonical, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CanonicalCase>& info) {
                           return info.param.name;
                         });

TEST(FormatCanonicalOutput, WritesOutAndReadsStandardInput) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "in.xml", "<a b=\"2\" a=\"1\"/>");
  // Gives the output file earlier contents, so the comparison below also shows that they are
  // replaced and not added to.
  WriteBytes(dir / "out.xml", "old");
  Outcome o =
      RunProgram(kTool, {"format", "--c14n", "in.xml", "-o", "out.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.code, 0);
  // With -o the form goes to the file alone.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(ReadBytes(dir / "out.xml"), "<a a=\"1\" b=\"2\"></a>");
  // A refusal leaves OUT as it was.
  WriteBytes(dir / "rel.xml", "<a xmlns:p=\"p\"/>");
  o = RunProgram(kTool, {"format", "--c14n", "rel.xml", "-o", "out.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Relative namespace URI \"p\"\n");
  EXPECT_EQ(ReadBytes(dir / "out.xml"), "<a a=\"1\" b=\"2\"></a>");
  // The canonical switches belong to format.
  o = RunProgram(kTool, {"check", "--c14n", "in.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.code, 2);
  // The first 35 characters end at "--c14", so the test fixes the command and the start of the
  // option but not how the message goes on.
  EXPECT_EQ(o.err.substr(0, 35), "xmlkit: check: unknown option --c14");
  // "-" stands for standard input, here fed from in.xml, and without -o the form comes out on
  // standard output.
  o = RunProgram(kTool, {"format", "--c14n", "-"}, dir.path(), dir.path(), "", {}, dir / "in.xml");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "<a a=\"1\" b=\"2\"></a>");
}

}  // namespace
}  // namespace xmlkit::testing

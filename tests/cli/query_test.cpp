// xmlkit query, run as a user runs it: exact stdout, stderr and exit code.
// Lines carry the reader's positions of the nodes (FILE:LINE:COLUMN).
#include <gtest/gtest.h>

#include <regex>

#include "cli/run_program.h"
#include "xmlread/xmlread.h"

namespace xmlkit::testing {
namespace {

// Runs the query command on small fixture documents and compares what comes back byte for byte. A
// table of cases drives one parameterized test; the separate tests after it cover what a row
// cannot express, such as redirected standard input, an unwritable stdout and a document generated
// in code. Each test creates its own TempDir, so none depends on files left by another. Expected
// lines are tied to the fixture bytes by line and column, so the two have to be edited together. A
// table case whose expected output matches the position pattern first probes the reader, and is
// skipped if it records no positions.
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

// Writes the files that the cases name in their arguments. Expected positions, counts and error
// columns are worked out from these exact bytes, so adding a space or an element here can break
// several rows at once; a new situation is better served by a new file.
void MakeFixtures(const TempDir& dir) {
  WriteBytes(dir / "notes.xml", kNotes);
  // The first b starts in column 4 and is empty; the second starts in column 8 and holds a real
  // line break. That break shows how each form writes it: "&#10;" in markup, "\n" as two
  // characters in text, and the raw byte with -0.
  WriteBytes(dir / "small.xml", "<a><b/><b>two\nlines</b></a>");
  WriteBytes(dir / "bad.xml", "<doc>\n\t<item>x</itm>\n</doc>\n");
  // A file of zero bytes is an error with a message of its own, "empty document", and exit code 2,
  // not a document in which nothing matches.
  WriteBytes(dir / "empty.xml", "");
  // A default namespace and a prefix on the root; a root with a prefix; one
  // prefix bound to two namespaces by two files.
  WriteBytes(dir / "svg.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:l=\"urn:l\"><rect l:w=\"3\"/>"
             "<g><rect/></g></svg>\n");
  // Here the root's namespace has a prefix, so the expected note for an unprefixed g suggests s:g,
  // where the default namespace of svg.svg leads to "_:g".
  WriteBytes(dir / "prefixed.svg", "<s:svg xmlns:s=\"urn:s\"><s:g/></s:svg>\n");
  WriteBytes(dir / "pa.xml", "<r xmlns:p=\"urn:a\"><p:e/></r>\n");
  // Two p:e elements here against one in pa.xml let the per-file counts tell the files apart. If
  // the binding of p from pa.xml were carried over, the count for this file would be 0 instead of
  // 2.
  WriteBytes(dir / "pb.xml", "<r xmlns:p=\"urn:b\"><p:e/><p:e/></r>\n");
  // Values with what each output form must quote or escape.
  WriteBytes(dir / "rows.xml",
             "<rows><row k=\"a,b\" v=\"say &quot;hi&quot;\"/><row k=\"t&#9;ab\" "
             "v=\"x&#10;y\\\\z\"/><row k=\"&#xE9;t&#xE9;\" v=\"&#13;\"/></rows>\n");
  // Bytes the basic reader keeps as they stand: a control byte, DEL, no UTF-8.
  WriteBytes(dir / "bytes.xml", "<a>\x01\x7f\xff</a>");
}

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the terminating NUL that the compiler adds, so N - 1 drops just that one and keeps a
  // "\0" written at the end of the literal. Building the string from a plain pointer would stop at
  // the first NUL: "notes.xml:0\0small.xml:2\0" would shrink to "notes.xml:0".
  return std::string(text, N - 1);
}

// One run of the program and what it must produce. The rows are brace-initialized by position, so
// reordering these fields means reordering every row.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  // Must not be empty: the first element is the command, and the test reads it to choose the usage
  // hint. Files are given by bare name, so no temporary path gets into the expected output.
  std::vector<std::string> args;
  std::string out;
  // For a usage error this holds only the first message; the test appends the hint itself.
  std::string err;
  // In the rows below, 0 means a result was found or a value printed, 1 that nothing matched, and
  // 2 an error. With -q a match gives 0 even if an earlier file could not be opened.
  int code;
};

// Returns only the stdout of --help. The exit code and stderr are dropped, so a run that fails
// shows up in the caller as missing help text.
std::string Usage(const TempDir& dir) {
  return RunProgram(kTool, {"--help"}, dir.path(), dir.path()).out;
}

// Whether the reader records where it makes nodes (TReaderSettings::
// record_positions); until it does, the node lines have no LINE:COLUMN to
// compare and those cases wait.
bool ReaderRecordsPositions() {
  // Parses a one-element document through the library directly, without running the program.
  // Nothing is cached, so each call parses again.
  TReaderSettings settings = TReaderSettings::Complete();
  settings.record_positions = true;
  auto doc = ReadDocumentMemory("<a/>", "probe.xml", settings);
  // The order of the operands matters: a failed read or a document without a root element ends the
  // test as false before anything is dereferenced.
  return doc && doc->DocumentElement() && doc->DocumentElement()->SourcePosition().has_value();
}

// Decides from the expected text, not from the options, whether a case depends on positions.
// "notes.xml:2:18: " matches, while a count line such as "notes.xml:2" does not, having only one
// number and no closing colon and space.
bool ShowsPositions(const std::string& out) {
  return std::regex_search(out, std::regex(":[0-9]+:[0-9]+: "));
}

// Carries nothing but the parameter; directory and fixtures are made in the test body, so cases
// share no state and can run in any order or alone.
class QueryCase : public ::testing::TestWithParam<Case> {};

// Runs one row of the table in a fresh directory with the full set of fixtures.
TEST_P(QueryCase, PrintsExactly) {
  const Case& c = GetParam();
  // Checked before any file is written or program started, so a skipped case costs only the probe.
  // Cases without a position in their expected output skip the probe as well.
  if (ShowsPositions(c.out) && !ReaderRecordsPositions())
    GTEST_SKIP() << "the reader records no positions yet";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  MakeFixtures(dir);
  Outcome o = RunProgram(kTool, c.args, dir.path(), dir.path());
  std::string err = c.err;
  // A usage error ends with the command's usage line and the way to its help.
  if (c.code == 2 && err.rfind("xmlkit: ", 0) == 0) err += UsageHint(c.args[0]);
  // All three are EXPECT checks, so a failing case reports output, errors and exit code together.
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, err);
  EXPECT_EQ(o.code, c.code);
}

// Each row gives name, arguments, stdout, stderr and exit code. Exit codes depend on the kind of
// result: "--count //zz" counts selected nodes, prints 0 and exits with 1, whereas "count(//b)" is
// a value, so its 0 is printed and the exit code is 0. Under -q a value is taken as a boolean, and
// a zero count exits with 1. Backslashes are doubled once more by C++: the four in the source of
// rows.xml are two in the file and four in escaped output. Rows whose output contains NULs need
// Bytes.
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
    // A value's line ends, tabs and backslashes escaped as tree escapes them,
    // one result a line; as they are with -0, each result ending in a NUL.
    {"text_escapes_line_ends",
     {"query", "//b[2]", "--text", "small.xml"},
     "small.xml:1:8: two\\nlines\n",
     "",
     0},
    {"value_escapes_line_ends", {"query", "string(//b[2])", "small.xml"}, "two\\nlines\n", "", 0},
    {"escapes_tabs_and_backslashes",
     {"query", "--text", "//row[2]/@*", "rows.xml"},
     "rows.xml:1:49: t\\tab\nrows.xml:1:61: x\\ny\\\\\\\\z\n",
     "",
     0},
    {"escapes_control_bytes",
     {"query", "--basic", "--value", "/a", "bytes.xml"},
     "\\x01\\x7f\xff\n",
     "",
     0},
    {"null_keeps_values",
     {"query", "-0", "--text", "//b", "small.xml"},
     Bytes("small.xml:1:4: \0small.xml:1:8: two\nlines\0"),
     "",
     0},
    {"null_ends_values_and_counts",
     {"query", "--null", "--count", "//b", "notes.xml", "small.xml"},
     Bytes("notes.xml:0\0small.xml:2\0"),
     "",
     0},
    {"null_leaves_markup_as_it_is",
     {"query", "-0", "//b[2]", "small.xml"},
     Bytes("small.xml:1:8: <b>two&#10;lines</b>\0"),
     "",
     0},
    // --value, -H, -h
    {"value_is_bare", {"query", "--value", "//note/@id", "notes.xml"}, "1\n2\n", "", 0},
    {"value_with_names",
     {"query", "--value", "-H", "//b", "notes.xml", "small.xml"},
     "small.xml: \nsmall.xml: two\\nlines\n",
     "",
     0},
    {"no_names",
     {"query", "-h", "//note/@id", "notes.xml"},
     "2:24: id=\"1\"\n3:4: id=\"2\"\n",
     "",
     0},
    {"no_names_for_several_files",
     {"query", "-h", "--count", "//b", "notes.xml", "small.xml"},
     "0\n2\n",
     "",
     0},
    {"names_for_one_file", {"query", "-H", "count(//note)", "notes.xml"}, "notes.xml:2\n", "", 0},
    {"last_of_h_and_H_counts",
     {"query", "-H", "-h", "count(//note)", "notes.xml", "small.xml"},
     "2\n0\n",
     "",
     0},
    // -l, -q: a file matches where the result is true as boolean() takes it
    {"files_with_matches",
     {"query", "-l", "//b", "notes.xml", "small.xml", "svg.svg"},
     "small.xml\n",
     "note: the root element is in namespace http://www.w3.org/2000/svg; use _:b\n",
     0},
    {"files_where_true",
     {"query", "-l", "count(//b) > 1 or //note", "notes.xml", "small.xml", "svg.svg"},
     "notes.xml\nsmall.xml\n",
     "note: the root element is in namespace http://www.w3.org/2000/svg; use _:b\n",
     0},
    {"files_null", {"query", "-l", "-0", "//b", "small.xml"}, Bytes("small.xml\0"), "", 0},
    {"no_file_matches", {"query", "-l", "//zz", "notes.xml"}, "", "", 1},
    {"files_and_a_missing_one",
     {"query", "-l", "//b", "missing.xml", "small.xml"},
     "small.xml\n",
     "Cannot open file missing.xml\n",
     2},
    {"quiet_match", {"query", "-q", "//b", "notes.xml", "small.xml"}, "", "", 0},
    {"quiet_no_match", {"query", "-q", "//zz", "notes.xml"}, "", "", 1},
    {"quiet_false_value", {"query", "-q", "count(//zz)", "notes.xml"}, "", "", 1},
    {"quiet_match_after_a_failure",
     {"query", "-q", "//b", "missing.xml", "small.xml"},
     "",
     "Cannot open file missing.xml\n",
     0},
    {"quiet_stops_at_the_first_match",
     {"query", "-q", "//b", "small.xml", "missing.xml"},
     "",
     "",
     0},
    {"quiet_failure_without_match",
     {"query", "-q", "//zz", "missing.xml", "small.xml"},
     "",
     "Cannot open file missing.xml\n",
     2},
    // the root element's prefixes, "_" for its default namespace, --ns first
    {"root_prefixes_bound",
     {"query", "//@x:tag", "notes.xml"},
     "notes.xml:3:11: x:tag=\"home\"\n",
     "",
     0},
    {"default_namespace_as_underscore",
     {"query", "--count", "//_:rect[@l:w]|//_:g/_:rect", "svg.svg"},
     "2\n",
     "",
     0},
    {"ns_over_the_root",
     {"query", "--count", "--ns", "_=urn:other", "//_:rect", "svg.svg"},
     "0\n",
     "",
     1},
    {"each_file_its_own_prefixes",
     {"query", "--count", "//p:e", "pa.xml", "pb.xml"},
     "pa.xml:1\npb.xml:2\n",
     "",
     0},
    {"prefix_no_root_declares",
     {"query", "//q:e", "pa.xml"},
     "",
     "In expression (pos 3): Unbound namespace prefix \"q\"\n//q:e\n  ^\n",
     2},
    {"note_for_a_name_without_prefix",
     {"query", "//rect/@l:w", "svg.svg"},
     "",
     "note: the root element is in namespace http://www.w3.org/2000/svg; use _:rect\n",
     1},
    {"note_for_a_value",
     {"query", "count(//g)", "svg.svg"},
     "0\n",
     "note: the root element is in namespace http://www.w3.org/2000/svg; use _:g\n",
     0},
    {"note_with_the_root_prefix",
     {"query", "//*/child::g", "prefixed.svg"},
     "",
     "note: the root element is in namespace urn:s; use s:g\n",
     1},
    {"no_note_for_attributes_and_functions",
     {"query", "//@w | //*[local-name() = 'x' and name(.) = 'y']", "svg.svg"},
     "",
     "",
     1},
    {"no_note_when_found", {"query", "--count", "//_:g | //g", "svg.svg"}, "1\n", "", 0},
    // --fields: a row per node, tab-separated; --csv, --json
    {"fields",
     {"query", "--fields", "@id,.,count(node())", "//note", "notes.xml"},
     "1\tBuy milk & bread\t1\n2\tCall Bob & <Al>\t3\n",
     "",
     0},
    {"fields_with_commas_inside",
     {"query", "--fields", "concat(@id, ',', name()),(//@id)[2],\"a,b\"", "//note", "notes.xml"},
     "1,note\t2\ta,b\n2,note\t2\ta,b\n",
     "",
     0},
    {"fields_escaped",
     {"query", "--fields", "@k,@v", "//row", "rows.xml"},
     "a,b\tsay \"hi\"\nt\\tab\tx\\ny\\\\\\\\z\n\xC3\xA9t\xC3\xA9\t\\r\n",
     "",
     0},
    {"fields_csv",
     {"query", "--csv", "--fields", "@k,@v", "//row", "rows.xml"},
     "\"a,b\",\"say \"\"hi\"\"\"\r\nt\tab,\"x\ny\\\\z\"\r\n\xC3\xA9t\xC3\xA9,\"\r\"\r\n",
     "",
     0},
    {"fields_json",
     {"query", "--json", "--fields", "@k,@v", "//row", "rows.xml"},
     "[\n[\"a,b\",\"say \\\"hi\\\"\"],\n[\"t\\tab\",\"x\\ny\\\\\\\\z\"],\n"
     "[\"\xC3\xA9t\xC3\xA9\",\"\\r\"]\n]\n",
     "",
     0},
    {"fields_json_of_any_bytes",
     {"query", "--basic", "--json", "--fields", ".", "/a", "bytes.xml"},
     "[\n[\"\\u0001\x7f\xEF\xBF\xBD\"]\n]\n",
     "",
     0},
    {"fields_json_nothing",
     {"query", "--json", "--fields", "@id", "//zz", "notes.xml"},
     "[]\n",
     "",
     1},
    {"fields_of_several_files",
     {"query", "--csv", "--fields", "name()", "/*", "notes.xml", "small.xml"},
     "notes.xml,notes\r\nsmall.xml,a\r\n",
     "",
     0},
    {"fields_files_with_rows",
     {"query", "-l", "--fields", "name()", "//b", "notes.xml", "small.xml"},
     "small.xml\n",
     "",
     0},
    {"fields_bad_field",
     {"query", "--fields", "@id,(", "//note", "notes.xml"},
     "",
     "In expression (pos 2): Expected expression\n(\n ^\n",
     2},
    {"fields_context_no_node_set",
     {"query", "--fields", "@id", "count(//note)", "notes.xml"},
     "",
     "In expression (pos 1): Expected a node-set\ncount(//note)\n^\n",
     2},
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
    {"grep_h_after_query", {"query", "-h"}, "", "xmlkit: query: no FILE given\n", 2},
    {"fields_without_value",
     {"query", "//a", "small.xml", "--fields"},
     "",
     "xmlkit: query: --fields needs E1,E2,...\n",
     2},
    {"csv_without_fields",
     {"query", "--csv", "//a", "small.xml"},
     "",
     "xmlkit: query: --csv needs --fields\n",
     2},
    {"json_without_fields",
     {"query", "--json", "//a", "small.xml"},
     "",
     "xmlkit: query: --json needs --fields\n",
     2},
    {"csv_and_json",
     {"query", "--csv", "--json", "--fields", "1", "//a", "small.xml"},
     "",
     "xmlkit: query: --csv and --json do not go together\n",
     2},
    {"fields_and_count",
     {"query", "--count", "--fields", "1", "//a", "small.xml"},
     "",
     "xmlkit: query: --fields and --count do not go together\n",
     2},
    {"fields_and_text",
     {"query", "--text", "--fields", "1", "//a", "small.xml"},
     "",
     "xmlkit: query: --fields and --text do not go together\n",
     2},
    {"fields_and_null",
     {"query", "-0", "--fields", "1", "//a", "small.xml"},
     "",
     "xmlkit: query: -0 and --fields do not go together\n",
     2},
    {"value_and_count",
     {"query", "--value", "--count", "//a", "small.xml"},
     "",
     "xmlkit: query: --value and --count do not go together\n",
     2},
    {"grep_options_only_for_query",
     {"check", "-l", "small.xml"},
     "",
     "xmlkit: check: unknown option -l\n",
     2},
};

// Makes one test per row, so a new row needs no other registration.
INSTANTIATE_TEST_SUITE_P(Query, QueryCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Gives names such as Query/QueryCase.PrintsExactly/elements instead of
                           // a bare index, so one case can be picked with a filter and keeps its
                           // name when rows are added above it.
                           return info.param.name;
                         });

// The argument "-" stands for standard input, which is fed from small.xml. The results equal those
// of naming the file, except that "<stdin>" takes the place of the file name.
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

// On Linux, writes to /dev/full fail with ENOSPC. The query itself succeeds and finds two notes,
// so exit code 2 can come only from the failed write. Stdout goes to the device, which is why it
// is not compared.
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
  // The line break and two spaces before "-l" and "-q" tie them to the start of an option's line,
  // so the letters elsewhere in the text do not count. The last entry includes a line break and
  // its indentation, so rewrapping that part of the help needs a change here.
  for (const char* text :
       {"query [--text|--count] [--ns P=URI]... [--var N=V]... EXPR FILE...", "--text", "--count",
        "--ns P=URI", "--var N=V", "query --fields E1,E2,... [--csv|--json] EXPR FILE...",
        "--value", "-0, --null", "-H, -h", "\n  -l ", "\n  -q ", "--csv", "--json", "RFC 4180",
        "_ to its\n              default namespace"}) {
    // Adding the text to the message shows which entry is missing, and the loop goes on to check
    // the others.
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

// A document far deeper than any stack: the query walks it without recursion.
TEST(Query, DeepDocument) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  constexpr int kDepth = 1000000;
  std::string text;
  // Each level needs 7 bytes, 3 for the start tag and 4 for the end tag, so 8 per level leaves
  // room for the "x" and avoids reallocation while the text grows.
  text.reserve(kDepth * 8);
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  WriteBytes(dir / "deep.xml", text);
  // The predicate keeps only the innermost a, the one without an a child. Its ancestors are all
  // the others, 1000000 - 1 = 999999, so the count is right only if the whole chain is walked
  // upwards.
  Outcome o = RunProgram(kTool, {"query", "--count", "//a[not(a)]/ancestor::a", "deep.xml"},
                         dir.path(), dir.path());
  EXPECT_EQ(o.out, "999999\n");
  EXPECT_EQ(o.code, 0);
  // The string value of the root gathers the text of all descendants, so the walk has to go
  // through every level down to the single "x".
  o = RunProgram(kTool, {"query", "string(/)", "deep.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, "x\n");
  // A plain return instead of a skip: the checks above do not depend on positions and have already
  // run, so the test should still count as passed.
  if (!ReaderRecordsPositions()) return;
  o = RunProgram(kTool, {"query", "--text", "/a", "deep.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, "deep.xml:1:1: x\n");
}

}  // namespace
}  // namespace xmlkit::testing

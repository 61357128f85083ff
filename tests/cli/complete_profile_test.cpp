// The tool's default, the complete profile, on the readings the default
// reader loses or gets wrong: each a document, the command run on it, and the
// exact output, messages and exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"

namespace xmlkit::testing {
namespace {

// Runs the command-line tool on small documents and compares its standard output, its messages and
// its exit code with exact expected values. A test lists its documents as ToolRun rows and hands
// the table to RunAll, which writes a row's bytes to in.xml in a fresh folder, starts the tool and
// checks the three results. Rows share no files, so their order within a table does not matter.
// The expected texts hold line and column numbers and escaped bytes, so changing a document's
// layout also means counting its positions again.
const char kTool[] = XMLKIT_TOOL_PATH;

// Turns UTF-16 code units into bytes, two per unit, in the order asked for. It adds no byte order
// mark: a caller that wants one starts the text with U+FEFF. A character above U+FFFF is already
// two units in a char16_t string, so U+1F600 in big-endian order comes out as D8 3D DE 00 without
// special handling.
std::string UTF16(const std::u16string& text, bool little_endian) {
  std::string bytes;
  for (char16_t unit : text) {
    // For U+20AC the high byte is 20 and the low byte AC, so little-endian output is AC 20.
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += little_endian ? low : high;
    bytes += little_endian ? high : low;
  }
  return bytes;
}

struct ToolRun {
  // Printed with a mismatch, as the rows of a table run inside one test and could not be told
  // apart otherwise.
  const char* name;
  std::string file;  // the bytes of in.xml
  // Holds the subcommand first, then its options. The rows name the document as plain in.xml, and
  // that spelling returns in the expected messages.
  std::vector<std::string> args;
  // Compared whole, so the final newline counts; empty means that the run must print nothing.
  std::string out;
  // Also compared whole: an empty string demands a silent run, not merely a successful one.
  std::string err;
  // In these tables 0 is success, 1 a document that was refused and 2 a wrong command line.
  int code;
};

// Works through a table in order. It has to return void, because ASSERT_TRUE leaves the function
// with a plain return.
void RunAll(const std::vector<ToolRun>& runs) {
  for (const ToolRun& run : runs) {
    // Made inside the loop, so a row never sees the in.xml of the row before.
    TempDir dir;
    // A failure here ends the whole table, not just this row, since nothing could be written for
    // the rows that follow.
    ASSERT_TRUE(dir.ok());
    WriteBytes(dir / "in.xml", run.file);
    Outcome o = RunProgram(kTool, run.args, dir.path(), dir.path());
    // The three checks are EXPECT, so a wrong output still lets the messages and the exit code be
    // compared, and the later rows still run.
    EXPECT_EQ(o.out, run.out) << run.name;
    EXPECT_EQ(o.err, run.err) << run.name;
    EXPECT_EQ(o.code, run.code) << run.name;
  }
}

// Documents the default reader refuses, or reads as bytes, and the complete
// one reads.
TEST(CompleteProfile, ReadsWhatTheDefaultRefuses) {
  // The literal is cut after \x9F because the next letter, e, is a hexadecimal digit: written
  // together, the escape would swallow it and no longer name one byte. The expected tree below is
  // cut in the same place.
  const std::string names =
      "<\xE0\xB9\x80\xE0\xB8\x88\xE0\xB8\xA1\xE0\xB8\xAA\xE0\xB9\x8C><Stra\xC3\x9F"
      "e/></\xE0\xB9\x80\xE0\xB8\x88\xE0\xB8\xA1\xE0\xB8\xAA\xE0\xB9\x8C>";
  // Whatever the encoding of the document, the expected tree is UTF-8. Byte E9 in ISO-8859-1 is
  // U+00E9 and prints as C3 A9; byte 80 in windows-1252 is U+20AC and prints as E2 82 AC. The
  // encoding field repeats the declared name as it was spelled, such as cp1252, but a UTF-16
  // document without a declaration still shows UTF-16. A byte order mark is reported on the
  // DOCUMENT line and does not turn up in the text.
  RunAll({
      {"non-ASCII names",
       names,
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  ELEMENT \xE0\xB9\x80\xE0\xB8\x88\xE0\xB8\xA1\xE0\xB8\xAA\xE0\xB9\x8C\n"
       "    ELEMENT Stra\xC3\x9F"
       "e\n",
       "",
       0},
      {"non-ASCII names, basic",
       names,
       {"check", "-q", "--basic", "in.xml"},
       "",
       "In in.xml (line 1 pos 1): Expected element\n",
       1},
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBF<a>\xC3\xA9</a>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\" byte-order-mark\n"
       "  ELEMENT a\n"
       "    TEXT \"\xC3\xA9\"\n",
       "",
       0},
      {"UTF-16 little-endian with a byte order mark",
       UTF16(u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"\u00E9\">\u20AC</a>", true),
       {"tree", "in.xml"},
       "DOCUMENT version=\"1.0\" encoding=\"UTF-16\" byte-order-mark\n"
       "  ELEMENT a\n"
       "    ATTRIBUTE b\n"
       "      TEXT \"\xC3\xA9\"\n"
       "    TEXT \"\xE2\x82\xAC\"\n",
       "",
       0},
      {"UTF-16 big-endian without a declaration",
       UTF16(u"\uFEFF<a>\U0001F600</a>", false),
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"UTF-16\" byte-order-mark\n"
       "  ELEMENT a\n"
       "    TEXT \"\xF0\x9F\x98\x80\"\n",
       "",
       0},
      {"ISO-8859-1",
       "<?xml version='1.0' encoding='iso-8859-1'?><a>\xE9</a>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"1.0\" encoding=\"iso-8859-1\"\n"
       "  ELEMENT a\n"
       "    TEXT \"\xC3\xA9\"\n",
       "",
       0},
      {"windows-1252",
       "<?xml version='1.0' encoding='cp1252'?><a>\x80</a>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"1.0\" encoding=\"cp1252\"\n"
       "  ELEMENT a\n"
       "    TEXT \"\xE2\x82\xAC\"\n",
       "",
       0},
  });
}

// What the default reader drops and the complete one keeps.
TEST(CompleteProfile, KeepsWhatTheDefaultDrops) {
  // Character references and &amp; melt into the text around them: "&#65; &#66;" is one TEXT node
  // "A B". A reference to a declared entity stays a node of its own, with the replacement as its
  // child. CR LF in the input becomes a single newline, and the tree prints newlines, tabs and
  // quotes inside values as backslash escapes, which is why they appear doubly escaped here. An
  // instruction without data prints an empty string.
  RunAll({
      {"whitespace between elements",
       "<p>Hello <b>big</b> <i>world</i></p>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  ELEMENT p\n"
       "    TEXT \"Hello \"\n"
       "    ELEMENT b\n"
       "      TEXT \"big\"\n"
       "    TEXT \" \"\n"
       "    ELEMENT i\n"
       "      TEXT \"world\"\n",
       "",
       0},
      {"the space after a reference",
       "<p>Tom &amp; <b>Jerry</b></p>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  ELEMENT p\n"
       "    TEXT \"Tom & \"\n"
       "    ELEMENT b\n"
       "      TEXT \"Jerry\"\n",
       "",
       0},
      {"the space between character references",
       "<a>&#65; &#66;</a>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  ELEMENT a\n"
       "    TEXT \"A B\"\n",
       "",
       0},
      {"leading whitespace, also where it is to be preserved",
       "<a xml:space=\"preserve\">  hi\r\n<b>\t</b></a>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  ELEMENT a\n"
       "    ATTRIBUTE xml:space {http://www.w3.org/XML/1998/namespace}\n"
       "      TEXT \"preserve\"\n"
       "    TEXT \"  hi\\n\"\n"
       "    ELEMENT b\n"
       "      TEXT \"\\t\"\n",
       "",
       0},
      {"the document type and its internal subset",
       "<!DOCTYPE doc [<!ENTITY co \"ACME Ltd\"><!-- in the subset -->]><doc>&co;</doc>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  DOCTYPE doc subset=\"<!ENTITY co \\\"ACME Ltd\\\"><!-- in the subset -->\"\n"
       "    ENTITY co public=\"\" system=\"\"\n"
       "      TEXT \"ACME Ltd\"\n"
       "  ELEMENT doc\n"
       "    ENTITY_REFERENCE co\n"
       "      TEXT \"ACME Ltd\"\n",
       "",
       0},
      {"the identifiers of any document type",
       "<!DOCTYPE book PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" \"docbookx.dtd\"><book/>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  DOCTYPE book public=\"-//OASIS//DTD DocBook XML V4.5//EN\" system=\"docbookx.dtd\"\n"
       "  ELEMENT book\n",
       "",
       0},
      {"processing instructions and standalone",
       "<?xml version=\"1.0\" standalone=\"yes\"?>\n<?xml-stylesheet href=\"s.xsl\"?>"
       "<a><?pi data?></a><?after?>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"1.0\" encoding=\"\" standalone=\"yes\"\n"
       "  PI xml-stylesheet \"href=\\\"s.xsl\\\"\"\n"
       "  ELEMENT a\n"
       "    PI pi \"data\"\n"
       "  PI after \"\"\n",
       "",
       0},
  });
}

// Documents that are not XML, which the default reader accepts: the first
// error, exactly, and the source line of one of them.
TEST(CompleteProfile, RefusesWhatIsNotXML) {
  // Builds the single line that a refused document gives under -q. The two rows at the end of the
  // table run without -q, so they spell out the source line and the caret instead.
  auto q = [](const char* message) { return std::string("In in.xml ") + message + "\n"; };
  // Positions count from 1 and point at the offending item: in <a x="1" x="2"/> the second x is at
  // 10, and a bad encoding name is reported at its first letter, 31, not at the quote. An error
  // inside an entity's text is placed at the reference in the document. In the UTF-16 row the
  // position counts bytes: seven characters of two bytes precede the ">", hence 15, while the
  // caret follows seven spaces because the excerpt is printed as UTF-8. After a tab, the caret
  // line repeats the tab to stay aligned.
  RunAll({
      {"a repeated attribute",
       "<a x=\"1\" x=\"2\"/>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 10): Duplicate attribute \"x\""),
       1},
      {"an undeclared entity",
       "<a>&nbsp;</a>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 4): Undeclared entity \"nbsp\""),
       1},
      {"\"]]>\" in text",
       "<a>x]]>y</a>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 5): \"]]>\" not allowed in character data"),
       1},
      {"a control byte",
       "<a>\x01</a>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 4): Invalid character U+0001"),
       1},
      {"\"<\" in an attribute value",
       "<a x=\"<\"/>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 7): \"<\" not allowed in attribute value"),
       1},
      {"invalid UTF-8",
       "<a>\xC3(</a>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 4): Invalid UTF-8 sequence starting with byte 0xC3"),
       1},
      {"U+FFFE",
       "<a>\xEF\xBF\xBE</a>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 4): Invalid character U+FFFE"),
       1},
      {"an entity whose text is not well-formed",
       "<!DOCTYPE a [<!ENTITY e \"<b>\">]>\n<a>&e;</a>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 2 pos 4): In entity \"e\": Expected \"</\", found \"\""),
       1},
      {"a self-referencing entity",
       "<!DOCTYPE a [<!ENTITY e \"&e;\">]>\n<a>&e;</a>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 2 pos 4): In entity \"e\": Recursive reference to entity \"e\""),
       1},
      {"a UTF-16 label on UTF-8 bytes",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 31): Declared encoding \"UTF-16\" does not match the document's bytes "
         "(UTF-8)"),
       1},
      {"an encoding it does not decode",
       "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a/>",
       {"check", "-q", "in.xml"},
       "",
       q("(line 1 pos 31): Unsupported encoding \"EUC-JP\""),
       1},
      {"the same documents, basic",
       "<a x=\"1\" x=\"2\">&nbsp;x]]>\x01</a>",
       {"check", "--basic", "in.xml"},
       "",
       "",
       0},
      {"the source line of an error after CR LF",
       "<a>\r\n\t<b x=\"<\"/>\r\n</a>",
       {"check", "in.xml"},
       "",
       "In in.xml (line 2 pos 8): \"<\" not allowed in attribute value\n\t<b x=\"<\"/>\n\t      "
       "^\n",
       1},
      {"the source line of an error in UTF-16",
       UTF16(u"\uFEFF<a>\n<b>\u00E9</c>\n</a>", true),
       {"check", "in.xml"},
       "",
       "In in.xml (line 2 pos 15): Unmatching element end tag\n<b>\xC3\xA9</c>\n       ^\n",
       1},
  });
}

// tree --positions: line and column of every node, CR LF and tabs included.
TEST(CompleteProfile, ProcessesTheDocumentType) {
  // The replacement text contains an element, so it must be parsed and not just inserted as
  // characters. The string value of a is "x", "hello ", "w" and "y" joined, and b can be counted
  // as a descendant.
  const std::string markup = "<!DOCTYPE a [<!ENTITY e \"hello <b>w</b>\">]><a>x&e;y</a>";
  const std::string defaults =
      "<!DOCTYPE a [<!ENTITY v 'vee'><!ATTLIST a b CDATA \"x\" c CDATA #FIXED \"y\">]>\n"
      "<a t=\"1&v;2\"/>\n";
  // Supplied attributes have no place of their own in the source, so a query reports them at the
  // start of their element, 2:1, while t is at 2:4. Formatting keeps "&v;" as written and omits b
  // and c, since the document type that supplies them is written too. The last row is refused as a
  // wrong command line, so it ends with status 2 and the usage text.
  RunAll({
      {"the replacement is part of the string value",
       markup,
       {"query", "string(/a)", "in.xml"},
       "xhello wy\n",
       "",
       0},
      {"and of the descendants", markup, {"query", "count(//b)", "in.xml"}, "1\n", "", 0},
      {"an attribute value holds the replacement",
       defaults,
       {"query", "--text", "/a/@t", "in.xml"},
       "in.xml:2:4: 1vee2\n",
       "",
       0},
      {"defaults are supplied",
       defaults,
       {"query", "--text", "/a/@*", "in.xml"},
       "in.xml:2:4: 1vee2\nin.xml:2:1: x\nin.xml:2:1: y\n",
       "",
       0},
      {"tree shows the replacement and marks the defaults",
       defaults,
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  DOCTYPE a subset=\"<!ENTITY v 'vee'><!ATTLIST a b CDATA \\\"x\\\" c CDATA #FIXED "
       "\\\"y\\\">\"\n"
       "    ENTITY v public=\"\" system=\"\"\n"
       "      TEXT \"vee\"\n"
       "  ELEMENT a\n"
       "    ATTRIBUTE t\n"
       "      TEXT \"1\"\n"
       "      ENTITY_REFERENCE v\n"
       "        TEXT \"vee\"\n"
       "      TEXT \"2\"\n"
       "    ATTRIBUTE b (default)\n"
       "      TEXT \"x\"\n"
       "    ATTRIBUTE c (default)\n"
       "      TEXT \"y\"\n",
       "",
       0},
      {"format writes the references and leaves the defaults out",
       defaults,
       {"format", "--no-declaration", "in.xml"},
       "<!DOCTYPE a [<!ENTITY v 'vee'><!ATTLIST a b CDATA \"x\" c CDATA #FIXED \"y\">]>\n"
       "<a t=\"1&v;2\"/>\n",
       "",
       0},
      {"format --expand-entities writes the replacements",
       markup + "\n",
       {"format", "--expand-entities", "--no-declaration", "in.xml"},
       "<!DOCTYPE a [<!ENTITY e \"hello <b>w</b>\">]>\n<a>xhello <b>w</b>y</a>\n",
       "",
       0},
      {"--expand-entities with --basic",
       markup,
       {"format", "--expand-entities", "--basic", "in.xml"},
       "",
       "xmlkit: format: --expand-entities and --basic do not go together\n"
       "usage: xmlkit format [OPTIONS] FILE [-o OUT]\ntry 'xmlkit format --help'\n",
       2},
  });
}

// Checks the line and column that tree adds to a node, both for the default reader of the tool and
// with --basic.
TEST(CompleteProfile, TreeShowsPositions) {
  RunAll({
      {"every kind of node",
       "<?xml version=\"1.0\"?>\r\n<!DOCTYPE a [<!ENTITY e \"v\">]>\r\n<!-- c -->\r\n"
       "<a x=\"1\" y=\"&e;\">\r\n\t<?pi d?><![CDATA[z]]>&amp;t&e;\r\n</a>",
       {"tree", "--positions", "in.xml"},
       "DOCUMENT version=\"1.0\" encoding=\"\" @1:1\n"
       "  DOCTYPE a subset=\"<!ENTITY e \\\"v\\\">\" @2:1\n"
       "    ENTITY e public=\"\" system=\"\"\n"
       "      TEXT \"v\"\n"
       "  COMMENT \" c \" @3:1\n"
       "  ELEMENT a @4:1\n"
       "    ATTRIBUTE x @4:4\n"
       "      TEXT \"1\" @4:7\n"
       "    ATTRIBUTE y @4:10\n"
       "      ENTITY_REFERENCE e @4:13\n"
       "        TEXT \"v\" @4:13\n"
       "    TEXT \"\\n\\t\" @4:18\n"
       "    PI pi \"d\" @5:2\n"
       "    CDATA \"z\" @5:10\n"
       "    TEXT \"&t\" @5:23\n"
       "    ENTITY_REFERENCE e @5:29\n"
       "      TEXT \"v\" @5:29\n"
       "    TEXT \"\\n\" @5:32\n",
       "",
       0},
      {"basic",
       "<a>\r\n\t<b/>x</a>",
       {"tree", "--positions", "--basic", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\" @1:1\n"
       "  ELEMENT a @1:1\n"
       "    ELEMENT b @2:2\n"
       "    TEXT \"x\" @2:6\n",
       "",
       0},
  });
}

// Namespaces are part of the default; --no-namespaces and --basic read names
// as plain XML 1.0 names.
TEST(CompleteProfile, ReadsNamespaces) {
  const std::string undeclared = "<a>\n  <p:b/>\n</a>";
  // Element d has no prefix and takes urn:a from the default declaration, while p:b and p:c are in
  // urn:p.
  const std::string declared = "<a xmlns='urn:a' xmlns:p='urn:p'><p:b p:c='1'/><d/></a>";
  // A query matches by namespace and not by prefix: x bound to urn:p finds the element written
  // p:b. In the stylesheet row, attribute a prints no namespace although a default one is in
  // scope, because a default declaration does not apply to attributes. The reference &#9; in a
  // namespace name becomes a tab, which the tree escapes inside the braces as well. The last row
  // shows that namespace-uri() still answers urn:a under --no-namespaces.
  RunAll({
      {"undeclared prefix",
       undeclared,
       {"check", "in.xml"},
       "",
       "In in.xml (line 2 pos 4): Undeclared namespace prefix \"p\"\n  <p:b/>\n   ^\n",
       1},
      {"undeclared prefix, no namespaces",
       undeclared,
       {"check", "--no-namespaces", "in.xml"},
       "",
       "",
       0},
      {"undeclared prefix, basic", undeclared, {"check", "--basic", "in.xml"}, "", "", 0},
      {"reserved prefix",
       "<a xmlns:xmlns='u'/>",
       {"check", "-q", "in.xml"},
       "",
       "In in.xml (line 1 pos 4): Reserved prefix \"xmlns\" declared\n",
       1},
      {"format keeps the declarations",
       declared,
       {"format", "in.xml"},
       "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:a\" xmlns:p=\"urn:p\">\n  <p:b p:c=\"1\"/>\n"
       "  <d/>\n</a>\n",
       "",
       0},
      {"query by namespace",
       declared,
       {"query", "--count", "--ns", "x=urn:p", "//x:b[@x:c]", "in.xml"},
       "1\n",
       "",
       0},
      {"tree shows each name's namespace, escaped as data is",
       "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
       "<x xmlns='urn:d&#9;' a='1' xsl:b='2'/></xsl:stylesheet>",
       {"tree", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  ELEMENT xsl:stylesheet {http://www.w3.org/1999/XSL/Transform}\n"
       "    ATTRIBUTE xmlns:xsl {http://www.w3.org/2000/xmlns/}\n"
       "      TEXT \"http://www.w3.org/1999/XSL/Transform\"\n"
       "    ELEMENT x {urn:d\\t}\n"
       "      ATTRIBUTE xmlns {http://www.w3.org/2000/xmlns/}\n"
       "        TEXT \"urn:d\\t\"\n"
       "      ATTRIBUTE a\n"
       "        TEXT \"1\"\n"
       "      ATTRIBUTE xsl:b {http://www.w3.org/1999/XSL/Transform}\n"
       "        TEXT \"2\"\n",
       "",
       0},
      {"tree without namespaces shows none",
       declared,
       {"tree", "--no-namespaces", "in.xml"},
       "DOCUMENT version=\"\" encoding=\"\"\n"
       "  ELEMENT a\n"
       "    ATTRIBUTE xmlns\n"
       "      TEXT \"urn:a\"\n"
       "    ATTRIBUTE xmlns:p\n"
       "      TEXT \"urn:p\"\n"
       "    ELEMENT p:b\n"
       "      ATTRIBUTE p:c\n"
       "        TEXT \"1\"\n"
       "    ELEMENT d\n",
       "",
       0},
      {"query by namespace, no namespaces",
       declared,
       {"query", "--no-namespaces", "--text", "namespace-uri(//*[local-name()='d'])", "in.xml"},
       "urn:a\n",
       "",
       0},
  });
}

}  // namespace
}  // namespace xmlkit::testing

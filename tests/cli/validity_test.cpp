// xmlkit check --valid, --dtd, --load-external and --catalog, through the
// real executable: what is printed and the exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace xmlkit::testing {
namespace {

// Runs the xmlkit executable on small documents and checks messages and exit codes where DTDs,
// external entities and catalogs come into play. Each test fills a fresh directory and passes it
// to RunProgram both as working directory and as capture folder, so relative names in arguments
// and DOCTYPEs resolve to the fixtures. A test can run the tool several times, since every run
// truncates the earlier captures. The exit code tells two kinds of failure apart: 1 for a document
// that fails, 2 for a command line or catalog that cannot be used.
const char kTool[] = XMLKIT_TOOL_PATH;

// A valid book needs a title before at least one chapter, and an id on each chapter. The fixtures
// break these rules one or two at a time. The entity who is declared nowhere else.
const std::string kDTD =
    "<!ELEMENT book (title, chapter+)><!ELEMENT title (#PCDATA)><!ELEMENT chapter (#PCDATA)>"
    "<!ATTLIST chapter id ID #REQUIRED><!ENTITY who 'me'>";

TEST(CheckValid, ListsEveryValidityErrorOfEachFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "book.dtd", kDTD);
  WriteBytes(
      dir / "good.xml",
      "<!DOCTYPE book SYSTEM 'book.dtd'>\n<book><title>&who;</title><chapter id='a'/></book>");
  WriteBytes(dir / "bad.xml",
             "<!DOCTYPE book SYSTEM 'book.dtd'>\n<book>\n<chapter/><chapter id='a'/></book>");
  Outcome o =
      RunProgram(kTool, {"check", "--valid", "good.xml", "bad.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "bad.xml:3:1: Element \"chapter\" not allowed here; expected (title, chapter+)\n"
            "bad.xml:3:1: Required attribute \"id\" of element \"chapter\" missing\n");
  EXPECT_EQ(o.code, 1);
  o = RunProgram(kTool, {"check", "--valid", "good.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  // Without --valid: well-formed is enough, and no file is read but the one named.
  o = RunProgram(kTool, {"check", "bad.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.code, 0);
  // An error in the DTD itself names the DTD's file.
  WriteBytes(dir / "broken.dtd", "<!ELEMENT book (title>");
  WriteBytes(dir / "broken.xml", "<!DOCTYPE book SYSTEM 'broken.dtd'><book/>");
  o = RunProgram(kTool, {"check", "-q", "--valid", "broken.xml"}, dir.path(), dir.path());
  // Position 22 is the closing '>', which comes where the group opened by '(' still needs its ')'.
  // Cutting at the first colon compares only the location, and this relies on a temporary path
  // without a colon.
  EXPECT_EQ(o.err.substr(0, o.err.find(':')), "In " + dir.path() + "/broken.dtd (line 1 pos 22)");
  EXPECT_EQ(o.code, 1);
}

TEST(CheckValid, AgainstADTDTheDocumentDoesNotName) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "book.dtd", kDTD);
  WriteBytes(dir / "plain.xml", "<book><title>t</title><chapter id='x'/></book>");
  Outcome o =
      RunProgram(kTool, {"check", "--dtd", "book.dtd", "plain.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  // The chapter has its id, so the missing title is the one error left; the chapter tag follows
  // the six characters of <book>, hence column 7.
  WriteBytes(dir / "wrong.xml", "<book><chapter id='x'/></book>");
  o = RunProgram(kTool, {"check", "--dtd", "book.dtd", "wrong.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.err,
            "wrong.xml:1:7: Element \"chapter\" not allowed here; expected (title, chapter+)\n");
  EXPECT_EQ(o.code, 1);
  o = RunProgram(kTool, {"check", "--dtd"}, dir.path(), dir.path());
  EXPECT_EQ(o.code, 2);
}

TEST(LoadExternal, ReadsEntitiesWithoutValidating) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "part.ent", "<p>from the entity</p>");
  WriteBytes(dir / "doc.xml", "<!DOCTYPE d [<!ENTITY part SYSTEM 'part.ent'>]><d>&part;</d>");
  Outcome o = RunProgram(kTool, {"query", "--load-external", "string(/d)", "doc.xml"}, dir.path(),
                         dir.path());
  EXPECT_EQ(o.out, "from the entity\n");
  EXPECT_EQ(o.code, 0);
  o = RunProgram(kTool, {"query", "string(/d)", "doc.xml"}, dir.path(), dir.path());
  // The string value is empty, so only the newline that ends the result is printed.
  EXPECT_EQ(o.out, "\n");  // not read without it
  // Never the network: the message names the refusal.
  WriteBytes(dir / "net.xml",
             "<!DOCTYPE d [<!ENTITY x SYSTEM 'http://example.org/x.ent'>]><d>&x;</d>");
  // Position 64 is the '&' of the reference in the content, not the declaration: the refusal is
  // reported where the entity is used.
  o = RunProgram(kTool, {"check", "-q", "--load-external", "net.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.err,
            "In net.xml (line 1 pos 64): Cannot read entity \"x\": Refused to load "
            "\"http://example.org/x.ent\": only local files are read\n");
  EXPECT_EQ(o.code, 1);
  o = RunProgram(kTool, {"check", "--load-external", "--basic", "doc.xml"}, dir.path(), dir.path());
  EXPECT_EQ(o.code, 2);
}

TEST(LoadExternal, CatalogsMapIdentifiersToLocalFiles) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WriteBytes(dir / "book.dtd", kDTD);
  WriteBytes(dir / "catalog.xml",
             "<catalog xmlns='urn:oasis:names:tc:entity:xmlns:xml:catalog'>"
             "<public publicId='-//Example//DTD Book//EN' uri='book.dtd'/></catalog>");
  // The system identifier is a network address, so a clean run needs the catalog to lead the
  // public identifier to the local book.dtd.
  WriteBytes(dir / "doc.xml",
             "<!DOCTYPE book PUBLIC '-//Example//DTD Book//EN' 'http://example.org/book.dtd'>"
             "<book><title>t</title><chapter id='c'/></book>");
  Outcome o = RunProgram(kTool, {"check", "--valid", "--catalog", "catalog.xml", "doc.xml"},
                         dir.path(), dir.path());
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  // The same through XML_CATALOG_FILES, as xmllint reads it.
  o = RunProgram(kTool, {"check", "--valid", "doc.xml"}, dir.path(), dir.path(), "",
                 {"XML_CATALOG_FILES=" + dir / "catalog.xml"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  // A catalog that is not there fails at once, naming it.
  o = RunProgram(kTool, {"check", "--valid", "--catalog", "missing.xml", "doc.xml"}, dir.path(),
                 dir.path());
  EXPECT_NE(o.err.find("missing.xml"), std::string::npos) << o.err;
  EXPECT_EQ(o.code, 2);
}

// A DocBook 4.5 article validated offline against Debian's docbook-xml DTD
// through the system's catalog, and a broken one reported where it breaks.
TEST(CheckValid, DocBookThroughTheSystemCatalog) {
  if (!std::ifstream("/usr/share/xml/docbook/schema/dtd/4.5/docbookx.dtd"))
    GTEST_SKIP() << "docbook-xml is not installed (.ci/run installs it)";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string head =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE article PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" "
      "\"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd\">\n";
  // The article does not declare copy, so the reference resolves only if the DTD's own entity
  // files are found too.
  WriteBytes(dir / "good.xml", head +
                                   "<article><title>T &amp; t</title><section id=\"s\"><title>S"
                                   "</title><para>&copy; <emphasis>e</emphasis></para></section>"
                                   "</article>\n");
  WriteBytes(dir / "bad.xml", head +
                                  "<article><title>T</title>\n<section><para>x</para></section>"
                                  "</article>\n");
  const std::vector<std::string> env = {"XML_CATALOG_FILES=/etc/xml/catalog"};
  Outcome o = RunProgram(kTool, {"check", "--valid", "good.xml"}, dir.path(), dir.path(), "", env);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  o = RunProgram(kTool, {"check", "--valid", "bad.xml"}, dir.path(), dir.path(), "", env);
  EXPECT_EQ(o.err.substr(0, o.err.find(' ')), "bad.xml:4:10:") << o.err;
  EXPECT_NE(o.err.find("Element \"para\" not allowed here"), std::string::npos) << o.err;
  EXPECT_EQ(o.code, 1);
}

}  // namespace
}  // namespace xmlkit::testing

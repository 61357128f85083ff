// OASIS XML Catalogs: a small set of catalogs written into a temporary
// folder (every kind of entry, prefer, xml:base, delegation, nextCatalog,
// cycles, missing and malformed catalogs), XML_CATALOG_FILES, and Debian's
// own catalogs with the DocBook 4.5 DTD.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "resolver_support.h"
#include "xmlread/xmlread.h"

namespace xmlkit {
namespace {

std::string Catalog(const std::string& entries, const std::string& attributes = "") {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE catalog PUBLIC \"-//OASIS//DTD XML Catalogs V1.1//EN\"\n"
         "  \"http://www.oasis-open.org/committees/entity/release/1.1/catalog.dtd\">\n"
         "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\"" +
         attributes + ">\n" + entries + "</catalog>\n";
}

// The catalogs of most tests: cat.xml, the one named, reaches next.xml and
// delegate.xml.
class CatalogTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test may add files without touching another's
  // folder. Most files that the entries point at are not written: a lookup only maps names, and
  // the tests that load something write it first.
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    // The entries are chosen to compete: two rewrites share a start, a system and a public entry
    // both cover the book, and the two last ones must not count. The delegate inside the group is
    // named '../delegate.xml' because its base is grp/, which leads back to the folder itself.
    folder_.Write(
        "cat.xml",
        Catalog("  <public publicId='-//Example//DTD  Book   V1//EN' uri='dtd/book.dtd'/>\n"
                "  <system systemId='http://example.com/book.dtd' uri='dtd/book-sys.dtd'/>\n"
                "  <system systemId='http://example.com/a%20b.dtd' uri='space.dtd'/>\n"
                "  <rewriteSystem systemIdStartString='http://example.com/modules/'"
                " rewritePrefix='mod/'/>\n"
                "  <rewriteSystem systemIdStartString='http://example.com/modules/v2/'"
                " rewritePrefix='mod2/'/>\n"
                "  <systemSuffix systemIdSuffix='/chapter.ent' uri='ent/chapter.ent'/>\n"
                "  <group prefer='system' xml:base='grp/'>\n"
                "    <public publicId='-//Example//DTD System Preferred//EN' uri='sp.dtd'/>\n"
                "    <delegatePublic publicIdStartString='-//Example//DTD Delegated Sys'"
                " catalog='../delegate.xml'/>\n"
                "  </group>\n"
                "  <group xml:base='file:///opt/other/'>\n"
                "    <system systemId='http://example.com/abs.dtd' uri='abs.dtd'/>\n"
                "    <system systemId='http://example.com/own-base.dtd' xml:base='x/'"
                " uri='own.dtd'/>\n"
                "  </group>\n"
                "  <delegatePublic publicIdStartString='-//Delegated//' catalog='delegate.xml'/>\n"
                "  <delegateSystem systemIdStartString='http://delegated.example.com/'"
                " catalog='delegate.xml'/>\n"
                "  <uri name='http://example.com/style.xsl' uri='style.xsl'/>\n"
                "  <rewriteURI uriStartString='http://example.com/xsl/' rewritePrefix='xsl/'/>\n"
                "  <uriSuffix uriSuffix='/common.xsl' uri='common.xsl'/>\n"
                "  <nextCatalog catalog='next.xml'/>\n"
                "  <x:hidden xmlns:x='urn:example:other'>\n"
                "    <public publicId='-//Hidden//EN' uri='hidden.dtd'/>\n"
                "  </x:hidden>\n"
                "  <public publicId='-//Incomplete//EN'/>\n",
                " prefer='public'"));
    // The two entries with never.dtd would answer lookups that must be settled in cat.xml, one by
    // its own system entry and the other by a delegation that finds nothing. If never.dtd turns up
    // in a result, the search went on too far.
    folder_.Write("next.xml",
                  Catalog("  <public publicId='-//Next//EN' uri='next.dtd'/>\n"
                          "  <public publicId='-//Delegated//DTD Missing//EN' uri='never.dtd'/>\n"
                          "  <system systemId='http://example.com/book.dtd' uri='never.dtd'/>\n"));
    folder_.Write(
        "delegate.xml",
        Catalog("  <public publicId='-//Delegated//DTD A//EN' uri='a.dtd'/>\n"
                "  <public publicId='-//Example//DTD Delegated Sys//EN' uri='d.dtd'/>\n"
                "  <system systemId='http://delegated.example.com/b.dtd' uri='b.dtd'/>\n"));
  }

  // The path of a file as the resolver gives it for a catalog named by plain path, so results can
  // be compared with it directly.
  std::string In(const std::string& name) const { return folder_ / name; }

  TTempFolder folder_;
};

// An empty identifier means that the caller has none of that kind.
struct TLookupCase {
  const char* public_id;
  const char* system_id;
  const char* expected;  // the path in the folder, a URI, or "" for none
};

// One resolver answers all the cases, so an answer must not depend on the lookups before it.
TEST_F(CatalogTest, LookupsFollowTheStandardsOrder) {
  const TCatalogResolver catalog({In("cat.xml")});
  // In a URN of this form ":" stands for "//" and "+" for a space, so
  // urn:publicid:-:Example:DTD+Book+V1:EN reads -//Example//DTD Book V1//EN. The entry in cat.xml
  // has extra spaces, so both sides must be brought to one form. For the rewrites,
  // modules/v2/y.mod fits both prefixes; the longer one wins and leaves y.mod to put after mod2/.
  const TLookupCase cases[] = {
      // Public identifiers normalised on both sides, and unwrapped from URNs.
      {"-//Example//DTD Book V1//EN", "", "dtd/book.dtd"},
      {"  -//Example//DTD\tBook V1//EN\n", "", "dtd/book.dtd"},
      {"urn:publicid:-:Example:DTD+Book+V1:EN", "", "dtd/book.dtd"},
      {"", "urn:publicid:-:Example:DTD+Book+V1:EN", "dtd/book.dtd"},
      // System entries come first; system identifiers are normalised.
      {"", "http://example.com/book.dtd", "dtd/book-sys.dtd"},
      {"-//Example//DTD Book V1//EN", "http://example.com/book.dtd", "dtd/book-sys.dtd"},
      {"", "http://example.com/a b.dtd", "space.dtd"},
      // The longest rewrite prefix, and suffixes.
      {"", "http://example.com/modules/x/y.mod", "mod/x/y.mod"},
      {"", "http://example.com/modules/v2/y.mod", "mod2/y.mod"},
      {"", "http://other.example.com/a/chapter.ent", "ent/chapter.ent"},
      // prefer: with a system identifier given, only public entries where
      // prefer is public count.
      {"-//Example//DTD System Preferred//EN", "", "grp/sp.dtd"},
      {"-//Example//DTD System Preferred//EN", "http://nowhere.example.com/x.dtd", ""},
      {"-//Example//DTD Book V1//EN", "http://nowhere.example.com/x.dtd", "dtd/book.dtd"},
      {"-//Example//DTD Delegated Sys//EN", "", "d.dtd"},
      {"-//Example//DTD Delegated Sys//EN", "http://nowhere.example.com/x.dtd", ""},
      // xml:base of a group and of an entry.
      {"", "http://example.com/abs.dtd", "file:///opt/other/abs.dtd"},
      {"", "http://example.com/own-base.dtd", "file:///opt/other/x/own.dtd"},
      // Delegation: only the catalogs delegated to are asked, and a
      // delegation that finds nothing is nothing.
      {"-//Delegated//DTD A//EN", "", "a.dtd"},
      {"", "http://delegated.example.com/b.dtd", "b.dtd"},
      {"-//Delegated//DTD Missing//EN", "", ""},
      // nextCatalog, after the entries of the catalog itself.
      {"-//Next//EN", "", "next.dtd"},
      // Other namespaces, incomplete entries and uri entries do not count.
      {"-//Hidden//EN", "", ""},
      {"-//Incomplete//EN", "", ""},
      {"", "http://example.com/style.xsl", ""},
      {"-//Nobody//EN", "http://nowhere.example.com/x.dtd", ""},
  };
  for (const TLookupCase& c : cases) {
    // An empty expectation becomes "(none)", the same word that value_or gives for no answer. One
    // with a colon is a whole URI and is compared as it stands; the rest are paths in the
    // temporary folder, so a case cannot name a file there with a colon in it.
    const std::string expected = std::string(c.expected).empty() ? "(none)"
                                 : std::string(c.expected).find(':') != std::string::npos
                                     ? std::string(c.expected)
                                     : In(c.expected);
    EXPECT_EQ(catalog.LookupExternalID(c.public_id, c.system_id).value_or("(none)"), expected)
        << "[" << c.public_id << "] " << c.system_id;
  }
  // URI lookups use the uri entries and their rewrite and suffix forms, by the same rules of
  // prefix and suffix as above.
  EXPECT_EQ(catalog.LookupURI("http://example.com/style.xsl").value_or("(none)"), In("style.xsl"));
  EXPECT_EQ(catalog.LookupURI("http://example.com/xsl/html/a.xsl").value_or("(none)"),
            In("xsl/html/a.xsl"));
  EXPECT_EQ(catalog.LookupURI("http://example.com/x/common.xsl").value_or("(none)"),
            In("common.xsl"));
  // A URN that holds a public identifier is looked up as one, even by LookupURI, and here it is
  // found only through nextCatalog. The next line shows the reverse: a system entry does not
  // answer for a plain URI.
  EXPECT_EQ(catalog.LookupURI("urn:publicid:-:Next:EN").value_or("(none)"), In("next.dtd"));
  EXPECT_EQ(catalog.LookupURI("http://example.com/book.dtd"), std::nullopt);
  // There is just one warning after all these lookups: the incomplete entry gives it once, and the
  // element from another namespace gives none.
  EXPECT_EQ(catalog.Warnings(),
            std::vector<std::string>{"Ignored public entry in " + In("cat.xml") +
                                     ": it needs publicId and uri"});
}

// next.xml has no prefer attribute, so the value given to the constructor decides. With System, a
// public entry answers only if no system identifier is given; the default lets it answer in both
// cases.
TEST_F(CatalogTest, SystemPreferredByTheCaller) {
  const TCatalogResolver catalog({In("next.xml")}, nullptr, TCatalogResolver::TPrefer::System);
  EXPECT_EQ(catalog.LookupExternalID("-//Next//EN", "").value_or("(none)"), In("next.dtd"));
  EXPECT_EQ(catalog.LookupExternalID("-//Next//EN", "http://x.example.com/n.dtd"), std::nullopt);
  const TCatalogResolver public_catalog({In("next.xml")});
  EXPECT_EQ(public_catalog.LookupExternalID("-//Next//EN", "http://x.example.com/n.dtd")
                .value_or("(none)"),
            In("next.dtd"));
}

TEST_F(CatalogTest, ResolvesThroughTheNextResolver) {
  // Only this file is written. The one the system entry leads to, dtd/book-sys.dtd, stays missing
  // for the last check.
  folder_.Write("dtd/book.dtd", "<!ELEMENT book ANY>");
  const TCatalogResolver catalog({"file://" + In("cat.xml")});
  // The system identifier matches no entry, so the public one decides. The catalog was named by a
  // file URL, yet the loaded entity reports a plain path.
  EXPECT_EQ(Show(catalog.Resolve(SubsetRequest("http://example.com/unknown/book.dtd", "/x/doc.xml",
                                               "-//Example//DTD Book V1//EN"))),
            "loaded " + In("dtd/book.dtd") + ": <!ELEMENT book ANY>");
  // What the catalogs do not map goes to the next resolver as it is.
  EXPECT_EQ(
      Show(catalog.Resolve(SubsetRequest("http://example.com/unknown/x.dtd", "/x/doc.xml"))),
      "refused: Refused to load \"http://example.com/unknown/x.dtd\": only local files are read");
  // A relative identifier with no entry is resolved against the document that names it. That
  // document need not exist, as only its folder is used.
  EXPECT_EQ(Show(catalog.Resolve(SubsetRequest("dtd/book.dtd", In("doc.xml")))),
            "loaded " + In("dtd/book.dtd") + ": <!ELEMENT book ANY>");
  // Mapped to a file that is not there: the message names the file.
  EXPECT_EQ(Show(catalog.Resolve(SubsetRequest("http://example.com/book.dtd", ""))),
            "refused: Cannot open file " + In("dtd/book-sys.dtd") + ": No such file or directory");
}

// Each part builds a shape that would go on without end, or very far, if every name were followed,
// and asks for something that is not there, since only a failing lookup has to go through
// everything.
TEST(Catalogs, CyclesEndAndDepthIsBounded) {
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  // nextCatalog in a ring, and delegation back and forth.
  folder.Write("a.xml", Catalog("<nextCatalog catalog='b.xml'/>"
                                "<delegatePublic publicIdStartString='-//Ring' catalog='b.xml'/>"));
  // Names a.xml as './a.xml', a second spelling of the same file, so the ring has to be seen
  // although the names differ. Its entry for -//B//EN is found from a.xml through nextCatalog.
  folder.Write("b.xml", Catalog("<nextCatalog catalog='./a.xml'/>"
                                "<public publicId='-//B//EN' uri='b.dtd'/>"
                                "<delegatePublic publicIdStartString='-//Ring' catalog='a.xml'/>"));
  const TCatalogResolver ring({folder / "a.xml"});
  EXPECT_EQ(ring.LookupExternalID("-//B//EN", "").value_or("(none)"), folder / "b.dtd");
  EXPECT_EQ(ring.LookupExternalID("-//Nobody//EN", "http://x.example.com/y.dtd"), std::nullopt);
  // a.xml delegates this to b.xml, which delegates it back. The answer is none, and neither ring
  // leads to a warning.
  EXPECT_EQ(ring.LookupExternalID("-//Ring//EN", ""), std::nullopt);
  EXPECT_TRUE(ring.Warnings().empty());
  // A folder that links to itself gives every catalog endless names; the
  // file is read once all the same.
  ASSERT_EQ(::symlink(".", (folder / "self").c_str()), 0);
  folder.Write("loop.xml", Catalog("<nextCatalog catalog='self/loop.xml'/>"
                                   "<nextCatalog catalog='self/self/loop.xml'/>"
                                   "<public publicId='-//Loop//EN' uri='loop.dtd'/>"));
  const TCatalogResolver loop({folder / "loop.xml"});
  EXPECT_EQ(loop.LookupExternalID("-//Loop//EN", "").value_or("(none)"), folder / "loop.dtd");
  EXPECT_EQ(loop.LookupExternalID("-//Nobody//EN", ""), std::nullopt);
  EXPECT_TRUE(loop.Warnings().empty());
  // A chain 60 catalogs long: what stands beyond the 50th is not reached.
  for (int i = 0; i < 60; ++i) {
    folder.Write("chain" + std::to_string(i) + ".xml",
                 Catalog("<public publicId='-//Chain " + std::to_string(i) +
                         "//EN' uri='c.dtd'/>"
                         "<nextCatalog catalog='chain" +
                         std::to_string(i + 1) + ".xml'/>"));
  }
  // chain0.xml is where the count starts, so chain50.xml is 50 steps away and still read, and
  // chain51.xml is the first one refused. Nothing is said of the catalogs after it, because only
  // chain51.xml would have named them.
  const TCatalogResolver chain({folder / "chain0.xml"});
  EXPECT_EQ(chain.LookupExternalID("-//Chain 50//EN", "").value_or("(none)"), folder / "c.dtd");
  EXPECT_EQ(chain.LookupExternalID("-//Chain 51//EN", ""), std::nullopt);
  EXPECT_EQ(chain.Warnings(), std::vector<std::string>{"Skipped catalog " + folder / "chain51.xml" +
                                                       ": more than 50 catalogs deep"});
  // At most 1000 catalog files: those named after that are not looked for.
  std::string many;
  for (int i = 0; i < 1005; ++i) many += "<nextCatalog catalog='m" + std::to_string(i) + ".xml'/>";
  folder.Write("many.xml", Catalog(many));
  // No lookup is made on this resolver, so the warnings all come from its construction.
  const TCatalogResolver wide({folder / "many.xml"});
  // many.xml is itself the first file, and m0.xml to m998.xml bring the count to 1000; missing
  // files count too. That makes 999 warnings for files not found and one for the limit at
  // m999.xml, which also covers the five names after it.
  ASSERT_EQ(wide.Warnings().size(), 1000u);
  // The warning for the limit stands first, ahead of those for the files that could not be opened.
  EXPECT_EQ(wide.Warnings()[0], "Skipped catalog " + folder / "m999.xml" +
                                    " and any after it: more than 1000 catalog files");
  EXPECT_EQ(wide.Warnings()[1], "Skipped catalog " + folder / "m0.xml" + ": Cannot open file " +
                                    folder / "m0.xml" + ": No such file or directory");
}

// The same kinds of bad catalog are tried twice: named by the caller, where each raises, and
// reached from good.xml, where each becomes a warning. The order of the entries in good.xml is the
// order of the warnings expected at the end.
TEST(Catalogs, MissingAndMalformedCatalogs) {
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  // The public element is left open, so the end tag of the catalog is the one that does not match.
  folder.Write("bad.xml", Catalog("<public publicId='-//X//EN' uri='x.dtd'>"));
  // The root has the right name but no namespace, which is not enough to be a catalog.
  folder.Write("foreign.xml", "<catalog><public publicId='-//X//EN' uri='x.dtd'/></catalog>");
  folder.Write("empty.xml", "");
  folder.Write("good.xml", Catalog("<nextCatalog catalog='missing.xml'/>"
                                   "<nextCatalog catalog='bad.xml'/>"
                                   "<nextCatalog catalog='foreign.xml'/>"
                                   "<nextCatalog catalog='http://example.com/catalog.xml'/>"
                                   "<nextCatalog catalog='last.xml'/>"));
  folder.Write("last.xml", Catalog("<public publicId='-//Last//EN' uri='last.dtd'/>"));
  // Turns the class and the message of the exception into one string, so that an ECatalogError is
  // told from the EXMLReadError that a malformed file gives. Only the constructor is called, so
  // whatever is raised comes from there.
  auto raised = [](const std::vector<std::string>& files) -> std::string {
    try {
      TCatalogResolver catalog(files);
    } catch (const Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "nothing raised";
  };
  // A catalog the caller names must be there and be one.
  EXPECT_EQ(
      raised({folder / "missing.xml"}),
      "ECatalogError: Cannot open file " + folder / "missing.xml" + ": No such file or directory");
  EXPECT_EQ(raised({folder / "bad.xml"}), "EXMLReadError: In " + folder / "bad.xml" +
                                              " (line 5 pos 50): Unmatching element end tag");
  const std::string not_a_catalog =
      " is not an XML catalog: its root element is not \"catalog\" in "
      "urn:oasis:names:tc:entity:xmlns:xml:catalog";
  EXPECT_EQ(raised({folder / "foreign.xml"}),
            "ECatalogError: " + folder / "foreign.xml" + not_a_catalog);
  // An empty file is no parse error for the reader; it gives no document and so fails the check of
  // the root element, with the message a foreign root gets.
  EXPECT_EQ(raised({folder / "empty.xml"}),
            "ECatalogError: " + folder / "empty.xml" + not_a_catalog);
  EXPECT_EQ(raised({folder.Path()}),
            "ECatalogError: Refused to load \"" + folder.Path() + "\": not a regular file");
  EXPECT_EQ(raised({"http://example.com/catalog.xml"}),
            "ECatalogError: Refused to load \"http://example.com/catalog.xml\": only local files "
            "are read");
  // One reached from a catalog is skipped, and the lookup goes on past it.
  const TCatalogResolver catalog({folder / "good.xml"});
  // last.xml is named after all four bad ones, so finding its entry shows that none of them ended
  // the search.
  EXPECT_EQ(catalog.LookupExternalID("-//Last//EN", "").value_or("(none)"), folder / "last.dtd");
  EXPECT_EQ(catalog.Warnings(),
            (std::vector<std::string>{
                "Skipped catalog " + folder / "missing.xml" + ": Cannot open file " +
                    folder / "missing.xml" + ": No such file or directory",
                "Skipped catalog " + folder / "bad.xml" + ": In " + folder / "bad.xml" +
                    " (line 5 pos 50): Unmatching element end tag",
                "Skipped catalog " + folder / "foreign.xml" + ": " + folder / "foreign.xml" +
                    not_a_catalog,
                "Skipped catalog http://example.com/catalog.xml: Refused to load "
                "\"http://example.com/catalog.xml\": only local files are read",
            }));
}

// The resolver is made with the test's folder as the current one, and asked only after the process
// has gone back. The name must therefore have been made absolute in the constructor; otherwise the
// answer would lie in the folder the tests started in.
TEST(Catalogs, ARelativeNameIsTakenFromTheFolderAtTheStart) {
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  folder.Write("rel.xml", Catalog("<public publicId='-//Rel//EN' uri='rel.dtd'/>"));
  const std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
  const TCatalogResolver catalog({"rel.xml"});
  ASSERT_EQ(::chdir(before.c_str()), 0);
  // The current folder as the system gives it: links resolved.
  EXPECT_EQ(catalog.LookupExternalID("-//Rel//EN", "").value_or("(none)"),
            std::filesystem::canonical(folder.Path()).string() + "/rel.dtd");
}

// Covers the three states of the variable: a list, a blank value and not set at all. The variable
// belongs to the whole process, so its old value is put back at the end.
TEST(Catalogs, FromTheEnvironment) {
  TTempFolder folder;
  ASSERT_TRUE(folder.Made());
  folder.Write("one.xml", Catalog("<public publicId='-//One//EN' uri='one.dtd'/>"));
  folder.Write("two.xml", Catalog("<public publicId='-//Two//EN' uri='two.dtd'/>"));
  const char* saved = std::getenv("XML_CATALOG_FILES");
  // The value is copied because the pointer from getenv may no longer hold once setenv has changed
  // the variable.
  const std::string kept = saved ? saved : "";
  ::setenv("XML_CATALOG_FILES",
           (" " + folder / "one.xml" + "\t file://" + folder / "two.xml" + "\n").c_str(), 1);
  // Names are separated by any run of white space, here spaces, a tab and a line feed, and those
  // at either end add no empty name. A file URL is kept as it was written.
  EXPECT_EQ(CatalogFilesFromEnvironment(),
            (std::vector<std::string>{folder / "one.xml", "file://" + folder / "two.xml"}));
  const std::unique_ptr<TCatalogResolver> catalog = CatalogResolverFromEnvironment();
  ASSERT_TRUE(catalog);
  // The catalog was named by a file URL and the entry is relative to it, so the answer is a file
  // URL too, unlike the plain paths of the other tests.
  EXPECT_EQ(catalog->LookupExternalID("-//Two//EN", "").value_or("(none)"),
            "file://" + folder / "two.dtd");
  ::setenv("XML_CATALOG_FILES", "  ", 1);
  // A blank value gives an empty list and an unset variable gives none at all, so a caller can
  // tell them apart. Neither leads to a resolver.
  EXPECT_EQ(CatalogFilesFromEnvironment(), std::vector<std::string>{});
  EXPECT_EQ(CatalogResolverFromEnvironment(), nullptr);
  ::unsetenv("XML_CATALOG_FILES");
  EXPECT_EQ(CatalogFilesFromEnvironment(), std::nullopt);
  EXPECT_EQ(CatalogResolverFromEnvironment(), nullptr);
  // If the variable was not set before, the unsetenv above has already restored that state.
  if (saved) ::setenv("XML_CATALOG_FILES", kept.c_str(), 1);
}

// Four threads share one const resolver with no lock around it, making 16000 lookups in all. One
// lookup goes through a delegation and the other through a rewrite, so both paths run at the same
// time.
TEST_F(CatalogTest, OneCatalogServesManyThreads) {
  const TCatalogResolver catalog({In("cat.xml")});
  std::vector<std::thread> threads;
  // Each thread counts in an element of its own, and the vector keeps its size while they run, so
  // the counting needs no lock. The result is checked after the join.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value, because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (catalog.LookupExternalID("-//Delegated//DTD A//EN", "") != In("a.dtd")) ++wrong[t];
        if (catalog.LookupExternalID("", "http://example.com/modules/v2/y.mod") != In("mod2/y.mod"))
          ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// ------------------------------------------------------ Debian's catalogs

const char kDocBookFolder[] = "/usr/share/xml/docbook/schema/dtd/4.5";

TEST(DebianCatalogs, DocBook45ResolvesThroughTheSystemCatalog) {
  struct stat st {};
  // Both the system catalog and the DTD are needed; without either the test is skipped rather than
  // failed.
  if (::stat("/etc/xml/catalog", &st) != 0 ||
      ::stat((std::string(kDocBookFolder) + "/docbookx.dtd").c_str(), &st) != 0) {
    GTEST_SKIP() << "Debian's docbook-xml package is not installed (.ci/run installs it)";
  }
  const TCatalogResolver catalog({"/etc/xml/catalog"});
  // The warnings are printed and not checked, since they depend on which catalogs the machine has.
  for (const std::string& warning : catalog.Warnings())
    std::printf("catalog: %s\n", warning.c_str());
  // The lookups answer with a file URL, while the loaded entity further down reports a plain path,
  // hence the two forms in this test.
  const std::string dtd = "file://" + std::string(kDocBookFolder) + "/docbookx.dtd";
  const char kPublic[] = "-//OASIS//DTD DocBook XML V4.5//EN";
  const char kSystem[] = "http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd";
  EXPECT_EQ(catalog.LookupExternalID(kPublic, "").value_or("(none)"), dtd);
  EXPECT_EQ(catalog.LookupExternalID("", kSystem).value_or("(none)"), dtd);
  EXPECT_EQ(catalog.LookupExternalID(kPublic, kSystem).value_or("(none)"), dtd);
  // The DTD itself, and a module it references by public identifier and a
  // system identifier relative to it: the reader's next two requests.
  const TResolvedEntity subset =
      LoadExternalEntity(catalog, SubsetRequest(kSystem, "/x/book.xml", kPublic));
  ASSERT_TRUE(subset.Loaded()) << subset.Reason();
  EXPECT_EQ(subset.URI(), std::string(kDocBookFolder) + "/docbookx.dtd");
  EXPECT_NE(subset.Text().find("DocBook XML DTD V4.5"), std::string::npos);
  // The base is where the DTD was loaded from, not the web address it was asked by, so the
  // relative name dbnotnx.mod leads into the local folder.
  TEntityRequest module =
      SubsetRequest("dbnotnx.mod", subset.URI(), "-//OASIS//ENTITIES DocBook Notations V4.5//EN");
  module.kind = TEntityKind::ParameterEntity;
  module.name = "dbnotn";
  // The same request goes through the catalogs and then, where the pointer is null, to a plain
  // local resolver. Both must end at the same file.
  for (const TEntityResolver* resolver : {static_cast<const TEntityResolver*>(&catalog),
                                          static_cast<const TEntityResolver*>(nullptr)}) {
    const TLocalFileResolver local;
    const TResolvedEntity answer = LoadExternalEntity(resolver ? *resolver : local, module);
    ASSERT_TRUE(answer.Loaded()) << answer.Reason();
    EXPECT_EQ(answer.URI(), std::string(kDocBookFolder) + "/dbnotnx.mod");
  }
  // Every module and entity set the DTD's text declares outside comments,
  // followed from each file it is declared in, loads offline (but the
  // declarations in IGNORE sections that point at an error page): through
  // the catalogs, the ISO entity sets come from another package.
  const std::regex declaration(
      "<!ENTITY\\s+%\\s+\\S+\\s+(?:PUBLIC\\s+\"([^\"]*)\"\\s+|SYSTEM\\s+)\"([^\"]*)\"");
  // texts and names run side by side: names[i] is the file that texts[i] came from and serves as
  // the base for what it declares. loaded holds every file once, the DTD included.
  std::vector<std::string> texts{subset.Text()}, names{subset.URI()};
  std::set<std::string> loaded{subset.URI()};
  // The lists grow inside the loop, so the size is read again each time and files found late are
  // scanned too. Adding to them may move their strings, which is why the scan below works on a
  // separate text and a copied base.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string text;
    for (std::size_t at = 0; at < texts[i].size();) {
      // Copies what lies before each comment and goes on after its end. From a<!--b-->c it takes
      // "a", jumps from 1 to 9 and takes "c". With no comment left, min turns the missing place
      // into the end of the text, and a comment left open drops the rest.
      const std::size_t comment = std::min(texts[i].find("<!--", at), texts[i].size());
      text.append(texts[i], at, comment - at);
      const std::size_t close = texts[i].find("-->", comment);
      at = close == std::string::npos ? texts[i].size() : close + 3;
    }
    const std::string base = names[i];
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
      const std::string public_id = (*it)[1], system_id = (*it)[2];
      if (system_id.find("configerror") != std::string::npos) continue;
      TEntityRequest request = SubsetRequest(system_id, base, public_id);
      request.kind = TEntityKind::ParameterEntity;
      TResolvedEntity answer = LoadExternalEntity(catalog, request);
      ASSERT_TRUE(answer.Loaded()) << answer.Reason();
      // Only a file not seen before is queued. Several files may declare the same module, and this
      // keeps each from being scanned twice and ends the loop.
      if (loaded.insert(answer.URI()).second) {
        names.push_back(answer.URI());
        texts.push_back(answer.TakeText());
      }
    }
  }
  // The DTD itself and the 27 files reached from it. The number belongs to this release of the
  // DTD, and the line after it shows that one of them comes from the folder of another package.
  EXPECT_EQ(loaded.size(), 28u);
  EXPECT_EQ(loaded.count("/usr/share/xml/entities/xml-iso-entities-8879.1986/ISOlat1.ent"), 1u);
  // The catalogs parse as the reader reads them: so does the DTD's catalog.
  EXPECT_NO_THROW(TCatalogResolver({std::string(kDocBookFolder) + "/catalog.xml"}));
}

}  // namespace
}  // namespace xmlkit

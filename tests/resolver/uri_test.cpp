// URI references: resolution after RFC 3986 section 5 (its examples of
// section 5.4, and bases that are local paths), percent-decoding, and the
// identifier forms that XML Catalogs compare.
#include <gtest/gtest.h>

#include "xmlread/uri_internal.h"

namespace xmlkit {
namespace {

// Pins the results of the URI functions by comparing fixed inputs with the exact strings expected.
// Two tables of base, reference and target are walked by two loops that hand the base and
// reference to ResolveURIReference and stream the inputs, so that a failing row can be found. The
// remaining tests call the pieces of that work directly: dot segments, splitting and composing,
// percent-decoding, local paths, and then the identifier forms of catalogs. The tests share no
// changing state and may run in any order.
struct TResolveCase {
  const char* base;
  const char* reference;
  const char* target;
};

// RFC 3986 section 5.4.1 and 5.4.2, every example (the strict parser's
// answer for "http:g").
const TResolveCase kRFCExamples[] = {
    {"http://a/b/c/d;p?q", "g:h", "g:h"},
    {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
    {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "/g", "http://a/g"},
    {"http://a/b/c/d;p?q", "//g", "http://g"},
    {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
    {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
    {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
    {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
    {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
    {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
    {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
    {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
    {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
    {"http://a/b/c/d;p?q", "..", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../", "http://a/b/"},
    {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "../..", "http://a/"},
    {"http://a/b/c/d;p?q", "../../", "http://a/"},
    {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
    {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
    {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
    {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
    {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
    {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
    {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
    {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
    {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
    {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
    {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
    {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
    {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
    {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g#s/./x"},
    {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g#s/../x"},
    {"http://a/b/c/d;p?q", "http:g", "http:g"},
};

// Bases the reader gives: file URIs, absolute paths, and relative paths,
// which stay relative and keep the ".." that climbs above them.
const TResolveCase kFileCases[] = {
    {"file:///usr/share/xml/a.xml", "b.dtd", "file:///usr/share/xml/b.dtd"},
    {"file:///usr/share/xml/a.xml", "../../b.dtd", "file:///usr/b.dtd"},
    {"file:/usr/share/a.xml", "b.dtd", "file:/usr/share/b.dtd"},
    {"file://localhost/x/a.xml", "/y/b.dtd", "file://localhost/y/b.dtd"},
    {"/x/y/a.xml", "b.dtd", "/x/y/b.dtd"},
    {"/x/y/a.xml", "../../../b.dtd", "/b.dtd"},
    {"/x/y/a.xml", "file:///etc/b.dtd", "file:///etc/b.dtd"},
    {"docs/a.xml", "b.dtd", "docs/b.dtd"},
    {"docs/a.xml", "../b.dtd", "b.dtd"},
    {"docs/a.xml", "../../b.dtd", "../b.dtd"},
    {"a.xml", "../x/../../b.dtd", "../../b.dtd"},
    {"a.xml", "sub/./x/../b.dtd", "sub/b.dtd"},
    {"a.xml", ".", "./"},
    {"docs/a.xml", "sub/..", "docs/"},
    {"", "b.dtd", "b.dtd"},
    {"", "./b.dtd", "b.dtd"},
    // What would read back otherwise: a scheme, an authority.
    {"./a:b/a.xml", "c.dtd", "./a:b/c.dtd"},
    {"x/a.xml", "../a:b", "./a:b"},
    {"/a", "..//x", "/.//x"},
    {"file:///a", "..//x", "file:////x"},
};

// The rows have one base, so the reference alone names a failing row. For "../g" the base path
// /b/c/d;p loses its last segment, the merge gives /b/c/../g, and removing the dots gives /b/g.
TEST(URIResolution, RFC3986Examples) {
  for (const TResolveCase& c : kRFCExamples)
    EXPECT_EQ(ResolveURIReference(c.base, c.reference), c.target) << c.reference;
}

// A ".." with nothing left to climb is dropped under an absolute base but kept under a relative
// one: "docs/a.xml" with "../../b.dtd" merges to docs/../../b.dtd, where the first ".." cancels
// docs and the second stays, giving "../b.dtd".
TEST(URIResolution, FileBasesAndRelativePaths) {
  for (const TResolveCase& c : kFileCases)
    EXPECT_EQ(ResolveURIReference(c.base, c.reference), c.target) << c.base << " + " << c.reference;
}

TEST(URIResolution, RemoveDotSegmentsAsTheRFCDoes) {
  // RFC 3986 section 5.2.4's own two examples.
  EXPECT_EQ(RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
  // Without a leading slash the ".." still takes back just the segment before it, content=5, and
  // mid/ stays.
  EXPECT_EQ(RemoveDotSegments("mid/content=5/../6"), "mid/6");
}

TEST(URIResolution, SplitTellsAbsentPartsFromEmptyOnes) {
  // The authority between "//" and the next "/" is empty, as are the query between "?" and "#" and
  // the fragment after "#", yet all four flags must be set.
  TURIParts parts = SplitURIReference("file:///x?#");
  EXPECT_TRUE(parts.has_scheme && parts.has_authority && parts.has_query && parts.has_fragment);
  EXPECT_EQ(parts.scheme, "file");
  EXPECT_EQ(parts.authority, "");
  EXPECT_EQ(parts.path, "/x");
  parts = SplitURIReference("/x");
  EXPECT_FALSE(parts.has_scheme || parts.has_authority || parts.has_query || parts.has_fragment);
  // Only a real scheme is one: these are paths.
  for (const char* path : {"1a:b", "a b:c", ":x", "./a:b"})
    EXPECT_FALSE(SplitURIReference(path).has_scheme) << path;
  // Splitting and composing must be inverse; this reference has all five parts, so a lost
  // delimiter would show.
  EXPECT_EQ(ComposeURIReference(SplitURIReference("s://h/p?q#f")), "s://h/p?q#f");
}

TEST(URIResolution, PercentDecodingAndLocalPaths) {
  // Hex digits count in either case, so %2f gives "/". A "%" without two hex digits after it, as
  // in %zz or the cut-off %4, stays as written.
  EXPECT_EQ(PercentDecode("a%20b%2fc%41%zz%4"), "a b/cA%zz%4");
  // A path written as it is: its "%", "?" and "#" are name characters.
  EXPECT_EQ(PathToURIReference("/x/50%/a?b#c"), "/x/50%25/a%3Fb%23c");
  EXPECT_EQ(PercentDecode(PathToURIReference("/x/50%/a?b#c")), "/x/50%/a?b#c");
  // Without the "./" the "a" before the colon would be read as a scheme.
  EXPECT_EQ(PathToURIReference("a:b/c.xml"), "./a:b/c.xml");
  // With both slashes kept, x would be read as an authority and the path would be just /a.xml.
  EXPECT_EQ(PathToURIReference("//x/a.xml"), "/x/a.xml");
  // Only a colon in the first segment calls for "./": in the next two paths a slash comes before
  // the colon, so they are returned unchanged.
  EXPECT_EQ(SafeLocalPath("a:b/c.xml"), "./a:b/c.xml");
  EXPECT_EQ(SafeLocalPath("x/a:b"), "x/a:b");
  EXPECT_EQ(SafeLocalPath("/a:b"), "/a:b");
}

// A run of spaces, tabs and line ends becomes one space, and runs at either end vanish: the space,
// tab and space after DTD count as one, and so does the "\r\n".
TEST(CatalogIdentifiers, PublicIdNormalisation) {
  EXPECT_EQ(NormalizePublicId("  -//OASIS//DTD \t DocBook\r\nXML V4.5//EN \n"),
            "-//OASIS//DTD DocBook XML V4.5//EN");
  EXPECT_EQ(NormalizePublicId(""), "");
}

TEST(CatalogIdentifiers, SystemIdNormalisation) {
  // Escaping goes byte by byte with upper-case digits, so the two bytes C3 A9 become %C3%A9.
  EXPECT_EQ(NormalizeSystemId("http://x/a b\"<>\\^`{|}\x7F\xC3\xA9.dtd"),
            "http://x/a%20b%22%3C%3E%5C%5E%60%7B%7C%7D%7F%C3%A9.dtd");
  // Escapes already there are put in upper case but not decoded, and a "%" is not escaped again,
  // even where no hex digits follow it.
  EXPECT_EQ(NormalizeSystemId("http://x/%7e%7E%zz"), "http://x/%7E%7E%zz");
  // Gives "a%20b%C3%A9%20c". Were "%" itself escaped, a second pass would turn %20 into %2520 and
  // equal identifiers would stop matching.
  const std::string once = NormalizeSystemId("a b%c3%a9 c");
  EXPECT_EQ(NormalizeSystemId(once), once);
}

TEST(CatalogIdentifiers, PublicIdURNsUnwrapped) {
  // XML Catalogs section 6.4 and RFC 3151's examples.
  EXPECT_EQ(UnwrapPublicIdURN("urn:publicid:ISO%2FIEC+10179%3A1996:DTD+DSSSL+Architecture:EN"),
            "ISO/IEC 10179:1996//DTD DSSSL Architecture//EN");
  EXPECT_EQ(UnwrapPublicIdURN("URN:PublicID:-:OASIS:DTD+DocBook+XML+V4.5:EN"),
            "-//OASIS//DTD DocBook XML V4.5//EN");
  // A ";" gives "::". An escaped plus stays a plus and does not become a space, and %41 is left
  // alone, so this is not general percent-decoding.
  EXPECT_EQ(UnwrapPublicIdURN("urn:publicid:a;b%27%3F%23%25%3B%2B%41"), "a::b'?#%;+%41");
  // An empty optional says that the input is not a wrapped public identifier, which differs from
  // one that unwraps to an empty string.
  EXPECT_EQ(UnwrapPublicIdURN("urn:isbn:0451450523"), std::nullopt);
  EXPECT_EQ(UnwrapPublicIdURN("-//OASIS//DTD DocBook XML V4.5//EN"), std::nullopt);
}

}  // namespace
}  // namespace xmlkit

// Whole documents, the entry points, and inputs of extreme size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "read_support.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

// The raw string opens straight with the declaration, because the reader refuses one that has even
// a blank before it. The declaration makes no node; its values are reached through XMLVersion()
// and Encoding().
TEST(ReadDocuments, ConfigurationFile) {
  const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- service configuration -->
<config version="3">
  <server host="example.org" port="8080"/>
  <paths>
    <path name="logs">/var/log/app</path>
    <path name="data">/srv/app &amp; more</path>
  </paths>
  <limits max-connections="100" timeout='30s'/>
  <motd><![CDATA[Welcome <user>!]]></motd>
</config>
)";
  auto doc = ReadDocumentMemory(text, "config.xml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->XMLVersion(), "1.0");
  EXPECT_EQ(doc->Encoding(), "UTF-8");
  // Line breaks and indentation between tags leave no trace here, since runs of nothing but
  // whitespace are dropped. The amp reference joins the text around it, giving the single node
  // "/srv/app & more", while the CDATA section stays a node of its own with its angle brackets as
  // plain characters.
  EXPECT_EQ(Dump(doc.get()), R"(COMMENT " service configuration "
ELEMENT config
  ATTR version
    TEXT "3"
  ELEMENT server
    ATTR host
      TEXT "example.org"
    ATTR port
      TEXT "8080"
  ELEMENT paths
    ELEMENT path
      ATTR name
        TEXT "logs"
      TEXT "/var/log/app"
    ELEMENT path
      ATTR name
        TEXT "data"
      TEXT "/srv/app & more"
  ELEMENT limits
    ATTR max-connections
      TEXT "100"
    ATTR timeout
      TEXT "30s"
  ELEMENT motd
    CDATA "Welcome <user>!"
)");
  auto* config = doc->DocumentElement();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->GetAttribute("version"), "3");
  // Equal names share one string.
  auto* paths = config->FirstChild()->NextSibling();
  // These steps count on the dropped whitespace: the first child of config is server, its next
  // sibling is paths, and the two path elements are direct neighbours.
  auto* first = paths->FirstChild();
  EXPECT_TRUE(first->NodeName().SharesWith(first->NextSibling()->NodeName()));
}

TEST(ReadDocuments, XHTMLPage) {
  const char* text = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN"
  "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en">
<head><title>Caf&#233; &amp; bar</title></head>
<body>
  <p class="intro">Hello, <b>world</b>!&#160;<br/>Bye.</p>
  <p>&nbsp;</p>
</body>
</html>
)";
  // The blank between the two references is a whitespace-only run: dropped.
  auto doc = ReadDocumentMemory(text, "page.xhtml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Encoding(), "utf-8");
  ASSERT_TRUE(doc->DocType());
  EXPECT_STREQ(doc->DocType()->ClassName(), "TXMLReaderDocumentType");
  // The doctype is an ordinary child of the document, and the XML declaration before it takes no
  // slot.
  EXPECT_EQ(doc->DocType(), doc->FirstChild());
  // Character references become UTF-8: 233 gives the bytes C3 A9 and 160 gives C2 A0. The expected
  // text is a raw string, so its backslashes are literal and Dump() has to print such bytes as
  // escapes. The no-break space does not count as whitespace and stays after the exclamation mark.
  // XML does not predefine nbsp, so it is left as a reference node.
  EXPECT_EQ(
      Dump(doc.get()),
      R"(DOCTYPE html xhtml "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"
ELEMENT html
  ATTR xmlns
    TEXT "http://www.w3.org/1999/xhtml"
  ATTR xml:lang
    TEXT "en"
  ELEMENT head
    ELEMENT title
      TEXT "Caf\xC3\xA9& bar"
  ELEMENT body
    ELEMENT p
      ATTR class
        TEXT "intro"
      TEXT "Hello, "
      ELEMENT b
        TEXT "world"
      TEXT "!\xC2\xA0"
      ELEMENT br
      TEXT "Bye."
    ELEMENT p
      EREF nbsp
)");
}

// Covers each kind of declaration the internal subset may hold, with both enumerated and fixed
// attribute defaults, a notation with a public ID alone, and a parameter entity reference between
// declarations.
TEST(ReadDocuments, InternalSubset) {
  const char* text = R"(<?xml version="1.0" standalone="no"?>
<!DOCTYPE catalog SYSTEM "catalog.dtd" [
  <!-- the catalog -->
  <!ELEMENT catalog (book+)>
  <!ELEMENT book (title, author*, note?)>
  <!ELEMENT title (#PCDATA)>
  <!ELEMENT author (#PCDATA | name)*>
  <!ATTLIST book id ID #REQUIRED
                 kind (paper | ebook) "paper"
                 lang NMTOKEN #FIXED "en">
  <!ENTITY publisher "Acme &amp; Sons">
  <!ENTITY logo SYSTEM "logo.png" NDATA png>
  <!NOTATION png PUBLIC "image/png">
  <!ENTITY % common SYSTEM "common.ent">
  %common;
  <?editor wrap="no"?>
]>
<catalog>
  <book id="b1" kind='ebook'><title>XML &publisher;</title></book>
</catalog>
<!-- end -->
)";
  auto doc = ReadDocumentMemory(text, "catalog.xml");
  ASSERT_TRUE(doc);
  // The entity declarations are checked for syntax but give the doctype no entity map.
  EXPECT_EQ(doc->DocType()->Entities(), nullptr);
  // Of the whole subset only the comment reaches the tree, as a child of the document right after
  // the doctype; the editor instruction leaves no node. The fixed lang attribute is not added to
  // book, and the publisher reference stays a reference although the entity is declared.
  EXPECT_EQ(Dump(doc.get()), R"(DOCTYPE catalog
COMMENT " the catalog "
ELEMENT catalog
  ELEMENT book
    ATTR id
      TEXT "b1"
    ATTR kind
      TEXT "ebook"
    ELEMENT title
      TEXT "XML "
      EREF publisher
COMMENT " end "
)");
}

TEST(ReadDocuments, ClassesAndOwnership) {
  auto doc = ReadDocumentMemory("<a x='1' y='2' x='3'>t&amp;</a>", "test.xml");
  ASSERT_TRUE(doc);
  EXPECT_STREQ(doc->ClassName(), "TXMLReaderDocument");
  TDOMElement* a = doc->DocumentElement();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->OwnerDocument(), doc.get());
  EXPECT_EQ(a->ParentNode(), doc.get());
  TDOMNamedNodeMap* map = a->Attributes();
  // Three attributes are written but x occurs twice, so two remain. The later value takes over the
  // slot of the first x, which is why item 0 is "3" below.
  ASSERT_EQ(map->Length(), 2);
  for (int i = 0; i < map->Length(); ++i) {
    auto* attr = static_cast<TDOMAttr*>(map->Item(i));
    EXPECT_EQ(attr->OwnerMap(), map);
    // Attributes read from the text report false here, even though they were written out in the
    // tag.
    EXPECT_FALSE(attr->Specified());
    EXPECT_EQ(attr->FirstChild()->ParentNode(), attr);
  }
  EXPECT_EQ(map->Item(0)->NodeValue(), "3");
  TDOMNode* text = a->FirstChild();
  ASSERT_TRUE(text);
  EXPECT_STREQ(text->ClassName(), "TDOMText");
  EXPECT_EQ(text->NodeName(), "#text");
  // The letter and the amp reference after it were merged, so there is no second text node.
  EXPECT_EQ(text->NextSibling(), nullptr);
}

// The size guards the check for repeated names: comparing each new name with all earlier ones
// would take about 20,000,000,000 comparisons for 200,000 attributes.
TEST(ReadDocuments, ManyAttributesOnOneElement) {
  const int count = 200000;
  std::string text = "<a";
  // Each value equals the number in its name, so an attribute that ends up in the wrong slot shows
  // at once.
  for (int i = 0; i < count; ++i) text += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
  // Repeats replace in place.
  text += " n7='x' n199999='y' n0='z'/>";
  auto doc = ReadDocumentMemory(text, "test.xml");
  ASSERT_TRUE(doc);
  // Looked up before and after the map is made.
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("n7"), "x");
  // "n" is a prefix of every name but not a name itself; an absent attribute gives an empty
  // string.
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("n"), "");
  TDOMNamedNodeMap* map = doc->DocumentElement()->Attributes();
  // The three repeats add nothing to the length, and items 0, 7 and 199999 keep their places with
  // new values. Item 8 shows that a neighbour is left alone.
  ASSERT_EQ(map->Length(), count);
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("n199999"), "y");
  EXPECT_EQ(map->Item(0)->NodeValue(), "z");
  EXPECT_EQ(map->Item(7)->NodeValue(), "x");
  EXPECT_EQ(map->Item(8)->NodeValue(), "8");
  EXPECT_EQ(map->Item(count - 1)->NodeValue(), "y");
  EXPECT_EQ(map->Item(count - 1)->NodeName(), "n199999");
}

// Reading, walking and finally destroying this tree must not use one stack frame per level, or a
// million levels could exhaust the stack.
TEST(ReadDocuments, MillionLevelsDeep) {
  const std::size_t depth = 1000000;
  std::string text;
  // Each level takes 3 bytes to open and 4 to close, which makes 7; the innermost text needs 6 of
  // the 8 extra bytes.
  text.reserve(depth * 7 + 8);
  for (std::size_t i = 0; i < depth; ++i) text += "<a>";
  text += "x&amp;";
  for (std::size_t i = 0; i < depth; ++i) text += "</a>";
  auto doc = ReadDocumentMemory(text, "deep.xml");
  ASSERT_TRUE(doc);
  std::size_t levels = 0;
  TDOMNode* n = doc->DocumentElement();
  for (; n && n->NodeType() == ELEMENT_NODE; n = n->FirstChild()) ++levels;
  EXPECT_EQ(levels, depth);
  // The loop stops at the first node that is not an element. A null here would mean that the chain
  // ended without reaching the innermost text.
  ASSERT_TRUE(n);
  EXPECT_EQ(n->NodeValue(), "x&");
}

TEST(ReadDocuments, MillionLevelsDeepUnclosedIsReleased) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "<a>";
  // A million tags of 3 bytes fill columns 1 to 3000000, so the cursor stands at 3000001 with
  // nothing left to show. The deep tree built so far has to be released while the exception leaves
  // the reader.
  EXPECT_EQ(ErrorOf(text), At(1, 3000001, R"(Expected "</", found "")"));
}

// The trees are compared, not the texts, because the writer is free to choose its own quotes and
// indentation. The input has what escaping could spoil: a less-than sign, an ampersand and quotes
// in a value, an unexpanded reference, and raw markup in CDATA.
TEST(ReadDocuments, WrittenDocumentReadsBackTheSame) {
  const char* text = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<!--top-->
<html a="x &lt; y &amp; &quot;z&quot;" b='&ent;'>
  <body>one &amp; two<br/><![CDATA[raw <b>]]><!-- note -->three</body>
</html>
)";
  auto doc = ReadDocumentMemory(text, "in.xml");
  ASSERT_TRUE(doc);
  std::string written = WriteDocumentToString(*doc);
  auto again = ReadDocumentMemory(written, "out.xml");
  ASSERT_TRUE(again) << written;
  EXPECT_EQ(Dump(again.get()), Dump(doc.get())) << written;
  // Dump() does not show the declaration, so its two values are compared separately.
  EXPECT_EQ(again->XMLVersion(), "1.0");
  EXPECT_EQ(again->Encoding(), "ISO-8859-1");
}

// A stream that claims more bytes than it delivers, or no size at all.
class TFakeStream : public TStream {
 public:
  // The claimed size is independent of the data, so a test can make it zero, too small, too large
  // or, with -1, unknown.
  TFakeStream(std::string data, std::int64_t size) : data_(std::move(data)), size_(size) {}
  std::int64_t Size() override { return size_; }
  // Gives at most 3 bytes a call and 0 at the end, so a caller that takes one short read for the
  // end of the data loses the rest.
  std::size_t Read(void* buffer, std::size_t count) override {
    // Small pieces, as a pipe delivers them.
    std::size_t n = std::min({count, data_.size() - pos_, std::size_t{3}});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Write(const void*, std::size_t) override {}

 private:
  std::string data_;
  std::int64_t size_;
  // Never passes the size of data_, since each read is capped by what is left; the subtraction in
  // Read() therefore cannot wrap.
  std::size_t pos_ = 0;
};

TEST(ReadDocuments, Streams) {
  // A size of 0 is believed: there is no document, although four bytes could be read.
  TFakeStream empty("<a/>", 0);
  EXPECT_EQ(ReadDocumentStream(empty, "s.xml"), nullptr);

  TFakeStream sized("<a>x</a>", 8);
  auto doc = ReadDocumentStream(sized, "s.xml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(Dump(doc.get()), "ELEMENT a\n  TEXT \"x\"\n");

  // Reading on past 4 bytes would find the second element and fail with text after the document
  // element.
  TFakeStream limited("<a/><b/>", 4);  // reads at most the size
  EXPECT_EQ(Dump(ReadDocumentStream(limited, "s.xml").get()), "ELEMENT a\n");

  TFakeStream short_read("<a>x</a", 1000);  // parses only the bytes read
  try {
    ReadDocumentStream(short_read, "short.xml");
    FAIL() << "no error";
  } catch (const EXMLReadError& e) {
    // Seven bytes arrive although 1000 were claimed, so the error is at position 8, just after the
    // last byte delivered.
    EXPECT_EQ(e.Message(), R"(In short.xml (line 1 pos 8): Expected ">", found "")");
  }

  // With size -1 the reader has to go on until a read returns 0. These 300007 bytes take 100003
  // reads, so its buffer must grow without losing data.
  std::string big = "<a>" + std::string(300000, 'x') + "</a>";
  TFakeStream unknown(big, -1);
  doc = ReadDocumentStream(unknown, "pipe");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->DocumentElement()->FirstChild()->NodeValue().size(), 300000u);

  TFakeStream unknown_empty("", -1);
  EXPECT_EQ(ReadDocumentStream(unknown_empty, "pipe"), nullptr);

  // The overload for standard streams keeps the same rules: no bytes give null, and malformed
  // input throws.
  std::istringstream in("<a>y</a>");
  EXPECT_EQ(Dump(ReadDocumentStream(in, "in").get()), "ELEMENT a\n  TEXT \"y\"\n");
  std::istringstream in_empty("");
  EXPECT_EQ(ReadDocumentStream(in_empty, "in"), nullptr);
  std::istringstream in_bad("<a>");
  EXPECT_THROW(ReadDocumentStream(in_bad, "in"), EXMLReadError);
}

TEST(ReadDocuments, MemoryIsReadInPlaceAndCutAtNul) {
  EXPECT_EQ(ReadDocumentMemory("", "m"), nullptr);
  // Only the given length counts, the bytes after it are never looked at.
  std::string text = "<a/><b/>";
  // The view ends after the first element. Its buffer goes on with a second one, which would be an
  // error if it were read.
  EXPECT_EQ(Dump(ReadDocumentMemory(std::string_view(text.data(), 4), "m").get()), "ELEMENT a\n");
  // With 3 bytes the slash is the last one, so it does not close the tag and is tried as an
  // attribute name. The next byte in the buffer would have completed the tag.
  EXPECT_EQ(ErrorOf(std::string_view(text.data(), 3)),
            At(1, 3, R"(Expected letter, "_" or ":" for name, found "/")"));
  // A text whose first byte is NUL is an empty text, but not an empty input.
  EXPECT_EQ(ErrorOf(std::string_view("\0<a/>", 5)), At(1, 1, "Expected element"));
}

// Gives each test a fresh directory and removes it afterwards; files made through Write() are
// tracked for that.
class ReadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/xmlread-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    // The files go first, since rmdir removes only an empty directory.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(ReadFiles, MissingFile) {
  std::string path = dir_ + "/missing.xml";
  try {
    ReadDocumentFile(path);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    // A file that cannot be opened has its own exception type, with no line or column.
    EXPECT_EQ(e.Message(), "Cannot open file " + path);
  }
}

TEST_F(ReadFiles, EmptyFileGivesNoDocument) {
  EXPECT_EQ(ReadDocumentFile(Write("empty.xml", "")), nullptr);
}

TEST_F(ReadFiles, WhitespaceOnlyFile) {
  std::string path = Write("blank.xml", "  \n ");
  try {
    ReadDocumentFile(path);
    FAIL() << "no error";
  } catch (const EXMLReadError& e) {
    EXPECT_EQ(e.Message(), "In " + path + " (line 2 pos 2): Expected element");
  }
}

TEST_F(ReadFiles, FileIsRead) {
  auto doc = ReadDocumentFile(Write("test.xml", "<?xml version=\"1.0\"?>\n<Page A=\"icon\"/>\n"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->XMLVersion(), "1.0");
  // The cast relies on the declaration and the line feed after it making no nodes, so that the
  // first child is the element.
  auto* page = static_cast<TDOMElement*>(doc->FirstChild());
  EXPECT_EQ(page->GetAttribute("A"), "icon");
  EXPECT_EQ(Dump(doc.get()), "ELEMENT Page\n  ATTR A\n    TEXT \"icon\"\n");
}

// The reader keeps plain attribute values compactly; every way of reaching the
// attributes must still see nodes that behave as the DOM says.
TEST(ReadAttributes, BehaveAsNodesHoweverReached) {
  auto doc = ReadDocumentMemory("<a x='1' y='' z='3'><b w='v'/></a>", "test.xml");
  auto* a = static_cast<TDOMElement*>(doc->FirstChild());
  EXPECT_EQ(a->GetAttribute("z"), "3");
  EXPECT_EQ(a->GetAttribute("q"), "");
  // The copy is taken before Attributes() is called on the original and before the child's w
  // changes; both orders matter to the checks on the copy below.
  std::unique_ptr<TDOMNode> copy = a->CloneNode(true);
  auto* b = static_cast<TDOMElement*>(a->FirstChild());
  b->SetAttribute("w", "changed");
  EXPECT_EQ(b->GetAttribute("w"), "changed");

  TDOMNamedNodeMap* map = a->Attributes();
  ASSERT_EQ(map->Length(), 3);
  auto* x = static_cast<TDOMAttr*>(map->Item(0));
  EXPECT_EQ(x->NodeName(), "x");
  EXPECT_EQ(x->OwnerMap(), map);
  EXPECT_FALSE(x->Specified());
  // An attribute belongs to a map but is no child of its element, so it has no parent.
  EXPECT_EQ(x->ParentNode(), nullptr);
  ASSERT_NE(x->FirstChild(), nullptr);
  EXPECT_EQ(x->FirstChild()->NodeValue(), "1");
  EXPECT_FALSE(map->Item(1)->HasChildNodes());  // an empty value has no text node
  EXPECT_EQ(map->GetNamedItem("z"), map->Item(2));

  auto* c = static_cast<TDOMElement*>(copy.get());
  ASSERT_EQ(c->Attributes()->Length(), 3);
  EXPECT_EQ(c->GetAttribute("x"), "1");
  // Attributes of a copy have no owner map, unlike those the reader made.
  EXPECT_EQ(static_cast<TDOMAttr*>(c->Attributes()->Item(0))->OwnerMap(), nullptr);
  // Still the old value: the deep copy shares no attribute state with the original child.
  EXPECT_EQ(static_cast<TDOMElement*>(c->FirstChild())->GetAttribute("w"), "v");
  EXPECT_EQ(WriteDocumentToString(*doc),
            "<?xml version=\"1.0\"?>\n<a x=\"1\" y=\"\" z=\"3\">\n  <b w=\"changed\"/>\n</a>\n");
}

// A map asked for but not searched keeps its names and values packed; copies
// and the writer still see them.
TEST(ReadAttributes, MapMadeButNotUnpacked) {
  auto doc = ReadDocumentMemory("<a x='1' y='2'/>", "test.xml");
  auto* a = static_cast<TDOMElement*>(doc->FirstChild());
  // Asking for the length makes the map without looking up a name, which is the state the copy
  // must cope with.
  ASSERT_EQ(a->Attributes()->Length(), 2);
  // A shallow copy leaves out children but still carries the attributes.
  std::unique_ptr<TDOMNode> copy = a->CloneNode(false);
  EXPECT_EQ(static_cast<TDOMElement*>(copy.get())->GetAttribute("y"), "2");
  EXPECT_EQ(a->GetAttribute("x"), "1");
  EXPECT_EQ(WriteDocumentToString(*doc), "<?xml version=\"1.0\"?>\n<a x=\"1\" y=\"2\"/>\n");
}

}  // namespace
}  // namespace xmlkit

// Inputs cut short at every byte, and the bytes that readers trip over: NUL,
// control-Z, bytes above 127, carriage returns, a byte-order mark.
#include <string>
#include <vector>

#include "hostile_support.h"

namespace xmlkit_hostile {
namespace {

// A real document of a few KB with every construct the reader knows.
std::string RealDocument() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone='no'?>\n"
      "<!-- catalogue of the shop -->\n"
      "<?xml-stylesheet type=\"text/xsl\" href=\"shop.xsl\"?>\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"xhtml1-strict.dtd\" [\n"
      "  <!ELEMENT html (head, body)>\n"
      "  <!ELEMENT p (#PCDATA | em | a)*>\n"
      "  <!ELEMENT br EMPTY>\n"
      "  <!ELEMENT list ((item | group)+, note?)>\n"
      "  <!ATTLIST a href CDATA #REQUIRED\n"
      "              rel (next | prev) \"next\"\n"
      "              id ID #IMPLIED\n"
      "              kind NOTATION (gif | png) #FIXED 'png'>\n"
      "  <!ENTITY copy \"&#169; the shop &ent;\">\n"
      "  <!ENTITY % local SYSTEM \"local.ent\">\n"
      "  <!ENTITY logo SYSTEM \"logo.png\" NDATA png>\n"
      "  <!NOTATION png PUBLIC \"image/png\">\n"
      "  %local;\n"
      "  <!-- the subset ends here -->\n"
      "  <?subset-pi data?>\n"
      "]>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang='en'>\n"
      "  <head><title>Shop &amp; more</title></head>\n"
      "  <body class=\"main\" data-x='a&lt;b&gt;c &quot;q&quot; &apos;s&apos; &#65;&#x42;'>\n";
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    text += "    <p id=\"p" + n + "\">Item " + n + " costs &#x20AC;" + n +
            ".50 &copy; <em>now</em><br/>"
            "<a href='/item?id=" +
            n + "&amp;x=1' rel=\"next\">more</a></p>\r\n";
  }
  text +=
      "    <pre><![CDATA[if (a < b && c > d) { x = \"]]\"; }]]></pre>\n"
      "    <?php echo 1; ?>\n"
      "    <!-- a comment - with a dash -->\n"
      "    <list><item>\xe9t\xe9</item><group/><note>\x1a end</note></list>\n"
      "  </body>\n"
      "</html>\n"
      "<!-- trailer -->\n";
  return text;
}

TEST(HostileBytes, EveryTruncationGivesADocumentOrAnExactError) {
  const std::string text = RealDocument();
  ASSERT_GT(text.size(), 2000u);
  ASSERT_EQ(Outcome(text).rfind("error", 0), std::string::npos) << Outcome(text);
  // Only the comment and whitespace after the root element may be cut.
  const std::size_t root_end = text.find("</html>") + 7;
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string_view prefix(text.data(), cut);
    try {
      std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(prefix, "cut.xml");
      if (cut == 0) {
        EXPECT_FALSE(doc);
      } else {
        ASSERT_TRUE(doc) << cut;
        EXPECT_GE(cut, root_end) << "a document from a text cut inside the root element";
      }
    } catch (const EXMLReadError& e) {
      ASSERT_TRUE(ExactError(e, prefix, "cut.xml")) << "cut at " << cut;
      EXPECT_LT(cut, text.size()) << e.Message();
    }
  }
}

TEST(HostileBytes, NulEndsTheText) {
  const struct {
    std::string text;
    std::string outcome;  // "" when it reads
  } cases[] = {
      {std::string("<r/>\0<garbage", 13), ""},
      {std::string("<r>a\0b</r>", 10), "In nul.xml (line 1 pos 5): Expected \"</\", found \"\""},
      {std::string("<r a='x\0'/>", 11), "In nul.xml (line 1 pos 8): Expected \"'\", found \"\""},
      {std::string("<r><![CDATA[x\0]]></r>", 21),
       "In nul.xml (line 1 pos 14): Expected \"]]>\", found \"\""},
      // A comment's text stops before the last character of the text.
      {std::string("<r><!--x\0--></r>", 16),
       "In nul.xml (line 1 pos 8): Expected \"-->\", found \"x\""},
      // Not an empty text: it has bytes, but none before its end.
      {std::string("\0<r/>", 5), "In nul.xml (line 1 pos 1): Expected element"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text, "nul.xml"), c.outcome) << c.outcome;
}

TEST(HostileBytes, ControlZIsWhitespace) {
  // Before and after the root, inside tags and as content that is dropped.
  std::unique_ptr<TXMLDocument> doc =
      ReadDocumentMemory("\x1a<r\x1a a\x1a=\x1a'1'\x1a>\x1a\x1a</r\x1a>\x1a", "z.xml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("a"), "1");
  EXPECT_FALSE(doc->DocumentElement()->HasChildNodes());
  // Inside text it is kept where text is kept.
  doc = ReadDocumentMemory("<r>x\x1ay\x1a</r>", "z.xml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->DocumentElement()->FirstChild()->NodeValue(), "x\x1ay\x1a");
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

TEST(HostileBytes, BytesAbove127) {
  std::string high;
  for (int c = 128; c < 256; ++c) high += static_cast<char>(c);
  // Text, attribute values, comments and CDATA keep them byte for byte.
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(
      "<r a='" + high + "'>" + high + "<!--" + high + "--><![CDATA[" + high + "]]></r>", "h.xml");
  ASSERT_TRUE(doc);
  const TDOMElement* r = doc->DocumentElement();
  EXPECT_EQ(r->GetAttribute("a"), high);
  ASSERT_TRUE(r->FirstChild());
  for (const TDOMNode* c = r->FirstChild(); c; c = c->NextSibling())
    EXPECT_EQ(c->NodeValue(), high);
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
  // Names are ASCII only.
  EXPECT_EQ(ErrorOf("<\xc3\xa9/>", "h.xml"), "In h.xml (line 1 pos 1): Expected element");
  EXPECT_EQ(ErrorOf("<r\xc3\xa9/>", "h.xml"),
            "In h.xml (line 1 pos 3): Expected letter, \"_\" or \":\" for name, found \"\xc3\"");
}

TEST(HostileBytes, LineEnds) {
  // Only line feeds count lines: CR-only text is one line, CRLF counts once.
  EXPECT_EQ(ErrorOf("<r>\r<a>\r</b>", "cr.xml"),
            "In cr.xml (line 1 pos 12): Unmatching element end tag");
  EXPECT_EQ(ErrorOf("<r>\r\n<a>\r\n</b>", "crlf.xml"),
            "In crlf.xml (line 3 pos 4): Unmatching element end tag");
  // Carriage returns are kept in text and values, and survive a round trip.
  std::unique_ptr<TXMLDocument> doc =
      ReadDocumentMemory("<r a='1\r\n2\r3'>x\r\ny\rz\r\n</r>\r\n", "crlf.xml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("a"), "1\r\n2\r3");
  EXPECT_EQ(doc->DocumentElement()->FirstChild()->NodeValue(), "x\r\ny\rz\r\n");
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

TEST(HostileBytes, ByteOrderMark) {
  const std::string bom = "\xef\xbb\xbf";
  EXPECT_EQ(ErrorOf(bom + "<r/>", "bom.xml"), "In bom.xml (line 1 pos 1): Expected element");
  EXPECT_EQ(ErrorOf(bom + "<?xml version='1.0'?><r/>", "bom.xml"),
            "In bom.xml (line 1 pos 1): Expected element");
  // Inside content it is three ordinary bytes.
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory("<r>" + bom + "</r>", "bom.xml");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->DocumentElement()->FirstChild()->NodeValue(), bom);
}

}  // namespace
}  // namespace xmlkit_hostile

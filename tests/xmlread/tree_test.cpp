// The tree the reader builds for each kind of content.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "read_support.h"

namespace xmlkit {
namespace {

using namespace std::literals;

// Views keep the length of a literal written with the sv suffix, so an input may hold a NUL byte.
// They point into string literals, which outlive the tests.
struct TreeCase {
  std::string_view input;
  // What TreeOf should return: the dump, or the whole error message for an input that must not
  // parse.
  std::string_view tree;
};

// Uses a non-fatal check, so that one wrong row does not hide those behind it, and prints the
// input with its unprintable bytes as escapes.
void CheckAll(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    EXPECT_EQ(TreeOf(c.input), c.tree) << "input: " << Quoted(c.input);
  }
}

// Blanks at the start of an element's content go, as in "  hello", but stay after a child element,
// as in "<b/>  hello"; trailing ones stay. A run of nothing but whitespace leaves no node at all,
// while an empty CDATA section does leave one.
TEST(ReadTree, CharacterData) {
  // The byte 0x1A counts as whitespace here and 0xA0 does not, so the first vanishes and the
  // second becomes text. In the last row the NUL ends the input: the reader finds nothing where it
  // wants the end tag, at position 4, just behind "<a>".
  CheckAll({
      {"<a>  hello</a>", "ELEMENT a\n  TEXT \"hello\"\n"},
      {"<a>hello  </a>", "ELEMENT a\n  TEXT \"hello  \"\n"},
      {"<a><b/>  hello</a>", "ELEMENT a\n  ELEMENT b\n  TEXT \"  hello\"\n"},
      {"<a> <b/> </a>", "ELEMENT a\n  ELEMENT b\n"},
      {"<a>\x1a\t\r\n </a>", "ELEMENT a\n"},
      {"<a><b/>\x1a<c/>x\xA0</a>", "ELEMENT a\n  ELEMENT b\n  ELEMENT c\n  TEXT \"x\\xA0\"\n"},
      {"<a>\xA0</a>", "ELEMENT a\n  TEXT \"\\xA0\"\n"},
      {"<a>]]></a>", "ELEMENT a\n  TEXT \"]]>\"\n"},
      {"<a>x<!--c-->y</a>", "ELEMENT a\n  TEXT \"x\"\n  COMMENT \"c\"\n  TEXT \"y\"\n"},
      // A dropped processing instruction leaves two text nodes.
      {"<a>x<?p?>y</a>", "ELEMENT a\n  TEXT \"x\"\n  TEXT \"y\"\n"},
      {"<a>x<?p?> <?p?>y</a>", "ELEMENT a\n  TEXT \"x\"\n  TEXT \"y\"\n"},
      {"<a><![CDATA[]]></a>", "ELEMENT a\n  CDATA \"\"\n"},
      {"<a><![CDATA[ ]]></a>", "ELEMENT a\n  CDATA \" \"\n"},
      {"<a>x<![CDATA[<&]]]>y</a>", "ELEMENT a\n  TEXT \"x\"\n  CDATA \"<&]\"\n  TEXT \"y\"\n"},
      {"<a>\0<b/></a>"sv, R"(In test.xml (line 1 pos 4): Expected "</", found "")"},
  });
}

// The five predefined names and character references turn into text and join what stands beside
// them; another name becomes a node of its own and splits the text. Names are matched by case, so
// &AMP; is such a node. Whitespace runs beside a reference are dropped when they stand alone: "
// &amp; " gives "&", but "x &amp; y" keeps both blanks.
TEST(ReadTree, ReferencesInContent) {
  // The numeric rows sit at the limits of the UTF-8 lengths and on both sides of the surrogates:
  // U+D7FF gives ED 9F BF and U+E000 gives EE 80 80. Leading zeros do not matter. A reference
  // without digits adds nothing, so "a&#;b" reads as "ab" and "&#;" alone leaves no text node. A
  // blank written as &#32; is kept, where a literal one would be dropped.
  CheckAll({
      {"<a> &amp; </a>", "ELEMENT a\n  TEXT \"&\"\n"},
      {"<a>x &amp; y</a>", "ELEMENT a\n  TEXT \"x & y\"\n"},
      {"<a>&amp;&amp;</a>", "ELEMENT a\n  TEXT \"&&\"\n"},
      {"<a>&lt;</a>", "ELEMENT a\n  TEXT \"<\"\n"},
      {"<a>x&lt;y&gt;z&apos;&quot;</a>", "ELEMENT a\n  TEXT \"x<y>z'\"\"\n"},
      {"<a>&AMP;&foo;</a>", "ELEMENT a\n  EREF AMP\n  EREF foo\n"},
      {"<a>x&foo;y</a>", "ELEMENT a\n  TEXT \"x\"\n  EREF foo\n  TEXT \"y\"\n"},
      {"<a>&foo;&amp;y</a>", "ELEMENT a\n  EREF foo\n  TEXT \"&y\"\n"},
      {"<a>x&amp;&foo;</a>", "ELEMENT a\n  TEXT \"x&\"\n  EREF foo\n"},
      {"<a><b/>&amp;<c/></a>", "ELEMENT a\n  ELEMENT b\n  TEXT \"&\"\n  ELEMENT c\n"},
      {"<a><![CDATA[x]]>&amp;</a>", "ELEMENT a\n  CDATA \"x\"\n  TEXT \"&\"\n"},
      // A reference joins across a dropped processing instruction; two runs
      // with no reference between them do not.
      {"<a>x<?p?>&amp;y</a>", "ELEMENT a\n  TEXT \"x&y\"\n"},
      {"<a>x&amp;<?p?>y</a>", "ELEMENT a\n  TEXT \"x&y\"\n"},
      {"<a>x<?p?>y&amp;z</a>", "ELEMENT a\n  TEXT \"x\"\n  TEXT \"y&z\"\n"},
      {"<a>&amp;x<?p?>y</a>", "ELEMENT a\n  TEXT \"&x\"\n  TEXT \"y\"\n"},
      // Character references are decoded to UTF-8 and join like the others.
      {"<a>a&#65;b</a>", "ELEMENT a\n  TEXT \"aAb\"\n"},
      {"<a>&#x41;&#x42;</a>", "ELEMENT a\n  TEXT \"AB\"\n"},
      {"<a>&#0000065;&#x0041;&#xa;&#x9;&#13;</a>", "ELEMENT a\n  TEXT \"AA\\x0A\\x09\\x0D\"\n"},
      {"<a>&#xE9;&#x20AC;&#x10FFFF;</a>",
       "ELEMENT a\n  TEXT \"\\xC3\\xA9\\xE2\\x82\\xAC\\xF4\\x8F\\xBF\\xBF\"\n"},
      {"<a>&#xD7FF;&#xE000;&#xFFFD;&#x10000;</a>",
       "ELEMENT a\n  TEXT \"\\xED\\x9F\\xBF\\xEE\\x80\\x80\\xEF\\xBF\\xBD\\xF0\\x90\\x80\\x80\"\n"},
      {"<a>a&#;b</a>", "ELEMENT a\n  TEXT \"ab\"\n"},
      {"<a>a&#x;b</a>", "ELEMENT a\n  TEXT \"ab\"\n"},
      {"<a>&#;</a>", "ELEMENT a\n"},
      {"<a><b/>&#;<c/></a>", "ELEMENT a\n  ELEMENT b\n  ELEMENT c\n"},
      {"<a>&#;&amp;</a>", "ELEMENT a\n  TEXT \"&\"\n"},
      {"<a>&#32;</a>", "ELEMENT a\n  TEXT \" \"\n"},
  });
}

// A value is held as the children of its attribute, so the dump shows it one level deeper, and an
// empty value has no child. Text and references follow the rules of element content with one
// exception: whitespace in a value is kept as it is, and a tab or line feed does not become a
// blank.
TEST(ReadTree, Attributes) {
  // Attributes need no blank between them, and either quotation mark may stand inside a value
  // enclosed by the other. For the repeated x the dump shows 3 before y, since the value is
  // replaced and the position is not; the replacement also takes away an entity reference held
  // before. Names that differ in case are two attributes.
  CheckAll({
      {"<a x='1' y=\"2\"/>", "ELEMENT a\n  ATTR x\n    TEXT \"1\"\n  ATTR y\n    TEXT \"2\"\n"},
      {"<a x='1'y='2'/>", "ELEMENT a\n  ATTR x\n    TEXT \"1\"\n  ATTR y\n    TEXT \"2\"\n"},
      {"<a x = '1'\x1ay\t=\n'2' />",
       "ELEMENT a\n  ATTR x\n    TEXT \"1\"\n  ATTR y\n    TEXT \"2\"\n"},
      {"<a x=''/>", "ELEMENT a\n  ATTR x\n"},
      {"<a x='say \"hi\"'/>", "ELEMENT a\n  ATTR x\n    TEXT \"say \"hi\"\"\n"},
      {"<a x=\"it's\"/>", "ELEMENT a\n  ATTR x\n    TEXT \"it's\"\n"},
      {"<a x='\t<>\n'/>", "ELEMENT a\n  ATTR x\n    TEXT \"\\x09<>\\x0A\"\n"},
      {"<a x='a&amp;b'/>", "ELEMENT a\n  ATTR x\n    TEXT \"a&b\"\n"},
      {"<a x='&lt;'/>", "ELEMENT a\n  ATTR x\n    TEXT \"<\"\n"},
      {"<a x='&amp;&amp;'/>", "ELEMENT a\n  ATTR x\n    TEXT \"&&\"\n"},
      {"<a x='&AMP;&foo;'/>", "ELEMENT a\n  ATTR x\n    EREF AMP\n    EREF foo\n"},
      {"<a x='a&foo;&amp;b'/>",
       "ELEMENT a\n  ATTR x\n    TEXT \"a\"\n    EREF foo\n    TEXT \"&b\"\n"},
      {"<a x='a&#65;b'/>", "ELEMENT a\n  ATTR x\n    TEXT \"aAb\"\n"},
      {"<a x='&#x41;'/>", "ELEMENT a\n  ATTR x\n    TEXT \"A\"\n"},
      {"<a x='&#;'/>", "ELEMENT a\n  ATTR x\n"},
      {"<a x='&#x;&#;'/>", "ELEMENT a\n  ATTR x\n"},
      {"<a x='a&#;b'/>", "ELEMENT a\n  ATTR x\n    TEXT \"ab\"\n"},
      {"<a x='&foo;&#;&bar;'/>", "ELEMENT a\n  ATTR x\n    EREF foo\n    EREF bar\n"},
      {"<a x='&foo;&#65;&bar;'/>",
       "ELEMENT a\n  ATTR x\n    EREF foo\n    TEXT \"A\"\n    EREF bar\n"},
      {"<a x='&#00000065;&#0000000066;'/>", "ELEMENT a\n  ATTR x\n    TEXT \"AB\"\n"},
      {"<a x='&quot;&apos;&gt;' y=\"&#x27;&#39;\"/>",
       "ELEMENT a\n  ATTR x\n    TEXT \"\"'>\"\n  ATTR y\n    TEXT \"''\"\n"},
      // The later of two equal names wins, in the earlier one's place.
      {"<a x='1' y='2' x='3'/>", "ELEMENT a\n  ATTR x\n    TEXT \"3\"\n  ATTR y\n    TEXT \"2\"\n"},
      {"<a x='&foo;' y='2' x='&amp;'/>",
       "ELEMENT a\n  ATTR x\n    TEXT \"&\"\n  ATTR y\n    TEXT \"2\"\n"},
      {"<a x='1' y='2' x='&foo;'/>",
       "ELEMENT a\n  ATTR x\n    EREF foo\n  ATTR y\n    TEXT \"2\"\n"},
      {"<a x='1' X='2'/>", "ELEMENT a\n  ATTR x\n    TEXT \"1\"\n  ATTR X\n    TEXT \"2\"\n"},
      {"<a x='1'>t</a>", "ELEMENT a\n  ATTR x\n    TEXT \"1\"\n  TEXT \"t\"\n"},
  });
}

// Whitespace is allowed behind the name in an end tag. The nested elements of one name check that
// an end tag closes the innermost open element, not the first of that name.
TEST(ReadTree, NamesAndEndTags) {
  CheckAll({
      {"<_x/>", "ELEMENT _x\n"},
      {"<:x/>", "ELEMENT :x\n"},
      {"<a.b-c_d:e9/>", "ELEMENT a.b-c_d:e9\n"},
      {"<a></a >", "ELEMENT a\n"},
      {"<a\n></a\n\t>", "ELEMENT a\n"},
      {"<a><a><a/></a></a>", "ELEMENT a\n  ELEMENT a\n    ELEMENT a\n"},
      {"<a><b><c/>x</b>y<d></d></a>",
       "ELEMENT a\n  ELEMENT b\n    ELEMENT c\n    TEXT \"x\"\n  TEXT \"y\"\n  ELEMENT d\n"},
  });
}

// Comments outside the root element become children of the document in the order read. Processing
// instructions, the declaration and whitespace between them leave nothing.
TEST(ReadTree, PrologAndMisc) {
  // A NUL ends the document: the <b/> behind it would otherwise be a second root element. Those
  // rows need the sv suffix, as a view made from a plain literal would stop before the NUL and the
  // test would prove nothing.
  CheckAll({
      {"<!--a--><?pi?><!----><a/><!--b--> <?pi x?>\n",
       "COMMENT \"a\"\nCOMMENT \"\"\nELEMENT a\nCOMMENT \"b\"\n"},
      {"<?pi?><?pi x?><?pi some data?><a><?pi data?></a>", "ELEMENT a\n"},
      {"<a/>\0<b/>"sv, "ELEMENT a\n"},
      {"<a/>\0"sv, "ELEMENT a\n"},
      // Targets that only begin with xml are ordinary instructions.
      {"<?xml version='1.0'?><?xml-stylesheet href='a.css'?><?xmlfoo?><a><?XML-x?></a>",
       "ELEMENT a\n"},
      {"<?xml version='1.0'?>\n<!--c-->\n<a/>", "COMMENT \"c\"\nELEMENT a\n"},
  });
}

// An input and what the document should report for it; an empty string stands for a part that the
// declaration lacks or leaves empty.
struct DeclCase {
  std::string_view input;
  std::string_view version;
  std::string_view encoding;
};

// The reader is lenient here: the blank before version, the equals sign and the blank before
// encoding may each be missing. The standalone rows check that it is accepted and disturbs neither
// of the other two values.
TEST(ReadTree, XMLDeclaration) {
  for (const DeclCase& c : std::vector<DeclCase>{
           {"<a/>", "", ""},
           {"<?xml version='1.0'?><a/>", "1.0", ""},
           {"<?xml version=\"1.1\" ?><a/>", "1.1", ""},
           {"<?xmlversion='1.0'?><a/>", "1.0", ""},
           {"<?xml version'1.0'?><a/>", "1.0", ""},
           {"<?xml version=''?><a/>", "", ""},
           {"<?xml version = '1.0' encoding = 'ISO-8859-1' ?><a/>", "1.0", "ISO-8859-1"},
           {"<?xml version='1.0'encoding=\"utf_8.x-1\"?><a/>", "1.0", "utf_8.x-1"},
           {"<?xml version='1.0' standalone='yes'?><a/>", "1.0", ""},
           {"<?xml version='1.0' standalone='no'?><a/>", "1.0", ""},
           {"<?xml version='1.0' standalone=\"yes\"?><a/>", "1.0", ""},
           {"<?xml version='1.0' encoding='UTF-8' standalone=\"no\" ?><a/>", "1.0", "UTF-8"},
       }) {
    // Nothing is caught here, so a parse error ends the test as a failure.
    auto doc = ReadDocumentMemory(c.input, "test.xml");
    // Must be fatal, because the lines below dereference the document.
    ASSERT_TRUE(doc) << c.input;
    EXPECT_EQ(doc->XMLVersion(), c.version) << c.input;
    EXPECT_EQ(doc->Encoding(), c.encoding) << c.input;
    // The declaration lives in the document's own properties and adds no node, so each input has
    // the same tree.
    EXPECT_EQ(Dump(doc.get()), "ELEMENT a\n") << c.input;
  }
}

// Identifiers are recorded for the name html in lower case and dropped for others, HTML and Html
// included. The dump shows them as an entity named xhtml with the public and then the system
// identifier.
TEST(ReadTree, DocumentTypeDeclaration) {
  // The identifiers are replaced as a pair: after PUBLIC 'np' the later SYSTEM 'es' leaves the
  // public one empty. An entity with a plain value, like f, changes nothing. Comments inside the
  // internal subset come out as siblings behind the document type, in reading order, and not as
  // its children.
  CheckAll({
      {"<!DOCTYPE d><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPEd><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE d SYSTEM 's'><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE d SYSTEM 's'[]><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE d PUBLIC 'p' 's' [ ] ><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE d SYSTEM \"a'<&\t\"><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE d SYSTEM ><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE d []><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE d [%e; %f;]><d/>", "DOCTYPE d\nELEMENT d\n"},
      {"<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN' "
       "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'><html/>",
       "DOCTYPE html xhtml \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"\nELEMENT html\n"},
      {"<!DOCTYPE html SYSTEM 'about:legacy-compat'><html/>",
       "DOCTYPE html xhtml \"\" \"about:legacy-compat\"\nELEMENT html\n"},
      {"<!DOCTYPE html><html/>", "DOCTYPE html\nELEMENT html\n"},
      {"<!DOCTYPE HTML PUBLIC 'p' 's'><HTML/>", "DOCTYPE HTML\nELEMENT HTML\n"},
      {"<!DOCTYPE Html SYSTEM 's'><Html/>", "DOCTYPE Html\nELEMENT Html\n"},
      // The last external identifier read wins.
      {"<!DOCTYPE html PUBLIC 'p' 's' [<!NOTATION n PUBLIC 'np'><!ENTITY e SYSTEM 'es'>]><html/>",
       "DOCTYPE html xhtml \"\" \"es\"\nELEMENT html\n"},
      {"<!DOCTYPE html [<!ENTITY e PUBLIC 'ep' 'es'><!ENTITY f 'v'>]><html/>",
       "DOCTYPE html xhtml \"ep\" \"es\"\nELEMENT html\n"},
      {"<!DOCTYPE html [<!NOTATION n PUBLIC 'np'>]><html/>",
       "DOCTYPE html xhtml \"np\" \"\"\nELEMENT html\n"},
      {"<!--a--><!DOCTYPE d [<!--b--><?pi?><!--c-->]><!--d--><d/>",
       "COMMENT \"a\"\nDOCTYPE d\nCOMMENT \"b\"\nCOMMENT \"c\"\nCOMMENT \"d\"\nELEMENT d\n"},
  });
}

// The declarations are parsed and then forgotten. As TreeOf returns the message when a parse
// fails, one comparison shows both that the declaration was accepted and that it left no node.
TEST(ReadTree, MarkupDeclarationsLeaveNothing) {
  // Among the usual forms are some lenient ones: a list of alternatives that are all empty, a
  // #FIXED value with no blank on either side, and undeclared or empty references inside values.
  for (std::string_view decl : {
           "<!ELEMENT a EMPTY>",
           "<!ELEMENT a ANY>",
           "<!ELEMENT a (#PCDATA)>",
           "<!ELEMENT a (#PCDATA)*>",
           "<!ELEMENT a ( #PCDATA | b | c )*>",
           "<!ELEMENT a (b)>",
           "<!ELEMENT a ( b , c? , d* , e+ )+>",
           "<!ELEMENT a ( b | c | ( d , e )* )?>",
           "<!ELEMENT a ((b|c),(d|(e,f)+)*)>",
           "<!ATTLIST a>",
           "<!ATTLIST a b CDATA #REQUIRED c ID #IMPLIED d IDREF #IMPLIED e IDREFS #IMPLIED>",
           "<!ATTLIST a b ENTITY #IMPLIED c ENTITIES #IMPLIED d NMTOKEN #IMPLIED"
           " e NMTOKENS #IMPLIED>",
           "<!ATTLIST a b NOTATION ( n | m ) 'n'>",
           "<!ATTLIST a b ( x | y-1 | 2 ) \"x\">",
           "<!ATTLIST a b ( | ) #IMPLIED>",
           "<!ATTLIST a b CDATA #FIXED'x'c CDATA #FIXED \"a&amp;&foo;&#65;\">",
           "<!ENTITY e 'v'>",
           "<!ENTITY e \"a %p; &r; &#65; &#x;\">",
           "<!ENTITY e SYSTEM 's'>",
           "<!ENTITY e SYSTEM 's' NDATA n>",
           "<!ENTITY e PUBLIC 'p' \"s\" NDATA n >",
           "<!ENTITY % p 'v'>",
           "<!ENTITY % p SYSTEM 's'>",
           "<!NOTATION n SYSTEM 's'>",
           "<!NOTATION n PUBLIC 'p'>",
           "<!NOTATION n PUBLIC 'p' >",
           "<!NOTATION n PUBLIC 'p' 's'>",
       }) {
    // The view is copied into a string because the concatenation needs one.
    std::string text = "<!DOCTYPE d [" + std::string(decl) + "]><d/>";
    EXPECT_EQ(TreeOf(text), "DOCTYPE d\nELEMENT d\n") << decl;
  }
}

// A reader that called itself for each parenthesis would risk running out of stack here, so
// nesting must be tracked by other means.
TEST(ReadTree, DeeplyNestedContentModel) {
  const std::size_t depth = 200000;
  // All parentheses open before the single name and close behind it, so 200000 are open at once.
  std::string text = "<!DOCTYPE d [<!ELEMENT a " + std::string(depth, '(') + "b" +
                     std::string(depth, ')') + ">]><d/>";
  EXPECT_EQ(TreeOf(text), "DOCTYPE d\nELEMENT d\n");
}

}  // namespace
}  // namespace xmlkit

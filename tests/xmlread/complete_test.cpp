// The complete profile of the reader (TReaderSettings::Complete()): what it
// reads, keeps and refuses, each error with its exact text and position, and
// each part of the settings on its own.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "read_support.h"

namespace xmlkit {
namespace {

using namespace std::literals;

// Returns a fresh copy each time, so a test may change a setting without touching the others. With
// namespaces off, a name with an undeclared prefix raises no error here.
TReaderSettings Complete() {
  TReaderSettings settings = TReaderSettings::Complete();
  settings.namespaces = false;  // not this reader's part
  return settings;
}

// The document name is fixed to "test.xml", as the expected messages include it. ErrorOf, used at
// the end, serves the default reader instead.
std::string ErrorWith(std::string_view text, const TReaderSettings& settings) {
  try {
    ReadDocumentMemory(text, "test.xml", settings);
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "no error";
}

// A refused text gives its message in place of a tree, so a failing comparison shows why the read
// failed.
std::string TreeWith(std::string_view text, const TReaderSettings& settings) {
  try {
    auto doc = ReadDocumentMemory(text, "test.xml", settings);
    return doc ? Dump(doc.get()) : "no document";
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
}

// Writes the code units as they are and adds no byte order mark; a test that wants one starts its
// text with U+FEFF. Units are not checked either, so a lone surrogate such as 0xD800 can reach the
// reader. U+00E9 gives E9 00 in little-endian order and 00 E9 in big-endian.
std::string UTF16(std::u16string_view text, bool little_endian) {
  std::string bytes;
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += little_endian ? low : high;
    bytes += little_endian ? high : low;
  }
  return bytes;
}

// Line and pos count from 1, and pos counts bytes of the input as given, not characters. The input
// is a std::string because some cases hold zero bytes; text is a view and must refer to a literal.
struct ErrorCase {
  std::string input;
  int line;
  int pos;
  std::string_view text;
};

// Uses EXPECT, so one wrong case does not hide the rest, and prints the input with each failure
// because a table row has no line number of its own.
void CheckErrors(const std::vector<ErrorCase>& cases,
                 const TReaderSettings& settings = Complete()) {
  for (const ErrorCase& c : cases)
    EXPECT_EQ(ErrorWith(c.input, settings), At(c.line, c.pos, c.text)) << Quoted(c.input);
}

void CheckAccepted(const std::vector<std::string>& inputs,
                   const TReaderSettings& settings = Complete()) {
  for (const std::string& input : inputs)
    EXPECT_EQ(ErrorWith(input, settings), "no error") << Quoted(input);
}

TEST(CompleteReader, NamesOfXML10FifthEdition) {
  // A literal is split where a hexadecimal escape is followed by a letter from a to f: in "\x9Fe"
  // the compiler would take the e as a further digit. The names range from two-byte characters to
  // U+10000, which takes four bytes in UTF-8, and also appear in declarations, a reference and an
  // instruction target.
  CheckAccepted({
      "<Stra\xC3\x9F"
      "e/>",
      "<\xE0\xB9\x80\xE0\xB8\x88\xE0\xB8\xA1\xE0\xB8\xAA\xE0\xB9\x8C/>",
      "<a\xC2\xB7\xCC\x80-.9/>",               // U+00B7, U+0300 after the first character
      "<\xF0\x90\x80\x80 a\xE2\x80\xBF=''/>",  // U+10000, U+203F
      "<!DOCTYPE \xC3\xA9 [<!ATTLIST \xC3\xA9 a (\xC2\xB7|x) #IMPLIED>"
      "<!ENTITY \xC3\xA9t 'x'>]><\xC3\xA9>&\xC3\xA9t;<?\xC3\xA9t?></\xC3\xA9>",
  });
  // The message shows a single byte of the offending character, and the position is that of its
  // first byte. In the last row "<a></a" takes six bytes, so the byte C3 of U+00D7 is at pos 7,
  // where the finished name leaves only ">" possible.
  CheckErrors({
      // U+00B7 and U+0300 are name characters, but no name starts with them.
      {"<\xC2\xB7/>", 1, 1, "Expected element"},
      {"<a \xCC\x80=''/>", 1, 4, "Expected letter, \"_\" or \":\" for name, found \"\xCC\""},
      // U+00D7 is not a name character at all: the name ends before it.
      {"<a\xC3\x97/>", 1, 3, "Expected letter, \"_\" or \":\" for name, found \"\xC3\""},
      {"<a></a\xC3\x97>", 1, 7, "Expected \">\", found \"\xC3\""},
  });
}

TEST(CompleteReader, EncodingsAreDecoded) {
  struct Case {
    std::string input;
    std::string tree;
    std::string_view encoding;
    bool bom;
  };
  // The tree is always in UTF-8, whatever came in. A declared encoding is kept with the spelling
  // of the declaration ("latin1", "utf8"); without one, a UTF-16 mark gives "UTF-16" for either
  // byte order and a UTF-8 mark leaves it empty. UTF-16 is also recognised without a mark, from
  // the bytes of "<?xml". The byte 85 is U+0085 in ISO-8859-1, while windows-1252 has its own
  // characters in the range 80 to 9F: 80 is the euro sign, E2 82 AC in UTF-8.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF<a>\xC3\xA9</a>", "ELEMENT a\n  TEXT \"\\xC3\\xA9\"\n", "", true},
      {UTF16(u"\uFEFF<a>\u00E9\U0001F600</a>", true),
       "ELEMENT a\n  TEXT \"\\xC3\\xA9\\xF0\\x9F\\x98\\x80\"\n", "UTF-16", true},
      {UTF16(u"\uFEFF<a>\u00E9</a>", false), "ELEMENT a\n  TEXT \"\\xC3\\xA9\"\n", "UTF-16", true},
      {UTF16(u"<?xml version='1.0' encoding='utf-16le'?><a/>", true), "ELEMENT a\n", "utf-16le",
       false},
      {UTF16(u"<?xml version='1.0' encoding='UTF-16'?><a/>", false), "ELEMENT a\n", "UTF-16",
       false},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a b='\xE9'>\xFF</a>",
       "ELEMENT a\n  ATTR b\n    TEXT \"\\xC3\\xA9\"\n  TEXT \"\\xC3\\xBF\"\n", "ISO-8859-1",
       false},
      {"<?xml version='1.0' encoding='latin1'?><a>\x85</a>", "ELEMENT a\n  TEXT \"\\xC2\\x85\"\n",
       "latin1", false},
      {"<?xml version='1.0' encoding='Windows-1252'?><a>\x80\x9F</a>",
       "ELEMENT a\n  TEXT \"\\xE2\\x82\\xAC\\xC5\\xB8\"\n", "Windows-1252", false},
      {"<?xml version='1.0' encoding='us-ascii'?><a>x</a>", "ELEMENT a\n  TEXT \"x\"\n", "us-ascii",
       false},
      {"<?xml version='1.0' encoding='utf8'?><a>\xC3\xA9</a>", "ELEMENT a\n  TEXT \"\\xC3\\xA9\"\n",
       "utf8", false},
  };
  for (const Case& c : cases) {
    // The comparisons below would not show which input failed, so the trace adds it to their
    // messages.
    SCOPED_TRACE(Quoted(c.input));
    std::unique_ptr<TXMLDocument> doc;
    // Asserts rather than expects, because the lines after it use doc; a read that throws ends the
    // test at this case.
    ASSERT_NO_THROW(doc = ReadDocumentMemory(c.input, "test.xml", Complete()));
    EXPECT_EQ(Dump(doc.get()), c.tree);
    EXPECT_EQ(doc->Encoding(), c.encoding);
    EXPECT_EQ(doc->ByteOrderMark(), c.bom);
  }
}

TEST(CompleteReader, BytesNotOfTheEncodingAreErrors) {
  // The first rows are an overlong form of U+0000, another overlong form, the surrogate U+D800, a
  // value above U+10FFFF, and a lead byte with no continuation. Positions count raw bytes: in
  // UTF-16 the mark takes two and "<a>" six, so the next unit is at pos 9. A wrong encoding is
  // reported where its name starts: after 30 characters, that is pos 31, or 34 behind a three-byte
  // mark. In UTF-16 it is 2 + 60 bytes, so pos 63. The UCS-4 row gives its length because the
  // literal holds zero bytes.
  CheckErrors({
      {"<a>\xC0\x80</a>", 1, 4, "Invalid UTF-8 sequence starting with byte 0xC0"},
      {"<a>\xE0\x80\x80</a>", 1, 4, "Invalid UTF-8 sequence starting with byte 0xE0"},
      {"<a>\xED\xA0\x80</a>", 1, 4, "Invalid UTF-8 sequence starting with byte 0xED"},
      {"<a>\xF4\x90\x80\x80</a>", 1, 4, "Invalid UTF-8 sequence starting with byte 0xF4"},
      {"<a>x\xC3</a>", 1, 5, "Invalid UTF-8 sequence starting with byte 0xC3"},
      // At the place the default reader refuses, its message.
      {"<a>x</a>\n\xC3", 2, 1, "Text after end of document element found"},
      {"<a b='\xFF'/>", 1, 7, "Invalid UTF-8 sequence starting with byte 0xFF"},
      {"<?xml version='1.0' encoding='windows-1252'?><a>\x81</a>", 1, 49,
       "Byte 0x81 is not defined in windows-1252"},
      {"<?xml version='1.0' encoding='US-ASCII'?>\n<a>\xE9</a>", 2, 4,
       "Byte 0xE9 is not defined in US-ASCII"},
      {UTF16(u"\uFEFF<a>\xD800</a>", true), 1, 9, "Unpaired UTF-16 surrogate 0xD800"},
      {UTF16(u"\uFEFF<a/>", true) + "x", 1, 11, "Text after end of document element found"},
      {UTF16(u"\uFEFF<a>", true) + "x", 1, 9, "Incomplete UTF-16 code unit at the end of the text"},
      // A declaration that contradicts the bytes, or names an encoding not read.
      {"<?xml version='1.0' encoding='UTF-16'?><a/>", 1, 31,
       "Declared encoding \"UTF-16\" does not match the document's bytes (UTF-8)"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a/>", 1, 34,
       "Declared encoding \"ISO-8859-1\" does not match the byte order mark (UTF-8)"},
      {UTF16(u"\uFEFF<?xml version='1.0' encoding='UTF-8'?><a/>", false), 1, 63,
       "Declared encoding \"UTF-8\" does not match the byte order mark (UTF-16BE)"},
      {UTF16(u"\uFEFF<?xml version='1.0' encoding='UTF-16BE'?><a/>", true), 1, 63,
       "Declared encoding \"UTF-16BE\" does not match the byte order mark (UTF-16LE)"},
      {"<?xml version='1.0' encoding='Shift_JIS'?><a/>", 1, 31,
       "Unsupported encoding \"Shift_JIS\""},
      {std::string("\0\0\0<\0\0\0a", 8), 1, 1, "Unsupported encoding \"UCS-4\""},
  });
}

TEST(CompleteReader, EveryCharacterIsAnXMLChar) {
  // The suffix s makes a std::string before the zero byte is appended; adding '\0' to a plain
  // literal would only move a pointer by nothing. A forbidden character is refused in text,
  // attribute values, comments and after the document element alike. Written directly it is named
  // by its code point, while written as a reference it is an invalid reference placed at the "&",
  // as are references without digits.
  CheckErrors({
      {"<a>\x01</a>", 1, 4, "Invalid character U+0001"},
      {"<a b='\x1F'/>", 1, 7, "Invalid character U+001F"},
      {"<a>\x1A</a>", 1, 4, "Invalid character U+001A"},  // control-Z, whitespace by default
      {"<a/>\x1A", 1, 5, "Invalid character U+001A"},
      {"<a>\xEF\xBF\xBE</a>", 1, 4, "Invalid character U+FFFE"},
      {"<!--\xEF\xBF\xBF--><a/>", 1, 5, "Invalid character U+FFFF"},
      {"<a>x"s + '\0' + "</a>", 1, 5, "Invalid character U+0000"},
      {"<a/>"s + '\0', 1, 5, "Invalid character U+0000"},
      // Through character references: the default reader's message.
      {"<a>&#1;</a>", 1, 4, "Invalid character reference"},
      {"<a b='&#xFFFE;'/>", 1, 7, "Invalid character reference"},
      {"<a>&#;</a>", 1, 4, "Invalid character reference"},
      {"<a>&#x;</a>", 1, 4, "Invalid character reference"},
      // An error the default reader reports first, at the same place, keeps
      // its message; a bad byte before it comes first.
      {"\x06<a/>", 1, 1, "Expected element"},
      {"<a>\x02</b>", 1, 4, "Invalid character U+0002"},
  });
  // The edges of what is allowed: U+0080 is a legal character although it is a control, U+FFFD is
  // the last before the forbidden U+FFFE, and F4 8F BF BF is U+10FFFF, the highest of all.
  CheckAccepted({"<a>\t\n\r \xC2\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF&#x10FFFF;&#9;</a>"});
}

TEST(CompleteReader, WellFormednessConstraints) {
  // An error in an entity names the entity holding it but is placed at the reference in the
  // document. In the row with '&e;', the 13 bytes of "<!DOCTYPE a [", 17 of the declaration, 2 of
  // "]>" and 3 of "<a>" put that reference at pos 36. An entity's text must balance by itself, so
  // '<b>' fails at the entity's end, shown as found "". The reference &#60; is expanded when the
  // entity is declared, so its text holds a real "<", which no attribute value may include, even
  // through a second entity.
  CheckErrors({
      {"<a x='1' y='2' x='3'/>", 1, 16, "Duplicate attribute \"x\""},
      {"<a x='<'/>", 1, 7, "\"<\" not allowed in attribute value"},
      {"<a x='a\tb\n  c<&amp;'/>", 2, 4, "\"<\" not allowed in attribute value"},
      {"<a>x]]>y</a>", 1, 5, "\"]]>\" not allowed in character data"},
      {"<a>]]></a>", 1, 4, "\"]]>\" not allowed in character data"},
      {"<a>&nbsp;</a>", 1, 4, "Undeclared entity \"nbsp\""},
      {"<a b='&AMP;'/>", 1, 7, "Undeclared entity \"AMP\""},
      {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>", 1, 69,
       "Undeclared entity \"e\""},
      {"<!DOCTYPE a [<!NOTATION n SYSTEM 'n'><!ENTITY u SYSTEM 'u' NDATA n>]><a>&u;</a>", 1, 73,
       "Reference to unparsed entity \"u\""},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM 'x.xml'>]><a b='&x;'/>", 1, 48,
       "Reference to external entity \"x\" in an attribute value"},
      {"<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>", 1, 36,
       "In entity \"e\": Recursive reference to entity \"e\""},
      {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '<b>&e;</b>'>]><a>&e;</a>", 1, 60,
       "In entity \"f\": Recursive reference to entity \"e\""},
      {"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</a>", 1, 36,
       "In entity \"e\": Expected \"</\", found \"\""},
      {"<!DOCTYPE a [<!ENTITY e '</a>'>]><a>&e;</a>", 1, 37,
       "In entity \"e\": Unmatching element end tag"},
      {"<!DOCTYPE a [<!ENTITY e '&#60;'>]><a b='&e;'/>", 1, 41,
       "In entity \"e\": \"<\" not allowed in attribute value"},
      {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f '&#60;'>]><a b='&e;'/>", 1, 58,
       "In entity \"f\": \"<\" not allowed in attribute value"},
      {"<!DOCTYPE a [<!ENTITY e '&undeclared;'>]><a>&e;</a>", 1, 45,
       "In entity \"e\": Undeclared entity \"undeclared\""},
      {"<!DOCTYPE a [<!ENTITY e '&#38;#xFFFE;'>]><a>&e;</a>", 1, 45,
       "In entity \"e\": Invalid character reference"},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA '&e;'><!ENTITY e 'x'>]><a/>", 1, 35,
       "Undeclared entity \"e\""},
      {"<!DOCTYPE a [<!ENTITY % p 'x'><!ENTITY e '%p;'>]><a/>", 1, 43,
       "Parameter-entity reference not allowed within a markup declaration"},
      {"<?xml version='1.0' standalone='yes'?><!DOCTYPE a [%p;]><a/>", 1, 52,
       "Undeclared parameter entity \"p\""},
      {"<!DOCTYPE a [<!ENTITY % p '&#37;p;'>%p;]><a/>", 1, 37,
       "In parameter entity \"p\": Recursive reference to parameter entity \"p\""},
      {"<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a ANY'>%p;]><a/>", 1, 45,
       "In parameter entity \"p\": Expected \">\", found \"\""},
      {"<!DOCTYPE a [<!ENTITY % p 'x'>%p;]><a/>", 1, 31,
       "In parameter entity \"p\": Expected markup declaration"},
      // A reference in a declaration a parameter entity holds shows at the
      // reference to that entity.
      {"<!DOCTYPE a [<!ENTITY u SYSTEM 'u.xml'><!ENTITY % p \"<!ATTLIST a b CDATA '&u;'>\">%p;]>"
       "<a/>",
       1, 82,
       "In parameter entity \"p\": Reference to external entity \"u\" in an attribute value"},
      {"<!DOCTYPE a [<!ENTITY e '&#60;'><!ENTITY % p \"<!ATTLIST a b CDATA '&e;'>\">%p;]><a/>", 1,
       75, "In entity \"e\": \"<\" not allowed in attribute value"},
      // The XML declaration, the document type and the markup declarations as
      // XML writes them; the default reader lets these through.
      {"<?xml version='2.0'?><a/>", 1, 16, "Invalid XML version \"2.0\""},
      {"<?xml version='1'?><a/>", 1, 16, "Invalid XML version \"1\""},
      {"<?xml version'1.0'?><a/>", 1, 14, "Expected \"=\""},
      {"<?xml version='1.0'encoding='UTF-8'?><a/>", 1, 20, "Expected whitespace"},
      {"<?xml version='1.0' encoding='UTF-8'standalone='no'?><a/>", 1, 37, "Expected whitespace"},
      {"<?xml version='1.0' encoding= ?><a/>", 1, 31, "Expected quotation marks"},
      {"<?xml version='1.0' standalone= ?><a/>", 1, 33, "Expected quotation marks"},
      {"<a x='1'y='2'/>", 1, 9, "Expected whitespace"},
      {"<!DOCTYPEa><a/>", 1, 10, "Expected whitespace"},
      {"<!DOCTYPE a SYSTEM ><a/>", 1, 20, "Expected quotation marks"},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA #IMPLIEDc CDATA #IMPLIED>]><a/>", 1, 42,
       "Expected whitespace"},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA #FIXED'x'>]><a/>", 1, 40, "Expected whitespace"},
      {"<!DOCTYPE a [<!ATTLIST a b (x|) #IMPLIED>]><a/>", 1, 31, "Expected name token"},
      // Refused by both profiles at the same place: the default's message.
      {"<a></b>", 1, 7, "Unmatching element end tag"},
      {"<?xml version '1.0'?><a/>", 1, 14, "Expected single or double quotation mark"},
      {"<!DOCTYPE>", 1, 10, "Expected letter, \"_\" or \":\" for name, found \">\""},
      {"<!DOCTYPE a [<!ATTLIST a b (x|&) #IMPLIED>]><a/>", 1, 31, R"(Expected "|", found "&")"},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM [>]><a/>", 1, 32, R"(Expected ">", found "[")"},
      {"<!DOCTYPE a [<!ATTLIST a b CDATA 'x'1>]><a/>", 1, 37,
       "Expected letter, \"_\" or \":\" for name, found \"1\""},
  });
  // Compare f with the refused '&#60;' above: in 'y&#38;#60;' only &#38; is expanded at the
  // declaration, leaving the text "y&#60;", and the "<" that a reference then yields is data and
  // never markup. The undeclared e is let through because an external subset or parameter entity
  // might declare it; with standalone='yes' the same reference is an error. An entity that is
  // never referred to is not checked.
  CheckAccepted({
      // Declared entities, and undeclared ones where declarations may be unread.
      "<!DOCTYPE a [<!ENTITY e 'x<b>&amp;</b>'><!ENTITY f 'y&#38;#60;'>]><a b='&f;x'>&f;&e;</a>",
      "<!DOCTYPE a SYSTEM 'a.dtd'><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM 'p.ent'>%p;]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p '<!ENTITY e \"x\">'>%p;]><a>&e;</a>",
      // An entity whose text is not well-formed, never referred to.
      "<!DOCTYPE a [<!ENTITY e '<b>'>]><a/>",
      // A reference to an external entity in content; the 1.x versions.
      "<!DOCTYPE a [<!ENTITY x SYSTEM 'x.xml'>]><a>&x;</a>",
      "<?xml version='1.1'?><a/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><a/>",
      "<?xml-stylesheet href='a.xsl'?><a/>",
      "<!DOCTYPE a [<!ATTLIST a b ENTITIES #IMPLIED c NMTOKENS #FIXED 'x'>]><a/>",
  });
}

TEST(CompleteReader, ManyEntitiesCostLinearTime) {
  // Ten references to the level below on each of 40 levels: expanding the
  // text would never end; each replacement text is checked once.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 'ha'>";
  // Each l entity holds ten references to the one below, so l1 stands for ten copies of "ha", l2
  // for a hundred, and l40 for 10 to the power 40.
  for (int i = 1; i <= 40; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]><a b='&l40;'>&l40;&l40;</a>";
  // Checked without expanding, and refused at once where references expand.
  TReaderSettings checking = Complete();
  // Without children below the references the tree holds no expanded text, but the well-formedness
  // of each entity is still checked.
  checking.entity_reference_children = false;
  EXPECT_EQ(ErrorWith(laughs, checking), "no error");
  EXPECT_EQ(ErrorWith(laughs, Complete()),
            "In test.xml (line 1 pos " + std::to_string(laughs.find("&l40;'>") + 1) +
                "): Entity \"l40\" expands to more than 100 times the text read so far "
                "(max_entity_amplification)");
  // The same through parameter entities, included once each.
  std::string parameters = "<!DOCTYPE a [<!ENTITY % p0 '<!ENTITY x \"y\">'>";
  // A parameter-entity reference may not stand inside a declaration of the internal subset, so the
  // percent sign is written &#37;. It is expanded as the entity is declared, and the text of p1
  // becomes ten times "%p0;".
  for (int i = 1; i <= 40; ++i) {
    parameters += "<!ENTITY % p" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) parameters += "&#37;p" + std::to_string(i - 1) + ";";
    parameters += "'>";
  }
  // The declaration of x is at the very bottom, in p0, so the reference in the content is accepted
  // only if the inclusion went through all 40 levels.
  parameters += "%p40;]><a>&x;</a>";
  CheckAccepted({parameters});
  // A long chain, and a long cycle: no native recursion along it.
  constexpr int kChain = 100000;
  // Both texts share these 100000 declarations, from e0 referring to e1 up to e99999 referring to
  // e100000. What e100000 holds makes the difference: "end" finishes the chain, while "&e0;"
  // closes the cycle. A reader calling itself once per level could run out of stack here.
  std::string chain = "<!DOCTYPE a [";
  for (int i = 0; i < kChain; ++i)
    chain += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i + 1) + ";'>";
  // Made before chain gets its own ending in the next statement; the other order would put both
  // endings into the cycle.
  std::string cycle = chain + "<!ENTITY e" + std::to_string(kChain) + " '&e0;'>]><a>&e0;</a>";
  chain += "<!ENTITY e" + std::to_string(kChain) + " 'end'>]><a>&e0;</a>";
  CheckAccepted({chain});
  // Only the part about the recursion is compared, so the entity and the position that the message
  // also names are left open.
  EXPECT_NE(ErrorWith(cycle, Complete()).find("Recursive reference to entity \"e0\""),
            std::string::npos);
}

TEST(CompleteReader, KeepsWhatTheDocumentHolds) {
  // Lines end in CR LF, except for a lone CR after &#66;, so every kind of node shows whether line
  // ends become a single LF. The attribute t is declared NMTOKENS and u is not declared, which
  // makes it CDATA, so the two follow different rules for white space.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<?xml-stylesheet href=\"a.xsl\"?>\r\n"
      "<!DOCTYPE doc PUBLIC \"-//A//B\" \"doc.dtd\" [\r\n"
      "  <!-- in the subset --><?pi in the subset?>\r\n"
      "  <!ATTLIST doc t NMTOKENS #IMPLIED>\r\n"
      "]>\r\n"
      "<doc t='  a\tb  c ' u='\ta\r\nb&#9;c&#13;&#10;'>\r\n"
      "  Tom &amp; <b>Jerry</b> &#65; &#66;\r <?target  data\r\n here ?>\r\n"
      "  <![CDATA[x\r\ny]]><!--c\r\n-->\r\n"
      "</doc>\r\n<?after?>";
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "test.xml", Complete());
  EXPECT_EQ(doc->XMLVersion(), "1.0");
  EXPECT_EQ(doc->Encoding(), "UTF-8");
  EXPECT_EQ(doc->Standalone(), "yes");
  EXPECT_FALSE(doc->ByteOrderMark());
  ASSERT_NE(doc->DocType(), nullptr);
  EXPECT_EQ(doc->DocType()->PublicID(), "-//A//B");
  EXPECT_EQ(doc->DocType()->SystemID(), "doc.dtd");
  // The text between the brackets is kept as written, comments and instructions included, except
  // that each CR LF has become LF.
  EXPECT_EQ(
      doc->DocType()->InternalSubset(),
      "\n  <!-- in the subset --><?pi in the subset?>\n  <!ATTLIST doc t NMTOKENS #IMPLIED>\n");
  // Nothing declared: both maps empty (and no "xhtml" entity).
  ASSERT_NE(doc->DocType()->Entities(), nullptr);
  EXPECT_EQ(doc->DocType()->Entities()->Length(), 0);
  EXPECT_EQ(doc->DocType()->Notations()->Length(), 0);
  std::string children;
  for (const TDOMNode* n = doc->FirstChild(); n; n = n->NextSibling())
    children += std::to_string(n->NodeType()) + " " + n->NodeName().str() + "\n";
  // The numbers are the DOM's node types: 7 an instruction, 10 the document type, 1 an element.
  // The XML declaration is no node but is read through the document's own methods, and the line
  // ends between the nodes leave no text behind.
  EXPECT_EQ(children, "7 xml-stylesheet\n10 doc\n1 doc\n7 after\n");
  const TDOMElement* root = doc->DocumentElement();
  // Attribute values: tab, LF and CR a space each, references kept; of
  // another type than CDATA also trimmed and collapsed.
  EXPECT_EQ(root->GetAttribute("t"), "a b c");
  // The CR LF becomes one LF first and then one space, not two. The tab, CR and LF written as
  // character references are kept as they are, so they survive where the literal ones do not.
  EXPECT_EQ(root->GetAttribute("u"), " a b\tc\r\n");
  std::string content;
  for (const TDOMNode* n = root->FirstChild(); n; n = n->NextSibling())
    content += std::to_string(n->NodeType()) + " " + Quoted(n->NodeName()) + " " +
               Quoted(n->NodeValue().view()) + "\n";
  // References to amp and to characters join the text around them, so "Tom &amp; " is one node and
  // no reference is left. Text of white space alone is kept, as before the CDATA section, which
  // stays a node apart from its neighbours. The data of the instruction starts after the white
  // space behind its target but keeps the space at its end. The lone CR shows as 0A like the
  // others.
  EXPECT_EQ(content,
            "3 \"#text\" \"\\x0A  Tom & \"\n"
            "1 \"b\" \"\"\n"
            "3 \"#text\" \" A B\\x0A \"\n"
            "7 \"target\" \"data\\x0A here \"\n"
            "3 \"#text\" \"\\x0A  \"\n"
            "4 \"#cdata-section\" \"x\\x0Ay\"\n"
            "8 \"#comment\" \"c\\x0A\"\n"
            "3 \"#text\" \"\\x0A\"\n");
}

TEST(CompleteReader, FirstDeclarationOfAnAttributeCounts) {
  // Later declarations of an attribute, in the same ATTLIST, in another or
  // in a parameter entity's text, change nothing: a is NMTOKENS (its value
  // collapsed), b and c CDATA (kept as they are); each element type has its own.
  const std::string text =
      "<!DOCTYPE e [<!ATTLIST e a NMTOKENS #IMPLIED b CDATA #IMPLIED a CDATA #IMPLIED>"
      "<!ATTLIST e b NMTOKENS #IMPLIED c CDATA 'd'>"
      "<!ENTITY % p '<!ATTLIST e a CDATA #IMPLIED c ID #IMPLIED><!ATTLIST f b ID #IMPLIED>'>%p;"
      "<!ATTLIST e c NMTOKEN #IMPLIED>]>"
      "<e a=' x  y ' b=' x  y ' c=' x  y '><f a=' x  y ' b=' x  y '/></e>";
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "test.xml", Complete());
  const TDOMElement* e = doc->DocumentElement();
  // The first declaration, NMTOKENS, trims the value and leaves one space between the tokens. Had
  // the later CDATA won, it would still be " x  y ".
  EXPECT_EQ(e->GetAttribute("a"), "x y");
  EXPECT_EQ(e->GetAttribute("b"), " x  y ");
  EXPECT_EQ(e->GetAttribute("c"), " x  y ");
  // For f only b is declared, as an ID and within the text of %p;, so it is collapsed. Its a has
  // no declaration and is treated as CDATA, although a of e is NMTOKENS.
  const TDOMElement* f = e->FirstChildElement();
  EXPECT_EQ(f->GetAttribute("a"), " x  y ");
  EXPECT_EQ(f->GetAttribute("b"), "x y");
}

TEST(CompleteReader, EachPartAlone) {
  // Each block starts from default settings and turns on one member, so whatever else the result
  // shows is the default reader's behaviour. Here the spaces around b are dropped because
  // keep_whitespace is off.
  TReaderSettings names;
  names.unicode_names = true;
  EXPECT_EQ(TreeWith("<Stra\xC3\x9F"
                     "e> <b/> </Stra\xC3\x9F"
                     "e>",
                     names),
            "ELEMENT Stra\xC3\x9F"
            "e\n  ELEMENT b\n");
  TReaderSettings instructions;
  instructions.keep_processing_instructions = true;
  // The instruction, shown as NODE 7, splits the text in two, x before it and y after it.
  EXPECT_EQ(TreeWith("<a>x<?p d?>y</a>", instructions),
            "ELEMENT a\n  TEXT \"x\"\n  NODE 7\n  TEXT \"y\"\n");
  TReaderSettings whitespace;
  whitespace.keep_whitespace = true;
  // Keeping white space does not mean keeping its bytes: the tab in the attribute value still
  // becomes a space, and the CR LF in the content a single LF.
  EXPECT_EQ(
      TreeWith("<a> <b x='\t'/>\r\n</a>", whitespace),
      "ELEMENT a\n  TEXT \" \"\n  ELEMENT b\n    ATTR x\n      TEXT \" \"\n  TEXT \"\\x0A\"\n");
  TReaderSettings check;
  check.check_wellformedness = true;
  // The two checks are independent, and each is tried on the other's error too: the duplicate
  // attribute passes with check_characters alone, and the character U+0001 passes with
  // check_wellformedness alone.
  EXPECT_EQ(ErrorWith("<a x='' x=''/>", check), At(1, 9, "Duplicate attribute \"x\""));
  EXPECT_EQ(ErrorWith("<a>\x01</a>", check), "no error");
  TReaderSettings characters;
  characters.check_characters = true;
  EXPECT_EQ(ErrorWith("<a>\x01</a>", characters), At(1, 4, "Invalid character U+0001"));
  EXPECT_EQ(ErrorWith("<a x='' x=''/>", characters), "no error");
  TReaderSettings decode;
  decode.decode_encodings = true;
  // Decoding changes only the bytes. The space before the x is dropped from the text, as the
  // default reader does.
  EXPECT_EQ(TreeWith(UTF16(u"\uFEFF<a> x</a>", true), decode), "ELEMENT a\n  TEXT \"x\"\n");
  TReaderSettings doctype;
  doctype.keep_doctype = true;
  auto doc = ReadDocumentMemory("<!DOCTYPE html SYSTEM 's'[<!--c-->]><html/>", "t", doctype);
  EXPECT_EQ(doc->DocType()->SystemID(), "s");
  EXPECT_EQ(doc->DocType()->InternalSubset(), "<!--c-->");
  // Null here, whereas the complete profile gives an empty map for a document that declares
  // nothing; a caller has to tell the two apart before asking for a length.
  EXPECT_EQ(doc->DocType()->Entities(), nullptr);
  TReaderSettings declaration;
  declaration.keep_declaration = true;
  // The assignment destroys the document read before, so nothing taken from that one may be used
  // after this line.
  doc = ReadDocumentMemory("<?xml version='1.0' standalone='no'?><a/>", "t", declaration);
  EXPECT_EQ(doc->Standalone(), "no");
}

TEST(CompleteReader, LineEndsInPositions) {
  // CR LF and a lone CR end a line; a column counts the input's bytes.
  CheckErrors({
      {"<a>\r<<</a>", 2, 1, R"(Expected "</", found "<<")"},
      {"<a>\r\n\r\n<<</a>", 3, 1, R"(Expected "</", found "<<")"},
      {"<a>\r\n\t\xC3\xA9<<</a>", 2, 4, R"(Expected "</", found "<<")"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>\r\n<a>\xE9\xE9<<</a>", 2, 6,
       R"(Expected "</", found "<<")"},
      {UTF16(u"\uFEFF<a>\r\n\u00E9<<</a>", true), 2, 3, R"(Expected "</", found "<<")"},
  });
  // The default reader counts line feeds only.
  EXPECT_EQ(ErrorOf("<a>\r<<</a>"), At(1, 5, R"(Expected "</", found "<<")"));
}

}  // namespace
}  // namespace xmlkit

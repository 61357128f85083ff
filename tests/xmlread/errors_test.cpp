// Every error of the reader: its text and the line and column of the cursor.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "read_support.h"

namespace xmlkit {
namespace {

using namespace std::literals;

// The fields are views so that inputs and messages can contain NUL bytes; those cases use the sv
// suffix, as a plain literal would be cut at the first NUL. The views point at string literals,
// which outlive the table.
struct ErrorCase {
  std::string_view input;
  int line;
  // Counted from 1 in bytes, so the end of a 3-byte line is position 4.
  int pos;
  // The message without its "In ... (line ... pos ...)" part, which the other two fields supply.
  std::string_view text;
};

void CheckAll(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    // EXPECT and not ASSERT, so one failing case does not hide those after it. The input is
    // printed because all cases share this line.
    EXPECT_EQ(ErrorOf(c.input), At(c.line, c.pos, c.text)) << "input: " << Quoted(c.input);
  }
}

TEST(ReadErrors, PositionsCountLineFeedsOnly) {
  // Where a fixed string is expected, the "found" part shows as many characters as that string
  // has, here two, or fewer if the input ends first. With these default settings a UTF-8 byte
  // order mark is not skipped and fails at position 1.
  CheckAll({
      {"x", 1, 1, "Expected element"},
      {" ", 1, 2, "Expected element"},
      {"\xEF\xBB\xBF<a/>", 1, 1, "Expected element"},
      {"<a>ab\n<<</a>", 2, 1, R"(Expected "</", found "<<")"},
      {"<a>ab\r\n<<</a>", 2, 1, R"(Expected "</", found "<<")"},
      {"<a>ab\r<<</a>", 1, 7, R"(Expected "</", found "<<")"},
      {"<a>\n\ta<<</a>", 2, 3, R"(Expected "</", found "<<")"},
      {"<a/>\n\n  <b/>", 3, 3, "Text after end of document element found"},
  });
}

TEST(ReadErrors, EmptySourceNameLeavesTwoBlanks) {
  try {
    ReadDocumentMemory("x", "");
    FAIL() << "no error";
  } catch (const EXMLReadError& e) {
    // The name is put between "In " and " (line" with nothing done for an empty one, hence the two
    // blanks.
    EXPECT_EQ(e.Message(), "In  (line 1 pos 1): Expected element");
    EXPECT_EQ(e.Text(), "Expected element");
    EXPECT_EQ(e.Line(), 1);
    EXPECT_EQ(e.Column(), 1);
  }
}

TEST(ReadErrors, PartsOfTheError) {
  try {
    // The end tag's name is read completely before it is compared, so the cursor is after the c:
    // two blanks, 3 bytes of start tag, 2 bytes of end tag opening and 1 letter put it at column
    // 9.
    ReadDocumentMemory("<a>\n  <b></c>", "in.xml");
    FAIL() << "no error";
  } catch (const EXMLReadError& e) {
    EXPECT_EQ(e.Message(), "In in.xml (line 2 pos 9): Unmatching element end tag");
    EXPECT_EQ(e.Text(), "Unmatching element end tag");
    EXPECT_EQ(e.SourceName(), "in.xml");
    EXPECT_EQ(e.Line(), 2);
    EXPECT_EQ(e.Column(), 9);
    // The offset counts from 0 over the whole input, unlike line and column: 4 bytes for the first
    // line with its line feed, then 8 on the second.
    EXPECT_EQ(e.Offset(), 12u);
    EXPECT_STREQ(e.ClassName(), "EXMLReadError");
  }
}

// The declaration counts only at the very first byte. After a blank, or after another declaration,
// it is read as a processing instruction whose name is forbidden, and the cursor is at that name:
// position 4 after one blank, 24 after a 21-byte declaration. At the first byte the five
// characters are enough, so an xml-stylesheet instruction there is taken for a declaration and
// fails at position 6.
TEST(ReadErrors, XMLDeclaration) {
  // The parts have a fixed order: once standalone has been read, only the end is accepted, so a
  // later encoding fails at 38. The quote that opens a value must also close it, and the message
  // names that quote. For standalone the closing quote is part of the match, so a wrong one gives
  // the "yes or no" message at the start of the word. A version without "=" is reported as a
  // missing quote, an encoding without it as a missing "=".
  CheckAll({
      {" <?xml version='1.0'?><a/>", 1, 4, R"("<?xml" processing instruction not allowed here)"},
      {"<?xml-stylesheet href='a'?><a/>", 1, 6, R"(Expected "version", found "-styles")"},
      {"<?xml", 1, 6, R"(Expected "version", found "")"},
      {"<?xml version '1.0'?><a/>", 1, 14, "Expected single or double quotation mark"},
      {"<?xml version=1.0?><a/>", 1, 15, "Expected single or double quotation mark"},
      {"<?xml version='1 0'?><a/>", 1, 17, R"(Expected "'", found " ")"},
      {"<?xml version=\"1.0'?><a/>", 1, 19, R"(Expected """, found "'")"},
      {"<?xml version='1.0'", 1, 20, R"(Expected "?>", found "")"},
      {"<?xml version='1.0' encoding='8bit'?><a/>", 1, 31, "Expected character (A-Z, a-z)"},
      {"<?xml version='1.0' encoding=''?><a/>", 1, 31, "Expected character (A-Z, a-z)"},
      {"<?xml version='1.0' encoding=\"UTF-8'?><a/>", 1, 36, R"(Expected """, found "'")"},
      {"<?xml version='1.0' encoding=UTF-8?><a/>", 1, 30, R"(Expected "?>", found "UT")"},
      {"<?xml version='1.0' encoding 'UTF-8'?><a/>", 1, 29, R"(Expected "=")"},
      {"<?xml version='1.0' standalone='maybe'?><a/>", 1, 33, "Expected 'yes' or 'no'"},
      {"<?xml version='1.0' standalone='yes\"?><a/>", 1, 33, "Expected 'yes' or 'no'"},
      {"<?xml version='1.0' standalone=\"maybe\"?><a/>", 1, 33, R"(Expected "yes" or "no")"},
      {"<?xml version='1.0' standalone=yes?><a/>", 1, 32, R"(Expected "?>", found "ye")"},
      {"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>", 1, 38,
       R"(Expected "?>", found "en")"},
      {"<?xml version='1.0'?><?xml version='1.0'?><a/>", 1, 24,
       R"("<?xml" processing instruction not allowed here)"},
  });
}

// An end tag is matched by its exact, case-sensitive name, and a mismatch is reported after the
// name: position 7 for a one-letter name, 8 for two. When something in content starts with "<" but
// is no known construct, the reader tries it as an end tag, so the message asks for "</". Outside
// the document element only comments, processing instructions and whitespace may follow.
TEST(ReadErrors, ElementsAndContent) {
  // At the end of the input the two kinds of message differ: a fixed string reports an empty
  // "found", a name reports a NUL character, so that expected text needs the sv suffix. A NUL
  // inside the content ends the text there. A missing "=" is reported before any blanks, at 5 in
  // both cases. An unclosed value or CDATA section is reported at the end of the input, not where
  // it began.
  CheckAll({
      {"<a></b>", 1, 7, "Unmatching element end tag"},
      {"<a></A>", 1, 7, "Unmatching element end tag"},
      {"<a></ab>", 1, 8, "Unmatching element end tag"},
      {"<ab></a>", 1, 8, "Unmatching element end tag"},
      {"<a></ a>", 1, 6, R"(Expected letter, "_" or ":" for name, found " ")"},
      {"<a></a", 1, 7, R"(Expected ">", found "")"},
      {"<a></a x>", 1, 8, R"(Expected ">", found "x")"},
      {"<a>x < y</a>", 1, 6, R"(Expected "</", found "< ")"},
      {"<a>text", 1, 8, R"(Expected "</", found "")"},
      {"<a>text<", 1, 8, R"(Expected "</", found "<")"},
      {"<a><9a/></a>", 1, 4, R"(Expected "</", found "<9")"},
      {"<a><-a/></a>", 1, 4, R"(Expected "</", found "<-")"},
      {"<a><!DOCTYPE a></a>", 1, 4, R"(Expected "</", found "<!")"},
      {"<a><b></a>", 1, 10, "Unmatching element end tag"},
      {"<a/><b/>", 1, 5, "Text after end of document element found"},
      {"<a/>x", 1, 5, "Text after end of document element found"},
      {"<a/>&amp;", 1, 5, "Text after end of document element found"},
      {"<a/><![CDATA[x]]>", 1, 5, "Text after end of document element found"},
      {"<!DOCTYPE a><!DOCTYPE a><a/>", 1, 13, "Expected element"},
      {"<?pi?>", 1, 7, "Expected element"},
      {"</a>", 1, 1, "Expected element"},
      {"<a>\0</a>"sv, 1, 4, R"(Expected "</", found "")"},
      {"<a", 1, 3, "Expected letter, \"_\" or \":\" for name, found \"\0\""sv},
      {"<a\xE9/>", 1, 3, "Expected letter, \"_\" or \":\" for name, found \"\xE9\""},
      {"<a \xA0x='1'/>", 1, 4, "Expected letter, \"_\" or \":\" for name, found \"\xA0\""},
      {"<a x>", 1, 5, R"(Expected "=")"},
      {"<a x  y='1'/>", 1, 5, R"(Expected "=")"},
      {"<a x=1/>", 1, 6, "Expected quotation marks"},
      {"<a x=", 1, 6, "Expected quotation marks"},
      {"<a x='1", 1, 8, R"(Expected "'", found "")"},
      {"<a x=\"1'/>", 1, 11, R"(Expected """, found "")"},
      {"<a x='1'/", 1, 9, R"(Expected letter, "_" or ":" for name, found "/")"},
      {"<a><![CDATA[abc", 1, 16, R"(Expected "]]>", found "")"},
      {"<a><![CDATA[abc]]", 1, 18, R"(Expected "]]>", found "")"},
  });
}

// References are parsed alike in content and in attribute values; only the column moves, from 5 to
// 8 for an empty name, because the text before the reference is 3 bytes longer.
TEST(ReadErrors, References) {
  // The cursor is at the first byte that does not fit. Only a small x introduces hexadecimal
  // digits, so a capital X fails where a digit or ";" should be. Decimal 65 followed by a stops at
  // the a, position 8.
  CheckAll({
      {"<a>&;</a>", 1, 5, R"(Expected letter, "_" or ":" for name, found ";")"},
      {"<a>&amp </a>", 1, 8, R"(Expected ";", found " ")"},
      {"<a>&amp", 1, 8, R"(Expected ";", found "")"},
      {"<a>&#X41;</a>", 1, 6, R"(Expected ";", found "X")"},
      {"<a>&#x4g;</a>", 1, 8, R"(Expected ";", found "g")"},
      {"<a>&#65a;</a>", 1, 8, R"(Expected ";", found "a")"},
      {"<a x='&;'/>", 1, 8, R"(Expected letter, "_" or ":" for name, found ";")"},
      {"<a x='&#X41;'/>", 1, 9, R"(Expected ";", found "X")"},
      {"<a x='&", 1, 8, "Expected letter, \"_\" or \":\" for name, found \"\0\""sv},
  });
}

// These references are well formed but name no XML character. Unlike a syntax error, the error is
// at the ampersand and not where parsing stopped.
TEST(ReadErrors, CharacterReferenceToANonCharacter) {
  // The list takes control characters, both ends of the surrogate range, FFFE and FFFF, and the
  // first number past 10FFFF in hexadecimal and in decimal. The last two do not fit in 64 bits, so
  // the running value must not wrap round to a valid character.
  for (std::string_view ref :
       {"&#0;", "&#x0;", "&#8;", "&#x1F;", "&#xB;", "&#xD800;", "&#xDFFF;", "&#xFFFE;", "&#xFFFF;",
        "&#x110000;", "&#1114112;", "&#99999999999999999999;", "&#xFFFFFFFFFFFFFFFF41;"}) {
    std::string content = "<a>\nxy" + std::string(ref) + "</a>";
    EXPECT_EQ(ErrorOf(content), At(2, 3, "Invalid character reference")) << ref;
    std::string value = "<a v='" + std::string(ref) + "'/>";
    EXPECT_EQ(ErrorOf(value), At(1, 7, "Invalid character reference")) << ref;
  }
}

// Two hyphens end a comment wherever they occur, so they must be followed by ">"; otherwise the
// error is at the first hyphen. A question mark works the same way in an instruction without data.
// An instruction may not be called xml in any mix of case, and that error is at the start of the
// name.
TEST(ReadErrors, CommentsAndProcessingInstructions) {
  // An unclosed instruction with data also stops one character early: in the "pi abc" case the
  // cursor is at the c, position 11. Without data, there is nothing to stop before and the
  // position is one past the end.
  CheckAll({
      {"<a><!-- a -- b --></a>", 1, 11, R"(Expected "-->", found "-- ")"},
      {"<!--a--x<a/>", 1, 6, R"(Expected "-->", found "--x")"},
      {"<a><!--a--", 1, 9, R"(Expected "-->", found "--")"},
      // The comment stops before the text's last character.
      {"<a><!--abc", 1, 10, R"(Expected "-->", found "c")"},
      {"<a><!--", 1, 8, R"(Expected "-->", found "")"},
      {"<a><?pi? ></a>", 1, 8, R"(Expected "?>", found "? ")"},
      {"<a><?pi abc", 1, 11, R"(Expected "?>", found "c")"},
      {"<a><?pi", 1, 8, R"(Expected "?>", found "")"},
      {"<a><?9?></a>", 1, 6, R"(Expected letter, "_" or ":" for name, found "9")"},
      {"<a><? pi?></a>", 1, 6, R"(Expected letter, "_" or ":" for name, found " ")"},
      {"<a><?xml?></a>", 1, 6, R"("<?xml" processing instruction not allowed here)"},
      {"<a><?XML ?></a>", 1, 6, R"("<?xml" processing instruction not allowed here)"},
      {"<a><?Xml version='1.0'?></a>", 1, 6, R"("<?xml" processing instruction not allowed here)"},
      {"<a><?xml", 1, 6, R"("<?xml" processing instruction not allowed here)"},
      {"<a/><?xMl?>", 1, 7, R"("<?xml" processing instruction not allowed here)"},
  });
}

// A subset item that is not recognized, such as a conditional section or an unknown declaration,
// ends the subset, so the message asks for "]". Whitespace is required after keywords, even where
// a quote or bracket follows. A doctype with a public ID needs a system ID too, whereas a notation
// may have the public ID alone. A public ID has a limited character set, so a tab or "<" in it is
// reported as a missing closing quote.
TEST(ReadErrors, DocumentTypeDeclaration) {
  // In a content model the first separator fixes the kind of its group: after b|c a comma fails at
  // 30, while a nested group chooses for itself. A mixed group with names needs the closing star,
  // and no blank may come before an occurrence mark. NDATA is accepted only on a general entity
  // with an external ID. References inside default and entity values are checked even though
  // nothing uses them yet. Two raw strings use a ~ delimiter because their text contains a bracket
  // followed by a quote.
  CheckAll({
      {"<!DOCTYPE 1><d/>", 1, 11, R"(Expected letter, "_" or ":" for name, found "1")"},
      {"<!DOCTYPE d x><d/>", 1, 13, R"(Expected ">", found "x")"},
      {"<!DOCTYPE d SYSTEM 's' x><d/>", 1, 24, R"(Expected ">", found "x")"},
      {"<!DOCTYPE d SYSTEM's'><d/>", 1, 19, "Expected whitespace"},
      {"<!DOCTYPE d PUBLIC'p' 's'><d/>", 1, 19, "Expected whitespace"},
      {"<!DOCTYPE d PUBLIC 'p'><d/>", 1, 23, "Expected whitespace"},
      {"<!DOCTYPE d PUBLIC p><d/>", 1, 20, "Expected quotation marks"},
      {"<!DOCTYPE d PUBLIC 'p\tq' 's'><d/>", 1, 22, "Expected \"'\", found \"\t\""},
      {"<!DOCTYPE d PUBLIC \"p<q\" \"s\"><d/>", 1, 22, R"(Expected """, found "<")"},
      {"<!DOCTYPE d PUBLIC \"p'q\" 's><d/>", 1, 33, R"(Expected "'", found "")"},
      {"<!DOCTYPE d SYSTEM 's><d/>", 1, 27, R"(Expected "'", found "")"},
      {"<!DOCTYPE d [<![INCLUDE[]]>]><d/>", 1, 14, R"(Expected "]", found "<")"},
      {"<!DOCTYPE d [<!FOO>]><d/>", 1, 14, R"(Expected "]", found "<")"},
      {"<!DOCTYPE d [x]><d/>", 1, 14, R"(Expected "]", found "x")"},
      {"<!DOCTYPE d [", 1, 14, R"(Expected "]", found "")"},
      {"<!DOCTYPE d [%e]><d/>", 1, 16, R"(Expected ";", found "]")"},
      {"<!DOCTYPE d [% e;]><d/>", 1, 15, R"(Expected letter, "_" or ":" for name, found " ")"},
      {"<!DOCTYPE d []<d/>", 1, 15, R"(Expected ">", found "<")"},
      {"<!DOCTYPE d [<?xml version='1.0'?>]><d/>", 1, 16,
       R"("<?xml" processing instruction not allowed here)"},
      {"<!DOCTYPE d [<!-- a -- b -->]><d/>", 1, 21, R"(Expected "-->", found "-- ")"},
      // Element type declarations.
      {"<!DOCTYPE d [<!ELEMENTa EMPTY>]><d/>", 1, 23, "Expected whitespace"},
      {"<!DOCTYPE d [<!ELEMENT a(b)>]><d/>", 1, 25, "Expected whitespace"},
      {"<!DOCTYPE d [<!ELEMENT a b>]><d/>", 1, 26, "Invalid content specification"},
      {"<!DOCTYPE d [<!ELEMENT a empty>]><d/>", 1, 26, "Invalid content specification"},
      {"<!DOCTYPE d [<!ELEMENT a EMPTYX>]><d/>", 1, 31, R"(Expected ">", found "X")"},
      {"<!DOCTYPE d [<!ELEMENT a (b|c,d)>]><d/>", 1, 30, R"(Expected "|", found ",")"},
      {"<!DOCTYPE d [<!ELEMENT a (b,c|d)>]><d/>", 1, 30, R"(Expected ",", found "|")"},
      {"<!DOCTYPE d [<!ELEMENT a (b c)>]><d/>", 1, 29, R"(Expected "|" or ",")"},
      {"<!DOCTYPE d [<!ELEMENT a (b,,c)>]><d/>", 1, 29,
       R"(Expected letter, "_" or ":" for name, found ",")"},
      {"<!DOCTYPE d [<!ELEMENT a ((b|c),(d e))>]><d/>", 1, 36, R"(Expected "|" or ",")"},
      {"<!DOCTYPE d [<!ELEMENT a (#PCDATA|b)>]><d/>", 1, 36, R"~(Expected "|", found ")")~"},
      {"<!DOCTYPE d [<!ELEMENT a (#PCDATA b)*>]><d/>", 1, 35, R"(Expected "|", found "b")"},
      {"<!DOCTYPE d [<!ELEMENT a (b)]><d/>", 1, 29, R"(Expected ">", found "]")"},
      {"<!DOCTYPE d [<!ELEMENT a (b|(c,d) *)>]><d/>", 1, 35, R"(Expected "|", found "*")"},
      {"<!DOCTYPE d [<!ELEMENT a (b", 1, 28, R"(Expected "|" or ",")"},
      // Attribute-list declarations.
      {"<!DOCTYPE d [<!ATTLIST a b cdata #IMPLIED>]><d/>", 1, 28, "Invalid tokenized type"},
      {"<!DOCTYPE d [<!ATTLIST a b CDATAX #IMPLIED>]><d/>", 1, 33, "Expected whitespace"},
      {"<!DOCTYPE d [<!ATTLIST a b CDATA x>]><d/>", 1, 34, "Expected quotation marks"},
      {"<!DOCTYPE d [<!ATTLIST a b CDATA>]><d/>", 1, 33, "Expected whitespace"},
      {"<!DOCTYPE d [<!ATTLIST a b CDATA #FIXED x>]><d/>", 1, 41, "Expected quotation marks"},
      {"<!DOCTYPE d [<!ATTLIST a b CDATA 'x]><d/>", 1, 42, R"(Expected "'", found "")"},
      {"<!DOCTYPE d [<!ATTLIST a b CDATA '&;'>]><d/>", 1, 36,
       R"(Expected letter, "_" or ":" for name, found ";")"},
      {"<!DOCTYPE d [<!ATTLIST a b NOTATION(x)>]><d/>", 1, 36, "Expected whitespace"},
      {"<!DOCTYPE d [<!ATTLIST a b NOTATION x>]><d/>", 1, 37, R"(Expected "(", found "x")"},
      {"<!DOCTYPE d [<!ATTLIST a b NOTATION ()>]><d/>", 1, 38,
       R"~(Expected letter, "_" or ":" for name, found ")")~"},
      {"<!DOCTYPE d [<!ATTLIST a b (x y) #IMPLIED>]><d/>", 1, 31, R"(Expected "|", found "y")"},
      {"<!DOCTYPE d [<!ATTLIST a b ID#IMPLIED>]><d/>", 1, 30, "Expected whitespace"},
      {"<!DOCTYPE d [<!ATTLIST>]><d/>", 1, 23, "Expected whitespace"},
      // Entity declarations.
      {"<!DOCTYPE d [<!ENTITY%e 'x'>]><d/>", 1, 22, "Expected whitespace"},
      {"<!DOCTYPE d [<!ENTITY %e 'x'>]><d/>", 1, 24, "Expected whitespace"},
      {"<!DOCTYPE d [<!ENTITY e'x'>]><d/>", 1, 24, "Expected whitespace"},
      {"<!DOCTYPE d [<!ENTITY % e x>]><d/>", 1, 27, "Expected entity value or external ID"},
      {"<!DOCTYPE d [<!ENTITY e x>]><d/>", 1, 25, "Expected external ID"},
      {"<!DOCTYPE d [<!ENTITY e 'a% b'>]><d/>", 1, 28,
       R"(Expected letter, "_" or ":" for name, found " ")"},
      {"<!DOCTYPE d [<!ENTITY e 'a%b'>]><d/>", 1, 29, R"(Expected ";", found "'")"},
      {"<!DOCTYPE d [<!ENTITY e 'a&b'>]><d/>", 1, 29, R"(Expected ";", found "'")"},
      {"<!DOCTYPE d [<!ENTITY e 'abc>]><d/>", 1, 36, R"(Expected "'", found "")"},
      {"<!DOCTYPE d [<!ENTITY e '&#0;'>]><d/>", 1, 26, "Invalid character reference"},
      {"<!DOCTYPE d [<!ENTITY % e 'x' NDATA n>]><d/>", 1, 31, R"(Expected ">", found "N")"},
      {"<!DOCTYPE d [<!ENTITY % e SYSTEM 's' NDATA n>]><d/>", 1, 38, R"(Expected ">", found "N")"},
      {"<!DOCTYPE d [<!ENTITY e 'x' NDATA n>]><d/>", 1, 29, R"(Expected ">", found "N")"},
      {"<!DOCTYPE d [<!ENTITY e SYSTEM 's' NDATA>]><d/>", 1, 41, "Expected whitespace"},
      {"<!DOCTYPE d [<!ENTITY e SYSTEM 's' NDATA 1>]><d/>", 1, 42,
       R"(Expected letter, "_" or ":" for name, found "1")"},
      {"<!DOCTYPE d [<!ENTITY e PUBLIC 'p'>]><d/>", 1, 35, "Expected whitespace"},
      // Notation declarations.
      {"<!DOCTYPE d [<!NOTATION n x>]><d/>", 1, 27, "Expected external or public ID"},
      {"<!DOCTYPE d [<!NOTATION n SYSTEM>]><d/>", 1, 33, "Expected whitespace"},
      {"<!DOCTYPE d [<!NOTATION n PUBLIC 'p' x>]><d/>", 1, 38, R"(Expected ">", found "x")"},
  });
}

}  // namespace
}  // namespace xmlkit

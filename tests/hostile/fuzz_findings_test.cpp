// The smallest inputs of the counterexamples the fuzzers found, each fixed in
// the reader, the writer or the DOM. A finding not fixed yet goes in as a
// DISABLED_ test, and the fuzz targets let it through until then.
#include <vector>

#include "hostile_support.h"

namespace xmlkit_hostile {
namespace {

std::string Shown(const std::string& text) {
  std::string out;
  xmlkit_fuzz::AppendShown(out, text);
  return out;
}

// Texts the reader accepts and whose tree the writer must write so that it
// reads back the same.
TEST(FuzzFindings, RoundTripsThatHold) {
  const char* const cases[] = {
      "<a>x\x1a</a>",           // control-Z inside text, nothing before it to escape
      "<a b=\"x&#13;\x1a\"/>",  // values are not dropped when blank
      "<a><b/>\x1ay</a>",       // not at the start of the content
      "<a>x&#13;\x1a</a>",      // the blank run after a reference is dropped on reading
      "<a>&#32;<?p?>x</a>",     // two texts, the first only a blank
      "<a>x<?p?>&#32;</a>",     // two texts, the second only a blank
      "<a><?p?> y</a>",         // a text that begins with a blank after a dropped instruction
      "<a>&#13;x\x1a</a>",      // a carriage return opening a text that holds control-Z
      "<a>&#13;&#10;x\x1a</a>", "<!DOCTYPE html [<!NOTATION n PUBLIC 'p'>]><a/>",
  };
  for (const char* text : cases) {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "case.xml");
    ASSERT_TRUE(doc) << text;
    EXPECT_TRUE(SurvivesRoundTrip(*doc)) << text;
  }
}

// The reader keeps control-Z (whitespace to it) in a text when other
// characters stand before it; the writer must write a carriage return as
// "&#13;", after which the control-Z stands alone in a run that the reader
// drops, and control-Z has no character reference. The writer leaves the
// carriage return as it is there.
TEST(FuzzFindings, ControlZAfterACarriageReturnSurvives) {
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory("<a>x\r\x1a</a>", "case.xml");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

// A processing instruction at the start of the content leaves a text that
// begins with control-Z; written first in the element, the reader's skip of
// leading whitespace would drop it, and no reference can protect it.
TEST(FuzzFindings, LeadingControlZSurvives) {
  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory("<a><?p?>\x1ay</a>", "case.xml");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

// Every content of up to four pieces from this table that reads as a document
// writes back to the same tree: whitespace of each kind as a byte and as a
// reference, at the start and end of a text, between references, after a
// comment, an instruction, an entity reference or an element, with and
// without control-Z somewhere in the same text.
TEST(FuzzFindings, EveryTextTheReaderBuildsWritesBack) {
  const char* const pieces[] = {" ",    "\t",    "\n",   "\r",      "\x1a",  "x",
                                ">",    "&amp;", "&lt;", "&#13;",   "&#32;", "&#10;",
                                "&#9;", "&#;",   "&e;",  "<!---->", "<?p?>", "<b/>"};
  constexpr std::size_t kPieces = sizeof pieces / sizeof pieces[0];
  std::size_t read = 0;
  for (std::size_t length = 1; length <= 4; ++length) {
    std::vector<std::size_t> at(length, 0);
    for (;;) {
      std::string text = "<a>";
      for (std::size_t i : at) text += pieces[i];
      text += "</a>";
      std::unique_ptr<TXMLDocument> doc;
      try {
        doc = ReadDocumentMemory(text, "case.xml");
      } catch (const EXMLReadError&) {
      }
      if (doc) {
        ++read;
        ASSERT_TRUE(SurvivesRoundTrip(*doc)) << Shown(text);
      }
      std::size_t i = 0;
      while (i < length && ++at[i] == kPieces) at[i++] = 0;
      if (i == length) break;
    }
  }
  EXPECT_GT(read, 100000u);
}

// The writer refuses a text exactly when it cannot be written: when a
// control-Z stands in a piece between two "&" or "<" (which are always
// escaped) that holds nothing but whitespace, a reader drops it wherever it
// stands. Every other text reads back the same, wherever it stands among its
// siblings.
TEST(FuzzFindings, WriterRefusesOnlyTextsItCannotWrite) {
  const char bytes[] = {' ', '\r', '\n', '\x1a', 'x', '&', '>'};
  auto writable = [](const std::string& text) {
    bool control_z = false, other = false;
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const char c = i < text.size() ? text[i] : '&';
      if (c == '&' || c == '<') {
        if (control_z && !other) return false;
        control_z = other = false;
      } else if (c == '\x1a') {
        control_z = true;
      } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        other = true;
      }
    }
    return true;
  };
  enum Place { kAlone, kAfterComment, kAfterReference, kAfterElement, kBeforeComment };
  for (std::size_t length = 1; length <= 5; ++length) {
    std::vector<std::size_t> at(length, 0);
    for (;;) {
      std::string text;
      for (std::size_t i : at) text += bytes[i];
      for (Place place : {kAlone, kAfterComment, kAfterReference, kAfterElement, kBeforeComment}) {
        TXMLDocument doc;
        TDOMElement* a = doc.AppendChild(doc.CreateElement("a"));
        if (place == kAfterComment) a->AppendChild(doc.CreateComment("c"));
        if (place == kAfterReference) a->AppendChild(doc.CreateEntityReference("e"));
        if (place == kAfterElement) a->AppendChild(doc.CreateElement("b"));
        a->AppendChild(doc.CreateTextNode(text));
        if (place == kBeforeComment) a->AppendChild(doc.CreateComment("c"));
        if (writable(text)) {
          ASSERT_TRUE(SurvivesRoundTrip(doc)) << Shown(text) << " at " << place;
        } else {
          ASSERT_THROW(WriteDocumentToString(doc), EXMLWriteError)
              << Shown(text) << " at " << place;
        }
      }
      std::size_t i = 0;
      while (i < length && ++at[i] == sizeof bytes) at[i++] = 0;
      if (i == length) break;
    }
  }
}

// A system identifier may hold a double quote when it is written between
// apostrophes; written between double quotes, the output would not read back.
TEST(FuzzFindings, SystemIdentifierWithADoubleQuoteSurvives) {
  std::unique_ptr<TXMLDocument> doc =
      ReadDocumentMemory("<!DOCTYPE html SYSTEM 'a\"b'><a/>", "case.xml");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(SurvivesRoundTrip(*doc));
}

// An element may not be taken in by one of its own attributes, nor by its own
// attribute map: it would own itself and never be destroyed.
TEST(FuzzFindings, ElementCannotBeOwnedThroughItsOwnAttributes) {
  TXMLDocument doc;
  std::unique_ptr<TDOMElement> element = doc.CreateElement("e");
  element->SetAttribute("a", "v");
  TDOMNode* attr = element->Attributes()->Item(0);
  EXPECT_THROW(attr->AppendChild(std::move(element)), EDOMHierarchyRequest);
  EXPECT_TRUE(element);

  std::unique_ptr<TDOMElement> other = doc.CreateElement("f");
  TDOMNamedNodeMap* map = other->Attributes();
  EXPECT_THROW(map->SetNamedItem(std::move(other)), EDOMHierarchyRequest);
  EXPECT_TRUE(other);
}

// A deep copy of an element copies its attributes before its children, so of
// several nodes without a copy of their own the one in an attribute is named,
// not the processing instruction among the children.
TEST(FuzzFindings, CopyFailsAtTheAttributeBeforeTheChildren) {
  TXMLDocument doc;
  std::unique_ptr<TDOMElement> element = doc.CreateElement("e");
  element->AppendChild(doc.CreateProcessingInstruction("pi", ""));
  std::unique_ptr<TDOMAttr> attr = doc.CreateAttribute("a");
  attr->AppendChild(doc.CreateEntityReference("ent"));
  element->Attributes()->SetNamedItem(std::move(attr));
  try {
    element->CloneNode(true);
    ADD_FAILURE() << "no exception";
  } catch (const EDOMNotSupported& e) {
    EXPECT_EQ(e.Message(), "EDOMNotSupported in CloneNode not implemented for TDOMEntityReference");
  }
}

// An element of a class derived from TDOMElement (as a user may make one, and
// as the tests do) inherits its copy; the copy skips the attributes of any
// class but TDOMElement itself, so they are lost, and a failing copy names a
// child instead of the attribute it should have met first.
TEST(FuzzFindings, CopyOfADerivedElementKeepsItsAttributes) {
  class Derived : public TDOMElement {
   public:
    explicit Derived(TDOMDocument* owner) : TDOMElement(owner) { node_name_ = "d"; }
  };
  TXMLDocument doc;
  std::unique_ptr<TDOMElement> element(new Derived(&doc));
  element->SetAttribute("a", "1");
  element->AppendChild(doc.CreateElement("child"))->SetAttribute("b", "2");
  for (const bool deep : {true, false}) {
    std::unique_ptr<TDOMNode> copy = element->CloneNode(deep);
    ASSERT_EQ(copy->Attributes()->Length(), 1) << deep;
    EXPECT_EQ(static_cast<TDOMElement*>(copy.get())->GetAttribute("a"), "1");
  }
}

}  // namespace
}  // namespace xmlkit_hostile

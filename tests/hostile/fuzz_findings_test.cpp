// The smallest inputs of the counterexamples the fuzzers found, each fixed in
// the reader, the writer or the DOM. A finding not fixed yet goes in as a
// DISABLED_ test, and the fuzz targets let it through until then.
#include "hostile_support.h"

namespace xmlkit_hostile {
namespace {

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
      "<!DOCTYPE html [<!NOTATION n PUBLIC 'p'>]><a/>",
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
// drops, and control-Z has no character reference. The writer refuses the
// tree ("Text contains control-Z ...") instead of losing the byte.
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

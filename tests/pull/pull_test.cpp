// The pull reader: the same events, positions and errors as the tree reader
// for a table of documents, in every profile and in chunks down to one byte;
// the event accessors and their misuse; ReadSubtree; text pieces; the inputs
// (file, TStream, std::istream, memory); and how far ahead of its events the
// reader reads.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/pull_transcript.h"
#include "runtime/stream.h"
#include "support/growth.h"
#include "xmlread/pullreader.h"
#include "xmlread/xmlread.h"
#include "xpath/xpath.h"

namespace xmlkit {
namespace {

// Builds UTF-16 input whatever the byte order of the machine: the mark FF FE first, then each unit
// with its low byte before its high one. The euro sign, 20AC, becomes the bytes AC 20. A character
// beyond 16 bits is already two units in the argument, and each goes through on its own.
std::string UTF16LE(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Takes the character first and the count second, the reverse of the std::string constructor it
// calls. The round brackets matter, since braces would build a string from the two values as
// characters.
std::string Long(char c, std::size_t n) {
  return std::string(n, c);
}

// Documents that reach every part of the reader, good and bad; a bad one's
// error lies at each place a chunk may cut.
std::vector<std::string> Documents() {
  // The long runs, of 500 to 3000 characters, span many of the smaller chunks the tests use, while
  // the largest chunk, 100000, takes any of these documents whole. The runs of "]" are legal text
  // because no ">" follows two of them; a reader that holds brackets back at a cut must still give
  // them all. The last two entries have no element at all, one being blank and the other empty.
  return {
      "<a/>",
      "<?xml version='1.0'?>\n<!-- c --><?p d?>\n<r a='1' b=\"x&amp;y\">t<e/>\n  <![CDATA[c]]>"
      "<?q?>&#65;&#x42;</r>\n<!-- after -->\n",
      "<!DOCTYPE d [<!ENTITY e 'v<i x=\"1\"/>w'><!ENTITY f '&e;&e;'><!ATTLIST d t ID #IMPLIED "
      "k CDATA 'def'>]>\n<d t=' a '>x&f;y&e;<x>&e;</x>&unknown;</d>",
      "<r xmlns='urn:a' xmlns:p='urn:p'><p:e p:a='1' b='2'><f xmlns=''/></p:e></r>",
      "<r>\r\n<a>x\ry\r\n</a>\r</r>\r\n",
      "\xEF\xBB\xBF<r>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<\xC3\xA9l/></r>",
      UTF16LE(u"<?xml version='1.0' encoding='UTF-16'?><r a='\u00E9'>\u20AC\r\nz</r>"),
      "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9\xE9<e/>\xE9</r>",
      "<r>" + Long('x', 3000) + "<e a='" + Long('v', 2000) + "'/>" + Long(' ', 700) + "]]" +
          Long('y', 500) + "</r>",
      "<r>" + Long(']', 100) + "x" + Long(']', 50) + "</r>",
      "<r><!--" + Long('-', 1) + Long('c', 900) + "--></r>",
      // Errors, early and late, in content and the prolog.
      "<r>text</s>",
      "<r><a><b>" + Long('t', 2000) + "</b></a>",
      "<r>a]]>b</r>",
      "<r a='1' a='2'/>",
      "<r a='x<y'/>",
      "<r>&undeclared;</r>",
      "<!DOCTYPE r [<!ENTITY e '<x>'>]><r>&e;</r>",
      "<p:r/>",
      "<r>\xFF</r>",
      "<r>x\x01y" + Long('z', 500) + "</r>",
      "<r>ok</r>\x00<junk",
      "<r>ok</r><x/>",
      "<?xml version='2.0'?><r/>",
      "<!DOCTYPE r [<!ENTITY e 'x'",
      "<r><!-- -- --></r>",
      "<r><?xml ?></r>",
      "<r>&#0;</r>",
      "  \n\n",
      "",
  };
}

// The tree reader's outcome is worked out once for each text, profile and positions setting, and
// the pull reader must match it as a string at every chunk size. A document that should fail is
// compared in the same way, so no list of expected errors is kept here: a new document needs only
// a line in Documents().
TEST(PullReader, SameEventsPositionsAndErrorsAsTheTreeReader) {
  TReaderSettings replaced = TReaderSettings::Complete();
  replaced.replace_entity_references = true;
  TReaderSettings without_namespaces = TReaderSettings::Complete();
  without_namespaces.namespaces = false;
  const std::vector<TReaderSettings> profiles = {TReaderSettings(), TReaderSettings::Complete(),
                                                 replaced, without_namespaces};
  // Counts the comparisons made, so that a loop that came to run over nothing would show at the
  // end instead of passing.
  int compared = 0;
  for (const std::string& text : Documents()) {
    for (std::size_t p = 0; p < profiles.size(); ++p) {
      for (bool positions : {false, true}) {
        const std::string tree = xmlkit_fuzz::TreeOutcome(text, profiles[p], positions);
        for (std::size_t chunk : {1, 2, 5, 64, 100000}) {
          // The last argument changes with the chunk: for chunks of 1, 2, 5, 64 and 100000 it is
          // 2, 3, 6, 65 and 101, so no two chunk sizes run with the same pair.
          const std::string pull =
              xmlkit_fuzz::PullOutcome(text, profiles[p], positions, chunk, 1 + chunk % 300);
          ASSERT_EQ(pull, tree) << "profile " << p << ", chunk " << chunk << ":\n" << text;
          ++compared;
        }
      }
    }
  }
  // Each document is compared 4 profiles times 2 positions settings times 5 chunk sizes, which is
  // 40. Adding a profile or a chunk size means changing this factor.
  EXPECT_EQ(compared, static_cast<int>(Documents().size()) * 40);
}

// The nodes of a tree as `xmlkit check --stats` counts them: every node, the
// attributes with the nodes of their values, the document type's entities
// (with their replacements) and notations.
std::size_t TreeNodes(const TDOMNode* root) {
  // Walks with a stack of its own instead of recursion, so deep trees cost no call depth. Nodes
  // come off in no useful order, which does not matter for a count. Attributes are not among an
  // element's children, so they are pushed from its map; the nodes of their values are then found
  // by the child walk below, like those of any other node.
  std::size_t count = 0;
  std::vector<const TDOMNode*> stack{root};
  while (!stack.empty()) {
    const TDOMNode* node = stack.back();
    stack.pop_back();
    ++count;
    if (node->NodeType() == ELEMENT_NODE) {
      const TDOMNamedNodeMap* map = node->Attributes();
      for (int i = 0; i < map->Length(); ++i) stack.push_back(map->Item(i));
    } else if (node->NodeType() == DOCUMENT_TYPE_NODE) {
      const auto* type = static_cast<const TDOMDocumentType*>(node);
      // Either map of a document type may be null, which the loop condition checks before asking
      // its length. An entity pushed here brings its replacement along through its children.
      for (const TDOMNamedNodeMap* map : {type->Entities(), type->Notations()})
        for (int i = 0; map && i < map->Length(); ++i) stack.push_back(map->Item(i));
    }
    for (const TDOMNode* c = node->FirstChild(); c; c = c->NextSibling()) stack.push_back(c);
  }
  return count;
}

// The tree is built first, and texts it refuses or that give no document are passed over, since
// they leave nothing to count against. The pull reader then reads the same text with the same
// settings.
TEST(PullReader, CountsTheNodesOfTheTree) {
  TReaderSettings replaced = TReaderSettings::Complete();
  replaced.replace_entity_references = true;
  TReaderSettings positions = TReaderSettings::Complete();
  positions.record_positions = true;
  int counted = 0;
  for (const std::string& text : Documents()) {
    for (const TReaderSettings& settings :
         {TReaderSettings(), TReaderSettings::Complete(), replaced, positions}) {
      std::unique_ptr<TXMLDocument> doc;
      try {
        doc = ReadDocumentMemory(text, "x.xml", settings);
      } catch (const EXMLReadError&) {
        continue;
      }
      if (!doc) continue;
      TPullOptions options;
      options.count_nodes = true;
      // Chunks of 3 bytes and pieces of about 100 characters make the long texts arrive as many
      // events, yet the tree holds such a run as it was read whole. The count must therefore
      // follow the nodes, not the events.
      options.chunk_size = 3;
      options.text_piece = 100;
      auto reader = TXMLPullReader::FromMemory(text, "x.xml", settings, options);
      // The count is taken only once the whole document has gone by, the end event being the last
      // one.
      while (reader->Next() != TXMLPullEvent::kEndDocument) {
      }
      EXPECT_EQ(reader->NodeCount(), TreeNodes(doc.get())) << text;
      ++counted;
    }
  }
  // Guards against the skips above taking nearly everything: with too few documents compared the
  // test fails rather than passing on little.
  EXPECT_GT(counted, 30);
}

// Steps through one small document event by event. ASSERT is used on each Next, because the
// accessors that follow are only allowed at the event expected, and a wrong event would make them
// raise.
TEST(PullReader, EventsAndTheirParts) {
  const std::string text =
      "<?xml version='1.0'?>\n<!DOCTYPE r PUBLIC 'p' 's' [<!ATTLIST e d CDATA 'D'>]>\n"
      "<r xmlns:p='urn:p'><p:e a='1'/>t&amp;u<?pi data?><!--c--></r>";
  auto reader = TXMLPullReader::FromMemory(text, "x.xml", TReaderSettings::Complete());
  EXPECT_EQ(reader->Event(), TXMLPullEvent::kNone);
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kDocumentType);
  EXPECT_EQ(reader->Name(), "r");
  EXPECT_EQ(reader->PublicId(), "p");
  EXPECT_EQ(reader->SystemId(), "s");
  EXPECT_EQ(reader->InternalSubset(), "<!ATTLIST e d CDATA 'D'>");
  EXPECT_EQ(reader->Position().line, 2);
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kStartElement);
  EXPECT_EQ(reader->Name(), "r");
  EXPECT_EQ(reader->Depth(), 0);
  EXPECT_FALSE(reader->IsEmptyElement());
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kStartElement);
  EXPECT_EQ(reader->Name(), "p:e");
  EXPECT_EQ(reader->Prefix(), "p");
  EXPECT_EQ(reader->LocalName(), "e");
  EXPECT_EQ(reader->NamespaceURI(), "urn:p");
  EXPECT_EQ(reader->Depth(), 1);
  EXPECT_TRUE(reader->IsEmptyElement());
  const TSourcePosition at = reader->Position();
  EXPECT_EQ(at.line, 3);
  EXPECT_EQ(at.column, 20);
  EXPECT_EQ(at.offset, text.find("<p:e"));
  ASSERT_EQ(reader->AttributeCount(), 1u);  // the default is for "e", not "p:e"
  EXPECT_EQ(reader->Attribute(0).name, "a");
  EXPECT_EQ(reader->Attribute(0).value, "1");
  EXPECT_EQ(reader->Attribute(0).local_name, "a");
  EXPECT_TRUE(reader->Attribute(0).specified);
  EXPECT_EQ(reader->AttributeValue("a"), std::optional<std::string_view>("1"));
  EXPECT_EQ(reader->AttributeValue("b"), std::nullopt);
  // An element written as <p:e/> still gives an end event, with the name and depth of its start,
  // so a caller can pair starts and ends without looking at IsEmptyElement.
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kEndElement);
  EXPECT_EQ(reader->Name(), "p:e");
  EXPECT_EQ(reader->Depth(), 1);
  // The reference &amp; does not split the text: one event carries the joined "t&u", and it is not
  // partial.
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kText);
  EXPECT_EQ(reader->Value(), "t&u");
  EXPECT_FALSE(reader->IsPartial());
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kProcessingInstruction);
  EXPECT_EQ(reader->Name(), "pi");
  EXPECT_EQ(reader->Value(), "data");
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kComment);
  EXPECT_EQ(reader->Value(), "c");
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kEndElement);
  EXPECT_EQ(reader->Depth(), 0);
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kEndDocument);
}

// The element has x in its tag and d only from the document type. Written attributes come first
// and defaulted ones after them, and x, declared #IMPLIED, gains no second entry from its
// declaration.
TEST(PullReader, DefaultsAreNotSpecified) {
  auto reader = TXMLPullReader::FromMemory(
      "<!DOCTYPE e [<!ATTLIST e d CDATA 'D' x CDATA #IMPLIED>]><e x='1'/>", "x.xml",
      TReaderSettings::Complete());
  while (reader->Next() != TXMLPullEvent::kStartElement) {
  }
  ASSERT_EQ(reader->AttributeCount(), 2u);
  EXPECT_EQ(reader->Attribute(0).name, "x");
  EXPECT_TRUE(reader->Attribute(0).specified);
  EXPECT_EQ(reader->Attribute(1).name, "d");
  EXPECT_EQ(reader->Attribute(1).value, "D");
  EXPECT_FALSE(reader->Attribute(1).specified);
}

// Calls each accessor at an event that does not offer it and compares the whole message, which
// names the method at fault. The calls depend on the order of the Next calls between them: moving
// one changes the event it is asked at.
TEST(PullReader, MisuseRaisesOneExceptionWithAFixedMessage) {
  auto reader = TXMLPullReader::FromMemory("<r>t<e/></r>", "x.xml");
  // Catches EXMLPullMisuse alone. A call that raises nothing is reported with the message it
  // should have given, and an exception of another type leaves the lambda and fails the test.
  auto misuse = [](auto&& call, const char* message) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << message;
    } catch (const EXMLPullMisuse& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  // Validation is the tree reader's alone.
  TReaderSettings validating = TReaderSettings::Complete();
  validating.validate = true;
  // The settings are refused as the reader is made, before any input is read, and the message
  // names the constructor although the call goes through FromMemory.
  misuse([&] { TXMLPullReader::FromMemory("<r/>", "x.xml", validating); },
         "EXMLPullMisuse in TXMLPullReader.TXMLPullReader");
  misuse([&] { reader->Position(); }, "EXMLPullMisuse in TXMLPullReader.Position");
  misuse([&] { reader->Name(); }, "EXMLPullMisuse in TXMLPullReader.Name");
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kStartElement);
  misuse([&] { reader->Value(); }, "EXMLPullMisuse in TXMLPullReader.Value");
  // Here the event is a fitting one, a start element, but <r> has no attributes, so it is the
  // index 0 that is out of range.
  misuse([&] { reader->Attribute(0); }, "EXMLPullMisuse in TXMLPullReader.Attribute");
  misuse([&] { reader->PublicId(); }, "EXMLPullMisuse in TXMLPullReader.PublicId");
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kText);
  misuse([&] { reader->AttributeCount(); }, "EXMLPullMisuse in TXMLPullReader.AttributeCount");
  misuse([&] { reader->ReadSubtree(); }, "EXMLPullMisuse in TXMLPullReader.ReadSubtree");
  misuse([&] { reader->IsEmptyElement(); }, "EXMLPullMisuse in TXMLPullReader.IsEmptyElement");
  misuse([&] { reader->NamespaceURI(); }, "EXMLPullMisuse in TXMLPullReader.NamespaceURI");
  // Reading on to the end is legal after the misuses above, which shows that they leave the reader
  // usable. Only a Next after kEndDocument is refused.
  while (reader->Next() != TXMLPullEvent::kEndDocument) {
  }
  misuse([&] { reader->Next(); }, "EXMLPullMisuse in TXMLPullReader.Next");

  // After an error the reader stays failed.
  auto bad = TXMLPullReader::FromMemory("<r><e></r>", "x.xml");
  // The two starts are <r> and <e>; the third Next meets </r> while <e> is open and raises. From
  // then on the event is kNone, so both Next and the accessors count as misuse.
  EXPECT_EQ(bad->Next(), TXMLPullEvent::kStartElement);
  EXPECT_EQ(bad->Next(), TXMLPullEvent::kStartElement);
  EXPECT_THROW(bad->Next(), EXMLReadError);
  EXPECT_EQ(bad->Event(), TXMLPullEvent::kNone);
  misuse([&] { bad->Next(); }, "EXMLPullMisuse in TXMLPullReader.Next");
  misuse([&] { bad->Position(); }, "EXMLPullMisuse in TXMLPullReader.Position");
}

// Takes each entry of a feed as a document and then checks what it carries: namespaces declared
// outside the entry, positions, and use by a query. Chunks of 7 bytes make the tags lie across
// chunk borders.
TEST(PullReader, ReadSubtreeGivesEachRecordAsATreeOfItsOwn) {
  const std::string text =
      "<feed xmlns='urn:f' xmlns:x='urn:x'>\n"
      "  <entry id='1'><x:t>one</x:t><?p?><!--c--></entry>\n"
      "  <entry id='2' xmlns:x='urn:other'><x:t>two</x:t></entry>\n"
      "  <entry id='3'/>\n"
      "</feed>";
  TReaderSettings settings = TReaderSettings::Complete();
  settings.record_positions = true;
  TPullOptions options;
  options.chunk_size = 7;
  std::unique_ptr<TXMLPullReader> reader;
  std::vector<std::unique_ptr<TXMLDocument>> records;
  {
    // The stream lives only inside this block, and the reader is dropped just after it, so
    // whatever is checked later can lean on neither of them.
    std::istringstream in(text);
    reader = std::make_unique<TXMLPullReader>(in, "feed.xml", settings, options);
    while (reader->Next() != TXMLPullEvent::kEndDocument) {
      if (reader->Event() == TXMLPullEvent::kStartElement && reader->LocalName() == "entry") {
        // ReadSubtree leaves the reader on the end element of the same entry, so the loop's Next
        // goes on with what follows it and skips no sibling. This also holds for the third entry,
        // which is an empty tag.
        records.push_back(reader->ReadSubtree());
        EXPECT_EQ(reader->Event(), TXMLPullEvent::kEndElement);
        EXPECT_EQ(reader->LocalName(), "entry");
      }
    }
  }
  reader.reset();  // the records outlive the reader
  ASSERT_EQ(records.size(), 3u);
  const TDOMElement* first = records[0]->DocumentElement();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->NamespaceURI(), "urn:f");
  // The declarations in scope carried onto it, the element's own first.
  EXPECT_EQ(first->GetAttribute("xmlns"), "urn:f");
  EXPECT_EQ(first->GetAttribute("xmlns:x"), "urn:x");
  // The second entry declares the prefix x itself, and that declaration wins over the one of the
  // feed instead of being joined by it.
  EXPECT_EQ(records[1]->DocumentElement()->GetAttribute("xmlns:x"), "urn:other");
  const TDOMNode* t = first->FirstChild();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->NamespaceURI(), "urn:x");
  EXPECT_EQ(t->TextContent(), "one");
  EXPECT_EQ(t->NextSibling()->NodeType(), PROCESSING_INSTRUCTION_NODE);
  // Positions in the original input.
  const auto where = t->FirstChild()->SourcePosition();
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->line, 2);
  EXPECT_EQ(where->column, 22);
  EXPECT_EQ(where->offset, text.find("one"));
  EXPECT_EQ(records[2]->DocumentElement()->GetAttribute("id"), "3");
  // A query on a record sees the namespaces carried onto it.
  const TXPathExpression query("string(/*/@id)");
  EXPECT_EQ(query.EvaluateString(*records[1]), "2");
}

// The body is 5000 + 2 + 3000 = 8002 characters, and its "]]" is legal since a "b" follows. The
// pieces, put together in order, must give it back unchanged.
TEST(PullReader, LongTextsComeInPiecesThatJoinToTheText) {
  const std::string body = Long('a', 5000) + "]]" + Long('b', 3000);
  TPullOptions options;
  options.chunk_size = 256;
  options.text_piece = 1000;
  const std::string text = "<r>" + body + "</r>";  // (memory must outlive the reader)
  auto reader = TXMLPullReader::FromMemory(text, "x.xml", TReaderSettings{}, options);
  ASSERT_EQ(reader->Next(), TXMLPullEvent::kStartElement);
  std::string joined;
  int pieces = 0;
  while (reader->Next() == TXMLPullEvent::kText) {
    ++pieces;
    // A piece may run over text_piece, but not past twice its size, here 2000. A text of 8002
    // characters then needs at least 5 pieces, within the lower bound checked below.
    EXPECT_LE(reader->Value().size(), 2 * options.text_piece);
    joined += reader->Value();
    // The last piece is the one not marked partial. Stopping there keeps the loop condition from
    // calling Next once more and moving past the text.
    if (!reader->IsPartial()) break;
  }
  EXPECT_EQ(joined, body);
  EXPECT_GE(pieces, 4);
  // A "]]>" across two pieces is still refused where it stands.
  const std::string across = "<r>" + Long('a', 999) + "]]>x</r>";
  auto cut = TXMLPullReader::FromMemory(across, "x.xml", TReaderSettings::Complete(), options);
  try {
    while (cut->Next() != TXMLPullEvent::kEndDocument) {
    }
    ADD_FAILURE() << "accepted";
  } catch (const EXMLReadError& e) {
    EXPECT_EQ(e.Text(), "\"]]>\" not allowed in character data");
    EXPECT_EQ(e.Column(), 1003);
  }
}

// A stream that counts what it gives.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(std::string text) : text_(std::move(text)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // at_ does not pass the size of the text, so the subtraction cannot wrap. A request larger
    // than what is left gets the rest, and at the end it gets 0.
    const std::size_t n = std::min(count, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  // No length is to be had from this stream, so a reader must go by what Read returns.
  std::int64_t Size() override { return -1; }
  void Write(const void*, std::size_t) override {}
  std::size_t given() const { return at_; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

TEST(PullReader, ReadsAheadOfItsEventsByAboutAChunk) {
  // However long the document, the reader reads at most a few chunks past
  // the event it stands at: its window does not grow with the input.
  std::string text = "<?xml version='1.0'?>\n<records>\n";
  for (int i = 0; i < 20000; ++i)
    text += "  <record id='" + std::to_string(i) + "' kind='k'>text of the record</record>\n";
  text += "</records>\n";
  TPullOptions options;
  options.chunk_size = 4096;
  TCountingStream stream(text);
  TXMLPullReader reader(stream, "records.xml", TReaderSettings::Complete(), options);
  std::size_t ahead = 0, events = 0;
  while (reader.Next() != TXMLPullEvent::kEndDocument) {
    ++events;
    // The distance is taken from the start of the current event to the last byte handed out, and
    // its maximum over the document is kept. The text is plain ASCII, so offsets and the stream's
    // count are in the same unit.
    ahead = std::max(ahead, stream.given() - reader.Position().offset);
  }
  // The reader has asked for everything by the end, over a million bytes, while the distance may
  // not pass 3 * 4096 = 12288. Each of the 20000 records gives a start, a text and an end, hence
  // more than 60000 events with those of the root.
  EXPECT_EQ(stream.given(), text.size());
  EXPECT_GT(events, 60000u);
  EXPECT_LE(ahead, 3 * options.chunk_size);
}

// Asking the position of every event costs about what reading the event
// does, also where a place in the text is not a place in the input (UTF-16,
// CR LF): not a walk over the window's text each time.
TEST(PullReader, APositionCostsAboutWhatAnEventDoes) {
  // Gives the best of three runs, which drops the delays of a busy machine. The sum starts at 1 so
  // that the check on it holds also when no position is asked, and it keeps the positions in use.
  auto seconds = [](const std::string& text, bool positions) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto started = std::chrono::steady_clock::now();
      auto reader = TXMLPullReader::FromMemory(text, "x.xml", TReaderSettings::Complete());
      long sum = 1;
      while (reader->Next() != TXMLPullEvent::kEndDocument)
        if (positions) sum += reader->Position().column;
      EXPECT_GT(sum, 0);
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return best;
  };
  std::u16string wide = u"<r>";
  std::string crlf = "<r>";
  for (int i = 0; i < 5000; ++i) {
    wide += u"<e a='1'>t\r\n</e>";
    crlf += "<e a='1'>t\r\n</e>";
  }
  const std::string utf16 = UTF16LE(wide + u"</r>");
  crlf += "</r>";
  // The factor of 10 and the added 5 milliseconds leave room for noise in short runs. A walk over
  // the window at every event would grow with the window and go far beyond that.
  EXPECT_LT(seconds(utf16, true), 10 * seconds(utf16, false) + 0.005);
  EXPECT_LT(seconds(crlf, true), 10 * seconds(crlf, false) + 0.005);
}

// A name or a value too long for the pages is a string on the heap, which the
// pull reader's own document shares from the names' document: that document
// is freed node by node, so nothing is left behind (the sanitizer builds
// check the pages' counts against the walk when it goes).
TEST(PullReader, NamesAndValuesTooLongForThePagesAreFreed) {
  const std::string name(100000, 'n');
  const std::string value(100000, 'v');
  const std::string text = "<!DOCTYPE " + name + " [<!ATTLIST " + name + " d CDATA '" + value +
                           "'>]><" + name + " a='" + value + "'><" + name + "/></" + name + ">";
  for (const TReaderSettings& settings : {TReaderSettings(), TReaderSettings::Complete()}) {
    TPullOptions options;
    options.chunk_size = 4096;
    auto reader = TXMLPullReader::FromMemory(text, "long.xml", settings, options);
    std::size_t starts = 0;
    while (reader->Next() != TXMLPullEvent::kEndDocument) {
      if (reader->Event() != TXMLPullEvent::kStartElement) continue;
      ++starts;
      EXPECT_EQ(reader->Name().size(), name.size());
      // Only the outer element has the attribute a. For the inner one value_or supplies the string
      // itself, so the check passes there and tests the outer one alone.
      EXPECT_EQ(reader->AttributeValue("a").value_or(value).size(), value.size());
    }
    EXPECT_EQ(starts, 2u);
    // And with the element still open when the read fails.
    const std::string open = "<" + name + "><x/>";
    // The outer start tag is never closed, so the input ends in an error with the long name still
    // held by the open element, and the reader is destroyed in that state.
    auto cut = TXMLPullReader::FromMemory(open, "long.xml", settings, options);
    EXPECT_THROW(while (cut->Next() != TXMLPullEvent::kEndDocument){}, EXMLReadError);
  }
}

// Each window move used to look at every open element (to keep the places
// of those whose start tags leave the window): deep nesting read in small
// chunks cost the depth times the length (41 times as long for eight times
// the depth); now about eight times.
TEST(PullReader, DeepNestingInSmallChunksCostsLinearTime) {
  // Gives 7 bytes for each level, so length and depth grow together: from 8000 to 64000 levels
  // both become eight times as large.
  auto deep = [](std::size_t depth) {
    std::string text = "<r>";
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    return text + "</r>";
  };
  const std::string small = deep(8000), large = deep(64000);
  TPullOptions options;
  options.chunk_size = 16;
  // The returned closure refers to the text and the options instead of copying them, so both must
  // live until the timing is done, as small, large and options do here.
  auto read = [&options](const std::string& text) {
    return [&options, &text] {
      auto reader = TXMLPullReader::FromMemory(text, "deep.xml", TReaderSettings(), options);
      while (reader->Next() != TXMLPullEvent::kEndDocument) {
      }
    };
  };
  // Linear cost gives a ratio of about 8, and cost that grows with depth times length gives about
  // 64. The bound of 24 lies between them, with threefold room for noise.
  EXPECT_TRUE(xmlkit::testing::GrowsAtMost(read(small), read(large), 24));
}

TEST(PullReader, TheSameFromAFileAStreamAndMemory) {
  char dir[] = "/tmp/pull_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/d.xml";
  const std::string text = "<r a='1'>x<e/>y</r>";
  {
    // The block closes the stream, so that the text is on disk before the readers below open the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  auto events = [](TXMLPullReader& reader) { return xmlkit_fuzz::PullTranscript(reader, true); };
  // All the readers get the same source name, so a difference between transcripts comes from the
  // kind of input. Each reads through its own open file, and none moves the place of another.
  TXMLPullReader from_file(path);
  std::ifstream in(path, std::ios::binary);
  TXMLPullReader from_istream(in, path);
  TFileStream file(path, TFileStream::fmOpenRead);
  TXMLPullReader from_stream(file, path);
  const std::string want = events(*TXMLPullReader::FromMemory(text, path));
  EXPECT_EQ(events(from_file), want);
  EXPECT_EQ(events(from_istream), want);
  EXPECT_EQ(events(from_stream), want);
  // A missing file is reported by the constructor, with no call of Next.
  EXPECT_THROW(TXMLPullReader(std::string(dir) + "/missing.xml"), EFOpenError);
  std::remove(path.c_str());
  rmdir(dir);
}

// The text between <a> and the wrong end tag is 20000 characters long, against chunks of 512. When
// the error is found the start tag is long gone from the window, so the name and place in the note
// must have been kept apart from it.
TEST(PullReader, TheOpenElementNoteOfAnElementWhoseTextLeftTheWindow) {
  const std::string text = "<r>\n<a>" + Long('t', 20000) + "</b></r>";
  TPullOptions options;
  options.chunk_size = 512;
  options.text_piece = 1024;
  auto reader = TXMLPullReader::FromMemory(text, "x.xml", TReaderSettings::Complete(), options);
  try {
    while (reader->Next() != TXMLPullEvent::kEndDocument) {
    }
    ADD_FAILURE() << "accepted";
  } catch (const EXMLReadError& e) {
    EXPECT_EQ(e.Text(), "Unmatching element end tag");
    EXPECT_EQ(e.OpenElement(), "a");
    EXPECT_EQ(e.OpenElementPosition().line, 2);
    EXPECT_EQ(e.OpenElementPosition().column, 1);
    EXPECT_EQ(e.OpenElementPosition().offset, 4u);
  }
}

}  // namespace
}  // namespace xmlkit

// Node positions (TReaderSettings::record_positions): each node the reader
// makes knows its line, column and byte offset in the input; other nodes know
// none. A table of documents with the exact position of every node.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "read_support.h"

namespace xmlkit {
namespace {

// Prints " @line:column+offset" with line and column counted from 1 and the offset from 0, so the
// start of the input is " @1:1+0". A node without a position gives " -", so its absence shows up
// in the compared tree too.
std::string Where(const TDOMNode* node) {
  std::optional<TSourcePosition> at = node->SourcePosition();
  if (!at) return " -";
  return " @" + std::to_string(at->line) + ":" + std::to_string(at->column) + "+" +
         std::to_string(at->offset);
}

// Every node with its position, in document order, attributes and their
// value nodes after their element.
std::string Positions(const TDOMNode* root) {
  std::string out;
  // An explicit stack takes the place of recursion. Each entry carries its depth, which becomes
  // two blanks of indent per level.
  std::vector<std::pair<const TDOMNode*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += std::to_string(node->NodeType()) + " " + node->NodeName().str() + Where(node) + "\n";
    std::vector<const TDOMNode*> items;
    // Attributes are asked of elements alone and queued ahead of the children. That is why an
    // attribute's line stands between its element and the element's first child.
    if (node->NodeType() == ELEMENT_NODE) {
      const TDOMNamedNodeMap* attributes = node->Attributes();
      for (int i = 0; i < attributes->Length(); ++i) items.push_back(attributes->Item(i));
    }
    for (const TDOMNode* c = node->FirstChild(); c; c = c->NextSibling()) items.push_back(c);
    // Pushed in reverse, so that the first item is popped first and its whole subtree is printed
    // before its next sibling.
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return out;
}

// Works on its own copy of the settings, so the caller's object stays as it was.
TReaderSettings WithPositions(TReaderSettings settings) {
  settings.record_positions = true;
  return settings;
}

TReaderSettings CompleteWithPositions() {
  TReaderSettings settings = TReaderSettings::Complete();
  settings.namespaces = false;
  return WithPositions(settings);
}

// With references replaced, no entity reference node appears in the tree: the replacement's nodes
// stand among the children directly.
TReaderSettings ReplacedWithPositions() {
  TReaderSettings settings = CompleteWithPositions();
  settings.replace_entity_references = true;
  return settings;
}

// Low byte first: U+00E9 becomes E9 00, and U+FEFF becomes FF FE, the little-endian byte order
// mark.
std::string UTF16LE(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The positions field is the complete output of Positions, so an extra, missing or reordered node
// fails a case as surely as a wrong number does.
struct Case {
  const char* name;
  std::string input;
  TReaderSettings settings;
  std::string positions;
};

TEST(Positions, EveryKindOfNode) {
  // Worked example from the CR LF case: the declaration takes 21 bytes and its CR LF two more, so
  // p1 stands at 2:1+23. CR LF ends one line yet counts two bytes, and a lone CR ends a line as
  // well. A tab is one column. In the UTF-16 case the mark fills columns 1 and 2, which puts d at
  // 1:3+2.
  const std::vector<Case> cases = {
      {"default profile, LF and tabs",
       "<!-- a -->\n<!DOCTYPE d [<!-- s -->]>\n<d x='1' y=\"&e;z\">\n\ttext&amp;<e/>"
       "<![CDATA[c]]>&r;<?pi?>\n</d>\n<!-- b -->",
       WithPositions(TReaderSettings{}),
       "9 #document @1:1+0\n"
       "  8 #comment @1:1+0\n"
       "  10 d @2:1+11\n"
       "  8 #comment @2:14+24\n"
       "  1 d @3:1+37\n"
       "    2 x @3:4+40\n"
       "      3 #text @3:7+43\n"
       "    2 y @3:10+46\n"
       "      5 e @3:13+49\n"
       "      3 #text @3:16+52\n"
       "    3 #text @4:2+57\n"
       "    1 e @4:11+66\n"
       "    4 #cdata-section @4:15+70\n"
       "    5 r @4:28+83\n"
       "  8 #comment @6:1+98\n"},
      {"complete profile, CR LF, a lone CR, tabs",
       "<?xml version='1.0'?>\r\n<?p1 d?>\r\n<!DOCTYPE d [<!ENTITY e 'v'>]>\r"
       "<d\tx='a\r\nb'>\r\n\t&e;t<?p2?>\r\n</d>\r\n<!-- b -->",
       CompleteWithPositions(),
       "9 #document @1:1+0\n"
       "  7 p1 @2:1+23\n"
       "  10 d @3:1+33\n"
       "  1 d @4:1+64\n"
       "    2 x @4:4+67\n"
       "      3 #text @4:7+70\n"
       "    3 #text @5:4+76\n"
       "    5 e @6:2+79\n"
       "      3 #text @6:2+79\n"
       "    3 #text @6:5+82\n"
       "    7 p2 @6:6+83\n"
       "    3 #text @6:12+89\n"
       "  8 #comment @8:1+97\n"},
      {"a repeated attribute, the later one's place", "<d x='1' y='2' x='3'/>",
       WithPositions(TReaderSettings{}),
       "9 #document @1:1+0\n"
       "  1 d @1:1+0\n"
       "    2 x @1:16+15\n"
       "      3 #text @1:19+18\n"
       "    2 y @1:10+9\n"
       "      3 #text @1:13+12\n"},
      {"ISO-8859-1: columns count the input's bytes",
       "<?xml version='1.0' encoding='ISO-8859-1'?>\n<d>\xE9\xE9<e/>\xE9</d>",
       CompleteWithPositions(),
       "9 #document @1:1+0\n"
       "  1 d @2:1+44\n"
       "    3 #text @2:4+47\n"
       "    1 e @2:6+49\n"
       "    3 #text @2:10+53\n"},
      {"UTF-16: columns count the input's bytes, the byte order mark on line 1",
       UTF16LE(u"\uFEFF<d>\u00E9\r\n<e/></d>"), CompleteWithPositions(),
       "9 #document @1:1+0\n"
       "  1 d @1:3+2\n"
       "    3 #text @1:9+8\n"
       "    1 e @2:1+14\n"},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF<d>x</d>", CompleteWithPositions(),
       "9 #document @1:1+0\n"
       "  1 d @1:4+3\n"
       "    3 #text @1:7+6\n"},
      // A text stands where it begins: before a replaced reference it takes
      // in, or at the reference when it begins in the replacement.
      {"references replaced: texts where they begin",
       "<!DOCTYPE d [<!ENTITY e '<i/>t'>]>\n<d>ab&e;c<e/>&e;</d>", ReplacedWithPositions(),
       "9 #document @1:1+0\n"
       "  10 d @1:1+0\n"
       "  1 d @2:1+35\n"
       "    3 #text @2:4+38\n"
       "    1 i @2:6+40\n"
       "    3 #text @2:6+40\n"
       "    1 e @2:10+44\n"
       "    1 i @2:14+48\n"
       "    3 #text @2:14+48\n"},
      {"no positions unless asked", "<d x='1'>t</d>", TReaderSettings::Complete(),
       "9 #document -\n"
       "  1 d -\n"
       "    2 x -\n"
       "      3 #text -\n"
       "    3 #text -\n"},
  };
  for (const Case& c : cases) {
    auto doc = ReadDocumentMemory(c.input, "test.xml", c.settings);
    // Stops the test on a null document, because Positions reads its root without a check.
    ASSERT_NE(doc, nullptr) << c.name;
    EXPECT_EQ(Positions(doc.get()), c.positions) << c.name;
  }
}

TEST(Positions, OnlyNodesTheReaderMade) {
  auto doc = ReadDocumentMemory("<d><a/><b/></d>", "test.xml", WithPositions(TReaderSettings{}));
  TDOMElement* root = doc->DocumentElement();
  TDOMNode* a = root->FirstChild();
  ASSERT_TRUE(a->SourcePosition());
  // A copy, and a node made later, have no position.
  std::unique_ptr<TDOMNode> copy = a->CloneNode(true);
  EXPECT_FALSE(copy->SourcePosition());
  // A node made where a destroyed one was has none either.
  for (int i = 0; i < 4; ++i) {
    // Each pass removes one child and appends two, so root holds 2, 3, 4 and then 5 children at
    // the start of a pass and LastChild is not null. The first child, a, stays throughout.
    root->RemoveChild(root->FirstChild() ? root->LastChild() : nullptr);
    TDOMNode* made = root->AppendChild(doc->CreateElement("c"));
    EXPECT_FALSE(made->SourcePosition()) << i;
    made = root->AppendChild(doc->CreateTextNode("t"));
    EXPECT_FALSE(made->SourcePosition()) << i;
  }
  // A node moved keeps where it was read.
  auto other = ReadDocumentMemory("<d><a/><b/></d>", "test.xml", WithPositions(TReaderSettings{}));
  TDOMElement* other_root = other->DocumentElement();
  TDOMNode* b = other_root->LastChild();
  // Puts b in front of a within the same parent. In the input b follows "<d>" (3 bytes) and "<a/>"
  // (4 bytes), so its column is 8 and must still be 8 after the move.
  other_root->InsertBefore(b, other_root->FirstChild());
  ASSERT_TRUE(b->SourcePosition());
  EXPECT_EQ(b->SourcePosition()->column, 8);
}

}  // namespace
}  // namespace xmlkit

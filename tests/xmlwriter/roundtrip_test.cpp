// A document written and read back gives the same tree, up to adjacent text
// nodes merging and the reader's deliberate losses (processing instructions,
// document types not named "html").
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

// ------------------------------------------------------ canonical form

struct Token {
  char kind;  // < element start, > element end, T text, C CDATA, ! comment, & reference, D doctype
  // For '<' this holds the name followed by all attributes. A further kind, 'V', carries the
  // version and encoding and is the first token of a document.
  std::string value;
};

void Add(std::vector<Token>& tokens, char kind, std::string value) {
  // Adjacent texts (and adjacent CDATA sections, which a "]]>" splits) merge.
  if ((kind == 'T' || kind == 'C') && !tokens.empty() && tokens.back().kind == kind) {
    // The writer splits a CDATA section "a]]>b" after the two brackets, and the pieces "a]]" and
    // ">b" are joined here to the original value. A token of another kind in between, such as a
    // reference, keeps two texts apart.
    tokens.back().value += value;
    return;
  }
  tokens.push_back({kind, std::move(value)});
}

std::string Show(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    out += token.kind;
    // Unsigned, so that byte 0xff prints as "\xff" and not as a sign-extended number. The
    // backslash is written in hex too; otherwise a text holding the four characters \x0a would
    // look the same as a line feed.
    for (unsigned char c : token.value) {
      if (c >= 32 && c < 127 && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      }
    }
    out += '\n';
  }
  return out;
}

// Empty texts are skipped, so an attribute with no children equals one with a single empty text.
// The result contains line feeds from Show, which the outer Show turns into "\x0a", so an
// attribute can't break up the token lines.
std::string AttributeValue(const TDOMNode* attr) {
  std::vector<Token> parts;
  for (const TDOMNode* part = attr->FirstChild(); part; part = part->NextSibling()) {
    if (part->NodeType() == ENTITY_REFERENCE_NODE)
      Add(parts, '&', part->NodeName().str());
    else if (!part->NodeValue().empty())
      Add(parts, 'T', part->NodeValue().str());
  }
  return Show(parts);
}

// The tree as a list of tokens, walked without recursion.
std::string Canonical(const TXMLDocument& doc) {
  std::vector<Token> tokens;
  // A document without a version is written as version "1.0" and read back that way, so an empty
  // version counts as "1.0" here. The encoding is compared as it is.
  Add(tokens, 'V',
      (doc.XMLVersion().empty() ? std::string("1.0") : doc.XMLVersion().str()) + " " +
          doc.Encoding().str());
  int depth = 0;
  for (const TDOMNode* node = doc.FirstChild(); node;) {
    bool descend = false;
    switch (node->NodeType()) {
      case ELEMENT_NODE: {
        std::string start = node->NodeName().str();
        const TDOMNamedNodeMap* attrs = node->Attributes();
        // Attributes are taken in map order, so a change of order counts as a difference.
        for (int i = 0; i < attrs->Length(); ++i)
          start +=
              " " + attrs->Item(i)->NodeName().str() + "=[" + AttributeValue(attrs->Item(i)) + "]";
        Add(tokens, '<', start);
        descend = node->FirstChild() != nullptr;
        // An element with children gets its end token while climbing below. One that holds only a
        // processing instruction thus yields the same two tokens as an empty one, which matches
        // what is left of it after reading.
        if (!descend) Add(tokens, '>', "");
        break;
      }
      case TEXT_NODE:
        if (!node->NodeValue().empty()) Add(tokens, 'T', node->NodeValue().str());
        break;
      case CDATA_SECTION_NODE:
        Add(tokens, 'C', node->NodeValue().str());
        break;
      case COMMENT_NODE:
        Add(tokens, '!', node->NodeValue().str());
        break;
      case ENTITY_REFERENCE_NODE:
        Add(tokens, '&', node->NodeName().str());
        break;
      case DOCUMENT_TYPE_NODE:
        if (node->NodeName() == "html") {
          const TDOMNamedNodeMap* ids = static_cast<const TDOMDocumentType*>(node)->Entities();
          std::string value = "html";
          if (ids && ids->Length() > 0) {
            const auto* entity = static_cast<const TDOMEntity*>(ids->Item(0));
            value += " " + entity->PublicID().str() + " " + entity->SystemID().str();
          } else {
            // Two spaces are what the branch above yields for empty identifiers: "html", a space,
            // nothing, a space, nothing.
            value += "  ";  // no identifiers reads as two empty ones
          }
          Add(tokens, 'D', value);
        }
        break;
      default:  // processing instructions vanish when read
        break;
    }
    if (descend) {
      ++depth;
      node = node->FirstChild();
      continue;
    }
    const TDOMNode* next = node->NextSibling();
    // Climbs until an ancestor has a next sibling, closing one element per step. Depth counts the
    // open elements, so the climb stops at the top level and doesn't go on to the document node.
    while (!next && depth > 0) {
      node = node->ParentNode();
      --depth;
      Add(tokens, '>', "");
      next = node->NextSibling();
    }
    node = next;
  }
  return Show(tokens);
}

std::unique_ptr<TXMLDocument> ReadBack(const std::string& text) {
  return ReadDocumentMemory(text, "written.xml");
}

// ------------------------------------------------------ generated documents

class Generator {
 public:
  // A seed gives the same document again only with the same toolchain: the distribution's
  // algorithm is left to the library, and the order of two Pick calls in one argument list to the
  // compiler.
  explicit Generator(unsigned seed) : random_(seed) {}

  std::unique_ptr<TXMLDocument> Document() {
    auto doc = std::make_unique<TXMLDocument>();
    // The private helpers create their nodes through doc_, so it has to be set before the first of
    // them is called.
    doc_ = doc.get();
    doc->SetXMLVersion(Pick({"", "1.0", "1.1"}));
    doc->SetEncoding(Pick({"", "UTF-8", "ISO-8859-1"}));
    Misc(doc.get());
    if (Chance(3)) {
      auto type = std::make_unique<TDOMDocumentType>(doc.get());
      DOMAccess::SetName(type.get(), "html");
      DOMAccess::SetDocType(doc.get(), doc->AppendChild(std::move(type)));
      if (Chance(2))
        SetDocTypeIdentifiers(doc.get(), "html", Pick({"", "-//W3C//DTD XHTML 1.0 Strict//EN"}),
                              Pick({"", "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd"}));
      Misc(doc.get());
    }
    Content(doc->AppendChild(doc->CreateElement(Name())));
    Misc(doc.get());
    return doc;
  }

 private:
  // Returns 0 to n - 1, so n must be at least 1. Chance(3) is true one time in three.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int one_in) { return Below(one_in) == 0; }
  const char* Pick(std::initializer_list<const char*> choices) {
    return choices.begin()[Below(static_cast<int>(choices.size()))];
  }
  std::string Name() { return Pick({"a", "b", "c:d", "e.f", "_g", "h-1", "Page"}); }

  // Text made of pieces that stress escaping and whitespace handling.
  std::string Text(int max_pieces) {
    // Pieces can combine into sequences not in the list, such as "--" from two hyphens, so callers
    // with forbidden sequences have to repair the result. Control-Z is left out because the writer
    // refuses it in some places.
    std::string text;
    for (int n = Below(max_pieces + 1); n > 0; --n)
      text += Pick({"a",  "word", " ", "  ",  "\t", "\n", "\r",       "\r\n", "&",    "<",   ">",
                    "\"", "'",    "]", "]]>", "-",  "?",  "\xc3\xa9", "\x01", "\x7f", "\xff"});
    return text;
  }

  void Misc(TDOMNode* parent) {
    for (int n = Below(3); n > 0; --n) {
      if (Chance(2))
        parent->AppendChild(doc_->CreateComment(CommentText()));
      else
        parent->AppendChild(doc_->CreateProcessingInstruction("pi", PIData()));
    }
  }

  std::string CommentText() {
    std::string text = Text(4);
    // Changes the second hyphen of each pair: "---" becomes "-x-", and the check for a final
    // hyphen then makes it "-x-x". Without both steps the writer would throw on the comment.
    for (std::size_t at; (at = text.find("--")) != std::string::npos;) text[at + 1] = 'x';
    if (!text.empty() && text.back() == '-') text += 'x';
    return text;
  }

  std::string PIData() {
    std::string text = Text(3);
    for (std::size_t at; (at = text.find("?>")) != std::string::npos;) text[at] = 'x';
    return text;
  }

  void Attributes(TDOMElement* element) {
    // Each name is tried once, so an element can't get the same attribute twice.
    const char* names[] = {"x", "y", "z:w", "id"};
    for (const char* name : names) {
      if (!Chance(3)) continue;
      auto attr = doc_->CreateAttribute(name);
      for (int n = Below(4); n > 0; --n) {
        if (Chance(4))
          attr->AppendChild(doc_->CreateEntityReference(Pick({"ent", "nbsp", "x.y"})));
        else
          attr->AppendChild(doc_->CreateTextNode(Text(4)));
      }
      element->Attributes()->SetNamedItem(std::move(attr));
    }
  }

  // The element's attributes and content, elements breadth first.
  void Content(TDOMElement* root) {
    std::vector<std::pair<TDOMElement*, int>> pending = {{root, 0}};
    while (!pending.empty()) {
      // The pair is copied before pop_back removes it. The list works as a stack in place of
      // recursion, and its pointers stay valid because the tree owns the elements.
      auto [element, depth] = pending.back();
      pending.pop_back();
      Attributes(element);
      for (int n = Below(6); n > 0; --n) {
        switch (Below(7)) {
          case 0:
          case 1:
            // At depth 5 the two element choices fall through and add text, which bounds the
            // nesting.
            if (depth < 5) {
              pending.push_back({element->AppendChild(doc_->CreateElement(Name())), depth + 1});
              break;
            }
            [[fallthrough]];
          case 2:
          case 3:
            element->AppendChild(doc_->CreateTextNode(Text(5)));
            break;
          case 4:
            element->AppendChild(doc_->CreateCDATASection(Text(4)));
            break;
          case 5:
            element->AppendChild(doc_->CreateEntityReference(Pick({"ent", "nbsp"})));
            break;
          default:
            Misc(element);
        }
      }
    }
  }

  std::mt19937 random_;
  TXMLDocument* doc_ = nullptr;
};

TEST(WriterRoundTrip, GeneratedDocumentsReadBackUnchanged) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    std::unique_ptr<TXMLDocument> built = Generator(seed).Document();
    const std::string written = WriteDocumentToString(*built);
    std::unique_ptr<TXMLDocument> read;
    ASSERT_NO_THROW(read = ReadBack(written)) << "seed " << seed << "\n" << written;
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(Canonical(*read), Canonical(*built)) << "seed " << seed << "\n" << written;

    // And the same again for the tree the reader built.
    const std::string rewritten = WriteDocumentToString(*read);
    // The first pass compares against a tree built by hand, with split or empty texts. This one
    // starts from the tree the reader made, so writing must be stable for that form as well.
    std::unique_ptr<TXMLDocument> reread = ReadBack(rewritten);
    ASSERT_EQ(Canonical(*reread), Canonical(*read)) << "seed " << seed << "\n" << rewritten;
  }
}

TEST(WriterRoundTrip, ReaderBuiltDocument) {
  // Adds input the generator can't produce, such as hexadecimal references and source whitespace
  // between elements. The two trees that were read are compared, not the strings, because the
  // processing instruction is already gone after the first reading.
  const std::string source =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<!-- config -->\n"
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"xhtml1-strict.dtd\">\n"
      "<html a='tab&#9;nl&#10;cr&#13;' b=\"x&ent;y &lt;&amp;&quot;\">\n"
      "  <p>  leading &#32;and&#13;&#10; mixed <b>bold</b> &amp; <i>it</i>&#32;</p>\n"
      "  <q><![CDATA[ raw ]]]]><![CDATA[> ]]>&ent;<?skip me?>tail</q>\n"
      "  <r>&#9;</r><s> &#x41; </s><m><b/>after<c/>&#32; x</m>\n"
      "</html>\n<!-- after -->\n";
  std::unique_ptr<TXMLDocument> read = ReadBack(source);
  ASSERT_NE(read, nullptr);
  const std::string written = WriteDocumentToString(*read);
  std::unique_ptr<TXMLDocument> reread = ReadBack(written);
  EXPECT_EQ(Canonical(*reread), Canonical(*read)) << written;
}

}  // namespace
}  // namespace xmlkit

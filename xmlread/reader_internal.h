// Internals of the XML reader: character classes, the name table and the
// parser object. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.h"
#include "xmlread/xmlread.h"

namespace xmlkit {

// ------------------------------------------------------- character classes

enum : std::uint16_t {
  kCCWhitespace = 1u << 0,   // tab, line feed, carriage return, control-Z, space
  kCCNameStart = 1u << 1,    // A-Z a-z _ :
  kCCName = 1u << 2,         // name start characters, digits, . -
  kCCDigit = 1u << 3,        // 0-9
  kCCHexDigit = 1u << 4,     // 0-9 A-F a-f
  kCCPubid = 1u << 5,        // characters of a public identifier
  kCCLetter = 1u << 6,       // A-Z a-z
  kCCEncName = 1u << 7,      // letters, digits, . _ -
  kCCTextStop = 1u << 8,     // < & (ends a run of character data)
  kCCDQuoteStop = 1u << 9,   // " & (ends a run of a double-quoted value)
  kCCSQuoteStop = 1u << 10,  // ' & (ends a run of a single-quoted value)
};

struct TCharClassTable {
  std::uint16_t bits[256];
};

constexpr TCharClassTable MakeCharClassTable() {
  TCharClassTable t{};
  auto add = [&t](const char* chars, std::uint16_t cls) {
    for (; *chars; ++chars) t.bits[static_cast<unsigned char>(*chars)] |= cls;
  };
  for (int c = 'A'; c <= 'Z'; ++c) t.bits[c] |= kCCLetter | kCCNameStart | kCCName | kCCEncName;
  for (int c = 'a'; c <= 'z'; ++c) t.bits[c] |= kCCLetter | kCCNameStart | kCCName | kCCEncName;
  for (int c = '0'; c <= '9'; ++c) t.bits[c] |= kCCDigit | kCCHexDigit | kCCName | kCCEncName;
  for (int c = 'A'; c <= 'F'; ++c) t.bits[c] |= kCCHexDigit;
  for (int c = 'a'; c <= 'f'; ++c) t.bits[c] |= kCCHexDigit;
  add("\t\n\r\x1a ", kCCWhitespace);
  add("_:", kCCNameStart | kCCName);
  add(".-", kCCName);
  add("._-", kCCEncName);
  for (int c = 'A'; c <= 'Z'; ++c) t.bits[c] |= kCCPubid;
  for (int c = 'a'; c <= 'z'; ++c) t.bits[c] |= kCCPubid;
  for (int c = '0'; c <= '9'; ++c) t.bits[c] |= kCCPubid;
  add(" \r\n-'()+,./:=?;!*#@$_%", kCCPubid);
  add("<&", kCCTextStop);
  add("\"&", kCCDQuoteStop);
  add("'&", kCCSQuoteStop);
  return t;
}

inline constexpr TCharClassTable kCharClass = MakeCharClassTable();

inline bool InClass(char c, std::uint16_t cls) noexcept {
  return (kCharClass.bits[static_cast<unsigned char>(c)] & cls) != 0;
}

// ------------------------------------------------------------- name table

// Interns element, attribute and entity reference names for one parse, so that
// equal names share one DOMString (and compare by identity).
class TNameTable {
 public:
  TNameTable();
  // The one string for name; new names are stored in document's pages. The
  // reference stays valid until the next call.
  const DOMString& Intern(TDOMDocument* document, std::string_view name);
  // The same, first trying the name last interned under the same hint (0 to
  // 15: an attribute's position in its tag, an element's parent): documents
  // repeat their names in order, so a byte compare usually replaces the hash.
  const DOMString& Intern(TDOMDocument* document, std::string_view name, std::size_t hint) {
    const DOMString* last = recent_[hint % kRecent];
    if (last && last->size() == name.size() &&
        std::memcmp(last->data(), name.data(), name.size()) == 0)
      return *last;
    const DOMString& interned = Intern(document, name);
    recent_[hint % kRecent] = &interned;
    return interned;
  }

 private:
  static constexpr std::size_t kRecent = 16;
  const DOMString* recent_[kRecent] = {};
  struct TSlot {
    std::size_t hash = 0;  // 0: the slot is free
    DOMString name;
  };
  void Grow();  // moves the slots: forgets recent_
  std::vector<TSlot> slots_;
  std::size_t count_ = 0;
};

// ----------------------------------------------------------- text builder

// Collects the text of one text node: character-data runs and the text of
// predefined entity and character references. A reference joins the text on
// both its sides; two runs with no reference between them (a dropped
// processing instruction between them) stay separate nodes.
class TTextBuilder {
 public:
  // A run of character data, not yet copied; it must stay valid until Flush.
  void Run(TDOMNode_WithChildren* owner, TDOMDocument* document, const char* p, std::size_t n);
  // The text of a resolved reference (possibly empty).
  void Resolved(std::string_view text);
  // Makes the collected text, if any, a text node appended to owner.
  void Flush(TDOMNode_WithChildren* owner, TDOMDocument* document);

 private:
  bool open_ = false;       // some text or a resolved reference was collected
  bool after_ref_ = false;  // the last item was a resolved reference
  bool buffered_ = false;   // the text is in buffer_, not in run_
  const char* run_ = nullptr;
  std::size_t run_len_ = 0;
  std::string buffer_;
};

// ---------------------------------------------------------------- reader

// One parse of one text. The text is [text, text + length) and contains no NUL
// (the entry points cut it at the first one); nothing past its end is read.
class TXMLReader {
 public:
  TXMLReader(const char* text, std::size_t length, std::string source_name);
  TXMLReader(const TXMLReader&) = delete;
  TXMLReader& operator=(const TXMLReader&) = delete;

  // Parses the whole text into a new document. Raises EXMLReadError at the
  // first error; the partly built document is then destroyed.
  std::unique_ptr<TXMLReaderDocument> ParseText();

 private:
  // ------------------------------------------------------------ core
  [[noreturn]] void ReportError(std::string_view text) const;
  int Peek() const noexcept { return cursor_ < end_ ? static_cast<unsigned char>(*cursor_) : 0; }
  bool SkipSpaces() noexcept {
    const char* p = cursor_;
    while (p < end_ && InClass(*p, kCCWhitespace)) ++p;
    bool skipped = p != cursor_;
    cursor_ = p;
    return skipped;
  }
  void RequireSpaces();
  bool StartsWith(std::string_view literal) const noexcept;
  bool TryConsume(std::string_view literal) noexcept;
  void Require(std::string_view literal);
  std::string_view TakeWhile(std::uint16_t cls) noexcept;
  bool TryName(std::string_view& name) noexcept;
  std::string_view RequireName();
  bool TryEquals() noexcept;
  void RequireEquals();
  // Reads a quoted value into children of owner; with no owner it is only checked.
  void ReadAttributeValue(TDOMAttr* owner);
  // Reads one reference at "&" into owner (predefined and character references
  // go to the text builder); with no owner it is only checked.
  bool TryReference(TDOMNode_WithChildren* owner);
  void SkipMisc(TDOMNode_WithChildren* owner);
  bool TryComment(TDOMNode_WithChildren* owner);
  bool TrySkipPI();

  // ------------------------------------------------- document and content
  void ReadProlog();
  void ReadVersionNum();
  void ReadEncodingDecl();
  std::string_view ReadEncodingName();
  void RequireElement();
  // Reads a start tag at "<" Name; returns the new element, appended to parent.
  TDOMElement* ReadStartTag(TDOMNode_WithChildren* parent, bool& empty);
  // Adds an attribute of the start tag being read; a repeated name replaces.
  void AddAttribute(std::unique_ptr<TDOMAttr>&& attr);
  bool TryCDataSection(TDOMElement* owner);

  // ---------------------------------------------- document type declaration
  void ReadDocTypeDecl();
  void ReadInternalSubset();
  bool ReadMarkupDecls();
  bool TryPEReference();
  bool TryElementDecl();
  void ReadChoiceOrSeq();
  void SkipOccurrence() noexcept;
  bool TryAttlistDecl();
  bool TryEntityDecl();
  bool TryEntityValue();
  bool TryNotationDecl();
  bool TryExternalID(bool public_alone_allowed);
  void RequireExternalID();
  DOMString RequirePubidLiteral();
  DOMString ReadSystemLiteral();

  const char* cursor_;
  const char* const text_start_;
  const char* const end_;
  std::string source_name_;
  // The document being built; it is destroyed after the nodes below that the
  // reader still holds when a parse fails.
  std::unique_ptr<TXMLReaderDocument> owned_document_;
  TXMLReaderDocument* document_ = nullptr;

  TNameTable names_;
  TTextBuilder text_;
  // The attributes of the start tag being read, in map order, their names
  // (interned data pointers), and a hash index of the names once there are many.
  std::vector<std::unique_ptr<TDOMAttr>> attrs_;
  // Attribute nodes to read values into again: values that are one text end
  // up as names and values in their element's map, and their node is reused.
  std::vector<std::unique_ptr<TDOMAttr>> scratch_;
  std::vector<const char*> attr_names_;
  std::vector<int> attr_index_;         // open addressing: position in attr_names_, or -1
  std::vector<char> group_separators_;  // open groups of a content model
};

}  // namespace xmlkit

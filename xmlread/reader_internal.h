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
#include "dom/dom_internal.h"
#include "runtime/bytes.h"
#include "xmlread/xmlread.h"

namespace xmlkit {

// ------------------------------------------------------- character classes

enum : std::uint16_t {
  kCCWhitespace = 1u << 0,  // tab, line feed, carriage return, control-Z, space
  kCCNameStart = 1u << 1,   // A-Z a-z _ :
  kCCName = 1u << 2,        // name start characters, digits, . -
  kCCDigit = 1u << 3,       // 0-9
  kCCHexDigit = 1u << 4,    // 0-9 A-F a-f
  kCCPubid = 1u << 5,       // characters of a public identifier
  kCCLetter = 1u << 6,      // A-Z a-z
  kCCEncName = 1u << 7,     // letters, digits, . _ -
  kCCTextStop = 1u << 8,    // < & (ends a run of character data)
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
  // The same, first trying the name last interned under the same few bytes
  // (length, first and last byte): a document uses few names over and over,
  // so a byte compare usually replaces the hash. name is not empty.
  const DOMString& InternCached(TDOMDocument* document, std::string_view name) {
    const std::size_t n = name.size();
    const std::size_t key = (static_cast<unsigned char>(name[0]) * 7u +
                             static_cast<unsigned char>(name[n - 1]) * 3u + n * 13u) %
                            kRecent;
    const TRecent& last = recent_[key];
    if (last.size == n && EqualBytes(last.data, name.data(), n)) return *last.name;
    const DOMString& interned = Intern(document, name);
    recent_[key] = TRecent{&interned, interned.data(), interned.size()};
    return interned;
  }

 private:
  static constexpr std::size_t kRecent = 256;
  // The bytes are kept beside the string so that a hit reads no further.
  struct TRecent {
    const DOMString* name = nullptr;
    const char* data = nullptr;
    std::size_t size = 0;  // 0: empty entry (names are never empty)
  };
  TRecent recent_[kRecent];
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
  void Flush(TDOMNode_WithChildren* owner, TDOMDocument* document) {
    if (open_) FlushText(owner, document);
  }

 private:
  void FlushText(TDOMNode_WithChildren* owner, TDOMDocument* document);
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
  TXMLReader(const char* text, std::size_t length, std::string source_name,
             const TReaderSettings& settings = TReaderSettings{});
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
    if (p == end_ || !InClass(*p, kCCWhitespace)) return false;  // the usual case
    while (p < end_ && InClass(*p, kCCWhitespace)) ++p;
    bool skipped = p != cursor_;
    cursor_ = p;
    return skipped;
  }
  void RequireSpaces();
  bool StartsWith(std::string_view literal) const noexcept {
    return static_cast<std::size_t>(end_ - cursor_) >= literal.size() &&
           EqualBytes(cursor_, literal.data(), literal.size());
  }
  bool TryConsume(std::string_view literal) noexcept {
    if (!StartsWith(literal)) return false;
    cursor_ += literal.size();
    return true;
  }
  void Require(std::string_view literal) {
    if (!TryConsume(literal)) Expected(literal);
  }
  // Reports that literal was expected at the cursor.
  [[noreturn]] void Expected(std::string_view literal) const;
  std::string_view TakeWhile(std::uint16_t cls) noexcept;
  bool TryName(std::string_view& name) noexcept {
    const char* p = cursor_;
    if (p == end_ || !InClass(*p, kCCNameStart)) {
      name = std::string_view();
      return false;
    }
    const char* const start = p++;
    while (p < end_ && InClass(*p, kCCName)) ++p;
    cursor_ = p;
    name = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
  }
  std::string_view RequireName() {
    std::string_view name;
    if (!TryName(name)) NameExpected();
    return name;
  }
  [[noreturn]] void NameExpected() const;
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
  // Adds an attribute of the start tag being read (its value, or its node when
  // entity references make the value more than one text); a repeated name replaces.
  void AddAttribute(DOMString&& name, DOMString&& value, std::unique_ptr<TDOMAttr>&& attr);
  // Whether the start tag being read already has an attribute of this
  // (interned) name; for the few attributes of a tag without an index.
  bool IsPendingName(const DOMString& name) const noexcept {
    for (const DOMAccess::PackedAttr& a : pending_)
      if (a.name.SharesWith(name)) return true;
    return false;
  }
  // Reads the value of an attribute at the quote before start, whose scan
  // stopped at stop, when it is not the usual new name and one run of text.
  void ReadOtherAttribute(DOMString&& name, const char* start, const char* stop);
  // Decodes a value whose scan stopped at a reference when it holds only
  // well-formed predefined and character references; false leaves the cursor.
  bool TryDecodedValue(const char* start, const char* stop, DOMString& value);
  // Gives the element the attributes of its start tag.
  void FillAttributes(TDOMElement* element);
  // Keeps an attribute node without children for the next value with references.
  void Recycle(std::unique_ptr<TDOMAttr>&& attr);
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
  TReaderSettings settings_;
  // The document being built; it is destroyed after the nodes below that the
  // reader still holds when a parse fails.
  std::unique_ptr<TXMLReaderDocument> owned_document_;
  TXMLReaderDocument* document_ = nullptr;

  TNameTable names_;
  TTextBuilder text_;
  // The attributes of the start tag being read, in map order: names and
  // values, and (only once one is needed) the nodes of values that entity
  // references make more than one text, at the same positions; a hash index
  // of the names (interned data pointers) once there are many.
  std::vector<DOMAccess::PackedAttr> pending_;
  std::vector<std::unique_ptr<TDOMAttr>> pending_nodes_;
  // Attribute nodes to read values with references into again: values that
  // are one text end up as names and values in their element's map.
  std::vector<std::unique_ptr<TDOMAttr>> scratch_;
  std::string value_buffer_;            // a value with references being decoded
  std::vector<int> attr_index_;         // open addressing: position in pending_, or -1
  std::vector<char> group_separators_;  // open groups of a content model
};

}  // namespace xmlkit

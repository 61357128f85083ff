// Internals of the XML reader: character classes, the name table and the
// parser object. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "runtime/bytes.h"
#include "runtime/encoding_internal.h"
#include "runtime/hash_internal.h"
#include "validation/dtd_internal.h"
#include "validation/validator_internal.h"
#include "xmlread/pullreader.h"
#include "xmlread/xmlread.h"

namespace xmlkit {

// ------------------------------------------------------------- pull input

// Where a pull parse reads its input from, a chunk at a time.
class TPullFeed {
 public:
  virtual ~TPullFeed() = default;
  // Up to size bytes into buffer; 0 only at the end of the input.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Raised inside a pull parse when the construct being read may go on past
// the text read so far: the reader reads more and reads it again.
struct TNeedMore {};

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

// The name characters of XML 1.0 fifth edition (section 2.3): NameStartChar
// and NameChar, for any code point.
inline bool IsNameStartCode(char32_t c) noexcept {
  if (c < 0x80) return InClass(static_cast<char>(c), kCCNameStart);
  if (c < 0x300) return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  if (c < 0x2000) return c >= 0x370 && c != 0x37E;
  if (c < 0x3001) {
    return (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF);
  }
  if (c < 0x10000)
    return c <= 0xD7FF || (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
  return c <= 0xEFFFF;
}
inline bool IsNameCode(char32_t c) noexcept {
  if (c < 0x80) return InClass(static_cast<char>(c), kCCName);
  return IsNameStartCode(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// The end of the name at p read from UTF-8 with those characters: p itself
// when no name starts there. With start false, the end of a name token.
const char* ScanUnicodeName(const char* p, const char* end, bool start) noexcept;

// Whether a code point is a character XML allows in a document (section 2.2).
inline bool IsXMLChar(std::uint32_t c) noexcept {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  if (c < 0x10000) return c != 0xFFFE && c != 0xFFFF;
  return c <= 0x10FFFF;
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
  // so a byte compare usually replaces the hash. name is not empty. Clears
  // plain unless the name is plain for namespaces (no colon, not xmlns),
  // which the entry remembers: a start tag of such names needs no lookups.
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  const DOMString&
  InternCached(TDOMDocument* document, std::string_view name, bool& plain) {
    const std::size_t n = name.size();
    // Mixed by a multiplication, so that the few names of a document rarely
    // share an entry ("qty" and "v" did with a plain sum).
    const std::uint32_t bytes =
        (static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(name[n - 1])) << 8) |
        static_cast<std::uint32_t>(n & 0xFF);
    const std::size_t key = (bytes * 0x9E3779B1u) >> 24;
    const TRecent& last = recent_[key];
    if (last.size == n && EqualBytes(last.data, name.data(), n)) {
      plain = plain && last.plain;
      return *last.name;
    }
    return InternMissed(document, name, key, plain);
  }

 private:
  static constexpr std::size_t kRecent = 256;
  // The bytes are kept beside the string so that a hit reads no further.
  struct TRecent {
    const DOMString* name = nullptr;
    const char* data = nullptr;
    std::size_t size = 0;  // 0: empty entry (names are never empty)
    bool plain = false;
  };
  // InternCached's way when the entry holds another name: fills the entry.
  const DOMString& InternMissed(TDOMDocument* document, std::string_view name, std::size_t key,
                                bool& plain);
  TRecent recent_[kRecent];
  struct TSlot {
    std::size_t hash = 0;  // 0: the slot is free
    DOMString name;
  };
  void Grow();  // moves the slots: forgets recent_
  std::vector<TSlot> slots_;
  std::size_t count_ = 0;
};

// ---------------------------------------------------------- position log

// The nodes a parse made and where, as offsets in the text the reader parses;
// turned into the document's positions once the parse is done.
struct TPositionLog {
  using TEntry = std::pair<TDOMNode*, std::size_t>;
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  const char* origin = nullptr;  // offset base
  // The text offset of origin (a pull parse reads the text through a window).
  std::size_t base = 0;
  // While the replacement of an entity is read, the reference to it in the
  // document: the place of every node its replacement makes.
  const char* in_entity = nullptr;
  // In blocks, so that a large document's log is never copied to grow.
  std::vector<std::unique_ptr<TEntry[]>> blocks;
  std::size_t count = 0;
  void Add(TDOMNode* node, const char* at) { AddAt(node, in_entity ? in_entity : at); }
  // The same where at is already the node's place (a text that begins
  // before a replacement it takes in stands where it begins).
  void AddAt(TDOMNode* node, const char* at) {
    // (A pull parse empties the log without giving its blocks back.)
    if (count % kBlock == 0 && count / kBlock == blocks.size())
      blocks.emplace_back(new TEntry[kBlock]);
    blocks[count / kBlock][count % kBlock] =
        TEntry(node, static_cast<std::size_t>(at - origin) + base);
    ++count;
    DOMAccess::MarkPositioned(node);
  }
  TEntry& operator[](std::size_t i) noexcept { return blocks[i / kBlock][i % kBlock]; }
};

// ---------------------------------------------------------- blank strings

// The whitespace between elements, kept as text, repeats the same few strings:
// one string of the document per length, shared by the texts (a text changed
// later gets its own copy).
struct TBlankStrings {
  static constexpr std::size_t kLongest = 64;
  DOMString strings[kLongest + 1];
  // The string for the whitespace-only run [p, p + n), 0 < n <= kLongest.
  // (Inline: the complete profile's element loop makes one for every line
  // break between two tags.)
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  DOMString
  Share(TDOMDocument* document, const char* p, std::size_t n) {
    DOMString& shared = strings[n];
    if (shared.empty() || !EqualBytes(shared.data(), p, n))
      shared = DOMAccess::MakeString(document, p, n);
    return DOMString::ShareInDocument(shared);
  }
};

// ----------------------------------------------------------- text builder

// Collects the text of one text node: character-data runs and the text of
// predefined entity and character references. A reference joins the text on
// both its sides; two runs with no reference between them (a dropped
// processing instruction between them) stay separate nodes.
class TTextBuilder {
 public:
  // A run of character data, not yet copied; it must stay valid until Flush.
  // (Inline: the element loop calls it for every run of text.)
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  void
  Run(TDOMNode_WithChildren* owner, TDOMDocument* document, const char* p, std::size_t n) {
    if (open_ && after_ref_) {
      if (!buffered_) {
        buffer_.assign(run_, run_len_);
        buffered_ = true;
      }
      buffer_.append(p, n);
    } else {
      if (open_) Flush(owner, document);
      open_ = true;
      buffered_ = false;
      run_ = p;
      start_ = StartAt(p);
      run_len_ = n;
    }
    after_ref_ = false;
  }
  // The text of a resolved reference (possibly empty), which stands at at.
  void Resolved(std::string_view text, const char* at);
  // Whether some text is collected and not yet made a node.
  bool Open() const noexcept {
    return open_;
  }
  // The text collected so far and the next run become one text (the two
  // sides of a replaced entity reference).
  void Join() noexcept {
    if (open_) after_ref_ = true;
  }
  // Forgets what was collected (a parse given up).
  void Reset() noexcept {
    open_ = after_ref_ = buffered_ = false;
  }
  // Whether the next run would first make what was collected a node of its
  // own (two runs with no reference between them stay separate texts).
  bool RunWouldFlush() const noexcept {
    return open_ && !after_ref_;
  }
  // The bytes collected so far.
  std::size_t Size() const noexcept {
    return !open_ ? 0 : buffered_ ? buffer_.size() : run_len_;
  }
  // The collected text, no node made of it: the builder is empty again; the
  // view lasts until the next run or reference, and while the window holds
  // the text.
  std::string_view Take() noexcept {
    if (!open_) return std::string_view();
    open_ = after_ref_ = false;
    return buffered_ ? std::string_view(buffer_) : std::string_view(run_, run_len_);
  }
  // Makes the collected text, if any, a text node appended to owner.
  void Flush(TDOMNode_WithChildren* owner, TDOMDocument* document) {
    if (open_) FlushText(owner, document);
  }

 private:
  friend class TXMLReader;
  void FlushText(TDOMNode_WithChildren* owner, TDOMDocument* document);
  // Where the nodes made are recorded, when the reader records positions.
  TPositionLog* log_ = nullptr;
  // While the replacement of an entity is read as content, the reference to
  // it in the document: where a text that begins in the replacement stands.
  const char* const* in_entity_ = nullptr;
  const char* StartAt(const char* p) const noexcept {
    return in_entity_ && *in_entity_ ? *in_entity_ : p;
  }
  // Shares the strings of whitespace-only texts, when set.
  TBlankStrings* blanks_ = nullptr;
  const char* start_ = nullptr;  // where the collected text begins
  bool open_ = false;            // some text or a resolved reference was collected
  bool after_ref_ = false;       // the last item was a resolved reference
  bool buffered_ = false;        // the text is in buffer_, not in run_
  const char* run_ = nullptr;
  std::size_t run_len_ = 0;
  std::string buffer_;
};

// ---------------------------------------------------------------- reader

// A declared entity, as the complete reader checks its references.
struct TExternalText;

struct TEntity {
  std::string name;
  std::string text;  // the replacement text of an internal entity
  bool parameter = false;
  bool external = false;
  bool unparsed = false;
  // Per context (0: content, 1: attribute value): 0 not checked yet, 1 being
  // checked, 2 checked; and the entities the replacement text refers to in
  // that context, each with the context of the reference (true: in an
  // attribute value).
  std::uint8_t state[2] = {0, 0};
  std::vector<std::pair<std::string, bool>> refs[2];
  // Per context, once checked there: how many bytes of text the replacement
  // expands to, nested references included (at most; saturating).
  std::uint64_t expanded[2] = {0, 0};
  // What the declaration of an external entity names.
  struct TExternal {
    DOMString public_id;
    DOMString system_id;
    std::string notation;  // of an unparsed entity
    bool unparsed = false;
  };
  TExternal identifiers;
  // Its node in the document type's Entities(), with doctype_declarations.
  TDOMEntity* node = nullptr;
  // The base URI of the text its declaration stands in (XML 1.0 section
  // 4.2.2), for an external entity; once read, the text it came from (its
  // replacement text is then text, as for an internal entity).
  std::string base;
  TExternalText* source = nullptr;
  // Declared in external markup (the external subset or a parameter
  // entity): a standalone document may not refer to it (XML 1.0 section 4.1).
  bool declared_externally = false;
};

// For standard containers keyed by the identity of an interned name.
struct TKeyedWordHash {
  std::size_t operator()(std::uintptr_t bits) const noexcept { return KeyedHashWord(bits); }
};

// An attribute's declared type and how its default is given are those of
// the DTD model (validation/dtd_internal.h): TAttributeType, TDefaultKind.

// The first declaration of one attribute of an element type.
struct TDeclaredAttribute {
  std::string name;
  TAttributeType type = TAttributeType::kCDATA;
  TDefaultKind default_kind = TDefaultKind::kImplied;
  // The default value as written between its quotes (kFixed, kValue), not
  // yet normalised; references stay as written.
  std::string default_literal;
  // A value of any type but CDATA is normalised further (XML 1.0 section 3.3.3).
  bool Tokenized() const noexcept { return type != TAttributeType::kCDATA; }
};

// The attributes declared for one element type, in the order of their first
// declarations, with an index by name, so that each declaration costs one
// lookup however many came before.
struct TElementDecl {
  std::string name;
  std::vector<std::unique_ptr<TDeclaredAttribute>> attributes;
  // Keyed by a view of each declaration's own name, which lives as long as it.
  std::unordered_map<std::string_view, TDeclaredAttribute*, TKeyedStringHash> by_name;
  // The declaration of an attribute of this name, or nullptr.
  const TDeclaredAttribute* Find(std::string_view attribute) const {
    auto it = by_name.find(attribute);
    return it == by_name.end() ? nullptr : it->second;
  }
  // A new declaration of attribute; nullptr when one came before (the first
  // declaration of an attribute counts, XML 1.0 section 3.3).
  TDeclaredAttribute* Declare(std::string_view attribute);

  // For the content, made at the first element of this type: the attributes
  // of another type than CDATA as names of the reader's name table (compared
  // by identity), and an index of their identities past a few.
  static constexpr std::size_t kFewTokenized = 8;
  bool content_made = false;
  std::vector<DOMString> tokenized;
  // The attributes with a default (#FIXED or a value) in the order of their
  // declarations, each interned, its value normalised as its type asks and
  // its details (DOMAccess::AttributeDetails: "D", then how its references
  // stood), all strings of the document, made at the first element of this
  // type that the reader supplies defaults for.
  struct TDefault {
    DOMString name;
    DOMString value;
    DOMString details;
  };
  bool defaults_made = false;
  std::vector<TDefault> defaults;
  std::unordered_set<std::uintptr_t, TKeyedWordHash> tokenized_index;
  bool IsTokenized(const DOMString& interned) const {
    if (tokenized_index.empty()) {
      for (const DOMString& attribute : tokenized)
        if (attribute.SharesWith(interned)) return true;
      return false;
    }
    return tokenized_index.count(interned.Identity()) != 0;
  }
};

// The declarations of the internal subset the complete reader uses: entities
// and the attribute types of its ATTLIST declarations (entities.cpp). Their
// names come from the document: the tables hash with the keyed hash.
struct TDeclarations {
  // Keyed by a view of the entity's own name, which lives as long as it.
  std::unordered_map<std::string_view, std::unique_ptr<TEntity>, TKeyedStringHash> general;
  std::unordered_map<std::string_view, std::unique_ptr<TEntity>, TKeyedStringHash> parameter;
  // The element types with declared attributes, keyed by a view of their names.
  std::unordered_map<std::string_view, std::unique_ptr<TElementDecl>, TKeyedStringHash> elements;
  // The declarations of attributes for element, made on first use.
  TElementDecl& Element(std::string_view element);
  // The general entities in the order of their (first) declarations.
  std::vector<TEntity*> general_order;
  // The notations declared, the first declaration of each name.
  struct TNotation {
    std::string name;
    DOMString public_id;
    DOMString system_id;
  };
  std::vector<TNotation> notations;
  std::unordered_set<std::string, TKeyedStringHash> notation_names;
  bool any_tokenized = false;
  bool any_defaults = false;     // an attribute is declared with a default
  bool external_subset = false;  // the document type names an external subset
  bool pe_referenced = false;    // the internal subset refers to a parameter entity
  // After a reference to a parameter entity that is not read, declarations
  // are checked but not processed (XML 1.0 section 5.1).
  bool skip_declarations = false;
};

// One parse of one text. The text is [text, text + length); nothing past its
// end is read. With the default settings it contains no NUL (the entry points
// cut it at the first one) and is parsed as it stands. With settings that
// decode, check characters or normalise line ends, the reader parses a text
// of its own made from the input: UTF-8, line ends normalised, ending at the
// first NUL; positions are counted in the input's bytes all the same.
class TXMLReader {
 public:
  TXMLReader(const char* text, std::size_t length, std::string source_name,
             const TReaderSettings& settings = TReaderSettings{});
  ~TXMLReader();
  TXMLReader(const TXMLReader&) = delete;
  TXMLReader& operator=(const TXMLReader&) = delete;

  // Parses the whole text into a new document. Raises EXMLReadError at the
  // first error; the partly built document is then destroyed.
  std::unique_ptr<TXMLReaderDocument> ParseText();

  // ---------------------------------------------------- pull (pull.cpp)
  // A pull parse of the input feed gives, read a chunk at a time through a
  // window over the text; first_window: the bytes read before the prolog
  // is parsed (it is parsed again with a larger one when it goes on past
  // them: the driver makes a new reader, replaying what this one read).
  TXMLReader(TPullFeed& feed, std::string source_name, const TReaderSettings& settings,
             const TPullOptions& options, std::size_t first_window, TXMLReaderDocument& names);
  // Moves to the next event. Raises EXMLReadError, and TNeedMore when the
  // prolog must be read again with a larger first window.
  TXMLPullEvent PullNext();
  // The input bytes read so far, while the prolog is read (for a new reader).
  std::string TakeInput() { return std::move(raw_); }
  std::size_t FirstWindow() const noexcept { return pull_first_window_; }
  // The current event's node (the element of kStartElement and kEndElement).
  const TDOMNode* PullNode() const noexcept { return pull_.node; }
  bool PullEmpty() const noexcept { return pull_.empty; }
  bool PullPartial() const noexcept { return pull_.partial; }
  std::string_view PullText() const noexcept { return pull_.text; }
  // The current start tag's attributes while they wait in pending_ (else
  // they are the element's).
  bool PullAttributesPending() const noexcept { return pull_.attrs_pending; }
  std::size_t PullAttributeCount() const noexcept { return pending_.size(); }
  void PullAttribute(std::size_t index, std::string_view& name, std::string_view& value,
                     std::string_view& uri, bool& specified) const noexcept {
    const DOMAccess::PackedAttr& item = pending_[index];
    name = item.name.view();
    value = item.value.view();
    if (namespaces_)
      uri = pending_uris_.empty() ? DOMAccess::PackedNamespace(name).view()
                                  : pending_uris_[index].view();
    specified =
        !(index < pending_details_.size() && DOMAccess::IsDefaulted(pending_details_[index]));
  }
  // Forgets the attributes a start tag left waiting.
  void ClearPending() noexcept;
  int PullDepth() const noexcept { return pull_.depth; }
  TSourcePosition PullPosition() const;
  std::size_t PullNodeCount() const noexcept { return node_count_; }
  // At kStartElement: the element and its content as a document of its own.
  std::unique_ptr<TXMLDocument> PullSubtree();
  // With validation: the DTD model the declarations read also go to (it must
  // outlive the parse); nullptr, the default, for none.
  void SetDTDModel(TDTDModel* model) noexcept { dtd_model_ = model; }

 private:
  // ------------------------------------------------------------ core
  [[noreturn]] void ReportError(std::string_view text) const;
  // Reports text at at, a place in the document's text.
  [[noreturn]] void ReportErrorAt(const char* at, std::string_view text) const;
  // Notes, before an error is reported, that it leaves element open: the
  // text read as its content ends at until (unclosed.cpp).
  void LeftOpen(const TDOMElement* element, const char* until) noexcept {
    left_open_ = element;
    left_open_until_ = until;
  }
  // The name of the element an error leaves open and where its start tag
  // begins; false when the error leaves none.
  bool FindLeftOpen(std::string& name, TSourcePosition& at) const;
  int Peek() const noexcept { return cursor_ < end_ ? static_cast<unsigned char>(*cursor_) : 0; }
  bool SkipSpaces() {
    const char* p = cursor_;
    if (p == end_ || !InClass(*p, kCCWhitespace)) {  // the usual case
      return pe_in_markup_ && SkipMarkupSpaces();
    }
    while (p < end_ && InClass(*p, kCCWhitespace)) ++p;
    bool skipped = p != cursor_;
    cursor_ = p;
    if (pe_in_markup_) SkipMarkupSpaces();
    return skipped;
  }
  // In external markup, between the tokens of a declaration: a reference to
  // a parameter entity counts as white space around its replacement text,
  // which is read in its place (XML 1.0 section 4.4.8); the end of such a
  // text is left. Whether any white space (or reference) was passed.
  bool SkipMarkupSpaces();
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
  // The end of the name at p, or p: ASCII names, or XML 1.0 names from UTF-8.
  template <bool kUnicode>
  const char* ScanName(const char* p) const noexcept {
    const char* const start = p;
    if (p != end_ && InClass(*p, kCCNameStart)) {
      ++p;
      while (p < end_ && InClass(*p, kCCName)) ++p;
    }
    // Names are mostly ASCII; the rest of a name that goes on past it is
    // read from UTF-8.
    if constexpr (kUnicode) {
      if (p != end_ && static_cast<unsigned char>(*p) >= 0x80)
        return ScanUnicodeName(p, end_, p == start);
    }
    return p;
  }
  bool TryName(std::string_view& name) noexcept {
    const char* p = cursor_;
    const char* stop = unicode_names_ ? ScanName<true>(p) : ScanName<false>(p);
    name = std::string_view(p, static_cast<std::size_t>(stop - p));
    cursor_ = stop;
    return stop != p;
  }
  std::string_view RequireName() {
    std::string_view name;
    if (!TryName(name)) NameExpected();
    return name;
  }
  // A name token: name characters, at least one with the complete profile's names.
  std::string_view TakeNameToken();
  [[noreturn]] void NameExpected() const;
  bool TryEquals() noexcept;
  void RequireEquals();
  // Reads a quoted value into children of owner; with no owner it is only checked.
  void ReadAttributeValue(TDOMAttr* owner);
  // Reads one reference at "&" into owner (predefined and character references
  // go to the text builder); with no owner it is only checked.
  bool TryReference(TDOMNode_WithChildren* owner);
  // Reads the rest of a character reference from its '#' to its ';': whether
  // it has digits; code is their value, too_big set past U+10FFFF.
  bool ReadCharacterCode(std::uint32_t& code, bool& too_big);
  void SkipMisc(TDOMNode_WithChildren* owner);
  // Reads a comment into owner; with no owner it is only checked.
  bool TryComment(TDOMNode_WithChildren* owner);
  // Reads a processing instruction; it becomes a node of owner when the
  // settings keep them and owner is given.
  bool TryProcessingInstruction(TDOMNode_WithChildren* owner);

  // ------------------------------------------------- document and content
  void ReadProlog();
  void ReadXMLDeclaration();
  void ReadVersionNum();
  // A pseudo-attribute of the XML declaration without a quoted value, where
  // the declaration would end here (or go on with next): an error for XML.
  void RequireQuoteBeforeEnd(const char* next);
  // After "encoding": the name goes to declared_encoding_.
  void ReadEncodingDecl();
  std::string_view ReadEncodingName();
  // The loops over elements and attributes come in three versions: for the
  // default settings, for any settings (each part tested where it matters),
  // and for exactly the complete profile (each part known when compiled), so
  // that neither the default nor the complete profile pays for the tests.
  static constexpr int kDefaultLoop = 0;
  static constexpr int kAnyLoop = 1;
  static constexpr int kCompleteLoop = 2;
  template <int kLoop>
  bool UnicodeNames() const noexcept {
    return kLoop == kCompleteLoop || (kLoop == kAnyLoop && unicode_names_);
  }
  template <int kLoop>
  bool Check() const noexcept {
    return kLoop == kCompleteLoop || (kLoop == kAnyLoop && check_);
  }
  template <int kLoop>
  bool KeepWhitespace() const noexcept {
    return kLoop == kCompleteLoop || (kLoop == kAnyLoop && keep_whitespace_);
  }
  template <int kLoop>
  bool KeepInstructions() const noexcept {
    return kLoop == kCompleteLoop || (kLoop == kAnyLoop && settings_.keep_processing_instructions);
  }
  template <int kLoop>
  bool Record() const noexcept {
    return kLoop == kAnyLoop && record_;
  }
  // The document element and everything in it; or, given a host element,
  // the content of into until the end of the entity's text it stands in.
  // With kPull, one step of a pull parse instead: the state is pull_'s, and
  // it returns after each event (kNone after a construct that made none).
  template <int kLoop, bool kPull = false>
  TXMLPullEvent ReadElements(TDOMElement* host = nullptr, TDOMNode_WithChildren* into = nullptr);
  // Reads a start tag at "<" Name; returns the new element, appended to parent.
  template <int kLoop>
  TDOMElement* ReadStartTag(TDOMNode_WithChildren* parent, bool& empty);
  // The end of the character data whose run starts at run, scanned from p;
  // reports "]]>" in it.
  const char* ScanCharData(const char* run, const char* p);
  // Whether a name starts at p, for the reader's kind of names.
  template <int kLoop>
  bool IsNameStartAt(const char* p) const noexcept {
    if (p == end_) return false;
    if (InClass(*p, kCCNameStart)) return true;
    return UnicodeNames<kLoop>() && static_cast<unsigned char>(*p) >= 0x80 &&
           ScanName<true>(p) != p;
  }
  // Adds an attribute of the start tag being read (its value, or its node when
  // entity references make the value more than one text); a repeated name replaces.
  void AddAttribute(DOMString&& name, DOMString&& value, std::unique_ptr<TDOMAttr>&& attr,
                    const char* name_at, const char* value_at, DOMString&& details = DOMString());
  // Whether the start tag being read already has an attribute of this
  // (interned) name; for the few attributes of a tag without an index.
  bool IsPendingName(const DOMString& name) const noexcept {
    for (const DOMAccess::PackedAttr& a : pending_)
      if (a.name.SharesWith(name)) return true;
    return false;
  }
  // The position in pending_ of the attribute of this (interned) name, or -1.
  int FindPending(const DOMString& name) const noexcept;
  // Reads the value of an attribute at the quote before start, whose scan
  // stopped at stop, when it is not the usual new name and one run of text.
  void ReadOtherAttribute(DOMString&& name, const char* start, const char* stop);
  // The same for the extended settings: a value at the quote at the cursor,
  // normalised, checked, and in node form only when entity references need it.
  void ReadOtherAttributeExtended(DOMString&& name, const char* name_at, bool tokenized);
  // Decodes a value whose scan stopped at a reference when it holds only
  // well-formed predefined and character references; false leaves the cursor.
  bool TryDecodedValue(const char* start, const char* stop, DOMString& value);
  // Gives the element the attributes of its start tag.
  void FillAttributes(TDOMElement* element);
  // Keeps an attribute node without children for the next value with references.
  void Recycle(std::unique_ptr<TDOMAttr>&& attr);
  std::unique_ptr<TDOMAttr> ScratchAttribute(const DOMString& name);
  bool TryCDataSection(TDOMNode_WithChildren* owner);

  // ------------------------------------------------ namespaces (namespaces.cpp)
  // Gives the element whose start tag at lt was just read, and its pending
  // attributes, their namespaces, after the tag's declarations, and checks
  // the names; reports the first error at the name in question.
  void ResolveNamespaces(TDOMElement* element, const char* lt);
  // Takes back the declarations of element, at its end.
  void EndNamespaces(const TDOMElement* element) noexcept {
    if (!ns_scopes_.empty() && ns_scopes_.back().first == element) PopNamespaces();
  }
  void PushNamespace(std::string_view prefix, DOMString&& uri);
  // Reports two of the pending attributes with one namespace and local
  // name, once pending_uri_of_ holds their namespaces.
  void CheckExpandedNames(const char* lt);
  // What the namespace checks need of an interned name, through a small
  // cache keyed by the address of the name's bytes (interned names live as
  // long as the parse, so an address names one name): a document uses few
  // names over and over. Plain: no colon, and not xmlns.
  struct TNameInfo {
    std::uintptr_t name = 0;  // the interned name's Identity()
    std::uint32_t colon = 0;
    bool plain = false;
    bool xml_attribute = false;  // xml:local, a valid qualified name
    bool checked = false;        // a valid qualified name
  };
  // The slot of an interned name's Identity() in a cache of 64 entries,
  // mixed by a multiplication: an address and a short name held in place
  // differ in different bytes.
  static std::size_t NameSlot(std::uintptr_t key) noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 58);
  }
  TNameInfo& InfoOf(const DOMString& name) noexcept {
    const std::uintptr_t key = name.Identity();
    TNameInfo& slot = name_infos_[NameSlot(key)];
    if (slot.name != key) {
      const std::string_view view = name.view();
      const std::size_t colon = view.find(':');
      slot.name = key;
      slot.colon = colon == std::string_view::npos ? kNoColon : static_cast<std::uint32_t>(colon);
      slot.plain = colon == std::string_view::npos &&
                   !(view.size() == 5 && view == std::string_view("xmlns"));
      slot.checked = colon == std::string_view::npos;
      slot.xml_attribute =
          colon == 3 && view.compare(0, 4, "xml:") == 0 && IsQualifiedName(view, colon);
    }
    return slot;
  }
  bool IsPlainName(const DOMString& name) noexcept { return InfoOf(name).plain; }
  // Plain, or xml:local: an attribute in a namespace that needs no declaration.
  bool IsPlainAttribute(const DOMString& name) noexcept {
    const TNameInfo& info = InfoOf(name);
    return info.plain || info.xml_attribute;
  }
  static bool IsQualifiedName(std::string_view name, std::size_t colon) noexcept;
  // The position of the colon of a name of the tag at lt (an attribute's or
  // the element's), or npos, once the name is checked as a qualified name.
  std::size_t QualifiedColon(const DOMString& name, const char* lt, bool attribute) {
    TNameInfo& info = InfoOf(name);
    if (!info.checked) {
      CheckQualifiedName(name.view(), lt, attribute);
      info.checked = true;
    }
    return info.colon == kNoColon ? std::string_view::npos : info.colon;
  }
  // ResolveNamespaces, for the usual tag first: one that declares nothing and
  // holds no prefix (but xml on attributes) takes the default namespace; its
  // attributes stay names and values, which tell their namespaces. plain_names:
  // the name table found every name of the tag plain already.
  void ResolveNamespacesOf(TDOMElement* element, const char* lt, bool plain_names) {
    bool plain = plain_names || IsPlainName(element->NodeName());
    for (std::size_t i = 0, n = plain_names ? 0 : pending_.size(); plain && i < n; ++i)
      plain = IsPlainAttribute(pending_[i].name);
    if (plain)
      DOMAccess::ShareNamespace(element, ns_default_ < 0 ? no_namespace_ : DefaultNamespace());
    else
      ResolveNamespaces(element, lt);
  }
  const DOMString& DefaultNamespace() const noexcept {
    return ns_bindings_[static_cast<std::size_t>(ns_default_)].uri;
  }
  void PopNamespaces() noexcept;
  // The namespace bound to prefix in scope; nullptr for a prefix not bound.
  const DOMString* BoundNamespace(std::string_view prefix) const noexcept;
  // Checks a qualified name at at; returns the position of its colon or npos.
  // Checks a qualified name of the tag at lt (an attribute's or the
  // element's); returns the position of its colon or npos.
  std::size_t CheckQualifiedName(std::string_view name, const char* lt, bool attribute) const;
  // Reports a name with a colon where namespaces allow none (entity and
  // notation names, processing instruction targets).
  void CheckNoColon(std::string_view name, const char* what) const;
  // Reports a name of the document type declaration that namespaces want a
  // qualified name (element types, attributes), as a tag's name is reported.
  void CheckDeclaredQualifiedName(std::string_view name) const;
  // Reports text at name, a name read from the document or from the text of
  // a parameter entity (then at the reference to it).
  [[noreturn]] void ReportErrorAtName(std::string_view name, std::string_view text) const;
  // Where the attribute name stands in the start tag at lt.
  const char* AttributeNameAt(const char* lt, std::string_view name) const noexcept;
  // The value of the pending attribute at index, as text.
  DOMString PendingValue(std::size_t index);

  // ------------------------------------------- references, extended settings
  // A reference at "&" read with the extended settings: a character reference
  // (its UTF-8 in bytes), a predefined entity (its character in bytes) or
  // another entity (its name). Reports malformed references.
  enum class TRefKind { kCharacter, kPredefined, kEntity };
  TRefKind ReadReference(std::string_view& name, char* bytes, std::size_t& length);
  // A reference in content, with the extended settings; returns where the
  // content goes on: owner, or the new reference node whose entity's
  // replacement is read next.
  TDOMNode_WithChildren* ReadContentReference(TDOMNode_WithChildren* owner);
  // The internal entity whose replacement a reference to name at amp
  // expands to, once its checks passed; nullptr for one that is not expanded
  // (undeclared, external, unparsed). Counts the expansion against the bound
  // when the reference stands in the document's text.
  TEntity* EntityToExpand(std::string_view name, bool in_attribute, const char* amp);
  // Reads the replacement of entity next, as content of parent (reference:
  // the node that holds it, or nullptr when it replaces the reference).
  void EnterContentEntity(TEntity& entity, const char* amp, TDOMNode_WithChildren* resume,
                          TDOMEntityReference* reference);
  // At the end of a replacement read as content: back to the text that
  // referred to it; returns where the content goes on.
  TDOMNode_WithChildren* LeaveContentEntity(TDOMNode_WithChildren* parent);
  // Appends to buffer the replacement of entity as it stands in an attribute
  // value (XML 1.0 section 3.3.3), and records where each nested reference
  // begins and ends in it.
  void ExpandInValue(TEntity& entity, const char* amp, std::string& buffer);
  // A reference to a general entity in an attribute value at amp, with
  // expand_: its replacement appended to buffer (or the reference itself,
  // for an entity that is not expanded).
  void ExpandValueReference(std::string_view name, const char* amp, std::string& buffer);

  // ---------------------------------------------- document type declaration
  void ReadDocTypeDecl();
  void ReadInternalSubset();
  bool ReadMarkupDecls();
  bool TryPEReference();
  bool TryElementDecl();
  // open_text: the text the first "(" stands in (TextId()).
  void ReadChoiceOrSeq(std::uint64_t open_text);
  void SkipOccurrence() noexcept;
  bool TryAttlistDecl();
  // The type of an attribute definition.
  bool TryAttributeType(TAttributeType& type);
  // The default value of an attribute definition, checked as a value is;
  // returns the text between its quotes.
  std::string_view CheckDefaultValue();
  // A name of a content model or an ATTLIST's NOTATION type, checked as
  // namespaces want it.
  std::string_view RequireModelName();
  std::string_view RequireNotationName();
  bool TryEntityDecl();
  bool TryEntityValue();
  bool TryNotationDecl();
  // Reads an external identifier; its identifiers go to the two strings when given.
  bool TryExternalID(bool public_alone_allowed, DOMString* public_id = nullptr,
                     DOMString* system_id = nullptr);
  void RequireExternalID();
  DOMString RequirePubidLiteral();
  DOMString ReadSystemLiteral();

  // ------------------------------------------------------ the input's text
  // Before the prolog: the byte order mark and UTF-16 (decode_encodings), the
  // checks of characters and line ends made for UTF-8 (source.cpp).
  void StartText();
  // After the XML declaration (declared: its encoding name, "" for none, at
  // declared_at): the text in the encoding it declares.
  void PrepareText(std::string_view declared, const char* declared_at);
  // The text, from the input as UTF-8 (scanned, normalised if need be).
  void ScanUTF8Text();
  // The text, decoded from the input in encoding (not UTF-8).
  void DecodeText(TEncoding encoding, std::size_t resume_input);
  // Converts offsets in the text, in ascending order, to offsets in the input.
  // (In a pull parse: in the window, from its start.)
  void ToInputOffsets(std::size_t* offsets, std::size_t count) const;
  // The offset in the whole text of a place in the document's text.
  std::size_t TextOffset(const char* at) const noexcept {
    return static_cast<std::size_t>(at - text_start_) + text_base_;
  }
  // Line (counted by the line ends of the text), column and input offset of
  // the text's byte at.
  TSourcePosition PositionOf(const char* at) const;
  // Gives the document the positions the log holds.
  void FinishPositions();
  // The first byte of the text that is not allowed, when it is before at.
  bool BadBefore(const char* at) const noexcept {
    return bad_at_ && (at > bad_at_ || (bad_cut_ && at == bad_at_));
  }

  // ------------------------------------------------------- entities (entities.cpp)
  TDeclarations& Declarations();
  // Whether an entity reference must name a declared entity (XML 1.0 section
  // 4.1, the "Entity Declared" constraint).
  bool EntitiesMustBeDeclared() const noexcept;
  // Checks a reference to a general entity at amp: declared, parsed, not
  // external in an attribute value, and its replacement text well-formed
  // where it is used (once per entity and context).
  void CheckEntityReference(std::string_view name, bool in_attribute, const char* amp);
  // Checks the replacement text of an internal entity in one context and
  // lists the entities it refers to, with their contexts.
  void CheckReplacementText(TEntity& entity, bool in_attribute, const char* reference);
  // Checks the text of an attribute value in [p, end): no "<", well-formed
  // references; the entities referred to are added to refs.
  void CheckValueText(const char* p, const char* end,
                      std::vector<std::pair<std::string, bool>>* refs);
  // The replacement text of an entity value at the cursor (its quote).
  bool ReadEntityValue(std::string& replacement);
  // Records a declared entity (the first declaration of a name counts).
  void DeclareEntity(std::string_view name, bool parameter, const TEntity::TExternal* external,
                     std::string&& replacement);
  // With doctype_declarations, at the end of the document type declaration:
  // the document type's Entities() and Notations() (entities.cpp).
  void MakeDeclarationNodes(TDOMDocumentType* doc_type);
  // After the document element: each internal entity's node gets its
  // replacement as children, parsed where no element surrounds it.
  void FillEntityNodes();
  // Reads the markup declarations of an internal parameter entity referred
  // to at the cursor (after its ";"), or notes that its declarations are not read.
  void IncludeParameterEntity(std::string_view name, const char* percent);
  // A text the reader parses for a while instead of the document's (the
  // replacement text of an entity), and the way back.
  struct TInput {
    const char* cursor;
    const char* end;
    TEntity* entity;
    // Where the reference to it stands in the text around it, and the text
    // itself (the entity's, or a copy with a space on each side).
    const char* reference_at = nullptr;
    const char* begin = nullptr;
    const char* text_end = nullptr;
    bool padded = false;
    std::uint64_t id = 0;  // of this reading of the text, for the nesting checks
    // For a replacement read as content: where the content goes on after
    // it, and the reference node that holds it (nullptr when it replaces it).
    TDOMNode_WithChildren* resume = nullptr;
    TDOMEntityReference* reference = nullptr;
  };
  void EnterText(TEntity& entity, const char* reference);
  void LeaveText();

  const char* cursor_;
  const char* text_start_;
  const char* end_;
  // The input as given, and how the text was made from it. (In a pull
  // parse: the part of the input the window's text was made from.)
  const char* input_;
  std::size_t input_size_;
  enum class TTextForm : std::uint8_t {
    kInput,       // the input itself
    kNormalized,  // the input (UTF-8) with its line ends normalised
    kDecoded,     // decoded from input_encoding_ (line ends normalised when normalize_)
  };
  TTextForm form_ = TTextForm::kInput;
  TEncoding input_encoding_ = TEncoding::kUnknown;  // what the first bytes say
  std::size_t bom_size_ = 0;
  bool normalize_ = false;  // line ends are normalised (keep_whitespace)
  std::string text_;        // the text when it is not the input
  // The first byte of the text that is not allowed (a malformed sequence, a
  // character XML refuses), the error for it, and whether the text was cut
  // there (a NUL); positions are in the text.
  const char* bad_at_ = nullptr;
  std::string bad_message_;
  bool bad_cut_ = false;

  // The encoding the XML declaration names, and where the name stands.
  std::string declared_encoding_;
  const char* declared_encoding_at_ = nullptr;

  std::string source_name_;
  TReaderSettings settings_;
  // The choices of the settings, fixed at the start of the parse.
  int loop_ = kDefaultLoop;  // which version of the loops reads the elements
  bool unicode_names_ = false;
  bool check_ = false;  // well-formedness checks
  bool keep_whitespace_ = false;
  bool standalone_ = false;          // standalone="yes"
  bool reading_doctype_id_ = false;  // the external identifier of the document type
  // The document being built; it is destroyed after the nodes below that the
  // reader still holds when a parse fails.
  std::unique_ptr<TXMLReaderDocument> owned_document_;
  TXMLReaderDocument* document_ = nullptr;
  // The nodes made and where, with record_positions.
  TPositionLog positions_;
  bool record_ = false;

  TNameTable names_;
  TTextBuilder text_builder_;
  TBlankStrings blanks_;
  // The attributes of the start tag being read, in map order: names and
  // values, and (only once one is needed) the nodes of values that entity
  // references make more than one text, at the same positions; a hash index
  // of the names (interned data pointers) once there are many.
  std::vector<DOMAccess::PackedAttr> pending_;
  std::vector<std::unique_ptr<TDOMAttr>> pending_nodes_;
  // Where each pending attribute's name and value begin, with record_positions.
  std::vector<std::pair<const char*, const char*>> pending_at_;
  // Attribute nodes to read values with references into again: values that
  // are one text end up as names and values in their element's map.
  std::vector<std::unique_ptr<TDOMAttr>> scratch_;
  std::string value_buffer_;     // a value with references being decoded
  std::vector<int> attr_index_;  // open addressing: position in pending_, or -1
  // With namespaces: the bindings in scope, innermost last (a prefix views
  // its interned attribute name; "" is the default namespace, bound to ""
  // where xmlns="" takes it away), each with the one of its prefix it hides;
  // the innermost binding of each prefix, so that a lookup costs the same
  // however many declarations are in scope; the elements that declared
  // some, each with the number of bindings before it; the namespace of each
  // pending attribute, once one is in a namespace (they are then kept as nodes).
  struct TNamespaceBinding {
    std::string_view prefix;
    DOMString uri;
    int hidden;  // the binding of the same prefix further out, or -1
  };
  bool namespaces_ = false;
  std::vector<TNamespaceBinding> ns_bindings_;
  std::unordered_map<std::string_view, int, TKeyedStringHash> ns_innermost_;  // prefixes but ""
  // The prefixes looked up last, each with its binding, in a small cache
  // keyed by a prefix's length and end bytes: valid while the bindings stay
  // as they were (ns_generation_ counts their changes), since a document uses
  // few prefixes over and over and the keyed hash costs more than a compare.
  // A prefix is copied (a short name's bytes live in its string, which may
  // go), and only a short one is kept.
  struct TPrefixSlot {
    static constexpr std::size_t kLongest = 16;
    char bytes[kLongest];
    std::size_t size = 0;
    int binding = -1;
    std::uint64_t generation = 0;  // 0: empty
  };
  static constexpr std::size_t kPrefixCache = 16;
  static std::size_t PrefixSlot(std::string_view prefix) noexcept {
    const std::uint32_t bytes =
        (static_cast<std::uint32_t>(static_cast<unsigned char>(prefix.front())) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(prefix.back())) << 8) |
        static_cast<std::uint32_t>(prefix.size() & 0xFF);
    return (bytes * 0x9E3779B1u) >> 28;
  }
  mutable TPrefixSlot prefix_cache_[kPrefixCache];
  std::uint64_t ns_generation_ = 1;
  int ns_default_ = -1;
  static constexpr std::uint32_t kNoColon = 0xFFFFFFFF;
  static constexpr std::size_t kNameInfos = 64;  // as NameSlot gives
  TNameInfo name_infos_[kNameInfos];
  std::vector<std::pair<const TDOMElement*, std::size_t>> ns_scopes_;
  // The pending attributes' namespaces when a name does not tell its own, else empty.
  std::vector<DOMString> pending_uris_;
  std::vector<const DOMString*> pending_uri_of_;  // the same for the checks, every tag
  // The pending attributes' details (DOMAccess::AttributeDetails) where one
  // needs them, else empty.
  std::vector<DOMString> pending_details_;
  DOMString xml_namespace_;    // interned: the namespace of the prefix xml
  DOMString xmlns_namespace_;  // and of the declarations
  DOMString no_namespace_;
  std::vector<char> group_separators_;  // open groups of a content model

  // The declarations of an element's name when some of its attributes have
  // another type than CDATA, through a small cache keyed by the interned
  // name (nullptr when there are none).
  const TElementDecl* DeclaredAttributes(const TDOMElement* element) {
    const std::uintptr_t key = element->NodeName().Identity();
    const TDeclaredCache& slot = declared_cache_[NameSlot(key)];
    if (slot.name == key) return slot.declared;
    return FindDeclaredAttributes(element);
  }
  const TElementDecl* FindDeclaredAttributes(const TDOMElement* element);
  // Adds to the pending attributes the defaults of declared that the start
  // tag at lt lacks.
  void AddDefaults(const TElementDecl& declared, const char* lt);
  // The value at the cursor (its quote; the text is a checked literal) as a
  // default is supplied: references replaced (their pieces in value_pieces_),
  // white space made spaces, and collapsed when tokenized.
  std::string NormalizedValue(bool tokenized);
  // Makes the defaults of declared (TElementDecl::defaults).
  void MakeDefaults(TElementDecl& declared);
  struct TDeclaredCache {
    std::uintptr_t name = 0;  // the interned name's Identity()
    const TElementDecl* declared = nullptr;
  };
  static constexpr std::size_t kDeclaredCache = 64;  // as NameSlot gives
  TDeclaredCache declared_cache_[kDeclaredCache];

  // With validation, the validator and the DTD model the declarations go to
  // (the validator owns it); nullptr when the reader does not validate. The
  // names and tokens of the attribute type being read, for the model.
  std::unique_ptr<TValidator> validator_;
  TDTDModel* dtd_model_ = nullptr;
  std::vector<std::string> attribute_tokens_;
  // The attributes of the start tag being read as the validator takes them,
  // and whether the normalisation of a declared type changed each value.
  std::vector<TValidator::TAttribute> validity_attributes_;
  std::vector<bool> pending_respaced_;
  // A DTD given by dtd_system_id was read for a document without a document
  // type declaration: its root element names it.
  bool dtd_without_doctype_ = false;
  // For the attribute about to be added: whether its normalisation respaced it.
  void NoteRespaced(bool respaced) {
    pending_respaced_.resize(pending_.size() + 1);
    pending_respaced_[pending_.size()] = respaced;
  }
  // The default literal of an attribute definition, normalised as a value
  // of CDATA (the model completes it for its type).
  std::string DefaultValueOf(std::string_view literal);
  // Gives the validator the start tag at lt of element and its attributes.
  void ValidateStartTag(const TDOMElement* element, const char* lt);
  // At the end of the document: the validity errors found, raised or handed over.
  void FinishValidity();
  // The validator's handle for a place in the text: its offset, or, in an
  // entity's replacement text, that of the reference to the entity.
  std::uint64_t ValidityWhere(const char* at) const noexcept {
    if (inputs_.empty()) return static_cast<std::uint64_t>(TextOffset(at));
    return WhereInInputs(at);
  }
  // The same inside an entity's text: at its reference, or in an external
  // text (its index in external_texts_, plus one, above kWhereTextShift).
  static constexpr int kWhereTextShift = 44;
  std::uint64_t WhereInInputs(const char* at) const noexcept;
  // Whether a declaration read now is an external markup declaration (XML
  // 1.0 section 2.9): one in a parameter entity's replacement text.
  bool InExternalMarkup() const noexcept { return !inputs_.empty(); }
  // The id of the text being read, for the proper nesting of groups with
  // parameter entities: 0 for the document's own.
  std::uint64_t TextId() const noexcept { return inputs_.empty() ? 0 : inputs_.back().id; }
  std::uint64_t texts_read_ = 0;

  // ------------------------------------------- external entities (external.cpp)
  // The resolver, the document's base, the bytes read so far, how deeply
  // external texts are open, and how many of them hold markup (the external
  // subset, external parameter entities): in those a reference to a
  // parameter entity may stand inside a declaration.
  const TEntityResolver* Resolver() const;
  bool load_external_ = false;
  std::string document_base_;
  std::uint64_t external_bytes_ = 0;
  int external_open_ = 0;
  int external_markup_ = 0;
  // Set while a markup declaration of external markup is read.
  bool pe_in_markup_ = false;
  // While a markup declaration is read: in external markup, references to
  // parameter entities may stand inside it; and its two ends should stand in
  // one text (the nesting constraint of XML 1.0 section 2.8, for validity).
  class TDeclarationScope {
   public:
    TDeclarationScope(TXMLReader& reader, const char* lt)
        : reader_(reader), lt_(lt), text_(reader.TextId()), saved_(reader.pe_in_markup_) {
      reader_.pe_in_markup_ = reader_.external_markup_ > 0;
    }
    ~TDeclarationScope() { reader_.pe_in_markup_ = saved_; }
    TDeclarationScope(const TDeclarationScope&) = delete;
    TDeclarationScope& operator=(const TDeclarationScope&) = delete;
    // At its ">".
    void End(TNesting kind = TNesting::kDeclaration) {
      if (reader_.dtd_model_ && reader_.TextId() != text_)
        reader_.dtd_model_->ReportNesting(kind, reader_.ValidityWhere(lt_));
    }

   private:
    TXMLReader& reader_;
    const char* lt_;
    std::uint64_t text_;
    bool saved_;
  };
  // Every text read from an external entity, kept for the document's whole
  // read (each is read once), and the copies of parameter entities' texts
  // with the spaces around them that a reference in a declaration gives.
  std::vector<std::unique_ptr<TExternalText>> external_texts_;
  std::vector<std::unique_ptr<std::string>> padded_texts_;
  // The entity that stands for the external subset while it is read.
  std::unique_ptr<TEntity> subset_entity_;
  // Reads an external entity (what names it in messages: "entity \"e\""):
  // raises at reference when it cannot be read, is too large or nested too
  // deep, or its text cannot be decoded; the text is kept.
  TExternalText& LoadExternal(TEntityKind kind, std::string_view name, const std::string& what,
                              std::string_view public_id, std::string_view system_id,
                              std::string_view base, const char* reference);
  // Gives an external entity its replacement text (read once); false when
  // external entities are not read.
  bool LoadEntityText(TEntity& entity, const char* reference);
  // The base URI of the text being read: that of the innermost external
  // text, else the document's.
  std::string CurrentBase() const;
  // After the internal subset: the external subset, read as external markup.
  void ReadExternalSubset(std::string_view public_id, std::string_view system_id, const char* lt);
  // The declarations, parameter-entity references and conditional sections
  // of external markup, up to the end of the text being read.
  void ReadExternalDecls();
  // For a reader made for the bytes of an external entity: the text made as
  // the document's is, its text declaration read (XML 1.0 section 4.3.1).
  void PrepareExternalText();
  void ReadTextDeclaration();
  // Reads a parameter entity's text where a reference to it stands inside a
  // declaration: with a space on each side.
  void IncludeInMarkup(TEntity& entity, const char* percent);
  // Counts a parameter entity's text read again toward the bound on
  // expansion, which nested parameter entities of external markup could
  // otherwise make a small DTD escape.
  void CountParameterExpansion(const TEntity& entity, const char* percent);
  // Where at stands, as an error names it: the source, its position, the
  // entity whose replacement holds it (then at the reference), and the chain
  // of external entities back to the document.
  struct TPlace {
    std::string source;
    const char* in_document = nullptr;  // the place, when in the document's own text
    TSourcePosition position;
    std::string entity;
    bool parameter = false;
    std::string chain;
  };
  TPlace PlaceOf(const char* at, std::size_t depth) const;

  // The complete reader's declarations, and the entity texts being read.
  std::unique_ptr<TDeclarations> declarations_;
  std::vector<TInput> inputs_;
  const char* outer_reference_ = nullptr;  // in the document's text, while inputs_ is not empty
  // Replacements of general entities being read into the tree (content or
  // attribute values), and the text they expanded to so far.
  int expanding_ = 0;
  std::uint64_t expanded_total_ = 0;
  // References to internal entities get their replacement: as children
  // (entity_reference_children), or in their place (replace_).
  bool expand_ = false;
  bool replace_ = false;
  // Declared defaults supplied (default_attributes); what Specified() says
  // of the attributes the document gives.
  bool defaults_ = false;
  bool document_specified_ = false;
  // The document type's entities and notations as nodes (doctype_declarations).
  bool doctype_declarations_ = false;
  // For the nested references of an attribute value being expanded: where
  // each begins (its name) and ends in value_buffer_, in order.
  struct TValuePiece {
    std::size_t at;
    // 'R' a reference whose replacement follows, 'E' the end of the
    // innermost such one, 'U' a reference not expanded ("&name;" at at).
    char kind;
    std::string name;
  };
  std::vector<TValuePiece> value_pieces_;
  // Where the document element's start tag begins, and what LeftOpen noted.
  const char* elements_at_ = nullptr;
  const TDOMElement* left_open_ = nullptr;
  const char* left_open_until_ = nullptr;

  // ------------------------------------------------------- pull (pull.cpp)
  // The document interned names and other strings that live as long as the
  // parse go to: the document in a tree parse; in a pull parse one of their
  // own, so that the pages of the nodes made and destroyed for the events go
  // back as they empty.
  // (names_doc_ and its owner stand before the document's own.)
  // The input of a pull parse, nullptr for a parse of a whole text.
  TPullFeed* feed_ = nullptr;
  // The window's text ends where the text ends (always, without a feed).
  bool final_ = true;
  bool feed_done_ = false;         // the feed gave its last byte
  const char* win_end_ = nullptr;  // the window's end (end_ while the document's text is read)
  std::size_t chunk_size_ = 0;
  std::size_t text_piece_ = 0;
  std::size_t pull_first_window_ = 0;
  // The input bytes: the window's part [0, raw_used_), then bytes read but
  // not yet made text (a character or line end that may go on). With the
  // text form kInput the window's text is raw_ itself.
  std::string raw_;
  std::size_t raw_used_ = 0;
  // The window's text when it is not the input's bytes.
  std::string window_;
  // Where the window stands: its text's offset in the whole text, its
  // input's offset in the whole input, the line its first byte is on and
  // the input offset that line starts at.
  std::size_t text_base_ = 0;
  std::size_t input_base_ = 0;
  std::size_t line_base_ = 1;
  std::size_t line_input_start_ = 0;
  std::size_t decode_start_ = 0;  // where decoding starts in the window's input (a byte order mark)
  bool scan_done_ = false;        // the check of the UTF-8 found its first error
  // The line of the last position asked for, for the next one further on.
  mutable const char* line_at_ = nullptr;
  mutable std::size_t line_count_ = 0;
  mutable const char* line_start_ = nullptr;  // nullptr: before the window
  mutable std::size_t line_start_input_ = 0;  // its offset in the window's input
  // Reads more input into the window, keeping the text from keep on.
  void Refill(const char* keep);
  // The text of a pull parse, in form (the input's bytes, or them with
  // their line ends normalised), and decoded from encoding: the window's
  // first text, from what was read so far (resume_input: where the reading
  // goes on, in the input).
  void StartPullText(TTextForm form);
  void StartPullDecoding(TEncoding encoding, std::size_t resume_input);
  // Where the window's text is, once it changed.
  void PlaceWindow() noexcept;
  // The window-relative text offsets of the line feeds that stand for a CR LF.
  std::vector<std::size_t> crlf_;
  // With decoding: the input offset where the reading goes on, and the text
  // offset it became.
  std::size_t resume_input_ = static_cast<std::size_t>(-1);
  std::size_t resume_text_ = 0;
  bool text_ended_ = false;      // a NUL ended the text
  bool seen_cr_ = false;         // a CR was made a line feed
  bool keep_line_ends_ = false;  // a byte not allowed came before any CR
  // The first byte not allowed, as an offset in the whole text (bad_at_ in the window).
  std::size_t bad_offset_ = static_cast<std::size_t>(-1);
  bool no_retry_ = false;  // an error reported now is final
  // Where the last mapping of decoded text went on from (a place in the
  // window's text and its input), for the next one further on.
  mutable std::size_t decoded_in_ = 0;
  mutable std::size_t decoded_out_ = 0;
  // Makes text of the input bytes not yet made text (eof: no more come).
  void MakeText(bool eof);
  // Reads bytes into raw_ until it holds at least want bytes or the feed ends.
  void ReadInput(std::size_t want);
  // The pointers into the window, moved when it moves.
  void MovePointers(const char* old_start, const char* old_end, const char* new_start,
                    std::size_t dropped);
  // Undoes what a step that raised TNeedMore changed.
  struct TStepMark;
  void RollBack(const TStepMark& mark);
  void PopBindingsTo(std::size_t mark) noexcept;
  // The steps before and after the document element.
  TXMLPullEvent PullProlog();
  TXMLPullEvent PullEpilogue();
  TXMLPullEvent PullStep();
  // Destroys the node of the last event, when nothing refers to it any more.
  void Retire();
  // The open-element note of an error, in a pull parse.
  bool FindLeftOpenPull(std::string& name, TSourcePosition& at) const;
  // Where each event's node goes: an event waits in queue_ when a step made
  // two (a text before a reference).
  struct TPullEventItem {
    TXMLPullEvent kind = TXMLPullEvent::kNone;
    TDOMNode* node = nullptr;
    std::size_t at = 0;  // the text offset of its markup
  };
  struct TOpenElement {
    const TDOMElement* element;
    std::size_t at;            // the text offset of its "<" (of the reference, in an entity)
    bool in_entity;            // its start tag is in an entity's replacement
    TSourcePosition position;  // set once its text left the window
    bool placed;
  };
  struct TPullState {
    TDOMElement* open = nullptr;
    TDOMNode_WithChildren* parent = nullptr;
    bool tag = true;      // a start tag comes next
    bool skip = false;    // the whitespace at the start of the content is skipped
    bool in_run = false;  // the text goes on from a piece handed out
    int phase = 0;        // 0 prolog, 1 its nodes, 2 elements, 3 after them, 4 done
    TDOMNode* prolog_next = nullptr;
    TXMLPullEvent kind = TXMLPullEvent::kNone;
    TDOMNode* node = nullptr;
    std::size_t at = 0;
    std::string_view text;       // the text of a text event without a node
    bool attrs_pending = false;  // the start tag's attributes are still in pending_
    bool empty = false;          // the start tag was an empty-element tag
    bool end_next = false;       // its end event comes next
    bool partial = false;
    bool subtree = false;  // ReadSubtree: nodes stay, the window keeps its text
    std::size_t subtree_at = 0;
    int depth = 0;
    std::vector<TPullEventItem> queue;
    std::vector<TOpenElement> open_at;
  };
  TPullState pull_;
  // (The pull reader owns names_doc_ then: it outlives every string of it
  // that the reader holds.)
  TXMLReaderDocument* names_doc_ = nullptr;
  std::vector<std::unique_ptr<TDOMElement>> spare_elements_;
  // Makes an event of a node the last step appended (or a start or end tag).
  // (at is in the document's text, or in the replacement being read: then
  // the event stands at the reference. A text's start is always in the
  // document's text: the text builder places one that begins in a
  // replacement at the reference.)
  TXMLPullEvent PullEvent(TXMLPullEvent kind, TDOMNode* node, const char* at) noexcept {
    pull_.kind = kind;
    pull_.node = node;
    pull_.at = TextOffset(inputs_.empty() || kind == TXMLPullEvent::kText ? at : outer_reference_);
    pull_.partial = false;
    pull_.depth = static_cast<int>(pull_.open_at.size());
    return kind;
  }
  // In a pull step: a run of text [p, q) that reached the end of the window
  // (more text may follow). Raises TNeedMore, or gives where a piece of it
  // ends, at most q, when it is long enough to be handed out in pieces.
  const char* PullTextEnd(const char* p, const char* q);
  bool piece_cut_ = false;  // PullTextEnd cut a piece
  // The nodes a tree would hold so far (TPullOptions::count_nodes), and
  // what the last event adds to them.
  bool count_nodes_ = false;
  std::size_t node_count_ = 0;
  void CountEvent(TXMLPullEvent event);
  TXMLPullEvent PullNextEvent();
  // The position of a text offset in the window.
  TSourcePosition PositionAtOffset(std::size_t offset) const;
};

// A text read from an external entity: its bytes, made into the reader's kind
// of text by a reader of its own, which also tells the positions in it.
struct TExternalText {
  std::string uri;   // the base of the references in it, its name in messages
  std::string what;  // "entity \"e\"", "parameter entity \"p\"", "the external subset"
  std::string bytes;
  std::unique_ptr<TXMLReader> reader;
  // The text after its text declaration, in the reader's own text.
  const char* start = nullptr;
  const char* end = nullptr;
};

}  // namespace xmlkit

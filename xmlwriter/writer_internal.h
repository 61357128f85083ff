// Internals of the XML writer: the output sinks, the escaping tables and
// routines, and the writer object that serialises a tree. Not part of the
// public API; the tests use it to pin the layout and escaping rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include <vector>

#include "dom/dom.h"
#include "runtime/bytes.h"
#include "runtime/domstring.h"
#include "runtime/encoding_internal.h"
#include "runtime/hash_internal.h"
#include "runtime/names_internal.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {

// Where the writer's output goes. The writer hands it large blocks.
class TWriterSink {
 public:
  virtual ~TWriterSink() = default;
  // Takes all n bytes, or raises (EFWriteError for an output that failed).
  virtual void Put(const char* data, std::size_t n) = 0;
  // Takes the first n bytes of block, a buffer of size bytes, by taking the
  // buffer itself and leaving a new one of that size in its place; false
  // when the sink does not keep buffers (the caller then Puts the bytes).
  virtual bool Adopt(std::unique_ptr<char[]>& block, std::size_t n, std::size_t size) {
    (void)block;
    (void)n;
    (void)size;
    return false;
  }
};

// Appends to a string.
class TStringSink : public TWriterSink {
 public:
  explicit TStringSink(std::string& out) : out_(out) {}
  void Put(const char* data, std::size_t n) override { out_.append(data, n); }

 private:
  std::string& out_;
};

// Keeps the output as the blocks the writer hands over, and joins them at
// the end into a string allocated once at its final size: a long output is
// copied once, not again at each growth of the string.
class TBlockSink : public TWriterSink {
 public:
  void Put(const char* data, std::size_t n) override;
  bool Adopt(std::unique_ptr<char[]>& block, std::size_t n, std::size_t size) override;
  // Appends everything written to out, and forgets it.
  void MoveTo(std::string& out);
  // The bytes kept.
  std::size_t Size() const noexcept { return total_; }

 private:
  struct TBlock {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };
  std::vector<TBlock> blocks_;
  std::size_t total_ = 0;
};

// Appends to a string while the room reserved in it lasts, and keeps what
// comes after as blocks (TBlockSink), joined with it at the end: a string
// reserved at about its final size is written once, in place, and one that
// was too small is copied once, not at each growth.
class TReservedStringSink : public TWriterSink {
 public:
  explicit TReservedStringSink(std::string& out) : out_(out) {}
  void Put(const char* data, std::size_t n) override;
  bool Adopt(std::unique_ptr<char[]>& block, std::size_t n, std::size_t size) override;
  // Leaves everything written in the string.
  void Finish();

 private:
  bool Fits(std::size_t n) const noexcept {
    return !overflowed_ && out_.capacity() - out_.size() >= n;
  }
  std::string& out_;
  bool overflowed_ = false;
  TBlockSink rest_;
};

// Writes to a std::ostream; raises EFWriteError once the stream has failed.
class TOStreamSink : public TWriterSink {
 public:
  explicit TOStreamSink(std::ostream& out) : out_(out) {}
  void Put(const char* data, std::size_t n) override;

 private:
  std::ostream& out_;
};

// Drops everything: used to try a document before an output that cannot be
// taken back (a device, a stream) sees any byte of it.
class TDiscardSink : public TWriterSink {
 public:
  void Put(const char*, std::size_t) override {}
};

// A set of byte values: entry c is nonzero when byte c belongs to the set.
using TCharSet = std::array<std::uint8_t, 256>;

// Gives the replacement text of one byte; the view refers to static storage.
using TReplaceCharProc = std::string_view (*)(unsigned char c);

// Attribute values: double quote, ampersand, less-than, tab, line feed and
// carriage return, so that every XML reader reads the value back unchanged.
extern const TCharSet AttrEscapeSet;
// Text content: ampersand, less-than, greater-than and carriage return.
extern const TCharSet TextEscapeSet;

// "&quot;", "&amp;", "&lt;", "&#9;", "&#10;", "&#13;"; any other byte as itself.
std::string_view ReplaceAttrChar(unsigned char c);
// "&lt;", "&gt;", "&amp;", "&#13;"; any other byte as itself.
std::string_view ReplaceTextChar(unsigned char c);

// Converts a text by replacing the bytes of a set. Holds no state: one shared
// constant instance serves every thread.
class TConvTextClass {
 public:
  virtual ~TConvTextClass() = default;
  // The text with every byte of specials replaced by what replace gives for it.
  virtual DOMString ConvertText(std::string_view text, const TCharSet& specials,
                                TReplaceCharProc replace) const;
};
extern const TConvTextClass TextConverter;

// Checks the names a writer writes, as a reader of the output reads their
// bytes: element and attribute names are XML names, and qualified names where
// the document has namespaces; processing instruction targets are XML names
// other than "xml" (without a colon where the document has namespaces, as
// Namespaces in XML asks); entity reference and document type names are XML
// names. A name that fails raises EXMLWriteError naming the node, as
// `Element name "a b" is not an XML name`. Element and attribute names that
// passed are kept by their identity (the storage a read tree's interned name
// shares among all its uses, or the bytes of a short name), so that each
// distinct name is checked about once per document.
class TNameChecker {
 public:
  // For a document written with these settings.
  void Reset(const TXMLDocument& document, const TWriterSettings& settings);
  void Reset(bool namespaces, TEncoding encoding);

  // The tree's own strings only: their storage stays while it is written.
  void CheckElement(const DOMString& name) {
    if (!Passed(name)) CheckInFull(name, nullptr);
  }
  void CheckAttribute(const DOMString& name, const DOMString& element) {
    if (!Passed(name)) CheckInFull(name, &element);
  }
  void CheckTarget(std::string_view target) const;
  void CheckEntityReference(std::string_view name) const;
  void CheckDocumentType(std::string_view name) const;

 private:
  // One identity a slot; a name that another pushed out is checked again,
  // which costs no more than a check, so a plain hash does.
  static constexpr int kSlotBits = 8;
  static std::size_t SlotOf(std::uintptr_t identity) noexcept {
    const auto bits = static_cast<std::uint64_t>(identity);
    return static_cast<std::size_t>(((bits ^ (bits >> 32)) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - kSlotBits));
  }
  bool Passed(const DOMString& name) const noexcept {
    const std::uintptr_t identity = name.Identity();
    return identity != 0 && passed_[SlotOf(identity)] == identity;  // 0: the empty string
  }
  // Checks an element name (element nullptr) or the attribute name of
  // element, and keeps it when it passes.
  void CheckInFull(const DOMString& name, const DOMString* element);

  TNameKind markup_kind_ = TNameKind::kName;  // of element and attribute names
  TNameKind target_kind_ = TNameKind::kName;  // of processing instruction targets
  TEncoding encoding_ = TEncoding::kUTF8;
  std::array<std::uintptr_t, std::size_t{1} << kSlotBits> passed_{};
};

// Serialises one document at a time into a sink, buffering the output in
// blocks of kBufferSize bytes. All state lives in the object, so independent
// writers may run on different threads, also over the same document (the
// tree is only read). The tree is walked without recursion.
class TXMLWriter {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // console_lines: whether the node kinds that are not serialised print their
  // console line ("WriteAttribute" and the like).
  explicit TXMLWriter(TWriterSink& sink, bool console_lines = true,
                      const TWriterSettings& settings = TWriterSettings{});
  ~TXMLWriter();
  TXMLWriter(const TXMLWriter&) = delete;
  TXMLWriter& operator=(const TXMLWriter&) = delete;

  // Writes the XML declaration and every child of the document, then flushes.
  // Raises EXMLWriteError for a node that cannot be written as XML, and what
  // the sink raises.
  void WriteDocumentRoot(const TXMLDocument& document);
  // Writes one node as WriteNodeToString says, then flushes; raises as
  // WriteDocumentRoot does.
  void WriteNodeAlone(const TDOMNode& node);
  // Hands the buffered output to the sink.
  void Flush();
  // An attribute value, escaped as AttrEscapeSet says.
  void WriteAttrValue(std::string_view value) {
    const char* p = value.data();
    const char* const end = p + value.size();
    for (;;) {
      // Most values are short: a table lookup a byte; long ones sixteen bytes at a time.
      const char* q = p;
      if (end - q >= 16) {
        q = FindAnyOf<'"', '&', '<', '\t', '\n', '\r'>(q, end, value.data());
      } else {
        while (q != end && !AttrEscapeSet[static_cast<unsigned char>(*q)]) ++q;
      }
      Put(p, static_cast<std::size_t>(q - p));
      if (q == end) return;
      Put(ReplaceAttrChar(static_cast<unsigned char>(*q)));
      p = q + 1;
    }
  }

  // ` name="value"` straight into the buffer, for a short value when the
  // buffer has room even if every byte of it is escaped; false (nothing
  // written) otherwise.
  bool PutShortAttribute(std::string_view name, std::string_view value) {
    constexpr std::size_t kShort = 16;
    constexpr std::size_t kLongestEscape = 6;  // "&quot;"
    if (value.size() > kShort ||
        kBufferSize - fill_ < name.size() + 4 + value.size() * kLongestEscape)
      return false;
    char* d = buffer_.get() + fill_;
    *d++ = ' ';
    CopyBytes(d, name.data(), name.size());
    d += name.size();
    *d++ = '=';
    *d++ = '"';
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (!AttrEscapeSet[byte]) {
        *d++ = c;
      } else {
        const std::string_view escaped = ReplaceAttrChar(byte);
        CopyBytes(d, escaped.data(), escaped.size());
        d += escaped.size();
      }
    }
    *d++ = '"';
    fill_ = static_cast<std::size_t>(d - buffer_.get());
    return true;
  }

  // The same for the checked writer (data mode): ` name="value"` straight
  // into the buffer when the name and the value are short and every byte of
  // them is one WriteData copies as it is, so that no check or conversion
  // applies; false (nothing written) otherwise.
  bool PutPlainAttribute(std::string_view name, std::string_view value) {
    constexpr std::size_t kShort = 64;
    if (name.size() + value.size() > kShort || kBufferSize - fill_ < kShort + 4) return false;
    const TCharSet& plain_name = PlainData[static_cast<int>(TContext::kName)];
    const TCharSet& plain_value = PlainData[static_cast<int>(TContext::kAttribute)];
    // Copied as they are checked: the buffer's fill moves only when all is plain.
    unsigned char plain = 1;
    char* d = buffer_.get() + fill_;
    *d++ = ' ';
    for (const char c : name) {
      plain &= plain_name[static_cast<unsigned char>(c)];
      *d++ = c;
    }
    *d++ = '=';
    *d++ = '"';
    for (const char c : value) {
      plain &= plain_value[static_cast<unsigned char>(c)];
      *d++ = c;
    }
    *d++ = '"';
    if (!plain) return false;
    fill_ = static_cast<std::size_t>(d - buffer_.get());
    return true;
  }

  // The output operations every node writer uses. EmitLine ends the line
  // with the settings' line end.
  void Emit(std::string_view s) { Put(s.data(), s.size()); }
  void EmitLine(std::string_view s) {
    Put(s.data(), s.size());
    PutLineEnd();
  }
  // One level of the settings' indentation more or less; the indentation
  // string only grows, so that each level after the deepest so far is free.
  void IncreaseIndent() {
    indent_length_ += unit_length_;
    if (indent_.size() < indent_length_) indent_.append(settings_.indent, 0, unit_length_);
  }
  void DecreaseIndent() {
    if (indent_length_ >= unit_length_) indent_length_ -= unit_length_;
  }
  std::string_view IndentString() const noexcept {
    return std::string_view(indent_.data(), indent_length_);
  }
  bool InlineMode() const noexcept { return inline_; }
  // Emits text with every byte of specials replaced, copying the runs between
  // them in one piece each.
  void WriteEscaped(std::string_view text, const TCharSet& specials, TReplaceCharProc replace);

  // Bytes emitted so far, flushed or not.
  std::uint64_t Position() const noexcept { return flushed_ + fill_; }

 private:
  using TNodeWriter = bool (TXMLWriter::*)(const TDOMNode&);
  // Indexed by node type code 1 to 12. A writer returns true when it has
  // opened an element whose children are to be written next.
  static const TNodeWriter NodeWriters[13];

  bool WriteNode(const TDOMNode& node);
  // The state at the start of a document or of a node written alone.
  void ResetState();
  // For a node written alone: the depth and layout state the writer has
  // where the node stands in its tree, from the elements above it.
  void EnterContextOf(const TDOMNode& node);
  bool WriteElement(const TDOMNode& element);
  void WriteElementEnd(const TDOMNode& element);
  void WriteAttributes(const TDOMNode& element);
  bool WriteAttribute(const TDOMNode& node);
  // Namespaces (namespaces.cpp), for a document that has nodes in them: the
  // bindings the start tag of element makes, with the declarations to add
  // where its name's or an attribute's namespace is not in scope as written
  // and the attributes to write under another prefix; then the added
  // declarations, and at the element's end the bindings taken back.
  void PrepareNamespaces(const TDOMNode& element);
  void WriteAddedDeclarations();
  void EndNamespaces() {
    if (!ns_scopes_.empty() && ns_scopes_.back().first == depth_) PopNamespaces();
  }
  struct TNamespaceBinding;
  // opaque: a declaration whose value holds entity references, which only a
  // reader with the entities' texts can resolve.
  void PushNamespace(std::string_view prefix, std::string_view uri, bool opaque = false);
  void PopNamespaces();
  // The binding of prefix in scope, nullptr when none ("" unbinds the default).
  const TNamespaceBinding* BoundNamespace(std::string_view prefix) const noexcept;
  // The name to write for the attribute at index of the tag being written,
  // or nullptr for its own; skipped is set for a declaration that gives way.
  const std::string* RenamedAttribute(int index, bool& skipped) const noexcept;
  bool WriteText(const TDOMNode& node);
  bool WriteCDATASection(const TDOMNode& node);
  bool WriteEntityReference(const TDOMNode& node);
  bool WriteEntity(const TDOMNode& node);
  bool WritePI(const TDOMNode& node);
  bool WriteComment(const TDOMNode& node);
  bool WriteDocument(const TDOMNode& node);
  bool WriteDocumentType(const TDOMNode& node);
  bool WriteDocumentFragment(const TDOMNode& node);
  bool WriteNotation(const TDOMNode& node);
  bool WriteNothing(const TDOMNode& node);
  // A node kind without a place among children: its console line, or with
  // refuse_strays_ EXMLWriteError naming its place in the tree.
  bool LeaveOut(const TDOMNode& node, std::string_view console_line);
  [[noreturn]] void RefuseStray(const TDOMNode& node) const;

  void WriteContentText(std::string_view text);
  void WriteSpaceAsReferences(const unsigned char* p, const unsigned char* end);
  // Starts a piece that sits on a line of its own outside inline content.
  void BeginBlock() {
    if (!inline_) Put(indent_.data(), indent_length_);
  }
  void EndBlock() {
    if (!inline_) PutBreak();
  }
  // The settings' line end, also on one line (where the document ends).
  void PutLineEnd() {
    if (line_end_[1] == 0) {
      PutChar(line_end_[0]);
    } else {
      PutChar('\r');
      PutChar('\n');
    }
  }
  // A line break of the layout: none when everything goes on one line.
  void PutBreak() {
    if (!one_line_) PutLineEnd();
  }

  // The complete profile's parts.
  void WriteDeclaration(const TXMLDocument& document);
  bool OpenElementKeepingLayout(const TDOMNode* first);
  bool WriteDocumentTypeComplete(const TDOMNode& node);
  // What a piece of character data is, for the checks and the choice between
  // a character reference and a refusal.
  enum class TContext : std::uint8_t {
    kText,
    kAttribute,
    kName,
    kComment,
    kPI,
    kCDATA,
    kDocType,
    kDeclaration,
  };
  // Writes the piece with the settings' checks and conversions: in text
  // ("&", "<", ">" and CR escaped) and attribute values (as AttrEscapeSet),
  // a character the output encoding cannot hold becomes a character
  // reference; in markup it is refused. With keep_encoding every character
  // must be an XML character of valid UTF-8; with keep_layout a line feed
  // is written as the settings' line end, and a carriage return in markup
  // (which a reader would read as a line feed) is refused.
  void WriteData(std::string_view data, TContext context) {
    // Most pieces are short and plain: one table lookup a byte, one copy.
    if (data.size() < 16) {
      const TCharSet& plain = PlainData[static_cast<int>(context)];
      std::size_t i = 0;
      while (i != data.size() && plain[static_cast<unsigned char>(data[i])]) ++i;
      if (i == data.size()) {
        Put(data.data(), data.size());
        return;
      }
    }
    WriteDataInFull(data, context);
  }
  void WriteDataInFull(std::string_view data, TContext context);
  // Per context, the bytes WriteData copies as they are: printable ASCII but
  // the context's escapes.
  static const TCharSet PlainData[8];
  // A name through WriteData when the settings ask for checks, else as it is.
  void EmitName(std::string_view name) {
    if (data_mode_)
      WriteData(name, TContext::kName);
    else
      Put(name.data(), name.size());
  }
  // ` name="value"` of an attribute node (or another node a map holds); lazy
  // when its value is a string, not yet nodes.
  void WriteAttributeNode(const TDOMNode& attr, std::string_view name, bool lazy);
  // An attribute value's text: WriteAttrValue, or WriteData when checked.
  void WriteAttributeText(std::string_view value);
  void WriteNonASCII(const char*& p, const char* end, TContext context);
  [[noreturn]] void RefuseCharacter(char32_t c, TContext context, const char* why) const;

  void Put(const char* p, std::size_t n) {
    if (n <= kBufferSize - fill_) {
      CopyBytes(buffer_.get() + fill_, p, n);
      fill_ += n;
    } else {
      PutLarge(p, n);
    }
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  void PutChar(char c) {
    if (fill_ == kBufferSize) Flush();
    buffer_[fill_++] = c;
  }
  void PutLarge(const char* p, std::size_t n);

  TWriterSink& sink_;
  // Where the buffer goes: sink_, or the encoder that converts the UTF-8 of
  // the buffer into the document's own encoding on its way to sink_.
  TWriterSink* out_;
  std::unique_ptr<TWriterSink> encoder_;
  std::unique_ptr<char[]> buffer_;
  std::size_t fill_ = 0;
  std::uint64_t flushed_ = 0;

  // The settings, turned once per writer into what the loops test.
  TWriterSettings settings_;
  std::size_t unit_length_;  // one level of indentation; 0 on one line
  char line_end_[2];         // "\n" or "\r\n"; line_end_[1] is 0 for LF
  bool one_line_;            // no line breaks at all
  bool keep_layout_;         // TWriterSettings::keep_layout
  bool check_characters_;    // TWriterSettings::keep_encoding: every character checked
  bool data_mode_;           // a piece of data goes through WriteData
  bool refuse_strays_;       // any field of the complete profile: nodes without a form are refused
  TEncoding encoding_ = TEncoding::kUTF8;  // the output encoding, once the document is known

  std::string indent_;  // at least IndentString, grown on demand
  std::size_t indent_length_ = 0;
  bool inline_ = false;  // InlineMode
  // The saved InlineMode values of the open elements are false up to the
  // element that turned inline mode on and true below it, so the depth of that
  // element stands for the whole stack.
  // Elements nested deeper than this write their content on one line, so that
  // the indentation of a very deep tree does not grow the output quadratically.
  static constexpr std::size_t kMaxIndentDepth = 256;
  std::size_t depth_ = 0;         // open elements
  std::size_t inline_depth_ = 0;  // depth of the element that set InlineMode, 0 if none
  // Position right after the start tag of the innermost open element: text
  // written there begins the element's content, whose leading whitespace a
  // reader skips.
  std::uint64_t content_start_ = 0;
  bool console_lines_;

  // With keep_layout: the xml:space value the start tag being written gives
  // (0 none, 1 "preserve", 2 "default"), whether xml:space="preserve" is in
  // force, and whether inline mode comes from it (xml:space="default" lifts
  // that) rather than from mixed content (which holds for the whole subtree).
  int space_attribute_ = 0;
  bool preserve_ = false;
  bool inline_by_preserve_ = false;
  // The state an element changed, restored when it ends; an entry only for
  // the elements that changed it.
  struct TSavedLayout {
    std::size_t depth;
    bool inline_mode;
    bool by_preserve;
    bool preserve;
  };
  std::vector<TSavedLayout> saved_;

  // Namespaces: whether the document has nodes in them; the bindings in
  // scope, innermost last, each with the one of its prefix it hides (a deque:
  // the map's keys view the prefixes); the innermost binding of each prefix,
  // so that a lookup costs the same however many are in scope; the depths of
  // the elements that made some, each with the number before it; for the tag
  // being written, the declarations to add and the attributes written
  // otherwise (index, the name to write, or "" for a declaration that gives way).
  struct TNamespaceBinding {
    std::string prefix;
    std::string uri;
    int hidden;  // the binding of the same prefix further out, or -1
    // Written with entity references: the namespace the reader took for it
    // is the one the names under it carry, which it is taken to bind.
    bool opaque;
  };
  bool namespaces_ = false;
  std::deque<TNamespaceBinding> ns_bindings_;
  std::size_t ns_count_ = 0;  // ns_bindings_.size(), which a deque computes
  // Keyed: the prefixes come from the document, which could otherwise pick
  // names that all share one place of the table.
  std::unordered_map<std::string_view, int, TKeyedStringHash> ns_innermost_;  // prefixes but ""
  int ns_default_ = -1;
  std::vector<std::pair<std::size_t, std::size_t>> ns_scopes_;
  std::vector<std::pair<std::string, std::string>> ns_added_;
  std::vector<std::pair<int, std::string>> ns_renamed_;

  // Last: its table is large, and the fields above are used more often.
  TNameChecker names_;
};

// Raises EXMLWriteError when the document holds a node that cannot be written
// with these settings, without writing anything.
void CheckWritable(const TXMLDocument& document,
                   const TWriterSettings& settings = TWriterSettings{});

}  // namespace xmlkit

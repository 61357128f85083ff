// Internals of the XML writer: the output sinks, the escaping tables and
// routines, and the writer object that serialises a tree. Not part of the
// public API; the tests use it to pin the layout and escaping rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "dom/dom.h"
#include "runtime/bytes.h"
#include "runtime/domstring.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {

// Where the writer's output goes. The writer hands it large blocks.
class TWriterSink {
 public:
  virtual ~TWriterSink() = default;
  // Takes all n bytes, or raises (EFWriteError for an output that failed).
  virtual void Put(const char* data, std::size_t n) = 0;
};

// Appends to a string.
class TStringSink : public TWriterSink {
 public:
  explicit TStringSink(std::string& out) : out_(out) {}
  void Put(const char* data, std::size_t n) override { out_.append(data, n); }

 private:
  std::string& out_;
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

  // The output operations every node writer uses.
  void Emit(std::string_view s) { Put(s.data(), s.size()); }
  void EmitLine(std::string_view s) {
    Put(s.data(), s.size());
    PutChar('\n');
  }
  void IncreaseIndent() { indent_.append(2, ' '); }
  void DecreaseIndent() {
    if (indent_.size() >= 2) indent_.resize(indent_.size() - 2);
  }
  const std::string& IndentString() const noexcept { return indent_; }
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
  bool WriteElement(const TDOMNode& element);
  void WriteElementEnd(const TDOMNode& element);
  void WriteAttributes(const TDOMNode& element);
  bool WriteAttribute(const TDOMNode& node);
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
  bool ConsoleLine(std::string_view name);

  void WriteContentText(std::string_view text);
  void WriteSpaceAsReferences(const unsigned char* p, const unsigned char* end);
  // Starts a piece that sits on a line of its own outside inline content.
  void BeginBlock() {
    if (!inline_) Put(indent_.data(), indent_.size());
  }
  void EndBlock() {
    if (!inline_) PutChar('\n');
  }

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
  std::unique_ptr<char[]> buffer_;
  std::size_t fill_ = 0;
  std::uint64_t flushed_ = 0;

  std::string indent_;   // IndentString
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
  TWriterSettings settings_;
};

// Raises EXMLWriteError when the document holds a node that cannot be written,
// without writing anything.
void CheckWritable(const TXMLDocument& document);

}  // namespace xmlkit

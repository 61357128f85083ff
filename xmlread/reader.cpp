// The reader core (cursor, errors, primitives, references, comments and
// processing instructions) and the parsing of the document and its elements.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "dom/dom_internal.h"
#include "runtime/hash_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// Finds the first "<" or "&" in [p, end), or end.
inline const char* ScanText(const char* p, const char* end) noexcept {
  return FindEither(p, end, '<', '&');
}

// Finds the first occurrence of the two bytes a b in [p, end), or nullptr.
inline const char* FindPair(const char* p, const char* end, char a, char b) noexcept {
  while (end - p >= 2) {
    const void* hit = std::memchr(p, a, static_cast<std::size_t>(end - p - 1));
    if (!hit) return nullptr;
    p = static_cast<const char*>(hit);
    if (p[1] == b) return p;
    ++p;
  }
  return nullptr;
}

// The character a predefined entity stands for, or nullptr.
inline const char* PredefinedEntity(std::string_view name) noexcept {
  switch (name.size()) {
    case 2:
      if (name == std::string_view("gt")) return ">";
      if (name == std::string_view("lt")) return "<";
      break;
    case 3:
      if (name == std::string_view("amp")) return "&";
      break;
    case 4:
      if (name == std::string_view("apos")) return "'";
      if (name == std::string_view("quot")) return "\"";
      break;
  }
  return nullptr;
}

// Whether a code point is a character XML allows in a document.
inline bool IsXMLChar(std::uint32_t c) noexcept {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c < 0xD800) return true;
  if (c < 0xE000) return false;
  if (c < 0x10000) return c != 0xFFFE && c != 0xFFFF;
  return c <= 0x10FFFF;
}

inline std::size_t EncodeUTF8(std::uint32_t c, char* out) noexcept {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

inline unsigned HexValue(char c) noexcept {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Past this many attributes on one start tag, repeated names are found through
// a hash index instead of a scan.
constexpr std::size_t kAttrIndexThreshold = 16;

}  // namespace

// ------------------------------------------------------------- name table

TNameTable::TNameTable() : slots_(256) {}

const DOMString& TNameTable::Intern(TDOMDocument* document, std::string_view name) {
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  // A used slot's hash is odd, so that a free slot is told without touching
  // its string. The hash is keyed: no input can crowd its names into one run
  // of slots.
  const std::size_t hash = KeyedHash(name) | 1;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    TSlot& slot = slots_[i];
    if (slot.hash == hash && slot.name.size() == name.size() &&
        EqualBytes(slot.name.data(), name.data(), name.size()))
      return slot.name;
    if (slot.hash == 0) {
      slot.hash = hash;
      slot.name = DOMAccess::MakeString(document, name.data(), name.size());
      ++count_;
      return slot.name;
    }
  }
}

void TNameTable::Grow() {
  for (TRecent& last : recent_) last = TRecent();
  std::vector<TSlot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (TSlot& slot : old) {
    if (slot.hash == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i].hash = slot.hash;
    slots_[i].name = std::move(slot.name);
  }
}

// ----------------------------------------------------------- text builder

void TTextBuilder::Run(TDOMNode_WithChildren* owner, TDOMDocument* document, const char* p,
                       std::size_t n) {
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
    run_len_ = n;
  }
  after_ref_ = false;
}

void TTextBuilder::Resolved(std::string_view text) {
  if (!open_) {
    open_ = true;
    buffered_ = true;
    buffer_.assign(text.data(), text.size());
  } else {
    if (!buffered_) {
      buffer_.assign(run_, run_len_);
      buffered_ = true;
    }
    buffer_.append(text.data(), text.size());
  }
  after_ref_ = true;
}

void TTextBuilder::FlushText(TDOMNode_WithChildren* owner, TDOMDocument* document) {
  std::string_view text = buffered_ ? std::string_view(buffer_) : std::string_view(run_, run_len_);
  open_ = after_ref_ = buffered_ = false;
  // Only references that stand for nothing ("&#;") collect an empty text.
  if (text.empty()) return;
  if (owner->NodeType() == ATTRIBUTE_NODE && DOMAccess::RawFirstChild(owner) == nullptr &&
      !DOMAccess::HasLazyValue(owner)) {
    // An attribute's first text waits as a lazy value: most values are one text.
    DOMAccess::SetLazyValue(static_cast<TDOMAttr*>(owner),
                            DOMAccess::MakeString(document, text.data(), text.size()));
    return;
  }
  auto node = DOMAccess::NewNode<TDOMText>(document);
  DOMAccess::Value(node.get()) = DOMAccess::MakeString(document, text.data(), text.size());
  DOMAccess::LinkLast(owner, node.release());
}

// ------------------------------------------------------------------ core

TXMLReader::TXMLReader(const char* text, std::size_t length, std::string source_name,
                       const TReaderSettings& settings)
    : cursor_(text),
      text_start_(text),
      end_(text + length),
      source_name_(std::move(source_name)),
      settings_(settings) {}

void TXMLReader::ReportError(std::string_view text) const {
  std::size_t line = 1;
  const char* line_start = text_start_;
  for (const char* p = text_start_; p < cursor_;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(cursor_ - p));
    if (!hit) break;
    ++line;
    p = line_start = static_cast<const char*>(hit) + 1;
  }
  std::size_t column = static_cast<std::size_t>(cursor_ - line_start) + 1;
  std::string message = "In " + source_name_ + " (line " + std::to_string(line) + " pos " +
                        std::to_string(column) + "): ";
  message.append(text.data(), text.size());
  auto clamp = [](std::size_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); };
  throw EXMLReadError(std::move(message), std::string(text), source_name_, clamp(line),
                      clamp(column), static_cast<std::size_t>(cursor_ - text_start_));
}

void TXMLReader::RequireSpaces() {
  if (!SkipSpaces()) ReportError("Expected whitespace");
}

void TXMLReader::Expected(std::string_view literal) const {
  std::size_t found = std::min(literal.size(), static_cast<std::size_t>(end_ - cursor_));
  std::string text = "Expected \"";
  text.append(literal.data(), literal.size());
  text += "\", found \"";
  text.append(cursor_, found);
  text += '"';
  ReportError(text);
}

std::string_view TXMLReader::TakeWhile(std::uint16_t cls) noexcept {
  const char* start = cursor_;
  while (cursor_ < end_ && InClass(*cursor_, cls)) ++cursor_;
  return std::string_view(start, static_cast<std::size_t>(cursor_ - start));
}

void TXMLReader::NameExpected() const {
  // At the end of the text the character shown is the terminating NUL.
  std::string text = "Expected letter, \"_\" or \":\" for name, found \"";
  text += static_cast<char>(Peek());
  text += '"';
  ReportError(text);
}

bool TXMLReader::TryEquals() noexcept {
  const char* start = cursor_;
  SkipSpaces();
  if (Peek() == '=') {
    ++cursor_;
    SkipSpaces();
    return true;
  }
  cursor_ = start;
  return false;
}

void TXMLReader::RequireEquals() {
  if (!TryEquals()) ReportError("Expected \"=\"");
}

void TXMLReader::ReadAttributeValue(TDOMAttr* owner) {
  int quote = Peek();
  if (quote != '"' && quote != '\'') ReportError("Expected quotation marks");
  ++cursor_;
  for (;;) {
    const char* p = FindEither(cursor_, end_, static_cast<char>(quote), '&');
    if (p != cursor_ && owner)
      text_.Run(owner, document_, cursor_, static_cast<std::size_t>(p - cursor_));
    cursor_ = p;
    if (p == end_) {
      const char q = static_cast<char>(quote);
      Require(std::string_view(&q, 1));
    }
    if (*p != '&') {
      ++cursor_;
      break;
    }
    TryReference(owner);
  }
  if (owner) text_.Flush(owner, document_);
}

bool TXMLReader::TryReference(TDOMNode_WithChildren* owner) {
  if (Peek() != '&') return false;
  const char* amp = cursor_++;
  if (Peek() == '#') {
    ++cursor_;
    const bool hex = Peek() == 'x';
    if (hex) ++cursor_;
    const std::uint16_t digit = hex ? kCCHexDigit : kCCDigit;
    std::uint32_t code = 0;
    bool any = false;
    bool too_big = false;
    for (; cursor_ < end_ && InClass(*cursor_, digit); ++cursor_) {
      any = true;
      if (too_big) continue;
      code = hex ? code * 16 + HexValue(*cursor_)
                 : code * 10 + static_cast<std::uint32_t>(*cursor_ - '0');
      if (code > 0x10FFFF) too_big = true;
    }
    Require(";");
    char bytes[4];
    std::size_t length = 0;
    // "&#;" and "&#x;" stand for nothing, but still join their neighbours.
    if (any) {
      if (too_big || !IsXMLChar(code)) {
        cursor_ = amp;
        ReportError("Invalid character reference");
      }
      length = EncodeUTF8(code, bytes);
    }
    if (owner) text_.Resolved(std::string_view(bytes, length));
    return true;
  }
  std::string_view name = RequireName();
  Require(";");
  if (!owner) return true;
  if (const char* c = PredefinedEntity(name)) {
    text_.Resolved(std::string_view(c, 1));
    return true;
  }
  text_.Flush(owner, document_);
  if (DOMAccess::HasLazyValue(owner)) owner->FirstChild();  // the text before it becomes a node
  auto reference = DOMAccess::NewNode<TDOMEntityReference>(document_);
  DOMAccess::ShareName(reference.get(), names_.Intern(document_, name));
  DOMAccess::LinkLast(owner, reference.release());
  return true;
}

void TXMLReader::SkipMisc(TDOMNode_WithChildren* owner) {
  for (;;) {
    SkipSpaces();
    if (TryComment(owner)) continue;
    if (TrySkipPI()) continue;
    return;
  }
}

bool TXMLReader::TryComment(TDOMNode_WithChildren* owner) {
  if (!TryConsume("<!--")) return false;
  const char* start = cursor_;
  // The comment ends before the first "--", or before the text's last character.
  const char* last = end_ > start ? end_ - 1 : start;
  const char* stop = FindPair(start, end_, '-', '-');
  if (!stop) stop = last;
  auto comment = DOMAccess::NewNode<TDOMComment>(document_);
  DOMAccess::Value(comment.get()) =
      DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
  DOMAccess::LinkLast(owner, comment.release());
  cursor_ = stop;
  Require("-->");
  return true;
}

bool TXMLReader::TrySkipPI() {
  if (!TryConsume("<?")) return false;
  // Only the target xml itself (in any case) is reserved; xml-stylesheet and
  // the like are ordinary instructions.
  if (end_ - cursor_ >= 3 && (cursor_[0] | 0x20) == 'x' && (cursor_[1] | 0x20) == 'm' &&
      (cursor_[2] | 0x20) == 'l' && (end_ - cursor_ == 3 || !InClass(cursor_[3], kCCName)))
    ReportError("\"<?xml\" processing instruction not allowed here");
  RequireName();
  if (SkipSpaces()) {
    const char* stop = FindPair(cursor_, end_, '?', '>');
    cursor_ = stop ? stop : (end_ > cursor_ ? end_ - 1 : cursor_);
  }
  Require("?>");
  return true;
}

// -------------------------------------------------- document and content

std::unique_ptr<TXMLReaderDocument> TXMLReader::ParseText() {
  owned_document_ = std::make_unique<TXMLReaderDocument>();
  document_ = owned_document_.get();
  cursor_ = text_start_;
  ReadProlog();
  RequireElement();
  SkipMisc(document_);
  if (cursor_ != end_) ReportError("Text after end of document element found");
  document_ = nullptr;
  return std::move(owned_document_);
}

void TXMLReader::ReadProlog() {
  // The XML declaration counts only at the very first byte.
  if (TryConsume("<?xml")) {
    SkipSpaces();
    Require("version");
    TryEquals();  // the "=" may be missing
    int quote = Peek();
    if (quote != '\'' && quote != '"') ReportError("Expected single or double quotation mark");
    ++cursor_;
    ReadVersionNum();
    Require(quote == '\'' ? "'" : "\"");
    ReadEncodingDecl();
    SkipSpaces();
    if (TryConsume("standalone")) {
      RequireEquals();
      if (Peek() == '\'') {
        ++cursor_;
        if (!TryConsume("yes'") && !TryConsume("no'")) ReportError("Expected 'yes' or 'no'");
      } else if (Peek() == '"') {
        ++cursor_;
        if (!TryConsume("yes\"") && !TryConsume("no\"")) ReportError("Expected \"yes\" or \"no\"");
      }
      SkipSpaces();
    }
    Require("?>");
  }
  SkipMisc(document_);
  ReadDocTypeDecl();
}

void TXMLReader::ReadVersionNum() {
  std::string_view version = TakeWhile(kCCName);
  document_->SetXMLVersion(DOMString(version.data(), version.size()));
}

void TXMLReader::ReadEncodingDecl() {
  SkipSpaces();
  if (!TryConsume("encoding")) return;
  RequireEquals();
  int quote = Peek();
  if (quote != '\'' && quote != '"') return;  // "?>" reports what stands here
  ++cursor_;
  std::string_view name = ReadEncodingName();
  Require(quote == '\'' ? "'" : "\"");
  // Kept so that a document written back declares the encoding of its bytes.
  document_->SetEncoding(DOMString(name.data(), name.size()));
}

std::string_view TXMLReader::ReadEncodingName() {
  if (cursor_ == end_ || !InClass(*cursor_, kCCLetter))
    ReportError("Expected character (A-Z, a-z)");
  const char* start = cursor_++;
  TakeWhile(kCCEncName);
  return std::string_view(start, static_cast<std::size_t>(cursor_ - start));
}

void TXMLReader::RequireElement() {
  if (!(end_ - cursor_ >= 2 && cursor_[0] == '<' && InClass(cursor_[1], kCCNameStart)))
    ReportError("Expected element");
  // The element whose content is being read; its ParentNode chain is the stack
  // of open elements, so nesting depth costs no native stack.
  TDOMElement* open = nullptr;
  for (;;) {
    bool empty = false;
    TDOMNode_WithChildren* parent = open;
    if (!parent) parent = document_;
    TDOMElement* element = ReadStartTag(parent, empty);
    if (!empty) {
      open = element;
      SkipSpaces();  // only at the start of the content
    } else if (!open) {
      return;
    }
    for (;;) {
      const char* p = cursor_;
      if (p == end_) Require("</");
      const char c = *p;
      if (c != '<' && c != '&') {
        // Character data; a run of whitespace only is dropped.
        const char* q = p;
        while (q < end_ && InClass(*q, kCCWhitespace)) ++q;
        if (q < end_ && !InClass(*q, kCCTextStop)) {
          q = ScanText(q + 1, end_);
          text_.Run(open, document_, p, static_cast<std::size_t>(q - p));
        }
        cursor_ = q;
        continue;
      }
      if (c == '&') {
        TryReference(open);
        continue;
      }
      const char c1 = end_ - p >= 2 ? p[1] : '\0';
      if (c1 == '/') {
        text_.Flush(open, document_);
        const DOMString& open_name = open->NodeName();
        const std::size_t n = open_name.size();
        if (static_cast<std::size_t>(end_ - p) > n + 2 && p[n + 2] == '>' &&
            EqualBytes(p + 2, open_name.data(), n)) {
          cursor_ = p + n + 3;  // the usual "</name>"
        } else {
          cursor_ = p + 2;
          std::string_view name = RequireName();
          if (name.size() != n || !EqualBytes(name.data(), open_name.data(), n))
            ReportError("Unmatching element end tag");
          SkipSpaces();
          Require(">");
        }
        TDOMNode* up = open->ParentNode();
        if (up == document_) return;
        open = static_cast<TDOMElement*>(up);
        continue;
      }
      if (InClass(c1, kCCNameStart)) {
        text_.Flush(open, document_);
        break;  // a child element: read its start tag above
      }
      if (c1 == '!') {
        if (TryCDataSection(open)) continue;
        if (StartsWith("<!--")) {
          text_.Flush(open, document_);
          TryComment(open);
          continue;
        }
      } else if (c1 == '?') {
        TrySkipPI();  // dropped; the runs on its two sides stay separate texts
        continue;
      }
      Require("</");
    }
  }
}

TDOMElement* TXMLReader::ReadStartTag(TDOMNode_WithChildren* parent, bool& empty) {
  ++cursor_;  // "<", a name start character follows
  std::string_view name;
  TryName(name);
  auto node = DOMAccess::NewNode<TDOMElement>(document_);
  TDOMElement* element = node.get();
  DOMAccess::ShareName(element, names_.InternCached(document_, name));
  DOMAccess::LinkLast(parent, node.release());
  // The attributes, read through a local cursor that goes back to cursor_
  // wherever an error may be reported or a slower path takes over.
  const char* p = cursor_;
  const char* const end = end_;
  for (;;) {
    while (p != end && InClass(*p, kCCWhitespace)) ++p;
    if (p != end) {
      if (*p == '>') {
        cursor_ = p + 1;
        empty = false;
        break;
      }
      if (*p == '/' && end - p >= 2 && p[1] == '>') {
        cursor_ = p + 2;
        empty = true;
        break;
      }
    }
    if (p == end || !InClass(*p, kCCNameStart)) {
      cursor_ = p;
      NameExpected();
    }
    const char* const name_start = p++;
    while (p != end && InClass(*p, kCCName)) ++p;
    // Valid until the next name is interned.
    const DOMString& interned = names_.InternCached(
        document_, std::string_view(name_start, static_cast<std::size_t>(p - name_start)));
    const char* q = p;
    while (q != end && InClass(*q, kCCWhitespace)) ++q;
    if (q == end || *q != '=') {
      cursor_ = p;
      ReportError("Expected \"=\"");
    }
    ++q;
    while (q != end && InClass(*q, kCCWhitespace)) ++q;
    if (q == end || (*q != '"' && *q != '\'')) {
      cursor_ = q;
      ReportError("Expected quotation marks");
    }
    const char* const start = q + 1;
    const char* const stop = FindEither(start, end, *q, '&');
    if (stop != end && *stop != '&' && attr_index_.empty() && pending_nodes_.empty() &&
        pending_.size() + 1 < kAttrIndexThreshold && !IsPendingName(interned)) {
      // The usual attribute: a new name and one run of text, kept as strings.
      pending_.emplace_back();
      DOMAccess::PackedAttr& added = pending_.back();
      added.name = DOMString::ShareInDocument(interned);
      added.value = DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
      p = stop + 1;
    } else {
      cursor_ = q;
      ReadOtherAttribute(DOMString::ShareInDocument(interned), start, stop);
      p = cursor_;
    }
  }
  if (!pending_.empty()) FillAttributes(element);
  return element;
}

bool TXMLReader::TryDecodedValue(const char* start, const char* stop, DOMString& value) {
  const char quote = start[-1];
  std::string& text = value_buffer_;
  text.assign(start, static_cast<std::size_t>(stop - start));
  const char* p = stop;
  while (p != end_ && *p == '&') {
    // Only well-formed predefined and character references; anything else
    // is read again through the general path, which also reports errors.
    const char* q = p + 1;
    if (q != end_ && *q == '#') {
      ++q;
      const bool hex = q != end_ && *q == 'x';
      if (hex) ++q;
      const std::uint16_t digit = hex ? kCCHexDigit : kCCDigit;
      std::uint32_t code = 0;
      const char* digits = q;
      while (q != end_ && InClass(*q, digit) && q - digits < 8) {
        code = hex ? code * 16 + HexValue(*q) : code * 10 + static_cast<std::uint32_t>(*q - '0');
        ++q;
      }
      if (q == end_ || *q != ';' || (q != digits && (code > 0x10FFFF || !IsXMLChar(code))))
        return false;
      if (q != digits) {
        char bytes[4];
        text.append(bytes, EncodeUTF8(code, bytes));
      }
    } else {
      const char* name = q;
      while (q != end_ && InClass(*q, kCCName)) ++q;
      if (q == end_ || *q != ';' || q == name || !InClass(*name, kCCNameStart)) return false;
      const char* c = PredefinedEntity(std::string_view(name, static_cast<std::size_t>(q - name)));
      if (!c) return false;
      text += *c;
    }
    p = FindEither(q + 1, end_, quote, '&');
    text.append(q + 1, static_cast<std::size_t>(p - (q + 1)));
  }
  if (p == end_) return false;
  value = DOMAccess::MakeString(document_, text.data(), text.size());
  cursor_ = p + 1;
  return true;
}

void TXMLReader::ReadOtherAttribute(DOMString&& name, const char* start, const char* stop) {
  DOMString value;
  std::unique_ptr<TDOMAttr> attr;
  if (stop != end_ && *stop != '&') {
    value = DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
    cursor_ = stop + 1;
  } else if (TryDecodedValue(start, stop, value)) {
    // Predefined and character references only: one text.
  } else {
    // References: the value is read into an attribute node, which stays
    // only when an entity reference makes it more than one text.
    if (scratch_.empty()) {
      attr = DOMAccess::NewNode<TDOMAttr>(document_);
    } else {
      attr = std::move(scratch_.back());
      scratch_.pop_back();
    }
    DOMAccess::ShareName(attr.get(), name);
    ReadAttributeValue(attr.get());
    if (DOMAccess::RawFirstChild(attr.get()) == nullptr) {
      value = std::move(DOMAccess::Value(attr.get()));
      Recycle(std::move(attr));
    }
  }
  AddAttribute(std::move(name), std::move(value), std::move(attr));
}

void TXMLReader::Recycle(std::unique_ptr<TDOMAttr>&& attr) {
  if (DOMAccess::RawFirstChild(attr.get()) != nullptr) {
    attr.reset();
    return;
  }
  DOMAccess::ResetScratch(attr.get());
  scratch_.push_back(std::move(attr));
}

void TXMLReader::FillAttributes(TDOMElement* element) {
  // The map is filled once the tag is complete, so that it is sized once.
  const int count = static_cast<int>(pending_.size());
  if (pending_nodes_.empty()) {
    // Names and values only; the nodes are made if someone asks for them.
    DOMAccess::TakePacked(element, pending_.data(), count);
  } else {
    // Every node is made before the map takes any, so running out of memory
    // leaves no half-filled map.
    pending_nodes_.resize(pending_.size());
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      std::unique_ptr<TDOMAttr>& node = pending_nodes_[i];
      if (node) continue;
      node = DOMAccess::NewNode<TDOMAttr>(document_);
      DOMAccess::ShareName(node.get(), pending_[i].name);
      if (!pending_[i].value.empty())
        DOMAccess::SetLazyValue(node.get(), std::move(pending_[i].value));
    }
    TDOMNamedNodeMap* map = DOMAccess::MakeMap(element, count);
    for (std::unique_ptr<TDOMAttr>& node : pending_nodes_) {
      DOMAccess::SetOwnerMap(node.get(), map);
      DOMAccess::AppendAttribute(element, std::move(node));
    }
    pending_nodes_.clear();
  }
  pending_.clear();
  attr_index_.clear();
}

void TXMLReader::AddAttribute(DOMString&& name, DOMString&& value,
                              std::unique_ptr<TDOMAttr>&& attr) {
  // Names are interned, so equal names have the same bytes in memory.
  const char* key = name.data();
  const std::size_t count = pending_.size();
  std::size_t found = count;
  if (attr_index_.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      if (pending_[i].name.SharesWith(name)) {
        found = i;
        break;
      }
    }
  } else {
    std::size_t mask = attr_index_.size() - 1;
    for (std::size_t i = KeyedHashPointer(key) & mask; attr_index_[i] >= 0; i = (i + 1) & mask) {
      if (pending_[static_cast<std::size_t>(attr_index_[i])].name.data() == key) {
        found = static_cast<std::size_t>(attr_index_[i]);
        break;
      }
    }
  }
  if (found < count) {
    // The later attribute takes the earlier one's place; the earlier one goes now.
    pending_[found].value = std::move(value);
    if (found < pending_nodes_.size() && pending_nodes_[found])
      Recycle(std::move(pending_nodes_[found]));
    if (attr) {
      if (pending_nodes_.size() <= found) pending_nodes_.resize(found + 1);
      pending_nodes_[found] = std::move(attr);
    }
    return;
  }
  pending_.push_back(DOMAccess::PackedAttr{std::move(name), std::move(value)});
  if (attr) {
    pending_nodes_.resize(count + 1);
    pending_nodes_[count] = std::move(attr);
  }
  const std::size_t added = count + 1;
  if (added < kAttrIndexThreshold) return;
  if (added * 2 > attr_index_.size()) {
    // (Re)build the index with room for twice as many names.
    std::size_t size = 64;
    while (size < added * 4) size *= 2;
    attr_index_.assign(size, -1);
    std::size_t mask = attr_index_.size() - 1;
    for (std::size_t n = 0; n < added; ++n) {
      std::size_t i = KeyedHashPointer(pending_[n].name.data()) & mask;
      while (attr_index_[i] >= 0) i = (i + 1) & mask;
      attr_index_[i] = static_cast<int>(n);
    }
    return;
  }
  std::size_t mask = attr_index_.size() - 1;
  std::size_t i = KeyedHashPointer(key) & mask;
  while (attr_index_[i] >= 0) i = (i + 1) & mask;
  attr_index_[i] = static_cast<int>(count);
}

bool TXMLReader::TryCDataSection(TDOMElement* owner) {
  if (!TryConsume("<![CDATA[")) return false;
  text_.Flush(owner, document_);
  const char* start = cursor_;
  const char* stop = nullptr;
  for (const char* p = start; end_ - p >= 3; ++p) {
    const void* hit = std::memchr(p, ']', static_cast<std::size_t>(end_ - p - 2));
    if (!hit) break;
    p = static_cast<const char*>(hit);
    if (p[1] == ']' && p[2] == '>') {
      stop = p;
      break;
    }
  }
  if (!stop) {
    cursor_ = end_;
    Require("]]>");
  }
  auto section = DOMAccess::NewNode<TDOMCDATASection>(document_);
  DOMAccess::Value(section.get()) =
      DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
  DOMAccess::LinkLast(owner, section.release());
  cursor_ = stop + 3;
  return true;
}

}  // namespace xmlkit

#include "xmlwriter/xmlwriter.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <ios>
#include <typeinfo>

#include "dom/dom_internal.h"
#include "runtime/console.h"
#include "runtime/safefile.h"
#include "xmlwriter/writer_internal.h"

namespace xmlkit {

namespace {

constexpr TCharSet MakeSet(std::string_view members) {
  TCharSet set{};
  for (char c : members) set[static_cast<unsigned char>(c)] = 1;
  return set;
}

// Classes of bytes in text content: besides the bytes that are escaped, the
// whitespace that a reader skips at the start of content and drops from
// character data that holds nothing else (control-Z counts, as in our reader).
enum : std::uint8_t { kOrdinary = 0, kSpace = 1, kEscape = 2 };

constexpr std::array<std::uint8_t, 256> MakeContentClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char c : {'\t', '\n', '\x1a', ' '}) classes[c] = kSpace;
  for (unsigned char c : {'&', '<', '>', '\r'}) classes[c] = kEscape;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kContentClasses = MakeContentClasses();

// For a text holding control-Z, which no XML reader but ours accepts anyway:
// carriage return and ">" are written as they are inside a run that holds
// other characters, since an escape there could leave a control-Z alone in a
// run that our reader drops as whitespace. Carriage return stays whitespace,
// as it is to the reader: in a blank run or before the content's first
// character it is written as "&#13;".
constexpr std::array<std::uint8_t, 256> MakeControlZContentClasses() {
  std::array<std::uint8_t, 256> classes = MakeContentClasses();
  classes[static_cast<unsigned char>('>')] = kOrdinary;
  classes[static_cast<unsigned char>('\r')] = kSpace;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kControlZContentClasses = MakeControlZContentClasses();

// Every byte value once, so that a byte can be given back as its own text.
constexpr std::array<char, 256> MakeBytes() {
  std::array<char, 256> bytes{};
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}
constexpr std::array<char, 256> kBytes = MakeBytes();

std::string_view Itself(unsigned char c) {
  return std::string_view(&kBytes[c], 1);
}

// The run splitting of both escaping routines: out(run) for each run of bytes
// outside specials (never empty), out(replacement) for each byte in it.
template <class Out>
void EscapeRuns(std::string_view text, const TCharSet& specials, TReplaceCharProc replace,
                Out&& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (specials[c]) {
      if (p != run) out(std::string_view(run, static_cast<std::size_t>(p - run)));
      out(replace(c));
      run = p + 1;
    }
  }
  if (p != run) out(std::string_view(run, static_cast<std::size_t>(p - run)));
}

// Whether the node's class is exactly T. Comparing the addresses of the type
// descriptions answers the common cases without the name comparison that
// dynamic_cast and type_info equality fall back on; false only means "not
// known", so callers ask dynamic_cast then.
template <class T>
bool IsExactly(const TDOMNode& node) {
  return &typeid(node) == &typeid(T);
}

bool CountsAsText(const TDOMNode& node) {
  if (IsExactly<TDOMElement>(node)) return false;
  if (IsExactly<TDOMText>(node) || IsExactly<TDOMCDATASection>(node)) return true;
  return dynamic_cast<const TDOMText*>(&node) != nullptr;
}

// The name of a node kind, for messages.
const char* KindName(int type) noexcept {
  switch (type) {
    case ATTRIBUTE_NODE:
      return "Attribute";
    case ENTITY_NODE:
      return "Entity";
    case DOCUMENT_NODE:
      return "Document";
    case DOCUMENT_FRAGMENT_NODE:
      return "Document fragment";
    case NOTATION_NODE:
      return "Notation";
    default:
      return "Node";
  }
}

const TDOMElement* AsElement(const TDOMNode& node) {
  if (IsExactly<TDOMElement>(node)) return static_cast<const TDOMElement*>(&node);
  return dynamic_cast<const TDOMElement*>(&node);
}

// The attribute map without creating one for an element that has none.
const TDOMNamedNodeMap* AttributesOf(const TDOMNode& node) {
  if (const TDOMElement* element = AsElement(node)) return DOMAccess::MapIfAny(element);
  return node.Attributes();
}

// The value as the node's own reading gives it; for character data and
// processing instructions that is the stored field, read without a copy.
std::string_view ValueOf(const TDOMNode& node) {
  return DOMAccess::Value(&node);
}

void CheckComment(std::string_view data) {
  if (data.find("--") != std::string_view::npos) throw EXMLWriteError("Comment contains \"--\"");
  if (!data.empty() && data.back() == '-') throw EXMLWriteError("Comment ends with \"-\"");
}

// The quotation mark that can enclose an identifier: a double quote unless the
// identifier holds one (a system literal written between apostrophes may).
char IdentifierQuote(std::string_view id) {
  if (id.find('"') == std::string_view::npos) return '"';
  if (id.find('\'') == std::string_view::npos) return '\'';
  throw EXMLWriteError("Document type identifier contains both quotation marks");
}

void CheckPI(std::string_view data) {
  if (data.find("?>") != std::string_view::npos)
    throw EXMLWriteError("Processing instruction contains \"?>\"");
}

class TFileSink : public TWriterSink {
 public:
  explicit TFileSink(TSafeFileWriter& file) : file_(file) {}
  void Put(const char* data, std::size_t n) override { file_.Write(data, n); }

 private:
  TSafeFileWriter& file_;
};

const char kStreamFailed[] = "Cannot write stream: the output stream failed";

// ------------------------------------------------- the complete profile's aids

// Whether every byte is XML whitespace (space, tab, LF, CR); true for "".
bool WhitespaceOnly(std::string_view text) noexcept {
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
  return true;
}

// Element-only content, as the complete profile lays it out: at least one
// child that is not character data, and no text child but whitespace. CDATA
// sections and entity references count as text (a reference may stand for
// text). An element with whitespace texts alone has nothing to lay out and
// keeps them.
bool ElementOnly(const TDOMNode* child) {
  bool other = false;
  for (; child != nullptr; child = child->NextSibling()) {
    switch (child->NodeType()) {
      case TEXT_NODE:
        if (!WhitespaceOnly(ValueOf(*child))) return false;
        break;
      case CDATA_SECTION_NODE:
      case ENTITY_REFERENCE_NODE:
        return false;
      default:
        other = true;
    }
  }
  return other;
}

// An XML 1.0 Char (section 2.2) among the code points valid UTF-8 gives: the
// surrogates never decode, so only the controls and U+FFFE, U+FFFF remain.
bool IsXMLChar(char32_t c) noexcept {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  return c != 0xFFFE && c != 0xFFFF;
}

// A public identifier's characters (XML 1.0 section 2.3, PubidChar).
bool PubidOnly(std::string_view id) noexcept {
  static constexpr std::string_view kMarks = "-'()+,./:=?;!*#@$_% \r\n";
  for (char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (kMarks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool IsUTF16(TEncoding encoding) noexcept {
  return encoding == TEncoding::kUTF16 || encoding == TEncoding::kUTF16LE ||
         encoding == TEncoding::kUTF16BE;
}

// Whether the output encoding holds c without a character reference.
bool Encodable(TEncoding encoding, char32_t c) noexcept {
  switch (encoding) {
    case TEncoding::kISO88591:
      return c <= 0xFF;
    case TEncoding::kASCII:
      return c <= 0x7F;
    case TEncoding::kWindows1252:
      return UnicodeToWindows1252(c) >= 0;
    default:
      return true;
  }
}

// The first byte in [p, end) below 0x20 or from 0x80 on, or one of Set, or
// end: sixteen bytes at a time over the long ASCII runs of most data.
template <char... Set>
const char* FindDataStop(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: the bytes from 0x80 on are negative, so below 0x20 too.
    __m128i any = _mm_cmplt_epi8(x, space);
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(x, _mm_set1_epi8(Set)))), ...);
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(any));
    if (hits) return p + __builtin_ctz(hits);
    p += 16;
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) >= 0x20 &&
         static_cast<unsigned char>(*p) < 0x80 && ((*p != Set) && ...))
    ++p;
  return p;
}

// The length of the UTF-8 sequence a byte begins, 0 for a byte that begins none.
std::size_t SequenceLength(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Converts the writer's UTF-8 into another encoding on its way to the sink.
// Every character has been checked and, where the encoding cannot hold it,
// replaced before it gets here; a sequence the buffer's end cuts in two waits
// for the rest.
class TEncodingSink : public TWriterSink {
 public:
  TEncodingSink(TWriterSink& inner, TEncoding encoding)
      : inner_(inner), encoding_(encoding), out_(new char[kOutSize]) {}

  void Put(const char* data, std::size_t n) override {
    const char* p = data;
    const char* const end = data + n;
    if (carried_ != 0) {
      const std::size_t length = SequenceLength(static_cast<unsigned char>(carry_[0]));
      while (carried_ < length && p != end) carry_[carried_++] = *p++;
      if (carried_ < length) return;
      const char* q = carry_;
      Convert(q, carry_ + carried_);
      carried_ = 0;
    }
    Convert(p, end);
    // A sequence cut by the end of the block: its first bytes wait for the rest.
    while (p != end) carry_[carried_++] = *p++;
    Drain();
  }
  // True when a sequence was left incomplete at the end.
  bool Pending() const noexcept { return carried_ != 0; }

 private:
  static constexpr std::size_t kOutSize = 64 * 1024;

  // Converts the whole sequences from p on; p stops before a sequence that
  // stop cuts.
  void Convert(const char*& p, const char* stop) {
    const bool wide = IsUTF16(encoding_);
    const bool big_endian = encoding_ == TEncoding::kUTF16BE;
    while (p != stop) {
      // Runs of ASCII, most of any document, a byte or a code unit each.
      if (fill_ + 2 * static_cast<std::size_t>(stop - p) > kOutSize) Drain();
      const std::size_t room = (kOutSize - fill_) / 2;
      const char* run_end = stop - p > static_cast<std::ptrdiff_t>(room) ? p + room : stop;
      char* out = out_.get() + fill_;
      if (wide) {
        const char* q = p;
        for (; q != run_end && static_cast<unsigned char>(*q) < 0x80; ++q) {
          out[0] = big_endian ? '\0' : *q;
          out[1] = big_endian ? *q : '\0';
          out += 2;
        }
        fill_ += 2 * static_cast<std::size_t>(q - p);
        p = q;
      } else {
        const char* q = p;
        for (; q != run_end && static_cast<unsigned char>(*q) < 0x80; ++q) *out++ = *q;
        fill_ += static_cast<std::size_t>(q - p);
        p = q;
      }
      if (p == stop || static_cast<unsigned char>(*p) < 0x80) continue;
      const unsigned char lead = static_cast<unsigned char>(*p);
      char32_t c = lead;
      std::size_t length = 1;
      if (lead >= 0x80) {
        length = SequenceLength(lead);
        if (length == 0) throw EXMLWriteError("Text contains bytes that are not UTF-8");
        if (static_cast<std::size_t>(stop - p) < length) return;
        TDecoded decoded = DecodeUTF8(p, p + length);
        if (decoded.length != length)
          throw EXMLWriteError("Text contains bytes that are not UTF-8");
        c = decoded.c;
      }
      p += length;
      if (fill_ + 4 > kOutSize) Drain();
      switch (encoding_) {
        case TEncoding::kUTF16BE:
          PutUnit16BE(c);
          break;
        case TEncoding::kUTF16LE:
        case TEncoding::kUTF16:
          PutUnit16LE(c);
          break;
        case TEncoding::kWindows1252: {
          const int byte = UnicodeToWindows1252(c);
          if (byte < 0) Unencodable();
          out_[fill_++] = static_cast<char>(byte);
          break;
        }
        default:  // ISO-8859-1 and US-ASCII
          if (!Encodable(encoding_, c)) Unencodable();
          out_[fill_++] = static_cast<char>(c);
      }
    }
  }
  void PutUnit16LE(char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      PutUnit16LE(0xD800 + (c >> 10));
      c = 0xDC00 + (c & 0x3FF);
    }
    out_[fill_++] = static_cast<char>(c & 0xFF);
    out_[fill_++] = static_cast<char>(c >> 8);
  }
  void PutUnit16BE(char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      PutUnit16BE(0xD800 + (c >> 10));
      c = 0xDC00 + (c & 0x3FF);
    }
    out_[fill_++] = static_cast<char>(c >> 8);
    out_[fill_++] = static_cast<char>(c & 0xFF);
  }
  [[noreturn]] void Unencodable() const {
    throw EXMLWriteError(std::string("A character cannot be written in ") +
                         EncodingName(encoding_));
  }
  void Drain() {
    if (fill_ == 0) return;
    const std::size_t n = fill_;
    fill_ = 0;
    inner_.Put(out_.get(), n);
  }

  TWriterSink& inner_;
  TEncoding encoding_;
  std::unique_ptr<char[]> out_;
  std::size_t fill_ = 0;
  char carry_[4] = {};
  std::size_t carried_ = 0;
};

const char* ContextName(int context) noexcept {
  static const char* const kNames[] = {
      "Text",          "Attribute value",        "Name",
      "Comment",       "Processing instruction", "CDATA section",
      "Document type", "XML declaration",
  };
  return kNames[context];
}

}  // namespace

const TCharSet AttrEscapeSet = MakeSet("\"&<\t\n\r");
const TCharSet TextEscapeSet = MakeSet("&<>\r");

std::string_view ReplaceAttrChar(unsigned char c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\r':
      return "&#13;";
    default:
      return Itself(c);
  }
}

std::string_view ReplaceTextChar(unsigned char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '\r':
      return "&#13;";
    default:
      return Itself(c);
  }
}

DOMString TConvTextClass::ConvertText(std::string_view text, const TCharSet& specials,
                                      TReplaceCharProc replace) const {
  DOMString result;
  result.reserve(text.size());
  EscapeRuns(text, specials, replace, [&](std::string_view piece) { result.append(piece); });
  return result;
}

const TConvTextClass TextConverter;

void TBlockSink::Put(const char* data, std::size_t n) {
  if (n == 0) return;
  blocks_.reserve(blocks_.size() + 1);
  std::unique_ptr<char[]> bytes(new char[n]);
  std::char_traits<char>::copy(bytes.get(), data, n);
  blocks_.push_back(TBlock{std::move(bytes), n});
  total_ += n;
}

bool TBlockSink::Adopt(std::unique_ptr<char[]>& block, std::size_t n, std::size_t size) {
  blocks_.reserve(blocks_.size() + 1);
  std::unique_ptr<char[]> fresh(new char[size]);
  blocks_.push_back(TBlock{std::move(block), n});
  block = std::move(fresh);
  total_ += n;
  return true;
}

void TBlockSink::MoveTo(std::string& out) {
  out.reserve(out.size() + total_);
  for (const TBlock& block : blocks_) out.append(block.bytes.get(), block.size);
  blocks_.clear();
  total_ = 0;
}

void TReservedStringSink::Put(const char* data, std::size_t n) {
  if (Fits(n)) {
    out_.append(data, n);
    return;
  }
  overflowed_ = true;
  rest_.Put(data, n);
}

bool TReservedStringSink::Adopt(std::unique_ptr<char[]>& block, std::size_t n, std::size_t size) {
  if (Fits(n)) return false;  // the writer Puts the bytes, into the string
  overflowed_ = true;
  return rest_.Adopt(block, n, size);
}

void TReservedStringSink::Finish() {
  if (!overflowed_) return;
  std::string joined;
  joined.reserve(out_.size() + rest_.Size());
  joined.append(out_);
  rest_.MoveTo(joined);
  out_.swap(joined);
}

void TOStreamSink::Put(const char* data, std::size_t n) {
  try {
    out_.write(data, static_cast<std::streamsize>(n));
  } catch (const std::ios_base::failure&) {
    throw EFWriteError(kStreamFailed);
  }
  if (!out_) throw EFWriteError(kStreamFailed);
}

// ------------------------------------------------------------- name checks

namespace {

const char* KindText(TNameKind kind) noexcept {
  switch (kind) {
    case TNameKind::kQName:
      return "a qualified name";
    case TNameKind::kNCName:
      return "an XML name without a colon";
    default:
      return "an XML name";
  }
}

[[noreturn]] void RefuseName(const char* what, std::string_view name, TNameKind kind,
                             const DOMString* element = nullptr) {
  std::string message = std::string(what) + " \"" + std::string(name) + "\"";
  if (element != nullptr) message += " of element \"" + element->str() + "\"";
  throw EXMLWriteError(message + " is not " + KindText(kind));
}

}  // namespace

void TNameChecker::Reset(const TXMLDocument& document, const TWriterSettings& settings) {
  // The complete profile writes the tree's UTF-8 in the output encoding;
  // otherwise the bytes go out as they are, for a reader to decode as the
  // declaration says.
  TEncoding encoding = TEncoding::kUTF8;
  if (!settings.keep_encoding && settings.xml_declaration && !document.Encoding().empty() &&
      document.InputEncoding().empty()) {
    const TEncoding declared = EncodingByName(document.Encoding());
    if (declared == TEncoding::kISO88591 || declared == TEncoding::kWindows1252 ||
        declared == TEncoding::kASCII)
      encoding = declared;
  }
  Reset(DOMAccess::UsesNamespaces(&document), encoding);
}

void TNameChecker::Reset(bool namespaces, TEncoding encoding) {
  markup_kind_ = namespaces ? TNameKind::kQName : TNameKind::kName;
  target_kind_ = namespaces ? TNameKind::kNCName : TNameKind::kName;
  encoding_ = encoding;
  passed_.fill(0);
}

void TNameChecker::CheckInFull(const DOMString& name, const DOMString* element) {
  if (!IsXMLName(name, markup_kind_, encoding_))
    RefuseName(element ? "Attribute name" : "Element name", name, markup_kind_, element);
  passed_[SlotOf(name.Identity())] = name.Identity();
}

void TNameChecker::CheckTarget(std::string_view target) const {
  if (!IsXMLName(target, target_kind_, encoding_))
    RefuseName("Processing instruction target", target, target_kind_);
  // XML 1.0 section 2.6: "xml" in any letter case is reserved.
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
      (target[2] | 0x20) == 'l')
    throw EXMLWriteError("Processing instruction target \"" + std::string(target) +
                         "\" is reserved");
}

void TNameChecker::CheckEntityReference(std::string_view name) const {
  if (!IsXMLName(name, TNameKind::kName, encoding_))
    RefuseName("Entity reference name", name, TNameKind::kName);
}

void TNameChecker::CheckDocumentType(std::string_view name) const {
  if (!IsXMLName(name, TNameKind::kName, encoding_))
    RefuseName("Document type name", name, TNameKind::kName);
}

// ------------------------------------------------------------------ writer

const TXMLWriter::TNodeWriter TXMLWriter::NodeWriters[13] = {
    &TXMLWriter::WriteNothing,           // no node has code 0
    &TXMLWriter::WriteElement,           // 1 ELEMENT_NODE
    &TXMLWriter::WriteAttribute,         // 2 ATTRIBUTE_NODE
    &TXMLWriter::WriteText,              // 3 TEXT_NODE
    &TXMLWriter::WriteCDATASection,      // 4 CDATA_SECTION_NODE
    &TXMLWriter::WriteEntityReference,   // 5 ENTITY_REFERENCE_NODE
    &TXMLWriter::WriteEntity,            // 6 ENTITY_NODE
    &TXMLWriter::WritePI,                // 7 PROCESSING_INSTRUCTION_NODE
    &TXMLWriter::WriteComment,           // 8 COMMENT_NODE
    &TXMLWriter::WriteDocument,          // 9 DOCUMENT_NODE
    &TXMLWriter::WriteDocumentType,      // 10 DOCUMENT_TYPE_NODE
    &TXMLWriter::WriteDocumentFragment,  // 11 DOCUMENT_FRAGMENT_NODE
    &TXMLWriter::WriteNotation,          // 12 NOTATION_NODE
};

TXMLWriter::TXMLWriter(TWriterSink& sink, bool console_lines, const TWriterSettings& settings)
    : sink_(sink),
      out_(&sink),
      buffer_(new char[kBufferSize]),
      settings_(settings),
      console_lines_(console_lines) {
  for (char c : settings_.indent)
    if (c != ' ' && c != '\t') throw EXMLWriteError("Indentation may hold only spaces and tabs");
  one_line_ = settings_.one_line;
  unit_length_ = one_line_ ? 0 : settings_.indent.size();
  line_end_[0] = '\n';
  line_end_[1] = 0;
  if (settings_.line_end == TWriterSettings::TLineEnd::CRLF) {
    line_end_[0] = '\r';
    line_end_[1] = '\n';
  }
  keep_layout_ = settings_.keep_layout;
  check_characters_ = settings_.keep_encoding;
  data_mode_ = keep_layout_ || check_characters_;
  refuse_strays_ = keep_layout_ || check_characters_ || settings_.keep_doctype;
}

TXMLWriter::~TXMLWriter() = default;

void TXMLWriter::Flush() {
  if (fill_ == 0) return;
  std::size_t n = fill_;
  fill_ = 0;
  if (!out_->Adopt(buffer_, n, kBufferSize)) out_->Put(buffer_.get(), n);
  flushed_ += n;
}

void TXMLWriter::PutLarge(const char* p, std::size_t n) {
  Flush();
  if (n >= kBufferSize) {
    out_->Put(p, n);
    flushed_ += n;
  } else {
    std::char_traits<char>::copy(buffer_.get(), p, n);
    fill_ = n;
  }
}

void TXMLWriter::WriteEscaped(std::string_view text, const TCharSet& specials,
                              TReplaceCharProc replace) {
  EscapeRuns(text, specials, replace, [this](std::string_view piece) { Put(piece); });
}

// A tree the reader decoded holds UTF-8, which the default writer writes as
// it stands: naming another encoding over those bytes would corrupt every
// character outside ASCII, so the declaration names none (UTF-8 is assumed).
static bool DecodedOtherThanUTF8(const TXMLDocument& document) {
  return !document.InputEncoding().empty() &&
         EncodingByName(document.Encoding()) != TEncoding::kUTF8;
}

void TXMLWriter::WriteDeclaration(const TXMLDocument& document) {
  if (!settings_.xml_declaration) return;
  Emit("<?xml version=\"");
  const std::string_view version =
      document.XMLVersion().empty() ? std::string_view("1.0") : document.XMLVersion().view();
  if (check_characters_)
    WriteData(version, TContext::kDeclaration);
  else
    Emit(version);
  PutChar('"');
  if (!document.Encoding().empty() && !document.EncodingFromBytes() &&
      (check_characters_ || !DecodedOtherThanUTF8(document))) {
    Emit(" encoding=\"");
    if (check_characters_)
      WriteData(document.Encoding(), TContext::kDeclaration);
    else
      Emit(document.Encoding());
    PutChar('"');
  }
  if (check_characters_ && !document.Standalone().empty()) {
    Emit(" standalone=\"");
    WriteData(document.Standalone(), TContext::kDeclaration);
    PutChar('"');
  }
  Emit("?>");
  PutBreak();
}

void TXMLWriter::ResetState() {
  inline_ = false;
  depth_ = 0;
  inline_depth_ = 0;
  indent_length_ = 0;
  preserve_ = false;
  inline_by_preserve_ = false;
  saved_.clear();
  ns_bindings_.clear();
  ns_count_ = 0;
  ns_innermost_.clear();
  ns_default_ = -1;
  ns_scopes_.clear();
  encoding_ = TEncoding::kUTF8;
  encoder_.reset();
  out_ = &sink_;
}

void TXMLWriter::WriteDocumentRoot(const TXMLDocument& document) {
  ResetState();
  namespaces_ = DOMAccess::UsesNamespaces(&document);
  names_.Reset(document, settings_);
  bool byte_order_mark = false;
  if (check_characters_) {
    // The document in its own encoding, which a reader learns from the
    // declaration; without one only UTF-8 and UTF-16 with a byte order mark
    // can be recognised.
    if (!document.Encoding().empty()) {
      encoding_ = EncodingByName(document.Encoding());
      if (encoding_ == TEncoding::kUnknown)
        throw EXMLWriteError("Encoding \"" + document.Encoding().str() + "\" cannot be written");
      // "UTF-16" names no byte order: the one the text was read in, or else
      // little-endian.
      if (encoding_ == TEncoding::kUTF16 && document.InputEncoding() == "UTF-16BE")
        encoding_ = TEncoding::kUTF16BE;
    }
    byte_order_mark =
        document.ByteOrderMark() && (encoding_ == TEncoding::kUTF8 || IsUTF16(encoding_));
    if (!settings_.xml_declaration) {
      if (IsUTF16(encoding_))
        byte_order_mark = true;
      else
        encoding_ = TEncoding::kUTF8;
    }
    if (encoding_ != TEncoding::kUTF8) {
      encoder_ = std::make_unique<TEncodingSink>(sink_, encoding_);
      out_ = encoder_.get();
    }
  }
  // The mark is U+FEFF, which the encoder writes in the output's byte order.
  if (byte_order_mark) Emit("\xEF\xBB\xBF");
  WriteDeclaration(document);
  indent_length_ = 0;

  // Depth-first along FirstChild, NextSibling and ParentNode; an element's end
  // tag is written when the walk climbs back out of it.
  for (const TDOMNode* node = document.FirstChild(); node != nullptr;) {
    if (WriteNode(*node)) {
      node = node->FirstChild();
      continue;
    }
    const TDOMNode* next = node->NextSibling();
    while (next == nullptr && depth_ > 0) {
      node = node->ParentNode();
      WriteElementEnd(*node);
      next = node->NextSibling();
    }
    node = next;
  }
  // On one line the document still ends its line.
  if (one_line_ && Position() != 0) PutLineEnd();
  Flush();
  if (encoder_ && static_cast<TEncodingSink*>(encoder_.get())->Pending())
    throw EXMLWriteError("Text contains bytes that are not UTF-8");
}

void TXMLWriter::WriteNodeAlone(const TDOMNode& node) {
  const int type = node.NodeType();
  if (type == DOCUMENT_NODE) {
    if (const auto* document = dynamic_cast<const TXMLDocument*>(&node)) {
      WriteDocumentRoot(*document);
      return;
    }
  }
  if (type != ELEMENT_NODE && type != TEXT_NODE && type != CDATA_SECTION_NODE &&
      type != ENTITY_REFERENCE_NODE && type != PROCESSING_INSTRUCTION_NODE &&
      type != COMMENT_NODE && type != DOCUMENT_TYPE_NODE)
    throw EXMLWriteError(std::string(KindName(type)) + " \"" + node.NodeName().str() +
                         "\" cannot be written on its own");
  ResetState();
  // No declaration tells a reader the encoding: UTF-8.
  const TDOMDocument* owner = node.OwnerDocument();
  namespaces_ = owner ? DOMAccess::UsesNamespaces(owner) : node.HasNamespace();
  names_.Reset(namespaces_, TEncoding::kUTF8);
  EnterContextOf(node);
  content_start_ = Position();
  // The walk of WriteDocumentRoot, kept within the node.
  for (const TDOMNode* at = &node;;) {
    if (WriteNode(*at)) {
      at = at->FirstChild();
      continue;
    }
    while (at != &node && at->NextSibling() == nullptr) {
      at = at->ParentNode();
      WriteElementEnd(*at);
    }
    if (at == &node) break;
    at = at->NextSibling();
  }
  Flush();
}

void TXMLWriter::EnterContextOf(const TDOMNode& node) {
  std::vector<const TDOMNode*> above;  // the elements above node, innermost first
  const TDOMNode* top = &node;
  for (const TDOMNode* p = node.ParentNode(); p != nullptr; p = p->ParentNode()) {
    if (p->NodeType() == ELEMENT_NODE) above.push_back(p);
    top = p;
  }
  depth_ = above.size();
  // Outside any document, character data and the like are content.
  if (depth_ == 0 && node.NodeType() != ELEMENT_NODE && top->NodeType() != DOCUMENT_NODE)
    depth_ = 1;
  // Each element above opens as WriteElement would open it, writing nothing.
  std::size_t depth = 0;
  for (auto e = above.rbegin(); e != above.rend(); ++e, ++depth) {
    const TDOMNode* first = (*e)->FirstChild();
    if (keep_layout_) {
      const TDOMElement* element = AsElement(**e);
      const DOMString space = element ? element->GetAttribute("xml:space") : DOMString();
      bool preserve = preserve_;
      if (space == "preserve") preserve = true;
      if (space == "default") preserve = false;
      bool new_inline = true;
      bool by_preserve = false;
      if (inline_ && !inline_by_preserve_) {
        // Inside mixed content everything stands as it is.
      } else if (preserve) {
        by_preserve = true;
      } else {
        new_inline = depth + 1 >= kMaxIndentDepth || !ElementOnly(first);
      }
      inline_ = new_inline;
      inline_by_preserve_ = by_preserve;
      preserve_ = preserve;
    } else if (!inline_) {
      bool has_text = depth + 1 >= kMaxIndentDepth;
      for (const TDOMNode* child = first; child != nullptr && !has_text;
           child = child->NextSibling())
        has_text = CountsAsText(*child);
      inline_ = has_text;
    }
  }
}

bool TXMLWriter::WriteNode(const TDOMNode& node) {
  int type = node.NodeType();
  if (type < 0 || type > 12) type = 0;
  return (this->*NodeWriters[type])(node);
}

bool TXMLWriter::WriteElement(const TDOMNode& element) {
  names_.CheckElement(element.NodeName());
  BeginBlock();
  PutChar('<');
  if (namespaces_) PrepareNamespaces(element);
  EmitName(element.NodeName());
  WriteAttributes(element);
  if (namespaces_ && !ns_added_.empty()) WriteAddedDeclarations();
  const TDOMNode* first = element.FirstChild();
  if (first == nullptr) {
    Emit("/>");
    EndBlock();
    if (namespaces_) EndNamespaces();
    return false;
  }
  if (keep_layout_) return OpenElementKeepingLayout(first);
  // Mixed content goes on one line from the start tag on: a line break
  // written between children would become part of the text when read back.
  bool has_text = false;
  for (const TDOMNode* child = first; child != nullptr; child = child->NextSibling()) {
    if (CountsAsText(*child)) {
      has_text = true;
      break;
    }
  }
  // Past the deepest indented level the content goes on one line too; element
  // content without text reads back the same either way.
  if (depth_ + 1 >= kMaxIndentDepth) has_text = true;
  PutChar('>');
  if (!inline_ && !has_text) PutBreak();
  IncreaseIndent();
  ++depth_;
  if (has_text && !inline_) {
    inline_ = true;
    inline_depth_ = depth_;
  }
  content_start_ = Position();
  return true;
}

// The complete profile's layout: element-only content is laid out anew; an
// element with mixed content is written as it stands with all below it, and
// so is an element under xml:space="preserve" until an element says
// xml:space="default".
bool TXMLWriter::OpenElementKeepingLayout(const TDOMNode* first) {
  bool preserve = preserve_;
  if (space_attribute_ == 1) preserve = true;
  if (space_attribute_ == 2) preserve = false;
  bool new_inline = true;
  bool by_preserve = false;
  if (inline_ && !inline_by_preserve_) {
    // Inside mixed content everything stands as it is.
  } else if (preserve) {
    by_preserve = true;
  } else {
    new_inline = depth_ + 1 >= kMaxIndentDepth || !ElementOnly(first);
  }
  PutChar('>');
  if (!new_inline) PutBreak();
  IncreaseIndent();
  ++depth_;
  if (new_inline != inline_ || by_preserve != inline_by_preserve_ || preserve != preserve_) {
    saved_.push_back({depth_, inline_, inline_by_preserve_, preserve_});
    inline_ = new_inline;
    inline_by_preserve_ = by_preserve;
    preserve_ = preserve;
  }
  return true;
}

void TXMLWriter::WriteElementEnd(const TDOMNode& element) {
  DecreaseIndent();
  BeginBlock();
  if (keep_layout_) {
    if (!saved_.empty() && saved_.back().depth == depth_) {
      inline_ = saved_.back().inline_mode;
      inline_by_preserve_ = saved_.back().by_preserve;
      preserve_ = saved_.back().preserve;
      saved_.pop_back();
    }
  } else if (inline_depth_ == depth_) {
    inline_ = false;  // back to the value saved when the element began
    inline_depth_ = 0;
  }
  --depth_;
  if (namespaces_) EndNamespaces();
  Emit("</");
  Emit(element.NodeName());  // checked in the start tag
  PutChar('>');
  EndBlock();
}

void TXMLWriter::WriteAttributes(const TDOMNode& element) {
  space_attribute_ = 0;
  const TDOMElement* as_element = AsElement(element);
  if (const TPackedAttributes* packed = as_element ? DOMAccess::PackedIfAny(as_element) : nullptr) {
    // The reader's attributes: names and single texts, no nodes to walk.
    const TPackedAttribute* items = packed->Items();
    const DOMString* details = packed->Details();
    const bool renames = namespaces_ && !ns_renamed_.empty();
    for (int i = 0; i < packed->count; ++i) {
      // A default the written document type supplies again is left out.
      if (details && settings_.keep_doctype && DOMAccess::IsDefaulted(details[i])) continue;
      const std::string* renamed = nullptr;
      if (renames) {
        bool skipped = false;
        renamed = RenamedAttribute(i, skipped);
        if (skipped) continue;
      }
      names_.CheckAttribute(items[i].name, element.NodeName());
      // A name in a namespace may be written under another prefix.
      const std::string_view name = renamed ? std::string_view(*renamed) : items[i].name.view();
      if (details && !details[i].empty()) {
        // A value that stands with entity references: written as it stood.
        PutChar(' ');
        EmitName(name);
        Emit("=\"");
        DOMAccess::ForEachWrittenPiece(
            items[i].value.view(), details[i].view(),
            [this](std::string_view text) { WriteAttributeText(text); },
            [this](std::string_view reference) {
              PutChar('&');
              EmitName(reference);
              PutChar(';');
            });
        PutChar('"');
        continue;
      }
      if (!data_mode_ && PutShortAttribute(name, items[i].value)) continue;
      if (data_mode_) {
        if (!PutPlainAttribute(name, items[i].value)) {
          PutChar(' ');
          WriteData(name, TContext::kName);
          Emit("=\"");
          WriteData(items[i].value, TContext::kAttribute);
          PutChar('"');
        }
        if (name.size() == 9 && name.compare("xml:space") == 0) {
          if (items[i].value == "preserve") space_attribute_ = 1;
          if (items[i].value == "default") space_attribute_ = 2;
        }
        continue;
      }
      PutChar(' ');
      Emit(name);
      Emit("=\"");
      WriteAttrValue(items[i].value);
      PutChar('"');
    }
    return;
  }
  const TDOMNamedNodeMap* map = AttributesOf(element);
  if (map == nullptr) return;
  const int count = map->Length();
  const bool renames = namespaces_ && !ns_renamed_.empty();
  for (int i = 0; i < count; ++i) {
    const TDOMNode* attr = map->Item(i);
    const std::string* renamed = nullptr;
    if (renames) {
      bool skipped = false;
      renamed = RenamedAttribute(i, skipped);
      if (skipped) continue;
    }
    names_.CheckAttribute(attr->NodeName(), element.NodeName());
    const std::string_view name = renamed ? std::string_view(*renamed) : attr->NodeName().view();
    if (settings_.keep_doctype && attr->NodeType() == ATTRIBUTE_NODE &&
        DOMAccess::IsDefaultedNode(attr))
      continue;
    const bool lazy = attr->NodeType() == ATTRIBUTE_NODE && DOMAccess::HasLazyValue(attr);
    if (!lazy || data_mode_ || !PutShortAttribute(name, DOMAccess::Value(attr)))
      WriteAttributeNode(*attr, name, lazy);
    if (keep_layout_ && attr->NodeName() == "xml:space") {
      const DOMString value = attr->NodeValue();
      if (value == "preserve") space_attribute_ = 1;
      if (value == "default") space_attribute_ = 2;
    }
  }
}

void TXMLWriter::WriteAttributeNode(const TDOMNode& attr, std::string_view name, bool lazy) {
  PutChar(' ');
  EmitName(name);
  Emit("=\"");
  if (attr.NodeType() != ATTRIBUTE_NODE) {
    WriteAttributeText(attr.NodeValue().view());
  } else if (lazy) {
    WriteAttributeText(DOMAccess::Value(&attr));
  } else {
    // Entity references stay references; only the text around them is
    // escaped, so the value reads back as the same nodes.
    for (const TDOMNode* part = attr.FirstChild(); part != nullptr; part = part->NextSibling()) {
      if (part->NodeType() == ENTITY_REFERENCE_NODE) {
        names_.CheckEntityReference(part->NodeName());
        PutChar('&');
        EmitName(part->NodeName());
        PutChar(';');
      } else if (part->NodeType() == ATTRIBUTE_NODE) {
        WriteAttributeText(part->NodeValue().view());
      } else {
        WriteAttributeText(ValueOf(*part));
      }
    }
  }
  PutChar('"');
}

bool TXMLWriter::WriteText(const TDOMNode& node) {
  if (depth_ == 0) {
    // Outside the root element no reader keeps text at all; it is written as
    // it stands, without character references a reader would refuse there.
    if (data_mode_)
      WriteData(ValueOf(node), TContext::kText);
    else
      WriteEscaped(ValueOf(node), TextEscapeSet, ReplaceTextChar);
  } else if (keep_layout_) {
    // Outside inline mode the parent's content is element-only, and its
    // whitespace texts give way to the new layout.
    if (inline_) WriteData(ValueOf(node), TContext::kText);
  } else {
    WriteContentText(ValueOf(node));
  }
  return false;
}

// Text content, escaped straight into the buffer. A reader drops character
// data that is whitespace only and skips the whitespace at the start of an
// element's content; every literal run between two escapes is one such piece
// of character data. So whitespace that would be lost is written as character
// references instead: a run that is whitespace only, and the leading
// whitespace of the text that opens the content.
void TXMLWriter::WriteContentText(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const bool opens_content = Position() == content_start_;
  const bool control_z = text.find('\x1a') != std::string_view::npos;
  if (control_z && check_characters_)
    RefuseCharacter(0x1a, TContext::kText, "not an XML character");
  const auto& classes = control_z ? kControlZContentClasses : kContentClasses;
  const auto* p = begin;
  while (p != end) {
    const auto* run = p;
    while (p != end && classes[*p] == kSpace) ++p;
    const auto* after_space = p;
    if (&classes == &kContentClasses) {
      p = reinterpret_cast<const unsigned char*>(FindAnyOf<'&', '<', '>', '\r'>(
          reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end), text.data()));
    } else {
      while (p != end && classes[*p] != kEscape) ++p;
    }
    if (after_space == p) {
      WriteSpaceAsReferences(run, p);
    } else {
      if (opens_content && run == begin) {
        // The leading whitespace as references, up to a control-Z, which has
        // none: after a reference it no longer stands at the content's start,
        // and "&#;", which reads as nothing, is that reference when the text
        // begins with it.
        const auto* q = run;
        while (q != after_space && *q != 0x1a) ++q;
        WriteSpaceAsReferences(run, q);
        if (q == run && q != after_space) Emit("&#;");
        run = q;
      }
      const auto n = static_cast<std::size_t>(p - run);
      if (data_mode_)
        WriteData(std::string_view(reinterpret_cast<const char*>(run), n), TContext::kText);
      else
        Put(reinterpret_cast<const char*>(run), n);
    }
    if (p == end) break;
    Put(ReplaceTextChar(*p));
    ++p;
  }
}

void TXMLWriter::WriteSpaceAsReferences(const unsigned char* p, const unsigned char* end) {
  for (; p != end; ++p) {
    switch (*p) {
      case ' ':
        Emit("&#32;");
        break;
      case '\t':
        Emit("&#9;");
        break;
      case '\n':
        Emit("&#10;");
        break;
      case '\r':
        Emit("&#13;");
        break;
      default:
        // Control-Z: whitespace to our reader, yet no XML character, so no
        // character reference can stand for it. Rather than lose it silently,
        // refuse the document.
        throw EXMLWriteError(
            "Text contains control-Z (byte 26) where a reader would drop it as whitespace");
    }
  }
}

void TXMLWriter::WriteAttributeText(std::string_view value) {
  if (data_mode_)
    WriteData(value, TContext::kAttribute);
  else
    WriteAttrValue(value);
}

namespace {

constexpr TCharSet MakePlainData(std::string_view escaped) {
  TCharSet set{};
  for (int c = 0x20; c < 0x80; ++c) set[c] = 1;
  for (char c : escaped) set[static_cast<unsigned char>(c)] = 0;
  return set;
}

}  // namespace

const TCharSet TXMLWriter::PlainData[8] = {
    MakePlainData("&<>"), MakePlainData("\"&<"), MakePlainData(""), MakePlainData(""),
    MakePlainData(""),    MakePlainData(""),     MakePlainData(""), MakePlainData(""),
};

void TXMLWriter::WriteDataInFull(std::string_view data, TContext context) {
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p != end) {
    const char* q;
    switch (context) {
      case TContext::kText:
        q = FindDataStop<'&', '<', '>'>(p, end);
        break;
      case TContext::kAttribute:
        q = FindDataStop<'"', '&', '<'>(p, end);
        break;
      default:
        q = FindDataStop<>(p, end);
    }
    Put(p, static_cast<std::size_t>(q - p));
    if (q == end) return;
    p = q;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      WriteNonASCII(p, end, context);
      continue;
    }
    ++p;
    if (context == TContext::kAttribute) {
      // Every reader reads these back unchanged only as references.
      if (c == '"' || c == '&' || c == '<' || c == '\t' || c == '\n' || c == '\r') {
        Put(ReplaceAttrChar(c));
        continue;
      }
    } else if (context == TContext::kText) {
      if (c == '&' || c == '<' || c == '>' || c == '\r') {
        Put(ReplaceTextChar(c));
        continue;
      }
    }
    if (c == '\n') {
      // A reader that reads line ends as XML says takes CR LF for LF.
      if (keep_layout_)
        PutLineEnd();
      else
        PutChar('\n');
    } else if (c == '\t') {
      PutChar('\t');
    } else if (c == '\r') {
      if (keep_layout_)
        throw EXMLWriteError(std::string(ContextName(static_cast<int>(context))) +
                             " contains a carriage return, which a reader reads as a line feed");
      PutChar('\r');
    } else {
      if (check_characters_) RefuseCharacter(c, context, "not an XML character");
      PutChar(static_cast<char>(c));
    }
  }
}

// A character from 0x80 on at p: checked and written, or replaced by a
// character reference where the encoding cannot hold it; p moves past it.
void TXMLWriter::WriteNonASCII(const char*& p, const char* end, TContext context) {
  if (!check_characters_) {
    const char* q = p + 1;
    while (q != end && static_cast<unsigned char>(*q) >= 0x80) ++q;
    Put(p, static_cast<std::size_t>(q - p));
    p = q;
    return;
  }
  // A run of characters the encoding holds is checked and copied in one
  // piece; a text in another script is one such run between its spaces.
  const char* run = p;
  while (p != end && static_cast<unsigned char>(*p) >= 0x80) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const auto left = static_cast<std::size_t>(end - p);
    TDecoded decoded;
    if (s[0] >= 0xC2 && s[0] <= 0xDF && left >= 2 && (s[1] & 0xC0) == 0x80) {
      decoded = {static_cast<char32_t>(((s[0] & 0x1F) << 6) | (s[1] & 0x3F)), 2};
    } else if (s[0] >= 0xE1 && s[0] <= 0xEC && left >= 3 && (s[1] & 0xC0) == 0x80 &&
               (s[2] & 0xC0) == 0x80) {
      // No overlong form, no surrogate, no U+FFFE or U+FFFF from these leads.
      decoded = {
          static_cast<char32_t>(((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)), 3};
    } else {
      decoded = DecodeUTF8(p, end);
      if (decoded.length == 0)
        throw EXMLWriteError(std::string(ContextName(static_cast<int>(context))) +
                             " contains bytes that are not UTF-8");
      if (!IsXMLChar(decoded.c)) RefuseCharacter(decoded.c, context, "not an XML character");
    }
    if (!Encodable(encoding_, decoded.c)) {
      Put(run, static_cast<std::size_t>(p - run));
      if (context != TContext::kText && context != TContext::kAttribute)
        RefuseCharacter(decoded.c, context, nullptr);
      char reference[16];
      const int n =
          std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(decoded.c));
      Put(reference, static_cast<std::size_t>(n));
      run = p + decoded.length;
    }
    p += decoded.length;
  }
  Put(run, static_cast<std::size_t>(p - run));
}

void TXMLWriter::RefuseCharacter(char32_t c, TContext context, const char* why) const {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string message = std::string(ContextName(static_cast<int>(context))) + " contains " + code;
  if (why != nullptr)
    message += std::string(", which is ") + why;
  else
    message += std::string(", which ") + EncodingName(encoding_) + " cannot hold";
  throw EXMLWriteError(message);
}

bool TXMLWriter::WriteCDATASection(const TDOMNode& node) {
  std::string_view data = ValueOf(node);
  BeginBlock();
  Emit("<![CDATA[");
  // "]]>" would end the section: split it into two sections between "]]"
  // and ">", so the data reads back unchanged.
  for (std::size_t at; (at = data.find("]]>")) != std::string_view::npos;) {
    if (data_mode_)
      WriteData(data.substr(0, at + 2), TContext::kCDATA);
    else
      Emit(data.substr(0, at + 2));
    Emit("]]><![CDATA[");
    data.remove_prefix(at + 2);
  }
  if (data_mode_)
    WriteData(data, TContext::kCDATA);
  else
    Emit(data);
  Emit("]]>");
  EndBlock();
  return false;
}

bool TXMLWriter::WriteEntityReference(const TDOMNode& node) {
  names_.CheckEntityReference(node.NodeName());
  PutChar('&');
  EmitName(node.NodeName());
  PutChar(';');
  return false;
}

bool TXMLWriter::WritePI(const TDOMNode& node) {
  std::string_view data = ValueOf(node);
  names_.CheckTarget(node.NodeName());
  CheckPI(data);
  BeginBlock();
  Emit("<?");
  EmitName(node.NodeName());
  if (!data.empty()) {
    PutChar(' ');
    if (data_mode_)
      WriteData(data, TContext::kPI);
    else
      Emit(data);
  }
  Emit("?>");
  EndBlock();
  return false;
}

bool TXMLWriter::WriteComment(const TDOMNode& node) {
  std::string_view data = ValueOf(node);
  CheckComment(data);
  BeginBlock();
  Emit("<!--");
  if (data_mode_)
    WriteData(data, TContext::kComment);
  else
    Emit(data);
  Emit("-->");
  EndBlock();
  return false;
}

bool TXMLWriter::WriteDocumentType(const TDOMNode& node) {
  if (settings_.keep_doctype) return WriteDocumentTypeComplete(node);
  if (node.NodeName() != "html") return false;
  const TDOMEntity* ids = nullptr;
  if (const auto* doc_type = dynamic_cast<const TDOMDocumentType*>(&node)) {
    const TDOMNamedNodeMap* entities = doc_type->Entities();
    if (entities != nullptr && entities->Length() > 0)
      ids = dynamic_cast<const TDOMEntity*>(entities->Item(0));
  }
  // Never indented, always a line of its own.
  if (ids == nullptr) {
    Emit("<!DOCTYPE html>");
    PutBreak();
    return false;
  }
  const char public_quote = IdentifierQuote(ids->PublicID());
  const char system_quote = IdentifierQuote(ids->SystemID());
  Emit("<!DOCTYPE html PUBLIC ");
  PutChar(public_quote);
  Emit(ids->PublicID());
  PutChar(public_quote);
  PutChar(' ');
  PutChar(system_quote);
  Emit(ids->SystemID());
  PutChar(system_quote);
  Emit(" >");
  PutBreak();
  return false;
}

// Any name, with the PUBLIC or SYSTEM identifiers when it has them and its
// internal subset as it was read. The identifiers are the node's own, or
// else, for a document type named html, those the default reader records in
// its Entities map.
bool TXMLWriter::WriteDocumentTypeComplete(const TDOMNode& node) {
  DOMString public_id, system_id, subset;
  if (const auto* doc_type = dynamic_cast<const TDOMDocumentType*>(&node)) {
    public_id = doc_type->PublicID();
    system_id = doc_type->SystemID();
    subset = doc_type->InternalSubset();
    const TDOMNamedNodeMap* entities = doc_type->Entities();
    if (public_id.empty() && system_id.empty() && node.NodeName() == "html" &&
        entities != nullptr && entities->Length() > 0) {
      if (const auto* ids = dynamic_cast<const TDOMEntity*>(entities->Item(0))) {
        public_id = ids->PublicID();
        system_id = ids->SystemID();
      }
    }
  }
  if (node.NodeName().empty()) throw EXMLWriteError("Document type has no name");
  names_.CheckDocumentType(node.NodeName());
  if (!PubidOnly(public_id))
    throw EXMLWriteError("Document type public identifier contains a character not allowed there");
  BeginBlock();
  Emit("<!DOCTYPE ");
  EmitName(node.NodeName());
  auto literal = [this](std::string_view id) {
    const char quote = IdentifierQuote(id);
    PutChar(' ');
    PutChar(quote);
    if (data_mode_)
      WriteData(id, TContext::kDocType);
    else
      Emit(id);
    PutChar(quote);
  };
  if (!public_id.empty()) {
    Emit(" PUBLIC");
    literal(public_id);
    literal(system_id);
  } else if (!system_id.empty()) {
    Emit(" SYSTEM");
    literal(system_id);
  }
  if (!subset.empty()) {
    Emit(" [");
    if (data_mode_)
      WriteData(subset, TContext::kDocType);
    else
      Emit(subset);
    PutChar(']');
  }
  PutChar('>');
  // A line of its own, whatever the mode.
  PutBreak();
  return false;
}

// Node kinds that have no place among children. The default profile leaves
// them out with their console line, as it always has; the complete profile,
// which writes everything, refuses the document instead.
bool TXMLWriter::WriteAttribute(const TDOMNode& node) {
  return LeaveOut(node, "WriteAttribute");
}
bool TXMLWriter::WriteEntity(const TDOMNode& node) {
  return LeaveOut(node, "WriteEntity");
}
bool TXMLWriter::WriteDocument(const TDOMNode& node) {
  return LeaveOut(node, "WriteDocument");
}
bool TXMLWriter::WriteDocumentFragment(const TDOMNode& node) {
  return LeaveOut(node, "WriteDocumentFragment");
}
bool TXMLWriter::WriteNotation(const TDOMNode& node) {
  return LeaveOut(node, "WriteNotation");
}
bool TXMLWriter::WriteNothing(const TDOMNode& node) {
  if (refuse_strays_) RefuseStray(node);
  return false;
}

bool TXMLWriter::LeaveOut(const TDOMNode& node, std::string_view console_line) {
  if (refuse_strays_) RefuseStray(node);
  if (console_lines_) ConsoleWriteLn(console_line);
  return false;
}

namespace {

// The place of a child: its number among its parent's children, from 1.
std::size_t ChildNumber(const TDOMNode& node) {
  std::size_t number = 1;
  for (const TDOMNode* p = node.PreviousSibling(); p != nullptr; p = p->PreviousSibling()) ++number;
  return number;
}

}  // namespace

void TXMLWriter::RefuseStray(const TDOMNode& node) const {
  // The parent as a path of element names from the root, each with its
  // number among the elements of that name there, as /r[1]/a[2].
  std::vector<std::string> steps;
  const TDOMNode* parent = node.ParentNode();
  for (const TDOMNode* e = parent; e != nullptr && e->NodeType() == ELEMENT_NODE;
       e = e->ParentNode()) {
    std::size_t same = 1;
    for (const TDOMNode* p = e->PreviousSibling(); p != nullptr; p = p->PreviousSibling())
      if (p->NodeType() == ELEMENT_NODE && p->NodeName() == e->NodeName()) ++same;
    steps.push_back("/" + e->NodeName().str() + "[" + std::to_string(same) + "]");
  }
  std::string where;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) where += *step;
  if (where.empty()) where = "the document";
  throw EXMLWriteError(std::string(KindName(node.NodeType())) + " \"" + node.NodeName().str() +
                       "\" as child " + std::to_string(ChildNumber(node)) + " of " + where +
                       " cannot be written");
}

// ------------------------------------------------------------ entry points

namespace {

// The names of an element's start tag, as the writer checks them.
void CheckTagNames(const TDOMNode& element, TNameChecker& names) {
  names.CheckElement(element.NodeName());
  const TDOMElement* as_element = AsElement(element);
  if (const TPackedAttributes* packed = as_element ? DOMAccess::PackedIfAny(as_element) : nullptr) {
    for (int i = 0; i < packed->count; ++i)
      names.CheckAttribute(packed->Items()[i].name, element.NodeName());
    return;
  }
  const TDOMNamedNodeMap* map = AttributesOf(element);
  const int count = map ? map->Length() : 0;
  for (int i = 0; i < count; ++i) {
    const TDOMNode* attr = map->Item(i);
    names.CheckAttribute(attr->NodeName(), element.NodeName());
    if (attr->NodeType() != ATTRIBUTE_NODE || DOMAccess::HasLazyValue(attr)) continue;
    for (const TDOMNode* part = attr->FirstChild(); part != nullptr; part = part->NextSibling())
      if (part->NodeType() == ENTITY_REFERENCE_NODE) names.CheckEntityReference(part->NodeName());
  }
}

}  // namespace

void CheckWritable(const TXMLDocument& document, const TWriterSettings& settings) {
  // The complete profile's checks reach every character: such a document is
  // tried in full against a sink that drops it.
  if (settings.keep_encoding || settings.keep_layout || settings.keep_doctype) {
    TDiscardSink sink;
    TXMLWriter writer(sink, false, settings);
    writer.WriteDocumentRoot(document);
    return;
  }
  // The cheap checks walk the tree as the writer does. Only text holding
  // control-Z needs the writer's own view of where runs of character data
  // begin; such a document is tried in full against a sink that drops it.
  bool try_in_full = false;
  std::size_t depth = 0;
  TNameChecker names;
  names.Reset(document, settings);
  for (const TDOMNode* node = document.FirstChild(); node != nullptr;) {
    switch (node->NodeType()) {
      case COMMENT_NODE:
        CheckComment(ValueOf(*node));
        break;
      case PROCESSING_INSTRUCTION_NODE:
        names.CheckTarget(node->NodeName());
        CheckPI(ValueOf(*node));
        break;
      case ENTITY_REFERENCE_NODE:
        names.CheckEntityReference(node->NodeName());
        break;
      case TEXT_NODE:
        if (depth > 0 && ValueOf(*node).find('\x1a') != std::string_view::npos) try_in_full = true;
        break;
      case DOCUMENT_TYPE_NODE:
        try_in_full = true;  // rare: let the writer itself judge its identifiers
        break;
      case ELEMENT_NODE:
        CheckTagNames(*node, names);
        if (const TDOMNode* child = node->FirstChild()) {
          ++depth;
          node = child;
          continue;
        }
        break;
      default:
        break;
    }
    const TDOMNode* next = node->NextSibling();
    while (next == nullptr && depth > 0) {
      node = node->ParentNode();
      --depth;
      next = node->NextSibling();
    }
    node = next;
  }
  if (try_in_full) {
    TDiscardSink sink;
    TXMLWriter writer(sink, false, settings);
    writer.WriteDocumentRoot(document);
  }
}

TWriterSettings TWriterSettings::Complete() {
  TWriterSettings settings;
  settings.keep_encoding = true;
  settings.keep_doctype = true;
  settings.keep_layout = true;
  return settings;
}

void WriteDocumentFile(const TXMLDocument& document, const std::string& file_name) {
  WriteDocumentFile(document, file_name, TWriterSettings{});
}

void WriteDocument(const TXMLDocument& document, std::ostream& out) {
  WriteDocument(document, out, TWriterSettings{});
}

std::string WriteDocumentToString(const TXMLDocument& document) {
  return WriteDocumentToString(document, TWriterSettings{});
}

void WriteDocumentFile(const TXMLDocument& document, const std::string& file_name,
                       const TWriterSettings& settings) {
  TSafeFileWriter file(file_name);
  // Written in place, the target cannot be restored: nothing reaches it
  // unless the whole document can be written.
  if (file.InPlace()) CheckWritable(document, settings);
  TFileSink sink(file);
  TXMLWriter writer(sink, true, settings);
  writer.WriteDocumentRoot(document);
  file.Commit();
}

void WriteDocument(const TXMLDocument& document, std::ostream& out,
                   const TWriterSettings& settings) {
  CheckWritable(document, settings);
  TOStreamSink sink(out);
  TXMLWriter writer(sink, true, settings);
  writer.WriteDocumentRoot(document);
  try {
    out.flush();
  } catch (const std::ios_base::failure&) {
    throw EFWriteError(kStreamFailed);
  }
  if (!out) throw EFWriteError(kStreamFailed);
}

namespace {

// Raises EXMLWriteError when the node cannot be written alone, writing nothing.
void CheckNodeWritable(const TDOMNode& node, const TWriterSettings& settings) {
  TDiscardSink sink;
  TXMLWriter writer(sink, false, settings);
  writer.WriteNodeAlone(node);
}

}  // namespace

void WriteNodeFile(const TDOMNode& node, const std::string& file_name,
                   const TWriterSettings& settings) {
  TSafeFileWriter file(file_name);
  if (file.InPlace()) CheckNodeWritable(node, settings);
  TFileSink sink(file);
  TXMLWriter writer(sink, true, settings);
  writer.WriteNodeAlone(node);
  file.Commit();
}

void WriteNode(const TDOMNode& node, std::ostream& out, const TWriterSettings& settings) {
  CheckNodeWritable(node, settings);
  TOStreamSink sink(out);
  TXMLWriter writer(sink, true, settings);
  writer.WriteNodeAlone(node);
  try {
    out.flush();
  } catch (const std::ios_base::failure&) {
    throw EFWriteError(kStreamFailed);
  }
  if (!out) throw EFWriteError(kStreamFailed);
}

std::string WriteNodeToString(const TDOMNode& node, const TWriterSettings& settings) {
  TBlockSink sink;
  TXMLWriter writer(sink, true, settings);
  writer.WriteNodeAlone(node);
  std::string text;
  sink.MoveTo(text);
  return text;
}

std::string WriteDocumentToString(const TXMLDocument& document, const TWriterSettings& settings) {
  // The string is made once at about its final size, and the writer's
  // buffer is appended to it each time it fills, while it is in the cache:
  // no blocks kept to join at the end (a second pass over the whole output,
  // and memory for it twice), no copies as the string grows. The size is
  // told by the tree's pages, which hold from 2.5 to 7 bytes for each byte
  // of the document read, about one byte of output: half of them is above
  // the output for most documents, and room never written to is never
  // touched. What comes past it (deep indentation) waits in blocks, and the
  // whole is copied once into a string of its size.
  std::string text;
  try {
    text.reserve(DOMAccess::Pages(const_cast<TXMLDocument*>(&document)).Bytes() / 2);
  } catch (const std::exception&) {
    // Too much to ask at once: the string grows as it is written.
  }
  TReservedStringSink sink(text);
  TXMLWriter writer(sink, true, settings);
  writer.WriteDocumentRoot(document);
  sink.Finish();
  return text;
}

}  // namespace xmlkit

#include "xmlwriter/xmlwriter.h"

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

void TOStreamSink::Put(const char* data, std::size_t n) {
  try {
    out_.write(data, static_cast<std::streamsize>(n));
  } catch (const std::ios_base::failure&) {
    throw EFWriteError(kStreamFailed);
  }
  if (!out_) throw EFWriteError(kStreamFailed);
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
      buffer_(new char[kBufferSize]),
      console_lines_(console_lines),
      settings_(settings) {}

TXMLWriter::~TXMLWriter() = default;

void TXMLWriter::Flush() {
  if (fill_ == 0) return;
  std::size_t n = fill_;
  fill_ = 0;
  sink_.Put(buffer_.get(), n);
  flushed_ += n;
}

void TXMLWriter::PutLarge(const char* p, std::size_t n) {
  Flush();
  if (n >= kBufferSize) {
    sink_.Put(p, n);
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

void TXMLWriter::WriteDocumentRoot(const TXMLDocument& document) {
  inline_ = false;
  depth_ = 0;
  inline_depth_ = 0;
  Emit("<?xml version=\"");
  Emit(document.XMLVersion().empty() ? std::string_view("1.0") : document.XMLVersion().view());
  PutChar('"');
  if (!document.Encoding().empty()) {
    Emit(" encoding=\"");
    Emit(document.Encoding());
    PutChar('"');
  }
  EmitLine("?>");
  indent_.clear();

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
  Flush();
}

bool TXMLWriter::WriteNode(const TDOMNode& node) {
  int type = node.NodeType();
  if (type < 0 || type > 12) type = 0;
  return (this->*NodeWriters[type])(node);
}

bool TXMLWriter::WriteElement(const TDOMNode& element) {
  BeginBlock();
  PutChar('<');
  Emit(element.NodeName());
  WriteAttributes(element);
  const TDOMNode* first = element.FirstChild();
  if (first == nullptr) {
    Emit("/>");
    EndBlock();
    return false;
  }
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
  if (!inline_ && !has_text) PutChar('\n');
  IncreaseIndent();
  ++depth_;
  if (has_text && !inline_) {
    inline_ = true;
    inline_depth_ = depth_;
  }
  content_start_ = Position();
  return true;
}

void TXMLWriter::WriteElementEnd(const TDOMNode& element) {
  DecreaseIndent();
  BeginBlock();
  if (inline_depth_ == depth_) {
    inline_ = false;  // back to the value saved when the element began
    inline_depth_ = 0;
  }
  --depth_;
  Emit("</");
  Emit(element.NodeName());
  PutChar('>');
  EndBlock();
}

void TXMLWriter::WriteAttributes(const TDOMNode& element) {
  const TDOMElement* as_element = AsElement(element);
  if (const TPackedAttributes* packed = as_element ? DOMAccess::PackedIfAny(as_element) : nullptr) {
    // The reader's attributes: names and single texts, no nodes to walk.
    const TPackedAttribute* items = packed->Items();
    for (int i = 0; i < packed->count; ++i) {
      PutChar(' ');
      Emit(items[i].name);
      Emit("=\"");
      WriteAttrValue(items[i].value);
      PutChar('"');
    }
    return;
  }
  const TDOMNamedNodeMap* map = AttributesOf(element);
  if (map == nullptr) return;
  const int count = map->Length();
  for (int i = 0; i < count; ++i) {
    const TDOMNode* attr = map->Item(i);
    PutChar(' ');
    Emit(attr->NodeName());
    Emit("=\"");
    if (attr->NodeType() != ATTRIBUTE_NODE) {
      WriteAttrValue(attr->NodeValue());
    } else if (DOMAccess::HasLazyValue(attr)) {
      WriteAttrValue(DOMAccess::Value(attr));
    } else {
      // Entity references stay references; only the text around them is
      // escaped, so the value reads back as the same nodes.
      for (const TDOMNode* part = attr->FirstChild(); part != nullptr; part = part->NextSibling()) {
        if (part->NodeType() == ENTITY_REFERENCE_NODE) {
          PutChar('&');
          Emit(part->NodeName());
          PutChar(';');
        } else if (part->NodeType() == ATTRIBUTE_NODE) {
          WriteAttrValue(part->NodeValue());
        } else {
          WriteAttrValue(ValueOf(*part));
        }
      }
    }
    PutChar('"');
  }
}

bool TXMLWriter::WriteText(const TDOMNode& node) {
  if (depth_ == 0) {
    // Outside the root element no reader keeps text at all; it is written as
    // it stands, without character references a reader would refuse there.
    WriteEscaped(ValueOf(node), TextEscapeSet, ReplaceTextChar);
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
  const auto& classes =
      text.find('\x1a') == std::string_view::npos ? kContentClasses : kControlZContentClasses;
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
      Put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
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

bool TXMLWriter::WriteCDATASection(const TDOMNode& node) {
  std::string_view data = ValueOf(node);
  BeginBlock();
  Emit("<![CDATA[");
  // "]]>" would end the section: split it into two sections between "]]"
  // and ">", so the data reads back unchanged.
  for (std::size_t at; (at = data.find("]]>")) != std::string_view::npos;) {
    Emit(data.substr(0, at + 2));
    Emit("]]><![CDATA[");
    data.remove_prefix(at + 2);
  }
  Emit(data);
  Emit("]]>");
  EndBlock();
  return false;
}

bool TXMLWriter::WriteEntityReference(const TDOMNode& node) {
  PutChar('&');
  Emit(node.NodeName());
  PutChar(';');
  return false;
}

bool TXMLWriter::WritePI(const TDOMNode& node) {
  std::string_view data = ValueOf(node);
  CheckPI(data);
  BeginBlock();
  Emit("<?");
  Emit(node.NodeName());
  if (!data.empty()) {
    PutChar(' ');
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
  Emit(data);
  Emit("-->");
  EndBlock();
  return false;
}

bool TXMLWriter::WriteDocumentType(const TDOMNode& node) {
  if (node.NodeName() != "html") return false;
  const TDOMEntity* ids = nullptr;
  if (const auto* doc_type = dynamic_cast<const TDOMDocumentType*>(&node)) {
    const TDOMNamedNodeMap* entities = doc_type->Entities();
    if (entities != nullptr && entities->Length() > 0)
      ids = dynamic_cast<const TDOMEntity*>(entities->Item(0));
  }
  // Never indented, always a line of its own.
  if (ids == nullptr) {
    Emit("<!DOCTYPE html>\n");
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
  Emit(" >\n");
  return false;
}

bool TXMLWriter::WriteAttribute(const TDOMNode&) {
  return ConsoleLine("WriteAttribute");
}
bool TXMLWriter::WriteEntity(const TDOMNode&) {
  return ConsoleLine("WriteEntity");
}
bool TXMLWriter::WriteDocument(const TDOMNode&) {
  return ConsoleLine("WriteDocument");
}
bool TXMLWriter::WriteDocumentFragment(const TDOMNode&) {
  return ConsoleLine("WriteDocumentFragment");
}
bool TXMLWriter::WriteNotation(const TDOMNode&) {
  return ConsoleLine("WriteNotation");
}
bool TXMLWriter::WriteNothing(const TDOMNode&) {
  return false;
}

bool TXMLWriter::ConsoleLine(std::string_view name) {
  if (console_lines_) ConsoleWriteLn(name);
  return false;
}

// ------------------------------------------------------------ entry points

void CheckWritable(const TXMLDocument& document) {
  // The cheap checks walk the tree as the writer does. Only text holding
  // control-Z needs the writer's own view of where runs of character data
  // begin; such a document is tried in full against a sink that drops it.
  bool try_in_full = false;
  std::size_t depth = 0;
  for (const TDOMNode* node = document.FirstChild(); node != nullptr;) {
    switch (node->NodeType()) {
      case COMMENT_NODE:
        CheckComment(ValueOf(*node));
        break;
      case PROCESSING_INSTRUCTION_NODE:
        CheckPI(ValueOf(*node));
        break;
      case TEXT_NODE:
        if (depth > 0 && ValueOf(*node).find('\x1a') != std::string_view::npos) try_in_full = true;
        break;
      case DOCUMENT_TYPE_NODE:
        try_in_full = true;  // rare: let the writer itself judge its identifiers
        break;
      case ELEMENT_NODE:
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
    TXMLWriter writer(sink, false);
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
  if (file.InPlace()) CheckWritable(document);
  TFileSink sink(file);
  TXMLWriter writer(sink, true, settings);
  writer.WriteDocumentRoot(document);
  file.Commit();
}

void WriteDocument(const TXMLDocument& document, std::ostream& out,
                   const TWriterSettings& settings) {
  CheckWritable(document);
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

std::string WriteDocumentToString(const TXMLDocument& document, const TWriterSettings& settings) {
  std::string text;
  TStringSink sink(text);
  TXMLWriter writer(sink, true, settings);
  writer.WriteDocumentRoot(document);
  return text;
}

}  // namespace xmlkit

/*
 * Prints a parsed document as an indented outline and counts its nodes. Walk drives both jobs: it
 * hands the nodes it reaches, with their depths, to a visitor, which is TreeWriter for the outline
 * and a counting lambda for the total. TreeWriter gathers its lines in one string and passes that
 * to a LineSink when it grows large, so Finish has to follow the walk or the tail is lost. Tree
 * connects this to the command line: it reads one file, writes through a StreamSink to standard
 * output and returns 0 or 1.
 */
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_internal.h"

namespace xmlkit::cli {

namespace {

// 65536 bytes. The size is tested after a finished line, so the pending text can exceed this by
// the length of that line.
constexpr std::size_t kFlushAt = 1 << 16;

// Calls visit(node, depth) for root and everything below it in document order:
// an element's attributes (with their value nodes) before its children, a
// document type's entities right after it. Children are reached through the
// sibling and parent links, so the walk needs no stack; the nested walks for
// attributes and entities go one fixed level deeper, never with the tree.
template <class Visit>
void Walk(const TDOMNode* root, int depth, Visit& visit) {
  const TDOMNode* node = root;
  for (;;) {
    visit(node, depth);
    if (node->NodeType() == ELEMENT_NODE) {
      // Attributes() makes an empty map for an element that has none, so it needs no null check,
      // and Item() turns packed attributes into nodes. A walk over a const tree can therefore
      // allocate and throw std::bad_alloc.
      const TDOMNamedNodeMap* attributes = node->Attributes();
      for (int i = 0; i < attributes->Length(); ++i) Walk(attributes->Item(i), depth + 1, visit);
    } else if (node->NodeType() == DOCUMENT_TYPE_NODE) {
      const auto* doc_type = static_cast<const TDOMDocumentType*>(node);
      // Unlike an element's map, these two are made when first needed, so a document type may have
      // none.
      if (const TDOMNamedNodeMap* entities = doc_type->Entities()) {
        for (int i = 0; i < entities->Length(); ++i) Walk(entities->Item(i), depth + 1, visit);
      }
      if (const TDOMNamedNodeMap* notations = doc_type->Notations()) {
        for (int i = 0; i < notations->Length(); ++i) Walk(notations->Item(i), depth + 1, visit);
      }
    }
    if (const TDOMNode* child = node->FirstChild()) {
      node = child;
      ++depth;
      continue;
    }
    // Climbs from a finished subtree to the nearest node with a next sibling. With A (holding a
    // text) and B below the root, the text at depth 2 leads up to A at depth 1, then across to B
    // at depth 1. Testing for root first keeps a nested walk inside its attribute or entity.
    while (node != root && !node->NextSibling()) {
      node = node->ParentNode();
      --depth;
    }
    if (node == root) return;
    node = node->NextSibling();
  }
}

class TreeWriter {
 public:
  // The sink is held by reference and must outlive the writer.
  TreeWriter(LineSink& sink, bool positions, bool defaults)
      : sink_(sink), positions_(positions), defaults_(defaults) {}

  void operator()(const TDOMNode* node, int depth) {
    // Two spaces per level: depth 3 gives six. The cast is sound because Walk starts at 0 and
    // takes back no more levels than it added.
    out_.append(2 * static_cast<std::size_t>(depth), ' ');
    switch (node->NodeType()) {
      case DOCUMENT_NODE:
        out_ += "DOCUMENT";
        // A document of another class has none of these properties and prints as the bare word.
        if (const auto* xml = dynamic_cast<const TXMLDocument*>(node)) {
          out_ += " version=";
          AppendQuoted(out_, xml->XMLVersion());
          out_ += " encoding=";
          AppendQuoted(out_, xml->Encoding());
          // What only the complete reader keeps, shown when there is some.
          if (!xml->Standalone().empty()) {
            out_ += " standalone=";
            AppendQuoted(out_, xml->Standalone());
          }
          if (xml->ByteOrderMark()) out_ += " byte-order-mark";
        }
        break;
      case DOCUMENT_TYPE_NODE: {
        Named("DOCTYPE", node);
        const auto* doc_type = static_cast<const TDOMDocumentType*>(node);
        if (!doc_type->PublicID().empty()) {
          out_ += " public=";
          AppendQuoted(out_, doc_type->PublicID());
        }
        if (!doc_type->SystemID().empty()) {
          out_ += " system=";
          AppendQuoted(out_, doc_type->SystemID());
        }
        if (!doc_type->InternalSubset().empty()) {
          out_ += " subset=";
          AppendQuoted(out_, doc_type->InternalSubset());
        }
        break;
      }
      case ENTITY_NODE:
        Named("ENTITY", node);
        // Both identifiers are printed even when empty, as public="" system="", whereas a document
        // type leaves out its empty ones.
        if (const auto* entity = dynamic_cast<const TDOMEntity*>(node)) {
          out_ += " public=";
          AppendQuoted(out_, entity->PublicID());
          out_ += " system=";
          AppendQuoted(out_, entity->SystemID());
          if (!entity->NotationName().empty()) {
            out_ += " notation=";
            AppendQuoted(out_, entity->NotationName());
          }
        }
        break;
      case ELEMENT_NODE:
        Named("ELEMENT", node);
        WithNamespace(node);
        break;
      case ATTRIBUTE_NODE:
        Named("ATTRIBUTE", node);
        WithNamespace(node);
        // Supplied by the document type, not written in the document.
        if (defaults_ && !static_cast<const TDOMAttr*>(node)->Specified()) out_ += " (default)";
        break;
      case TEXT_NODE:
        WithData("TEXT", node);
        break;
      case CDATA_SECTION_NODE:
        WithData("CDATA", node);
        break;
      case COMMENT_NODE:
        WithData("COMMENT", node);
        break;
      case ENTITY_REFERENCE_NODE:
        Named("ENTITY_REFERENCE", node);
        break;
      case PROCESSING_INSTRUCTION_NODE:
        Named("PI", node);
        out_ += ' ';
        AppendQuoted(out_, node->NodeValue().view());
        break;
      case DOCUMENT_FRAGMENT_NODE:
        out_ += "DOCUMENT_FRAGMENT";
        break;
      case NOTATION_NODE:
        Named("NOTATION", node);
        if (const auto* notation = dynamic_cast<const TDOMNotation*>(node)) {
          out_ += " public=";
          AppendQuoted(out_, notation->PublicID());
          out_ += " system=";
          AppendQuoted(out_, notation->SystemID());
        }
        break;
      default:
        out_ += "NODE ";
        out_ += std::to_string(node->NodeType());
        break;
    }
    if (positions_) {
      // Nodes without a recorded position, such as those made after reading, get no suffix.
      if (std::optional<TSourcePosition> at = node->SourcePosition()) {
        out_ += " @";
        out_ += std::to_string(at->line);
        out_ += ':';
        out_ += std::to_string(at->column);
      }
    }
    out_ += '\n';
    // Relies on Flush emptying the string; otherwise the same text would be written again.
    if (out_.size() >= kFlushAt) sink_.Flush(out_);
  }

  void Finish() { sink_.Flush(out_); }

 private:
  void Named(const char* kind, const TDOMNode* node) {
    out_ += kind;
    out_ += ' ';
    out_ += node->NodeName().view();
  }
  // " {URI}" for a name in a namespace; nothing for one in none.
  void WithNamespace(const TDOMNode* node) {
    const DOMString& uri = node->NamespaceURI();
    if (uri.empty()) return;
    out_ += " {";
    AppendEscaped(out_, uri);
    out_ += '}';
  }
  void WithData(const char* kind, const TDOMNode* node) {
    out_ += kind;
    out_ += ' ';
    AppendQuoted(out_, node->NodeValue().view());
  }

  LineSink& sink_;
  const bool positions_;
  const bool defaults_;
  std::string out_;
};

}  // namespace

void AppendQuoted(std::string& out, std::string_view data) {
  out += '"';
  AppendEscaped(out, data);
  out += '"';
}

// Copies unescaped stretches whole: run is the start of the bytes not yet copied. Bytes from 0x80
// up pass through, which leaves UTF-8 sequences intact. Byte 0x1B becomes \x1b, from the high
// digit 1 and the low digit b.
void AppendEscaped(std::string& out, std::string_view data) {
  static const char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Where char is signed, a byte above 0x7F would be negative, pass for a control character and
    // be escaped.
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
    out.append(data.data() + run, i - run);
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"':
      case '\\':
        out += static_cast<char>(c);
        break;
      case '\n':
        out += 'n';
        break;
      case '\r':
        out += 'r';
        break;
      case '\t':
        out += 't';
        break;
      default:
        out += 'x';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  // The stretch after the last escape, or all of data when nothing needed one.
  out.append(data.data() + run, data.size() - run);
}

void WriteTree(const TDOMDocument& document, LineSink& sink, bool positions, bool defaults) {
  TreeWriter writer(sink, positions, defaults);
  Walk(&document, 0, writer);
  writer.Finish();
}

// The document itself counts, and so do attributes and their value nodes: a document holding just
// <a b="c"/> gives 4, for document, element, attribute and text. With b="" there is no text node
// and the result is 3.
std::size_t CountNodes(const TDOMDocument& document) {
  std::size_t count = 0;
  auto counter = [&count](const TDOMNode*, int) { ++count; };
  Walk(&document, 0, counter);
  return count;
}

namespace {

class StreamSink : public LineSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  // Clears pending as TreeWriter expects. A failed write shows in the stream's state alone;
  // nothing is reported from here.
  void Flush(std::string& pending) override {
    out_.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    pending.clear();
  }

 private:
  std::ostream& out_;
};

}  // namespace

int Tree(const std::vector<std::string>& args) {
  Options options = ParseOptions("tree", args, kPositions);
  if (options.files.size() > 1) throw UsageError{"tree", "tree: only one FILE at a time"};
  Parsed parsed;
  if (!ReadFile(options.files[0], options.reader, options.basic, false, false, parsed)) return 1;
  // Lets go of what the source held before the walk, which may itself need memory for new nodes.
  parsed.source = Source();
  try {
    StdoutBuffer buffer;
    std::ostream out(&buffer);
    StreamSink sink(out);
    xmlkit::cli::WriteTree(*parsed.document, sink, options.reader.record_positions,
                           options.reader.default_attributes);
    return FinishStdout(out, buffer) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    // The output objects are already gone through unwinding; dropping the tree as well frees
    // memory before the message is made.
    parsed.document.reset();
    ReportOutOfMemory(kStdoutName);
    return 1;
  }
}

}  // namespace xmlkit::cli

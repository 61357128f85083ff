// The events of a document as one string, made two ways: by walking the tree
// the tree reader builds, and by reading the pull reader's events, so that
// tests and fuzz targets compare the two readers (their events, positions,
// errors, messages and the open-element note) with a string compare.
#pragma once

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "xmlread/pullreader.h"
#include "xmlread/xmlread.h"

namespace xmlkit_fuzz {

inline void AppendEscapedText(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == '\\' || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
}

inline std::string PositionText(const xmlkit::TSourcePosition& at) {
  return " @" + std::to_string(at.line) + ":" + std::to_string(at.column) + ":" +
         std::to_string(at.offset);
}

inline std::string ErrorText(const xmlkit::EXMLReadError& e) {
  std::string out = "ERROR ";
  AppendEscapedText(out, e.Message());
  out += " |" + std::to_string(e.Line()) + ":" + std::to_string(e.Column()) + ":" +
         std::to_string(e.Offset());
  if (!e.OpenElement().empty()) {
    out += " open " + e.OpenElement();
    out += PositionText(e.OpenElementPosition());
  }
  out += '\n';
  return out;
}

// One event line: its kind, name, value and (with positions) where it stands.
struct TEventLine {
  std::string text;
  void Add(std::string_view part) { AppendEscapedText(text, part); }
};

// The events of the tree the tree reader made: prolog nodes, elements (start
// with their attributes, content, end), texts (adjacent ones stay apart, as
// the reader made them), references whose replacement is their children
// read in place. With positions, each node's SourcePosition().
// Whether a reference to name is read for its replacement: an internal
// entity, or (externals: the settings load them) an external parsed one.
inline bool IsReadEntity(const xmlkit::TXMLDocument& doc, std::string_view name, bool externals) {
  const xmlkit::TDOMDocumentType* type = doc.DocType();
  if (!type || !type->Entities()) return false;
  const auto* entity = static_cast<const xmlkit::TDOMEntity*>(type->Entities()->GetNamedItem(name));
  if (!entity) return false;
  if (entity->SystemID().empty() && entity->PublicID().empty()) return true;
  return externals && entity->NotationName().empty();
}

// expanding: the settings give references their replacement (the complete
// profile's entity_reference_children); declarations: the document whose
// document type declares the entities (doc itself by default).
inline std::string TreeTranscript(const xmlkit::TXMLDocument& doc, bool positions, bool expanding,
                                  const xmlkit::TXMLDocument* declarations = nullptr,
                                  bool end_document = true, bool externals = false) {
  using namespace xmlkit;
  if (!declarations) declarations = &doc;
  std::string out;
  auto where = [&](const TDOMNode* node) {
    if (!positions) return;
    if (auto at = node->SourcePosition()) out += PositionText(*at);
  };
  struct TFrame {
    const TDOMNode* node;
    bool leaving;
  };
  std::vector<TFrame> stack;
  for (const TDOMNode* c = doc.LastChild(); c; c = c->PreviousSibling())
    stack.push_back({c, false});
  while (!stack.empty()) {
    const TFrame frame = stack.back();
    stack.pop_back();
    const TDOMNode* node = frame.node;
    if (frame.leaving) {
      out += "END ";
      AppendEscapedText(out, node->NodeName().view());
      out += "\n";
      continue;
    }
    switch (node->NodeType()) {
      case ELEMENT_NODE: {
        const auto* element = static_cast<const TDOMElement*>(node);
        out += "START ";
        AppendEscapedText(out, node->NodeName().view());
        out += " {";
        AppendEscapedText(out, node->NamespaceURI().view());
        out += "}";
        const TDOMNamedNodeMap* map = element->Attributes();
        for (int i = 0; i < map->Length(); ++i) {
          const auto* attr = static_cast<const TDOMAttr*>(map->Item(i));
          out += " [";
          AppendEscapedText(out, attr->NodeName().view());
          out += "{";
          AppendEscapedText(out, attr->NamespaceURI().view());
          out += "}=";
          AppendEscapedText(out, attr->NodeValue().view());
          out += "]";
        }
        where(node);
        out += "\n";
        stack.push_back({node, true});
        for (const TDOMNode* c = node->LastChild(); c; c = c->PreviousSibling())
          stack.push_back({c, false});
        break;
      }
      case ENTITY_REFERENCE_NODE:
        // An expanded reference is read in place of its replacement: one
        // with children, or one to an entity read and found empty.
        if (node->FirstChild() ||
            (expanding && IsReadEntity(*declarations, node->NodeName().view(), externals))) {
          for (const TDOMNode* c = node->LastChild(); c; c = c->PreviousSibling())
            stack.push_back({c, false});
        } else {
          out += "REF ";
          AppendEscapedText(out, node->NodeName().view());
          where(node);
          out += "\n";
        }
        break;
      case TEXT_NODE:
      case CDATA_SECTION_NODE:
      case COMMENT_NODE:
        out += node->NodeType() == TEXT_NODE      ? "TEXT "
               : node->NodeType() == COMMENT_NODE ? "COMMENT "
                                                  : "CDATA ";
        AppendEscapedText(out, node->NodeValue().view());
        where(node);
        out += "\n";
        break;
      case PROCESSING_INSTRUCTION_NODE:
        out += "PI ";
        AppendEscapedText(out, node->NodeName().view());
        out += " ";
        AppendEscapedText(out, node->NodeValue().view());
        where(node);
        out += "\n";
        break;
      case DOCUMENT_TYPE_NODE: {
        const auto* type = static_cast<const TDOMDocumentType*>(node);
        out += "DOCTYPE ";
        AppendEscapedText(out, node->NodeName().view());
        out += " ";
        AppendEscapedText(out, type->PublicID().view());
        out += " ";
        AppendEscapedText(out, type->SystemID().view());
        out += " ";
        AppendEscapedText(out, type->InternalSubset().view());
        where(node);
        out += "\n";
        break;
      }
      default:
        break;
    }
  }
  if (end_document) out += "END-DOCUMENT\n";
  return out;
}

// The same from the pull reader's events; pieces of a text are joined (at
// the first piece's position).
//
// With subtree k (1 for the first), the k-th start element is read with
// ReadSubtree() and its tree's events stand in its place (declarations: the
// document whose document type declares the entities, for the tree's
// references; expanding as TreeTranscript takes it).
inline std::string PullTranscript(xmlkit::TXMLPullReader& reader, bool positions,
                                  std::size_t* events = nullptr, std::size_t subtree = 0,
                                  const xmlkit::TXMLDocument* declarations = nullptr,
                                  bool expanding = false, bool externals = false) {
  using namespace xmlkit;
  std::string out;
  std::size_t starts = 0;
  std::string text;
  bool in_text = false;
  std::string text_at;
  auto where = [&]() {
    if (positions) out += PositionText(reader.Position());
  };
  for (;;) {
    const TXMLPullEvent event = reader.Next();
    if (events) ++*events;
    if (in_text && event != TXMLPullEvent::kText) {
      out += "TEXT ";
      AppendEscapedText(out, text);
      out += text_at;
      out += "\n";
      in_text = false;
    }
    switch (event) {
      case TXMLPullEvent::kStartElement: {
        out += "START ";
        AppendEscapedText(out, reader.Name());
        out += " {";
        AppendEscapedText(out, reader.NamespaceURI());
        out += "}";
        const bool whole = ++starts == subtree;
        for (std::size_t i = 0; i < reader.AttributeCount(); ++i) {
          const TXMLPullAttribute a = reader.Attribute(i);
          out += " [";
          AppendEscapedText(out, a.name);
          out += "{";
          AppendEscapedText(out, a.namespace_uri);
          out += "}=";
          AppendEscapedText(out, a.value);
          out += "]";
        }
        where();
        out += "\n";
        if (whole) {
          // The tree's own events but its first (the element with the
          // declarations carried onto it), then the events after it.
          std::unique_ptr<TXMLDocument> tree = reader.ReadSubtree();
          const std::string events_of =
              TreeTranscript(*tree, positions, expanding, declarations, false, externals);
          out += events_of.substr(events_of.find('\n') + 1);
          if (reader.Event() != TXMLPullEvent::kEndElement) out += "NOT AT END?\n";
        }
        break;
      }
      case TXMLPullEvent::kEndElement:
        out += "END ";
        AppendEscapedText(out, reader.Name());
        out += "\n";
        break;
      case TXMLPullEvent::kText:
        if (!in_text) {
          text.clear();
          text_at = positions ? PositionText(reader.Position()) : std::string();
        }
        text += reader.Value();
        in_text = reader.IsPartial();
        if (!in_text) {
          out += "TEXT ";
          AppendEscapedText(out, text);
          out += text_at;
          out += "\n";
        }
        break;
      case TXMLPullEvent::kCDATA:
      case TXMLPullEvent::kComment:
        out += event == TXMLPullEvent::kCDATA ? "CDATA " : "COMMENT ";
        AppendEscapedText(out, reader.Value());
        where();
        out += "\n";
        break;
      case TXMLPullEvent::kProcessingInstruction:
        out += "PI ";
        AppendEscapedText(out, reader.Name());
        out += " ";
        AppendEscapedText(out, reader.Value());
        where();
        out += "\n";
        break;
      case TXMLPullEvent::kDocumentType:
        out += "DOCTYPE ";
        AppendEscapedText(out, reader.Name());
        out += " ";
        AppendEscapedText(out, reader.PublicId());
        out += " ";
        AppendEscapedText(out, reader.SystemId());
        out += " ";
        AppendEscapedText(out, reader.InternalSubset());
        where();
        out += "\n";
        break;
      case TXMLPullEvent::kEntityReference:
        out += "REF ";
        AppendEscapedText(out, reader.Name());
        where();
        out += "\n";
        break;
      case TXMLPullEvent::kEndDocument:
        out += "END-DOCUMENT\n";
        return out;
      case TXMLPullEvent::kNone:
        out += "NONE?\n";
        return out;
    }
  }
}

// The tree reader's outcome for text: its events, or the error.
// keep, when given, gets the document.
inline std::string TreeOutcome(std::string_view text, const xmlkit::TReaderSettings& settings,
                               bool positions,
                               std::unique_ptr<xmlkit::TXMLDocument>* keep = nullptr) {
  try {
    xmlkit::TReaderSettings s = settings;
    if (positions) s.record_positions = true;
    std::unique_ptr<xmlkit::TXMLDocument> doc = xmlkit::ReadDocumentMemory(text, "fuzz.xml", s);
    if (!doc) return "END-DOCUMENT\n";
    std::string out =
        TreeTranscript(*doc, positions, s.check_wellformedness && s.entity_reference_children,
                       nullptr, true, s.check_wellformedness && s.load_external_entities);
    if (keep) *keep = std::move(doc);
    return out;
  } catch (const xmlkit::EXMLReadError& e) {
    return ErrorText(e);
  }
}

// The pull reader's outcome, reading text in chunks of chunk bytes through a
// stream: the events up to the error, then the error. An error drops the
// events before it, as the tree reader gives none.
inline std::string PullOutcome(std::string_view text, const xmlkit::TReaderSettings& settings,
                               bool positions, std::size_t chunk, std::size_t piece,
                               std::size_t subtree = 0,
                               const xmlkit::TXMLDocument* declarations = nullptr) {
  xmlkit::TPullOptions options;
  options.chunk_size = chunk;
  options.text_piece = piece;
  xmlkit::TReaderSettings s = settings;
  // A subtree's nodes have their places when the reader records them.
  if (positions && subtree) s.record_positions = true;
  std::unique_ptr<xmlkit::TXMLPullReader> reader =
      xmlkit::TXMLPullReader::FromMemory(text, "fuzz.xml", s, options);
  try {
    return PullTranscript(*reader, positions, nullptr, subtree, declarations,
                          settings.check_wellformedness && settings.entity_reference_children,
                          settings.check_wellformedness && settings.load_external_entities);
  } catch (const xmlkit::EXMLReadError& e) {
    return ErrorText(e);
  }
}

}  // namespace xmlkit_fuzz

// The canonical form of a document tree as the reader sees it, shared by the
// fuzz targets and the hostile-input tests: two trees that the writer and the
// reader must keep equal have the same form.
//
// What the form leaves out is what the reader loses on purpose: adjacent text
// nodes are merged (a processing instruction between them vanished when read)
// and empty ones dropped, processing instructions are left out, a document
// type counts only when it is named "html" (the writer writes no other), and
// an empty XML version counts as the "1.0" the writer puts in its place.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.h"
#include "xmlread/xmlread.h"

namespace xmlkit_fuzz {

// Appends s with every byte outside printable ASCII (and the backslash) as \xHH.
inline void AppendShown(std::string& out, const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
}

// The lines of a form, one token each; the texts of one sibling run gather
// in text and go out as one line before the next other line.
struct TLines {
  std::string& out;
  std::string text;
  void Flush() {
    if (text.empty()) return;
    out += "text ";
    AppendShown(out, text);
    out += '\n';
    text.clear();
  }
  void operator()(const char* kind, const std::string& value) {
    Flush();
    out += kind;
    AppendShown(out, value);
    out += '\n';
  }
};

// Gives line each attribute of element, in order, with its value's texts
// and entity references; returns the value of its xml:space, if any.
template <class Line>
std::string AppendAttributes(const xmlkit::TDOMNode& element, Line& line) {
  using namespace xmlkit;
  std::string space;
  const TDOMNamedNodeMap* attrs = element.Attributes();
  for (int i = 0; attrs && i < attrs->Length(); ++i) {
    const TDOMNode* attr = attrs->Item(i);
    line(" attribute ", attr->NodeName().str());
    if (attr->NodeName() == "xml:space") space = attr->NodeValue().str();
    std::string value;
    for (const TDOMNode* part = attr->FirstChild(); part; part = part->NextSibling()) {
      if (part->NodeType() == ENTITY_REFERENCE_NODE) {
        if (!value.empty()) line("  text ", value);
        value.clear();
        line("  reference ", part->NodeName().str());
      } else {
        value += part->NodeValue().str();
      }
    }
    if (!value.empty()) line("  text ", value);
  }
  return space;
}

// The tree of doc, one line per token, walked without recursion.
inline std::string Canonical(const xmlkit::TXMLDocument& doc) {
  using namespace xmlkit;
  std::string out = "version ";
  AppendShown(out, doc.XMLVersion().empty() ? std::string("1.0") : doc.XMLVersion().str());
  out += "\nencoding ";
  AppendShown(out, doc.Encoding().str());
  out += '\n';

  TLines line{out, {}};

  int depth = 0;
  for (const TDOMNode* node = doc.FirstChild(); node;) {
    bool descend = false;
    switch (node->NodeType()) {
      case ELEMENT_NODE: {
        line("element ", node->NodeName().str());
        AppendAttributes(*node, line);
        descend = node->FirstChild() != nullptr;
        if (!descend) line("end", "");
        break;
      }
      case TEXT_NODE:
        line.text += node->NodeValue().str();
        break;
      case CDATA_SECTION_NODE:
        line("cdata ", node->NodeValue().str());
        break;
      case COMMENT_NODE:
        line("comment ", node->NodeValue().str());
        break;
      case ENTITY_REFERENCE_NODE:
        line("reference ", node->NodeName().str());
        break;
      case DOCUMENT_TYPE_NODE:
        if (node->NodeName() == "html") {
          const TDOMNamedNodeMap* ids = static_cast<const TDOMDocumentType*>(node)->Entities();
          std::string value = "html";
          if (ids && ids->Length() > 0) {
            const auto* entity = static_cast<const TDOMEntity*>(ids->Item(0));
            value += " public \"" + entity->PublicID().str() + "\" system \"" +
                     entity->SystemID().str() + "\"";
          }
          line("doctype ", value);
        }
        break;
      default:  // processing instructions vanish when read
        break;
    }
    if (descend) {
      ++depth;
      node = node->FirstChild();
      continue;
    }
    const TDOMNode* next = node->NextSibling();
    while (!next && depth > 0) {
      node = node->ParentNode();
      --depth;
      line("end", "");
      next = node->NextSibling();
    }
    node = next;
  }
  line.Flush();
  return out;
}

// The tree of doc as the complete profile keeps it: everything the complete
// reader reads (processing instructions, any document type with its
// identifiers and internal subset, standalone, the byte order mark) except
// the whitespace-only texts of the element-only content the complete writer
// lays out anew. An element is laid out when it has a child that is not
// character data and no text but whitespace (a CDATA section or an entity
// reference counts as text), is less than 256 levels deep, is not under
// mixed content and is not under xml:space="preserve" (until an element says
// "default"). Adjacent texts are merged and empty ones dropped. Walked
// without recursion.
inline std::string CompleteCanonical(const xmlkit::TXMLDocument& doc) {
  using namespace xmlkit;
  std::string out = "version ";
  AppendShown(out, doc.XMLVersion().empty() ? std::string("1.0") : doc.XMLVersion().str());
  out += "\nencoding ";
  AppendShown(out, doc.Encoding().str());
  out += "\nstandalone ";
  AppendShown(out, doc.Standalone().str());
  out += doc.ByteOrderMark() ? "\nbyte order mark\n" : "\n";

  TLines line{out, {}};
  auto whitespace = [](const DOMString& s) {
    for (char c : s.view())
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
  };
  auto element_only = [&](const TDOMNode* child) {
    bool other = false;
    for (; child; child = child->NextSibling()) {
      const int type = child->NodeType();
      if (type == TEXT_NODE) {
        if (!whitespace(child->NodeValue())) return false;
      } else if (type == CDATA_SECTION_NODE || type == ENTITY_REFERENCE_NODE) {
        return false;
      } else {
        other = true;
      }
    }
    return other;
  };
  // Per open element: whether its whitespace texts give way, whether all
  // below it stands as it is (mixed content or depth), and its xml:space.
  struct Open {
    bool laid_out;
    bool as_it_stands;
    bool preserve;
  };
  std::vector<Open> open;

  for (const TDOMNode* node = doc.FirstChild(); node;) {
    bool descend = false;
    switch (node->NodeType()) {
      case ELEMENT_NODE: {
        line("element ", node->NodeName().str());
        const std::string space = AppendAttributes(*node, line);
        descend = node->FirstChild() != nullptr;
        if (!descend) {
          line("end", "");
          break;
        }
        const Open parent = open.empty() ? Open{false, false, false} : open.back();
        Open self{false, parent.as_it_stands, parent.preserve};
        if (space == "preserve") self.preserve = true;
        if (space == "default") self.preserve = false;
        if (!self.as_it_stands && !self.preserve) {
          if (open.size() + 1 >= 256 || !element_only(node->FirstChild()))
            self.as_it_stands = true;
          else
            self.laid_out = true;
        }
        open.push_back(self);
        break;
      }
      case TEXT_NODE:
        if (open.empty() || !open.back().laid_out) line.text += node->NodeValue().str();
        break;
      case CDATA_SECTION_NODE:
        line("cdata ", node->NodeValue().str());
        break;
      case COMMENT_NODE:
        line("comment ", node->NodeValue().str());
        break;
      case PROCESSING_INSTRUCTION_NODE:
        line("pi ", node->NodeName().str() + " " + node->NodeValue().str());
        break;
      case ENTITY_REFERENCE_NODE:
        line("reference ", node->NodeName().str());
        break;
      case DOCUMENT_TYPE_NODE: {
        const auto* type = static_cast<const TDOMDocumentType*>(node);
        std::string public_id = type->PublicID().str(), system_id = type->SystemID().str();
        const TDOMNamedNodeMap* ids = type->Entities();
        if (public_id.empty() && system_id.empty() && node->NodeName() == "html" && ids &&
            ids->Length() > 0) {
          const auto* entity = static_cast<const TDOMEntity*>(ids->Item(0));
          public_id = entity->PublicID().str();
          system_id = entity->SystemID().str();
        }
        line("doctype ", node->NodeName().str());
        line(" public ", public_id);
        line(" system ", system_id);
        line(" subset ", type->InternalSubset().str());
        break;
      }
      default:
        break;
    }
    if (descend) {
      node = node->FirstChild();
      continue;
    }
    const TDOMNode* next = node->NextSibling();
    while (!next && !open.empty()) {
      node = node->ParentNode();
      open.pop_back();
      line("end", "");
      next = node->NextSibling();
    }
    node = next;
  }
  line.Flush();
  return out;
}

// The first line where a and b differ, with its number, for reports.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0, line = 1, start = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
    ++i;
  }
  auto rest = [start](const std::string& s) {
    std::size_t end = s.find('\n', start);
    return start >= s.size() ? std::string("(end)") : s.substr(start, end - start);
  };
  return "line " + std::to_string(line) + ": \"" + rest(a) + "\" vs \"" + rest(b) + "\"";
}

// Checks that a read error is exact for text: its offset lies within the text
// (which ends at its first NUL), and its line, column and message follow from
// that offset. Gives what is wrong, or "" when all is right.
inline std::string ReadErrorMismatch(const xmlkit::EXMLReadError& e, std::string_view text,
                                     const std::string& source) {
  const std::size_t length = std::min(text.size(), text.find('\0'));
  if (e.Offset() > length)
    return "offset " + std::to_string(e.Offset()) + " past the end " + std::to_string(length);
  int line = 1, column = 1;
  for (std::size_t i = 0; i < e.Offset(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  const std::string want = "In " + source + " (line " + std::to_string(line) + " pos " +
                           std::to_string(column) + "): " + e.Text();
  if (e.Line() != line || e.Column() != column || e.Message() != want || e.Text().empty())
    return "message \"" + e.Message() + "\", want \"" + want + "\"";
  return "";
}

}  // namespace xmlkit_fuzz

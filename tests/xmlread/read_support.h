// Helpers of the reader tests: parse a string, show the error or the tree.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.h"
#include "xmlread/xmlread.h"

namespace xmlkit {

// The message of the error that parsing text (source name test.xml) raises,
// or "no error".
inline std::string ErrorOf(std::string_view text) {
  try {
    ReadDocumentMemory(text, "test.xml");
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "no error";
}

inline std::string At(int line, int pos, std::string_view text) {
  return "In test.xml (line " + std::to_string(line) + " pos " + std::to_string(pos) +
         "): " + std::string(text);
}

// A value between double quotes, bytes outside printable ASCII as \xNN.
inline std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

// One line per node below root, two blanks of indent per level: ELEMENT name,
// ATTR name, TEXT "v", CDATA "v", COMMENT "v", EREF name, DOCTYPE name (with
// the recorded identifiers).
inline std::string Dump(const TDOMNode* root) {
  std::string out;
  struct Item {
    const TDOMNode* node;
    int depth;
  };
  std::vector<Item> stack;
  auto push = [&stack](const TDOMNode* parent, int depth) {
    std::vector<const TDOMNode*> items;
    for (const TDOMNode* c = parent->FirstChild(); c; c = c->NextSibling()) items.push_back(c);
    if (auto* map = parent->NodeType() == ELEMENT_NODE ? parent->Attributes() : nullptr)
      for (int i = map->Length() - 1; i >= 0; --i) items.insert(items.begin(), map->Item(i));
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({*it, depth});
  };
  push(root, 0);
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const TDOMNode* n = item.node;
    out.append(static_cast<std::size_t>(item.depth) * 2, ' ');
    switch (n->NodeType()) {
      case ELEMENT_NODE:
        out += "ELEMENT " + n->NodeName().str();
        break;
      case ATTRIBUTE_NODE:
        out += "ATTR " + n->NodeName().str();
        break;
      case TEXT_NODE:
        out += "TEXT " + Quoted(n->NodeValue().view());
        break;
      case CDATA_SECTION_NODE:
        out += "CDATA " + Quoted(n->NodeValue().view());
        break;
      case COMMENT_NODE:
        out += "COMMENT " + Quoted(n->NodeValue().view());
        break;
      case ENTITY_REFERENCE_NODE:
        out += "EREF " + n->NodeName().str();
        break;
      case DOCUMENT_TYPE_NODE: {
        out += "DOCTYPE " + n->NodeName().str();
        auto* dt = static_cast<const TDOMDocumentType*>(n);
        if (const TDOMNamedNodeMap* entities = dt->Entities()) {
          for (int i = 0; i < entities->Length(); ++i) {
            auto* e = static_cast<const TDOMEntity*>(entities->Item(i));
            out += " " + e->NodeName().str() + " " + Quoted(e->PublicID()) + " " +
                   Quoted(e->SystemID());
          }
        }
        break;
      }
      default:
        out += "NODE " + std::to_string(n->NodeType());
        break;
    }
    out += '\n';
    push(n, item.depth + 1);
  }
  return out;
}

// The tree of text, or the error message when it does not parse.
inline std::string TreeOf(std::string_view text) {
  try {
    auto doc = ReadDocumentMemory(text, "test.xml");
    return doc ? Dump(doc.get()) : "no document";
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
}

}  // namespace xmlkit

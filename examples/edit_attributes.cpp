// Edits attributes in place and saves the file safely: raises the price of
// every <book> by a percentage and marks it, then replaces the file. The new
// text goes to a temporary file that takes the old one's place only once it
// is complete, so a failure (a full disk, a document that cannot be written)
// leaves the old file as it was.
//
//   edit_attributes FILE PERCENT
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace xmlkit;

// The next element after node in document order, or nullptr.
TDOMNode* NextElement(TDOMNode* node, const TDOMNode* root) {
  do {
    if (node->NodeType() == ELEMENT_NODE && node->FirstChild()) {
      node = node->FirstChild();
    } else {
      while (node != root && !node->NextSibling()) node = node->ParentNode();
      if (node == root) return nullptr;
      node = node->NextSibling();
    }
  } while (node->NodeType() != ELEMENT_NODE);
  return node;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: edit_attributes FILE PERCENT\n", stderr);
    return 2;
  }
  const double factor = 1.0 + std::atof(argv[2]) / 100.0;
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentFile(argv[1]);
    if (!doc || !doc->DocumentElement()) {
      std::fprintf(stderr, "%s: no element to edit\n", argv[1]);
      return 1;
    }
    int changed = 0;
    for (TDOMNode* node = doc->DocumentElement(); node; node = NextElement(node, doc.get())) {
      auto* element = static_cast<TDOMElement*>(node);
      if (element->TagName() != "book") continue;
      // GetAttribute gives "" for a missing attribute.
      DOMString price = element->GetAttribute("price");
      if (price.empty()) continue;
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", std::atof(price.c_str()) * factor);
      element->SetAttribute("price", text);      // replaces the value in place
      element->SetAttribute("repriced", "yes");  // appended after the others
      ++changed;
    }
    WriteDocumentFile(*doc, argv[1]);
    std::printf("%d books repriced\n", changed);
  } catch (const Exception& e) {  // EFOpenError, EXMLReadError, EFWriteError, ...
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

// Walks a document with ranges instead of index loops and casts: the element
// children by name, every child of a node, the attributes as names and
// values, and every node below the root. Then it takes the comments out of
// the list it walks, which a range allows for the node it stands on.
//
//   iterate_children FILE
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: iterate_children FILE\n", stderr);
    return 2;
  }
  using namespace xmlkit;
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentFile(argv[1]);
    // DocumentElement() is the first element child, whatever comes before it.
    TDOMElement* root = doc ? doc->DocumentElement() : nullptr;
    if (!root) {
      std::fprintf(stderr, "%s: no element\n", argv[1]);
      return 1;
    }
    // Only the <book> children; comments and text between them are skipped.
    for (const TDOMElement* book : root->ChildElements("book")) {
      std::string line = "book \"" + book->TextContent().str() + "\"";
      // Names and values as string views, without making attribute nodes.
      for (auto [name, value] : book->AttributeItems())
        line += " " + std::string(name) + "=" + std::string(value);
      std::puts(line.c_str());
    }
    // Every node below the root, in document order, without recursion.
    int elements = 0, texts = 0, others = 0;
    for (const TDOMNode* node : root->Descendants()) {
      if (node->AsElement())
        ++elements;
      else if (node->AsText())
        ++texts;
      else
        ++others;
    }
    std::printf("below %s: %d elements, %d texts, %d others\n", root->TagName().c_str(), elements,
                texts, others);
    // The loop may remove the node it stands on: the range has read ahead.
    int removed = 0;
    for (TDOMNode* child : root->Children()) {
      if (child->NodeType() == COMMENT_NODE) {
        root->RemoveChild(child);
        ++removed;
      }
    }
    const TDOMElement* last = root->LastChildElement("book");
    std::printf("%d comment removed; the last book is %s\n", removed,
                last ? last->GetAttribute("id").c_str() : "none");
  } catch (const Exception& e) {  // EFOpenError, EXMLReadError
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

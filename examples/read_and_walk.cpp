// Reads a file and prints the tree the reader built, one node a line,
// indented by depth. A malformed file gives the reader's message, with the
// line and column of the first error.
//
//   read_and_walk FILE
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace xmlkit;

void PrintNode(const TDOMNode* node, int depth) {
  std::string line(2 * depth, ' ');
  switch (node->NodeType()) {
    case ELEMENT_NODE: {
      line += "element " + node->NodeName().str();
      const TDOMNamedNodeMap* attributes = node->Attributes();
      for (int i = 0; i < attributes->Length(); ++i) {
        const TDOMNode* attr = attributes->Item(i);
        line += " " + attr->NodeName().str() + "=\"" + attr->NodeValue().str() + "\"";
      }
      break;
    }
    case TEXT_NODE:
      line += "text \"" + node->NodeValue().str() + "\"";
      break;
    case CDATA_SECTION_NODE:
      line += "cdata \"" + node->NodeValue().str() + "\"";
      break;
    case COMMENT_NODE:
      line += "comment \"" + node->NodeValue().str() + "\"";
      break;
    case ENTITY_REFERENCE_NODE:
      line += "reference &" + node->NodeName().str() + ";";
      break;
    case DOCUMENT_TYPE_NODE:
      line += "doctype " + node->NodeName().str();
      break;
    default:
      line += node->ClassName();
      break;
  }
  std::puts(line.c_str());
}

// Visits every node in document order. The walk follows sibling and parent
// links instead of recursing, so a deeply nested file cannot exhaust the stack.
void Walk(const TDOMDocument& doc) {
  const TDOMNode* node = doc.FirstChild();
  int depth = 0;
  while (node) {
    PrintNode(node, depth);
    if (node->FirstChild() && node->NodeType() == ELEMENT_NODE) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node && !node->NextSibling()) {
      node = node->ParentNode();
      --depth;
      if (node == &doc) node = nullptr;
    }
    if (node) node = node->NextSibling();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: read_and_walk FILE\n", stderr);
    return 2;
  }
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentFile(argv[1]);
    if (!doc) {  // an empty file
      std::puts("empty");
      return 0;
    }
    std::printf("version \"%s\" encoding \"%s\"\n", doc->XMLVersion().c_str(),
                doc->Encoding().c_str());
    Walk(*doc);
  } catch (const EXMLReadError& e) {
    // The whole message, as "In FILE (line 3 pos 7): Expected element"; its
    // parts are there too for a tool that shows the source line.
    std::fprintf(stderr, "%s\n", e.what());
    std::fprintf(stderr, "error \"%s\" at line %d, column %d\n", e.Text().c_str(), e.Line(),
                 e.Column());
    return 1;
  } catch (const Exception& e) {  // EFOpenError: "Cannot open file NAME"
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

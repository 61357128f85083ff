// Builds a document in memory and saves it: the document's factory makes each
// node, and the tree takes it over when it is appended.
//
//   build_and_save FILE
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: build_and_save FILE\n", stderr);
    return 2;
  }
  using namespace xmlkit;
  try {
    auto doc = std::make_unique<TXMLDocument>();
    // CreateElement hands out a std::unique_ptr; AppendChild takes it over and
    // returns a plain pointer that stays valid as long as the document.
    TDOMElement* shelf = doc->AppendChild(doc->CreateElement("shelf"));
    shelf->AppendChild(doc->CreateComment(" to read "));
    struct Book {
      const char* id;
      const char* price;
      const char* title;
    };
    for (const Book& b : {Book{"b1", "9.50", "Dune"}, Book{"b2", "7.25", "Pride & Prejudice"}}) {
      TDOMElement* book = shelf->AppendChild(doc->CreateElement("book"));
      book->SetAttribute("id", b.id);
      book->SetAttribute("price", b.price);
      book->AppendChild(doc->CreateTextNode(b.title));  // the writer escapes the "&"
    }
    // Written to a temporary file first, then renamed over FILE.
    WriteDocumentFile(*doc, argv[1]);
  } catch (const Exception& e) {  // EFCreateError, EFWriteError, EXMLWriteError
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.what());
    return 1;
  }
  return 0;
}

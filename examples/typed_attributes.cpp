// Reads and writes attributes as numbers and booleans: std::from_chars and
// std::to_chars underneath, so the result is the same whatever the locale.
// A missing or malformed value gives the default the caller names. Prints a
// summary, then the document with the totals added, to standard output.
//
//   typed_attributes FILE
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: typed_attributes FILE\n", stderr);
    return 2;
  }
  using namespace xmlkit;
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentFile(argv[1]);
    TDOMElement* shelf = doc ? doc->DocumentElement() : nullptr;
    if (!shelf) {
      std::fprintf(stderr, "%s: no element\n", argv[1]);
      return 1;
    }
    double total = 0;
    int books = 0;
    bool all_priced = true;
    for (TDOMElement* book : shelf->ChildElements("book")) {
      // std::nullopt when the price is missing or no number ("9,50", "cheap").
      std::optional<double> price = book->GetAttributeAs<double>("price");
      // A default for a missing attribute: one copy.
      int copies = book->GetAttributeAs("copies", 1);
      if (!price) all_priced = false;
      total += price.value_or(0) * copies;
      ++books;
      std::printf("%s: %s x %d\n", book->GetAttribute("id").c_str(),
                  price ? FormatValue(*price).c_str() : "no price", copies);
      book->SetAttribute("copies", copies);  // written as "1"
    }
    // Numbers and booleans are written in their shortest exact form.
    shelf->SetAttribute("books", books);
    shelf->SetAttribute("total", total);
    shelf->SetAttribute("complete", all_priced);
    // A string literal stays a string: it does not become the bool overload.
    shelf->SetAttribute("currency", "EUR");
    std::printf("total %s\n", FormatValue(total).c_str());
    WriteDocument(*doc, std::cout);
  } catch (const Exception& e) {  // EFOpenError, EXMLReadError
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

// Edits attributes in place and saves the file safely: raises the price of
// every <book> by a percentage and marks it, then replaces the file. The new
// text goes to a temporary file that takes the old one's place only once it
// is complete, so a failure (a full disk, a document that cannot be written)
// leaves the old file as it was.
//
//   edit_attributes FILE PERCENT
#include <xmlkit/xmlkit.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// The price with two decimals, the same whatever the locale (printf's "%.2f"
// would write "11,40" under a German one).
std::string Cents(double value) {
  char text[64];
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, end.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace xmlkit;
  double percent = 0;
  if (argc != 3 || !ParseValue(argv[2], percent)) {
    std::fputs("usage: edit_attributes FILE PERCENT\n", stderr);
    return 2;
  }
  const double factor = 1.0 + percent / 100.0;
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentFile(argv[1]);
    if (!doc || !doc->DocumentElement()) {
      std::fprintf(stderr, "%s: no element to edit\n", argv[1]);
      return 1;
    }
    int changed = 0;
    // Every element in document order; the loop changes attributes only.
    for (TDOMNode* node : doc->Descendants()) {
      TDOMElement* element = node->AsElement();
      if (!element || element->TagName() != "book") continue;
      // std::nullopt for a missing price, or one that is no number.
      std::optional<double> price = element->GetAttributeAs<double>("price");
      if (!price) continue;
      element->SetAttribute("price", Cents(*price * factor));  // replaces the value in place
      element->SetAttribute("repriced", "yes");                // appended after the others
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

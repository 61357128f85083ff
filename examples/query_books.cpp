// Finds books in a shelf file with XPath: those under a price, which it marks
// as offers in memory, the number of books repriced, and the first of them.
// The price query is compiled once and takes its limit as a variable, as a
// program would run it again and again.
//
//   query_books FILE MAX_PRICE
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace xmlkit;

int Run(const char* file, const char* max_price) {
  std::unique_ptr<TXMLDocument> doc = ReadDocumentFile(file);
  if (!doc) return 1;
  // The names an evaluation may give values to are fixed when compiling.
  const TXPathExpression cheaper("/shelf/book[@price < $max]", TXPathBindings().Variable("max"));
  // XPath reads the string as a number itself (no locale). Select, then
  // edit: a document that is not const gives handles of nodes to change.
  for (const TXPathMutableNode& book :
       cheaper.SelectNodes(*doc, TXPathVariables().Set("max", max_price))) {
    std::printf("under %s: %s\n", max_price, book.StringValue().c_str());
    book.Element()->SetAttribute("offer", "yes");
  }
  const double offers = TXPathExpression("count(//book[@offer = 'yes'])").EvaluateNumber(*doc);
  std::printf("offers: %s\n", XPathNumberToString(offers).c_str());
  const double repriced = TXPathExpression("count(//book[@repriced = 'yes'])").EvaluateNumber(*doc);
  std::printf("repriced: %s\n", XPathNumberToString(repriced).c_str());
  // A handle names the attribute without making a node of it.
  const TXPathNode first = TXPathExpression("(//book[@repriced = 'yes'])[1]/@id").SelectFirst(*doc);
  std::printf("first repriced: %s\n", first ? first.StringValue().c_str() : "none");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: query_books FILE MAX_PRICE\n");
    return 2;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const Exception& e) {  // a read error, or an EXPathError ("In expression (pos 9): ...")
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

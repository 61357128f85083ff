// Reads a file of any size a record at a time with the pull reader: every
// element of the given name becomes a tree of its own (ReadSubtree), is
// printed with its place in the file and an XPath value, and is freed before
// the next is read; the other events are counted on the way.
//
//   pull_records FILE ELEMENT
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace xmlkit;

int Run(const char* file, const std::string& element) {
  TReaderSettings settings = TReaderSettings::Complete();
  settings.record_positions = true;  // the records' nodes know where they stand
  TXMLPullReader reader(file, settings);
  const TXPathExpression label("concat(@id, ': ', normalize-space(.))");
  long records = 0, elements = 0, texts = 0;
  while (reader.Next() != TXMLPullEvent::kEndDocument) {
    switch (reader.Event()) {
      case TXMLPullEvent::kStartElement:
        ++elements;
        if (reader.LocalName() == element) {
          const TSourcePosition at = reader.Position();
          // The record and all in it; the reader then stands at its end tag.
          std::unique_ptr<TXMLDocument> record = reader.ReadSubtree();
          std::printf("%d:%d %s\n", at.line, at.column,
                      label.EvaluateString(*record->DocumentElement()).c_str());
          ++records;
        }
        break;
      case TXMLPullEvent::kText:
        ++texts;
        break;
      default:
        break;
    }
  }
  std::printf("%ld records, %ld elements, %ld texts outside them\n", records, elements, texts);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pull_records FILE ELEMENT\n");
    return 2;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const EXMLReadError& e) {  // the same message as the tree reader's
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// The roundtrip program: builds a document holding the element Page with the
// attribute A = icon, writes it to test.xml in the current directory, reads the
// file back and prints "1=" and the attribute's value as read.
#include <memory>

#include "app/unhandled_internal.h"
#include "dom/dom.h"
#include "runtime/console.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace {

// Names the attribute both when it is set and when it is read back.
constexpr const char* kAttributeName = "A";

void Run() {
  std::unique_ptr<xmlkit::TXMLDocument> document = std::make_unique<xmlkit::TXMLDocument>();
  std::unique_ptr<xmlkit::TDOMElement> page_element = document->CreateElement("Page");
  page_element->SetAttribute(kAttributeName, "icon");
  document->AppendChild(std::move(page_element));

  xmlkit::WriteDocumentFile(*document, "test.xml");
  // The built document is released here, once the one read back replaces it.
  document = xmlkit::ReadDocumentFile("test.xml");

  // An empty file gives no document; anything but an element first has no attribute to show.
  xmlkit::TDOMNode* first_node = document ? document->FirstChild() : nullptr;
  if (first_node && first_node->NodeType() == xmlkit::ELEMENT_NODE) {
    const auto* element = static_cast<const xmlkit::TDOMElement*>(first_node);
    xmlkit::ConsoleWriteLn(("1=" + element->GetAttribute(kAttributeName)).view());
  }
}

}  // namespace

int main() {
  try {
    Run();
  } catch (...) {
    return xmlkit::ReportUnhandledException("roundtrip");
  }
  return 0;
}

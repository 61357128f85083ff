// A program of an outside project: reads a document, edits it, writes it to a
// file in the folder it is given, reads that back, and checks that a read
// error crosses the library boundary as EXMLReadError. Exit code 0 when all
// is as expected.
#include <xmlkit/xmlkit.h>

#include <cstdio>
#include <memory>
#include <string>

// With two decimal digits each for minor and patch, version 1.2.3 must give 10203.
static_assert(XMLKIT_VERSION_NUMBER ==
                  10000 * XMLKIT_VERSION_MAJOR + 100 * XMLKIT_VERSION_MINOR + XMLKIT_VERSION_PATCH,
              "the version macros disagree");

namespace {

int failures = 0;

// A failed check is counted and the run goes on, so one run can report several mismatches; main
// turns the count into the exit code.
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: consumer FOLDER\n", stderr);
    return 2;
  }
  using namespace xmlkit;
  try {
    std::unique_ptr<TXMLDocument> doc =
        ReadDocumentMemory("<list><item n=\"1\">one</item></list>", "list.xml");
    TDOMElement* list = doc->DocumentElement();
    Expect(list && list->TagName() == "list", "the root is not <list>");
    // The cast is unchecked: it holds because the source text has no white space before <item>, so
    // the first child is an element and not a text node.
    auto* item = static_cast<TDOMElement*>(list->FirstChild());
    item->SetAttribute("n", "first");
    TDOMElement* added = list->AppendChild(doc->CreateElement("item"));
    added->SetAttribute("n", "2");
    // The node holds a bare ampersand; escaping it as &amp; is left to the writer, as the expected
    // text shows.
    added->AppendChild(doc->CreateTextNode("two & more"));

    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<list>\n"
        "  <item n=\"first\">one</item>\n"
        "  <item n=\"2\">two &amp; more</item>\n"
        "</list>\n";
    Expect(WriteDocumentToString(*doc) == expected, "the written text differs");

    const std::string file = std::string(argv[1]) + "/list.xml";
    WriteDocumentFile(*doc, file);
    std::unique_ptr<TXMLDocument> back = ReadDocumentFile(file);
    // Writing the reread document again also shows that the indentation added by the first write
    // does not pile up.
    Expect(WriteDocumentToString(*back) == expected, "the file reads back differently");
  } catch (const Exception& e) {
    std::fprintf(stderr, "consumer: unexpected %s: %s\n", e.ClassName(), e.what());
    return 1;
  }

  try {
    ReadDocumentMemory("<a><b></a>", "bad.xml");
    Expect(false, "a malformed text was read");
  } catch (const EXMLReadError& e) {
    // Counting from 1, </a> takes up columns 7 to 10, so the reported position is its closing
    // bracket.
    Expect(e.Line() == 1 && e.Column() == 10, "the error position differs");
    Expect(std::string(e.what()) == "In bad.xml (line 1 pos 10): Unmatching element end tag",
           "the error message differs");
  }
  try {
    auto doc = std::make_unique<TXMLDocument>();
    auto other = std::make_unique<TXMLDocument>();
    doc->AppendChild(other->CreateElement("x"));
    Expect(false, "a node of another document was taken");
  } catch (const EDOMWrongDocument& e) {
    // 4 is WRONG_DOCUMENT_ERR in the DOM standard.
    Expect(e.Code() == 4, "EDOMWrongDocument has the wrong code");
  }

  if (failures == 0) std::printf("consumer: xmlkit %s works\n", XMLKIT_VERSION);
  return failures == 0 ? 0 : 1;
}

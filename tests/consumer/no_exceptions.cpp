// A program built with -fno-exceptions, as games and embedded programs are:
// it reads through the entry points that raise nothing a good document, a
// malformed one, an empty one and a missing file, from memory and from files
// in a temporary folder of its own, and checks what each result holds; it
// also walks and edits the good tree. Exit code 0 when all is as expected.
#include <stdlib.h>
#include <unistd.h>

#include <xmlkit/xmlkit.h>
#include <cstdio>
#include <string>

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#error "no_exceptions.cpp is built with -fno-exceptions"
#endif

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "no_exceptions: %s\n", what);
    ++failures;
  }
}

bool WriteFile(const std::string& path, const char* text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fputs(text, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main() {
  using namespace xmlkit;
  char folder[] = "/tmp/xmlkit-no-exceptions-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("no_exceptions: mkdtemp");
    return 1;
  }
  const std::string good_file = std::string(folder) + "/list.xml";
  const std::string bad_file = std::string(folder) + "/bad.xml";
  const std::string missing = std::string(folder) + "/missing.xml";
  Expect(WriteFile(good_file, "<list><item n=\"1\">one</item></list>"), "cannot write list.xml");
  Expect(WriteFile(bad_file, "<list>\n  <item></list>"), "cannot write bad.xml");

  {
    TReadResult read = ReadDocumentMemoryNoThrow("<list><item n=\"1\">one</item></list>", "mem");
    Expect(read && read.code == TReadCode::kOk && read.document, "a good text was not read");
    TDOMElement* item =
        read.document ? read.document->DocumentElement()->FirstChildElement() : nullptr;
    Expect(item && item->GetAttributeAs("n", 0) == 1 && item->TextContent() == "one",
           "the tree read differs");
    if (item) {
      item->SetAttribute("n", 2);
      const std::string n = item->GetAttribute("n");
      Expect(n == "2", "SetAttribute did not take");
    }
  }
  {
    TReadResult read = ReadDocumentMemoryNoThrow("<a><b></a>", "bad.xml");
    Expect(!read && read.code == TReadCode::kMalformed && !read.document,
           "a malformed text was read");
    Expect(read.message == "In bad.xml (line 1 pos 10): Unmatching element end tag" &&
               read.text == "Unmatching element end tag" && read.source_name == "bad.xml",
           "the error's texts differ");
    Expect(read.line == 1 && read.column == 10 && read.offset == 9, "the error's place differs");
  }
  {
    TReadResult read = ReadDocumentMemoryNoThrow("", "empty");
    Expect(read && !read.document, "an empty text did not give an empty result");
  }
  {
    TReadResult read = ReadDocumentFileNoThrow(good_file, TReaderSettings::Complete());
    Expect(read && read.document && read.document->DocumentElement()->TagName() == "list",
           "a good file was not read");
  }
  {
    TReadResult read = ReadDocumentFileNoThrow(bad_file);
    Expect(read.code == TReadCode::kMalformed && read.line == 2 && read.column == 15 &&
               read.source_name == bad_file,
           "a malformed file was not reported as one");
  }
  {
    TReadResult read = ReadDocumentFileNoThrow(missing);
    Expect(read.code == TReadCode::kCannotOpen && read.message == "Cannot open file " + missing &&
               read.line == 0,
           "a missing file was not reported as one");
  }

  unlink(good_file.c_str());
  unlink(bad_file.c_str());
  rmdir(folder);
  if (failures == 0) std::printf("no_exceptions: the reads without exceptions work\n");
  return failures == 0 ? 0 : 1;
}

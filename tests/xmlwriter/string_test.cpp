// WriteDocumentToString writes into a string reserved from the size of the
// tree and keeps what does not fit apart until the end: whatever the output's
// size against the tree's, it holds the bytes the stream writer writes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

TEST(WriteToString, GivesTheStreamWritersBytes) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string deep;  // indented, the output is many times the tree
  for (int i = 0; i < 3000; ++i) deep += "<d a='1'>";
  for (int i = 0; i < 3000; ++i) deep += "</d>";
  const Case cases[] = {
      {"small", "<r a='1'><c>text</c><e/></r>"},
      {"deep", deep},
      {"a long text", "<r>" + std::string(300000, 't') + "</r>"},
      {"many short elements",
       [] {
         std::string s = "<r>";
         for (int i = 0; i < 20000; ++i) s += "<e n='" + std::to_string(i) + "'>v</e>";
         return s + "</r>";
       }()},
  };
  for (const TWriterSettings& settings : {TWriterSettings(), TWriterSettings::Complete()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(c.text, "string.xml");
      ASSERT_TRUE(doc);
      std::ostringstream stream;
      WriteDocument(*doc, stream, settings);
      const std::string text = WriteDocumentToString(*doc, settings);
      EXPECT_EQ(text.size(), stream.str().size());
      EXPECT_TRUE(text == stream.str());
    }
  }
}

}  // namespace
}  // namespace xmlkit

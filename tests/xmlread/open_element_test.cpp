// The element an error leaves open: EXMLReadError names it and where its
// start tag begins, for the text ending in its content and for an end tag of
// another name; every other error names none.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "xmlread/xmlread.h"

namespace xmlkit {
namespace {

struct OpenCase {
  const char* name;
  std::string_view text;
  std::string_view element;  // "": none
  int line, column;
  std::size_t offset;
};

const OpenCase kOpenCases[] = {
    {"text ends in the content", "<a>\n  <b>text", "b", 2, 3, 6},
    {"markup that holds tags is skipped",
     "<a><b x='>' y=\"/>\"><!-- <c> --><![CDATA[<d>]]><?p <e>?><f/><g></g>", "b", 1, 4, 3},
    {"an end tag of another name", "<a><b></a>", "b", 1, 4, 3},
    {"closed siblings before", "<r><a></a><b>&amp;<c/>", "b", 1, 11, 10},
    {"a name that begins another", "<ab><a></ab>", "a", 1, 5, 4},
    {"after the prolog", "<?xml version='1.0'?>\n<!DOCTYPE a [<!ENTITY e '<q/>'>]>\n<a>&e;\n <b>",
     "b", 4, 2, 64},
    {"the document element", "<a>\n", "a", 1, 1, 0},
    {"another error", "<a><b x=1/></a>", "", 0, 0, 0},
    {"the text ends in a start tag", "<a><b", "", 0, 0, 0},
    {"the text ends in a comment", "<a><!-- x", "", 0, 0, 0},
};

class OpenElement : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenElement, IsNamedWhereItBegan) {
  const OpenCase& c = GetParam();
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "default");
    try {
      ReadDocumentMemory(c.text, "open.xml",
                         complete ? TReaderSettings::Complete() : TReaderSettings{});
      ADD_FAILURE() << "no error";
    } catch (const EXMLReadError& e) {
      EXPECT_EQ(e.OpenElement(), c.element) << e.what();
      EXPECT_EQ(e.OpenElementPosition().line, c.line);
      EXPECT_EQ(e.OpenElementPosition().column, c.column);
      EXPECT_EQ(e.OpenElementPosition().offset, c.offset);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, OpenElement, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += (*p == ' ') ? '_' : *p;
                           return name;
                         });

// The complete reader: in UTF-16 the place counts the input's bytes; an
// element opened inside an entity's replacement text, and an error that a
// byte not allowed comes before, name none.
TEST(OpenElementComplete, CountsTheInputAndStaysInTheDocumentsText) {
  struct Case {
    std::string text;
    std::string_view element;
    int column;
  };
  std::string utf16;
  for (char c : std::string("<a>\n <b>x")) {
    utf16 += c;
    utf16 += '\0';
  }
  const Case cases[] = {
      {"\xFF\xFE" + utf16, "b", 3},
      {"<!DOCTYPE a [<!ENTITY e '<b>'>]><a>&e;</a>", "", 0},
      {std::string("<a>\x01<b></a>"), "", 0},
  };
  for (const Case& c : cases) {
    try {
      ReadDocumentMemory(c.text, "open.xml", TReaderSettings::Complete());
      ADD_FAILURE() << "no error";
    } catch (const EXMLReadError& e) {
      EXPECT_EQ(e.OpenElement(), c.element) << e.what();
      EXPECT_EQ(e.OpenElementPosition().column, c.column) << e.what();
    }
  }
}

}  // namespace
}  // namespace xmlkit

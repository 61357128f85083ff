// The reader's capture of <!ELEMENT> declarations into the DTD model: the
// model it builds is the one the declarations say, each where it stands and
// whether it is an external markup declaration; and a reader with a model
// reads and refuses exactly what it does without one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "validation_support.h"
#include "xmlread/reader_internal.h"

namespace xmlkit_validation {
namespace {

// Reads text with the complete profile, capturing into model when given;
// "" when it reads, else the error's message.
std::string Read(const std::string& text, TDTDModel* model) {
  // The document outlives the reader, whose names live in its pages.
  std::unique_ptr<TXMLReaderDocument> document;
  try {
    TXMLReader reader(text.data(), text.size(), "capture.xml", TReaderSettings::Complete());
    reader.SetDTDModel(model);
    document = reader.ParseText();
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "";
}

TEST(Capture, ModelsAsDeclared) {
  const std::pair<const char*, const char*> kModels[] = {
      {"EMPTY", "EMPTY"},
      {"ANY", "ANY"},
      {"(#PCDATA)", "(#PCDATA)"},
      {"( #PCDATA )*", "(#PCDATA)"},
      {"(#PCDATA|a| b )*", "(#PCDATA | a | b)*"},
      {"(title,section*)", "(title, section*)"},
      {"( a | b )+", "(a | b)+"},
      {"(a)", "(a)"},
      {"((((a))))?", "((((a))))?"},
      {"((a,b)?,(c|d)*,e+)+", "((a, b)?, (c | d)*, e+)+"},
      {"(a,(b|(c,(d|e)?))*)", "(a, (b | (c, (d | e)?))*)"},
  };
  for (const auto& [spec, shown] : kModels) {
    const std::string decl = std::string("<!ELEMENT doc ") + spec + ">";
    TValidityLog log;
    TDTDModel model(log);
    ASSERT_EQ(Read("<!DOCTYPE doc [" + decl + "]><doc/>", &model), "") << spec;
    const TElementType* doc = model.FindElement("doc");
    ASSERT_TRUE(doc) << spec;
    EXPECT_EQ(model.ModelText(*doc), shown) << spec;
    // The same tree as the calls of the tests' own markup make.
    TValidityLog other_log;
    TDTDModel other(other_log);
    Declare(other, decl, false, 0);
    EXPECT_EQ(other.ModelText(*other.FindElement("doc")), shown) << spec;
    EXPECT_TRUE(log.Issues().empty()) << spec;
  }
}

TEST(Capture, PlacesAndExternalDeclarations) {
  // A declaration in a parameter entity's text is an external markup
  // declaration, placed at the reference to the entity.
  const std::string text =
      "<!DOCTYPE d [<!ENTITY % p '<!ELEMENT d (a)>'> %p; <!ELEMENT a EMPTY>"
      "<!ELEMENT a ANY>]><d><a/></d>";
  TValidityLog log;
  TDTDModel model(log);
  ASSERT_EQ(Read(text, &model), "");
  const TElementType* d = model.FindElement("d");
  const TElementType* a = model.FindElement("a");
  ASSERT_TRUE(d && a);
  EXPECT_TRUE(d->external);
  EXPECT_EQ(d->where, text.find("%p;"));
  EXPECT_FALSE(a->external);
  EXPECT_EQ(a->where, text.find("<!ELEMENT a"));
  EXPECT_EQ(a->content, TContentKind::kEmpty);
  ASSERT_EQ(log.Issues().size(), 1u);
  EXPECT_EQ(log.Issues()[0].text, "Element \"a\" declared more than once");
  EXPECT_EQ(log.Issues()[0].where, text.find("<!ELEMENT a ANY"));
}

TEST(Capture, SameErrorsWithAModel) {
  const char* const kDeclarations[] = {
      "<!ELEMENT a (b|c,d)>",     "<!ELEMENT a (b,)>",       "<!ELEMENT a b>",
      "<!ELEMENT a (#PCDATA|b)>", "<!ELEMENT a (b c)>",      "<!ELEMENT a ((b)>",
      "<!ELEMENT a (b)?+>",       "<!ELEMENT a (#PCDATA)+>", "<!ELEMENT a (b))>",
      "<!ELEMENT a EMPTY ANY>",   "<!ELEMENT (a)>",          "<!ELEMENT a (b|c)",
  };
  for (const char* decl : kDeclarations) {
    const std::string text = std::string("<!DOCTYPE a [") + decl + "]><a/>";
    const std::string without = Read(text, nullptr);
    TValidityLog log;
    TDTDModel model(log);
    EXPECT_EQ(Read(text, &model), without) << decl;
    EXPECT_NE(without, "") << decl;
  }
}

}  // namespace
}  // namespace xmlkit_validation

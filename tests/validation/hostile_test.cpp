// Validation stays linear in the document, and building a model in its
// transitions, whatever the input: many children of one model, deep
// nesting, names that collide in the standard library's hash, models of many
// particles, and documents made to give an error at every element. Times are
// compared between two sizes, ten times apart, with a wide margin.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hostile/crafted_names.h"
#include "support/growth.h"
#include "validation_support.h"

namespace xmlkit_validation {
namespace {

// Linear work grows ten times from size n to 10 n; quadratic, a hundred.
void ExpectLinear(const std::function<void(std::size_t)>& run, std::size_t n) {
  EXPECT_TRUE(xmlkit::testing::GrowsAtMost([&] { run(n); }, [&] { run(n * 10); }, 40)) << "n=" << n;
}

TEST(Hostile, ManyChildrenOfARepeatedChoice) {
  ExpectLinear(
      [](std::size_t n) {
        TValidator validator;
        validator.DocumentType("doc", 0);
        Declare(validator.Model(), "<!ELEMENT doc (a | b)*><!ELEMENT a EMPTY><!ELEMENT b EMPTY>",
                false, 0);
        validator.Model().EndDTD();
        validator.StartElement("doc", nullptr, 0, 0);
        for (std::size_t i = 0; i < n; ++i) {
          validator.StartElement(i % 3 ? "a" : "b", nullptr, 0, i);
          validator.EndElement(i);
          validator.Text(true, i);
        }
        validator.EndElement(n);
        validator.EndDocument();
        ASSERT_TRUE(validator.Issues().empty()) << validator.Issues()[0].text;
      },
      20000);
}

TEST(Hostile, DeepNesting) {
  constexpr std::size_t kDepth = 200000;
  TValidator validator;
  validator.DocumentType("a", 0);
  Declare(validator.Model(), "<!ELEMENT a (a?, b)><!ELEMENT b EMPTY>", false, 0);
  validator.Model().EndDTD();
  for (std::size_t i = 0; i < kDepth; ++i) validator.StartElement("a", nullptr, 0, i);
  for (std::size_t i = 0; i < kDepth; ++i) {
    validator.StartElement("b", nullptr, 0, kDepth + i);
    validator.EndElement(kDepth + i);
    validator.EndElement(kDepth + i);
  }
  validator.EndDocument();
  EXPECT_TRUE(validator.Issues().empty());
  // The innermost a lacks its b: one error, at its end.
  TValidator broken;
  broken.DocumentType("a", 0);
  Declare(broken.Model(), "<!ELEMENT a (a?, b)><!ELEMENT b EMPTY>", false, 0);
  for (std::size_t i = 0; i < kDepth; ++i) broken.StartElement("a", nullptr, 0, i);
  broken.EndElement(7);
  ASSERT_EQ(broken.Issues().size(), 1u);
  EXPECT_EQ(broken.Issues()[0].text, "Content of element \"a\" incomplete; expected (a?, b)");
  EXPECT_EQ(broken.Issues()[0].where, 7u);
}

// Names of one std::hash value as element types, attributes, enumeration
// tokens, IDs and references to IDs.
TEST(Hostile, NamesCollidingInTheStandardHash) {
  const std::vector<std::string> names = xmlkit_hostile::StdHashCollidingNames(20000);
  for (const std::string& name : names) ASSERT_TRUE(TDTDModel::IsName(name)) << name;
  ExpectLinear(
      [&names](std::size_t n) {
        TValidator validator;
        validator.DocumentType("doc", 0);
        TDTDModel& model = validator.Model();
        Declare(model, "<!ELEMENT doc ANY><!ATTLIST doc id ID #IMPLIED ref IDREF #IMPLIED>", false,
                0);
        TAttributeDecl enumeration;
        enumeration.name = "e";
        enumeration.type = TAttributeType::kEnumeration;
        for (std::size_t i = 0; i < n; ++i) {
          model.BeginElementDecl(names[i], 0);
          model.ContentAny();
          model.EndElementDecl(false);
          TAttributeDecl attribute;
          attribute.name = names[i];
          model.DeclareAttribute("doc", attribute);
          enumeration.tokens.push_back(names[i]);
        }
        model.DeclareAttribute("doc", enumeration);
        model.EndDTD();
        validator.StartElement("doc", nullptr, 0, 0);
        std::vector<TValidator::TAttribute> attributes(3);
        attributes[0].name = "ref";
        attributes[1].name = "e";
        attributes[2].name = "id";
        for (std::size_t i = 0; i < n; ++i) {
          // A reference to the ID of the element after it, and that one's attribute.
          attributes[0].value = names[(i + 1) % n];
          attributes[1].value = names[i];
          attributes[2].value = names[i];
          TValidator::TAttribute named{names[i], "v", 0, false};
          validator.StartElement("doc", attributes, i);
          validator.EndElement(i);
          validator.StartElement(names[i], nullptr, 0, i);
          validator.EndElement(i);
          validator.StartElement("doc", &named, 1, i);
          validator.EndElement(i);
        }
        validator.EndElement(n);
        validator.EndDocument();
        ASSERT_TRUE(validator.Issues().empty()) << validator.Issues()[0].text;
      },
      2000);
}

// A group of the names n<first> to n<first + count - 1>.
std::string Names(std::size_t count, const char* separator, const char* occurrence,
                  std::size_t first = 0) {
  std::string model = "(";
  for (std::size_t i = first; i < first + count; ++i) {
    if (i > first) model += separator;
    model += "n" + std::to_string(i) + occurrence;
  }
  return model + ")";
}

TEST(Hostile, ModelsOfTenThousandParticles) {
  struct TBig {
    std::string model;
    std::size_t transitions;  // 0: too large to check
  };
  const TBig kModels[] = {
      {Names(10000, " | ", "") + "*", 20000},  // the start's row and one for every name
      {Names(10000, ", ", ""), 10000},
      {Names(10000, " | ", ""), 10000},
      // The rows after each name of the sequence (one name), that of the
      // choice (5,000), and the rows of the repeated names, with themselves.
      {"(" + Names(5000, ", ", "+") + ", " + Names(5000, " | ", "", 5000) + ")",
       1 + 4999 + 5000 + 4999 * 2 + 5001},
      // A sequence of optional names has a row of all the names after each:
      // N * N / 2 transitions, past the limit at 3,000.
      {Names(3000, ", ", "?"), 0},
  };
  for (const TBig& big : kModels) {
    TValidityLog log;
    TDTDModel model(log);
    Declare(model, "<!ELEMENT doc " + big.model + ">", false, 0);
    model.EndDTD();
    const TElementType* doc = model.FindElement("doc");
    if (big.transitions == 0) {
      EXPECT_FALSE(doc->automaton);
      ASSERT_EQ(log.Issues().size(), 1u);
      EXPECT_EQ(log.Issues()[0].text, "Content model of element \"doc\" too large to check");
      continue;
    }
    ASSERT_TRUE(doc->automaton) << big.model.substr(0, 40);
    EXPECT_EQ(doc->automaton->Transitions(), big.transitions) << big.model.substr(0, 40);
    EXPECT_EQ(doc->automaton->States(), 10001u);
    EXPECT_TRUE(log.Issues().empty());
  }
}

TEST(Hostile, AnErrorAtEveryElement) {
  // The list stops at its limit, with one error that says so.
  TValidator validator(100);
  validator.DocumentType("doc", 0);
  Declare(validator.Model(), "<!ELEMENT doc ANY><!ATTLIST doc a CDATA #REQUIRED>", false, 0);
  for (std::size_t i = 0; i < 1000; ++i) validator.StartElement("doc", nullptr, 0, i);
  ASSERT_EQ(validator.Issues().size(), 101u);
  EXPECT_EQ(validator.Issues()[99].text, "Required attribute \"a\" of element \"doc\" missing");
  EXPECT_EQ(validator.Issues()[100].text, "Too many validity errors; the rest are not reported");
  EXPECT_EQ(validator.Issues()[100].where, 100u);
  EXPECT_EQ(validator.TakeIssues().size(), 101u);
  validator.StartElement("undeclared", nullptr, 0, 0);
  EXPECT_TRUE(validator.Issues().empty());

  // Many required attributes missing from many elements, and long names:
  // bounded by the limit, each message short.
  TValidator many;
  many.DocumentType("doc", 0);
  const std::string long_name(1 << 20, 'x');
  TAttributeDecl required;
  required.default_kind = TDefaultKind::kRequired;
  required.name = long_name;
  many.Model().DeclareAttribute(long_name, required);
  for (int i = 0; i < 20000; ++i) {
    required.name = "a" + std::to_string(i);
    many.Model().DeclareAttribute("doc", required);
  }
  many.StartElement(long_name, nullptr, 0, 0);
  for (int i = 0; i < 20000; ++i) many.StartElement("doc", nullptr, 0, 0);
  ASSERT_EQ(many.Issues().size(), TValidityLog::kDefaultLimit + 1);
  for (const TValidityIssue& issue : many.Issues()) EXPECT_LT(issue.text.size(), 600u);
}

TEST(Hostile, DefaultsCheckedOnce) {
  // Each element that leaves out the attributes uses their defaults, whose
  // references are checked the first time only.
  ExpectLinear(
      [](std::size_t n) {
        TValidator validator;
        validator.DocumentType("doc", 0);
        TDTDModel& model = validator.Model();
        Declare(model, "<!ELEMENT doc ANY><!ATTLIST doc id ID #IMPLIED>", false, 0);
        for (std::size_t i = 0; i < n; ++i) {
          TAttributeDecl reference;
          reference.name = "r" + std::to_string(i);
          reference.type = TAttributeType::kIDREF;
          reference.default_kind = TDefaultKind::kValue;
          reference.default_value = "top";
          model.DeclareAttribute("e", reference);
        }
        Declare(model, "<!ELEMENT e EMPTY>", false, 0);
        const TValidator::TAttribute id{"id", "top", 0, false};
        validator.StartElement("doc", &id, 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
          validator.StartElement("e", nullptr, 0, i);
          validator.EndElement(i);
        }
        validator.EndElement(n);
        validator.EndDocument();
        ASSERT_TRUE(validator.Issues().empty()) << validator.Issues()[0].text;
      },
      2000);
}

}  // namespace
}  // namespace xmlkit_validation

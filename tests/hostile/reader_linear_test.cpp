// Inputs made to cost the complete reader more than linear time: names that
// share one value of the standard library's string hash in each table of
// the reader that a document fills (entities, declared attributes, prefixes),
// many declarations or attributes where each could be looked for among the
// ones before, and attribute values full of characters to normalise. Each is
// read at two sizes eight times apart: linear cost grows about eight times,
// quadratic cost sixty-four times, so a limit of 24 on the growth of the
// processor time tells them apart with a wide margin on a loaded machine.
// Each is also checked for what it reads.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crafted_names.h"
#include "hostile_support.h"
#include "support/growth.h"

namespace xmlkit_hostile {
namespace {

constexpr double kMaxGrowth = 24;

// Whether reading large (eight times small) costs at most kMaxGrowth times
// what reading small does, in this thread's processor time.
::testing::AssertionResult ReadsInLinearTime(const std::string& small, const std::string& large) {
  auto read = [](const std::string& text) {
    return [&text] { ReadDocumentMemory(text, "linear.xml", TReaderSettings::Complete()); };
  };
  return xmlkit::testing::GrowsAtMost(read(small), read(large), kMaxGrowth);
}

using TDocumentOf = std::function<std::string(const std::vector<std::string>&)>;
using TCheck = std::function<void(const TXMLDocument&, const std::vector<std::string>&)>;

struct TTableCase {
  const char* what;
  TDocumentOf document;
  TCheck check;
};

// The message of the error reading text with the complete profile raises, or "".
std::string CompleteErrorOf(const std::string& text) {
  try {
    ReadDocumentMemory(text, "linear.xml", TReaderSettings::Complete());
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "";
}

// Children of the document element, in order.
std::vector<const TDOMNode*> Children(const TXMLDocument& doc) {
  std::vector<const TDOMNode*> children;
  for (const TDOMNode* c = doc.DocumentElement()->FirstChild(); c; c = c->NextSibling())
    children.push_back(c);
  return children;
}

TEST(HostileLinear, NamesSharingOneStdHashFillTheReadersTablesInLinearTime) {
  const std::vector<std::string> names = StdHashCollidingNames(16000, 1, true);
  ASSERT_EQ(names.size(), 16000u);
  const std::vector<std::string> few(names.begin(), names.begin() + 2000);
  const TTableCase cases[] = {
      {"general entities", NamesAsGeneralEntities,
       [](const TXMLDocument& doc, const std::vector<std::string>& names) {
         const std::vector<const TDOMNode*> refs = Children(doc);
         ASSERT_EQ(refs.size(), names.size());
         for (std::size_t i = 0; i < refs.size(); ++i) {
           ASSERT_EQ(refs[i]->NodeType(), ENTITY_REFERENCE_NODE);
           ASSERT_EQ(refs[i]->NodeName(), names[i]);
         }
       }},
      {"parameter entities", NamesAsParameterEntities,
       [](const TXMLDocument& doc, const std::vector<std::string>&) {
         EXPECT_EQ(doc.DocumentElement()->NodeName(), "r");
       }},
      {"ATTLISTs of many elements", NamesAsAttlists,
       [](const TXMLDocument& doc, const std::vector<std::string>& names) {
         const std::vector<const TDOMNode*> elements = Children(doc);
         ASSERT_EQ(elements.size(), names.size());
         for (std::size_t i = 0; i < elements.size(); ++i) {
           ASSERT_EQ(elements[i]->NodeName(), names[i]);
           // Declared NMTOKEN: trimmed.
           ASSERT_EQ(static_cast<const TDOMElement*>(elements[i])->GetAttribute("a"), "1");
         }
       }},
      {"attributes declared for one element", NamesAsDeclaredAttributes,
       [](const TXMLDocument& doc, const std::vector<std::string>&) {
         EXPECT_EQ(doc.DocumentElement()->NodeName(), "r");
       }},
      {"prefixes", NamesAsPrefixes,
       [](const TXMLDocument& doc, const std::vector<std::string>& names) {
         const std::vector<const TDOMNode*> elements = Children(doc);
         ASSERT_EQ(elements.size(), names.size());
         for (std::size_t i = 0; i < elements.size(); ++i) {
           ASSERT_EQ(elements[i]->Prefix(), names[i]);
           ASSERT_EQ(elements[i]->NamespaceURI(), "u");
         }
       }},
  };
  for (const TTableCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string large = c.document(names);
    std::unique_ptr<TXMLDocument> doc =
        ReadDocumentMemory(large, "linear.xml", TReaderSettings::Complete());
    ASSERT_TRUE(doc);
    c.check(*doc, names);
    EXPECT_TRUE(ReadsInLinearTime(c.document(few), large));
  }
}

// Many names where each new one could be compared with all before it: the
// attributes of ATTLIST declarations for one element, a start tag's
// attributes declared of a tokenized type, a tag's attributes in the
// replacement text of an entity.
TEST(HostileLinear, ManyDeclaredOrRepeatedNamesInLinearTime) {
  struct TCase {
    const char* what;
    std::function<std::string(int)> document;
    std::string_view expected_last;  // the value of the last attribute
  };
  auto names = [](const char* before, int count, const char* after) {
    std::string text;
    for (int i = 0; i < count; ++i) text += before + std::to_string(i) + after;
    return text;
  };
  const TCase cases[] = {
      {"ATTLIST declarations for one element",
       [&](int n) {
         return "<!DOCTYPE e [" + names("<!ATTLIST e a", n, " CDATA \"d\">") + "]><e a0='x'/>";
       },
       "d"},  // the last of the defaults the element lacks
      {"attributes of a tokenized type in a start tag",
       [&](int n) {
         return "<!DOCTYPE e [<!ATTLIST e" + names(" a", n, " NMTOKENS #IMPLIED") + ">]><e" +
                names(" a", n, "=' x  y '") + "/>";
       },
       "x y"},
      {"a tag of an entity's replacement text",
       [&](int n) {
         return "<!DOCTYPE e [<!ENTITY t \"<t" + names(" a", n, "=''") + "/>\">]><e a0='x'>&t;</e>";
       },
       "x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string large = c.document(32000);
    std::unique_ptr<TXMLDocument> doc =
        ReadDocumentMemory(large, "linear.xml", TReaderSettings::Complete());
    ASSERT_TRUE(doc);
    const TDOMNamedNodeMap* map = doc->DocumentElement()->Attributes();
    EXPECT_EQ(map->Item(map->Length() - 1)->NodeValue(), c.expected_last);
    EXPECT_TRUE(ReadsInLinearTime(c.document(4000), large));
  }
  // A repeated name among many is still found.
  const std::string repeated =
      "<!DOCTYPE e [<!ENTITY t \"<t" + names(" a", 100, "=''") + " a7=''/>\">]><e>&t;</e>";
  EXPECT_EQ(CompleteErrorOf(repeated), "In linear.xml (line 1 pos " +
                                           std::to_string(repeated.find("&t;") + 1) +
                                           "): In entity \"t\": Duplicate attribute \"a7\"");
}

// Tabs, line feeds and carriage returns written as they are in attribute
// values, of type CDATA and NMTOKENS: each becomes a space, and NMTOKENS
// collapses them.
TEST(HostileLinear, LiteralWhitespaceInAttributeValuesInLinearTime) {
  for (const char* blank : {"\t", "\n", "\r", "\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(blank)));
    auto document = [blank](std::size_t n) {
      const std::string value = Repeat(std::string("x") + blank, n);
      return "<!DOCTYPE r [<!ATTLIST r t NMTOKENS #IMPLIED>]><r c='" + value + "' t='" + value +
             "'/>";
    };
    const std::size_t n = 128000;
    const std::string large = document(n);
    std::unique_ptr<TXMLDocument> doc =
        ReadDocumentMemory(large, "linear.xml", TReaderSettings::Complete());
    ASSERT_TRUE(doc);
    const std::string spaced = Repeat("x ", n);
    EXPECT_TRUE(doc->DocumentElement()->GetAttribute("c") == spaced);
    EXPECT_TRUE(doc->DocumentElement()->GetAttribute("t") == spaced.substr(0, spaced.size() - 1));
    EXPECT_TRUE(ReadsInLinearTime(document(n / 8), large));
  }
}

}  // namespace
}  // namespace xmlkit_hostile

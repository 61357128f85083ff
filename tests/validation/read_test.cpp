// The reader with external entities and validation: what it reads through a
// resolver, where an error in an external entity shows, the limits, and the
// validity errors of whole documents, raised or handed over.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "validation/validity.h"
#include "xmlread/resolver.h"
#include "xmlread/xmlread.h"

namespace xmlkit {
namespace {

// External entities from a table of system identifiers; every other one refused.
class TableResolver : public TEntityResolver {
 public:
  explicit TableResolver(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}
  TResolvedEntity Resolve(const TEntityRequest& request) const override {
    // The keys are system identifiers as the declarations write them: 'doc.dtd' is found although
    // base_uri is mem/doc.xml.
    auto it = texts_.find(std::string(request.system_id));
    if (it == texts_.end())
      return TResolvedEntity::Refusal("no \"" + std::string(request.system_id) + "\" here");
    // Counted after the lookup has succeeded, so a refused request leaves the count as it was.
    ++requests_;
    return TResolvedEntity::FromText(it->second, "mem/" + it->first);
  }
  // Mutable because Resolve is const; the tests compare it to learn how often an entity was asked
  // for.
  mutable int requests_ = 0;

 private:
  std::map<std::string, std::string> texts_;
};

// The settings keep a pointer to the resolver, so it must outlive every read made with them; each
// test holds it in a local variable declared before the settings are used.
TReaderSettings Loading(const TEntityResolver& resolver) {
  TReaderSettings settings = TReaderSettings::Complete();
  settings.load_external_entities = true;
  settings.entity_resolver = &resolver;
  settings.base_uri = "mem/doc.xml";
  return settings;
}

// Gives the message or the fixed text "no error", so a test can compare one string for either
// outcome. An exception of an unrelated type is not caught and fails the test.
std::string ErrorOf(std::string_view text, const TReaderSettings& settings) {
  try {
    ReadDocumentMemory(text, "doc.xml", settings);
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(ExternalEntities, TheExternalSubsetAndItsMarkup) {
  // %kind; turns the first conditional section into an INCLUDE, so its declaration of doc counts.
  // The IGNORE section holds a nested section and must run to the second "]]>"; stopping at the
  // first would leave stray text in the subset. In more.ent, %x; yields a further declaration,
  // that of "later".
  TableResolver resolver({
      {"doc.dtd",
       "<?xml version='1.0' encoding='UTF-8'?>\n"
       "<!ENTITY % kind 'INCLUDE'>\n"
       "<!ENTITY % model '(a|b)*'>\n"
       "<![%kind;[ <!ELEMENT doc %model;> ]]>\n"
       "<![IGNORE[ <!ELEMENT doc EMPTY> <![INCLUDE[ nested ]]> ]]>\n"
       "<!ENTITY % more SYSTEM 'more.ent'> %more;\n"
       "<!ATTLIST doc v CDATA '%model;-default'>"},
      {"more.ent", "<!ENTITY greeting 'hello'><!ENTITY % x '<!ENTITY later \"seen\">'>%x;"},
  });
  auto doc = ReadDocumentMemory("<!DOCTYPE doc SYSTEM 'doc.dtd'><doc>&greeting; &later;</doc>",
                                "doc.xml", Loading(resolver));
  const TDOMElement* root = doc->DocumentElement();
  EXPECT_EQ(root->TextContent(), "hello seen");
  // The default comes from the external subset; a reference there is text.
  EXPECT_EQ(root->GetAttribute("v"), "%model;-default");
  // The two are doc.dtd and more.ent; the parameter entities with literal text (kind, model, x)
  // need no request.
  EXPECT_EQ(resolver.requests_, 2);
  // Without the setting nothing is read, and the document is as before.
  TReaderSettings without = TReaderSettings::Complete();
  // Only the resolver is set here, not load_external_entities, so having a resolver is not enough
  // to make the reader use it.
  without.entity_resolver = &resolver;
  doc = ReadDocumentMemory("<!DOCTYPE doc SYSTEM 'doc.dtd'><doc>&greeting;</doc>", "doc.xml",
                           without);
  // The first child is the reference to greeting. Its declaration was not read, so the node stays
  // but has nothing below it.
  EXPECT_FALSE(doc->DocumentElement()->FirstChild()->HasChildNodes());
  EXPECT_EQ(resolver.requests_, 2);
}

TEST(ExternalEntities, ParsedEntitiesInContentReadOnceInTheirEncoding) {
  // The byte E9 is U+00E9 in ISO-8859-1 and comes out as the two UTF-8 bytes C3 A9. The encoding
  // declaration belongs to the entity alone; the document around it is plain UTF-8.
  std::string latin1 = "<?xml encoding='ISO-8859-1'?>caf\xE9 <b>x</b>";
  std::string utf16 = "\xFF\xFE";  // a byte order mark, then "<i/>" in UTF-16LE
  // The braces build a string of two bytes, the character and a zero, which is UTF-16LE for an
  // ASCII character: '<' gives 3C 00.
  for (char c : std::string("<i/>")) utf16 += std::string{c, '\0'};
  TableResolver resolver({{"e.ent", latin1}, {"w.ent", utf16}});
  auto doc = ReadDocumentMemory(
      "<!DOCTYPE d [<!ENTITY e SYSTEM 'e.ent'><!ENTITY w SYSTEM 'w.ent'>]><d>&e;&e;&w;</d>",
      "doc.xml", Loading(resolver));
  // The text "café x" stands twice with nothing between, once for each reference to e; the element
  // from w.ent adds no text.
  EXPECT_EQ(doc->DocumentElement()->TextContent(), "caf\xC3\xA9 xcaf\xC3\xA9 x");
  EXPECT_EQ(doc->GetElementsByTagName("i")->Length(), 1);
  EXPECT_EQ(resolver.requests_, 2);  // each read once
}

TEST(ExternalEntities, ErrorsShowInTheEntityAndTheWayBack) {
  TableResolver resolver({
      {"bad.ent", "<?xml version='1.0' encoding='UTF-8'?>\n<p>one\n<q>two</p>"},
      {"outer.ent", "text &bad;"},
      {"enc.ent", "<?xml version='1.0'?>x"},
      {"ns.ent", "<a>\n<p:x/></a>"},
  });
  const TReaderSettings settings = Loading(resolver);
  const std::string prefix =
      "<!DOCTYPE d [<!ENTITY bad SYSTEM 'bad.ent'><!ENTITY outer SYSTEM 'outer.ent'>"
      "<!ENTITY enc SYSTEM 'enc.ent'><!ENTITY ns SYSTEM 'ns.ent'>"
      "<!ENTITY far SYSTEM 'http://example.org/far.ent'>]>\n";
  EXPECT_EQ(ErrorOf(prefix + "<d>&bad;</d>", settings),
            "In mem/bad.ent (line 3 pos 10): Unmatching element end tag; in entity \"bad\" "
            "referred to at doc.xml (line 2 pos 4)");
  // (An entity checked through another is placed at the reference in the
  // document that leads to both.)
  EXPECT_EQ(ErrorOf(prefix + "<d>\n  &outer;</d>", settings),
            "In mem/bad.ent (line 3 pos 10): Unmatching element end tag; in entity \"bad\" "
            "referred to at doc.xml (line 3 pos 3)");
  // An error the reading of its content finds (a prefix it leaves unbound).
  EXPECT_EQ(ErrorOf(prefix + "<d>\n&ns;</d>", settings),
            "In mem/ns.ent (line 2 pos 2): Undeclared namespace prefix \"p\"; in entity \"ns\" "
            "referred to at doc.xml (line 3 pos 1)");
  // An external entity's text declaration must name an encoding, while its version may be left
  // out. After "<?xml version='1.0'" the missing part is noticed at pos 20.
  EXPECT_EQ(ErrorOf(prefix + "<d>&enc;</d>", settings),
            "In mem/enc.ent (line 1 pos 20): Expected \"encoding\"; in entity \"enc\" referred "
            "to at doc.xml (line 2 pos 4)");
  // A refused entity has no text to point into, so the error is placed at the reference in the
  // document.
  EXPECT_EQ(ErrorOf(prefix + "<d>&far;</d>", settings),
            "In doc.xml (line 2 pos 4): Cannot read entity \"far\": no "
            "\"http://example.org/far.ent\" here");
  // The library's own resolver reads local files only.
  TReaderSettings local = TReaderSettings::Complete();
  local.load_external_entities = true;
  local.base_uri = "/nonexistent/doc.xml";
  EXPECT_EQ(ErrorOf(prefix + "<d>&far;</d>", local),
            "In doc.xml (line 2 pos 4): Cannot read entity \"far\": Refused to load "
            "\"http://example.org/far.ent\": only local files are read");
}

TEST(ExternalEntities, Limits) {
  // A chain of external entities, each referring to the next.
  std::map<std::string, std::string> chain;
  std::string declarations;
  // Builds e0 to e59, each in an entity file of its own, so reading &e0; opens 60 external
  // entities inside one another. The file of e58 holds "&e59;" and that of e59 holds "end".
  for (int i = 0; i < 60; ++i) {
    const std::string name = "e" + std::to_string(i);
    declarations += "<!ENTITY " + name + " SYSTEM '" + name + ".ent'>";
    chain[name + ".ent"] = i + 1 < 60 ? "&e" + std::to_string(i + 1) + ";" : "end";
  }
  TableResolver resolver(chain);
  TReaderSettings settings = Loading(resolver);
  const std::string text = "<!DOCTYPE d [" + declarations + "]><d>&e0;</d>";
  EXPECT_NE(ErrorOf(text, settings)
                .find("External entities nested more than 40 deep "
                      "(max_external_depth)"),
            std::string::npos);
  // The same 60 levels fit once the limit is 100, which shows that depth alone caused the refusal
  // above.
  settings.max_external_depth = 100;
  EXPECT_EQ(ErrorOf(text, settings), "no error");
  // The bytes are added up over all external entities: e0.ent, e1.ent and e2.ent hold four bytes
  // each, so the total passes 10 at the third although no single one does.
  settings.max_external_bytes = 10;
  EXPECT_NE(ErrorOf(text, settings)
                .find("external entities are limited to 10 bytes in all "
                      "(max_external_bytes)"),
            std::string::npos);
}

// Valid as far as the title, then wrong in three places: a note element that is undeclared and not
// allowed in chapter, a second use of the ID c1, and a reference to c9, which no element has.
constexpr std::string_view kBook =
    "<!DOCTYPE book [<!ELEMENT book (title, chapter+)><!ELEMENT title (#PCDATA)>"
    "<!ELEMENT chapter (para*)><!ELEMENT para (#PCDATA)>"
    "<!ATTLIST chapter id ID #REQUIRED ref IDREF #IMPLIED>]>\n"
    "<book><title>T</title>\n"
    "<chapter id='c1' ref='c9'><para>x</para><note/></chapter>\n"
    "<chapter id='c1'/></book>";

TEST(Validity, EveryErrorOfADocumentIsReported) {
  TReaderSettings settings = TReaderSettings::Complete();
  settings.validate = true;
  try {
    ReadDocumentMemory(kBook, "book.xml", settings);
    ADD_FAILURE() << "an invalid document read";
  } catch (const EXMLValidityError& e) {
    std::vector<std::string> messages;
    for (const TValidityError& error : e.Errors()) messages.push_back(error.Message());
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "In book.xml (line 3 pos 41): Element \"note\" not allowed here; "
                            "expected (para*)",
                            "In book.xml (line 3 pos 41): Undeclared element \"note\"",
                            "In book.xml (line 4 pos 10): Attribute \"id\" of element "
                            "\"chapter\": ID \"c1\" already defined",
                            "In book.xml (line 3 pos 18): Attribute \"ref\" of element "
                            "\"chapter\": no element has the ID \"c9\"",
                        }));
    EXPECT_EQ(e.Message(), messages.front());  // the first one, as an EXMLReadError says it
  }
  // Handed over instead, with the document.
  std::vector<TValidityError> errors;
  // With a list to fill, the reader returns the document instead of throwing. The settings hold a
  // pointer to the vector, which must live as long as they are used.
  settings.validity_errors = &errors;
  EXPECT_NE(ReadDocumentMemory(kBook, "book.xml", settings), nullptr);
  EXPECT_EQ(errors.size(), 4u);
  // A well-formedness error is still raised as one, first.
  errors.clear();
  EXPECT_THROW(ReadDocumentMemory("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><b/>", "x.xml", settings),
               EXMLReadError);
}

TEST(Validity, AgainstAGivenDTD) {
  TableResolver resolver(
      std::map<std::string, std::string>{{"given.dtd", "<!ELEMENT r (x)><!ELEMENT x EMPTY>"}});
  TReaderSettings settings = Loading(resolver);
  settings.validate = true;
  // The documents below have no document type declaration; this identifier goes to the resolver
  // and supplies the declarations instead.
  settings.dtd_system_id = "given.dtd";
  std::vector<TValidityError> errors;
  settings.validity_errors = &errors;
  ReadDocumentMemory("<r><x/></r>", "r.xml", settings);
  EXPECT_TRUE(errors.empty());
  ReadDocumentMemory("<r><y/></r>", "r.xml", settings);
  // An assertion that ends the test, because errors[0] is read next. The first read left the list
  // empty, so both errors belong to the second document.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Message(),
            "In r.xml (line 1 pos 4): Element \"y\" not allowed here; "
            "expected (x)");
}

}  // namespace
}  // namespace xmlkit

// Reading with namespaces: each namespace constraint refused with its text
// and the position of the name in question, and the namespace, prefix and
// local name every element and attribute gets.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dom/dom.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

// The namespace the prefix xml has without being declared: the tests below expect it for xml:lang
// in documents that declare no such prefix.
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
// The namespace of the declarations themselves: xmlns and xmlns:p are attributes in it, and
// binding another prefix to it is an error.
constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";

// The default reader with this one switch turned on. Running a case with this and with
// TReaderSettings::Complete() shows that the result depends on namespaces alone and not on the
// rest of the profile.
TReaderSettings NamespacesOnly() {
  TReaderSettings settings;
  settings.namespaces = true;
  return settings;
}

// Gives the whole message, or "no error" once the text was read; the document itself is dropped.
// Only EXMLReadError is caught, so an exception of another type ends the test as a failure instead
// of passing for a message.
std::string ErrorOf(std::string_view text, const TReaderSettings& settings) {
  try {
    ReadDocumentMemory(text, "ns.xml", settings);
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "no error";
}

// Puts the location before the constraint's text. The name ns.xml must stay the one ErrorOf reads
// under, or every comparison of the two fails.
std::string At(int line, int pos, std::string_view text) {
  return "In ns.xml (line " + std::to_string(line) + " pos " + std::to_string(pos) +
         "): " + std::string(text);
}

// One refused input. Line and pos count from 1 and point at the first character of the name, after
// any "<" or "&": in <p:a/> that is 1, 2. For a duplicate attribute it is the later one: q:x at
// 36, not p:x at 28. The text is the message without its location, which At adds.
struct ErrorCase {
  std::string_view input;
  int line;
  int pos;
  std::string_view text;
};

// Every case with the setting alone and with the complete profile.
const std::vector<ErrorCase> kErrors = {
    {"<p:a/>", 1, 2, R"(Undeclared namespace prefix "p")"},
    {"<a>\n  <p:b/></a>", 2, 4, R"(Undeclared namespace prefix "p")"},
    {"<a><b xmlns:p='u'/><p:c/></a>", 1, 21, R"(Undeclared namespace prefix "p")"},
    {"<a x='1' p:y='2'/>", 1, 10, R"(Undeclared namespace prefix "p")"},
    {"<a:b:c/>", 1, 2, R"(Invalid qualified name "a:b:c")"},
    {"<:a/>", 1, 2, R"(Invalid qualified name ":a")"},
    {"<a: />", 1, 2, R"(Invalid qualified name "a:")"},
    {"<a xmlns:p='u' p:1='x'/>", 1, 16, R"(Invalid qualified name "p:1")"},
    {"<a b:c:d='1'/>", 1, 4, R"(Invalid qualified name "b:c:d")"},
    {"<a xmlns:='u'/>", 1, 4, R"(Invalid qualified name "xmlns:")"},
    {"<a xmlns:xmlns='u'/>", 1, 4, R"(Reserved prefix "xmlns" declared)"},
    {"<xmlns:a/>", 1, 2, R"(Reserved prefix "xmlns" used)"},
    {"<a xmlns:xml='u'/>", 1, 4, R"(Reserved prefix "xml" bound to "u")"},
    {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>", 1, 4,
     R"(Reserved namespace "http://www.w3.org/XML/1998/namespace" declared)"},
    {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>", 1, 4,
     R"(Reserved namespace "http://www.w3.org/XML/1998/namespace" declared)"},
    {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", 1, 4,
     R"(Reserved namespace "http://www.w3.org/2000/xmlns/" declared)"},
    {"<a xmlns='u'\n   xmlns:p=''/>", 2, 4, R"(Empty namespace name for prefix "p")"},
    {"<a xmlns:p='u' xmlns:q='u' p:x='1' q:x='2'/>", 1, 36, R"(Duplicate attribute "{u}x")"},
    {"<a xmlns:p='u' p:x='1' xmlns:q='v' q:y='' xmlns:r='u' r:x=''/>", 1, 55,
     R"(Duplicate attribute "{u}x")"},
    {"<?p:q?><a/>", 1, 3, R"(Colon in processing instruction target "p:q")"},
    {"<!DOCTYPE a [<!ENTITY e:f 'x'>]><a/>", 1, 23, R"(Colon in entity name "e:f")"},
    {"<!DOCTYPE a [<!NOTATION n:m SYSTEM 'x'>]><a/>", 1, 25, R"(Colon in notation name "n:m")"},
    // The names of the document type declaration: element types and
    // attributes qualified names, entities and notations without a colon.
    {"<!DOCTYPE a [<!ATTLIST a p:1 CDATA #IMPLIED>]><a/>", 1, 26,
     R"(Invalid qualified name "p:1")"},
    {"<!DOCTYPE a [<!ATTLIST a b: CDATA #IMPLIED>]><a/>", 1, 26, R"(Invalid qualified name "b:")"},
    {"<!DOCTYPE a [<!ATTLIST :a b CDATA #IMPLIED>]><a/>", 1, 24, R"(Invalid qualified name ":a")"},
    {"<!DOCTYPE a [<!ELEMENT a:1 ANY>]><a/>", 1, 24, R"(Invalid qualified name "a:1")"},
    {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b:c:d)*>]><a/>", 1, 35,
     R"(Invalid qualified name "b:c:d")"},
    {"<!DOCTYPE a [<!ELEMENT a (b,(c|:d)+)>]><a/>", 1, 32, R"(Invalid qualified name ":d")"},
    {"<!DOCTYPE a:1><a/>", 1, 11, R"(Invalid qualified name "a:1")"},
    {"<!DOCTYPE a [%x:y;]><a/>", 1, 15, R"(Colon in entity name "x:y")"},
    {"<a>&x:y;</a>", 1, 5, R"(Colon in entity name "x:y")"},
    {"<a b='&x:y;'/>", 1, 8, R"(Colon in entity name "x:y")"},
    {"<!DOCTYPE a [<!ENTITY e 'v&x:y;'>]><a/>", 1, 28, R"(Colon in entity name "x:y")"},
    {"<!DOCTYPE a [<!ATTLIST a b NOTATION (n|n:m) #IMPLIED>]><a/>", 1, 40,
     R"(Colon in notation name "n:m")"},
};

// Both settings must give the same text and position, so the other features of the complete
// profile may not report these inputs earlier or differently.
TEST(ReadNamespaces, ErrorsNameTheConstraintAtTheName) {
  for (const TReaderSettings& settings : {NamespacesOnly(), TReaderSettings::Complete()}) {
    for (const ErrorCase& c : kErrors) {
      EXPECT_EQ(ErrorOf(c.input, settings), At(c.line, c.pos, c.text)) << c.input;
    }
  }
}

// The bad name stands in the replacement text, which has no position of its own in the document.
// The error is therefore placed at the "%" of the reference, here 50, and the entity is named in
// the message.
TEST(ReadNamespaces, DeclarationsInParameterEntitiesShowAtTheReference) {
  EXPECT_EQ(ErrorOf("<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a:b:c ANY>'>%p;]><a/>",
                    TReaderSettings::Complete()),
            At(1, 50, R"(In parameter entity "p": Invalid qualified name "a:b:c")"));
  // &#38; is turned into "&" when p is declared, so the reference &x:y; first appears in the
  // replacement text. Written plainly in an entity value it is refused at the declaration, as a
  // case in kErrors shows.
  EXPECT_EQ(ErrorOf("<!DOCTYPE a [<!ENTITY % p '<!ATTLIST a b CDATA \"&#38;x:y;\">'>%p;]><a/>",
                    TReaderSettings::Complete()),
            At(1, 62, R"(In parameter entity "p": Colon in entity name "x:y")"));
}

// The counterpart of kErrors, with inputs close to the refused ones: xml bound to its own
// namespace, a default namespace taken back with xmlns='', one local name under two namespaces and
// under none, and a prefix bound anew by a child.
TEST(ReadNamespaces, WellFormedDocumentsPass) {
  const std::string_view documents[] = {
      "<!DOCTYPE p:a [<!ELEMENT p:a (#PCDATA|p:b|c)*><!ELEMENT p:b (c,(p:d|e)+)>"
      "<!ATTLIST p:a xmlns:p CDATA #FIXED 'u' p:c CDATA #IMPLIED>]><p:a xmlns:p='u'/>",
      "<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:lang='en'/>",
      "<a xmlns='u'><b xmlns=''/></a>",
      "<a xmlns:p='u' xmlns:q='v' p:x='1' q:x='2' x='3'/>",
      "<p:a xmlns:p='u'><p:b xmlns:p='v'/><p:c/></p:a>",
      "<a xmlns:xml-stylesheet='u' xml-stylesheet:b=''/>",  // xml... prefixes are not refused
  };
  for (std::string_view text : documents) {
    EXPECT_EQ(ErrorOf(text, TReaderSettings::Complete()), "no error") << text;
    EXPECT_EQ(ErrorOf(text, NamespacesOnly()), "no error") << text;
  }
}

TEST(ReadNamespaces, WithoutTheSettingNamesArePlain) {
  // The default reader and the complete profile without namespaces read
  // what namespaces refuse, and give Level 1 nodes.
  TReaderSettings complete = TReaderSettings::Complete();
  // Only namespaces are switched off, so what changes against Complete() comes from that setting.
  complete.namespaces = false;
  for (const TReaderSettings& settings : {TReaderSettings{}, complete}) {
    // With namespaces this text breaks several rules at once: p and q are undeclared, and xmlns is
    // declared as a prefix.
    auto doc = ReadDocumentMemory("<p:a q:b='1' xmlns:xmlns='u'/>", "plain.xml", settings);
    const TDOMElement* a = doc->DocumentElement();
    // Not the same as being in no namespace: an element read with namespaces under xmlns='' also
    // has an empty URI, but HasNamespace is true for it.
    EXPECT_FALSE(a->HasNamespace());
    EXPECT_EQ(a->NamespaceURI(), "");
    EXPECT_EQ(a->Prefix(), "");
    EXPECT_EQ(a->LocalName(), "");
    const TDOMAttr* b = a->GetAttributeNode("q:b");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->HasNamespace());
    EXPECT_EQ(b->LocalName(), "");
    // The NS operations take a plain name as a name in no namespace.
    EXPECT_EQ(a->GetAttributeNS("", "q:b"), "1");
  }
}

// The names one node should have. An empty uri means the node is in no namespace, and an empty
// prefix that its name has no colon; local is filled even then.
struct Expected {
  std::string_view qname;
  std::string_view uri;
  std::string_view prefix;
  std::string_view local;
};

// For nodes read with namespaces only: HasNamespace must be true even where the expected uri is
// empty. The qualified name is added to the failures, since many nodes go through here.
void ExpectNames(const TDOMNode* node, const Expected& e) {
  EXPECT_TRUE(node->HasNamespace()) << e.qname;
  EXPECT_EQ(node->NodeName(), e.qname);
  EXPECT_EQ(node->NamespaceURI(), e.uri) << e.qname;
  EXPECT_EQ(node->Prefix(), e.prefix) << e.qname;
  EXPECT_EQ(node->LocalName(), e.local) << e.qname;
}

TEST(ReadNamespaces, ElementsAndAttributesGetTheirNames) {
  const std::string_view text =
      "<doc xmlns='urn:default' xmlns:p='urn:p' plain='1' p:attr='2' xml:lang='en'>"
      "<p:item id='3'><inner xmlns=''/><p:deep xmlns:p='urn:other'/></p:item>"
      "<item/></doc>";
  // Packed (the namespaces beside the names and values), and as nodes when
  // positions are recorded.
  TReaderSettings positioned = TReaderSettings::Complete();
  // Added to the complete profile so that the same expectations also run against attributes stored
  // the other way.
  positioned.record_positions = true;
  for (const TReaderSettings& settings :
       {NamespacesOnly(), TReaderSettings::Complete(), positioned}) {
    auto doc = ReadDocumentMemory(text, "names.xml", settings);
    const TDOMElement* root = doc->DocumentElement();
    ExpectNames(root, {"doc", "urn:default", "", "doc"});
    EXPECT_EQ(root->GetAttributeNS("urn:p", "attr"), "2");  // before any node is made
    // In document order, with the two declarations counted as attributes like the rest.
    const std::vector<Expected> attributes = {
        {"xmlns", kXmlns, "", "xmlns"},    {"xmlns:p", kXmlns, "xmlns", "p"},
        {"plain", "", "", "plain"},        {"p:attr", "urn:p", "p", "attr"},
        {"xml:lang", kXml, "xml", "lang"},
    };
    const TDOMNamedNodeMap* map = root->Attributes();
    // Must stop the test on a mismatch, as the loop indexes the expected names by the map's
    // length.
    ASSERT_EQ(map->Length(), static_cast<int>(attributes.size()));
    for (int i = 0; i < map->Length(); ++i)
      ExpectNames(map->Item(i), attributes[static_cast<std::size_t>(i)]);

    const TDOMElement* item = root->FirstChildElement();
    ExpectNames(item, {"p:item", "urn:p", "p", "item"});
    // An attribute without a prefix is in no namespace, whatever the default.
    ExpectNames(item->GetAttributeNode("id"), {"id", "", "", "id"});
    // xmlns='' takes the default namespace back for this element, so the name is in none.
    ExpectNames(item->FirstChildElement(), {"inner", "", "", "inner"});
    // The inner declaration of p hides the outer one: p:deep gets urn:other although its parent
    // p:item has urn:p.
    ExpectNames(item->LastChildElement(), {"p:deep", "urn:other", "p", "deep"});
    // The xmlns='' on inner ended with that element, so the default of doc applies again.
    ExpectNames(item->NextSiblingElement(), {"item", "urn:default", "", "item"});

    // The lookup made before the map was walked, repeated now that the attributes were handed out
    // as nodes: both ways must agree.
    EXPECT_EQ(root->GetAttributeNS("urn:p", "attr"), "2");
    EXPECT_EQ(root->GetAttributeNS("", "plain"), "1");
    EXPECT_EQ(root->GetAttributeNS(kXml, "lang"), "en");
    // A declaration is found by the prefix it declares as its local name, and its value is the
    // namespace bound.
    EXPECT_EQ(root->GetAttributeNS(kXmlns, "p"), "urn:p");
    EXPECT_TRUE(item->HasAttributeNS("", "id"));
    // The element p:item is in urn:p, but its attribute id does not take that over.
    EXPECT_FALSE(item->HasAttributeNS("urn:p", "id"));
  }
}

// SharesWith asks for one common string, which is stricter than equal text. The element c declares
// urn:x a second time and must still share the string of a.
TEST(ReadNamespaces, ElementsOfOneNamespaceShareItsString) {
  auto doc = ReadDocumentMemory("<a xmlns='urn:x'><b/><c xmlns='urn:x'/></a>", "share.xml",
                                TReaderSettings::Complete());
  const TDOMElement* a = doc->DocumentElement();
  const TDOMElement* b = a->FirstChildElement();
  const TDOMElement* c = a->LastChildElement();
  EXPECT_TRUE(a->NamespaceURI().SharesWith(b->NamespaceURI()));
  EXPECT_TRUE(a->NamespaceURI().SharesWith(c->NamespaceURI()));
}

TEST(ReadNamespaces, DeclarationsEndWithTheirElement) {
  // Deep nesting: the bindings are a stack, popped at each end tag.
  std::string text;
  const int depth = 10000;
  // Neighbouring levels bind p to different namespaces, in turn urn:0, urn:1 and urn:2, so a
  // binding off by one level would give another URI.
  for (int i = 0; i < depth; ++i) text += "<e xmlns:p='urn:" + std::to_string(i % 3) + "'>";
  text += "<p:x/>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  auto doc = ReadDocumentMemory(text, "deep.xml", NamespacesOnly());
  const TDOMNode* node = doc->DocumentElement();
  while (node->FirstChild()) node = node->FirstChild();
  // The innermost declaration applies: level 9999 gives 9999 % 3 = 0, hence urn:0.
  EXPECT_EQ(node->NamespaceURI(), "urn:" + std::to_string((depth - 1) % 3));
  // The sibling after </b> no longer sees p; its name starts at column 24, after 22 characters and
  // the "<".
  EXPECT_EQ(ErrorOf("<a><b xmlns:p='u'></b><p:c/></a>", NamespacesOnly()),
            At(1, 24, R"(Undeclared namespace prefix "p")"));
}

TEST(ReadNamespaces, PrefixesFollowTheirScopes) {
  // A prefix looked up over and over, redeclared inside and taken back at
  // the end; short and long prefixes.
  for (const std::string p : {"p", "a-prefix-longer-than-sixteen-bytes"}) {
    SCOPED_TRACE(p);
    // The tree is a(b, c(d), e): a binds the prefix to u1 and c binds it to u2. Of these, b, d and
    // e also carry an attribute x with the prefix, so attribute lookups are checked in each scope.
    const std::string text = "<" + p + ":a xmlns:" + p + "='u1'><" + p + ":b " + p + ":x=''/><" +
                             p + ":c xmlns:" + p + "='u2'><" + p + ":d " + p + ":x=''/></" + p +
                             ":c><" + p + ":e " + p + ":x=''/></" + p + ":a>";
    for (const TReaderSettings& settings : {NamespacesOnly(), TReaderSettings::Complete()}) {
      auto doc = ReadDocumentMemory(text, "scopes.xml", settings);
      std::string uris;
      // Visits the tree in document order without recursion: down to the first child, else up to
      // the nearest ancestor with a next sibling. Climbing past the document node gives null,
      // which ends the loop.
      for (const TDOMNode* n = doc->DocumentElement(); n;) {
        uris += n->NamespaceURI().str() + " ";
        if (const TDOMNamedNodeMap* map = n->Attributes())
          if (const TDOMNode* x = map->GetNamedItem(p + ":x"))
            uris += x->NamespaceURI().str() + " ";
        if (n->FirstChild()) {
          n = n->FirstChild();
        } else {
          while (n && !n->NextSibling()) n = n->ParentNode();
          if (n) n = n->NextSibling();
        }
      }
      // In order: a, then b and its x, in u1; c, then d and its x, in u2; and e with its x back in
      // u1, because the binding of c ended at its end tag.
      EXPECT_EQ(uris, "u1 u1 u1 u2 u2 u2 u1 u1 ");
    }
    const std::string after = "<a><b xmlns:" + p + "='u'><" + p + ":x/></b><" + p + ":c/></a>";
    // rfind gives the index of the last "<" before the prefix, counted from 0. One more makes it a
    // column and another steps over the "<": for "p" the index is 28 and the column 30. End tags
    // do not match, having a "/" there.
    EXPECT_EQ(ErrorOf(after, NamespacesOnly()), At(1, static_cast<int>(after.rfind('<' + p) + 2),
                                                   "Undeclared namespace prefix \"" + p + "\""));
  }
}

// With 100000 levels, a search through all open declarations would take about 5 billion steps in
// total.
TEST(ReadNamespaces, ManyDeclarationsInScopeCostNoMore) {
  // Each level declares a prefix of its own and names its element with the
  // outermost one: a lookup must not go through every declaration in scope,
  // in the reader or in the writer.
  const int depth = 100000;
  std::string text;
  // The outermost element declares p0 in its own tag, so it can already use the prefix in its
  // name.
  for (int i = 0; i < depth; ++i)
    text += "<p0:e xmlns:p" + std::to_string(i) + "='urn:" + std::to_string(i) + "'>";
  for (int i = 0; i < depth; ++i) text += "</p0:e>";
  auto doc = ReadDocumentMemory(text, "many.xml", NamespacesOnly());
  const TDOMNode* node = doc->DocumentElement();
  while (node->FirstChild()) node = node->FirstChild();
  EXPECT_EQ(node->NamespaceURI(), "urn:0");
  const std::string written = WriteDocumentToString(*doc);
  // The one expected declaration starts at index 28, after 22 characters of XML declaration with
  // its line feed and "<p0:e ". Searching from 100 skips it, so a match would be a needless
  // repetition further down.
  EXPECT_EQ(written.find("xmlns:p0=", 100), std::string::npos);  // declared once, at the top
}

// The prefix must be bound to the value with its reference replaced, urn:ent, and not to the
// literal "&u;".
TEST(ReadNamespaces, ValueWithEntityReferenceDeclares) {
  auto doc = ReadDocumentMemory("<!DOCTYPE a [<!ENTITY u 'urn:ent'>]><a xmlns:p='&u;' p:b='1'/>",
                                "ent.xml", TReaderSettings::Complete());
  const TDOMElement* a = doc->DocumentElement();
  EXPECT_EQ(a->GetAttributeNode("p:b")->NamespaceURI(), "urn:ent");
}

// A declaration with entity references is written as it stands, and binds
// what the reader made of it: the names under it need no declaration more.
TEST(ReadNamespaces, DeclarationWithEntityReferenceWritesBackAsItStands) {
  // Both are already laid out as the writer does it, with double quotes, two blanks a level and a
  // final line feed, because the output is compared byte for byte. The second does not declare u
  // in its own text and only names an external subset.
  const std::string_view inputs[] = {
      "<!DOCTYPE a [<!ENTITY u 'urn:ent'>]>\n<a xmlns:p=\"x&u;\" p:b=\"1\"/>\n",
      "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a xmlns:p=\"x&u;y\" p:b=\"1\">\n  <p:c xmlns=\"&u;\">\n"
      "    <d/>\n  </p:c>\n</a>\n",
  };
  for (const std::string_view input : inputs) {
    SCOPED_TRACE(input);
    auto doc = ReadDocumentMemory(input, "ent.xml", TReaderSettings::Complete());
    const std::string written = WriteDocumentToString(*doc, TWriterSettings::Complete());
    // The XML declaration is the only addition. An extra xmlns:p, or a reference replaced by its
    // text, would show up here.
    EXPECT_EQ(written, "<?xml version=\"1.0\"?>\n" + std::string(input));
  }
}

// Three nested scopes: a binds the default and p, b adds q, and c takes the default back. Lookups
// start at a node and go outwards, so each answer depends on where it is asked.
TEST(ReadNamespaces, LookupsFromReadNodes) {
  auto doc = ReadDocumentMemory(
      "<a xmlns='urn:d' xmlns:p='urn:p'><b xmlns:q='urn:q'><c xmlns=''>t</c></b></a>", "lookup.xml",
      TReaderSettings::Complete());
  const TDOMElement* b = doc->DocumentElement()->FirstChildElement();
  const TDOMElement* c = b->FirstChildElement();
  EXPECT_EQ(b->LookupNamespaceURI("q"), "urn:q");
  EXPECT_EQ(b->LookupNamespaceURI("p"), "urn:p");
  EXPECT_EQ(b->LookupNamespaceURI(""), "urn:d");
  // The xmlns='' on c stops the search there; going on to a would wrongly give urn:d.
  EXPECT_EQ(c->LookupNamespaceURI(""), "");
  EXPECT_EQ(c->FirstChild()->LookupNamespaceURI("q"), "urn:q");  // a text asks its element
  // No element declares xml, yet it resolves.
  EXPECT_EQ(c->LookupNamespaceURI("xml"), kXml);
  // An undeclared prefix gives the empty string and no error, the same answer as for a default
  // namespace taken back.
  EXPECT_EQ(c->LookupNamespaceURI("none"), "");
  // The document node answers with the declarations of its document element.
  EXPECT_EQ(doc->LookupNamespaceURI("p"), "urn:p");
  EXPECT_EQ(c->LookupPrefix("urn:p"), "p");
  EXPECT_EQ(c->LookupPrefix("urn:d"), "");  // the default namespace has no prefix
  EXPECT_EQ(doc->DocumentElement()->LookupPrefix("urn:q"), "");  // not in scope there
}

}  // namespace
}  // namespace xmlkit

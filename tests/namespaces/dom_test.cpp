// The namespace operations of the DOM on trees built through the API, their
// errors, and how the writer writes such trees: with the declarations their
// names need, so that they read back with the same namespaces.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dom/dom.h"
#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit {
namespace {

constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";

TEST(DOMNamespaces, CreatedNodesCarryTheirNames) {
  TXMLDocument doc;
  auto e = doc.CreateElementNS("urn:a", "p:item");
  EXPECT_TRUE(e->HasNamespace());
  EXPECT_EQ(e->NamespaceURI(), "urn:a");
  EXPECT_EQ(e->Prefix(), "p");
  EXPECT_EQ(e->LocalName(), "item");
  EXPECT_EQ(e->NodeName(), "p:item");
  auto none = doc.CreateElementNS("", "plain");
  EXPECT_TRUE(none->HasNamespace());
  EXPECT_EQ(none->NamespaceURI(), "");
  EXPECT_EQ(none->LocalName(), "plain");
  auto a = doc.CreateAttributeNS(kXmlns, "xmlns");
  EXPECT_EQ(a->Prefix(), "");
  EXPECT_EQ(a->LocalName(), "xmlns");
  // Level 1 nodes answer as the DOM says for them.
  auto old = doc.CreateElement("p:item");
  EXPECT_FALSE(old->HasNamespace());
  EXPECT_EQ(old->Prefix(), "");
  EXPECT_EQ(old->LocalName(), "");
  EXPECT_EQ(doc.NamespaceURI(), "");
}

TEST(DOMNamespaces, MalformedNamesAreRefused) {
  TXMLDocument doc;
  struct Case {
    std::string_view uri;
    std::string_view name;
    bool invalid_character;  // else a namespace error
  };
  const Case attribute_cases[] = {
      {"urn:a", "", true},       {"urn:a", "1a", true},       {"urn:a", "a b", true},
      {"urn:a", "a:b:c", false}, {"urn:a", ":a", false},      {"urn:a", "a:", false},
      {"urn:a", "a:1", false},   {"", "p:a", false},          {"urn:a", "xml:a", false},
      {"urn:a", "xmlns", false}, {"urn:a", "xmlns:a", false}, {kXmlns, "a", false},
      {kXmlns, "p:a", false},
  };
  for (const Case& c : attribute_cases) {
    if (c.invalid_character) {
      EXPECT_DOM_ERROR(doc.CreateAttributeNS(c.uri, c.name), EDOMInvalidCharacter,
                       "EDOMInvalidCharacter in Document.CreateAttributeNS");
    } else {
      EXPECT_DOM_ERROR(doc.CreateAttributeNS(c.uri, c.name), EDOMNamespace,
                       "EDOMNamespace in Document.CreateAttributeNS");
    }
  }
  // Elements may not take the xmlns name, prefix or namespace at all.
  for (std::string_view name : {"xmlns", "xmlns:a"})
    EXPECT_DOM_ERROR(doc.CreateElementNS(kXmlns, name), EDOMNamespace,
                     "EDOMNamespace in Document.CreateElementNS");
  EXPECT_DOM_ERROR(doc.CreateElementNS(kXmlns, "a"), EDOMNamespace,
                   "EDOMNamespace in Document.CreateElementNS");
  EXPECT_DOM_ERROR(doc.CreateElementNS("", "p:a"), EDOMNamespace,
                   "EDOMNamespace in Document.CreateElementNS");
  // What is allowed.
  EXPECT_NO_THROW(doc.CreateAttributeNS(kXml, "xml:lang"));
  EXPECT_NO_THROW(doc.CreateAttributeNS(kXmlns, "xmlns:p"));
  EXPECT_NO_THROW(doc.CreateElementNS("urn:\xC3\xA9", "\xC3\xA9:x"));

  auto e = doc.CreateElementNS("urn:a", "e");
  e->SetAttribute("keep", "1");
  EXPECT_DOM_ERROR(e->SetAttributeNS("", "p:x", "1"), EDOMNamespace,
                   "EDOMNamespace in Element.SetAttributeNS");
  EXPECT_EQ(e->Attributes()->Length(), 1);  // nothing changed
}

TEST(DOMNamespaces, AttributeOperationsByNamespace) {
  TXMLDocument doc;
  auto e = doc.CreateElementNS("urn:a", "a:e");
  e->SetAttributeNS("urn:x", "x:id", "1");
  e->SetAttributeNS("urn:y", "y:id", "2");
  e->SetAttributeNS("", "id", "3");
  e->SetAttribute("old", "4");
  EXPECT_EQ(e->GetAttributeNS("urn:x", "id"), "1");
  EXPECT_EQ(e->GetAttributeNS("urn:y", "id"), "2");
  EXPECT_EQ(e->GetAttributeNS("", "id"), "3");
  EXPECT_EQ(e->GetAttributeNS("", "old"), "4");  // a Level 1 attribute: in no namespace
  EXPECT_EQ(e->GetAttributeNS("urn:z", "id"), "");
  EXPECT_FALSE(e->HasAttributeNS("urn:x", "x:id"));

  // Setting again changes the value and takes the new prefix; the map still
  // finds the attribute by its new name.
  e->SetAttributeNS("urn:x", "z:id", "5");
  EXPECT_EQ(e->Attributes()->Length(), 4);
  EXPECT_EQ(e->GetAttributeNS("urn:x", "id"), "5");
  EXPECT_EQ(e->GetAttribute("z:id"), "5");
  EXPECT_EQ(e->GetAttribute("x:id"), "");
  const TDOMAttr* node = e->GetAttributeNodeNS("urn:x", "id");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Prefix(), "z");
  EXPECT_EQ(node->OwnerElement(), e.get());

  e->RemoveAttributeNS("urn:y", "id");
  e->RemoveAttributeNS("urn:y", "id");  // absent: nothing happens
  EXPECT_FALSE(e->HasAttributeNS("urn:y", "id"));
  EXPECT_EQ(e->Attributes()->Length(), 3);
  e->RemoveAttributeNS("", "old");
  EXPECT_EQ(e->Attributes()->Length(), 2);
}

TEST(DOMNamespaces, PackedAttributesOfAReadElement) {
  // Names that tell their namespace stay names and values until asked for.
  auto declared = ReadDocumentMemory("<a xmlns='urn:a' xml:lang='en' b='1'/>", "packed.xml",
                                     TReaderSettings::Complete());
  TDOMElement* e = declared->DocumentElement();
  EXPECT_EQ(e->GetAttributeNS(kXml, "lang"), "en");
  EXPECT_EQ(e->GetAttributeNS(kXmlns, "xmlns"), "urn:a");
  EXPECT_EQ(e->GetAttributeNS("", "b"), "1");
  EXPECT_FALSE(e->HasAttributeNS("", "lang"));
  const TDOMAttr* lang = e->GetAttributeNodeNS(kXml, "lang");
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(lang->NamespaceURI(), kXml);
  EXPECT_EQ(lang->Prefix(), "xml");
  EXPECT_EQ(e->Attributes()->Item(0)->NamespaceURI(), kXmlns);
  EXPECT_EQ(e->Attributes()->Item(2)->NamespaceURI(), "");

  auto doc = ReadDocumentMemory("<a x='1' y='2'/>", "packed.xml", TReaderSettings::Complete());
  TDOMElement* a = doc->DocumentElement();
  EXPECT_EQ(a->GetAttributeNS("", "y"), "2");
  EXPECT_FALSE(a->HasAttributeNS("urn:a", "y"));
  a->RemoveAttributeNS("", "x");
  EXPECT_FALSE(a->HasAttribute("x"));
  // Made into a node, the attribute shows the element's reading with namespaces.
  const TDOMAttr* y = a->GetAttributeNodeNS("", "y");
  ASSERT_NE(y, nullptr);
  EXPECT_TRUE(y->HasNamespace());
  EXPECT_EQ(y->LocalName(), "y");
}

TEST(DOMNamespaces, ElementsByNamespaceAndLocalName) {
  auto doc =
      ReadDocumentMemory("<r xmlns:a='urn:a' xmlns:b='urn:b'><a:x/><b:x/><x/><a:y><a:x/></a:y></r>",
                         "list.xml", TReaderSettings::Complete());
  auto names = [](TRefPtr<const TDOMNodeList> list) {
    std::string out;
    for (int i = 0; i < list->Length(); ++i) out += list->Item(i)->NodeName().str() + " ";
    return out;
  };
  const TXMLDocument& d = *doc;
  EXPECT_EQ(names(d.GetElementsByTagNameNS("urn:a", "x")), "a:x a:x ");
  EXPECT_EQ(names(d.GetElementsByTagNameNS("*", "x")), "a:x b:x x a:x ");
  EXPECT_EQ(names(d.GetElementsByTagNameNS("", "x")), "x ");
  EXPECT_EQ(names(d.GetElementsByTagNameNS("urn:a", "*")), "a:x a:y a:x ");
  EXPECT_EQ(names(d.GetElementsByTagNameNS("*", "*")), "r a:x b:x x a:y a:x ");
  EXPECT_EQ(names(d.DocumentElement()->LastChildElement()->GetElementsByTagNameNS("urn:a", "x")),
            "a:x ");
  // The list is live.
  auto list = doc->GetElementsByTagNameNS("urn:b", "*");
  EXPECT_EQ(list->Length(), 1);
  doc->DocumentElement()->AppendChild(doc->CreateElementNS("urn:b", "c:z"));
  EXPECT_EQ(list->Length(), 2);
}

TEST(DOMNamespaces, LookupsOnBuiltTrees) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("urn:r", "r:root"));
  root->SetAttributeNS(kXmlns, "xmlns:q", "urn:q");
  TDOMElement* child = root->AppendChild(doc.CreateElementNS("urn:c", "child"));
  EXPECT_EQ(child->LookupNamespaceURI("r"), "urn:r");  // from the ancestor's own name
  EXPECT_EQ(child->LookupNamespaceURI("q"), "urn:q");
  EXPECT_EQ(child->LookupNamespaceURI(""), "urn:c");
  EXPECT_EQ(child->LookupNamespaceURI("xmlns"), kXmlns);
  EXPECT_EQ(child->LookupPrefix("urn:r"), "r");
  EXPECT_EQ(child->LookupPrefix("urn:q"), "q");
  EXPECT_EQ(child->LookupPrefix(""), "");
  // An attribute asks its element; a node in no tree knows nothing.
  EXPECT_EQ(root->GetAttributeNodeNS(kXmlns, "q")->LookupNamespaceURI("r"), "urn:r");
  auto loose = doc.CreateTextNode("t");
  EXPECT_EQ(loose->LookupNamespaceURI("r"), "");
}

TEST(DOMNamespaces, CopiesKeepTheirNamespaces) {
  auto doc = ReadDocumentMemory("<a xmlns='urn:a' xmlns:p='urn:p' p:x='1'><b/></a>", "copy.xml",
                                TReaderSettings::Complete());
  auto same = doc->DocumentElement()->Clone();
  EXPECT_EQ(same->NamespaceURI(), "urn:a");
  EXPECT_TRUE(same->NamespaceURI().SharesWith(doc->DocumentElement()->NamespaceURI()));
  TXMLDocument other;
  auto copy = doc->DocumentElement()->Clone(true, &other);
  EXPECT_EQ(copy->NamespaceURI(), "urn:a");
  EXPECT_EQ(copy->FirstChildElement()->NamespaceURI(), "urn:a");
  // One string for the namespace in the new document too.
  EXPECT_TRUE(copy->NamespaceURI().SharesWith(copy->FirstChildElement()->NamespaceURI()));
  EXPECT_EQ(copy->GetAttributeNS("urn:p", "x"), "1");
  other.AppendChild(std::move(copy));
  EXPECT_EQ(WriteDocumentToString(other),
            "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:a\" xmlns:p=\"urn:p\" p:x=\"1\">\n  "
            "<b/>\n</a>\n");
}

// Written, then read back with namespaces: the names are the same.
std::string RoundTrip(const TXMLDocument& doc, std::unique_ptr<TXMLDocument>& back) {
  const std::string text = WriteDocumentToString(doc);
  back = ReadDocumentMemory(text, "back.xml", TReaderSettings::Complete());
  return text;
}

TEST(DOMNamespaces, WriterAddsTheDeclarationsNamesNeed) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("urn:a", "root"));
  TDOMElement* item = root->AppendChild(doc.CreateElementNS("urn:a", "item"));
  item->SetAttributeNS("urn:b", "b:ref", "1");
  item->SetAttributeNS(kXml, "xml:lang", "en");
  TDOMElement* other = item->AppendChild(doc.CreateElementNS("urn:c", "c:other"));
  other->SetAttributeNS("urn:b", "b:ref", "2");  // b is in scope from the parent
  TDOMElement* plain = root->AppendChild(doc.CreateElementNS("", "plain"));
  plain->AppendChild(doc.CreateElementNS("urn:a", "again"));
  std::unique_ptr<TXMLDocument> back;
  EXPECT_EQ(RoundTrip(doc, back),
            "<?xml version=\"1.0\"?>\n"
            "<root xmlns=\"urn:a\">\n"
            "  <item b:ref=\"1\" xml:lang=\"en\" xmlns:b=\"urn:b\">\n"
            "    <c:other b:ref=\"2\" xmlns:c=\"urn:c\"/>\n"
            "  </item>\n"
            "  <plain xmlns=\"\">\n"
            "    <again xmlns=\"urn:a\"/>\n"
            "  </plain>\n"
            "</root>\n");
  const TDOMElement* r = back->DocumentElement();
  EXPECT_EQ(r->NamespaceURI(), "urn:a");
  const TDOMElement* i = r->FirstChildElement();
  EXPECT_EQ(i->GetAttributeNS("urn:b", "ref"), "1");
  EXPECT_EQ(i->FirstChildElement()->NamespaceURI(), "urn:c");
  EXPECT_EQ(i->FirstChildElement()->GetAttributeNS("urn:b", "ref"), "2");
  EXPECT_EQ(r->LastChildElement()->NamespaceURI(), "");
  EXPECT_EQ(r->LastChildElement()->FirstChildElement()->NamespaceURI(), "urn:a");
}

TEST(DOMNamespaces, WriterFindsOrMakesPrefixesForAttributes) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("urn:p", "p:root"));
  // No prefix for a namespace: one in scope is used, else one is made up.
  root->SetAttributeNS("urn:p", "a", "1");
  root->SetAttributeNS("urn:q", "b", "2");
  // A prefix the element binds to another namespace gives way too.
  root->SetAttributeNS("urn:r", "p:c", "3");
  // A declaration for the element's own prefix that says otherwise gives way.
  TDOMElement* child = root->AppendChild(doc.CreateElementNS("urn:x", "p:child"));
  child->SetAttributeNS(kXmlns, "xmlns:p", "urn:stale");
  std::unique_ptr<TXMLDocument> back;
  EXPECT_EQ(RoundTrip(doc, back),
            "<?xml version=\"1.0\"?>\n"
            "<p:root p:a=\"1\" ns1:b=\"2\" ns2:c=\"3\" xmlns:p=\"urn:p\" xmlns:ns1=\"urn:q\" "
            "xmlns:ns2=\"urn:r\">\n"
            "  <p:child xmlns:p=\"urn:x\"/>\n"
            "</p:root>\n");
  const TDOMElement* r = back->DocumentElement();
  EXPECT_EQ(r->GetAttributeNS("urn:p", "a"), "1");
  EXPECT_EQ(r->GetAttributeNS("urn:q", "b"), "2");
  EXPECT_EQ(r->GetAttributeNS("urn:r", "c"), "3");
  EXPECT_EQ(r->FirstChildElement()->NamespaceURI(), "urn:x");
}

TEST(DOMNamespaces, ReadDocumentsWriteAsRead) {
  // Nothing is added where the declarations are in place.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:a\" xmlns:p=\"urn:p\" p:x=\"1\">\n"
      "  <p:b xmlns:p=\"urn:q\" p:y=\"2\"/>\n  <c xmlns=\"\"/>\n</a>\n";
  EXPECT_EQ(WriteDocumentToString(*ReadDocumentMemory(text, "as.xml", TReaderSettings::Complete()),
                                  TWriterSettings::Complete()),
            text);
  TReaderSettings settings;
  settings.namespaces = true;
  auto doc = ReadDocumentMemory(text, "as.xml", settings);
  EXPECT_EQ(WriteDocumentToString(*doc), text);
  // Removing a declaration the names need brings it back on writing.
  doc->DocumentElement()->RemoveAttribute("xmlns:p");
  EXPECT_EQ(WriteDocumentToString(*doc),
            "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:a\" p:x=\"1\" xmlns:p=\"urn:p\">\n"
            "  <p:b xmlns:p=\"urn:q\" p:y=\"2\"/>\n  <c xmlns=\"\"/>\n</a>\n");
}

}  // namespace
}  // namespace xmlkit

// The namespace operations of the DOM on trees built through the API, their
// errors, and how the writer writes such trees: with the declarations their
// names need, so that they read back with the same namespaces.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"
#include "xpath/xpath.h"

namespace xmlkit {
namespace {

// The prefix xml is bound to this name by the Namespaces in XML standard, so names such as
// xml:lang need no declaration, and the expected outputs below contain none for it.
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
// The namespace of the declarations themselves: both xmlns and xmlns:p are attributes in it, which
// is why the tests can set, find and remove declarations through the namespace calls.
constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";

// The qualified name is split at its colon into prefix and local name, but just for nodes made by
// the NS calls. The same "p:item" given to CreateElement stays one undivided name.
TEST(DOMNamespaces, CreatedNodesCarryTheirNames) {
  TXMLDocument doc;
  auto e = doc.CreateElementNS("urn:a", "p:item");
  EXPECT_TRUE(e->HasNamespace());
  EXPECT_EQ(e->NamespaceURI(), "urn:a");
  EXPECT_EQ(e->Prefix(), "p");
  EXPECT_EQ(e->LocalName(), "item");
  EXPECT_EQ(e->NodeName(), "p:item");
  // An empty URI means "in no namespace", which is still an answer: HasNamespace is true here and
  // false for the Level 1 node below, although NamespaceURI is "" for this one too.
  auto none = doc.CreateElementNS("", "plain");
  EXPECT_TRUE(none->HasNamespace());
  EXPECT_EQ(none->NamespaceURI(), "");
  EXPECT_EQ(none->LocalName(), "plain");
  // A default declaration has no colon, so the whole name is the local name and the prefix is
  // empty. To find it by namespace, ask for "xmlns" as the local name.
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

// A name can fail in two ways with two exception types: it is no XML name at all, or it is one but
// does not split into prefix and local name, or does not agree with its namespace.
TEST(DOMNamespaces, MalformedNamesAreRefused) {
  TXMLDocument doc;
  struct Case {
    std::string_view uri;
    std::string_view name;
    bool invalid_character;  // else a namespace error
  };
  // "a:1" is a namespace error because the whole is a valid name and just its local part starts
  // with a digit, while "1a" fails as a name. The last rows hold the xmlns rule in both
  // directions: those names need the xmlns namespace, and that namespace accepts no other names.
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
  // A prefix has to stand for some namespace, so a prefixed name with an empty URI is refused for
  // elements as it is for attributes above.
  EXPECT_DOM_ERROR(doc.CreateElementNS("", "p:a"), EDOMNamespace,
                   "EDOMNamespace in Document.CreateElementNS");
  // What is allowed.
  EXPECT_NO_THROW(doc.CreateAttributeNS(kXml, "xml:lang"));
  EXPECT_NO_THROW(doc.CreateAttributeNS(kXmlns, "xmlns:p"));
  // Names and URIs are UTF-8: the two bytes C3 A9 are one letter, valid as a prefix. The colon
  // after them also ends the hex escape, since it is no hex digit.
  EXPECT_NO_THROW(doc.CreateElementNS("urn:\xC3\xA9", "\xC3\xA9:x"));

  // A refused SetAttributeNS must fail before it touches the map, so the element starts with one
  // attribute whose count can show a half-done change.
  auto e = doc.CreateElementNS("urn:a", "e");
  e->SetAttribute("keep", "1");
  EXPECT_DOM_ERROR(e->SetAttributeNS("", "p:x", "1"), EDOMNamespace,
                   "EDOMNamespace in Element.SetAttributeNS");
  EXPECT_EQ(e->Attributes()->Length(), 1);  // nothing changed
}

// An attribute is identified by namespace URI and local name together. Three attributes here share
// the local name id and stay apart by URI alone; the prefix takes no part in the lookup.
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
  // The second argument is a local name, so the qualified "x:id" matches nothing even though an
  // attribute is written that way.
  EXPECT_FALSE(e->HasAttributeNS("urn:x", "x:id"));

  // Setting again changes the value and takes the new prefix; the map still
  // finds the attribute by its new name.
  e->SetAttributeNS("urn:x", "z:id", "5");
  // Still four, since x:id was renamed to z:id rather than joined by a second attribute: z:id,
  // y:id, id and old.
  EXPECT_EQ(e->Attributes()->Length(), 4);
  EXPECT_EQ(e->GetAttributeNS("urn:x", "id"), "5");
  EXPECT_EQ(e->GetAttribute("z:id"), "5");
  // The old qualified name has to disappear from lookups by name as well; a stale entry would
  // still give a value here.
  EXPECT_EQ(e->GetAttribute("x:id"), "");
  const TDOMAttr* node = e->GetAttributeNodeNS("urn:x", "id");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Prefix(), "z");
  EXPECT_EQ(node->OwnerElement(), e.get());

  e->RemoveAttributeNS("urn:y", "id");
  e->RemoveAttributeNS("urn:y", "id");  // absent: nothing happens
  EXPECT_FALSE(e->HasAttributeNS("urn:y", "id"));
  EXPECT_EQ(e->Attributes()->Length(), 3);
  // An empty URI also reaches the attribute made by the Level 1 call, so this removal leaves two:
  // z:id and id.
  e->RemoveAttributeNS("", "old");
  EXPECT_EQ(e->Attributes()->Length(), 2);
}

// Attributes read from a file are first held as bare names and values. The lookups by value come
// before the calls that ask for nodes, so that they run against the packed form; moving them down
// would test the nodes instead.
TEST(DOMNamespaces, PackedAttributesOfAReadElement) {
  // Names that tell their namespace stay names and values until asked for.
  auto declared = ReadDocumentMemory("<a xmlns='urn:a' xml:lang='en' b='1'/>", "packed.xml",
                                     TReaderSettings::Complete());
  TDOMElement* e = declared->DocumentElement();
  EXPECT_EQ(e->GetAttributeNS(kXml, "lang"), "en");
  EXPECT_EQ(e->GetAttributeNS(kXmlns, "xmlns"), "urn:a");
  EXPECT_EQ(e->GetAttributeNS("", "b"), "1");
  // The local name lang exists, but in the xml namespace. A lookup in no namespace must not match
  // on the part after the colon alone.
  EXPECT_FALSE(e->HasAttributeNS("", "lang"));
  const TDOMAttr* lang = e->GetAttributeNodeNS(kXml, "lang");
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(lang->NamespaceURI(), kXml);
  EXPECT_EQ(lang->Prefix(), "xml");
  // Items keep the order of the start tag: 0 is xmlns, 1 is xml:lang, 2 is b. The unprefixed b is
  // in no namespace although the element has a default one, because a default declaration does not
  // apply to attributes.
  EXPECT_EQ(e->Attributes()->Item(0)->NamespaceURI(), kXmlns);
  EXPECT_EQ(e->Attributes()->Item(2)->NamespaceURI(), "");

  auto doc = ReadDocumentMemory("<a x='1' y='2'/>", "packed.xml", TReaderSettings::Complete());
  TDOMElement* a = doc->DocumentElement();
  EXPECT_EQ(a->GetAttributeNS("", "y"), "2");
  EXPECT_FALSE(a->HasAttributeNS("urn:a", "y"));
  // The removal comes before any node is requested, so it works on the packed pair; y must still
  // be found afterwards.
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
  // Joins the node names with a blank after each, so one string comparison checks the members,
  // their count and their document order. An empty list gives "".
  auto names = [](TRefPtr<const TDOMNodeList> list) {
    std::string out;
    for (int i = 0; i < list->Length(); ++i) out += list->Item(i)->NodeName().str() + " ";
    return out;
  };
  const TXMLDocument& d = *doc;
  EXPECT_EQ(names(d.GetElementsByTagNameNS("urn:a", "x")), "a:x a:x ");
  // The star matches any namespace and also none, hence the plain x in the result. The empty
  // string in the next check matches just elements in no namespace.
  EXPECT_EQ(names(d.GetElementsByTagNameNS("*", "x")), "a:x b:x x a:x ");
  EXPECT_EQ(names(d.GetElementsByTagNameNS("", "x")), "x ");
  EXPECT_EQ(names(d.GetElementsByTagNameNS("urn:a", "*")), "a:x a:y a:x ");
  EXPECT_EQ(names(d.GetElementsByTagNameNS("*", "*")), "r a:x b:x x a:y a:x ");
  // Called on an element, the search covers its descendants: a:y yields the a:x inside it, not the
  // a:x that is its sibling.
  EXPECT_EQ(names(d.DocumentElement()->LastChildElement()->GetElementsByTagNameNS("urn:a", "x")),
            "a:x ");
  // The list is live.
  auto list = doc->GetElementsByTagNameNS("urn:b", "*");
  EXPECT_EQ(list->Length(), 1);
  // The list was obtained before this append and is not fetched again. The new element uses the
  // prefix c, which the file never declared, and still counts, as matching goes by URI.
  doc->DocumentElement()->AppendChild(doc->CreateElementNS("urn:b", "c:z"));
  EXPECT_EQ(list->Length(), 2);
}

// No reader has run here, so lookups must draw on two sources while climbing the ancestors:
// declaration attributes, such as xmlns:q, and the prefix and namespace of the elements' own
// names, such as r:root.
TEST(DOMNamespaces, LookupsOnBuiltTrees) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("urn:r", "r:root"));
  root->SetAttributeNS(kXmlns, "xmlns:q", "urn:q");
  TDOMElement* child = root->AppendChild(doc.CreateElementNS("urn:c", "child"));
  EXPECT_EQ(child->LookupNamespaceURI("r"), "urn:r");  // from the ancestor's own name
  EXPECT_EQ(child->LookupNamespaceURI("q"), "urn:q");
  // The child's name has no prefix, so its own namespace is the default one at that point. The
  // root cannot supply a default, since its name is prefixed.
  EXPECT_EQ(child->LookupNamespaceURI(""), "urn:c");
  EXPECT_EQ(child->LookupNamespaceURI("xmlns"), kXmlns);
  EXPECT_EQ(child->LookupPrefix("urn:r"), "r");
  EXPECT_EQ(child->LookupPrefix("urn:q"), "q");
  // No prefix can stand for the empty namespace, so the result is "".
  EXPECT_EQ(child->LookupPrefix(""), "");
  // An attribute asks its element; a node in no tree knows nothing.
  EXPECT_EQ(root->GetAttributeNodeNS(kXmlns, "q")->LookupNamespaceURI("r"), "urn:r");
  // The text has an owner document but no parent, so there is no ancestor to climb to, even though
  // the document's root does bind r.
  auto loose = doc.CreateTextNode("t");
  EXPECT_EQ(loose->LookupNamespaceURI("r"), "");
}

TEST(DOMNamespaces, CopiesKeepTheirNamespaces) {
  auto doc = ReadDocumentMemory("<a xmlns='urn:a' xmlns:p='urn:p' p:x='1'><b/></a>", "copy.xml",
                                TReaderSettings::Complete());
  auto same = doc->DocumentElement()->Clone();
  EXPECT_EQ(same->NamespaceURI(), "urn:a");
  // SharesWith looks at the storage, not the characters: within one document a copy must reuse the
  // namespace string instead of duplicating it for each element.
  EXPECT_TRUE(same->NamespaceURI().SharesWith(doc->DocumentElement()->NamespaceURI()));
  TXMLDocument other;
  auto copy = doc->DocumentElement()->Clone(true, &other);
  EXPECT_EQ(copy->NamespaceURI(), "urn:a");
  EXPECT_EQ(copy->FirstChildElement()->NamespaceURI(), "urn:a");
  // One string for the namespace in the new document too.
  EXPECT_TRUE(copy->NamespaceURI().SharesWith(copy->FirstChildElement()->NamespaceURI()));
  EXPECT_EQ(copy->GetAttributeNS("urn:p", "x"), "1");
  // The move empties copy, so the checks made through it have to stand above this line.
  other.AppendChild(std::move(copy));
  // The declarations were copied along with the other attributes and already cover a, p:x and b,
  // so the writer adds none of its own.
  EXPECT_EQ(WriteDocumentToString(other),
            "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:a\" xmlns:p=\"urn:p\" p:x=\"1\">\n  "
            "<b/>\n</a>\n");
}

// Written, then read back with namespaces: the names are the same.
std::string RoundTrip(const TXMLDocument& doc, std::unique_ptr<TXMLDocument>& back) {
  // The returned text lets a test pin the exact spelling, while back lets it check the meaning.
  // The caller's back owns the tree, so element pointers taken from it are valid only as long as
  // it holds that document.
  const std::string text = WriteDocumentToString(doc);
  back = ReadDocumentMemory(text, "back.xml", TReaderSettings::Complete());
  return text;
}

// The tree holds no declaration attributes at all, so every xmlns in the output comes from the
// writer, which places them after the element's own attributes.
TEST(DOMNamespaces, WriterAddsTheDeclarationsNamesNeed) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("urn:a", "root"));
  TDOMElement* item = root->AppendChild(doc.CreateElementNS("urn:a", "item"));
  item->SetAttributeNS("urn:b", "b:ref", "1");
  item->SetAttributeNS(kXml, "xml:lang", "en");
  TDOMElement* other = item->AppendChild(doc.CreateElementNS("urn:c", "c:other"));
  other->SetAttributeNS("urn:b", "b:ref", "2");  // b is in scope from the parent
  // In no namespace below a default of urn:a, this element needs xmlns="" to cancel the default,
  // and its child in urn:a must then declare the default again.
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

// An attribute without a prefix is in no namespace when read, so one that has a namespace cannot
// be written bare; the writer must give it a prefix bound to that namespace.
TEST(DOMNamespaces, WriterFindsOrMakesPrefixesForAttributes) {
  TXMLDocument doc;
  TDOMElement* root = doc.AppendChild(doc.CreateElementNS("urn:p", "p:root"));
  // No prefix for a namespace: one in scope is used, else one is made up.
  root->SetAttributeNS("urn:p", "a", "1");
  // Nothing in scope is bound to urn:q, so a prefix is made up: ns1. The next attribute asks for
  // p, which the element's own name binds to urn:p, and becomes ns2:c.
  root->SetAttributeNS("urn:q", "b", "2");
  // A prefix the element binds to another namespace gives way too.
  root->SetAttributeNS("urn:r", "p:c", "3");
  // A declaration for the element's own prefix that says otherwise gives way.
  TDOMElement* child = root->AppendChild(doc.CreateElementNS("urn:x", "p:child"));
  // The element's name puts p in urn:x while this attribute says urn:stale. The name wins: a
  // single xmlns:p="urn:x" is written, as two on one tag would not be well-formed.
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
  // The first pass uses the complete settings on both sides; the second switches on just
  // namespaces in the reader and writes with the defaults. Both must return the text byte for
  // byte.
  EXPECT_EQ(WriteDocumentToString(*ReadDocumentMemory(text, "as.xml", TReaderSettings::Complete()),
                                  TWriterSettings::Complete()),
            text);
  TReaderSettings settings;
  settings.namespaces = true;
  auto doc = ReadDocumentMemory(text, "as.xml", settings);
  EXPECT_EQ(WriteDocumentToString(*doc), text);
  // Removing a declaration the names need brings it back on writing.
  doc->DocumentElement()->RemoveAttribute("xmlns:p");
  // The attribute p:x still carries urn:p, so the declaration returns, now behind p:x instead of
  // in its old place. The p:b element declares p itself and is not affected.
  EXPECT_EQ(WriteDocumentToString(*doc),
            "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:a\" p:x=\"1\" xmlns:p=\"urn:p\">\n"
            "  <p:b xmlns:p=\"urn:q\" p:y=\"2\"/>\n  <c xmlns=\"\"/>\n</a>\n");
}

// Attributes whose prefixes the names alone do not place (xlink:href and the
// like) stay names and values, with their namespaces beside them.
constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";
// The prefix xl means the xlink namespace on the first use element and urn:other on the second, so
// the prefix alone cannot answer a lookup. The text is laid out as the writer lays it out, since
// it also serves as the expected output.
constexpr std::string_view kLinks =
    "<?xml version=\"1.0\"?>\n"
    "<svg xmlns=\"urn:svg\" xmlns:xl=\"http://www.w3.org/1999/xlink\">\n"
    "  <use xl:href=\"#a\" x=\"1\" xml:lang=\"en\"/>\n"
    "  <use xmlns:xl=\"urn:other\" xl:href=\"#b\" xl:x=\"2\"/>\n"
    "</svg>\n";

// True when the attributes are still packed and have a list of namespaces beside them. It is false
// once they have become nodes, and also when they are packed but their names alone tell the
// namespaces, so the tests use it to show that an operation did not unpack anything.
bool KeepsNamespaces(const TDOMElement* e) {
  const TPackedAttributes* packed = DOMAccess::PackedIfAny(e);
  return packed != nullptr && packed->Namespaces() != nullptr;
}

TEST(DOMNamespaces, PrefixedAttributesStayPacked) {
  auto doc = ReadDocumentMemory(kLinks, "links.xml", TReaderSettings::Complete());
  TDOMElement* svg = doc->DocumentElement();
  TDOMElement* first = svg->FirstChildElement();
  TDOMElement* second = svg->LastChildElement();
  ASSERT_NE(DOMAccess::PackedIfAny(svg), nullptr);
  EXPECT_EQ(DOMAccess::PackedIfAny(svg)->Namespaces(), nullptr) << "declarations only: no room";
  ASSERT_TRUE(KeepsNamespaces(first));
  ASSERT_TRUE(KeepsNamespaces(second));
  EXPECT_TRUE(DOMAccess::TreeReleasableAtOnce(doc.get())) << "the namespaces are page strings";

  // Lookups by namespace, XPath, writing and copying leave the attributes packed.
  struct Case {
    const TDOMElement* element;
    std::string_view uri, local, value;
  } cases[] = {
      {first, kXlink, "href", "#a"},    {first, "", "x", "1"},
      {first, kXml, "lang", "en"},      {first, "", "href", ""},
      {first, "urn:other", "href", ""}, {second, "urn:other", "href", "#b"},
      {second, "urn:other", "x", "2"},  {second, "", "x", ""},
      {second, kXlink, "href", ""},     {second, kXmlns, "xl", "urn:other"},
  };
  // An empty value in the table stands for "absent", and HasAttributeNS is expected to be false
  // for it. An attribute that is present with an empty value would therefore not fit this table.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + std::string(c.local));
    EXPECT_EQ(c.element->GetAttributeNS(c.uri, c.local), c.value);
    EXPECT_EQ(c.element->HasAttributeNS(c.uri, c.local), !c.value.empty());
  }
  // The expression uses its own prefix l, which the document does not contain, so a match on
  // xl:href shows that names are compared by URI.
  const TXPathBindings xlink = TXPathBindings().Namespace("l", std::string(kXlink));
  EXPECT_EQ(TXPathExpression("string(//*/@l:href)", xlink).EvaluateString(*doc), "#a");
  EXPECT_EQ(TXPathExpression("count(//@l:*)", xlink).EvaluateNumber(*doc), 1);
  const TXPathBindings other = TXPathBindings().Namespace("l", "urn:other");
  EXPECT_EQ(TXPathExpression("string(//*/@l:href)", other).EvaluateString(*doc), "#b");
  // Two: href and x of the second use element. Its xmlns:xl is not counted, since XPath does not
  // treat namespace declarations as attributes.
  EXPECT_EQ(TXPathExpression("count(//@l:*)", other).EvaluateNumber(*doc), 2);
  EXPECT_EQ(WriteDocumentToString(*doc, TWriterSettings::Complete()), kLinks);
  auto same = first->Clone();
  EXPECT_TRUE(KeepsNamespaces(same.get()));
  EXPECT_EQ(same->GetAttributeNS(kXlink, "href"), "#a");
  TXMLDocument elsewhere;
  // Alone in another document, the copy declares the namespaces it needs.
  elsewhere.AppendChild(first->Clone(true, &elsewhere));
  EXPECT_TRUE(KeepsNamespaces(elsewhere.DocumentElement()));
  // The svg element that declared urn:svg and xl is not an ancestor here, so the writer supplies
  // both declarations; xml:lang again needs none.
  EXPECT_EQ(WriteDocumentToString(elsewhere),
            "<?xml version=\"1.0\"?>\n<use xl:href=\"#a\" x=\"1\" xml:lang=\"en\" "
            "xmlns=\"urn:svg\" xmlns:xl=\"http://www.w3.org/1999/xlink\"/>\n");
  // This has to come before the Attributes() calls below, which turn the packed attributes into
  // nodes.
  EXPECT_TRUE(KeepsNamespaces(first) && KeepsNamespaces(second));

  // Made into nodes, the attributes carry the same names.
  const TDOMNamedNodeMap* map = second->Attributes();
  ASSERT_EQ(map->Length(), 3);
  // Namespace, prefix and local name for each item, in the order of the start tag, which begins
  // with the declaration.
  const std::string_view nodes[][3] = {
      {kXmlns, "xmlns", "xl"}, {"urn:other", "xl", "href"}, {"urn:other", "xl", "x"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(map->Item(i)->NamespaceURI(), nodes[i][0]);
    EXPECT_EQ(map->Item(i)->Prefix(), nodes[i][1]);
    EXPECT_EQ(map->Item(i)->LocalName(), nodes[i][2]);
  }
  EXPECT_EQ(first->Attributes()->Item(0)->NamespaceURI(), kXlink);
  EXPECT_EQ(first->Attributes()->Item(1)->NamespaceURI(), "");
  // The same query and the same output as before, now from nodes: results must not depend on which
  // form the attributes are in.
  EXPECT_EQ(TXPathExpression("string(//*/@l:href)", xlink).EvaluateString(*doc), "#a");
  EXPECT_EQ(WriteDocumentToString(*doc, TWriterSettings::Complete()), kLinks);
}

TEST(DOMNamespaces, PackedNamespacesFollowRemovalsAndChanges) {
  // Each attribute removed in turn from a fresh tree: the others keep theirs.
  const char* text = "<e xmlns:a='urn:a' xmlns:b='urn:b' a:x='1' b:x='2' a:y='3' z='4'/>";
  // Namespace, local name and value, in the order of the tag. The pairs are chosen to expose a
  // slip: x occurs in two namespaces, and urn:a holds two names.
  const std::string_view names[][3] = {{kXmlns, "a", "urn:a"}, {kXmlns, "b", "urn:b"},
                                       {"urn:a", "x", "1"},    {"urn:b", "x", "2"},
                                       {"urn:a", "y", "3"},    {"", "z", "4"}};
  // Each round reads the text again because the removal changes the tree. When slot 2 (a:x) goes,
  // b:x moves down and its namespace has to move with it; otherwise b:x would be found in urn:a.
  for (int removed = 0; removed < 6; ++removed) {
    SCOPED_TRACE(removed);
    auto doc = ReadDocumentMemory(text, "remove.xml", TReaderSettings::Complete());
    TDOMElement* e = doc->DocumentElement();
    e->RemoveAttributeNS(names[removed][0], names[removed][1]);
    // Checked before the lookups, so that these are known to run on the packed form; the
    // Attributes() call stays last in the round because it makes nodes.
    ASSERT_TRUE(KeepsNamespaces(e));
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(e->GetAttributeNS(names[i][0], names[i][1]), i == removed ? "" : names[i][2]);
    EXPECT_EQ(e->Attributes()->Length(), 5);
  }
  // Removed one by one down to none, and set by namespace on the packed element.
  auto doc = ReadDocumentMemory(text, "remove.xml", TReaderSettings::Complete());
  TDOMElement* e = doc->DocumentElement();
  // Goes from z back to xmlns:a, so the list shrinks from its end until nothing is left.
  for (int i = 5; i >= 0; --i) e->RemoveAttributeNS(names[i][0], names[i][1]);
  EXPECT_TRUE(DOMAccess::HasNoAttributes(e));
  doc = ReadDocumentMemory(text, "set.xml", TReaderSettings::Complete());
  e = doc->DocumentElement();
  e->SetAttributeNS("urn:b", "c:x", "5");  // the same attribute under another prefix
  EXPECT_EQ(e->GetAttributeNS("urn:b", "x"), "5");
  // The prefix changes from b to c in the attribute's old place, between a:x and a:y in the output
  // below, and a:x with the same local name keeps its value.
  EXPECT_EQ(e->GetAttributeNodeNS("urn:b", "x")->Prefix(), "c");
  EXPECT_EQ(e->GetAttributeNS("urn:a", "x"), "1");
  // No attribute declares c, so the writer adds xmlns:c at the end. The declaration of b stays,
  // although no name uses it any more.
  EXPECT_EQ(WriteDocumentToString(*doc),
            "<?xml version=\"1.0\"?>\n<e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" a:x=\"1\" c:x=\"5\" "
            "a:y=\"3\" z=\"4\" xmlns:c=\"urn:b\"/>\n");
}

// Builds packed attributes by hand through DOMAccess, to reach combinations that reading a text
// does not give.
TEST(DOMNamespaces, PackedNamespacesInTheWriterAndThePageRelease) {
  // A packed attribute whose prefix the same tag binds to another namespace
  // (the reader never makes one; the writer must still cope) is renamed.
  auto doc =
      ReadDocumentMemory("<r xmlns='urn:r'><e/></r>", "pages.xml", TReaderSettings::Complete());
  TDOMElement* e = doc->DocumentElement()->FirstChildElement();
  // Makes a string in the document's own pages. Names, values and namespaces built this way let
  // the tree be released at once, as the check after TakePacked expects.
  auto page = [&](std::string_view s) {
    return DOMAccess::MakeString(doc.get(), s.data(), s.size());
  };
  TPackedAttribute items[] = {{page("xmlns:p"), page("urn:1")}, {page("p:x"), page("v")}};
  // Runs parallel to items: entry i is the namespace of attribute i. Here p is declared as urn:1
  // while p:x claims urn:2.
  DOMString uris[] = {DOMAccess::PackedNamespace("xmlns:p"), page("urn:2")};
  DOMAccess::TakePacked(e, items, 2, uris);
  EXPECT_TRUE(DOMAccess::TreeReleasableAtOnce(doc.get()));
  // The element's own name does not use p, so the declaration is kept and the attribute gives way:
  // p:x becomes ns1:x with a new declaration for urn:2.
  EXPECT_EQ(WriteDocumentToString(*doc),
            "<?xml version=\"1.0\"?>\n<r xmlns=\"urn:r\">\n"
            "  <e xmlns:p=\"urn:1\" ns1:x=\"v\" xmlns:ns1=\"urn:2\"/>\n</r>\n");
  // A namespace on the heap keeps the pages from going back whole.
  TDOMElement* r = doc->DocumentElement();
  // Both attributes are removed first, so that the second TakePacked starts from an element
  // without any, as the first one did.
  e->RemoveAttribute("xmlns:p");
  e->RemoveAttribute("p:x");
  TPackedAttribute more[] = {{page("p:y"), page("w")}};
  // Built directly from a literal instead of through page(), while the name and value above are
  // page strings. The namespace alone thus decides the result below.
  DOMString heap[] = {DOMString("urn:heap")};
  DOMAccess::TakePacked(r->FirstChildElement(), more, 1, heap);
  EXPECT_FALSE(DOMAccess::TreeReleasableAtOnce(doc.get()));
}

}  // namespace
}  // namespace xmlkit

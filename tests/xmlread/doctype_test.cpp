// The document type processed by the complete reader: references to internal
// entities with their replacement, attribute values expanded and normalised,
// the bound on expansion, and what the writer makes of such a tree.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "read_support.h"
#include "xmlwriter/xmlwriter.h"
#include "xpath/xpath.h"

namespace xmlkit {
namespace {

// The tree as one line per node: names, values, and for attributes their
// value and whether they were specified.
std::string Shape(const TDOMNode* root, bool show_specified = true) {
  std::string out;
  struct Item {
    const TDOMNode* node;
    int depth;
  };
  std::vector<Item> stack;
  auto push = [&stack](const TDOMNode* parent, int depth) {
    std::vector<const TDOMNode*> items;
    if (auto* map = parent->NodeType() == ELEMENT_NODE ? parent->Attributes() : nullptr)
      for (int i = 0; i < map->Length(); ++i) items.push_back(map->Item(i));
    // An attribute's children are shown when they are more than its value.
    bool shown = parent->NodeType() != ATTRIBUTE_NODE;
    for (const TDOMNode* c = parent->FirstChild(); c; c = c->NextSibling())
      shown = shown || c->NodeType() == ENTITY_REFERENCE_NODE;
    for (const TDOMNode* c = parent->FirstChild(); shown && c; c = c->NextSibling())
      items.push_back(c);
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({*it, depth});
  };
  push(root, 0);
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const TDOMNode* n = item.node;
    out.append(static_cast<std::size_t>(item.depth) * 2, ' ');
    switch (n->NodeType()) {
      case ELEMENT_NODE:
        out += "<" + n->NodeName().str() + ">";
        if (!n->NamespaceURI().empty()) out += " {" + n->NamespaceURI().str() + "}";
        break;
      case ATTRIBUTE_NODE:
        out += "@" + n->NodeName().str() + "=" + Quoted(n->NodeValue().str());
        if (show_specified && !n->AsAttr()->Specified()) out += " (default)";
        break;
      case TEXT_NODE:
        out += Quoted(n->NodeValue().str());
        break;
      case ENTITY_REFERENCE_NODE:
        out += "&" + n->NodeName().str() + ";";
        break;
      case COMMENT_NODE:
        out += "<!--" + n->NodeValue().str() + "-->";
        break;
      case DOCUMENT_TYPE_NODE:
        out += "<!DOCTYPE " + n->NodeName().str() + ">";
        break;
      default:
        out += "node " + std::to_string(n->NodeType());
        break;
    }
    out += '\n';
    push(n, item.depth + 1);
  }
  return out;
}

std::unique_ptr<TXMLDocument> Read(std::string_view text,
                                   const TReaderSettings& settings = TReaderSettings::Complete()) {
  return ReadDocumentMemory(text, "test.xml", settings);
}

std::string ErrorWith(std::string_view text, const TReaderSettings& settings) {
  try {
    Read(text, settings);
  } catch (const EXMLReadError& e) {
    return e.Message();
  }
  return "no error";
}

std::string Written(const TXMLDocument& doc) {
  return WriteDocumentToString(doc, TWriterSettings::Complete());
}

constexpr std::string_view kMarkup = "<!DOCTYPE a [<!ENTITY e \"hello <b>w</b>\">]><a>x&e;y</a>";

TEST(EntityReplacement, ReferencesInContentHoldTheReplacement) {
  auto doc = Read(kMarkup);
  const TDOMElement* a = doc->DocumentElement();
  EXPECT_EQ(Shape(a),
            "\"x\"\n"
            "&e;\n"
            "  \"hello \"\n"
            "  <b>\n"
            "    \"w\"\n"
            "\"y\"\n");
  EXPECT_EQ(a->TextContent(), "xhello wy");
  EXPECT_EQ(doc->GetElementsByTagName("b")->Length(), 1);
  EXPECT_EQ(TXPathExpression("string(/a)").EvaluateString(*doc), "xhello wy");
  EXPECT_EQ(TXPathExpression("count(//b)").EvaluateNumber(*doc), 1);
  // The writer writes the reference, not its replacement.
  EXPECT_EQ(
      Written(*doc),
      "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"hello <b>w</b>\">]>\n<a>x&e;y</a>\n");
}

TEST(EntityReplacement, ReplacedReferencesLeaveNoNodes) {
  TReaderSettings settings = TReaderSettings::Complete();
  settings.replace_entity_references = true;
  auto doc = Read(kMarkup, settings);
  EXPECT_EQ(Shape(doc->DocumentElement()),
            "\"xhello \"\n"
            "<b>\n"
            "  \"w\"\n"
            "\"y\"\n");
  // Nested references and texts on both sides merge into one text.
  doc = Read("<!DOCTYPE a [<!ENTITY o 'b&i;d'><!ENTITY i 'c'>]><a>a&o;&amp;e&o;</a>", settings);
  EXPECT_EQ(Shape(doc->DocumentElement()), "\"abcd&ebcd\"\n");
}

TEST(EntityReplacement, NestedReferencesAndEveryKindOfContent) {
  auto doc = Read(
      "<!DOCTYPE a [<!ENTITY in '<c/>'><!ENTITY out 'p<!--k--><?t d?>&in;&#38;#60;q'>]>"
      "<a>&out;<![CDATA[z]]>&out;</a>");
  EXPECT_EQ(Shape(doc->DocumentElement()),
            "&out;\n"
            "  \"p\"\n"
            "  <!--k-->\n"
            "  node 7\n"
            "  &in;\n"
            "    <c>\n"
            "  \"<q\"\n"
            "node 4\n"
            "&out;\n"
            "  \"p\"\n"
            "  <!--k-->\n"
            "  node 7\n"
            "  &in;\n"
            "    <c>\n"
            "  \"<q\"\n");
  // Read back from what the writer makes: the same tree.
  auto again = Read(Written(*doc));
  EXPECT_EQ(Shape(again.get()), Shape(doc.get()));
}

TEST(EntityReplacement, ElementsOfAReplacementTakeTheNamespacesWhereTheyStand) {
  auto doc = Read(
      "<!DOCTYPE r [<!ENTITY e '<p:b xmlns:q=\"v\"><q:c/></p:b>'>]>"
      "<r xmlns:p='u'><x xmlns:p='w'>&e;</x>&e;</r>");
  EXPECT_EQ(Shape(doc->DocumentElement()),
            "@xmlns:p=\"u\"\n"
            "<x>\n"
            "  @xmlns:p=\"w\"\n"
            "  &e;\n"
            "    <p:b> {w}\n"
            "      @xmlns:q=\"v\"\n"
            "      <q:c> {v}\n"
            "&e;\n"
            "  <p:b> {u}\n"
            "    @xmlns:q=\"v\"\n"
            "    <q:c> {v}\n");
  // A prefix its reference leaves unbound is an error at the reference.
  EXPECT_EQ(ErrorWith("<!DOCTYPE r [<!ENTITY e '<p:b/>'>]><r>&e;</r>", TReaderSettings::Complete()),
            "In test.xml (line 1 pos 39): In entity \"e\": Undeclared namespace prefix \"p\"");
}

TEST(EntityReplacement, AttributeValuesAreExpandedAndNormalised) {
  auto doc = Read(
      "<!DOCTYPE a [<!ENTITY t 'v&#9;w'><!ENTITY o 'x&i;y'><!ENTITY i 'z'>"
      "<!ENTITY s ' p  q '><!ATTLIST a n NMTOKENS #IMPLIED>]>"
      "<a c='1&t;2' d='&o;' n='  &s; r ' e='&amp;&t;'/>");
  const TDOMElement* a = doc->DocumentElement();
  EXPECT_EQ(a->GetAttribute("c"), "1v w2");
  EXPECT_EQ(a->GetAttribute("d"), "xzy");
  EXPECT_EQ(a->GetAttribute("n"), "p q r");
  EXPECT_EQ(a->GetAttribute("e"), "&v w");
  std::vector<std::string> items;
  for (auto item : a->AttributeItems()) items.push_back(std::string(item.value));
  EXPECT_EQ(items, (std::vector<std::string>{"1v w2", "xzy", "p q r", "&v w"}));
  EXPECT_EQ(TXPathExpression("string(/a/@d)").EvaluateString(*doc), "xzy");
  // The nodes keep the references, their replacement below them.
  EXPECT_EQ(Shape(a),
            "@c=\"1v w2\"\n"
            "  \"1\"\n"
            "  &t;\n"
            "    \"v w\"\n"
            "  \"2\"\n"
            "@d=\"xzy\"\n"
            "  &o;\n"
            "    \"x\"\n"
            "    &i;\n"
            "      \"z\"\n"
            "    \"y\"\n"
            "@n=\"p q r\"\n"
            "  &s;\n"
            "    \"p q \"\n"
            "  \"r\"\n"
            "@e=\"&v w\"\n"
            "  \"&\"\n"
            "  &t;\n"
            "    \"v w\"\n");
  // Written as they stood (a value of another type than CDATA normalised),
  // and read back alike.
  const std::string written = Written(*doc);
  EXPECT_NE(written.find("<a c=\"1&t;2\" d=\"&o;\" n=\"&s;r\" e=\"&amp;&t;\"/>"), std::string::npos)
      << written;
  EXPECT_EQ(Shape(Read(written).get()), Shape(doc.get()));
}

TEST(EntityReplacement, ExpansionIsBounded) {
  // A billion laughs: refused at the first reference, before any expansion.
  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 'ha'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  const std::string document = laughs + "]><a>x&l9;</a>";
  const TReaderSettings complete = TReaderSettings::Complete();
  EXPECT_EQ(ErrorWith(document, complete),
            "In test.xml (line 1 pos " + std::to_string(document.find("&l9;") + 1) +
                "): Entity \"l9\" expands to more than 100 times the text read so far "
                "(max_entity_amplification)");
  // Within the threshold any amplification is read; past it, the factor counts.
  const std::string small = laughs + "]><a>&l5;</a>";  // 200,000 bytes and more
  EXPECT_EQ(ErrorWith(small, complete), "no error");
  TReaderSettings tight = complete;
  tight.entity_expansion_threshold = 1000;
  EXPECT_NE(ErrorWith(small, tight).find("Entity \"l5\" expands to more than 100 times"),
            std::string::npos);
  tight.max_entity_amplification = 1e9;
  EXPECT_EQ(ErrorWith(small, tight), "no error");
  // In attribute values alike.
  EXPECT_NE(ErrorWith(laughs + "]><a b='&l9;'/>", complete).find("Entity \"l9\" expands"),
            std::string::npos);
  // Without expansion the same document is only checked.
  TReaderSettings checked = complete;
  checked.entity_reference_children = false;
  EXPECT_EQ(ErrorWith(document, checked), "no error");
}

TEST(AttributeDefaults, DeclaredDefaultsAreSupplied) {
  auto doc = Read(
      "<!DOCTYPE r [<!ENTITY e 'v'>"
      "<!ATTLIST a b CDATA 'x' c CDATA #FIXED \"y\" d CDATA #IMPLIED t NMTOKENS '  p   q '>"
      "<!ATTLIST a b CDATA 'second' r CDATA 'x&e;' s CDATA #REQUIRED>]>"
      "<r><a/><a c='y' b='z'/></r>");
  EXPECT_EQ(Shape(doc->DocumentElement()),
            "<a>\n"
            "  @b=\"x\" (default)\n"
            "  @c=\"y\" (default)\n"
            "  @t=\"p q\" (default)\n"
            "  @r=\"xv\" (default)\n"
            "    \"x\"\n"
            "    &e;\n"
            "      \"v\"\n"
            "<a>\n"
            "  @c=\"y\"\n"
            "  @b=\"z\"\n"
            "  @t=\"p q\" (default)\n"
            "  @r=\"xv\" (default)\n"
            "    \"x\"\n"
            "    &e;\n"
            "      \"v\"\n");
  const TDOMElement* a = doc->DocumentElement()->FirstChildElement();
  EXPECT_EQ(a->GetAttribute("r"), "xv");
  EXPECT_TRUE(a->HasAttribute("c"));
  EXPECT_FALSE(a->HasAttribute("d"));
  // The writer leaves the defaults out: the document type supplies them again.
  const std::string written = Written(*doc);
  EXPECT_NE(written.find("<r>\n  <a/>\n  <a c=\"y\" b=\"z\"/>\n</r>"), std::string::npos)
      << written;
  EXPECT_EQ(Written(*Read(written)), written);
  // Without the setting, nothing is supplied and read attributes are as before.
  TReaderSettings without = TReaderSettings::Complete();
  without.default_attributes = false;
  doc = Read("<!DOCTYPE a [<!ATTLIST a b CDATA 'x'>]><a c='1'/>", without);
  EXPECT_EQ(Shape(doc->DocumentElement()), "@c=\"1\" (default)\n");
}

TEST(AttributeDefaults, DefaultedNamespaceDeclarationsBind) {
  auto doc = Read(
      "<!DOCTYPE a [<!ATTLIST a xmlns CDATA 'urn:d' xmlns:p CDATA #FIXED 'urn:p'>]>"
      "<a><p:b/><c/></a>");
  const TDOMElement* a = doc->DocumentElement();
  EXPECT_EQ(a->NamespaceURI(), "urn:d");
  EXPECT_EQ(a->FirstChildElement()->NamespaceURI(), "urn:p");
  EXPECT_EQ(a->LastChildElement()->NamespaceURI(), "urn:d");
  EXPECT_EQ(TXPathExpression("count(/*[local-name()='a']/*)").EvaluateNumber(*doc), 2);
  const std::string written = Written(*doc);
  EXPECT_NE(written.find("<a>\n  <p:b/>\n  <c/>\n</a>"), std::string::npos) << written;
  EXPECT_EQ(Written(*Read(written)), written);
}

TEST(DeclarationNodes, EntitiesAndNotationsOfTheDocumentType) {
  auto doc = Read(
      "<!DOCTYPE a [<!ENTITY t 'x<b>y&u;</b>'><!ENTITY u 'z'><!ENTITY t 'second'>"
      "<!ENTITY pic SYSTEM 'p.png' NDATA png><!ENTITY ext PUBLIC '-//E' 'e.xml'>"
      "<!ENTITY % pe 'ignored'><!ENTITY bad '<open>'>"
      "<!NOTATION png PUBLIC '-//PNG'><!NOTATION gif SYSTEM 'gif.exe'><!NOTATION png SYSTEM 'x'>]>"
      "<a>&t;</a>");
  const TDOMDocumentType* doc_type = doc->DocType();
  const TDOMNamedNodeMap* entities = doc_type->Entities();
  ASSERT_EQ(entities->Length(), 5);  // general entities only, the first declaration of each
  std::string names;
  for (int i = 0; i < entities->Length(); ++i) names += entities->Item(i)->NodeName().str() + " ";
  EXPECT_EQ(names, "t u pic ext bad ");
  const auto* t = static_cast<const TDOMEntity*>(entities->GetNamedItem("t"));
  EXPECT_EQ(t->NodeType(), ENTITY_NODE);
  EXPECT_EQ(t->NodeValue(), "");
  // The replacement as children, its references left as references.
  EXPECT_EQ(Shape(t),
            "\"x\"\n"
            "<b>\n"
            "  \"y\"\n"
            "  &u;\n");
  EXPECT_TRUE(t->IsReadOnly());
  EXPECT_TRUE(t->FirstChild()->IsReadOnly());
  const auto* pic = static_cast<const TDOMEntity*>(entities->GetNamedItem("pic"));
  EXPECT_EQ(pic->SystemID(), "p.png");
  EXPECT_EQ(pic->NotationName(), "png");
  EXPECT_FALSE(pic->HasChildNodes());
  const auto* ext = static_cast<const TDOMEntity*>(entities->GetNamedItem("ext"));
  EXPECT_EQ(ext->PublicID(), "-//E");
  EXPECT_EQ(ext->SystemID(), "e.xml");
  // Not well-formed content, and never referred to: no children.
  EXPECT_FALSE(entities->GetNamedItem("bad")->HasChildNodes());
  // Two such, one after the other: the second is read where the first was
  // given up (a read once ran out of stack here).
  auto two = Read("<!DOCTYPE a [<!ENTITY b1 '<x>'><!ENTITY b2 '<y>'><!ENTITY ok 'z'>]><a/>");
  EXPECT_FALSE(two->DocType()->Entities()->GetNamedItem("b2")->HasChildNodes());
  EXPECT_EQ(two->DocType()->Entities()->GetNamedItem("ok")->TextContent(), "z");
  // An end tag with no element of the replacement open, even "</>", is
  // not well-formed content (it once closed the nameless element the
  // replacement is read in).
  auto closing = Read("<!DOCTYPE a [<!ENTITY e 'x</>y'><!ENTITY f '</b>'>]><a>z</a>");
  EXPECT_FALSE(closing->DocType()->Entities()->GetNamedItem("e")->HasChildNodes());
  EXPECT_FALSE(closing->DocType()->Entities()->GetNamedItem("f")->HasChildNodes());
  const TDOMNamedNodeMap* notations = doc_type->Notations();
  ASSERT_EQ(notations->Length(), 2);
  const auto* png = static_cast<const TDOMNotation*>(notations->Item(0));
  EXPECT_EQ(png->NodeType(), NOTATION_NODE);
  EXPECT_EQ(png->NodeName(), "png");
  EXPECT_EQ(png->PublicID(), "-//PNG");
  EXPECT_EQ(png->SystemID(), "");
  EXPECT_EQ(static_cast<const TDOMNotation*>(notations->Item(1))->SystemID(), "gif.exe");
  // The maps and their nodes are read-only.
  TDOMDocumentType* mutable_type = doc->DocType();
  EXPECT_THROW(mutable_type->Entities()->RemoveNamedItem("t"), EDOMNoModificationAllowed);
  EXPECT_THROW(mutable_type->Notations()->SetNamedItem(doc->CreateNotation("n")),
               EDOMNoModificationAllowed);
  // The default profile keeps its convention: no maps for such a subset.
  auto basic = ReadDocumentMemory("<!DOCTYPE a [<!ENTITY t 'x'>]><a/>", "test.xml");
  EXPECT_EQ(basic->DocType()->Entities(), nullptr);
}

// Two entities whose replacements are not well-formed content: the second
// is read from the document's place, not from where the first one's error
// left the reader (the report of its error once went round for ever when
// the first one's text lay below the document's, as a large document's does).
TEST(DeclarationNodes, EntitiesAfterOneThatIsNotContent) {
  const std::string text =
      "<!DOCTYPE a [<!ENTITY t 'x<![CDATA[b>'><!ENTITY bad '<open>'>"
      "<!ENTITY good '<i/>'>]><a>" +
      std::string(300000, 'x') + "</a>";
  auto doc = ReadDocumentMemory(text, "test.xml", TReaderSettings::Complete());
  ASSERT_NE(doc, nullptr);
  const TDOMNamedNodeMap* entities = doc->DocType()->Entities();
  EXPECT_FALSE(entities->GetNamedItem("t")->HasChildNodes());
  EXPECT_FALSE(entities->GetNamedItem("bad")->HasChildNodes());
  EXPECT_EQ(Shape(entities->GetNamedItem("good")), "<i>\n");
}

TEST(EntityReplacement, ReplacementsAreReadOnly) {
  auto doc = Read(kMarkup);
  TDOMElement* a = doc->DocumentElement();
  TDOMNode* reference = a->FirstChild()->NextSibling();
  ASSERT_EQ(reference->NodeType(), ENTITY_REFERENCE_NODE);
  TDOMNode* b = reference->LastChild();
  EXPECT_THROW(reference->RemoveChild(reference->FirstChild()), EDOMNoModificationAllowed);
  EXPECT_THROW(b->AppendChild(doc->CreateTextNode("more")), EDOMNoModificationAllowed);
  EXPECT_THROW(b->FirstChild()->SetNodeValue("changed"), EDOMNoModificationAllowed);
  try {
    b->AsElement()->SetAttribute("c", "d");
    ADD_FAILURE() << "a read-only element took an attribute";
  } catch (const EDOMNoModificationAllowed& e) {
    EXPECT_EQ(e.Code(), 7);
  }
  EXPECT_EQ(a->TextContent(), "xhello wy");
  // The reference itself may go: its parent is the document's.
  a->RemoveChild(reference);
  EXPECT_EQ(a->TextContent(), "xy");
}

TEST(EntityReplacement, DefaultSettingsAreAsBefore) {
  // References stay childless, values keep them as written.
  auto doc = ReadDocumentMemory("<!DOCTYPE a [<!ENTITY e 'v'>]><a b='1&e;'>x&e;</a>", "test.xml");
  EXPECT_EQ(Shape(doc->DocumentElement(), false),
            "@b=\"1&e;\"\n"
            "  \"1\"\n"
            "  &e;\n"
            "\"x\"\n"
            "&e;\n");
}

}  // namespace
}  // namespace xmlkit

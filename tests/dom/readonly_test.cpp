// Entity references with their entity's replacement, entities and notations,
// as the complete reader makes them (built here by hand through DOMAccess):
// W3C DOM Level 1's readonly nodes and maps, their values and children, what
// sees through a reference, copies, and ownership.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dom/dom_internal.h"
#include "dom_test_support.h"

namespace xmlkit_test {
namespace {

// The document of
//   <!DOCTYPE r [<!NOTATION gif SYSTEM "viewer">
//     <!ENTITY ent "b<e x='1' y='Y&ent2;'>E</e>c<!--k--><?pi d?>&inner;">
//     <!ENTITY pic SYSTEM "p.gif" NDATA gif>]>
//   <r>a&ent;d</r>
// where ent2 stands for "es" and inner for "x": the entity's replacement is
// read once into the entity, and the reference gets read-only copies of it.
struct Tree {
  TestDocument doc;
  TDOMDocumentType* doc_type = nullptr;
  TDOMEntity* ent = nullptr;
  TDOMEntity* pic = nullptr;
  TDOMNotation* gif = nullptr;
  TDOMElement* r = nullptr;
  TDOMEntityReference* ref = nullptr;  // r's &ent;
  // In ref's replacement:
  TDOMText* b = nullptr;
  TDOMElement* e = nullptr;
  TDOMAttr* y = nullptr;
  TDOMComment* k = nullptr;
  TDOMProcessingInstruction* pi = nullptr;
  TDOMEntityReference* inner = nullptr;

  Tree() {
    doc_type = doc.AppendChild(std::make_unique<TestDocType>(&doc, "r"));
    doc.SetDocType(doc_type);

    auto entity = doc.CreateEntity("ent");
    entity->AppendChild(doc.CreateTextNode("b"));
    TDOMElement* in_e = entity->AppendChild(doc.CreateElement("e"));
    in_e->SetAttribute("x", "1");
    auto value = doc.CreateAttribute("y");
    value->AppendChild(doc.CreateTextNode("Y"));
    value->AppendChild(doc.CreateEntityReference("ent2"))->AppendChild(doc.CreateTextNode("es"));
    in_e->SetAttributeNode(std::move(value));
    in_e->AppendChild(doc.CreateTextNode("E"));
    entity->AppendChild(doc.CreateTextNode("c"));
    entity->AppendChild(doc.CreateComment("k"));
    entity->AppendChild(doc.CreateProcessingInstruction("pi", "d"));
    entity->AppendChild(doc.CreateEntityReference("inner"))->AppendChild(doc.CreateTextNode("x"));
    DOMAccess::MarkSubtreeReadOnly(entity.get());

    auto unparsed = doc.CreateEntity("pic");
    unparsed->SetSystemID("p.gif");
    unparsed->SetNotationName("gif");
    DOMAccess::MarkReadOnly(unparsed.get());
    TDOMNamedNodeMap* entities = DOMAccess::EntitiesOf(doc_type);
    ent = static_cast<TDOMEntity*>(entities->Item(entities->Append(std::move(entity))));
    pic = static_cast<TDOMEntity*>(entities->Item(entities->Append(std::move(unparsed))));
    DOMAccess::MarkReadOnly(entities);

    auto notation = doc.CreateNotation("gif");
    notation->SetSystemID("viewer");
    DOMAccess::MarkReadOnly(notation.get());
    TDOMNamedNodeMap* notations = DOMAccess::NotationsOf(doc_type);
    gif = static_cast<TDOMNotation*>(notations->Item(notations->Append(std::move(notation))));
    DOMAccess::MarkReadOnly(notations);

    r = doc.AppendChild(doc.CreateElement("r"));
    r->AppendChild(doc.CreateTextNode("a"));
    auto reference = doc.CreateEntityReference("ent");
    DOMAccess::CopyReplacement(ent, reference.get());
    ref = r->AppendChild(std::move(reference));
    r->AppendChild(doc.CreateTextNode("d"));

    b = Child<TDOMText>(ref, 0);
    e = Child<TDOMElement>(ref, 1);
    y = e->GetAttributeNode("y");
    k = Child<TDOMComment>(ref, 3);
    pi = Child<TDOMProcessingInstruction>(ref, 4);
    inner = Child<TDOMEntityReference>(ref, 5);
  }
};

// A node, its attributes and its children, with values and read-only marks,
// in document order: what a refused operation must leave as it was.
void DumpInto(const TDOMNode* node, std::string& out) {
  out += std::to_string(node->NodeType()) + ":" + node->NodeName().str() + "=" +
         node->NodeValue().str() + (node->IsReadOnly() ? "!" : "") + " ";
  if (const TDOMNamedNodeMap* map = node->Attributes()) {
    out += map->IsReadOnly() ? "[!" : "[";
    for (int i = 0; i < map->Length(); ++i) DumpInto(map->Item(i), out);
    out += "] ";
  }
  if (node->NodeType() == DOCUMENT_TYPE_NODE) {
    const auto* doc_type = static_cast<const TDOMDocumentType*>(node);
    for (const TDOMNamedNodeMap* map : {doc_type->Entities(), doc_type->Notations()}) {
      out += map->IsReadOnly() ? "{!" : "{";
      for (int i = 0; i < map->Length(); ++i) DumpInto(map->Item(i), out);
      out += "} ";
    }
  }
  if (node->NodeType() == ENTITY_NODE) {
    const auto* entity = static_cast<const TDOMEntity*>(node);
    out += entity->PublicID().str() + "," + entity->SystemID().str() + "," +
           entity->NotationName().str() + " ";
  }
  if (node->NodeType() == NOTATION_NODE)
    out += static_cast<const TDOMNotation*>(node)->SystemID().str() + " ";
  if (!node->HasChildNodes()) return;
  out += "(";
  for (const TDOMNode* child : node->Children()) DumpInto(child, out);
  out += ") ";
}

std::string Dump(const TDOMNode* node) {
  std::string out;
  DumpInto(node, out);
  return out;
}

TEST(ReadOnly, TheTreeAsTheCompleteReaderMakesIt) {
  Tree t;
  EXPECT_EQ(Dump(&t.doc),
            "9:#document= (10:r= {!6:ent=! ,, (3:#text=b! 1:e=! [!2:x=1! (3:#text=1! ) "
            "2:y=Yes! (3:#text=Y! 5:ent2=! (3:#text=es! ) ) ] (3:#text=E! ) 3:#text=c! "
            "8:#comment=k! 7:pi=d! 5:inner=! (3:#text=x! ) ) 6:pic=! ,p.gif,gif } "
            "{!12:gif=! viewer } 1:r= [] (3:#text=a 5:ent=! (3:#text=b! 1:e=! [!2:x=1! "
            "(3:#text=1! ) 2:y=Yes! (3:#text=Y! 5:ent2=! (3:#text=es! ) ) ] (3:#text=E! ) "
            "3:#text=c! 8:#comment=k! 7:pi=d! 5:inner=! (3:#text=x! ) ) 3:#text=d ) ) ");
  EXPECT_FALSE(t.r->IsReadOnly());
  EXPECT_FALSE(t.doc_type->IsReadOnly());
}

// The reference, the entity and the notation as W3C DOM Level 1 has them.
TEST(ReadOnly, EntityReferencesEntitiesAndNotations) {
  Tree t;
  struct Want {
    const TDOMNode* node;
    int type;
    const char* name;
    const char* class_name;
    int children;
  };
  const Want wants[] = {
      {t.ref, ENTITY_REFERENCE_NODE, "ent", "TDOMEntityReference", 6},
      {t.inner, ENTITY_REFERENCE_NODE, "inner", "TDOMEntityReference", 1},
      {t.ent, ENTITY_NODE, "ent", "TDOMEntity", 6},
      {t.pic, ENTITY_NODE, "pic", "TDOMEntity", 0},
      {t.gif, NOTATION_NODE, "gif", "TDOMNotation", 0},
  };
  for (const Want& want : wants) {
    SCOPED_TRACE(want.name);
    EXPECT_EQ(want.node->NodeType(), want.type);
    EXPECT_EQ(want.node->NodeName(), want.name);
    EXPECT_STREQ(want.node->ClassName(), want.class_name);
    EXPECT_EQ(want.node->NodeValue(), "");  // the DOM's null
    EXPECT_TRUE(want.node->IsReadOnly());
    TRefPtr<const TDOMNodeList> children = want.node->ChildNodes();
    ASSERT_EQ(children->Length(), want.children);
    EXPECT_EQ(want.node->HasChildNodes(), want.children > 0);
    int i = 0;
    for (const TDOMNode* child : want.node->Children()) EXPECT_EQ(children->Item(i++), child);
    EXPECT_EQ(want.node->Attributes(), nullptr);
    EXPECT_EQ(want.node->OwnerDocument(), &t.doc);
  }
  EXPECT_EQ(Names(t.ref), "#text e #text #comment pi inner");
  EXPECT_EQ(Names(t.ent), Names(t.ref));
  EXPECT_EQ(t.ref->ParentNode(), t.r);
  EXPECT_EQ(t.inner->ParentNode(), t.ref);
  EXPECT_EQ(t.b->ParentNode(), t.ref);

  // The maps: their names and lengths, read-only as their items.
  const TDOMNamedNodeMap* entities = t.doc_type->Entities();
  const TDOMNamedNodeMap* notations = t.doc_type->Notations();
  ASSERT_EQ(entities->Length(), 2);
  EXPECT_EQ(entities->Item(0)->NodeName(), "ent");
  EXPECT_EQ(entities->Item(1)->NodeName(), "pic");
  EXPECT_EQ(entities->GetNamedItem("pic"), t.pic);
  EXPECT_EQ(entities->GetNamedItem("gif"), nullptr);
  ASSERT_EQ(notations->Length(), 1);
  EXPECT_EQ(notations->Item(0), t.gif);
  EXPECT_EQ(notations->GetNamedItem("gif"), t.gif);
  EXPECT_TRUE(entities->IsReadOnly());
  EXPECT_TRUE(notations->IsReadOnly());

  EXPECT_EQ(t.pic->NotationName(), "gif");
  EXPECT_EQ(t.pic->SystemID(), "p.gif");
  EXPECT_EQ(t.pic->PublicID(), "");
  EXPECT_EQ(t.ent->NotationName(), "");
  EXPECT_EQ(t.gif->SystemID(), "viewer");
  EXPECT_EQ(t.gif->PublicID(), "");

  // A notation has no children, as any node without a child list.
  auto text = t.doc.CreateTextNode("n");
  EXPECT_DOM_ERROR(t.gif->AppendChild(std::move(text)), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in Node.AppendChild");
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(t.gif->TextContent(), "");
  EXPECT_EQ(t.gif->LookupNamespaceURI("p"), "");
}

// A document type without them has neither map; the factory's nodes, and
// the default reader's, are not read-only.
TEST(ReadOnly, NothingElseIs) {
  TXMLDocument doc;
  TestDocType doc_type(&doc, "r");
  EXPECT_EQ(doc_type.Entities(), nullptr);
  EXPECT_EQ(doc_type.Notations(), nullptr);
  auto ref = doc.CreateEntityReference("e");
  auto entity = doc.CreateEntity("e");
  auto notation = doc.CreateNotation("n");
  for (const TDOMNode* node :
       {static_cast<const TDOMNode*>(ref.get()), static_cast<const TDOMNode*>(entity.get()),
        static_cast<const TDOMNode*>(notation.get())}) {
    EXPECT_FALSE(node->IsReadOnly());
    EXPECT_FALSE(node->HasChildNodes());
    EXPECT_EQ(node->NodeValue(), "");
  }
  EXPECT_EQ(notation->NodeType(), NOTATION_NODE);
  EXPECT_STREQ(notation->ClassName(), "TDOMNotation");
  EXPECT_EQ(notation->OwnerDocument(), &doc);
  notation->SetPublicID("p");
  entity->SetNotationName("n");
  ref->AppendChild(doc.CreateTextNode("t"));
  EXPECT_EQ(notation->PublicID(), "p");
  EXPECT_EQ(entity->NotationName(), "n");
  EXPECT_EQ(ref->TextContent(), "t");
  // A copy of a document type has no maps.
  Tree t;
  std::unique_ptr<TDOMDocumentType> copy = t.doc_type->Clone();
  EXPECT_EQ(copy->Name(), "r");
  EXPECT_EQ(copy->Entities(), nullptr);
  EXPECT_EQ(copy->Notations(), nullptr);
  EXPECT_FALSE(copy->IsReadOnly());
}

// Every operation that would change a read-only node or map raises
// EDOMNoModificationAllowed (code 7), naming the operation, and changes nothing.
TEST(ReadOnly, EveryChangeIsRefused) {
  struct Case {
    const char* context;
    std::function<void(Tree&)> change;
  };
  const Case cases[] = {
      {"Node.SetNodeValue", [](Tree& t) { t.b->SetNodeValue("z"); }},
      {"Node.SetNodeValue", [](Tree& t) { t.ref->SetNodeValue("z"); }},
      {"Node.SetNodeValue", [](Tree& t) { t.e->SetNodeValue("z"); }},
      {"Node.SetNodeValue", [](Tree& t) { t.gif->SetNodeValue("z"); }},
      {"Node.SetNodeValue", [](Tree& t) { t.ent->SetNodeValue("z"); }},
      {"CharacterData.SetData", [](Tree& t) { t.b->SetData("z"); }},
      {"CharacterData.SetData", [](Tree& t) { t.k->SetData("z"); }},
      {"CharacterData.AppendData", [](Tree& t) { t.b->AppendData("z"); }},
      {"CharacterData.InsertData", [](Tree& t) { t.b->InsertData(0, "z"); }},
      {"CharacterData.InsertData", [](Tree& t) { t.b->InsertData(-1, "z"); }},  // first
      {"CharacterData.DeleteData", [](Tree& t) { t.b->DeleteData(0, 1); }},
      {"CharacterData.ReplaceData", [](Tree& t) { t.k->ReplaceData(0, 1, "z"); }},
      {"Text.SplitText", [](Tree& t) { t.b->SplitText(0); }},
      {"Text.SplitText", [](Tree& t) { t.b->SplitText(7); }},
      {"ProcessingInstruction.SetData", [](Tree& t) { t.pi->SetData("z"); }},
      {"Node.SetTextContent", [](Tree& t) { t.ref->SetTextContent("z"); }},
      {"Node.SetTextContent", [](Tree& t) { t.e->SetTextContent("z"); }},
      {"Node.SetTextContent", [](Tree& t) { t.b->SetTextContent("z"); }},
      {"Node.SetTextContent", [](Tree& t) { t.y->SetTextContent("z"); }},
      {"Node.SetTextContent", [](Tree& t) { t.ent->SetTextContent(""); }},
      // The children of a read-only node.
      {"NodeWC.AppendChild", [](Tree& t) { t.ref->AppendChild(t.doc.CreateTextNode("z")); }},
      {"NodeWC.AppendChild", [](Tree& t) { t.e->AppendChild(t.doc.CreateTextNode("z")); }},
      {"NodeWC.AppendChild", [](Tree& t) { t.ent->AppendChild(t.doc.CreateTextNode("z")); }},
      {"NodeWC.AppendChild", [](Tree& t) { t.ref->AppendChild(nullptr); }},  // first
      {"NodeWC.AppendChild", [](Tree& t) { t.inner->AppendChild(t.r->FirstChild()); }},
      {"NodeWC.InsertBefore",
       [](Tree& t) { t.ref->InsertBefore(t.doc.CreateTextNode("z"), t.ref->FirstChild()); }},
      {"NodeWC.InsertBefore",
       [](Tree& t) { t.ref->InsertBefore(t.doc.CreateTextNode("z"), nullptr); }},
      {"NodeWC.ReplaceChild", [](Tree& t) { t.ref->ReplaceChild(t.doc.CreateTextNode("z"), t.b); }},
      {"NodeWC.ReplaceChild", [](Tree& t) { t.ref->ReplaceChild(t.k, t.b); }},
      {"NodeWC.RemoveChild", [](Tree& t) { t.ref->RemoveChild(t.b); }},
      {"NodeWC.RemoveChild", [](Tree& t) { t.e->RemoveChild(t.e->FirstChild()); }},
      {"NodeWC.TakeChild", [](Tree& t) { t.ref->TakeChild(t.inner); }},
      {"NodeWC.TakeChild", [](Tree& t) { t.ent->TakeChild(t.ent->FirstChild()); }},
      // Moving a node out of a read-only parent, into one that is not.
      {"NodeWC.AppendChild", [](Tree& t) { t.r->AppendChild(t.b); }},
      {"NodeWC.AppendChild", [](Tree& t) { t.r->AppendChild(t.ent->FirstChild()); }},
      {"NodeWC.InsertBefore", [](Tree& t) { t.r->InsertBefore(t.e, t.r->FirstChild()); }},
      {"NodeWC.InsertBefore", [](Tree& t) { t.r->ReplaceChild(t.k, t.r->FirstChild()); }},
      {"NodeWC.AppendChild",
       [](Tree& t) { t.doc.CreateElement("x")->AppendChild(t.y->FirstChild()); }},
      // The value nodes of a read-only attribute.
      {"NodeWC.AppendChild", [](Tree& t) { t.y->AppendChild(t.doc.CreateTextNode("z")); }},
      {"NodeWC.RemoveChild", [](Tree& t) { t.y->RemoveChild(t.y->FirstChild()); }},
      {"NodeWC.InsertBefore",
       [](Tree& t) { t.y->InsertBefore(t.doc.CreateTextNode("z"), nullptr); }},
      {"NodeWC.ReplaceChild",
       [](Tree& t) { t.y->ReplaceChild(t.doc.CreateTextNode("z"), t.y->FirstChild()); }},
      {"NodeWC.RemoveChild",  // a lazy value, not yet a node
       [](Tree& t) { t.e->GetAttributeNode("x")->RemoveChild(nullptr); }},
      {"Attr.SetValue", [](Tree& t) { t.y->SetValue("z"); }},
      {"Attr.SetNodeValue", [](Tree& t) { t.y->SetNodeValue("z"); }},
      {"Attr.SetNodeValue", [](Tree& t) { t.e->GetAttributeNode("x")->SetNodeValue("z"); }},
      {"CharacterData.SetData",
       [](Tree& t) { static_cast<TDOMText*>(t.y->FirstChild())->SetData("z"); }},
      {"CharacterData.AppendData",
       [](Tree& t) { t.e->GetAttributeNode("x")->FirstChild()->AsText()->AppendData("z"); }},
      {"NodeWC.AppendChild",
       [](Tree& t) { t.y->LastChild()->AppendChild(t.doc.CreateTextNode("z")); }},
      // A read-only element's attributes.
      {"Element.SetAttribute", [](Tree& t) { t.e->SetAttribute("x", "2"); }},
      {"Element.SetAttribute", [](Tree& t) { t.e->SetAttribute("new", "2"); }},
      {"Element.SetAttribute", [](Tree& t) { t.e->SetAttribute("n", 2); }},
      {"Element.SetAttributeNS", [](Tree& t) { t.e->SetAttributeNS("urn:x", "p:n", "v"); }},
      {"Element.SetAttributeNS", [](Tree& t) { t.e->SetAttributeNS("", "p:n", "v"); }},  // first
      {"Element.RemoveAttribute", [](Tree& t) { t.e->RemoveAttribute("x"); }},
      {"Element.RemoveAttribute", [](Tree& t) { t.e->RemoveAttribute("none"); }},
      {"Element.RemoveAttributeNS", [](Tree& t) { t.e->RemoveAttributeNS("", "x"); }},
      {"Element.SetAttributeNode",
       [](Tree& t) { t.e->SetAttributeNode(t.doc.CreateAttribute("n")); }},
      {"Element.RemoveAttributeNode", [](Tree& t) { t.e->RemoveAttributeNode(t.y); }},
      {"NamedNodeMap.SetNamedItem",
       [](Tree& t) { t.e->Attributes()->SetNamedItem(t.doc.CreateAttribute("x")); }},
      {"NamedNodeMap.RemoveNamedItem", [](Tree& t) { t.e->Attributes()->RemoveNamedItem("x"); }},
      {"NamedNodeMap.SetItem",
       [](Tree& t) { t.e->Attributes()->SetItem(0, t.doc.CreateAttribute("x")); }},
      {"NamedNodeMap.Append",
       [](Tree& t) { t.e->Attributes()->Append(t.doc.CreateAttribute("n")); }},
      // The document type's maps and what they hold.
      {"NamedNodeMap.SetNamedItem",
       [](Tree& t) { t.doc_type->Entities()->SetNamedItem(t.doc.CreateEntity("ent")); }},
      {"NamedNodeMap.RemoveNamedItem",
       [](Tree& t) { t.doc_type->Entities()->RemoveNamedItem("pic"); }},
      {"NamedNodeMap.RemoveNamedItem",
       [](Tree& t) { t.doc_type->Notations()->RemoveNamedItem("none"); }},  // first
      {"NamedNodeMap.SetItem",
       [](Tree& t) { t.doc_type->Notations()->SetItem(0, t.doc.CreateNotation("n")); }},
      {"NamedNodeMap.Append",
       [](Tree& t) { t.doc_type->Notations()->Append(t.doc.CreateNotation("n")); }},
      {"Entity.SetPublicID", [](Tree& t) { t.pic->SetPublicID("z"); }},
      {"Entity.SetSystemID", [](Tree& t) { t.pic->SetSystemID("z"); }},
      {"Entity.SetNotationName", [](Tree& t) { t.pic->SetNotationName("z"); }},
      {"Notation.SetPublicID", [](Tree& t) { t.gif->SetPublicID("z"); }},
      {"Notation.SetSystemID", [](Tree& t) { t.gif->SetSystemID("z"); }},
      {"SetDocTypeIdentifiers", [](Tree& t) { SetDocTypeIdentifiers(&t.doc, "html", "p", "s"); }},
      // Copies into a read-only node.
      {"NodeWC.AppendChild", [](Tree& t) { t.r->CloneChildren(t.ref, &t.doc); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    Tree t;
    const std::string before = Dump(&t.doc);
    EXPECT_DOM_ERROR(c.change(t), EDOMNoModificationAllowed,
                     std::string("EDOMNoModificationAllowed in ") + c.context);
    EXPECT_EQ(Dump(&t.doc), before);
    EXPECT_TRUE(ChildListOk(t.ref));
    EXPECT_TRUE(ChildListOk(t.r));
  }
}

// A refused node handed over stays the caller's; a marked document type
// refuses its setters.
TEST(ReadOnly, ARefusedNodeStaysTheCallers) {
  Tree t;
  auto text = t.doc.CreateTextNode("z");
  EXPECT_DOM_ERROR(t.ref->AppendChild(std::move(text)), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in NodeWC.AppendChild");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->ParentNode(), nullptr);
  auto attr = t.doc.CreateAttribute("n");
  EXPECT_DOM_ERROR(t.e->Attributes()->SetNamedItem(std::move(attr)), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in NamedNodeMap.SetNamedItem");
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->OwnerMap(), nullptr);
  t.r->AppendChild(std::move(text));  // still insertable elsewhere
  t.r->SetAttributeNode(std::move(attr));

  // A node that is not read-only in a read-only parent: it may change, but
  // nothing may go into the parent's list or leave it.
  DOMAccess::MarkReadOnly(t.r);
  TDOMText* a = t.r->FirstChild()->AsText();
  EXPECT_DOM_ERROR(a->SplitText(0), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in Text.SplitText");
  EXPECT_DOM_ERROR(t.ref->AppendChild(a), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in NodeWC.AppendChild");
  EXPECT_DOM_ERROR(t.doc.AppendChild(a), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in NodeWC.AppendChild");
  EXPECT_DOM_ERROR(t.r->SetAttribute("z", "1"), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in Element.SetAttribute");
  EXPECT_TRUE(t.r->Attributes()->IsReadOnly());  // the element's map, with it
  a->AppendData("!");
  EXPECT_EQ(t.r->TextContent(), "a!bEcxdz");
  EXPECT_EQ(Names(t.r), "#text ent #text #text");

  DOMAccess::MarkReadOnly(t.doc_type);
  EXPECT_DOM_ERROR(t.doc_type->SetPublicID("p"), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in DocumentType.SetPublicID");
  EXPECT_DOM_ERROR(t.doc_type->SetSystemID("s"), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in DocumentType.SetSystemID");
  EXPECT_DOM_ERROR(t.doc_type->SetInternalSubset("i"), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in DocumentType.SetInternalSubset");
  EXPECT_EQ(t.doc_type->PublicID(), "");
}

// The reference itself, in a parent that is not read-only, is removed, taken
// and moved by its parent's operations; its replacement goes with it.
TEST(ReadOnly, TheReferenceMovesWithItsParentsOperations) {
  Tree t;
  TDOMElement* other = t.r->AppendChild(t.doc.CreateElement("other"));
  other->AppendChild(t.ref);
  EXPECT_EQ(t.ref->ParentNode(), other);
  t.r->InsertBefore(t.ref, t.r->FirstChild());
  EXPECT_EQ(t.r->FirstChild(), t.ref);
  std::unique_ptr<TDOMEntityReference> taken = t.r->TakeChild(t.ref);
  EXPECT_TRUE(taken->IsReadOnly());
  EXPECT_EQ(taken->TextContent(), "bEcx");
  other->AppendChild(std::move(taken));
  other->ReplaceChild(t.doc.CreateTextNode("in its place"), t.ref);
  EXPECT_EQ(Names(other), "#text");
  // The entity's own replacement is untouched.
  EXPECT_EQ(Names(t.ent), "#text e #text #comment pi inner");
  // The text around a reference is not read-only.
  t.r->FirstChild()->AsText()->AppendData("!");
  EXPECT_EQ(t.r->TextContent(), "a!din its place");
}

// The value: an attribute's entity reference child that has children adds
// their text; one without adds "&name;". GetAttribute, AttributeItems and
// TextContent see through references.
TEST(ReadOnly, ValuesAndTextSeeThroughReferences) {
  Tree t;
  EXPECT_EQ(t.y->NodeValue(), "Yes");
  EXPECT_EQ(t.e->GetAttribute("y"), "Yes");
  EXPECT_EQ(t.e->GetAttributeAs<int>("x"), 1);
  std::string items;
  for (auto [name, value] : t.e->AttributeItems())
    items += std::string(name) + "=" + std::string(value) + " ";
  EXPECT_EQ(items, "x=1 y=Yes ");
  EXPECT_EQ(t.y->TextContent(), "Yes");
  EXPECT_EQ(t.ref->TextContent(), "bEcx");
  EXPECT_EQ(t.ent->TextContent(), "bEcx");
  EXPECT_EQ(t.r->TextContent(), "abEcxd");
  EXPECT_EQ(t.doc.DocumentElement()->TextContent(), "abEcxd");

  // Childless references read as themselves, beside expanded ones.
  auto attr = t.doc.CreateAttribute("v");
  attr->AppendChild(t.doc.CreateEntityReference("raw"));
  attr->AppendChild(t.doc.CreateTextNode("-"));
  auto expanded = t.doc.CreateEntityReference("ent");
  DOMAccess::CopyReplacement(t.ent, expanded.get());
  attr->AppendChild(std::move(expanded));
  EXPECT_EQ(attr->NodeValue(), "&raw;-bEcx");
  EXPECT_EQ(t.r->SetAttributeNode(std::move(attr)), nullptr);
  TDOMAttr* held = t.r->GetAttributeNode("v");
  EXPECT_EQ(t.r->GetAttribute("v"), "&raw;-bEcx");
  for (auto [name, value] : t.r->AttributeItems()) EXPECT_EQ(value, "&raw;-bEcx");
  // Writing the value replaces the reference children too.
  held->SetValue("plain");
  EXPECT_EQ(Names(held), "#text");
  EXPECT_FALSE(held->FirstChild()->IsReadOnly());
}

// GetElementsByTagName and Descendants list the elements below references:
// they are in the tree. ChildElements and element navigation look at the
// children, and an element inside a reference is the reference's child.
TEST(ReadOnly, ListsAndRangesSeeThroughReferences) {
  Tree t;
  TRefPtr<TDOMNodeList> all = t.doc.GetElementsByTagName("*");
  ASSERT_EQ(all->Length(), 2);
  EXPECT_EQ(all->Item(0), t.r);
  EXPECT_EQ(all->Item(1), t.e);
  EXPECT_EQ(t.r->GetElementsByTagName("e")->Item(0), t.e);
  EXPECT_EQ(t.r->GetElementsByTagNameNS("*", "e")->Length(), 1);
  std::string order;
  for (const TDOMNode* node : t.r->Descendants()) order += node->NodeName().str() + " ";
  EXPECT_EQ(order, "#text ent #text e #text #text #comment pi inner #text #text ");
  EXPECT_EQ(t.r->FirstChildElement(), nullptr);
  EXPECT_TRUE(t.r->ChildElements().empty());
  EXPECT_EQ(t.ref->FirstChildElement("e"), t.e);
  EXPECT_EQ(t.e->NextSiblingElement(), nullptr);
}

// Normalize leaves read-only nodes as they are, and joins the texts around
// them that are not.
TEST(ReadOnly, NormalizeLeavesReadOnlyNodes) {
  Tree t;
  auto entity = t.doc.CreateEntity("split");
  entity->AppendChild(t.doc.CreateTextNode("p"));
  entity->AppendChild(t.doc.CreateTextNode("q"));
  entity->AppendChild(t.doc.CreateTextNode(""));
  TDOMElement* in = entity->AppendChild(t.doc.CreateElement("in"));
  in->AppendChild(t.doc.CreateTextNode("s"));
  in->AppendChild(t.doc.CreateTextNode("t"));
  DOMAccess::MarkSubtreeReadOnly(entity.get());
  auto ref = t.doc.CreateEntityReference("split");
  DOMAccess::CopyReplacement(entity.get(), ref.get());
  t.r->AppendChild(t.doc.CreateTextNode("e"));
  t.r->AppendChild(std::move(ref));
  t.r->AppendChild(t.doc.CreateTextNode(""));
  t.r->AppendChild(t.doc.CreateTextNode("f"));
  t.doc.Normalize();
  EXPECT_EQ(Names(t.r), "#text ent #text split #text");
  EXPECT_EQ(t.r->FirstChild()->NodeValue(), "a");
  EXPECT_EQ(t.r->LastChild()->NodeValue(), "f");
  EXPECT_EQ(t.r->FirstChild()->NextSibling()->NextSibling()->NodeValue(), "de");
  const TDOMNode* split = t.r->LastChild()->PreviousSibling();
  EXPECT_EQ(Names(split), "#text #text #text in");
  EXPECT_EQ(Names(split->LastChild()), "#text #text");
  EXPECT_EQ(Names(entity.get()), "#text #text #text in");
  EXPECT_EQ(Names(t.ref), "#text e #text #comment pi inner");

  // A read-only text among texts that are not, and a read-only element whose
  // texts are not (as DOMAccess::MarkReadOnly may leave them).
  TDOMElement* mixed = t.r->AppendChild(t.doc.CreateElement("mixed"));
  mixed->AppendChild(t.doc.CreateTextNode("g"));
  DOMAccess::MarkReadOnly(mixed->AppendChild(t.doc.CreateTextNode("h")));
  mixed->AppendChild(t.doc.CreateTextNode("i"));
  TDOMElement* marked = t.r->AppendChild(t.doc.CreateElement("marked"));
  marked->AppendChild(t.doc.CreateTextNode("j"));
  marked->AppendChild(t.doc.CreateTextNode(""));
  DOMAccess::MarkReadOnly(marked);
  t.r->Normalize();
  EXPECT_EQ(Names(mixed), "#text #text #text");
  EXPECT_EQ(mixed->TextContent(), "ghi");
  EXPECT_EQ(Names(marked), "#text #text");
}

// What is made later from a read-only element takes its mark: its map, the
// attribute nodes made from packed names and values, a lazy value's text.
TEST(ReadOnly, NodesMadeLaterTakeTheMark) {
  TXMLDocument doc;
  auto e = doc.CreateElement("e");
  DOMAccess::PackedAttr items[] = {{"a", "1"}, {"b", "2"}};
  DOMAccess::TakePacked(e.get(), items, 2);
  DOMAccess::MarkReadOnly(e.get());
  EXPECT_EQ(e->GetAttribute("b"), "2");
  EXPECT_DOM_ERROR(e->RemoveAttribute("a"), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in Element.RemoveAttribute");
  TDOMNamedNodeMap* map = e->Attributes();
  EXPECT_TRUE(map->IsReadOnly());
  ASSERT_EQ(map->Length(), 2);
  TDOMNode* a = map->Item(0);
  EXPECT_TRUE(a->IsReadOnly());
  ASSERT_NE(a->FirstChild(), nullptr);
  EXPECT_TRUE(a->FirstChild()->IsReadOnly());
  EXPECT_DOM_ERROR(a->FirstChild()->SetNodeValue("z"), EDOMNoModificationAllowed,
                   "EDOMNoModificationAllowed in Node.SetNodeValue");
  EXPECT_EQ(e->GetAttribute("a"), "1");

  // A map made after the mark takes it too.
  auto bare = doc.CreateElement("bare");
  DOMAccess::MarkReadOnly(bare.get());
  EXPECT_TRUE(bare->Attributes()->IsReadOnly());
  // One made before is marked with its element.
  auto early = doc.CreateElement("early");
  early->SetAttribute("c", "3");
  DOMAccess::MarkReadOnly(early.get());
  EXPECT_TRUE(early->Attributes()->IsReadOnly());
  EXPECT_FALSE(early->GetAttributeNode("c")->IsReadOnly());  // the node alone is marked
}

// A copy of a read-only node is not read-only, nor are the copies made with
// it; but a copied reference keeps its replacement read-only (W3C DOM Level 2,
// cloneNode), with everything in it, processing instructions included.
TEST(ReadOnly, Copies) {
  Tree t;
  TXMLDocument other;
  for (TDOMDocument* owner :
       {static_cast<TDOMDocument*>(&t.doc), static_cast<TDOMDocument*>(&other)}) {
    SCOPED_TRACE(owner == &t.doc ? "same document" : "other document");
    std::unique_ptr<TDOMText> text = t.b->Clone(owner);
    EXPECT_FALSE(text->IsReadOnly());
    text->AppendData("!");
    std::unique_ptr<TDOMElement> e = t.e->Clone(true, owner);
    // The reference in the attribute's value is copied with its replacement.
    EXPECT_EQ(Dump(e.get()),
              "1:e= [2:x=1 (3:#text=1 ) 2:y=Yes (3:#text=Y 5:ent2=! (3:#text=es! ) ) ] "
              "(3:#text=E ) ");
    e->SetAttribute("x", "2");
    std::unique_ptr<TDOMAttr> y = t.y->Clone(false, owner);
    EXPECT_FALSE(y->IsReadOnly());
    EXPECT_FALSE(y->HasChildNodes());

    std::unique_ptr<TDOMNode> ref = t.ref->CloneNode(true, owner);
    EXPECT_EQ(ref->OwnerDocument(), owner);
    EXPECT_EQ(Dump(ref.get()), Dump(t.ref));
    std::unique_ptr<TDOMNode> shallow = t.ref->CloneNode(false, owner);
    EXPECT_EQ(Dump(shallow.get()), "5:ent=! ");

    std::unique_ptr<TDOMElement> r = t.r->Clone(true, owner);
    std::string want = Dump(t.r);
    EXPECT_EQ(Dump(r.get()), want);
    EXPECT_FALSE(r->IsReadOnly());
    EXPECT_TRUE(r->FirstChild()->NextSibling()->IsReadOnly());
    EXPECT_TRUE(ChildListOk(r->FirstChild()->NextSibling()));
  }
}

// The document type owns its maps, and they their nodes: all go with the
// document. A copy of a reference, with its replacement, and a notation may
// outlive the document as any node may.
TEST(ReadOnly, OwnershipAndDestruction) {
  const int base = Live();
  std::unique_ptr<TDOMNode> survivor;
  std::unique_ptr<TDOMNotation> notation;
  {
    Tree t;
    auto entity = t.doc.CreateEntity("counted");
    entity->AppendChild(std::make_unique<CountedText>(&t.doc, "one"));
    entity->AppendChild(t.doc.CreateElement("el"))
        ->AppendChild(std::make_unique<CountedText>(&t.doc, "two"));
    DOMAccess::MarkSubtreeReadOnly(entity.get());
    auto ref = t.doc.CreateEntityReference("counted");
    DOMAccess::CopyReplacement(entity.get(), ref.get());
    EXPECT_EQ(Live(), base + 4);
    survivor = ref->CloneNode(true);
    EXPECT_EQ(Live(), base + 6);
    t.r->AppendChild(std::move(ref));
    DOMAccess::AppendItem(t.doc_type->Entities(), std::move(entity));
    EXPECT_EQ(t.doc_type->Entities()->Length(), 3);
    notation = t.doc.CreateNotation("kept");
  }
  EXPECT_EQ(Live(), base + 2);
  EXPECT_EQ(survivor->OwnerDocument(), nullptr);
  EXPECT_EQ(survivor->TextContent(), "onetwo");
  EXPECT_TRUE(survivor->FirstChild()->IsReadOnly());
  // The caller's text class copies itself for no document, not into the
  // pages the survivor's copy lives in: refused, and nothing is left over.
  EXPECT_THROW(survivor->CloneNode(true), EDOMWrongDocument);
  EXPECT_EQ(Live(), base + 2);
  notation->SetSystemID("s");
  EXPECT_EQ(notation->SystemID(), "s");
  EXPECT_EQ(notation->OwnerDocument(), nullptr);
  survivor.reset();
  EXPECT_EQ(Live(), base);
}

}  // namespace
}  // namespace xmlkit_test

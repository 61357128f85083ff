// Documents and their factory, character data, document types, entities and
// processing instructions.
#include <memory>
#include <string>

#include "dom/dom_test_support.h"

namespace xmlkit_test {
namespace {

// Exercises a document as the maker of nodes and the keeper of a child list, then the character
// data, document type and entity nodes it works with. New nodes come back free in a unique_ptr;
// AppendChild takes them over and returns a plain pointer, good only while the tree holds the
// node. Document type tests need TestDocument, which opens SetDocType, because
// SetDocTypeIdentifiers acts on the recorded type and does nothing without one. Table-driven tests
// build fresh nodes for each row, so no row sees another's edits.
TEST(Document, NewDocument) {
  TXMLDocument doc;
  EXPECT_EQ(doc.FirstChild(), nullptr);
  EXPECT_EQ(doc.DocType(), nullptr);
  EXPECT_EQ(doc.DocumentElement(), nullptr);
  // No default is assumed: version and encoding stay empty until they are set.
  EXPECT_EQ(doc.XMLVersion(), "");
  EXPECT_EQ(doc.Encoding(), "");
  EXPECT_EQ(doc.ParentNode(), nullptr);
  doc.SetXMLVersion("1.0");
  doc.SetEncoding("ISO-8859-1");
  EXPECT_EQ(doc.XMLVersion(), "1.0");
  EXPECT_EQ(doc.Encoding(), "ISO-8859-1");
}

TEST(Document, FactoryFillsNameAndValue) {
  TXMLDocument doc;
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // there and be empty. With 0xFF, which no UTF-8 text contains, it shows that data is kept byte
  // for byte, hence Length() 2 below.
  const std::string odd("\0\xff", 2);
  auto e = doc.CreateElement("Page");
  auto t = doc.CreateTextNode(odd);
  auto empty = doc.CreateTextNode("");
  auto c = doc.CreateComment("note");
  auto cd = doc.CreateCDATASection("<x>");
  auto pi = doc.CreateProcessingInstruction("target", "data");
  auto a = doc.CreateAttribute("A");
  auto r = doc.CreateEntityReference("ent");
  auto en = doc.CreateEntity("e");
  EXPECT_EQ(e->NodeName(), "Page");
  EXPECT_EQ(t->NodeValue(), odd);
  EXPECT_EQ(t->Length(), 2);
  EXPECT_EQ(empty->NodeValue(), "");
  EXPECT_EQ(c->NodeValue(), "note");
  EXPECT_EQ(cd->NodeValue(), "<x>");
  EXPECT_EQ(pi->Target(), "target");
  EXPECT_EQ(pi->Data(), "data");
  EXPECT_EQ(pi->NodeValue(), "data");
  EXPECT_EQ(a->NodeName(), "A");
  // A bare new attribute is not Specified; writing one through SetAttribute is what gives a
  // Specified attribute.
  EXPECT_FALSE(a->Specified());
  EXPECT_FALSE(a->HasChildNodes());
  EXPECT_FALSE(r->HasChildNodes());
  EXPECT_EQ(r->NodeName(), "ent");
  EXPECT_EQ(en->PublicID(), "");
  EXPECT_EQ(en->SystemID(), "");
  en->SetPublicID("pub");
  en->SetSystemID("sys");
  EXPECT_EQ(en->PublicID(), "pub");
  EXPECT_EQ(en->SystemID(), "sys");
  // A value written through SetNodeValue is read back by the base read.
  pi->SetNodeValue("other");
  EXPECT_EQ(pi->Data(), "other");
}

TEST(Document, PlainDocumentRefusesXMLOnlyKinds) {
  TDOMDocument doc;
  // TXMLDocument makes these three kinds in the test above; the plain document must refuse them.
  // The check wants exactly this exception class, code 9, and the same text from Message() and
  // what().
  EXPECT_DOM_ERROR(doc.CreateCDATASection("x"), EDOMNotSupported,
                   "EDOMNotSupported in DOMDocument.CreateCDATASection");
  EXPECT_DOM_ERROR(doc.CreateProcessingInstruction("t", "d"), EDOMNotSupported,
                   "EDOMNotSupported in DOMDocument.CreateProcessingInstruction");
  EXPECT_DOM_ERROR(doc.CreateEntityReference("e"), EDOMNotSupported,
                   "EDOMNotSupported in DOMDocument.CreateEntityReference");
  // The kinds every document makes.
  EXPECT_EQ(doc.CreateElement("e")->OwnerDocument(), &doc);
  // The unnamed node lives until the end of the statement, so its owner is read before it is
  // destroyed.
  EXPECT_EQ(doc.CreateTextNode("t")->OwnerDocument(), &doc);
  EXPECT_EQ(doc.CreateComment("c")->OwnerDocument(), &doc);
  EXPECT_EQ(doc.CreateAttribute("a")->OwnerDocument(), &doc);
  EXPECT_EQ(doc.CreateEntity("n")->OwnerDocument(), &doc);
}

TEST(Document, DocumentElementIsTheFirstElementChild) {
  TestDocument doc;
  // A comment and a document type come before the elements, so an answer that was simply the first
  // child would fail.
  doc.AppendChild(doc.CreateComment("c"));
  auto* type = doc.AppendChild(std::make_unique<TestDocType>(&doc, "html"));
  doc.SetDocType(type);
  TDOMElement* first = doc.AppendChild(doc.CreateElement("first"));
  doc.AppendChild(doc.CreateElement("second"));
  EXPECT_EQ(doc.DocumentElement(), first);
  EXPECT_EQ(doc.DocType(), type);
  // RemoveChild destroys the node, so first must not be used from here on. The answer follows the
  // list: second moves up.
  doc.RemoveChild(first);
  EXPECT_EQ(doc.DocumentElement()->NodeName(), "second");
}

// DocType names a child of the document; once the node leaves the document's
// list (destroyed or moved below another node) the document has none.
TEST(Document, DocTypeFollowsTheChildList) {
  struct Case {
    const char* edit;
    // Whether the type is still a child of the document after the edit, and so still its DocType.
    bool kept;
  };
  const Case cases[] = {{"remove", false},
                        {"replace", false},
                        {"move to end", true},
                        {"move below element", false},
                        {"insert before itself", true},
                        {"remove element", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    TestDocument doc;
    auto* type = doc.AppendChild(std::make_unique<TestDocType>(&doc, "html"));
    doc.SetDocType(type);
    TDOMElement* e = doc.AppendChild(doc.CreateElement("e"));
    // A std::string makes == compare text; two char pointers would compare addresses.
    const std::string edit = c.edit;
    if (edit == "remove") {
      doc.RemoveChild(type);
    } else if (edit == "replace") {
      doc.ReplaceChild(doc.CreateComment("c"), type);
    } else if (edit == "move to end") {
      // Appending a node already in the list moves it, so "html e" becomes "e html" and the record
      // must survive the move.
      doc.AppendChild(type);
    } else if (edit == "insert before itself") {
      // The node is its own reference child: unlinking it first would lose the place to insert at.
      doc.InsertBefore(type, type);
    } else {
      // Serves the last two kinds of row. The move below e alone ends the record; "remove element"
      // then destroys e with the type inside it.
      e->AppendChild(type);
      if (edit == "remove element") doc.RemoveChild(e);
    }
    EXPECT_EQ(doc.DocType(), c.kept ? type : nullptr);
    // With no document type this does nothing; a stale one would be written to.
    SetDocTypeIdentifiers(&doc, "html", "p", "s");
    // type is dereferenced only when kept, since after "remove" or "remove element" it points to a
    // destroyed node.
    if (c.kept) {
      ASSERT_NE(type->Entities(), nullptr);
      EXPECT_EQ(type->Entities()->Length(), 1);
    }
  }
}

TEST(CharacterData, InsertData) {
  struct Case {
    const char* data;
    int offset;
    const char* text;
    const char* want;  // nullptr: EDOMIndexSize, data unchanged
  };
  // Valid offsets run from 0 to the length inclusive: 3 in "abc" appends, while 4 and -1 are
  // refused. Empty data accepts only 0.
  const Case cases[] = {
      {"abc", 0, "x", "xabc"},   {"abc", 3, "x", "abcx"}, {"abc", 1, "", "abc"},
      {"abc", 1, "xy", "axybc"}, {"", 0, "x", "x"},       {"abc", 4, "x", nullptr},
      {"abc", -1, "x", nullptr}, {"", 1, "x", nullptr},
  };
  TXMLDocument doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " @" + std::to_string(c.offset));
    auto text = doc.CreateTextNode(c.data);
    if (c.want) {
      text->InsertData(c.offset, c.text);
      EXPECT_EQ(text->Data(), c.want);
    } else {
      EXPECT_DOM_ERROR(text->InsertData(c.offset, c.text), EDOMIndexSize,
                       "EDOMIndexSize in CharacterData.InsertData");
      // Read again after the error, to show that a refused insertion leaves no partial change.
      EXPECT_EQ(text->Data(), c.data);
    }
  }
}

TEST(CharacterData, AppendDataAndLength) {
  TXMLDocument doc;
  auto comment = doc.CreateComment("");
  EXPECT_EQ(comment->Length(), 0);
  comment->AppendData("");
  EXPECT_EQ(comment->Data(), "");
  comment->AppendData(std::string("a\0", 2));
  comment->AppendData("\xe9");
  // "a" and the zero byte came with one call, 0xE9 with the next: bytes are counted, and a zero
  // byte does not end the data.
  EXPECT_EQ(comment->Length(), 3);
  EXPECT_EQ(comment->NodeValue(), std::string("a\0\xe9", 3));
  auto cdata = doc.CreateCDATASection("x");
  // CDATA sections take the same edits: "x" becomes "wx", then "wxy".
  cdata->InsertData(0, "w");
  cdata->AppendData("y");
  EXPECT_EQ(cdata->Data(), "wxy");
}

TEST(CharacterData, CopiesKeepTheirKind) {
  TXMLDocument doc;
  TXMLDocument other;
  auto text = doc.CreateTextNode("t");
  auto cdata = doc.CreateCDATASection("c");
  auto comment = doc.CreateComment("m");
  // The casts give the three pointers one type, without which the braced list could not be looped
  // over.
  for (const TDOMNode* n :
       {static_cast<const TDOMNode*>(text.get()), static_cast<const TDOMNode*>(cdata.get()),
        static_cast<const TDOMNode*>(comment.get())}) {
    for (bool deep : {false, true}) {
      SCOPED_TRACE(n->ClassName());
      auto same = n->CloneNode(deep);
      auto moved = n->CloneNode(deep, &other);
      for (const auto& copy : {same.get(), moved.get()}) {
        EXPECT_NE(copy, n);
        EXPECT_STREQ(copy->ClassName(), n->ClassName());
        EXPECT_EQ(copy->NodeType(), n->NodeType());
        EXPECT_EQ(copy->NodeName(), n->NodeName());
        EXPECT_EQ(copy->NodeValue(), n->NodeValue());
        EXPECT_EQ(copy->ParentNode(), nullptr);
      }
      EXPECT_EQ(same->OwnerDocument(), &doc);
      EXPECT_EQ(moved->OwnerDocument(), &other);
    }
  }
  auto copy = cdata->CloneNode(true);
  // The class name is only what the copy reports; the cast checks its real type, which must not
  // fall back to plain text.
  EXPECT_NE(dynamic_cast<TDOMCDATASection*>(copy.get()), nullptr);
}

// Naming the document type anew changes what a list of the document's
// children by name shows, also a list that remembers its place.
TEST(DocumentType, RenamedTypeLeavesAndJoinsListsByName) {
  TestDocument doc;
  auto* type = doc.AppendChild(std::make_unique<TestDocType>(&doc, "page"));
  doc.SetDocType(type);
  auto by_old = TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(&doc, "page"));
  auto by_new = TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(&doc, "html"));
  // Both lists are read before the renaming, so that each has an answer to remember and a stale
  // one would show afterwards.
  EXPECT_EQ(by_old->Length(), 1);
  EXPECT_EQ(by_new->Length(), 0);
  SetDocTypeIdentifiers(&doc, "html", "pub", "sys");
  EXPECT_EQ(by_old->Item(0), nullptr);
  EXPECT_EQ(by_old->Length(), 0);
  EXPECT_EQ(by_new->Item(0), type);
  EXPECT_EQ(by_new->Length(), 1);
}

TEST(DocumentType, CopyHasTheNameAndNoEntities) {
  TestDocument doc;
  TXMLDocument other;
  auto* type = doc.AppendChild(std::make_unique<TestDocType>(&doc, "html"));
  doc.SetDocType(type);
  SetDocTypeIdentifiers(&doc, "html", "pub", "sys");
  // Without a map on the original, the copy's null Entities() would prove nothing.
  ASSERT_NE(type->Entities(), nullptr);
  for (bool deep : {false, true}) {
    auto copy = type->CloneNode(deep, &other);
    auto* copied = dynamic_cast<TDOMDocumentType*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->Name(), "html");
    EXPECT_EQ(copied->Entities(), nullptr);
    EXPECT_EQ(copied->OwnerDocument(), &other);
    EXPECT_EQ(copied->ParentNode(), nullptr);
  }
}

TEST(SetDocTypeIdentifiers, WithoutDocumentTypeDoesNothing) {
  TestDocument doc;
  doc.AppendChild(doc.CreateElement("e"));
  SetDocTypeIdentifiers(&doc, "html", "pub", "sys");
  EXPECT_EQ(doc.DocType(), nullptr);
  // The call must not make up a document type to hold the identifiers.
  EXPECT_EQ(Names(&doc), "e");
}

// Each call gives the document type a new map with one new entity; the map it
// replaces, and the last one with the document type, are destroyed (the
// sanitizer build would report them otherwise).
TEST(SetDocTypeIdentifiers, RecordsTheIdentifiersInANewMap) {
  TestDocument doc;
  auto* type = doc.AppendChild(std::make_unique<TestDocType>(&doc, "html"));
  doc.SetDocType(type);
  SetDocTypeIdentifiers(&doc, "html", "-//W3C//DTD XHTML 1.0 Strict//EN", "strict.dtd");
  EXPECT_EQ(type->Name(), "html");
  TDOMNamedNodeMap* map = type->Entities();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->OwnerDocument(), &doc);
  ASSERT_EQ(map->Length(), 1);
  auto* entity = dynamic_cast<TDOMEntity*>(map->Item(0));
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->NodeType(), ENTITY_NODE);
  // The entity is called xhtml whatever type name is passed: "html" here, "renamed" in the second
  // call.
  EXPECT_EQ(entity->NodeName(), "xhtml");
  EXPECT_EQ(entity->OwnerDocument(), &doc);
  EXPECT_EQ(entity->PublicID(), "-//W3C//DTD XHTML 1.0 Strict//EN");
  EXPECT_EQ(entity->SystemID(), "strict.dtd");

  // This call ends the life of map and entity, so both are fetched afresh below. The empty public
  // identifier must replace the old one, not leave it standing.
  SetDocTypeIdentifiers(&doc, "renamed", "", "loose.dtd");
  EXPECT_EQ(type->Name(), "renamed");
  ASSERT_NE(type->Entities(), nullptr);
  ASSERT_EQ(type->Entities()->Length(), 1);
  auto* second = static_cast<TDOMEntity*>(type->Entities()->Item(0));
  EXPECT_EQ(second->NodeName(), "xhtml");
  EXPECT_EQ(second->PublicID(), "");
  EXPECT_EQ(second->SystemID(), "loose.dtd");
}

TEST(DocumentType, NeverInsertedOwnsItsEntities) {
  TestDocument doc;
  auto type = std::make_unique<TestDocType>(&doc, "html");
  doc.SetDocType(type.get());
  SetDocTypeIdentifiers(&doc, "html", "p", "s");
  // The type is in no child list, so no removal from one can end the record; it is cleared by hand
  // before the type is destroyed. The entities belong to the type and stay.
  doc.SetDocType(nullptr);
  EXPECT_EQ(type->Entities()->Length(), 1);
  type.reset();  // takes its map and entity with it
  EXPECT_EQ(Names(&doc), "");
}

}  // namespace
}  // namespace xmlkit_test

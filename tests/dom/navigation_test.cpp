// Element navigation, checked conversions, const nodes that lend const
// nodes, typed copies and TakeChild.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "dom/dom_test_support.h"
#include "xmlread/xmlread.h"

namespace xmlkit_test {
namespace {

// The returned document owns the whole tree. A test keeps it in a variable for as long as it uses
// the raw node pointers it got from it.
std::unique_ptr<TXMLDocument> Read(std::string_view text) {
  return ReadDocumentMemory(text, "test.xml");
}

// The id attribute of an element, or "-" for nullptr.
std::string Id(const TDOMElement* e) {
  // The dash lets a table state "no element" in the same column as the ids, and no id in the test
  // text is a dash.
  return e ? e->GetAttribute("id").str() : "-";
}

// The children of r are text t, a 1, b 2, text u, a 3, a comment, b 4 and text v. Both ends are
// text, so the first and last element are found only by stepping over other nodes.
TEST(Navigation, ElementsByPositionAndName) {
  // A file that opens with a comment: FirstChild() is no element here.
  auto doc = Read("<!--c--><r>t<a id='1'/><b id='2'/>u<a id='3'/><!--d--><b id='4'/>v</r>");
  EXPECT_EQ(doc->FirstChild()->AsElement(), nullptr);
  // The search has to pass the leading comment to reach r.
  TDOMElement* r = doc->FirstChildElement();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, doc->DocumentElement());
  EXPECT_EQ(doc->FirstChildElement("x"), nullptr);

  // The calls run while the table is built, before the loop compares anything; what only labels a
  // failed row.
  struct Case {
    const char* what;
    const TDOMElement* got;
    const char* id;
  };
  // The two elements at the ends are the starting points for the sibling rows. Both pointers are
  // const, so those rows also use the const forms.
  const TDOMElement* a1 = r->FirstChildElement("a");
  const TDOMElement* b4 = r->LastChildElement();
  // From a 1 the next element is b 2, but the next one named a is a 3, past b 2 and the text u.
  // Backwards from b 4 the comment is skipped to reach a 3, and the name b goes on to b 2. Beyond
  // a 1 and b 4 there are only texts, hence the dashes.
  const Case cases[] = {
      {"first", r->FirstChildElement(), "1"},
      {"first b", r->FirstChildElement("b"), "2"},
      {"last", r->LastChildElement(), "4"},
      {"last a", r->LastChildElement("a"), "3"},
      {"last none", r->LastChildElement("none"), "-"},
      {"next of a1", a1->NextSiblingElement(), "2"},
      {"next a of a1", a1->NextSiblingElement("a"), "3"},
      {"next of b4", b4->NextSiblingElement(), "-"},
      {"previous of b4", b4->PreviousSiblingElement(), "3"},
      {"previous b of b4", b4->PreviousSiblingElement("b"), "2"},
      {"previous of a1", a1->PreviousSiblingElement(), "-"},
      {"a text's next", r->FirstChild()->NextSiblingElement(), "1"},
      {"a text's previous", r->LastChild()->PreviousSiblingElement("a"), "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Id(c.got), c.id) << c.what;
  // Nodes without children answer nullptr.
  EXPECT_EQ(r->FirstChild()->FirstChildElement(), nullptr);
  EXPECT_EQ(r->FirstChild()->LastChildElement(), nullptr);
  // A document with no children at all must give nullptr too, not only a node that can hold none.
  TXMLDocument empty;
  EXPECT_EQ(empty.FirstChildElement(), nullptr);
  EXPECT_EQ(empty.LastChildElement(), nullptr);
}

// Each node is asked for all four conversions, and each one that succeeds adds its letter in the
// order E, T, D, A. A CDATA section gives "TD" because it is both a text and character data; a
// comment is character data only, so "D".
TEST(Navigation, CheckedConversions) {
  TXMLDocument doc;
  auto e = doc.CreateElement("e");
  auto t = doc.CreateTextNode("t");
  auto c = doc.CreateCDATASection("c");
  auto m = doc.CreateComment("m");
  auto a = doc.CreateAttribute("a");
  auto p = doc.CreateProcessingInstruction("p", "d");
  // The two arrays are paired by index, so a node added to one needs its letters at the same place
  // in the other. The processing instruction and the document convert to none of the four and
  // expect an empty string.
  const TDOMNode* nodes[] = {e.get(), t.get(), c.get(), m.get(), a.get(), p.get(), &doc};
  const char* expect[] = {"E", "TD", "TD", "D", "A", "", ""};
  for (std::size_t i = 0; i < std::size(nodes); ++i) {
    const TDOMNode* n = nodes[i];
    std::string kinds;
    if (n->AsElement()) kinds += 'E';
    if (n->AsText()) kinds += 'T';
    if (n->AsCharacterData()) kinds += 'D';
    if (n->AsAttr()) kinds += 'A';
    EXPECT_EQ(kinds, expect[i]) << n->ClassName();
  }
  TDOMNode* node = e.get();
  static_assert(std::is_same_v<decltype(node->AsElement()), TDOMElement*>);
  static_assert(std::is_same_v<decltype(std::as_const(*node).AsElement()), const TDOMElement*>);
  EXPECT_EQ(node->AsElement(), e.get());
  // The cast makes the call start from a plain node pointer; the result must be the very same
  // object, not a copy.
  EXPECT_EQ(static_cast<TDOMNode*>(c.get())->AsText(), c.get());
}

// The accessors of a const node give const nodes; of a mutable node, mutable ones.
template <class T>
constexpr bool kConst = std::is_const_v<std::remove_pointer_t<T>>;

// The pointers may be null because decltype does not evaluate its operand: no accessor is called
// on them, only its return type is looked at.
TEST(Constness, ConstNodesLendConstNodes) {
  const TDOMNode* n = nullptr;
  TDOMNode* m = nullptr;
  static_assert(kConst<decltype(n->FirstChild())> && !kConst<decltype(m->FirstChild())>);
  static_assert(kConst<decltype(n->LastChild())> && !kConst<decltype(m->LastChild())>);
  static_assert(kConst<decltype(n->ParentNode())> && !kConst<decltype(m->ParentNode())>);
  static_assert(kConst<decltype(n->NextSibling())> && !kConst<decltype(m->NextSibling())>);
  static_assert(kConst<decltype(n->PreviousSibling())> && !kConst<decltype(m->PreviousSibling())>);
  static_assert(kConst<decltype(n->OwnerDocument())> && !kConst<decltype(m->OwnerDocument())>);
  static_assert(kConst<decltype(n->Attributes())> && !kConst<decltype(m->Attributes())>);
  static_assert(kConst<decltype(n->FirstChildElement())> &&
                !kConst<decltype(m->FirstChildElement())>);
  const TDOMElement* ce = nullptr;
  TDOMElement* me = nullptr;
  // Checked again on the element type, since a derived class that declares a function of the same
  // name hides the overloads of its base.
  static_assert(kConst<decltype(ce->FirstChild())> && !kConst<decltype(me->FirstChild())>);
  static_assert(kConst<decltype(ce->Attributes())> && !kConst<decltype(me->Attributes())>);
  // Constness must carry on through the map: a const element lends a const map, which in turn
  // lends const attributes.
  static_assert(kConst<decltype(ce->Attributes()->Item(0))> &&
                !kConst<decltype(me->Attributes()->Item(0))>);
  static_assert(kConst<decltype(ce->Attributes()->GetNamedItem(""))> &&
                !kConst<decltype(me->Attributes()->GetNamedItem(""))>);
  static_assert(kConst<decltype(ce->GetAttributeNode(""))> &&
                !kConst<decltype(me->GetAttributeNode(""))>);
  const TDOMAttr* ca = nullptr;
  static_assert(kConst<decltype(ca->FirstChild())> && kConst<decltype(ca->OwnerElement())>);
  static_assert(kConst<decltype(ca->OwnerMap())>);
  const TDOMDocument* cd = nullptr;
  static_assert(kConst<decltype(cd->DocumentElement())> && kConst<decltype(cd->DocType())>);
  const TDOMDocumentType* ct = nullptr;
  static_assert(kConst<decltype(ct->Entities())>);

  // And at run time the two forms give the same nodes.
  auto doc = Read("<r a='1'><x/></r>");
  TDOMElement* r = doc->DocumentElement();
  // Both pointers name one element, so each pair of calls below differs only in the overload
  // chosen.
  const TDOMElement* cr = r;
  EXPECT_EQ(cr->FirstChild(), r->FirstChild());
  EXPECT_EQ(cr->Attributes(), r->Attributes());
  EXPECT_EQ(cr->Attributes()->Item(0), r->Attributes()->Item(0));
  EXPECT_EQ(cr->FirstChild()->ParentNode(), r);
  EXPECT_EQ(cr->OwnerDocument(), doc.get());
}

TEST(Copies, CloneIsTypedForEachClassWithACopy) {
  auto doc = Read("<r a='1'><x>t<![CDATA[c]]><!--m--></x></r>");
  TDOMElement* r = doc->DocumentElement();
  // Without an argument Clone copies the children too. With false it leaves them out but still
  // brings the attributes, so a is "1" in both copies.
  std::unique_ptr<TDOMElement> deep = r->Clone();
  std::unique_ptr<TDOMElement> shallow = r->Clone(false);
  EXPECT_TRUE(SameTree(r, deep.get(), doc.get()));
  EXPECT_FALSE(shallow->HasChildNodes());
  EXPECT_EQ(shallow->GetAttribute("a"), "1");

  // Under x stand the text t, the CDATA section c and the comment m, in this order; the steps and
  // casts below rely on it.
  TDOMNode* x = r->FirstChild();
  std::unique_ptr<TDOMText> text = x->FirstChild()->AsText()->Clone();
  EXPECT_EQ(text->Data(), "t");
  // A CDATA section copied through its base class is still one.
  const TDOMText* cdata_as_text = x->FirstChild()->NextSibling()->AsText();
  // The pointer's static type is TDOMText, so the node type of the copy shows that the object's
  // own class decides what is made.
  std::unique_ptr<TDOMText> cdata = cdata_as_text->Clone();
  EXPECT_EQ(cdata->NodeType(), CDATA_SECTION_NODE);
  std::unique_ptr<TDOMCDATASection> cdata2 =
      static_cast<const TDOMCDATASection*>(cdata_as_text)->Clone();
  EXPECT_EQ(cdata2->Data(), "c");
  std::unique_ptr<TDOMComment> comment = static_cast<const TDOMComment*>(x->LastChild())->Clone();
  EXPECT_EQ(comment->Data(), "m");
  // The source attribute sits in the map of r, but its copy belongs to no map and no element until
  // it is put into one.
  std::unique_ptr<TDOMAttr> attr = r->GetAttributeNode("a")->Clone();
  EXPECT_EQ(attr->Value(), "1");
  EXPECT_EQ(attr->OwnerMap(), nullptr);
  EXPECT_EQ(attr->OwnerElement(), nullptr);

  // For another document.
  TXMLDocument other;
  // An element takes the depth first and then the document to copy for; a text has no depth to
  // choose, so below it takes the document alone.
  std::unique_ptr<TDOMElement> moved = r->Clone(true, &other);
  EXPECT_TRUE(SameTree(r, moved.get(), &other));
  other.AppendChild(std::move(moved));
  std::unique_ptr<TDOMText> other_text = text->Clone(&other);
  EXPECT_EQ(other_text->OwnerDocument(), &other);

  // This type is a local object that was never inserted into doc, and copying it needs no parent.
  TestDocType type(doc.get(), "html");
  type.SetPublicID("p");
  std::unique_ptr<TDOMDocumentType> type_copy = type.Clone();
  EXPECT_EQ(type_copy->Name(), "html");
  EXPECT_EQ(type_copy->PublicID(), "p");

  // A kind without a copy raises as CloneNode does.
  auto with_ref = Read("<r a='x&e;'/>");
  // The value of a holds the reference e as a node of its own. The copy of the element reaches it,
  // and its refusal ends the whole Clone, so the message names the reference and not the element.
  EXPECT_DOM_ERROR(with_ref->DocumentElement()->Clone(), EDOMNotSupported,
                   "EDOMNotSupported in CloneNode not implemented for TDOMEntityReference");
  // A user class's own copy keeps its class.
  const int base = Live();
  {
    // Two counted objects live inside the block, the original and its copy, hence base + 2. Both
    // are gone at its end, which also shows that the copy is destroyed as its own class.
    CountedText counted(doc.get(), "n");
    std::unique_ptr<TDOMText> copy = counted.Clone();
    EXPECT_NE(dynamic_cast<CountedText*>(copy.get()), nullptr);
    EXPECT_EQ(Live(), base + 2);
  }
  EXPECT_EQ(Live(), base);
}

TEST(TakeChild, HandsTheChildToTheCaller) {
  // Taken before any counted element exists, so the check below sees just those of this test.
  const int base = Live();
  TestDocument doc;
  TDOMElement* r = doc.AppendChild(doc.CreateElement("r"));
  CountedElement* a = r->AppendChild(std::make_unique<CountedElement>(&doc, "a"));
  a->AppendChild(std::make_unique<CountedElement>(&doc, "inner"));
  r->AppendChild(doc.CreateElement("b"));
  // The raw pointer a stays usable afterwards, because taken now owns the same object.
  std::unique_ptr<CountedElement> taken = r->TakeChild(a);  // typed as the argument
  EXPECT_EQ(taken.get(), a);
  EXPECT_EQ(Names(r), "b");
  EXPECT_EQ(a->ParentNode(), nullptr);
  EXPECT_EQ(a->NextSibling(), nullptr);
  EXPECT_EQ(a->PreviousSibling(), nullptr);
  // The two are a and its child inner, which goes along with it; b is a plain element and is not
  // counted.
  EXPECT_EQ(Live(), base + 2);  // nothing destroyed
  EXPECT_TRUE(ChildListOk(r));
  EXPECT_TRUE(ChildListOk(a));
  // It goes back in as any node in no list does.
  r->InsertBefore(std::move(taken), r->FirstChild());
  EXPECT_EQ(Names(r), "a b");
  // A document type taken out of its document is no longer its DocType.
  auto type = std::make_unique<TestDocType>(&doc, "t");
  TestDocType* t = doc.InsertBefore(std::move(type), r);
  // Set explicitly, so that there is a DocType for TakeChild to clear.
  doc.SetDocType(t);
  std::unique_ptr<TestDocType> gone = doc.TakeChild(t);
  EXPECT_EQ(doc.DocType(), nullptr);

  // Three arguments are refused in turn: a node that is in no list, nullptr, and a node that is in
  // another node's list.
  EXPECT_DOM_ERROR(r->TakeChild(gone.get()), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in NodeWC.TakeChild");
  // The result is typed as the argument, and a bare nullptr has no node type to give; the cast
  // supplies one.
  EXPECT_DOM_ERROR(r->TakeChild(static_cast<TDOMNode*>(nullptr)), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in NodeWC.TakeChild");
  // The first child of r is a again, so this is inner. It lies below r but is not its direct
  // child, which is not enough.
  TDOMNode* grandchild = r->FirstChild()->FirstChild();
  EXPECT_DOM_ERROR(r->TakeChild(grandchild), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in NodeWC.TakeChild");
  auto text = doc.CreateTextNode("t");
  // A text has no child list, so the base class answers, and the message says Node where the
  // element's says NodeWC.
  EXPECT_DOM_ERROR(text->TakeChild(grandchild), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in Node.TakeChild");
  // A refused call must leave the list as it was, both in its names and in its links.
  EXPECT_EQ(Names(r), "a b");
  EXPECT_TRUE(ChildListOk(r));
}

}  // namespace
}  // namespace xmlkit_test

// Child lists: insertion, replacement, removal and moves, the checks with their
// order, the invariants after each operation, and who destroys which node.
#include <memory>
#include <string>

#include "dom/dom_internal.h"
#include "dom/dom_test_support.h"

namespace xmlkit_test {
namespace {

TEST(Children, AppendToEmptyAndInsertAtTheEnds) {
  TXMLDocument doc;
  auto owned = doc.CreateElement("p");
  // The raw pointer outlives the move of owned into the document further down, after which it is
  // the only handle on p.
  TDOMElement* p = owned.get();
  TDOMElement* a = p->AppendChild(doc.CreateElement("a"));
  EXPECT_EQ(p->FirstChild(), a);
  EXPECT_EQ(p->LastChild(), a);
  EXPECT_EQ(a->ParentNode(), p);
  EXPECT_TRUE(p->HasChildNodes());
  EXPECT_TRUE(ChildListOk(p));

  // Inserting before the first child has to update the parent's first pointer as well as the link
  // back from a.
  TDOMText* t = p->InsertBefore(doc.CreateTextNode("t"), a);
  EXPECT_EQ(p->FirstChild(), t);
  EXPECT_EQ(a->PreviousSibling(), t);
  EXPECT_EQ(Names(p), "#text a");
  EXPECT_TRUE(ChildListOk(p));

  // A null reference child appends.
  TDOMComment* c = p->InsertBefore(doc.CreateComment("c"), nullptr);
  EXPECT_EQ(p->LastChild(), c);
  EXPECT_EQ(Names(p), "#text a #comment");
  EXPECT_TRUE(ChildListOk(p));

  // The element moves into the document with the children it already has, so a subtree can be
  // built first and attached later.
  doc.AppendChild(std::move(owned));
  EXPECT_EQ(doc.FirstChild(), p);
  EXPECT_EQ(doc.DocumentElement(), p);
  EXPECT_TRUE(ChildListOk(&doc));
  EXPECT_TRUE(ChildListOk(p));
}

TEST(Children, RemoveChildUnlinksAndDestroys) {
  struct Case {
    const char* remove;
    const char* left;
  };
  // Removing the first, the middle and the last child covers the three relinking cases: the
  // parent's first pointer, two neighbours, and the parent's last pointer.
  const Case cases[] = {{"a", "b c"}, {"b", "a c"}, {"c", "a b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    const int base = Live();
    {
      TXMLDocument doc;
      TDOMNode* p = doc.AppendChild(std::make_unique<CountedElement>(&doc, "p"));
      TDOMNode* victim = nullptr;
      for (const char* name : {"a", "b", "c"}) {
        TDOMNode* n = p->AppendChild(std::make_unique<CountedElement>(&doc, name));
        if (n->NodeName() == c.remove) victim = n;
      }
      victim->AppendChild(std::make_unique<CountedElement>(&doc, "grandchild"));
      // The five are p, its three children and the grandchild. Removing the victim destroys two of
      // them and leaves three.
      ASSERT_EQ(Live(), base + 5);
      p->RemoveChild(victim);
      EXPECT_EQ(Live(), base + 3);  // the child and its subtree
      EXPECT_EQ(Names(p), c.left);
      EXPECT_TRUE(ChildListOk(p));
    }
    EXPECT_EQ(Live(), base);
  }
  TXMLDocument doc;
  TDOMNode* only = doc.AppendChild(doc.CreateElement("only"));
  // Removing the only child has to clear both end pointers of the parent, or one would point to a
  // destroyed node.
  doc.RemoveChild(only);
  EXPECT_EQ(doc.FirstChild(), nullptr);
  EXPECT_EQ(doc.LastChild(), nullptr);
  EXPECT_TRUE(ChildListOk(&doc));
}

// A document holding p (children a b c) and q (children x y), all counted, and
// a second document holding o (child z).
class Forest {
 public:
  Forest() {
    // The count is taken before the first Make. From then on Live equals base_ plus made_ for as
    // long as no counted node is destroyed, which is what Unchanged tests.
    base_ = Live();
    p_ = doc_.AppendChild(Make("p"));
    for (const char* name : {"a", "b", "c"}) p_->AppendChild(Make(name));
    q_ = doc_.AppendChild(Make("q"));
    for (const char* name : {"x", "y"}) q_->AppendChild(Make(name));
    // Make ties its nodes to doc_, so this tree comes from the other document's own factory and is
    // not counted.
    TDOMNode* o = other_.AppendChild(other_.CreateElement("o"));
    z_ = o->AppendChild(other_.CreateElement("z"));
  }

  // Every call raises made_, whether or not the node is ever inserted. A test that calls Unchanged
  // has to keep its loose nodes alive until then, or the count no longer matches.
  std::unique_ptr<CountedElement> Make(const char* name) {
    ++made_;
    return std::make_unique<CountedElement>(&doc_, name);
  }
  // A child of p or q by name, or p or q themselves.
  TDOMNode* Find(const std::string& name) {
    // The search walks the lists as they are now, so a node is also found after it has moved
    // between p and q. Deeper descendants and loose nodes are not found, and the result is then
    // null.
    if (name == "p") return p_;
    if (name == "q") return q_;
    for (TDOMNode* parent : {p_, q_})
      for (TDOMNode* c = parent->FirstChild(); c; c = c->NextSibling())
        if (c->NodeName() == name) return c;
    return nullptr;
  }
  // Both trees as they were built, and no counted node destroyed.
  ::testing::AssertionResult Unchanged() {
    // Names are compared first because a mismatch can print all three lists. The count then
    // catches destroyed nodes that are in no list, and AllListsOk checks the links, which names
    // alone do not prove.
    if (Names(&doc_) != "p q" || Names(p_) != "a b c" || Names(q_) != "x y")
      return ::testing::AssertionFailure()
             << "lists are [" << Names(&doc_) << "] [" << Names(p_) << "] [" << Names(q_) << "]";
    if (Live() != base_ + made_) return ::testing::AssertionFailure() << "a node was destroyed";
    return AllListsOk();
  }
  ::testing::AssertionResult AllListsOk() {
    // Checks the document, p and q and, one level further down, the children of each. The first
    // failure is returned as it is, so its message reaches the test output.
    for (TDOMNode* n : {static_cast<TDOMNode*>(&doc_), p_, q_}) {
      if (auto r = ChildListOk(n); !r) return r;
      for (TDOMNode* c = n->FirstChild(); c; c = c->NextSibling())
        if (auto r = ChildListOk(c); !r) return r;
    }
    // The name test comes first, and || stops there on a mismatch, so z_ is not read if it has
    // left its list.
    if (Names(other_.FirstChild()) != "z" || z_->ParentNode() != other_.FirstChild())
      return ::testing::AssertionFailure() << "the other document changed";
    return ChildListOk(z_);
  }

  // The documents own the trees; the node pointers below only refer into them and go stale when a
  // node is destroyed.
  TXMLDocument doc_;
  TXMLDocument other_;
  TDOMNode* p_ = nullptr;
  TDOMNode* q_ = nullptr;
  TDOMNode* z_ = nullptr;
  int base_ = 0;
  int made_ = 0;  // counted nodes made, in a tree or not
};

// The test framework builds a new fixture for each TEST_F, so every such test starts from a
// freshly built forest and may use its members directly.
class ChildOps : public ::testing::Test, public Forest {};

// Insertions of nodes already in a list move them (W3C style); insertions of
// new nodes take them over. ReplaceChild destroys the node it takes out.
TEST(Children, MovesAndInsertions) {
  struct Case {
    const char* op;    // append, insert or replace
    const char* node;  // "new" makes a new node
    const char* ref;   // reference or old child; "" is null
    // The children expected in p and in q afterwards. A node taken from q has to vanish there as
    // it appears in p.
    const char* p;
    const char* q;
    bool destroys;
  };
  // Some rows are edge cases. Inserting a node before itself, or replacing it with itself, changes
  // and destroys nothing. A null reference makes insert and replace append. In "replace c a" the
  // moved c takes the place of a, which is destroyed, so "a b c" becomes "c b".
  const Case cases[] = {
      {"append", "a", "", "b c a", "x y", false},
      {"append", "c", "", "a b c", "x y", false},
      {"append", "x", "", "a b c x", "y", false},
      {"append", "new", "", "a b c new", "x y", false},
      {"insert", "a", "c", "b a c", "x y", false},
      {"insert", "c", "a", "c a b", "x y", false},
      {"insert", "a", "b", "a b c", "x y", false},
      {"insert", "b", "b", "a b c", "x y", false},
      {"insert", "x", "b", "a x b c", "y", false},
      {"insert", "y", "", "a b c y", "x", false},
      {"insert", "new", "a", "new a b c", "x y", false},
      {"insert", "new", "c", "a b new c", "x y", false},
      {"replace", "a", "b", "a c", "x y", true},
      {"replace", "c", "b", "a c", "x y", true},
      {"replace", "c", "a", "c b", "x y", true},
      {"replace", "b", "b", "a b c", "x y", false},
      {"replace", "x", "b", "a x c", "y", true},
      {"replace", "x", "", "a b c x", "y", false},
      {"replace", "new", "a", "new b c", "x y", true},
      {"replace", "new", "c", "a b new", "x y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.node + " " + c.ref);
    Forest f;
    // Taken after the forest is built but before a new node is made, so a new node counts as one
    // more than live.
    const int live = Live();
    TDOMNode* ref = *c.ref ? f.Find(c.ref) : nullptr;
    // Stays null unless the row asks for a new node. Below, that decides between the form that
    // takes ownership and the raw-pointer form that moves a node already in a list.
    std::unique_ptr<CountedElement> fresh;
    TDOMNode* node = nullptr;
    if (std::string(c.node) == "new") {
      fresh = f.Make("new");
      // The address is kept before fresh is moved away, so the result can be compared with it
      // afterwards.
      node = fresh.get();
    } else {
      node = f.Find(c.node);
    }
    TDOMNode* got = nullptr;
    const std::string op = c.op;
    if (op == "append") {
      got = fresh ? f.p_->AppendChild(std::move(fresh)) : f.p_->AppendChild(node);
    } else if (op == "insert") {
      got = fresh ? f.p_->InsertBefore(std::move(fresh), ref) : f.p_->InsertBefore(node, ref);
    } else {
      got = fresh ? f.p_->ReplaceChild(std::move(fresh), ref) : f.p_->ReplaceChild(node, ref);
    }
    EXPECT_EQ(got, node);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(node->ParentNode(), f.p_);
    EXPECT_EQ(Names(f.p_), c.p);
    EXPECT_EQ(Names(f.q_), c.q);
    // The comparison and the flag count as 0 or 1. Replacing a with a new node gives live + 1 - 1,
    // while replacing b with the existing a gives live - 1.
    EXPECT_EQ(Live(), live + (std::string(c.node) == "new") - c.destroys);
    EXPECT_TRUE(f.AllListsOk());
  }
}

TEST_F(ChildOps, WrongDocumentIsRefused) {
  auto stranger = other_.CreateElement("s");
  TDOMNode* a = Find("a");
  // As a child of q_, x is an invalid reference for p_. Passing it with a foreign node makes two
  // faults at once and shows which one is reported.
  TDOMNode* x = Find("x");
  // The message names the step that failed and not always the method called. With a null reference
  // InsertBefore and ReplaceChild report AppendChild; with a reference ReplaceChild reports
  // InsertBefore.
  const char* append = "EDOMWrongDocument in NodeWC.AppendChild";
  const char* insert = "EDOMWrongDocument in NodeWC.InsertBefore";
  // The same stranger serves for all the calls, because a refused node stays with the caller.
  EXPECT_DOM_ERROR(p_->AppendChild(std::move(stranger)), EDOMWrongDocument, append);
  EXPECT_DOM_ERROR(p_->InsertBefore(std::move(stranger), a), EDOMWrongDocument, insert);
  EXPECT_DOM_ERROR(p_->InsertBefore(std::move(stranger), nullptr), EDOMWrongDocument, append);
  EXPECT_DOM_ERROR(p_->ReplaceChild(std::move(stranger), a), EDOMWrongDocument, insert);
  EXPECT_DOM_ERROR(p_->ReplaceChild(std::move(stranger), nullptr), EDOMWrongDocument, append);
  // Before the reference child check.
  EXPECT_DOM_ERROR(p_->InsertBefore(std::move(stranger), x), EDOMWrongDocument, insert);
  // A node in the other document's tree, and a parentless one, by raw pointer.
  for (TDOMNode* node : {z_, static_cast<TDOMNode*>(stranger.get())}) {
    // A raw pointer to a parentless node is refused even within one document, as
    // OwnershipMismatchesAreRefused shows. The stranger therefore also proves that the document
    // check comes before the ownership check.
    EXPECT_DOM_ERROR(p_->AppendChild(node), EDOMWrongDocument, append);
    EXPECT_DOM_ERROR(p_->InsertBefore(node, a), EDOMWrongDocument, insert);
    EXPECT_DOM_ERROR(p_->ReplaceChild(node, a), EDOMWrongDocument, insert);
  }
  // Before the fragment check.
  auto fragment = std::make_unique<TestFragment>(&other_);
  EXPECT_DOM_ERROR(p_->AppendChild(std::move(fragment)), EDOMWrongDocument, append);
  EXPECT_DOM_ERROR(p_->InsertBefore(std::move(fragment), a), EDOMWrongDocument, insert);
  EXPECT_NE(stranger, nullptr);
  EXPECT_NE(fragment, nullptr);
  EXPECT_TRUE(Unchanged());
}

TEST_F(ChildOps, ReferenceChildMustBeAChild) {
  const char* insert = "EDOMHierarchyRequest in NodeWC.InsertBefore";
  auto loose = Make("loose");
  auto fresh = Make("fresh");
  for (TDOMNode* ref : {Find("x"), p_, static_cast<TDOMNode*>(loose.get()), z_}) {
    SCOPED_TRACE(ref->NodeName().str());
    // The references are a child of q_, p_ itself, a parentless node and a node of the other
    // document. The last one also gives a hierarchy error: the document check concerns the node
    // being inserted, not the reference.
    EXPECT_DOM_ERROR(p_->InsertBefore(std::move(fresh), ref), EDOMHierarchyRequest, insert);
    EXPECT_DOM_ERROR(p_->ReplaceChild(std::move(fresh), ref), EDOMHierarchyRequest, insert);
    // A node that would move is not detached from its list either.
    EXPECT_DOM_ERROR(p_->InsertBefore(Find("y"), ref), EDOMHierarchyRequest, insert);
    EXPECT_DOM_ERROR(p_->ReplaceChild(Find("a"), ref), EDOMHierarchyRequest, insert);
    // Before the fragment check.
    EXPECT_DOM_ERROR(p_->InsertBefore(std::make_unique<TestFragment>(&doc_), ref),
                     EDOMHierarchyRequest, insert);
  }
  // Make counted both fresh and loose, so they have to be alive when Unchanged compares the
  // totals.
  EXPECT_NE(fresh, nullptr);
  EXPECT_TRUE(Unchanged());
}

TEST_F(ChildOps, RemoveChildOfAnotherNodeIsRefused) {
  const char* remove = "EDOMHierarchyRequest in NodeWC.RemoveChild";
  auto loose = Make("loose");
  // RemoveChild destroys what it removes, so it has to be sure of the parent before touching
  // anything. Null and a node of another document get the same error as any other node that is not
  // a child of p_.
  for (TDOMNode* n :
       {Find("x"), p_, static_cast<TDOMNode*>(loose.get()), z_, static_cast<TDOMNode*>(nullptr)})
    EXPECT_DOM_ERROR(p_->RemoveChild(n), EDOMHierarchyRequest, remove);
  EXPECT_TRUE(Unchanged());
}

TEST_F(ChildOps, FragmentsAreRefused) {
  auto fragment = std::make_unique<TestFragment>(&doc_);
  // The child allows the end of the test to show that a refused fragment keeps its contents, and
  // it serves as the descendant in the cycle case.
  fragment->AppendChild(Make("inside"));
  TDOMNode* a = Find("a");
  // The two texts differ in their last letter as well as in the method name, so one cannot be made
  // from the other by swapping the name.
  const char* append = "EDOMNotSupported in NodeWC.AppendChild for DocumentFragments";
  const char* insert = "EDOMNotSupported in NodeWC.InsertBefore for DocumentFragment";
  EXPECT_DOM_ERROR(p_->AppendChild(std::move(fragment)), EDOMNotSupported, append);
  EXPECT_DOM_ERROR(p_->InsertBefore(std::move(fragment), a), EDOMNotSupported, insert);
  EXPECT_DOM_ERROR(p_->InsertBefore(std::move(fragment), nullptr), EDOMNotSupported, append);
  EXPECT_DOM_ERROR(p_->ReplaceChild(std::move(fragment), a), EDOMNotSupported, insert);
  EXPECT_DOM_ERROR(p_->ReplaceChild(std::move(fragment), nullptr), EDOMNotSupported, append);
  // The cycle check comes first: the fragment is an ancestor of its child.
  EXPECT_DOM_ERROR(fragment->FirstChild()->AppendChild(std::move(fragment)), EDOMHierarchyRequest,
                   "EDOMHierarchyRequest in NodeWC.AppendChild (cycle in tree)");
  ASSERT_NE(fragment, nullptr);
  EXPECT_EQ(Names(fragment.get()), "inside");
  EXPECT_TRUE(ChildListOk(fragment.get()));
  EXPECT_TRUE(Unchanged());
}

TEST_F(ChildOps, CyclesAreRefused) {
  // Only the AppendChild text says that a cycle was found. The InsertBefore text is the same for a
  // bad reference, a wrong owner and a cycle.
  const char* append = "EDOMHierarchyRequest in NodeWC.AppendChild (cycle in tree)";
  const char* insert = "EDOMHierarchyRequest in NodeWC.InsertBefore";
  TDOMNode* a = Find("a");
  TDOMNode* b = Find("b");
  // This node itself, its parent, and the document (which is in no list).
  for (TDOMNode* n : {a, p_, static_cast<TDOMNode*>(&doc_)}) {
    SCOPED_TRACE(n->NodeName().str());
    EXPECT_DOM_ERROR(a->AppendChild(n), EDOMHierarchyRequest, append);
    EXPECT_DOM_ERROR(a->InsertBefore(n, nullptr), EDOMHierarchyRequest, append);
  }
  for (TDOMNode* n : {p_, static_cast<TDOMNode*>(&doc_)}) {
    SCOPED_TRACE(n->NodeName().str());
    // b is a real child of p_, so the reference is valid and the error has to come from the
    // inserted node.
    EXPECT_DOM_ERROR(p_->InsertBefore(n, b), EDOMHierarchyRequest, insert);
    EXPECT_DOM_ERROR(p_->ReplaceChild(n, b), EDOMHierarchyRequest, insert);
  }
  EXPECT_TRUE(Unchanged());

  // A parentless node appended to itself.
  auto loose = Make("loose");
  // OwnershipMismatchesAreRefused shows that a parentless node passed by raw pointer is refused
  // without the cycle suffix. Getting the suffix here means that the cycle check runs before the
  // ownership check.
  EXPECT_DOM_ERROR(loose->AppendChild(loose.get()), EDOMHierarchyRequest, append);
  EXPECT_DOM_ERROR(loose->InsertBefore(loose.get(), nullptr), EDOMHierarchyRequest, append);
  // The root of a tree the caller owns, inserted below its own descendants.
  auto root = Make("root");
  TDOMNode* mid = root->AppendChild(Make("mid"));
  TDOMNode* leaf = mid->AppendChild(Make("leaf"));
  // The root lies two levels above leaf, so looking at the direct parent is not enough: the check
  // has to climb the whole ancestor chain. Passed as an owning pointer and parentless, root has no
  // fault but the cycle.
  EXPECT_DOM_ERROR(leaf->AppendChild(std::move(root)), EDOMHierarchyRequest, append);
  EXPECT_DOM_ERROR(mid->InsertBefore(std::move(root), leaf), EDOMHierarchyRequest, insert);
  EXPECT_DOM_ERROR(mid->ReplaceChild(std::move(root), leaf), EDOMHierarchyRequest, insert);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Names(root.get()), "mid");
  EXPECT_EQ(Names(mid), "leaf");
  EXPECT_TRUE(ChildListOk(root.get()));
  EXPECT_TRUE(ChildListOk(mid));
  EXPECT_TRUE(ChildListOk(loose.get()));
}

// A tree that mixes documents cannot be built through the checked operations;
// the unchecked link of the internal header builds one to show that the
// document check comes before the cycle check.
TEST(Children, WrongDocumentBeforeCycle) {
  TXMLDocument doc_a;
  TXMLDocument doc_b;
  auto top = doc_a.CreateElement("top");
  auto foreign = doc_b.CreateElement("foreign");
  TDOMNode* inner = foreign->AppendChild(doc_b.CreateElement("inner"));
  TDOMNode* f = foreign.get();
  // foreign gives up its ownership with release because the list of top holds the node from here
  // on; f remains as a plain pointer to it.
  DOMAccess::LinkLast(top.get(), foreign.release());
  // top is the parent of f, belongs to another document and is parentless, so several checks could
  // refuse it. The error shows that the document is looked at first.
  EXPECT_DOM_ERROR(f->AppendChild(top.get()), EDOMWrongDocument,
                   "EDOMWrongDocument in NodeWC.AppendChild");
  EXPECT_DOM_ERROR(f->InsertBefore(top.get(), inner), EDOMWrongDocument,
                   "EDOMWrongDocument in NodeWC.InsertBefore");
  EXPECT_DOM_ERROR(f->ReplaceChild(top.get(), inner), EDOMWrongDocument,
                   "EDOMWrongDocument in NodeWC.InsertBefore");
  EXPECT_EQ(top->FirstChild(), f);
  EXPECT_EQ(f->FirstChild(), inner);
}

// The raw-pointer forms only move nodes that are already children; the
// unique_ptr forms only take nodes that are in no list; an attribute that a
// map holds is no child.
TEST_F(ChildOps, OwnershipMismatchesAreRefused) {
  // This is the AppendChild text without the cycle suffix, which tells an ownership refusal from a
  // cycle.
  const char* append = "EDOMHierarchyRequest in NodeWC.AppendChild";
  const char* insert = "EDOMHierarchyRequest in NodeWC.InsertBefore";
  TDOMNode* a = Find("a");
  auto loose = Make("loose");
  // Were this accepted, the list and loose would both own the node and both would delete it.
  EXPECT_DOM_ERROR(p_->AppendChild(loose.get()), EDOMHierarchyRequest, append);
  EXPECT_DOM_ERROR(p_->InsertBefore(loose.get(), a), EDOMHierarchyRequest, insert);
  EXPECT_DOM_ERROR(p_->ReplaceChild(loose.get(), a), EDOMHierarchyRequest, insert);
  EXPECT_EQ(loose->ParentNode(), nullptr);
  // As a TDOMNode* this null goes to the raw-pointer forms, which have to refuse it before reading
  // anything from it.
  TDOMNode* none = nullptr;
  EXPECT_DOM_ERROR(p_->AppendChild(none), EDOMHierarchyRequest, append);
  EXPECT_DOM_ERROR(p_->InsertBefore(none, a), EDOMHierarchyRequest, insert);
  EXPECT_DOM_ERROR(p_->ReplaceChild(none, a), EDOMHierarchyRequest, insert);

  for (const char* name : {"x", "b"}) {
    SCOPED_TRACE(name);
    // x is in the list of q_ and b in that of p_ itself, so an owning pointer is refused even for
    // a node that is already a child here. The raw-pointer form is the way to move either.
    std::unique_ptr<TDOMNode> fake(Find(name));
    EXPECT_DOM_ERROR(p_->AppendChild(std::move(fake)), EDOMHierarchyRequest, append);
    EXPECT_DOM_ERROR(p_->InsertBefore(std::move(fake), a), EDOMHierarchyRequest, insert);
    EXPECT_DOM_ERROR(p_->ReplaceChild(std::move(fake), a), EDOMHierarchyRequest, insert);
    EXPECT_NE(fake.release(), nullptr);  // still owned by its parent
  }
  EXPECT_TRUE(Unchanged());

  auto* element = static_cast<TDOMElement*>(a);
  element->SetAttribute("k", "v");
  // An attribute in a map has no parent, so a check of ParentNode alone would take it for a loose
  // node. The owning forms have to look at its map as well, or the map and the list would both own
  // it.
  TDOMNode* attr = element->Attributes()->Item(0);
  std::unique_ptr<TDOMNode> fake(attr);
  EXPECT_DOM_ERROR(p_->AppendChild(std::move(fake)), EDOMHierarchyRequest, append);
  EXPECT_DOM_ERROR(p_->InsertBefore(std::move(fake), a), EDOMHierarchyRequest, insert);
  EXPECT_DOM_ERROR(p_->ReplaceChild(std::move(fake), a), EDOMHierarchyRequest, insert);
  EXPECT_DOM_ERROR(q_->AppendChild(attr), EDOMHierarchyRequest, append);
  EXPECT_NE(fake.release(), nullptr);
  EXPECT_EQ(attr->ParentNode(), nullptr);
  EXPECT_EQ(element->Attributes()->Length(), 1);
  EXPECT_EQ(element->GetAttribute("k"), "v");
  // SetAttribute creates nodes that are not counted, so the totals still match with the attribute
  // in place.
  EXPECT_TRUE(Unchanged());
}

// No check restricts which kinds may be children of which.
TEST(Children, AnyKindButFragmentsMayBeAChild) {
  TXMLDocument doc;
  TDOMElement* e = doc.AppendChild(doc.CreateElement("e"));
  doc.AppendChild(std::make_unique<TestDocType>(&doc, "html"));
  doc.AppendChild(doc.CreateProcessingInstruction("pi", "d"));
  e->AppendChild(doc.CreateAttribute("attr-as-child"));
  e->AppendChild(doc.CreateEntity("entity"));
  // AppendChild returns a pointer of the type it was given, so the new reference can take children
  // at once without a cast.
  TDOMEntityReference* r = e->AppendChild(doc.CreateEntityReference("ref"));
  r->AppendChild(doc.CreateCDATASection("x"));
  TDOMAttr* attr = e->AppendChild(doc.CreateAttribute("holder"));
  attr->AppendChild(doc.CreateElement("element-in-attr"));
  EXPECT_EQ(Names(&doc), "e html pi");
  EXPECT_EQ(Names(e), "attr-as-child entity ref holder");
  for (const TDOMNode* n : {static_cast<const TDOMNode*>(&doc), static_cast<const TDOMNode*>(e),
                            static_cast<const TDOMNode*>(r), static_cast<const TDOMNode*>(attr)})
    EXPECT_TRUE(ChildListOk(n));
}

TEST(Ownership, DestroyingATreeDestroysEveryNode) {
  const int base = Live();
  {
    TXMLDocument doc;
    TDOMNode* root = doc.AppendChild(std::make_unique<CountedElement>(&doc, "root"));
    for (int i = 0; i < 3; ++i) {
      auto child = std::make_unique<CountedElement>(&doc, "child");
      for (int j = 0; j < 3; ++j) {
        TDOMNode* g = child->AppendChild(std::make_unique<CountedElement>(&doc, "g"));
        g->AppendChild(std::make_unique<CountedText>(&doc, "t"));
      }
      auto attr = std::make_unique<CountedAttr>(&doc, "a");
      attr->AppendChild(std::make_unique<CountedText>(&doc, "v"));
      // The attribute hangs on the element's map and not on its child list, so the destructor has
      // to free the map's contents as well as the children.
      child->Attributes()->SetNamedItem(std::move(attr));
      root->AppendChild(std::move(child));
    }
    // Each child counts nine: itself, three g elements with a text each, and an attribute with its
    // text. Three children and the root make 28.
    EXPECT_EQ(Live(), base + 1 + 3 * (1 + 3 * 2 + 2));
  }
  EXPECT_EQ(Live(), base);
}

// The document keeps no register of what it created.
TEST(Ownership, NeverInsertedNodeSurvivesItsDocument) {
  const int base = Live();
  // The document is on the heap so that it can be destroyed in the middle of the test while its
  // nodes are still held.
  auto doc = std::make_unique<TXMLDocument>();
  auto kept = std::make_unique<CountedElement>(doc.get(), "kept");
  kept->SetAttribute("a", "1");
  kept->AppendChild(std::make_unique<CountedText>(doc.get(), "t"));
  auto text = doc->CreateTextNode("loose");
  auto made = doc->CreateElement("made");
  made->SetAttribute("b", "2");
  made->AppendChild(doc->CreateComment("u"));
  doc->AppendChild(std::make_unique<CountedElement>(doc.get(), "inserted"));
  // Counted are kept, its text and the inserted element. Nodes from the document's own factories
  // do not show up in Live.
  ASSERT_EQ(Live(), base + 3);
  doc.reset();
  // Only the inserted element goes with the document. The two remaining counted nodes are kept and
  // its text, which the test owns.
  EXPECT_EQ(Live(), base + 2);
  EXPECT_EQ(kept->NodeName(), "kept");
  EXPECT_EQ(kept->GetAttribute("a"), "1");
  EXPECT_EQ(kept->FirstChild()->NodeValue(), "t");
  EXPECT_EQ(text->NodeValue(), "loose");
  EXPECT_EQ(made->GetAttribute("b"), "2");
  EXPECT_EQ(made->FirstChild()->NodeValue(), "u");
  // Moves the only child to the end of its own list. The checks in AppendChild run although the
  // document is gone, so they must not need to read from it.
  made->AppendChild(made->FirstChild());  // its own tree still works
  EXPECT_TRUE(ChildListOk(made.get()));
  // Destroying a node has to work without its document too. The text goes with kept, which brings
  // the count back to the start.
  kept.reset();
  EXPECT_EQ(Live(), base);
}

}  // namespace
}  // namespace xmlkit_test

// Fuzz target for the DOM: the input drives a sequence of DOM operations over
// three documents (two XML documents and a plain one). A model of the expected
// trees and maps predicts, for every operation, either its exact exception or
// its exact effect; after every step the real nodes are compared with the
// model, and the nodes the DOM destroyed with the nodes the model says die.
//
// The fuzzer never keeps a pointer to a node the model counts as destroyed:
// nodes are picked by their model id, and an id leaves the pointer table the
// moment the model destroys its node.
//
// A document may be destroyed at any step (a new one takes its place): the
// nodes the fuzzer owns outlive it, answer nullptr for OwnerDocument, combine
// with each other only, and every operation on them must work as before.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dom/dom.h"
#include "dom/dom_internal.h"
#include "runtime/exception.h"

namespace {

using namespace xmlkit;

// What the current step works on, shown when it fails.
std::string g_context;
// DOM_FUZZ_TRACE=1 in the environment prints every call, to follow a failing input.
const bool g_trace = std::getenv("DOM_FUZZ_TRACE") != nullptr;

// Every mismatch ends here. The process aborts instead of returning an error, so libFuzzer keeps
// the input that led to it, and callers may go on as if the checked condition held. g_context is
// printed raw after the message, so whoever sets it must end it with a newline.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "dom_fuzz: %s\n%s", what.c_str(), g_context.c_str());
  std::fflush(stderr);
  std::abort();
}

// ------------------------------------------------------------ tracked nodes

// Nodes of these classes report their destruction, so the fuzzer can check
// that the DOM destroys exactly the nodes it should, when it should.
std::vector<const TDOMNode*>* g_destroyed = nullptr;
// Raised by the constructors of Tracked and Fragment and lowered by their destructors. It must be
// back at zero once DomFuzzer has torn everything down, which catches a leaked node even when no
// step follows to run Verify.
long g_tracked_live = 0;

// Adds construction and destruction reports to any node class. The constructor writes the
// protected name and value fields directly instead of going through a document's factory, so a
// plain document can be given kinds its factories refuse, such as a CDATA section. A null name or
// value leaves what Base set.
template <class Base>
class Tracked : public Base {
 public:
  Tracked(TDOMDocument* owner, const DOMString* name, const DOMString* value) : Base(owner) {
    if (name) this->node_name_ = *name;
    if (value) this->node_value_ = *value;
    ++g_tracked_live;
  }
  // The address is recorded as an identity only: Verify compares it with expected_destroyed_ and
  // does not follow it. The null check covers the time outside a DomFuzzer's life, when no vector
  // is there to receive reports.
  ~Tracked() override {
    --g_tracked_live;
    if (g_destroyed) g_destroyed->push_back(this);
  }
};

// No library class carries the document fragment code; this one does, so the
// insertions' fragment checks are reached.
class Fragment : public TDOMNode_WithChildren {
 public:
  // The type code is set by hand because the base class is a general node with children. The
  // insertion checks go by this code, so it is enough to reach their refusal of fragments.
  explicit Fragment(TDOMDocument* owner) : TDOMNode_WithChildren(owner) {
    node_type_ = DOCUMENT_FRAGMENT_NODE;
    node_name_ = "#document-fragment";
    ++g_tracked_live;
  }
  ~Fragment() override {
    --g_tracked_live;
    if (g_destroyed) g_destroyed->push_back(this);
  }
};

// A document whose document type can be recorded, as the reader's can.
class DocTypeDocument : public TXMLDocument {
 public:
  using TDOMDocument::SetDocType;
};

// ------------------------------------------------------------------- model

constexpr int kNoNode = -1;
// Bounds the cost of a run, as Verify walks every live node after each step. Steps test the limit
// before they act, so a step that makes two nodes can pass it by one: SetAttributeOnce at 319 live
// nodes may add an attribute and its text, giving 321.
constexpr std::size_t kMaxLive = 320;

// Documents by id: each document ever made, and id 0 for none (the nodes a
// copy for no document makes).
constexpr int kNoDocument = 0;

// The model of one node. Links between nodes are ids, not pointers, because nodes_ moves its
// entries when it grows. An entry stays after its node dies, with alive false, so an id is not
// given out again.
struct MNode {
  int type = 0;
  int doc = kNoDocument;  // the id of the document that made it, alive or not
  bool with_children = false;
  bool tracked = false;
  bool alive = true;
  std::string cls;
  std::string name;
  std::string value;  // the NodeValue field (attributes compute theirs)
  // A node is in a child list (parent) or in a map (holder), not in both; Verify fails when both
  // are set. With neither set it is a document or a free root that owned_ holds.
  int parent = kNoNode;
  std::vector<int> kids;
  bool has_map = false;  // an element always; a document type once it has Entities
  std::vector<int> map;  // attributes of an element, Entities of a document type
  const void* map_ptr = nullptr;
  int holder = kNoNode;  // the element or document type whose map holds the node
  // What TDOMAttr::Specified must answer: false until the attribute is given a value, then true,
  // and carried over to a copy.
  bool specified = false;
  // What TDOMAttr::OwnerMap must answer, which is not the same as holder: SetNamedItem and
  // SetAttributeNode set it, while SetAttribute, SetItem and Append leave it alone. It is compared
  // as an address and not followed.
  const void* owner_map = nullptr;
  // Not an owning pointer: the node belongs to docs_, to owned_ or to another node. The address
  // stays here after the node's death, so it may be followed only while alive is true.
  TDOMNode* ptr = nullptr;
};

// Taking views lets a DOMString, a std::string and a literal be compared in any mix. The lengths
// count too, so a zero byte from random input does not end the comparison early.
bool Same(std::string_view a, std::string_view b) {
  return a.compare(b) == 0;
}

// EditData, EditDataRanges and Verify cast a node to TDOMCharacterData on the strength of this
// answer, so a type may be added only if its class derives from that one. Processing instructions
// also carry a value but are left out and handled apart where it matters.
bool IsCharacterData(int type) {
  return type == TEXT_NODE || type == CDATA_SECTION_NODE || type == COMMENT_NODE;
}

// The kinds whose CloneNode must succeed. For the rest, such as documents, fragments, entities,
// entity references and processing instructions, Clone expects EDOMNotSupported naming the class.
bool HasCopy(const MNode& n) {
  switch (n.type) {
    case ELEMENT_NODE:
    case ATTRIBUTE_NODE:
    case TEXT_NODE:
    case CDATA_SECTION_NODE:
    case COMMENT_NODE:
    case DOCUMENT_TYPE_NODE:
      return true;
    default:
      return false;
  }
}

// The outcome a step predicts from the model before it makes the call. A default-made Expect means
// success, which lets the steps declare one and fill it in only when a rule is broken. The code is
// compared only for exceptions derived from EDOMError.
struct Expect {
  const char* cls = nullptr;  // nullptr: the call succeeds
  std::string message;
  int code = 0;
};

// Value-initialises the struct, so cls is null, and that alone marks success.
Expect Ok() {
  return {};
}

// Builds the exact text the library must give: Dom("EDOMNotFound", 8,
// "NamedNodeMap.RemoveNamedItem") expects "EDOMNotFound in NamedNodeMap.RemoveNamedItem" with code
// 8. The codes are those of the W3C DOM's exceptions. The class name is kept as a bare pointer, so
// pass a literal.
Expect Dom(const char* cls, int code, const std::string& context) {
  return {cls, std::string(cls) + " in " + context, code};
}
Expect Hierarchy(const std::string& context) {
  return Dom("EDOMHierarchyRequest", 3, context);
}
Expect WrongDocument(const std::string& context) {
  return Dom("EDOMWrongDocument", 4, context);
}
Expect NotSupported(const std::string& context) {
  return Dom("EDOMNotSupported", 9, context);
}
Expect InUse(const std::string& context) {
  return Dom("EDOMInUseAttribute", 10, context);
}
Expect IndexSize(const std::string& context) {
  return Dom("EDOMIndexSize", 1, context);
}
// Not built by Dom() because this message has no " in " part and names no method. The same text is
// expected from Item and from SetItem for an index outside the map.
Expect ListIndex() {
  return {"EListError", "List index out of bounds", 0};
}
Expect NotFound(const std::string& context) {
  return Dom("EDOMNotFound", 8, context);
}

// Runs f; returns true when it succeeded. Anything but the expected outcome
// ends the run.
template <class F>
bool Run(const char* op, const Expect& expect, F&& f) {
  // Printed before the call, so that when the call itself crashes the last traced line names the
  // operation at fault.
  if (g_trace)
    std::fprintf(stderr, "  %s%s%s\n", op, expect.cls ? " raising " : "", expect.message.c_str());
  try {
    f();
  } catch (const Exception& e) {
    // Class name and message are both compared in full, so a changed wording in the library counts
    // as a failure here and the strings in the steps must change with it.
    if (!expect.cls) Fail(std::string(op) + ": unexpected " + e.ClassName() + ": " + e.Message());
    if (std::string(e.ClassName()) != expect.cls || e.Message() != expect.message)
      Fail(std::string(op) + ": raised " + e.ClassName() + " \"" + e.Message() + "\", want " +
           expect.cls + " \"" + expect.message + "\"");
    // The cast lets exceptions that carry no DOM code, such as EListError, pass on their class and
    // message alone.
    if (const auto* d = dynamic_cast<const EDOMError*>(&e)) {
      if (d->Code() != expect.code) Fail(std::string(op) + ": wrong code");
    }
    // False means the predicted exception came. Callers then leave the model unchanged, and the
    // next Verify thereby proves that the failed call changed nothing in the real trees either.
    return false;
  } catch (const std::exception& e) {
    // A standard exception that is not the library's own is a failure whatever was expected, for
    // instance a std::out_of_range let through from a string.
    Fail(std::string(op) + ": foreign exception: " + e.what());
  }
  // Reached only when f returned normally; an exception that was predicted but did not come is a
  // failure as well.
  if (expect.cls) Fail(std::string(op) + ": raised nothing, want " + expect.message);
  return true;
}

// "a" and "A" show whether names are told apart by case, "#text" is also the name of text nodes a
// map may hold, "xhtml" is the entity name DocType() meets, and the empty string tests names
// without content. Few names make clashes within a map frequent.
const char* const kNames[] = {"a", "b", "A", "Page", "#text", "xhtml", "", "x:y"};
// The empty value leads to the empty texts that Normalize must drop and to SetTextContent without
// a text node. The ones with markup characters must be stored unchanged, since the DOM does no
// escaping.
const char* const kValues[] = {"", "v", "icon", "a&b", "]]>", "\n \t", "x"};

// Runs the DOM and its model side by side. Each step picks nodes by id, works out the expected
// outcome from the model before the call, makes the call through Run, and changes the model only
// when it succeeded. Working out the outcome later would read a state the call has already
// changed. RunAll follows each step with Verify, which compares the whole of both.
class DomFuzzer {
 public:
  explicit DomFuzzer(FuzzedDataProvider& in) : in_(in) {
    // From here on the destructors of tracked nodes report into this object's vector, so only one
    // DomFuzzer may exist at a time.
    g_destroyed = &destroyed_;
    // Takes index 0 with an entry that holds no document, so that Doc(kNoDocument) answers nullptr
    // without a special case and real documents start at id 1.
    docs_.emplace_back();  // kNoDocument
    for (int slot = 0; slot < 3; ++slot) NewDocument(slot);
  }

  ~DomFuzzer() {
    // Documents go first: nodes that were never inserted must outlive them.
    for (auto& d : docs_) d.ptr.reset();
    // With the documents gone, this destroys the free nodes, whose destructors must cope with a
    // missing document.
    owned_.clear();
    // Cleared while destroyed_ still exists; a later destructor report would otherwise write into
    // a vector that is gone.
    g_destroyed = nullptr;
    // Whatever is still counted now was owned by nobody, since both the documents and the free
    // roots have been released.
    if (g_tracked_live != 0) Fail("tracked nodes still alive after the teardown");
  }

  void RunAll() {
    // Each step reads at least the byte that chooses it, so the loop ends. When the bytes run out
    // in the middle of a step, the provider answers with the lowest value of each range, and the
    // step still completes.
    while (in_.remaining_bytes() > 0) {
      Step();
      Verify();
    }
  }

 private:
  // ---------------------------------------------------------- model upkeep

  int Add(MNode m) {
    // The id is the index the entry is about to get. Entries are not erased from nodes_, which
    // keeps every id valid for the whole run.
    const int id = static_cast<int>(nodes_.size());
    ptr_to_id_[m.ptr] = id;
    nodes_.push_back(std::move(m));
    ++live_;
    return id;
  }

  // The reference is good only until the next Add or Register, which may make nodes_ grow and move
  // its entries. Code that registers a node must call N() again afterwards, as ApplySetNodeValue
  // does, or work on a copy, as RegisterCopy does.
  MNode& N(int id) { return nodes_[static_cast<std::size_t>(id)]; }

  // Registers a node the DOM made (by a factory, a copy or SetAttribute) for
  // the document doc.
  int Register(TDOMNode* p, bool tracked, int doc) {
    // Destroy takes dead addresses out of the table, so the allocator may reuse them freely. A hit
    // here means the DOM freed a node that the model still counts as alive. A caller must
    // therefore run Destroy for replaced nodes before it registers their successors.
    if (ptr_to_id_.count(p)) Fail("a new node has the address of a live one");
    if (p->OwnerDocument() != Doc(doc)) Fail("a new node has the wrong document");
    MNode m;
    m.type = p->NodeType();
    m.doc = doc;
    // Taken from the class and not from the type code, because the class decides whether the
    // insertion methods work or raise the error of the childless base.
    m.with_children = dynamic_cast<TDOMNode_WithChildren*>(p) != nullptr;
    m.tracked = tracked;
    m.cls = p->ClassName();
    m.name = p->NodeName().str();
    // An attribute's value is worked out from its children by ExpectedValue, so a stored one would
    // go stale as soon as a child changed.
    if (m.type != ATTRIBUTE_NODE) m.value = p->NodeValue().str();
    // An element has its map from the start. A document type gets one only when DocType() sets its
    // identifiers, which is where has_map is turned on for it.
    m.has_map = m.type == ELEMENT_NODE;
    m.ptr = p;
    if (g_trace)
      std::fprintf(stderr, "  new #%zu %s %s\n", nodes_.size(), m.cls.c_str(), m.name.c_str());
    return Add(std::move(m));
  }

  // The document of an id; nullptr once it is destroyed, and for kNoDocument.
  TDOMDocument* Doc(int doc) { return docs_[static_cast<std::size_t>(doc)].ptr.get(); }
  // The document in one of the three places (0: one that records a document
  // type, 1: an XML document, 2: a plain one), always alive.
  int SlotDoc(int slot) { return slots_[slot]; }

  void NewDocument(int slot) {
    MDoc d;
    if (slot == 0)
      d.ptr = std::make_unique<DocTypeDocument>();
    else if (slot == 1)
      d.ptr = std::make_unique<TXMLDocument>();
    else
      d.ptr = std::make_unique<TDOMDocument>();
    // Each new document gets an id of its own, even in a place used before. Nodes of two destroyed
    // documents both answer nullptr for OwnerDocument, yet their ids differ, say 1 and 4, so the
    // model still expects EDOMWrongDocument when they are combined.
    const int doc = static_cast<int>(docs_.size());
    MNode m;
    m.type = DOCUMENT_NODE;
    m.doc = doc;
    m.with_children = true;
    m.cls = d.ptr->ClassName();
    m.name = "#document";
    m.ptr = d.ptr.get();
    if (d.ptr->OwnerDocument() != d.ptr.get()) Fail("a document is not its own owner");
    // The document is a node like the others in the model and can be picked by any step, for
    // instance as a child to insert, which must be refused.
    d.node = Add(std::move(m));
    docs_.push_back(std::move(d));
    slots_[slot] = doc;
  }

  // Destroys the document in a place, and makes a new one there; the nodes
  // the fuzzer owns live on.
  void DestroyDocument() {
    const int slot = in_.ConsumeIntegralInRange<int>(0, 2);
    const int doc = SlotDoc(slot);
    if (g_trace) std::fprintf(stderr, "destroy document %d\n", doc);
    // Only the document's own tree dies here. Free nodes it made are not its children, so they
    // stay in owned_ with the old document id, for which Doc() answers nullptr once the pointer is
    // reset.
    Destroy(docs_[static_cast<std::size_t>(doc)].node);
    docs_[static_cast<std::size_t>(doc)].doctype = kNoNode;
    docs_[static_cast<std::size_t>(doc)].ptr.reset();
    NewDocument(slot);
  }

  // Destroys id with everything it owns, in the model.
  void Destroy(int id) {
    // Marks the subtree dead, maps included, with a stack of its own instead of recursion. It does
    // not take id out of its parent's or holder's list: the caller must have done that first, or
    // the list would keep the id of a dead node.
    std::vector<int> stack{id};
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      MNode& m = N(n);
      // Reaching a dead entry means two lists held the same id, which is a mistake in the model
      // and not in the DOM.
      if (!m.alive) Fail("model destroys a node twice");
      m.alive = false;
      --live_;
      ptr_to_id_.erase(m.ptr);
      // Only classes that report their death can be checked, so untracked nodes are left out; for
      // those, Verify relies on reachability and the live count.
      if (m.tracked) expected_destroyed_.insert(m.ptr);
      // A list of a destroyed node is dropped with it (it would dangle).
      watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                    [n](const Watched& w) { return w.node == n; }),
                     watched_.end());
      for (int k : m.kids) stack.push_back(k);
      for (int k : m.map) stack.push_back(k);
      m.kids.clear();
      m.map.clear();
    }
    // The recorded document type may be id itself or a node somewhere below it, so the second half
    // of the test looks at its alive flag. The record is cleared in the real document too, since
    // it would otherwise point at freed memory.
    for (MDoc& d : docs_) {
      if (d.ptr && (d.doctype == id || (d.doctype != kNoNode && !N(d.doctype).alive))) {
        d.doctype = kNoNode;
        if (auto* recording = dynamic_cast<DocTypeDocument*>(d.ptr.get()))
          recording->SetDocType(nullptr);
      }
    }
  }

  // Undoes a child-list link on both sides and does nothing for a node without a parent. Map links
  // are not its business: callers clear holder themselves. The erase relies on parent and kids
  // being written together, so that find cannot miss.
  void Unlink(int id) {
    MNode& m = N(id);
    if (m.parent == kNoNode) return;
    auto& kids = N(m.parent).kids;
    kids.erase(std::find(kids.begin(), kids.end(), id));
    m.parent = kNoNode;
  }

  // Asks who owns the node, while IsFree asks how it is linked. Callers must take the answer
  // before Lend, which removes the node from owned_.
  bool IsFreeRoot(int id) { return owned_.count(id) != 0; }

  // The fuzzer hands over a node it owns; returns it as the unique_ptr the
  // DOM takes. For a node the fuzzer does not own the pointer is lent and
  // must be given back with Reclaim() when the call fails.
  std::unique_ptr<TDOMNode> Lend(int id) {
    auto it = owned_.find(id);
    if (it != owned_.end()) {
      std::unique_ptr<TDOMNode> p = std::move(it->second);
      owned_.erase(it);
      return p;
    }
    // This makes a second owner for a node that a parent, a map or docs_ already owns. It is
    // harmless only because such a node must be refused by the call: the pointer comes back full
    // and Reclaim releases it. Returning early between the two would delete the node twice.
    return std::unique_ptr<TDOMNode>(N(id).ptr);
  }
  void Reclaim(int id, std::unique_ptr<TDOMNode>& p, bool was_owned) {
    // An empty pointer means the call succeeded, and the caller then records the new place of the
    // node.
    if (!p) return;  // the DOM took it
    if (was_owned)
      owned_[id] = std::move(p);
    else
      p.release();  // lent, owned elsewhere
  }

  // The node that owns id: its parent, or the holder of the map that holds it.
  int OwnerOf(int id) {
    // At most one of the two is set, so their order does not matter. For a document or a free root
    // both are kNoNode, which ends the walk in OnOwnerChain.
    const MNode& m = N(id);
    return m.parent != kNoNode ? m.parent : m.holder;
  }
  // The walk starts at from itself, so putting a node into itself counts as a cycle. It also
  // climbs through maps: from a text below an attribute it goes to the attribute, then to the
  // element holding it, so that element cannot be put below its own attribute.
  bool OnOwnerChain(int candidate, int from) {
    for (int p = from; p != kNoNode; p = OwnerOf(p))
      if (p == candidate) return true;
    return false;
  }

  // An attribute's value: its children's values joined; an entity reference
  // child gives the texts below it, "&name;" when it has no children.
  std::string ExpectedValue(int id) {
    // For an attribute with a text "a" and a childless reference named x, the result is "a&x;". If
    // the reference holds a text "b" instead, it is "ab".
    const MNode& m = N(id);
    if (m.type != ATTRIBUTE_NODE) return m.value;
    std::string v;
    for (int k : m.kids) {
      const MNode& c = N(k);
      if (c.type == ENTITY_REFERENCE_NODE && c.kids.empty()) {
        v += "&" + c.name + ";";
      } else if (c.type == ENTITY_REFERENCE_NODE) {
        for (int d : Preorder(k))
          if (N(d).type == TEXT_NODE || N(d).type == CDATA_SECTION_NODE) v += N(d).value;
      } else {
        // Goes one level deeper only when the child is itself an attribute, which an insertion
        // allows. Other kinds give their own value field, so the text below an element child does
        // not count.
        v += ExpectedValue(k);
      }
    }
    return v;
  }

  // ----------------------------------------------------------- input

  std::vector<int> LiveIds() {
    // Ids come in ascending order, so a given input picks the same nodes in each run, which
    // choosing by address would not promise. The three documents are live whenever a step picks,
    // so the list is not empty and size() - 1 cannot wrap round.
    std::vector<int> ids;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].alive) ids.push_back(static_cast<int>(i));
    return ids;
  }
  int PickNode() {
    std::vector<int> ids = LiveIds();
    return ids[in_.ConsumeIntegralInRange<std::size_t>(0, ids.size() - 1)];
  }
  int PickNodeOrNull() {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return kNoNode;
    return PickNode();
  }
  // Mostly a node that can succeed: of the same document as the one given,
  // and (when free is set) a free one; sometimes any node, for the checks.
  int PickPartner(int other, bool free) {
    // Mode 0 gives any node. With free set, modes 1 to 4 look for a free node of the same
    // document; the other modes, or a search that finds none, take any node of that document. This
    // last search finds at least the given node, so a node is also tried with itself.
    const int doc = N(other).doc;
    const int mode = in_.ConsumeIntegralInRange<int>(0, 7);
    int id = kNoNode;
    if (mode == 0) return PickNode();
    if (free && mode < 5)
      id = PickWhere([doc](const MNode& m) { return m.doc == doc && IsFree(m); });
    if (id == kNoNode) id = PickWhere([doc](const MNode& m) { return m.doc == doc; });
    return id == kNoNode ? PickNode() : id;
  }
  // Mostly a child of parent, else any node or none.
  int PickChildOf(int parent) {
    // Three times in four an existing child; the rest covers a null reference and nodes that
    // belong elsewhere.
    const auto& kids = N(parent).kids;
    if (kids.empty() || in_.ConsumeIntegralInRange<int>(0, 3) == 0) return PickNodeOrNull();
    return kids[in_.ConsumeIntegralInRange<std::size_t>(0, kids.size() - 1)];
  }
  // Documents have neither parent nor holder, but docs_ owns them, so they must be excluded or
  // they would be offered as nodes to hand over.
  static bool IsFree(const MNode& m) {
    return m.parent == kNoNode && m.holder == kNoNode && m.type != DOCUMENT_NODE;
  }
  // A node of the given kind, or kNoNode when there is none.
  template <class Pred>
  int PickWhere(Pred pred) {
    // When nothing matches, no input is read, so the caller may return without having used up
    // bytes for a choice that was not there.
    std::vector<int> ids;
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].alive && pred(nodes_[i])) ids.push_back(static_cast<int>(i));
    if (ids.empty()) return kNoNode;
    return ids[in_.ConsumeIntegralInRange<std::size_t>(0, ids.size() - 1)];
  }
  DOMString PickName() {
    // Of 16 modes, one gives random bytes, four give a name from "n0" to "n63", and eleven give an
    // entry of kNames, so clashes stay common.
    const int mode = in_.ConsumeIntegralInRange<int>(0, 15);
    if (mode == 0) return DOMString(in_.ConsumeRandomLengthString(8));
    // Many distinct names, so that maps grow past the size where they index names.
    if (mode < 5) return DOMString("n" + std::to_string(in_.ConsumeIntegralInRange<int>(0, 63)));
    return kNames[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
  }
  DOMString PickValue() {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0)
      return DOMString(in_.ConsumeRandomLengthString(16));
    return kValues[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kValues) - 1)];
  }
  TDOMNode* P(int id) { return id == kNoNode ? nullptr : N(id).ptr; }

  // ------------------------------------------------------------ steps

  void Step() {
    // Repeated labels are weights. Of the 28 values only 19 reaches the default branch, where one
    // in four destroys a document, so about one step in 112 does. Keep the range in line with the
    // labels when a case is added, or it cannot be chosen.
    switch (in_.ConsumeIntegralInRange<int>(0, 27)) {
      case 0:
      case 1:
      case 2:
        return Create();
      case 3:
      case 4:
        return Insert(/*op=*/0);
      case 5:
        return Insert(/*op=*/1);
      case 6:
        return Insert(/*op=*/2);
      case 7:
        return RemoveChild();
      case 8:
        return SetNamedItem();
      case 9:
        return MapSetItemOrAppend();
      case 10:
        return MapRead();
      case 11:
        return SetAttribute();
      case 12:
        return SetNodeValue();
      case 13:
        return Clone();
      case 14:
        return EditData();
      case 15:
        return Drop();
      case 16:
        return DocType();
      case 17:
        return CheckChildNodes();
      case 18:
        return CheckLookups();
      case 20:
        return TakeChild();
      case 21:
        return RemoveFromMap();
      case 22:
        return SetAttributeNode();
      case 23:
        return EditDataRanges();
      case 24:
        return SplitOrSetText();
      case 25:
        return Normalize();
      case 26:
        return CheckWalks();
      case 27:
        return CheckLists();
      default:
        if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) return DestroyDocument();
        return Create();
    }
  }

  void Create() {
    if (live_ >= kMaxLive) return;
    const int d = in_.ConsumeIntegralInRange<int>(0, 2);
    const int kind = in_.ConsumeIntegralInRange<int>(0, 9);
    const bool tracked = in_.ConsumeBool();
    // Name and value are both drawn whatever the kind, so the input is read in the same order for
    // each kind and a change of the kind byte disturbs little of what follows.
    const DOMString name = PickName();
    const DOMString value = PickValue();
    TDOMDocument* doc = Doc(SlotDoc(d));
    const bool plain = d == 2;
    std::unique_ptr<TDOMNode> made;
    // Tracked nodes are built directly, so no refusal is possible here and the plain document gets
    // all ten kinds. The other branch tests the factories.
    if (tracked) {
      switch (kind) {
        case 0:
          made.reset(new Tracked<TDOMElement>(doc, &name, nullptr));
          break;
        case 1:
          made.reset(new Tracked<TDOMText>(doc, nullptr, &value));
          break;
        case 2:
          made.reset(new Tracked<TDOMComment>(doc, nullptr, &value));
          break;
        case 3:
          made.reset(new Tracked<TDOMCDATASection>(doc, nullptr, &value));
          break;
        case 4:
          made.reset(new Tracked<TDOMProcessingInstruction>(doc, &name, &value));
          break;
        case 5:
          made.reset(new Tracked<TDOMAttr>(doc, &name, nullptr));
          break;
        case 6:
          made.reset(new Tracked<TDOMEntityReference>(doc, &name, nullptr));
          break;
        case 7:
          made.reset(new Tracked<TDOMEntity>(doc, &name, nullptr));
          break;
        case 8:
          made.reset(new Tracked<TDOMDocumentType>(doc, &name, nullptr));
          break;
        default:
          made.reset(new Fragment(doc));
          break;
      }
    } else {
      // A plain document's factories refuse three kinds that the XML documents make. All the other
      // kinds must succeed for every document.
      Expect expect;
      if (plain && kind == 3) expect = NotSupported("DOMDocument.CreateCDATASection");
      if (plain && kind == 4) expect = NotSupported("DOMDocument.CreateProcessingInstruction");
      if (plain && kind == 6) expect = NotSupported("DOMDocument.CreateEntityReference");
      Run("Create", expect, [&] {
        switch (kind) {
          case 0:
            made = doc->CreateElement(name);
            break;
          case 1:
            made = doc->CreateTextNode(value);
            break;
          case 2:
            made = doc->CreateComment(value);
            break;
          case 3:
            made = doc->CreateCDATASection(value);
            break;
          case 4:
            made = doc->CreateProcessingInstruction(name, value);
            break;
          case 5:
            made = doc->CreateAttribute(name);
            break;
          case 6:
            made = doc->CreateEntityReference(name);
            break;
          case 7:
            made = doc->CreateEntity(name);
            break;
          case 8:
            // Built directly, as the constructor stands in for a factory here; the node starts
            // without the name that was drawn.
            made = std::make_unique<TDOMDocumentType>(doc);
            break;
          default:
            made = doc->CreateElement(name);
            break;
        }
      });
      // A refused creation leaves nothing to register, so the model stays as it was.
      if (!made) return;
    }
    TDOMNode* p = made.get();
    if (p->ParentNode() || p->PreviousSibling() || p->NextSibling() || p->FirstChild())
      Fail("a new node is linked");
    const int id = Register(p, tracked, SlotDoc(d));
    owned_[id] = std::move(made);
    const MNode& m = N(id);
    // Register has just copied name and value from the real node, so Verify would agree with a
    // factory that stored the wrong ones. Comparing with the arguments here is what catches that.
    switch (kind) {  // what each factory promises
      case 1:
      case 2:
      case 3:
        if (!Same(m.value, value) || IsCharacterData(m.type) == false) Fail("bad character data");
        break;
      case 4:
        if (!Same(m.name, name) || !Same(m.value, value)) Fail("bad processing instruction");
        break;
      case 0:
      case 5:
      case 6:
      case 7:
        if (!Same(m.name, name)) Fail("bad name");
        break;
      default:
        break;
    }
  }

  // op 0: AppendChild, 1: InsertBefore, 2: ReplaceChild.
  void Insert(int op) {
    // Models the three insertions in both forms: one hands over a free node as a unique_ptr, the
    // other moves a node that is already in a child list. The wrong form for the node must be
    // refused.
    const int parent = PickNode();
    const int child = PickPartner(parent, in_.ConsumeBool());
    int ref = op == 0 ? kNoNode : PickChildOf(parent);
    // Inserting a node before itself or replacing it by itself must succeed and change nothing, a
    // case that random picks would seldom hit.
    if (op != 0 && in_.ConsumeIntegralInRange<int>(0, 7) == 0) ref = child;  // in its own place
    // Mostly the form that fits the node, sometimes the other one.
    const bool adopt = IsFree(N(child)) != (in_.ConsumeIntegralInRange<int>(0, 7) == 0);
    if (g_trace)
      std::fprintf(stderr, "parent #%d child #%d ref #%d adopt %d\n", parent, child, ref, adopt);
    const MNode& pm = N(parent);
    const MNode& cm = N(child);
    static const char* const kOps[] = {"AppendChild", "InsertBefore", "ReplaceChild"};

    Expect expect;
    // Without a reference node InsertBefore and ReplaceChild act as an append, and so must fail
    // with its messages: ReplaceChild of a foreign node with a null reference expects
    // "EDOMWrongDocument in NodeWC.AppendChild".
    bool appends = op == 0 || ref == kNoNode;
    // Kinds without children answer from the base class, whose message carries the name of the
    // method called, for example "Node.InsertBefore".
    if (!pm.with_children) {
      expect = Hierarchy(std::string("Node.") + kOps[op]);
    } else if (appends) {
      // The order of these tests is part of what is checked, since a node may break several rules
      // at once. A fragment of another document must raise the wrong-document error and not the
      // one for fragments.
      if (cm.doc != pm.doc) {
        expect = WrongDocument("NodeWC.AppendChild");
      } else if (OnOwnerChain(child, parent)) {
        expect = Hierarchy("NodeWC.AppendChild (cycle in tree)");
      } else if (cm.type == DOCUMENT_FRAGMENT_NODE) {
        expect = NotSupported("NodeWC.AppendChild for DocumentFragments");
      } else if (!Insertable(child, adopt)) {
        expect = Hierarchy("NodeWC.AppendChild");
      }
    } else {
      // The order differs from that of the append: here the reference node is tested second and
      // the fragment comes before the cycle. The two chains cannot be merged without changing
      // which exception is expected.
      if (cm.doc != pm.doc) {
        expect = WrongDocument("NodeWC.InsertBefore");
      } else if (N(ref).parent != parent) {
        expect = Hierarchy("NodeWC.InsertBefore");
      } else if (cm.type == DOCUMENT_FRAGMENT_NODE) {
        expect = NotSupported("NodeWC.InsertBefore for DocumentFragment");
      } else if (OnOwnerChain(child, parent)) {
        expect = Hierarchy("NodeWC.InsertBefore");
      } else if (!Insertable(child, adopt)) {
        expect = Hierarchy("NodeWC.InsertBefore");
      }
    }
    TDOMNode* pp = P(parent);
    TDOMNode* cp = P(child);
    TDOMNode* rp = P(ref);
    // Must be read before Lend takes the node out of owned_; Reclaim needs it to decide between
    // putting the node back and only letting go of the pointer.
    const bool owned = IsFreeRoot(child);
    std::unique_ptr<TDOMNode> lent;
    if (adopt) lent = Lend(child);
    TDOMNode* result = nullptr;
    const bool ok = Run(kOps[op], expect, [&] {
      switch (op) {
        case 0:
          result = adopt ? pp->AppendChild(std::move(lent)) : pp->AppendChild(cp);
          break;
        case 1:
          result = adopt ? pp->InsertBefore(std::move(lent), rp) : pp->InsertBefore(cp, rp);
          break;
        default:
          result = adopt ? pp->ReplaceChild(std::move(lent), rp) : pp->ReplaceChild(cp, rp);
          break;
      }
    });
    if (adopt) {
      // The contract of the adopting calls: success empties the caller's pointer and failure
      // leaves it full, so the caller still owns the node after an exception.
      if (ok && lent) Fail("the DOM took the node but left the pointer set");
      if (!ok && !lent) Fail("a failed insertion emptied the pointer");
      Reclaim(child, lent, owned);
    }
    if (!ok) return;
    if (result != cp) Fail("an insertion returned another node");
    if (!adopt && owned) Fail("model: a free node was moved");
    // A document type that leaves the document's list is no longer its DocType.
    for (MDoc& d : docs_)
      if (d.ptr && N(child).parent != parent && N(child).parent == d.node && d.doctype == child)
        d.doctype = kNoNode;
    // Unlinking before adding also covers a move within one parent: with children a, b, c,
    // appending a gives b, c, a. The order matters, as the erase takes out the first match and
    // would remove the wrong entry if the id were in the list twice.
    if (appends) {
      Unlink(child);
      N(child).parent = parent;
      N(parent).kids.push_back(child);
    } else if (child != ref) {
      // Taken out first and the position looked up afterwards, because the removal shifts the
      // list: with a, b, c, putting a before c leaves b, c and then gives b, a, c. An iterator
      // found earlier would no longer be valid.
      Unlink(child);
      auto& kids = N(parent).kids;
      kids.insert(std::find(kids.begin(), kids.end(), ref), child);
      N(child).parent = parent;
      // The replaced node dies with all that is still below it. The new child may have come from
      // inside that subtree; having been unlinked first, it survives.
      if (op == 2) {
        Unlink(ref);
        Destroy(ref);
      }
    }
  }

  // A node that an insertion may take: not a document, not held by a map, and
  // in a child list exactly when it is moved rather than taken over.
  bool Insertable(int id, bool adopt) {
    const MNode& m = N(id);
    if (m.type == DOCUMENT_NODE || m.holder != kNoNode) return false;
    return adopt ? m.parent == kNoNode : m.parent != kNoNode;
  }

  // Unlike TakeChild, this destroys the removed child with its subtree, so no pointer comes back
  // and Destroy is all that is left to do.
  void RemoveChild() {
    const int parent = PickNode();
    const int old = PickChildOf(parent);
    Expect expect;
    if (!N(parent).with_children)
      expect = Hierarchy("Node.RemoveChild");
    else if (old == kNoNode || N(old).parent != parent)
      expect = Hierarchy("NodeWC.RemoveChild");
    // Both addresses are looked up before the call, while the model still describes the tree as it
    // stands.
    TDOMNode* pp = P(parent);
    TDOMNode* op = P(old);
    if (Run("RemoveChild", expect, [&] { pp->RemoveChild(op); })) {
      Unlink(old);
      Destroy(old);
    }
  }

  // A map to work on: an element's attributes or a document type's entities.
  int PickHolder() {
    return PickWhere([](const MNode& m) { return m.has_map; });
  }
  TDOMNamedNodeMap* MapOf(int holder) {
    TDOMNode* p = P(holder);
    // Only elements and document types have has_map set, so whatever is not an element here is a
    // document type and the cast holds.
    if (N(holder).type == ELEMENT_NODE) return p->Attributes();
    return static_cast<TDOMDocumentType*>(p)->Entities();
  }
  int MapDoc(int holder) { return N(holder).doc; }

  void SetNamedItem() {
    const int holder = PickHolder();
    if (holder == kNoNode) return;
    const int node = PickPartner(holder, true);
    const MNode& nm = N(node);
    if (g_trace) std::fprintf(stderr, "map of #%d takes #%d\n", holder, node);
    // Only attributes know the map they belong to, so the extra in-use test and the owner_map
    // update apply to them alone. Nodes of other kinds may be put in a map as well.
    const bool is_attr = nm.type == ATTRIBUTE_NODE;
    Expect expect;
    if (nm.doc != MapDoc(holder))
      expect = WrongDocument("NamedNodeMap.SetNamedItem");
    else if (nm.holder != kNoNode || (is_attr && nm.owner_map != nullptr))
      expect = InUse("NamedNodeMap.SetNamedItem");
    else if (nm.parent != kNoNode || nm.type == DOCUMENT_NODE)
      expect = Hierarchy("NamedNodeMap.SetNamedItem");
    else if (OnOwnerChain(node, holder))  // the node would come to own itself
      expect = Hierarchy("NamedNodeMap.SetNamedItem");

    TDOMNamedNodeMap* map = MapOf(holder);
    const bool owned = IsFreeRoot(node);
    std::unique_ptr<TDOMNode> lent = Lend(node);
    std::unique_ptr<TDOMNode> returned;
    const bool ok =
        Run("SetNamedItem", expect, [&] { returned = map->SetNamedItem(std::move(lent)); });
    if (ok && lent) Fail("SetNamedItem took the node but left the pointer set");
    Reclaim(node, lent, owned);
    if (!ok) return;
    // Finds the first item of the same name, which the new node replaces at its position: in a map
    // a, b, c another b goes to index 1 and the order is kept. The model is searched before the
    // new node is entered, so it cannot match itself.
    int index = -1;
    auto& items = N(holder).map;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (N(items[i]).name == nm.name) {
        index = static_cast<int>(i);
        break;
      }
    }
    N(node).holder = holder;
    if (is_attr) N(node).owner_map = map;
    if (index < 0) {
      if (returned) Fail("SetNamedItem returned a node but appended");
      items.push_back(node);
      return;
    }
    const int old = items[static_cast<std::size_t>(index)];
    if (returned.get() != P(old)) Fail("SetNamedItem returned the wrong node");
    items[static_cast<std::size_t>(index)] = node;
    // The replaced node returns to the fuzzer as a free root. Its owner_map keeps its value, which
    // Verify compares with OwnerMap; while that is set, another SetNamedItem of it in its own
    // document is expected to raise EDOMInUseAttribute.
    N(old).holder = kNoNode;
    owned_[old] = std::move(returned);
  }

  // Works by position and looks at neither names nor documents. A map can thereby hold two items
  // of one name or a node of another document, so the lookups elsewhere take the first match and
  // Clone must expect mixed maps.
  void MapSetItemOrAppend() {
    const int holder = PickHolder();
    if (holder == kNoNode) return;
    const int node = PickPartner(holder, true);
    const bool append = in_.ConsumeBool();
    const int index = in_.ConsumeIntegralInRange<int>(-1, 4);
    const MNode& nm = N(node);
    if (g_trace)
      std::fprintf(stderr, "map of #%d at %d takes #%d (append %d)\n", holder, index, node, append);
    const int count = static_cast<int>(N(holder).map.size());
    const char* context = append ? "NamedNodeMap.Append" : "NamedNodeMap.SetItem";
    Expect expect;
    // The index is tested before the node. After that a node with a parent comes before one
    // already in a map, the reverse of the order in SetNamedItem.
    if (!append && (index < 0 || index >= count))
      expect = ListIndex();
    else if (nm.parent != kNoNode || nm.type == DOCUMENT_NODE)
      expect = Hierarchy(context);
    else if (nm.holder != kNoNode)
      expect = InUse(context);
    else if (OnOwnerChain(node, holder))
      expect = Hierarchy(context);

    TDOMNamedNodeMap* map = MapOf(holder);
    const bool owned = IsFreeRoot(node);
    std::unique_ptr<TDOMNode> lent = Lend(node);
    std::unique_ptr<TDOMNode> returned;
    // A value that no correct Append can return, so a call that failed to set it would show in the
    // comparison below.
    int got_index = -2;
    const bool ok = Run(context, expect, [&] {
      if (append)
        got_index = map->Append(std::move(lent));
      else
        returned = map->SetItem(index, std::move(lent));
    });
    if (ok && lent) Fail("the map took the node but left the pointer set");
    Reclaim(node, lent, owned);
    if (!ok) return;
    auto& items = N(holder).map;
    N(node).holder = holder;
    if (append) {
      // Append answers with the index of the new item, which is the length before the call.
      if (got_index != count) Fail("Append returned the wrong index");
      items.push_back(node);
      return;
    }
    const int old = items[static_cast<std::size_t>(index)];
    if (returned.get() != P(old)) Fail("SetItem returned the wrong node");
    items[static_cast<std::size_t>(index)] = node;
    N(old).holder = kNoNode;
    owned_[old] = std::move(returned);
  }

  void MapRead() {
    const int holder = PickHolder();
    if (holder == kNoNode) return;
    const int index = in_.ConsumeIntegralInRange<int>(-2, 6);
    const auto& items = N(holder).map;
    const bool inside = index >= 0 && index < static_cast<int>(items.size());
    TDOMNamedNodeMap* map = MapOf(holder);
    TDOMNode* got = nullptr;
    // A map raises EListError for an index outside it, whereas a node list answers nullptr;
    // CheckChildNodes tests that other behaviour.
    if (Run("Item", inside ? Ok() : ListIndex(), [&] { got = map->Item(index); })) {
      if (got != P(items[static_cast<std::size_t>(index)])) Fail("Item returned the wrong node");
    }
  }

  // The expected effect of SetNodeValue(value) on node; an attribute's new
  // text node is registered here.
  void ApplySetNodeValue(int node, const DOMString& value) {
    MNode& m = N(node);
    // The other kinds store the value as given, and the model expects this of elements and
    // documents too, not only of kinds that show text.
    if (m.type != ATTRIBUTE_NODE) {
      m.value = value.str();
      return;
    }
    m.specified = true;
    TDOMNode* first = P(node)->FirstChild();
    if (!first) Fail("attribute without its new text");
    // The new text takes the place of every child.
    const std::vector<int> old = m.kids;
    // The old children leave the model before the new text is registered, because the new node may
    // have received the address of one just freed and Register would take it for a live one.
    N(node).kids.clear();
    for (int k : old) {
      N(k).parent = kNoNode;
      Destroy(k);
    }
    const int text = Register(first, false, m.doc);
    N(text).parent = node;
    // Looked up again, since Register may have moved the entries and left the reference m
    // dangling.
    N(node).kids.push_back(text);
    if (N(text).type != TEXT_NODE || !Same(N(text).value, value))
      Fail("attribute's new text is wrong");
  }

  void SetAttribute() {
    const int element = PickWhere([](const MNode& m) { return m.type == ELEMENT_NODE; });
    if (element == kNoNode) return;
    // Sometimes a burst, so that a map grows large.
    const int times =
        in_.ConsumeIntegralInRange<int>(0, 3) == 0 ? in_.ConsumeIntegralInRange<int>(2, 40) : 1;
    // The live count is tested before each round, so a burst stops at the limit and does not run
    // through all of its up to 40 attributes.
    for (int i = 0; i < times && live_ < kMaxLive; ++i) SetAttributeOnce(element);
  }

  void SetAttributeOnce(int element) {
    const DOMString name = PickName();
    if (g_trace) std::fprintf(stderr, "#%d attribute %s\n", element, name.c_str());
    const DOMString value = PickValue();
    auto* e = static_cast<TDOMElement*>(P(element));
    Run("SetAttribute", Ok(), [&] { e->SetAttribute(name, value); });
    // An existing item of that name keeps its node and gets a new value. It need not be an
    // attribute: a text node named "#text" may sit in the map, and then only its value changes.
    for (int item : N(element).map) {
      if (Same(N(item).name, name)) {
        ApplySetNodeValue(item, value);
        return;
      }
    }
    TDOMNamedNodeMap* map = e->Attributes();
    // No item had the name, so exactly one must have been added, and at the end. The new node is
    // therefore read from the last index, and Register then takes it for the element's own
    // document.
    if (map->Length() != static_cast<int>(N(element).map.size()) + 1)
      Fail("SetAttribute did not append");
    const int attr = Register(map->Item(map->Length() - 1), false, N(element).doc);
    N(attr).holder = element;
    N(element).map.push_back(attr);
    ApplySetNodeValue(attr, value);
    if (!Same(N(attr).name, name) || N(attr).type != ATTRIBUTE_NODE)
      Fail("SetAttribute made a bad node");
  }

  void SetNodeValue() {
    const int node = PickNode();
    // Tested before the call, as giving an attribute a value makes a new text node.
    if (live_ >= kMaxLive) return;
    const DOMString value = PickValue();
    TDOMNode* p = P(node);
    Run("SetNodeValue", Ok(), [&] { p->SetNodeValue(value); });
    ApplySetNodeValue(node, value);
  }

  // The node whose copy fails first when node is copied, or kNoNode.
  int FirstWithoutCopy(int node, bool deep) {
    // The order of the copy: the node, an element's attributes (always deep),
    // then, when deep, the children in document order.
    std::vector<std::pair<int, bool>> stack{{node, deep}};
    while (!stack.empty()) {
      auto [n, d] = stack.back();
      stack.pop_back();
      const MNode& m = N(n);
      // The exception names the class of the first node that cannot be copied, so the search must
      // meet the nodes in the order the copy does.
      if (!HasCopy(m)) return n;
      std::vector<std::pair<int, bool>> next;
      if (m.type == ELEMENT_NODE)
        for (int a : m.map) next.push_back({a, true});
      if (d)
        for (int k : m.kids) next.push_back({k, true});
      // Pushed in reverse so that the stack gives them back in order, with the attributes before
      // the children.
      for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
    }
    return kNoNode;
  }

  // Counts children and map items at every level. For a shallow copy that is more than will be
  // made, which only makes Clone skip some copies near the limit.
  std::size_t SubtreeSize(int node) {
    std::size_t count = 0;
    std::vector<int> stack{node};
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      ++count;
      for (int k : N(n).kids) stack.push_back(k);
      for (int k : N(n).map) stack.push_back(k);
    }
    return count;
  }

  void Clone() {
    const int node = PickNode();
    const bool deep = in_.ConsumeBool();
    // -1: the one-argument form; 0 to 2: a place's document; 3: no document
    const int target = in_.ConsumeIntegralInRange<int>(-1, 3);
    if (live_ + SubtreeSize(node) > kMaxLive) return;
    if (g_trace) std::fprintf(stderr, "copy #%d deep %d into %d\n", node, deep, target);
    // Decided before the call, which makes no model entries itself; RegisterCopy adds those only
    // after a success.
    const int fails = FirstWithoutCopy(node, deep);
    Expect expect;
    if (fails != kNoNode) expect = NotSupported("CloneNode not implemented for " + N(fails).cls);
    // A copy for no document of a node whose document is gone belongs with
    // it, every part of it (also a node of another document a map held).
    int doc = N(node).doc;
    // With target 3 a node of a live document gets a copy with id 0, for no document, while one
    // whose document is gone keeps the old id. In the one-argument form the copy stays with the
    // node's own document.
    if (target == 3 && Doc(doc) != nullptr) doc = kNoDocument;
    if (target >= 0 && target < 3) doc = SlotDoc(target);
    TDOMNode* p = P(node);
    std::unique_ptr<TDOMNode> copy;
    // Shown by Fail if anything goes wrong until it is cleared below, so the message includes the
    // tree that was being copied.
    g_context = "copied (deep " + std::to_string(deep) + "):\n" + Describe(node);
    const bool copied = Run("CloneNode", expect, [&] {
      if (target < 0)
        copy = p->CloneNode(deep);
      else
        copy = p->CloneNode(deep, target < 3 ? Doc(SlotDoc(target)) : nullptr);
    });
    if (copied) {
      if (!copy) Fail("CloneNode returned nothing");
      const int root = RegisterCopy(node, copy.get(), deep, doc);
      owned_[root] = std::move(copy);
    }
    g_context.clear();
  }

  // The subtree of a model node, one node a line, attributes marked with "@".
  std::string Describe(int root) {
    std::string out;
    std::vector<std::pair<int, int>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [n, depth] = stack.back();
      stack.pop_back();
      const MNode& m = N(n);
      out += std::string(static_cast<std::size_t>(depth) * 2, ' ') +
             (m.holder != kNoNode ? "@" : "") + m.cls + " " + m.name + "\n";
      // Children go on the stack first, so the map items pushed after them come off earlier and
      // print directly below their element.
      for (auto k = m.kids.rbegin(); k != m.kids.rend(); ++k) stack.push_back({*k, depth + 1});
      for (auto a = m.map.rbegin(); a != m.map.rend(); ++a) stack.push_back({*a, depth + 1});
    }
    return out;
  }

  // Checks that copy is a faithful copy of the model node src (attributes
  // always, children when deep) and registers its nodes; returns its id.
  int RegisterCopy(int src, TDOMNode* copy, bool deep, int doc) {
    struct Item {
      int src;
      TDOMNode* copy;
      bool deep;
      int parent;  // id of the copy's parent, or of the holder when held
      bool held;
    };
    std::vector<Item> stack{{src, copy, deep, kNoNode, false}};
    int root = kNoNode;
    while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      // A copy and not a reference, because Register adds to nodes_ below and s is still read
      // after that.
      const MNode s = N(it.src);
      TDOMNode* c = it.copy;
      if (ptr_to_id_.count(c)) Fail("a copy shares a node with its original");
      if (c->NodeType() != s.type || c->NodeName() != s.name || s.cls != c->ClassName())
        Fail("a copy differs in kind, name or class");
      if (c->OwnerDocument() != Doc(doc)) Fail("a copy belongs to the wrong document");
      // One document's nodes, also where the original held a node of another
      // (OwnerDocument() tells no gone document from none).
      if (DOMAccess::PagesOf(c) != DOMAccess::PagesOf(copy))
        Fail("a copy holds nodes of two documents");
      const int id = Register(c, false, doc);
      if (root == kNoNode) root = id;
      MNode& m = N(id);
      // Only character data takes its value along. An element that was given a node value has a
      // copy without one, and an attribute's value follows from its copied children.
      m.value = IsCharacterData(s.type) ? s.value : std::string();
      if (!Same(m.value, c->NodeValue().view()) && s.type != ATTRIBUTE_NODE)
        Fail("a copy has the wrong value");
      if (s.type == ATTRIBUTE_NODE) {
        m.specified = s.specified;
        // A copied attribute sits in its element's map, but the model expects OwnerMap to be null
        // for it, also when the original had one.
        m.owner_map = nullptr;
      }
      if (it.parent != kNoNode) {
        if (it.held) {
          m.holder = it.parent;
          N(it.parent).map.push_back(id);
        } else {
          m.parent = it.parent;
          N(it.parent).kids.push_back(id);
        }
      }
      std::vector<Item> next;
      if (s.type == ELEMENT_NODE) {
        TDOMNamedNodeMap* map = c->Attributes();
        if (map->Length() != static_cast<int>(s.map.size())) Fail("a copy lost attributes");
        // Attributes are copied with their children even when the element's copy is shallow, hence
        // the fixed true.
        for (std::size_t i = 0; i < s.map.size(); ++i)
          next.push_back({s.map[i], map->Item(static_cast<int>(i)), true, id, true});
      }
      if (it.deep) {
        TDOMNode* k = c->FirstChild();
        // Steps through the original's ids and the copy's siblings together; the test for null
        // comes first, so a copy with too few children fails cleanly instead of being read past
        // its end.
        for (int kid : s.kids) {
          if (!k) Fail("a copy lost children");
          next.push_back({kid, k, true, id, false});
          k = k->NextSibling();
        }
        if (k) Fail("a copy has extra children");
      } else if (c->FirstChild()) {
        Fail("a shallow copy has children");
      }
      for (auto r = next.rbegin(); r != next.rend(); ++r) stack.push_back(*r);
    }
    return root;
  }

  void EditData() {
    const int node = PickWhere([](const MNode& m) { return IsCharacterData(m.type); });
    if (node == kNoNode) return;
    auto* cd = static_cast<TDOMCharacterData*>(P(node));
    const DOMString text = PickValue();
    std::string& value = N(node).value;
    if (in_.ConsumeBool()) {
      Run("AppendData", Ok(), [&] { cd->AppendData(text); });
      value += text.str();
      return;
    }
    const int len = static_cast<int>(value.size());
    const int offset = in_.ConsumeIntegralInRange<int>(-2, len + 2);
    // An offset equal to the length is allowed and inserts at the end: for "icon" the offsets 0 to
    // 4 succeed, and -1 and 5 raise EDOMIndexSize.
    const bool inside = offset >= 0 && offset <= len;
    if (Run("InsertData", inside ? Ok() : IndexSize("CharacterData.InsertData"),
            [&] { cd->InsertData(offset, text); }))
      value.insert(static_cast<std::size_t>(offset), text.str());
  }

  void Drop() {
    if (owned_.empty()) return;
    auto it = owned_.begin();
    std::advance(it, in_.ConsumeIntegralInRange<std::size_t>(0, owned_.size() - 1));
    // Saved before the erase, which destroys the real node and makes the iterator invalid. Being a
    // free root, it has no list to be unlinked from.
    const int id = it->first;
    owned_.erase(it);  // destroys the node and its subtree
    Destroy(id);
  }

  void DocType() {
    const int d = in_.ConsumeIntegralInRange<int>(0, 2);
    MDoc& first = docs_[static_cast<std::size_t>(SlotDoc(0))];
    if (in_.ConsumeBool()) {
      // Record a document type that is a child of the first document.
      const int dt = PickWhere([&first](const MNode& m) {
        return m.type == DOCUMENT_TYPE_NODE && m.parent == first.node;
      });
      if (dt == kNoNode) return;
      // The cast holds because the first place gets a DocTypeDocument each time NewDocument fills
      // it. Recording passes no ownership: the node stays a child of the document.
      static_cast<DocTypeDocument*>(first.ptr.get())
          ->SetDocType(static_cast<TDOMDocumentType*>(P(dt)));
      first.doctype = dt;
      return;
    }
    if (live_ >= kMaxLive) return;
    const DOMString name = PickName();
    const DOMString pub = PickValue();
    const DOMString sys = PickValue();
    Run("SetDocTypeIdentifiers", Ok(),
        [&] { SetDocTypeIdentifiers(Doc(SlotDoc(d)), name, pub, sys); });
    const int dt = docs_[static_cast<std::size_t>(SlotDoc(d))].doctype;
    // Without a recorded document type the call must do nothing at all; the Verify after this step
    // shows whether it did.
    if (dt == kNoNode) return;
    MNode& m = N(dt);
    // Setting the identifiers replaces the whole Entities map, so all former items die. The list
    // is copied and emptied first, as each item must be out of its holder before Destroy runs.
    std::vector<int> old = m.map;
    m.map.clear();
    for (int n : old) {
      N(n).holder = kNoNode;
      Destroy(n);
    }
    m.name = name.str();
    m.has_map = true;
    auto* type = static_cast<TDOMDocumentType*>(P(dt));
    TDOMNamedNodeMap* map = type->Entities();
    if (!map || map->Length() != 1) Fail("SetDocTypeIdentifiers: Entities is not one entity");
    auto* entity = dynamic_cast<TDOMEntity*>(map->Item(0));
    // The entity is named "xhtml" whatever name the document type gets; the given name goes to the
    // document type itself, while the two identifiers go to the entity.
    if (!entity || entity->NodeName() != "xhtml" || !Same(entity->PublicID(), pub) ||
        !Same(entity->SystemID(), sys))
      Fail("SetDocTypeIdentifiers: wrong entity");
    const int e = Register(entity, false, SlotDoc(d));
    N(e).holder = dt;
    N(dt).map.push_back(e);
  }

  void CheckChildNodes() {
    const int node = PickNode();
    TRefPtr<TDOMNodeList> list = P(node)->ChildNodes();
    const auto& kids = N(node).kids;
    // Each call must give a list with a single reference, and the filter "*" stands for no filter,
    // so children of every kind are in it.
    if (list->RefCount() != 1 || list->UseFilter() || list->Filter() != "*" ||
        list->Node() != P(node))
      Fail("ChildNodes: a bad list");
    if (list->Length() != static_cast<int>(kids.size())) Fail("ChildNodes: wrong length");
    for (std::size_t i = 0; i < kids.size(); ++i)
      if (list->Item(static_cast<int>(i)) != P(kids[i])) Fail("ChildNodes: wrong item");
    if (list->Item(static_cast<int>(kids.size())) || list->Item(-1))
      Fail("ChildNodes: item past the end");
    // A second smart pointer must share the same list and raise its count to 2. Both let go at the
    // end of the step.
    TRefPtr<TDOMNodeList> second = list;
    if (list->RefCount() != 2) Fail("ChildNodes: AddRef");
  }

  void CheckLookups() {
    const int d = in_.ConsumeIntegralInRange<int>(0, 2);
    int expected = kNoNode;
    for (int k : N(docs_[static_cast<std::size_t>(SlotDoc(d))].node).kids)
      if (N(k).type == ELEMENT_NODE) {
        expected = k;
        break;
      }
    if (Doc(SlotDoc(d))->DocumentElement() != P(expected)) Fail("DocumentElement is wrong");
    const int element = PickWhere([](const MNode& m) { return m.type == ELEMENT_NODE; });
    if (element == kNoNode) return;
    const DOMString name = PickName();
    auto* e = static_cast<TDOMElement*>(P(element));
    int found = kNoNode;
    // The first item of the name counts, since Append can put several of one name into a map.
    for (int item : N(element).map)
      if (Same(N(item).name, name)) {
        found = item;
        break;
      }
    if (e->Attributes()->GetNamedItem(name) != P(found)) Fail("GetNamedItem is wrong");
    // GetAttribute gives an empty string for a missing attribute, which it cannot tell from one
    // whose value is empty; HasAttribute, tested in CheckWalks, makes that difference.
    const std::string want = found == kNoNode ? std::string() : ExpectedValue(found);
    if (e->GetAttribute(name) != want) Fail("GetAttribute is wrong");
  }

  // ------------------------------------------- the additions of issue 14

  // TakeChild: the child leaves the list and becomes the fuzzer's own.
  void TakeChild() {
    const int parent = PickNode();
    const int old = PickChildOf(parent);
    Expect expect;
    if (!N(parent).with_children)
      expect = Hierarchy("Node.TakeChild");
    else if (old == kNoNode || N(old).parent != parent)
      expect = Hierarchy("NodeWC.TakeChild");
    TDOMNode* pp = P(parent);
    TDOMNode* op = P(old);
    std::unique_ptr<TDOMNode> taken;
    if (!Run("TakeChild", expect, [&] { taken = pp->TakeChild(op); })) return;
    if (taken.get() != op) Fail("TakeChild returned another node");
    // The node can still be read, since taken now owns it. Stale sibling links would lead back
    // into a list it has left.
    if (op->ParentNode() || op->NextSibling() || op->PreviousSibling())
      Fail("a taken node is still linked");
    // A document type taken out of its document is alive but no longer its DocType, so the record
    // is cleared here; Destroy does so only for nodes that die.
    for (MDoc& d : docs_)
      if (d.ptr && parent == d.node && d.doctype == old) d.doctype = kNoNode;
    Unlink(old);
    owned_[old] = std::move(taken);
  }

  // RemoveNamedItem (the node is handed over), RemoveAttribute (destroyed),
  // RemoveAttributeNode (handed over).
  void RemoveFromMap() {
    const int holder = PickHolder();
    if (holder == kNoNode) return;
    const int how = in_.ConsumeIntegralInRange<int>(0, 2);
    auto& items = N(holder).map;
    DOMString name;
    // Three times in four the name of an item that is present, so that most removals have
    // something to remove.
    if (!items.empty() && in_.ConsumeIntegralInRange<int>(0, 3) != 0)
      name = N(items[in_.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1)]).name;
    else
      name = PickName();
    int index = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (Same(N(items[i]).name, name)) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (g_trace) std::fprintf(stderr, "map of #%d removes %s (%d)\n", holder, name.c_str(), how);
    if (how == 1 && N(holder).type != ELEMENT_NODE) return;
    if (how == 2) return RemoveAttributeNode(holder);
    TDOMNamedNodeMap* map = MapOf(holder);
    std::unique_ptr<TDOMNode> removed;
    if (how == 0) {
      const Expect expect = index < 0 ? NotFound("NamedNodeMap.RemoveNamedItem") : Ok();
      if (!Run("RemoveNamedItem", expect, [&] { removed = map->RemoveNamedItem(name); })) return;
    } else {
      // A missing name is no error for RemoveAttribute, while RemoveNamedItem above must raise
      // EDOMNotFound for it.
      Run("RemoveAttribute", Ok(),
          [&] { static_cast<TDOMElement*>(P(holder))->RemoveAttribute(name); });
      if (index < 0) return;
    }
    const int gone = items[static_cast<std::size_t>(index)];
    items.erase(items.begin() + index);
    N(gone).holder = kNoNode;
    // Cleared with the holder, so that a removed attribute can be put into a map again without the
    // in-use error.
    N(gone).owner_map = nullptr;
    if (how == 0) {
      if (removed.get() != P(gone)) Fail("RemoveNamedItem returned another node");
      owned_[gone] = std::move(removed);
    } else {
      Destroy(gone);
    }
  }

  void RemoveAttributeNode(int holder) {
    if (N(holder).type != ELEMENT_NODE) return;
    const int attr = PickWhere([](const MNode& m) { return m.type == ATTRIBUTE_NODE; });
    if (attr == kNoNode) return;
    // The attribute is picked from the whole model, so it often belongs to another element or to
    // none, and each of those cases must be refused as not found.
    const Expect expect = N(attr).holder == holder ? Ok() : NotFound("Element.RemoveAttributeNode");
    auto* e = static_cast<TDOMElement*>(P(holder));
    auto* a = static_cast<TDOMAttr*>(P(attr));
    std::unique_ptr<TDOMAttr> removed;
    if (!Run("RemoveAttributeNode", expect, [&] { removed = e->RemoveAttributeNode(a); })) return;
    if (removed.get() != a) Fail("RemoveAttributeNode returned another node");
    auto& items = N(holder).map;
    items.erase(std::find(items.begin(), items.end(), attr));
    N(attr).holder = kNoNode;
    N(attr).owner_map = nullptr;
    owned_[attr] = std::move(removed);
  }

  void SetAttributeNode() {
    const int element = PickWhere([](const MNode& m) { return m.type == ELEMENT_NODE; });
    if (element == kNoNode) return;
    const int attr = PickWhere([](const MNode& m) { return m.type == ATTRIBUTE_NODE; });
    if (attr == kNoNode) return;
    const MNode& am = N(attr);
    auto& items = N(element).map;
    int index = -1;
    // The first item of the same name decides between replacing and appending. It also matters for
    // the checks: an item that is no attribute could not be handed back through the typed return
    // value, so replacing it is refused.
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (Same(N(items[i]).name, am.name)) {
        index = static_cast<int>(i);
        break;
      }
    }
    Expect expect;
    if (am.doc != N(element).doc)
      expect = WrongDocument("Element.SetAttributeNode");
    else if (am.holder != kNoNode || am.owner_map != nullptr)
      expect = InUse("Element.SetAttributeNode");
    else if (index >= 0 && N(items[static_cast<std::size_t>(index)]).type != ATTRIBUTE_NODE)
      expect = Hierarchy("Element.SetAttributeNode");
    else if (am.parent != kNoNode)
      expect = Hierarchy("NamedNodeMap.SetNamedItem");
    else if (OnOwnerChain(attr, element))
      expect = Hierarchy("NamedNodeMap.SetNamedItem");
    auto* e = static_cast<TDOMElement*>(P(element));
    const bool owned = IsFreeRoot(attr);
    std::unique_ptr<TDOMNode> lent = Lend(attr);
    // The method takes a pointer to an attribute, so ownership passes from lent to typed; only one
    // of the two may hold the node at a time. After the call it goes back, so that Reclaim can
    // treat it like any other lent node.
    std::unique_ptr<TDOMAttr> typed(static_cast<TDOMAttr*>(lent.release()));
    std::unique_ptr<TDOMAttr> returned;
    const bool ok =
        Run("SetAttributeNode", expect, [&] { returned = e->SetAttributeNode(std::move(typed)); });
    if (ok && typed) Fail("SetAttributeNode took the node but left the pointer set");
    if (!ok && !typed) Fail("a failed SetAttributeNode emptied the pointer");
    lent.reset(typed.release());
    Reclaim(attr, lent, owned);
    if (!ok) return;
    N(attr).holder = element;
    N(attr).owner_map = e->Attributes();
    if (index < 0) {
      if (returned) Fail("SetAttributeNode returned a node but appended");
      items.push_back(attr);
      return;
    }
    const int old = items[static_cast<std::size_t>(index)];
    if (returned.get() != P(old)) Fail("SetAttributeNode returned the wrong node");
    items[static_cast<std::size_t>(index)] = attr;
    N(old).holder = kNoNode;
    N(old).owner_map = nullptr;
    owned_[old] = std::move(returned);
  }

  // SubstringData, DeleteData, ReplaceData and SetData, with the index errors.
  void EditDataRanges() {
    const int node = PickWhere([](const MNode& m) { return IsCharacterData(m.type); });
    if (node == kNoNode) return;
    auto* cd = static_cast<TDOMCharacterData*>(P(node));
    std::string& value = N(node).value;
    const int len = static_cast<int>(value.size());
    const int offset = in_.ConsumeIntegralInRange<int>(-2, len + 2);
    const int count = in_.ConsumeIntegralInRange<int>(-2, len + 3);
    // A count that runs past the end is no error, it is cut off: on "icon" with offset 2 and count
    // 7 the range is "on". Only a negative count or an offset outside the text raises.
    const bool inside = offset >= 0 && offset <= len && count >= 0;
    // Clamped because both are converted even when the call is expected to fail, and a negative
    // number would become a huge size.
    const std::size_t from = static_cast<std::size_t>(std::max(offset, 0));
    const std::size_t n = static_cast<std::size_t>(std::max(count, 0));
    const DOMString text = PickValue();
    switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        DOMString got;
        if (Run("SubstringData", inside ? Ok() : IndexSize("CharacterData.SubstringData"),
                [&] { got = cd->SubstringData(offset, count); }) &&
            !Same(got, value.substr(from, n)))
          Fail("SubstringData is wrong");
        break;
      }
      case 1:
        if (Run("DeleteData", inside ? Ok() : IndexSize("CharacterData.DeleteData"),
                [&] { cd->DeleteData(offset, count); }))
          value.erase(from, n);
        break;
      case 2:
        if (Run("ReplaceData", inside ? Ok() : IndexSize("CharacterData.ReplaceData"),
                [&] { cd->ReplaceData(offset, count, text); }))
          value.replace(from, n, text.str());
        break;
      default:
        Run("SetData", Ok(), [&] { cd->SetData(text); });
        value = text.str();
        break;
    }
  }

  // SplitText on a text or CDATA section, or SetTextContent on any node.
  void SplitOrSetText() {
    if (live_ + 1 >= kMaxLive) return;
    if (in_.ConsumeBool()) {
      const int node = PickWhere(
          [](const MNode& m) { return m.type == TEXT_NODE || m.type == CDATA_SECTION_NODE; });
      if (node == kNoNode) return;
      const int len = static_cast<int>(N(node).value.size());
      const int offset = in_.ConsumeIntegralInRange<int>(-1, len + 1);
      Expect expect;
      // The index is tested before the parent, so a free text with a bad offset raises the index
      // error. A free text cannot be split at all, as the new half needs a list to go into.
      if (offset < 0 || offset > len)
        expect = IndexSize("Text.SplitText");
      else if (N(node).parent == kNoNode)
        expect = Hierarchy("Text.SplitText");
      auto* text = static_cast<TDOMText*>(P(node));
      TDOMText* made = nullptr;
      if (!Run("SplitText", expect, [&] { made = text->SplitText(offset); })) return;
      if (made != text->NextSibling() || made->NodeType() != N(node).type)
        Fail("SplitText put a wrong node after the text");
      const int tail = Register(made, false, N(node).doc);
      // Register took the value from the real node; this replaces it by the model's own, so that
      // Verify really compares the two. Splitting "icon" at 1 must leave "i" and give "con" to the
      // new node.
      N(tail).value = N(node).value.substr(static_cast<std::size_t>(offset));
      N(node).value.resize(static_cast<std::size_t>(offset));
      auto& kids = N(N(node).parent).kids;
      kids.insert(std::find(kids.begin(), kids.end(), node) + 1, tail);
      N(tail).parent = N(node).parent;
      return;
    }
    const int node = PickNode();
    const DOMString value = PickValue();
    MNode& m = N(node);
    TDOMNode* p = P(node);
    Run("SetTextContent", Ok(), [&] { p->SetTextContent(value); });
    if (IsCharacterData(m.type) || m.type == PROCESSING_INSTRUCTION_NODE) {
      m.value = value.str();
      return;
    }
    // Documents, document types and kinds without children ignore the call, so the model stays as
    // it is and Verify would show any effect.
    if (m.type == DOCUMENT_NODE || m.type == DOCUMENT_TYPE_NODE || !m.with_children) return;
    const std::vector<int> old = m.kids;
    N(node).kids.clear();
    for (int k : old) {
      N(k).parent = kNoNode;
      Destroy(k);
    }
    // An attribute gets a text node even for an empty value, and becomes specified. Other nodes
    // get none for an empty value, which the next line covers.
    if (N(node).type == ATTRIBUTE_NODE) return ApplySetNodeValue(node, value);
    if (value.empty()) return;
    const int text = Register(p->FirstChild(), false, N(node).doc);
    if (N(text).type != TEXT_NODE || !Same(N(text).value, value)) Fail("SetTextContent: bad text");
    N(text).parent = node;
    N(node).kids.push_back(text);
  }

  // Normalize, and the model's normal form: runs of adjacent texts joined
  // into their first node, empty texts gone, through the children of every
  // node below, and the attribute maps of the elements met on the way.
  void Normalize() {
    const int root = PickNode();
    Run("Normalize", Ok(), [&] { P(root)->Normalize(); });
    std::vector<int> work{root};
    while (!work.empty()) {
      const int n = work.back();
      work.pop_back();
      std::vector<int> kids;
      for (int k : N(n).kids) {
        // Only texts that directly follow each other are joined, so a CDATA section or a comment
        // between two of them keeps them apart. The first of a run survives and the rest die.
        if (N(k).type == TEXT_NODE && !kids.empty() && N(kids.back()).type == TEXT_NODE) {
          N(kids.back()).value += N(k).value;
          N(k).parent = kNoNode;
          Destroy(k);
          continue;
        }
        kids.push_back(k);
      }
      std::vector<int> kept;
      // A second pass, because joining comes before dropping: for "" followed by "v" the first
      // node survives with the value "v". Dropping empty texts first would keep the second node
      // instead, and the comparison of destroyed nodes would fail.
      for (int k : kids) {
        if (N(k).type == TEXT_NODE && N(k).value.empty()) {
          N(k).parent = kNoNode;
          Destroy(k);
          continue;
        }
        kept.push_back(k);
      }
      N(n).kids = kept;
      for (int k : kept) work.push_back(k);
      if (N(n).type == ELEMENT_NODE)
        for (int a : N(n).map) work.push_back(a);
    }
  }

  // The ranges, the element navigation, TextContent, AttributeItems,
  // HasAttribute and typed reads of one node, against the model.
  void CheckWalks() {
    const int node = PickNode();
    const MNode& m = N(node);
    const TDOMNode* p = P(node);
    std::size_t i = 0;
    for (const TDOMNode* c : p->Children()) {
      if (i >= m.kids.size() || c != P(m.kids[i])) Fail("Children() differs");
      ++i;
    }
    if (i != m.kids.size()) Fail("Children() ends early");
    // An empty name selects all element children, both here and in the sibling and first/last
    // lookups below.
    const DOMString name = in_.ConsumeBool() ? DOMString() : PickName();
    std::vector<int> elements;
    for (int k : m.kids)
      if (N(k).type == ELEMENT_NODE && (name.empty() || Same(N(k).name, name)))
        elements.push_back(k);
    i = 0;
    for (const TDOMElement* e : p->ChildElements(name)) {
      if (i >= elements.size() || e != P(elements[i])) Fail("ChildElements() differs");
      ++i;
    }
    if (i != elements.size()) Fail("ChildElements() ends early");
    if (p->FirstChildElement(name) != (elements.empty() ? nullptr : P(elements.front())) ||
        p->LastChildElement(name) != (elements.empty() ? nullptr : P(elements.back())))
      Fail("First/LastChildElement differs");
    if (elements.size() >= 2 && (P(elements[0])->NextSiblingElement(name) != P(elements[1]) ||
                                 P(elements[1])->PreviousSiblingElement(name) != P(elements[0])))
      Fail("Next/PreviousSiblingElement differs");
    // Descendants in document order, and the text they hold.
    std::vector<int> order = Preorder(node);
    // Collects texts and CDATA sections only, so comments and processing instructions below the
    // node add nothing to the expected TextContent.
    std::string text;
    i = 0;
    for (const TDOMNode* d : p->Descendants()) {
      if (i >= order.size() || d != P(order[i])) Fail("Descendants() differs");
      const int t = N(order[i]).type;
      if (t == TEXT_NODE || t == CDATA_SECTION_NODE) text += N(order[i]).value;
      ++i;
    }
    if (i != order.size()) Fail("Descendants() ends early");
    // The joined text holds for elements, fragments and references. An attribute follows its own
    // rule, character data and processing instructions give their value, and documents and
    // document types give nothing.
    std::string want_text = text;
    if (m.type == ATTRIBUTE_NODE) want_text = ExpectedValue(node);
    if (IsCharacterData(m.type) || m.type == PROCESSING_INSTRUCTION_NODE) want_text = m.value;
    if (m.type == DOCUMENT_NODE || m.type == DOCUMENT_TYPE_NODE) want_text.clear();
    if (p->TextContent() != want_text) Fail("TextContent differs");
    if (m.type != ELEMENT_NODE) return;
    const auto* e = static_cast<const TDOMElement*>(p);
    i = 0;
    for (auto [item_name, item_value] : e->AttributeItems()) {
      if (i >= m.map.size() || !Same(N(m.map[i]).name, item_name) ||
          !Same(ExpectedValue(m.map[i]), item_value))
        Fail("AttributeItems() differs");
      ++i;
    }
    if (i != m.map.size()) Fail("AttributeItems() ends early");
    const DOMString attr = PickName();
    int found = kNoNode;
    for (int a : m.map)
      if (Same(N(a).name, attr)) {
        found = a;
        break;
      }
    if (e->HasAttribute(attr) != (found != kNoNode)) Fail("HasAttribute differs");
    int parsed = 0;
    // A missing attribute and one whose value is no number both give the default: for "icon" the
    // answer must be -7.
    const bool number = found != kNoNode && ParseValue(ExpectedValue(found), parsed);
    if (e->GetAttributeAs(attr, -7) != (number ? parsed : -7)) Fail("GetAttributeAs differs");
    const TDOMAttr* node_of = e->GetAttributeNode(attr);
    // The map may hold a node of another kind under that name, which GetAttributeNode must not
    // hand out as an attribute.
    if (node_of != (found != kNoNode && N(found).type == ATTRIBUTE_NODE ? P(found) : nullptr))
      Fail("GetAttributeNode differs");
    // Holds for attributes placed by Append or SetItem as well, whose OwnerMap may be null, so
    // OwnerElement follows the real holder.
    if (node_of && node_of->OwnerElement() != e) Fail("OwnerElement differs");
  }

  // The nodes below root in document order, through the child lists.
  std::vector<int> Preorder(int root) {
    std::vector<int> out;
    // Leaves out the root and all map items. Children are pushed last to first, so the leftmost
    // comes off the stack first.
    std::vector<int> stack(N(root).kids.rbegin(), N(root).kids.rend());
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      out.push_back(n);
      for (auto k = N(n).kids.rbegin(); k != N(n).kids.rend(); ++k) stack.push_back(*k);
    }
    return out;
  }

  // Live lists kept across steps: each is checked against the model in an
  // order that uses its remembered place, so that a stale one shows.
  void CheckLists() {
    if (watched_.size() < 4 || in_.ConsumeIntegralInRange<int>(0, 3) == 0) {
      const int node = PickNode();
      const bool deep = in_.ConsumeBool();
      const std::string name = in_.ConsumeBool() ? std::string("*") : PickName().str();
      TDOMNode* p = P(node);
      TRefPtr<TDOMNodeList> list;
      if (deep && N(node).type == ELEMENT_NODE)
        list = static_cast<TDOMElement*>(p)->GetElementsByTagName(name);
      else if (deep && N(node).type == DOCUMENT_NODE)
        list = static_cast<TDOMDocument*>(p)->GetElementsByTagName(name);
      else
        list = TRefPtr<TDOMNodeList>::Adopt(new TDOMNodeList(p, name));
      // The braces fix the order of evaluation from left to right, so ListScope() is read before
      // the list is moved away in the last place. The list's own scope decides whether the model
      // looks at children only.
      watched_.push_back({node, deep && list->ListScope() != TDOMNodeList::Scope::kChildren, name,
                          std::move(list)});
    }
    for (Watched& w : watched_) {
      std::vector<int> want;
      if (w.deep) {
        // A deep list holds elements only. The list of children in the other branch matches nodes
        // of any kind by name, so "#text" finds texts there.
        for (int n : Preorder(w.node))
          if (N(n).type == ELEMENT_NODE && (w.name == "*" || Same(N(n).name, w.name)))
            want.push_back(n);
      } else {
        for (int k : N(w.node).kids)
          if (w.name == "*" || Same(N(k).name, w.name)) want.push_back(k);
      }
      // Items first, from where the list last stood, so that a list that
      // missed a change shows it before Length() makes it look again.
      const int length = static_cast<int>(want.size());
      // A start in the middle makes the list move forward from its remembered place, then the
      // second loop makes it go back. The three steps each way keep the cost low for long lists.
      const int start = length ? in_.ConsumeIntegralInRange<int>(0, length - 1) : 0;
      for (int step = 0; step < 3 && start + step < length; ++step)
        if (w.list->Item(start + step) != P(want[static_cast<std::size_t>(start + step)]))
          Fail("a live list has a wrong item");
      for (int step = 1; step < 3 && start - step >= 0; ++step)
        if (w.list->Item(start - step) != P(want[static_cast<std::size_t>(start - step)]))
          Fail("a live list has a wrong item counting down");
      if (w.list->Item(length) != nullptr) Fail("a live list has an item past its end");
      if (w.list->Length() != length) Fail("a live list has the wrong length");
    }
  }

  // --------------------------------------------------------- verification

  void Verify() {
    // The nodes the DOM destroyed in this step are exactly the tracked nodes
    // the model destroyed.
    std::unordered_set<const TDOMNode*> got;
    // The destructors' reports are turned into a set, and an address that comes twice within a
    // step fails at once. Both records are emptied below, as a later node may reuse an address.
    for (const TDOMNode* p : destroyed_)
      if (!got.insert(p).second) Fail("a node was destroyed twice");
    if (got != expected_destroyed_) Fail("the DOM destroyed other nodes than expected");
    destroyed_.clear();
    expected_destroyed_.clear();

    std::unordered_set<const TDOMNode*> seen;
    std::vector<int> stack;
    // The walk starts from everything that owns a tree: the living documents and the free roots.
    // Whatever it does not meet is owned by nothing the model knows.
    for (const MDoc& d : docs_)
      if (d.ptr) stack.push_back(d.node);
    for (auto& [id, p] : owned_) {
      if (P(id) != p.get()) Fail("an owned node has moved");
      stack.push_back(id);
    }
    while (!stack.empty()) {
      const int id = stack.back();
      stack.pop_back();
      const MNode& m = N(id);
      // Tested before the pointer is followed, since the address in a dead entry may belong to
      // freed memory.
      if (!m.alive) Fail("a destroyed node is reachable");
      const TDOMNode* p = m.ptr;
      // Also what makes the walk end: a cycle in the model leads back to a node already seen and
      // fails here.
      if (!seen.insert(p).second) Fail("a node is reachable twice: " + m.name);
      if (p->NodeType() != m.type || p->NodeName() != m.name || m.cls != p->ClassName())
        Fail("node kind or name differs: " + m.name);
      if (p->OwnerDocument() != Doc(m.doc)) Fail("node of the wrong document");
      if (p->ParentNode() != P(m.parent)) Fail("wrong parent of " + m.name);
      if (p->NodeValue() != ExpectedValue(id)) Fail("wrong value of " + m.name);
      if (m.parent == kNoNode && (p->PreviousSibling() || p->NextSibling()))
        Fail("a node in no list has siblings");
      if (m.holder != kNoNode && m.parent != kNoNode) Fail("model: held node with a parent");
      if (IsCharacterData(m.type)) {
        const auto* cd = static_cast<const TDOMCharacterData*>(p);
        if (cd->Data() != m.value || cd->Length() != static_cast<int>(m.value.size()))
          Fail("character data differs");
      }
      if (m.type == ATTRIBUTE_NODE) {
        const auto* a = static_cast<const TDOMAttr*>(p);
        if (a->Specified() != m.specified) Fail("Specified differs");
        if (a->OwnerMap() != m.owner_map) Fail("OwnerMap differs");
      }
      if (m.type == DOCUMENT_NODE) {
        const auto* d = static_cast<const TDOMDocument*>(p);
        if (d->DocType() != P(docs_[static_cast<std::size_t>(m.doc)].doctype))
          Fail("DocType differs");
      }
      // The child list, both ways.
      const TDOMNode* c = p->FirstChild();
      const TDOMNode* prev = nullptr;
      // The first comparison covers a real list that is too short, as a null c differs from any
      // live child, so c can be followed on the next line.
      for (int k : m.kids) {
        if (c != P(k)) Fail("child list differs under " + m.name);
        if (c->PreviousSibling() != prev) Fail("back link differs under " + m.name);
        prev = c;
        c = c->NextSibling();
        stack.push_back(k);
      }
      if (c) Fail("extra children under " + m.name);
      if (p->LastChild() != prev) Fail("LastChild differs under " + m.name);
      if (p->HasChildNodes() != !m.kids.empty()) Fail("HasChildNodes differs");
      if (!m.with_children && (p->FirstChild() || p->LastChild()))
        Fail("childless kind with children");
      // The map.
      const TDOMNamedNodeMap* map = nullptr;
      if (m.type == ELEMENT_NODE) {
        map = p->Attributes();
        if (!map) Fail("element without an attribute map");
      } else {
        if (p->Attributes()) Fail("a non-element has attributes");
        if (m.type == DOCUMENT_TYPE_NODE) map = static_cast<const TDOMDocumentType*>(p)->Entities();
      }
      // An element has its map from the start, while a document type without identifiers must
      // answer null for Entities, so a map that is present too early fails too.
      if ((map != nullptr) != m.has_map) Fail("map presence differs");
      if (map) {
        if (map->Length() != static_cast<int>(m.map.size())) Fail("map length differs");
        for (std::size_t i = 0; i < m.map.size(); ++i) {
          if (map->Item(static_cast<int>(i)) != P(m.map[i])) Fail("map item differs");
          if (N(m.map[i]).holder != id) Fail("model: holder differs");
          stack.push_back(m.map[i]);
        }
        // The first index past the end is the likeliest one to be let through by mistake, so it is
        // tried on each map after each step, not only when MapRead happens to choose it.
        bool raised = false;
        try {
          (void)map->Item(map->Length());
        } catch (const EListError&) {
          raised = true;
        }
        if (!raised) Fail("Item(Length) did not raise");
      }
    }
    // All nodes met were alive and distinct, so equal counts mean that every live node was
    // reached.
    if (seen.size() != live_) Fail("live nodes are unreachable (a leak or a cycle)");
  }

  struct MDoc {
    std::unique_ptr<TDOMDocument> ptr;  // nullptr once destroyed, and for kNoDocument
    int node = kNoNode;                 // the document's own node
    int doctype = kNoNode;              // the node DocType() must give
  };

  FuzzedDataProvider& in_;
  // Entries of destroyed documents stay with a null pointer, so the ids that older nodes carry
  // keep their place.
  std::vector<MDoc> docs_;  // by document id
  int slots_[3] = {kNoDocument, kNoDocument, kNoDocument};
  std::vector<MNode> nodes_;
  // Holds live nodes only. Register and RegisterCopy use it to notice an address that is already
  // taken.
  std::unordered_map<const TDOMNode*, int> ptr_to_id_;
  // Ordered by id, so that Drop, which counts its way to an entry, picks the same node each time
  // an input is run.
  std::map<int, std::unique_ptr<TDOMNode>> owned_;  // free roots, in no list and no map
  std::size_t live_ = 0;
  std::vector<const TDOMNode*> destroyed_;
  std::unordered_set<const TDOMNode*> expected_destroyed_;
  struct Watched {
    int node;
    bool deep;
    std::string name;
    TRefPtr<TDOMNodeList> list;
  };
  std::vector<Watched> watched_;  // live lists kept across steps (CheckLists)
};

}  // namespace

// Each input gets a fresh set of documents and an empty model. The fuzzer's destructor, with its
// check for leaked nodes, runs before the next input starts, so nothing carries over and a failing
// input can be replayed by itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  DomFuzzer fuzzer(in);
  fuzzer.RunAll();
  return 0;
}

// The evaluator of compiled expressions. One Evaluator serves one evaluation
// and holds all its scratch state, so a compiled expression stays shared and
// unchanged. Not part of the public API.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/hash_internal.h"
#include "xpath/ast_internal.h"
#include "xpath/model_internal.h"

namespace xmlkit::xpath {

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

// Set by tests to compare results with early stops against full evaluation.
extern bool g_no_early_stop;

struct Value {
  TXPathType type = TXPathType::String;
  bool boolean = false;
  double number = 0;
  std::string string;
  NodeVec nodes;

  static Value Boolean(bool b) {
    Value v;
    v.type = TXPathType::Boolean;
    v.boolean = b;
    return v;
  }
  static Value Number(double d) {
    Value v;
    v.type = TXPathType::Number;
    v.number = d;
    return v;
  }
  static Value String(std::string s) {
    Value v;
    v.string = std::move(s);
    return v;
  }
  static Value Nodes(NodeVec n) {
    Value v;
    v.type = TXPathType::NodeSet;
    v.nodes = std::move(n);
    return v;
  }
};

struct Context {
  TXPathNode node;
  std::size_t position = 1;
  std::size_t size = 1;  // 0 where no predicate needs it
};

// The elements with ID attributes, as the internal subset declares them,
// by their IDs: keys from the document, so under the keyed hash.
struct IdIndex {
  struct Entry {
    const TDOMNode* element;
    std::size_t order;  // in document order
  };
  std::unordered_map<std::string, Entry, TKeyedStringHash> by_id;
};

// The distinct string values of a node-set, for = and != between node-sets:
// views of the tree where a value is one piece of it, else kept here. Under
// the keyed hash, since the strings come from the document.
struct StringSet {
  std::unordered_set<std::string_view, TKeyedStringHash> values;
  std::deque<std::string> built;

  void Add(std::string_view value, const std::string& buffer) {
    if (value.data() == buffer.data()) {
      if (values.count(value)) return;
      value = built.emplace_back(value);
    }
    values.insert(value);
  }
  bool Has(std::string_view value) const { return values.count(value) != 0; }
};

class Evaluator {
 public:
  Evaluator(const TXPathExpression::TProgram& program, const TXPathVariables& values)
      : program_(program), values_(values) {}

  Value Eval(const Expr* e, const Context& c);
  bool EvalBoolean(const Expr* e, const Context& c);
  double EvalNumber(const Expr* e, const Context& c);
  std::string EvalString(const Expr* e, const Context& c);
  // The value as a string: a view of the tree or of the expression where it
  // can be, else built in buffer.
  std::string_view EvalStringView(const Expr* e, const Context& c, std::string& buffer);
  // The selected nodes in document order. With a limit, only the first limit
  // nodes must be right: more may come, but never other ones.
  void EvalNodes(const Expr* e, const Context& c, NodeVec& out, std::size_t limit = kAll);

  NamespaceResolver& Namespaces() noexcept { return ns_; }

  // Conversions of XPath's boolean(), number() and string().
  bool ToBoolean(const Value& v);
  double ToNumber(const Value& v);
  std::string ToString(const Value& v);

 private:
  [[noreturn]] void Fail(std::string text, const Expr* at) const;

  Value Call(const Expr* e, const Context& c);
  bool CallBoolean(const Expr* e, const Context& c);
  double CallNumber(const Expr* e, const Context& c);
  std::string CallString(const Expr* e, const Context& c);
  void CallNodes(const Expr* e, const Context& c, NodeVec& out);
  bool Lang(std::string_view wanted, const TXPathNode& node);
  const IdIndex& Ids(const TXPathNode& context);

  bool Compare(const Expr* e, const Context& c);
  // Whether some node of the node-set expression e passes test: a path is
  // walked step by step, each context node at a time, and stops at the first
  // node that passes, with neither sorting nor a set of all its nodes.
  template <class Test>
  bool AnyNode(const Expr* e, const Context& c, Test&& test);
  // The first node of e in document order, without a set where the path's
  // steps keep document order by themselves; false when there is none.
  bool FirstNode(const Expr* e, const Context& c, TXPathNode& first);
  bool CompareNodes(const Expr* nodes, Tok op, const Value& value, const Context& c);
  bool CompareValues(const Value& a, Tok op, const Value& b);
  // Whether the string value of some node compares true with some string of
  // the set, by = or !=.
  bool AnyInSet(const NodeVec& nodes, Tok op, const StringSet& set);
  bool AttrCompare(const Expr* e, const Context& c);
  double Arith(const Expr* e, const Context& c);
  const TXPathValue& Variable(const Expr* e) const;

  // Paths.
  void EvalPath(const Expr* e, const Context& c, NodeVec& out, std::size_t limit);
  void EvalFilter(const Expr* e, const Context& c, NodeVec& out, std::size_t limit);
  void ApplyStep(const Step& step, const NodeVec& from, NodeVec& out, std::size_t limit);
  // current becomes the nodes the steps select from it (only the first limit
  // of the last step's must be right).
  void ApplySteps(const std::vector<Step>& steps, NodeVec& current, std::size_t limit);
  // Appends the nodes the step selects from one context node, in document order.
  void StepFrom(const Step& step, const TXPathNode& from, NodeVec& out, std::size_t limit);
  // Calls take(node) for each node of the step's axis from one context node
  // that passes its node test, in the axis's order, until take returns false.
  template <class Take>
  void ForEachCandidate(const Step& step, const TXPathNode& from, Take&& take);
  void FusedStep(const Step& step, const TDOMNode* root, NodeVec& out, std::size_t limit);
  bool Matches(const NodeTest& test, const TXPathNode& h, Kind principal);
  bool PredicateTrue(const Expr* pred, const Context& c);
  void ApplyPredicates(const std::vector<Expr*>& preds, const std::vector<PredicateInfo>& info,
                       NodeVec& nodes, std::size_t first_predicate = 0);

  const TXPathExpression::TProgram& program_;
  const TXPathVariables& values_;
  NamespaceResolver ns_;
  std::unique_ptr<IdIndex> ids_;
  // Per-step node lists of the walks of AnyNode, reused; a deque, so that a
  // nested walk adding lists moves none of the lists in use.
  std::deque<NodeVec> scratch_;
  std::size_t scratch_used_ = 0;
  // An absolute path without a filter selects the same nodes wherever in
  // its tree it is evaluated. One asked for again (in a predicate, once per
  // node the predicate tests) is evaluated in full once and kept, so that
  // nested predicates cost no power of the tree's size per level.
  struct AbsolutePath {
    const TDOMNode* root;
    std::unique_ptr<NodeVec> nodes;  // once asked for again; kept where it is
  };
  std::vector<std::vector<AbsolutePath>> absolute_;  // by Expr::absolute_place
  // The kept nodes of path from c's tree; nullptr the first time it is asked
  // for (then the caller evaluates it as usual).
  const NodeVec* KeptAbsolute(const Expr* path, const Context& c);
  // The root of h's tree, asked for once per node a predicate tests: the
  // roots of the parents walked are remembered, so that each is walked up
  // once, however deep the tree.
  TXPathNode RootFor(const TXPathNode& h);
  std::unordered_map<const TDOMNode*, const TDOMNode*> roots_;
  std::vector<const TDOMNode*> walked_;

  // An independent operand of a comparison or predicate (Expr::kept) asked
  // for again within one evaluation (once per node a predicate tests) is
  // evaluated once per tree and kept, with what comparisons need of a
  // node-set, built when first needed: its distinct strings, its numbers in
  // order. So a predicate that compares with the same value for every node
  // costs no more than reading the value once.
  struct Kept {
    const TDOMNode* root = nullptr;  // nullptr for a value of no tree
    bool ready = false;
    Value value;
    std::unique_ptr<StringSet> strings;
    bool have_numbers = false;
    std::vector<double> numbers;  // sorted; NaN left out
    bool has_nan = false;
  };
  std::vector<std::vector<std::unique_ptr<Kept>>> kept_;  // by Expr::kept
  // The kept value of e in c's tree; nullptr the first time it is asked for
  // (then the caller evaluates it as usual).
  Kept* Keep(const Expr* e, const Context& c);
  // A comparison with a kept operand, a kept predicate: false when nothing is
  // kept yet (then the caller evaluates as usual), else true and the result.
  bool CompareWithKept(const Expr* e, const Context& c, bool& result);
  bool KeptPredicate(const Expr* pred, const Context& c, bool& result);
  const StringSet& StringsOf(Kept& k);
  void NumbersOf(Kept& k);
  // "k op other", k kept; ko when other is kept too.
  bool CompareKept(Kept& k, Tok op, const Expr* other, Kept* ko, const Context& c);
  // k's node-set compared with a value that is no node-set, or with nodes.
  bool CompareKeptNodes(Kept& k, Tok op, const Value& value);
  bool CompareKeptNodes(Kept& k, Tok op, const NodeVec& nodes);
  bool CompareKeptSets(Kept& a, Tok op, Kept& b);
};

// The comparison of two numbers by an operator (IEEE: NaN compares false but
// for !=), the operator with its operands swapped, and the node-set
// expressions.
inline bool CompareNumbers(double a, Tok op, double b) noexcept {
  switch (op) {
    case Tok::Eq:
      return a == b;
    case Tok::Ne:
      return a != b;
    case Tok::Lt:
      return a < b;
    case Tok::Le:
      return a <= b;
    case Tok::Gt:
      return a > b;
    case Tok::Ge:
      return a >= b;
    default:
      return false;
  }
}

inline Tok Mirror(Tok op) noexcept {
  switch (op) {
    case Tok::Lt:
      return Tok::Gt;
    case Tok::Le:
      return Tok::Ge;
    case Tok::Gt:
      return Tok::Lt;
    case Tok::Ge:
      return Tok::Le;
    default:
      return op;
  }
}

inline bool IsEqualityOp(Tok op) noexcept {
  return op == Tok::Eq || op == Tok::Ne;
}

inline bool IsNodeSetExpr(const Expr* e) noexcept {
  return e->kind == ExprKind::Path || e->kind == ExprKind::Filter || e->kind == ExprKind::Union;
}

// Characters of UTF-8 text: the index after the character at i.
std::size_t NextChar(std::string_view s, std::size_t i) noexcept;
// XPath's round().
double Round(double x) noexcept;

}  // namespace xmlkit::xpath

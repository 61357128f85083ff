// The values an evaluation keeps: the independent operands of comparisons
// and predicates, asked for once per node a predicate tests, evaluated once
// per tree, with what comparisons need of a node-set; and the roots of the
// trees they are kept for.
#include <algorithm>
#include <cmath>
#include <limits>

#include "xpath/eval_internal.h"

namespace xmlkit::xpath {

// Apart from the evaluator's other code, so that the comparisons and
// predicates that keep nothing, the commonest, stay compact.
bool Evaluator::CompareWithKept(const Expr* e, const Context& c, bool& result) {
  const Expr* a = e->operands[0];
  const Expr* b = e->operands[1];
  // Both operands are asked before either is used, so that a first request is noted for each; a
  // slot below zero marks an operand that is not kept.
  Kept* ka = a->kept >= 0 ? Keep(a, c) : nullptr;
  Kept* kb = b->kept >= 0 ? Keep(b, c) : nullptr;
  if (ka) {
    result = CompareKept(*ka, e->ops[0], b, kb, c);
  } else if (kb) {
    // The kept value goes on the left, so the operator turns round: 3 < x with x kept is compared
    // as x > 3.
    result = CompareKept(*kb, Mirror(e->ops[0]), a, nullptr, c);
  } else {
    return false;  // asked for the first time: evaluated as usual
  }
  return true;
}

bool Evaluator::KeptPredicate(const Expr* pred, const Context& c, bool& result) {
  Kept* k = Keep(pred, c);
  if (!k) return false;
  // Only its truth, or the position it names, counts.
  if (k->value.type == TXPathType::NodeSet) k->value = Value::Boolean(!k->value.nodes.empty());
  // A number is a position test: 2 holds just for the second node. A node-set was replaced by its
  // truth in the entry itself, so later calls take the boolean way.
  result = k->value.type == TXPathType::Number ? k->value.number == static_cast<double>(c.position)
                                               : ToBoolean(k->value);
  return true;
}

// Looks for this expression's entry under the tree's root, or under null if the expression does
// not use the root. The first request adds an empty entry and returns null, the second evaluates,
// and later ones reuse the value.
Evaluator::Kept* Evaluator::Keep(const Expr* e, const Context& c) {
  if (g_no_early_stop) return nullptr;  // the tests' plain evaluation
  if (kept_.empty()) kept_.resize(static_cast<std::size_t>(program_.kept_slots));
  const TDOMNode* root = e->uses_root ? RootFor(c.node).Node() : nullptr;
  std::vector<std::unique_ptr<Kept>>& entries = kept_[static_cast<std::size_t>(e->kept)];
  for (const std::unique_ptr<Kept>& entry : entries) {
    if (entry->root != root) continue;
    // If a nested Keep adds to this vector, its elements may move and leave entry dangling; the
    // Kept itself lies on the heap and stays put.
    Kept* k = entry.get();  // the evaluation below may keep other values
    if (!k->ready) {
      k->value = Eval(e, c);
      k->ready = true;
    }
    return k;
  }
  entries.push_back(std::make_unique<Kept>());
  entries.back()->root = root;
  return nullptr;
}

const StringSet& Evaluator::StringsOf(Kept& k) {
  if (!k.strings) {
    k.strings = std::make_unique<StringSet>();
    std::string buffer;
    // StringValue may answer with a view of buffer, which the next node overwrites, so Add gets
    // the buffer along with the view.
    for (const TXPathNode& n : k.value.nodes) k.strings->Add(StringValue(n, buffer, ns_), buffer);
  }
  return *k.strings;
}

void Evaluator::NumbersOf(Kept& k) {
  if (k.have_numbers) return;
  std::string buffer;
  for (const TXPathNode& n : k.value.nodes) {
    const double v = XPathStringToNumber(StringValue(n, buffer, ns_));
    // NaN has no place in an ordering, so sorting and binary search could not work with it; a flag
    // is enough for !=.
    if (std::isnan(v)) {
      k.has_nan = true;
    } else {
      k.numbers.push_back(v);
    }
  }
  std::sort(k.numbers.begin(), k.numbers.end());
  k.have_numbers = true;
}

// Picks the comparison by which sides are node-sets. A null ko means that the other operand is not
// kept, and it is evaluated here in the current context; where the node-set stands on the right,
// the operator is mirrored.
bool Evaluator::CompareKept(Kept& k, Tok op, const Expr* other, Kept* ko, const Context& c) {
  if (k.value.type != TXPathType::NodeSet) {
    if (ko && ko->value.type == TXPathType::NodeSet)
      return CompareKeptNodes(*ko, Mirror(op), k.value);
    if (ko) return CompareValues(k.value, op, ko->value);
    if (IsNodeSetExpr(other)) return CompareNodes(other, Mirror(op), k.value, c);
    return CompareValues(k.value, op, Eval(other, c));
  }
  if (ko && ko->value.type == TXPathType::NodeSet) return CompareKeptSets(k, op, *ko);
  if (ko) return CompareKeptNodes(k, op, ko->value);
  const Value v = Eval(other, c);
  if (v.type == TXPathType::NodeSet) return CompareKeptNodes(k, op, v.nodes);
  return CompareKeptNodes(k, op, v);
}

bool Evaluator::CompareKeptNodes(Kept& k, Tok op, const Value& value) {
  if (value.type == TXPathType::Boolean)
    return CompareNumbers(!k.value.nodes.empty(), op, value.boolean);
  if (value.type == TXPathType::String && IsEqualityOp(op)) {
    const StringSet& set = StringsOf(k);
    if (set.values.empty()) return false;
    if (op == Tok::Eq) return set.Has(value.string);
    // Some string has to differ: {a, b} != a holds through b, {a} != a does not.
    return set.values.size() > 1 || !set.Has(value.string);
  }
  // Some node's number compares true: the extremes tell, and = looks it up.
  const double y =
      value.type == TXPathType::Number ? value.number : XPathStringToNumber(value.string);
  NumbersOf(k);
  const std::vector<double>& xs = k.numbers;
  switch (op) {
    case Tok::Eq:
      // Without the NaN test, binary_search would report a hit in any non-empty list, since NaN
      // compares neither less nor greater.
      return !std::isnan(y) && std::binary_search(xs.begin(), xs.end(), y);
    case Tok::Ne:
      // NaN is unequal to everything, itself included.
      return k.has_nan || (!xs.empty() && (std::isnan(y) || xs.front() != y || xs.back() != y));
    // With 2, 5 and 9 kept, < 3 holds because 2 < 3, while > 9 fails because the largest is 9.
    case Tok::Lt:
    case Tok::Le:
      return !xs.empty() && CompareNumbers(xs.front(), op, y);
    default:
      return !xs.empty() && CompareNumbers(xs.back(), op, y);
  }
}

bool Evaluator::CompareKeptNodes(Kept& k, Tok op, const NodeVec& nodes) {
  if (k.value.nodes.empty() || nodes.empty()) return false;
  if (IsEqualityOp(op)) return AnyInSet(nodes, op, StringsOf(k));
  NumbersOf(k);
  if (k.numbers.empty()) return false;
  double min = std::numeric_limits<double>::infinity(), max = -min;
  bool any = false;
  std::string buffer;
  for (const TXPathNode& n : nodes) {
    const double v = XPathStringToNumber(StringValue(n, buffer, ns_));
    if (std::isnan(v)) continue;
    any = true;
    min = std::min(min, v);
    max = std::max(max, v);
  }
  if (!any) return false;
  // Some pair satisfies < exactly when the smallest on the left is below the largest on the right:
  // {4, 8} < {1, 5} holds by 4 < 5.
  return op == Tok::Lt || op == Tok::Le ? CompareNumbers(k.numbers.front(), op, max)
                                        : CompareNumbers(k.numbers.back(), op, min);
}

bool Evaluator::CompareKeptSets(Kept& a, Tok op, Kept& b) {
  if (a.value.nodes.empty() || b.value.nodes.empty()) return false;
  if (IsEqualityOp(op)) {
    const StringSet& x = StringsOf(a);
    const StringSet& y = StringsOf(b);
    if (op == Tok::Ne) {
      // Neither set is empty here, so != fails only when both hold one and the same string.
      return x.values.size() > 1 || y.values.size() > 1 || *x.values.begin() != *y.values.begin();
    }
    const StringSet& fewer = x.values.size() <= y.values.size() ? x : y;
    const StringSet& more = &fewer == &x ? y : x;
    for (std::string_view v : fewer.values) {
      if (more.Has(v)) return true;
    }
    return false;
  }
  NumbersOf(a);
  NumbersOf(b);
  if (a.numbers.empty() || b.numbers.empty()) return false;
  return op == Tok::Lt || op == Tok::Le ? CompareNumbers(a.numbers.front(), op, b.numbers.back())
                                        : CompareNumbers(a.numbers.back(), op, b.numbers.front());
}

// Climbs from the parent, so that siblings share what is recorded, and stops at the first ancestor
// whose root is known. A node without a parent is its own root and is not recorded.
TXPathNode Evaluator::RootFor(const TXPathNode& h) {
  const TDOMNode* start = h ? Parent(h.Node()) : nullptr;
  if (!start) return RootHandle(h);
  const TDOMNode* root = nullptr;
  walked_.clear();
  for (const TDOMNode* p = start; p; p = Parent(p)) {
    const auto found = roots_.find(p);
    if (found != roots_.end()) {
      root = found->second;
      break;
    }
    walked_.push_back(p);
    root = p;
  }
  // Each ancestor passed gets the root, so a later climb from below any of them ends there.
  for (const TDOMNode* p : walked_) roots_.emplace(p, root);
  return MakeHandle(root, KindOf(root));
}

}  // namespace xmlkit::xpath

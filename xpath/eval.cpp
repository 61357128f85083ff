// Evaluation: values and their conversions, operators, and location paths.
// Axes are walked through the tree's links, never by recursion along its
// depth; a step's nodes come out in document order, sorted only where the
// axis and the context nodes leave them out of order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "xpath/eval_internal.h"

namespace xmlkit::xpath {

using namespace std::string_view_literals;

// When set, limits become kAll and the routes that stop at the first deciding node give way to
// evaluation of the whole set. It chooses how a result is found, not what it is, so a new shortcut
// should test it too.
bool g_no_early_stop = false;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The nodes of one axis from one context node, in the axis's order.
class AxisWalker {
 public:
  // Sets only the state that Next reads for this axis and leaves the rest empty, so an axis that
  // has nothing to give from this context ends at the first call of Next.
  AxisWalker(Axis axis, const TXPathNode& context, NamespaceResolver& ns)
      : axis_(axis), context_(context) {
    const TDOMNode* n = context.Node();
    const bool has_children = context.Kind() == Kind::Element || context.Kind() == Kind::Root;
    // An attribute or namespace handle carries its element in Node(). The links of n are then the
    // element's, not the handle's own, and each axis has to allow for that.
    const bool attached = context.Kind() == Kind::Attribute || context.Kind() == Kind::Namespace;
    switch (axis) {
      case Axis::Child:
      case Axis::Descendant:
        cur_ = has_children ? FirstChild(n) : nullptr;
        break;
      case Axis::DescendantOrSelf:
      case Axis::AncestorOrSelf:
      case Axis::Self:
        self_pending_ = true;
        cur_ = has_children ? FirstChild(n) : nullptr;
        break;
      case Axis::Parent:
      case Axis::Ancestor:
        // ParentOf takes the handle, not the tree node, since the parent of an attribute is the
        // very element its Node() names.
        parent_ = ParentOf(context);
        break;
      case Axis::FollowingSibling:
      case Axis::PrecedingSibling:
        // Starts at the context itself. Next moves before it gives a node, so the context is not
        // among its own siblings.
        cur_ = attached || context.Kind() == Kind::Root ? nullptr : n;
        break;
      case Axis::Following:
        // After an attribute come its element's children; after a node,
        // what follows its subtree.
        if (attached) {
          cur_ = FirstChild(n);
          if (!cur_) cur_ = AfterSubtree(n);
        } else {
          cur_ = context.Kind() == Kind::Root ? nullptr : AfterSubtree(n);
        }
        break;
      case Axis::Preceding:
        cur_ = context.Kind() == Kind::Root ? nullptr : n;
        chain_ = n;
        break;
      case Axis::Attribute:
        if (context.Kind() == Kind::Element) attrs_ = AttributesOf(n);
        break;
      case Axis::Namespace:
        // Points at the resolver's list without copying it, so the list must outlive the walk.
        if (context.Kind() == Kind::Element) namespaces_ = &ns.InScope(n);
        break;
    }
  }

  // Gives one node a call and false at the end. For child, descendant and following, cur_ is the
  // node to give next; for the sibling axes and preceding it is the place last reached, and the
  // move comes first.
  bool Next(TXPathNode& out) {
    switch (axis_) {
      case Axis::Child: {
        if (!cur_) return false;
        out = MakeHandle(cur_, KindOf(cur_));
        cur_ = NextSibling(cur_);
        return true;
      }
      case Axis::Self:
        if (!self_pending_) return false;
        self_pending_ = false;
        out = context_;
        return true;
      case Axis::DescendantOrSelf:
        // The context comes first, then the fall through goes on with its descendants. For an
        // attribute or a text node cur_ is null, so the context is all there is.
        if (self_pending_) {
          self_pending_ = false;
          out = context_;
          return true;
        }
        [[fallthrough]];
      case Axis::Descendant: {
        if (!cur_) return false;
        out = MakeHandle(cur_, KindOf(cur_));
        // Preorder within the context node's subtree.
        if (const TDOMNode* c = FirstChild(cur_)) {
          cur_ = c;
        } else {
          const TDOMNode* root = context_.Node();
          const TDOMNode* n = cur_;
          const TDOMNode* next = nullptr;
          // Climbs until some node has a next sibling, but not past the context. In a(b(c), d)
          // walked from a, c has no sibling, so the climb reaches b and goes on to d; after d it
          // reaches a and the walk ends.
          while (n != root) {
            next = NextSibling(n);
            if (next) break;
            n = Parent(n);
          }
          cur_ = n == root ? nullptr : next;
        }
        return true;
      }
      case Axis::AncestorOrSelf:
        if (self_pending_) {
          self_pending_ = false;
          out = context_;
          // The constructor leaves parent_ empty on this axis, so it is set here, before later
          // calls fall through to the ancestor case.
          parent_ = ParentOf(context_);
          return true;
        }
        [[fallthrough]];
      case Axis::Ancestor:
        if (!parent_) return false;
        out = parent_;
        parent_ = ParentOf(parent_);
        return true;
      case Axis::Parent:
        if (!parent_) return false;
        out = parent_;
        // An empty handle makes the next call return false, as there is only one parent.
        parent_ = TXPathNode();
        return true;
      case Axis::FollowingSibling:
        if (!cur_) return false;
        cur_ = NextSibling(cur_);
        if (!cur_) return false;
        out = MakeHandle(cur_, KindOf(cur_));
        return true;
      case Axis::PrecedingSibling:
        if (!cur_) return false;
        cur_ = PreviousSibling(cur_);
        if (!cur_) return false;
        out = MakeHandle(cur_, KindOf(cur_));
        return true;
      case Axis::Following: {
        if (!cur_) return false;
        out = MakeHandle(cur_, KindOf(cur_));
        // Preorder to the end of the document.
        if (const TDOMNode* c = FirstChild(cur_)) {
          cur_ = c;
        } else {
          cur_ = AfterSubtree(cur_);
        }
        return true;
      }
      case Axis::Preceding:
        // Reverse document order, leaving out the ancestors of the context.
        while (cur_) {
          if (const TDOMNode* p = PreviousSibling(cur_)) {
            // Going backwards, the last node of a sibling's subtree comes before the sibling
            // itself, so the walk drops to the deepest last child. The sibling is given later,
            // when the climb returns to it.
            for (const TDOMNode* last = LastChild(p); last; last = LastChild(p)) p = last;
            cur_ = p;
            out = MakeHandle(cur_, KindOf(cur_));
            return true;
          }
          // chain_ is the context's ancestor-or-self at the level walked;
          // its parent is an ancestor, the parent of any other node is not.
          const TDOMNode* up = Parent(cur_);
          // In r(a(b, c), d(e)) walked from e, the climb to d meets chain_'s parent, so d is
          // skipped and becomes chain_. Then c and b are given. The climb to a is not to d's
          // parent r, so a is given, and the last climb, to r, is skipped.
          const bool ancestor = up == Parent(chain_);
          cur_ = up;
          if (!up) return false;
          if (ancestor) {
            chain_ = up;
            continue;
          }
          out = MakeHandle(up, KindOf(up));
          return true;
        }
        return false;
      case Axis::Attribute:
        while (index_ < attrs_.count) {
          const int i = index_++;
          // Namespace declarations are not attributes in XPath. The index still counts them: with
          // a declaration at 0 and id at 1, the handle for id holds 1, which is what AttributeList
          // expects.
          if (IsNamespaceDeclaration(attrs_.Name(i))) continue;
          out = MakeAttribute(context_.Node(), i);
          return true;
        }
        return false;
      case Axis::Namespace:
        if (!namespaces_ || static_cast<std::size_t>(index_) >= namespaces_->size()) return false;
        out = MakeNamespace(context_.Node(), index_++);
        return true;
    }
    return false;
  }

 private:
  // The first node in document order after the whole subtree of n: the next sibling of n or of its
  // nearest ancestor that has one. Null means the document ends with this subtree.
  static const TDOMNode* AfterSubtree(const TDOMNode* n) noexcept {
    for (; n; n = Parent(n)) {
      if (const TDOMNode* next = NextSibling(n)) return next;
    }
    return nullptr;
  }

  Axis axis_;
  TXPathNode context_;
  const TDOMNode* cur_ = nullptr;
  // Used by the preceding axis alone, to tell ancestors of the context from the other parents met
  // on the way up.
  const TDOMNode* chain_ = nullptr;
  TXPathNode parent_;
  bool self_pending_ = false;
  // Place in the attribute list or in the namespace list; a walker has one axis, so the two uses
  // cannot meet.
  int index_ = 0;
  AttributeList attrs_;
  const std::vector<NamespaceBinding>* namespaces_ = nullptr;
};

// The kind of node a name test or * selects on the axis: child::* passes over text, and
// attribute::* takes attributes.
Kind PrincipalKind(Axis axis) noexcept {
  return axis == Axis::Attribute   ? Kind::Attribute
         : axis == Axis::Namespace ? Kind::Namespace
                                   : Kind::Element;
}

}  // namespace

// Does not return. Callers rely on that and use the checked value straight after the call. Without
// an expression the error points at offset 0 of the program text.
void Evaluator::Fail(std::string text, const Expr* at) const {
  throw EXPathError(std::move(text), program_.text, at ? at->offset : 0);
}

// ------------------------------------------------------------ conversions

bool Evaluator::ToBoolean(const Value& v) {
  switch (v.type) {
    case TXPathType::NodeSet:
      return !v.nodes.empty();
    case TXPathType::Boolean:
      return v.boolean;
    case TXPathType::Number:
      return v.number != 0 && !std::isnan(v.number);
    default:
      return !v.string.empty();
  }
}

// A node-set counts by its front node alone, so its nodes must already be in document order. An
// empty set gives NaN, not zero.
double Evaluator::ToNumber(const Value& v) {
  switch (v.type) {
    case TXPathType::NodeSet: {
      if (v.nodes.empty()) return kNaN;
      std::string buffer;
      return XPathStringToNumber(StringValue(v.nodes.front(), buffer, ns_));
    }
    case TXPathType::Boolean:
      return v.boolean ? 1 : 0;
    case TXPathType::Number:
      return v.number;
    default:
      return XPathStringToNumber(v.string);
  }
}

std::string Evaluator::ToString(const Value& v) {
  switch (v.type) {
    case TXPathType::NodeSet: {
      if (v.nodes.empty()) return {};
      std::string buffer;
      // The view may lie in the local buffer, so the text is copied before the buffer goes.
      return std::string(StringValue(v.nodes.front(), buffer, ns_));
    }
    case TXPathType::Boolean:
      return v.boolean ? "true" : "false";
    case TXPathType::Number:
      return XPathNumberToString(v.number);
    default:
      return v.string;
  }
}

// ------------------------------------------------------------- values

const TXPathValue& Evaluator::Variable(const Expr* e) const {
  const TXPathValue* v = values_.Find(e->text);
  // Fail throws, so the line below is reached only with a value.
  if (!v) Fail("Variable \"$" + e->text + "\" has no value", e);
  return *v;
}

// Gives a result of whatever type the expression has. Operators go to the typed evaluators, which
// in turn fall back to Eval for kinds they do not handle. A kind sent there from here must have
// its own case there, or the two would call each other without end.
Value Evaluator::Eval(const Expr* e, const Context& c) {
  switch (e->kind) {
    case ExprKind::Literal:
      return Value::String(e->text);
    case ExprKind::Number:
      return Value::Number(e->number);
    case ExprKind::Variable: {
      const TXPathValue& v = Variable(e);
      switch (v.Type()) {
        case TXPathType::NodeSet:
          return Value::Nodes(XPathAccess::Nodes(v.NodeSet()));
        case TXPathType::Boolean:
          return Value::Boolean(v.AsBoolean());
        case TXPathType::Number:
          return Value::Number(v.AsNumber());
        default:
          return Value::String(v.AsString());
      }
    }
    case ExprKind::Call:
      return Call(e, c);
    case ExprKind::Or:
    case ExprKind::And:
    case ExprKind::Compare:
    case ExprKind::AttrCompare:
      return Value::Boolean(EvalBoolean(e, c));
    case ExprKind::Arith:
    case ExprKind::Negate:
      return Value::Number(EvalNumber(e, c));
    case ExprKind::Union:
    case ExprKind::Path:
    case ExprKind::Filter: {
      Value v;
      v.type = TXPathType::NodeSet;
      EvalNodes(e, c, v.nodes);
      return v;
    }
  }
  return Value();
}

// The boolean value without building the operand's full value where a shorter way exists. The
// other kinds are evaluated whole and converted by ToBoolean.
bool Evaluator::EvalBoolean(const Expr* e, const Context& c) {
  switch (e->kind) {
    case ExprKind::Or:
      for (const Expr* o : e->operands) {
        // Later operands are not evaluated once one is true, so an error they would raise does not
        // show.
        if (EvalBoolean(o, c)) return true;
      }
      return false;
    case ExprKind::And:
      for (const Expr* o : e->operands) {
        if (!EvalBoolean(o, c)) return false;
      }
      return true;
    case ExprKind::Compare:
      return Compare(e, c);
    case ExprKind::AttrCompare:
      return AttrCompare(e, c);
    case ExprKind::Call:
      // A call of another type goes through Eval and is then converted.
      if (e->type == TXPathType::Boolean) return CallBoolean(e, c);
      break;
    case ExprKind::Path:
    case ExprKind::Union:
    case ExprKind::Filter:
      if (g_no_early_stop) {
        NodeVec nodes;
        EvalNodes(e, c, nodes);
        return !nodes.empty();
      }
      // The test accepts whatever comes, so the walk ends at the first node, in no matter which
      // order.
      return AnyNode(e, c, [](const TXPathNode&) { return true; });
    case ExprKind::Number:
      return e->number != 0 && !std::isnan(e->number);
    case ExprKind::Literal:
      return !e->text.empty();
    default:
      break;
  }
  return ToBoolean(Eval(e, c));
}

double Evaluator::EvalNumber(const Expr* e, const Context& c) {
  switch (e->kind) {
    case ExprKind::Number:
      return e->number;
    case ExprKind::Arith:
      return Arith(e, c);
    case ExprKind::Negate: {
      const double v = EvalNumber(e->operands[0], c);
      // The sign flips only when the expression's number is not zero. The operand is made a number
      // either way, so the result is numeric even when the sign stays.
      return e->number != 0 ? -v : v;
    }
    case ExprKind::Call:
      if (e->type == TXPathType::Number) return CallNumber(e, c);
      break;
    case ExprKind::Path:
    case ExprKind::Union:
    case ExprKind::Filter: {
      std::string buffer;
      // Only the first node's text counts, so the rest of the set need not be found. An empty set
      // reads as the empty string, which is NaN as a number, the same answer as ToNumber gives.
      return XPathStringToNumber(EvalStringView(e, c, buffer));
    }
    default:
      break;
  }
  return ToNumber(Eval(e, c));
}

std::string Evaluator::EvalString(const Expr* e, const Context& c) {
  switch (e->kind) {
    case ExprKind::Literal:
      return e->text;
    case ExprKind::Call:
      if (e->type == TXPathType::String) return CallString(e, c);
      break;
    case ExprKind::Path:
    case ExprKind::Union:
    case ExprKind::Filter: {
      std::string buffer;
      return std::string(EvalStringView(e, c, buffer));
    }
    default:
      break;
  }
  return ToString(Eval(e, c));
}

// The view may point into the expression, the tree or the caller's buffer. The caller must keep
// the buffer alive and unchanged for as long as it uses the view.
std::string_view Evaluator::EvalStringView(const Expr* e, const Context& c, std::string& buffer) {
  switch (e->kind) {
    case ExprKind::Literal:
      return e->text;
    case ExprKind::Path:
    case ExprKind::Union:
    case ExprKind::Filter: {
      TXPathNode first;
      // An empty node-set has the empty string as its value.
      if (!FirstNode(e, c, first)) return {};
      return StringValue(first, buffer, ns_);
    }
    default:
      buffer = EvalString(e, c);
      return buffer;
  }
}

// Folds from left to right: 10 - 3 - 2 goes 10, 7, 5. The fold knows no precedence, so one
// expression may hold only operators of the same level, with one operand more than operators.
double Evaluator::Arith(const Expr* e, const Context& c) {
  double acc = EvalNumber(e->operands[0], c);
  for (std::size_t i = 0; i < e->ops.size(); ++i) {
    const double v = EvalNumber(e->operands[i + 1], c);
    switch (e->ops[i]) {
      case Tok::Plus:
        acc += v;
        break;
      case Tok::Minus:
        acc -= v;
        break;
      case Tok::Multiply:
        acc *= v;
        break;
      case Tok::Div:
        // Division follows floating point: by zero it gives an infinity or NaN, not an error.
        acc /= v;
        break;
      default:  // mod: the remainder of truncating division, as fmod
        // The sign is that of the left operand: 5 mod -2 is 1, and -5 mod 2 is -1.
        acc = std::fmod(acc, v);
        break;
    }
  }
  return acc;
}

// --------------------------------------------------------- comparisons

namespace {

// Steps that, from one node, give their nodes in document order one context
// node after another: each node's own children, attributes or itself.
bool KeepsOrder(const Expr* path) noexcept {
  // A filter may start the path from a node and its own descendant, whose children come out
  // interleaved. The order holds only from a single start node.
  if (path->kind != ExprKind::Path || path->has_filter) return false;
  for (const Step& s : path->steps) {
    // A fused step selects at many depths, so the nodes it gives may lie inside one another, and a
    // later step from them would leave document order.
    if (s.fused_descendant_child) return false;
    if (s.axis != Axis::Child && s.axis != Axis::Attribute && s.axis != Axis::Namespace &&
        s.axis != Axis::Self)
      return false;
  }
  return true;
}

}  // namespace

// How many nodes a walk of AnyNode steps from before it gives way to the
// evaluation by sets.
constexpr std::size_t kWalkBudget = std::size_t{1} << 16;

// Whether some node of e passes test, found by a depth-first walk of the steps with no set built
// for the whole path. Nodes may come out of document order and more than once, so test must give
// the same answer for a node each time.
template <class Test>
bool Evaluator::AnyNode(const Expr* e, const Context& c, Test&& test) {
  if (e->kind != ExprKind::Path) {
    NodeVec nodes;
    EvalNodes(e, c, nodes);
    for (const TXPathNode& n : nodes) {
      if (test(n)) return true;
    }
    return false;
  }
  if (e->absolute && !e->has_filter) {
    // Null on the first request for this root; the walk below then does the work. From the second
    // on the kept set is at hand and is scanned instead.
    if (const NodeVec* kept = KeptAbsolute(e, c)) {
      for (const TXPathNode& n : *kept) {
        if (test(n)) return true;
      }
      return false;
    }
  }
  // Level 0 holds the start nodes, level d + 1 the nodes step d gives from
  // the current node of level d.
  const std::size_t levels = e->steps.size() + 1;
  // The levels are a stretch of a stack shared by nested calls: a predicate evaluated during this
  // walk may run AnyNode again, which takes the levels above scratch_used_.
  const std::size_t base = scratch_used_;
  while (scratch_.size() < base + levels) scratch_.emplace_back();
  scratch_used_ = base + levels;
  // Gives the levels back on every way out, an exception included. The vectors stay in scratch_
  // with their storage, for the next walk.
  struct Release {
    std::size_t& used;
    std::size_t base;
    ~Release() { used = base; }
  } release{scratch_used_, base};
  // One place per level; paths of up to 15 steps need no allocation for it.
  std::size_t index_small[16];
  std::vector<std::size_t> index_large;
  std::size_t* index = index_small;
  if (levels > 16) {
    index_large.resize(levels);
    index = index_large.data();
  }
  scratch_[base].clear();
  if (e->has_filter) {
    // May itself run walks that use scratch_, which is why this walk's levels were claimed first.
    EvalNodes(e->operands[0], c, scratch_[base]);
  } else {
    scratch_[base].push_back(e->absolute ? RootFor(c.node) : c.node);
  }
  index[0] = 0;
  std::size_t d = 0;
  // The walk does not merge the nodes that several paths reach (the way
  // "//..//.." reaches each parent once per child), so such paths could cost
  // exponential time; past a budget it gives way to the evaluation by sets,
  // which merges them at every step. The budget counts the expansions and
  // the nodes they yield below the first step (an expansion of "//" yields a
  // whole subtree); the first step's own nodes, often every element of the
  // document, are what an early stop saves walking through.
  std::size_t expansions = 0;
  // For a/b there are three levels. The context is taken from level 0 and its a children fill
  // level 1; the b children of the first a fill level 2, where they are tested. When they run out
  // the walk goes back to level 1 for the next a.
  for (;;) {
    if (index[d] >= scratch_[base + d].size()) {
      // The start nodes are used up and no node has passed.
      if (d == 0) return false;
      --d;
      continue;
    }
    const TXPathNode node = scratch_[base + d][index[d]++];
    // The last level is tested, not expanded. A path without steps has one level, so its start
    // nodes are tested directly.
    if (d + 1 == levels) {
      if (test(node)) return true;
      continue;
    }
    if (++expansions > kWalkBudget) {
      NodeVec nodes;
      // Starts again from the beginning. Nodes already tested are tested once more, which changes
      // nothing, since they all failed.
      EvalNodes(e, c, nodes);
      for (const TXPathNode& n : nodes) {
        if (test(n)) return true;
      }
      return false;
    }
    const Step& step = e->steps[d];
    // The reference is held while the step runs, and a predicate in it may make scratch_ grow. The
    // container must therefore keep references to its elements valid when one is added at the end.
    NodeVec& next = scratch_[base + d + 1];
    next.clear();
    if (step.fused_descendant_child) {
      // Other kinds of node have no children. The level was cleared, so it stays empty and the
      // walk goes back up.
      if (node.Kind() == Kind::Element || node.Kind() == Kind::Root)
        FusedStep(step, node.Node(), next, kAll);
    } else {
      StepFrom(step, node, next, kAll);
    }
    if (d > 0) expansions += next.size();
    ++d;
    index[d] = 0;
  }
}

// The first node in document order, or false with first left unchanged. Where KeepsOrder holds,
// the first node AnyNode meets is that one; elsewhere the set must be built, though with a limit
// of one.
bool Evaluator::FirstNode(const Expr* e, const Context& c, TXPathNode& first) {
  if (KeepsOrder(e) && !g_no_early_stop) {
    return AnyNode(e, c, [&](const TXPathNode& n) {
      first = n;
      return true;
    });
  }
  NodeVec nodes;
  EvalNodes(e, c, nodes, 1);
  if (nodes.empty()) return false;
  first = nodes.front();
  return true;
}

// Compares a node-set, on the left, with a value that is not one; the caller mirrors the operator
// if the sides were the other way round. Except against a boolean, it is true if one node compares
// true, so an empty set gives false even for !=.
bool Evaluator::CompareNodes(const Expr* nodes, Tok op, const Value& value, const Context& c) {
  std::string buffer;
  switch (value.type) {
    case TXPathType::Boolean: {
      // Against a boolean the set is converted as a whole, not node by node: an empty set equals
      // false.
      const bool any = AnyNode(nodes, c, [](const TXPathNode&) { return true; });
      return CompareNumbers(any, op, value.boolean);
    }
    case TXPathType::String:
      if (IsEqualityOp(op)) {
        const std::string_view s = value.string;
        return AnyNode(nodes, c, [&](const TXPathNode& n) {
          // One test serves both operators: for = the strings must be the same, for != they must
          // differ.
          return (StringValue(n, buffer, ns_) == s) == (op == Tok::Eq);
        });
      }
      [[fallthrough]];
    default: {
      const double y =
          value.type == TXPathType::Number ? value.number : XPathStringToNumber(value.string);
      return AnyNode(nodes, c, [&](const TXPathNode& n) {
        return CompareNumbers(XPathStringToNumber(StringValue(n, buffer, ns_)), op, y);
      });
    }
  }
}

bool Evaluator::Compare(const Expr* e, const Context& c) {
  if (e->ops.size() == 1 && (e->operands[0]->kept >= 0 || e->operands[1]->kept >= 0)) {
    bool result;
    // The result is set only when the call returns true; otherwise the ordinary comparison goes
    // on.
    if (CompareWithKept(e, c, result)) return result;
  }
  if (e->ops.size() == 1 && !g_no_early_stop) {
    // A node-set against another value: true at the first node that
    // compares true, in whatever order the nodes come.
    const Expr* a = e->operands[0];
    const Expr* b = e->operands[1];
    // An operand of type Any may turn out to be a node-set when it is evaluated, so it takes the
    // general route, which looks at the types of the values.
    const bool b_value = b->type != TXPathType::NodeSet && b->type != TXPathType::Any;
    const bool a_value = a->type != TXPathType::NodeSet && a->type != TXPathType::Any;
    if (IsNodeSetExpr(a) && b_value) return CompareNodes(a, e->ops[0], Eval(b, c), c);
    // The set moves to the left, so the operator turns round: 5 < //a is tested as //a > 5.
    if (IsNodeSetExpr(b) && a_value) return CompareNodes(b, Mirror(e->ops[0]), Eval(a, c), c);
  }
  Value left = Eval(e->operands[0], c);
  for (std::size_t i = 0; i < e->ops.size(); ++i) {
    Value right = Eval(e->operands[i + 1], c);
    const bool r = CompareValues(left, e->ops[i], right);
    if (i + 1 == e->ops.size()) return r;
    // A chain goes from left to right and each result is the next left side. In 3 > 2 > 1, 3 > 2
    // is true, then true > 1 compares 1 with 1, so the whole is false.
    left = Value::Boolean(r);
  }
  return ToBoolean(left);
}

bool Evaluator::CompareValues(const Value& a, Tok op, const Value& b) {
  // Brings a lone node-set to the left, so the code below handles it on one side only. The swapped
  // call does not swap again, as its left side is then a node-set.
  if (a.type != TXPathType::NodeSet && b.type == TXPathType::NodeSet)
    return CompareValues(b, Mirror(op), a);
  std::string buffer;
  if (a.type == TXPathType::NodeSet) {
    if (b.type == TXPathType::NodeSet) {
      if (a.nodes.empty() || b.nodes.empty()) return false;
      if (IsEqualityOp(op)) {
        // The right side's strings go into a set and each left node is looked up in it, which
        // avoids comparing every pair.
        StringSet right;
        for (const TXPathNode& n : b.nodes) right.Add(StringValue(n, buffer, ns_), buffer);
        return AnyInSet(a.nodes, op, right);
      }
      // Some pair compares true exactly when the extremes do.
      double a_min = std::numeric_limits<double>::infinity(), a_max = -a_min;
      double b_min = a_min, b_max = a_max;
      bool a_any = false, b_any = false;
      for (const TXPathNode& n : a.nodes) {
        const double v = XPathStringToNumber(StringValue(n, buffer, ns_));
        // NaN compares false with any number under these operators, so it cannot form a true pair.
        // A side with nothing but NaN leaves its flag false, and the answer is false.
        if (std::isnan(v)) continue;
        a_any = true;
        a_min = std::min(a_min, v);
        a_max = std::max(a_max, v);
      }
      for (const TXPathNode& n : b.nodes) {
        const double v = XPathStringToNumber(StringValue(n, buffer, ns_));
        if (std::isnan(v)) continue;
        b_any = true;
        b_min = std::min(b_min, v);
        b_max = std::max(b_max, v);
      }
      if (!a_any || !b_any) return false;
      // With a = {3, 9} and b = {1, 5}, a < b needs the smallest a and the largest b, 3 < 5; a > b
      // needs the largest a and the smallest b, 9 > 1.
      return op == Tok::Lt || op == Tok::Le ? CompareNumbers(a_min, op, b_max)
                                            : CompareNumbers(a_max, op, b_min);
    }
    if (b.type == TXPathType::Boolean) return CompareNumbers(!a.nodes.empty(), op, b.boolean);
    if (b.type == TXPathType::Number || !IsEqualityOp(op)) {
      const double y = b.type == TXPathType::Number ? b.number : XPathStringToNumber(b.string);
      for (const TXPathNode& n : a.nodes) {
        if (CompareNumbers(XPathStringToNumber(StringValue(n, buffer, ns_)), op, y)) return true;
      }
      return false;
    }
    for (const TXPathNode& n : a.nodes) {
      if ((StringValue(n, buffer, ns_) == std::string_view(b.string)) == (op == Tok::Eq))
        return true;
    }
    return false;
  }
  if (IsEqualityOp(op)) {
    // The order of these tests is the rule for equality: a boolean on either side makes both
    // boolean, then a number makes both numbers, and only two strings compare as text. So true() =
    // "x" holds, as "x" is not empty.
    if (a.type == TXPathType::Boolean || b.type == TXPathType::Boolean)
      return (ToBoolean(a) == ToBoolean(b)) == (op == Tok::Eq);
    if (a.type == TXPathType::Number || b.type == TXPathType::Number)
      return CompareNumbers(ToNumber(a), op, ToNumber(b));
    return (a.string == b.string) == (op == Tok::Eq);
  }
  // Order comparisons are made on numbers even between strings: "10" < "9" is false, though as
  // text it would be true.
  return CompareNumbers(ToNumber(a), op, ToNumber(b));
}

bool Evaluator::AnyInSet(const NodeVec& nodes, Tok op, const StringSet& set) {
  // Without a value on the other side there is no pair to compare, so != is false as well.
  if (set.values.empty()) return false;
  std::string buffer;
  for (const TXPathNode& n : nodes) {
    // != holds for any node against a set of two values or more.
    if (op == Tok::Ne && set.values.size() > 1) return true;
    // For != the set has just one value here, so a node passes when its text is not that value.
    if (set.Has(StringValue(n, buffer, ns_)) == (op == Tok::Eq)) return true;
  }
  return false;
}

// Compares an attribute of the context element with a constant straight from the attribute list,
// with no node handles in the usual case. An element without the attribute gives false, also for
// !=.
bool Evaluator::AttrCompare(const Expr* e, const Context& c) {
  if (c.node.Kind() != Kind::Element) return false;
  const AttributeList attrs = AttributesOf(c.node.Node());
  const Tok op = e->ops[0];
  std::string buffer;
  for (int i = 0; i < attrs.count; ++i) {
    const std::string_view name = attrs.Name(i);
    // The usual case, a name without a prefix, is one compare of bytes.
    if (e->attr_test.uri.empty() && !SameBytes(name, e->attr_test.local)) continue;
    // A namespace declaration is not an attribute, even when its name has the bytes asked for.
    if (IsNamespaceDeclaration(name)) continue;
    if (!e->attr_test.uri.empty() &&
        !Matches(e->attr_test, MakeAttribute(c.node.Node(), i), Kind::Attribute))
      continue;
    const std::string_view value = attrs.Value(i, buffer);
    // The text branch knows only = and !=; any other operator there would act as !=. Order
    // comparisons must therefore come with numeric set.
    if (e->numeric ? CompareNumbers(XPathStringToNumber(value), op, e->number)
                   : (value == std::string_view(e->text)) == (op == Tok::Eq))
      return true;
  }
  return false;
}

// ------------------------------------------------------------- node-sets

void Evaluator::EvalNodes(const Expr* e, const Context& c, NodeVec& out, std::size_t limit) {
  // Nodes are appended to out. The limit is a hint: the first nodes up to it must be there, but
  // more may follow, as from a variable or a kept path, so a caller that needs an exact count cuts
  // the rest.
  if (g_no_early_stop) limit = kAll;
  switch (e->kind) {
    case ExprKind::Path:
      EvalPath(e, c, out, limit);
      return;
    case ExprKind::Filter:
      EvalFilter(e, c, out, limit);
      return;
    case ExprKind::Union: {
      // The first nodes of a union are among the first of its operands. The
      // operands' nodes pile up until they are twice the distinct nodes
      // found so far, then the repeated ones go: so a union of many operands
      // that select the same nodes holds about their union at a time, not
      // every operand's nodes until the end.
      constexpr std::size_t kSlack = 1024;
      const std::size_t start = out.size();
      std::size_t distinct = 0;
      NodeVec part;
      for (const Expr* o : e->operands) {
        part.clear();
        EvalNodes(o, c, part, limit);
        out.insert(out.end(), part.begin(), part.end());
        // At first the repeated nodes go once more than 1024 have piled up. If 300 distinct ones
        // are left, the next time is past 2 * 300 + 1024 = 1624.
        if (out.size() - start > 2 * distinct + kSlack) {
          DropRepeated(out, start);
          distinct = out.size() - start;
        }
      }
      // The operands' nodes stand one operand after another and may repeat, so they are merged
      // into document order here.
      SortUnique(out);
      return;
    }
    case ExprKind::Variable: {
      const TXPathValue& v = Variable(e);
      // A variable's type is known only from its value, so this can fail at evaluation.
      if (v.Type() != TXPathType::NodeSet)
        Fail("Variable \"$" + e->text + "\" is not a node-set", e);
      const NodeVec& nodes = XPathAccess::Nodes(v.NodeSet());
      out.insert(out.end(), nodes.begin(), nodes.end());
      return;
    }
    case ExprKind::Call:
      if (e->type == TXPathType::NodeSet) {
        CallNodes(e, c, out);
        return;
      }
      break;
    default:
      break;
  }
  Fail("Expected a node-set", e);
}

// An absolute path depends on the context only through its root, so its nodes can be kept for each
// root. The first request just notes the root and returns null, the second evaluates and keeps the
// set, and later ones reuse it. A path asked for once does not pay for the keeping.
const NodeVec* Evaluator::KeptAbsolute(const Expr* path, const Context& c) {
  const TXPathNode root = RootFor(c.node);
  // By its place, not by a search: a union of many paths asks for each.
  if (absolute_.empty()) absolute_.resize(static_cast<std::size_t>(program_.absolute_places));
  const auto place = static_cast<std::size_t>(path->absolute_place);
  // By index: the evaluation below may add entries.
  for (std::size_t k = 0; k < absolute_[place].size(); ++k) {
    if (absolute_[place][k].root != root.Node()) continue;
    if (!absolute_[place][k].nodes) {
      NodeVec nodes{root};
      ApplySteps(path->steps, nodes, kAll);
      absolute_[place][k].nodes = std::make_unique<NodeVec>(std::move(nodes));
    }
    // The set is held by pointer, so what the caller gets stays valid when entries are added to
    // the list.
    return absolute_[place][k].nodes.get();
  }
  absolute_[place].push_back(AbsolutePath{root.Node(), nullptr});
  return nullptr;
}

void Evaluator::ApplySteps(const std::vector<Step>& steps, NodeVec& current, std::size_t limit) {
  NodeVec next;
  for (std::size_t i = 0; i < steps.size() && !current.empty(); ++i) {
    next.clear();
    // Only the last step gets the limit. A node of an earlier step may lead to nothing, so the
    // first few of them would not be enough.
    ApplyStep(steps[i], current, next, i + 1 == steps.size() ? limit : kAll);
    current.swap(next);
  }
}

void Evaluator::EvalPath(const Expr* e, const Context& c, NodeVec& out, std::size_t limit) {
  if (e->absolute && !e->has_filter) {
    if (const NodeVec* kept = KeptAbsolute(e, c)) {
      out.insert(out.end(), kept->begin(), kept->end());
      return;
    }
  }
  NodeVec current;
  if (e->has_filter) {
    // With steps to follow, each start node may be needed, so the limit reaches the filter only
    // when there are none.
    EvalNodes(e->operands[0], c, current, e->steps.empty() ? limit : kAll);
  } else if (e->absolute) {
    current.push_back(RootFor(c.node));
  } else {
    current.push_back(c.node);
  }
  ApplySteps(e->steps, current, limit);
  if (out.empty()) {
    // Takes over the storage instead of copying when the caller has no nodes yet.
    out.swap(current);
  } else {
    out.insert(out.end(), current.begin(), current.end());
  }
}

void Evaluator::EvalFilter(const Expr* e, const Context& c, NodeVec& out, std::size_t limit) {
  (void)limit;
  // Nodes past the first predicate's last possible position never count.
  std::size_t need = kAll;
  const double max = e->info.front().max_position;
  // A first predicate with max_position 3 needs three nodes of its operand, but one that uses
  // last() needs them all. The bound keeps the conversion to an integer in range, also when max is
  // infinite.
  if (!e->info.front().uses_last && max < 1e15) need = static_cast<std::size_t>(max);
  NodeVec nodes;
  // The caller's limit cannot be passed on, as the predicates may drop nodes and leave too few.
  if (need > 0) EvalNodes(e->operands[0], c, nodes, need);
  if (need != kAll && nodes.size() > need) nodes.resize(need);
  ApplyPredicates(e->predicates, e->info, nodes);
  out.insert(out.end(), nodes.begin(), nodes.end());
}

bool Evaluator::PredicateTrue(const Expr* pred, const Context& c) {
  if (pred->kept >= 0) {
    bool result;
    if (KeptPredicate(pred, c, result)) return result;
  }
  switch (pred->type) {
    case TXPathType::Number:
      // A number is true at the position it equals, so [2] picks the second node and [1.5] picks
      // none.
      return EvalNumber(pred, c) == static_cast<double>(c.position);
    // The type shows only in the value: a variable that holds 2 selects by position, one that
    // holds a string selects by its truth.
    case TXPathType::Any: {
      Value v = Eval(pred, c);
      if (v.type == TXPathType::Number) return v.number == static_cast<double>(c.position);
      return ToBoolean(v);
    }
    default:
      return EvalBoolean(pred, c);
  }
}

// Filters nodes in place, one predicate after another, starting at first_predicate. Positions are
// counted in the order given, which must be the axis's, and start again for each predicate: of
// four nodes, [position() > 1] leaves the last three, and a following [1] then keeps the second of
// the four.
void Evaluator::ApplyPredicates(const std::vector<Expr*>& preds,
                                const std::vector<PredicateInfo>& info, NodeVec& nodes,
                                std::size_t first_predicate) {
  for (std::size_t p = first_predicate; p < preds.size() && !nodes.empty(); ++p) {
    const std::size_t size = nodes.size();
    const double max = info[p].max_position;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // No later node can pass this predicate; those not looked at are dropped by the resize.
      if (static_cast<double>(i + 1) > max) break;
      // kept does not pass i, so a write lands only on a node already read.
      if (PredicateTrue(preds[p], Context{nodes[i], i + 1, size})) nodes[kept++] = nodes[i];
    }
    nodes.resize(kept);
  }
}

// Applies the node test alone, without predicates. The principal kind decides which nodes a name
// or * may select.
bool Evaluator::Matches(const NodeTest& test, const TXPathNode& h, Kind principal) {
  switch (test.kind) {
    case TestKind::Node:
      return true;
    case TestKind::Text:
      return h.Kind() == Kind::Text;
    case TestKind::Comment:
      return h.Kind() == Kind::Comment;
    case TestKind::PI:
      return h.Kind() == Kind::ProcessingInstruction &&
             (!test.pi_target || h.Node()->NodeName() == test.local);
    case TestKind::AnyName:
      return h.Kind() == principal;
    case TestKind::NamespaceAny:
      return h.Kind() == principal && ExpandedNameOf(h, ns_).uri == std::string_view(test.uri);
    case TestKind::Name:
      break;
  }
  if (h.Kind() != principal) return false;
  if (principal == Kind::Attribute && test.uri.empty()) {
    // A name without a prefix: the attribute's whole name, in no namespace.
    return SameBytes(AttributesOf(h.Node()).Name(h.Index()), test.local);
  }
  if (principal == Kind::Element) {
    // The local part first, from the name's bytes; the namespace only then.
    const std::string_view q = h.Node()->NodeName().view();
    const std::string_view local = test.local;
    std::string_view uri;
    if (q.size() == local.size()) {
      // A name as long as the local part must be that very name; one with a prefix and this length
      // has a shorter local part and differs in its bytes.
      if (!EqualBytes(q.data(), local.data(), q.size())) return false;
      // Without a prefix the element is in the default namespace, if there is one. An empty uri is
      // a proper answer here and matches a test without a namespace.
      NamespaceOf(h, {}, ns_, uri);
      return uri == std::string_view(test.uri);
    }
    if (test.uri.empty() || q.size() < local.size() + 2 || q[q.size() - local.size() - 1] != ':' ||
        q.compare(q.size() - local.size(), local.size(), local) != 0)
      return false;
    // For p:item against item, 6 bytes against 4, the colon stands at 6 - 4 - 1 = 1 and the prefix
    // is the one byte before it.
    const std::string_view prefix = q.substr(0, q.size() - local.size() - 1);
    if (prefix.find(':') != std::string_view::npos) return false;
    // A prefix that does not resolve matches nothing.
    return NamespaceOf(h, prefix, ns_, uri) && uri == std::string_view(test.uri);
  }
  const ExpandedName name = ExpandedNameOf(h, ns_);
  return name.local == std::string_view(test.local) && name.uri == std::string_view(test.uri);
}

// Hands each node that passes the step's node test to take, in the axis's order, until take
// returns false. Predicates are the caller's business.
template <class Take>
void Evaluator::ForEachCandidate(const Step& step, const TXPathNode& from, Take&& take) {
  const Kind principal = PrincipalKind(step.axis);
  const bool named = step.test.kind == TestKind::Name || step.test.kind == TestKind::AnyName;
  const bool downward = step.axis == Axis::Child || step.axis == Axis::Descendant ||
                        step.axis == Axis::DescendantOrSelf;
  if (named && downward && (from.Kind() == Kind::Element || from.Kind() == Kind::Root)) {
    // Elements by name below a node, the commonest step: the tree's own
    // links, no handle for a node that is not an element of the name.
    if (step.axis == Axis::DescendantOrSelf && from.Kind() == Kind::Element &&
        Matches(step.test, from, principal) && !take(from))
      return;
    const TDOMNode* root = from.Node();
    const bool deep = step.axis != Axis::Child;
    // The raw links still show entity reference nodes, so the loop itself has to step into them.
    const TDOMNode* n = DOMAccess::RawFirstChild(root);
    while (n) {
      const int type = n->NodeType();
      const TDOMNode* below = nullptr;
      if (type == ELEMENT_NODE) {
        const TXPathNode h = MakeHandle(n, Kind::Element);
        if ((step.test.kind == TestKind::AnyName || Matches(step.test, h, principal)) && !take(h))
          return;
        if (deep) below = DOMAccess::RawFirstChild(n);
      } else if (type == ENTITY_REFERENCE_NODE) {
        below = DOMAccess::RawFirstChild(n);  // looked through on every axis
      }
      if (below) {
        n = below;
        continue;
      }
      // Climbs to the next node with a sibling and ends at the context. Leaving an entity
      // reference goes on with the reference's own sibling, so its content reads as if it stood
      // directly in the parent. On the child axis this is the only case where the climb goes up
      // and continues.
      while (!n->NextSibling()) {
        n = n->ParentNode();
        if (n == root) return;
      }
      n = n->NextSibling();
    }
    return;
  }
  if (step.axis == Axis::Attribute && step.test.kind == TestKind::Name && step.test.uri.empty()) {
    // An attribute by its name: read where the element keeps it.
    // "xmlns" would name a namespace declaration, which is no attribute.
    if (from.Kind() != Kind::Element || SameBytes(step.test.local, "xmlns")) return;
    const AttributeList attrs = AttributesOf(from.Node());
    for (int i = 0; i < attrs.count; ++i) {
      if (SameBytes(attrs.Name(i), step.test.local) && !take(MakeAttribute(from.Node(), i))) return;
    }
    return;
  }
  AxisWalker walker(step.axis, from, ns_);
  TXPathNode h;
  while (walker.Next(h)) {
    if (Matches(step.test, h, principal) && !take(h)) return;
  }
}

// Appends the nodes of one step from one context node, in document order. Positions in the
// predicates are counted along the axis, which for a reverse axis is the other way.
void Evaluator::StepFrom(const Step& step, const TXPathNode& from, NodeVec& out,
                         std::size_t limit) {
  const std::size_t start = out.size();
  const bool reverse = IsReverseAxis(step.axis);
  // On a reverse axis the nodes found first are the last in document order, so stopping early
  // would keep the wrong ones.
  if (reverse || g_no_early_stop) limit = kAll;
  const std::size_t n = step.predicates.size();
  bool streamable = true;
  for (const PredicateInfo& info : step.info) {
    // last() needs the number of nodes, which is known only when all have been gathered.
    if (info.uses_last) streamable = false;
  }
  if (n > 0 && step.info[0].last_only && step.axis == Axis::Child && !g_no_early_stop) {
    // [last()] on the children: the last that passes the test, found from the end.
    if (from.Kind() != Kind::Element && from.Kind() != Kind::Root) return;
    for (const TDOMNode* c = LastChild(from.Node()); c; c = PreviousSibling(c)) {
      const TXPathNode h = MakeHandle(c, KindOf(c));
      if (!Matches(step.test, h, Kind::Element)) continue;
      NodeVec one{h};
      // The first predicate is settled by the search from the end, so it is left out. The others
      // see one node, at position 1 of 1. If they reject it the step gives nothing, as no earlier
      // child is the last.
      ApplyPredicates(step.predicates, step.info, one, 1);
      out.insert(out.end(), one.begin(), one.end());
      return;
    }
    return;
  }
  if (n == 0) {
    ForEachCandidate(step, from, [&](const TXPathNode& h) {
      out.push_back(h);
      return out.size() - start < limit;
    });
  } else if (streamable) {
    // Each predicate counts the positions of the nodes that reach it.
    std::size_t positions_small[8] = {};
    std::vector<std::size_t> positions_large;
    std::size_t* positions = positions_small;
    if (n > 8) {
      positions_large.assign(n, 0);
      positions = positions_large.data();
    }
    ForEachCandidate(step, from, [&](const TXPathNode& h) {
      for (std::size_t k = 0; k < n; ++k) {
        // In item[@x][2] the first counter counts all items, the second only those with x. The
        // third such item has position 3, past the second predicate's 2, and ends the walk.
        const std::size_t pos = ++positions[k];
        // No later node reaches past a predicate whose last position is passed.
        if (static_cast<double>(pos) > step.info[k].max_position) return g_no_early_stop;
        // The size is given as 0, which does no harm since no predicate here uses last().
        if (!PredicateTrue(step.predicates[k], Context{h, pos, 0})) return true;
      }
      out.push_back(h);
      return out.size() - start < limit;
    });
  } else {
    NodeVec nodes;
    ForEachCandidate(step, from, [&](const TXPathNode& h) {
      nodes.push_back(h);
      return true;
    });
    ApplyPredicates(step.predicates, step.info, nodes);
    out.insert(out.end(), nodes.begin(), nodes.end());
  }
  // Must come after the predicates: ancestor::*[1] means the nearest ancestor, counted before the
  // nodes are turned into document order.
  if (reverse) std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

namespace {

// Whether h is in the subtree of the node handle cover (attributes and
// namespace nodes own no subtree beyond themselves).
bool Covered(const TXPathNode& cover, const TXPathNode& h) {
  if (!cover) return false;
  if (cover.Kind() == Kind::Attribute || cover.Kind() == Kind::Namespace) return cover == h;
  const TDOMNode* n = h.Node();
  if (n == cover.Node()) return true;
  // Siblings of the cover, the usual case, are outside it.
  if (h.Kind() != Kind::Attribute && h.Kind() != Kind::Namespace &&
      Parent(n) == Parent(cover.Node()))
    return false;
  // The two quick answers above are only shortcuts; this settles the other cases.
  return InSubtree(cover.Node(), h);
}

}  // namespace

// Applies one step to a whole set. from must be in document order without repeats, and out must
// start empty, as the limit is measured against its full size. A case that ends in break goes on
// to the general route at the end.
void Evaluator::ApplyStep(const Step& step, const NodeVec& from, NodeVec& out, std::size_t limit) {
  if (g_no_early_stop) limit = kAll;
  if (from.size() == 1 && !step.fused_descendant_child) {
    StepFrom(step, from.front(), out, limit);
    return;
  }
  switch (step.axis) {
    case Axis::Self:
    case Axis::Attribute:
    case Axis::Namespace:
      // Each context node's own nodes lie between it and the next one.
      for (const TXPathNode& c : from) {
        // The minimum keeps the unsigned subtraction from wrapping round when out already holds
        // more than the limit.
        StepFrom(step, c, out, limit - std::min(limit, out.size()));
        if (out.size() >= limit) break;
      }
      return;
    case Axis::Child:
    case Axis::Descendant:
    case Axis::DescendantOrSelf: {
      // Contexts inside an earlier context's subtree: their nodes were
      // found already (without positions), or they come out of order.
      const bool skip =
          step.fused_descendant_child || (step.axis != Axis::Child && !step.positional);
      // One cover is enough: in document order the contexts inside a subtree follow its top
      // directly, before a context outside it.
      TXPathNode cover;
      bool nested = false;
      if (!skip && limit != kAll) {
        // A context inside an earlier one may give nodes before those found
        // so far: then no stop is early enough, so look for one first.
        for (const TXPathNode& c : from) {
          if (Covered(cover, c)) {
            limit = kAll;
            break;
          }
          if (c.Kind() != Kind::Attribute && c.Kind() != Kind::Namespace) cover = c;
        }
        cover = TXPathNode();
      }
      for (const TXPathNode& c : from) {
        if (Covered(cover, c)) {
          if (skip) continue;
          nested = true;
        } else if (c.Kind() != Kind::Attribute && c.Kind() != Kind::Namespace) {
          cover = c;
        }
        // Once contexts nest, the nodes found so far may not be the first, so the search runs to
        // the end and is sorted afterwards.
        const std::size_t left = nested ? kAll : limit - std::min(limit, out.size());
        if (step.fused_descendant_child) {
          if (c.Kind() == Kind::Element || c.Kind() == Kind::Root)
            FusedStep(step, c.Node(), out, left);
        } else {
          StepFrom(step, c, out, left);
        }
        if (!nested && out.size() >= limit) break;
      }
      // In a(b(d), c), the child step from a and b gives b, c, then d, though d comes before c.
      if (nested) SortUnique(out);
      return;
    }
    case Axis::Parent: {
      for (const TXPathNode& c : from) {
        const TXPathNode p = ParentOf(c);
        // Contexts next to each other often share a parent, and this drops those repeats cheaply.
        // Repeats further apart are left to SortUnique.
        if (!p || (!out.empty() && out.back() == p)) continue;
        if (!Matches(step.test, p, Kind::Element)) continue;
        NodeVec one{p};
        // A node has at most one parent, so the predicates rightly see position 1 of 1.
        ApplyPredicates(step.predicates, step.info, one);
        if (!one.empty()) out.push_back(p);
      }
      SortUnique(out);
      return;
    }
    case Axis::Ancestor:
    case Axis::AncestorOrSelf: {
      if (step.positional) break;
      // Walking up from each context in document order until a node seen
      // before gives the new ancestors, which follow all found so far.
      std::unordered_set<const TDOMNode*> seen;
      NodeVec chain;
      for (const TXPathNode& c : from) {
        chain.clear();
        if (step.axis == Axis::AncestorOrSelf) {
          const bool node = c.Kind() != Kind::Attribute && c.Kind() != Kind::Namespace;
          // An attribute's Node() is its element. Entering that in seen would make the element
          // look already given, so attributes are added without it.
          if (!node || seen.insert(c.Node()).second) chain.push_back(c);
        }
        // The climb can stop at a node seen before, as all its ancestors were seen with it. From
        // two siblings b and c under a, b brings in a and those above it, and c adds nothing.
        for (TXPathNode p = ParentOf(c); p && seen.insert(p.Node()).second; p = ParentOf(p))
          chain.push_back(p);
        // The chain was gathered from the inside out; document order wants the outermost ancestor
        // first.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
          if (!Matches(step.test, *it, Kind::Element)) continue;
          NodeVec one{*it};
          // The step has no use for positions here, so testing each node in a set of its own gives
          // the same answer.
          ApplyPredicates(step.predicates, step.info, one);
          if (!one.empty()) out.push_back(*it);
        }
      }
      return;
    }
    case Axis::Following: {
      if (step.positional) break;
      // The context whose subtree ends first has them all.
      TXPathNode first = from.front();
      // A context inside the one held ends no later, so it takes its place. With a, its child b,
      // and d after a, the search moves from a to b and stops at d.
      for (std::size_t i = 1; i < from.size(); ++i) {
        if (!Covered(first, from[i])) break;
        first = from[i];
      }
      StepFrom(step, first, out, limit);
      return;
    }
    case Axis::Preceding:
      if (step.positional) break;
      // The last context has them all.
      StepFrom(step, from.back(), out, limit);
      return;
    case Axis::FollowingSibling:
    case Axis::PrecedingSibling: {
      if (step.positional) break;
      // Siblings under one parent: the first (following) or the last
      // (preceding) of them has them all. An attribute or a namespace node
      // has no siblings: it stands for none of its element's children.
      std::unordered_set<const TDOMNode*> parents;
      auto take = [&](const TXPathNode& c) {
        if (c.Kind() == Kind::Attribute || c.Kind() == Kind::Namespace) return;
        const TXPathNode p = ParentOf(c);
        // Only the first context taken for each parent is stepped from. One without a parent is
        // stepped from regardless.
        if (p && !parents.insert(p.Node()).second) return;
        StepFrom(step, c, out, kAll);
      };
      if (step.axis == Axis::FollowingSibling)
        for (const TXPathNode& c : from) take(c);
      else
        for (auto it = from.rbegin(); it != from.rend(); ++it) take(*it);
      // The siblings under one parent may lie inside or between those of another, so the runs need
      // merging.
      SortUnique(out);
      return;
    }
  }
  // Positions are counted afresh from each context node, so each is stepped from alone and in
  // full. The results may overlap, and only the merged set is in order.
  for (const TXPathNode& c : from) StepFrom(step, c, out, kAll);
  SortUnique(out);
}

void Evaluator::FusedStep(const Step& step, const TDOMNode* root, NodeVec& out, std::size_t limit) {
  // Every descendant of root selected by child::test[predicates] from its
  // parent, in document order: the walk keeps the selection of each parent
  // on its way down and takes a node when it reaches the next one selected.
  Step child = step;
  // Without this StepFrom would be given a step still marked as fused. The predicates stay, so
  // their positions count among the children of one parent: //x[1] gives the first x of each
  // parent.
  child.fused_descendant_child = false;
  child.axis = Axis::Child;
  std::vector<NodeVec> selected;  // per depth below root
  std::vector<std::size_t> next;
  std::size_t depth = 0;
  // Selects among the children of parent and goes one level down. Entries of a depth visited
  // before are reused with their storage.
  auto enter = [&](const TDOMNode* parent) {
    if (selected.size() <= depth) {
      selected.emplace_back();
      next.push_back(0);
    }
    selected[depth].clear();
    next[depth] = 0;
    StepFrom(child, MakeHandle(parent, KindOf(parent)), selected[depth], kAll);
    ++depth;
  };
  enter(root);
  const TDOMNode* node = FirstChild(root);
  while (node) {
    // Taken afresh on each turn, because enter may make both vectors grow and leave older
    // references invalid.
    const NodeVec& chosen = selected[depth - 1];
    std::size_t& k = next[depth - 1];
    // The selection is in the same order as the walk through the siblings, so comparing with the
    // next one selected is enough. In r(x(x), x) with //x[1], the first x and the inner x are
    // taken; at the second x k is already 1, the size of the selection, so it is passed over.
    if (k < chosen.size() && chosen[k].Node() == node) {
      out.push_back(chosen[k]);
      ++k;
      if (out.size() >= limit) return;
    }
    if (node->NodeType() == ELEMENT_NODE) {
      if (const TDOMNode* c = FirstChild(node)) {
        enter(node);
        node = c;
        continue;
      }
    }
    for (;;) {
      if (const TDOMNode* sibling = NextSibling(node)) {
        node = sibling;
        break;
      }
      node = Parent(node);
      // Each parent left behind takes its selection with it, so depth - 1 is again the level of
      // node's siblings, with next still at the place reached there.
      --depth;
      if (node == root || !node) return;
    }
  }
}

}  // namespace xmlkit::xpath

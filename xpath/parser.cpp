// Recursive descent from tokens to the syntax tree, with the static types of
// XPath 1.0 and a few rewrites that keep evaluation from building sets it
// does not need. Binary operators of one precedence are folded into one node
// with a list of operands, so that a long chain costs no depth.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "xpath/ast_internal.h"

namespace xmlkit {

using namespace std::string_view_literals;

// The base class is built first, so it reads text before the move into text_ empties it. The
// offset is kept from zero, while the message counts from one: offset 0 is shown as "pos 1".
EXPathError::EXPathError(std::string text, std::string expression, std::size_t offset)
    : Exception("In expression (pos " + std::to_string(offset + 1) + "): " + text),
      text_(std::move(text)),
      expression_(std::move(expression)),
      offset_(offset) {}

namespace xpath {

namespace {

// Stands for "no limit" in MaxPosition.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

// One row per function: its name, its id, the least and the greatest number of arguments, the
// static type of its result, and the type its arguments need. A greatest number of -1 means no
// upper limit, as for concat. An argument type of NodeSet makes ParseCall check the arguments; Any
// leaves them unchecked here.
const FunctionInfo kFunctions[] = {
    {"last", Fn::Last, 0, 0, TXPathType::Number, TXPathType::Any},
    {"position", Fn::Position, 0, 0, TXPathType::Number, TXPathType::Any},
    {"count", Fn::Count, 1, 1, TXPathType::Number, TXPathType::NodeSet},
    {"id", Fn::Id, 1, 1, TXPathType::NodeSet, TXPathType::Any},
    {"local-name", Fn::LocalName, 0, 1, TXPathType::String, TXPathType::NodeSet},
    {"namespace-uri", Fn::NamespaceUri, 0, 1, TXPathType::String, TXPathType::NodeSet},
    {"name", Fn::Name, 0, 1, TXPathType::String, TXPathType::NodeSet},
    {"string", Fn::String, 0, 1, TXPathType::String, TXPathType::Any},
    {"concat", Fn::Concat, 2, -1, TXPathType::String, TXPathType::Any},
    {"starts-with", Fn::StartsWith, 2, 2, TXPathType::Boolean, TXPathType::Any},
    {"contains", Fn::Contains, 2, 2, TXPathType::Boolean, TXPathType::Any},
    {"substring-before", Fn::SubstringBefore, 2, 2, TXPathType::String, TXPathType::Any},
    {"substring-after", Fn::SubstringAfter, 2, 2, TXPathType::String, TXPathType::Any},
    {"substring", Fn::Substring, 2, 3, TXPathType::String, TXPathType::Any},
    {"string-length", Fn::StringLength, 0, 1, TXPathType::Number, TXPathType::Any},
    {"normalize-space", Fn::NormalizeSpace, 0, 1, TXPathType::String, TXPathType::Any},
    {"translate", Fn::Translate, 3, 3, TXPathType::String, TXPathType::Any},
    {"boolean", Fn::Boolean, 1, 1, TXPathType::Boolean, TXPathType::Any},
    {"not", Fn::Not, 1, 1, TXPathType::Boolean, TXPathType::Any},
    {"true", Fn::True, 0, 0, TXPathType::Boolean, TXPathType::Any},
    {"false", Fn::False, 0, 0, TXPathType::Boolean, TXPathType::Any},
    {"lang", Fn::Lang, 1, 1, TXPathType::Boolean, TXPathType::Any},
    {"number", Fn::Number, 0, 1, TXPathType::Number, TXPathType::Any},
    {"sum", Fn::Sum, 1, 1, TXPathType::Number, TXPathType::NodeSet},
    {"floor", Fn::Floor, 1, 1, TXPathType::Number, TXPathType::Any},
    {"ceiling", Fn::Ceiling, 1, 1, TXPathType::Number, TXPathType::Any},
    {"round", Fn::Round, 1, 1, TXPathType::Number, TXPathType::Any},
};

struct AxisName {
  const char* name;
  Axis axis;
};

const AxisName kAxes[] = {
    {"ancestor", Axis::Ancestor},
    {"ancestor-or-self", Axis::AncestorOrSelf},
    {"attribute", Axis::Attribute},
    {"child", Axis::Child},
    {"descendant", Axis::Descendant},
    {"descendant-or-self", Axis::DescendantOrSelf},
    {"following", Axis::Following},
    {"following-sibling", Axis::FollowingSibling},
    {"namespace", Axis::Namespace},
    {"parent", Axis::Parent},
    {"preceding", Axis::Preceding},
    {"preceding-sibling", Axis::PrecedingSibling},
    {"self", Axis::Self},
};

// These names before "(" begin a node test and not a function call. StartsStep and ParseNodeTest
// both rely on this, so a name added here also needs a branch in ParseNodeTest, whose last one
// takes whatever remains as processing-instruction.
bool IsNodeTypeName(std::string_view name) {
  return name == "node"sv || name == "text"sv || name == "comment"sv ||
         name == "processing-instruction"sv;
}

// The type of a variable is Any until evaluation, so it has to pass here. A false answer means the
// value surely is no node-set, which is what lets the callers raise an error while parsing.
bool MaybeNodeSet(const Expr* e) {
  return e->type == TXPathType::NodeSet || e->type == TXPathType::Any;
}

// Holds one token of lookahead in tok_. Each Parse method expects its first token there and leaves
// the first token it does not use. Errors leave by exception, and a parser that has thrown is not
// used again.
class Parser {
 public:
  Parser(std::string_view text, const TXPathBindings& bindings, TXPathExpression::TProgram& program)
      : text_(text), lexer_(text), bindings_(bindings), program_(program) {}

  // The check for End catches leftovers that no level takes, such as the bracket in ".[1]", since
  // "." accepts no predicates.
  Expr* ParseAll() {
    Advance();
    Expr* e = ParseExpr();
    if (tok_.kind != Tok::End) Fail("Expected end of expression", tok_.offset);
    return e;
  }

 private:
  // Every error carries the full expression and an offset into it, so callers pass the offset of
  // the token or node at fault and not always the current one.
  [[noreturn]] void Fail(std::string text, std::size_t offset) {
    throw EXPathError(std::move(text), std::string(text_), offset);
  }
  void Advance() { tok_ = lexer_.Next(); }
  void Expect(Tok kind, const char* shown) {
    if (tok_.kind != kind) Fail(std::string("Expected \"") + shown + "\"", tok_.offset);
    Advance();
  }
  // Nodes live in the program's arena and are linked by plain pointers while more are added, so
  // the arena has to keep its elements where they are. A node that a rewrite replaces simply stays
  // there unreferenced.
  Expr* New(ExprKind kind, std::size_t offset, TXPathType type = TXPathType::Any) {
    Expr& e = program_.arena.emplace_back();
    e.kind = kind;
    e.offset = offset;
    e.type = type;
    return &e;
  }

  // ------------------------------------------------------------ levels

  Expr* ParseExpr() {
    // Parentheses, predicates and function arguments all recurse through here, so this one counter
    // bounds the stack used for nested input. The count is not restored on a throw, because the
    // parse ends with it.
    if (++depth_ > TXPathExpression::kMaxDepth) Fail("Expression nested too deeply", tok_.offset);
    Expr* e = ParseOr();
    --depth_;
    return e;
  }

  // "a or b or c" (and the same with "and"): one node for the chain.
  template <class Next>
  Expr* ParseChain(ExprKind kind, Tok op, Next next) {
    // A single operand is returned as it is, without a node around it, so a plain path does not
    // turn into a Boolean expression.
    Expr* first = (this->*next)();
    if (tok_.kind != op) return first;
    Expr* e = New(kind, first->offset, TXPathType::Boolean);
    e->operands.push_back(first);
    while (tok_.kind == op) {
      Advance();
      e->operands.push_back((this->*next)());
    }
    return e;
  }

  Expr* ParseOr() { return ParseChain(ExprKind::Or, Tok::Or, &Parser::ParseAnd); }
  Expr* ParseAnd() { return ParseChain(ExprKind::And, Tok::And, &Parser::ParseEquality); }

  static bool IsEquality(Tok t) { return t == Tok::Eq || t == Tok::Ne; }
  static bool IsRelational(Tok t) {
    return t == Tok::Lt || t == Tok::Le || t == Tok::Gt || t == Tok::Ge;
  }
  static bool IsAdditive(Tok t) { return t == Tok::Plus || t == Tok::Minus; }
  static bool IsMultiplicative(Tok t) {
    return t == Tok::Multiply || t == Tok::Div || t == Tok::Mod;
  }

  // Folds operators of one precedence, keeping their order: ops[i] stands between operands[i] and
  // operands[i + 1]. "8 - 3 + 2" gives the operands 8, 3, 2 and the operators minus, plus, and has
  // to be worked out from the left to give 7.
  template <class Next>
  Expr* ParseFold(ExprKind kind, TXPathType type, bool (*is_op)(Tok), Next next) {
    Expr* first = (this->*next)();
    if (!is_op(tok_.kind)) return first;
    Expr* e = New(kind, first->offset, type);
    e->operands.push_back(first);
    while (is_op(tok_.kind)) {
      e->ops.push_back(tok_.kind);
      Advance();
      e->operands.push_back((this->*next)());
    }
    return e;
  }

  Expr* ParseEquality() {
    Expr* e =
        ParseFold(ExprKind::Compare, TXPathType::Boolean, &IsEquality, &Parser::ParseRelational);
    // ParseFold may hand back what the level below built, even a comparison already seen by this
    // rewrite. That does no harm, as RewriteAttrCompare returns whatever it cannot use unchanged.
    return RewriteAttrCompare(e);
  }
  Expr* ParseRelational() {
    Expr* e =
        ParseFold(ExprKind::Compare, TXPathType::Boolean, &IsRelational, &Parser::ParseAdditive);
    return RewriteAttrCompare(e);
  }
  Expr* ParseAdditive() {
    return ParseFold(ExprKind::Arith, TXPathType::Number, &IsAdditive,
                     &Parser::ParseMultiplicative);
  }
  Expr* ParseMultiplicative() {
    return ParseFold(ExprKind::Arith, TXPathType::Number, &IsMultiplicative, &Parser::ParseUnary);
  }

  // The minus binds less tightly than "|", so "-a | b" negates the number of the whole union. A
  // row of minus signs is counted in a loop and so costs no depth.
  Expr* ParseUnary() {
    if (tok_.kind != Tok::Minus) return ParseUnion();
    const std::size_t offset = tok_.offset;
    int minus = 0;
    while (tok_.kind == Tok::Minus) {
      ++minus;
      Advance();
    }
    if (++depth_ > TXPathExpression::kMaxDepth) Fail("Expression nested too deeply", tok_.offset);
    Expr* operand = ParseUnion();
    --depth_;
    Expr* e = New(ExprKind::Negate, offset, TXPathType::Number);
    e->operands.push_back(operand);
    // Pairs cancel out, but the node stays: "--x" has a count of 2 and stores 0, which still turns
    // x into a number.
    e->number = (minus % 2 == 1) ? 1 : 0;  // 1: negate; 0: only convert to a number
    return e;
  }

  // Each operand is checked as soon as it is parsed, so the error points at the first one that
  // cannot be a node-set.
  Expr* ParseUnion() {
    Expr* first = ParsePath();
    if (tok_.kind != Tok::Pipe) return first;
    Expr* e = New(ExprKind::Union, first->offset, TXPathType::NodeSet);
    CheckNodeSet(first, "Union of a value that is not a node-set");
    e->operands.push_back(first);
    while (tok_.kind == Tok::Pipe) {
      Advance();
      Expr* next = ParsePath();
      CheckNodeSet(next, "Union of a value that is not a node-set");
      e->operands.push_back(next);
    }
    return e;
  }

  void CheckNodeSet(const Expr* e, const char* text) {
    if (!MaybeNodeSet(e)) Fail(text, e->offset);
  }

  // ------------------------------------------------------------- paths

  bool StartsStep() const {
    // Tells a location path from a primary expression by the current token and the text right
    // after it. "text()" starts a step, "count(" does not, and an axis name such as "child" before
    // "::" counts as a plain name and does.
    switch (tok_.kind) {
      case Tok::Dot:
      case Tok::DotDot:
      case Tok::At:
      case Tok::Star:
      case Tok::PrefixStar:
        return true;
      case Tok::QName:
        // A name before "(" is a function unless it names a node type.
        if (lexer_.NextIs(tok_.offset + tok_.text.size(), "(")) return IsNodeTypeName(tok_.text);
        return true;
      default:
        return false;
    }
  }

  // Three forms come through here: an absolute path, a relative path, and a primary expression
  // that may be followed by steps. The last becomes a path with has_filter set and its start in
  // operands[0]; without a slash after it, the primary is returned bare.
  Expr* ParsePath() {
    const std::size_t offset = tok_.offset;
    if (tok_.kind == Tok::Slash || tok_.kind == Tok::SlashSlash) {
      Expr* path = New(ExprKind::Path, offset, TXPathType::NodeSet);
      path->absolute = true;
      if (tok_.kind == Tok::Slash) {
        Advance();
        // "/" alone is a whole expression, the root, so the steps after it are optional. After
        // "//" they are not, and ParseSteps fails when none follows.
        if (StartsStep()) ParseSteps(path);
      } else {
        path->steps.push_back(DescendantOrSelfStep(tok_.offset));
        Advance();
        ParseSteps(path);
      }
      return Finish(path);
    }
    if (StartsStep()) {
      Expr* path = New(ExprKind::Path, offset, TXPathType::NodeSet);
      ParseSteps(path);
      return Finish(path);
    }
    Expr* filter = ParseFilter();
    if (tok_.kind != Tok::Slash && tok_.kind != Tok::SlashSlash) return filter;
    if (!MaybeNodeSet(filter)) Fail("Path after a value that is not a node-set", tok_.offset);
    Expr* path = New(ExprKind::Path, offset, TXPathType::NodeSet);
    path->has_filter = true;
    path->operands.push_back(filter);
    if (tok_.kind == Tok::SlashSlash) path->steps.push_back(DescendantOrSelfStep(tok_.offset));
    Advance();
    ParseSteps(path);
    return Finish(path);
  }

  // The step that "//" is short for: descendant-or-self::node(). Finish later merges it with its
  // neighbour where that keeps the meaning.
  Step DescendantOrSelfStep(std::size_t offset) {
    Step s;
    s.axis = Axis::DescendantOrSelf;
    s.test.kind = TestKind::Node;
    s.offset = offset;
    return s;
  }

  // One or more steps joined by "/" and "//".
  void ParseSteps(Expr* path) {
    for (;;) {
      path->steps.push_back(ParseStep());
      if (tok_.kind == Tok::Slash) {
        Advance();
      } else if (tok_.kind == Tok::SlashSlash) {
        path->steps.push_back(DescendantOrSelfStep(tok_.offset));
        Advance();
      } else {
        return;
      }
    }
  }

  // Parses one step: an axis, a node test and any predicates. "." and ".." are complete steps and
  // return before predicates are looked for.
  Step ParseStep() {
    Step step;
    step.offset = tok_.offset;
    if (tok_.kind == Tok::Dot || tok_.kind == Tok::DotDot) {
      step.axis = tok_.kind == Tok::Dot ? Axis::Self : Axis::Parent;
      step.test.kind = TestKind::Node;
      Advance();
      return step;
    }
    if (tok_.kind == Tok::At) {
      step.axis = Axis::Attribute;
      Advance();
    } else if (tok_.kind == Tok::QName && lexer_.NextIs(tok_.offset + tok_.text.size(), "::")) {
      bool found = false;
      for (const AxisName& a : kAxes) {
        if (tok_.text == std::string_view(a.name)) {
          step.axis = a.axis;
          found = true;
        }
      }
      if (!found) Fail("Unknown axis \"" + std::string(tok_.text) + "\"", tok_.offset);
      Advance();
      // The first Advance passed the axis name, this one passes the "::" that NextIs had seen.
      Advance();  // "::"
    } else {
      step.axis = Axis::Child;
    }
    ParseNodeTest(step);
    while (tok_.kind == Tok::LBracket) ParsePredicate(step.predicates, step.info);
    // A step is positional when one of its predicates asks for position or size. Finish reads this
    // flag to decide whether changing the axis would change the numbering, so it must be set
    // before the path is finished.
    for (const PredicateInfo& info : step.info) {
      if (info.uses_position || info.uses_last) step.positional = true;
    }
    return step;
  }

  // Fills in the test of a step whose axis is already set, and moves past it. Names are resolved
  // to URIs here, so an unbound prefix is an error of the expression, whatever document it is
  // later used on.
  void ParseNodeTest(Step& step) {
    NodeTest& test = step.test;
    switch (tok_.kind) {
      case Tok::Star:
        test.kind = TestKind::AnyName;
        Advance();
        return;
      case Tok::PrefixStar:
        test.kind = TestKind::NamespaceAny;
        test.uri = ResolvePrefix(tok_.text, tok_.offset);
        Advance();
        return;
      case Tok::QName:
        break;
      default:
        Fail("Expected node test", tok_.offset);
    }
    const std::string_view name = tok_.text;
    const std::size_t offset = tok_.offset;
    if (lexer_.NextIs(offset + name.size(), "(")) {
      // A name with "(" that is not a node type cannot be a step, so "a/count(b)" fails here.
      if (!IsNodeTypeName(name)) Fail("Expected node test", offset);
      Advance();
      Advance();  // "("
      if (name == "node"sv) {
        test.kind = TestKind::Node;
      } else if (name == "text"sv) {
        test.kind = TestKind::Text;
      } else if (name == "comment"sv) {
        test.kind = TestKind::Comment;
      } else {
        test.kind = TestKind::PI;
        // Of the four node types this one alone takes an argument. A literal in "text('x')" is
        // left unread and makes the Expect below fail.
        if (tok_.kind == Tok::Literal) {
          test.local = std::string(tok_.text);
          test.pi_target = true;
          Advance();
        }
      }
      Expect(Tok::RParen, ")");
      return;
    }
    test.kind = TestKind::Name;
    const std::size_t colon = name.find(':');
    // A name without a prefix gets no URI from the bindings: there is no default namespace for
    // names in XPath 1.0.
    if (colon == std::string_view::npos) {
      test.local = std::string(name);
    } else {
      test.uri = ResolvePrefix(name.substr(0, colon), offset);
      test.local = std::string(name.substr(colon + 1));
    }
    Advance();
  }

  std::string ResolvePrefix(std::string_view prefix, std::size_t offset) {
    const auto& namespaces = XPathAccess::Namespaces(bindings_);
    // Searches from the back, so of several bindings for one prefix the latest wins. "xml" is
    // tried after the bindings, which means a binding given for it takes precedence.
    for (auto it = namespaces.rbegin(); it != namespaces.rend(); ++it) {
      if (std::string_view(it->first) == prefix) return it->second;
    }
    if (prefix == "xml"sv) return kXmlNamespace;
    Fail("Unbound namespace prefix \"" + std::string(prefix) + "\"", offset);
  }

  // Appends to both lists together, so infos[i] always describes predicates[i]. Used for the
  // predicates of steps and of filters alike.
  void ParsePredicate(std::vector<Expr*>& predicates, std::vector<PredicateInfo>& infos) {
    Advance();  // "["
    Expr* e = ParseExpr();
    Expect(Tok::RBracket, "]");
    predicates.push_back(e);
    PredicateInfo info;
    Analyse(e, info);
    // A predicate that is a number is compared with the position: "[3]" means position() = 3. For
    // type Any, such as "[$n]", the value may turn out to be a number, so it has to count as
    // positional too.
    if (e->type == TXPathType::Number || e->type == TXPathType::Any) info.uses_position = true;
    info.max_position = MaxPosition(e);
    info.last_only = e->kind == ExprKind::Call && e->fn == Fn::Last;
    infos.push_back(info);
  }

  // position() and last() in the predicate's own context (not inside the
  // predicates of its paths, which have contexts of their own).
  static void Analyse(const Expr* e, PredicateInfo& info) {
    // Uses a work list, so a long or deep predicate takes no extra stack. A path is not entered
    // except for the expression it starts from: in "[a[position() = 1]]" the outer predicate does
    // not use the position.
    std::vector<const Expr*> work{e};
    while (!work.empty()) {
      const Expr* x = work.back();
      work.pop_back();
      if (x->kind == ExprKind::Call) {
        if (x->fn == Fn::Position) info.uses_position = true;
        if (x->fn == Fn::Last) info.uses_last = true;
      }
      if (x->kind == ExprKind::Filter) {
        work.push_back(x->operands[0]);  // its predicates have their own context
        continue;
      }
      if (x->kind == ExprKind::Path) {
        if (x->has_filter) work.push_back(x->operands[0]);
        continue;
      }
      for (const Expr* o : x->operands) work.push_back(o);
    }
  }

  static bool IsPositionCall(const Expr* e) {
    return e->kind == ExprKind::Call && e->fn == Fn::Position;
  }

  // The largest position that can pass the predicate, for the walks that
  // stop there; infinity when the predicate does not tell.
  static double MaxPosition(const Expr* e) {
    // Positions are whole numbers from 1 up, so "[2]" gives 2, while 2.5, 0 and NaN can match no
    // position and give 0.
    auto exact = [](double k) { return k >= 1 && k == std::floor(k) ? k : 0.0; };
    if (e->kind == ExprKind::Number) return exact(e->number);
    if (e->kind == ExprKind::And) {
      // Every part must hold, so the lowest limit rules: "position() < 5 and @a" takes the smaller
      // of 4 and infinity, which is 4.
      double m = kInfinity;
      for (const Expr* o : e->operands) m = std::min(m, MaxPosition(o));
      return m;
    }
    if (e->kind == ExprKind::Or) {
      // One part is enough, so the highest limit rules: "position() = 1 or position() = 3" gives
      // 3, and a part without a limit makes the whole unlimited.
      double m = 0;
      for (const Expr* o : e->operands) m = std::max(m, MaxPosition(o));
      return m;
    }
    // A chain such as "position() < 3 < 2" has two operators and compares a Boolean in its second
    // step, so it is left to the default answer.
    if (e->kind == ExprKind::Compare && e->ops.size() == 1) {
      const Expr* a = e->operands[0];
      const Expr* b = e->operands[1];
      Tok op = e->ops[0];
      // Turns the comparison round so that position() is on the left, mirroring the operator: "3 >
      // position()" is treated as "position() < 3".
      if (IsPositionCall(b) && a->kind == ExprKind::Number) {
        std::swap(a, b);
        op = op == Tok::Lt   ? Tok::Gt
             : op == Tok::Le ? Tok::Ge
             : op == Tok::Gt ? Tok::Lt
             : op == Tok::Ge ? Tok::Le
                             : op;
      }
      if (IsPositionCall(a) && b->kind == ExprKind::Number) {
        const double k = b->number;
        // Comparisons with NaN are false except for !=, so here no position passes, or every one
        // does.
        if (std::isnan(k)) return op == Tok::Ne ? kInfinity : 0;
        switch (op) {
          case Tok::Eq:
            return exact(k);
          case Tok::Lt:
            // The largest whole number below k: for k = 3 it is 2, and for k = 2.5 it is ceil(2.5)
            // - 1 = 2. A k of 1 or less gives 0, no position.
            return std::max(0.0, std::ceil(k) - 1);
          case Tok::Le:
            return std::max(0.0, std::floor(k));
          default:
            return kInfinity;
        }
      }
    }
    return kInfinity;
  }

  // A location path is done: drops steps that change nothing and fuses
  // "//" with the step after it.
  Expr* Finish(Expr* path) {
    // The steps are moved into a new list while the next one may be changed in place before its
    // own turn. A merge therefore carries on: in "//./x" the "." first becomes
    // descendant-or-self::node(), which then merges with x into descendant::x. A relative "./."
    // ends with no steps.
    std::vector<Step>& steps = path->steps;
    std::vector<Step> out;
    out.reserve(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      Step& s = steps[i];
      const bool bare_self =
          s.axis == Axis::Self && s.test.kind == TestKind::Node && s.predicates.empty();
      // "." beside other steps maps each node to itself.
      if (bare_self && (steps.size() > 1 || path->absolute || path->has_filter)) continue;
      const bool bare_dos =
          s.axis == Axis::DescendantOrSelf && s.test.kind == TestKind::Node && s.predicates.empty();
      if (bare_dos && i + 1 < steps.size()) {
        Step& next = steps[i + 1];
        if (next.axis == Axis::Child || next.axis == Axis::Descendant) {
          // With a positional predicate the axis cannot just change: "//x[1]" is the first x child
          // of each parent, while "descendant::x[1]" is the first x in the whole subtree.
          if (!next.positional) {
            // The children of every descendant-or-self are the descendants.
            next.axis = Axis::Descendant;
          } else if (next.axis == Axis::Child) {
            // The axis stays Child and the flag tells the evaluation that the children of every
            // descendant-or-self are meant, each parent numbering its own.
            next.fused_descendant_child = true;
          } else {
            // "//descendant::x[2]" counts afresh from each node, so both steps are needed as they
            // are.
            out.push_back(std::move(s));
            continue;
          }
          // The merged step takes the place of the "//", so its offset starts there.
          next.offset = s.offset;
          continue;
        }
        // "//self::x" selects the same nodes as descendant-or-self::x. With a positional predicate
        // each node would be numbered alone, as 1 of 1, so that form is kept.
        if (next.axis == Axis::Self && !next.positional) {
          next.axis = Axis::DescendantOrSelf;
          next.offset = s.offset;
          continue;
        }
      }
      out.push_back(std::move(s));
    }
    steps = std::move(out);
    return path;
  }

  // ---------------------------------------------------------- primaries

  Expr* ParseFilter() {
    Expr* primary = ParsePrimary();
    if (tok_.kind != Tok::LBracket) return primary;
    if (!MaybeNodeSet(primary)) Fail("Predicate on a value that is not a node-set", tok_.offset);
    Expr* e = New(ExprKind::Filter, primary->offset, TXPathType::NodeSet);
    e->operands.push_back(primary);
    while (tok_.kind == Tok::LBracket) ParsePredicate(e->predicates, e->info);
    return e;
  }

  Expr* ParsePrimary() {
    // A copy, because Advance overwrites tok_ while the old token is still being read.
    const Token t = tok_;
    switch (t.kind) {
      case Tok::Literal: {
        Expr* e = New(ExprKind::Literal, t.offset, TXPathType::String);
        e->text = std::string(t.text);
        Advance();
        return e;
      }
      case Tok::Number: {
        Expr* e = New(ExprKind::Number, t.offset, TXPathType::Number);
        e->number = t.number;
        Advance();
        return e;
      }
      case Tok::Variable: {
        Expr* e = New(ExprKind::Variable, t.offset, TXPathType::Any);
        e->variable = FindVariable(t.text, t.offset);
        e->text = program_.variables[static_cast<std::size_t>(e->variable)];
        Advance();
        return e;
      }
      case Tok::LParen: {
        Advance();
        // Parentheses leave no node of their own, so rewrites see through them: "(@a) = 'x'" is
        // handled just like "@a = 'x'".
        Expr* e = ParseExpr();
        Expect(Tok::RParen, ")");
        return e;
      }
      case Tok::QName:
        return ParseCall();
      case Tok::End:
        Fail("Expected expression", t.offset);
      default:
        Fail("Expected expression", t.offset);
    }
  }

  // The expanded name of a QName: the URI of its prefix, or the prefix
  // itself when unbound and allow_unbound, and its local part.
  std::pair<std::string, std::string> Expand(std::string_view qname, std::size_t offset,
                                             bool allow_unbound) {
    const std::size_t colon = qname.find(':');
    // Without a prefix the URI is empty; the bindings are not asked for a default.
    if (colon == std::string_view::npos) return {std::string(), std::string(qname)};
    std::string_view prefix = qname.substr(0, colon);
    std::string uri;
    const auto& namespaces = XPathAccess::Namespaces(bindings_);
    bool bound = false;
    for (auto it = namespaces.rbegin(); it != namespaces.rend() && !bound; ++it) {
      if (std::string_view(it->first) == prefix) {
        uri = it->second;
        bound = true;
      }
    }
    if (!bound && prefix == "xml"sv) {
      uri = kXmlNamespace;
      bound = true;
    }
    if (!bound) {
      if (!allow_unbound) Fail("Unbound namespace prefix \"" + std::string(prefix) + "\"", offset);
      uri = "\x01" + std::string(prefix);  // matches only the same unbound prefix
    }
    return {uri, std::string(qname.substr(colon + 1))};
  }

  // Returns the variable's index in program.variables. Names are compared in expanded form, so
  // "$p:x" finds a variable declared as "q:x" when both prefixes are bound to the same URI. If
  // several match, the first is taken.
  int FindVariable(std::string_view name, std::size_t offset) {
    const auto wanted = Expand(name, offset + 1, false);
    for (std::size_t i = 0; i < program_.variables.size(); ++i) {
      // Unbound prefixes are allowed for the declared names, so that one of them, not referred to,
      // does not make the expression fail. The name in the expression itself must resolve.
      if (Expand(program_.variables[i], 0, true) == wanted) return static_cast<int>(i);
    }
    Fail("Undeclared variable \"$" + std::string(name) + "\"", offset);
  }

  // Reached from ParsePrimary with any name that did not start a step. The arguments are parsed
  // before they are counted, so an error inside an argument is reported ahead of a wrong number of
  // them.
  Expr* ParseCall() {
    const Token name = tok_;
    const FunctionInfo* info = FindFunction(name.text);
    if (!info) Fail("Unknown function \"" + std::string(name.text) + "\"", name.offset);
    Advance();
    Expect(Tok::LParen, "(");
    Expr* e = New(ExprKind::Call, name.offset, info->result);
    e->fn = info->fn;
    if (tok_.kind != Tok::RParen) {
      for (;;) {
        e->operands.push_back(ParseExpr());
        if (tok_.kind != Tok::Comma) break;
        Advance();
      }
    }
    Expect(Tok::RParen, ")");
    const int n = static_cast<int>(e->operands.size());
    // Calls are checked against the table here: "substring('a')" has 1 argument where 2 or 3 are
    // needed and fails at the name, not at the parenthesis.
    if (n < info->min_args || (info->max_args >= 0 && n > info->max_args)) {
      std::string text = std::string("Function ") + info->name + "() takes ";
      if (info->max_args == 0) {
        text += "no arguments";
      } else if (info->max_args < 0) {
        text += "at least " + std::to_string(info->min_args) + " arguments";
      } else if (info->min_args == info->max_args) {
        text += std::to_string(info->min_args) + (info->min_args == 1 ? " argument" : " arguments");
      } else if (info->min_args == 0) {
        text += "at most " + std::to_string(info->max_args) + " argument";
      } else {
        text +=
            std::to_string(info->min_args) + " or " + std::to_string(info->max_args) + " arguments";
      }
      Fail(text, name.offset);
    }
    // Rejects what surely is no node-set, as in "count('a')". A variable passes, since its value
    // is not known yet.
    if (info->arg == TXPathType::NodeSet) {
      for (const Expr* arg : e->operands) {
        if (!MaybeNodeSet(arg))
          Fail(std::string("Argument of ") + info->name + "() is not a node-set", arg->offset);
      }
    }
    return e;
  }

  // @name compared with a literal or a number (either way round) reads the
  // attribute in place.
  Expr* RewriteAttrCompare(Expr* e) {
    if (e->kind != ExprKind::Compare || e->ops.size() != 1) return e;
    Expr* a = e->operands[0];
    Expr* b = e->operands[1];
    Tok op = e->ops[0];
    auto is_value = [](const Expr* x) {
      return x->kind == ExprKind::Literal || x->kind == ExprKind::Number;
    };
    // The value goes to the right and the operator is mirrored, so "5 < @n" is read as "@n > 5".
    // The swap touches the local pointers and not e, which may still be returned as it was.
    if (!is_value(b)) {
      std::swap(a, b);
      op = op == Tok::Lt   ? Tok::Gt
           : op == Tok::Le ? Tok::Ge
           : op == Tok::Gt ? Tok::Lt
           : op == Tok::Ge ? Tok::Le
                           : op;
    }
    if (!is_value(b) || a->kind != ExprKind::Path) return e;
    if (a->absolute || a->has_filter || a->steps.size() != 1) return e;
    const Step& s = a->steps[0];
    if (s.axis != Axis::Attribute || s.test.kind != TestKind::Name || !s.predicates.empty())
      return e;
    Expr* r = New(ExprKind::AttrCompare, e->offset, TXPathType::Boolean);
    r->attr_test = s.test;
    r->ops.push_back(op);
    // A string against a string for = and !=, else numbers (section 3.4).
    const bool strings = b->kind == ExprKind::Literal && (op == Tok::Eq || op == Tok::Ne);
    r->text = strings ? b->text : std::string();
    // For "@n > '5'" the literal is converted once here, giving the number 5, an empty text and
    // numeric set. For "@n = '5'" the text "5" is what is to be compared.
    r->number = b->kind == ExprKind::Number ? b->number : XPathStringToNumber(b->text);
    r->numeric = !strings;
    return r;
  }

  std::string_view text_;
  Lexer lexer_;
  const TXPathBindings& bindings_;
  TXPathExpression::TProgram& program_;
  // The current token, read but not yet used.
  Token tok_;
  // How many nested expressions and unary minuses are open, held against kMaxDepth.
  int depth_ = 0;
};

}  // namespace

namespace {

// Whether a call reads its context node (or position, or size) itself.
bool ReadsContext(const Expr* call) noexcept {
  switch (call->fn) {
    case Fn::Last:
    case Fn::Position:
    case Fn::Lang:
      return true;
    case Fn::String:
    case Fn::Number:
    case Fn::StringLength:
    case Fn::NormalizeSpace:
    case Fn::LocalName:
    case Fn::NamespaceUri:
    case Fn::Name:
      return call->operands.empty();  // of the context node
    default:
      return false;
  }
}

// Marks what does not depend on the context (Expr::independent), and gives
// the independent operands of comparisons and the independent predicates
// their places to be kept, where asking again is what the evaluation does
// for every node a predicate tests. Literals and numbers cost nothing to
// evaluate and are not kept.
void MarkIndependent(TXPathExpression::TProgram& program) {
  // Children before their parents, without recursion.
  std::vector<std::pair<Expr*, bool>> work{{program.root, false}};
  // Ends up with each node after its operands and predicates: a node is pushed again as done
  // before its children, so it comes off the stack after them. The loop below needs this, as it
  // reads the flags of the operands.
  std::vector<Expr*> order;
  while (!work.empty()) {
    const auto [e, children_done] = work.back();
    work.pop_back();
    if (children_done) {
      order.push_back(e);
      continue;
    }
    work.push_back({e, true});
    for (Expr* o : e->operands) work.push_back({o, false});
    for (Step& s : e->steps) {
      for (Expr* p : s.predicates) work.push_back({p, false});
    }
    for (Expr* p : e->predicates) work.push_back({p, false});
  }
  // Expects Expr::independent to be set, so it can be used after the first loop and not during it.
  auto worth_keeping = [](const Expr* e) {
    return e->independent && e->kind != ExprKind::Literal && e->kind != ExprKind::Number;
  };
  for (Expr* e : order) {
    bool independent = true;
    // An independent expression may still depend on which tree the context node is in, as "/a"
    // does. uses_root records that, so a kept value is not taken to hold for nodes of another
    // tree.
    bool uses_root = false;
    auto of_operands = [&] {
      for (const Expr* o : e->operands) {
        independent = independent && o->independent;
        uses_root = uses_root || o->uses_root;
      }
    };
    switch (e->kind) {
      case ExprKind::Literal:
      case ExprKind::Number:
      case ExprKind::Variable:
        break;
      // It reads an attribute of the context node, so its value changes from node to node.
      case ExprKind::AttrCompare:
        independent = false;
        break;
      case ExprKind::Call:
        of_operands();
        if (ReadsContext(e)) independent = false;
        // id() looks for elements in the context node's document, so even a call with a constant
        // argument depends on the tree.
        if (e->fn == Fn::Id) uses_root = true;
        break;
      case ExprKind::Path:
        // Its predicates have contexts of their own: what it starts from decides.
        if (e->has_filter) {
          independent = e->operands[0]->independent;
          uses_root = e->operands[0]->uses_root;
        } else {
          // An absolute path starts at the root whatever the context node is, so it is independent
          // within one tree. A relative path starts at the context node.
          independent = e->absolute;
          uses_root = e->absolute;
        }
        break;
      case ExprKind::Filter:
        independent = e->operands[0]->independent;
        uses_root = e->operands[0]->uses_root;
        break;
      default:
        of_operands();
        break;
    }
    e->independent = independent;
    e->uses_root = uses_root;
  }
  // A second pass, because places are given out by the parent, and the flags it reads must be
  // final. The syntax tree has one parent for each node, so none gets two slots.
  for (Expr* e : order) {
    if (e->kind == ExprKind::Path && e->absolute && !e->has_filter)
      e->absolute_place = program.absolute_places++;
    // In "a[@b = /c/d]/e" the right side "/c/d" is the same for every a tested, so it gets a slot;
    // the left side depends on the node and does not.
    if (e->kind == ExprKind::Compare) {
      for (Expr* o : e->operands) {
        if (worth_keeping(o)) o->kept = program.kept_slots++;
      }
    }
    for (Step& s : e->steps) {
      for (Expr* p : s.predicates) {
        if (worth_keeping(p)) p->kept = program.kept_slots++;
      }
    }
    for (Expr* p : e->predicates) {
      if (worth_keeping(p)) p->kept = program.kept_slots++;
    }
  }
}

}  // namespace

// The name must match exactly, so a prefixed name finds nothing. Returns a pointer into the static
// table, or nullptr, which ParseCall reports as an unknown function.
const FunctionInfo* FindFunction(std::string_view name) {
  for (const FunctionInfo& f : kFunctions) {
    if (name == std::string_view(f.name)) return &f;
  }
  return nullptr;
}

}  // namespace xpath

// Fills program with the text, the variable names and the marked tree. The order matters:
// FindVariable looks names up in program.variables while parsing, and MarkIndependent starts from
// program.root. When the expression is wrong, EXPathError passes through and the program is left
// half filled.
void CompileXPath(std::string_view text, const TXPathBindings& bindings,
                  TXPathExpression::TProgram& program) {
  program.text = std::string(text);
  program.variables = XPathAccess::Variables(bindings);
  // The tokens view program.text, which lives as long as the program.
  xpath::Parser parser(program.text, bindings, program);
  program.root = parser.ParseAll();
  xpath::MarkIndependent(program);
}

}  // namespace xmlkit

// Internals of the XPath engine: tokens, the syntax tree the parser builds and
// the evaluator walks, and the core function table. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xpath/xpath.h"

namespace xmlkit::xpath {

// ------------------------------------------------------------------ tokens

enum class Tok : std::uint8_t {
  End,
  LParen,
  RParen,
  LBracket,
  RBracket,
  Dot,
  DotDot,
  At,
  Comma,
  ColonColon,
  Slash,
  SlashSlash,
  Pipe,
  Plus,
  Minus,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Multiply,  // "*" as an operator
  And,       // the operator names
  Or,
  Mod,
  Div,
  Star,        // "*" as a name test
  PrefixStar,  // "p:*"; text holds the prefix
  QName,       // a name test, function name, axis name or node type; text holds it
  Literal,     // text holds the value without its quotes
  Number,      // number holds the value
  Variable,    // "$" QName; text holds the name
};

struct Token {
  Tok kind = Tok::End;
  std::size_t offset = 0;  // of the token's first byte
  std::string_view text;
  double number = 0;
};

// Splits an expression into tokens, telling "*" and names used as operators
// from name tests by the token before them (XPath 1.0 section 3.7).
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  // The next token; raises EXPathError for bytes that start no token.
  Token Next();
  // Whether the next byte after offset, past whitespace, is c (for "(" and "::").
  bool NextIs(std::size_t offset, std::string_view what) const;
  std::size_t SkipSpace(std::size_t offset) const;

 private:
  [[noreturn]] void Fail(std::string text, std::size_t offset) const;
  std::string_view text_;
  std::size_t pos_ = 0;
  bool operand_ended_ = false;  // the last token ends an operand: "*" and names are operators
};

// --------------------------------------------------------------- the tree

enum class Axis : std::uint8_t {
  Ancestor,
  AncestorOrSelf,
  Attribute,
  Child,
  Descendant,
  DescendantOrSelf,
  Following,
  FollowingSibling,
  Namespace,
  Parent,
  Preceding,
  PrecedingSibling,
  Self,
};

inline bool IsReverseAxis(Axis axis) noexcept {
  return axis == Axis::Ancestor || axis == Axis::AncestorOrSelf || axis == Axis::Preceding ||
         axis == Axis::PrecedingSibling;
}

enum class TestKind : std::uint8_t {
  Node,          // node()
  Text,          // text()
  Comment,       // comment()
  PI,            // processing-instruction() or processing-instruction('target')
  AnyName,       // *
  NamespaceAny,  // p:*
  Name,          // a QName: (uri, local)
};

struct NodeTest {
  TestKind kind = TestKind::Node;
  std::string uri;    // NamespaceAny and Name
  std::string local;  // Name; PI: the target ("" for any)
  bool pi_target = false;
};

enum class Fn : std::uint8_t {
  Last,
  Position,
  Count,
  Id,
  LocalName,
  NamespaceUri,
  Name,
  String,
  Concat,
  StartsWith,
  Contains,
  SubstringBefore,
  SubstringAfter,
  Substring,
  StringLength,
  NormalizeSpace,
  Translate,
  Boolean,
  Not,
  True,
  False,
  Lang,
  Number,
  Sum,
  Floor,
  Ceiling,
  Round,
};

enum class ExprKind : std::uint8_t {
  Literal,
  Number,
  Variable,
  Call,
  Or,  // operands: any number, left to right
  And,
  Compare,      // operands with ops: =, !=, <, <=, >, >= folded left to right
  Arith,        // operands with ops: + - * div mod folded left to right
  Negate,       // one operand; negate false: an even number of minus signs (a number conversion)
  Union,        // operands: node-sets
  Path,         // an optional filter, then steps
  Filter,       // a primary with predicates
  AttrCompare,  // @name = 'literal' or != on the context element, read in place
};

struct Expr;

// What a predicate needs from its context beyond the node.
struct PredicateInfo {
  bool uses_position = false;  // position(), or a number value (an implicit position() =)
  bool uses_last = false;      // last(): the size must be known
  // No node at a position above this can pass (positions are 1-based); the
  // axis walk stops there. Infinity when unknown.
  double max_position = 0;
  bool last_only = false;  // the predicate is last(): the last node alone passes
};

struct Step {
  Axis axis = Axis::Child;
  NodeTest test;
  std::vector<Expr*> predicates;
  std::vector<PredicateInfo> info;
  bool positional = false;  // some predicate uses position or last
  // descendant-or-self::node()/child::test[positional] fused into one walk
  // that keeps each parent's selection (written by the parser's rewrite).
  bool fused_descendant_child = false;
  std::size_t offset = 0;
};

struct Expr {
  ExprKind kind;
  TXPathType type = TXPathType::Any;
  std::size_t offset = 0;
  std::vector<Expr*>
      operands;          // Or, And, Compare, Arith, Union, Call arguments, Negate, Filter's primary
  std::vector<Tok> ops;  // Compare and Arith: ops[i] joins operands[i] and operands[i + 1]
  std::string text;      // Literal; Variable: the name as declared; AttrCompare: the literal
  double number = 0;     // Number
  Fn fn = Fn::Last;      // Call
  int variable = -1;     // Variable: index among the declared names
  // Path: an optional filter (operands[0] when has_filter), absolute, steps.
  bool has_filter = false;
  bool absolute = false;
  std::vector<Step> steps;
  // Filter: operands[0] is the primary, these its predicates.
  std::vector<Expr*> predicates;
  std::vector<PredicateInfo> info;
  // AttrCompare: the attribute's name test, the operator in ops[0], and
  // whether values compare as numbers (with number) or as strings (with text).
  NodeTest attr_test;
  bool numeric = false;
  // The value depends on neither the context node nor its position or size
  // (literals, variables, absolute paths, functions of those only): it is the
  // same wherever in one tree the expression is evaluated. uses_root: it
  // depends on which tree (an absolute path, id()).
  bool independent = false;
  bool uses_root = false;
  // An independent operand of a comparison, or predicate, that an evaluation
  // keeps once it is asked for it again: its place among those kept; -1 for
  // none.
  int kept = -1;
  // An absolute path without a filter: its place among those an evaluation
  // keeps (Evaluator::KeptAbsolute); -1 for other expressions.
  int absolute_place = -1;
};

struct FunctionInfo {
  const char* name;
  Fn fn;
  int min_args;
  int max_args;  // -1: no limit
  TXPathType result;
  TXPathType arg;  // NodeSet when every argument must be a node-set, else Any
};

// The core function library, by name; nullptr for another name.
const FunctionInfo* FindFunction(std::string_view name);

}  // namespace xmlkit::xpath

namespace xmlkit {

// The compiled form: the tree in an arena it owns, the expression text, and
// the declared variables.
struct TXPathExpression::TProgram {
  std::string text;
  std::deque<xpath::Expr> arena;
  xpath::Expr* root = nullptr;
  std::vector<std::string> variables;  // declared names, as the bindings gave them
  int kept_slots = 0;                  // the Expr::kept places
  int absolute_places = 0;             // the Expr::absolute_place places
};

// Compiles text into program (its arena and root); raises EXPathError.
void CompileXPath(std::string_view text, const TXPathBindings& bindings,
                  TXPathExpression::TProgram& program);

// Friend access to the fields of the public handle classes.
struct XPathAccess {
  static TXPathNode Make(const TDOMNode* node, std::int32_t index,
                         TXPathNode::TKind kind) noexcept {
    return TXPathNode(node, index, kind);
  }
  static std::vector<TXPathNode>& Nodes(TXPathNodeSet& set) noexcept { return set.nodes_; }
  static std::vector<TXPathMutableNode>& Nodes(TXPathMutableNodeSet& set) noexcept {
    return set.nodes_;
  }
  static TXPathMutableNode Mutable(const TXPathNode& node) noexcept {
    return TXPathMutableNode(node);
  }
  static const std::vector<TXPathNode>& Nodes(const TXPathNodeSet& set) noexcept {
    return set.nodes_;
  }
  static const std::vector<std::pair<std::string, std::string>>& Namespaces(
      const TXPathBindings& b) noexcept {
    return b.namespaces_;
  }
  static const std::vector<std::string>& Variables(const TXPathBindings& b) noexcept {
    return b.variables_;
  }
};

}  // namespace xmlkit

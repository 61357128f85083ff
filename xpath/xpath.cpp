// The public classes: handles, values, bindings and compiled expressions.
#include <cmath>
#include <utility>

#include "xpath/eval_internal.h"

namespace xmlkit {

using xpath::Kind;

// ------------------------------------------------------------ nodes

TXPathNode TXPathNode::Of(const TDOMNode& node) {
  // Every kind but attributes goes to HandleOf. Attributes take the longer way below because their
  // handle needs the holding element and a position, which the node alone does not give.
  if (node.NodeType() != ATTRIBUTE_NODE) return xpath::HandleOf(&node);
  // An attribute node: (its element, its index), unless it is a namespace
  // declaration or no element holds it.
  const TDOMNode* holder = DOMAccess::HolderOf(&node);
  if (!holder || holder->NodeType() != ELEMENT_NODE) return TXPathNode();
  const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(static_cast<const TDOMElement*>(holder));
  if (!map || DOMAccess::PackedIfAny(static_cast<const TDOMElement*>(holder))) return TXPathNode();
  // The match is by address, not by name, and the loop counter becomes the handle's index: the
  // third attribute of an element gives (element, 2). Running off the end means the map does not
  // hold this node, and the handle is empty.
  for (int i = 0; i < map->Length(); ++i) {
    if (map->Item(i) != &node) continue;
    if (xpath::IsNamespaceDeclaration(node.NodeName().view())) return TXPathNode();
    return xpath::MakeAttribute(holder, i);
  }
  return TXPathNode();
}

std::string TXPathNode::StringValue() const {
  // An empty handle gives an empty string. AsString and AsNumber rely on this when they call
  // First() on an empty set.
  if (!*this) return {};
  xpath::NamespaceResolver ns;
  std::string buffer;
  // The result becomes an owned string while buffer and ns are still alive, so nothing returned
  // depends on these locals.
  return std::string(xpath::StringValue(*this, buffer, ns));
}

std::string TXPathNode::Name() const {
  xpath::NamespaceResolver ns;
  return std::string(xpath::QualifiedName(*this, ns));
}

std::string TXPathNode::LocalName() const {
  xpath::NamespaceResolver ns;
  return std::string(xpath::ExpandedNameOf(*this, ns).local);
}

std::string TXPathNode::NamespaceURI() const {
  xpath::NamespaceResolver ns;
  return std::string(xpath::ExpandedNameOf(*this, ns).uri);
}

TDOMNode* TXPathNode::AsNode() const {
  switch (kind_) {
    case TKind::None:
    // node_ of a namespace handle is the element that holds it, so falling through to the default
    // case would hand out the element as if it were the namespace node.
    case TKind::Namespace:
      return nullptr;
    case TKind::Attribute:
      // The caller's tree, which a query only read.
      return const_cast<TDOMElement*>(static_cast<const TDOMElement*>(node_))
          ->Attributes()
          ->Item(index_);
    // For text this is the first node of a run of adjacent text and CDATA nodes. A caller who
    // rewrites it leaves the rest of the run as it was.
    default:
      return const_cast<TDOMNode*>(node_);
  }
}

TDOMAttr* TXPathMutableNode::Attribute() const {
  // The kind is tested before the cast because AsNode() also returns elements, text and documents,
  // for which a TDOMAttr pointer would be invalid.
  return Kind() == TKind::Attribute ? static_cast<TDOMAttr*>(AsNode()) : nullptr;
}

TXPathMutableNodeSet::operator TXPathNodeSet() const {
  TXPathNodeSet set;
  // Each element is sliced to its TXPathNode base. Nothing is lost, since TXPathMutableNode adds
  // no fields, and the document order carries over.
  XPathAccess::Nodes(set).assign(nodes_.begin(), nodes_.end());
  return set;
}

// ------------------------------------------------------------ values

bool TXPathValue::AsBoolean() const {
  switch (type_) {
    case TXPathType::NodeSet:
      return !nodes_.Empty();
    case TXPathType::Boolean:
      return boolean_;
    case TXPathType::Number:
      // NaN needs its own test: it compares unequal to 0, so the first condition alone would make
      // it true. Negative zero equals 0 and gives false.
      return number_ != 0 && !std::isnan(number_);
    default:
      // Length decides, not content: the strings "false" and "0" are both true.
      return !string_.empty();
  }
}

double TXPathValue::AsNumber() const {
  switch (type_) {
    case TXPathType::NodeSet:
      // The first node in document order alone counts: nodes reading "12" and "30" give 12. An
      // empty set passes an empty string on, which converts to NaN.
      return XPathStringToNumber(nodes_.First().StringValue());
    case TXPathType::Boolean:
      return boolean_ ? 1 : 0;
    case TXPathType::Number:
      return number_;
    default:
      return XPathStringToNumber(string_);
  }
}

std::string TXPathValue::AsString() const {
  switch (type_) {
    case TXPathType::NodeSet:
      return nodes_.First().StringValue();
    case TXPathType::Boolean:
      return boolean_ ? "true" : "false";
    case TXPathType::Number:
      return XPathNumberToString(number_);
    default:
      return string_;
  }
}

const TXPathNodeSet& TXPathValue::NodeSet() const noexcept {
  // A static empty set lets the function return a reference for values of other types too. The
  // reference to nodes_, by contrast, lasts no longer than this value.
  static const TXPathNodeSet kEmpty;
  return type_ == TXPathType::NodeSet ? nodes_ : kEmpty;
}

TXPathBindings& TXPathBindings::Namespace(std::string prefix, std::string uri) {
  // The pair is appended without a search, so binding a prefix twice keeps both pairs in the order
  // given. That the second replaces the first therefore rests on the lookup preferring the later
  // pair.
  namespaces_.emplace_back(std::move(prefix), std::move(uri));
  return *this;
}

TXPathBindings& TXPathBindings::Variable(std::string name) {
  variables_.push_back(std::move(name));
  return *this;
}

TXPathVariables& TXPathVariables::Set(std::string name, TXPathValue value) {
  for (auto& item : values_) {
    // Replacing in place keeps each name in the list at most once, which is why Find can stop at
    // its first match.
    if (item.first == name) {
      item.second = std::move(value);
      return *this;
    }
  }
  values_.emplace_back(std::move(name), std::move(value));
  return *this;
}

const TXPathValue* TXPathVariables::Find(std::string_view name) const noexcept {
  for (const auto& item : values_) {
    // The pointer leads into values_, so a later Set may change the value behind it or, by growing
    // the vector, leave it dangling.
    if (std::string_view(item.first) == name) return &item.second;
  }
  return nullptr;
}

// ------------------------------------------------------- expressions

namespace {

TXPathValue ToPublic(xpath::Value&& v) {
  switch (v.type) {
    case TXPathType::NodeSet: {
      TXPathNodeSet set;
      // The nodes are moved, not copied, so v must not be read for its nodes afterwards.
      XPathAccess::Nodes(set) = std::move(v.nodes);
      return TXPathValue(std::move(set));
    }
    case TXPathType::Boolean:
      return TXPathValue(v.boolean);
    case TXPathType::Number:
      return TXPathValue(v.number);
    default:
      return TXPathValue(std::move(v.string));
  }
}

}  // namespace

TXPathExpression::TXPathExpression(std::string_view text, const TXPathBindings& bindings) {
  auto program = std::make_shared<TProgram>();
  CompileXPath(text, bindings, *program);
  // The program becomes const once it is filled, and copies of the expression then share it. If
  // CompileXPath throws, this line is not reached and the partly built program is released with
  // the local pointer.
  program_ = std::move(program);
}

const std::string& TXPathExpression::Text() const noexcept {
  return program_->text;
}

TXPathType TXPathExpression::ResultType() const noexcept {
  return program_->root->type;
}

namespace {

TXPathNode ContextOf(const TDOMNode& node, const std::string& text) {
  TXPathNode h = TXPathNode::Of(node);
  // Offset 0 is given because the fault lies in the context, not at a place in the expression.
  if (!h) throw EXPathError("Context node is not a node of the XPath data model", text, 0);
  return h;
}

void CheckContext(const TXPathNode& node, const std::string& text) {
  if (!node) throw EXPathError("Context node is not a node of the XPath data model", text, 0);
}

// The root of an expression that is to select nodes: one that gives a
// node-set, or whose type is known only when evaluated.
const xpath::Expr* NodeSetRoot(const TXPathExpression::TProgram& program) {
  const xpath::Expr* root = program.root;
  // Any passes because a variable may still turn out to hold a node-set. An expression such as
  // "count(//a)" is a number by its static type and is refused here, before any evaluation.
  if (root->type != TXPathType::NodeSet && root->type != TXPathType::Any)
    throw EXPathError("Expected a node-set", program.text, root->offset);
  return root;
}

}  // namespace

TXPathValue TXPathExpression::Evaluate(const TXPathNode& context,
                                       const TXPathVariables& values) const {
  CheckContext(context, program_->text);
  // The evaluator is local to the call, so concurrent calls on one expression share the const
  // program but not an evaluator.
  xpath::Evaluator ev(*program_, values);
  // With position and size 1, position() and last() both give 1 outside any predicate.
  return ToPublic(ev.Eval(program_->root, xpath::Context{context, 1, 1}));
}

TXPathValue TXPathExpression::Evaluate(const TDOMNode& context,
                                       const TXPathVariables& values) const {
  return Evaluate(ContextOf(context, program_->text), values);
}

TXPathNodeSet TXPathExpression::SelectNodes(const TXPathNode& context,
                                            const TXPathVariables& values) const {
  CheckContext(context, program_->text);
  const xpath::Expr* root = NodeSetRoot(*program_);
  xpath::Evaluator ev(*program_, values);
  TXPathNodeSet set;
  // The nodes are written straight into the result's own vector. If evaluation throws, the partly
  // filled set is dropped with the local.
  ev.EvalNodes(root, xpath::Context{context, 1, 1}, XPathAccess::Nodes(set));
  return set;
}

TXPathNodeSet TXPathExpression::SelectNodes(const TDOMNode& context,
                                            const TXPathVariables& values) const {
  return SelectNodes(ContextOf(context, program_->text), values);
}

TXPathNode TXPathExpression::SelectFirst(const TXPathNode& context,
                                         const TXPathVariables& values) const {
  CheckContext(context, program_->text);
  const xpath::Expr* root = NodeSetRoot(*program_);
  xpath::Evaluator ev(*program_, values);
  xpath::NodeVec nodes;
  // The final 1 limits the evaluation to one node, so "//record" need not collect every match
  // first.
  ev.EvalNodes(root, xpath::Context{context, 1, 1}, nodes, 1);
  return nodes.empty() ? TXPathNode() : nodes.front();
}

TXPathNode TXPathExpression::SelectFirst(const TDOMNode& context,
                                         const TXPathVariables& values) const {
  return SelectFirst(ContextOf(context, program_->text), values);
}

namespace {

TXPathMutableNodeSet Mutable(TXPathNodeSet&& set) {
  TXPathMutableNodeSet out;
  const std::vector<TXPathNode>& nodes = XPathAccess::Nodes(set);
  std::vector<TXPathMutableNode>& to = XPathAccess::Nodes(out);
  to.reserve(nodes.size());
  // The handles are copied one by one, since the two vectors have different element types. Order
  // and count stay the same.
  for (const TXPathNode& n : nodes) to.push_back(XPathAccess::Mutable(n));
  return out;
}

}  // namespace

// A context the caller may change: the tree the handles name is the caller's
// to change.
TXPathMutableNodeSet TXPathExpression::SelectNodes(TDOMNode& context,
                                                   const TXPathVariables& values) const {
  // as_const selects the overload for a const node. Without it the call would resolve to this same
  // function and recurse without end.
  return Mutable(SelectNodes(std::as_const(context), values));
}

TXPathMutableNodeSet TXPathExpression::SelectNodes(const TXPathMutableNode& context,
                                                   const TXPathVariables& values) const {
  // The cast to the base type serves the same purpose as as_const above: it picks the overload
  // that does the work instead of this one.
  return Mutable(SelectNodes(static_cast<const TXPathNode&>(context), values));
}

TXPathMutableNode TXPathExpression::SelectFirst(TDOMNode& context,
                                                const TXPathVariables& values) const {
  return XPathAccess::Mutable(SelectFirst(std::as_const(context), values));
}

TXPathMutableNode TXPathExpression::SelectFirst(const TXPathMutableNode& context,
                                                const TXPathVariables& values) const {
  return XPathAccess::Mutable(SelectFirst(static_cast<const TXPathNode&>(context), values));
}

bool TXPathExpression::EvaluateBoolean(const TDOMNode& context,
                                       const TXPathVariables& values) const {
  xpath::Evaluator ev(*program_, values);
  // NodeSetRoot is not called here or in the next two methods, because a result of any type can be
  // converted. An unusable context still throws, as ContextOf runs before EvalBoolean is entered.
  return ev.EvalBoolean(program_->root, xpath::Context{ContextOf(context, program_->text), 1, 1});
}

double TXPathExpression::EvaluateNumber(const TDOMNode& context,
                                        const TXPathVariables& values) const {
  xpath::Evaluator ev(*program_, values);
  return ev.EvalNumber(program_->root, xpath::Context{ContextOf(context, program_->text), 1, 1});
}

std::string TXPathExpression::EvaluateString(const TDOMNode& context,
                                             const TXPathVariables& values) const {
  xpath::Evaluator ev(*program_, values);
  // A node-set that selects nothing converts to an empty string, so a caller who must tell a
  // missing node from an empty one needs SelectFirst.
  return ev.EvalString(program_->root, xpath::Context{ContextOf(context, program_->text), 1, 1});
}

}  // namespace xmlkit

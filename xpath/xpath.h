// XPath 1.0 (the W3C recommendation of 16 November 1999): expressions compiled
// once and evaluated on any node of a document, giving a node-set in document
// order, a string, a number or a boolean.
//
//   TXPathExpression records("//record[@city = $city]",
//                            TXPathBindings().Variable("city"));
//   TXPathNodeSet found = records.SelectNodes(*doc, TXPathVariables().Set("city", "Oslo"));
//   for (const TXPathNode& node : found) std::puts(node.StringValue().c_str());
//
// The data model. The tree is read as XPath's: the document is the root node;
// adjacent text and CDATA nodes form one text node; an entity reference is
// looked through (its children take its place, and one without children
// stands for nothing); the document type and its entities are not in it.
// "xmlns" and "xmlns:p" attributes are namespace declarations, not attributes:
// the namespace axis yields one node for each prefix in scope (and "xml").
// An element's or attribute's namespace URI comes from the declarations in
// scope. A node outside any document (a subtree not yet inserted) has its
// topmost ancestor as its root.
//
// Characters are the code points of UTF-8 text (string-length, substring,
// translate); a byte that starts no UTF-8 sequence counts as one character.
//
// Select, then edit. Evaluated on a node the caller may change (a document
// that is not const), SelectNodes and SelectFirst give TXPathMutableNode
// handles, whose Node() and Element() are the tree's nodes to change:
//
//   for (const TXPathMutableNode& book : cheap.SelectNodes(*doc))
//     book.Element()->SetAttribute("sale", "yes");
//
// Threads. A compiled expression is immutable: one expression may be used
// from any number of threads at once. Evaluating never changes the tree (no
// attribute node is made, no map built), so several threads may evaluate
// expressions on one document at the same time as long as none of them
// changes it; TXPathNode::AsNode() and TXPathMutableNode::Attribute() are
// the calls here that may change it.
//
// Failures. A syntax or static type error raises EXPathError when compiling;
// a type error that only the values show (a variable that holds a string used
// as a node-set) raises it when evaluating. Both name the offset in the
// expression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../dom/dom.h"
#include "../runtime/exception.h"
#include "../runtime/export.h"

namespace xmlkit {

// An expression that does not compile or does not fit its values. The
// message is composed as the reader's: "In expression (pos 14): Expected node
// test", pos counting bytes from 1.
class XMLKIT_API EXPathError : public Exception {
 public:
  EXPathError(std::string text, std::string expression, std::size_t offset);
  const char* ClassName() const noexcept override { return "EXPathError"; }
  // The specific text, as "Expected node test".
  const std::string& Text() const noexcept { return text_; }
  // The whole expression.
  const std::string& Expression() const noexcept { return expression_; }
  // Byte offset in the expression of the token or subexpression at fault.
  std::size_t Offset() const noexcept { return offset_; }

 private:
  std::string text_;
  std::string expression_;
  std::size_t offset_;
};

// The four types of XPath values; Any for an expression whose type only its
// value tells (a variable reference).
enum class TXPathType : std::uint8_t { NodeSet, Boolean, Number, String, Any };

// A node of XPath's data model: a handle that names a tree node, an attribute
// by (element, index) or a namespace node by (element, index), so that no
// attribute node has to be made. A handle is valid while the tree is not
// changed, and through changes as long as what it names stays: a handle of
// an element, text, comment or processing instruction while that node is in
// its tree, an attribute's while no attribute of its element is removed
// (values may change, attributes may be added). A default-constructed one
// names nothing.
class XMLKIT_API TXPathNode {
 public:
  enum class TKind : std::uint8_t {
    None,
    Root,
    Element,
    Attribute,
    Namespace,
    Text,
    Comment,
    ProcessingInstruction,
  };

  TXPathNode() noexcept = default;
  // The handle of a tree node: an attribute node names (its element, its
  // index); a text or CDATA node names the text node it belongs to; a node
  // outside the data model (a document type, an entity, a node inside an
  // attribute value) gives an empty handle.
  static TXPathNode Of(const TDOMNode& node);

  TKind Kind() const noexcept { return kind_; }
  explicit operator bool() const noexcept { return kind_ != TKind::None; }
  // The tree node: the document, element, comment or processing instruction
  // itself; for a text node its first text or CDATA node; for an attribute or
  // a namespace node the element that holds it. Never transfers ownership.
  // (A TXPathMutableNode gives it as a node to change.)
  const TDOMNode* Node() const noexcept { return node_; }
  // For a handle of an element, the element; nullptr for every other kind.
  const TDOMElement* Element() const noexcept {
    return kind_ == TKind::Element ? static_cast<const TDOMElement*>(node_) : nullptr;
  }
  // For an attribute, its index in the element's attribute list
  // (TDOMNamedNodeMap::Item); for a namespace node, its place among the
  // element's namespace nodes; -1 otherwise.
  int Index() const noexcept { return index_; }

  // XPath's string-value: the text of a text node, the concatenated text
  // below an element or the root, an attribute's value, a namespace URI.
  std::string StringValue() const;
  // XPath's name(), local-name() and namespace-uri() of the node.
  std::string Name() const;
  std::string LocalName() const;
  std::string NamespaceURI() const;
  // The tree node itself, and for an attribute its TDOMAttr, made from the
  // element's names and values when they are held without nodes: this may
  // change the tree, so not while other threads evaluate on it. nullptr for a
  // namespace node and an empty handle.
  TDOMNode* AsNode() const;

  friend bool operator==(const TXPathNode& a, const TXPathNode& b) noexcept {
    return a.node_ == b.node_ && a.index_ == b.index_ && a.kind_ == b.kind_;
  }
  friend bool operator!=(const TXPathNode& a, const TXPathNode& b) noexcept { return !(a == b); }

 private:
  friend struct XPathAccess;
  TXPathNode(const TDOMNode* node, std::int32_t index, TKind kind) noexcept
      : node_(node), index_(index), kind_(kind) {}
  const TDOMNode* node_ = nullptr;
  std::int32_t index_ = -1;
  TKind kind_ = TKind::None;
};

// A handle from an evaluation on a node the caller may change (SelectNodes
// and SelectFirst on a tree node that is not const, or on such a handle):
// the same handle, giving the tree node as one to change. The handle's
// validity is TXPathNode's.
class XMLKIT_API TXPathMutableNode : public TXPathNode {
 public:
  TXPathMutableNode() noexcept = default;
  // TXPathNode::Node(), to change: the element, text, comment, processing
  // instruction or document; an attribute's or namespace node's element.
  // Never transfers ownership.
  TDOMNode* Node() const noexcept { return const_cast<TDOMNode*>(TXPathNode::Node()); }
  // For a handle of an element, the element; nullptr for every other kind.
  TDOMElement* Element() const noexcept { return const_cast<TDOMElement*>(TXPathNode::Element()); }
  // For a handle of an attribute, its TDOMAttr, made from the element's
  // names and values when they are held without nodes (AsNode()); nullptr
  // for every other kind. The element owns it.
  TDOMAttr* Attribute() const;

 private:
  friend struct XPathAccess;
  explicit TXPathMutableNode(const TXPathNode& node) noexcept : TXPathNode(node) {}
};

// Nodes in document order, without duplicates, as an evaluation gives them.
class XMLKIT_API TXPathNodeSet {
 public:
  using const_iterator = std::vector<TXPathNode>::const_iterator;

  TXPathNodeSet() = default;
  std::size_t Size() const noexcept { return nodes_.size(); }
  bool Empty() const noexcept { return nodes_.empty(); }
  // The index-th node; index must be below Size().
  const TXPathNode& operator[](std::size_t index) const noexcept { return nodes_[index]; }
  // The first node in document order, or an empty handle.
  TXPathNode First() const noexcept { return nodes_.empty() ? TXPathNode() : nodes_.front(); }
  const_iterator begin() const noexcept { return nodes_.begin(); }
  const_iterator end() const noexcept { return nodes_.end(); }

 private:
  friend struct XPathAccess;
  std::vector<TXPathNode> nodes_;
};

// The nodes of an evaluation on a node the caller may change, as
// TXPathMutableNode handles; a TXPathNodeSet of the same nodes where one is
// asked for (a copy).
class XMLKIT_API TXPathMutableNodeSet {
 public:
  using const_iterator = std::vector<TXPathMutableNode>::const_iterator;

  TXPathMutableNodeSet() = default;
  std::size_t Size() const noexcept { return nodes_.size(); }
  bool Empty() const noexcept { return nodes_.empty(); }
  // The index-th node; index must be below Size().
  const TXPathMutableNode& operator[](std::size_t index) const noexcept { return nodes_[index]; }
  // The first node in document order, or an empty handle.
  TXPathMutableNode First() const noexcept {
    return nodes_.empty() ? TXPathMutableNode() : nodes_.front();
  }
  const_iterator begin() const noexcept { return nodes_.begin(); }
  const_iterator end() const noexcept { return nodes_.end(); }
  // The same nodes as a TXPathNodeSet (for a TXPathValue, say).
  operator TXPathNodeSet() const;

 private:
  friend struct XPathAccess;
  std::vector<TXPathMutableNode> nodes_;
};

// A value of one of the four types.
class XMLKIT_API TXPathValue {
 public:
  // The empty string.
  TXPathValue() = default;
  explicit TXPathValue(bool value) noexcept : type_(TXPathType::Boolean), boolean_(value) {}
  explicit TXPathValue(double value) noexcept : type_(TXPathType::Number), number_(value) {}
  explicit TXPathValue(std::string value) : string_(std::move(value)) {}
  // Strings given as literals stay strings (not booleans).
  explicit TXPathValue(const char* value) : string_(value ? value : "") {}
  explicit TXPathValue(std::string_view value) : string_(value) {}
  explicit TXPathValue(TXPathNodeSet nodes)
      : type_(TXPathType::NodeSet), nodes_(std::move(nodes)) {}

  // Never Any.
  TXPathType Type() const noexcept { return type_; }
  // The conversions of XPath's boolean(), number() and string().
  bool AsBoolean() const;
  double AsNumber() const;
  std::string AsString() const;
  // The nodes of a node-set; an empty set for a value of another type.
  const TXPathNodeSet& NodeSet() const noexcept;

 private:
  TXPathType type_ = TXPathType::String;
  bool boolean_ = false;
  double number_ = 0;
  std::string string_;
  TXPathNodeSet nodes_;
};

// The names an expression may use, fixed when it is compiled: namespace
// prefixes for name tests (the prefix "xml" is always bound) and the names of
// the variables whose values each evaluation gives.
class XMLKIT_API TXPathBindings {
 public:
  // Binds prefix to uri (a second binding of the same prefix replaces the first).
  TXPathBindings& Namespace(std::string prefix, std::string uri);
  // Declares a variable, named as the expression names it ("city", "p:city").
  TXPathBindings& Variable(std::string name);

 private:
  friend struct XPathAccess;
  std::vector<std::pair<std::string, std::string>> namespaces_;
  std::vector<std::string> variables_;
};

// The values of variables for one evaluation.
class XMLKIT_API TXPathVariables {
 public:
  // Gives the variable name its value (replacing an earlier one).
  TXPathVariables& Set(std::string name, TXPathValue value);
  TXPathVariables& Set(std::string name, std::string value) {
    return Set(std::move(name), TXPathValue(std::move(value)));
  }
  TXPathVariables& Set(std::string name, const char* value) {
    return Set(std::move(name), TXPathValue(value));
  }
  TXPathVariables& Set(std::string name, double value) {
    return Set(std::move(name), TXPathValue(value));
  }
  TXPathVariables& Set(std::string name, bool value) {
    return Set(std::move(name), TXPathValue(value));
  }
  // The value of the variable name, or nullptr.
  const TXPathValue* Find(std::string_view name) const noexcept;

 private:
  std::vector<std::pair<std::string, TXPathValue>> values_;
};

// A compiled expression. Copies share the compiled form, which nothing changes.
class XMLKIT_API TXPathExpression {
 public:
  // Compiles text; raises EXPathError for a syntax error, an unknown function,
  // axis or node type, a wrong number of arguments, an unbound prefix, an
  // undeclared variable, a value that cannot be a node-set where one is
  // needed, and nesting deeper than kMaxDepth.
  explicit TXPathExpression(std::string_view text, const TXPathBindings& bindings = {});

  // Parentheses, function calls, predicates and unary minus nested this deep at most.
  static constexpr int kMaxDepth = 256;

  const std::string& Text() const noexcept;
  // The type of the result, known from the expression alone (Any for a
  // variable reference).
  TXPathType ResultType() const noexcept;

  // Evaluates with context node context (position and size 1). Raises
  // EXPathError for a variable without a value or a value of the wrong type.
  TXPathValue Evaluate(const TDOMNode& context, const TXPathVariables& values = {}) const;
  TXPathValue Evaluate(const TXPathNode& context, const TXPathVariables& values = {}) const;
  // The selected nodes, in document order; EXPathError when the result is not
  // a node-set. From a context the caller may change, handles that give the
  // nodes to change.
  TXPathNodeSet SelectNodes(const TDOMNode& context, const TXPathVariables& values = {}) const;
  TXPathNodeSet SelectNodes(const TXPathNode& context, const TXPathVariables& values = {}) const;
  TXPathMutableNodeSet SelectNodes(TDOMNode& context, const TXPathVariables& values = {}) const;
  TXPathMutableNodeSet SelectNodes(const TXPathMutableNode& context,
                                   const TXPathVariables& values = {}) const;
  // The first selected node in document order (an empty handle when none);
  // stops as soon as that node is known. EXPathError when the result is not a
  // node-set. From a context the caller may change, a handle that gives the
  // node to change.
  TXPathNode SelectFirst(const TDOMNode& context, const TXPathVariables& values = {}) const;
  TXPathNode SelectFirst(const TXPathNode& context, const TXPathVariables& values = {}) const;
  TXPathMutableNode SelectFirst(TDOMNode& context, const TXPathVariables& values = {}) const;
  TXPathMutableNode SelectFirst(const TXPathMutableNode& context,
                                const TXPathVariables& values = {}) const;
  // The result converted as by boolean(), number() and string(); a boolean
  // stops at the first node found.
  bool EvaluateBoolean(const TDOMNode& context, const TXPathVariables& values = {}) const;
  double EvaluateNumber(const TDOMNode& context, const TXPathVariables& values = {}) const;
  std::string EvaluateString(const TDOMNode& context, const TXPathVariables& values = {}) const;

  struct TProgram;  // internal: the compiled form

 private:
  std::shared_ptr<const TProgram> program_;
};

// XPath's conversion of a number to a string: "NaN", "Infinity", "-Infinity",
// an integer without a decimal point, else the shortest decimal that reads
// back as the same number, never with an exponent ("0.1", "1e21" as
// "1000000000000000000000").
XMLKIT_API std::string XPathNumberToString(double value);
// XPath's conversion of a string to a number: optional whitespace, an
// optional "-", digits with an optional decimal point, optional whitespace;
// anything else is NaN.
XMLKIT_API double XPathStringToNumber(std::string_view text);

}  // namespace xmlkit

// Helpers of the XPath tests: read a document, show the nodes an expression
// selects as short paths in document order ("/doc/p[2]/@id /doc/p[2]/text()"),
// show a value with its type, and give an expression's error.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "xmlread/xmlread.h"
#include "xpath/model_internal.h"
#include "xpath/xpath.h"

namespace xmlkit::xpath_test {

using namespace xmlkit;
using xpath::Kind;

inline std::unique_ptr<TXMLDocument> Read(std::string_view xml,
                                          const TReaderSettings& settings = {}) {
  return ReadDocumentMemory(xml, "test.xml", settings);
}

// One step of a path: name[k], text()[k], comment()[k],
// processing-instruction('t')[k], @name or namespace::p; [k] left out when
// the node is the only one of its kind and name among its siblings.
inline std::string StepOf(const TXPathNode& h) {
  xpath::NamespaceResolver ns;
  switch (h.Kind()) {
    case Kind::Attribute:
      return "@" + h.Name();
    case Kind::Namespace:
      return "namespace::" + h.Name();
    default:
      break;
  }
  auto same = [&](const TDOMNode* n) {
    const TXPathNode other = xpath::HandleOf(n);
    return other.Kind() == h.Kind() &&
           (h.Kind() != Kind::Element && h.Kind() != Kind::ProcessingInstruction
                ? true
                : other.Name() == h.Name());
  };
  int index = 1;
  int count = 0;
  const TDOMNode* parent = xpath::Parent(h.Node());
  if (parent) {
    for (const TDOMNode* c = xpath::FirstChild(parent); c; c = xpath::NextSibling(c)) {
      if (!same(c)) continue;
      ++count;
      if (c == h.Node()) index = count;
    }
  }
  std::string step;
  switch (h.Kind()) {
    case Kind::Element:
      step = h.Name();
      break;
    case Kind::Text:
      step = "text()";
      break;
    case Kind::Comment:
      step = "comment()";
      break;
    case Kind::ProcessingInstruction:
      step = "processing-instruction('" + h.Name() + "')";
      break;
    default:
      step = "?";
      break;
  }
  if (count > 1) step += "[" + std::to_string(index) + "]";
  return step;
}

inline std::string PathOf(TXPathNode h) {
  if (!h) return "";
  if (h.Kind() == Kind::Root) return "/";
  std::string path;
  while (h && h.Kind() != Kind::Root) {
    path = "/" + StepOf(h) + path;
    h = xpath::ParentOf(h);
  }
  // A tree without a document: its topmost node shows as "(top)".
  if (!h) path = "(top)" + path;
  return path;
}

inline std::string Paths(const TXPathNodeSet& nodes) {
  std::string out;
  for (const TXPathNode& n : nodes) {
    if (!out.empty()) out += ' ';
    out += PathOf(n);
  }
  return out;
}

// The nodes expression selects from context, or the error's message.
inline std::string Select(const TDOMNode& context, std::string_view expression,
                          const TXPathBindings& bindings = {}, const TXPathVariables& values = {}) {
  try {
    return Paths(TXPathExpression(expression, bindings).SelectNodes(context, values));
  } catch (const EXPathError& e) {
    return e.Message();
  }
}

// The value of expression as "type:string": "number:3", "string:abc",
// "boolean:true", "nodes:/a /a/b", or the error's message.
inline std::string Eval(const TDOMNode& context, std::string_view expression,
                        const TXPathBindings& bindings = {}, const TXPathVariables& values = {}) {
  try {
    TXPathValue v = TXPathExpression(expression, bindings).Evaluate(context, values);
    switch (v.Type()) {
      case TXPathType::NodeSet:
        return "nodes:" + Paths(v.NodeSet());
      case TXPathType::Boolean:
        return "boolean:" + v.AsString();
      case TXPathType::Number:
        return "number:" + v.AsString();
      default:
        return "string:" + v.AsString();
    }
  } catch (const EXPathError& e) {
    return e.Message();
  }
}

// The message compiling expression raises, or "no error".
inline std::string CompileError(std::string_view expression, const TXPathBindings& bindings = {}) {
  try {
    TXPathExpression e(expression, bindings);
  } catch (const EXPathError& e) {
    return e.Message();
  }
  return "no error";
}

inline std::string At(std::size_t pos, std::string_view text) {
  return "In expression (pos " + std::to_string(pos) + "): " + std::string(text);
}

// A test name from any text: letters and digits kept, the rest as "_".
inline std::string NameOf(std::string_view text, std::size_t index) {
  std::string name = std::to_string(index) + "_";
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += ok ? c : '_';
    if (name.size() > 40) break;
  }
  return name;
}

}  // namespace xmlkit::xpath_test

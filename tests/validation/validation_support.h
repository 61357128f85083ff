// Helpers of the validation tests: declarations written as DTD text and a
// document's content written as markup, turned into the calls the reader
// makes of the model and the validator. The markup is small and trusted (no
// well-formedness checks); places are byte offsets, 0 in the declarations
// (internal, then external) and kContent past that in the content.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "validation/dtd_internal.h"
#include "validation/validator_internal.h"

namespace xmlkit_validation {

using namespace xmlkit;

// The bases keep the three texts apart in one number: place 100005 is byte 5 of the external
// declarations. Each text must stay shorter than 100000 bytes, or its places would run into the
// next range.
constexpr TWhere kExternal = 100000;  // the external declarations' offsets start here
constexpr TWhere kContent = 200000;   // and the content's

// A cursor over a text it does not own, so the text must outlive it. Take moves only on a match,
// while Require, Name and Quoted throw if the text is not what they need, so a mistyped test stops
// with the offset instead of feeding half a document.
class TMarkup {
 public:
  TMarkup(std::string_view text, TWhere base) : text_(text), base_(base) {}
  // Moves past white space before it answers, which suits declarations but would lose text in
  // content; Feed compares at() with the size for that reason.
  bool AtEnd() {
    SkipSpaces();
    return at_ == text_.size();
  }
  bool SkipSpaces() {
    const std::size_t from = at_;
    while (at_ < text_.size() && TDTDModel::IsSpace(text_[at_])) ++at_;
    return at_ != from;
  }
  // Compares a prefix and knows nothing of word ends: Take("ID") also succeeds at "IDREF". Callers
  // must try the longer literal first.
  bool Take(std::string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }
  void Require(std::string_view literal) {
    if (!Take(literal)) Fail("expected " + std::string(literal));
  }
  // The name runs up to white space or one of the listed delimiters, and its characters are not
  // checked further.
  std::string_view Name() {
    const std::size_t from = at_;
    while (at_ < text_.size() && !TDTDModel::IsSpace(text_[at_]) &&
           std::string_view("()|,?*+>/=;\"'").find(text_[at_]) == std::string_view::npos)
      ++at_;
    // Refusing an empty name also keeps the loops that call this from turning forever at a
    // character they cannot use.
    if (at_ == from) Fail("expected a name");
    return text_.substr(from, at_ - from);
  }
  // Returns the value as written, with references left alone. The other kind of quotation mark may
  // stand inside, and the cursor ends after the closing one.
  std::string Quoted() {
    const char q = Peek();
    if (q != '"' && q != '\'') Fail("expected a quoted value");
    const std::size_t close = text_.find(q, at_ + 1);
    if (close == std::string_view::npos) Fail("unterminated value");
    std::string value(text_.substr(at_ + 1, close - at_ - 1));
    at_ = close + 1;
    return value;
  }
  // The zero character at the end matches none of the characters callers look for, so a loop over
  // unfinished markup goes on to Name or Require, which fail.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  TWhere Where() const { return base_ + at_; }
  std::size_t at() const { return at_; }
  void Set(std::size_t at) { at_ = at; }
  std::string_view Rest() const { return text_.substr(at_); }
  // The offset in the message counts from the start of this text, without the base that Where
  // adds.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("test markup at " + std::to_string(at_) + ": " + what);
  }

 private:
  std::string_view text_;
  TWhere base_;
  std::size_t at_ = 0;
};

// Gives the model the declarations of dtd, as the reader would.
inline void Declare(TDTDModel& model, std::string_view dtd, bool external, TWhere base) {
  TMarkup m(dtd, base);
  while (!m.AtEnd()) {
    // AtEnd has just skipped the white space, so this is the place of the declaration's "<".
    const TWhere where = m.Where();
    if (m.Take("<!ELEMENT")) {
      m.SkipSpaces();
      model.BeginElementDecl(m.Name(), where);
      m.SkipSpaces();
      if (m.Take("EMPTY")) {
        model.ContentEmpty();
      } else if (m.Take("ANY")) {
        model.ContentAny();
      } else if (m.Take("(")) {
        m.SkipSpaces();
        // The first item in the parentheses decides the kind: #PCDATA makes mixed content, such as
        // (#PCDATA|b|i)*, whose names go to MixedName one by one; anything else is a content model
        // with groups.
        if (m.Take("#PCDATA")) {
          model.ContentMixed();
          for (m.SkipSpaces(); m.Take("|"); m.SkipSpaces()) {
            m.SkipSpaces();
            model.MixedName(m.Name());
          }
          m.Require(")");
          m.Take("*");
        } else {
          // The outer parenthesis was taken above, so its group is opened here and depth starts at
          // 1.
          model.OpenGroup();
          int depth = 1;
          while (depth > 0) {
            m.SkipSpaces();
            if (m.Take("(")) {
              model.OpenGroup();
              ++depth;
            } else if (m.Take(")")) {
              model.CloseGroup();
              // Occurrence is given the next character whatever it is, and the cursor stays. An
              // indicator is stepped over on a later turn. For (a?,b) the calls are OpenGroup,
              // GroupName a, Occurrence '?', Separator ',', GroupName b, Occurrence ')',
              // CloseGroup, Occurrence '>'.
              model.Occurrence(m.Peek());
              --depth;
            } else if (m.Peek() == '|' || m.Peek() == ',') {
              model.Separator(m.Peek());
              m.Set(m.at() + 1);
            } else if (m.Peek() == '?' || m.Peek() == '*' || m.Peek() == '+') {
              m.Set(m.at() + 1);
            } else {
              model.GroupName(m.Name());
              model.Occurrence(m.Peek());
            }
          }
          while (m.Peek() == '?' || m.Peek() == '*' || m.Peek() == '+') m.Set(m.at() + 1);
        }
      } else {
        m.Fail("content specification");
      }
      m.SkipSpaces();
      m.Require(">");
      model.EndElementDecl(external);
    } else if (m.Take("<!ATTLIST")) {
      m.SkipSpaces();
      const std::string element(m.Name());
      for (m.SkipSpaces(); !m.Take(">"); m.SkipSpaces()) {
        TAttributeDecl decl;
        // An attribute is placed at its own name, so several in one ATTLIST have different places.
        decl.where = m.Where();
        decl.external = external;
        decl.name = std::string(m.Name());
        m.SkipSpaces();
        // Tried in order by prefix, so IDREFS must come before IDREF and IDREF before ID, as
        // NMTOKENS before NMTOKEN. With ID first, "IDREF" would be taken as ID and leave "REF" to
        // be read as the default.
        static const std::pair<const char*, TAttributeType> kTypes[] = {
            {"CDATA", TAttributeType::kCDATA},       {"IDREFS", TAttributeType::kIDREFS},
            {"IDREF", TAttributeType::kIDREF},       {"ID", TAttributeType::kID},
            {"ENTITIES", TAttributeType::kENTITIES}, {"ENTITY", TAttributeType::kENTITY},
            {"NMTOKENS", TAttributeType::kNMTOKENS}, {"NMTOKEN", TAttributeType::kNMTOKEN},
            {"NOTATION", TAttributeType::kNOTATION}};
        bool typed = false;
        for (const auto& [keyword, type] : kTypes) {
          if (m.Take(keyword)) {
            decl.type = type;
            typed = true;
            break;
          }
        }
        // Without a keyword the type must be a list such as (a|b), and the Require below insists
        // on its parenthesis.
        if (!typed) decl.type = TAttributeType::kEnumeration;
        m.SkipSpaces();
        if (decl.type == TAttributeType::kNOTATION || decl.type == TAttributeType::kEnumeration) {
          m.Require("(");
          for (;;) {
            m.SkipSpaces();
            decl.tokens.emplace_back(m.Name());
            m.SkipSpaces();
            if (m.Take(")")) break;
            m.Require("|");
          }
          m.SkipSpaces();
        }
        if (m.Take("#REQUIRED")) {
          decl.default_kind = TDefaultKind::kRequired;
        } else if (m.Take("#IMPLIED")) {
          decl.default_kind = TDefaultKind::kImplied;
        } else {
          // A fixed and a plain default both need a quoted value, which is handed on as written,
          // without normalising.
          decl.default_kind = m.Take("#FIXED") ? TDefaultKind::kFixed : TDefaultKind::kValue;
          m.SkipSpaces();
          decl.default_value = m.Quoted();
        }
        model.DeclareAttribute(element, std::move(decl));
      }
    } else if (m.Take("<!ENTITY")) {
      m.SkipSpaces();
      const bool parameter = m.Take("%");
      m.SkipSpaces();
      const std::string name(m.Name());
      m.SkipSpaces();
      bool is_external = false, unparsed = false;
      std::string notation;
      if (m.Take("SYSTEM")) {
        is_external = true;
        m.SkipSpaces();
        // The identifier is read and dropped, since nothing is loaded here.
        m.Quoted();
        m.SkipSpaces();
        if (m.Take("NDATA")) {
          unparsed = true;
          m.SkipSpaces();
          notation = std::string(m.Name());
        }
      } else {
        // The replacement text is dropped too; the model is told only the name, the kind and the
        // place.
        m.Quoted();
      }
      m.SkipSpaces();
      m.Require(">");
      // Here is_external says that the entity itself is external, and external that its
      // declaration stands in the external part.
      model.DeclareEntity(name, parameter, is_external, unparsed, notation, external, where);
    } else if (m.Take("<!NOTATION")) {
      m.SkipSpaces();
      const std::string name(m.Name());
      m.SkipSpaces();
      m.Require("SYSTEM");
      m.SkipSpaces();
      m.Quoted();
      m.SkipSpaces();
      m.Require(">");
      model.DeclareNotation(name, where);
    } else {
      m.Fail("declaration");
    }
  }
}

// Gives the validator the content markup: elements, attributes (their values
// normalised for their declared types, as the reader would), text, CDATA
// sections, comments, instructions and references.
inline void Feed(TValidator& validator, std::string_view content) {
  TMarkup m(content, kContent);
  std::vector<std::string> open;
  std::vector<std::string> values;
  std::vector<TValidator::TAttribute> attributes;
  while (m.at() < content.size()) {
    const TWhere where = m.Where();
    // The longer openings are tested before "<", and "&#" before "&", because Take matches
    // prefixes.
    if (m.Take("<!--")) {
      const std::size_t end = m.Rest().find("-->");
      m.Set(m.at() + end + 3);
      validator.Comment(where);
    } else if (m.Take("<?")) {
      const std::size_t end = m.Rest().find("?>");
      m.Set(m.at() + end + 2);
      validator.ProcessingInstruction(where);
    } else if (m.Take("<![CDATA[")) {
      const std::size_t end = m.Rest().find("]]>");
      m.Set(m.at() + end + 3);
      // Not white space even for a section holding a single space: XML does not let a CDATA
      // section stand for the white space between child elements. The same goes for a character
      // reference such as &#32; below.
      validator.Text(false, where);
    } else if (m.Take("</")) {
      m.Name();
      m.SkipSpaces();
      m.Require(">");
      validator.EndElement(where);
    } else if (m.Take("<")) {
      const std::string name(m.Name());
      // Null for an undeclared element; its attributes then have no declarations and their values
      // stay as written.
      const TElementType* type = validator.Model().FindElement(name);
      values.clear();
      attributes.clear();
      std::vector<std::pair<std::string, TWhere>> names;
      for (m.SkipSpaces(); m.Peek() != '>' && m.Peek() != '/'; m.SkipSpaces()) {
        const TWhere at = m.Where();
        names.emplace_back(std::string(m.Name()), at);
        m.Require("=");
        values.push_back(m.Quoted());
      }
      // A second pass, once names and values are complete, so that no later push_back moves the
      // strings the attributes are built from.
      for (std::size_t i = 0; i < names.size(); ++i) {
        const TAttributeDecl* decl =
            type ? validator.Model().FindAttribute(*type, names[i].first) : nullptr;
        bool respaced = false;
        if (decl && decl->type != TAttributeType::kCDATA) {
          // Values of types other than CDATA are collapsed as a reader must: "a  b" becomes "a b"
          // and respaced is true, while "a b" stays and respaced is false.
          std::string collapsed = TDTDModel::CollapseSpaces(values[i]);
          respaced = collapsed != values[i];
          values[i] = collapsed;
        }
        attributes.push_back(
            TValidator::TAttribute{names[i].first, values[i], names[i].second, respaced});
      }
      // An empty-element tag gives a start and an end with the same place.
      validator.StartElement(name, attributes, where);
      if (m.Take("/>")) {
        validator.EndElement(where);
      } else {
        m.Require(">");
      }
    } else if (m.Take("&#")) {
      m.Set(m.at() + m.Rest().find(';') + 1);
      validator.Text(false, where);
    } else if (m.Take("&")) {
      const std::string name(m.Name());
      m.Require(";");
      validator.EntityReference(name, where);
    } else {
      // The run ends at markup or a reference, so "a &amp; b" becomes a text, a reference and a
      // text, each judged for white space separately.
      bool white = true;
      while (m.at() < content.size() && m.Peek() != '<' && m.Peek() != '&') {
        white = white && TDTDModel::IsSpace(m.Peek());
        m.Set(m.at() + 1);
      }
      validator.Text(white, where);
    }
  }
}

struct TDocument {
  const char* doctype = "doc";  // nullptr: no document type declaration
  const char* internal = "";
  const char* external = "";
  bool standalone = false;
  const char* content = "";
};

// The error texts validating the document gives, in the order found.
inline std::vector<std::string> Errors(const TDocument& document,
                                       std::vector<TWhere>* wheres = nullptr) {
  // The order matters: internal declarations go before external ones, as XML reads them, the DTD
  // is ended before any content is fed, and EndDocument precedes TakeIssues so that issues known
  // only at the end are included.
  TValidator validator;
  validator.SetStandalone(document.standalone);
  if (document.doctype) validator.DocumentType(document.doctype, 0);
  Declare(validator.Model(), document.internal, false, 0);
  Declare(validator.Model(), document.external, true, kExternal);
  validator.Model().EndDTD();
  Feed(validator, document.content);
  validator.EndDocument();
  std::vector<std::string> texts;
  for (const TValidityIssue& issue : validator.TakeIssues()) {
    texts.push_back(issue.text);
    // Appended without clearing, so the places match the returned texts index by index if the
    // caller's vector starts empty.
    if (wheres) wheres->push_back(issue.where);
  }
  return texts;
}

// Each text ends with a line feed, and a document without errors gives the empty string.
inline std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text + "\n";
  return all;
}

}  // namespace xmlkit_validation

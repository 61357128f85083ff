// The validator: checks a document's content against its DTD model as the
// reader reads it, one event at a time, and collects every validity error.
// The reader calls it only when it validates, so reading without validation
// pays nothing; with it, the cost is linear in the document: a stack of
// automaton states for the open elements, IDs in a keyed table, references
// to IDs not yet seen kept and checked at the end. Not part of the public API.
//
// The reader's calls, in document order:
//   SetStandalone            after the XML declaration (standalone="yes")
//   DocumentType             at <!DOCTYPE, with its name
//   Model().Declare...       for each declaration (dtd_internal.h)
//   Model().EndDTD()         after the internal and external subsets
//   StartElement/EndElement  for each element (an empty-element tag is both)
//   Text                     for each run of character data, CDATA section,
//                            character reference and predefined entity reference
//   Comment, ProcessingInstruction, EntityReference  in content
//   EndDocument              after the document element
// then TakeIssues, whose places the reader resolves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/hash_internal.h"
#include "validation/dtd_internal.h"

namespace xmlkit {

class TValidator {
 public:
  // At most max_errors errors are recorded (and one that says there were more).
  explicit TValidator(std::size_t max_errors = TValidityLog::kDefaultLimit);
  TValidator(const TValidator&) = delete;
  TValidator& operator=(const TValidator&) = delete;

  // The model the reader fills with the declarations; it lives as long as the validator.
  TDTDModel& Model() noexcept { return model_; }
  const TDTDModel& Model() const noexcept { return model_; }

  // The document's standalone declaration said "yes".
  void SetStandalone(bool standalone) noexcept { standalone_ = standalone; }
  // The document type declaration and its name, the root element's type.
  void DocumentType(std::string_view name, TWhere where);

  // An attribute of a start tag: its name and its value after attribute-value
  // normalisation for its declared type. respaced: that normalisation changed
  // the value beyond what CDATA normalisation makes of it (it dropped or
  // joined spaces), for the standalone constraint. Only the attributes of the
  // tag are given: defaults are taken from the model.
  struct TAttribute {
    std::string_view name;
    std::string_view value;
    TWhere where = 0;
    bool respaced = false;
  };
  // A start tag with its attributes. The views need last only for the call.
  void StartElement(std::string_view name, const TAttribute* attributes, std::size_t count,
                    TWhere where);
  void StartElement(std::string_view name, const std::vector<TAttribute>& attributes,
                    TWhere where) {
    StartElement(name, attributes.data(), attributes.size(), where);
  }
  // The end of the element last started (its end tag, or its empty-element tag).
  void EndElement(TWhere where);
  // Character data in content. white_space: the text is white space written
  // as such (XML's S), which element content allows; character references,
  // CDATA sections (even of white space) and predefined entity references
  // are character data (XML 1.0 section 3, "Element Valid").
  void Text(bool white_space, TWhere where);
  void Comment(TWhere where);
  void ProcessingInstruction(TWhere where);
  // A reference to a general entity in content, or (in_attribute) in an
  // attribute value, before its replacement text is read; the events of that
  // text follow as if it stood here. The five predefined entities are given
  // as Text, not here.
  void EntityReference(std::string_view name, TWhere where, bool in_attribute = false);
  // After the document element: the IDREF values are checked against the IDs.
  void EndDocument();

  const std::vector<TValidityIssue>& Issues() const noexcept { return log_.Issues(); }
  // The errors found since the last call, in the order found; those of
  // IDREF values come at the end, each at its attribute.
  std::vector<TValidityIssue> TakeIssues() noexcept { return log_.Take(); }

 private:
  // What the checks keep of an element type, made at its first element.
  struct TTypeState {
    bool ready = false;
    // Per attribute: the start tag that last gave it (tag_serial_).
    std::vector<std::uint64_t> given;
    // The attributes to look at when a start tag does not give them: the
    // #REQUIRED ones, those whose default a standalone document may not use,
    // and defaults of types whose values are checked once (IDREF, ENTITY).
    std::vector<std::uint32_t> watch;
    std::vector<std::uint8_t> watched;
    std::vector<std::uint8_t> default_checked;
  };
  struct TOpen {
    std::uint32_t type;  // kNoType for an undeclared name
    std::uint32_t state;
    bool failed;       // its content was found wrong once: no more errors about it
    bool white_given;  // white space reported for the standalone constraint
  };
  static constexpr std::uint32_t kNoType = ~std::uint32_t{0};

  // The checks a child element, text or other item makes of the open element.
  void ChildElement(TOpen& parent, const TElementType* child, std::string_view name, TWhere where);
  void ContentItem(const char* what, TWhere where);
  void CheckAttributes(const TElementType& type, const TAttribute* attributes, std::size_t count,
                       TWhere where);
  // Checks a value given for, or defaulted from, attribute index of type.
  void CheckValue(const TElementType& type, std::uint32_t index, std::string_view value,
                  TWhere where, bool is_default);
  void Watch(const TElementType& type, TTypeState& state);
  void ReportAttribute(const TElementType& type, const TAttributeDecl& decl, TWhere where,
                       const std::string& text);
  std::string_view Keep(std::string_view s);

  TValidityLog log_;
  TDTDModel model_;
  bool standalone_ = false;
  bool doctype_ = false;
  std::string doctype_name_;
  bool root_seen_ = false;
  bool inert_ = false;  // nothing more is checked (no document type)
  std::vector<TOpen> open_;
  std::vector<TTypeState> types_;
  std::uint64_t tag_serial_ = 0;
  // The IDs given, as views of kept_ (whose blocks never move).
  std::unordered_set<std::string_view, TKeyedStringHash> ids_;
  // IDREF values that named no ID yet when they were met.
  struct TReference {
    std::string_view id;
    TWhere where;
    std::uint32_t type;
    std::uint32_t attribute;
  };
  std::vector<TReference> references_;
  // Blocks of the kept copies of ID values.
  std::vector<std::unique_ptr<char[]>> kept_;
  char* kept_at_ = nullptr;
  std::size_t kept_left_ = 0;
};

}  // namespace xmlkit

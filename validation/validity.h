// Validity errors: a document that breaks a validity constraint of XML 1.0
// against its document type declaration ("In test.xml (line 7 pos 3):
// Element "para" not allowed here; expected (title, section*)"). Validity
// errors are their own kind, apart from the errors of a text that is not
// well-formed, and are collected: every one a document has is reported, not
// only the first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../runtime/export.h"
#include "../xmlread/xmlread.h"

namespace xmlkit {

// One validity error: what is wrong and where, counted as EXMLReadError counts.
struct XMLKIT_API TValidityError {
  // The specific text, as "Undeclared element \"x\"".
  std::string text;
  std::string source_name;
  int line = 0;
  int column = 0;
  std::size_t offset = 0;
  // The whole message, as the reader's errors read: "In NAME (line L pos C): TEXT".
  std::string Message() const;
};

// A document found not valid. It is also an EXMLReadError, whose message,
// text and position are those of the first validity error; Errors() holds
// them all, in the order they were found.
class XMLKIT_API EXMLValidityError : public EXMLReadError {
 public:
  // errors should not be empty; an empty list still makes an error ("Document
  // not valid", with no position).
  explicit EXMLValidityError(std::vector<TValidityError> errors);
  const char* ClassName() const noexcept override { return "EXMLValidityError"; }
  // Every validity error of the document (at least one).
  const std::vector<TValidityError>& Errors() const noexcept { return errors_; }

 private:
  std::vector<TValidityError> errors_;
};

}  // namespace xmlkit

/*
 * Turns a list of validity errors into one exception that describes the first and keeps them all.
 */
#include "validation/validity.h"

#include <utility>

namespace xmlkit {

namespace {

const TValidityError& FirstOf(const std::vector<TValidityError>& errors) {
  static const TValidityError kNone{"Document not valid", "", 0, 0, 0};
  return errors.empty() ? kNone : errors.front();
}

std::string MessageOf(const std::vector<TValidityError>& errors) {
  return errors.empty() ? FirstOf(errors).text : errors.front().Message();
}

}  // namespace

std::string TValidityError::Message() const {
  return "In " + source_name + " (line " + std::to_string(line) + " pos " + std::to_string(column) +
         "): " + text;
}

// The base is initialised before errors_, so it reads the list before the move.
EXMLValidityError::EXMLValidityError(std::vector<TValidityError> errors)
    : EXMLReadError(MessageOf(errors), FirstOf(errors).text, FirstOf(errors).source_name,
                    FirstOf(errors).line, FirstOf(errors).column, FirstOf(errors).offset),
      errors_(std::move(errors)) {
  // Keeps Errors() non-empty; FirstOf gives its static here, not an element of the vector.
  if (errors_.empty()) errors_.push_back(FirstOf(errors_));
}

}  // namespace xmlkit

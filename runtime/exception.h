// The exception base of the toolkit and the platform's own exception classes.
#pragma once

#include <exception>
#include <string>

#include "export.h"

namespace xmlkit {

// Base of every exception the toolkit raises: carries a message and reports the
// name of its own (most derived) class, as the top-level report of a program shows it.
class XMLKIT_API Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// Declares an exception class that reports its own name.
#define XMLKIT_DECLARE_EXCEPTION(Name, Base)                          \
  class XMLKIT_API Name : public Base {                               \
   public:                                                            \
    using Base::Base;                                                 \
    const char* ClassName() const noexcept override { return #Name; } \
  }

// An index outside an ordered list: "List index out of bounds".
XMLKIT_DECLARE_EXCEPTION(EListError, Exception);
// Failures of file streams.
XMLKIT_DECLARE_EXCEPTION(EStreamError, Exception);
// A file that cannot be created: "Cannot create file NAME".
XMLKIT_DECLARE_EXCEPTION(EFCreateError, EStreamError);
// A file that cannot be opened for reading: "Cannot open file NAME".
XMLKIT_DECLARE_EXCEPTION(EFOpenError, EStreamError);
// A file that could not be written completely: "Cannot write file NAME: REASON".
XMLKIT_DECLARE_EXCEPTION(EFWriteError, EStreamError);
// A file that could not be read: "Cannot read file NAME: REASON".
XMLKIT_DECLARE_EXCEPTION(EFReadError, EStreamError);

}  // namespace xmlkit

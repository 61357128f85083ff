// The report of an exception that reaches the top of a program, shared by the
// roundtrip program and the xmlkit tool.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include "runtime/exception.h"

namespace xmlkit {

// Call from a catch block in main. Prints "Exception CLASS in module MODULE at
// ADDRESS." and, on the next line, the exception's message to stderr; returns
// the exit code 1. Allocates nothing for the toolkit's own exceptions and for
// std::bad_alloc, so it still works when memory ran out.
inline int ReportUnhandledException(const char* module_name) noexcept {
  const char* class_name = "Exception";
  const char* message = "Unknown exception";
  const void* address = nullptr;
  char* demangled = nullptr;
  try {
    throw;
  } catch (const Exception& e) {
    class_name = e.ClassName();
    message = e.what();
    address = &e;
  } catch (const std::bad_alloc& e) {
    class_name = "EOutOfMemory";
    message = "Out of memory";
    address = &e;
  } catch (const std::exception& e) {
    class_name = typeid(e).name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    demangled = abi::__cxa_demangle(class_name, nullptr, nullptr, &status);
    if (status == 0 && demangled) class_name = demangled;
#endif
    message = e.what();
    address = &e;
  } catch (...) {
  }
  std::fflush(stdout);
  std::fprintf(stderr, "Exception %s in module %s at %p.\n%s\n", class_name, module_name, address,
               message);
  std::free(demangled);
  return 1;
}

}  // namespace xmlkit

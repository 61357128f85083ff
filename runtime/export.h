// XMLKIT_API marks the classes and functions of the public interface. A shared
// build compiles the library with hidden symbols and defines XMLKIT_SHARED for
// itself and its users, so that only what is marked here is exported: whole
// classes, so that their type information (exceptions, dynamic_cast) is the
// same object on both sides of the library boundary.
#pragma once

// Every public header includes this one first, so that an older language
// standard stops here with one clear message instead of deep inside the headers.
#if defined(_MSVC_LANG) ? _MSVC_LANG < 201703L : __cplusplus < 201703L
#error "xmlkit needs C++17 or later: compile with -std=c++17 (CMake: cxx_std_17)"
#endif

#if defined(XMLKIT_SHARED) && (defined(__GNUC__) || defined(__clang__))
#define XMLKIT_API __attribute__((visibility("default")))
#else
#define XMLKIT_API
#endif

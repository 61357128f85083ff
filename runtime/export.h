// XMLKIT_API marks the classes and functions of the public interface. A shared
// build compiles the library with hidden symbols and defines XMLKIT_SHARED for
// itself and its users, so that only what is marked here is exported: whole
// classes, so that their type information (exceptions, dynamic_cast) is the
// same object on both sides of the library boundary.
#pragma once

#if defined(XMLKIT_SHARED) && (defined(__GNUC__) || defined(__clang__))
#define XMLKIT_API __attribute__((visibility("default")))
#else
#define XMLKIT_API
#endif

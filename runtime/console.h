// Console text output of the platform layer.
#pragma once

#include <string_view>

#include "export.h"

namespace xmlkit {

// Writes the text to standard output.
XMLKIT_API void ConsoleWrite(std::string_view text);
// Writes the text to standard output and ends the line with carriage return and line feed.
XMLKIT_API void ConsoleWriteLn(std::string_view text);

}  // namespace xmlkit

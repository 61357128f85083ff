/*
 * Sends bytes unformatted through C stdio's stdout, so embedded NULs pass and buffering applies.
 */
#include "runtime/console.h"

#include <cstdio>

namespace xmlkit {

void ConsoleWrite(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void ConsoleWriteLn(std::string_view text) {
  ConsoleWrite(text);
  std::fwrite("\r\n", 1, 2, stdout);
}

}  // namespace xmlkit

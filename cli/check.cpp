// xmlkit check FILE...: reads each file and reports the first error in it.
#include <string>
#include <vector>

#include "cli/cli_internal.h"

namespace xmlkit::cli {

int Check(const std::vector<std::string>& args) {
  Options options = ParseOptions("check", args, kQuiet | kStats | kValid);
  int status = 0;
  for (const std::string& file : options.files) {
    Parsed parsed;
    if (!ReadFile(file, options.reader, options.basic, options.quiet, options.stats, parsed))
      status = 1;
  }
  return status;
}

}  // namespace xmlkit::cli

// xmlkit check FILE...: reads each file and reports the first error in it,
// through the pull reader: no tree is built.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_internal.h"

namespace xmlkit::cli {

int Check(const std::vector<std::string>& args) {
  Options options = ParseOptions("check", args, kQuiet | kStats | kValid | kMany);
  const std::vector<Input> inputs =
      ExpandOperands(options.files, options.recursive, options.include);
  std::vector<unsigned char> failed(inputs.size());  // by input: a byte each, for the threads
  int status = 0;
  DirectOutput direct(std::cout, std::cerr);
  RunInOrder(
      inputs.size(), JobsOf(options), direct,
      [&](std::size_t, std::size_t i, Output&) {
        const Input& input = inputs[i];
        if (!input.error.empty()) {
          WriteStderr(input.error);
          failed[i] = 1;
          return;
        }
        if (!CheckFile(input.path, options.reader, options.basic, options.quiet, options.stats))
          failed[i] = 1;
      },
      [&](std::size_t i, Capture* capture, std::vector<std::string>& once) {
        if (capture) capture->Replay(std::cout, once);
        if (failed[i]) status = 1;
        return true;
      },
      [&](std::size_t i) { return inputs[i].path == "-"; });
  return status;
}

}  // namespace xmlkit::cli

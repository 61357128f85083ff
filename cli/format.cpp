// xmlkit format FILE [-o OUT]: writes the file again in the writer's layout
// or in a canonical form; FILE... -o DIR or --in-place for many files.
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_internal.h"
#include "runtime/safefile.h"
#include "xmlwriter/canonical.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit::cli {

namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the folders of output below the folder at its first from bytes, as
// far as they are missing; what fails shows when the file is written.
void MakeFolders(const std::string& output, std::size_t from) {
  for (std::size_t slash = output.find('/', from); slash != std::string::npos;
       slash = output.find('/', slash + 1)) {
    ::mkdir(output.substr(0, slash).c_str(), 0777);
  }
}

// Formats file into output ("" for stdout). Reports a failure on stderr as
// check does and returns false.
bool FormatFile(const Options& options, const std::string& file, const std::string& output) {
  Parsed parsed;
  if (!ReadFile(file, options.reader, options.basic, false, options.stats, parsed)) return false;
  parsed.source = Source();  // the text is not needed any more; its memory can go
  if (!output.empty()) {
    try {
      if (options.canonical)
        xmlkit::WriteCanonicalFile(*parsed.document, output, options.canonical_settings);
      else
        xmlkit::WriteDocumentFile(*parsed.document, output, options.writer);
    } catch (const xmlkit::Exception& e) {
      WriteStderr(e.Message() + "\n");
      return false;
    } catch (const std::bad_alloc&) {
      parsed.document.reset();  // the temporary file is gone already
      ReportOutOfMemory(output);
      return false;
    }
    return true;
  }
  try {
    StdoutBuffer buffer;
    std::ostream out(&buffer);
    try {
      if (options.canonical)
        xmlkit::WriteCanonical(*parsed.document, out, options.canonical_settings);
      else
        xmlkit::WriteDocument(*parsed.document, out, options.writer);
    } catch (const xmlkit::Exception& e) {
      if (buffer.Error() == 0) {
        WriteStderr(e.Message() + "\n");
        return false;
      }
    }
    return FinishStdout(out, buffer);
  } catch (const std::bad_alloc&) {
    parsed.document.reset();
    ReportOutOfMemory(kStdoutName);
    return false;
  }
}

// What names a file for the check that no two inputs go to one output: the
// device and inode of one that exists, else its path.
using FileKey = std::pair<std::pair<dev_t, ino_t>, std::string>;
FileKey KeyOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {{st.st_dev, st.st_ino}, std::string()};
  return {{0, 0}, path};
}

// Before anything is written: no two inputs go to the same output, and no
// output replaces another input (which a serial run would read after or
// before it was written, as the order fell).
void CheckOutputs(const std::vector<Input>& inputs, const std::vector<std::string>& outputs) {
  std::map<FileKey, std::size_t> written, read;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (outputs[i].empty()) continue;
    read.emplace(KeyOf(inputs[i].path), i);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (outputs[i].empty()) continue;
    const FileKey key = KeyOf(outputs[i]);
    const auto [at, added] = written.emplace(key, i);
    if (!added)
      throw UsageError{"format", "format: " + inputs[at->second].path + " and " + inputs[i].path +
                                     " would both be written to " + outputs[i]};
    const auto other = read.find(key);
    if (other != read.end() && other->second != i)
      throw UsageError{"format", "format: " + inputs[i].path + " would be written over " +
                                     inputs[other->second].path + ", also formatted"};
  }
}

}  // namespace

int Format(const std::vector<std::string>& args) {
  Options options =
      ParseOptions("format", args, kStats | kOutput | kLayout | kCanonical | kMany | kInPlace);
  const bool to_folder = options.has_output && IsFolder(options.output);
  if (options.in_place && options.has_output)
    throw UsageError{"format", "format: --in-place and -o do not go together"};
  for (const std::string& file : options.files) {
    if (file != "-") continue;
    if (options.in_place) throw UsageError{"format", "format: --in-place and - do not go together"};
    if (to_folder) throw UsageError{"format", "format: -o DIR and - do not go together"};
  }
  if (!options.in_place && !to_folder) {
    if (options.recursive) throw UsageError{"format", "format: -r needs -o DIR or --in-place"};
    if (options.files.size() > 1) throw UsageError{"format", "format: only one FILE at a time"};
    // Interrupted, the tool leaves no temporary file beside OUT.
    if (options.has_output) xmlkit::RemoveTemporaryFilesOnSignals();
    return FormatFile(options, options.files[0], options.has_output ? options.output : "") ? 0 : 1;
  }

  const std::vector<Input> inputs =
      ExpandOperands(options.files, options.recursive, options.include);
  std::vector<std::string> outputs(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i].error.empty()) continue;
    outputs[i] = options.in_place               ? inputs[i].path
                 : options.output.back() == '/' ? options.output + inputs[i].name
                                                : options.output + "/" + inputs[i].name;
  }
  CheckOutputs(inputs, outputs);
  // Interrupted, the tool leaves no temporary file beside an output.
  xmlkit::RemoveTemporaryFilesOnSignals();
  std::vector<unsigned char> failed(inputs.size());  // by input: a byte each, for the threads
  int status = 0;
  DirectOutput direct(std::cout, std::cerr);
  RunInOrder(
      inputs.size(), JobsOf(options), direct,
      [&](std::size_t, std::size_t i, Output&) {
        if (!inputs[i].error.empty()) {
          WriteStderr(inputs[i].error);
          failed[i] = 1;
          return;
        }
        if (!options.in_place) MakeFolders(outputs[i], options.output.size() + 1);
        if (!FormatFile(options, inputs[i].path, outputs[i])) failed[i] = 1;
      },
      [&](std::size_t i, Capture* capture, std::vector<std::string>& once) {
        if (capture) capture->Replay(std::cout, once);
        if (failed[i]) status = 1;
        return true;
      },
      [](std::size_t) { return false; });
  return status;
}

}  // namespace xmlkit::cli

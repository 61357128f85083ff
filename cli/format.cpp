// xmlkit format FILE [-o OUT]: writes the file again in the writer's layout
// or in a canonical form.
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_internal.h"
#include "runtime/safefile.h"
#include "xmlwriter/canonical.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit::cli {

int Format(const std::vector<std::string>& args) {
  Options options = ParseOptions("format", args, kStats | kOutput | kLayout | kCanonical);
  if (options.files.size() > 1) throw UsageError{"format", "format: only one FILE at a time"};
  Parsed parsed;
  if (!ReadFile(options.files[0], options.reader, options.basic, false, options.stats, parsed))
    return 1;
  parsed.source = Source();  // the text is not needed any more; its memory can go
  if (options.has_output) {
    // Interrupted, the tool leaves no temporary file beside OUT.
    xmlkit::RemoveTemporaryFilesOnSignals();
    try {
      if (options.canonical)
        xmlkit::WriteCanonicalFile(*parsed.document, options.output, options.canonical_settings);
      else
        xmlkit::WriteDocumentFile(*parsed.document, options.output, options.writer);
    } catch (const xmlkit::Exception& e) {
      WriteStderr(e.Message() + "\n");
      return 1;
    } catch (const std::bad_alloc&) {
      parsed.document.reset();  // the temporary file is gone already
      ReportOutOfMemory(options.output);
      return 1;
    }
    return 0;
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
        return 1;
      }
    }
    return FinishStdout(out, buffer) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    parsed.document.reset();
    ReportOutOfMemory(kStdoutName);
    return 1;
  }
}

}  // namespace xmlkit::cli

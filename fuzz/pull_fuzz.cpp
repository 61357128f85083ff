// Fuzz target for the pull reader: any bytes, read by the tree reader and by
// the pull reader in chunks of any size down to one byte, with text pieces of
// any size, in a profile and with settings the input chooses. The two must
// give the same events (each node of the tree an event, in order, a text's
// pieces joined), the same positions, and for a text that is not a document
// the same error: message, line, column, offset and open-element note.
// ReadSubtree at an element the input chooses must give that element's tree
// as the tree reader made it, and the events after it must go on as before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/pull_transcript.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what, const std::string& tree, const std::string& pull) {
  std::fprintf(stderr, "pull_fuzz: %s\n--- tree\n%s\n--- pull\n%s\n", what.c_str(), tree.c_str(),
               pull.c_str());
  std::fflush(stderr);
  std::abort();
}

TReaderSettings SettingsFor(unsigned profile, unsigned bits) {
  TReaderSettings s;
  switch (profile % 5) {
    case 0:
      return s;
    case 1:
      return TReaderSettings::Complete();
    case 2:
      s = TReaderSettings::Complete();
      s.namespaces = false;
      return s;
    case 3:
      s = TReaderSettings::Complete();
      s.replace_entity_references = true;
      return s;
    default:
      s.unicode_names = bits & 1;
      s.decode_encodings = bits & 2;
      s.check_characters = bits & 4;
      s.keep_processing_instructions = bits & 8;
      s.keep_whitespace = bits & 16;
      s.keep_doctype = bits & 32;
      s.keep_declaration = bits & 64;
      s.check_wellformedness = bits & 128;
      s.namespaces = bits & 256;
      s.entity_reference_children = bits & 512;
      s.default_attributes = bits & 1024;
      s.doctype_declarations = bits & 2048;
      return s;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned b0 = data[0], b1 = data[1], b2 = data[2], b3 = data[3];
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  const TReaderSettings settings = SettingsFor(b0 & 7, b1 | (b2 << 8));
  const bool positions = b0 & 8;
  // Chunks of 1 to 64 bytes mostly, sometimes larger than the text.
  const std::size_t chunk = (b0 & 0x30) == 0x30 ? 4096 : 1 + (b3 & 63);
  const std::size_t piece = 1 + (b2 & 31);
  const std::size_t subtree = b3 >> 6;  // 0: none; else the first to third element
  std::unique_ptr<TXMLDocument> doc;
  const std::string tree = xmlkit_fuzz::TreeOutcome(text, settings, positions, &doc);
  const std::string pull = xmlkit_fuzz::PullOutcome(text, settings, positions, chunk, piece);
  if (tree != pull) Fail("the readers differ", tree, pull);
  if (subtree && doc) {
    const std::string whole =
        xmlkit_fuzz::PullOutcome(text, settings, positions, chunk, piece, subtree, doc.get());
    if (whole != tree) Fail("ReadSubtree differs", tree, whole);
  }
  return 0;
}

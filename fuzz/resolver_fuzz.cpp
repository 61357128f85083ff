// Fuzz target for the resolvers: system identifiers and bases, public
// identifiers and catalogs are what documents and their authors bring.
// Beyond "no crash, no leak, no sanitizer report" it checks what must always
// hold: a resolved reference splits back into the parts it was made of, the
// catalog normalisations change nothing the second time, and a local target
// is a path without a NUL whose name reads back as a path.
//
// Input: byte 0 picks the mode; the rest is split at its first line feed.
//   0-84: base and reference resolved, as URIs and as a local target;
//   85-169: public and system identifier looked up in a fixed catalog;
//   170-255: the rest read as a catalog, then a few lookups in it.
// The catalogs are written into a folder of the process's own (mkdtemp).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/exception.h"
#include "xmlread/resolver.h"
#include "xmlread/resolver_internal.h"
#include "xmlread/uri_internal.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "resolver_fuzz: %s\n  [%.*s]\n  [%.*s]\n", what.c_str(),
               static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

// Kept for the whole process (never destroyed), so that the exit handler
// that removes the folder still has its name.
const std::string& Folder() {
  static const std::string* const folder = [] {
    std::string pattern = "/tmp/xmlkit-resolver-fuzz-XXXXXX";
    if (!::mkdtemp(&pattern[0])) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

const TCatalogResolver& FixedCatalog() {
  static const std::unique_ptr<TCatalogResolver> catalog = [] {
    const std::string head = "<catalog xmlns='urn:oasis:names:tc:entity:xmlns:xml:catalog'>";
    WriteFile(
        Folder() + "/cat.xml",
        head +
            "<public publicId='-//A//EN' uri='a.dtd'/>"
            "<system systemId='http://x/a.dtd' uri='a.dtd'/>"
            "<rewriteSystem systemIdStartString='http://x/' rewritePrefix='x/'/>"
            "<rewriteSystem systemIdStartString='http://x/y/' rewritePrefix='y/'/>"
            "<systemSuffix systemIdSuffix='.mod' uri='m.mod'/>"
            "<group prefer='system' xml:base='g/'><public publicId='-//G//EN' uri='g'/></group>"
            "<delegatePublic publicIdStartString='-//D' catalog='d.xml'/>"
            "<delegateSystem systemIdStartString='http://d/' catalog='d.xml'/>"
            "<uri name='http://x/s.xsl' uri='s.xsl'/>"
            "<nextCatalog catalog='d.xml'/></catalog>");
    WriteFile(Folder() + "/d.xml",
              head +
                  "<public publicId='-//D//EN' uri='d.dtd'/>"
                  "<delegatePublic publicIdStartString='-//D' catalog='cat.xml'/>"
                  "<nextCatalog catalog='cat.xml'/></catalog>");
    return std::make_unique<TCatalogResolver>(std::vector<std::string>{Folder() + "/cat.xml"});
  }();
  return *catalog;
}

void CheckResolution(std::string_view base, std::string_view reference) {
  const std::string target = ResolveURIReference(base, reference);
  if (ComposeURIReference(SplitURIReference(target)) != target)
    Fail("a target that does not split back into its parts: " + target, base, reference);
  const std::string system = NormalizeSystemId(reference);
  if (NormalizeSystemId(system) != system) Fail("NormalizeSystemId twice differs", base, reference);
  const std::string public_id = NormalizePublicId(reference);
  if (NormalizePublicId(public_id) != public_id)
    Fail("NormalizePublicId twice differs", base, reference);
  (void)UnwrapPublicIdURN(reference);
  (void)PercentDecode(reference);
  for (bool current_folder : {false, true}) {
    const TLocalTarget local = LocalTarget(reference, base, current_folder);
    if (!local.ok) continue;
    if (local.path.empty() || local.path.find('\0') != std::string::npos)
      Fail("a local target that is no path: " + local.path, base, reference);
    // What a local target is named is a path: as a base it is one again.
    if (SplitURIReference(local.name).has_scheme)
      Fail("a local target that reads as a URI: " + local.name, base, reference);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t line = rest.find('\n');
  const std::string_view first = rest.substr(0, line);
  const std::string_view second =
      line == std::string_view::npos ? std::string_view() : rest.substr(line + 1);
  if (mode < 85) {
    CheckResolution(first, second);
  } else if (mode < 170) {
    const TCatalogResolver& catalog = FixedCatalog();
    (void)catalog.LookupExternalID(first, second);
    (void)catalog.LookupURI(second);
  } else {
    const std::string path = Folder() + "/input.xml";
    WriteFile(path, rest);
    try {
      const TCatalogResolver catalog({path});
      (void)catalog.LookupExternalID("-//A//EN", "http://x/y/a.dtd");
      (void)catalog.LookupExternalID("urn:publicid:-:D:EN", "");
      (void)catalog.LookupURI("http://x/s.xsl");
    } catch (const Exception&) {
      // A catalog that cannot be read is reported, as it should be.
    }
  }
  return 0;
}

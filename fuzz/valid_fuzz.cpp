// Fuzz target for validation and external entities: the input is split at
// its first two "\x01" bytes into a document, an external DTD subset
// ("doc.dtd") and an external entity ("e.ent"), served by a resolver from
// memory (every other identifier refused). The document is read as a
// validating reader reads it, the errors handed over and raised; the two
// ways must agree, every validity error lies within its text, and reading
// again gives the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "validation/validity.h"
#include "xmlread/resolver.h"
#include "xmlread/xmlread.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "valid_fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

class MemoryResolver : public TEntityResolver {
 public:
  MemoryResolver(std::string dtd, std::string entity)
      : dtd_(std::move(dtd)), entity_(std::move(entity)) {}
  TResolvedEntity Resolve(const TEntityRequest& request) const override {
    if (request.system_id == "doc.dtd") return TResolvedEntity::FromText(dtd_, "doc.dtd");
    if (request.system_id == "e.ent") return TResolvedEntity::FromText(entity_, "e.ent");
    return TResolvedEntity::Refusal("not in memory");
  }

 private:
  std::string dtd_;
  std::string entity_;
};

// What a read gives: the error's message, or the validity errors, one a line.
std::string Outcome(std::string_view text, TReaderSettings settings, bool collect,
                    const std::vector<std::size_t>& sizes) {
  std::vector<TValidityError> errors;
  if (collect) settings.validity_errors = &errors;
  std::string outcome;
  try {
    ReadDocumentMemory(text, "doc.xml", settings);
  } catch (const EXMLValidityError& e) {
    if (collect) Fail("a validity error raised although they were to be handed over");
    errors = e.Errors();
  } catch (const EXMLReadError& e) {
    return "not well-formed: " + e.Message();
  }
  for (const TValidityError& error : errors) {
    const std::size_t size = error.source_name == "doc.xml"   ? sizes[0]
                             : error.source_name == "doc.dtd" ? sizes[1]
                                                              : sizes[2];
    if (error.offset > size || error.line < 1 || error.column < 1)
      Fail("a validity error outside its text: " + error.Message());
    outcome += error.Message() + "\n";
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\x01');
  const std::size_t second =
      first == std::string_view::npos ? first : input.find('\x01', first + 1);
  const std::string_view document = input.substr(0, first);
  const std::string dtd(first == std::string_view::npos
                            ? std::string_view()
                            : input.substr(first + 1, second - first - 1));
  const std::string entity(second == std::string_view::npos ? std::string_view()
                                                            : input.substr(second + 1));
  const MemoryResolver resolver(dtd, entity);
  TReaderSettings settings = TReaderSettings::Complete();
  settings.validate = true;
  settings.entity_resolver = &resolver;
  settings.max_external_bytes = 1 << 20;
  const std::vector<std::size_t> sizes = {document.size(), dtd.size(), entity.size()};
  const std::string raised = Outcome(document, settings, false, sizes);
  const std::string handed = Outcome(document, settings, true, sizes);
  if (raised != handed) Fail("raised and handed over differ:\n" + raised + "--\n" + handed);
  if (Outcome(document, settings, true, sizes) != handed) Fail("a second read differs");
  // Loading without validating: well-formed as the validating reader found.
  settings.validate = false;
  settings.load_external_entities = true;
  bool refused = false;
  try {
    ReadDocumentMemory(document, "doc.xml", settings);
  } catch (const EXMLReadError&) {
    refused = true;
  }
  if (refused != (handed.compare(0, 15, "not well-formed") == 0))
    Fail("loading and validating disagree on well-formedness");
  return 0;
}

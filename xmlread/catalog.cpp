// OASIS XML Catalogs (V1.1): the catalog files read into tables once, and
// the lookups of external identifiers and URIs through them.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "runtime/hash_internal.h"
#include "xmlread/resolver.h"
#include "xmlread/resolver_internal.h"
#include "xmlread/uri_internal.h"
#include "xmlread/xmlread.h"

namespace xmlkit {

namespace {

constexpr std::string_view kCatalogNamespace = "urn:oasis:names:tc:entity:xmlns:xml:catalog";
constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";
// How deep nextCatalog and delegation entries lead, how many catalog files
// are read at most, and how large one may be: bounds for catalogs that name
// each other without end (through links, say) or are not what they seem.
constexpr int kMaxDepth = 50;
constexpr std::size_t kMaxFiles = 1000;
constexpr std::uint64_t kMaxCatalogBytes = 16 * 1024 * 1024;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

using TExactMap = std::unordered_map<std::string, std::string, TKeyedStringHash>;

// rewriteSystem and rewriteURI (start string, rewrite prefix), systemSuffix
// and uriSuffix (suffix, uri).
struct TAffixEntry {
  std::string match;
  std::string target;
};

// delegatePublic, delegateSystem and delegateURI.
struct TDelegate {
  std::string match;
  std::size_t catalog;
  bool prefer_public;
};

}  // namespace

// One catalog file: its entries by kind, in document order where order counts.
struct TCatalogFile {
  std::string name;             // its local path, for messages
  std::size_t same_as = kNone;  // another entry of the table for the same file
  TExactMap system;             // normalised systemId -> uri, the first entry of each
  TExactMap public_any;         // normalised publicId -> uri, whatever the prefer
  TExactMap public_preferred;   // the same, entries where prefer is public only
  TExactMap uri;
  std::vector<TAffixEntry> rewrite_system, system_suffix, rewrite_uri, uri_suffix;
  std::vector<TDelegate> delegate_public, delegate_system, delegate_uri;
  std::vector<std::size_t> next;  // nextCatalog entries, in order
};

struct TCatalogResolver::TData {
  std::vector<TCatalogFile> files;
  std::vector<std::size_t> roots;  // the catalogs the caller named, in order
  std::vector<std::string> warnings;
};

namespace {

// Reads the catalogs into a TData: the named ones first, then, breadth first,
// every catalog they reach, each location once and each file once.
class TCatalogLoader {
 public:
  TCatalogLoader(TCatalogResolver::TData& data, bool prefer_public)
      : data_(data), prefer_public_(prefer_public) {}

  void Load(const std::vector<std::string>& catalog_files) {
    for (const std::string& file : catalog_files) {
      const std::size_t index = Place(Location(file), 0);
      if (index != kNone) data_.roots.push_back(index);
    }
    while (!pending_.empty()) {
      const auto [index, depth] = pending_.front();
      pending_.pop_front();
      const bool named = index < catalog_files.size() && depth == 0;
      ReadCatalog(index, depth, named);
    }
  }

 private:
  // A name the caller gave, as a URI reference: a file name as it is
  // written, made absolute now so that a later change of folder changes
  // nothing, or a URI.
  static std::string Location(const std::string& file) {
    if (SplitURIReference(file).has_scheme) return file;
    std::string path = file;
    if (!path.empty() && path[0] != '/') {
      std::string folder(4096, '\0');
      if (::getcwd(&folder[0], folder.size())) {
        folder.resize(std::char_traits<char>::length(folder.c_str()));
        path = folder + (folder.size() > 1 ? "/" : "") + path;
      }
    }
    return PathToURIReference(path);
  }

  // The table index of the catalog at location, queued to be read if new;
  // kNone once the table is full.
  std::size_t Place(const std::string& location, int depth) {
    const auto found = by_location_.find(location);
    if (found != by_location_.end()) return found->second;
    if (data_.files.size() >= kMaxFiles) {
      if (!full_)
        data_.warnings.push_back("Skipped catalog " + location + " and any after it: more than " +
                                 std::to_string(kMaxFiles) + " catalog files");
      full_ = true;
      return kNone;
    }
    const std::size_t index = data_.files.size();
    data_.files.emplace_back();
    locations_.push_back(location);
    by_location_.emplace(location, index);
    pending_.emplace_back(index, depth);
    return index;
  }

  void Skip(std::size_t index, const std::string& why) {
    const std::string& name =
        data_.files[index].name.empty() ? locations_[index] : data_.files[index].name;
    data_.warnings.push_back("Skipped catalog " + name + ": " + why);
  }

  void ReadCatalog(std::size_t index, int depth, bool named) {
    const TLocalTarget target = LocalTarget(locations_[index], "", false);
    if (!target.ok) return Fail(index, named, target.reason);
    data_.files[index].name = target.name;
    if (depth > kMaxDepth)
      return Skip(index, "more than " + std::to_string(kMaxDepth) + " catalogs deep");
    TLocalFile file = ReadLocalFile(target.path, target.name, kMaxCatalogBytes);
    if (file.status != TLocalFile::TStatus::Read) return Fail(index, named, file.reason);
    const auto identity = std::make_pair(file.device, file.inode);
    const auto same = by_identity_.find(identity);
    if (same != by_identity_.end()) {
      data_.files[index].same_as = same->second;
      return;
    }
    by_identity_.emplace(identity, index);
    // Read as a document alone: a catalog's document type (the catalog DTD,
    // often named by an http URI) adds nothing a lookup needs, and reading it
    // would need the very resolver being made.
    std::unique_ptr<TXMLDocument> document;
    try {
      document = ReadDocumentMemory(file.text, target.name, TReaderSettings::Complete());
    } catch (const Exception& e) {
      if (named) throw;
      return Skip(index, e.Message());
    }
    const TDOMElement* root = document ? document->DocumentElement() : nullptr;
    if (!root || root->NamespaceURI() != kCatalogNamespace || root->LocalName() != "catalog") {
      return Fail(index, named,
                  target.name + " is not an XML catalog: its root element is not \"catalog\" in " +
                      std::string(kCatalogNamespace));
    }
    ReadEntries(index, depth, *root);
  }

  void Fail(std::size_t index, bool named, const std::string& reason) {
    if (named) throw ECatalogError(reason);
    Skip(index, reason);
  }

  // The catalog element's entries and those of its groups. A group in a
  // group is not a catalog entry; other elements of the catalog namespace,
  // and all of other namespaces, are ignored with what they hold.
  void ReadEntries(std::size_t index, int depth, const TDOMElement& root) {
    const std::string base = Base(locations_[index], root);
    const bool prefer = Prefer(prefer_public_, root);
    for (const TDOMElement* entry : root.ChildElements()) {
      if (entry->NamespaceURI() != kCatalogNamespace) continue;
      if (entry->LocalName() == "group") {
        const std::string group_base = Base(base, *entry);
        const bool group_prefer = Prefer(prefer, *entry);
        for (const TDOMElement* inner : entry->ChildElements()) {
          if (inner->NamespaceURI() == kCatalogNamespace && inner->LocalName() != "group")
            ReadEntry(index, depth, *inner, Base(group_base, *inner), group_prefer);
        }
      } else {
        ReadEntry(index, depth, *entry, Base(base, *entry), prefer);
      }
    }
  }

  static std::string Base(const std::string& outer, const TDOMElement& element) {
    if (!element.HasAttributeNS(kXMLNamespace, "base")) return outer;
    return ResolveURIReference(outer, std::string(element.GetAttributeNS(kXMLNamespace, "base")));
  }

  static bool Prefer(bool outer, const TDOMElement& element) {
    const DOMString prefer = element.GetAttributeNS("", "prefer");
    if (prefer == "public") return true;
    if (prefer == "system") return false;
    return outer;
  }

  // The key of a public identifier: unwrapped when a URN, normalised.
  static std::string PublicKey(std::string_view public_id) {
    if (auto unwrapped = UnwrapPublicIdURN(public_id)) return *std::move(unwrapped);
    return NormalizePublicId(public_id);
  }

  void ReadEntry(std::size_t index, int depth, const TDOMElement& entry, const std::string& base,
                 bool prefer_public) {
    const std::string_view kind = entry.LocalName();
    // The attributes an entry of this kind must have; without them it is ignored.
    auto get = [&](std::string_view attribute, std::string* value) {
      if (!entry.HasAttributeNS("", attribute)) return false;
      *value = std::string(entry.GetAttributeNS("", attribute));
      return true;
    };
    auto absolute = [&](const std::string& reference) {
      return ResolveURIReference(base, reference);
    };
    TCatalogFile* file = &data_.files[index];
    std::string match, target;
    auto missing = [&](const char* attributes) {
      data_.warnings.push_back("Ignored " + std::string(kind) + " entry in " + file->name +
                               ": it needs " + attributes);
    };
    if (kind == "public") {
      if (!get("publicId", &match) || !get("uri", &target)) return missing("publicId and uri");
      const std::string key = PublicKey(match);
      file->public_any.emplace(key, absolute(target));
      if (prefer_public) file->public_preferred.emplace(key, absolute(target));
    } else if (kind == "system") {
      if (!get("systemId", &match) || !get("uri", &target)) return missing("systemId and uri");
      file->system.emplace(NormalizeSystemId(match), absolute(target));
    } else if (kind == "uri") {
      if (!get("name", &match) || !get("uri", &target)) return missing("name and uri");
      file->uri.emplace(NormalizeSystemId(match), absolute(target));
    } else if (kind == "rewriteSystem" || kind == "rewriteURI") {
      const bool system = kind == "rewriteSystem";
      if (!get(system ? "systemIdStartString" : "uriStartString", &match) ||
          !get("rewritePrefix", &target)) {
        return missing(system ? "systemIdStartString and rewritePrefix"
                              : "uriStartString and rewritePrefix");
      }
      (system ? file->rewrite_system : file->rewrite_uri)
          .push_back({NormalizeSystemId(match), absolute(target)});
    } else if (kind == "systemSuffix" || kind == "uriSuffix") {
      const bool system = kind == "systemSuffix";
      if (!get(system ? "systemIdSuffix" : "uriSuffix", &match) || !get("uri", &target))
        return missing(system ? "systemIdSuffix and uri" : "uriSuffix and uri");
      (system ? file->system_suffix : file->uri_suffix)
          .push_back({NormalizeSystemId(match), absolute(target)});
    } else if (kind == "delegatePublic" || kind == "delegateSystem" || kind == "delegateURI") {
      const bool is_public = kind == "delegatePublic";
      const char* start = is_public                  ? "publicIdStartString"
                          : kind == "delegateSystem" ? "systemIdStartString"
                                                     : "uriStartString";
      if (!get(start, &match) || !get("catalog", &target))
        return missing(is_public                  ? "publicIdStartString and catalog"
                       : kind == "delegateSystem" ? "systemIdStartString and catalog"
                                                  : "uriStartString and catalog");
      const std::size_t catalog = Place(absolute(target), depth + 1);
      if (catalog == kNone) return;
      file = &data_.files[index];  // Place may have moved the table
      TDelegate delegate{is_public ? NormalizePublicId(match) : NormalizeSystemId(match), catalog,
                         prefer_public};
      (is_public                  ? file->delegate_public
       : kind == "delegateSystem" ? file->delegate_system
                                  : file->delegate_uri)
          .push_back(std::move(delegate));
    } else if (kind == "nextCatalog") {
      if (!get("catalog", &target)) return missing("catalog");
      const std::size_t catalog = Place(absolute(target), depth + 1);
      if (catalog != kNone) data_.files[index].next.push_back(catalog);
    }
  }

  TCatalogResolver::TData& data_;
  const bool prefer_public_;
  std::vector<std::string> locations_;  // by table index
  std::unordered_map<std::string, std::size_t, TKeyedStringHash> by_location_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> by_identity_;
  std::deque<std::pair<std::size_t, int>> pending_;
  bool full_ = false;
};

bool StartsWith(std::string_view text, std::string_view prefix) noexcept {
  return text.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The entry whose match is the longest prefix (or suffix) of text; the first
// of equal length.
const TAffixEntry* Longest(const std::vector<TAffixEntry>& entries, std::string_view text,
                           bool suffix) {
  const TAffixEntry* best = nullptr;
  for (const TAffixEntry& entry : entries) {
    if (best && entry.match.size() <= best->match.size()) continue;
    if (suffix ? EndsWith(text, entry.match) : StartsWith(text, entry.match)) best = &entry;
  }
  return best;
}

// What one lookup looks for. For external identifiers public_id and
// system_id (either may be absent); for a URI, uri.
struct TQuery {
  bool is_uri = false;
  std::optional<std::string> public_id, system_id, uri;
};

std::optional<std::string> Lookup(const TCatalogResolver::TData& data, TQuery query) {
  // The walk of XML Catalogs section 7: a list of catalogs taken in order,
  // each catalog's nextCatalog entries put right after it. A delegation
  // starts the walk again on the catalogs it names alone. Kept as a stack of
  // (catalog, depth); each catalog visited once per walk.
  std::vector<std::pair<std::size_t, int>> stack;
  for (auto it = data.roots.rbegin(); it != data.roots.rend(); ++it) stack.emplace_back(*it, 0);
  for (;;) {
    std::vector<char> visited(data.files.size(), 0);
    std::vector<const TDelegate*> delegates;
    int delegate_depth = 0;
    while (!stack.empty() && delegates.empty()) {
      auto [index, depth] = stack.back();
      stack.pop_back();
      if (data.files[index].same_as != kNone) index = data.files[index].same_as;
      if (visited[index]) continue;
      visited[index] = 1;
      const TCatalogFile& file = data.files[index];
      if (query.is_uri) {
        const std::string& uri = *query.uri;
        if (auto it = file.uri.find(uri); it != file.uri.end()) return it->second;
        if (const TAffixEntry* entry = Longest(file.rewrite_uri, uri, false))
          return entry->target + uri.substr(entry->match.size());
        if (const TAffixEntry* entry = Longest(file.uri_suffix, uri, true)) return entry->target;
        for (const TDelegate& delegate : file.delegate_uri)
          if (StartsWith(uri, delegate.match)) delegates.push_back(&delegate);
      } else {
        if (query.system_id) {
          const std::string& system_id = *query.system_id;
          if (auto it = file.system.find(system_id); it != file.system.end()) return it->second;
          if (const TAffixEntry* entry = Longest(file.rewrite_system, system_id, false))
            return entry->target + system_id.substr(entry->match.size());
          if (const TAffixEntry* entry = Longest(file.system_suffix, system_id, true))
            return entry->target;
          for (const TDelegate& delegate : file.delegate_system)
            if (StartsWith(system_id, delegate.match)) delegates.push_back(&delegate);
          if (!delegates.empty()) query.public_id.reset();
        }
        if (query.public_id && delegates.empty()) {
          // With a system identifier as well, only entries where prefer is public count.
          const std::string& public_id = *query.public_id;
          const TExactMap& entries = query.system_id ? file.public_preferred : file.public_any;
          if (auto it = entries.find(public_id); it != entries.end()) return it->second;
          for (const TDelegate& delegate : file.delegate_public) {
            if ((delegate.prefer_public || !query.system_id) &&
                StartsWith(public_id, delegate.match))
              delegates.push_back(&delegate);
          }
          if (!delegates.empty()) query.system_id.reset();
        }
      }
      if (!delegates.empty()) {
        delegate_depth = depth + 1;
        break;
      }
      if (depth < kMaxDepth) {
        for (auto it = file.next.rbegin(); it != file.next.rend(); ++it)
          stack.emplace_back(*it, depth + 1);
      }
    }
    // No match, and no delegation: nothing. A delegation that finds nothing
    // is nothing too; the catalogs after the delegating one are not asked.
    if (delegates.empty() || delegate_depth > kMaxDepth) return std::nullopt;
    std::stable_sort(
        delegates.begin(), delegates.end(),
        [](const TDelegate* a, const TDelegate* b) { return a->match.size() > b->match.size(); });
    stack.clear();
    for (auto it = delegates.rbegin(); it != delegates.rend(); ++it)
      stack.emplace_back((*it)->catalog, delegate_depth);
  }
}

}  // namespace

TCatalogResolver::TCatalogResolver(const std::vector<std::string>& catalog_files,
                                   std::unique_ptr<TEntityResolver> next, TPrefer prefer)
    : data_(new TData), next_(std::move(next)) {
  if (!next_) next_.reset(new TLocalFileResolver());
  TCatalogLoader(*data_, prefer == TPrefer::Public).Load(catalog_files);
}

TCatalogResolver::~TCatalogResolver() = default;

const std::vector<std::string>& TCatalogResolver::Warnings() const noexcept {
  return data_->warnings;
}

std::optional<std::string> TCatalogResolver::LookupExternalID(std::string_view public_id,
                                                              std::string_view system_id) const {
  // XML Catalogs section 7.1.1: a public identifier that is a URN is
  // unwrapped; a system identifier that is one stands for a public
  // identifier, and is dropped (also when it contradicts the public
  // identifier given, the recovery the standard allows).
  TQuery query;
  if (!public_id.empty()) {
    auto unwrapped = UnwrapPublicIdURN(public_id);
    query.public_id = unwrapped ? *std::move(unwrapped) : NormalizePublicId(public_id);
  }
  if (!system_id.empty()) {
    if (auto unwrapped = UnwrapPublicIdURN(system_id)) {
      if (!query.public_id) query.public_id = *std::move(unwrapped);
    } else {
      query.system_id = NormalizeSystemId(system_id);
    }
  }
  if (!query.public_id && !query.system_id) return std::nullopt;
  return Lookup(*data_, std::move(query));
}

std::optional<std::string> TCatalogResolver::LookupURI(std::string_view uri) const {
  // A "urn:publicid:" URN is looked up as that public identifier alone.
  if (auto unwrapped = UnwrapPublicIdURN(uri)) {
    TQuery query;
    query.public_id = *std::move(unwrapped);
    return Lookup(*data_, std::move(query));
  }
  TQuery query;
  query.is_uri = true;
  query.uri = NormalizeSystemId(uri);
  return Lookup(*data_, std::move(query));
}

TResolvedEntity TCatalogResolver::Resolve(const TEntityRequest& request) const {
  const std::optional<std::string> mapped = LookupExternalID(request.public_id, request.system_id);
  if (!mapped) return next_->Resolve(request);
  TEntityRequest mapped_request = request;
  mapped_request.system_id = *mapped;
  return next_->Resolve(mapped_request);
}

std::optional<std::vector<std::string>> CatalogFilesFromEnvironment() {
  const char* value = std::getenv("XML_CATALOG_FILES");
  if (!value) return std::nullopt;
  std::vector<std::string> files;
  const std::string_view list(value);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t start = list.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(list.find_first_of(" \t\r\n", start), list.size());
    files.emplace_back(list.substr(start, end - start));
    at = end;
  }
  return files;
}

std::unique_ptr<TCatalogResolver> CatalogResolverFromEnvironment(
    std::unique_ptr<TEntityResolver> next) {
  const std::optional<std::vector<std::string>> files = CatalogFilesFromEnvironment();
  if (!files || files->empty()) return nullptr;
  return std::unique_ptr<TCatalogResolver>(new TCatalogResolver(*files, std::move(next)));
}

}  // namespace xmlkit

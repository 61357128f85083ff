// External entities: what the reader asks for when it is to read the external
// DTD subset or an external entity, the resolver that answers (the caller may
// put its own in place), the default resolver that reads local files only,
// and OASIS XML Catalogs (V1.1), which map public and system identifiers to
// local files. No part of this ever reaches the network.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../runtime/exception.h"
#include "../runtime/export.h"
#include "../runtime/stream.h"

namespace xmlkit {

// What the reader loads.
enum class TEntityKind : std::uint8_t {
  ExternalSubset,   // the external subset: <!DOCTYPE d SYSTEM "d.dtd">
  ParameterEntity,  // an external parameter entity: <!ENTITY % p SYSTEM "p.ent"> at %p;
  GeneralEntity,    // an external parsed general entity: <!ENTITY g SYSTEM "g.xml"> at &g;
};

// One request of the reader to a resolver. The views belong to the reader and
// are valid during the call of Resolve only: a resolver copies what it keeps.
struct XMLKIT_API TEntityRequest {
  TEntityKind kind = TEntityKind::ExternalSubset;
  // The entity's name ("p" for %p;, "g" for &g;); "" for the external subset.
  std::string_view name;
  // The public identifier as written; "" when there is none.
  std::string_view public_id;
  // The system identifier as written: a URI reference, relative or absolute.
  std::string_view system_id;
  // What system_id is relative to: the location of the entity that holds the
  // declaration (XML 1.0 section 4.2.2), so the document's own for the
  // external subset and for what the internal subset declares, the external
  // subset's or a parameter entity's for what they declare. An absolute URI
  // or a local path (with no scheme: "docs/a.xml" is relative to the current
  // folder); "" when that entity has no location (a document read from
  // memory that was given no base).
  std::string_view base_uri;
  // The most bytes the reader takes (what is left of its budget): an entity
  // that holds more is answered TooLarge, and a file is then not read at all.
  std::uint64_t max_size = UINT64_MAX;
};

// The answer to a request: the entity's bytes with the URI they were read
// from, or a refusal with its reason. A resolver always answers; there is no
// "not found, read it yourself". Movable, not copyable.
class XMLKIT_API TResolvedEntity {
 public:
  enum class TStatus : std::uint8_t {
    Loaded,    // the bytes are in Text() or in the stream
    Refused,   // Reason() says why
    TooLarge,  // more than the request's max_size bytes; Reason() says so
  };

  // The entity's bytes, read from uri: the base URI of the references inside
  // the entity and its name in the reader's messages (an absolute URI or a
  // local path, as TEntityRequest::base_uri).
  static TResolvedEntity FromText(std::string text, std::string uri);
  // A stream to read the entity from, to its end; the answer owns it, and so
  // does whoever takes it (LoadExternalEntity reads it and destroys it).
  static TResolvedEntity FromStream(std::unique_ptr<TStream> stream, std::string uri);
  // A refusal. reason is what the reader puts into its error, a whole
  // sentence as "Refused to load \"http://x.org/a.dtd\": only local files are read".
  static TResolvedEntity Refusal(std::string reason);
  // An entity of uri that holds more than max_size bytes (size, when known;
  // otherwise any value above max_size).
  static TResolvedEntity TooLarge(const std::string& uri, std::uint64_t size,
                                  std::uint64_t max_size);

  TStatus Status() const noexcept { return status_; }
  bool Loaded() const noexcept { return status_ == TStatus::Loaded; }
  // The bytes of an answer made FromText ("" otherwise).
  const std::string& Text() const noexcept { return text_; }
  // Hands the bytes over and leaves Text() empty.
  std::string TakeText() noexcept {
    std::string text;
    text.swap(text_);
    return text;
  }
  // The stream of an answer made FromStream (nullptr otherwise), still owned by the answer.
  TStream* Stream() const noexcept { return stream_.get(); }
  // Hands the stream over, to the caller's ownership.
  std::unique_ptr<TStream> TakeStream() noexcept { return std::move(stream_); }
  const std::string& URI() const noexcept { return uri_; }
  // Why the entity was refused or is too large ("" when Loaded).
  const std::string& Reason() const noexcept { return reason_; }
  // The entity's size in bytes: of the text, or the size a TooLarge answer gave.
  std::uint64_t Size() const noexcept { return size_; }

 private:
  TResolvedEntity() = default;
  TStatus status_ = TStatus::Refused;
  std::string text_;
  std::unique_ptr<TStream> stream_;
  std::string uri_;
  std::string reason_;
  std::uint64_t size_ = 0;
};

// Finds and opens the entities the reader asks for. The reader calls Resolve
// once for each external entity it reads, from the thread that reads, and
// owns the answer. One resolver may serve several readers in several
// threads at once, so Resolve is const: it must not change shared state
// without a lock of its own (the library's resolvers change nothing after
// they are made). An exception that Resolve raises passes through the reader
// to the reader's caller.
class XMLKIT_API TEntityResolver {
 public:
  virtual ~TEntityResolver() = default;
  // The answer to request; never "no answer".
  virtual TResolvedEntity Resolve(const TEntityRequest& request) const = 0;
};

// The default resolver: local files only. system_id is resolved against
// base_uri as RFC 3986 section 5 says (relative references, "." and ".."
// segments, "?query" and "#fragment"), where a base or a target without a
// scheme is a local path as written, and "file:" URIs name local files with
// an empty or "localhost" authority (file:///x, file://localhost/x, file:/x)
// and %HH decoded in their path. Every other scheme (http, https, ftp, data,
// jar, ...) and a file URI of another host is refused: nothing is fetched
// from anywhere else. Only a regular file is read: a folder, a device or a
// FIFO is refused without being opened, so that nothing blocks. The answer
// is the file's text, named by its local path. Keeps no state: safe from any
// number of threads.
//   Refused to load "http://x.org/a.dtd": only local files are read
//   Refused to load "a.dtd": no base URI to resolve it against
//   Refused to load "file:///x/a.dtd?v=2": not a local file path
//   Refused to load "/dev/zero": not a regular file
//   Refused to load "/x/big.ent": larger than the 1048576 bytes allowed
//   Cannot open file /x/a.dtd: No such file or directory
//   Cannot read file /x/a.dtd: Input/output error
class XMLKIT_API TLocalFileResolver : public TEntityResolver {
 public:
  // What a relative system identifier means when the request has no base
  // URI: refused, or relative to the current folder.
  enum class TNoBase : std::uint8_t { Refuse, CurrentFolder };
  explicit TLocalFileResolver(TNoBase no_base = TNoBase::Refuse) noexcept : no_base_(no_base) {}
  // The file's text, or a refusal; raises nothing but std::bad_alloc.
  TResolvedEntity Resolve(const TEntityRequest& request) const override;

 private:
  TNoBase no_base_;
};

// What the reader calls: asks resolver for request and brings the answer to
// text. A stream is read to its end and destroyed; text or a stream of more
// than request.max_size bytes becomes TooLarge, a stream that fails to read a
// refusal with the stream's message; an answer without a URI is named by
// request.system_id. The result is Loaded with Text(), Refused or TooLarge.
// An exception of resolver.Resolve passes through.
XMLKIT_API TResolvedEntity LoadExternalEntity(const TEntityResolver& resolver,
                                              const TEntityRequest& request);

// The base URI of a document read from the file file_name: the name itself,
// with "./" before a relative name whose first part holds a ":" (which would
// read as a URI scheme).
XMLKIT_API std::string FileBaseURI(std::string_view file_name);

// A catalog that cannot be used: "Cannot open file NAME: REASON",
// "Refused to load \"NAME\": REASON" (as TLocalFileResolver's) or
// "NAME is not an XML catalog: ...". A catalog that is not well-formed XML
// raises the reader's EXMLReadError instead.
XMLKIT_DECLARE_EXCEPTION(ECatalogError, Exception);

// A resolver that looks the identifiers up in OASIS XML Catalogs (V1.1) and
// hands what they map to, or the request itself when they map nothing, to
// another resolver (the default: a TLocalFileResolver) that reads it.
// Understood: public, system, rewriteSystem, systemSuffix, delegatePublic,
// delegateSystem, nextCatalog, group, prefer, xml:base, and for URIs uri,
// rewriteURI, uriSuffix, delegateURI; other elements and those of other
// namespaces are ignored with what they hold. Public identifiers are
// normalised and "urn:publicid:" URNs unwrapped, system identifiers
// normalised, and lookups follow the order the standard gives (system
// entries first, then public ones subject to prefer, then nextCatalog
// entries in order; a delegation starts again in the catalogs it names
// only). The catalogs are read when the resolver is made, once each, up to
// 50 catalogs deep and 1000 catalog files; a cycle among them is followed
// once. Nothing changes after that: Resolve and the lookups are safe from any
// number of threads (if the next resolver is).
class XMLKIT_API TCatalogResolver : public TEntityResolver {
 public:
  // Which of a public and a system identifier decides when both are given,
  // where a catalog says no prefer of its own.
  enum class TPrefer : std::uint8_t { Public, System };

  // Reads the catalogs of catalog_files (file names, or file: URIs) and what
  // they reach. A catalog named here that cannot be read or is no catalog
  // raises ECatalogError (EXMLReadError when not well-formed); one reached
  // through nextCatalog or a delegation is skipped as the standard says,
  // with a line in Warnings(). next (taken over; nullptr: a new
  // TLocalFileResolver) reads what the catalogs map to.
  explicit TCatalogResolver(const std::vector<std::string>& catalog_files,
                            std::unique_ptr<TEntityResolver> next = nullptr,
                            TPrefer prefer = TPrefer::Public);
  ~TCatalogResolver() override;
  TCatalogResolver(const TCatalogResolver&) = delete;
  TCatalogResolver& operator=(const TCatalogResolver&) = delete;

  // The request with its system identifier replaced by what the catalogs map
  // the identifiers to, or the request as it is, answered by the next resolver.
  TResolvedEntity Resolve(const TEntityRequest& request) const override;

  // The URI the catalogs map an external identifier to (public_id or
  // system_id "" for none), or nullopt when they map it to nothing.
  std::optional<std::string> LookupExternalID(std::string_view public_id,
                                              std::string_view system_id) const;
  // The URI the catalogs map a URI reference to (uri entries), or nullopt.
  std::optional<std::string> LookupURI(std::string_view uri) const;

  // What was skipped while the catalogs were read, one sentence each, as
  // "Skipped catalog /etc/xml/x.xml: Cannot open file /etc/xml/x.xml: No such
  // file or directory".
  const std::vector<std::string>& Warnings() const noexcept;

  // The catalogs as read; defined inside the library only.
  struct TData;

 private:
  std::unique_ptr<TData> data_;
  std::unique_ptr<TEntityResolver> next_;
};

// The catalog files that the XML_CATALOG_FILES variable names, read from the
// environment at this call (split at white space; each a file name or a
// file: URI, as xmllint reads it); nullopt when the variable is not set. The
// library reads no environment variable anywhere else. Not to be called while
// another thread changes the environment.
XMLKIT_API std::optional<std::vector<std::string>> CatalogFilesFromEnvironment();

// A catalog resolver of the files XML_CATALOG_FILES names, owned by the
// caller, that hands its answers to next (nullptr: a new TLocalFileResolver);
// nullptr when the variable is not set or names no file. Raises as
// TCatalogResolver's constructor.
XMLKIT_API std::unique_ptr<TCatalogResolver> CatalogResolverFromEnvironment(
    std::unique_ptr<TEntityResolver> next = nullptr);

}  // namespace xmlkit

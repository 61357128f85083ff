// The XML reader: checks an XML text and builds a new document from it,
// stopping at the first error with an EXMLReadError that names the line and
// column ("In test.xml (line 3 pos 7): Expected element").
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../dom/dom.h"
#include "../runtime/exception.h"
#include "../runtime/export.h"
#include "../runtime/stream.h"
#include "resolver.h"

namespace xmlkit {

struct TValidityError;  // validation/validity.h

// The reader's parse error. Message() is the whole composed message; the parts
// are kept for tools that show the source line of the error.
class XMLKIT_API EXMLReadError : public Exception {
 public:
  EXMLReadError(std::string message, std::string text, std::string source_name, int line,
                int column, std::size_t offset, std::string open_element = std::string(),
                TSourcePosition open_element_at = TSourcePosition())
      : Exception(std::move(message)),
        text_(std::move(text)),
        source_name_(std::move(source_name)),
        line_(line),
        column_(column),
        offset_(offset),
        open_element_(std::move(open_element)),
        open_element_at_(open_element_at) {}
  const char* ClassName() const noexcept override { return "EXMLReadError"; }
  // The specific text, as "Expected element".
  const std::string& Text() const noexcept { return text_; }
  const std::string& SourceName() const noexcept { return source_name_; }
  // 1-based line (counted by line feeds; with keep_whitespace CR LF and a lone
  // CR end a line too) and column (in bytes of the input as given, also when
  // the reader decoded it) of the error.
  int Line() const noexcept { return line_; }
  int Column() const noexcept { return column_; }
  // Byte offset of the error from the start of the input.
  std::size_t Offset() const noexcept { return offset_; }
  // For an error that leaves an element of the document's text open (the
  // text ends in its content, or an end tag of another name comes first):
  // its name, and where its start tag begins, counted as Line() and
  // Column() are. "" and zeros for every other error.
  const std::string& OpenElement() const noexcept { return open_element_; }
  const TSourcePosition& OpenElementPosition() const noexcept { return open_element_at_; }

 private:
  std::string text_;
  std::string source_name_;
  int line_;
  int column_;
  std::size_t offset_;
  std::string open_element_;
  TSourcePosition open_element_at_;
};

// The document class of every document the reader builds.
class XMLKIT_API TXMLReaderDocument : public TXMLDocument {
 public:
  const char* ClassName() const noexcept override { return "TXMLReaderDocument"; }
  // Makes doc_type (a child of this document) the document's DocType.
  void AssignDocType(TDOMDocumentType* doc_type) noexcept { SetDocType(doc_type); }

 protected:
  const TSourcePosition* FindSourcePosition(const TDOMNode* node) const noexcept override;

 private:
  friend class TXMLReader;
  // Where the reader made each node, sorted by the node's address; empty
  // unless the document was read with record_positions.
  std::vector<std::pair<const TDOMNode*, TSourcePosition>> positions_;
};

// The class of the document type node the reader builds.
class XMLKIT_API TXMLReaderDocumentType : public TDOMDocumentType {
 public:
  using TDOMDocumentType::TDOMDocumentType;
  const char* ClassName() const noexcept override { return "TXMLReaderDocumentType"; }
};

// What the reader accepts, checks and keeps. A default-constructed value is the
// library's default reader: 8-bit text, ASCII names, whitespace-only runs and
// processing instructions dropped, the document type kept only as its name.
// Complete() turns on every part but record_positions and
// replace_entity_references: it reads every well-formed XML 1.0 document,
// refuses every one that is not, processes its internal subset (entities
// expanded, attribute defaults supplied) and keeps all that a writer needs to
// write the document back. Each part can also be set
// on its own:
//   auto settings = TReaderSettings::Complete();
//   settings.namespaces = false;
//   ReadDocumentFile(name, settings);
struct XMLKIT_API TReaderSettings {
  // Names made of XML 1.0 (fifth edition) name characters, read from UTF-8.
  bool unicode_names = false;
  // The text decoded to UTF-8 from UTF-8 with or without a byte order mark,
  // UTF-16 (LE or BE), ISO-8859-1, US-ASCII or windows-1252; any other declared
  // encoding is refused, as are bytes not valid in the document's encoding and
  // a declaration that contradicts the bytes. The whole input is read (no cut
  // at a NUL byte); a decoded NUL ends the text unless check_characters.
  bool decode_encodings = false;
  // Every character of the document, read as UTF-8, also through a character
  // reference, is an XML Char: malformed UTF-8, a NUL and other control
  // characters, U+FFFE and U+FFFF are errors at their place.
  bool check_characters = false;
  // Processing instructions kept as nodes wherever they stand.
  bool keep_processing_instructions = false;
  // Every text run kept as it stands, whitespace-only runs and leading
  // whitespace included; line ends and attribute values normalised as XML 1.0
  // says (CR LF and a lone CR read as LF).
  bool keep_whitespace = false;
  // The document type's public and system identifiers and its internal subset
  // kept, whatever its name.
  bool keep_doctype = false;
  // The XML declaration's standalone value and the byte order mark kept.
  bool keep_declaration = false;
  // Every well-formedness constraint of XML 1.0 that a reader without external
  // entities can check: unique attributes, declared entities, no recursion, no
  // "<" in attribute values, the replacement texts of entities, "]]>" in content.
  bool check_wellformedness = false;
  // Namespaces in XML 1.0: every element and attribute gets its namespace
  // URI, prefix and local name, and namespace well-formedness is checked.
  bool namespaces = false;
  // The document type processed (XML 1.0 sections 4.4 and 5.1). Each needs
  // check_wellformedness, which reads the declarations they use.
  // An entity reference in content or in an attribute value keeps its node
  // (so that a writer writes the reference back) and gets the replacement of
  // its internal entity as read-only children: texts, elements, comments,
  // processing instructions and nested references (DOM Level 1). Attribute
  // values (GetAttribute, XPath) and TextContent() hold the replacement, as
  // XML 1.0 section 3.3.3 normalises it.
  bool entity_reference_children = false;
  // Each reference to an internal entity replaced by its content instead,
  // adjacent texts merged: no entity reference nodes where the replacement is
  // known. Not part of Complete().
  bool replace_entity_references = false;
  // Every attribute that the internal subset declares with a default
  // (#FIXED or a value) and that an element lacks is supplied, with
  // Specified() false; defaulted namespace declarations bind their namespace.
  // Attributes read from the document then have Specified() true.
  bool default_attributes = false;
  // The document type's Entities() holds a read-only TDOMEntity for each
  // general entity declared, and Notations() a TDOMNotation for each notation.
  bool doctype_declarations = false;
  // The bound on entity expansion: once the text that references expand to
  // passes entity_expansion_threshold bytes, it may be at most
  // max_entity_amplification times the text read so far; a reference past
  // it is an error, so that nested entities cannot make a small document
  // expand beyond memory (the "billion laughs").
  double max_entity_amplification = 100.0;
  std::size_t entity_expansion_threshold = std::size_t{8} << 20;
  // External entities: the external DTD subset, external parameter entities
  // and external parsed general entities read where the document refers to
  // them, through entity_resolver (nullptr: a TLocalFileResolver, which reads
  // local files only, relative to the entity that declares them, and refuses
  // every other scheme). Off in both profiles: no file is read that the
  // caller did not ask for. Needs check_wellformedness.
  bool load_external_entities = false;
  // Validity (XML 1.0): every validity constraint checked against the
  // document type, external entities read as load_external_entities reads
  // them. Each validity error is collected; when the document is read, they
  // go to *validity_errors when given (and the document is returned),
  // otherwise the read raises EXMLValidityError with all of them. Needs
  // check_wellformedness.
  bool validate = false;
  std::vector<TValidityError>* validity_errors = nullptr;
  // The resolver of external entities, not owned; it must outlive the read.
  const TEntityResolver* entity_resolver = nullptr;
  // The document's own location, the base of the references in it: "" for
  // the file name given to ReadDocumentFile, or none for a text in memory.
  std::string base_uri;
  // With validate: a DTD to validate against in place of the external subset
  // the document names, or for a document without a document type (whose
  // root element may then have any name): its system identifier, resolved
  // as the resolver resolves one against base_uri.
  std::string dtd_system_id;
  // The limits on external entities: the bytes read from them in all, and
  // how deeply they may refer to one another.
  std::uint64_t max_external_bytes = std::uint64_t{256} << 20;
  int max_external_depth = 40;
  // Each node the reader makes records its line, column and byte offset,
  // counted as EXMLReadError counts them: TDOMNode::SourcePosition(). Every
  // attribute is then a node of its own, and each node costs 24 bytes more.
  bool record_positions = false;

  // Every part on but record_positions and replace_entity_references.
  static TReaderSettings Complete() noexcept;
};

// Reads the named file into a new document, owned by the caller; an empty file
// gives nullptr. Raises EFOpenError ("Cannot open file NAME") when the file
// cannot be opened and EXMLReadError at the first error (the source name in the
// message is file_name).
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentFile(const std::string& file_name);

// The same for the content of a stream; source_name appears in error messages.
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentStream(TStream& stream,
                                                            const std::string& source_name);
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentStream(std::istream& stream,
                                                            const std::string& source_name);

// The same for a text already in memory. The text ends at its first NUL byte
// or after text.size() bytes. An empty text gives nullptr.
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentMemory(std::string_view text,
                                                            const std::string& source_name);

// The same four with reader settings; the forms above read with TReaderSettings{}.
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentFile(const std::string& file_name,
                                                          const TReaderSettings& settings);
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentStream(TStream& stream,
                                                            const std::string& source_name,
                                                            const TReaderSettings& settings);
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentStream(std::istream& stream,
                                                            const std::string& source_name,
                                                            const TReaderSettings& settings);
XMLKIT_API std::unique_ptr<TXMLDocument> ReadDocumentMemory(std::string_view text,
                                                            const std::string& source_name,
                                                            const TReaderSettings& settings);

// ------------------------------------------------ reading without exceptions

// How a read without exceptions ended (TReadResult::code).
enum class TReadCode : int {
  kOk = 0,       // read; the document is set (nullptr for an empty text)
  kCannotOpen,   // the file could not be opened (what raises EFOpenError)
  kCannotRead,   // the file could not be read to its end (EFReadError, EStreamError)
  kMalformed,    // the text is no document the settings accept (EXMLReadError)
  kOutOfMemory,  // memory ran out (std::bad_alloc)
  kFailed,       // any other failure
};

// The outcome of a read without exceptions: the document, owned by the
// caller, or the error. For kMalformed the fields are EXMLReadError's parts;
// for the other errors message and text are the message (line, column and
// offset 0). message, text and source_name may be empty when memory ran out
// while they were copied; code and the numbers are always set.
struct XMLKIT_API TReadResult {
  std::unique_ptr<TXMLDocument> document;
  TReadCode code = TReadCode::kOk;
  std::string message;      // "In f.xml (line 3 pos 7): Expected element"
  std::string text;         // "Expected element"
  std::string source_name;  // "f.xml"
  int line = 0;             // 1-based, as EXMLReadError::Line()
  int column = 0;           // 1-based, in bytes, as EXMLReadError::Column()
  std::size_t offset = 0;   // from the start of the input, in bytes
  // True when the read succeeded (the document may still be nullptr: empty).
  explicit operator bool() const noexcept { return code == TReadCode::kOk; }
};

// ReadDocumentFile and ReadDocumentMemory that raise nothing: no exception,
// std::bad_alloc included, leaves them, so they can be called from code built
// with -fno-exceptions (the library itself is built with exceptions and
// catches them inside). Names are views, so that the call allocates nothing
// on the caller's side. The forms without settings read with TReaderSettings{}.
XMLKIT_API TReadResult ReadDocumentFileNoThrow(std::string_view file_name) noexcept;
XMLKIT_API TReadResult ReadDocumentFileNoThrow(std::string_view file_name,
                                               const TReaderSettings& settings) noexcept;
XMLKIT_API TReadResult ReadDocumentMemoryNoThrow(std::string_view text,
                                                 std::string_view source_name) noexcept;
XMLKIT_API TReadResult ReadDocumentMemoryNoThrow(std::string_view text,
                                                 std::string_view source_name,
                                                 const TReaderSettings& settings) noexcept;

}  // namespace xmlkit

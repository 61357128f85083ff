// The pull reader: the reader's events one at a time, from a file, a stream or
// memory read in chunks of bounded size, with no tree built
// ("while (reader.Next() != TXMLPullEvent::kEndDocument) ...").
//
// It is the same reader as ReadDocumentFile and the others: the same settings,
// the same checks in the same order, and the same EXMLReadError, message,
// line, column and offset for every document. Its own memory is bounded by the
// depth of the document, the longest single token (a name, a tag with its
// attributes, a comment, a CDATA section, the document type declaration; a run
// of text is handed out in pieces) and the chunk size, whatever the size of
// the input.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../dom/dom.h"
#include "../runtime/exception.h"
#include "../runtime/export.h"
#include "../runtime/stream.h"
#include "xmlread.h"

namespace xmlkit {

// What TXMLPullReader::Next() moved to.
enum class TXMLPullEvent : int {
  kNone,                   // before the first Next()
  kStartElement,           // a start tag, or an empty-element tag (then kEndElement follows)
  kEndElement,             // an end tag, or the end of an empty-element tag
  kText,                   // character data, references to characters resolved
  kCDATA,                  // a CDATA section
  kComment,                // a comment
  kProcessingInstruction,  // a processing instruction (kept by the settings)
  kDocumentType,           // the document type declaration
  kEntityReference,        // a reference to an entity the reader does not expand
  kEndDocument,            // the end of the document; Next() may not be called again
};

// How the pull reader reads its input.
struct XMLKIT_API TPullOptions {
  // The bytes read from the input at a time.
  std::size_t chunk_size = std::size_t{256} << 10;
  // A run of text longer than this is handed out in pieces of about this
  // size (IsPartial() on each piece but the last).
  std::size_t text_piece = std::size_t{256} << 10;
  // Counts the nodes a tree of the document would hold (NodeCount()).
  bool count_nodes = false;
};

// A call that does not fit the reader's state or its current event (an
// attribute of a text event, ReadSubtree off a start tag, Next() after the end
// of the document or after an error). The message is fixed:
// "EXMLPullMisuse in TXMLPullReader.NAME".
class XMLKIT_API EXMLPullMisuse : public Exception {
 public:
  explicit EXMLPullMisuse(const char* method)
      : Exception(std::string("EXMLPullMisuse in TXMLPullReader.") + method) {}
  const char* ClassName() const noexcept override { return "EXMLPullMisuse"; }
};

// One attribute of a start tag, as views that last until the next Next().
struct TXMLPullAttribute {
  std::string_view name;           // the qualified name, as written
  std::string_view value;          // normalised as the settings say, references replaced
  std::string_view prefix;         // with namespaces: the prefix, "" for none
  std::string_view local_name;     // with namespaces: the part after the colon; else the name
  std::string_view namespace_uri;  // with namespaces: the namespace, "" for none
  bool specified = true;           // false for a default the document type supplied
};

// Reads one document, event by event. Not copyable; one thread at a time.
// Every setting of TReaderSettings is read as the tree reader reads it but
// validate: the pull reader does not validate, and each constructor raises
// EXMLPullMisuse ("EXMLPullMisuse in TXMLPullReader.TXMLPullReader") when
// it is set (read the document into a tree to validate it).
class XMLKIT_API TXMLPullReader {
 public:
  // Over the named file. Raises EFOpenError ("Cannot open file NAME") when it
  // cannot be opened; errors name the file as their source.
  explicit TXMLPullReader(const std::string& file_name,
                          const TReaderSettings& settings = TReaderSettings{},
                          const TPullOptions& options = TPullOptions{});
  // Over a stream, which must outlive the reader; source_name appears in
  // error messages.
  TXMLPullReader(TStream& stream, const std::string& source_name,
                 const TReaderSettings& settings = TReaderSettings{},
                 const TPullOptions& options = TPullOptions{});
  TXMLPullReader(std::istream& stream, const std::string& source_name,
                 const TReaderSettings& settings = TReaderSettings{},
                 const TPullOptions& options = TPullOptions{});
  // Over a text in memory, which must outlive the reader (it is read from
  // where it is, a chunk at a time). The text ends at its first NUL byte or
  // after text.size() bytes, as for ReadDocumentMemory. The reader is the
  // caller's.
  static std::unique_ptr<TXMLPullReader> FromMemory(
      std::string_view text, const std::string& source_name,
      const TReaderSettings& settings = TReaderSettings{},
      const TPullOptions& options = TPullOptions{});
  ~TXMLPullReader();
  TXMLPullReader(const TXMLPullReader&) = delete;
  TXMLPullReader& operator=(const TXMLPullReader&) = delete;

  // Moves to the next event and returns it. An empty input gives
  // kEndDocument at once. Raises EXMLReadError at the first error, exactly as
  // the tree reader does for the same text; the reader then stays failed.
  // Raises EXMLPullMisuse after kEndDocument or an error; std::bad_alloc and
  // the stream's errors (EFReadError, EStreamError) pass through.
  TXMLPullEvent Next();
  // The current event (kNone before the first Next()).
  TXMLPullEvent Event() const noexcept;

  // The views below last until the next Next() or ReadSubtree(); each raises
  // EXMLPullMisuse for an event that has no such part.
  // kStartElement, kEndElement: the element's qualified name;
  // kProcessingInstruction: its target; kDocumentType: the document type's
  // name; kEntityReference: the entity's name.
  std::string_view Name() const;
  // kStartElement, kEndElement: the parts of the name and its namespace
  // (with the settings' namespaces; else "", the name and "").
  std::string_view Prefix() const;
  std::string_view LocalName() const;
  std::string_view NamespaceURI() const;
  // kStartElement: the attributes, in the order the document gives them (a
  // repeated name, where the settings allow it, in the place of the first),
  // then the defaults the document type supplies.
  std::size_t AttributeCount() const;
  TXMLPullAttribute Attribute(std::size_t index) const;  // index < AttributeCount()
  // The value of the attribute of that qualified name, or nullopt.
  std::optional<std::string_view> AttributeValue(std::string_view name) const;
  // kStartElement: whether it was an empty-element tag ("<a/>"), whose
  // kEndElement follows at once.
  bool IsEmptyElement() const;
  // kText, kCDATA, kComment: the text; kProcessingInstruction: its data.
  std::string_view Value() const;
  // kText: whether the run of text goes on in the next event (a piece of a
  // run longer than TPullOptions::text_piece).
  bool IsPartial() const;
  // kDocumentType: the identifiers and the internal subset ("" when the
  // document has none, or when the settings do not keep them).
  std::string_view PublicId() const;
  std::string_view SystemId() const;
  std::string_view InternalSubset() const;

  // The number of elements open around the current event: 0 for the
  // document element's own start and end, 1 for its content, and so on.
  int Depth() const noexcept;
  // Where the current event's markup begins (its "<", a text's first byte, a
  // reference's "&"), counted as EXMLReadError counts; an event of an
  // entity's replacement stands where the reference to it does. Raises
  // EXMLPullMisuse before the first event and after an error.
  TSourcePosition Position() const;

  // At kStartElement: the element and all of its content as a tree of its own,
  // owned by the caller and never touched by the reader again: a document
  // holding a copy of the element, with the namespace declarations in scope
  // carried onto it (and, with record_positions, the nodes' positions in the
  // input). The reader then stands at the element's kEndElement. The memory
  // it takes is that of the element's text and tree. Raises EXMLPullMisuse
  // at any other event and EXMLReadError for an error in the content.
  std::unique_ptr<TXMLDocument> ReadSubtree();

  // With TPullOptions::count_nodes: the nodes a tree of the document read
  // so far would hold (the document, the document type with its entities
  // and notations once the end is reached, elements, attributes and the
  // nodes of their values, texts and the rest), without building it; 0
  // without count_nodes.
  std::size_t NodeCount() const noexcept;

  struct TImpl;

 private:
  TXMLPullReader(std::unique_ptr<TImpl> impl) noexcept;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace xmlkit

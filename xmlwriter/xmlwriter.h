// The XML writer: serialises a document as XML text, one element per line with
// two-space indentation, attribute values and text escaped, LF line ends.
#pragma once

#include <ostream>
#include <string>

#include "../dom/dom.h"
#include "../runtime/exception.h"
#include "../runtime/export.h"

namespace xmlkit {

// A node that cannot be written as well-formed XML: a comment holding "--" or
// ending in "-", a processing instruction whose data holds "?>", text whose
// control-Z (byte 26) would stand in a run of whitespace only, which a reader
// drops (control-Z has no character reference), or an element, attribute,
// processing instruction target, entity reference or document type name that
// is not an XML name (an element or attribute name that is not a qualified
// name where the document has namespaces). The message names the problem, as
// `Comment contains "--"` or `Element name "a b" is not an XML name`. The complete profile also
// refuses what it cannot write without a loss, as "Comment contains U+20AC, which ISO-8859-1 cannot
// hold" (see TWriterSettings).
XMLKIT_DECLARE_EXCEPTION(EXMLWriteError, Exception);

// How a document is written, whatever the output: the XML declaration, one
// element per line with two-space indentation, an element with text among its
// children on one line from its start tag on (as is all content nested more
// than 256 levels deep, so that indentation stays bounded), LF line ends. Attribute values
// escape " & < tab LF CR, text escapes & < > CR; whitespace that a reader would
// drop (a run of character data holding only whitespace, whitespace opening an
// element's content) is written as character references. Two documents may be
// written at once from different threads, also one document twice.

// How a document is laid out and what of it is written. A default-constructed
// value is the layout described above, byte for byte. Complete() keeps all
// that the complete reader keeps: the declaration as read, the document in
// its own encoding, the document type with its identifiers and internal
// subset, and mixed content and xml:space="preserve" written as they stand.
// Read with TReaderSettings::Complete(), written with Complete() and read
// again, a document gives the same tree but for the whitespace between the
// children of element-only content; written again, the same bytes.
struct XMLKIT_API TWriterSettings {
  // The indentation of one level: any number of spaces, a tab, or "" for line
  // breaks without indentation. Other characters raise EXMLWriteError.
  std::string indent = "  ";
  // Everything on one line: no line breaks and no indentation at all; the
  // document still ends with one line end.
  bool one_line = false;
  enum class TLineEnd { LF, CRLF };
  // The end of each line the layout makes. A line feed inside a text, a
  // comment and the like is written as it is, except with keep_layout (whose
  // reader reads CR LF as LF), where it follows this too.
  TLineEnd line_end = TLineEnd::LF;
  // Whether the XML declaration is written. Without it, keep_encoding writes
  // UTF-8, or UTF-16 with a byte order mark: what a reader can tell alone.
  bool xml_declaration = true;
  // The declaration as read (version, encoding, standalone), the document in
  // its own encoding (UTF-8, UTF-16 LE or BE, "UTF-16" in the byte order
  // InputEncoding gives, ISO-8859-1, US-ASCII, windows-1252; with its byte
  // order mark when it had one). The tree is
  // taken as UTF-8, every character checked to be an XML character. A
  // character the encoding cannot hold is written as a character reference
  // in text and attribute values and raises EXMLWriteError in names,
  // comments, processing instructions, CDATA sections and the document type;
  // so does an encoding name outside that set.
  bool keep_encoding = false;
  // The document type written for any name with its identifiers (PUBLIC,
  // SYSTEM or none) and its internal subset verbatim.
  bool keep_doctype = false;
  // Layout that changes nothing: only element-only content (a child that is
  // not character data, and no text but whitespace) is laid out anew, its
  // whitespace texts giving way; an element with other text (CDATA sections
  // and entity references count) and everything under xml:space="preserve"
  // (until xml:space="default") are written exactly as they stand. The output
  // is for a reader that keeps whitespace and reads line ends as XML 1.0 says:
  // whitespace is written as it is, and a carriage return in markup (a
  // comment, a name), which such a reader would read as a line feed, raises
  // EXMLWriteError.
  bool keep_layout = false;

  // Any of these three also refuses a node that has no place among children
  // (an attribute node in a child list and the like), which the default
  // profile leaves out with a console line (EXMLWriteError naming where it
  // stands, as `Attribute "x" as child 2 of /r[1]/a[2] cannot be written`).

  // keep_encoding, keep_doctype and keep_layout on; the layout fields as above.
  static TWriterSettings Complete();
};

// Writes the document to the named file. The new content goes to a temporary
// file in the same directory, flushed to the device and renamed over the file
// only once all was written, so a failure leaves an existing file as it was.
// An existing file keeps its permission bits; a symbolic link keeps pointing
// to the file it names, which is replaced. A device or FIFO is written in
// place, as is an existing writable file in a directory where no temporary
// file may be made. Raises EFCreateError ("Cannot create file NAME") when the
// file cannot be created, before anything is written; EFWriteError ("Cannot
// write file NAME: REASON") when writing, flushing or renaming fails; and
// EXMLWriteError for a node that cannot be written, leaving the file as it was.
XMLKIT_API void WriteDocumentFile(const TXMLDocument& document, const std::string& file_name);

// Writes the document to a stream and flushes it. Raises EXMLWriteError
// before writing anything when a node cannot be written, and EFWriteError
// ("Cannot write stream: ...") when the stream fails.
XMLKIT_API void WriteDocument(const TXMLDocument& document, std::ostream& out);

// The document as XML text. Raises EXMLWriteError as above.
XMLKIT_API std::string WriteDocumentToString(const TXMLDocument& document);

// The same three with writer settings; the forms above write with TWriterSettings{}.
XMLKIT_API void WriteDocumentFile(const TXMLDocument& document, const std::string& file_name,
                                  const TWriterSettings& settings);
XMLKIT_API void WriteDocument(const TXMLDocument& document, std::ostream& out,
                              const TWriterSettings& settings);
XMLKIT_API std::string WriteDocumentToString(const TXMLDocument& document,
                                             const TWriterSettings& settings);

// Writing one node: an element with its attributes and everything under it,
// a text, CDATA section, comment, processing instruction, entity reference or
// document type, written as the document writer writes it at its place in
// the tree (the same layout, so within mixed content or under
// xml:space="preserve" on one line as it stands there), from the left margin,
// with no XML declaration and in UTF-8 whatever the document's encoding (the
// only encoding a reader tells without a declaration or byte order mark;
// keep_encoding still checks every character). An element in a namespace
// declares on its start tag the namespaces its subtree's names use and its
// ancestors declared, so that the text reads back alone with the same names
// and namespaces. A document node writes the whole document, as the
// WriteDocument forms do. An attribute, entity or notation has no such form
// and raises EXMLWriteError ("Attribute "x" cannot be written on its own");
// so does a node that the document writer would refuse.

// Writes the node to the named file, replaced as WriteDocumentFile says, and
// raises what it raises.
XMLKIT_API void WriteNodeFile(const TDOMNode& node, const std::string& file_name,
                              const TWriterSettings& settings = TWriterSettings{});

// Writes the node to a stream and flushes it. Raises EXMLWriteError before
// writing anything when a node cannot be written, and EFWriteError ("Cannot
// write stream: ...") when the stream fails.
XMLKIT_API void WriteNode(const TDOMNode& node, std::ostream& out,
                          const TWriterSettings& settings = TWriterSettings{});

// The node as XML text. Raises EXMLWriteError as above.
XMLKIT_API std::string WriteNodeToString(const TDOMNode& node,
                                         const TWriterSettings& settings = TWriterSettings{});

}  // namespace xmlkit

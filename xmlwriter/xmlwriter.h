// The XML writer: serialises a document as XML text, one element per line with
// two-space indentation, attribute values and text escaped, LF line ends.
#pragma once

#include <ostream>
#include <string>

#include "dom/dom.h"
#include "runtime/exception.h"

namespace xmlkit {

// A node that cannot be written as well-formed XML (a comment holding "--", a
// processing instruction holding "?>").
XMLKIT_DECLARE_EXCEPTION(EXMLWriteError, Exception);

// Writes the document to the named file. The file is replaced only once the
// whole document is written and flushed, so a failure leaves an existing file
// as it was. Raises EFCreateError ("Cannot create file NAME") when the file
// cannot be created, EFWriteError ("Cannot write file NAME: REASON") when a
// write fails, and EXMLWriteError for a node that cannot be written.
void WriteDocumentFile(const TXMLDocument& document, const std::string& file_name);

// Writes the document to a stream; raises EFWriteError when the stream fails.
void WriteDocument(const TXMLDocument& document, std::ostream& out);

// The document as XML text.
std::string WriteDocumentToString(const TXMLDocument& document);

}  // namespace xmlkit

// Canonical XML: a document, or an element with all below it, written in the
// one form that every equivalent text of it has (W3C Canonical XML 1.0 and
// Exclusive XML Canonicalization 1.0), for comparing and signing documents.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "../dom/dom.h"
#include "../runtime/export.h"
#include "xmlwriter.h"

namespace xmlkit {

// Which canonical form is written.
enum class TCanonicalAlgorithm {
  // Canonical XML 1.0 (W3C Recommendation, 15 March 2001).
  kC14N10,
  // Exclusive XML Canonicalization 1.0 (W3C Recommendation, 18 July 2002):
  // an element declares only the namespaces it visibly uses (its own name's,
  // its attributes'), and those of inclusive_prefixes as Canonical XML does.
  kExclusiveC14N10,
  // The form of the W3C XML Conformance Test Suite's expected outputs: James
  // Clark's canonical XML (no namespace processing: attributes, xmlns ones
  // among them, sorted by name; " & < > tab LF CR written as &quot; &amp;
  // &lt; &gt; &#9; &#10; &#13;; "<?target data?>" with a space after the
  // target always; nothing between the top-level nodes; no comments), with
  // Sun's second form where the internal subset declares notations: a
  // document type "<!DOCTYPE name [", one "<!NOTATION ...>" line for each in
  // the order of their names, "]>" and a line feed, where the document type
  // stands. For testing readers; with_comments does not apply.
  kW3CTestCanonical,
};

// How a document is canonicalised. The default is Canonical XML 1.0 without
// comments.
struct XMLKIT_API TCanonicalSettings {
  TCanonicalAlgorithm algorithm = TCanonicalAlgorithm::kC14N10;
  // Comments kept (the "#WithComments" variants of both recommendations).
  bool with_comments = false;
  // Exclusive canonicalisation only: the InclusiveNamespaces PrefixList, the
  // prefixes whose declarations are written as Canonical XML 1.0 writes them
  // wherever they are in scope; "#default" stands for the default namespace.
  std::vector<std::string> inclusive_prefixes;
};

// What every canonical form here holds: UTF-8, no XML declaration, no document
// type, every entity reference written as its replacement (its children), every
// attribute of the tree written (defaulted ones too), empty elements as a start
// and an end tag, CDATA sections as text, line feeds as they are in the tree.
// Text escapes & < > and CR (&amp; &lt; &gt; &#xD;), attribute values & < " tab
// LF CR (&amp; &lt; &quot; &#x9; &#xA; &#xD;). Namespace declarations come
// first, the default one then by prefix, then the attributes by namespace URI
// and local name; a declaration the output has in force already is left out,
// xmlns:xml is never written, and xmlns="" only where the default namespace
// of the output would be wrong without it. Outside the document element each
// processing instruction (and comment, when kept) goes on a line of its own.
//
// The apex is a document (the whole of it) or an element (it and all below
// it, as the recommendations write a subtree: Canonical XML 1.0 declares on
// it every namespace in scope there and gives it the xml:* attributes of its
// ancestors that it lacks; exclusive canonicalisation does neither). The
// namespaces come from the xmlns attributes and from the names of elements
// and attributes that carry a namespace, so a tree built with CreateElementNS
// is written with the declarations it needs. The tree is walked without
// recursion and only read: two canonical writers may run at once on it.
//
// Raises EXMLWriteError for what has no canonical form: an apex that is not
// a document or an element; a relative namespace URI ("Relative namespace
// URI NAME", which both recommendations leave undefined: none is rewritten);
// a prefix in no namespace ("Namespace prefix P is not declared"); a prefix
// that one start tag would bind to two namespaces; a comment or processing
// instruction that cannot be written (as the writer's messages say).

// The canonical form of apex as a string.
XMLKIT_API std::string WriteCanonicalToString(const TDOMNode& apex,
                                              const TCanonicalSettings& settings = {});

// Writes the canonical form to a stream and flushes it. Raises EXMLWriteError
// before writing anything, and EFWriteError ("Cannot write stream: ...") when
// the stream fails.
XMLKIT_API void WriteCanonical(const TDOMNode& apex, std::ostream& out,
                               const TCanonicalSettings& settings = {});

// Writes the canonical form to the named file, replaced as WriteDocumentFile
// replaces it (a temporary file renamed over it once all is written), with
// the same errors: EFCreateError, EFWriteError, and EXMLWriteError leaving
// the file as it was.
XMLKIT_API void WriteCanonicalFile(const TDOMNode& apex, const std::string& file_name,
                                   const TCanonicalSettings& settings = {});

}  // namespace xmlkit

// The document type declaration and the markup declarations of its internal
// subset. They are checked and dropped; only the document type node, the
// comments of the subset and, for "html", the identifiers reach the document.
#include <cstring>

#include "dom/dom_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

void TXMLReader::ReadDocTypeDecl() {
  if (!TryConsume("<!DOCTYPE")) return;
  auto node = DOMAccess::NewNode<TXMLReaderDocumentType>(document_);
  TXMLReaderDocumentType* doc_type = node.get();
  document_->AssignDocType(doc_type);
  DOMAccess::LinkLast(document_, node.release());
  SkipSpaces();
  std::string_view name = RequireName();
  DOMAccess::SetName(doc_type, DOMString(name.data(), name.size()));
  SkipSpaces();
  if (TryConsume("[")) {
    ReadInternalSubset();
    SkipSpaces();
    Require(">");
  } else if (!TryConsume(">")) {
    // With no identifier here the cursor has not moved and ">" reports the text.
    TryExternalID(false);
    SkipSpaces();
    if (TryConsume("[")) {
      ReadInternalSubset();
      SkipSpaces();
    }
    Require(">");
  }
  SkipMisc(document_);
}

void TXMLReader::ReadInternalSubset() {
  for (;;) {
    SkipSpaces();
    if (ReadMarkupDecls()) continue;
    if (TryPEReference()) continue;
    Require("]");
    return;
  }
}

bool TXMLReader::ReadMarkupDecls() {
  bool any = false;
  while (TryElementDecl() || TryAttlistDecl() || TryEntityDecl() || TryNotationDecl() ||
         TrySkipPI() || TryComment(document_) || SkipSpaces())
    any = true;
  return any;
}

bool TXMLReader::TryPEReference() {
  if (!TryConsume("%")) return false;
  RequireName();
  Require(";");
  return true;
}

bool TXMLReader::TryElementDecl() {
  if (!TryConsume("<!ELEMENT")) return false;
  RequireSpaces();
  RequireName();
  RequireSpaces();
  if (TryConsume("EMPTY") || TryConsume("ANY")) {
  } else if (TryConsume("(")) {
    SkipSpaces();
    if (TryConsume("#PCDATA")) {
      SkipSpaces();
      if (TryConsume(")")) {
        TryConsume("*");
      } else {
        do {
          Require("|");
          SkipSpaces();
          RequireName();
          SkipSpaces();
        } while (!TryConsume(")*"));
      }
    } else {
      ReadChoiceOrSeq();
      SkipOccurrence();
    }
  } else {
    ReportError("Invalid content specification");
  }
  SkipSpaces();
  Require(">");
  return true;
}

void TXMLReader::SkipOccurrence() noexcept {
  int c = Peek();
  if (c == '?' || c == '*' || c == '+') ++cursor_;
}

// Reads a choice or sequence after its "(", nested groups included. The open
// groups are kept on an explicit stack (their separators, none yet = 0), so
// deeply nested models cost no native stack.
void TXMLReader::ReadChoiceOrSeq() {
  std::vector<char>& groups = group_separators_;
  groups.assign(1, '\0');
  SkipSpaces();
  for (;;) {
    // A content particle: a nested group or a name.
    if (TryConsume("(")) {
      groups.push_back('\0');
      SkipSpaces();
      continue;
    }
    RequireName();
    SkipOccurrence();
    for (;;) {
      SkipSpaces();
      if (TryConsume(")")) {
        groups.pop_back();
        if (groups.empty()) return;
        SkipOccurrence();  // of the nested group, a particle of the enclosing one
        continue;
      }
      char& separator = groups.back();
      if (separator == '\0') {
        int c = Peek();
        if (c != '|' && c != ',') ReportError("Expected \"|\" or \",\"");
        separator = static_cast<char>(c);
        ++cursor_;
      } else {
        Require(std::string_view(&separator, 1));
      }
      SkipSpaces();
      break;
    }
  }
}

bool TXMLReader::TryAttlistDecl() {
  if (!TryConsume("<!ATTLIST")) return false;
  RequireSpaces();
  RequireName();
  SkipSpaces();
  for (;;) {
    if (TryConsume(">")) return true;
    RequireName();
    RequireSpaces();
    // Keywords match as prefixes, in this order; a longer keyword comes first
    // where one begins with another.
    if (TryConsume("CDATA") || TryConsume("IDREFS") || TryConsume("IDREF") || TryConsume("ID") ||
        TryConsume("ENTITY") || TryConsume("ENTITIES") || TryConsume("NMTOKENS") ||
        TryConsume("NMTOKEN")) {
    } else if (TryConsume("NOTATION")) {
      RequireSpaces();
      Require("(");
      SkipSpaces();
      RequireName();
      SkipSpaces();
      while (!TryConsume(")")) {
        Require("|");
        SkipSpaces();
        RequireName();
        SkipSpaces();
      }
    } else if (TryConsume("(")) {
      SkipSpaces();
      TakeWhile(kCCName);
      SkipSpaces();
      while (!TryConsume(")")) {
        Require("|");
        SkipSpaces();
        TakeWhile(kCCName);
        SkipSpaces();
      }
    } else {
      ReportError("Invalid tokenized type");
    }
    RequireSpaces();
    if (TryConsume("#REQUIRED") || TryConsume("#IMPLIED")) {
    } else {
      if (TryConsume("#FIXED")) SkipSpaces();
      ReadAttributeValue(nullptr);  // checked, not kept
    }
    SkipSpaces();
  }
}

bool TXMLReader::TryEntityDecl() {
  if (!TryConsume("<!ENTITY")) return false;
  RequireSpaces();
  if (TryConsume("%")) {
    RequireSpaces();
    RequireName();
    RequireSpaces();
    if (!TryEntityValue() && !TryExternalID(false))
      ReportError("Expected entity value or external ID");
  } else {
    RequireName();
    RequireSpaces();
    if (!TryEntityValue()) {
      RequireExternalID();
      if (SkipSpaces() && TryConsume("NDATA")) {
        RequireSpaces();
        RequireName();
      }
    }
  }
  SkipSpaces();
  Require(">");
  return true;
}

bool TXMLReader::TryEntityValue() {
  int quote = Peek();
  if (quote != '"' && quote != '\'') return false;
  ++cursor_;
  const char q = static_cast<char>(quote);
  for (;;) {
    while (cursor_ < end_ && *cursor_ != q && *cursor_ != '%' && *cursor_ != '&') ++cursor_;
    if (cursor_ == end_) Require(std::string_view(&q, 1));
    if (*cursor_ == q) {
      ++cursor_;
      return true;
    }
    if (!TryPEReference()) TryReference(nullptr);  // checked, not kept
  }
}

bool TXMLReader::TryNotationDecl() {
  if (!TryConsume("<!NOTATION")) return false;
  RequireSpaces();
  RequireName();
  RequireSpaces();
  if (!TryExternalID(true)) ReportError("Expected external or public ID");
  SkipSpaces();
  Require(">");
  return true;
}

bool TXMLReader::TryExternalID(bool public_alone_allowed) {
  DOMString public_id;
  DOMString system_id;
  bool found = false;
  if (TryConsume("SYSTEM")) {
    RequireSpaces();
    system_id = ReadSystemLiteral();
    found = true;
  } else if (TryConsume("PUBLIC")) {
    RequireSpaces();
    public_id = RequirePubidLiteral();
    if (public_alone_allowed) {
      if (SkipSpaces() && (Peek() == '"' || Peek() == '\'')) system_id = ReadSystemLiteral();
    } else {
      RequireSpaces();
      system_id = ReadSystemLiteral();
    }
    found = true;
  }
  // The writer finds the identifiers of an "html" document type here; the last
  // identifier read wins.
  TDOMDocumentType* doc_type = document_->DocType();
  if (doc_type && doc_type->NodeName() == "html")
    SetDocTypeIdentifiers(document_, "html", public_id, system_id);
  return found;
}

void TXMLReader::RequireExternalID() {
  if (!TryExternalID(false)) ReportError("Expected external ID");
}

DOMString TXMLReader::RequirePubidLiteral() {
  int quote = Peek();
  if (quote != '\'' && quote != '"') ReportError("Expected quotation marks");
  ++cursor_;
  const char* start = cursor_;
  while (cursor_ < end_ && InClass(*cursor_, kCCPubid) && *cursor_ != quote) ++cursor_;
  DOMString literal(start, static_cast<std::size_t>(cursor_ - start));
  const char q = static_cast<char>(quote);
  Require(std::string_view(&q, 1));
  return literal;
}

DOMString TXMLReader::ReadSystemLiteral() {
  // Without a quotation mark the literal is empty and the caller's next step
  // reports whatever stands here.
  int quote = Peek();
  if (quote != '\'' && quote != '"') return DOMString();
  ++cursor_;
  const char* start = cursor_;
  const void* hit = std::memchr(start, quote, static_cast<std::size_t>(end_ - start));
  cursor_ = hit ? static_cast<const char*>(hit) : end_;
  DOMString literal(start, static_cast<std::size_t>(cursor_ - start));
  const char q = static_cast<char>(quote);
  Require(std::string_view(&q, 1));
  return literal;
}

}  // namespace xmlkit

// The document type declaration and the markup declarations of its internal
// subset. By default they are checked and dropped; only the document type
// node, the comments of the subset and, for "html", the identifiers reach the
// document. With keep_doctype the node keeps its identifiers and the subset's
// text; with check_wellformedness the declarations of entities and attribute
// types are kept for the checks of the content (entities.cpp).
#include <cstring>

#include "dom/dom_internal.h"
#include "validation/dtd_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

void TXMLReader::ReadDocTypeDecl() {
  const char* const lt = cursor_;
  if (!TryConsume("<!DOCTYPE")) return;
  auto node = DOMAccess::NewNode<TXMLReaderDocumentType>(document_);
  TXMLReaderDocumentType* doc_type = node.get();
  DOMString public_id, system_id;
  document_->AssignDocType(doc_type);
  if (record_) positions_.Add(doc_type, lt);
  DOMAccess::LinkLast(document_, node.release());
  if (!SkipSpaces() && check_ && IsNameStartAt<kAnyLoop>(cursor_))
    ReportError("Expected whitespace");
  std::string_view name = RequireName();
  if (namespaces_) CheckDeclaredQualifiedName(name);
  DOMAccess::SetName(doc_type, DOMString(name.data(), name.size()));
  if (validator_) validator_->DocumentType(name, ValidityWhere(lt));
  SkipSpaces();
  const char* subset = nullptr;
  if (TryConsume("[")) {
    subset = cursor_;
    ReadInternalSubset();
    if (settings_.keep_doctype) {
      doc_type->SetInternalSubset(
          DOMString(subset, static_cast<std::size_t>(cursor_ - 1 - subset)));
    }
    SkipSpaces();
    Require(">");
  } else if (!TryConsume(">")) {
    // With no identifier here the cursor has not moved and ">" reports the text.
    reading_doctype_id_ = true;
    const bool found = TryExternalID(false, &public_id, &system_id);
    reading_doctype_id_ = false;
    if (found) {
      if (settings_.keep_doctype) {
        doc_type->SetPublicID(public_id);
        doc_type->SetSystemID(system_id);
      }
      if (check_) Declarations().external_subset = true;
    }
    SkipSpaces();
    if (TryConsume("[")) {
      subset = cursor_;
      ReadInternalSubset();
      if (settings_.keep_doctype) {
        doc_type->SetInternalSubset(
            DOMString(subset, static_cast<std::size_t>(cursor_ - 1 - subset)));
      }
      SkipSpaces();
    }
    Require(">");
  }
  // The external subset after the internal one, whose declarations come first.
  if (validator_ && !settings_.dtd_system_id.empty())
    ReadExternalSubset({}, settings_.dtd_system_id, lt);
  else if (load_external_ && !system_id.empty())
    ReadExternalSubset(public_id.view(), system_id.view(), lt);
  if (doctype_declarations_) MakeDeclarationNodes(doc_type);
  if (dtd_model_) dtd_model_->EndDTD();
  SkipMisc(document_);
}

void TXMLReader::ReadInternalSubset() {
  for (;;) {
    SkipSpaces();
    if (ReadMarkupDecls()) continue;
    if (TryPEReference()) continue;
    if (!inputs_.empty()) {
      // The replacement text of a parameter entity, which holds whole declarations.
      if (cursor_ == end_) {
        LeaveText();
        continue;
      }
      ReportError("Expected markup declaration");
    }
    Require("]");
    return;
  }
}

bool TXMLReader::ReadMarkupDecls() {
  // Comments and instructions of the subset are part of its text when the
  // document type keeps it, and so are those of entities' texts.
  TDOMNode_WithChildren* owner = settings_.keep_doctype || !inputs_.empty() ? nullptr : document_;
  bool any = false;
  while (TryElementDecl() || TryAttlistDecl() || TryEntityDecl() || TryNotationDecl() ||
         TryProcessingInstruction(owner) || TryComment(owner) || SkipSpaces())
    any = true;
  return any;
}

bool TXMLReader::TryPEReference() {
  const char* const percent = cursor_;
  if (!TryConsume("%")) return false;
  std::string_view name = RequireName();
  Require(";");
  if (namespaces_) CheckNoColon(name, "entity name");
  if (check_) IncludeParameterEntity(name, percent);
  return true;
}

bool TXMLReader::TryElementDecl() {
  const char* const lt = cursor_;
  if (!TryConsume("<!ELEMENT")) return false;
  TDeclarationScope scope(*this, lt);
  // When validating, the content specification goes to the DTD model as it is read.
  TDTDModel* const model = dtd_model_;
  RequireSpaces();
  const std::string_view name = RequireModelName();
  if (model) model->BeginElementDecl(name, ValidityWhere(lt));
  RequireSpaces();
  if (TryConsume("EMPTY")) {
    if (model) model->ContentEmpty();
  } else if (TryConsume("ANY")) {
    if (model) model->ContentAny();
  } else if (TryConsume("(")) {
    const std::uint64_t open_text = TextId();  // of the "(", for the nesting check
    SkipSpaces();
    if (TryConsume("#PCDATA")) {
      if (model) model->ContentMixed();
      SkipSpaces();
      if (TryConsume(")")) {
        TryConsume("*");
      } else {
        do {
          Require("|");
          SkipSpaces();
          const std::string_view mixed = RequireModelName();
          if (model) model->MixedName(mixed);
          SkipSpaces();
        } while (!TryConsume(")*"));
      }
      // Both parentheses in one text (XML 1.0 section 3.2.1, for validity).
      if (model && TextId() != open_text) model->ReportNesting(TNesting::kGroup, ValidityWhere(lt));
    } else {
      ReadChoiceOrSeq(open_text);
      if (model) model->Occurrence(Peek());
      SkipOccurrence();
    }
  } else {
    ReportError("Invalid content specification");
  }
  SkipSpaces();
  Require(">");
  scope.End();
  if (model) model->EndElementDecl(InExternalMarkup());
  return true;
}

void TXMLReader::SkipOccurrence() noexcept {
  int c = Peek();
  if (c == '?' || c == '*' || c == '+') ++cursor_;
}

// Reads a choice or sequence after its "(", nested groups included. The open
// groups are kept on an explicit stack (their separators, none yet = 0), so
// deeply nested models cost no native stack.
void TXMLReader::ReadChoiceOrSeq(std::uint64_t open_text) {
  TDTDModel* const model = dtd_model_;
  std::vector<char>& groups = group_separators_;
  groups.assign(1, '\0');
  if (model) model->OpenGroup(open_text);
  SkipSpaces();
  for (;;) {
    // A content particle: a nested group or a name.
    if (TryConsume("(")) {
      groups.push_back('\0');
      if (model) model->OpenGroup(TextId());
      SkipSpaces();
      continue;
    }
    const std::string_view name = RequireModelName();
    if (model) {
      model->GroupName(name);
      model->Occurrence(Peek());
    }
    SkipOccurrence();
    for (;;) {
      SkipSpaces();
      if (TryConsume(")")) {
        groups.pop_back();
        if (model) model->CloseGroup(TextId());
        if (groups.empty()) return;
        if (model) model->Occurrence(Peek());
        SkipOccurrence();  // of the nested group, a particle of the enclosing one
        continue;
      }
      char& separator = groups.back();
      if (separator == '\0') {
        int c = Peek();
        if (c != '|' && c != ',') ReportError("Expected \"|\" or \",\"");
        separator = static_cast<char>(c);
        if (model) model->Separator(c);
        ++cursor_;
      } else {
        Require(std::string_view(&separator, 1));
      }
      SkipSpaces();
      break;
    }
  }
}

std::string_view TXMLReader::RequireModelName() {
  std::string_view name = RequireName();
  if (namespaces_) CheckDeclaredQualifiedName(name);
  return name;
}

std::string_view TXMLReader::RequireNotationName() {
  std::string_view name = RequireName();
  if (namespaces_) CheckNoColon(name, "notation name");
  return name;
}

bool TXMLReader::TryAttlistDecl() {
  const char* const lt = cursor_;
  if (!TryConsume("<!ATTLIST")) return false;
  TDeclarationScope scope(*this, lt);
  RequireSpaces();
  std::string_view element = RequireName();
  if (namespaces_) CheckDeclaredQualifiedName(element);
  SkipSpaces();
  // The element's declarations, found once for the whole list.
  TElementDecl* declared = nullptr;
  for (bool first = true;; first = false) {
    if (TryConsume(">")) {
      scope.End();
      return true;
    }
    // Attribute definitions need whitespace between them in XML.
    if (check_ && !first && !InClass(cursor_[-1], kCCWhitespace) &&
        IsNameStartAt<kAnyLoop>(cursor_))
      ReportError("Expected whitespace");
    const char* const attribute_at = cursor_;
    std::string_view attribute = RequireName();
    if (namespaces_) CheckDeclaredQualifiedName(attribute);
    RequireSpaces();
    TAttributeType type = TAttributeType::kCDATA;
    if (!TryAttributeType(type)) ReportError("Invalid tokenized type");
    RequireSpaces();
    TDefaultKind default_kind = TDefaultKind::kValue;
    std::string_view default_literal;
    if (TryConsume("#REQUIRED")) {
      default_kind = TDefaultKind::kRequired;
    } else if (TryConsume("#IMPLIED")) {
      default_kind = TDefaultKind::kImplied;
    } else {
      if (TryConsume("#FIXED")) {
        default_kind = TDefaultKind::kFixed;
        if (!SkipSpaces() && check_ && (Peek() == '"' || Peek() == '\''))
          ReportError("Expected whitespace");
      }
      if (check_)
        default_literal = CheckDefaultValue();
      else
        ReadAttributeValue(nullptr);  // checked, not kept
    }
    if (check_ && !Declarations().skip_declarations) {
      if (dtd_model_) {
        TAttributeDecl definition;
        definition.name = std::string(attribute);
        definition.type = type;
        definition.tokens = std::move(attribute_tokens_);
        definition.default_kind = default_kind;
        if (default_kind == TDefaultKind::kFixed || default_kind == TDefaultKind::kValue)
          definition.default_value = DefaultValueOf(default_literal);
        definition.external = InExternalMarkup();
        definition.where = ValidityWhere(attribute_at);
        dtd_model_->DeclareAttribute(element, std::move(definition));
        attribute_tokens_.clear();
      }
      if (!declared) declared = &declarations_->Element(element);
      if (TDeclaredAttribute* added = declared->Declare(attribute)) {
        added->type = type;
        added->default_kind = default_kind;
        added->default_literal = std::string(default_literal);
        if (added->Tokenized()) declarations_->any_tokenized = true;
        if (default_kind == TDefaultKind::kFixed || default_kind == TDefaultKind::kValue)
          declarations_->any_defaults = true;
      }
    }
    SkipSpaces();
  }
}

bool TXMLReader::TryAttributeType(TAttributeType& type) {
  // Every keyword of XML; a longer keyword comes first where one begins with
  // another.
  struct TKeyword {
    std::string_view text;
    TAttributeType type;
  };
  static constexpr TKeyword kChecked[] = {
      {"CDATA", TAttributeType::kCDATA},       {"IDREFS", TAttributeType::kIDREFS},
      {"IDREF", TAttributeType::kIDREF},       {"ID", TAttributeType::kID},
      {"ENTITIES", TAttributeType::kENTITIES}, {"ENTITY", TAttributeType::kENTITY},
      {"NMTOKENS", TAttributeType::kNMTOKENS}, {"NMTOKEN", TAttributeType::kNMTOKEN},
  };
  // The default reader matches them as prefixes, in this order.
  static constexpr TKeyword kDefault[] = {
      {"CDATA", TAttributeType::kCDATA},       {"IDREFS", TAttributeType::kIDREFS},
      {"IDREF", TAttributeType::kIDREF},       {"ID", TAttributeType::kID},
      {"ENTITY", TAttributeType::kENTITY},     {"ENTITIES", TAttributeType::kENTITIES},
      {"NMTOKENS", TAttributeType::kNMTOKENS}, {"NMTOKEN", TAttributeType::kNMTOKEN},
  };
  for (const TKeyword& keyword : check_ ? kChecked : kDefault) {
    if (TryConsume(keyword.text)) {
      type = keyword.type;
      return true;
    }
  }
  // The names and tokens go to the DTD model when validating.
  attribute_tokens_.clear();
  auto keep = [this](std::string_view token) {
    if (dtd_model_) attribute_tokens_.emplace_back(token);
  };
  if (TryConsume("NOTATION")) {
    type = TAttributeType::kNOTATION;
    RequireSpaces();
    Require("(");
    SkipSpaces();
    keep(RequireNotationName());
    SkipSpaces();
    while (!TryConsume(")")) {
      Require("|");
      SkipSpaces();
      keep(RequireNotationName());
      SkipSpaces();
    }
    return true;
  }
  if (TryConsume("(")) {
    type = TAttributeType::kEnumeration;
    // An enumeration of name tokens; the default reader lets them be empty.
    // Only where the default reader would go on: before "|" or ")".
    auto token = [this, &keep]() {
      const std::string_view taken = TakeNameToken();
      keep(taken);
      if (!taken.empty() || !check_) return;
      const char* at = cursor_;
      SkipSpaces();
      const bool goes_on = Peek() == '|' || Peek() == ')';
      cursor_ = at;
      if (goes_on) ReportError("Expected name token");
    };
    SkipSpaces();
    token();
    SkipSpaces();
    while (!TryConsume(")")) {
      Require("|");
      SkipSpaces();
      token();
      SkipSpaces();
    }
    return true;
  }
  return false;
}

bool TXMLReader::TryEntityDecl() {
  const char* const lt = cursor_;
  if (!TryConsume("<!ENTITY")) return false;
  TDeclarationScope scope(*this, lt);
  RequireSpaces();
  const bool parameter = TryConsume("%");
  if (parameter) RequireSpaces();
  std::string_view name = RequireName();
  if (namespaces_) CheckNoColon(name, "entity name");
  RequireSpaces();
  // The complete reader keeps the replacement text for the checks of references.
  std::string replacement;
  TEntity::TExternal identifiers;
  bool external = false;
  if (!(check_ ? ReadEntityValue(replacement) : TryEntityValue())) {
    external = true;
    if (parameter) {
      if (!TryExternalID(false, &identifiers.public_id, &identifiers.system_id))
        ReportError("Expected entity value or external ID");
    } else {
      if (!TryExternalID(false, &identifiers.public_id, &identifiers.system_id))
        ReportError("Expected external ID");
      if (SkipSpaces() && TryConsume("NDATA")) {
        RequireSpaces();
        identifiers.notation = std::string(RequireNotationName());
        identifiers.unparsed = true;
      }
    }
  }
  SkipSpaces();
  Require(">");
  scope.End();
  if (dtd_model_ && !Declarations().skip_declarations)
    dtd_model_->DeclareEntity(name, parameter, external, identifiers.unparsed, identifiers.notation,
                              InExternalMarkup(), ValidityWhere(lt));
  if (check_)
    DeclareEntity(name, parameter, external ? &identifiers : nullptr, std::move(replacement));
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
  const char* const lt = cursor_;
  if (!TryConsume("<!NOTATION")) return false;
  TDeclarationScope scope(*this, lt);
  RequireSpaces();
  const char* const name_at = cursor_;
  std::string_view name = RequireName();
  if (namespaces_) CheckNoColon(name, "notation name");
  RequireSpaces();
  DOMString public_id, system_id;
  if (!TryExternalID(true, &public_id, &system_id)) ReportError("Expected external or public ID");
  SkipSpaces();
  Require(">");
  scope.End();
  if (dtd_model_ && !Declarations().skip_declarations)
    dtd_model_->DeclareNotation(name, ValidityWhere(name_at));
  if (check_ && !Declarations().skip_declarations) {
    // The first declaration of a name counts (a second one is not valid).
    if (declarations_->notation_names.insert(std::string(name)).second)
      declarations_->notations.push_back({std::string(name), public_id, system_id});
  }
  return true;
}

bool TXMLReader::TryExternalID(bool public_alone_allowed, DOMString* public_out,
                               DOMString* system_out) {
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
  // The default writer finds the identifiers of an "html" document type here;
  // the last identifier read wins. A document type that keeps its own has no
  // need of it.
  TDOMDocumentType* doc_type = document_->DocType();
  if (!settings_.keep_doctype && !doctype_declarations_ && doc_type &&
      doc_type->NodeName() == "html")
    SetDocTypeIdentifiers(document_, "html", public_id, system_id);
  if (public_out) *public_out = public_id;
  if (system_out) *system_out = system_id;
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
  if (quote != '\'' && quote != '"') {
    // Where the declaration would end here the literal is missing, which XML
    // does not allow.
    if (check_ && (quote == '>' || (quote == '[' && reading_doctype_id_)))
      ReportError("Expected quotation marks");
    return DOMString();
  }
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

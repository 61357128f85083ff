// Entities for the well-formedness checks (check_wellformedness): the
// declarations of the internal subset, the parameter entities whose
// declarations the subset includes, and the constraints on references to
// general entities (XML 1.0 sections 4.1 and 4.4). References stay references
// in the tree; what is checked is each replacement text, once per entity and
// context, so that a document of nested entities costs time in proportion to
// its declarations, not to the text they would expand to. The walk over the
// references between entities keeps its own stack.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The factor of the expansion bound as written in its message: "100", "2.5".
std::string FactorText(double factor) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", factor);
  return text;
}

}  // namespace

TElementDecl& TDeclarations::Element(std::string_view element) {
  auto it = elements.find(element);
  if (it != elements.end()) return *it->second;
  auto made = std::make_unique<TElementDecl>();
  made->name = std::string(element);
  const std::string_view key = made->name;
  return *elements.emplace(key, std::move(made)).first->second;
}

TDeclaredAttribute* TElementDecl::Declare(std::string_view attribute) {
  if (Find(attribute)) return nullptr;
  attributes.push_back(std::make_unique<TDeclaredAttribute>());
  TDeclaredAttribute* added = attributes.back().get();
  added->name = std::string(attribute);
  by_name.emplace(added->name, added);
  return added;
}

TDeclarations& TXMLReader::Declarations() {
  if (!declarations_) declarations_ = std::make_unique<TDeclarations>();
  return *declarations_;
}

bool TXMLReader::EntitiesMustBeDeclared() const noexcept {
  // Required with no external subset and no parameter-entity reference, or
  // when the document says it is standalone.
  if (standalone_ || !declarations_) return true;
  return !declarations_->external_subset && !declarations_->pe_referenced;
}

void TXMLReader::DeclareEntity(std::string_view name, bool parameter,
                               const TEntity::TExternal* external, std::string&& replacement) {
  TDeclarations& declarations = Declarations();
  if (declarations.skip_declarations) return;
  auto& map = parameter ? declarations.parameter : declarations.general;
  if (map.find(name) != map.end()) return;  // the first declaration counts
  auto entity = std::make_unique<TEntity>();
  entity->name = std::string(name);
  entity->text = std::move(replacement);
  entity->parameter = parameter;
  entity->external = external != nullptr;
  if (external) {
    entity->identifiers = *external;
    entity->unparsed = external->unparsed;
    entity->base = CurrentBase();
  }
  entity->declared_externally = InExternalMarkup();
  const std::string_view key = entity->name;
  if (!parameter) declarations.general_order.push_back(entity.get());
  map.emplace(key, std::move(entity));
}

bool TXMLReader::ReadEntityValue(std::string& replacement) {
  const int quote = Peek();
  if (quote != '"' && quote != '\'') return false;
  const char q = static_cast<char>(quote);
  ++cursor_;
  // In external markup a parameter entity's text stands in the literal in
  // place of the reference to it, read as part of the literal (XML 1.0
  // section 4.4.5): its quotes end nothing.
  const std::size_t depth = inputs_.size();
  for (;;) {
    const char* p = cursor_;
    while (p < end_ && *p != q && *p != '%' && *p != '&') ++p;
    replacement.append(cursor_, static_cast<std::size_t>(p - cursor_));
    cursor_ = p;
    if (p == end_) {
      if (inputs_.size() > depth) {
        LeaveText();
        continue;
      }
      Require(std::string_view(&q, 1));
    }
    if (*p == q) {
      ++cursor_;
      if (inputs_.size() > depth) {
        replacement += q;
        continue;
      }
      return true;
    }
    // In the internal subset a parameter-entity reference may not stand
    // inside a markup declaration.
    if (*p == '%' && external_markup_ == 0)
      ReportError("Parameter-entity reference not allowed within a markup declaration");
    if (*p == '%') {
      const char* const percent = cursor_++;
      std::string_view name = RequireName();
      Require(";");
      auto it = Declarations().parameter.find(name);
      if (it == declarations_->parameter.end()) {
        cursor_ = percent;
        ReportError("Undeclared parameter entity \"" + std::string(name) + "\"");
      }
      TEntity& entity = *it->second;
      for (const TInput& open : inputs_) {
        if (open.entity == &entity) {
          cursor_ = percent;
          ReportError("Recursive reference to parameter entity \"" + entity.name + "\"");
        }
      }
      if (entity.external && !LoadEntityText(entity, percent)) {
        cursor_ = percent;
        ReportError("Reference to external parameter entity \"" + entity.name + "\" not read");
      }
      CountParameterExpansion(entity, percent);
      EnterText(entity, percent);
      continue;
    }
    // Character references are replaced; entity references stay as written.
    const char* amp = cursor_;
    std::string_view name;
    char bytes[4];
    std::size_t length = 0;
    if (ReadReference(name, bytes, length) == TRefKind::kCharacter)
      replacement.append(bytes, length);
    else
      replacement.append(amp, static_cast<std::size_t>(cursor_ - amp));
  }
}

std::string_view TXMLReader::CheckDefaultValue() {
  const int quote = Peek();
  if (quote != '"' && quote != '\'') ReportError("Expected quotation marks");
  const char q = static_cast<char>(quote);
  const char* const open = ++cursor_;
  const void* hit = std::memchr(cursor_, quote, static_cast<std::size_t>(end_ - cursor_));
  const char* close = hit ? static_cast<const char*>(hit) : end_;
  CheckValueText(cursor_, close, nullptr);
  cursor_ = close;
  Require(std::string_view(&q, 1));
  return std::string_view(open, static_cast<std::size_t>(close - open));
}

void TXMLReader::CheckValueText(const char* p, const char* end,
                                std::vector<std::pair<std::string, bool>>* refs) {
  cursor_ = p;
  while (cursor_ < end) {
    const char* q = cursor_;
    while (q < end && *q != '<' && *q != '&') ++q;
    cursor_ = q;
    if (q == end) break;
    if (*q == '<') ReportError("\"<\" not allowed in attribute value");
    const char* amp = q;
    std::string_view name;
    char bytes[4];
    std::size_t length = 0;
    if (ReadReference(name, bytes, length) != TRefKind::kEntity) continue;
    if (refs)
      refs->emplace_back(std::string(name), true);
    else if (!Declarations().skip_declarations)
      CheckEntityReference(name, true, amp);
  }
}

void TXMLReader::EnterText(TEntity& entity, const char* reference) {
  if (entity.source && external_open_ >= settings_.max_external_depth) {
    ReportErrorAt(reference, "External entities nested more than " +
                                 std::to_string(settings_.max_external_depth) +
                                 " deep (max_external_depth)");
  }
  if (inputs_.empty()) outer_reference_ = reference;
  TInput input{cursor_, end_, &entity};
  input.reference_at = reference;
  input.begin = entity.text.data();
  input.text_end = input.begin + entity.text.size();
  input.id = ++texts_read_;
  inputs_.push_back(input);
  cursor_ = input.begin;
  end_ = input.text_end;
  if (entity.source) {
    ++external_open_;
    if (entity.parameter) ++external_markup_;
  }
}

void TXMLReader::LeaveText() {
  const TInput input = inputs_.back();
  inputs_.pop_back();
  if (input.entity->parameter) input.entity->state[0] = 2;
  if (input.entity->source && !input.padded) {
    --external_open_;
    if (input.entity->parameter) --external_markup_;
  }
  cursor_ = input.cursor;
  end_ = input.end;
}

void TXMLReader::IncludeParameterEntity(std::string_view name, const char* percent) {
  TDeclarations& declarations = Declarations();
  declarations.pe_referenced = true;
  auto it = declarations.parameter.find(name);
  if (it != declarations.parameter.end() && it->second->external &&
      LoadEntityText(*it->second, percent)) {
    // External markup: read whole here, conditional sections and all.
    TEntity& entity = *it->second;
    for (const TInput& open : inputs_) {
      if (open.entity == &entity) {
        cursor_ = percent;
        ReportError("Recursive reference to parameter entity \"" + entity.name + "\"");
      }
    }
    CountParameterExpansion(entity, percent);
    EnterText(entity, percent);
    ReadExternalDecls();
    return;
  }
  if (it == declarations.parameter.end() || it->second->external) {
    if (standalone_ && it == declarations.parameter.end()) {
      cursor_ = percent;
      ReportError("Undeclared parameter entity \"" + std::string(name) + "\"");
    }
    // Not read: what follows may depend on declarations the reader never
    // sees (XML 1.0 section 5.1).
    if (!standalone_) declarations.skip_declarations = true;
    return;
  }
  TEntity& entity = *it->second;
  if (entity.state[0] == 1) {
    cursor_ = percent;
    ReportError("Recursive reference to parameter entity \"" + entity.name + "\"");
  }
  // Read once: its declarations, read again, would change nothing (the first
  // declaration of a name counts), and reading each reference would let
  // nested entities cost exponential time.
  if (entity.state[0] == 2) return;
  entity.state[0] = 1;
  EnterText(entity, percent);  // ReadInternalSubset leaves it at its end
}

void TXMLReader::CheckEntityReference(std::string_view name, bool in_attribute, const char* amp) {
  auto find = [this](std::string_view key) -> TEntity* {
    if (!declarations_) return nullptr;
    auto it = declarations_->general.find(key);
    return it == declarations_->general.end() ? nullptr : it->second.get();
  };
  // The reference stands in the document's text, or in the text of a
  // parameter entity being read (a default value of its declarations), where
  // the error shows at the reference to that entity.
  auto refuse_here = [this, amp](const std::string& text) {
    if (inputs_.empty()) ReportErrorAt(amp, text);
    cursor_ = amp;
    ReportError(text);
  };
  // What no reference may name is refused; whether the entity has a
  // replacement text to check here.
  auto has_text = [this, amp](const TEntity* target, const std::string& key, bool attribute,
                              const auto& refuse) {
    if (!target || (standalone_ && target->declared_externally && external_markup_ == 0)) {
      // (A standalone document's own references name what it declares itself.)
      if (EntitiesMustBeDeclared()) refuse("Undeclared entity \"" + key + "\"");
      return false;
    }
    if (target->unparsed) refuse("Reference to unparsed entity \"" + key + "\"");
    if (target->external) {
      if (attribute) refuse("Reference to external entity \"" + key + "\" in an attribute value");
      // Read where external entities are: its text is then checked as any.
      return LoadEntityText(*const_cast<TEntity*>(target), amp);
    }
    return true;
  };
  const std::string key(name);
  TEntity* entity = find(key);
  if (!has_text(entity, key, in_attribute, refuse_here)) return;
  if (entity->state[in_attribute] == 2) return;

  // Depth first over the references between entities: each replacement text
  // is checked the first time it is met in a context, and a reference to an
  // entity whose text is being checked in the same context is a recursion.
  struct TFrame {
    TEntity* entity;
    bool attribute;
    std::size_t next;
  };
  std::vector<TFrame> stack;
  // Errors in replacement texts show at the reference in the document: amp,
  // or the reference to the parameter entity being read.
  const char* const reference = inputs_.empty() ? amp : outer_reference_;
  auto visit = [&](TEntity& next, bool attribute) {
    next.state[attribute] = 1;
    CheckReplacementText(next, attribute, reference);
    stack.push_back(TFrame{&next, attribute, 0});
  };
  visit(*entity, in_attribute);
  while (!stack.empty()) {
    TFrame& top = stack.back();
    TEntity* owner = top.entity;
    const auto& refs = owner->refs[top.attribute];
    if (top.next == refs.size()) {
      owner->state[top.attribute] = 2;
      // Every entity it refers to is checked now: what it expands to.
      std::uint64_t size = owner->text.size();
      for (const auto& ref : refs) {
        const TEntity* inner = find(ref.first);
        if (inner && !inner->external && !inner->unparsed)
          size = SaturatingAdd(size, inner->expanded[ref.second]);
      }
      owner->expanded[top.attribute] = size;
      stack.pop_back();
      continue;
    }
    const std::string& ref_name = refs[top.next].first;
    const bool ref_attribute = refs[top.next].second;
    ++top.next;
    // An error about a reference inside a replacement text names the entity
    // whose text holds it, at the reference in the document.
    auto refuse = [&](const std::string& text) {
      EnterText(*owner, reference);
      ReportError(text);
    };
    TEntity* inner = find(ref_name);
    if (!has_text(inner, ref_name, ref_attribute, refuse)) continue;
    if (inner->state[ref_attribute] == 1)
      refuse("Recursive reference to entity \"" + ref_name + "\"");
    if (inner->state[ref_attribute] == 0) visit(*inner, ref_attribute);
  }
}

namespace {

// Past this many attributes, a tag of a replacement text finds repeated
// names through a set.
constexpr std::size_t kFewAttributes = 8;

}  // namespace

void TXMLReader::CheckReplacementText(TEntity& entity, bool in_attribute, const char* reference) {
  std::vector<std::pair<std::string, bool>>& refs = entity.refs[in_attribute];
  refs.clear();
  const char* const saved_cursor = cursor_;
  EnterText(entity, reference);
  if (in_attribute) {
    // Where it replaces a reference in an attribute value: text and
    // references, no "<".
    CheckValueText(cursor_, end_, &refs);
  } else {
    // In content: content as XML 1.0 section 3.1 says, every element that
    // starts in it ending in it. The open elements are a stack of names.
    std::vector<std::string_view> open;
    for (;;) {
      if (cursor_ == end_) {
        if (!open.empty()) Require("</");
        break;
      }
      const char c = *cursor_;
      if (c == '&') {
        std::string_view name;
        char bytes[4];
        std::size_t length = 0;
        if (ReadReference(name, bytes, length) == TRefKind::kEntity)
          refs.emplace_back(std::string(name), false);
        continue;
      }
      if (c != '<') {
        const char* run = cursor_;
        const char* q = cursor_;
        while (q < end_ && *q != '<' && *q != '&') {
          if (*q == '>' && q - run >= 2 && q[-1] == ']' && q[-2] == ']') {
            cursor_ = q - 2;
            ReportError("\"]]>\" not allowed in character data");
          }
          ++q;
        }
        cursor_ = q;
        continue;
      }
      if (StartsWith("</")) {
        cursor_ += 2;
        std::string_view name = RequireName();
        if (open.empty() || name != open.back()) ReportError("Unmatching element end tag");
        open.pop_back();
        SkipSpaces();
        Require(">");
        continue;
      }
      if (TryComment(nullptr) || TryProcessingInstruction(nullptr)) continue;
      if (TryConsume("<![CDATA[")) {
        const char* stop = nullptr;
        for (const char* p = cursor_; end_ - p >= 3; ++p) {
          if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
            stop = p;
            break;
          }
        }
        if (!stop) {
          cursor_ = end_;
          Require("]]>");
        }
        cursor_ = stop + 3;
        continue;
      }
      if (!IsNameStartAt<kAnyLoop>(cursor_ + 1)) Require("</");
      ++cursor_;
      std::string_view name = RequireName();
      // The tag's attribute names, looked up through a keyed set once there
      // are many (made only then: most tags have a few).
      std::vector<std::string_view> attributes;
      std::unordered_set<std::string_view, TKeyedStringHash> many;
      for (bool first = true;; first = false) {
        const bool spaced = SkipSpaces();
        if (TryConsume("/>")) break;
        if (TryConsume(">")) {
          open.push_back(name);
          break;
        }
        if (!IsNameStartAt<kAnyLoop>(cursor_)) NameExpected();
        if (!first && !spaced) ReportError("Expected whitespace");
        const char* name_at = cursor_;
        std::string_view attribute = RequireName();
        bool repeated = false;
        if (attributes.size() < kFewAttributes) {
          for (std::string_view seen : attributes) repeated = repeated || seen == attribute;
          attributes.push_back(attribute);
          if (attributes.size() == kFewAttributes)
            many.insert(attributes.begin(), attributes.end());
        } else {
          repeated = !many.insert(attribute).second;
        }
        if (repeated) {
          cursor_ = name_at;
          ReportError("Duplicate attribute \"" + std::string(attribute) + "\"");
        }
        RequireEquals();
        const int quote = Peek();
        if (quote != '"' && quote != '\'') ReportError("Expected quotation marks");
        const char q = static_cast<char>(quote);
        ++cursor_;
        const void* hit = std::memchr(cursor_, quote, static_cast<std::size_t>(end_ - cursor_));
        const char* close = hit ? static_cast<const char*>(hit) : end_;
        CheckValueText(cursor_, close, &refs);
        cursor_ = close;
        Require(std::string_view(&q, 1));
      }
    }
  }
  LeaveText();
  cursor_ = saved_cursor;
}

TEntity* TXMLReader::EntityToExpand(std::string_view name, bool in_attribute, const char* amp) {
  if (!declarations_) return nullptr;
  auto it = declarations_->general.find(name);
  if (it == declarations_->general.end()) return nullptr;
  TEntity& entity = *it->second;
  if (entity.unparsed || (entity.external && !entity.source)) return nullptr;
  if (expanding_ == 0 && inputs_.empty()) {
    // Counted once, at the reference in the document, for all it expands to.
    expanded_total_ = SaturatingAdd(expanded_total_, entity.expanded[in_attribute]);
    const double factor = settings_.max_entity_amplification;
    if (expanded_total_ > settings_.entity_expansion_threshold &&
        static_cast<double>(expanded_total_) > factor * static_cast<double>(TextOffset(amp) + 1)) {
      ReportErrorAt(amp, "Entity \"" + entity.name + "\" expands to more than " +
                             FactorText(factor) +
                             " times the text read so far (max_entity_amplification)");
    }
  }
  return &entity;
}

void TXMLReader::EnterContentEntity(TEntity& entity, const char* amp, TDOMNode_WithChildren* resume,
                                    TDOMEntityReference* reference) {
  // (Also without positions: a text that starts in the replacement stands there.)
  if (expanding_ == 0) positions_.in_entity = amp;
  EnterText(entity, amp);
  inputs_.back().resume = resume;
  inputs_.back().reference = reference;
  ++expanding_;
}

TDOMNode_WithChildren* TXMLReader::LeaveContentEntity(TDOMNode_WithChildren* parent) {
  const TInput input = inputs_.back();
  if (input.reference)
    text_builder_.Flush(parent, document_);
  else
    text_builder_.Join();
  LeaveText();
  if (--expanding_ == 0) {
    positions_.in_entity = nullptr;
    if (input.reference) DOMAccess::MarkSubtreeReadOnly(input.reference);
  }
  return input.resume;
}

void TXMLReader::ExpandInValue(TEntity& entity, const char* amp, std::string& buffer) {
  // The replacement texts being read, the outermost first; each nested
  // reference is read the same way, on an explicit stack.
  const std::size_t depth = inputs_.size();
  ++expanding_;
  EnterText(entity, amp);
  value_pieces_.push_back(TValuePiece{buffer.size(), 'R', entity.name});
  for (;;) {
    if (cursor_ == end_) {
      value_pieces_.push_back(TValuePiece{buffer.size(), 'E', std::string()});
      LeaveText();
      if (inputs_.size() == depth) break;
      continue;
    }
    const char c = *cursor_;
    if (c == '&') {
      std::string_view name;
      char bytes[4];
      std::size_t length = 0;
      if (ReadReference(name, bytes, length) != TRefKind::kEntity) {
        buffer.append(bytes, length);
        continue;
      }
      // Checked with the entity that holds it: declared, internal, parsed.
      TEntity* inner = EntityToExpand(name, true, amp);
      if (!inner) {
        value_pieces_.push_back(TValuePiece{buffer.size(), 'U', std::string(name)});
        buffer += '&';
        buffer.append(name.data(), name.size());
        buffer += ';';
        continue;
      }
      EnterText(*inner, amp);
      value_pieces_.push_back(TValuePiece{buffer.size(), 'R', inner->name});
      continue;
    }
    // XML 1.0 section 3.3.3: each white space character is a space, also
    // one a character reference put in the replacement text.
    if (c == '\t' || c == '\n' || c == '\r') {
      buffer += ' ';
      ++cursor_;
      continue;
    }
    const char* q = cursor_;
    while (q < end_ && *q != '&' && *q != '\t' && *q != '\n' && *q != '\r') ++q;
    buffer.append(cursor_, static_cast<std::size_t>(q - cursor_));
    cursor_ = q;
  }
  --expanding_;
}

void TXMLReader::ExpandValueReference(std::string_view name, const char* amp, std::string& buffer) {
  if (TEntity* entity = EntityToExpand(name, true, amp)) {
    ExpandInValue(*entity, amp, buffer);
    return;
  }
  // Undeclared where that is allowed: the reference stays as written.
  value_pieces_.push_back(TValuePiece{buffer.size(), 'U', std::string(name)});
  buffer += '&';
  buffer.append(name.data(), name.size());
  buffer += ';';
}

void TXMLReader::MakeDeclarationNodes(TDOMDocumentType* doc_type) {
  // Both maps, empty when nothing is declared; the entities' children come
  // once the document is read (FillEntityNodes).
  TDOMNamedNodeMap* entities = DOMAccess::EntitiesOf(doc_type);
  TDOMNamedNodeMap* notations = DOMAccess::NotationsOf(doc_type);
  if (declarations_) {
    for (TEntity* entity : declarations_->general_order) {
      std::unique_ptr<TDOMEntity> node = document_->CreateEntity(entity->name);
      node->SetPublicID(entity->identifiers.public_id);
      node->SetSystemID(entity->identifiers.system_id);
      if (entity->unparsed) node->SetNotationName(entity->identifiers.notation);
      entity->node = node.get();
      DOMAccess::MarkReadOnly(node.get());
      DOMAccess::AppendItem(entities, std::move(node));
    }
    for (const TDeclarations::TNotation& declared : declarations_->notations) {
      std::unique_ptr<TDOMNotation> node = document_->CreateNotation(declared.name);
      node->SetPublicID(declared.public_id);
      node->SetSystemID(declared.system_id);
      DOMAccess::MarkReadOnly(node.get());
      DOMAccess::AppendItem(notations, std::move(node));
    }
  }
  DOMAccess::MarkReadOnly(entities);
  DOMAccess::MarkReadOnly(notations);
}

void TXMLReader::FillEntityNodes() {
  // Each replacement is read once, as content where no element surrounds
  // it: no namespaces, its references left as references (the node of each
  // entity holds its own replacement). One that is not well-formed content
  // (possible for an entity no reference uses) leaves its node empty.
  const bool saved_expand = expand_, saved_replace = replace_, saved_check = check_;
  const bool saved_namespaces = namespaces_, saved_record = record_;
  // Not part of the document's content: nothing for the validator.
  std::unique_ptr<TValidator> saved_validator = std::move(validator_);
  TPositionLog* const saved_log = text_builder_.log_;
  expand_ = replace_ = check_ = namespaces_ = record_ = false;
  text_builder_.log_ = nullptr;
  const char* const saved_cursor = cursor_;
  const char* const saved_end = end_;
  std::unique_ptr<TDOMElement> host = DOMAccess::NewNode<TDOMElement>(document_);
  for (TEntity* entity : declarations_->general_order) {
    TDOMEntity* node = entity->node;
    if (!node || entity->external) continue;
    const std::size_t depth = inputs_.size();
    cursor_ = saved_cursor;  // (a replacement given up left them in its text)
    end_ = saved_end;
    try {
      EnterText(*entity, text_start_);
      if (loop_ == kCompleteLoop)
        ReadElements<kCompleteLoop>(host.get(), node);
      else
        ReadElements<kAnyLoop>(host.get(), node);
      text_builder_.Flush(node, document_);
      LeaveText();
    } catch (const EXMLReadError&) {
      inputs_.resize(depth);
      text_builder_.Reset();
      pending_.clear();
      pending_nodes_.clear();
      pending_details_.clear();
      attr_index_.clear();
      while (TDOMNode* child = node->FirstChild()) {
        DOMAccess::UnlinkChild(child);
        delete child;
      }
    }
    DOMAccess::MarkSubtreeReadOnly(node);
  }
  cursor_ = saved_cursor;
  end_ = saved_end;
  expand_ = saved_expand;
  replace_ = saved_replace;
  check_ = saved_check;
  namespaces_ = saved_namespaces;
  record_ = saved_record;
  text_builder_.log_ = saved_log;
  validator_ = std::move(saved_validator);
}

}  // namespace xmlkit

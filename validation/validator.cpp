// The validity constraints of XML 1.0 on the content of a document: the
// root element type (section 2.8), the standalone declaration (2.9), element
// content (3, "Element Valid"), attribute values, types and defaults (3.1,
// 3.3.1, 3.3.2) and declared entities (4.1). Each element checks its content
// against its type's declaration: EMPTY, ANY and mixed content directly, a
// children model through its automaton, one state per open element. After
// the first error in an element's content nothing more is said about that
// content (its children are still checked).
#include <algorithm>
#include <cstring>

#include "validation/validator_internal.h"

namespace xmlkit {

namespace {

std::string Quoted(std::string_view s) {
  return TDTDModel::Quoted(s);
}

bool IsPredefinedEntity(std::string_view name) noexcept {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// Types whose default values are checked against the document (the IDs it
// defines, the entities declared) the first time an element uses them.
bool CheckedOnce(TAttributeType type) noexcept {
  return type == TAttributeType::kIDREF || type == TAttributeType::kIDREFS ||
         type == TAttributeType::kENTITY || type == TAttributeType::kENTITIES;
}

// A #FIXED attribute counts as having a default: a start tag that leaves it out still gets the
// declared value.
bool HasDefault(const TAttributeDecl& decl) noexcept {
  return decl.default_kind == TDefaultKind::kFixed || decl.default_kind == TDefaultKind::kValue;
}

}  // namespace

// log_ is declared before model_ in the class, so it is already constructed when model_ is given
// it. Swapping the two members would break this.
TValidator::TValidator(std::size_t max_errors) : log_(max_errors), model_(log_) {}

void TValidator::DocumentType(std::string_view name, TWhere where) {
  (void)where;
  doctype_ = true;
  doctype_name_.assign(name.data(), name.size());
}

// Copies a string into storage that lasts as long as the validator, because the views of a start
// tag hold only during the call. Short strings are packed one after another into blocks of 65536
// bytes. When kept_ grows it moves its pointers, not the blocks, so views handed out earlier stay
// valid.
std::string_view TValidator::Keep(std::string_view s) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  // A string of more than 16384 bytes gets a block of its own and leaves kept_at_ alone, so later
  // short strings go on filling the shared block. It also bounds the waste: a shared block is
  // given up only with fewer than 16384 bytes left in it.
  if (s.size() > kBlock / 4) {
    kept_.emplace_back(new char[s.size()]);
    std::memcpy(kept_.back().get(), s.data(), s.size());
    return std::string_view(kept_.back().get(), s.size());
  }
  if (kept_left_ < s.size()) {
    kept_.emplace_back(new char[kBlock]);
    kept_at_ = kept_.back().get();
    kept_left_ = kBlock;
  }
  // An empty string opens no block, so kept_at_ may still be null here, and memcpy must not be
  // given a null pointer even for a length of 0.
  if (!s.empty()) std::memcpy(kept_at_, s.data(), s.size());
  const std::string_view kept(kept_at_, s.size());
  kept_at_ += s.size();
  kept_left_ -= s.size();
  return kept;
}

void TValidator::ReportAttribute(const TElementType& type, const TAttributeDecl& decl, TWhere where,
                                 const std::string& text) {
  log_.Report(where,
              "Attribute " + Quoted(decl.name) + " of element " + Quoted(type.name) + ": " + text);
}

// ------------------------------------------------------------------ elements

void TValidator::StartElement(std::string_view name, const TAttribute* attributes,
                              std::size_t count, TWhere where) {
  if (inert_ || log_.Full()) return;
  if (!root_seen_) {
    root_seen_ = true;
    // The declarations have to be complete before types_ is sized: CheckAttributes indexes it by
    // type id with no bound check, so no element type may be added after the root's start tag.
    if (!model_.Ended()) model_.EndDTD();
    types_.resize(model_.ElementCount());
    if (!doctype_) {
      // Nothing can be valid without declarations: one error says so, not
      // one for each element.
      log_.Report(where, "No document type declaration");
      inert_ = true;
      return;
    }
    if (name != doctype_name_) {
      log_.Report(where, "Root element " + Quoted(name) +
                             " does not match the document type name " + Quoted(doctype_name_));
    }
  }
  const TElementType* type = model_.FindElement(name);
  // Comes before the push_back below, while the back of open_ is still the parent. A reference to
  // the parent would not survive the push, which can reallocate the vector.
  if (!open_.empty()) ChildElement(open_.back(), type, name, where);
  // A name can have an entry in the model and still be undeclared, so both cases are tested. With
  // an entry, its attributes are still checked below.
  if (!type || type->content == TContentKind::kUndeclared)
    log_.Report(where, "Undeclared element " + Quoted(name));
  if (type) {
    CheckAttributes(*type, attributes, count, where);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      log_.Report(attributes[i].where, "Undeclared attribute " + Quoted(attributes[i].name) +
                                           " of element " + Quoted(name));
  }
  // An unknown element is pushed too, so that its end tag pops its own entry and not its parent's.
  // kNoType then silences the checks of its content, while its children are still looked up
  // themselves.
  open_.push_back(TOpen{type ? type->id : kNoType, 0, false, false});
}

void TValidator::ChildElement(TOpen& parent, const TElementType* child, std::string_view name,
                              TWhere where) {
  if (parent.failed || parent.type == kNoType) return;
  const TElementType& type = model_.Element(parent.type);
  bool allowed = true;
  switch (type.content) {
    case TContentKind::kUndeclared:
    case TContentKind::kAny:
      return;
    case TContentKind::kEmpty:
      allowed = false;
      break;
    case TContentKind::kMixed:
      // The binary search relies on mixed_sorted being in ascending order of type id.
      allowed = child &&
                std::binary_search(type.mixed_sorted.begin(), type.mixed_sorted.end(), child->id);
      break;
    case TContentKind::kChildren: {
      if (!type.automaton) return;  // not checkable, and said so at its declaration
      // With the model (a, b), a first child a moves the parent on from state 0, and b is then
      // accepted. A first child b has no transition from state 0, gives kNoState and is reported.
      // A name unknown to the model can match no transition, so it is refused without asking the
      // automaton.
      const std::uint32_t next =
          child ? type.automaton->Next(parent.state, child->id) : TContentAutomaton::kNoState;
      allowed = next != TContentAutomaton::kNoState;
      if (allowed) parent.state = next;
      break;
    }
  }
  if (allowed) return;
  parent.failed = true;
  log_.Report(where,
              "Element " + Quoted(name) + " not allowed here; expected " + model_.ModelText(type));
}

void TValidator::EndElement(TWhere where) {
  if (inert_ || log_.Full() || open_.empty()) return;
  // A copy, not a reference, since pop_back destroys the entry and its state is needed below.
  const TOpen top = open_.back();
  open_.pop_back();
  if (top.type == kNoType || top.failed) return;
  const TElementType& type = model_.Element(top.type);
  // Catches content that stops too early, which no single child could show. For (a, b) with only a
  // given, each step was allowed, but the state reached is not final. Content that has already
  // failed was left above, because its state no longer follows the children.
  if (type.content == TContentKind::kChildren && type.automaton &&
      !type.automaton->Final(top.state)) {
    log_.Report(where, "Content of element " + Quoted(type.name) + " incomplete; expected " +
                           model_.ModelText(type));
  }
}

// ------------------------------------------------------------------ content

void TValidator::Text(bool white_space, TWhere where) {
  if (inert_ || log_.Full() || open_.empty()) return;
  TOpen& top = open_.back();
  if (top.type == kNoType) return;
  const TElementType& type = model_.Element(top.type);
  // EMPTY refuses even white space. Mixed, ANY and undeclared content match neither branch, so
  // text there passes without a report.
  if (type.content == TContentKind::kEmpty) {
    ContentItem(white_space ? "White space" : "Character data", where);
  } else if (type.content == TContentKind::kChildren) {
    if (!white_space) {
      if (!top.failed) {
        top.failed = true;
        log_.Report(where, "Character data not allowed here; expected " + model_.ModelText(type));
      }
    } else if (standalone_ && type.external && !top.white_given) {
      // Kept apart from failed because the white space does fit the content model: a wrong child
      // later in the same element must still be reported. The flag limits this error to one for
      // each open element, however many runs of white space it has.
      top.white_given = true;
      log_.Report(where, "White space in element content of " + Quoted(type.name) +
                             ", declared externally, in a standalone document");
    }
  }
}

// Needs an open element, which its callers test for first. Only EMPTY content refuses these items,
// and the first one refused marks the element failed, so a comment followed by a processing
// instruction gives one error.
void TValidator::ContentItem(const char* what, TWhere where) {
  TOpen& top = open_.back();
  if (top.failed || top.type == kNoType) return;
  const TElementType& type = model_.Element(top.type);
  if (type.content != TContentKind::kEmpty) return;
  top.failed = true;
  log_.Report(where, std::string(what) + " not allowed here; expected EMPTY");
}

void TValidator::Comment(TWhere where) {
  if (inert_ || log_.Full() || open_.empty()) return;
  ContentItem("Comment", where);
}

void TValidator::ProcessingInstruction(TWhere where) {
  if (inert_ || log_.Full() || open_.empty()) return;
  ContentItem("Processing instruction", where);
}

void TValidator::EntityReference(std::string_view name, TWhere where, bool in_attribute) {
  if (inert_ || log_.Full()) return;
  if (IsPredefinedEntity(name)) {
    // Passed on as character data that is not white space, so in element content it is an error
    // like any letter. In an attribute value it has no bearing on the open element.
    if (!in_attribute) Text(false, where);
    return;
  }
  const TEntityDecl* entity = model_.FindEntity(name);
  if (!entity) {
    log_.Report(where, "Undeclared entity " + Quoted(name));
  } else if (standalone_ && entity->declared_externally) {
    log_.Report(where, "Entity " + Quoted(name) +
                           " declared externally, referred to in a standalone document");
  }
  // Done whether or not the entity was declared, so an undeclared reference inside an EMPTY
  // element gives two errors, one for the name and one for the content.
  if (!in_attribute && !open_.empty()) ContentItem("Entity reference", where);
}

void TValidator::EndDocument() {
  if (inert_ || log_.Full()) return;
  // An IDREF may point forward, so only here is the set of IDs complete. A reference to n7 met
  // before the element with ID n7 was stored by CheckValue and is now found and skipped; one that
  // is still missing is reported at its own attribute.
  for (const TReference& reference : references_) {
    if (ids_.find(reference.id) != ids_.end()) continue;
    const TElementType& type = model_.Element(reference.type);
    ReportAttribute(type, type.attributes[reference.attribute], reference.where,
                    "no element has the ID " + Quoted(reference.id));
    if (log_.Full()) break;
  }
  references_.clear();
}

// ------------------------------------------------------------------ attributes

void TValidator::Watch(const TElementType& type, TTypeState& state) {
  // Rebuilds the list from nothing, so it can be run again once a default has been checked. watch
  // and watched must describe the same set, because CheckAttributes counts with one and compares
  // with the size of the other.
  state.watch.clear();
  for (std::uint32_t i = 0; i < type.attributes.size(); ++i) {
    const TAttributeDecl& decl = type.attributes[i];
    const bool check_once =
        CheckedOnce(decl.type) && !decl.default_broken && !state.default_checked[i];
    // A #REQUIRED attribute stays watched for good, as does an external default in a standalone
    // document, since each tag that omits it is an error. An IDREF default watched only for
    // check_once drops out after its first use.
    const bool watch = decl.default_kind == TDefaultKind::kRequired ||
                       (HasDefault(decl) && ((standalone_ && decl.external) || check_once));
    state.watched[i] = watch ? 1 : 0;
    if (watch) state.watch.push_back(i);
  }
}

void TValidator::CheckAttributes(const TElementType& type, const TAttribute* attributes,
                                 std::size_t count, TWhere where) {
  TTypeState& state = types_[type.id];
  if (!state.ready) {
    const std::size_t n = type.attributes.size();
    // The arrays are sized before Watch runs, which reads default_checked and writes watched by
    // attribute index.
    state.given.assign(n, 0);
    state.watched.assign(n, 0);
    state.default_checked.assign(n, 0);
    Watch(type, state);
    state.ready = true;
  }
  // The serial marks the attributes of this tag, which saves clearing given for each element. If
  // tag 5 gave an attribute, its entry holds 5 and tag 6 sees it as not given. Serials start at 1,
  // so the initial 0 matches no tag.
  const std::uint64_t tag = ++tag_serial_;
  std::size_t watched_given = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TAttribute& attribute = attributes[i];
    const std::int32_t found = model_.AttributeIndex(type, attribute.name);
    if (found < 0) {
      log_.Report(attribute.where, "Undeclared attribute " + Quoted(attribute.name) +
                                       " of element " + Quoted(type.name));
      continue;
    }
    const std::uint32_t index = static_cast<std::uint32_t>(found);
    // Must come before the count below: a watched attribute counted twice could hide another one
    // that is missing.
    if (state.given[index] == tag) continue;  // given twice: not well-formed
    state.given[index] = tag;
    if (state.watched[index]) ++watched_given;
    const TAttributeDecl& decl = type.attributes[index];
    CheckValue(type, index, attribute.value, attribute.where, false);
    if (standalone_ && decl.external && attribute.respaced && decl.type != TAttributeType::kCDATA)
      ReportAttribute(type, decl, attribute.where,
                      "value normalised by an external declaration in a standalone document");
  }
  // What the tag leaves out: usually nothing that is watched, which the count says.
  if (watched_given == state.watch.size()) return;
  bool checked = false;
  for (std::uint32_t index : state.watch) {
    if (state.given[index] == tag) continue;
    const TAttributeDecl& decl = type.attributes[index];
    if (decl.default_kind == TDefaultKind::kRequired) {
      log_.Report(where, "Required attribute " + Quoted(decl.name) + " of element " +
                             Quoted(type.name) + " missing");
    } else {
      if (standalone_ && decl.external)
        ReportAttribute(type, decl, where,
                        "default of an external declaration used in a standalone document");
      if (CheckedOnce(decl.type) && !decl.default_broken && !state.default_checked[index]) {
        state.default_checked[index] = 1;
        // The rebuild waits until after the loop, because Watch clears the very vector being
        // iterated.
        checked = true;
        CheckValue(type, index, decl.default_value, where, true);
      }
    }
    if (log_.Full()) return;
  }
  // A default checked once leaves the watch, so that the elements that use
  // it cost nothing more.
  if (checked) Watch(type, state);
}

void TValidator::CheckValue(const TElementType& type, std::uint32_t index, std::string_view value,
                            TWhere where, bool is_default) {
  const TAttributeDecl& decl = type.attributes[index];
  if (decl.type == TAttributeType::kCDATA) {
    if (!is_default && decl.default_kind == TDefaultKind::kFixed && value != decl.default_value)
      ReportAttribute(
          type, decl, where,
          "value " + Quoted(value) + " is not the #FIXED value " + Quoted(decl.default_value));
    return;
  }
  // A default's syntax was checked with its declaration.
  if (!is_default) {
    const std::string problem = TDTDModel::SyntaxProblem(decl, value);
    // A malformed value stops here, so it is not entered as an ID, not followed as a reference and
    // not compared with a #FIXED value.
    if (!problem.empty()) {
      ReportAttribute(type, decl, where, "value " + Quoted(value) + " " + problem);
      return;
    }
  }
  switch (decl.type) {
    case TAttributeType::kID:
      // The lookup uses the caller's view, and only a new ID is copied. The set holds views, so
      // inserting the value without Keep would leave it pointing at memory that need not outlast
      // the call.
      if (ids_.find(value) != ids_.end())
        ReportAttribute(type, decl, where, "ID " + Quoted(value) + " already defined");
      else
        ids_.insert(Keep(value));
      break;
    case TAttributeType::kIDREF:
    case TAttributeType::kIDREFS:
      // Each name in the list is handled alone: for "a b" with a already defined, only b is
      // stored. The type id and attribute index are kept with it, so that EndDocument can name the
      // attribute.
      TDTDModel::ForEachToken(value, [&](std::string_view id) {
        if (ids_.find(id) == ids_.end())
          references_.push_back(TReference{Keep(id), where, type.id, index});
      });
      break;
    case TAttributeType::kENTITY:
    case TAttributeType::kENTITIES:
      // Unlike IDs, entities can be settled at once, since the declarations were closed at the
      // root's start tag.
      TDTDModel::ForEachToken(value, [&](std::string_view name) {
        const TEntityDecl* entity = model_.FindEntity(name);
        if (!entity || !entity->unparsed)
          ReportAttribute(type, decl, where, "no unparsed entity " + Quoted(name));
      });
      break;
    default:
      break;
  }
  // Reached after the type's own checks, so a reference with the wrong #FIXED value is both
  // reported here and still looked up. A default is exempt, being the declared value itself.
  if (!is_default && decl.default_kind == TDefaultKind::kFixed && value != decl.default_value)
    ReportAttribute(
        type, decl, where,
        "value " + Quoted(value) + " is not the #FIXED value " + Quoted(decl.default_value));
}

}  // namespace xmlkit

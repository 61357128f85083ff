// The DTD model: declarations as the reader gives them, and the validity
// constraints on the declarations themselves (XML 1.0 sections 3.2, 3.3,
// 4.2.2 and 4.7), each reported at the declaration that breaks it.
#include <algorithm>
#include <utility>

#include "validation/dtd_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

// ------------------------------------------------------------------ the log

void TValidityLog::Report(TWhere where, std::string text) {
  // count_ is kept apart from issues_.size() because Take() empties the list while the limit
  // covers the whole document. With a limit of 2, two errors are stored, the third call stores the
  // closing message at its own place and sets full_, and later calls add nothing.
  if (full_) return;
  if (count_ >= limit_) {
    issues_.push_back(TValidityIssue{"Too many validity errors; the rest are not reported", where});
    full_ = true;
    return;
  }
  ++count_;
  issues_.push_back(TValidityIssue{std::move(text), where});
}

// ------------------------------------------------------------------ names

bool TDTDModel::IsName(std::string_view s) noexcept {
  // The scan has to reach the end of s; a pointer short of it means a character that does not
  // belong. The empty string is refused, since there the scan could stop at end without having
  // read anything.
  const char* end = s.data() + s.size();
  return !s.empty() && ScanUnicodeName(s.data(), end, true) == end;
}

bool TDTDModel::IsNmtoken(std::string_view s) noexcept {
  const char* end = s.data() + s.size();
  return !s.empty() && ScanUnicodeName(s.data(), end, false) == end;
}

// A run of white space is only remembered, and written as one space when the next other character
// arrives. Leading runs are forgotten because out is still empty, and a trailing run never gets
// its character: "  a \t b " becomes "a b".
std::string TDTDModel::CollapseSpaces(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool space = false;
  for (char c : value) {
    if (IsSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

namespace {

// Messages show at most this many bytes of a name, value or model, so that a
// long one cannot make each of many errors long.
constexpr std::size_t kShown = 200;

// The first bytes of s, not cutting a UTF-8 sequence, and "..." when cut.
std::string Shortened(std::string_view s) {
  if (s.size() <= kShown) return std::string(s);
  // s is longer than n here, so s[n] exists. The cut moves back while the byte after it is a UTF-8
  // continuation byte: for a two-byte character at bytes 199 and 200, n goes from 200 to 199 and
  // the whole character is left out.
  std::size_t n = kShown;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "...";
}

std::string TokenList(const std::vector<std::string>& tokens) {
  std::string list = "(";
  // Stopping early is enough: once the list has passed kShown bytes, Shortened cuts it and adds
  // "...", so a partial list is never shown as a complete one.
  for (std::size_t i = 0; i < tokens.size() && list.size() <= kShown; ++i) {
    if (i) list += " | ";
    list += tokens[i];
  }
  return Shortened(list + ")");
}

// NOTATION and enumerated types count as tokenized too, so their defaults also have their spaces
// collapsed before they are compared with the tokens.
bool IsTokenized(TAttributeType type) noexcept {
  return type != TAttributeType::kCDATA;
}

constexpr std::size_t kFewAttributes = 8;  // looked up in order; more through an index
constexpr std::size_t kFewTokens = 8;

}  // namespace

std::string TDTDModel::Quoted(std::string_view s) {
  return "\"" + Shortened(s) + "\"";
}

// An empty token_index means few tokens, not none, so the list itself is searched then. The
// comparison is of the whole string: a value with stray spaces around it does not match.
bool TAttributeDecl::HasToken(std::string_view value) const {
  if (!token_index.empty()) return token_index.find(value) != token_index.end();
  for (const std::string& token : tokens)
    if (token == value) return true;
  return false;
}

// ------------------------------------------------------------------ model

TDTDModel::TDTDModel(TValidityLog& log) : log_(log) {}
TDTDModel::~TDTDModel() = default;

// Finds the element type of that name or makes one that is still undeclared, so a name in a
// content model or an ATTLIST gets its id before, or without, its own declaration. Ids are
// positions in elements_ and nothing is removed, so an id stays valid for the life of the model.
TElementType& TDTDModel::Intern(std::string_view name) {
  auto it = element_index_.find(name);
  if (it != element_index_.end()) return *elements_[it->second];
  auto type = std::make_unique<TElementType>();
  type->id = static_cast<std::uint32_t>(elements_.size());
  type->name = std::string(name);
  // The type lives on the heap, so this reference, and the view of made.name used as the key
  // below, stay valid when elements_ grows. The name must not be changed afterwards, or the key
  // would no longer match its hash.
  TElementType& made = *type;
  elements_.push_back(std::move(type));
  element_index_.emplace(std::string_view(made.name), made.id);
  return made;
}

const TElementType* TDTDModel::FindElement(std::string_view name) const noexcept {
  auto it = element_index_.find(name);
  return it == element_index_.end() ? nullptr : elements_[it->second].get();
}

// Returns the position in type.attributes, or -1. An empty index means that the type has at most
// kFewAttributes attributes, which are compared one after another.
std::int32_t TDTDModel::AttributeIndex(const TElementType& type, std::string_view name) const {
  if (!type.attribute_index.empty()) {
    auto it = type.attribute_index.find(name);
    return it == type.attribute_index.end() ? -1 : static_cast<std::int32_t>(it->second);
  }
  for (std::size_t i = 0; i < type.attributes.size(); ++i)
    if (type.attributes[i].name == name) return static_cast<std::int32_t>(i);
  return -1;
}

const TAttributeDecl* TDTDModel::FindAttribute(const TElementType& type,
                                               std::string_view name) const {
  const std::int32_t i = AttributeIndex(type, name);
  return i < 0 ? nullptr : &type.attributes[static_cast<std::size_t>(i)];
}

// Looks among general entities only; parameter entities have a table of their own, as the two
// kinds may share a name.
const TEntityDecl* TDTDModel::FindEntity(std::string_view name) const noexcept {
  auto it = entity_index_.find(name);
  return it == entity_index_.end() ? nullptr : it->second;
}

bool TDTDModel::NotationDeclared(std::string_view name) const noexcept {
  return notations_.find(name) != notations_.end();
}

// ------------------------------------------------------- element declarations

void TDTDModel::BeginElementDecl(std::string_view name, TWhere where) {
  // Everything is reset, so a declaration that was begun and never ended leaves nothing behind.
  // The name is only copied here: EndElementDecl interns it, after the names of its content model.
  capture_.active = true;
  capture_.name.assign(name.data(), name.size());
  capture_.where = where;
  capture_.content = TContentKind::kUndeclared;
  capture_.mixed.clear();
  capture_.particles.clear();
  capture_.open = TParticle::kNone;
  capture_.previous = TParticle::kNone;
  capture_.group_texts.clear();
  capture_.nesting_reported = false;
}

void TDTDModel::ContentEmpty() {
  capture_.content = TContentKind::kEmpty;
}
void TDTDModel::ContentAny() {
  capture_.content = TContentKind::kAny;
}
void TDTDModel::ContentMixed() {
  capture_.content = TContentKind::kMixed;
}

void TDTDModel::MixedName(std::string_view name) {
  // Repeated names are kept as written; EndElementDecl reports them and then removes them.
  if (capture_.active) capture_.mixed.push_back(Intern(name).id);
}

// Appends the group and links it as the last child of the open one. For (a, (b | c)*) the
// particles are 0 the outer group, 1 a, 2 the inner group, 3 b, 4 c; particle 0 has first 1 and
// last 2, particle 1 has next 2, and particle 3 has next 4.
void TDTDModel::OpenGroup(std::uint64_t text) {
  if (!capture_.active) return;
  capture_.content = TContentKind::kChildren;
  std::vector<TParticle>& particles = capture_.particles;
  const std::uint32_t index = static_cast<std::uint32_t>(particles.size());
  TParticle group;
  group.kind = TParticle::kSequence;  // until a "|" says otherwise; one particle is either
  group.parent = capture_.open;
  particles.push_back(group);
  if (capture_.open != TParticle::kNone) {
    // This reference is taken after the push_back, which may move the particles.
    TParticle& parent = particles[capture_.open];
    if (parent.last == TParticle::kNone)
      parent.first = index;
    else
      particles[parent.last].next = index;
    parent.last = index;
  }
  capture_.open = index;
  // Nothing stands before the first particle of the new group, so an occurrence character here
  // would have nothing to apply to.
  capture_.previous = TParticle::kNone;
  capture_.group_texts.push_back(text);
}

void TDTDModel::GroupName(std::string_view name) {
  if (!capture_.active || capture_.open == TParticle::kNone) return;
  // The element type may be new; it stays undeclared until its own ELEMENT declaration is read.
  const std::uint32_t id = Intern(name).id;
  std::vector<TParticle>& particles = capture_.particles;
  const std::uint32_t index = static_cast<std::uint32_t>(particles.size());
  TParticle leaf;
  leaf.kind = TParticle::kName;
  leaf.name = id;
  leaf.parent = capture_.open;
  particles.push_back(leaf);
  TParticle& parent = particles[capture_.open];
  if (parent.last == TParticle::kNone)
    parent.first = index;
  else
    particles[parent.last].next = index;
  parent.last = index;
  capture_.previous = index;
}

void TDTDModel::Separator(int c) {
  if (!capture_.active || capture_.open == TParticle::kNone) return;
  // A group of one particle, such as (a), sees no separator and stays the sequence that OpenGroup
  // made it.
  capture_.particles[capture_.open].kind = c == '|' ? TParticle::kChoice : TParticle::kSequence;
}

void TDTDModel::CloseGroup(std::uint64_t text) {
  if (!capture_.active || capture_.open == TParticle::kNone) return;
  // The ids pushed at "(" are matched innermost first. A difference means that the two parentheses
  // stand in different texts; it is reported once per declaration, however many groups are
  // affected.
  if (capture_.group_texts.back() != text && !capture_.nesting_reported) {
    capture_.nesting_reported = true;
    ReportNesting(TNesting::kGroup, capture_.where);
  }
  capture_.group_texts.pop_back();
  // The closed group becomes the particle that a following '?', '*' or '+' applies to. Closing the
  // outermost group sets open to kNone, which EndElementDecl takes as the sign of a complete
  // model.
  capture_.previous = capture_.open;
  capture_.open = capture_.particles[capture_.open].parent;
}

void TDTDModel::Occurrence(int c) {
  if (!capture_.active || capture_.previous == TParticle::kNone) return;
  if (c == '?' || c == '*' || c == '+')
    capture_.particles[capture_.previous].occurrence = static_cast<char>(c);
  // Cleared whatever c is, so that only the character directly after a name or ")" can count.
  capture_.previous = TParticle::kNone;
}

void TDTDModel::EndElementDecl(bool external) {
  if (!capture_.active) return;
  capture_.active = false;
  // A declaration whose groups were left open was not read to its end.
  if (capture_.content == TContentKind::kUndeclared || capture_.open != TParticle::kNone) return;
  // The type may exist already because something named it, so being declared is judged by its
  // content and not by its presence in the table. The first declaration stands; a second one is
  // reported and changes nothing.
  TElementType& type = Intern(capture_.name);
  if (type.content != TContentKind::kUndeclared) {
    log_.Report(capture_.where, "Element " + Quoted(type.name) + " declared more than once");
    return;
  }
  type.content = capture_.content;
  type.external = external;
  type.where = capture_.where;
  if (type.content == TContentKind::kMixed) {
    // A sorted copy brings equal ids together, while capture_.mixed keeps the written order needed
    // below.
    std::vector<std::uint32_t> sorted = capture_.mixed;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      // True only at the second of a run of equal ids, so a name written three times is reported
      // once: with 5 5 5 the test holds at i = 1 and fails at i = 2, where sorted[0] is equal as
      // well.
      if (sorted[i] == sorted[i - 1] && (i == 1 || sorted[i - 2] != sorted[i])) {
        log_.Report(capture_.where, "Mixed content of element " + Quoted(type.name) + " names " +
                                        Quoted(elements_[sorted[i]]->name) + " more than once");
      }
    }
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // The names in the order written, each once.
    std::vector<std::uint32_t> written;
    // One flag per distinct id, at its place in sorted. For ids 5 3 5, sorted is 3 5; the first 5
    // sets flag 1, 3 sets flag 0, the second 5 finds its flag set, and written becomes 5 3.
    std::vector<std::uint8_t> taken(sorted.size(), 0);
    for (std::uint32_t id : capture_.mixed) {
      const std::size_t k = static_cast<std::size_t>(
          std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
      if (!taken[k]) written.push_back(id);
      taken[k] = 1;
    }
    type.mixed = std::move(written);
    type.mixed_sorted = std::move(sorted);
  } else if (type.content == TContentKind::kChildren) {
    type.particles = std::move(capture_.particles);
    // A moved-from vector has no specified content, so the capture gets a fresh one.
    capture_.particles = std::vector<TParticle>();
  }
}

// ------------------------------------------------------- attribute declarations

void TDTDModel::ReportAttribute(const TElementType& type, const TAttributeDecl& decl,
                                std::string text) {
  log_.Report(decl.where,
              "Attribute " + Quoted(decl.name) + " of element " + Quoted(type.name) + ": " + text);
}

// The result has no value in it, so that the caller can put the quoted value before it. The value
// should have its spaces collapsed already: the single-valued types and the token look-ups take it
// as a whole, and only the list types split it.
std::string TDTDModel::SyntaxProblem(const TAttributeDecl& decl, std::string_view value) {
  switch (decl.type) {
    case TAttributeType::kCDATA:
      return std::string();
    case TAttributeType::kID:
    case TAttributeType::kIDREF:
    case TAttributeType::kENTITY:
      return IsName(value) ? std::string() : "is not a name";
    case TAttributeType::kNMTOKEN:
      return IsNmtoken(value) ? std::string() : "is not a name token";
    case TAttributeType::kIDREFS:
    case TAttributeType::kENTITIES:
    case TAttributeType::kNMTOKENS: {
      const bool names = decl.type != TAttributeType::kNMTOKENS;
      // Guards against a value with no token at all, which would otherwise pass as a list where
      // nothing failed; IDREFS, ENTITIES and NMTOKENS need at least one.
      bool any = false;
      bool fits = true;
      ForEachToken(value, [&](std::string_view token) {
        any = true;
        fits = fits && (names ? IsName(token) : IsNmtoken(token));
      });
      if (any && fits) return std::string();
      return names ? "is not a list of names" : "is not a list of name tokens";
    }
    case TAttributeType::kNOTATION:
      return decl.HasToken(value) ? std::string()
                                  : "is not one of NOTATION " + TokenList(decl.tokens);
    case TAttributeType::kEnumeration:
      return decl.HasToken(value) ? std::string() : "is not one of " + TokenList(decl.tokens);
  }
  return std::string();
}

// Keeps the definition first and checks it in place, so the views and errors refer to the stored
// copy. The order matters: the default is collapsed and the tokens are indexed before
// SyntaxProblem reads either. A definition that breaks a constraint is still kept, and the call
// still returns true.
bool TDTDModel::DeclareAttribute(std::string_view element, TAttributeDecl definition) {
  TElementType& type = Intern(element);
  if (AttributeIndex(type, definition.name) >= 0) return false;  // the first one counts
  type.attributes.push_back(std::move(definition));
  TAttributeDecl& decl = type.attributes.back();
  // These fields belong to the model: an index that came with the definition could hold views of
  // strings elsewhere, so it is rebuilt below from the stored tokens.
  decl.token_index.clear();
  decl.default_broken = false;
  const std::uint32_t index = static_cast<std::uint32_t>(type.attributes.size() - 1);
  // Once there is an index, each new attribute must enter it, since AttributeIndex then looks
  // nowhere else. The ninth attribute creates the index and enters all nine; the tenth and later
  // ones are added singly.
  if (!type.attribute_index.empty()) {
    type.attribute_index.emplace(std::string_view(decl.name), index);
  } else if (type.attributes.size() > kFewAttributes) {
    for (std::uint32_t i = 0; i <= index; ++i)
      type.attribute_index.emplace(std::string_view(type.attributes[i].name), i);
  }
  const bool has_default =
      decl.default_kind == TDefaultKind::kFixed || decl.default_kind == TDefaultKind::kValue;
  if (has_default && IsTokenized(decl.type))
    decl.default_value = CollapseSpaces(decl.default_value);

  // Tokens: each once (the "No Duplicate Tokens" constraint); indexed when many.
  if (decl.type == TAttributeType::kNOTATION || decl.type == TAttributeType::kEnumeration) {
    // Views are sorted, not the strings, because tokens must keep the order declared for the
    // messages.
    std::vector<std::string_view> sorted(decl.tokens.begin(), decl.tokens.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      // Holds only at the second of equal tokens, so each repeated token gives one error.
      if (sorted[i] == sorted[i - 1] && (i == 1 || sorted[i - 2] != sorted[i]))
        ReportAttribute(type, decl, "token " + Quoted(sorted[i]) + " listed more than once");
    }
    if (decl.tokens.size() > kFewTokens) {
      // For a token listed twice, emplace keeps the first entry; HasToken asks only whether there
      // is one.
      for (std::uint32_t i = 0; i < decl.tokens.size(); ++i)
        decl.token_index.emplace(std::string_view(decl.tokens[i]), i);
    }
  }
  if (decl.type == TAttributeType::kID) {
    // id_attribute stays at the first ID attribute; later ones are reported against it but remain
    // ordinary entries of the attribute list.
    if (type.id_attribute >= 0) {
      ReportAttribute(
          type, decl,
          "a second ID attribute of the element type (" +
              Quoted(type.attributes[static_cast<std::size_t>(type.id_attribute)].name) +
              " is one)");
    } else {
      type.id_attribute = static_cast<std::int32_t>(index);
    }
    if (has_default) {
      // Any default is wrong for an ID, so its syntax is not looked at as well and one error is
      // enough.
      decl.default_broken = true;
      ReportAttribute(type, decl, "an ID attribute must be #IMPLIED or #REQUIRED");
    }
  } else if (has_default) {
    const std::string problem = SyntaxProblem(decl, decl.default_value);
    if (!problem.empty()) {
      decl.default_broken = true;
      ReportAttribute(type, decl, "default value " + Quoted(decl.default_value) + " " + problem);
    }
  }
  if (decl.type == TAttributeType::kNOTATION) {
    if (type.notation_attribute >= 0) {
      ReportAttribute(
          type, decl,
          "a second NOTATION attribute of the element type (" +
              Quoted(type.attributes[static_cast<std::size_t>(type.notation_attribute)].name) +
              " is one)");
    } else {
      type.notation_attribute = static_cast<std::int32_t>(index);
    }
  }
  // xml:space, when declared, is an enumeration of "default" and "preserve"
  // (XML 1.0 section 2.10).
  if (decl.name == "xml:space") {
    // The token list must not be empty, or the loop below would have nothing to refuse.
    bool fits = decl.type == TAttributeType::kEnumeration && !decl.tokens.empty();
    for (const std::string& token : decl.tokens)
      fits = fits && (token == "default" || token == "preserve");
    if (!fits)
      ReportAttribute(type, decl,
                      "must be declared as (default | preserve), (default) or (preserve)");
  }
  return true;
}

// ------------------------------------------------------- entities, notations

void TDTDModel::DeclareEntity(std::string_view name, bool parameter, bool external, bool unparsed,
                              std::string_view notation, bool declared_externally, TWhere where) {
  // The entry is built before the look-up; when the name is taken it is simply freed on return,
  // without an error, as XML allows an entity to be declared again.
  auto entity = std::make_unique<TEntityDecl>();
  entity->name = std::string(name);
  entity->external = external;
  entity->unparsed = unparsed;
  entity->notation = std::string(notation);
  entity->declared_externally = declared_externally;
  entity->where = where;
  if (parameter) {
    if (parameter_entities_.find(name) != parameter_entities_.end()) return;
    // The key views the name inside the heap object. Moving the unique_ptr into the table hands
    // over the pointer and leaves the object, and so the view, in place.
    const std::string_view key = entity->name;
    parameter_entities_.emplace(key, std::move(entity));
    return;
  }
  if (entity_index_.find(name) != entity_index_.end()) return;  // the first one counts
  // The index holds a plain pointer and entities_ owns the object; the pointer is taken before the
  // move on the next line empties entity.
  entity_index_.emplace(std::string_view(entity->name), entity.get());
  entities_.push_back(std::move(entity));
}

void TDTDModel::DeclareNotation(std::string_view name, TWhere where) {
  if (NotationDeclared(name)) {
    log_.Report(where, "Notation " + Quoted(name) + " declared more than once");
    return;
  }
  // The name is stored first so that the key can view it; a deque does not move its elements when
  // it grows at the end.
  notation_names_.emplace_back(name);
  notations_.emplace(std::string_view(notation_names_.back()), where);
}

void TDTDModel::ReportNesting(TNesting kind, TWhere where) {
  switch (kind) {
    case TNesting::kDeclaration:
      log_.Report(where, "Markup declaration not properly nested with parameter entities");
      break;
    case TNesting::kGroup:
      log_.Report(where, "Group not properly nested with parameter entities");
      break;
    case TNesting::kConditionalSection:
      log_.Report(where, "Conditional section not properly nested with parameter entities");
      break;
  }
}

void TDTDModel::ReportUndeclaredParameterEntity(std::string_view name, TWhere where) {
  log_.Report(where, "Undeclared parameter entity " + Quoted(name));
}

// ------------------------------------------------------- the end of the DTD

void TDTDModel::EndDTD() {
  if (ended_) return;
  // Set before the work, so a second call neither repeats the errors nor compiles again.
  ended_ = true;
  // Drops a declaration left unfinished at the end of the DTD. It is no longer active, so a late
  // EndElementDecl without a new BeginElementDecl does nothing.
  capture_ = TElementCapture();
  for (const auto& type : elements_) {
    for (const TAttributeDecl& decl : type->attributes) {
      // Notations are looked up only now because a NOTATION declaration may follow the ATTLIST or
      // ENTITY that names it.
      if (decl.type != TAttributeType::kNOTATION) continue;
      for (const std::string& notation : decl.tokens)
        if (!NotationDeclared(notation))
          ReportAttribute(*type, decl, "undeclared notation " + Quoted(notation));
    }
    // This waits for the end too: the ELEMENT declaration may come after the ATTLIST, so the
    // content is not known when the attribute is declared.
    if (type->notation_attribute >= 0 && type->content == TContentKind::kEmpty) {
      ReportAttribute(*type, type->attributes[static_cast<std::size_t>(type->notation_attribute)],
                      "a NOTATION attribute of an element declared EMPTY");
    }
  }
  for (const auto& entity : entities_) {
    if (entity->unparsed && !NotationDeclared(entity->notation))
      log_.Report(entity->where, "Entity " + Quoted(entity->name) + ": undeclared notation " +
                                     Quoted(entity->notation));
  }
  CompileModels();
}

void TDTDModel::CompileModels() {
  // The scratch table is sized by the number of element types, so every name must have been
  // interned by now; an id made later would lie outside it.
  TContentCompiler compiler(elements_.size());
  for (const auto& type : elements_) {
    if (type->content != TContentKind::kChildren) continue;
    std::uint32_t ambiguous = 0;
    // ambiguous is an element type id, read only for kNotDeterministic. Both failures are reported
    // at the ELEMENT declaration, and the loop goes on with the other models.
    switch (compiler.Compile(type->particles, type->automaton, ambiguous)) {
      case TContentCompiler::TResult::kOk:
        break;
      case TContentCompiler::TResult::kNotDeterministic:
        log_.Report(type->where, "Content model of element " + Quoted(type->name) +
                                     " not deterministic: " + Quoted(elements_[ambiguous]->name) +
                                     " matches more than one particle");
        break;
      case TContentCompiler::TResult::kTooLarge:
        log_.Report(type->where,
                    "Content model of element " + Quoted(type->name) + " too large to check");
        break;
    }
  }
}

// ------------------------------------------------------- the display of a model

const std::string& TDTDModel::ModelText(const TElementType& type) const {
  // The table grows to the present number of types, which covers type.id. Growing it can move the
  // strings, so a reference returned earlier should not be kept across calls once new types have
  // been added.
  if (model_texts_.size() <= type.id) model_texts_.resize(elements_.size());
  std::string& text = model_texts_[type.id];
  // Each case below writes at least one character, so an empty string means that the text has not
  // been made yet. It is then kept: a text asked for before the type is declared stays "ANY".
  if (!text.empty()) return text;
  switch (type.content) {
    case TContentKind::kUndeclared:
    case TContentKind::kAny:
      text = "ANY";
      break;
    case TContentKind::kEmpty:
      text = "EMPTY";
      break;
    case TContentKind::kMixed:
      text = "(#PCDATA";
      // Leaving the loop early means that the text is over kShown, so Shortened cuts it at the end
      // and the closing characters below do not show.
      for (std::size_t i = 0; i < type.mixed.size() && text.size() <= kShown; ++i)
        text += " | " + elements_[type.mixed[i]]->name;
      text += type.mixed.empty() ? ")" : ")*";
      break;
    case TContentKind::kChildren: {
      // In prefix order with an explicit stack of the open groups.
      const std::vector<TParticle>& particles = type.particles;
      // Follows the first, next and parent links, so nesting depth costs no recursion. For (a, (b
      // | c)*) it writes "(", "a", ", ", "(", "b", " | ", "c", then climbs: ")" and "*" for the
      // inner group, ")" for the outer one, whose parent is kNone, which ends the walk.
      std::uint32_t at = 0;
      while (at != TParticle::kNone && text.size() <= kShown) {
        const TParticle& p = particles[at];
        if (p.kind == TParticle::kName) {
          text += elements_[p.name]->name;
        } else {
          text += '(';
          at = p.first;
          continue;
        }
        // After a particle: close the groups it ends, then go on with the next.
        for (;;) {
          const TParticle& done = particles[at];
          // A group comes here only after its ")" was written below, so its occurrence character
          // lands behind the parenthesis.
          if (done.occurrence) text += done.occurrence;
          if (done.next != TParticle::kNone) {
            // The separator comes from the kind of the enclosing group. A particle with a next one
            // always has a parent, since only particles of the same group are linked.
            text += particles[done.parent].kind == TParticle::kChoice ? " | " : ", ";
            at = done.next;
            break;
          }
          at = done.parent;
          if (at == TParticle::kNone) break;
          text += ')';
        }
      }
      break;
    }
  }
  text = Shortened(text);
  return text;
}

}  // namespace xmlkit

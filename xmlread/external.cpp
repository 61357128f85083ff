// External entities (load_external_entities, validate): the external DTD
// subset, external parameter entities and external parsed general entities,
// read through the resolver once each, each decoded in its own encoding by a
// reader of its own that also tells the positions in it; the markup of
// external texts, where parameter-entity references may stand inside
// declarations and conditional sections may stand; and where an error in
// such a text shows.
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// std::less gives a total order even for pointers into different buffers, where the built-in <
// promises nothing; Holds compares such pointers.
std::less<const char*> before;

// Both ends count as inside, so an error at the very end of a text, or in an empty one, is still
// placed in that text.
bool Holds(const char* begin, const char* end, const char* at) {
  return !before(at, begin) && !before(end, at);
}

}  // namespace

const TEntityResolver* TXMLReader::Resolver() const {
  if (settings_.entity_resolver) return settings_.entity_resolver;
  static const TLocalFileResolver local;
  return &local;
}

// Looks only at the lowest depth inputs. The call for the reference below passes k - 1, so the
// recursion shrinks until it reaches the document.
TXMLReader::TPlace TXMLReader::PlaceOf(const char* at, std::size_t depth) const {
  // The innermost text below depth that holds at (none: the document's).
  std::size_t i = depth;
  while (i > 0 && !Holds(inputs_[i - 1].begin, inputs_[i - 1].text_end, at)) --i;
  TPlace place;
  // A place in the replacement of internal entities shows at the reference
  // to the outermost of them, in the text below (XML's entities nest).
  std::size_t k = i;
  const char* where = at;
  // Example: the document refers to external A, A to internal b, b to internal c. For a place in
  // c, i is 3 and k stops at 1, with where at the reference to b in A. The entity named is c, the
  // innermost.
  while (k > 0 && !inputs_[k - 1].entity->source) {
    where = inputs_[k - 1].reference_at;
    --k;
  }
  if (k != i) {
    place.entity = inputs_[i - 1].entity->name;
    place.parameter = inputs_[i - 1].entity->parameter;
  }
  if (k == 0) {
    place.source = source_name_;
    place.in_document = where;
    place.position = PositionOf(where);
    return place;
  }
  const TInput& input = inputs_[k - 1];
  const TExternalText& text = *input.entity->source;
  // A padded text begins with a space that the entity's own text lacks. With 10 bytes of text, the
  // leading space gives -1, set to 0, and the end of the padded text gives 11, set to 10.
  std::ptrdiff_t offset = where - input.begin - (input.padded ? 1 : 0);
  const std::ptrdiff_t size = text.end - text.start;
  offset = offset < 0 ? 0 : offset > size ? size : offset;
  place.source = text.uri;
  // The entity's text is a byte-for-byte copy of start to end in its reader's buffer, so the same
  // offset serves there, and lines are counted from that text's own beginning.
  place.position = text.reader->PositionOf(text.start + offset);
  // And where that text was referred to.
  const TPlace from = PlaceOf(input.reference_at, k - 1);
  place.chain = "; in " + text.what + " referred to";
  if (!from.entity.empty())
    place.chain += std::string(from.parameter ? " in parameter entity \"" : " in entity \"") +
                   from.entity + "\"";
  place.chain += " at " + from.source + " (line " + std::to_string(from.position.line) + " pos " +
                 std::to_string(from.position.column) + ")" + from.chain;
  return place;
}

// Finds the same place as PlaceOf but packs it into one number without building strings. A place
// in the document is its plain offset; one in an external text carries the text's index plus one
// above kWhereTextShift, so the first text differs from the document.
std::uint64_t TXMLReader::WhereInInputs(const char* at) const noexcept {
  std::size_t i = inputs_.size();
  while (i > 0 && !Holds(inputs_[i - 1].begin, inputs_[i - 1].text_end, at)) --i;
  const char* where = at;
  std::size_t k = i;
  while (k > 0 && !inputs_[k - 1].entity->source) {
    where = inputs_[k - 1].reference_at;
    --k;
  }
  if (k == 0) return static_cast<std::uint64_t>(TextOffset(where));
  const TInput& input = inputs_[k - 1];
  const TExternalText* text = input.entity->source;
  std::size_t index = 0;
  while (index < external_texts_.size() && external_texts_[index].get() != text) ++index;
  std::ptrdiff_t offset = where - input.begin - (input.padded ? 1 : 0);
  if (offset < 0) offset = 0;
  // Counted from the reader's text_start_, not from start, so what was read ahead of start is
  // included: with start 40 bytes in, offset 5 gives 45.
  const auto in_reader =
      static_cast<std::uint64_t>(text->start - text->reader->text_start_ + offset);
  return (static_cast<std::uint64_t>(index + 1) << kWhereTextShift) | in_reader;
}

// Internal entities are passed over: a declaration that comes from one gets the URI of the
// innermost external text open around it.
std::string TXMLReader::CurrentBase() const {
  for (std::size_t i = inputs_.size(); i > 0; --i)
    if (const TExternalText* text = inputs_[i - 1].entity->source) return text->uri;
  return document_base_;
}

// The reference returned stays good as more texts load, because external_texts_ holds pointers and
// its growth moves only those.
TExternalText& TXMLReader::LoadExternal(TEntityKind kind, std::string_view name,
                                        const std::string& what, std::string_view public_id,
                                        std::string_view system_id, std::string_view base,
                                        const char* reference) {
  TEntityRequest request;
  request.kind = kind;
  request.name = name;
  request.public_id = public_id;
  request.system_id = system_id;
  request.base_uri = base;
  // All external texts share one budget: with a limit of 1000 and 700 read, this one may have 300.
  // The comparison comes first so that the subtraction cannot go below zero.
  request.max_size = external_bytes_ >= settings_.max_external_bytes
                         ? 0
                         : settings_.max_external_bytes - external_bytes_;
  TResolvedEntity answer = LoadExternalEntity(*Resolver(), request);
  if (answer.Status() == TResolvedEntity::TStatus::TooLarge) {
    ReportErrorAt(reference, "Cannot read " + what + ": external entities are limited to " +
                                 std::to_string(settings_.max_external_bytes) +
                                 " bytes in all (max_external_bytes)");
  }
  if (!answer.Loaded()) ReportErrorAt(reference, "Cannot read " + what + ": " + answer.Reason());
  // Counts bytes as the resolver delivered them, before decoding. CountParameterExpansion also
  // uses this sum as part of the text read.
  external_bytes_ += answer.Size();
  auto text = std::make_unique<TExternalText>();
  text->uri = answer.URI();
  text->what = what;
  text->bytes = answer.TakeText();
  // Its own reader decodes it as the document's text is decoded; errors in
  // it are placed in it, then at the reference.
  TReaderSettings own = settings_;
  // This reader only decodes the text and tells positions in it. The declarations are read by the
  // referring reader through inputs_, so validating and loading are left to that one.
  own.validate = false;
  own.load_external_entities = false;
  own.record_positions = false;
  own.validity_errors = nullptr;
  text->reader =
      std::make_unique<TXMLReader>(text->bytes.data(), text->bytes.size(), text->uri, own);
  try {
    text->reader->PrepareExternalText();
  } catch (const EXMLReadError& e) {
    // The failed text has not been entered in inputs_, so PlaceOf cannot supply this link of the
    // chain; it is built here from the reference.
    const TPlace from = PlaceOf(reference, inputs_.size());
    std::string specific = e.Text() + "; in " + what + " referred to";
    if (!from.entity.empty()) specific += " in entity \"" + from.entity + "\"";
    specific += " at " + from.source + " (line " + std::to_string(from.position.line) + " pos " +
                std::to_string(from.position.column) + ")" + from.chain;
    std::string message = "In " + e.SourceName() + " (line " + std::to_string(e.Line()) + " pos " +
                          std::to_string(e.Column()) + "): " + specific;
    // Source, line, column and offset stay those of the error inside the external text; the
    // reference appears only in the wording.
    throw EXMLReadError(std::move(message), specific, e.SourceName(), e.Line(), e.Column(),
                        e.Offset());
  }
  // Taken only after PrepareExternalText, which moves the cursor past any text declaration, so the
  // declaration never becomes part of the entity's text.
  text->start = text->reader->cursor_;
  text->end = text->reader->end_;
  external_texts_.push_back(std::move(text));
  return *external_texts_.back();
}

// False means the entity is not one to load: internal, unparsed, or loading is off. A failed read
// is reported by LoadExternal instead. A set source marks the text as loaded, so later references
// neither call the resolver nor count its bytes again.
bool TXMLReader::LoadEntityText(TEntity& entity, const char* reference) {
  if (entity.source) return true;
  if (!load_external_ || !entity.external || entity.unparsed) return false;
  const std::string what =
      (entity.parameter ? "parameter entity \"" : "entity \"") + entity.name + "\"";
  TExternalText& text =
      LoadExternal(entity.parameter ? TEntityKind::ParameterEntity : TEntityKind::GeneralEntity,
                   entity.name, what, entity.identifiers.public_id.view(),
                   entity.identifiers.system_id.view(), entity.base, reference);
  entity.text.assign(text.start, static_cast<std::size_t>(text.end - text.start));
  entity.source = &text;
  return true;
}

// Runs on the reader that LoadExternal makes for one text, not on the reader that met the
// reference.
void TXMLReader::PrepareExternalText() {
  owned_document_ = std::make_unique<TXMLReaderDocument>();
  document_ = owned_document_.get();
  cursor_ = text_start_;
  StartText();
  std::string_view encoding;
  const char* encoding_at = nullptr;
  // The whitespace test keeps a processing instruction such as "<?xml-stylesheet" from being taken
  // for a text declaration; the length test makes cursor_[5] readable.
  if (StartsWith("<?xml") && end_ - cursor_ > 5 && InClass(cursor_[5], kCCWhitespace)) {
    ReadTextDeclaration();
    encoding = declared_encoding_;
    encoding_at = declared_encoding_at_;
  }
  PrepareText(encoding, encoding_at);
  // The whole text is read where it is referred to: a byte it may not hold
  // is an error now.
  if (bad_at_) ReportErrorAt(bad_at_, bad_message_);
}

// The caller has checked for "<?xml" and whitespace. The version may be left out, the encoding may
// not, and nothing but spaces may follow it, so "standalone" is an error here.
void TXMLReader::ReadTextDeclaration() {
  cursor_ += 5;  // "<?xml"
  SkipSpaces();
  if (StartsWith("version")) {
    cursor_ += 7;
    RequireEquals();
    const int quote = Peek();
    if (quote != '\'' && quote != '"') ReportError("Expected single or double quotation mark");
    ++cursor_;
    const char* const version_at = cursor_;
    std::string_view version = TakeWhile(kCCName);
    // Accepts "1." and at least one digit: "1.0" and "1.10" pass, "1." and "2.0" do not.
    bool valid = version.size() > 2 && version[0] == '1' && version[1] == '.';
    for (std::size_t i = 2; valid && i < version.size(); ++i)
      valid = version[i] >= '0' && version[i] <= '9';
    if (!valid) {
      cursor_ = version_at;
      ReportError("Invalid XML version \"" + std::string(version) + "\"");
    }
    Require(quote == '\'' ? "'" : "\"");
    // A "?>" straight after the version is let through here, so that the error names the missing
    // encoding rather than whitespace.
    if (!SkipSpaces() && !StartsWith("?>")) ReportError("Expected whitespace");
  }
  // A text declaration names its encoding (XML 1.0 section 4.3.1).
  if (!StartsWith("encoding")) ReportError("Expected \"encoding\"");
  ReadEncodingDecl();
  SkipSpaces();
  Require("?>");
}

void TXMLReader::ReadExternalSubset(std::string_view public_id, std::string_view system_id,
                                    const char* lt) {
  TExternalText& text = LoadExternal(TEntityKind::ExternalSubset, {}, "the external subset",
                                     public_id, system_id, document_base_, lt);
  // Wrapping the subset as a parameter entity lets it go through inputs_ like other texts. It is
  // kept in a member because the input refers to it by pointer.
  subset_entity_ = std::make_unique<TEntity>();
  subset_entity_->name = "[dtd]";
  subset_entity_->parameter = true;
  subset_entity_->external = true;
  subset_entity_->text.assign(text.start, static_cast<std::size_t>(text.end - text.start));
  subset_entity_->source = &text;
  const std::size_t depth = inputs_.size();
  EnterText(*subset_entity_, lt);
  ReadExternalDecls();
  // ReadExternalDecls stops at the end of the subset with it still entered; it leaves only the
  // texts entered above it.
  if (inputs_.size() > depth) LeaveText();
}

void TXMLReader::ReadExternalDecls() {
  // The text entered last is read to its end; parameter entities it refers
  // to between declarations are read within, and left at their ends.
  const std::size_t depth = inputs_.size();
  // The conditional sections open: whether each is included, and the text
  // its "<![" stands in.
  struct TSection {
    std::uint64_t text;
    const char* at;
  };
  std::vector<TSection> sections;
  for (;;) {
    SkipSpaces();
    if (cursor_ == end_) {
      // The end of a nested entity only returns to the text that refers to it. At the starting
      // depth the end is final, and a section still open is an error.
      if (inputs_.size() > depth) {
        LeaveText();
        continue;
      }
      if (!sections.empty()) Require("]]>");
      return;
    }
    if (ReadMarkupDecls()) continue;
    if (TryPEReference()) continue;
    const char* const at = cursor_;
    if (TryConsume("<![")) {
      // Noted before the keyword is read, since the keyword may bring in another text.
      const std::uint64_t text = TextId();
      bool include = false;
      {
        // The keyword may come from a parameter entity (<![%draft;[).
        TDeclarationScope keyword(*this, at);
        SkipSpaces();
        include = TryConsume("INCLUDE");
        if (!include && !TryConsume("IGNORE")) ReportError("Expected \"INCLUDE\" or \"IGNORE\"");
        SkipSpaces();
        Require("[");
        keyword.End(TNesting::kConditionalSection);
      }
      // An included section is not read by a loop of its own: its declarations go through this
      // one, and the "]]>" branch below closes it.
      if (include) {
        sections.push_back({text, at});
        continue;
      }
      // Everything up to the matching "]]>" is ignored, nested sections too.
      int open = 1;
      // For "<![IGNORE[ a <![ b ]]> c ]]>" open goes 1, 2, 1, 0. Characters are passed over raw:
      // references are not expanded, and quotes and comments hide no delimiter.
      while (open > 0) {
        if (cursor_ == end_) Require("]]>");
        if (TryConsume("<![")) {
          ++open;
        } else if (TryConsume("]]>")) {
          --open;
        } else {
          ++cursor_;
        }
      }
      if (dtd_model_ && TextId() != text)
        dtd_model_->ReportNesting(TNesting::kConditionalSection, ValidityWhere(at));
      continue;
    }
    // A "]]>" with no section open falls through to the error below. One in another text than its
    // "<![" is only a validity matter, told to dtd_model_ if there is one, and reading goes on.
    if (!sections.empty() && StartsWith("]]>")) {
      if (dtd_model_ && TextId() != sections.back().text)
        dtd_model_->ReportNesting(TNesting::kConditionalSection, ValidityWhere(sections.back().at));
      cursor_ += 3;
      sections.pop_back();
      continue;
    }
    ReportError("Expected markup declaration");
  }
}

// Each reference adds the entity's size again. Both limits must be passed: with a factor of 100
// and 1000 bytes read, the total must exceed 100000 and the threshold too. Called before the
// padded copy is made, so a refused expansion is not copied.
void TXMLReader::CountParameterExpansion(const TEntity& entity, const char* percent) {
  expanded_total_ += entity.text.size();
  const double factor = settings_.max_entity_amplification;
  const double read = static_cast<double>(input_size_) + static_cast<double>(external_bytes_);
  if (expanded_total_ > settings_.entity_expansion_threshold &&
      static_cast<double>(expanded_total_) > factor * read) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", factor);
    ReportErrorAt(percent, "Parameter entity \"" + entity.name + "\" expands to more than " + text +
                               " times the text read (max_entity_amplification)");
  }
}

void TXMLReader::IncludeInMarkup(TEntity& entity, const char* percent) {
  CountParameterExpansion(entity, percent);
  // The replacement text with a space on each side (XML 1.0 section 4.4.8),
  // so that no token runs across its ends.
  padded_texts_.push_back(std::make_unique<std::string>(" " + entity.text + " "));
  // Inputs keep raw pointers into this string; padded_texts_ holds it by pointer so that its
  // characters stay put when the vector grows.
  const std::string& padded = *padded_texts_.back();
  // Saves the place after the reference's ";" and the end of the surrounding text, for reading to
  // resume there.
  TInput input{cursor_, end_, &entity};
  input.reference_at = percent;
  input.begin = padded.data();
  input.text_end = padded.data() + padded.size();
  input.padded = true;
  // A new number at each entry, so two references to one entity count as different texts.
  input.id = ++texts_read_;
  inputs_.push_back(input);
  cursor_ = input.begin;
  end_ = input.text_end;
}

// True if anything separating was passed: whitespace, the end of a padded text, or a reference
// that was entered. It leaves the cursor on the next character that is none of these.
bool TXMLReader::SkipMarkupSpaces() {
  bool any = false;
  for (;;) {
    while (cursor_ < end_ && InClass(*cursor_, kCCWhitespace)) {
      ++cursor_;
      any = true;
    }
    // Only padded texts are left here. One entered between declarations ends in ReadExternalDecls,
    // so a declaration cannot run on past it.
    if (cursor_ == end_ && !inputs_.empty() && inputs_.back().padded) {
      LeaveText();
      any = true;
      continue;
    }
    if (cursor_ == end_ || *cursor_ != '%') return any;
    // A reference "%name;" (a "%" alone declares a parameter entity).
    const char* const percent = cursor_;
    ++cursor_;
    std::string_view name;
    // In "<!ENTITY % name" no name follows the "%" directly, so the cursor goes back to it and the
    // caller reads it as the mark of a declaration.
    if (!TryName(name) || !TryConsume(";")) {
      cursor_ = percent;
      return any;
    }
    TDeclarations& declarations = Declarations();
    auto it = declarations.parameter.find(name);
    if (it == declarations.parameter.end()) {
      cursor_ = percent;
      ReportError("Undeclared parameter entity \"" + std::string(name) + "\"");
    }
    TEntity& entity = *it->second;
    // If a refers to b and b to a, both are open when "%a;" is met again, and it is refused.
    // Repeating "%a;" after its end is fine, as its text has been left by then.
    for (const TInput& open : inputs_) {
      if (open.entity == &entity) {
        cursor_ = percent;
        ReportError("Recursive reference to parameter entity \"" + entity.name + "\"");
      }
    }
    // Loading comes before IncludeInMarkup, since the size counted and the copy made there both
    // need the entity's text.
    if (entity.external && !LoadEntityText(entity, percent)) {
      cursor_ = percent;
      ReportError("Reference to external parameter entity \"" + entity.name + "\" not read");
    }
    IncludeInMarkup(entity, percent);
    any = true;
  }
}

}  // namespace xmlkit

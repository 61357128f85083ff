// The reader core (cursor, errors, primitives, references, comments and
// processing instructions) and the parsing of the document and its elements.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "dom/dom_internal.h"
#include "runtime/hash_internal.h"
#include "xmlread/elements_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// Finds the first occurrence of the two bytes a b in [p, end), or nullptr.
inline const char* FindPair(const char* p, const char* end, char a, char b) noexcept {
  // The search stops one byte short of the end, so p[1] is readable after a hit. A lone first byte
  // moves p on by one only, because the next byte may itself begin the pair: in "a-b--" the hit at
  // index 1 fails and the one at index 3 is returned.
  while (end - p >= 2) {
    const void* hit = std::memchr(p, a, static_cast<std::size_t>(end - p - 1));
    if (!hit) return nullptr;
    p = static_cast<const char*>(hit);
    if (p[1] == b) return p;
    ++p;
  }
  return nullptr;
}

// The character a predefined entity stands for, or nullptr.
inline const char* PredefinedEntity(std::string_view name) noexcept {
  // The comparison is exact, so "AMP" or "Lt" is not predefined. On nullptr the callers treat the
  // name as a reference to a general entity.
  switch (name.size()) {
    case 2:
      if (name == std::string_view("gt")) return ">";
      if (name == std::string_view("lt")) return "<";
      break;
    case 3:
      if (name == std::string_view("amp")) return "&";
      break;
    case 4:
      if (name == std::string_view("apos")) return "'";
      if (name == std::string_view("quot")) return "\"";
      break;
  }
  return nullptr;
}

// Writes one to four bytes and returns how many, so out needs room for four. The range is not
// tested here: callers first refuse codes above 0x10FFFF and those IsXMLChar rejects. For 0x20AC
// the third branch gives 0xE2, 0x82, 0xAC.
inline std::size_t EncodeUTF8(std::uint32_t c, char* out) noexcept {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The caller has already matched c as a hexadecimal digit. The bit 0x20 folds capitals onto small
// letters, so 'F' becomes 'f' and gives 15.
inline unsigned HexValue(char c) noexcept {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Past this many attributes on one start tag, repeated names are found through
// a hash index instead of a scan.
constexpr std::size_t kAttrIndexThreshold = 16;

// The first quote or "&" in [p, end), or end, as FindEither finds it; and
// whether a "<", tab or line feed comes before it, which the complete reader
// must look at. Sixteen bytes at a time where the processor offers it.
inline const char* FindValueEnd(const char* p, const char* end, char quote,
                                bool& special) noexcept {
#if defined(__SSE2__)
  const __m128i vq = _mm_set1_epi8(quote);
  const __m128i va = _mm_set1_epi8('&');
  const __m128i vl = _mm_set1_epi8('<');
  const __m128i vt = _mm_set1_epi8('\t');
  const __m128i vn = _mm_set1_epi8('\n');
  // Collects the "<", tab and line feed hits of the blocks already passed, so that one found long
  // before the quote still counts in the block that holds the quote.
  unsigned seen = 0;
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, vq), _mm_cmpeq_epi8(x, va))));
    const unsigned others = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(x, vl), _mm_or_si128(_mm_cmpeq_epi8(x, vt), _mm_cmpeq_epi8(x, vn)))));
    if (stops) {
      // The count of trailing zeros is defined only for a nonzero mask, hence the test above. Hits
      // after the stop must not count: with the quote at byte 5 and a tab at byte 7, the mask (1
      // << 5) - 1 = 31 leaves bit 7 out.
      const unsigned first = static_cast<unsigned>(__builtin_ctz(stops));
      special = (seen | (others & ((1u << first) - 1))) != 0;
      return p + first;
    }
    seen |= others;
    p += 16;
  }
  // The last bytes, fewer than sixteen, are read one at a time and add to what the blocks saw.
  bool any = seen != 0;
#else
  bool any = false;
#endif
  for (; p < end && *p != quote && *p != '&'; ++p)
    any = any || *p == '<' || *p == '\t' || *p == '\n';
  special = any;
  return p;
}

// The first "<", tab or line feed in [p, end), or end: the characters of a
// value that the complete reader changes or refuses, found sixteen bytes at a
// time where the processor offers it.
inline const char* FindValueSpecial(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i vl = _mm_set1_epi8('<');
  const __m128i vt = _mm_set1_epi8('\t');
  const __m128i vn = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(x, vl), _mm_or_si128(_mm_cmpeq_epi8(x, vt), _mm_cmpeq_epi8(x, vn)))));
    if (hits) return p + __builtin_ctz(hits);
    p += 16;
  }
#endif
  while (p < end && *p != '<' && *p != '\t' && *p != '\n') ++p;
  return p;
}

// Whether name is "xml" in any case, the target no processing instruction may have.
inline bool IsXMLName(std::string_view name) noexcept {
  return name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
         (name[2] | 0x20) == 'l';
}

// Makes the value of an attribute of a type other than CDATA what XML 1.0
// section 3.3.3 asks for: no leading or trailing spaces, and single spaces
// between its tokens.
void CollapseSpaces(std::string& value, bool trim_front, bool trim_back) {
  // Rewrites the string in place; out never passes the byte being read. With both trims on, "  a
  // b " first becomes "a b " and then loses its last space. With both off, each run of spaces
  // still shrinks to one, but one may stay at either end.
  std::size_t out = 0;
  bool space = trim_front;  // a space just written (or the start, when trimming it)
  for (char c : value) {
    if (c == ' ') {
      if (space) continue;
      space = true;
    } else {
      space = false;
    }
    value[out++] = c;
  }
  // Runs have already shrunk to one space, so there is at most one to remove.
  if (trim_back && out > 0 && value[out - 1] == ' ') --out;
  value.resize(out);
}

// The same for a value whose references were expanded: the places of the
// pieces move with the characters before them.
template <class Piece>
void CollapseSpaces(std::string& value, std::vector<Piece>& pieces) {
  std::size_t out = 0;
  std::size_t next = 0;  // the first piece not placed yet
  bool space = true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    while (next < pieces.size() && pieces[next].at <= i) pieces[next++].at = out;
    const char c = value[i];
    if (c == ' ') {
      if (space) continue;
      space = true;
    } else {
      space = false;
    }
    value[out++] = c;
  }
  if (out > 0 && value[out - 1] == ' ') --out;
  for (; next < pieces.size(); ++next) pieces[next].at = out;
  for (Piece& piece : pieces)
    if (piece.at > out) piece.at = out;
  value.resize(out);
}

void AppendCount(std::string& out, std::size_t n) {
  do {
    const auto low = static_cast<unsigned char>(n & 0x7F);
    n >>= 7;
    out += static_cast<char>(n ? low | 0x80 : low);
  } while (n);
}

// The details of an attribute (DOMAccess::AttributeDetails) from the pieces
// of its value of size bytes; "" when they tell nothing the value does not.
// With replaced, the references expanded leave no trace, as in content.
template <class Piece>
std::string EncodeDetails(const std::vector<Piece>& pieces, std::size_t size, bool defaulted,
                          bool replaced) {
  std::string out;
  if (defaulted) out += 'D';
  std::size_t pos = 0;
  bool any = false;
  for (const Piece& piece : pieces) {
    if (replaced && piece.kind != 'U') continue;
    any = true;
    if (piece.at > pos) {
      out += 'T';
      AppendCount(out, piece.at - pos);
      pos = piece.at;
    }
    out += piece.kind;
    if (piece.kind == 'E') continue;
    AppendCount(out, piece.name.size());
    out += piece.name;
    if (piece.kind == 'U') pos += piece.name.size() + 2;
  }
  if (!any && !defaulted) return std::string();
  if (size > pos) {
    out += 'T';
    AppendCount(out, size - pos);
  }
  return out;
}

}  // namespace

// Returns where the name stops, which is p itself when no character fits. With start set, the
// first character must be one that may begin a name; without it, any name character will do, as a
// name token needs. ASCII goes through the class table, and other bytes are decoded; a sequence
// that does not decode ends the name.
const char* ScanUnicodeName(const char* p, const char* end, bool start) noexcept {
  bool first = start;
  while (p < end) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (!InClass(static_cast<char>(b), first ? kCCNameStart : kCCName)) break;
      ++p;
    } else {
      const TDecoded d = DecodeUTF8(p, end);
      if (d.length == 0 || !(first ? IsNameStartCode(d.c) : IsNameCode(d.c))) break;
      p += d.length;
    }
    first = false;
  }
  return p;
}

// ------------------------------------------------------------- name table

TNameTable::TNameTable() : slots_(256) {}

// Returns the one stored string for a name, which lets the rest of the reader compare names by
// identity instead of by bytes. The reference points into the slot array, so it holds only until a
// later call makes the table grow; callers that keep the name longer share it first.
const DOMString& TNameTable::Intern(TDOMDocument* document, std::string_view name) {
  // Keeps the table at most half full, so the probe below always meets a free slot and ends. With
  // 256 slots the 128th name still fits (256 is not above 256) and the 129th doubles the table.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  // A used slot's hash is odd, so that a free slot is told without touching
  // its string. The hash is keyed: no input can crowd its names into one run
  // of slots.
  const std::size_t hash = KeyedHash(name) | 1;
  // The slot count starts at 256 and only doubles, so it is a power of two and the mask works as a
  // remainder.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    TSlot& slot = slots_[i];
    if (slot.hash == hash && slot.name.size() == name.size() &&
        EqualBytes(slot.name.data(), name.data(), name.size()))
      return slot.name;
    if (slot.hash == 0) {
      slot.hash = hash;
      slot.name = DOMAccess::MakeString(document, name.data(), name.size());
      ++count_;
      return slot.name;
    }
  }
}

const DOMString& TNameTable::InternMissed(TDOMDocument* document, std::string_view name,
                                          std::size_t key, bool& plain) {
  const DOMString& interned = Intern(document, name);
  const bool plain_name =
      name.find(':') == std::string_view::npos && name != std::string_view("xmlns");
  recent_[key] = TRecent{&interned, interned.data(), interned.size(), plain_name};
  plain = plain && plain_name;
  return interned;
}

// Doubles the table and moves each name to its new slot. The recent entries are cleared first, so
// that none taken before the move is used after it.
void TNameTable::Grow() {
  for (TRecent& last : recent_) last = TRecent();
  std::vector<TSlot> old(slots_.size() * 2);
  // After the swap slots_ is the empty larger table and old holds the names to move.
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (TSlot& slot : old) {
    if (slot.hash == 0) continue;
    // The stored hash is used again, and no names are compared, since those in the old table are
    // already distinct.
    std::size_t i = slot.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i].hash = slot.hash;
    slots_[i].name = std::move(slot.name);
  }
}

// ----------------------------------------------------------- text builder

void TTextBuilder::Resolved(std::string_view text, const char* at) {
  if (!open_) {
    open_ = true;
    buffered_ = true;
    start_ = StartAt(at);
    buffer_.assign(text.data(), text.size());
  } else {
    if (!buffered_) {
      buffer_.assign(run_, run_len_);
      buffered_ = true;
    }
    buffer_.append(text.data(), text.size());
  }
  after_ref_ = true;
}

void TTextBuilder::FlushText(TDOMNode_WithChildren* owner, TDOMDocument* document) {
  std::string_view text = buffered_ ? std::string_view(buffer_) : std::string_view(run_, run_len_);
  open_ = after_ref_ = buffered_ = false;
  // Only references that stand for nothing ("&#;") collect an empty text.
  if (text.empty()) return;
  if (!log_ && owner->NodeType() == ATTRIBUTE_NODE && DOMAccess::RawFirstChild(owner) == nullptr &&
      !DOMAccess::HasLazyValue(owner)) {
    // An attribute's first text waits as a lazy value: most values are one text.
    DOMAccess::SetLazyValue(static_cast<TDOMAttr*>(owner),
                            DOMAccess::MakeString(document, text.data(), text.size()));
    return;
  }
  auto node = DOMAccess::NewNode<TDOMText>(document);
  bool blank = blanks_ && text.size() <= TBlankStrings::kLongest;
  for (std::size_t i = 0; blank && i < text.size(); ++i) blank = InClass(text[i], kCCWhitespace);
  if (blank)
    DOMAccess::Value(node.get()) = blanks_->Share(document, text.data(), text.size());
  else
    DOMAccess::Value(node.get()) = DOMAccess::MakeString(document, text.data(), text.size());
  if (log_) log_->AddAt(node.get(), start_);
  DOMAccess::LinkLast(owner, node.release());
}

// ------------------------------------------------------------------ core

TXMLReader::TXMLReader(const char* text, std::size_t length, std::string source_name,
                       const TReaderSettings& settings)
    : cursor_(text),
      text_start_(text),
      end_(text + length),
      input_(text),
      input_size_(length),
      source_name_(std::move(source_name)),
      settings_(settings) {
  unicode_names_ = settings.unicode_names;
  check_ = settings.check_wellformedness;
  keep_whitespace_ = settings.keep_whitespace;
  record_ = settings.record_positions;
  namespaces_ = settings.namespaces;
  // Expanding needs the declarations, which only the checking reader keeps.
  replace_ = check_ && settings.replace_entity_references;
  expand_ = replace_ || (check_ && settings.entity_reference_children);
  defaults_ = check_ && settings.default_attributes;
  load_external_ = check_ && (settings.load_external_entities || settings.validate);
  document_base_ = settings.base_uri;
  if (check_ && settings.validate) {
    validator_ = std::make_unique<TValidator>();
    dtd_model_ = &validator_->Model();
  }
  doctype_declarations_ = check_ && settings.doctype_declarations;
  document_specified_ = defaults_;
  if (unicode_names_ && check_ && keep_whitespace_ && settings.keep_processing_instructions &&
      !record_) {
    loop_ = kCompleteLoop;
  } else if (unicode_names_ || check_ || keep_whitespace_ ||
             settings.keep_processing_instructions || record_) {
    loop_ = kAnyLoop;
  }
}

TXMLReader::~TXMLReader() = default;

void TXMLReader::ReportError(std::string_view text) const {
  // (An error in an entity's replacement text shows at the reference to it.)
  ReportErrorAt(cursor_, text);
}

void TXMLReader::ReportErrorAt(const char* at, std::string_view text) const {
  // In a pull parse an error this near the end of the text read so far may
  // be the window's, not the document's: the construct is read again with
  // more text (an error is final at the text's end, or once the text goes
  // on past it for longer than any construct looks ahead before it reports).
  constexpr std::size_t kRetryMargin = 64;
  if (!final_ && !no_retry_ && inputs_.empty() && end_ == win_end_ &&
      !std::less<const char*>()(at, text_start_) && !std::less<const char*>()(end_, at) &&
      static_cast<std::size_t>(end_ - at) <= kRetryMargin)
    throw TNeedMore();
  if (!inputs_.empty()) {
    // A place in an entity's text: where the entity's reference stands, or
    // in the external entity's own text, with the way back to the document.
    TPlace place = PlaceOf(at, inputs_.size());
    if (place.in_document && BadBefore(place.in_document)) {
      at = place.in_document;  // the bad byte before it is reported below
    } else if (!place.in_document || !place.entity.empty()) {
      std::string specific;
      if (!place.entity.empty()) {
        specific = place.parameter ? "In parameter entity \"" : "In entity \"";
        specific += place.entity;
        specific += "\": ";
      }
      specific.append(text.data(), text.size());
      specific += place.chain;
      std::string message = "In " + place.source + " (line " + std::to_string(place.position.line) +
                            " pos " + std::to_string(place.position.column) + "): " + specific;
      throw EXMLReadError(std::move(message), specific, place.source, place.position.line,
                          place.position.column, place.position.offset);
    }
  }
  // A byte the text may not hold that comes first is the error.
  bool own_error = true;
  if (BadBefore(at)) {
    at = bad_at_;
    text = bad_message_;
    own_error = false;
  }
  const TSourcePosition position = PositionOf(at);
  std::string message = "In " + source_name_ + " (line " + std::to_string(position.line) + " pos " +
                        std::to_string(position.column) + "): ";
  message.append(text.data(), text.size());
  std::string open_name;
  TSourcePosition open_at;
  if (own_error) {
    try {
      if (feed_)
        FindLeftOpenPull(open_name, open_at);
      else
        FindLeftOpen(open_name, open_at);
    } catch (const std::bad_alloc&) {  // the error itself matters more than the note
      open_name.clear();
      open_at = TSourcePosition();
    }
  }
  throw EXMLReadError(std::move(message), std::string(text), source_name_, position.line,
                      position.column, position.offset, std::move(open_name), open_at);
}

void TXMLReader::RequireSpaces() {
  if (!SkipSpaces()) ReportError("Expected whitespace");
}

void TXMLReader::Expected(std::string_view literal) const {
  // Shows as many bytes as were expected, but no more than are left, so near the end of the text
  // the found part is shorter or empty.
  std::size_t found = std::min(literal.size(), static_cast<std::size_t>(end_ - cursor_));
  std::string text = "Expected \"";
  text.append(literal.data(), literal.size());
  text += "\", found \"";
  text.append(cursor_, found);
  text += '"';
  ReportError(text);
}

// cls is a bit mask of character classes. The view points into the reader's text and is empty when
// the first character does not fit; that is no error here.
std::string_view TXMLReader::TakeWhile(std::uint16_t cls) noexcept {
  const char* start = cursor_;
  while (cursor_ < end_ && InClass(*cursor_, cls)) ++cursor_;
  return std::string_view(start, static_cast<std::size_t>(cursor_ - start));
}

// Unlike a name, a token may begin with any name character, such as a digit or "-", so the scan is
// told not to apply the stricter test to the first one. An empty view means no token.
std::string_view TXMLReader::TakeNameToken() {
  if (!unicode_names_) return TakeWhile(kCCName);
  const char* start = cursor_;
  cursor_ = ScanUnicodeName(cursor_, end_, false);
  return std::string_view(start, static_cast<std::size_t>(cursor_ - start));
}

void TXMLReader::NameExpected() const {
  // At the end of the text the character shown is the terminating NUL.
  std::string text = "Expected letter, \"_\" or \":\" for name, found \"";
  text += static_cast<char>(Peek());
  text += '"';
  ReportError(text);
}

// On success the cursor stands after the "=" and the spaces on both sides. On failure it goes back
// to before the spaces, so the caller can look at what really stands there or report it.
bool TXMLReader::TryEquals() noexcept {
  const char* start = cursor_;
  SkipSpaces();
  if (Peek() == '=') {
    ++cursor_;
    SkipSpaces();
    return true;
  }
  cursor_ = start;
  return false;
}

void TXMLReader::RequireEquals() {
  if (!TryEquals()) ReportError("Expected \"=\"");
}

// Reads a quoted value with the cursor on its opening quote, passing runs and references to the
// text builder in order. With a null owner the value is only checked and skipped.
void TXMLReader::ReadAttributeValue(TDOMAttr* owner) {
  int quote = Peek();
  if (quote != '"' && quote != '\'') ReportError("Expected quotation marks");
  ++cursor_;
  for (;;) {
    const char* p = FindEither(cursor_, end_, static_cast<char>(quote), '&');
    if (p != cursor_ && owner)
      text_builder_.Run(owner, document_, cursor_, static_cast<std::size_t>(p - cursor_));
    cursor_ = p;
    // Nothing is left to match at the end of the text, so Require reports the missing closing
    // quote and the line below never reads past the end.
    if (p == end_) {
      const char q = static_cast<char>(quote);
      Require(std::string_view(&q, 1));
    }
    if (*p != '&') {
      ++cursor_;
      break;
    }
    TryReference(owner);
  }
  // The last text is still open in the builder when the quote is met; without this flush it would
  // be lost or run on into a later owner.
  if (owner) text_builder_.Flush(owner, document_);
}

// Reads from the "#" through the ";" and returns whether there was a digit. The caller passes code
// as 0 and too_big as false, and judges the result itself, since "&#;" is allowed in some modes.
bool TXMLReader::ReadCharacterCode(std::uint32_t& code, bool& too_big) {
  ++cursor_;  // the '#'
  const bool hex = Peek() == 'x';
  if (hex) ++cursor_;
  const std::uint16_t digit = hex ? kCCHexDigit : kCCDigit;
  bool any = false;
  for (; cursor_ < end_ && InClass(*cursor_, digit); ++cursor_) {
    any = true;
    // Further digits are consumed but no longer added once the limit is passed. This keeps code
    // from overflowing: the largest value before the test is 0x10FFFF * 16 + 15, which fits 32
    // bits. "&#1114112;" is 0x110000 and sets too_big.
    if (too_big) continue;
    code = hex ? code * 16 + HexValue(*cursor_)
               : code * 10 + static_cast<std::uint32_t>(*cursor_ - '0');
    if (code > 0x10FFFF) too_big = true;
  }
  Require(";");
  return any;
}

bool TXMLReader::TryReference(TDOMNode_WithChildren* owner) {
  if (Peek() != '&') return false;
  const char* amp = cursor_++;
  if (Peek() == '#') {
    std::uint32_t code = 0;
    bool too_big = false;
    const bool any = ReadCharacterCode(code, too_big);
    char bytes[4];
    std::size_t length = 0;
    // "&#;" and "&#x;" stand for nothing, but still join their neighbours.
    if (any) {
      if (too_big || !IsXMLChar(code)) {
        cursor_ = amp;
        ReportError("Invalid character reference");
      }
      length = EncodeUTF8(code, bytes);
    }
    if (owner) text_builder_.Resolved(std::string_view(bytes, length), amp);
    return true;
  }
  std::string_view name = RequireName();
  Require(";");
  if (namespaces_) CheckNoColon(name, "entity name");
  if (!owner) return true;
  if (const char* c = PredefinedEntity(name)) {
    text_builder_.Resolved(std::string_view(c, 1), amp);
    return true;
  }
  text_builder_.Flush(owner, document_);
  if (DOMAccess::HasLazyValue(owner)) owner->FirstChild();  // the text before it becomes a node
  auto reference = DOMAccess::NewNode<TDOMEntityReference>(document_);
  DOMAccess::ShareName(reference.get(), names_.Intern(names_doc_, name));
  DOMAccess::LinkLast(owner, reference.release());
  return true;
}

TXMLReader::TRefKind TXMLReader::ReadReference(std::string_view& name, char* bytes,
                                               std::size_t& length) {
  const char* amp = cursor_++;
  length = 0;
  if (Peek() == '#') {
    std::uint32_t code = 0;
    bool too_big = false;
    const bool any = ReadCharacterCode(code, too_big);
    // Without digits the default reader reads nothing; XML has no such reference.
    if (any ? too_big || !IsXMLChar(code) : check_) {
      cursor_ = amp;
      ReportError("Invalid character reference");
    }
    if (any) length = EncodeUTF8(code, bytes);
    return TRefKind::kCharacter;
  }
  name = RequireName();
  Require(";");
  if (namespaces_) CheckNoColon(name, "entity name");
  if (const char* c = PredefinedEntity(name)) {
    bytes[0] = *c;
    length = 1;
    return TRefKind::kPredefined;
  }
  return TRefKind::kEntity;
}

TDOMNode_WithChildren* TXMLReader::ReadContentReference(TDOMNode_WithChildren* owner) {
  const char* amp = cursor_;
  std::string_view name;
  char bytes[4];
  std::size_t length = 0;
  if (ReadReference(name, bytes, length) != TRefKind::kEntity) {
    text_builder_.Resolved(std::string_view(bytes, length), amp);
    if (validator_) validator_->Text(false, ValidityWhere(amp));
    return owner;
  }
  if (check_) CheckEntityReference(name, false, amp);
  if (validator_) validator_->EntityReference(name, ValidityWhere(amp));
  TEntity* entity = expand_ ? EntityToExpand(name, false, amp) : nullptr;
  if (entity && replace_) {
    // The replacement's texts join those on its two sides.
    text_builder_.Join();
    EnterContentEntity(*entity, amp, owner, nullptr);
    return owner;
  }
  text_builder_.Flush(owner, document_);
  auto reference = DOMAccess::NewNode<TDOMEntityReference>(document_);
  TDOMEntityReference* node = reference.get();
  DOMAccess::ShareName(node, names_.Intern(names_doc_, name));
  if (record_) positions_.Add(node, amp);
  DOMAccess::LinkLast(owner, reference.release());
  if (!entity) return owner;
  EnterContentEntity(*entity, amp, owner, node);
  return node;
}

// Takes spaces, comments and instructions in any order and number, and stops at the first thing
// that is none of them. The caller decides whether what follows is allowed.
void TXMLReader::SkipMisc(TDOMNode_WithChildren* owner) {
  for (;;) {
    SkipSpaces();
    if (TryComment(owner)) continue;
    if (TryProcessingInstruction(owner)) continue;
    return;
  }
}

bool TXMLReader::TryComment(TDOMNode_WithChildren* owner) {
  if (!TryConsume("<!--")) return false;
  const char* start = cursor_;
  // The comment ends before the first "--", or before the text's last character.
  const char* last = end_ > start ? end_ - 1 : start;
  const char* stop = FindPair(start, end_, '-', '-');
  // With no "--" left, stop is the last character or the end, where "-->" cannot match, so the
  // Require below reports the open comment. In "<!--a--b-->" the first "--" is the stop and "--b"
  // fails the same test.
  if (!stop) stop = last;
  if (owner) {
    auto comment = DOMAccess::NewNode<TDOMComment>(document_);
    DOMAccess::Value(comment.get()) =
        DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
    // start is just after the opening "<!--", so four bytes back is the "<".
    if (record_) positions_.Add(comment.get(), start - 4);
    DOMAccess::LinkLast(owner, comment.release());
  }
  cursor_ = stop;
  Require("-->");
  return true;
}

bool TXMLReader::TryProcessingInstruction(TDOMNode_WithChildren* owner) {
  if (!TryConsume("<?")) return false;
  const char* const target_at = cursor_;
  // Only the target xml itself (in any case) is reserved; xml-stylesheet and
  // the like are ordinary instructions.
  std::string_view target;
  TryName(target);
  if (IsXMLName(target)) {
    cursor_ = target_at;
    ReportError("\"<?xml\" processing instruction not allowed here");
  }
  if (target.empty()) NameExpected();
  if (namespaces_) CheckNoColon(target, "processing instruction target");
  const char* data = cursor_;
  if (SkipSpaces()) {
    data = cursor_;
    const char* stop = FindPair(cursor_, end_, '?', '>');
    cursor_ = stop ? stop : (end_ > cursor_ ? end_ - 1 : cursor_);
  }
  const char* const data_end = cursor_;
  Require("?>");
  if (owner && settings_.keep_processing_instructions) {
    auto node = DOMAccess::NewNode<TDOMProcessingInstruction>(document_);
    DOMAccess::ShareName(node.get(), names_.Intern(names_doc_, target));
    DOMAccess::Value(node.get()) =
        DOMAccess::MakeString(document_, data, static_cast<std::size_t>(data_end - data));
    if (record_) positions_.Add(node.get(), target_at - 2);
    DOMAccess::LinkLast(owner, node.release());
  }
  return true;
}

// -------------------------------------------------- document and content

std::unique_ptr<TXMLReaderDocument> TXMLReader::ParseText() {
  owned_document_ = std::make_unique<TXMLReaderDocument>();
  document_ = owned_document_.get();
  names_doc_ = document_;
  // (Where a text begins matters only to its position.)
  if (record_) text_builder_.in_entity_ = &positions_.in_entity;
  cursor_ = text_start_;
  if (record_) text_builder_.log_ = &positions_;
  if (keep_whitespace_) text_builder_.blanks_ = &blanks_;
  if (namespaces_) {
    DOMAccess::MarkUsesNamespaces(document_);
    xml_namespace_ =
        DOMString::ShareInDocument(names_.Intern(names_doc_, DOMAccess::kXmlNamespace));
    xmlns_namespace_ =
        DOMString::ShareInDocument(names_.Intern(names_doc_, DOMAccess::kXmlnsNamespace));
  }
  StartText();
  if (settings_.keep_declaration && bom_size_ > 0) document_->SetByteOrderMark(true);
  ReadProlog();
  if (validator_ && !document_->DocType() && !settings_.dtd_system_id.empty()) {
    // The DTD given stands for a document type declaration without a name.
    ReadExternalSubset({}, settings_.dtd_system_id, cursor_);
    dtd_model_->EndDTD();
    dtd_without_doctype_ = true;
  }
  elements_at_ = cursor_;
  if (loop_ == kCompleteLoop)
    ReadElements<kCompleteLoop>();
  else if (loop_ == kAnyLoop)
    ReadElements<kAnyLoop>();
  else
    ReadElements<kDefaultLoop>();
  SkipMisc(document_);
  if (cursor_ != end_) ReportError("Text after end of document element found");
  if (bad_at_) ReportErrorAt(bad_at_, bad_message_);
  if (doctype_declarations_ && declarations_) FillEntityNodes();
  if (validator_) FinishValidity();
  if (record_) FinishPositions();
  document_ = nullptr;
  return std::move(owned_document_);
}

void TXMLReader::ReadProlog() {
  // The XML declaration counts only at the very first byte (after a byte
  // order mark the decoding reader has read); XML wants whitespace after
  // "<?xml", so that "<?xml-stylesheet" is an instruction.
  bool declaration = StartsWith("<?xml");
  if (declaration && check_) declaration = end_ - cursor_ > 5 && InClass(cursor_[5], kCCWhitespace);
  std::string_view encoding;
  const char* encoding_at = nullptr;
  if (declaration) ReadXMLDeclaration();
  if (declaration) {
    encoding = declared_encoding_;
    encoding_at = declared_encoding_at_;
  }
  PrepareText(encoding, encoding_at);
  if (settings_.decode_encodings)
    document_->SetInputEncoding(
        EncodingName(input_encoding_ == TEncoding::kUnknown ? TEncoding::kUTF8 : input_encoding_));
  positions_.origin = text_start_;
  SkipMisc(document_);
  ReadDocTypeDecl();
}

void TXMLReader::ReadXMLDeclaration() {
  cursor_ += 5;  // "<?xml"
  SkipSpaces();
  Require("version");
  // The "=" may be missing for the default reader, not for XML.
  if (!TryEquals() && check_ && (Peek() == '\'' || Peek() == '"')) ReportError("Expected \"=\"");
  int quote = Peek();
  if (quote != '\'' && quote != '"') ReportError("Expected single or double quotation mark");
  ++cursor_;
  const char* const version_at = cursor_;
  ReadVersionNum();
  Require(quote == '\'' ? "'" : "\"");
  if (check_) {
    // VersionNum is "1." and digits; a 1.0 reader reads any 1.x as 1.0.
    const DOMString& version = document_->XMLVersion();
    bool valid = version.size() > 2 && version[0] == '1' && version[1] == '.';
    for (std::size_t i = 2; valid && i < version.size(); ++i)
      valid = version[i] >= '0' && version[i] <= '9';
    if (!valid) {
      cursor_ = version_at;
      ReportError("Invalid XML version \"" + version.str() + "\"");
    }
  }
  // Pseudo-attributes need whitespace before them in XML.
  const char* after = cursor_;
  SkipSpaces();
  if (StartsWith("encoding")) {
    if (check_ && cursor_ == after) ReportError("Expected whitespace");
    ReadEncodingDecl();
    after = cursor_;
  }
  SkipSpaces();
  if (StartsWith("standalone")) {
    if (check_ && cursor_ == after) ReportError("Expected whitespace");
    cursor_ += 10;
    RequireEquals();
    const char* value = cursor_ + 1;
    if (Peek() == '\'') {
      ++cursor_;
      if (!TryConsume("yes'") && !TryConsume("no'")) ReportError("Expected 'yes' or 'no'");
    } else if (Peek() == '"') {
      ++cursor_;
      if (!TryConsume("yes\"") && !TryConsume("no\"")) ReportError("Expected \"yes\" or \"no\"");
    } else {
      value = nullptr;
      if (check_) RequireQuoteBeforeEnd(nullptr);
    }
    if (value) {
      standalone_ = *value == 'y';
      if (validator_) validator_->SetStandalone(standalone_);
      if (settings_.keep_declaration) document_->SetStandalone(standalone_ ? "yes" : "no");
    }
    SkipSpaces();
  }
  Require("?>");
}

// Reports a value that is missing altogether, with "?>" or the next part standing where it should
// be. It only looks ahead: the cursor is put back, and anything else found there is left for the
// caller's own tests.
void TXMLReader::RequireQuoteBeforeEnd(const char* next) {
  const char* at = cursor_;
  SkipSpaces();
  const bool ends = StartsWith("?>") || (next && StartsWith(next));
  cursor_ = at;
  if (ends) ReportError("Expected quotation marks");
}

// Takes any run of name characters, even an empty one; whether it is a valid version is judged
// afterwards by ReadXMLDeclaration, and only with checks on.
void TXMLReader::ReadVersionNum() {
  std::string_view version = TakeWhile(kCCName);
  document_->SetXMLVersion(DOMString(version.data(), version.size()));
}

void TXMLReader::ReadEncodingDecl() {
  cursor_ += 8;  // "encoding"
  RequireEquals();
  int quote = Peek();
  if (quote != '\'' && quote != '"') {
    // "?>" reports what stands here; where it would not, XML still wants a name.
    if (check_) RequireQuoteBeforeEnd("standalone");
    // The cursor stays on whatever stands there, and the declaration fails at its closing "?>" if
    // that does not follow.
    return;
  }
  ++cursor_;
  declared_encoding_at_ = cursor_;
  std::string_view name = ReadEncodingName();
  Require(quote == '\'' ? "'" : "\"");
  // Kept so that a document written back declares the encoding of its bytes.
  document_->SetEncoding(DOMString(name.data(), name.size()));
  // A copy, so that the declared name does not depend on the text the view points into.
  declared_encoding_ = std::string(name);
}

// The first character must be a letter, so an empty name is an error; the characters after it come
// from a wider class.
std::string_view TXMLReader::ReadEncodingName() {
  if (cursor_ == end_ || !InClass(*cursor_, kCCLetter))
    ReportError("Expected character (A-Z, a-z)");
  const char* start = cursor_++;
  TakeWhile(kCCEncName);
  return std::string_view(start, static_cast<std::size_t>(cursor_ - start));
}

// Returns the first "<" or "&", or the end. run is where the character data began: brackets are
// looked for only from there on, so p[-1] and p[-2] stay within the run. For "a]]>" the error
// shows at the first "]".
const char* TXMLReader::ScanCharData(const char* run, const char* p) {
  // "]]>" may not stand in character data; a ">" elsewhere is text.
  for (;;) {
    p = FindAnyOf<'<', '&', '>'>(p, end_, text_start_);
    if (p == end_ || *p != '>') return p;
    if (p - run >= 2 && p[-1] == ']' && p[-2] == ']') {
      cursor_ = p - 2;
      ReportError("\"]]>\" not allowed in character data");
    }
    ++p;
  }
}

template <int kLoop>
TDOMElement* TXMLReader::ReadStartTag(TDOMNode_WithChildren* parent, bool& empty) {
  const char* const lt = cursor_++;  // "<", a name start character follows
  const char* name_end;
  if (UnicodeNames<kLoop>())
    name_end = ScanName<true>(cursor_);
  else
    name_end = ScanName<false>(cursor_);
  std::string_view name(cursor_, static_cast<std::size_t>(name_end - cursor_));
  cursor_ = name_end;
  // (A pull parse uses the elements whose events are over again.)
  std::unique_ptr<TDOMElement> node;
  if (spare_elements_.empty()) {
    node = DOMAccess::NewNode<TDOMElement>(document_);
  } else {
    node = std::move(spare_elements_.back());
    spare_elements_.pop_back();
  }
  TDOMElement* element = node.get();
  // Whether every name of the tag is plain for namespaces (no defaults added).
  bool plain_names = true;
  DOMAccess::ShareName(element, names_.InternCached(names_doc_, name, plain_names));
  if (Record<kLoop>()) positions_.Add(element, lt);
  DOMAccess::LinkLast(parent, node.release());
  // With attributes the internal subset declares of another type than CDATA.
  const TElementDecl* declared = nullptr;
  if constexpr (kLoop != kDefaultLoop) {
    if (declarations_ &&
        (declarations_->any_tokenized || (defaults_ && declarations_->any_defaults)))
      declared = DeclaredAttributes(element);
  }
  // The attributes, read through a local cursor that goes back to cursor_
  // wherever an error may be reported or a slower path takes over.
  const char* p = cursor_;
  const char* const end = end_;
  bool after_value = false;
  const bool value_checks = Check<kLoop>() || KeepWhitespace<kLoop>();
  for (;;) {
    const char* const spaces = p;
    while (p != end && InClass(*p, kCCWhitespace)) ++p;
    if (p != end) {
      if (*p == '>') {
        cursor_ = p + 1;
        empty = false;
        break;
      }
      if (*p == '/' && end - p >= 2 && p[1] == '>') {
        cursor_ = p + 2;
        empty = true;
        break;
      }
    }
    if (!IsNameStartAt<kLoop>(p)) {
      cursor_ = p;
      NameExpected();
    }
    if constexpr (kLoop != kDefaultLoop) {
      // Attributes need whitespace between them.
      if (Check<kLoop>() && after_value && p == spaces) {
        cursor_ = p;
        ReportError("Expected whitespace");
      }
    }
    const char* const name_start = p;
    if constexpr (kLoop != kDefaultLoop) {
      p = UnicodeNames<kLoop>() ? ScanName<true>(p) : ScanName<false>(p);
    } else {
      ++p;
      while (p != end && InClass(*p, kCCName)) ++p;
    }
    // Valid until the next name is interned.
    const DOMString& interned = names_.InternCached(
        names_doc_, std::string_view(name_start, static_cast<std::size_t>(p - name_start)),
        plain_names);
    const char* q = p;
    while (q != end && InClass(*q, kCCWhitespace)) ++q;
    if (q == end || *q != '=') {
      cursor_ = p;
      ReportError("Expected \"=\"");
    }
    ++q;
    while (q != end && InClass(*q, kCCWhitespace)) ++q;
    if (q == end || (*q != '"' && *q != '\'')) {
      cursor_ = q;
      ReportError("Expected quotation marks");
    }
    const char* const start = q + 1;
    if constexpr (kLoop != kDefaultLoop) {
      after_value = true;
      if (Check<kLoop>() &&
          (attr_index_.empty() ? IsPendingName(interned) : FindPending(interned) >= 0)) {
        cursor_ = name_start;
        ReportError("Duplicate attribute \"" + interned.str() + "\"");
      }
      const bool tokenized = declared && declared->IsTokenized(interned);
      // As the default reader does; a run that needs normalising or holds a
      // "<" takes the slower path, and so does a value of another type than
      // CDATA that holds a space. The run is short and just read.
      bool special = false;
      const char* const stop = FindValueEnd(start, end, *q, special);
      if (stop != end && *stop != '&' && !(special && value_checks) &&
          (!tokenized || !std::memchr(start, ' ', static_cast<std::size_t>(stop - start))) &&
          attr_index_.empty() && pending_nodes_.empty() &&
          pending_.size() + 1 < kAttrIndexThreshold &&
          (Check<kLoop>() || !IsPendingName(interned))) {
        pending_.emplace_back();
        DOMAccess::PackedAttr& added = pending_.back();
        added.name = DOMString::ShareInDocument(interned);
        added.value =
            DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
        if (Record<kLoop>()) pending_at_.emplace_back(name_start, start);
        p = stop + 1;
      } else {
        cursor_ = q;
        ReadOtherAttributeExtended(DOMString::ShareInDocument(interned), name_start, tokenized);
        p = cursor_;
      }
    } else {
      const char* const stop = FindEither(start, end, *q, '&');
      if (stop != end && *stop != '&' && attr_index_.empty() && pending_nodes_.empty() &&
          pending_.size() + 1 < kAttrIndexThreshold && !IsPendingName(interned)) {
        // The usual attribute: a new name and one run of text, kept as strings.
        pending_.emplace_back();
        DOMAccess::PackedAttr& added = pending_.back();
        added.name = DOMString::ShareInDocument(interned);
        added.value =
            DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
        p = stop + 1;
      } else {
        cursor_ = q;
        ReadOtherAttribute(DOMString::ShareInDocument(interned), start, stop);
        p = cursor_;
      }
    }
  }
  if constexpr (kLoop != kDefaultLoop) {
    if (validator_) ValidateStartTag(element, lt);
    // The document type's defaults come before the names are resolved: a
    // defaulted xmlns binds its namespace.
    if (declared && !declared->defaults.empty()) {
      AddDefaults(*declared, lt);
      plain_names = false;
    }
  }
  if (namespaces_) ResolveNamespacesOf(element, lt, plain_names);
  if (!pending_.empty()) {
    // A pull parse hands the attributes out as they wait here, unless the
    // element becomes a node of a tree or they need nodes.
    if (feed_ && pull_.phase == 2 && !pull_.subtree && pending_nodes_.empty() && !record_)
      pull_.attrs_pending = true;
    else
      FillAttributes(element);
  }
  return element;
}

void TXMLReader::AddDefaults(const TElementDecl& declared, const char* lt) {
  for (const TElementDecl::TDefault& item : declared.defaults) {
    if (FindPending(item.name) >= 0) continue;
    AddAttribute(DOMString::ShareInDocument(item.name), DOMString::ShareInDocument(item.value),
                 nullptr, lt, lt, DOMString::ShareInDocument(item.details));
  }
}

std::string TXMLReader::NormalizedValue(bool tokenized) {
  const char quote = *cursor_++;
  std::string buffer;
  for (;;) {
    const char* p = cursor_;
    while (p < end_ && *p != quote && *p != '&' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    buffer.append(cursor_, static_cast<std::size_t>(p - cursor_));
    cursor_ = p;
    if (p == end_ || *p == quote) break;
    if (*p != '&') {
      buffer += ' ';
      ++cursor_;
      continue;
    }
    const char* amp = cursor_;
    std::string_view reference;
    char bytes[4];
    std::size_t length = 0;
    if (ReadReference(reference, bytes, length) != TRefKind::kEntity) {
      buffer.append(bytes, length);
    } else if (expand_) {
      ExpandValueReference(reference, amp, buffer);
    } else {
      value_pieces_.push_back(TValuePiece{buffer.size(), 'U', std::string(reference)});
      buffer.append(amp, static_cast<std::size_t>(cursor_ - amp));
    }
  }
  if (tokenized) {
    if (value_pieces_.empty())
      CollapseSpaces(buffer, true, true);
    else
      CollapseSpaces(buffer, value_pieces_);
  }
  return buffer;
}

void TXMLReader::MakeDefaults(TElementDecl& declared) {
  declared.defaults_made = true;
  // Each default value is read as a value in the document is, from its
  // literal: references expanded (or kept, without expanding), white space
  // made spaces, a value of another type than CDATA collapsed.
  const char* const saved_cursor = cursor_;
  const char* const saved_end = end_;
  std::string literal;
  for (const auto& attribute : declared.attributes) {
    if (attribute->default_kind != TDefaultKind::kFixed &&
        attribute->default_kind != TDefaultKind::kValue)
      continue;
    literal = '"' + attribute->default_literal + '"';
    cursor_ = literal.data();
    end_ = cursor_ + literal.size();
    ++expanding_;  // made once for every element: not counted as an expansion
    value_pieces_.clear();
    std::string value = NormalizedValue(attribute->Tokenized());
    --expanding_;
    std::string details = EncodeDetails(value_pieces_, value.size(), true, replace_);
    value_pieces_.clear();
    declared.defaults.push_back(TElementDecl::TDefault{
        DOMString::ShareInDocument(names_.Intern(names_doc_, attribute->name)),
        DOMAccess::MakeString(names_doc_, value.data(), value.size()),
        DOMAccess::MakeString(names_doc_, details.data(), details.size())});
  }
  cursor_ = saved_cursor;
  end_ = saved_end;
}

const TElementDecl* TXMLReader::FindDeclaredAttributes(const TDOMElement* element) {
  // Element names are interned: the cache is keyed by their identity.
  const DOMString& name = element->NodeName();
  TDeclaredCache& slot = declared_cache_[NameSlot(name.Identity())];
  slot.name = name.Identity();
  slot.declared = nullptr;
  auto it = declarations_->elements.find(name.view());
  if (it == declarations_->elements.end()) return nullptr;
  TElementDecl& declared = *it->second;
  if (!declared.content_made) {
    declared.content_made = true;
    for (const auto& attribute : declared.attributes) {
      if (attribute->Tokenized())
        declared.tokenized.push_back(
            DOMString::ShareInDocument(names_.Intern(names_doc_, attribute->name)));
    }
    // Past a few, a start tag's attributes are looked up by identity.
    if (declared.tokenized.size() > TElementDecl::kFewTokenized) {
      for (const DOMString& attribute : declared.tokenized)
        declared.tokenized_index.insert(attribute.Identity());
    }
  }
  if (defaults_ && !declared.defaults_made) MakeDefaults(declared);
  if (!declared.tokenized.empty() || !declared.defaults.empty()) slot.declared = &declared;
  return slot.declared;
}

template TXMLPullEvent TXMLReader::ReadElements<TXMLReader::kDefaultLoop>(TDOMElement*,
                                                                          TDOMNode_WithChildren*);
template TXMLPullEvent TXMLReader::ReadElements<TXMLReader::kAnyLoop>(TDOMElement*,
                                                                      TDOMNode_WithChildren*);
template TXMLPullEvent TXMLReader::ReadElements<TXMLReader::kCompleteLoop>(TDOMElement*,
                                                                           TDOMNode_WithChildren*);
// (The pull parse's loops are made in pull.cpp: made here too, they would
// take from this file's inlining what the tree's loops need.)
template TDOMElement* TXMLReader::ReadStartTag<TXMLReader::kDefaultLoop>(TDOMNode_WithChildren*,
                                                                         bool&);
template TDOMElement* TXMLReader::ReadStartTag<TXMLReader::kAnyLoop>(TDOMNode_WithChildren*, bool&);
template TDOMElement* TXMLReader::ReadStartTag<TXMLReader::kCompleteLoop>(TDOMNode_WithChildren*,
                                                                          bool&);

// Decodes a value that holds only character and predefined references, without making a node.
// start is just after the opening quote. On false neither cursor_ nor value has changed, so the
// caller can read the same value again by the general path.
bool TXMLReader::TryDecodedValue(const char* start, const char* stop, DOMString& value) {
  const char quote = start[-1];
  std::string& text = value_buffer_;
  text.assign(start, static_cast<std::size_t>(stop - start));
  const char* p = stop;
  while (p != end_ && *p == '&') {
    // Only well-formed predefined and character references; anything else
    // is read again through the general path, which also reports errors.
    const char* q = p + 1;
    if (q != end_ && *q == '#') {
      ++q;
      const bool hex = q != end_ && *q == 'x';
      if (hex) ++q;
      const std::uint16_t digit = hex ? kCCHexDigit : kCCDigit;
      std::uint32_t code = 0;
      const char* digits = q;
      // Eight digits at most keep code within 32 bits. A ninth leaves q on a digit and not on the
      // ";", so a long form such as "&#0000000065;" falls back to the general path, which takes
      // any number of digits.
      while (q != end_ && InClass(*q, digit) && q - digits < 8) {
        code = hex ? code * 16 + HexValue(*q) : code * 10 + static_cast<std::uint32_t>(*q - '0');
        ++q;
      }
      if (q == end_ || *q != ';' || (q != digits && (code > 0x10FFFF || !IsXMLChar(code))))
        return false;
      // "&#;" has no digits and adds nothing, but the value goes on after it.
      if (q != digits) {
        char bytes[4];
        text.append(bytes, EncodeUTF8(code, bytes));
      }
    } else {
      const char* name = q;
      while (q != end_ && InClass(*q, kCCName)) ++q;
      if (q == end_ || *q != ';' || q == name || !InClass(*name, kCCNameStart)) return false;
      const char* c = PredefinedEntity(std::string_view(name, static_cast<std::size_t>(q - name)));
      if (!c) return false;
      text += *c;
    }
    // Continues after the ";" and adds the plain text up to the next reference, the closing quote
    // or the end.
    p = FindEither(q + 1, end_, quote, '&');
    text.append(q + 1, static_cast<std::size_t>(p - (q + 1)));
  }
  // The closing quote is missing; the general path reads the value again and reports it.
  if (p == end_) return false;
  value = DOMAccess::MakeString(document_, text.data(), text.size());
  cursor_ = p + 1;
  return true;
}

void TXMLReader::ReadOtherAttribute(DOMString&& name, const char* start, const char* stop) {
  DOMString value;
  std::unique_ptr<TDOMAttr> attr;
  // A plain value arrives here when its name is a repeat or the tag already holds many attributes;
  // it needs no decoding.
  if (stop != end_ && *stop != '&') {
    value = DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
    cursor_ = stop + 1;
  } else if (TryDecodedValue(start, stop, value)) {
    // Predefined and character references only: one text.
  } else {
    // References: the value is read into an attribute node, which stays
    // only when an entity reference makes it more than one text.
    if (scratch_.empty()) {
      attr = DOMAccess::NewNode<TDOMAttr>(document_);
    } else {
      attr = std::move(scratch_.back());
      scratch_.pop_back();
    }
    DOMAccess::ShareName(attr.get(), name);
    ReadAttributeValue(attr.get());
    // No child means that one text at most was read and kept as the lazy value. It is moved out
    // and the node goes back for reuse. Otherwise attr stays set and value stays empty.
    if (DOMAccess::RawFirstChild(attr.get()) == nullptr) {
      value = std::move(DOMAccess::Value(attr.get()));
      Recycle(std::move(attr));
    }
  }
  // The positions are null because the loop that comes here records none.
  AddAttribute(std::move(name), std::move(value), std::move(attr), nullptr, nullptr);
}

// Keeps a childless node for the next value that needs one; a node with children is destroyed
// instead.
void TXMLReader::Recycle(std::unique_ptr<TDOMAttr>&& attr) {
  if (DOMAccess::RawFirstChild(attr.get()) != nullptr) {
    attr.reset();
    return;
  }
  DOMAccess::ResetScratch(attr.get());
  scratch_.push_back(std::move(attr));
}

void TXMLReader::FillAttributes(TDOMElement* element) {
  // The map is filled once the tag is complete, so that it is sized once.
  const int count = static_cast<int>(pending_.size());
  if (!pending_details_.empty()) pending_details_.resize(pending_.size());
  if (pending_nodes_.empty() && !record_) {
    // Names and values only (and namespaces where the names do not tell
    // them, details where the values do not); the nodes are made if someone
    // asks for them.
    DOMAccess::TakePacked(
        element, pending_.data(), count, pending_uris_.empty() ? nullptr : pending_uris_.data(),
        pending_details_.empty() ? nullptr : pending_details_.data(), document_specified_);
  } else {
    // Every node is made before the map takes any, so running out of memory
    // leaves no half-filled map. Positions need the nodes, and the texts.
    pending_nodes_.resize(pending_.size());
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      std::unique_ptr<TDOMAttr>& node = pending_nodes_[i];
      if (node) {
        if (record_) positions_.Add(node.get(), pending_at_[i].first);
        continue;
      }
      node = DOMAccess::NewNode<TDOMAttr>(document_);
      DOMAccess::ShareName(node.get(), pending_[i].name);
      const bool detailed = !pending_details_.empty() && !pending_details_[i].empty();
      if (detailed)
        DOMAccess::BuildAttributeChildren(node.get(), pending_[i].value,
                                          pending_details_[i].view());
      else if (!pending_[i].value.empty())
        DOMAccess::SetLazyValue(node.get(), std::move(pending_[i].value));
      const bool defaulted = detailed && DOMAccess::IsDefaulted(pending_details_[i]);
      DOMAccess::SetSpecified(node.get(), document_specified_ && !defaulted);
      if (defaulted) DOMAccess::MarkDefaulted(node.get());
      if (record_) {
        positions_.Add(node.get(), pending_at_[i].first);
        if (detailed) {
          // The nodes of a value that stood with references: at the value.
          for (TDOMNode* below : node->Descendants()) positions_.Add(below, pending_at_[i].second);
        } else if (TDOMNode* text = node->FirstChild()) {
          positions_.Add(text, pending_at_[i].second);
        }
      }
    }
    if (namespaces_) {
      for (std::size_t i = 0; i < pending_nodes_.size(); ++i)
        DOMAccess::ShareNamespace(pending_nodes_[i].get(),
                                  pending_uris_.empty()
                                      ? DOMAccess::PackedNamespace(pending_[i].name)
                                      : pending_uris_[i]);
    }
    TDOMNamedNodeMap* map = DOMAccess::MakeMap(element, count);
    for (std::unique_ptr<TDOMAttr>& node : pending_nodes_) {
      DOMAccess::SetOwnerMap(node.get(), map);
      DOMAccess::AppendAttribute(element, std::move(node));
    }
    pending_nodes_.clear();
  }
  pending_.clear();
  pending_at_.clear();
  pending_uris_.clear();
  pending_details_.clear();
  attr_index_.clear();
}

int TXMLReader::FindPending(const DOMString& name) const noexcept {
  // Names are interned, so equal names have the same identity.
  const std::size_t count = pending_.size();
  if (attr_index_.empty()) {
    for (std::size_t i = 0; i < count; ++i)
      if (pending_[i].name.SharesWith(name)) return static_cast<int>(i);
    return -1;
  }
  const std::uintptr_t key = name.Identity();
  std::size_t mask = attr_index_.size() - 1;
  // Free places hold -1 and the index is never more than half full, so the probe ends.
  for (std::size_t i = KeyedHashWord(key) & mask; attr_index_[i] >= 0; i = (i + 1) & mask) {
    if (pending_[static_cast<std::size_t>(attr_index_[i])].name.Identity() == key)
      return attr_index_[i];
  }
  return -1;
}

void TXMLReader::AddAttribute(DOMString&& name, DOMString&& value, std::unique_ptr<TDOMAttr>&& attr,
                              const char* name_at, const char* value_at, DOMString&& details) {
  if (attr && !record_) {
    // A value that entity references make texts and references: kept as
    // its text and details, so that the element's attributes stay names
    // and values (the nodes are made alike when asked for).
    std::string text, made;
    for (const TDOMNode* part = DOMAccess::RawFirstChild(attr.get()); part;
         part = part->NextSibling()) {
      const std::string_view piece = part->NodeType() == ENTITY_REFERENCE_NODE
                                         ? part->NodeName().view()
                                         : DOMAccess::Value(part).view();
      if (part->NodeType() == ENTITY_REFERENCE_NODE) {
        made += 'U';
        AppendCount(made, piece.size());
        made.append(piece.data(), piece.size());
        text += '&';
        text.append(piece.data(), piece.size());
        text += ';';
      } else {
        made += 'T';
        AppendCount(made, piece.size());
        text.append(piece.data(), piece.size());
      }
    }
    attr.reset();
    value = DOMAccess::MakeString(document_, text.data(), text.size());
    details = DOMAccess::MakeString(document_, made.data(), made.size());
  }
  const std::uintptr_t key = name.Identity();
  const std::size_t count = pending_.size();
  const int index = FindPending(name);
  if (index >= 0) {
    const auto found = static_cast<std::size_t>(index);
    // The later attribute takes the earlier one's place; the earlier one goes now.
    pending_[found].value = std::move(value);
    if (found < pending_nodes_.size() && pending_nodes_[found])
      Recycle(std::move(pending_nodes_[found]));
    if (attr) {
      if (pending_nodes_.size() <= found) pending_nodes_.resize(found + 1);
      pending_nodes_[found] = std::move(attr);
    }
    if (!details.empty() || found < pending_details_.size()) {
      pending_details_.resize(pending_.size());
      pending_details_[found] = std::move(details);
    }
    if (record_) pending_at_[found] = {name_at, value_at};
    return;
  }
  if (!details.empty()) {
    // (Attributes with details are never repeated: the reader that expands
    // references refuses a repeated name.)
    pending_details_.resize(pending_.size());
    pending_details_.push_back(std::move(details));
  }
  pending_.push_back(DOMAccess::PackedAttr{std::move(name), std::move(value)});
  if (record_) pending_at_.emplace_back(name_at, value_at);
  if (attr) {
    pending_nodes_.resize(count + 1);
    pending_nodes_[count] = std::move(attr);
  }
  const std::size_t added = count + 1;
  if (added < kAttrIndexThreshold) return;
  if (added * 2 > attr_index_.size()) {
    // (Re)build the index with room for twice as many names.
    std::size_t size = 64;
    while (size < added * 4) size *= 2;
    attr_index_.assign(size, -1);
    std::size_t mask = attr_index_.size() - 1;
    for (std::size_t n = 0; n < added; ++n) {
      std::size_t i = KeyedHashWord(pending_[n].name.Identity()) & mask;
      while (attr_index_[i] >= 0) i = (i + 1) & mask;
      attr_index_[i] = static_cast<int>(n);
    }
    return;
  }
  std::size_t mask = attr_index_.size() - 1;
  std::size_t i = KeyedHashWord(key) & mask;
  while (attr_index_[i] >= 0) i = (i + 1) & mask;
  attr_index_[i] = static_cast<int>(count);
}

std::unique_ptr<TDOMAttr> TXMLReader::ScratchAttribute(const DOMString& name) {
  std::unique_ptr<TDOMAttr> attr;
  if (scratch_.empty()) {
    attr = DOMAccess::NewNode<TDOMAttr>(document_);
  } else {
    attr = std::move(scratch_.back());
    scratch_.pop_back();
  }
  DOMAccess::ShareName(attr.get(), name);
  return attr;
}

void TXMLReader::ReadOtherAttributeExtended(DOMString&& name, const char* name_at, bool tokenized) {
  const char quote = *cursor_++;
  const char* const value_at = cursor_;
  std::string& buffer = value_buffer_;
  buffer.clear();
  // Made at the first entity reference: the value is then its text and
  // reference children.
  std::unique_ptr<TDOMAttr> attr;
  const char* piece_at = cursor_;
  auto flush = [&]() {
    if (buffer.empty()) return;
    auto text = DOMAccess::NewNode<TDOMText>(document_);
    DOMAccess::Value(text.get()) = DOMAccess::MakeString(document_, buffer.data(), buffer.size());
    if (record_) positions_.Add(text.get(), piece_at);
    DOMAccess::LinkLast(attr.get(), text.release());
    buffer.clear();
  };
  for (;;) {
    bool special = false;
    const char* const stop = FindValueEnd(cursor_, end_, quote, special);
    if (special) {
      // The characters to change or refuse before stop, each in one pass:
      // the scan for the end is not repeated after each of them.
      for (const char* p = cursor_;;) {
        const char* const q = FindValueSpecial(p, stop);
        buffer.append(p, static_cast<std::size_t>(q - p));
        if (q == stop) break;
        if (*q == '<') {
          cursor_ = q;
          if (check_) ReportError("\"<\" not allowed in attribute value");
          buffer += '<';
        } else {
          // XML 1.0 section 3.3.3: each literal white space character is a space.
          buffer += keep_whitespace_ ? ' ' : *q;
        }
        p = q + 1;
      }
    } else {
      buffer.append(cursor_, static_cast<std::size_t>(stop - cursor_));
    }
    cursor_ = stop;
    if (stop == end_) Require(std::string_view(&quote, 1));
    if (*stop == quote) {
      ++cursor_;
      break;
    }
    const char* amp = cursor_;
    std::string_view reference;
    char bytes[4];
    std::size_t length = 0;
    if (ReadReference(reference, bytes, length) != TRefKind::kEntity) {
      buffer.append(bytes, length);
      continue;
    }
    if (check_) CheckEntityReference(reference, true, amp);
    if (validator_) validator_->EntityReference(reference, ValidityWhere(amp), true);
    if (expand_) {
      ExpandValueReference(reference, amp, buffer);
      continue;
    }
    if (!attr) attr = ScratchAttribute(name);
    flush();
    auto node = DOMAccess::NewNode<TDOMEntityReference>(document_);
    DOMAccess::ShareName(node.get(), names_.Intern(names_doc_, reference));
    if (record_) positions_.Add(node.get(), amp);
    DOMAccess::LinkLast(attr.get(), node.release());
    piece_at = cursor_;
  }
  DOMString value;
  if (attr) {
    flush();
    if (tokenized) {
      // Each text of the value collapsed; the first and the last trimmed.
      TDOMNode* first = DOMAccess::RawFirstChild(attr.get());
      TDOMNode* last = DOMAccess::LastChildOf(attr.get());
      for (TDOMNode* child = first; child;) {
        TDOMNode* next = child->NextSibling();
        if (child->NodeType() == TEXT_NODE) {
          std::string text = DOMAccess::Value(child).str();
          CollapseSpaces(text, child == first, child == last);
          if (text.empty()) {
            attr->RemoveChild(child);
          } else {
            DOMAccess::Value(child) = DOMAccess::MakeString(document_, text.data(), text.size());
          }
        }
        child = next;
      }
    }
  } else if (!value_pieces_.empty()) {
    // Expanded references: the value, and how its text stands in the
    // document for the nodes and the writer.
    const std::size_t before = buffer.size();
    if (tokenized) CollapseSpaces(buffer, value_pieces_);
    if (validator_) NoteRespaced(buffer.size() != before);
    value = DOMAccess::MakeString(document_, buffer.data(), buffer.size());
    std::string details = EncodeDetails(value_pieces_, buffer.size(), false, replace_);
    value_pieces_.clear();
    AddAttribute(std::move(name), std::move(value), nullptr, name_at, value_at,
                 details.empty()
                     ? DOMString()
                     : DOMAccess::MakeString(document_, details.data(), details.size()));
    return;
  } else {
    const std::size_t before = buffer.size();
    if (tokenized) CollapseSpaces(buffer, true, true);
    if (validator_) NoteRespaced(buffer.size() != before);
    value = DOMAccess::MakeString(document_, buffer.data(), buffer.size());
  }
  AddAttribute(std::move(name), std::move(value), std::move(attr), name_at, value_at);
}

bool TXMLReader::TryCDataSection(TDOMNode_WithChildren* owner) {
  if (!TryConsume("<![CDATA[")) return false;
  text_builder_.Flush(owner, document_);
  const char* start = cursor_;
  const char* stop = nullptr;
  for (const char* p = start; end_ - p >= 3; ++p) {
    const void* hit = std::memchr(p, ']', static_cast<std::size_t>(end_ - p - 2));
    if (!hit) break;
    p = static_cast<const char*>(hit);
    if (p[1] == ']' && p[2] == '>') {
      stop = p;
      break;
    }
  }
  if (!stop) {
    cursor_ = end_;
    Require("]]>");
  }
  auto section = DOMAccess::NewNode<TDOMCDATASection>(document_);
  DOMAccess::Value(section.get()) =
      DOMAccess::MakeString(document_, start, static_cast<std::size_t>(stop - start));
  if (record_) positions_.Add(section.get(), start - 9);
  DOMAccess::LinkLast(owner, section.release());
  cursor_ = stop + 3;
  return true;
}

}  // namespace xmlkit

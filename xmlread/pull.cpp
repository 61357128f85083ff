// The pull parse: the reader's own loops run one step at a time over a window
// of the text that is read a chunk at a time. A step reads one construct; one
// that the window's end may cut short (TNeedMore: a run of text, a tag, a
// reference or an error near the end) is undone and read again once more of
// the text is there, so that every check, message and position is the one a
// parse of the whole text makes. The nodes each event is read from are
// destroyed at the next one: what lives is the open elements.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dom/dom_internal.h"
#include "xmlread/elements_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// The line feeds in [p, p + n), sixteen bytes at a time where the processor offers it.
std::size_t CountLineFeeds(const char* p, std::size_t n) noexcept {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each match subtracts 1 (0xFF) from a byte counter; the counters are
  // summed before any can wrap.
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    __m128i counters = _mm_setzero_si128();
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(x, lf));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

}  // namespace

struct TXMLReader::TStepMark {
  const char* cursor;
  TDOMNode_WithChildren* parent;
  TDOMNode* last;
  std::uint64_t expanded;
  std::size_t scopes;
  std::size_t bindings;
  std::size_t logged;
  bool skip;
  bool in_run;
  // The text builder as it stood.
  bool open;
  bool after_ref;
  bool buffered;
  const char* run;
  std::size_t run_len;
  const char* start;
  std::size_t buffer_size;
};

TXMLReader::TXMLReader(TPullFeed& feed, std::string source_name, const TReaderSettings& settings,
                       const TPullOptions& options, std::size_t first_window,
                       TXMLReaderDocument& names)
    : TXMLReader(nullptr, 0, std::move(source_name), settings) {
  feed_ = &feed;
  final_ = false;
  chunk_size_ = std::max<std::size_t>(options.chunk_size, 1);
  text_piece_ = std::max<std::size_t>(options.text_piece, 1);
  pull_first_window_ = std::max<std::size_t>(first_window, 64);
  count_nodes_ = options.count_nodes;
  node_count_ = 1;  // the document
  names_doc_ = &names;
  owned_document_ = std::make_unique<TXMLReaderDocument>();
  document_ = owned_document_.get();
  // Its nodes share strings of the names' document, which may be on the heap
  // (a name too long for the pages, a long default value): it is freed by
  // the walk, which costs the few nodes it holds at a time.
  DOMAccess::NoteOutside(document_);
  text_builder_.in_entity_ = &positions_.in_entity;
}

void TXMLReader::ReadInput(std::size_t want) {
  while (!feed_done_ && raw_.size() < want) {
    const std::size_t used = raw_.size();
    const std::size_t ask = std::max(want - used, chunk_size_);
    raw_.resize(used + ask);
    const std::size_t got = feed_->Read(&raw_[used], ask);
    raw_.resize(used + got);
    if (got == 0) feed_done_ = true;
  }
}

void TXMLReader::Refill(const char* keep) {
  // The places that point into the window, kept as offsets while it moves.
  const char* const old_start = text_start_;
  const char* const old_end = win_end_;
  auto inside = [&](const char* p) {
    return p && !std::less<const char*>()(p, old_start) && !std::less<const char*>()(old_end, p);
  };
  constexpr std::size_t kOutside = static_cast<std::size_t>(-1);
  auto offset = [&](const char* p) {
    return inside(p) ? static_cast<std::size_t>(p - old_start) : kOutside;
  };
  const std::size_t at_cursor = offset(cursor_);
  // (The text builder's places matter only while it holds a text.)
  TTextBuilder& builder = text_builder_;
  const std::size_t at_run = builder.open_ && !builder.buffered_ ? offset(builder.run_) : kOutside;
  const std::size_t at_start = builder.open_ ? offset(builder.start_) : kOutside;
  std::size_t drop = 0;
  if (pull_.phase >= 2 && keep) {
    drop = static_cast<std::size_t>(keep - old_start);
    if (pull_.subtree) drop = std::min(drop, pull_.subtree_at - text_base_);
    if (bad_at_) drop = std::min(drop, static_cast<std::size_t>(bad_at_ - old_start));
  }
  if (drop > 0) {
    // The open elements whose start tags leave the window keep their places.
    // Deeper start tags come later, so the placed ones are the bottom of the
    // stack: only the unplaced ones above them are looked at (at most those
    // whose tags are in the window, and those placed now), not the whole
    // depth at every refill.
    std::vector<TOpenElement>& open_at = pull_.open_at;
    std::size_t k = open_at.size();
    while (k > 0 && !open_at[k - 1].placed) --k;
    for (; k < open_at.size() && open_at[k].at < text_base_ + drop; ++k) {
      open_at[k].position = PositionAtOffset(open_at[k].at);
      open_at[k].placed = true;
    }
    // The lines of the text that goes, and where the last of them starts.
    const std::size_t lines = CountLineFeeds(old_start, drop);
    const char* last = nullptr;
    if (lines > 0) {
      line_base_ += lines;
      last = static_cast<const char*>(memrchr(old_start, '\n', drop)) + 1;
    }
    std::size_t offsets[2] = {last ? static_cast<std::size_t>(last - old_start) : 0, drop};
    ToInputOffsets(offsets, 2);
    if (last) line_input_start_ = input_base_ + offsets[0];
    const std::size_t in_drop = offsets[1];
    raw_.erase(0, in_drop);
    raw_used_ -= in_drop;
    if (form_ != TTextForm::kInput) window_.erase(0, drop);
    auto kept = std::lower_bound(crlf_.begin(), crlf_.end(), drop);
    crlf_.erase(crlf_.begin(), kept);
    for (std::size_t& at : crlf_) at -= drop;
    text_base_ += drop;
    input_base_ += in_drop;
    decode_start_ = 0;
  }
  const std::size_t kept_bytes = static_cast<std::size_t>(old_end - old_start) - drop;
  ReadInput(raw_.size() + std::max(chunk_size_, kept_bytes));
  MakeText(feed_done_);
  // (Nothing that stays points before keep.)
  auto place = [&](std::size_t at) -> const char* { return text_start_ + (at - drop); };
  if (at_cursor != kOutside) cursor_ = place(at_cursor);
  if (at_run != kOutside) builder.run_ = place(at_run);
  if (at_start != kOutside) builder.start_ = place(at_start);
}

TSourcePosition TXMLReader::PositionAtOffset(std::size_t offset) const {
  return PositionOf(text_start_ + (offset - text_base_));
}

TSourcePosition TXMLReader::PullPosition() const {
  return PositionAtOffset(std::max(pull_.at, text_base_));
}

void TXMLReader::RollBack(const TStepMark& mark) {
  // The nodes the step appended go, and what it bound.
  TDOMNode_WithChildren* const parent = mark.parent;
  for (;;) {
    TDOMNode* last = DOMAccess::LastChildOf(parent);
    if (!last || last == mark.last) break;
    DOMAccess::UnlinkChild(last);
    delete last;
  }
  ns_scopes_.resize(mark.scopes);
  PopBindingsTo(mark.bindings);
  pending_.clear();
  pending_nodes_.clear();
  pending_at_.clear();
  pending_uris_.clear();
  pending_details_.clear();
  attr_index_.clear();
  value_pieces_.clear();
  expanded_total_ = mark.expanded;
  pull_.attrs_pending = false;
  left_open_ = nullptr;
  positions_.count = mark.logged;
  pull_.skip = mark.skip;
  pull_.in_run = mark.in_run;
  piece_cut_ = false;
  TTextBuilder& b = text_builder_;
  b.open_ = mark.open;
  b.after_ref_ = mark.after_ref;
  b.buffered_ = mark.buffered;
  b.run_ = mark.run;
  b.run_len_ = mark.run_len;
  b.start_ = mark.start;
  b.buffer_.resize(std::min(b.buffer_.size(), mark.buffer_size));
  cursor_ = mark.cursor;
}

const char* TXMLReader::PullTextEnd(const char* p, const char* q) {
  const std::size_t held = text_builder_.Size();
  if (pull_.subtree || held + static_cast<std::size_t>(q - p) < text_piece_) throw TNeedMore();
  // About a piece, before the last character (the run goes on, whatever
  // follows), between two characters, and not after a "]", which a "]]>" the
  // next piece begins would need.
  const char* s = q - 1;
  if (held<text_piece_&& static_cast<std::size_t>(s - p)> text_piece_ - held)
    s = p + (text_piece_ - held);
  while (s > p && (static_cast<unsigned char>(*s) & 0xC0) == 0x80) --s;
  while (s > p && s[-1] == ']') --s;
  if (s == p) throw TNeedMore();
  piece_cut_ = true;
  return s;
}

void TXMLReader::Retire() {
  TDOMNode* const node = pull_.node;
  const TXMLPullEvent kind = pull_.kind;
  if (kind == TXMLPullEvent::kStartElement) return;  // open, or its end event comes next
  pull_.node = nullptr;
  if (!node || pull_.subtree) return;
  switch (kind) {
    case TXMLPullEvent::kEndElement:
      DOMAccess::UnlinkChild(node);
      // An element with no more than its name (and namespace), which the
      // next start tag gives anew, is kept to be used again.
      if (spare_elements_.size() < 64 && !node->IsReadOnly() && !DOMAccess::RawFirstChild(node) &&
          !DOMAccess::MapIfAny(static_cast<TDOMElement*>(node)) &&
          !DOMAccess::PackedIfAny(static_cast<TDOMElement*>(node)) && !record_) {
        spare_elements_.emplace_back(static_cast<TDOMElement*>(node));
        break;
      }
      delete node;
      break;
    case TXMLPullEvent::kText:
    case TXMLPullEvent::kCDATA:
    case TXMLPullEvent::kComment:
    case TXMLPullEvent::kProcessingInstruction:
    case TXMLPullEvent::kEntityReference:
      DOMAccess::UnlinkChild(node);
      delete node;
      break;
    default:
      break;
  }
}

TXMLPullEvent TXMLReader::PullProlog() {
  ReadInput(pull_first_window_);
  if (raw_.empty() && feed_done_) {
    pull_.phase = 4;
    return PullEvent(TXMLPullEvent::kEndDocument, nullptr, nullptr);
  }
  input_ = raw_.data();
  input_size_ = raw_.size();
  if (record_) text_builder_.log_ = &positions_;
  if (namespaces_) {
    DOMAccess::MarkUsesNamespaces(document_);
    xml_namespace_ =
        DOMString::ShareInDocument(names_.Intern(names_doc_, DOMAccess::kXmlNamespace));
    xmlns_namespace_ =
        DOMString::ShareInDocument(names_.Intern(names_doc_, DOMAccess::kXmlnsNamespace));
  }
  // The places of the prolog's nodes come from the position log.
  const bool saved_record = record_;
  record_ = true;
  // What the first bytes say is final: the window holds them all.
  no_retry_ = true;
  StartText();
  no_retry_ = false;
  if (settings_.keep_declaration && bom_size_ > 0) document_->SetByteOrderMark(true);
  ReadProlog();
  record_ = saved_record;
  elements_at_ = cursor_;
  if (!(end_ - cursor_ >= 2 && cursor_[0] == '<' &&
        (InClass(cursor_[1], kCCNameStart) ||
         (unicode_names_ && static_cast<unsigned char>(cursor_[1]) >= 0x80 &&
          ScanName<true>(cursor_ + 1) != cursor_ + 1))))
    ReportError("Expected element");
  // A byte not allowed that the prolog read past is the error (as below).
  if (bad_at_ && (std::less<const char*>()(bad_at_, cursor_) || (bad_cut_ && cursor_ == bad_at_))) {
    no_retry_ = true;
    ReportErrorAt(bad_at_, bad_message_);
  }
  pull_.phase = 1;
  pull_.prolog_next = document_->FirstChild();
  return TXMLPullEvent::kNone;
}

TXMLPullEvent TXMLReader::PullEpilogue() {
  SkipSpaces();
  if (cursor_ == end_) {
    if (!final_) throw TNeedMore();
    if (bad_at_) ReportErrorAt(bad_at_, bad_message_);
    if (doctype_declarations_ && declarations_) FillEntityNodes();
    pull_.phase = 4;
    return PullEvent(TXMLPullEvent::kEndDocument, nullptr, cursor_);
  }
  const char* const at = cursor_;
  if (TryComment(document_))
    return PullEvent(TXMLPullEvent::kComment, DOMAccess::LastChildOf(document_), at);
  TDOMNode* const before = DOMAccess::LastChildOf(document_);
  if (TryProcessingInstruction(document_)) {
    TDOMNode* const made = DOMAccess::LastChildOf(document_);
    if (made != before) return PullEvent(TXMLPullEvent::kProcessingInstruction, made, at);
    return TXMLPullEvent::kNone;
  }
  ReportError("Text after end of document element found");
}

template TXMLPullEvent TXMLReader::ReadElements<TXMLReader::kDefaultLoop, true>(
    TDOMElement*, TDOMNode_WithChildren*);
template TXMLPullEvent TXMLReader::ReadElements<TXMLReader::kAnyLoop, true>(TDOMElement*,
                                                                            TDOMNode_WithChildren*);
template TXMLPullEvent TXMLReader::ReadElements<TXMLReader::kCompleteLoop, true>(
    TDOMElement*, TDOMNode_WithChildren*);

TXMLPullEvent TXMLReader::PullStep() {
  if (pull_.phase == 3) return PullEpilogue();
  if (loop_ == kCompleteLoop) return ReadElements<kCompleteLoop, true>();
  if (loop_ == kAnyLoop) return ReadElements<kAnyLoop, true>();
  return ReadElements<kDefaultLoop, true>();
}

TXMLPullEvent TXMLReader::PullNext() {
  const TXMLPullEvent event = PullNextEvent();
  if (count_nodes_) CountEvent(event);
  return event;
}

namespace {

// The nodes below an attribute node, or in a tree of them.
std::size_t NodesBelow(const TDOMNode* node) {
  if (DOMAccess::HasLazyValue(node)) return 1;
  std::size_t count = 0;
  std::vector<const TDOMNode*> stack;
  for (const TDOMNode* c = DOMAccess::RawFirstChild(node); c; c = c->NextSibling())
    stack.push_back(c);
  while (!stack.empty()) {
    const TDOMNode* n = stack.back();
    stack.pop_back();
    ++count;
    if (n->NodeType() == ELEMENT_NODE) {
      const TDOMNamedNodeMap* map = n->Attributes();
      for (int i = 0; i < map->Length(); ++i) {
        ++count;
        count += NodesBelow(map->Item(i));
      }
    }
    for (const TDOMNode* c = DOMAccess::RawFirstChild(n); c; c = c->NextSibling())
      stack.push_back(c);
  }
  return count;
}

}  // namespace

namespace {

// The nodes an attribute is in a tree: itself, and its value's texts and
// references as the details tell them (one text, or none for an empty
// value, without details).
std::size_t AttributeNodes(bool empty_value, std::string_view details) {
  if (details.empty()) return empty_value ? 1 : 2;
  std::size_t nodes = 1;
  for (std::size_t k = 0; k < details.size();) {
    const char kind = details[k++];
    if (kind == 'D' || kind == 'E') continue;
    const std::size_t n = DOMAccess::DetailCount(details, k);
    if (kind != 'T') k += n;
    ++nodes;
  }
  return nodes;
}

}  // namespace

void TXMLReader::CountEvent(TXMLPullEvent event) {
  switch (event) {
    case TXMLPullEvent::kStartElement: {
      ++node_count_;
      const auto* element = static_cast<const TDOMElement*>(pull_.node);
      if (pull_.attrs_pending) {
        // As the packed attributes below.
        for (std::size_t i = 0; i < pending_.size(); ++i) {
          const std::string_view d =
              i < pending_details_.size() ? pending_details_[i].view() : std::string_view();
          node_count_ += AttributeNodes(pending_[i].value.empty(), d);
        }
        break;
      }
      // Each attribute and the nodes of its value, as the tree makes them
      // when asked (DOMAccess::BuildAttributeChildren, or one text).
      if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(element)) {
        const DOMString* details = packed->Details();
        for (int i = 0; i < packed->count; ++i) {
          const std::string_view d = details ? details[i].view() : std::string_view();
          node_count_ += AttributeNodes(packed->Items()[i].value.empty(), d);
        }
      } else if (const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(element)) {
        for (int i = 0; i < map->Length(); ++i) node_count_ += 1 + NodesBelow(map->Item(i));
      }
      break;
    }
    case TXMLPullEvent::kText:
      if (!pull_.partial) ++node_count_;
      break;
    case TXMLPullEvent::kCDATA:
    case TXMLPullEvent::kComment:
    case TXMLPullEvent::kProcessingInstruction:
    case TXMLPullEvent::kDocumentType:
    case TXMLPullEvent::kEntityReference:
      ++node_count_;
      break;
    case TXMLPullEvent::kEndDocument:
      // The document type's entities (with their replacements) and notations.
      if (const TDOMDocumentType* type = document_->DocType()) {
        for (const TDOMNamedNodeMap* map : {type->Entities(), type->Notations()}) {
          if (!map) continue;
          for (int i = 0; i < map->Length(); ++i) node_count_ += 1 + NodesBelow(map->Item(i));
        }
      }
      break;
    default:
      break;
  }
}

void TXMLReader::ClearPending() noexcept {
  pending_.clear();
  pending_at_.clear();
  pending_uris_.clear();
  pending_details_.clear();
  attr_index_.clear();
  pull_.attrs_pending = false;
}

TXMLPullEvent TXMLReader::PullNextEvent() {
  Retire();
  if (pull_.attrs_pending) ClearPending();
  if (record_ && !pull_.subtree && pull_.phase >= 2) positions_.count = 0;
  if (!pull_.queue.empty()) {
    const TPullEventItem item = pull_.queue.front();
    pull_.queue.erase(pull_.queue.begin());
    pull_.kind = item.kind;
    pull_.node = item.node;
    pull_.at = item.at;
    pull_.partial = false;
    return item.kind;
  }
  if (pull_.end_next) {
    // The end of an empty-element tag, at its start.
    pull_.end_next = false;
    pull_.kind = TXMLPullEvent::kEndElement;
    if (!pull_.open) pull_.phase = 3;
    return pull_.kind;
  }
  for (;;) {
    switch (pull_.phase) {
      case 0:
        PullProlog();
        if (pull_.phase == 4) return pull_.kind;
        continue;
      case 1: {
        TDOMNode* const node = pull_.prolog_next;
        if (!node) {
          positions_.count = 0;
          pull_.phase = 2;
          continue;
        }
        pull_.prolog_next = node->NextSibling();
        std::size_t at = text_base_;
        for (std::size_t i = 0; i < positions_.count; ++i) {
          if (positions_[i].first == node) {
            at = positions_[i].second;
            break;
          }
        }
        TXMLPullEvent kind = TXMLPullEvent::kComment;
        if (node->NodeType() == PROCESSING_INSTRUCTION_NODE)
          kind = TXMLPullEvent::kProcessingInstruction;
        else if (node->NodeType() == DOCUMENT_TYPE_NODE)
          kind = TXMLPullEvent::kDocumentType;
        pull_.kind = kind;
        pull_.node = node;
        pull_.at = at;
        pull_.partial = false;
        pull_.depth = 0;
        return kind;
      }
      case 4:
        return TXMLPullEvent::kEndDocument;
      default:
        break;
    }
    TDOMNode_WithChildren* const parent =
        pull_.phase == 3 || !pull_.parent ? document_ : pull_.parent;
    const TTextBuilder& b = text_builder_;
    const TStepMark mark{cursor_,
                         parent,
                         DOMAccess::LastChildOf(parent),
                         expanded_total_,
                         ns_scopes_.size(),
                         ns_bindings_.size(),
                         positions_.count,
                         pull_.skip,
                         pull_.in_run,
                         b.open_,
                         b.after_ref_,
                         b.buffered_,
                         b.run_,
                         b.run_len_,
                         b.start_,
                         b.buffer_.size()};
    TXMLPullEvent event;
    try {
      event = PullStep();
    } catch (const TNeedMore&) {
      RollBack(mark);
      // The construct is read again from its start; an open text from the
      // text it began in.
      const char* keep = mark.cursor;
      if (b.open_ && b.start_ && !std::less<const char*>()(b.start_, text_start_) &&
          std::less<const char*>()(b.start_, keep))
        keep = b.start_;
      Refill(keep);
      continue;
    }
    // A byte the text may not hold, now read past, is the error (every error
    // the parse could still report would stand after it).
    if (bad_at_ && inputs_.empty() && pull_.phase >= 2 &&
        (std::less<const char*>()(bad_at_, cursor_) || (bad_cut_ && cursor_ == bad_at_))) {
      no_retry_ = true;
      left_open_ = nullptr;
      ReportErrorAt(bad_at_, bad_message_);
    }
    if (event == TXMLPullEvent::kNone) continue;
    if (event == TXMLPullEvent::kEndElement && !pull_.open && pull_.phase == 2) pull_.phase = 3;
    return event;
  }
}

bool TXMLReader::FindLeftOpenPull(std::string& name, TSourcePosition& at) const {
  // Only an element of the document's own text, in elements of it.
  if (!left_open_ || !inputs_.empty() || pull_.open_at.empty()) return false;
  const TOpenElement& innermost = pull_.open_at.back();
  if (innermost.element != left_open_) return false;
  for (const TOpenElement& open : pull_.open_at)
    if (open.in_entity) return false;
  name = left_open_->NodeName().str();
  at = innermost.placed ? innermost.position : PositionAtOffset(innermost.at);
  return true;
}

namespace {

// A copy of a subtree of the pull parse's nodes in a document of its own:
// every string the copy's own (its names and namespaces shared among its
// nodes), so that nothing of it is shared with the reader, which goes on.
class TSubtreeCopy {
 public:
  explicit TSubtreeCopy(TXMLReaderDocument* to) : to_(to) {}
  // The copy of top; pairs gets each node copied and its copy.
  std::unique_ptr<TDOMElement> Copy(const TDOMElement* top,
                                    std::vector<std::pair<const TDOMNode*, TDOMNode*>>& pairs) {
    std::unique_ptr<TDOMNode> made = Bare(top);
    auto* const root = static_cast<TDOMElement*>(made.get());
    pairs.emplace_back(top, root);
    std::vector<std::pair<const TDOMNode*, TDOMNode*>> work{{top, root}};
    while (!work.empty()) {
      const auto [from, to] = work.back();
      work.pop_back();
      if (from->NodeType() == ELEMENT_NODE)
        CopyAttributes(static_cast<const TDOMElement*>(from), static_cast<TDOMElement*>(to), pairs,
                       work);
      if (DOMAccess::HasLazyValue(from)) {
        DOMAccess::SetLazyValue(static_cast<TDOMAttr*>(to), String(DOMAccess::Value(from)));
        continue;
      }
      for (const TDOMNode* child = DOMAccess::RawFirstChild(from); child;
           child = child->NextSibling()) {
        std::unique_ptr<TDOMNode> copy = Bare(child);
        TDOMNode* const node = copy.get();
        DOMAccess::LinkLast(static_cast<TDOMNode_WithChildren*>(to), copy.release());
        pairs.emplace_back(child, node);
        work.emplace_back(child, node);
      }
    }
    // An expanded reference's replacement stays read-only, as in the tree reader's.
    for (const auto& [from, to] : pairs)
      if (from->NodeType() == ENTITY_REFERENCE_NODE && from->IsReadOnly() && !to->IsReadOnly())
        DOMAccess::MarkSubtreeReadOnly(to);
    made.release();
    return std::unique_ptr<TDOMElement>(root);
  }

 private:
  const DOMString& Shared(const DOMString& text) {
    auto found = strings_.find(text.Identity());
    if (found != strings_.end()) return found->second;
    return strings_.emplace(text.Identity(), String(text)).first->second;
  }
  DOMString String(const DOMString& text) {
    return DOMAccess::MakeString(to_, text.data(), text.size());
  }
  void Name(TDOMNode* to, const TDOMNode* from) {
    DOMAccess::ShareName(to, Shared(from->NodeName()));
    if (from->HasNamespace()) {
      DOMAccess::MarkUsesNamespaces(to_);
      DOMAccess::ShareNamespace(to, Shared(from->NamespaceURI()));
    }
  }
  std::unique_ptr<TDOMNode> Bare(const TDOMNode* from) {
    std::unique_ptr<TDOMNode> to;
    switch (from->NodeType()) {
      case ELEMENT_NODE:
        to = DOMAccess::NewNode<TDOMElement>(to_);
        Name(to.get(), from);
        break;
      case ATTRIBUTE_NODE:
        to = DOMAccess::NewNode<TDOMAttr>(to_);
        Name(to.get(), from);
        DOMAccess::SetSpecified(to.get(), static_cast<const TDOMAttr*>(from)->Specified());
        if (DOMAccess::IsDefaultedNode(from)) DOMAccess::MarkDefaulted(to.get());
        break;
      case TEXT_NODE:
        to = DOMAccess::NewNode<TDOMText>(to_);
        break;
      case CDATA_SECTION_NODE:
        to = DOMAccess::NewNode<TDOMCDATASection>(to_);
        break;
      case COMMENT_NODE:
        to = DOMAccess::NewNode<TDOMComment>(to_);
        break;
      case PROCESSING_INSTRUCTION_NODE:
        to = DOMAccess::NewNode<TDOMProcessingInstruction>(to_);
        DOMAccess::ShareName(to.get(), Shared(from->NodeName()));
        break;
      default:  // ENTITY_REFERENCE_NODE: no other kind stands in content
        to = DOMAccess::NewNode<TDOMEntityReference>(to_);
        DOMAccess::ShareName(to.get(), Shared(from->NodeName()));
        break;
    }
    const auto type = from->NodeType();
    if (type == TEXT_NODE || type == CDATA_SECTION_NODE || type == COMMENT_NODE ||
        type == PROCESSING_INSTRUCTION_NODE)
      DOMAccess::Value(to.get()) = String(DOMAccess::Value(from));
    return to;
  }
  void CopyAttributes(const TDOMElement* from, TDOMElement* to,
                      std::vector<std::pair<const TDOMNode*, TDOMNode*>>& pairs,
                      std::vector<std::pair<const TDOMNode*, TDOMNode*>>& work) {
    if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(from)) {
      std::vector<DOMString> namespaces;
      if (const DOMString* uris = packed->Namespaces()) {
        for (int i = 0; i < packed->count; ++i) namespaces.push_back(Shared(uris[i]));
      }
      DOMAccess::CopyPacked(to, *packed, namespaces.empty() ? nullptr : namespaces.data());
      return;
    }
    const TDOMNamedNodeMap* map = DOMAccess::MapIfAny(from);
    if (!map || map->Length() == 0) return;
    std::vector<std::unique_ptr<TDOMAttr>> attrs;
    for (int i = 0; i < map->Length(); ++i) {
      const TDOMNode* attr = map->Item(i);
      std::unique_ptr<TDOMNode> copy = Bare(attr);
      attrs.emplace_back(static_cast<TDOMAttr*>(copy.release()));
      pairs.emplace_back(attr, attrs.back().get());
      work.emplace_back(attr, attrs.back().get());
    }
    TDOMNamedNodeMap* made = DOMAccess::MakeMap(to, static_cast<int>(attrs.size()));
    for (std::unique_ptr<TDOMAttr>& attr : attrs) {
      DOMAccess::SetOwnerMap(attr.get(), made);
      DOMAccess::AppendAttribute(to, std::move(attr));
    }
  }

  TXMLReaderDocument* to_;
  std::unordered_map<std::uintptr_t, DOMString, TKeyedWordHash> strings_;
};

}  // namespace

std::unique_ptr<TXMLDocument> TXMLReader::PullSubtree() {
  auto* const element = static_cast<TDOMElement*>(pull_.node);
  if (pull_.attrs_pending) {
    FillAttributes(element);
    pull_.attrs_pending = false;
  }
  pull_.subtree = true;
  pull_.subtree_at = pull_.at;
  try {
    if (pull_.end_next) {
      pull_.end_next = false;
      pull_.kind = TXMLPullEvent::kEndElement;
      if (!pull_.open) pull_.phase = 3;
    } else {
      for (;;) {
        const TXMLPullEvent event = PullNext();
        if (event == TXMLPullEvent::kEndElement && pull_.node == element) break;
      }
    }
  } catch (...) {
    pull_.subtree = false;
    throw;
  }
  pull_.subtree = false;
  pull_.node = element;
  pull_.kind = TXMLPullEvent::kEndElement;
  auto document = std::make_unique<TXMLReaderDocument>();
  std::vector<std::pair<const TDOMNode*, TDOMNode*>> pairs;
  std::unique_ptr<TDOMElement> copy = TSubtreeCopy(document.get()).Copy(element, pairs);
  TDOMElement* const top = copy.get();
  document->AppendChild(std::move(copy));
  if (namespaces_) {
    // The declarations in scope that the element does not make itself.
    for (std::size_t i = 0; i < ns_bindings_.size(); ++i) {
      const TNamespaceBinding& binding = ns_bindings_[i];
      std::string name;
      if (binding.prefix.empty()) {
        if (static_cast<int>(i) != ns_default_ || binding.uri.empty()) continue;
        name = "xmlns";
      } else {
        auto innermost = ns_innermost_.find(binding.prefix);
        if (innermost == ns_innermost_.end() || innermost->second != static_cast<int>(i)) continue;
        name = "xmlns:" + std::string(binding.prefix);
      }
      if (top->HasAttribute(name)) continue;
      top->SetAttributeNS(DOMAccess::kXmlnsNamespace, name, binding.uri.view());
    }
  }
  if (record_) {
    // The positions of the nodes, in the order of the text, as the copies'.
    std::vector<std::pair<std::size_t, const TDOMNode*>> made;
    made.reserve(positions_.count);
    for (std::size_t i = 0; i < positions_.count; ++i)
      made.emplace_back(positions_[i].second, positions_[i].first);
    std::stable_sort(made.begin(), made.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::pair<const TDOMNode*, TSourcePosition>> placed;
    placed.reserve(made.size());
    for (const auto& [at, node] : made) placed.emplace_back(node, PositionAtOffset(at));
    auto by_node = [](const std::pair<const TDOMNode*, TSourcePosition>& x,
                      const std::pair<const TDOMNode*, TSourcePosition>& y) {
      return std::less<const TDOMNode*>()(x.first, y.first);
    };
    // Of two entries of one node (a node made again), the later counts.
    std::stable_sort(placed.begin(), placed.end(), by_node);
    auto find = [&](const TDOMNode* node) -> const TSourcePosition* {
      auto it = std::upper_bound(placed.begin(), placed.end(),
                                 std::pair<const TDOMNode*, TSourcePosition>(node, {}), by_node);
      if (it == placed.begin() || std::prev(it)->first != node) return nullptr;
      return &std::prev(it)->second;
    };
    std::vector<std::pair<const TDOMNode*, TSourcePosition>>& table = document->positions_;
    table.emplace_back(document.get(), TSourcePosition{1, 1, 0});
    DOMAccess::MarkPositioned(document.get());
    for (const auto& [from, to] : pairs) {
      if (const TSourcePosition* position = find(from)) {
        table.emplace_back(to, *position);
        DOMAccess::MarkPositioned(to);
      }
    }
    std::sort(table.begin(), table.end(), by_node);
    positions_.count = 0;
  }
  return document;
}

}  // namespace xmlkit

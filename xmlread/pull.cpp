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
#include <utility>

#include "dom/dom_internal.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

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
                       const TPullOptions& options, std::size_t first_window)
    : TXMLReader(nullptr, 0, std::move(source_name), settings) {
  feed_ = &feed;
  final_ = false;
  chunk_size_ = std::max<std::size_t>(options.chunk_size, 1);
  text_piece_ = std::max<std::size_t>(options.text_piece, 1);
  pull_first_window_ = std::max<std::size_t>(first_window, 64);
  owned_names_ = std::make_unique<TXMLReaderDocument>();
  names_doc_ = owned_names_.get();
  owned_document_ = std::make_unique<TXMLReaderDocument>();
  document_ = owned_document_.get();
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
  const std::size_t at_run = offset(text_builder_.run_);
  const std::size_t at_start = offset(text_builder_.start_);
  std::size_t drop = 0;
  if (pull_.phase >= 2 && keep) {
    drop = static_cast<std::size_t>(keep - old_start);
    if (pull_.subtree) drop = std::min(drop, pull_.subtree_at - text_base_);
  }
  if (drop > 0) {
    // The open elements whose start tags leave the window keep their places.
    for (TOpenElement& open : pull_.open_at) {
      if (!open.placed && open.at < text_base_ + drop) {
        open.position = PositionAtOffset(open.at);
        open.placed = true;
      }
    }
    // The lines of the text that goes, and where the last of them starts.
    const char* last = nullptr;
    for (const char* p = old_start; p < old_start + drop;) {
      const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(old_start + drop - p));
      if (!hit) break;
      ++line_base_;
      p = last = static_cast<const char*>(hit) + 1;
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
  auto place = [&](std::size_t at) -> const char* {
    return at == kOutside ? nullptr : text_start_ + (at - drop);
  };
  if (at_cursor != kOutside) cursor_ = place(at_cursor);
  if (at_run != kOutside) text_builder_.run_ = place(at_run);
  if (at_start != kOutside) text_builder_.start_ = place(at_start);
}

TSourcePosition TXMLReader::PositionAtOffset(std::size_t offset) const {
  return PositionOf(text_start_ + (offset - text_base_));
}

TSourcePosition TXMLReader::PullPosition() const {
  return PositionAtOffset(std::max(pull_.at, text_base_));
}

void TXMLReader::PopBindingsTo(std::size_t mark) noexcept {
  while (ns_bindings_.size() > mark) {
    const TNamespaceBinding& binding = ns_bindings_.back();
    if (binding.prefix.empty()) {
      ns_default_ = binding.hidden;
    } else {
      if (binding.hidden < 0)
        ns_innermost_.erase(binding.prefix);
      else
        ns_innermost_.find(binding.prefix)->second = binding.hidden;
      ++ns_generation_;
    }
    ns_bindings_.pop_back();
  }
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
  if (pull_.subtree || text_builder_.Size() + static_cast<std::size_t>(q - p) < text_piece_)
    throw TNeedMore();
  // Before the last character (the run goes on, whatever follows), and not
  // after a "]", which a "]]>" the next piece begins would need.
  const char* s = q - 1;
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
    case TXMLPullEvent::kText:
    case TXMLPullEvent::kCDATA:
    case TXMLPullEvent::kComment:
    case TXMLPullEvent::kProcessingInstruction:
    case TXMLPullEvent::kEntityReference:
    case TXMLPullEvent::kEndElement:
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
  StartText();
  if (settings_.keep_declaration && bom_size_ > 0) document_->SetByteOrderMark(true);
  ReadProlog();
  record_ = saved_record;
  elements_at_ = cursor_;
  if (!(end_ - cursor_ >= 2 && cursor_[0] == '<' &&
        (InClass(cursor_[1], kCCNameStart) ||
         (unicode_names_ && static_cast<unsigned char>(cursor_[1]) >= 0x80 &&
          ScanName<true>(cursor_ + 1) != cursor_ + 1))))
    ReportError("Expected element");
  pull_.phase = 1;
  pull_.prolog_next = document_->FirstChild();
  return TXMLPullEvent::kNone;
}

TXMLPullEvent TXMLReader::PullEpilogue() {
  SkipSpaces();
  if (cursor_ == end_) {
    if (!final_) throw TNeedMore();
    if (bad_at_) ReportErrorAt(bad_at_, bad_message_);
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

TXMLPullEvent TXMLReader::PullStep() {
  if (pull_.phase == 3) return PullEpilogue();
  if (loop_ == kCompleteLoop) return ReadElements<kCompleteLoop, true>();
  if (loop_ == kAnyLoop) return ReadElements<kAnyLoop, true>();
  return ReadElements<kDefaultLoop, true>();
}

TXMLPullEvent TXMLReader::PullNext() {
  Retire();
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

std::unique_ptr<TXMLDocument> TXMLReader::PullSubtree() {
  auto* const element = static_cast<TDOMElement*>(pull_.node);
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
  std::unique_ptr<TDOMNode> copy = element->CloneNode(true, document.get());
  auto* const top = static_cast<TDOMElement*>(copy.get());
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
    // The original and its copy walked side by side, attributes and their
    // values included.
    std::vector<std::pair<const TDOMNode*, TDOMNode*>> stack{{element, top}};
    while (!stack.empty()) {
      const auto [from, to] = stack.back();
      stack.pop_back();
      if (const TSourcePosition* position = find(from)) {
        table.emplace_back(to, *position);
        DOMAccess::MarkPositioned(to);
      }
      if (from->NodeType() == ELEMENT_NODE) {
        const TDOMNamedNodeMap* a = from->Attributes();
        TDOMNamedNodeMap* b = to->Attributes();
        for (int i = 0; i < a->Length() && i < b->Length(); ++i)
          stack.emplace_back(a->Item(i), b->Item(i));
      }
      const TDOMNode* c = from->FirstChild();
      TDOMNode* d = to->FirstChild();
      for (; c && d; c = c->NextSibling(), d = d->NextSibling()) stack.emplace_back(c, d);
    }
    std::sort(table.begin(), table.end(), by_node);
    positions_.count = 0;
  }
  return document;
}

}  // namespace xmlkit

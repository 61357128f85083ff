// The reader's element loop (TXMLReader::ReadElements), shared by the tree
// parse (reader.cpp makes its three versions) and the pull parse (pull.cpp
// makes its own three), each in a file of its own so that neither takes the
// other's share of the compiler's inlining.
#pragma once

#include "runtime/bytes.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

// Finds the first "<" or "&" in [p, end), or end.
inline const char* ScanText(const char* p, const char* end) noexcept {
  return FindEither(p, end, '<', '&');
}

template <int kLoop, bool kPull>
TXMLPullEvent TXMLReader::ReadElements(TDOMElement* host, TDOMNode_WithChildren* into) {
  // The element whose content is being read; its ParentNode chain is the stack
  // of open elements, so nesting depth costs no native stack. The content
  // goes into parent: open, or an entity reference in it whose replacement
  // is being read. Given a host, the content of into is read until the end
  // of the input it stands in (an entity's replacement), as if in host.
  //
  // A pull parse runs the same loop one step at a time (kPull): the state
  // lives in pull_ between the steps, and each step returns after an event
  // (or once the replacement of an entity is left); a step that the window
  // cuts short is undone and read again whole (TNeedMore, pull.cpp).
  TDOMElement* open = host;
  TDOMNode_WithChildren* parent = into;
  std::size_t inputs = inputs_.size();
  bool tag = host == nullptr;
  TXMLPullEvent event = TXMLPullEvent::kNone;
  if constexpr (kPull) {
    open = pull_.open;
    parent = pull_.parent;
    tag = pull_.tag;
    inputs = 0;
  } else {
    if (tag && !(end_ - cursor_ >= 2 && cursor_[0] == '<' && IsNameStartAt<kLoop>(cursor_ + 1)))
      ReportError("Expected element");
  }
  const bool keep_whitespace = KeepWhitespace<kLoop>();
  const bool check = Check<kLoop>();
  // The validator sees the tree parse's content (a pull parse does not
  // validate: its steps may be read again, the validator's are not undone).
  constexpr bool kValidating = kLoop != kDefaultLoop && !kPull;
  // (kPull) Keeps the state for the next step.
  auto pause = [&]() {
    pull_.open = open;
    pull_.parent = parent;
    pull_.tag = false;
  };
  // (kPull) Makes the text collected so far a node, and its event; false
  // when there is none (nothing collected, or only references to nothing).
  // Without ReadSubtree the event is the text itself, no node: a view that
  // lasts until the next step changes the text builder or the window.
  auto flush_event = [&]() {
    if (!text_builder_.Open()) return false;
    const char* const at = text_builder_.start_;
    if (!pull_.subtree) {
      const std::string_view text = text_builder_.Take();
      if (text.empty()) return false;
      pause();
      event = PullEvent(TXMLPullEvent::kText, nullptr, at);
      pull_.text = text;
      return true;
    }
    TDOMNode* const before = DOMAccess::LastChildOf(parent);
    text_builder_.Flush(parent, document_);
    TDOMNode* const made = DOMAccess::LastChildOf(parent);
    if (made == before) return false;
    pause();
    event = PullEvent(TXMLPullEvent::kText, made, at);
    return true;
  };
  for (;; tag = true) {
    if (tag) {
      const char* const lt = cursor_;
      bool empty = false;
      TDOMElement* element = ReadStartTag<kLoop>(parent ? parent : document_, empty);
      if (empty && namespaces_) EndNamespaces(element);
      if constexpr (kValidating) {
        if (validator_ && empty) validator_->EndElement(ValidityWhere(cursor_ - 2));
      }
      if constexpr (kPull) {
        pull_.empty = empty;
        pull_.end_next = empty;
        event = PullEvent(TXMLPullEvent::kStartElement, element, lt);
        if (!empty) {
          pull_.open_at.push_back(TOpenElement{element, pull_.at, !inputs_.empty(), {}, false});
          open = element;
          parent = element;
          pull_.skip = !keep_whitespace;
        }
        pause();
        return event;
      }
      if (!empty) {
        open = element;
        parent = element;
        // Only at the start of the content (the validator still sees it).
        if (!keep_whitespace && SkipSpaces() && kValidating && validator_)
          validator_->Text(true, ValidityWhere(cursor_));
      } else if (!open) {
        return event;
      }
    }
    for (;;) {
      if constexpr (kPull) {
        if (pull_.skip) {
          SkipSpaces();
          if (cursor_ == end_ && inputs_.empty() && !final_) throw TNeedMore();
          pull_.skip = false;
        }
      }
      const char* p = cursor_;
      if (p == end_) {
        if constexpr (kLoop != kDefaultLoop) {
          if (inputs_.size() > inputs) {
            if constexpr (kPull) {
              if (inputs_.back().reference && flush_event()) return event;
              TDOMEntityReference* const reference = inputs_.back().reference;
              parent = LeaveContentEntity(parent);
              // The node that held the replacement, whose events are read.
              if (reference && !pull_.subtree) {
                DOMAccess::UnlinkChild(reference);
                delete reference;
              }
              if (inputs_.empty()) {
                pause();
                return event;
              }
              continue;
            }
            parent = LeaveContentEntity(parent);
            continue;
          }
          // (An element of it still open is an error at its end.)
          if (host && open == host) return event;
        }
        if constexpr (kPull) {
          if (!final_) throw TNeedMore();
        }
        LeftOpen(open, p);
        Require("</");
      }
      const char c = *p;
      if (c != '<' && c != '&') {
        if constexpr (kPull) {
          // Two runs with no reference between them are two texts.
          if (text_builder_.RunWouldFlush() && flush_event()) return event;
        }
        const char* q = p;
        bool run_on = false;  // (kPull) the run goes on from a piece handed out
        if constexpr (kPull) run_on = pull_.in_run;
        if (keep_whitespace) {
          // Mostly the whitespace between two tags, read as the default
          // reader skips it and made a text at once.
          while (q < end_ && InClass(*q, kCCWhitespace)) ++q;
          const bool white = !(q < end_ && !InClass(*q, kCCTextStop));
          if constexpr (kValidating) {
            if (validator_) validator_->Text(white, ValidityWhere(p));
          }
          if (!white) {
            q = check ? ScanCharData(p, q + 1) : ScanText(q + 1, end_);
          } else if (q < end_ && *q == '<' && !text_builder_.Open() && !run_on &&
                     static_cast<std::size_t>(q - p) <= TBlankStrings::kLongest) {
            if constexpr (kPull) {
              if (!pull_.subtree) {
                cursor_ = q;
                event = PullEvent(TXMLPullEvent::kText, nullptr, text_builder_.StartAt(p));
                pull_.text = std::string_view(p, static_cast<std::size_t>(q - p));
                pause();
                return event;
              }
            }
            auto node = DOMAccess::NewNode<TDOMText>(document_);
            // (A pull parse shares no strings between its short-lived nodes.)
            if constexpr (kPull)
              DOMAccess::Value(node.get()) =
                  DOMAccess::MakeString(document_, p, static_cast<std::size_t>(q - p));
            else
              DOMAccess::Value(node.get()) =
                  blanks_.Share(document_, p, static_cast<std::size_t>(q - p));
            if (Record<kLoop>()) positions_.Add(node.get(), p);
            TDOMText* const made = node.get();
            DOMAccess::LinkLast(parent, node.release());
            cursor_ = q;
            if constexpr (kPull) {
              event = PullEvent(TXMLPullEvent::kText, made, text_builder_.StartAt(p));
              pause();
              return event;
            }
            continue;
          }
          if constexpr (kPull) {
            if (q == end_ && inputs_.empty() && !final_) q = PullTextEnd(p, q);
          }
          text_builder_.Run(parent, document_, p, static_cast<std::size_t>(q - p));
        } else {
          // Character data; a run of whitespace only is dropped.
          while (q < end_ && InClass(*q, kCCWhitespace)) ++q;
          bool text = q < end_ && !InClass(*q, kCCTextStop);
          if constexpr (kValidating) {
            if (validator_) validator_->Text(!text, ValidityWhere(p));
          }
          if constexpr (kPull) {
            // What follows the whitespace decides, unless the run goes on.
            if (q == end_ && inputs_.empty() && !final_ && !run_on) throw TNeedMore();
            if (run_on && q > p) text = true;
          }
          if (text) {
            if (q < end_ && !InClass(*q, kCCTextStop))
              q = check ? ScanCharData(p, q + 1) : ScanText(q + 1, end_);
            if constexpr (kPull) {
              if (q == end_ && inputs_.empty() && !final_) q = PullTextEnd(p, q);
            }
            text_builder_.Run(parent, document_, p, static_cast<std::size_t>(q - p));
          }
        }
        cursor_ = q;
        if constexpr (kPull) {
          pull_.in_run = false;
          if (piece_cut_) {
            piece_cut_ = false;
            pull_.in_run = true;
            if (flush_event()) {
              pull_.partial = true;
              return event;
            }
          }
        }
        continue;
      }
      if constexpr (kPull) pull_.in_run = false;  // (only a run goes on from a piece)
      if (c == '&') {
        if constexpr (kPull) {
          // The nodes a reference makes: a text flushed before a reference
          // node, the node itself (unless it holds the replacement, whose
          // own nodes are the events).
          TDOMNode_WithChildren* const owner = parent;
          TDOMNode* const before = DOMAccess::LastChildOf(owner);
          const char* const text_at = text_builder_.Open() ? text_builder_.start_ : nullptr;
          if constexpr (kLoop != kDefaultLoop)
            parent = ReadContentReference(parent);
          else
            TryReference(parent);
          TDOMNode* made = before ? before->NextSibling() : DOMAccess::RawFirstChild(owner);
          for (; made; made = made->NextSibling()) {
            if (made->NodeType() == TEXT_NODE) {
              event = PullEvent(TXMLPullEvent::kText, made, text_at);
            } else if (made == parent) {
              ++node_count_;  // the reference that holds the replacement
            } else {
              if (event == TXMLPullEvent::kNone)
                event = PullEvent(TXMLPullEvent::kEntityReference, made, p);
              else
                pull_.queue.push_back(
                    TPullEventItem{TXMLPullEvent::kEntityReference, made, TextOffset(p)});
            }
          }
          if (event != TXMLPullEvent::kNone) {
            pause();
            return event;
          }
        } else {
          if constexpr (kLoop != kDefaultLoop)
            parent = ReadContentReference(parent);
          else
            TryReference(parent);
        }
        continue;
      }
      const char c1 = end_ - p >= 2 ? p[1] : '\0';
      if (c1 == '/') {
        if constexpr (kPull) {
          if (text_builder_.Open() && flush_event()) return event;
        } else {
          text_builder_.Flush(parent, document_);
        }
        // No element of the replacement is open: the host's (empty) name
        // must not match "</>".
        if (host && open == host) ReportError("Unmatching element end tag");
        const DOMString& open_name = open->NodeName();
        const std::size_t n = open_name.size();
        if (static_cast<std::size_t>(end_ - p) > n + 2 && p[n + 2] == '>' &&
            EqualBytes(p + 2, open_name.data(), n)) {
          cursor_ = p + n + 3;  // the usual "</name>"
        } else {
          cursor_ = p + 2;
          std::string_view name = RequireName();
          if (name.size() != n || !EqualBytes(name.data(), open_name.data(), n)) {
            LeftOpen(open, p);
            ReportError("Unmatching element end tag");
          }
          SkipSpaces();
          Require(">");
        }
        if constexpr (kValidating) {
          if (validator_) validator_->EndElement(ValidityWhere(p));
        }
        if (namespaces_) EndNamespaces(open);
        TDOMElement* const ended = open;
        TDOMNode* up = open->ParentNode();
        if constexpr (kPull) {
          pull_.open_at.pop_back();
          if (up == document_) {
            open = nullptr;
            parent = nullptr;
            event = PullEvent(TXMLPullEvent::kEndElement, ended, p);
            pause();
            return event;
          }
        } else {
          (void)ended;
          if (up == document_) return event;
        }
        parent = static_cast<TDOMNode_WithChildren*>(up);
        // An element of an entity's replacement ends in it (its checks made
        // sure): the reference it stood in, and the element that holds that.
        while (up && up->NodeType() != ELEMENT_NODE) up = up->ParentNode();
        open = up ? static_cast<TDOMElement*>(up) : host;
        if constexpr (kPull) {
          event = PullEvent(TXMLPullEvent::kEndElement, ended, p);
          pause();
          return event;
        }
        continue;
      }
      if (IsNameStartAt<kLoop>(p + 1)) {
        if constexpr (kPull) {
          if (text_builder_.Open() && flush_event()) return event;
        } else {
          text_builder_.Flush(parent, document_);
        }
        break;  // a child element: read its start tag above
      }
      if (c1 == '!') {
        if constexpr (kPull) {
          if ((StartsWith("<![CDATA[") || StartsWith("<!--")) && flush_event()) return event;
        }
        if (TryCDataSection(parent)) {
          if constexpr (kValidating) {
            if (validator_) validator_->Text(false, ValidityWhere(p));
          }
          if constexpr (kPull) {
            event = PullEvent(TXMLPullEvent::kCDATA, DOMAccess::LastChildOf(parent), p);
            pause();
            return event;
          }
          continue;
        }
        if (StartsWith("<!--")) {
          text_builder_.Flush(parent, document_);
          TryComment(parent);
          if constexpr (kValidating) {
            if (validator_) validator_->Comment(ValidityWhere(p));
          }
          if constexpr (kPull) {
            event = PullEvent(TXMLPullEvent::kComment, DOMAccess::LastChildOf(parent), p);
            pause();
            return event;
          }
          continue;
        }
      } else if (c1 == '?') {
        // Dropped by default; the runs on its two sides stay separate texts.
        if (KeepInstructions<kLoop>()) {
          if constexpr (kPull) {
            if (text_builder_.Open() && flush_event()) return event;
          } else {
            text_builder_.Flush(parent, document_);
          }
        }
        TryProcessingInstruction(parent);
        if constexpr (kValidating) {
          if (validator_) validator_->ProcessingInstruction(ValidityWhere(p));
        }
        if constexpr (kPull) {
          if (KeepInstructions<kLoop>())
            event =
                PullEvent(TXMLPullEvent::kProcessingInstruction, DOMAccess::LastChildOf(parent), p);
          if (event != TXMLPullEvent::kNone) {
            pause();
            return event;
          }
        }
        continue;
      }
      Require("</");
    }
  }
}

}  // namespace xmlkit

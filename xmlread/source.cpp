// The text the reader parses, made from its input: the encoding found from the
// first bytes and the XML declaration (XML 1.0 appendix F), decoded to UTF-8;
// bytes and characters the document may not hold, found in bulk; line ends
// normalised (section 2.11). Positions are given in the input's bytes.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "xmlread/reader_internal.h"
#include "xmlread/textcheck_internal.h"

namespace xmlkit {

namespace {

std::string CharacterMessage(char32_t c) {
  char text[48];
  std::snprintf(text, sizeof text, "Invalid character U+%04X", static_cast<unsigned>(c));
  return text;
}

std::string ByteMessage(unsigned char byte, const char* encoding) {
  char text[80];
  std::snprintf(text, sizeof text, "Byte 0x%02X is not defined in %s", byte, encoding);
  return text;
}

// One character of an input that is decoded: the bytes it takes, its code
// point, and whether the bytes are not valid in the encoding. With normalize,
// CR LF and a lone CR are one line feed.
struct TStep {
  std::size_t length;
  char32_t c;
  bool bad;
};

TStep StepAt(TEncoding encoding, const unsigned char* s, std::size_t n, bool normalize) {
  if (encoding == TEncoding::kUTF16LE || encoding == TEncoding::kUTF16BE) {
    const bool le = encoding == TEncoding::kUTF16LE;
    auto unit = [s, le](std::size_t i) -> char32_t {
      return le ? s[i] | (s[i + 1] << 8) : (s[i] << 8) | s[i + 1];
    };
    if (n < 2) return {n, s[0], true};
    const char32_t u = unit(0);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (n >= 4) {
        const char32_t low = unit(2);
        if (low >= 0xDC00 && low <= 0xDFFF)
          return {4, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), false};
      }
      return {2, u, true};
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return {2, u, true};
    if (u == '\r' && normalize) return {n >= 4 && unit(2) == '\n' ? 4u : 2u, '\n', false};
    return {2, u, false};
  }
  const unsigned char b = s[0];
  if (b == '\r' && normalize) return {n >= 2 && s[1] == '\n' ? 2u : 1u, '\n', false};
  if (b < 0x80 || encoding == TEncoding::kISO88591) return {1, b, false};
  if (encoding == TEncoding::kWindows1252) {
    const char32_t c = Windows1252ToUnicode(b);
    return {1, c ? c : b, c == 0};
  }
  return {1, b, true};  // US-ASCII
}

std::size_t UTF8Length(char32_t c) noexcept {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

void TXMLReader::StartText() {
  const bool decode = settings_.decode_encodings;
  normalize_ = keep_whitespace_;
  if (!decode && !settings_.check_characters && !normalize_) {
    if (feed_) StartPullText(TTextForm::kInput);
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(input_);
  const std::size_t n = input_size_;
  if (decode) {
    // The byte order mark, or the first bytes of "<?" (XML 1.0 appendix F).
    if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
      input_encoding_ = TEncoding::kUTF8;
      bom_size_ = 3;
    } else if (n >= 2 && s[0] == 0xFE && s[1] == 0xFF) {
      input_encoding_ = TEncoding::kUTF16BE;
      bom_size_ = 2;
    } else if (n >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
      input_encoding_ = TEncoding::kUTF16LE;
      bom_size_ = 2;
    } else if (n >= 4 && s[0] == 0 && s[1] == 0x3C && s[2] == 0 && s[3] == 0x3F) {
      input_encoding_ = TEncoding::kUTF16BE;
    } else if (n >= 4 && s[0] == 0x3C && s[1] == 0 && s[2] == 0x3F && s[3] == 0) {
      input_encoding_ = TEncoding::kUTF16LE;
    } else if (n >= 4 && ((s[0] == 0 && s[1] == 0 && (s[2] == 0 || s[2] == 0x3C)) ||
                          (s[1] == 0 && s[2] == 0 && s[3] == 0))) {
      ReportError("Unsupported encoding \"UCS-4\"");
    } else if (n >= 4 && s[0] == 0x4C && s[1] == 0x6F && s[2] == 0xA7 && s[3] == 0x94) {
      ReportError("Unsupported encoding \"EBCDIC\"");
    }
    if (input_encoding_ == TEncoding::kUTF16LE || input_encoding_ == TEncoding::kUTF16BE) {
      DecodeText(input_encoding_, bom_size_);
      return;
    }
  }
  // (A pull parse normalises line ends wherever they are: it cannot look ahead.)
  if (feed_)
    StartPullText(normalize_ ? TTextForm::kNormalized : TTextForm::kInput);
  else
    ScanUTF8Text();
}

void TXMLReader::ScanUTF8Text() {
  // Malformed UTF-8 is an error when the text is decoded or its characters
  // checked; so are the characters XML refuses, when they are checked.
  const bool validate = settings_.decode_encodings || settings_.check_characters;
  const bool check = settings_.check_characters;
  const char* const start = input_ + bom_size_;
  const char* end = input_ + input_size_;
  const char* first_cr = nullptr;
  const char* bad = nullptr;
  bool cut = false;
  if (!validate) {
    first_cr =
        static_cast<const char*>(std::memchr(start, '\r', static_cast<std::size_t>(end - start)));
  } else {
    TUTF8Scan scan = ScanUTF8(start, end, check);
    end = scan.end;
    bad = scan.bad;
    cut = scan.cut;
    first_cr = scan.first_cr;
    if (bad) bad_message_ = std::move(scan.message);
  }
  bad_cut_ = cut;
  if (!first_cr || !normalize_ || first_cr >= end) {
    end_ = end;
    bad_at_ = bad;
    cursor_ = start;
    return;
  }
  // Line ends: CR LF and a lone CR become one line feed.
  text_.resize(static_cast<std::size_t>(end - input_));
  char* const out_start = &text_[0];
  char* out = out_start;
  const std::size_t prefix = static_cast<std::size_t>(first_cr - input_);
  std::memcpy(out, input_, prefix);
  out += prefix;
  std::size_t bad_offset = bad && bad < first_cr ? static_cast<std::size_t>(bad - input_) : 0;
  for (const char* p = first_cr; p < end;) {
    if (*p == '\r') {
      *out++ = '\n';
      p += p + 1 < end && p[1] == '\n' ? 2 : 1;
      continue;
    }
    const void* hit = std::memchr(p, '\r', static_cast<std::size_t>(end - p));
    const char* cr = hit ? static_cast<const char*>(hit) : end;
    if (bad && bad >= p && bad < cr)
      bad_offset = static_cast<std::size_t>(out - out_start + (bad - p));
    std::memcpy(out, p, static_cast<std::size_t>(cr - p));
    out += cr - p;
    p = cr;
  }
  if (bad == end) bad_offset = static_cast<std::size_t>(out - out_start);
  text_.resize(static_cast<std::size_t>(out - out_start));
  form_ = TTextForm::kNormalized;
  text_start_ = text_.data();
  end_ = text_start_ + text_.size();
  cursor_ = text_start_ + bom_size_;
  bad_at_ = bad ? text_start_ + bad_offset : nullptr;
}

void TXMLReader::DecodeText(TEncoding encoding, std::size_t resume_input) {
  if (feed_) {
    StartPullDecoding(encoding, resume_input);
    return;
  }
  decode_start_ = bom_size_;
  const bool check = settings_.check_characters;
  const auto* s = reinterpret_cast<const unsigned char*>(input_);
  const std::size_t n = input_size_;
  text_.clear();
  text_.reserve(n + n / 2 + 16);
  std::size_t resume = 0;
  std::size_t bad = std::string::npos;
  bool cut = false;
  std::size_t in = bom_size_;
  for (; in < n;) {
    if (in == resume_input) resume = text_.size();
    const TStep step = StepAt(encoding, s + in, n - in, normalize_);
    if (step.c == 0 && !step.bad) {
      // The text ends at its first NUL, which is itself no character.
      if (check && bad == std::string::npos) {
        bad = text_.size();
        cut = true;
        bad_message_ = CharacterMessage(0);
      }
      break;
    }
    if (bad == std::string::npos) {
      if (step.bad) {
        char text[80];
        if (encoding == TEncoding::kUTF16LE || encoding == TEncoding::kUTF16BE) {
          if (step.length < 2)
            std::snprintf(text, sizeof text, "Incomplete UTF-16 code unit at the end of the text");
          else
            std::snprintf(text, sizeof text, "Unpaired UTF-16 surrogate 0x%04X",
                          static_cast<unsigned>(step.c));
        } else {
          std::snprintf(
              text, sizeof text, "%s",
              ByteMessage(static_cast<unsigned char>(step.c), EncodingName(encoding)).c_str());
        }
        bad = text_.size();
        bad_message_ = text;
      } else if (check && !IsXMLChar(step.c)) {
        bad = text_.size();
        bad_message_ = CharacterMessage(step.c);
      }
    }
    AppendUTF8(text_, step.bad ? char32_t{0xFFFD} : step.c);
    in += step.length;
  }
  if (resume_input >= in) resume = text_.size();
  form_ = TTextForm::kDecoded;
  input_encoding_ = encoding;
  text_start_ = text_.data();
  end_ = text_start_ + text_.size();
  cursor_ = text_start_ + resume;
  bad_at_ = bad == std::string::npos ? nullptr : text_start_ + bad;
  bad_cut_ = cut;
}

void TXMLReader::PrepareText(std::string_view declared, const char* declared_at) {
  if (!settings_.decode_encodings) return;
  const TEncoding label = declared.empty() ? TEncoding::kUnknown : EncodingByName(declared);
  const std::string name(declared);
  auto refuse = [&](const std::string& text) {
    cursor_ = declared_at;
    ReportError(text);
  };
  if (!declared.empty() && label == TEncoding::kUnknown)
    refuse("Unsupported encoding \"" + name + "\"");
  const bool utf16 =
      input_encoding_ == TEncoding::kUTF16LE || input_encoding_ == TEncoding::kUTF16BE;
  if (utf16 && form_ == TTextForm::kDecoded) {
    // The name of the document's encoding, also when the declaration has none.
    if (declared.empty()) {
      document_->SetEncoding("UTF-16");
      document_->SetEncodingFromBytes(true);
      return;
    }
    if (label != TEncoding::kUTF16 && label != input_encoding_) {
      refuse("Declared encoding \"" + name + "\" does not match the " +
             (bom_size_ ? "byte order mark (" : "document's bytes (") +
             EncodingName(input_encoding_) + ")");
    }
    return;
  }
  if (declared.empty() || label == TEncoding::kUTF8) return;
  if (input_encoding_ == TEncoding::kUTF8)
    refuse("Declared encoding \"" + name + "\" does not match the byte order mark (UTF-8)");
  if (label == TEncoding::kUTF16 || label == TEncoding::kUTF16LE || label == TEncoding::kUTF16BE)
    refuse("Declared encoding \"" + name + "\" does not match the document's bytes (UTF-8)");
  // A single-byte encoding: the whole input decoded again, the reading going
  // on where the declaration ended.
  std::size_t at = static_cast<std::size_t>(cursor_ - text_start_);
  ToInputOffsets(&at, 1);
  normalize_ = keep_whitespace_;
  DecodeText(label, at);
}

void TXMLReader::ToInputOffsets(std::size_t* offsets, std::size_t count) const {
  if (form_ == TTextForm::kInput || count == 0) return;
  std::size_t in = 0;   // in the input
  std::size_t out = 0;  // in the text, at the same character
  if (form_ == TTextForm::kNormalized && feed_) {
    // The window knows where its CR LF pairs became one line feed.
    for (std::size_t i = 0; i < count; ++i)
      offsets[i] += static_cast<std::size_t>(
          std::lower_bound(crlf_.begin(), crlf_.end(), offsets[i]) - crlf_.begin());
    return;
  }
  if (form_ == TTextForm::kNormalized) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t want = offsets[k];
      while (out < want) {
        const void* hit = std::memchr(input_ + in, '\r', input_size_ - in);
        const std::size_t run =
            hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - (input_ + in))
                : input_size_ - in;
        if (out + run >= want) {
          in += want - out;
          out = want;
          break;
        }
        in += run;
        out += run;
        // The CR, with the LF after it, is one line feed of the text.
        in += in + 1 < input_size_ && input_[in + 1] == '\n' ? 2 : 1;
        out += 1;
      }
      offsets[k] = in;
    }
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(input_);
  in = decode_start_;
  // (A pull parse asks of places further on mostly: it goes on from the last.)
  if (feed_ && decoded_out_ <= offsets[0]) {
    in = decoded_in_;
    out = decoded_out_;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t want = offsets[k];
    while (out < want && in < input_size_) {
      const TStep step = StepAt(input_encoding_, s + in, input_size_ - in, normalize_);
      in += step.length;
      out += UTF8Length(step.bad ? char32_t{0xFFFD} : step.c);
    }
    offsets[k] = in;
  }
  if (feed_) {
    decoded_in_ = in;
    decoded_out_ = out;
  }
}

TSourcePosition TXMLReader::PositionOf(const char* at) const {
  // Lines are counted from the window's start (the text's, but in a pull
  // parse), or on from the last position asked for when at is past it.
  std::size_t line = line_base_;
  const char* line_start = nullptr;  // nullptr: the line starts before the window
  const char* p = text_start_;
  if (line_at_ && !std::less<const char*>()(at, line_at_)) {
    p = line_at_;
    line = line_count_;
    line_start = line_start_;
  }
  while (p < at) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(at - p));
    if (!hit) break;
    ++line;
    p = line_start = static_cast<const char*>(hit) + 1;
  }
  // The line start's input offset is kept with it (mapping a place of a
  // decoded text goes on from the last place mapped, further on).
  constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  if (line_start != line_start_ || !line_at_) line_start_input_ = kUnknown;
  line_at_ = at;
  line_count_ = line;
  line_start_ = line_start;
  if (line_start && line_start_input_ == kUnknown) {
    std::size_t offset = static_cast<std::size_t>(line_start - text_start_);
    ToInputOffsets(&offset, 1);
    line_start_input_ = offset;
  }
  std::size_t offsets[2] = {line_start ? line_start_input_ : 0,
                            static_cast<std::size_t>(at - text_start_)};
  ToInputOffsets(offsets + 1, 1);
  std::size_t start = line_start ? offsets[0] + input_base_ : line_input_start_;
  if (line == 1) start = 0;  // the first line holds the byte order mark too
  const std::size_t offset = offsets[1] + input_base_;
  auto clamp = [](std::size_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); };
  TSourcePosition position;
  position.line = clamp(line);
  position.column = clamp(offset - start + 1);
  position.offset = offset;
  return position;
}

void TXMLReader::FinishPositions() {
  TPositionLog& log = positions_;
  const std::size_t count = log.count;
  // Nodes are made in the order of the text, but for the few the entity
  // references of an attribute value make before the attribute itself.
  std::vector<std::size_t> order;
  for (std::size_t i = 1; i < count && order.empty(); ++i) {
    if (log[i].second < log[i - 1].second) {
      order.resize(count);
      for (std::size_t k = 0; k < count; ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(), [&log](std::size_t x, std::size_t y) {
        return log[x].second < log[y].second;
      });
    }
  }
  auto entry = [&order](std::size_t k) { return order.empty() ? k : order[k]; };
  // The table in the order the nodes were made, the document first.
  std::vector<std::pair<const TDOMNode*, TSourcePosition>>& table = document_->positions_;
  table.assign(count + 1, {nullptr, TSourcePosition{}});
  table[0] = {document_, TSourcePosition{1, 1, 0}};
  DOMAccess::MarkPositioned(document_);
  // Lines counted in the text, in one pass; columns and offsets in the input.
  const bool mapped = form_ != TTextForm::kInput;
  std::vector<std::size_t> starts, offsets;
  if (mapped) {
    starts.resize(count);
    offsets.resize(count);
  }
  std::size_t line = 1;
  std::size_t line_start = 0;
  std::size_t scanned = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = entry(k);
    const std::size_t at = log[i].second;
    while (scanned < at) {
      const void* hit = std::memchr(text_start_ + scanned, '\n', at - scanned);
      if (!hit) {
        scanned = at;
        break;
      }
      ++line;
      scanned = line_start =
          static_cast<std::size_t>(static_cast<const char*>(hit) - text_start_) + 1;
    }
    TSourcePosition& position = table[i + 1].second;
    table[i + 1].first = log[i].first;
    position.line = line > INT_MAX ? INT_MAX : static_cast<int>(line);
    if (mapped) {
      starts[k] = line_start;
      offsets[k] = at;
    } else {
      const std::size_t column = at - line_start + 1;
      position.column = column > INT_MAX ? INT_MAX : static_cast<int>(column);
      position.offset = at;
    }
  }
  if (mapped) {
    ToInputOffsets(starts.data(), count);
    ToInputOffsets(offsets.data(), count);
    for (std::size_t k = 0; k < count; ++k) {
      TSourcePosition& position = table[entry(k) + 1].second;
      // The first line holds the byte order mark too.
      const std::size_t start = position.line == 1 ? 0 : starts[k];
      const std::size_t column = offsets[k] - start + 1;
      position.column = column > INT_MAX ? INT_MAX : static_cast<int>(column);
      position.offset = offsets[k];
    }
  }
  log.blocks.clear();
  log.count = 0;
  // Sorted by address for the lookups. The pages give nodes ascending
  // addresses, so the table is a few ascending runs, merged in place; the
  // merge keeps the order of making among equal addresses.
  auto less = [](const std::pair<const TDOMNode*, TSourcePosition>& x,
                 const std::pair<const TDOMNode*, TSourcePosition>& y) {
    return std::less<const TDOMNode*>()(x.first, y.first);
  };
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < table.size(); ++i)
    if (less(table[i], table[i - 1])) runs.push_back(i);
  runs.push_back(table.size());
  if (runs.size() > 64) {
    std::stable_sort(table.begin(), table.end(), less);
  } else {
    while (runs.size() > 2) {
      std::vector<std::size_t> merged{0};
      std::size_t j = 0;
      for (; j + 2 < runs.size(); j += 2) {
        std::inplace_merge(table.begin() + static_cast<std::ptrdiff_t>(runs[j]),
                           table.begin() + static_cast<std::ptrdiff_t>(runs[j + 1]),
                           table.begin() + static_cast<std::ptrdiff_t>(runs[j + 2]), less);
        merged.push_back(runs[j + 2]);
      }
      if (j + 1 < runs.size()) merged.push_back(runs.back());
      runs.swap(merged);
    }
  }
  // Of two nodes made at one address (the first destroyed during the
  // parse) the later one counts.
  std::size_t out = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i + 1 < table.size() && table[i + 1].first == table[i].first) continue;
    table[out++] = table[i];
  }
  table.resize(out);
  table.shrink_to_fit();
}

}  // namespace xmlkit

// ------------------------------------------------------------ pull text

namespace xmlkit {

namespace {

// The end of [from, to) less a UTF-8 sequence at its end that more bytes may
// complete (a malformed one is left for the check to report).
std::size_t CompleteUTF8End(const std::string& raw, std::size_t from, std::size_t to) noexcept {
  for (std::size_t back = 1; back <= 3 && back <= to - from; ++back) {
    const auto b = static_cast<unsigned char>(raw[to - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return b >= 0xC0 && b < 0xF8 && length > back ? to - back : to;
  }
  return to;
}

}  // namespace

void TXMLReader::StartPullText(TTextForm form) {
  form_ = form;
  raw_used_ = 0;
  decode_start_ = 0;
  window_.clear();
  crlf_.clear();
  MakeText(feed_done_);
  cursor_ =
      text_start_ + std::min<std::size_t>(bom_size_, static_cast<std::size_t>(end_ - text_start_));
}

void TXMLReader::StartPullDecoding(TEncoding encoding, std::size_t resume_input) {
  // The window holds the whole input so far (the prolog is read from its
  // first byte): it is decoded again from the start.
  form_ = TTextForm::kDecoded;
  input_encoding_ = encoding;
  raw_used_ = decode_start_ = bom_size_;
  text_ended_ = false;
  window_.clear();
  crlf_.clear();
  scan_done_ = false;
  bad_at_ = nullptr;
  bad_offset_ = static_cast<std::size_t>(-1);
  bad_cut_ = false;
  resume_input_ = resume_input;
  resume_text_ = 0;
  MakeText(feed_done_);
  if (resume_input_ >= raw_used_) resume_text_ = window_.size();
  resume_input_ = static_cast<std::size_t>(-1);
  cursor_ = text_start_ + resume_text_;
}

void TXMLReader::MakeText(bool eof) {
  const bool check = settings_.check_characters;
  const bool validate = settings_.decode_encodings || check;
  std::size_t from = raw_used_;
  std::size_t to = raw_.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t bad = kNone;  // in the window's text
  if (text_ended_) {
    to = from;
  } else if (form_ == TTextForm::kDecoded) {
    const auto* s = reinterpret_cast<const unsigned char*>(raw_.data());
    const bool utf16 =
        input_encoding_ == TEncoding::kUTF16LE || input_encoding_ == TEncoding::kUTF16BE;
    const bool le = input_encoding_ == TEncoding::kUTF16LE;
    std::size_t in = from;
    while (in < to) {
      if (in == resume_input_) resume_text_ = window_.size();
      const std::size_t left = to - in;
      if (!eof) {
        // A character that more bytes may change waits for them.
        if (utf16) {
          if (left < 2) break;
          const unsigned u = le ? s[in] | (s[in + 1] << 8) : (s[in] << 8) | s[in + 1];
          if (left < 4 && ((u >= 0xD800 && u <= 0xDBFF) || (u == '\r' && normalize_))) break;
        } else if (left < 2 && s[in] == '\r' && normalize_) {
          break;
        }
      }
      const TStep step = StepAt(input_encoding_, s + in, left, normalize_);
      if (step.c == 0 && !step.bad) {
        // The text ends at its first NUL, which is itself no character.
        if (check && !scan_done_) {
          bad = window_.size();
          bad_cut_ = true;
          bad_message_ = CharacterMessage(0);
          scan_done_ = true;
        }
        text_ended_ = true;
        break;
      }
      if (!scan_done_) {
        if (step.bad) {
          char text[80];
          if (utf16) {
            if (step.length < 2)
              std::snprintf(text, sizeof text,
                            "Incomplete UTF-16 code unit at the end of the text");
            else
              std::snprintf(text, sizeof text, "Unpaired UTF-16 surrogate 0x%04X",
                            static_cast<unsigned>(step.c));
          } else {
            std::snprintf(
                text, sizeof text, "%s",
                ByteMessage(static_cast<unsigned char>(step.c), EncodingName(input_encoding_))
                    .c_str());
          }
          bad = window_.size();
          bad_message_ = text;
          scan_done_ = true;
        } else if (check && !IsXMLChar(step.c)) {
          bad = window_.size();
          bad_message_ = CharacterMessage(step.c);
          scan_done_ = true;
        }
      }
      AppendUTF8(window_, step.bad ? char32_t{0xFFFD} : step.c);
      in += step.length;
    }
    raw_used_ = in;
  } else {
    if (!eof) {
      if (validate && !scan_done_) to = CompleteUTF8End(raw_, from, to);
      // A CR waits for the byte after it, which may be its LF.
      if (normalize_ && to > from && raw_[to - 1] == '\r') --to;
    }
    if (to > from) {
      const char* const start = raw_.data() + from;
      const char* const stop = raw_.data() + to;
      const char* text_stop = stop;
      const char* bad_byte = nullptr;
      if (validate && !scan_done_) {
        TUTF8Scan scan = ScanUTF8(start, stop, check);
        text_stop = scan.end;
        if (scan.bad) {
          bad_byte = scan.bad;
          bad_message_ = std::move(scan.message);
          bad_cut_ = scan.cut;
          scan_done_ = true;
        }
      } else if (!validate) {
        // As for a whole text: the reader that neither decodes nor checks
        // stops at the first NUL.
        const void* nul = std::memchr(start, 0, static_cast<std::size_t>(stop - start));
        if (nul) text_stop = static_cast<const char*>(nul);
      }
      // As for a whole text, line ends stay as they are after a byte not
      // allowed that no CR comes before.
      if (bad_byte && form_ == TTextForm::kNormalized && !seen_cr_ &&
          !std::memchr(start, '\r', static_cast<std::size_t>(bad_byte - start)))
        keep_line_ends_ = true;
      if (form_ == TTextForm::kInput || keep_line_ends_) {
        if (bad_byte) bad = static_cast<std::size_t>(bad_byte - raw_.data());
        if (form_ != TTextForm::kInput) {
          if (bad_byte) bad = window_.size() + static_cast<std::size_t>(bad_byte - start);
          window_.append(start, static_cast<std::size_t>(text_stop - start));
        }
      } else {
        // Line ends: CR LF and a lone CR become one line feed.
        for (const char* p = start; p < text_stop;) {
          if (*p == '\r') {
            seen_cr_ = true;
            if (p + 1 < text_stop && p[1] == '\n') {
              crlf_.push_back(window_.size());
              p += 2;
            } else {
              ++p;
            }
            window_ += '\n';
            continue;
          }
          const void* hit = std::memchr(p, '\r', static_cast<std::size_t>(text_stop - p));
          const char* cr = hit ? static_cast<const char*>(hit) : text_stop;
          if (bad_byte && bad_byte >= p && bad_byte < cr)
            bad = window_.size() + static_cast<std::size_t>(bad_byte - p);
          window_.append(p, static_cast<std::size_t>(cr - p));
          p = cr;
        }
        if (bad_byte && bad_byte == text_stop) bad = window_.size();
      }
      raw_used_ = static_cast<std::size_t>(text_stop - raw_.data());
      if (text_stop != stop) text_ended_ = true;
    }
  }
  if (bad != kNone) bad_offset_ = text_base_ + bad;
  if (text_ended_) feed_done_ = true;
  PlaceWindow();
}

void TXMLReader::PlaceWindow() noexcept {
  if (form_ == TTextForm::kInput) {
    text_start_ = raw_.data();
    end_ = text_start_ + raw_used_;
  } else {
    text_start_ = window_.data();
    end_ = text_start_ + window_.size();
  }
  win_end_ = end_;
  input_ = raw_.data();
  input_size_ = raw_used_;
  final_ = feed_done_ && (text_ended_ || raw_used_ == raw_.size());
  bad_at_ = bad_offset_ == static_cast<std::size_t>(-1) ? nullptr
                                                        : text_start_ + (bad_offset_ - text_base_);
  positions_.origin = text_start_;
  positions_.base = text_base_;
  line_at_ = nullptr;
  decoded_in_ = decode_start_;
  decoded_out_ = 0;
}

}  // namespace xmlkit

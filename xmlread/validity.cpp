// The reader's side of validation: what it hands the validator beside the
// declarations (doctype.cpp) and the content events (reader.cpp), and the
// validity errors turned into positions at the end.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "validation/validity.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

std::string TXMLReader::DefaultValueOf(std::string_view literal) {
  // The literal was checked with its declaration; read it as a value is read.
  const char* const saved_cursor = cursor_;
  const char* const saved_end = end_;
  std::string quoted = '"' + std::string(literal) + '"';
  cursor_ = quoted.data();
  end_ = cursor_ + quoted.size();
  ++expanding_;  // not counted as an expansion of the document
  std::vector<TValuePiece> saved_pieces;
  saved_pieces.swap(value_pieces_);
  std::string value = NormalizedValue(false);
  value_pieces_.swap(saved_pieces);
  --expanding_;
  cursor_ = saved_cursor;
  end_ = saved_end;
  return value;
}

void TXMLReader::ValidateStartTag(const TDOMElement* element, const char* lt) {
  // The attributes the tag gives, in the order written, each at its name:
  // one pass over the tag, which was read whole.
  std::vector<TValidator::TAttribute>& attributes = validity_attributes_;
  attributes.clear();
  const char* p = lt + 1;
  while (p < end_ && !InClass(*p, kCCWhitespace) && *p != '>' && *p != '/') ++p;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    while (p < end_ && InClass(*p, kCCWhitespace)) ++p;
    const char* const name_at = p;
    while (p < end_ && *p != '=' && !InClass(*p, kCCWhitespace)) ++p;
    while (p < end_ && *p != '"' && *p != '\'') ++p;
    if (p < end_) {
      const char quote = *p++;
      while (p < end_ && *p != quote) ++p;
      if (p < end_) ++p;
    }
    TValidator::TAttribute attribute;
    attribute.name = pending_[i].name.view();
    attribute.value = pending_[i].value.view();
    attribute.where = ValidityWhere(name_at);
    attribute.respaced = i < pending_respaced_.size() && pending_respaced_[i];
    attributes.push_back(attribute);
  }
  pending_respaced_.clear();
  if (dtd_without_doctype_) {
    // The document element names the document type the DTD was given for.
    validator_->DocumentType(element->NodeName().view(), ValidityWhere(lt));
    dtd_without_doctype_ = false;
  }
  validator_->StartElement(element->NodeName().view(), attributes.data(), attributes.size(),
                           ValidityWhere(lt));
}

void TXMLReader::FinishValidity() {
  validator_->EndDocument();
  std::vector<TValidityIssue> issues = validator_->TakeIssues();
  if (issues.empty()) return;
  // Their places, resolved in one pass over the text: sorted by offset, the
  // errors keeping the order they were found in.
  std::vector<std::size_t> order(issues.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&issues](std::size_t a, std::size_t b) {
    return issues[a].where < issues[b].where;
  });
  std::vector<TValidityError> errors(issues.size());
  const std::size_t count = order.size();
  std::vector<std::size_t> starts(count), offsets(count);
  std::vector<std::size_t> lines(count);
  std::size_t line = 1, line_start = 0, scanned = 0;
  const std::size_t text_size = static_cast<std::size_t>(end_ - text_start_);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = std::min<std::size_t>(issues[order[k]].where, text_size);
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
    lines[k] = line;
    starts[k] = line_start;
    offsets[k] = at;
  }
  // Columns and offsets count the input's bytes (ascending, as ToInputOffsets wants).
  ToInputOffsets(starts.data(), count);
  ToInputOffsets(offsets.data(), count);
  auto clamp = [](std::size_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); };
  for (std::size_t k = 0; k < count; ++k) {
    TValidityError& error = errors[order[k]];
    error.text = std::move(issues[order[k]].text);
    error.source_name = source_name_;
    error.line = clamp(lines[k]);
    // The first line holds the byte order mark too.
    error.column = clamp(offsets[k] - (lines[k] == 1 ? 0 : starts[k]) + 1);
    error.offset = offsets[k];
  }
  if (settings_.validity_errors) {
    settings_.validity_errors->insert(settings_.validity_errors->end(),
                                      std::make_move_iterator(errors.begin()),
                                      std::make_move_iterator(errors.end()));
    return;
  }
  throw EXMLValidityError(std::move(errors));
}

}  // namespace xmlkit

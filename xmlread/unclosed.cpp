// Where an element that an error leaves open began. The reader keeps no
// position of the elements it is in (that would cost every parse); on the
// error it scans the text it has read as content once more, for the start
// tags without an end tag, which is linear and happens once.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// The end of the first needle after p in [p, end), or nullptr.
const char* After(const char* p, const char* end, std::string_view needle) noexcept {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  const std::size_t at = rest.find(needle);
  return at == std::string_view::npos ? nullptr : p + at + needle.size();
}

// The "<" of each start tag in [begin, end) whose end tag is not there, the
// innermost last. The text was read as content before, so its markup is
// well formed: comments, CDATA sections and processing instructions are
// skipped whole, a start tag runs to the first ">" outside its quoted values.
std::vector<const char*> OpenStartTags(const char* begin, const char* end) {
  std::vector<const char*> open;
  const char* p = begin;
  while (p < end) {
    const void* hit = std::memchr(p, '<', static_cast<std::size_t>(end - p));
    if (!hit) break;
    p = static_cast<const char*>(hit);
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    const char* next = nullptr;
    if (rest.compare(0, 4, "<!--") == 0) {
      next = After(p + 4, end, "-->");
    } else if (rest.compare(0, 9, "<![CDATA[") == 0) {
      next = After(p + 9, end, "]]>");
    } else if (rest.compare(0, 2, "<?") == 0) {
      next = After(p + 2, end, "?>");
    } else if (rest.compare(0, 2, "</") == 0) {
      if (!open.empty()) open.pop_back();
      next = After(p + 2, end, ">");
    } else {
      char quote = 0;
      const char* q = p + 1;
      for (; q < end; ++q) {
        if (quote) {
          if (*q == quote) quote = 0;
        } else if (*q == '"' || *q == '\'') {
          quote = *q;
        } else if (*q == '>') {
          break;
        }
      }
      if (q == end) break;  // a tag cut short is no open element
      if (q[-1] != '/') open.push_back(p);
      next = q + 1;
    }
    if (!next) break;
    p = next;
  }
  return open;
}

}  // namespace

bool TXMLReader::FindLeftOpen(std::string& name, TSourcePosition& at) const {
  // Only an element of the document's own text; the scan must agree with
  // the tree on the element and its depth, else nothing is said.
  if (!left_open_ || !inputs_.empty() || !elements_at_ || left_open_until_ < elements_at_)
    return false;
  const std::vector<const char*> open = OpenStartTags(elements_at_, left_open_until_);
  std::size_t depth = 0;
  for (const TDOMNode* n = left_open_; n && n->NodeType() == ELEMENT_NODE; n = n->ParentNode())
    ++depth;
  if (open.empty() || open.size() != depth) return false;
  const char* start = open.back();
  const std::string_view element = left_open_->NodeName().view();
  if (static_cast<std::size_t>(left_open_until_ - start) <= element.size() + 1 ||
      std::memcmp(start + 1, element.data(), element.size()) != 0)
    return false;
  const char after = start[1 + element.size()];
  if (after != '>' && after != '/' && !InClass(after, kCCWhitespace)) return false;
  name.assign(element.data(), element.size());
  at = PositionOf(start);
  return true;
}

}  // namespace xmlkit

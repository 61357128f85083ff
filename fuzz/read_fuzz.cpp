// Fuzz target for the reader: any bytes, read from memory with the default
// settings, the complete profile (with node positions) and a mix of settings
// the input chooses. The only outcomes allowed are a document or an
// EXMLReadError whose message, line, column and offset agree with the text;
// any other exception ends the run (libFuzzer reports it), as do crashes,
// sanitizer reports and leaks. The same bytes read through a stream must give
// the same result; each node the complete reader places must stand where the
// text says; with namespaces, each name's namespace must be the one its
// declarations in the tree give.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fuzz/pull_transcript.h"
#include "fuzz/tree_canon.h"
#include "xmlread/textcheck_internal.h"
#include "xmlread/xmlread.h"

namespace {

using namespace xmlkit;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "read_fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The outcome of a read as one string: the tree's canonical form or the error.
std::string Outcome(const std::unique_ptr<TXMLDocument>& doc) {
  return doc ? xmlkit_fuzz::Canonical(*doc) : std::string("(no document)");
}

void CheckError(const EXMLReadError& e, std::string_view text) {
  const std::string wrong = xmlkit_fuzz::ReadErrorMismatch(e, text, "fuzz.xml");
  if (!wrong.empty()) Fail("error is not exact: " + wrong);
  // A name error at the end of the text shows the terminating NUL itself, which
  // what() as a C string cannot carry.
  if (e.Message().substr(0, e.Message().find('\0')) != e.what())
    Fail("error message and what() disagree: " + e.Message());
  if (e.SourceName() != "fuzz.xml" || e.Text().empty()) Fail("error parts are wrong");
}

// Whether the complete reader reads text as the UTF-8 bytes it is: no UTF-16
// and no declared encoding (which may decode it to other bytes).
bool ReadAsUTF8(std::string_view text) {
  if (text.size() >= 2 &&
      (text[0] == '\xFE' || text[0] == '\xFF' || text[0] == '\0' || text[1] == '\0'))
    return false;
  return text.find("encoding") == std::string_view::npos;
}

// Where each line of text starts, CR LF and a lone CR ending lines too.
std::vector<std::size_t> LineStarts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
      starts.push_back(i + 1);
  }
  return starts;
}

// Line and column of offset.
std::pair<int, int> LineAndColumn(const std::vector<std::size_t>& starts, std::size_t offset) {
  const auto line = std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
  return {static_cast<int>(line), static_cast<int>(offset - starts[line - 1] + 1)};
}

void CheckCompleteError(const EXMLReadError& e, std::string_view text) {
  if (e.Offset() > text.size()) Fail("complete: error offset past the end: " + e.Message());
  if (e.SourceName() != "fuzz.xml" || e.Text().empty()) Fail("complete: error parts are wrong");
  if (!ReadAsUTF8(text)) return;
  const auto [line, column] = LineAndColumn(LineStarts(text), e.Offset());
  const std::string want = "In fuzz.xml (line " + std::to_string(line) + " pos " +
                           std::to_string(column) + "): " + e.Text();
  if (e.Line() != line || e.Column() != column || e.Message() != want)
    Fail("complete: error is not exact: \"" + e.Message() + "\", want \"" + want + "\"");
}

// Each node the reader placed: its position follows from its offset, and the
// text there begins the node's markup. The replacement of an entity stands
// where the reference to it does, a default where its element does (with
// defaults, the attributes the document gives are the specified ones).
void CheckPositions(const TXMLDocument& doc, std::string_view text, bool defaults) {
  const bool utf8 = ReadAsUTF8(text);
  const std::vector<std::size_t> starts = LineStarts(text);
  std::vector<std::pair<const TDOMNode*, bool>> stack{{&doc, false}};
  while (!stack.empty()) {
    const TDOMNode* node = stack.back().first;
    const bool in_entity = stack.back().second;
    stack.pop_back();
    const bool below = in_entity || node->NodeType() == ENTITY_REFERENCE_NODE;
    // (The nodes of an attribute's value are checked where it is, below.)
    if (node->NodeType() != ATTRIBUTE_NODE)
      for (const TDOMNode* c = node->FirstChild(); c; c = c->NextSibling())
        stack.emplace_back(c, below);
    if (node->NodeType() == ELEMENT_NODE) {
      const TDOMNamedNodeMap* attributes = node->Attributes();
      for (int i = 0; i < attributes->Length(); ++i) stack.emplace_back(attributes->Item(i), below);
    }
    const std::optional<TSourcePosition> at = node->SourcePosition();
    if (!at) Fail("a node the reader made has no position");
    if (at->offset > text.size()) Fail("a position past the end");
    if (!utf8 || node->NodeType() == DOCUMENT_NODE) continue;
    const auto [line, column] = LineAndColumn(starts, at->offset);
    if (at->line != line || at->column != column) Fail("a position's line and column are wrong");
    const std::string_view rest = text.substr(at->offset);
    const char* markup = nullptr;
    const bool defaulted = defaults && node->NodeType() == ATTRIBUTE_NODE &&
                           !static_cast<const TDOMAttr*>(node)->Specified();
    if (in_entity) {
      if (rest.compare(0, 1, "&") != 0) Fail("a node of a replacement is not at its reference");
      continue;
    }
    if (defaulted) {
      if (rest.compare(0, 1, "<") != 0) Fail("a default is not at its element");
      continue;
    }
    switch (node->NodeType()) {
      case ELEMENT_NODE:
        markup = "<";
        break;
      case COMMENT_NODE:
        markup = "<!--";
        break;
      case PROCESSING_INSTRUCTION_NODE:
        markup = "<?";
        break;
      case CDATA_SECTION_NODE:
        markup = "<![CDATA[";
        break;
      case ENTITY_REFERENCE_NODE:
        markup = "&";
        break;
      case DOCUMENT_TYPE_NODE:
        markup = "<!DOCTYPE";
        break;
      case ATTRIBUTE_NODE:
        if (rest.compare(0, node->NodeName().size(), node->NodeName().view()) != 0)
          Fail("an attribute's position is not at its name");
        for (const TDOMNode* part : node->Descendants())
          if (!part->SourcePosition()) Fail("a node of an attribute's value has no position");
        break;
    }
    if (markup && rest.compare(0, std::strlen(markup), markup) != 0)
      Fail(std::string("a position is not at the markup ") + markup);
  }
}

// Every element and attribute of a document read with namespaces carries
// the namespace its declarations give (without a document type, whose
// entities could make a declaration's value other than its text). The
// declarations in scope are kept per prefix during one walk of the tree.
void CheckNamespaces(const TXMLDocument& doc) {
  if (doc.DocType()) return;
  std::unordered_map<std::string, std::vector<std::string>> bound;
  std::vector<std::vector<std::string>> declared;  // per open element, its prefixes
  auto lookup = [&](std::string_view prefix) -> std::string {
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    auto found = bound.find(std::string(prefix));
    return found == bound.end() || found->second.empty() ? std::string() : found->second.back();
  };
  auto enter = [&](const TDOMElement* element) {
    declared.emplace_back();
    for (auto [name, value] : element->AttributeItems()) {
      if (name.substr(0, 5) != "xmlns" || (name.size() > 5 && name[5] != ':')) continue;
      const std::string prefix(name.size() > 5 ? name.substr(6) : std::string_view());
      bound[prefix].emplace_back(value);
      declared.back().push_back(prefix);
    }
    if (!element->HasNamespace()) Fail("namespaces: an element without its namespace");
    if (element->NamespaceURI().view() != lookup(element->Prefix()))
      Fail("namespaces: an element's namespace is not the one declared");
    // Asked by namespace before any node is made, the attributes (names and
    // values with their namespaces) answer as the nodes do below. (A search
    // by namespace is linear: a long tag is left to the check below.)
    const TAttributeRange items = element->AttributeItems();
    for (auto [name, value] : items) {
      if (items.size() > 64) break;
      const std::size_t colon = name.find(':');
      const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
      const std::string_view local =
          colon == std::string_view::npos ? name : name.substr(colon + 1);
      std::string want;
      if (prefix == "xmlns" || name == "xmlns")
        want = "http://www.w3.org/2000/xmlns/";
      else if (!prefix.empty())
        want = lookup(prefix);
      if (element->GetAttributeNS(want, local).view() != value)
        Fail("namespaces: an attribute is not found by its namespace");
    }
    const TDOMNamedNodeMap* attributes = element->Attributes();
    for (int i = 0; i < attributes->Length(); ++i) {
      const TDOMNode* attr = attributes->Item(i);
      const std::string_view prefix = attr->Prefix();
      std::string want;
      if (prefix == "xmlns" || attr->NodeName() == "xmlns")
        want = "http://www.w3.org/2000/xmlns/";
      else if (!prefix.empty())
        want = lookup(prefix);
      if (!attr->HasNamespace() || attr->NamespaceURI().view() != want)
        Fail("namespaces: an attribute's namespace is not the one declared");
    }
  };
  auto leave = [&]() {
    for (const std::string& prefix : declared.back()) bound[prefix].pop_back();
    declared.pop_back();
  };
  const TDOMNode* node = doc.FirstChild();
  while (node) {
    if (const TDOMElement* element = node->AsElement()) {
      enter(element);
      if (node->FirstChild()) {
        node = node->FirstChild();
        continue;
      }
      leave();
    }
    for (;;) {
      if (node->NextSibling()) {
        node = node->NextSibling();
        break;
      }
      node = node->ParentNode();
      if (!node || node == &doc) {
        node = nullptr;
        break;
      }
      if (node->NodeType() == ELEMENT_NODE) leave();
    }
  }
}

// The outcome with other settings, checked as far as those settings allow.
void ReadWith(std::string_view text, const TReaderSettings& settings, bool positions) {
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "fuzz.xml", settings);
    if (!doc && !text.empty()) Fail("complete: no document for a text that is not empty");
    if (doc && positions)
      CheckPositions(*doc, text, settings.default_attributes && settings.check_wellformedness);
    if (doc && settings.namespaces) CheckNamespaces(*doc);
  } catch (const EXMLReadError& e) {
    if (settings.check_characters && settings.decode_encodings && settings.keep_whitespace)
      CheckCompleteError(e, text);
    else if (e.Offset() > text.size())
      Fail("error offset past the end: " + e.Message());
  }
}

}  // namespace

// Whether text is printable ASCII, tabs and line feeds: what both profiles
// read the same bytes of.
bool Plain(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n')) return false;
  }
  return true;
}

// Where both profiles refuse a plain text at the same place, the complete one
// reports the default one's message. Not where they read different things:
// "<?xml" and a name character begins a declaration for the default reader
// and an instruction (of a target such as "xmlfoo") for XML.
void CheckSameRefusal(std::string_view text, const TReaderSettings& complete) {
  if (text.size() > 5 && text.compare(0, 5, "<?xml") == 0 && text[5] != ' ' && text[5] != '\t' &&
      text[5] != '\n' && text[5] != '?')
    return;
  std::string first, second;
  std::size_t at_first = 0, at_second = 0;
  try {
    ReadDocumentMemory(text, "fuzz.xml");
    return;
  } catch (const EXMLReadError& e) {
    first = e.Message();
    at_first = e.Offset();
  }
  try {
    ReadDocumentMemory(text, "fuzz.xml", complete);
    return;
  } catch (const EXMLReadError& e) {
    second = e.Message();
    at_second = e.Offset();
  }
  if (at_first == at_second && first != second)
    Fail("refused at the same place with another message: \"" + first + "\" and \"" + second +
         "\"");
}

// The UTF-8 and character check's block paths must find what the
// character-at-a-time one finds: the same end, error, message and first
// carriage return.
void CheckTextCheckPaths(std::string_view text) {
  const char* const start = text.data();
  const char* const end = start + text.size();
  for (bool check : {true, false}) {
    const TUTF8Scan want = ScanUTF8(start, end, check, TUTF8Path::kScalar);
    for (TUTF8Path path : {TUTF8Path::kBest, TUTF8Path::kSSSE3, TUTF8Path::kAVX2}) {
      if (!UTF8PathSupported(path)) continue;
      const TUTF8Scan got = ScanUTF8(start, end, check, path);
      if (got.end != want.end || got.bad != want.bad || got.first_cr != want.first_cr ||
          got.message != want.message || got.cut != want.cut)
        Fail("text check path " + std::to_string(static_cast<int>(path)) +
             " differs: " + got.message + " against " + want.message);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckTextCheckPaths(text);
  TReaderSettings complete = TReaderSettings::Complete();
  complete.namespaces = false;
  ReadWith(text, complete, false);
  if (Plain(text)) CheckSameRefusal(text, complete);
  complete.record_positions = true;
  complete.namespaces = true;
  ReadWith(text, complete, true);
  // A mix the input chooses: the loops for any settings.
  if (size > 0) {
    const unsigned bits = data[size - 1] * 131u + static_cast<unsigned>(size);
    TReaderSettings mix;
    mix.unicode_names = bits & 1;
    mix.decode_encodings = bits & 2;
    mix.check_characters = bits & 4;
    mix.keep_processing_instructions = bits & 8;
    mix.keep_whitespace = bits & 16;
    mix.keep_doctype = bits & 32;
    mix.keep_declaration = bits & 64;
    mix.check_wellformedness = bits & 128;
    mix.record_positions = bits & 256;
    mix.namespaces = bits & 512;
    ReadWith(text, mix, false);
  }
  // Both readers, with the complete profile and positions and with the
  // default settings, in chunks the input chooses.
  if (size > 0) {
    const std::size_t chunk = 1 + data[0] % 29;
    for (const TReaderSettings& settings : {TReaderSettings::Complete(), TReaderSettings()}) {
      const std::string tree = xmlkit_fuzz::TreeOutcome(text, settings, true);
      const std::string pull = xmlkit_fuzz::PullOutcome(text, settings, true, chunk, 1 + chunk % 7);
      if (tree != pull)
        Fail("tree and pull readers disagree: " + xmlkit_fuzz::FirstDifference(tree, pull));
    }
  }
  std::string outcome;
  try {
    std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(text, "fuzz.xml");
    if (!doc && size != 0) Fail("no document for a text that is not empty");
    outcome = Outcome(doc);
  } catch (const EXMLReadError& e) {
    CheckError(e, text);
    outcome = e.Message();
  }
  std::istringstream stream{std::string(text)};
  std::string again;
  try {
    again = Outcome(ReadDocumentStream(stream, "fuzz.xml"));
  } catch (const EXMLReadError& e) {
    again = e.Message();
  }
  if (again != outcome)
    Fail("memory and stream disagree: " + xmlkit_fuzz::FirstDifference(outcome, again));
  return 0;
}

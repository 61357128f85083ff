// xmlbench: parse and serialise speed and tree memory of xmlkit and its peers.
//
// A small harness of our own on std::chrono::steady_clock rather than Google
// Benchmark: every library must run on the same file in the same repetition,
// one after the other in a changing order, and the parse result must feed the
// serialisation that follows it, which a per-benchmark fixture cannot express.
//
// For each file and repetition, each library in turn parses the file from
// memory into its tree, writes that tree to memory and to a file, and frees
// it; the order is shuffled anew (seeded) for every repetition, so that no
// library always follows the same neighbour. Results are medians over the
// repetitions. Throughput is input megabytes (10^6 bytes) per second for all
// measures (the time to free the tree too, a column of the CSV only), so the
// ratios compare the time each library takes for the same document. Tree memory comes from a
// separate untimed parse in a child process, with the malloc counter of alloc_hook.cpp switched on.
//
// Usage: xmlbench [--reps N] [--libs a,b] [--tmpdir DIR] [--csv FILE]
//                 [--markdown FILE] FILE...

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <tinyxml2.h>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#if XMLBENCH_HAVE_XMLKIT
#include "xmlread/pullreader.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/xmlwriter.h"
#endif

#include "alloc_hook.h"

namespace xmlkit {
namespace {

using Clock = std::chrono::steady_clock;

// What the walks read, kept so that they are not optimised away.
volatile std::uint64_t walk_sink = 0;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One library under test. Parse keeps its result until Clear.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual const char* Name() const = 0;
  // False for the floors, which build no tree and write nothing.
  virtual bool BuildsTree() const { return true; }
  // Raises std::runtime_error when the library rejects the input.
  virtual void Parse(const std::string& input) = 0;
  // Returns the size of the output.
  virtual std::size_t SaveToMemory() { return 0; }
  virtual void SaveToFile(const std::string& /*path*/) {}
  // Elements in the tree, counted without recursion; -1 when not known.
  virtual long CountElements() = 0;
  // Visits the tree as a user lists it: every element's name, each of its
  // attributes' name and value, every text's value. Returns a sum of what
  // it read, so that nothing is optimised away.
  virtual std::uint64_t Walk() { return 0; }
  // Whether Walk is written for this library.
  virtual bool Walks() const { return false; }
  virtual void Clear() = 0;
};

// --------------------------------------------------------------- the floors

class MemchrFloor : public Subject {
 public:
  const char* Name() const override { return "memchr '<'"; }
  bool BuildsTree() const override { return false; }
  void Parse(const std::string& input) override {
    const char* p = input.data();
    const char* end = p + input.size();
    long n = 0;
    while ((p = static_cast<const char*>(std::memchr(p, '<', end - p))) != nullptr) {
      ++n;
      ++p;
    }
    count_ = n;
  }
  long CountElements() override { return -1; }
  void Clear() override {}

 private:
  // Volatile so that the scan is not optimised away.
  volatile long count_ = 0;
};

class ExpatFloor : public Subject {
 public:
  const char* Name() const override { return "expat (events)"; }
  bool BuildsTree() const override { return false; }
  void Parse(const std::string& input) override {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) throw std::runtime_error("XML_ParserCreate failed");
    Counts counts;
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, &Start, &End);
    XML_SetCharacterDataHandler(parser, &Chars);
    // Expat takes an int length; feed larger inputs in pieces.
    const char* p = input.data();
    std::size_t left = input.size();
    XML_Status status = XML_STATUS_OK;
    do {
      int piece = static_cast<int>(std::min<std::size_t>(left, 1 << 30));
      left -= static_cast<std::size_t>(piece);
      status = XML_Parse(parser, p, piece, left == 0);
      p += piece;
    } while (status == XML_STATUS_OK && left > 0);
    if (status != XML_STATUS_OK) {
      std::string message = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                            std::to_string(XML_GetCurrentLineNumber(parser));
      XML_ParserFree(parser);
      throw std::runtime_error(message);
    }
    XML_ParserFree(parser);
    elements_ = counts.elements;
  }
  long CountElements() override { return elements_; }
  void Clear() override {}

 private:
  struct Counts {
    long elements = 0;
    long text_bytes = 0;
  };
  static void XMLCALL Start(void* data, const XML_Char*, const XML_Char**) {
    ++static_cast<Counts*>(data)->elements;
  }
  static void XMLCALL End(void*, const XML_Char*) {}
  static void XMLCALL Chars(void* data, const XML_Char*, int len) {
    static_cast<Counts*>(data)->text_bytes += len;
  }
  long elements_ = -1;
};

// What a user of an event reader pays: expat's SAX events with every name,
// attribute and text read, as the walks read the trees.
class ExpatReadAll : public Subject {
 public:
  const char* Name() const override { return "expat (SAX, all read)"; }
  bool BuildsTree() const override { return false; }
  void Parse(const std::string& input) override {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) throw std::runtime_error("XML_ParserCreate failed");
    State state;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &Start, &End);
    XML_SetCharacterDataHandler(parser, &Chars);
    const char* p = input.data();
    std::size_t left = input.size();
    XML_Status status = XML_STATUS_OK;
    do {
      int piece = static_cast<int>(std::min<std::size_t>(left, 1 << 30));
      left -= static_cast<std::size_t>(piece);
      status = XML_Parse(parser, p, piece, left == 0);
      p += piece;
    } while (status == XML_STATUS_OK && left > 0);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) throw std::runtime_error("expat rejects the file");
    elements_ = state.elements;
    walk_sink += state.sum;
  }
  long CountElements() override { return elements_; }
  void Clear() override {}

 private:
  struct State {
    long elements = 0;
    std::uint64_t sum = 0;
  };
  static std::uint64_t Touch(const char* s) {
    return std::strlen(s) + static_cast<unsigned char>(s[0]);
  }
  static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    State& state = *static_cast<State*>(data);
    ++state.elements;
    state.sum += Touch(name);
    for (const XML_Char** a = attributes; *a; a += 2) state.sum += Touch(a[0]) + Touch(a[1]);
  }
  static void XMLCALL End(void*, const XML_Char*) {}
  static void XMLCALL Chars(void* data, const XML_Char* text, int len) {
    static_cast<State*>(data)->sum +=
        static_cast<std::uint64_t>(len) + static_cast<unsigned char>(text[0]);
  }
  long elements_ = -1;
};

// ----------------------------------------------------------------- xmlkit

#if XMLBENCH_HAVE_XMLKIT
class XmlkitSubject : public Subject {
 public:
  const char* Name() const override { return "xmlkit"; }
  void Parse(const std::string& input) override {
    doc_ = xmlkit::ReadDocumentMemory(input, "bench.xml", reader_);
    if (!doc_) throw std::runtime_error("no document");
  }
  std::size_t SaveToMemory() override {
    return xmlkit::WriteDocumentToString(*doc_, writer_).size();
  }
  void SaveToFile(const std::string& path) override {
    xmlkit::WriteDocumentFile(*doc_, path, writer_);
  }
  long CountElements() override {
    long n = 0;
    const xmlkit::TDOMNode* root = doc_.get();
    const xmlkit::TDOMNode* node = root->FirstChild();
    while (node != nullptr) {
      if (node->NodeType() == xmlkit::ELEMENT_NODE) ++n;
      if (node->FirstChild() != nullptr) {
        node = node->FirstChild();
        continue;
      }
      while (node != root && node->NextSibling() == nullptr) node = node->ParentNode();
      node = node == root ? nullptr : node->NextSibling();
    }
    return n;
  }
  bool Walks() const override { return true; }
  std::uint64_t Walk() override {
    std::uint64_t sum = 0;
    xmlkit::TDOMNode* root = doc_.get();
    xmlkit::TDOMNode* node = root->FirstChild();
    while (node != nullptr) {
      const int type = node->NodeType();
      if (type == xmlkit::ELEMENT_NODE) {
        sum += Touch(node->NodeName());
        if (by_range_) {
          for (auto item : node->AsElement()->AttributeItems())
            sum += Touch(item.name) + Touch(item.value);
        } else {
          xmlkit::TDOMNamedNodeMap* attributes = node->Attributes();
          const int count = attributes->Length();
          for (int i = 0; i < count; ++i) {
            xmlkit::TDOMNode* attribute = attributes->Item(i);
            sum += Touch(attribute->NodeName());
            sum += Touch(attribute->NodeValue().view());
          }
        }
      } else if (type == xmlkit::TEXT_NODE || type == xmlkit::CDATA_SECTION_NODE) {
        sum += Touch(node->NodeValue().view());
      }
      if (xmlkit::TDOMNode* child = node->FirstChild()) {
        node = child;
        continue;
      }
      while (node != root && node->NextSibling() == nullptr) node = node->ParentNode();
      node = node == root ? nullptr : node->NextSibling();
    }
    return sum;
  }
  void Clear() override { doc_.reset(); }

 protected:
  static std::uint64_t Touch(std::string_view s) {
    return s.size() + (s.empty() ? 0 : static_cast<unsigned char>(s[0]));
  }
  // Lists attributes through AttributeItems() instead of the map's nodes.
  bool by_range_ = false;
  std::unique_ptr<xmlkit::TXMLDocument> doc_;
  xmlkit::TReaderSettings reader_;
  xmlkit::TWriterSettings writer_;
};

// The pull reader: every event, every name, attribute and text read, no tree.
class XmlkitPullSubject : public Subject {
 public:
  const char* Name() const override { return "xmlkit pull"; }
  bool BuildsTree() const override { return false; }
  void Parse(const std::string& input) override {
    std::unique_ptr<xmlkit::TXMLPullReader> reader =
        xmlkit::TXMLPullReader::FromMemory(input, "bench.xml", reader_);
    std::uint64_t sum = 0;
    long elements = 0;
    for (;;) {
      const xmlkit::TXMLPullEvent event = reader->Next();
      if (event == xmlkit::TXMLPullEvent::kEndDocument) break;
      if (event == xmlkit::TXMLPullEvent::kStartElement) {
        ++elements;
        sum += Touch(reader->Name());
        for (std::size_t i = 0, n = reader->AttributeCount(); i < n; ++i) {
          const xmlkit::TXMLPullAttribute a = reader->Attribute(i);
          sum += Touch(a.name) + Touch(a.value);
        }
      } else if (event == xmlkit::TXMLPullEvent::kText || event == xmlkit::TXMLPullEvent::kCDATA) {
        sum += Touch(reader->Value());
      }
    }
    walk_sink += sum;
    elements_ = elements;
  }
  long CountElements() override { return elements_; }
  void Clear() override {}

 protected:
  static std::uint64_t Touch(std::string_view s) {
    return s.size() + (s.empty() ? 0 : static_cast<unsigned char>(s[0]));
  }
  xmlkit::TReaderSettings reader_;
  long elements_ = -1;
};

class XmlkitPullCompleteSubject : public XmlkitPullSubject {
 public:
  XmlkitPullCompleteSubject() { reader_ = xmlkit::TReaderSettings::Complete(); }
  const char* Name() const override { return "xmlkit pull (complete)"; }
};

// The complete profile, the tool's default: reader and writer.
class XmlkitCompleteSubject : public XmlkitSubject {
 public:
  XmlkitCompleteSubject() {
    reader_ = xmlkit::TReaderSettings::Complete();
    writer_ = xmlkit::TWriterSettings::Complete();
  }
  const char* Name() const override { return "xmlkit (complete)"; }
};

// The complete profile without namespaces: what namespace processing costs.
class XmlkitCompleteNoNamespacesSubject : public XmlkitCompleteSubject {
 public:
  XmlkitCompleteNoNamespacesSubject() { reader_.namespaces = false; }
  const char* Name() const override { return "xmlkit (complete without namespaces)"; }
};

// The default profile, listing attributes through the attribute range.
class XmlkitRangeSubject : public XmlkitSubject {
 public:
  XmlkitRangeSubject() { by_range_ = true; }
  const char* Name() const override { return "xmlkit (range)"; }
};

// The complete profile, listing attributes through the attribute range (the
// guide's walk, with the tool's settings).
class XmlkitCompleteRangeSubject : public XmlkitCompleteSubject {
 public:
  XmlkitCompleteRangeSubject() { by_range_ = true; }
  const char* Name() const override { return "xmlkit (complete range)"; }
};

// The default reader recording each node's position.
class XmlkitPositionsSubject : public XmlkitSubject {
 public:
  XmlkitPositionsSubject() { reader_.record_positions = true; }
  const char* Name() const override { return "xmlkit (positions)"; }
};

// WriteDocumentFile writes a temporary file, syncs it to the disk and renames
// it over the target, which none of the peers does. This row writes through
// an ofstream instead, so the file column can also be compared like for like.
class XmlkitStreamSubject : public XmlkitSubject {
 public:
  const char* Name() const override { return "xmlkit (ofstream)"; }
  void SaveToFile(const std::string& path) override {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    xmlkit::WriteDocument(*doc_, file, writer_);
    file.close();
    if (!file) throw std::runtime_error("write failed");
  }
};

#endif

// ---------------------------------------------------------------- pugixml

class PugiSubject : public Subject {
 public:
  const char* Name() const override { return "pugixml"; }
  void Parse(const std::string& input) override {
    doc_ = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result result = doc_->load_buffer(input.data(), input.size());
    if (!result) {
      throw std::runtime_error(std::string(result.description()) + " at offset " +
                               std::to_string(result.offset));
    }
  }
  std::size_t SaveToMemory() override {
    StringWriter writer;
    doc_->save(writer);
    return writer.out.size();
  }
  void SaveToFile(const std::string& path) override {
    if (!doc_->save_file(path.c_str())) throw std::runtime_error("save_file failed");
  }
  long CountElements() override {
    long n = 0;
    pugi::xml_node root = *doc_;
    pugi::xml_node node = root.first_child();
    while (node) {
      if (node.type() == pugi::node_element) ++n;
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      while (node != root && !node.next_sibling()) node = node.parent();
      node = node == root ? pugi::xml_node() : node.next_sibling();
    }
    return n;
  }
  bool Walks() const override { return true; }
  std::uint64_t Walk() override {
    std::uint64_t sum = 0;
    pugi::xml_node root = *doc_;
    pugi::xml_node node = root.first_child();
    while (node) {
      const pugi::xml_node_type type = node.type();
      if (type == pugi::node_element) {
        sum += Touch(node.name());
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
          sum += Touch(a.name()) + Touch(a.value());
      } else if (type == pugi::node_pcdata || type == pugi::node_cdata) {
        sum += Touch(node.value());
      }
      if (pugi::xml_node child = node.first_child()) {
        node = child;
        continue;
      }
      while (node != root && !node.next_sibling()) node = node.parent();
      node = node == root ? pugi::xml_node() : node.next_sibling();
    }
    return sum;
  }
  void Clear() override { doc_.reset(); }

 private:
  // A C string's first byte (pugixml keeps no length).
  static std::uint64_t Touch(const char* s) { return static_cast<unsigned char>(s[0]) + 1; }
  struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
  };
  std::unique_ptr<pugi::xml_document> doc_;
};

// --------------------------------------------------------------- RapidXML

class RapidSubject : public Subject {
 public:
  const char* Name() const override { return "RapidXML"; }
  // Parses in place, so a copy of the input is part of both its time and its
  // memory (pugixml's load_buffer makes the same copy internally).
  void Parse(const std::string& input) override {
    buffer_.assign(input.c_str(), input.c_str() + input.size() + 1);
    doc_ = std::make_unique<rapidxml::xml_document<>>();
    try {
      doc_->parse<0>(buffer_.data());
    } catch (const rapidxml::parse_error& e) {
      throw std::runtime_error(std::string(e.what()) + " at offset " +
                               std::to_string(e.where<char>() - buffer_.data()));
    }
  }
  std::size_t SaveToMemory() override {
    std::string out;
    rapidxml::print(std::back_inserter(out), *doc_);
    return out.size();
  }
  void SaveToFile(const std::string& path) override {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    rapidxml::print(std::ostreambuf_iterator<char>(file), *doc_);
    file.close();
    if (!file) throw std::runtime_error("write failed");
  }
  long CountElements() override {
    long n = 0;
    const rapidxml::xml_node<>* root = doc_.get();
    const rapidxml::xml_node<>* node = root->first_node();
    while (node != nullptr) {
      if (node->type() == rapidxml::node_element) ++n;
      if (node->first_node() != nullptr) {
        node = node->first_node();
        continue;
      }
      while (node != root && node->next_sibling() == nullptr) node = node->parent();
      node = node == root ? nullptr : node->next_sibling();
    }
    return n;
  }
  bool Walks() const override { return true; }
  std::uint64_t Walk() override {
    std::uint64_t sum = 0;
    rapidxml::xml_node<>* root = doc_.get();
    rapidxml::xml_node<>* node = root->first_node();
    while (node != nullptr) {
      const rapidxml::node_type type = node->type();
      if (type == rapidxml::node_element) {
        sum += Touch(node->name(), node->name_size());
        for (rapidxml::xml_attribute<>* a = node->first_attribute(); a; a = a->next_attribute())
          sum += Touch(a->name(), a->name_size()) + Touch(a->value(), a->value_size());
      } else if (type == rapidxml::node_data || type == rapidxml::node_cdata) {
        sum += Touch(node->value(), node->value_size());
      }
      if (rapidxml::xml_node<>* child = node->first_node()) {
        node = child;
        continue;
      }
      while (node != root && node->next_sibling() == nullptr) node = node->parent();
      node = node == root ? nullptr : node->next_sibling();
    }
    return sum;
  }
  void Clear() override {
    doc_.reset();
    buffer_ = std::vector<char>();
  }

 private:
  static std::uint64_t Touch(const char* s, std::size_t size) {
    return size + (size == 0 ? 0 : static_cast<unsigned char>(s[0]));
  }
  std::vector<char> buffer_;
  std::unique_ptr<rapidxml::xml_document<>> doc_;
};

// --------------------------------------------------------------- tinyxml2

class TinySubject : public Subject {
 public:
  const char* Name() const override { return "tinyxml2"; }
  void Parse(const std::string& input) override {
    doc_ = std::make_unique<tinyxml2::XMLDocument>();
    if (doc_->Parse(input.data(), input.size()) != tinyxml2::XML_SUCCESS) {
      throw std::runtime_error(std::string(doc_->ErrorName()) + " at line " +
                               std::to_string(doc_->ErrorLineNum()));
    }
  }
  std::size_t SaveToMemory() override {
    tinyxml2::XMLPrinter printer;
    doc_->Print(&printer);
    return static_cast<std::size_t>(printer.CStrSize() - 1);
  }
  void SaveToFile(const std::string& path) override {
    if (doc_->SaveFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
      throw std::runtime_error("SaveFile failed");
    }
  }
  long CountElements() override {
    long n = 0;
    const tinyxml2::XMLNode* root = doc_.get();
    const tinyxml2::XMLNode* node = root->FirstChild();
    while (node != nullptr) {
      if (node->ToElement() != nullptr) ++n;
      if (node->FirstChild() != nullptr) {
        node = node->FirstChild();
        continue;
      }
      while (node != root && node->NextSibling() == nullptr) node = node->Parent();
      node = node == root ? nullptr : node->NextSibling();
    }
    return n;
  }
  void Clear() override { doc_.reset(); }

 private:
  std::unique_ptr<tinyxml2::XMLDocument> doc_;
};

// ---------------------------------------------------------------- libxml2

class Libxml2Subject : public Subject {
 public:
  Libxml2Subject() { xmlInitParser(); }
  ~Libxml2Subject() override { Clear(); }
  const char* Name() const override { return "libxml2"; }
  void Parse(const std::string& input) override {
    if (input.size() > static_cast<std::size_t>(INT32_MAX)) throw std::runtime_error("too large");
    doc_ = xmlReadMemory(input.data(), static_cast<int>(input.size()), "bench.xml", nullptr, 0);
    if (doc_ == nullptr) {
      const xmlError* error = xmlGetLastError();
      throw std::runtime_error(error != nullptr && error->message != nullptr ? error->message
                                                                             : "parse failed");
    }
  }
  std::size_t SaveToMemory() override {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc_, &out, &size, 1);
    if (out == nullptr) throw std::runtime_error("xmlDocDumpFormatMemory failed");
    xmlFree(out);
    return static_cast<std::size_t>(size);
  }
  void SaveToFile(const std::string& path) override {
    if (xmlSaveFormatFile(path.c_str(), doc_, 1) < 0) {
      throw std::runtime_error("xmlSaveFormatFile failed");
    }
  }
  long CountElements() override {
    long n = 0;
    xmlNode* root = reinterpret_cast<xmlNode*>(doc_);
    xmlNode* node = root->children;
    while (node != nullptr) {
      if (node->type == XML_ELEMENT_NODE) ++n;
      // Entity declarations hang their content below the DTD; count the
      // document's own elements only.
      if (node->children != nullptr && node->type != XML_DTD_NODE &&
          node->type != XML_ENTITY_REF_NODE) {
        node = node->children;
        continue;
      }
      while (node != root && node->next == nullptr) node = node->parent;
      node = node == root ? nullptr : node->next;
    }
    return n;
  }
  void Clear() override {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
    doc_ = nullptr;
  }

 private:
  xmlDoc* doc_ = nullptr;
};

// ---------------------------------------------------------------- results

struct Result {
  std::string library;
  bool builds_tree = true;
  bool ok = true;
  std::string error;
  double parse_s = NAN;  // medians
  double save_mem_s = NAN;
  double save_file_s = NAN;
  double free_s = NAN;        // destroying the tree
  double walk_s = NAN;        // visiting the tree (Walk)
  double total_s = NAN;       // parse, walk and free of one repetition
  double tree_bytes = NAN;    // live heap after the parse
  double walked_bytes = NAN;  // live heap after the parse and a walk
  double peak_bytes = NAN;    // highest live heap during the parse
  double allocs = NAN;        // allocation calls during the parse
  long elements = -1;
  std::size_t output_bytes = 0;
};

struct FileResult {
  std::string path;
  std::string name;
  std::string shape;
  std::size_t size = 0;
  int reps = 0;
  std::vector<Result> results;
};

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "records-10mb.xml" is of shape records; "real-iso-639-3.xml" is its own shape.
std::string ShapeOf(const std::string& name) {
  std::string stem = name.substr(0, name.rfind('.'));
  std::size_t dash = stem.rfind('-');
  if (dash != std::string::npos && stem.size() > dash + 3 &&
      stem.compare(stem.size() - 2, 2, "mb") == 0 &&
      std::all_of(stem.begin() + static_cast<long>(dash) + 1, stem.end() - 2,
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return stem.substr(0, dash);
  }
  return stem;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::unique_ptr<Subject>> MakeSubjects(const std::vector<std::string>& only) {
  std::vector<std::unique_ptr<Subject>> all;
  all.push_back(std::make_unique<MemchrFloor>());
  all.push_back(std::make_unique<ExpatFloor>());
  all.push_back(std::make_unique<ExpatReadAll>());
#if XMLBENCH_HAVE_XMLKIT
  all.push_back(std::make_unique<XmlkitSubject>());
  all.push_back(std::make_unique<XmlkitStreamSubject>());
  all.push_back(std::make_unique<XmlkitRangeSubject>());
  all.push_back(std::make_unique<XmlkitCompleteSubject>());
  all.push_back(std::make_unique<XmlkitCompleteRangeSubject>());
  all.push_back(std::make_unique<XmlkitCompleteNoNamespacesSubject>());
  all.push_back(std::make_unique<XmlkitPositionsSubject>());
  all.push_back(std::make_unique<XmlkitPullSubject>());
  all.push_back(std::make_unique<XmlkitPullCompleteSubject>());
#endif
  all.push_back(std::make_unique<PugiSubject>());
  all.push_back(std::make_unique<RapidSubject>());
  all.push_back(std::make_unique<TinySubject>());
  all.push_back(std::make_unique<Libxml2Subject>());
  if (only.empty()) return all;
  std::vector<std::unique_ptr<Subject>> chosen;
  for (auto& s : all) {
    std::string name = s->Name();
    for (const std::string& want : only) {
      if (name.compare(0, want.size(), want) == 0) {
        chosen.push_back(std::move(s));
        break;
      }
    }
  }
  return chosen;
}

// Enough repetitions for a stable median without spending minutes per file.
int DefaultReps(std::size_t size) {
  double reps = 300e6 / static_cast<double>(std::max<std::size_t>(size, 1));
  return static_cast<int>(std::clamp(reps, 9.0, 60.0));
}

// What a child process found out about one library on one file.
struct ChildReport {
  int ok;
  std::int64_t live;
  std::int64_t walked;
  std::int64_t peak;
  std::uint64_t calls;
  long elements;
  std::uint64_t output_bytes;
  char error[240];
};

// Parses once in a forked child, counting allocations. The child starts from
// the state of a process that has parsed nothing yet, so memory that a
// library keeps for later documents (xmlkit keeps freed pages) cannot hide
// what its tree needs; the child's exit frees everything at once.
void MeasureInChild(Subject& s, const std::string& input, Result& r) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    ChildReport report{};
    try {
      BenchAllocStart();
      s.Parse(input);
      BenchAllocStats a = BenchAllocPeek();
      if (s.Walks()) walk_sink += s.Walk();
      BenchAllocStats w = BenchAllocStop();
      report.walked = s.Walks() ? w.live : -1;
      report.live = a.live;
      report.peak = a.peak;
      report.calls = a.calls;
      report.elements = s.CountElements();
      if (s.BuildsTree()) report.output_bytes = s.SaveToMemory();
      report.ok = 1;
    } catch (const std::exception& e) {
      BenchAllocStop();
      std::snprintf(report.error, sizeof report.error, "%s", e.what());
    }
    ssize_t written = write(fds[1], &report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(fds[1]);
  ChildReport report{};
  std::size_t got = 0;
  while (got < sizeof report) {
    ssize_t n = read(fds[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof report) {
    r.ok = false;
    r.error = WIFSIGNALED(status) ? "crashed with signal " + std::to_string(WTERMSIG(status))
                                  : "no report from the measuring process";
    return;
  }
  if (!report.ok) {
    r.ok = false;
    r.error = report.error;
    return;
  }
  if (BenchAllocHookAvailable()) {
    r.tree_bytes = static_cast<double>(report.live);
    if (report.walked >= 0) r.walked_bytes = static_cast<double>(report.walked);
    r.peak_bytes = static_cast<double>(report.peak);
    r.allocs = static_cast<double>(report.calls);
  }
  r.elements = report.elements;
  r.output_bytes = report.output_bytes;
}

// First phase, for every file before any timing: memory, element count, and
// a check that each library reads the file at all.
FileResult MeasureFile(const std::string& path, int reps_wanted,
                       const std::vector<std::string>& only) {
  FileResult fr;
  fr.path = path;
  fr.name = BaseName(path);
  fr.shape = ShapeOf(fr.name);
  std::string input = ReadFile(path);
  fr.size = input.size();
  fr.reps = reps_wanted > 0 ? reps_wanted : DefaultReps(fr.size);
  std::vector<std::unique_ptr<Subject>> subjects = MakeSubjects(only);
  for (auto& s : subjects) {
    Result r;
    r.library = s->Name();
    r.builds_tree = s->BuildsTree();
    MeasureInChild(*s, input, r);
    if (!r.ok) {
      std::cerr << "xmlbench: " << r.library << " failed on " << fr.name << ": " << r.error << "\n";
    }
    fr.results.push_back(std::move(r));
  }
  return fr;
}

// Second phase: the timed, interleaved repetitions.
void TimeFile(FileResult& fr, const std::vector<std::string>& only, const std::string& tmpdir) {
  std::string input = ReadFile(fr.path);
  std::vector<std::unique_ptr<Subject>> subjects = MakeSubjects(only);
  std::vector<Result>& results = fr.results;

  // A warm-up round, untimed, brings the file and the code into the caches.
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    if (!results[i].ok) continue;
    try {
      subjects[i]->Parse(input);
      if (subjects[i]->BuildsTree()) subjects[i]->SaveToMemory();
      if (subjects[i]->Walks()) walk_sink += subjects[i]->Walk();
    } catch (const std::exception& e) {
      results[i].ok = false;
      results[i].error = e.what();
    }
    subjects[i]->Clear();
  }

  std::vector<std::vector<double>> parse(subjects.size()), save_mem(subjects.size()),
      save_file(subjects.size()), free(subjects.size()), walk(subjects.size()),
      total(subjects.size());
  std::vector<std::size_t> order(subjects.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 shuffle_rng(20240501);
  for (int rep = 0; rep < fr.reps; ++rep) {
    std::shuffle(order.begin(), order.end(), shuffle_rng);
    for (std::size_t i : order) {
      if (!results[i].ok) continue;
      Subject& s = *subjects[i];
      std::string out_path = tmpdir + "/out-" + std::to_string(i) + ".xml";
      // Parse, save (from the tree as the parse left it), walk, free: what
      // a user pays for one document is parse + walk + free.
      double parse_walk = NAN;
      try {
        Clock::time_point t0 = Clock::now();
        s.Parse(input);
        Clock::time_point t1 = Clock::now();
        parse[i].push_back(Seconds(t0, t1));
        if (s.BuildsTree()) {
          Clock::time_point t2 = Clock::now();
          s.SaveToMemory();
          Clock::time_point t3 = Clock::now();
          s.SaveToFile(out_path);
          Clock::time_point t4 = Clock::now();
          save_mem[i].push_back(Seconds(t2, t3));
          save_file[i].push_back(Seconds(t3, t4));
        }
        if (s.Walks()) {
          Clock::time_point t5 = Clock::now();
          walk_sink += s.Walk();
          Clock::time_point t6 = Clock::now();
          walk[i].push_back(Seconds(t5, t6));
          parse_walk = Seconds(t0, t1) + Seconds(t5, t6);
        }
      } catch (const std::exception& e) {
        results[i].ok = false;
        results[i].error = e.what();
      }
      Clock::time_point t7 = Clock::now();
      s.Clear();
      if (results[i].ok && s.BuildsTree()) {
        const double freed = Seconds(t7, Clock::now());
        free[i].push_back(freed);
        if (!std::isnan(parse_walk)) total[i].push_back(parse_walk + freed);
      }
    }
  }
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    std::remove((tmpdir + "/out-" + std::to_string(i) + ".xml").c_str());
    results[i].parse_s = Median(parse[i]);
    results[i].save_mem_s = Median(save_mem[i]);
    results[i].save_file_s = Median(save_file[i]);
    results[i].free_s = Median(free[i]);
    results[i].walk_s = Median(walk[i]);
    results[i].total_s = Median(total[i]);
  }
}

// ----------------------------------------------------------------- output

std::string Fixed(double v, int digits) {
  if (std::isnan(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

double MBps(const FileResult& fr, double seconds) {
  return seconds > 0 ? static_cast<double>(fr.size) / 1e6 / seconds : NAN;
}

const Result* Find(const FileResult& fr, const std::string& library) {
  for (const Result& r : fr.results) {
    if (r.library == library && r.ok) return &r;
  }
  return nullptr;
}

// Speed ratio to pugixml: above 1 is faster than pugixml.
std::string Ratio(double seconds, double pugi_seconds) {
  if (std::isnan(seconds) || std::isnan(pugi_seconds) || seconds <= 0) return "";
  return Fixed(pugi_seconds / seconds, 2) + "×";
}

void WriteMarkdown(std::ostream& out, const std::vector<FileResult>& files) {
  out << "| File | MB | Library | Parse MB/s | vs pugixml | Tree B/B | Peak B/B | Save to memory "
         "MB/s | vs pugixml | Save to file MB/s | vs pugixml |\n";
  out << "|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
  for (const FileResult& fr : files) {
    const Result* pugi = Find(fr, "pugixml");
    double size = static_cast<double>(fr.size);
    bool first = true;
    for (const Result& r : fr.results) {
      out << "| " << (first ? fr.name : "") << " | " << (first ? Fixed(size / 1e6, 1) : "") << " | "
          << r.library << " | ";
      first = false;
      if (!r.ok) {
        out << "rejects the file: " << r.error.substr(0, 60) << " | | | | | | | |\n";
        continue;
      }
      out << Fixed(MBps(fr, r.parse_s), 0) << " | " << (pugi ? Ratio(r.parse_s, pugi->parse_s) : "")
          << " | ";
      out << (r.builds_tree ? Fixed(r.tree_bytes / size, 2) : "") << " | "
          << Fixed(r.peak_bytes / size, 2) << " | ";
      if (r.builds_tree) {
        out << Fixed(MBps(fr, r.save_mem_s), 0) << " | "
            << (pugi ? Ratio(r.save_mem_s, pugi->save_mem_s) : "") << " | "
            << Fixed(MBps(fr, r.save_file_s), 0) << " | "
            << (pugi ? Ratio(r.save_file_s, pugi->save_file_s) : "") << " |\n";
      } else {
        out << " | | | |\n";
      }
    }
  }
}

std::string Millis(double seconds) {
  return std::isnan(seconds) ? "" : Fixed(seconds * 1e3, 2);
}

// Time over a peer's time: above 1 is slower than the peer.
std::string TimeOver(double seconds, const Result* peer) {
  if (peer == nullptr || std::isnan(seconds) || std::isnan(peer->total_s) || peer->total_s <= 0)
    return "";
  return Fixed(seconds / peer->total_s, 2);
}

// What a user pays for one document: parse, walk, free, and the heap after
// the walk; the ratios are time over the peer's (above 1: slower).
void WriteUserMarkdown(std::ostream& out, const std::vector<FileResult>& files) {
  out << "| File | Library | Parse ms | Walk ms | Free ms | Total ms | / pugixml | / RapidXML "
         "| Tree B/B | After walk B/B |\n";
  out << "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
  for (const FileResult& fr : files) {
    const Result* pugi = Find(fr, "pugixml");
    const Result* rapid = Find(fr, "RapidXML");
    double size = static_cast<double>(fr.size);
    bool first = true;
    for (const Result& r : fr.results) {
      if (!r.ok || std::isnan(r.total_s)) continue;
      out << "| " << (first ? fr.name : "") << " | " << r.library << " | " << Millis(r.parse_s)
          << " | " << Millis(r.walk_s) << " | " << Millis(r.free_s) << " | " << Millis(r.total_s)
          << " | " << TimeOver(r.total_s, pugi) << " | " << TimeOver(r.total_s, rapid) << " | "
          << Fixed(r.tree_bytes / size, 2) << " | " << Fixed(r.walked_bytes / size, 2) << " |\n";
      first = false;
    }
  }
}

// A CSV field, quoted when it holds a comma or a quote.
std::string Field(const std::string& s) {
  if (s.find_first_of(",\"") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void WriteCsv(std::ostream& out, const std::vector<FileResult>& files) {
  out << "file,shape,bytes,reps,library,status,parse_mbps,save_mem_mbps,save_file_mbps,"
         "tree_bytes_per_byte,peak_bytes_per_byte,allocs,elements,output_bytes,free_mbps,"
         "parse_ms,walk_ms,free_ms,total_ms,walked_bytes_per_byte\n";
  for (const FileResult& fr : files) {
    double size = static_cast<double>(fr.size);
    for (const Result& r : fr.results) {
      out << Field(fr.name) << ',' << Field(fr.shape) << ',' << fr.size << ',' << fr.reps << ','
          << Field(r.library) << ',' << (r.ok ? "ok" : "failed") << ','
          << Fixed(MBps(fr, r.parse_s), 2) << ',' << Fixed(MBps(fr, r.save_mem_s), 2) << ','
          << Fixed(MBps(fr, r.save_file_s), 2) << ','
          << (r.builds_tree ? Fixed(r.tree_bytes / size, 3) : "") << ','
          << Fixed(r.peak_bytes / size, 3) << ',' << Fixed(r.allocs, 0) << ',' << r.elements << ','
          << r.output_bytes << ',' << Fixed(MBps(fr, r.free_s), 2) << ',' << Millis(r.parse_s)
          << ',' << Millis(r.walk_s) << ',' << Millis(r.free_s) << ',' << Millis(r.total_s) << ','
          << Fixed(r.walked_bytes / size, 3) << '\n';
    }
  }
}

// A library that builds a different number of elements than pugixml read a
// different document, or failed silently; say so.
void CheckElements(const FileResult& fr) {
  const Result* pugi = Find(fr, "pugixml");
  if (pugi == nullptr) return;
  for (const Result& r : fr.results) {
    if (r.ok && r.elements >= 0 && r.elements != pugi->elements) {
      std::cerr << "xmlbench: " << fr.name << ": " << r.library << " has " << r.elements
                << " elements, pugixml " << pugi->elements << "\n";
    }
  }
}

int Usage() {
  std::cerr << "usage: xmlbench [--reps N] [--libs name,name] [--tmpdir DIR] [--csv FILE] "
               "[--markdown FILE] FILE...\n";
  return 2;
}

int Main(int argc, char** argv) {
  int reps = 0;
  std::vector<std::string> only;
  std::string csv_path, md_path;
  const char* env_tmp = std::getenv("TMPDIR");
  std::string tmp_parent = env_tmp != nullptr && *env_tmp != '\0' ? env_tmp : "/tmp";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--reps") {
      reps = std::atoi(value().c_str());
    } else if (arg == "--libs") {
      std::stringstream list(value());
      std::string item;
      while (std::getline(list, item, ',')) {
        if (!item.empty()) only.push_back(item);
      }
    } else if (arg == "--tmpdir") {
      tmp_parent = value();
    } else if (arg == "--csv") {
      csv_path = value();
    } else if (arg == "--markdown") {
      md_path = value();
    } else if (arg == "-h" || arg == "--help") {
      return Usage();
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "xmlbench: unknown option " << arg << "\n";
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();

  std::string pattern = tmp_parent + "/xmlbench-XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + tmp_parent);
  std::string tmpdir = dir.data();

#if !XMLBENCH_HAVE_XMLKIT
  std::cerr << "xmlbench: built without the xmlkit reader and writer; no xmlkit rows\n";
#endif
  if (!BenchAllocHookAvailable()) std::cerr << "xmlbench: no malloc counter in this build\n";

  std::vector<FileResult> results;
  for (const std::string& file : files) {
    std::cerr << "xmlbench: memory, " << file << "\n";
    results.push_back(MeasureFile(file, reps, only));
    CheckElements(results.back());
  }
  for (FileResult& fr : results) {
    std::cerr << "xmlbench: timing, " << fr.path << "\n";
    TimeFile(fr, only, tmpdir);
  }
  rmdir(tmpdir.c_str());

  WriteMarkdown(std::cout, results);
  std::cout << "\n";
  WriteUserMarkdown(std::cout, results);
  if (!md_path.empty()) {
    std::ofstream md(md_path);
    WriteMarkdown(md, results);
    md << "\n";
    WriteUserMarkdown(md, results);
    if (!md) throw std::runtime_error("cannot write " + md_path);
  }
  if (!csv_path.empty()) {
    std::ofstream csv(csv_path);
    WriteCsv(csv, results);
    if (!csv) throw std::runtime_error("cannot write " + csv_path);
  }
  // A peer that rejects a file is a row of the table (tinyxml2 refuses nesting
  // deeper than 100); xmlkit failing on the corpus is a fault.
  for (const FileResult& fr : results) {
    for (const Result& r : fr.results) {
      if (!r.ok && r.library == "xmlkit") return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace xmlkit

int main(int argc, char** argv) {
  try {
    return xmlkit::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "xmlbench: " << e.what() << "\n";
    return 2;
  }
}

// TXMLPullReader: the inputs it reads from, and the current event's parts
// read off the node the reader made for it.
#include "xmlread/pullreader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dom/dom_internal.h"
#include "runtime/exception.h"
#include "xmlread/reader_internal.h"

namespace xmlkit {

namespace {

// Adapts a TStream to the reader's feed interface. The stream is held by reference and never
// closed here, so whoever creates the feed must keep the stream alive as long as the feed is read.
class TStreamFeed : public TPullFeed {
 public:
  explicit TStreamFeed(TStream& stream) : stream_(stream) {}
  std::size_t Read(char* buffer, std::size_t size) override { return stream_.Read(buffer, size); }

 private:
  TStream& stream_;
};

class TIStreamFeed : public TPullFeed {
 public:
  TIStreamFeed(std::istream& stream, std::string name) : stream_(stream), name_(std::move(name)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    // A read that meets the end of the input sets both eofbit and failbit, yet may still have
    // delivered bytes. With 100 bytes left and a size of 4096, that call returns 100 through
    // gcount(), and the next one stops here with 0.
    if (!stream_) return 0;
    stream_.read(buffer, static_cast<std::streamsize>(size));
    const auto got = static_cast<std::size_t>(stream_.gcount());
    if (stream_.bad()) throw EFReadError("Cannot read file " + name_ + ": read error");
    return got;
  }

 private:
  std::istream& stream_;
  std::string name_;
};

class TMemoryFeed : public TPullFeed {
 public:
  explicit TMemoryFeed(std::string_view text) : text_(text) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    // at_ grows only by n, which is capped at what is left, so the subtraction cannot wrap. Once
    // the text is used up, n is 0 and so is the result.
    const std::size_t n = std::min(size, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The bytes a reader read before it had to start again, then the rest.
class TReplayFeed : public TPullFeed {
 public:
  explicit TReplayFeed(TPullFeed& rest) : rest_(rest) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    if (at_ < replay_.size()) {
      // A call never mixes replayed bytes with fresh ones, so it can return less than size before
      // the input ends. With 5000 bytes to replay and a size of 4096, the calls give 4096, then
      // 904, and only then go to rest_.
      const std::size_t n = std::min(size, replay_.size() - at_);
      std::memcpy(buffer, replay_.data() + at_, n);
      at_ += n;
      return n;
    }
    return rest_.Read(buffer, size);
  }
  // What a reader read becomes the bytes given first, before what it left.
  void Replay(std::string&& read) {
    // Keeps the tail of the previous replay that the reader had not reached. If replay_ is
    // "abcdef" with at_ 4 and the reader took "abcd", then "ef" is appended and the whole "abcdef"
    // is served again from the start.
    read.append(replay_, at_, std::string::npos);
    replay_ = std::move(read);
    at_ = 0;
  }

 private:
  TPullFeed& rest_;
  std::string replay_;
  std::size_t at_ = 0;
};

}  // namespace

// Everything behind the public class. Members are destroyed in reverse order of declaration, so
// the reader goes first, then names, the replay feed, the owned feed and last the file; each one
// may refer to those declared before it.
struct TXMLPullReader::TImpl {
  TImpl(std::unique_ptr<TPullFeed> owned_feed, TPullFeed& feed, std::string name,
        const TReaderSettings& reader_settings, const TPullOptions& pull_options)
      : owned(std::move(owned_feed)),
        replay(feed),
        source_name(std::move(name)),
        settings(reader_settings),
        options(pull_options) {
    // Validation is the tree reader's: its errors are placed by offsets
    // into the whole text, and a pull step may be read again.
    if (settings.validate) throw EXMLPullMisuse("TXMLPullReader");
    // The first window is the chunk size but at least 4096 bytes, so a chunk_size of 0 or 100
    // still starts with 4096.
    Start(std::max<std::size_t>(options.chunk_size, 4096));
  }
  // Builds a fresh reader over the replay feed, both at construction and when Next() has to begin
  // again with a larger window. If construction throws, reader stays null, which is why the
  // accessors check failed before they use it.
  void Start(std::size_t first_window) {
    // The old reader refers to the old names document, so it must go before the next line replaces
    // that document.
    reader.reset();
    names = std::make_unique<TXMLReaderDocument>();
    reader =
        std::make_unique<TXMLReader>(replay, source_name, settings, options, first_window, *names);
  }

  std::unique_ptr<TStream> file;
  std::unique_ptr<TPullFeed> owned;
  TReplayFeed replay;
  std::string source_name;
  TReaderSettings settings;
  TPullOptions options;
  // The document the reader keeps its names in, which outlives it.
  std::unique_ptr<TXMLReaderDocument> names;
  std::unique_ptr<TXMLReader> reader;
  TXMLPullEvent event = TXMLPullEvent::kNone;
  bool failed = false;
  // Attribute values made for views (attributes held as nodes).
  mutable std::vector<std::string> values;

  // The common gate of the accessors: returns the current node or raises EXMLPullMisuse with the
  // caller's name. elements admits start and end tags, others admits the remaining events, so
  // Prefix() passes only the first and is refused at a comment, while Name() passes both. failed
  // is tested first because reader may be null after an error.
  const TDOMNode* Node(const char* method, bool elements, bool others = false) const {
    const bool element =
        event == TXMLPullEvent::kStartElement || event == TXMLPullEvent::kEndElement;
    if (failed || (element ? !elements : !others) || !reader->PullNode())
      throw EXMLPullMisuse(method);
    return reader->PullNode();
  }
};

TXMLPullReader::TXMLPullReader(std::unique_ptr<TImpl> impl) noexcept : impl_(std::move(impl)) {}

TXMLPullReader::TXMLPullReader(const std::string& file_name, const TReaderSettings& settings,
                               const TPullOptions& options) {
  auto file = std::make_unique<TFileStream>(file_name, TFileStream::fmOpenRead);
  auto feed = std::make_unique<TStreamFeed>(*file);
  // Taken before the feed is moved: the order in which arguments are evaluated is not fixed, and a
  // moved-from unique_ptr is null. The object itself stays where it is, so the reference holds.
  TPullFeed& ref = *feed;
  impl_ = std::make_unique<TImpl>(std::move(feed), ref, file_name, settings, options);
  // Handed over last. Until then the local pointer owns the stream, so an exception from TImpl
  // still closes the file. Moving the pointer does not move the stream the feed refers to.
  impl_->file = std::move(file);
}

TXMLPullReader::TXMLPullReader(TStream& stream, const std::string& source_name,
                               const TReaderSettings& settings, const TPullOptions& options) {
  auto feed = std::make_unique<TStreamFeed>(stream);
  TPullFeed& ref = *feed;
  impl_ = std::make_unique<TImpl>(std::move(feed), ref, source_name, settings, options);
}

TXMLPullReader::TXMLPullReader(std::istream& stream, const std::string& source_name,
                               const TReaderSettings& settings, const TPullOptions& options) {
  auto feed = std::make_unique<TIStreamFeed>(stream, source_name);
  TPullFeed& ref = *feed;
  impl_ = std::make_unique<TImpl>(std::move(feed), ref, source_name, settings, options);
}

std::unique_ptr<TXMLPullReader> TXMLPullReader::FromMemory(std::string_view text,
                                                           const std::string& source_name,
                                                           const TReaderSettings& settings,
                                                           const TPullOptions& options) {
  auto feed = std::make_unique<TMemoryFeed>(text);
  TPullFeed& ref = *feed;
  // Uses new directly because std::make_unique cannot reach the private constructor.
  return std::unique_ptr<TXMLPullReader>(new TXMLPullReader(
      std::make_unique<TImpl>(std::move(feed), ref, source_name, settings, options)));
}

// Defined here, where TImpl is complete, as the unique_ptr needs the full type to delete it.
TXMLPullReader::~TXMLPullReader() = default;

// Asks the reader for one event, and starts again with a doubled window each time it throws
// TNeedMore, for example 4096, 8192, 16384. Exceptions thrown while restarting also reach the
// outer handler, since the loop lies inside its try block.
TXMLPullEvent TXMLPullReader::Next() {
  TImpl& impl = *impl_;
  // Thrown outside the try block, so a call too many after the end is refused without marking the
  // reader failed, and Event() goes on returning kEndDocument.
  if (impl.failed || impl.event == TXMLPullEvent::kEndDocument) throw EXMLPullMisuse("Next");
  impl.values.clear();
  try {
    for (;;) {
      try {
        impl.event = impl.reader->PullNext();
        return impl.event;
      } catch (const TNeedMore&) {
        // The prolog goes on past the first window: read again, with a
        // larger one, from the bytes read so far.
        const std::size_t window = impl.reader->FirstWindow() * 2;
        // TakeInput() must come before Start(), which destroys the reader holding those bytes.
        impl.replay.Replay(impl.reader->TakeInput());
        impl.Start(window);
      }
    }
  } catch (...) {
    // The failure is permanent: nothing resets failed, so later calls to Next() are refused, and
    // kNone keeps accessors from treating the previous event as current.
    impl.failed = true;
    impl.event = TXMLPullEvent::kNone;
    throw;
  }
}

TXMLPullEvent TXMLPullReader::Event() const noexcept {
  return impl_->event;
}

std::string_view TXMLPullReader::Name() const {
  const TDOMNode* node = impl_->Node("Name", true, true);
  switch (impl_->event) {
    case TXMLPullEvent::kProcessingInstruction:
    case TXMLPullEvent::kDocumentType:
    case TXMLPullEvent::kEntityReference:
    case TXMLPullEvent::kStartElement:
    case TXMLPullEvent::kEndElement:
      return node->NodeName().view();
    default:
      throw EXMLPullMisuse("Name");
  }
}

std::string_view TXMLPullReader::Prefix() const {
  return impl_->Node("Prefix", true)->Prefix();
}

std::string_view TXMLPullReader::LocalName() const {
  const TDOMNode* node = impl_->Node("LocalName", true);
  // An element without a namespace-aware name gives its whole qualified name, so "a:b" is not
  // split.
  return node->HasNamespace() ? node->LocalName() : node->NodeName().view();
}

std::string_view TXMLPullReader::NamespaceURI() const {
  return impl_->Node("NamespaceURI", true)->NamespaceURI().view();
}

std::size_t TXMLPullReader::AttributeCount() const {
  // Node() admits end tags as well as start tags, so the start tag has to be checked separately.
  if (impl_->event != TXMLPullEvent::kStartElement) throw EXMLPullMisuse("AttributeCount");
  const auto* element = static_cast<const TDOMElement*>(impl_->Node("AttributeCount", true));
  // Attributes still pending are counted by the reader; otherwise the element holds them.
  // Attribute() makes the same choice first, so that its indexes match this count.
  if (impl_->reader->PullAttributesPending()) return impl_->reader->PullAttributeCount();
  return static_cast<std::size_t>(element->AttributeItems().size());
}

// Fetches the parts from one of three places: the reader while attributes are pending, the
// element's packed array, or its map of attribute nodes. The name is split into prefix and local
// part afterwards, in the same way for all three.
TXMLPullAttribute TXMLPullReader::Attribute(std::size_t index) const {
  const TImpl& impl = *impl_;
  if (impl.event != TXMLPullEvent::kStartElement) throw EXMLPullMisuse("Attribute");
  const auto* element = static_cast<const TDOMElement*>(impl.Node("Attribute", true));
  // (The parts are gathered first and the result made at once: this is called
  // for every attribute of a document.)
  std::string_view name, value, uri;
  bool specified = true;
  const bool namespaces = element->HasNamespace();
  if (impl.reader->PullAttributesPending()) {
    if (index >= impl.reader->PullAttributeCount()) throw EXMLPullMisuse("Attribute");
    impl.reader->PullAttribute(index, name, value, uri, specified);
  } else if (const TPackedAttributes* packed = DOMAccess::PackedIfAny(element)) {
    if (index >= static_cast<std::size_t>(packed->count)) throw EXMLPullMisuse("Attribute");
    const int i = static_cast<int>(index);
    const TPackedAttribute& item = packed->Items()[i];
    name = item.name.view();
    value = item.value.view();
    if (namespaces) uri = DOMAccess::PackedNamespaceAt(*packed, i).view();
    const DOMString* details = packed->Details();
    // Details may be absent altogether, in which case the attribute counts as specified.
    specified = !(details && DOMAccess::IsDefaulted(details[i]));
  } else {
    const TDOMNamedNodeMap* map = element->Attributes();
    if (index >= static_cast<std::size_t>(map->Length())) throw EXMLPullMisuse("Attribute");
    const auto* attr = static_cast<const TDOMAttr*>(map->Item(static_cast<int>(index)));
    std::vector<std::string>& values = impl.values;
    if (values.size() <= index) values.resize(index + 1);
    values[index] = attr->NodeValue().str();
    name = attr->NodeName().view();
    value = values[index];
    if (namespaces) uri = attr->NamespaceURI().view();
    specified = !DOMAccess::IsDefaultedNode(attr);
  }
  std::string_view prefix, local = name;
  if (namespaces) {
    // With namespaces, "xml:lang" has its colon at 3 and gives prefix "xml" and local "lang". A
    // name without a colon keeps an empty prefix and is its own local part.
    const std::size_t colon = name.find(':');
    if (colon != std::string_view::npos) {
      prefix = name.substr(0, colon);
      local = name.substr(colon + 1);
    }
  }
  return TXMLPullAttribute{name, value, prefix, local, uri, specified};
}

// A linear search by qualified name, prefix included. Off a start tag AttributeCount() throws, so
// nullopt only means that the attribute is absent; an attribute with an empty value gives an empty
// view instead.
std::optional<std::string_view> TXMLPullReader::AttributeValue(std::string_view name) const {
  const std::size_t count = AttributeCount();
  for (std::size_t i = 0; i < count; ++i) {
    const TXMLPullAttribute attribute = Attribute(i);
    if (attribute.name == name) return attribute.value;
  }
  return std::nullopt;
}

bool TXMLPullReader::IsEmptyElement() const {
  if (impl_->event != TXMLPullEvent::kStartElement) throw EXMLPullMisuse("IsEmptyElement");
  // Called only for its checks; the node is not needed.
  impl_->Node("IsEmptyElement", true);
  return impl_->reader->PullEmpty();
}

std::string_view TXMLPullReader::Value() const {
  const TImpl& impl = *impl_;
  switch (impl.event) {
    case TXMLPullEvent::kText:
      if (impl.failed) throw EXMLPullMisuse("Value");
      // A text event may have no node, and its characters then come straight from the reader.
      // Node() would refuse such an event, so text is handled apart from the other kinds.
      if (!impl.reader->PullNode()) return impl.reader->PullText();
      return DOMAccess::Value(impl.reader->PullNode()).view();
    case TXMLPullEvent::kCDATA:
    case TXMLPullEvent::kComment:
    case TXMLPullEvent::kProcessingInstruction:
      return DOMAccess::Value(impl.Node("Value", false, true)).view();
    default:
      throw EXMLPullMisuse("Value");
  }
}

bool TXMLPullReader::IsPartial() const {
  if (impl_->failed || impl_->event != TXMLPullEvent::kText) throw EXMLPullMisuse("IsPartial");
  return impl_->reader->PullPartial();
}

namespace {

// Checks the event before the cast, which is what makes treating the node as a document type
// valid. The caller's name is passed on so that the error names the public method.
const TDOMDocumentType& DocTypeOf(const TXMLPullReader::TImpl& impl, const char* method) {
  if (impl.event != TXMLPullEvent::kDocumentType) throw EXMLPullMisuse(method);
  return *static_cast<const TDOMDocumentType*>(impl.Node(method, false, true));
}

}  // namespace

std::string_view TXMLPullReader::PublicId() const {
  return DocTypeOf(*impl_, "PublicId").PublicID().view();
}

std::string_view TXMLPullReader::SystemId() const {
  return DocTypeOf(*impl_, "SystemId").SystemID().view();
}

std::string_view TXMLPullReader::InternalSubset() const {
  return DocTypeOf(*impl_, "InternalSubset").InternalSubset().view();
}

int TXMLPullReader::Depth() const noexcept {
  const TImpl& impl = *impl_;
  // Gives 0 instead of throwing, as the method is noexcept, and avoids a reader that may be null
  // after a failure.
  if (impl.failed || impl.event == TXMLPullEvent::kNone) return 0;
  return impl.reader->PullDepth();
}

TSourcePosition TXMLPullReader::Position() const {
  const TImpl& impl = *impl_;
  if (impl.failed || impl.event == TXMLPullEvent::kNone) throw EXMLPullMisuse("Position");
  return impl.reader->PullPosition();
}

std::size_t TXMLPullReader::NodeCount() const noexcept {
  // Usable in any state, even after an error, so it tests the pointer itself: a failed restart
  // leaves no reader.
  return impl_->options.count_nodes && impl_->reader ? impl_->reader->PullNodeCount() : 0;
}

std::unique_ptr<TXMLDocument> TXMLPullReader::ReadSubtree() {
  TImpl& impl = *impl_;
  if (impl.failed || impl.event != TXMLPullEvent::kStartElement)
    throw EXMLPullMisuse("ReadSubtree");
  impl.values.clear();
  try {
    std::unique_ptr<TXMLDocument> document = impl.reader->PullSubtree();
    // PullSubtree() has consumed the content, so the event is moved to the end tag by hand and the
    // following Next() carries on after the element.
    impl.event = TXMLPullEvent::kEndElement;
    return document;
  } catch (...) {
    // As in Next(), an error leaves the reader failed for good, because the content may be only
    // partly read.
    impl.failed = true;
    impl.event = TXMLPullEvent::kNone;
    throw;
  }
}

}  // namespace xmlkit

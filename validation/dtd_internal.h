// The DTD model of the validator: the element types with their content
// specifications (a children model compiled once into a deterministic
// automaton), the attribute-list declarations, the entities and notations as
// far as validity needs them, and the validity errors found. The reader fills
// it as it reads the declarations, when it validates; the validator
// (validator_internal.h) checks the content against it. Every table that the
// input fills is keyed by name through the keyed hash, so no DTD can make a
// look-up degrade. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/hash_internal.h"

namespace xmlkit {

// Where something stands, as the reader that feeds the model and the
// validator tells it. Opaque here (an offset in the reader's text, or an index
// into a table of its own): the reader turns it into a source, line and
// column only for the errors, after the fact, so that nothing in the hot path
// computes a position.
using TWhere = std::uint64_t;

// A validity error before the reader resolves its place.
struct TValidityIssue {
  std::string text;
  TWhere where = 0;
};

// The validity errors of one document, in the order they were found, up to a
// limit: past it one last error says so and the rest are dropped, so that a
// crafted document cannot make the list grow without bound (each element can
// break a constraint or two).
class TValidityLog {
 public:
  static constexpr std::size_t kDefaultLimit = 10000;
  explicit TValidityLog(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  void Report(TWhere where, std::string text);
  // Whether the limit was reached: nothing more is recorded.
  bool Full() const noexcept { return full_; }
  const std::vector<TValidityIssue>& Issues() const noexcept { return issues_; }
  // The errors recorded since the last call; the count toward the limit goes on.
  std::vector<TValidityIssue> Take() noexcept {
    std::vector<TValidityIssue> taken;
    taken.swap(issues_);
    return taken;
  }

 private:
  std::vector<TValidityIssue> issues_;
  std::size_t limit_;
  std::size_t count_ = 0;
  bool full_ = false;
};

// ------------------------------------------------------------ declarations

enum class TContentKind : std::uint8_t {
  kUndeclared,  // named somewhere (a content model, an ATTLIST) but not declared
  kEmpty,
  kAny,
  kMixed,     // (#PCDATA | a | b)*, or (#PCDATA)
  kChildren,  // a content model of element names
};

enum class TAttributeType : std::uint8_t {
  kCDATA,
  kID,
  kIDREF,
  kIDREFS,
  kENTITY,
  kENTITIES,
  kNMTOKEN,
  kNMTOKENS,
  kNOTATION,     // NOTATION (n1 | n2): the names in tokens
  kEnumeration,  // (t1 | t2): the tokens in tokens
};

enum class TDefaultKind : std::uint8_t { kRequired, kImplied, kFixed, kValue };

// One attribute definition of an ATTLIST declaration.
struct TAttributeDecl {
  std::string name;
  TAttributeType type = TAttributeType::kCDATA;
  std::vector<std::string> tokens;  // of NOTATION and enumerated types, as declared
  TDefaultKind default_kind = TDefaultKind::kImplied;
  // With #FIXED or a default value: the value after attribute-value
  // normalisation. The model completes the normalisation for the type (drops
  // leading and trailing spaces and runs of spaces of a tokenized type), so
  // the value normalised as CDATA or as the type may be given.
  std::string default_value;
  // Declared in an external markup declaration: in the external subset or in
  // a parameter entity (XML 1.0 section 2.9), for the standalone constraint.
  bool external = false;
  TWhere where = 0;  // of the definition (its name), for the errors about it
  // Filled by the model for a definition it keeps. The tokens by name, when
  // many (views of tokens, which the model never changes); whether the
  // default breaks the syntax of the type (it was said so, once).
  std::unordered_map<std::string_view, std::uint32_t, TKeyedStringHash> token_index;
  bool default_broken = false;
  // Whether value is one of the tokens.
  bool HasToken(std::string_view value) const;
};

// A particle of a children model, in a tree stored in prefix order.
struct TParticle {
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  enum TKind : std::uint8_t { kName, kSequence, kChoice };
  TKind kind = kName;
  char occurrence = 0;           // 0, '?', '*' or '+'
  std::uint32_t name = kNone;    // the element type, for kName
  std::uint32_t parent = kNone;  // index of the enclosing group
  std::uint32_t first = kNone;   // first particle of a group
  std::uint32_t next = kNone;    // next particle of the same group
  std::uint32_t last = kNone;    // last particle of a group, while it is built
};

// The deterministic (Glushkov) automaton of a children model. State 0 is the
// start; state i is the i-th element name of the model, in the order written,
// so a model of N names has N + 1 states. The transitions of a state are a
// row sorted by element type; states whose next names are the same share a
// row (all the names of (a | b | c)* share one).
class TContentAutomaton {
 public:
  static constexpr std::uint32_t kNoState = ~std::uint32_t{0};
  // The state after a child of element type label, or kNoState when the
  // model does not allow it there.
  std::uint32_t Next(std::uint32_t state, std::uint32_t label) const noexcept;
  // Whether the content may end in state.
  bool Final(std::uint32_t state) const noexcept { return row_final_[row_of_state_[state]] != 0; }
  std::size_t States() const noexcept { return row_of_state_.size(); }
  std::size_t Transitions() const noexcept { return edges_.size(); }

 private:
  friend class TContentCompiler;
  struct TEdge {
    std::uint32_t label;
    std::uint32_t target;
  };
  std::vector<std::uint32_t> row_of_state_;
  std::vector<std::uint32_t> row_begin_;  // row r: edges [row_begin_[r], row_begin_[r + 1])
  std::vector<std::uint8_t> row_final_;
  std::vector<TEdge> edges_;
};

// Compiles children models into automata, with a scratch table by element
// type shared by the models of one DTD. The work and the memory of a model
// are in proportion to its transitions, which a limit bounds: a model may
// have up to N * N of them for N names (a sequence of N optional names), and
// past the limit it is reported as too large to check.
class TContentCompiler {
 public:
  static constexpr std::size_t kMaxModelTransitions = std::size_t{1} << 21;
  static constexpr std::size_t kMaxTotalTransitions = std::size_t{1} << 23;
  enum class TResult : std::uint8_t { kOk, kNotDeterministic, kTooLarge };
  // labels: the number of element types, which label the particles.
  explicit TContentCompiler(std::size_t labels);
  // The automaton of the model particles (particles[0] its outermost group);
  // for a model that is not deterministic, ambiguous is the element type
  // that two particles of one row share.
  TResult Compile(const std::vector<TParticle>& particles,
                  std::unique_ptr<TContentAutomaton>& automaton, std::uint32_t& ambiguous);
  std::size_t TotalTransitions() const noexcept { return total_; }

 private:
  std::vector<std::uint32_t> seen_stamp_;  // by label: the row that holds it
  std::vector<std::uint32_t> seen_state_;  // by label: the state it leads to in that row
  std::uint32_t stamp_ = 0;
  std::size_t total_ = 0;
};

// An element type: declared with <!ELEMENT>, or only named so far.
struct TElementType {
  std::uint32_t id = 0;
  std::string name;
  TContentKind content = TContentKind::kUndeclared;
  // Its ELEMENT declaration is an external markup declaration.
  bool external = false;
  TWhere where = 0;  // of its ELEMENT declaration
  // Mixed content: the names allowed, as element type ids in the order
  // written, and sorted for the look-ups.
  std::vector<std::uint32_t> mixed;
  std::vector<std::uint32_t> mixed_sorted;
  // Children content: the model as declared, and its automaton once the DTD
  // is complete (none when the model is not deterministic or too large).
  std::vector<TParticle> particles;
  std::unique_ptr<TContentAutomaton> automaton;
  // Its attributes in the order declared (the first definition of a name
  // counts), with an index by name once there are many (views of the names:
  // a deque never moves what it holds).
  std::deque<TAttributeDecl> attributes;
  std::unordered_map<std::string_view, std::uint32_t, TKeyedStringHash> attribute_index;
  std::int32_t id_attribute = -1;        // the one attribute of type ID
  std::int32_t notation_attribute = -1;  // the one attribute of type NOTATION
};

// A general entity, as validity needs it.
struct TEntityDecl {
  std::string name;
  bool external = false;             // an external entity
  bool unparsed = false;             // with NDATA
  std::string notation;              // of an unparsed entity
  bool declared_externally = false;  // in an external markup declaration
  TWhere where = 0;
};

// The kinds of proper nesting of parameter entities that XML 1.0 asks of a
// validating reader (sections 2.8, 3.2.1 and 3.4).
enum class TNesting : std::uint8_t { kDeclaration, kGroup, kConditionalSection };

// ------------------------------------------------------------------ model

// The declarations of one document's DTD. The reader gives it each
// declaration as it reads it; declaration-time validity constraints are
// checked at once (or, where a later declaration may settle them, by EndDTD),
// and reported to the log given, at the declaration's place.
class TDTDModel {
 public:
  explicit TDTDModel(TValidityLog& log);
  ~TDTDModel();
  TDTDModel(const TDTDModel&) = delete;
  TDTDModel& operator=(const TDTDModel&) = delete;

  // ---- <!ELEMENT>: the reader calls these as it reads the declaration.
  // BeginElementDecl at the name; then one of ContentEmpty, ContentAny,
  // ContentMixed (after "#PCDATA", then MixedName for each name) or a
  // children model: OpenGroup at each "(", GroupName at each name,
  // Separator at a group's first "|" or ",", CloseGroup at each ")" and
  // Occurrence after each name and ")" with the character that follows
  // (anything but '?', '*' and '+' is ignored); EndElementDecl at the ">".
  // text is the reader's id of the text the parenthesis stands in (the
  // document's, or the replacement text of one reference to a parameter
  // entity), for the proper nesting of groups.
  void BeginElementDecl(std::string_view name, TWhere where);
  void ContentEmpty();
  void ContentAny();
  void ContentMixed();
  void MixedName(std::string_view name);
  void OpenGroup(std::uint64_t text = 0);
  void GroupName(std::string_view name);
  void Separator(int c);
  void CloseGroup(std::uint64_t text = 0);
  void Occurrence(int c);
  // external: the declaration is an external markup declaration.
  void EndElementDecl(bool external);

  // ---- <!ATTLIST>: one call per attribute definition. The first definition
  // of an attribute of an element type counts: a later one is checked as a
  // declaration but otherwise dropped, and the call returns false.
  bool DeclareAttribute(std::string_view element, TAttributeDecl definition);

  // ---- <!ENTITY> (general and parameter entities) and <!NOTATION>. The
  // first declaration of an entity counts; a notation declared twice is an error.
  void DeclareEntity(std::string_view name, bool parameter, bool external, bool unparsed,
                     std::string_view notation, bool declared_externally, TWhere where);
  void DeclareNotation(std::string_view name, TWhere where);

  // ---- what only the reader sees: a declaration, group or conditional
  // section whose two ends stand in different texts (a parameter entity's
  // replacement text and another); an undeclared parameter entity.
  void ReportNesting(TNesting kind, TWhere where);
  void ReportUndeclaredParameterEntity(std::string_view name, TWhere where);

  // After the internal and the external subset: the checks that wait for the
  // whole DTD (notations named, NOTATION attributes of EMPTY elements) and
  // the automata of the children models, each compiled once. Called again, or
  // after no declaration at all, it does nothing more.
  void EndDTD();
  bool Ended() const noexcept { return ended_; }

  // ---- queries, for the validator and for the reader's attribute defaults.
  const TElementType* FindElement(std::string_view name) const noexcept;
  const TElementType& Element(std::uint32_t id) const noexcept { return *elements_[id]; }
  std::size_t ElementCount() const noexcept { return elements_.size(); }
  // The attribute definition of name for type, or nullptr.
  const TAttributeDecl* FindAttribute(const TElementType& type, std::string_view name) const;
  std::int32_t AttributeIndex(const TElementType& type, std::string_view name) const;
  const TEntityDecl* FindEntity(std::string_view name) const noexcept;
  bool NotationDeclared(std::string_view name) const noexcept;
  // The content specification as a message shows it: EMPTY, ANY,
  // (#PCDATA | a)* or (title, section*); cut to a readable length.
  const std::string& ModelText(const TElementType& type) const;
  // The problem of value for the attribute's type as a message tail (`is not
  // a name`, `is not one of (a | b)`), or empty when it fits the type's syntax.
  static std::string SyntaxProblem(const TAttributeDecl& decl, std::string_view value);
  TValidityLog& Log() noexcept { return log_; }

  // ---- the syntax of names and values (members, so that their short names
  // meet no other of the library).
  // Whether s is a Name, a Nmtoken, of XML 1.0 fifth edition (UTF-8).
  static bool IsName(std::string_view s) noexcept;
  static bool IsNmtoken(std::string_view s) noexcept;
  // Whether c is white space of XML (space, tab, line feed, carriage return).
  static bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Calls f with each token of a value of a list type (tokens separated by white space).
  template <typename F>
  static void ForEachToken(std::string_view value, F&& f) {
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (i < n) {
      while (i < n && IsSpace(value[i])) ++i;
      const std::size_t start = i;
      while (i < n && !IsSpace(value[i])) ++i;
      if (i > start) f(value.substr(start, i - start));
    }
  }
  // The value with leading and trailing spaces dropped and each run of
  // spaces made one, as attribute-value normalisation does for a tokenized type.
  static std::string CollapseSpaces(std::string_view value);
  // s in double quotes for a message, cut to a readable length.
  static std::string Quoted(std::string_view s);

 private:
  TElementType& Intern(std::string_view name);
  void ReportAttribute(const TElementType& type, const TAttributeDecl& decl, std::string text);
  void CompileModels();

  TValidityLog& log_;
  std::vector<std::unique_ptr<TElementType>> elements_;  // by id
  std::unordered_map<std::string_view, std::uint32_t, TKeyedStringHash> element_index_;
  // Entities in the order declared, and by name (views of their own names).
  std::vector<std::unique_ptr<TEntityDecl>> entities_;
  std::unordered_map<std::string_view, const TEntityDecl*, TKeyedStringHash> entity_index_;
  std::unordered_map<std::string_view, std::unique_ptr<TEntityDecl>, TKeyedStringHash>
      parameter_entities_;
  std::deque<std::string> notation_names_;
  std::unordered_map<std::string_view, TWhere, TKeyedStringHash> notations_;
  // The element declaration being read.
  struct TElementCapture {
    bool active = false;
    std::string name;
    TWhere where = 0;
    TContentKind content = TContentKind::kUndeclared;
    std::vector<std::uint32_t> mixed;  // in the order written
    std::vector<TParticle> particles;
    std::uint32_t open = TParticle::kNone;      // the innermost open group
    std::uint32_t previous = TParticle::kNone;  // the particle an occurrence applies to
    std::vector<std::uint64_t> group_texts;     // of the open groups
    bool nesting_reported = false;
  } capture_;
  // The display of each element type's content by id, made when first asked for.
  mutable std::vector<std::string> model_texts_;
  bool ended_ = false;
};

}  // namespace xmlkit

// Children models as deterministic automata: which child sequences each
// model accepts, the models XML 1.0 appendix E calls not deterministic, the
// size of what is built, and a comparison of many random models with a
// reference: first, last and follow sets computed the textbook way, which
// tell determinism and, simulated as a set of positions, the language.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "validation_support.h"

namespace xmlkit_validation {
namespace {

// A model of single-letter names, declared as the content of "doc" with
// every letter declared EMPTY.
struct TModel {
  // The letters a to h are declared even when the model does not use them, so that a refused
  // sequence may hold a letter foreign to the model: it has an id but no transition.
  explicit TModel(const std::string& model) : model_(log_) {
    std::string dtd = "<!ELEMENT doc " + model + ">";
    for (char c = 'a'; c <= 'h'; ++c) dtd += std::string("<!ELEMENT ") + c + " EMPTY>";
    Declare(model_, dtd, false, 0);
    model_.EndDTD();
  }
  // Null when the model was refused, so test it before calling Accepts. The element keeps
  // ownership, and the pointer must not outlive this TModel.
  const TContentAutomaton* Automaton() const { return model_.FindElement("doc")->automaton.get(); }
  // Whether the automaton accepts the letters of children.
  bool Accepts(const std::string& children) const {
    const TContentAutomaton* automaton = Automaton();
    std::uint32_t state = 0;
    for (char c : children) {
      state = automaton->Next(state, model_.FindElement(std::string(1, c))->id);
      // Must leave here, as kNoState is no state to go on from. For (a, b, c) the sequence "abcc"
      // fails at this point.
      if (state == TContentAutomaton::kNoState) return false;
    }
    // A sequence that stops too early, such as "ab" for (a, b, c), passes the loop and is refused
    // by this test.
    return automaton->Final(state);
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const TValidityIssue& issue : log_.Issues()) texts.push_back(issue.text);
    return texts;
  }
  // Declared before model_, which is constructed from it: members are initialised in the order of
  // declaration.
  TValidityLog log_;
  TDTDModel model_;
};

struct TLanguageCase {
  const char* model;
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

// Each model here must be deterministic, or the test stops for want of an automaton. In (a?, b*,
// c+), "aac" fails at its second a, while "a" fails at the end because c+ needs one c.
const TLanguageCase kLanguages[] = {
    {"(a)", {"a"}, {"", "aa", "b"}},
    {"(a, b, c)", {"abc"}, {"", "ab", "abcc", "bac"}},
    {"(a | b | c)", {"a", "b", "c"}, {"", "ab"}},
    {"(a?, b*, c+)", {"c", "ac", "bbcc", "abc"}, {"", "a", "aac", "cb"}},
    {"((a, b)+ | c)*", {"", "ab", "ababc", "ccab"}, {"a", "b", "aba"}},
    {"(a, (b | c)*, d?)", {"a", "ad", "abccbd"}, {"", "d", "add", "abdc"}},
    {"(((a)+)?)", {"", "a", "aaa"}, {"b"}},
    {"((a))*", {"", "aaaa"}, {"b"}},
    {"(a*, b?)*", {"", "b", "bba", "abab"}, {"c"}},
    {"((a | b)*, c?)*", {"", "c", "cc", "acbca"}, {"d"}},
    {"(a, a)", {"aa"}, {"a", "aaa"}},
    {"(a?, b, a?)", {"b", "ab", "ba", "aba"}, {"aab", "bb"}},
    {"((a, b)*, c)", {"c", "abc", "ababc"}, {"ab", "acb"}},
    {"(a, (b, (c, (d, e?)?)?)?)", {"a", "ab", "abcd", "abcde"}, {"", "ac", "abcdee"}},
};

class Languages : public ::testing::TestWithParam<TLanguageCase> {};

TEST_P(Languages, AcceptWhatTheModelSays) {
  const TLanguageCase& c = GetParam();
  const TModel model(c.model);
  // A fatal check, since Accepts would dereference the null automaton.
  ASSERT_TRUE(model.Automaton()) << Joined(model.Errors());
  for (const std::string& children : c.accepted) EXPECT_TRUE(model.Accepts(children)) << children;
  for (const std::string& children : c.refused) EXPECT_FALSE(model.Accepts(children)) << children;
}

INSTANTIATE_TEST_SUITE_P(Automata, Languages, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<TLanguageCase>& info) {
                           // Test names may hold just letters, digits and underscores, so the
                           // row's index stands in for the model's text. Inserting a row renumbers
                           // those after it.
                           return "Model" + std::to_string(info.index);
                         });

// In (a?, a) a first a could be either particle; in ((a, b)*, a) an a at the start or after a b
// could begin another round or be the last one.
TEST(Automata, AmbiguousModelsAreRefusedAtTheirDeclaration) {
  const std::pair<const char*, const char*> kAmbiguous[] = {
      {"((b, c) | (b, d))", "b"}, {"(a?, a)", "a"},
      {"(a*, a)", "a"},           {"((a, b)*, a)", "a"},
      {"(a | a)", "a"},           {"((a | b)*, a?)", "a"},
      {"(c, (a+, a))", "a"},      {"((a, b)?, (a | c))", "a"},
      {"((a*, b?)*, a)", "a"},
  };
  for (const auto& [text, name] : kAmbiguous) {
    const TModel model(text);
    EXPECT_FALSE(model.Automaton()) << text;
    // The whole log is compared, so a second message for the same model fails the test as well.
    EXPECT_EQ(Joined(model.Errors()),
              std::string("Content model of element \"doc\" not deterministic: \"") + name +
                  "\" matches more than one particle\n")
        << text;
  }
}

TEST(Automata, StatesAreTheNamesAndRowsAreShared) {
  // One state per name and one for the start; the names of a repeated
  // choice share one row.
  const TModel choice("(a | b | c | d)*");
  ASSERT_TRUE(choice.Automaton());
  EXPECT_EQ(choice.Automaton()->States(), 5u);
  EXPECT_EQ(choice.Automaton()->Transitions(), 8u);  // the start's row and the shared one
  const TModel sequence("(a, b, a, c, a)");
  ASSERT_TRUE(sequence.Automaton());
  // States count occurrences, not distinct letters: five names, three of them a, and the start.
  // Every state but the last has one way on, which makes five transitions.
  EXPECT_EQ(sequence.Automaton()->States(), 6u);
  EXPECT_EQ(sequence.Automaton()->Transitions(), 5u);
}

// ---- random models against the references

class TRandom {
 public:
  // A fixed seed gives the same models on each run. The added 7 keeps seed 0 from giving state 0,
  // which the shifts and xors below could not leave.
  explicit TRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 7) {}
  // Gives 0 to n - 1; n must not be 0.
  std::uint32_t Below(std::uint32_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ % n);
  }

 private:
  std::uint64_t state_;
};

// A random model over the letters a to e, as DTD text.
std::string Particle(TRandom& random, int depth, bool group) {
  std::string p;
  // The outermost particle is forced to be a group, as a content model needs its parentheses. From
  // depth 3 on only letters are made, so the recursion ends with groups at most three deep.
  if (group || (depth < 3 && random.Below(3) == 0)) {
    // Drawn once for the group, because a DTD does not allow "," and "|" to be mixed within one
    // pair of parentheses.
    const char separator = random.Below(2) ? ',' : '|';
    const std::uint32_t count = 1 + random.Below(3);
    p = "(";
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i) p += separator;
      p += Particle(random, depth + 1, false);
    }
    p += ")";
  } else {
    p = std::string(1, static_cast<char>('a' + random.Below(5)));
  }
  // Index 0 picks the NUL, which means no mark; one particle in four or so goes without.
  const char occurrence = "\0?*+"[random.Below(4)];
  if (occurrence) p += occurrence;
  return p;
}

// The textbook construction: first, last and follow sets of positions,
// which tell whether a model is deterministic (XML 1.0 appendix E) and,
// followed as a set of positions, which sequences it accepts.
class TReference {
 public:
  // Reads the text exactly as Particle writes it: well formed and without spaces.
  explicit TReference(const std::string& dtd);
  bool Deterministic() const;
  bool Accepts(const std::string& children) const;

 private:
  struct TSets {
    // Positions, not letters: in (a?, a) the two names are positions 0 and 1, both labelled a.
    std::set<int> first, last;
    bool nullable = false;
  };
  std::vector<char> label_;
  std::map<int, std::set<int>> follow_;
  TSets root_;
};

TReference::TReference(const std::string& dtd) {
  std::vector<char>& label = label_;
  std::map<int, std::set<int>>& follow = follow_;
  std::size_t at = 0;
  // A recursive descent is fine here: the models are small.
  std::function<TSets()> particle = [&]() -> TSets {
    TSets s;
    if (dtd[at] == '(') {
      ++at;
      std::vector<TSets> parts{particle()};
      // A group of one keeps this default; as a sequence or as a choice its sets come out the
      // same.
      char separator = ',';
      while (dtd[at] == ',' || dtd[at] == '|') {
        separator = dtd[at++];
        parts.push_back(particle());
      }
      ++at;  // ')'
      if (separator == '|') {
        for (const TSets& part : parts) {
          s.first.insert(part.first.begin(), part.first.end());
          s.last.insert(part.last.begin(), part.last.end());
          s.nullable = s.nullable || part.nullable;
        }
      } else {
        // During the loop nullable means that all parts so far can be empty. It is tested before
        // the part's own nullable is merged in, so a part adds its first set when everything
        // before it can be skipped: (a?, b*, c+) starts with a, b or c.
        s.nullable = true;
        for (const TSets& part : parts) {
          if (s.nullable) s.first.insert(part.first.begin(), part.first.end());
          s.nullable = s.nullable && part.nullable;
        }
        // Walks back from the end until a part that cannot be empty has been added: (a, b?) ends
        // with b or a.
        bool open = true;
        for (std::size_t i = parts.size(); i-- > 0 && open;) {
          s.last.insert(parts[i].last.begin(), parts[i].last.end());
          open = parts[i].nullable;
        }
        // Links the ends of a part to the starts of later ones, going on past those that can be
        // empty: in (a, b?, c) a is followed by b and by c.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
          for (std::size_t j = i + 1; j < parts.size(); ++j) {
            for (int p : parts[i].last)
              follow[p].insert(parts[j].first.begin(), parts[j].first.end());
            if (!parts[j].nullable) break;
          }
        }
      }
    } else {
      const int position = static_cast<int>(label.size());
      label.push_back(dtd[at++]);
      s.first = s.last = {position};
      // Makes an empty entry even if nothing follows the position; Accepts looks it up with at(),
      // which throws for a missing key.
      follow[position];
    }
    const char occurrence = at < dtd.size() ? dtd[at] : '\0';
    if (occurrence == '?' || occurrence == '*' || occurrence == '+') {
      ++at;
      if (occurrence != '+') s.nullable = true;
      // Repetition leads from the ends back to the starts: in (a, b)+ b is followed by a. A "?"
      // adds no such link.
      if (occurrence != '?')
        for (int p : s.last) follow[p].insert(s.first.begin(), s.first.end());
    }
    return s;
  };
  root_ = particle();
}

// A conflict is two different positions with one letter in the first set or in a follow set. For
// (a*, a) the first set holds positions 0 and 1, both a.
bool TReference::Deterministic() const {
  auto distinct_labels = [&](const std::set<int>& positions) {
    std::set<char> seen;
    for (int p : positions)
      if (!seen.insert(label_[static_cast<std::size_t>(p)]).second) return false;
    return true;
  };
  if (!distinct_labels(root_.first)) return false;
  for (const auto& entry : follow_)
    if (!distinct_labels(entry.second)) return false;
  return true;
}

// Keeps every position the last letter may have matched, so it needs no deterministic model. Once
// the set is empty it stays empty and the answer is false.
bool TReference::Accepts(const std::string& children) const {
  if (children.empty()) return root_.nullable;
  std::set<int> now;
  for (int p : root_.first)
    if (label_[static_cast<std::size_t>(p)] == children[0]) now.insert(p);
  for (std::size_t i = 1; i < children.size(); ++i) {
    std::set<int> next;
    for (int p : now)
      for (int q : follow_.at(p))
        if (label_[static_cast<std::size_t>(q)] == children[i]) next.insert(q);
    now.swap(next);
  }
  for (int p : now)
    if (root_.last.count(p)) return true;
  return false;
}

TEST(Automata, RandomModelsMatchTheReference) {
  TRandom random(2024);
  int deterministic = 0, accepted = 0;
  for (int m = 0; m < 400; ++m) {
    const std::string dtd = Particle(random, 0, true);
    const TModel compiled(dtd);
    const TReference reference(dtd);
    ASSERT_EQ(compiled.Automaton() != nullptr, reference.Deterministic())
        << dtd << "\n"
        << Joined(compiled.Errors());
    // A refused model has no automaton to run; agreement on the refusal is all there is to
    // compare.
    if (!reference.Deterministic()) continue;
    ++deterministic;
    for (int s = 0; s < 40; ++s) {
      std::string children;
      // Lengths run from 0 to 6, so the empty sequence is tried too.
      const std::uint32_t length = random.Below(7);
      for (std::uint32_t i = 0; i < length; ++i)
        children += static_cast<char>('a' + random.Below(5));
      const bool expected = reference.Accepts(children);
      ASSERT_EQ(compiled.Accepts(children), expected) << dtd << " on \"" << children << "\"";
      accepted += expected;
    }
  }
  // Both kinds were met often enough to mean something.
  EXPECT_GT(deterministic, 100);
  // At least 21 of the 400 models must be ambiguous, so that the refusals are tested as well.
  EXPECT_LT(deterministic, 380);
  // Guards against agreement that rests almost wholly on refused sequences.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace xmlkit_validation

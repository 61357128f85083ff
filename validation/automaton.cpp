// Children models compiled into deterministic automata: the Glushkov
// (position) automaton of XML 1.0 appendix E, whose states are the model's
// element names and whose rows are their follow sets. A model is
// deterministic when no row (nor the first set) holds two different
// particles of one element type.
//
// The rows are made top-down without a follow set per name: what may follow
// the end of a particle is a row too (its continuation), and a name's row is
// its continuation, or that with the name itself when it repeats. Particles
// of a choice share their group's continuation, so (a | b | c)* has one row
// for all its names. A row is made from the first set of a particle and, when
// that particle may be empty, the row after it: the work is in proportion to
// the transitions made. Nothing here recurses.
#include <algorithm>

#include "validation/dtd_internal.h"

namespace xmlkit {

std::uint32_t TContentAutomaton::Next(std::uint32_t state, std::uint32_t label) const noexcept {
  const std::uint32_t row = row_of_state_[state];
  const TEdge* first = edges_.data() + row_begin_[row];
  const TEdge* last = edges_.data() + row_begin_[row + 1];
  const TEdge* hit = std::lower_bound(
      first, last, label, [](const TEdge& edge, std::uint32_t key) { return edge.label < key; });
  return hit != last && hit->label == label ? hit->target : kNoState;
}

TContentCompiler::TContentCompiler(std::size_t labels)
    : seen_stamp_(labels, 0), seen_state_(labels, 0) {}

namespace {

constexpr std::uint32_t kNone = TParticle::kNone;

// A model's particles as the construction reads them: a group of one particle
// is merged into it (((a)+)? is a*), and each particle knows whether it may be
// empty, whether it repeats, its children and its state.
struct TNode {
  bool optional = false;       // ? or *
  bool repeats = false;        // * or +
  bool nullable = false;       // matches the empty sequence
  std::uint32_t self = 0;      // the particle this one stands for after merging
  std::uint32_t children = 0;  // first entry in the child list
  std::uint32_t child_count = 0;
  std::uint32_t state = 0;  // of a name
  // Where the first set of this particle is found: itself, or the first
  // child of a sequence whose first child may not be empty (whose first set
  // it is), followed down; so that listing a first set visits no particle
  // that adds no name.
  std::uint32_t first_at = 0;
};

}  // namespace

TContentCompiler::TResult TContentCompiler::Compile(const std::vector<TParticle>& particles,
                                                    std::unique_ptr<TContentAutomaton>& automaton,
                                                    std::uint32_t& ambiguous) {
  automaton.reset();
  const std::uint32_t n = static_cast<std::uint32_t>(particles.size());
  if (n == 0) return TResult::kTooLarge;  // not a model; never given by the model
  std::vector<TNode> nodes(n);
  std::uint32_t names = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char occurrence = particles[i].occurrence;
    nodes[i].optional = occurrence == '?' || occurrence == '*';
    nodes[i].repeats = occurrence == '*' || occurrence == '+';
    nodes[i].self = i;
    if (particles[i].kind == TParticle::kName) nodes[i].state = ++names;
  }
  // Children come after their group in prefix order: from the last particle
  // back, each group sees its children done.
  std::vector<std::uint32_t> child_list;
  child_list.reserve(n);
  std::vector<std::uint32_t> scratch;
  for (std::uint32_t i = n; i-- > 0;) {
    const TParticle& p = particles[i];
    if (p.kind == TParticle::kName) continue;
    scratch.clear();
    for (std::uint32_t c = p.first; c != kNone; c = particles[c].next)
      scratch.push_back(nodes[c].self);
    if (scratch.size() == 1) {
      TNode& only = nodes[scratch[0]];
      only.optional = only.optional || nodes[i].optional;
      only.repeats = only.repeats || nodes[i].repeats;
      nodes[i].self = scratch[0];
      continue;
    }
    nodes[i].children = static_cast<std::uint32_t>(child_list.size());
    nodes[i].child_count = static_cast<std::uint32_t>(scratch.size());
    child_list.insert(child_list.end(), scratch.begin(), scratch.end());
  }
  // Nullable and first_at, children first: the flags merged into a particle
  // are all there once the loop above is done.
  for (std::uint32_t i = n; i-- > 0;) {
    TNode& node = nodes[i];
    if (node.self != i) continue;
    node.first_at = i;
    if (particles[i].kind == TParticle::kName) {
      node.nullable = node.optional;
      continue;
    }
    const std::uint32_t* child = child_list.data() + node.children;
    bool nullable = particles[i].kind == TParticle::kSequence;
    for (std::uint32_t k = 0; k < node.child_count; ++k) {
      if (particles[i].kind == TParticle::kSequence)
        nullable = nullable && nodes[child[k]].nullable;
      else
        nullable = nullable || nodes[child[k]].nullable;
    }
    node.nullable = node.optional || nullable;
    if (particles[i].kind == TParticle::kSequence && !nodes[child[0]].nullable)
      node.first_at = nodes[child[0]].first_at;
  }

  auto result = std::make_unique<TContentAutomaton>();
  TContentAutomaton& a = *result;
  a.row_of_state_.assign(names + std::size_t{1}, 0);
  using TEdge = TContentAutomaton::TEdge;
  std::vector<std::uint32_t> pending;  // particles whose first sets are being listed
  bool ambiguous_found = false;
  bool too_large = false;
  // The row of the first set of particle x, with the row `tail` after it
  // (kNone: none); returns its number.
  auto new_row = [&](std::uint32_t x, std::uint32_t tail) -> std::uint32_t {
    if (++stamp_ == 0) {  // the stamps wrapped: start them again
      std::fill(seen_stamp_.begin(), seen_stamp_.end(), 0);
      stamp_ = 1;
    }
    const std::uint32_t row = static_cast<std::uint32_t>(a.row_final_.size());
    const std::size_t begin = a.edges_.size();
    auto add = [&](std::uint32_t label, std::uint32_t target) {
      if (seen_stamp_[label] == stamp_) {
        // The same particle reached twice is one transition; two particles
        // of one element type make the model ambiguous.
        if (seen_state_[label] != target && !ambiguous_found) {
          ambiguous_found = true;
          ambiguous = label;
        }
        return;
      }
      seen_stamp_[label] = stamp_;
      seen_state_[label] = target;
      if (a.edges_.size() >= kMaxModelTransitions || total_ >= kMaxTotalTransitions) {
        too_large = true;
        return;
      }
      a.edges_.push_back(TEdge{label, target});
      ++total_;
    };
    pending.assign(1, nodes[x].first_at);
    while (!pending.empty() && !ambiguous_found && !too_large) {
      const std::uint32_t at = pending.back();
      pending.pop_back();
      const TParticle& p = particles[at];
      if (p.kind == TParticle::kName) {
        add(p.name, nodes[at].state);
        continue;
      }
      const std::uint32_t* child = child_list.data() + nodes[at].children;
      for (std::uint32_t k = 0; k < nodes[at].child_count; ++k) {
        pending.push_back(nodes[child[k]].first_at);
        if (p.kind == TParticle::kSequence && !nodes[child[k]].nullable) break;
      }
    }
    bool final = false;
    if (tail != kNone) {
      final = a.row_final_[tail] != 0;
      for (std::uint32_t k = a.row_begin_[tail], end = a.row_begin_[tail + 1];
           k < end && !ambiguous_found && !too_large; ++k) {
        const TEdge edge = a.edges_[k];
        add(edge.label, edge.target);
      }
    }
    std::sort(a.edges_.begin() + static_cast<std::ptrdiff_t>(begin), a.edges_.end(),
              [](const TEdge& x, const TEdge& y) { return x.label < y.label; });
    a.row_final_.push_back(final ? 1 : 0);
    a.row_begin_.push_back(static_cast<std::uint32_t>(a.edges_.size()));
    return row;
  };

  // Row 0: the end of the content, nothing after it.
  a.row_begin_.push_back(0);
  a.row_final_.push_back(1);
  a.row_begin_.push_back(0);
  const std::uint32_t end_row = 0;
  const std::uint32_t root = nodes[0].self;
  a.row_of_state_[0] = new_row(root, nodes[root].nullable ? end_row : kNone);

  // Top-down: each particle with the row that follows its end.
  struct TItem {
    std::uint32_t particle;
    std::uint32_t after;
  };
  std::vector<TItem> work{{root, end_row}};
  std::vector<std::uint32_t> afters;
  while (!work.empty() && !ambiguous_found && !too_large) {
    const TItem item = work.back();
    work.pop_back();
    const TNode& node = nodes[item.particle];
    // Inside a repeating particle, its first set may follow its end.
    const std::uint32_t inner = node.repeats ? new_row(item.particle, item.after) : item.after;
    const TParticle& p = particles[item.particle];
    if (p.kind == TParticle::kName) {
      a.row_of_state_[node.state] = inner;
      continue;
    }
    const std::uint32_t* child = child_list.data() + node.children;
    if (p.kind == TParticle::kChoice) {
      for (std::uint32_t k = 0; k < node.child_count; ++k) work.push_back(TItem{child[k], inner});
      continue;
    }
    // A sequence: after child k comes the first set of child k + 1, and what
    // comes after that one when it may be empty.
    afters.assign(node.child_count, inner);
    for (std::uint32_t k = node.child_count - 1; k > 0 && !ambiguous_found && !too_large; --k) {
      const std::uint32_t next = child[k];
      afters[k - 1] = new_row(next, nodes[next].nullable ? afters[k] : kNone);
    }
    for (std::uint32_t k = 0; k < node.child_count; ++k) work.push_back(TItem{child[k], afters[k]});
  }
  if (ambiguous_found) {
    total_ -= a.edges_.size();
    return TResult::kNotDeterministic;
  }
  if (too_large) {
    total_ -= a.edges_.size();
    return TResult::kTooLarge;
  }
  a.edges_.shrink_to_fit();
  automaton = std::move(result);
  return TResult::kOk;
}

}  // namespace xmlkit

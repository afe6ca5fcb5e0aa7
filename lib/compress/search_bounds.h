// Bounds of the edit search: the bound test before a candidate's search and
// the potentials of search states (search_bounds.cpp).
#pragma once
#include <cstdint>

#include "lib/compress/search_state.h"

// True when some node of the edit tree from the mismatch (i, j, l), explored
// without the dominance list, scores above `threshold`. The dominance list only
// ends branches early, so when this is false no result of editSearch from
// the same state scores above `threshold`. Stops at the first such node.
// With `prefixAligns` the caller knows that the first k characters align
// (prefixWithin) and that the threshold makes them the ones to test.
bool editSearchCanExceed(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j, int32_t l,
                      int32_t threshold, bool prefixAligns = false);

// How many characters from a candidate's mismatch (extension l, l <= threshold)
// editSearchCanExceed's first test asks to align with b edits: min(k,
// threshold + c + 1 - l), c the smaller cost factor (>= 0; see there).
inline int64_t boundTestLength(const Sequence& q, int32_t threshold, int32_t l) {
  const int32_t cmin = q.editCost < q.deletionCost ? q.editCost : q.deletionCost;
  const int64_t needed = static_cast<int64_t>(threshold) + cmin + 1 - l;
  return needed < q.windowLength ? needed : q.windowLength;
}

// Whether the potentials apply to the text's options (b >= 1 and k within
// the relaxed search's reach, edits that cost something).
bool potentialApplies(SearchState& st, const Sequence& q);
// The potential of state (i, j): how far any node of a subtree that starts
// there can rise above its start. Where it is above `need` it returns the
// characters left instead; with `mostStates`, -1 once the relaxed search has
// taken that many states.
int32_t potential(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j, int32_t need,
                  int64_t mostStates = INT64_MAX);
// The potential of (i, j) where it needs no search (-1 otherwise).
int32_t knownPotential(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j);

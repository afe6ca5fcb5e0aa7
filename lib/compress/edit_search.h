// Approximate continuation of a repeat candidate through substitutions,
// insertions and deletions: a depth-first search over edit sequences.
#pragma once
#include "lib/compress/search_state.h"

// Result of one search: the best extension length and its edit counts; the
// edit list is left in st.editList.
struct EditResult {
  int32_t extension = 0;
  int32_t editCount = 0;
  int32_t deletionCount = 0;
};

// Searches from the candidate's first mismatch (state i, j, l) for repeat kind
// `kind`. Uses st.path, st.dominanceList and st.editList as working space.
EditResult editSearch(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j, int32_t l);

// Code of the actual character b where a was expected (b != a).
unsigned char editCharCode(const Sequence& q, unsigned char a, unsigned char b);

// The rules of the edit tree that the search (edit_search.cpp) and the bound
// test's walk (search_bounds.cpp) both follow: the window rule, the edits a
// node may branch into, and the root of a path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/compress/search_state.h"

// 1 when one more edit at a node at `depth` (of `path`, root first) whose
// mismatch lies at extension length `position` would put b + 1 edits within
// fewer than k positions.
inline int refusedByWindow(const Sequence& q, const std::vector<EditNode>& path, size_t depth, int32_t position) {
  if (q.windowEdits <= 0) return 1;
  if (depth < static_cast<size_t>(q.windowEdits)) return 0;
  return position - path[depth - static_cast<size_t>(q.windowEdits)].extensionAt < q.windowLength ? 1 : 0;
}

// The edits a node at its mismatch may branch into, reached by edit `edit`:
// right after an insertion or a deletion with nothing matched since, only the
// same edit may follow; otherwise all three.
inline void allowChildren(EditNode& n, EditOperation edit, bool matched) {
  if (!matched && edit != editSubstitution) {
    n.nextChild = n.lastChild = edit;
  } else {
    n.nextChild = editSubstitution;
    n.lastChild = editDeletion;
  }
}

// Starts `path` with the root: the candidate's first mismatch (i, j) at
// extension length l, from which all three edits are tried.
inline void startPath(std::vector<EditNode>& path, int32_t i, int32_t j, int32_t l) {
  path.clear();
  path.push_back(EditNode{.i = i, .j = j, .extensionAt = l, .nextChild = editSubstitution, .lastChild = editDeletion});
}

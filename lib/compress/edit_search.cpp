// The edit search: how far a repeat candidate extends through substitutions,
// insertions and deletions past its exact run.
//
// Algorithm
// ---------
// A depth-first search over edit sequences from the candidate's first
// mismatch: the root is that mismatch, at text position i, copy position j
// and extension length l (the characters covered past the word). At a
// mismatch a node branches into three edits: a substitution covers the text
// character and moves the copy on, an insertion covers the text character
// only, a deletion moves the copy on only. Each child then follows its exact
// run to its own next mismatch. Right after an insertion or a deletion with
// no match since, only the same edit may follow (no mixed runs of indels).
// A branch ends where the text or the copy ends, where the window rule
// refuses one more edit (b + 1 edits within fewer than k positions), or where
// the dominance list says the best path so far reached the same state with no
// more edits. A node's score is its extension less editCost per substitution or
// insertion and deletionCost per deletion. Where a branch ends, the best node of its
// path (the highest score above 0, the deepest among equal ones) competes with
// the candidate's best result; only a strictly higher score replaces it, and
// the dominance list is then rebuilt from the new best path. The result is the
// best path: its extension, its edits, and the edit list of the record.
//
// Properties
// ----------
// - The result is the full search's result (where the effort limit does not cut it):
//   every shortcut below only skips subtrees that provably cannot replace the
//   best result, or records at once what the skipped subtree would have.
// - Only the current path is alive (a stack of nodes): memory is the path's
//   depth plus the pruning tables, whose size is capped.
//
// Degenerate cases
// ----------------
// In periodic and low-complexity sequence many edit orders reach the same
// state, and the tree is exponential in the repeat's length. Exact pruning
// (below) tames most of it; where it cannot, the effort limit (--effort: the
// work of one position, these nodes among it) stops the search, whose best
// result so far is a valid repeat like any other, and the count of cut
// positions is reported.
//
// Optimizations, and why each is sound
// ------------------------------------
// - Exact runs many characters at a time (copyRun: packed DNA, 32 bases a
//   word), stopping only where the dominance list names a position.
// - Pruning, once a tree has grown past st.smallTree nodes (the potentials
//   past st.potentialTree; EditSearch's comment proves each bound): a
//   subtree is skipped when none of its nodes
//   can score above the best result, by the characters left, by a memo of
//   bounds of subtrees already explored (by their start state, shared by the
//   position's candidates), and by the potential of a state, the best gain of
//   a relaxed search that holds for every real path from it.
// - The potentials and the bound test before a search live in
//   search_bounds.cpp, the alignment tests they share in prefix_alignment.cpp.
// - Tables per position: the memo and the potentials depend only on the
//   text, the options and the states, so one table serves every candidate of
//   a position; they are cleared at the next, so that no result depends on
//   which positions a thread searched before. A table that fills up within
//   a position is cleared too (the memo always, the potentials for a search
//   grown large: st.largeTree), since its values only save work.

#include "lib/compress/edit_search.h"

#include <algorithm>
#include <cstring>

#include "lib/common/alphabet.h"
#include "lib/compress/edit_search_memo.h"
#include "lib/compress/edit_tree.h"
#include "lib/compress/search_bounds.h"

unsigned char editCharCode(const Sequence& q, unsigned char a, unsigned char b) {
  if (q.dna) {
    if (b == sim(a)) return 0;
    if (b == q.complement[a]) return 1;
    return 2;
  }
  return static_cast<unsigned char>(q.alphabet.symbolOfChar[b]);
}

namespace {

// The search over one candidate. Only the nodes of the current path are alive:
// st.path holds them, root first; a node's depth is its index.
//
// Pruning. The search's outcome (the best result, and the dominance list
// rebuilt from it) changes only where a branch ends with a chosen node that
// scores strictly above the best result so far. So a subtree none of whose
// nodes scores above the best can be skipped, with one care: the branch end
// records the best node of the whole path, ancestors included. When that node
// of the path above the subtree (score P) already beats the best result, the
// subtree's first branch end would record it, and nothing in the subtree can
// change more once it has, as long as all the subtree's nodes score below P;
// skipping then means recording that node at once. Two facts prove a
// subtree hopeless:
//  - Its remaining length. An edit costs editCost >= 1 or deletionCost >= 0 and covers
//    at most one character, so a node's score rises by at most the number of
//    characters its path matches: at most the text left after the start, and
//    for a backward copy the copy left before it.
//  - Its memo entry. Without the dominance list, what a subtree explores,
//    and how far its scores rise above its start's, depend only on its start
//    (the text and copy positions after its first edit, that edit, the kind)
//    and on the mismatch positions of the last b nodes above it, which the
//    window rule reads, and only while they lie fewer than k positions
//    back: the memo key. The dominance list only ends branches earlier
//    (where a node scores no more than it would have), so each explored
//    subtree leaves a bound that holds under any list: the highest of its
//    nodes' scores, of its skipped children's bounds, and, where the list
//    ended a branch, of that node's score plus its potential (below). It
//    serves every later subtree of the same key, in any candidate of the
//    position. Sharper, while the best result and the list are those it was
//    explored under: a subtree that brought no improvement proves hopeless
//    every later one of its key whose start scores no more and has no fewer
//    edits (the list then cuts at least as much). Such repeats of a state
//    are what makes the tree exponential in periodic and low-complexity
//    sequence, where edit orders that reach the same state abound.
// Pruning starts once the tree has grown past st.smallTree nodes, the
// potentials past st.potentialTree (before, it would cost more than it
// saves); with `prune` false the search explores everything (the reference
// of the tests).
//
// The effort limit (`limit` >= 0) counts the search's nodes into its
// position's work; once that passes the limit, the search ends with the best
// result found so far, a valid repeat like any other, and the position takes
// no further candidate.
struct EditSearch {
  SearchState& st;
  const Sequence& q;
  const RepeatKind kind;
  const int32_t dir; // copy direction: +1 forward, -1 backward
  const bool prune;
  const int64_t limit;
  EditResult best;
  int64_t nodes = 0;
  bool cut = false;
  int32_t rootI = 0, rootL = 0;
  bool memoAllowed = false, potentialAllowed = false;
  bool memoOn = false, withPotential = false;

  unsigned char expected(int32_t j) const {
    unsigned char c = q.at(j);
    return kind == complementedPalindrome ? q.complement[c] : c;
  }

  int32_t score(const EditNode& n) const {
    return n.extensionAt - q.editCost * n.editCount - q.deletionCost * n.deletionCount;
  }

  int32_t bestScore() const { return best.extension - q.editCost * best.editCount - q.deletionCost * best.deletionCount; }

  // Records, for the node at `depth` whose extensionAt is now final, the best
  // non-root node on the path up to it: the highest score above 0, the deepest
  // one among equal scores.
  void noteBest(size_t depth) {
    EditNode& n = st.path[depth];
    const EditNode& parent = st.path[depth - 1];
    int32_t s = score(n);
    if (s > 0 && s >= parent.bestScore) {
      n.bestScore = s;
      n.bestDepth = static_cast<int32_t>(depth);
    } else {
      n.bestScore = parent.bestScore;
      n.bestDepth = parent.bestDepth;
    }
  }

  // The node a branch ending at `depth` (noted) chooses, and its score: the
  // best non-root node, or the root where it scores more or none scores above 0.
  std::pair<size_t, int32_t> choice(size_t depth) const {
    const EditNode& x = st.path[depth];
    const int32_t rootScore = st.path[0].extensionAt;
    if (x.bestDepth == 0 || rootScore > x.bestScore) return {0, rootScore};
    return {static_cast<size_t>(x.bestDepth), x.bestScore};
  }

  // 1 when one more edit at the node at `depth` would put b + 1 edits within
  // fewer than k positions.
  int windowRefuses(size_t depth) const { return refusedByWindow(q, st.path, depth, st.path[depth].extensionAt); }

  // Makes the path from the root to the node at `depth` the best result and
  // rebuilds the dominance list from it.
  void makeBest(size_t depth) {
    ++st.improvementClock;
    st.editList.clear();
    st.dominanceList.clear();
    const EditNode& s = st.path[depth];
    best.extension = s.extensionAt;
    best.editCount = s.editCount;
    best.deletionCount = s.deletionCount;
    for (size_t k = 1; k <= depth; ++k) {
      const EditNode& n = st.path[k];
      const EditNode& p = st.path[k - 1];
      // The character code depends only on the parent's mismatch.
      st.editList.push_back({n.viaEdit, p.extensionAt, editCharCode(q, expected(p.j), q.at(p.i))});
      if (n.extensionAt - p.extensionAt > 5)
        st.dominanceList.push_back({p.i + 3, p.j + 3 * dir, n.editCount + n.deletionCount});
    }
  }

  // The memo key of a subtree whose node would sit at `depth` (its ancestors
  // on the path), starting at (i, j) after edit `edit`.
  SubtreeKey keyOf(size_t depth, int32_t i, int32_t j, EditOperation edit) const {
    SubtreeKey key;
    key.i = i;
    key.j = j;
    key.edit = static_cast<uint8_t>(edit + 3 * kind); // both as numbers: one of 9 codes
    const int32_t at = i - rootI + rootL; // the extension length at the start
    for (int32_t t = 0; t < q.windowEdits; ++t) {
      const int64_t d = static_cast<int64_t>(depth) - q.windowEdits + t;
      const int32_t back = d < 0 ? q.windowLength : at - st.path[static_cast<size_t>(d)].extensionAt;
      key.recent[static_cast<size_t>(t)] = back >= q.windowLength ? SubtreeKey::kFar : static_cast<uint8_t>(back);
    }
    return key;
  }

  // The score of a node at the start of its subtree.
  int32_t startScore(const EditNode& n) const {
    return n.startI - rootI + rootL - q.editCost * n.editCount - q.deletionCost * n.deletionCount;
  }

  // Leaves the deepest node, its subtree done: hands its bound to its parent
  // and remembers it, relative to the subtree's start.
  void leave() {
    const size_t depth = st.path.size() - 1;
    const EditNode& n = st.path[depth];
    if (depth > 0) {
      EditNode& parent = st.path[depth - 1];
      parent.bound = std::max(parent.bound, n.bound);
      // (A subtree of a few nodes costs about what its memo entry would.)
      if (memoOn && static_cast<uint32_t>(nodes) - n.firstNode >= 4) {
        if (st.subtrees.full()) st.subtrees.clear();
        st.subtrees.insert(keyOf(depth, n.startI, n.startJ, n.viaEdit),
                           {n.bound - startScore(n), n.since == st.improvementClock ? n.since : 0, startScore(n),
                            n.editCount + n.deletionCount});
      }
    }
    st.path.pop_back();
  }

  // The node at `depth` has its final score (at its mismatch or where its
  // branch ends): its subtree's bound includes it.
  void boundScore(size_t depth) {
    EditNode& n = st.path[depth];
    n.bound = std::max(n.bound, score(n));
  }

  // A branch ends at the deepest node of the path: keep its best prefix if it
  // beats the best result so far, then drop the node.
  void endBranch() {
    const size_t depth = st.path.size() - 1;
    boundScore(depth);
    noteBest(depth);
    const auto [chosen, chosenScore] = choice(depth);
    if (chosenScore > bestScore()) makeBest(chosen);
    leave();
  }

  // A bound on how far any node of a subtree starting at (i, j) rises above
  // the start: the characters left, or where that leaves `need` or more, the
  // potential (once the tree is large).
  int32_t gainBound(int32_t i, int32_t j, int32_t need) {
    if (j < 0 || j >= i) return 0; // the branch ends at once
    const int32_t left = dir > 0 ? q.textLength - i : std::min(q.textLength - i, j + 1);
    if (left <= need) return left;
    if (!withPotential) {
      // Before the search asks for potentials, those the table holds (from
      // the bound tests and searches of the position) still serve.
      if (!potentialAllowed || st.potentials.empty()) return left;
      const int32_t known = knownPotential(st, q, kind, i, j);
      return known >= 0 ? known : left;
    }
    if (st.potentials.full()) {
      if (nodes <= st.largeTree) return left;
      st.potentials.clear();
    }
    return potential(st, q, kind, i, j, need);
  }

  // Whether the child of the deepest node that starts at (i, j, l) after edit
  // `edit`, with the given counts, is proven hopeless (see the top); records
  // the path's best node where skipping it must.
  bool hopeless(int32_t i, int32_t j, int32_t l, EditOperation edit, int32_t edits, int32_t deletions) {
    const size_t depth = st.path.size() - 1;
    const auto [chosen, chosenScore] = choice(depth);
    const int32_t current = bestScore();
    const int32_t threshold = chosenScore > current ? chosenScore - 1 : current; // the bound must not exceed it
    const int32_t start = l - q.editCost * edits - q.deletionCost * deletions;
    int32_t most = INT32_MAX; // bounds that hold whatever the dominance list
    bool clean = false;
    if (memoOn)
      if (const SubtreeBound* b = st.subtrees.find(keyOf(depth + 1, i, j, edit))) {
        most = start + b->gain;
        // A subtree of this key explored since the last improvement brought
        // none, from a start that scored at least as much and had at most as
        // many edits (so the dominance list cut this one at least as much):
        // none of this one's nodes beats the best.
        clean = b->clean == st.improvementClock && start <= b->startScore && edits + deletions >= b->edits;
      }
    if (!clean && most > threshold && q.editCost >= 1 && q.deletionCost >= 0)
      most = std::min(most, start + gainBound(i, j, threshold - start));
    const bool skip = clean || most <= threshold;
    if (skip) {
      st.path[depth].bound = std::max(st.path[depth].bound, most);
      if (chosenScore > current) makeBest(chosen);
    }
    return skip;
  }

  // Explores the node just pushed, created by edit f at its parent's mismatch
  // state (i, j, l): either it reaches a mismatch where it may branch (its
  // children are then queued on it) or its branch ends.
  void exploreNode(int32_t i, int32_t j, int32_t l, EditOperation f) {
    const size_t depth = st.path.size() - 1;
    if (f != editInsertion) j += dir; // substitution and deletion consume a copy character
    if (f != editDeletion) ++i, ++l;  // substitution and insertion cover a current character
    if (j < 0 || j >= i) { // the copy left the buffer or caught up with the text
      st.path[depth].extensionAt = l;
      endBranch();
      return;
    }
    // The dominance test can only fire where a list element has this i; i only
    // grows here and the list stays as it is until the branch ends, so a
    // cursor marks the next such element.
    const std::vector<DominanceEntry>& list = st.dominanceList;
    size_t cursor = static_cast<size_t>(
        std::lower_bound(list.begin(), list.end(), i,
                         [](const DominanceEntry& e, int32_t value) { return e.i < value; }) -
        list.begin());
    const int32_t edits = st.path[depth].editCount + st.path[depth].deletionCount;
    auto dominated = [&](int32_t at, int32_t jj) {
      for (size_t k = cursor; k < list.size() && list[k].i == at; ++k)
        if (list[k].j == jj && edits >= list[k].editCount) return true;
      return false;
    };
    bool matched = false;
    const int32_t end = q.textLength;
    // Runs of matches are found many characters at a time, stopping at the next
    // position the dominance list names.
    for (;;) {
      const int32_t stop = cursor < list.size() ? std::min(list[cursor].i, end) : end;
      const int32_t limit = dir > 0 ? stop - i : std::min(stop - i, j + 1);
      const int32_t run = copyRun(q, kind, i, j, limit);
      if (run > 0) {
        matched = true;
        i += run;
        j += dir * run;
        l += run;
      }
      if (i == end) break;
      // A backward copy that has left the buffer expects the byte 0, which no
      // DNA character equals.
      if (j < 0 || i < stop || q.at(i) != expected(j)) goto mismatch;
      if (dominated(i, j)) {
        // The branch ends here; without the dominance list it would go on, so
        // the subtree's bound (which the memo keeps whatever the list) takes
        // that continuation's.
        EditNode& x = st.path[depth];
        x.extensionAt = l;
        x.bound = std::max(x.bound, score(x) + (q.editCost >= 1 && q.deletionCost >= 0 ? gainBound(i, j, 0) : INT32_MAX / 2));
        endBranch();
        return;
      }
      matched = true;
      ++i, j += dir, ++l;
      while (cursor < list.size() && list[cursor].i < i) ++cursor;
    }
    st.path[depth].extensionAt = l;
    endBranch();
    return;
  mismatch: {
      EditNode& x = st.path[depth];
      x.i = i;
      x.j = j;
      x.extensionAt = l;
      if (j == -1 || windowRefuses(depth)) {
        endBranch();
        return;
      }
      boundScore(depth);
      noteBest(depth);
      allowChildren(x, f, matched);
    }
  }

  void run(int32_t i, int32_t j, int32_t l) {
    startPath(st.path, i, j, l);
    rootI = i, rootL = l;
    if (++st.improvementClock == 0) ++st.improvementClock; // a new best and list; 0 marks no clean entry
    memoAllowed = prune && st.withMemo && q.windowEdits <= static_cast<int>(SubtreeKey{}.recent.size()) && q.windowLength <= SubtreeKey::kFar;
    potentialAllowed = prune && st.withPotentials && potentialApplies(st, q);
    memoOn = withPotential = false;
    while (!st.path.empty()) {
      if (st.positionCut) { // (a potential passed the limit)
        cut = true;
        break;
      }
      checkAbandoned(st);
      EditNode& top = st.path.back();
      if (top.nextChild > top.lastChild) {
        if (st.path.size() == 1) break; // the root
        leave();
        continue;
      }
      const auto op = static_cast<EditOperation>(top.nextChild++);
      EditNode child;
      child.viaEdit = op;
      child.editCount = top.editCount + (op != editDeletion);
      child.deletionCount = top.deletionCount + (op == editDeletion);
      const int32_t pi = top.i, pj = top.j, pl = top.extensionAt;
      child.startI = op != editDeletion ? pi + 1 : pi;
      child.startJ = op != editInsertion ? pj + dir : pj;
      if ((memoOn || withPotential) && hopeless(child.startI, child.startJ, op != editDeletion ? pl + 1 : pl, op, child.editCount,
                            child.deletionCount))
        continue;
      if (spendsPastLimit(st, limit)) {
        cut = true;
        break;
      }
      ++nodes;
      if (nodes == st.smallTree + 1) memoOn = memoAllowed;
      if (nodes == std::max(st.smallTree, st.potentialTree) + 1) withPotential = potentialAllowed;
      child.since = st.improvementClock;
      child.firstNode = static_cast<uint32_t>(nodes);
      st.path.push_back(child); // invalidates `top`
      exploreNode(pi, pj, pl, op);
    }
    st.path.clear();
  }
};

}  // namespace

EditResult editSearch(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j, int32_t l) {
  st.editList.clear();
  st.dominanceList.clear();
  const bool prune = !st.exhaustive;
  EditSearch search{st, q, kind, kind == forwardRepeat ? 1 : -1, prune, prune ? q.effortLimit : -1, EditResult{}};
  search.run(i, j, l);
  st.exploredNodes += search.nodes;
  return search.best;
}

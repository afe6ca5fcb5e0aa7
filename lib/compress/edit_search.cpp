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
// (below) tames most of it; where it cannot, the effort limit (explored nodes
// per candidate, --effort) stops the search, whose best result so far is a
// valid repeat like any other, and the count of cut searches is reported.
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
// - The relaxed search answers only what is asked: it stops at the first
//   path that gains more than the caller's threshold (any path's gain is a
//   lower bound of the potential), and stores only finished values. Where the
//   copy is at most b characters behind the text, its alignment test leaves
//   out the paths whose copy catches up (closeBehindAligns): with them every
//   such state would align, and the search would run to the end of the text.
// - The bound test before a search (editSearchCanExceed): an alignment of the
//   next characters, the potentials the position's earlier candidates left,
//   and a short walk without the dominance list decide whether any node can
//   score above the candidate's hopeless score; a budget bounds the walk,
//   which passes over a state it has reached before at no lower score
//   (where edit orders meet, in repeats, a third of its nodes and more).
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
#include "lib/compress/search_vectors.h"
#include "lib/compress/text_block_test.h"

unsigned char editCharCode(const Sequence& q, unsigned char a, unsigned char b) {
  if (q.dna) {
    if (b == sim(a)) return 0;
    if (b == q.complement[a]) return 1;
    return 2;
  }
  return static_cast<unsigned char>(q.alphabet.symbolOfChar[b]);
}

namespace {

// 1 when one more edit at a node at `depth` (of `path`, root first) whose
// mismatch lies at extension length `position` would put b + 1 edits within
// fewer than k positions.
int refusedByWindow(const Sequence& q, const std::vector<EditNode>& path, size_t depth, int32_t position) {
  if (q.windowEdits <= 0) return 1;
  if (depth < static_cast<size_t>(q.windowEdits)) return 0;
  return position - path[depth - static_cast<size_t>(q.windowEdits)].extensionAt < q.windowLength ? 1 : 0;
}

// The edits a node at its mismatch may branch into, reached by edit `edit`:
// right after an insertion or a deletion with nothing matched since, only the
// same edit may follow; otherwise all three.
void allowChildren(EditNode& n, EditOperation edit, bool matched) {
  if (!matched && edit != editSubstitution) {
    n.nextChild = n.lastChild = edit;
  } else {
    n.nextChild = editSubstitution;
    n.lastChild = editDeletion;
  }
}

// Starts `path` with the root: the candidate's first mismatch (i, j) at
// extension length l, from which all three edits are tried.
void startPath(std::vector<EditNode>& path, int32_t i, int32_t j, int32_t l) {
  path.clear();
  path.push_back(EditNode{.i = i, .j = j, .extensionAt = l, .nextChild = editSubstitution, .lastChild = editDeletion});
}

bool potentialApplies(SearchState& st, const Sequence& q);
int32_t potential(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j, int32_t need,
                  int64_t mostStates = INT64_MAX);
int32_t knownPotential(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j);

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

namespace {

// Smallest value of D[r][c] over the columns c = 0 .. cols of the edit-distance
// table between r <= 64 characters and a string whose column c + 1 matches the
// characters flagged in eqOf(c); stops once it is at most `most`. Bit-parallel
// over the r characters (vertical differences in vp, vn). With GiveUp it
// also stops, returning a value above `most`, once the columns left cannot
// bring it down to `most` (worth its test where most starts fail, as on text).
template <bool GiveUp = false, typename Eq>
int32_t leastLastRow(int32_t r, int32_t cols, int32_t most, Eq eqOf) {
  const uint64_t all = r == 64 ? ~uint64_t{0} : (uint64_t{1} << r) - 1;
  const int shift = r - 1;
  uint64_t vp = all, vn = 0;
  int32_t score = r, best = r;
  for (int32_t col = 0; col < cols && best > most; ++col) {
    const uint64_t eq = eqOf(col);
    const uint64_t d0 = (((eq & vp) + vp) ^ vp) | eq | vn;
    uint64_t hp = vn | ~(d0 | vp);
    uint64_t hn = d0 & vp;
    score += static_cast<int32_t>((hp >> shift) & 1) - static_cast<int32_t>((hn >> shift) & 1);
    hp = (hp << 1) | 1;
    hn <<= 1;
    vp = hn | ~(d0 | hp);
    vn = d0 & hp;
    best = std::min(best, score);
    // The last row moves by at most 1 a column.
    if (GiveUp && score - (cols - 1 - col) > most) break;
  }
  return best;
}

// Edit distance between the r <= 64 characters of the current text from i0
// and the closest prefix of the copy of kind `kind` from j0 of at most
// `longest` characters, when it is at most `most`; otherwise some value above
// `most`. Copy characters outside the buffer match nothing (and a column
// without matches never lowers the last row, so the columns stop at the
// buffer's edge).
int32_t prefixDistance(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most,
                       int32_t longest = INT32_MAX) {
  const unsigned char* pattern = reinterpret_cast<const unsigned char*>(q.text.data()) + i0;
  const int32_t valid = kind == forwardRepeat ? q.textLength - j0 : j0 + 1;
  const int32_t cols = std::min({r + most, valid, longest});
  const uint64_t all = r == 64 ? ~uint64_t{0} : (uint64_t{1} << r) - 1;
  // Positions of the current text's characters equal to ch, 16 at a time
  // where the processor has vectors and the text holds the bytes they read.
  const int chunks = (r + 15) / 16;
#if defined(__SSE2__)
  const bool wide = includes(q.instructions, InstructionSet::sse2) && static_cast<int64_t>(i0) + 16 * chunks <= q.textLength;
#else
  const bool wide = false;
#endif
  auto equal = [&](unsigned char ch) -> uint64_t {
#if defined(__SSE2__)
    if (wide) return equalPositionsSse2(pattern, chunks, ch) & all;
#endif
    return equalPositionsGeneric(pattern, r, ch);
  };
  if (!q.packed.empty()) {
    // DNA: the four masks once, the copy's base codes 32 at a time.
    uint64_t peq[4];
    for (int c = 0; c < 4; ++c) peq[c] = equal(q.alphabet.charOfSymbol[c]);
    const CopyView copy = q.packed.copyView(kind, j0);
    uint64_t codes = 0;
    return leastLastRow(r, cols, most, [&](int32_t col) {
      const int32_t at = col % PackedText::kWindow;
      if (at == 0) codes = copy.window(col);
      return peq[(codes >> (2 * at)) & 3];
    });
  }
#if defined(__SSE2__)
  if (wide && chunks == 1) { // text windows of up to 16 characters: the pattern read once
    const TextPattern16 text(pattern);
    return leastLastRow<true>(r, cols, most, [&](int32_t col) -> uint64_t {
      const int32_t j = kind == forwardRepeat ? j0 + col : j0 - col;
      return text.equal(kind == complementedPalindrome ? q.complement[q.at(j)] : q.at(j)) & all;
    });
  }
#endif
  return leastLastRow(r, cols, most, [&](int32_t col) {
    const int32_t j = kind == forwardRepeat ? j0 + col : j0 - col;
    return equal(kind == complementedPalindrome ? q.complement[q.at(j)] : q.at(j));
  });
}

// On text, the condition of someBlockMatches (below) byte by byte: the
// r - 1 characters after the mismatch in `most` blocks as long as they can
// be (the longer a block, the rarer an accidental match), each compared with
// the forward copy at the offsets -most .. most that lie in the buffer
// (outside it nothing matches). Up to 16 characters, 16 bytes of the text
// are compared with each offset's copy at once, and a block matches where
// all its bytes are equal.
bool someBlockMatchesInText(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most) {
  if (kind != forwardRepeat || most <= 0 || r - 1 < most) return true;
  const char* text = q.text.data();
  const int32_t n = r - 1, from = i0 + 1, copyFrom = j0 + 1;
  const int32_t shortest = n / most, longer = n % most; // the first `longer` blocks take one more
  auto lengthOf = [&](int32_t t) { return shortest + (t < longer ? 1 : 0); };
  if (n <= 16 && from + 16 <= q.textLength && copyFrom - most >= 0 && copyFrom + most + 16 <= q.textLength) {
    uint32_t blockBits[16];
    for (int32_t t = 0, at = 0; t < most; at += lengthOf(t), ++t) blockBits[t] = ((uint32_t{1} << lengthOf(t)) - 1) << at;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
#if defined(__SSE2__)
    if (includes(q.instructions, InstructionSet::sse2))
      return someBlockEqualSse2(bytes + from, bytes + copyFrom - most, 2 * most + 1, blockBits, most);
#endif
    return someBlockEqualGeneric(bytes + from, bytes + copyFrom - most, 2 * most + 1, blockBits, most);
  }
  for (int32_t t = 0, at = from; t < most; at += lengthOf(t), ++t) {
    const int32_t length = lengthOf(t);
    for (int32_t d = -most; d <= most; ++d) {
      const int32_t c = copyFrom + (at - from) + d;
      if (c < 0 || c + length > q.textLength) continue;
      int32_t x = 0;
      while (x < length && text[at + x] == text[c + x]) ++x;
      if (x == length) return true;
    }
  }
  return false;
}

// A quick necessary condition for prefixDistance(...) <= most on DNA, whose
// first character (the mismatch at i0) takes an edit at once: the other
// r - 1 characters hold at most most - 1 edits, so of `most` disjoint blocks
// of them one has none and equals the copy exactly at an offset of at most
// `most` (deletions minus insertions before it). False only when no block
// matches at any such offset.
[[gnu::always_inline]] inline bool someBlockMatches(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r, int32_t most) {
  if (q.packed.empty()) return someBlockMatchesInText(q, kind, i0, j0, r, most);
  const uint64_t* masks = blockMasksOf(q, r, most);
  if (!masks) return true;
  const CopyView copy = q.packed.copyView(kind, j0);
  if (copy.from - most < 0 || copy.from + most + r > q.packed.n) return true;
  const uint64_t text = PackedText::window(q.packed.forward, i0);
  // A block matches at offset d when its bits of text ^ copy(d) are 0: all
  // offsets in one window where it holds them, else one window each.
  if (r + 2 * most <= PackedText::kWindow) return blocksMatchInWindows(text, copy.window(-most), masks, most);
  for (int64_t d = -most; d <= most; ++d)
    if (someBlockClean(text ^ copy.window(d), masks, most)) return true;
  return false;
}

}  // namespace

// Whether the r characters of the text from i can be aligned with at most
// `most` edits to a prefix of the forward copy from j, d = i - j <= most
// characters behind, along a path whose copy stays behind the text: one
// that takes d more copy characters than text characters has caught up with
// the text, where a path of the search ends. (Without that rule every such
// state aligns, d deletions making the copy the text itself, and the relaxed
// search below would follow its diagonal to the end of the text.) The
// edit-distance table by rows of text characters, cells of d or more
// copy characters ahead left out; a row's least value only grows.
bool closeBehindAligns(const Sequence& q, int32_t i, int32_t j, int32_t r, int32_t most) {
  const int32_t d = i - j;
  const int32_t cols = std::min(r + d - 1, q.textLength - j); // copy characters a path can take
  constexpr int32_t kFar = INT32_MAX / 2;
  int32_t row[64 + 64 + 1];
  for (int32_t c = 0; c <= cols; ++c) row[c] = c < d ? c : kFar;
  for (int32_t t = 1; t <= r; ++t) {
    const unsigned char x = q.at(i + t - 1);
    int32_t diagonal = row[0]; // D[t - 1][c - 1]
    row[0] = t;
    int32_t least = row[0];
    const int32_t last = std::min(cols, t + d - 1);
    for (int32_t c = 1; c <= last; ++c) {
      const int32_t above = row[c];
      row[c] = std::min({diagonal + (q.at(j + c - 1) != x ? 1 : 0), above + 1, row[c - 1] + 1});
      diagonal = above;
      least = std::min(least, row[c]);
    }
    if (least > most) return false;
  }
  int32_t least = kFar;
  for (int32_t c = 0; c <= cols; ++c) least = std::min(least, row[c]);
  return least <= most;
}

namespace {

// The potential of a search state (i, j): an upper bound on how far the score
// of any node of a subtree that starts there can rise above its start. It is
// the best gain of a relaxed search from (i, j): the edit tree without the
// window rule, the rules against mixed runs and the dominance list, each of
// which only removes nodes or ends them earlier (where a node scores no more
// than it would have). Two further relaxations keep it local:
//  - A state whose next k characters cannot be aligned to a prefix of the
//    copy with at most b edits ends every path of the real search within
//    k - 1 characters: the window rule allows at most b edits in k
//    positions. Its gain is then at most its exact run, or, past a first
//    edit (net cost at least min(editCost - 1, deletionCost)), k - 1 less that cost.
//    In unrelated sequence nearly every state is one, so the relaxed search
//    stops where the repeat does.
//  - Fewer than k characters left: at most those characters (and for a
//    backward copy at most the copy left).
// The potential depends only on the text, the kind and the state, so one
// table serves every candidate of a position. (It is cleared at every
// position, so that what a search explores never depends on the positions
// searched before.) The relaxed search is a recursion over a graph without
// cycles (an edit either covers a character or moves the copy on), run with a
// stack of its own. Its work is bounded by the table's size and the stack's
// depth: beyond them, the bound from the characters left stands in.
bool potentialApplies(SearchState&, const Sequence& q) {
  return q.windowEdits > 0 && q.windowLength > q.windowEdits && q.windowLength <= 64 && q.editCost >= 1 && q.deletionCost >= 0;
}

// The potential of (i, j) where it needs no search (-1 otherwise): a state
// that ends at once, or one the table holds.
int32_t knownPotential(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i, int32_t j) {
  const int32_t dir = kind == forwardRepeat ? 1 : -1;
  if (j < 0 || (dir > 0 && j >= i)) return 0;
  const int32_t left = dir > 0 ? q.textLength - i : std::min(q.textLength - i, j + 1);
  if (q.textLength - i < q.windowLength) return left;
  return st.potentials.find(potentialKey(kind, i, j), left);
}

// Where the caller only asks whether the potential is at most `need`, the
// search ends as soon as one relaxed path from (i0, j0) gains more: the
// potential, the best gain of all of them, is then above `need` too, and the
// characters left (never below the potential) are returned. A path's gain
// is a lower bound of the potential: a state's value is at least its run,
// and at least a child's value plus the run and edit that lead to it. The
// states still under way are not stored: only finished values are.
//
// With `mostStates`, the search gives up (-1) once it has taken that many
// states of its own (finished values stay stored, exact as ever).
int32_t potential(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t need,
                  int64_t mostStates) {
  using Frame = PotentialFrame;
  constexpr size_t kDeepest = size_t{1} << 16;
  std::vector<Frame>& stack = st.potentialStack;
  stack.clear();
  PotentialTable& table = st.potentials;
  const int32_t dir = kind == forwardRepeat ? 1 : -1;
  const int32_t end = q.textLength;
  const int32_t k = q.windowLength;
  const int32_t delta[3] = {1 - q.editCost, 1 - q.editCost, -q.deletionCost}; // gain by EditOperation
  const int32_t pastFirstEdit = std::max(0, k - 1 - std::min<int32_t>(q.editCost - 1, q.deletionCost));
  auto key = [kind](int32_t i, int32_t j) { return potentialKey(kind, i, j); };
  // The potential of (i, j) where it is known without its children; else
  // pushes its frame and returns -1.
  // On DNA the block test first where the first characters differ (as it
  // assumes): it drops most states of unrelated sequence at a fraction of the
  // alignment's cost.
  // A forward copy at most b characters behind the text is a case apart
  // (closeBehindAligns).
  auto alignable = [&](int32_t i, int32_t j, int32_t run) {
    if (dir > 0 && i - j <= q.windowEdits) return closeBehindAligns(q, i, j, k, q.windowEdits);
    if (run == 0 && !someBlockMatches(q, kind, i, j, k, q.windowEdits))
      return false;
    return prefixDistance(q, kind, i, j, k, q.windowEdits) <= q.windowEdits;
  };
  bool full = false;
  int64_t states = 0;
  auto enter = [&](int32_t i, int32_t j, int32_t reach) -> int32_t {
    if (j < 0 || (dir > 0 && j >= i)) return 0; // the branch ends at once
    const uint64_t at = key(i, j);
    const int32_t left = dir > 0 ? end - i : std::min(end - i, j + 1);
    if (const int32_t known = table.find(at, left); known >= 0) return known;
    if (end - i < k) return left;
    const int32_t r = copyRun(q, kind, i, j, left);
    int32_t value = -1;
    if (i + r == end || (dir < 0 && j - r < 0)) value = r; // the text or the copy ends
    else if (r < k && !alignable(i, j, r)) value = std::max(r, pastFirstEdit);
    if (value >= 0) {
      full |= !table.insert(at, value);
      return value;
    }
    stack.push_back({i, j, i + r, j + dir * r, r, r, reach, 0});
    // Its children's slots are random places in a table larger than the
    // caches: ask for them now, a state's alignment ahead of their lookups.
    const int32_t mi = i + r, mj = j + dir * r;
    table.prefetch(key(mi + 1, mj + dir));
    table.prefetch(key(mi + 1, mj));
    table.prefetch(key(mi, mj + dir));
    ++states;
    spendsPastLimit(st, q.effortLimit);
    return -1;
  };
  const int32_t charactersLeft = dir > 0 ? end - i0 : std::min(end - i0, j0 + 1);
  const int32_t first = enter(i0, j0, 0);
  if (first >= 0) return first;
  if (stack.back().run > need) return charactersLeft;
  for (;;) {
    // A full table, or a stack this deep (runs of deletions across a long
    // array of copies go as deep as the copy lies back), ends the search. The
    // states under way keep the bound from the characters left, so that the
    // next search does not walk them again.
    if (full || stack.size() > kDeepest) {
      for (const Frame& open : stack)
        table.insert(key(open.i, open.j), dir > 0 ? end - open.i : std::min(end - open.i, open.j + 1));
      return charactersLeft;
    }
    if (states > mostStates) return -1;
    if (st.positionCut) return charactersLeft; // past the effort limit: the bound that needs no search
    const size_t top = stack.size() - 1;
    Frame& f = stack[top];
    if (f.next == 3) {
      const int32_t value = f.best;
      full |= !table.insert(key(f.i, f.j), value);
      if (f.reach + value > need) return charactersLeft; // a path through it gains more than `need`
      stack.pop_back();
      if (stack.empty()) return value;
      Frame& parent = stack.back();
      parent.best = std::max(parent.best, parent.run + delta[parent.next - 1] + value);
      continue;
    }
    const auto op = static_cast<EditOperation>(f.next++);
    const int32_t via = f.reach + f.run + delta[op]; // the path's gain up to the child
    const int32_t v = enter(op != editDeletion ? f.mi + 1 : f.mi, op != editInsertion ? f.mj + dir : f.mj, via); // may move the stack
    if (v >= 0) {
      stack[top].best = std::max(stack[top].best, stack[top].run + delta[op] + v);
      if (via + v > need) return charactersLeft; // a path gains more than `need`
    } else if (via + stack.back().run > need) {
      return charactersLeft; // the child's exact run alone does
    }
  }
}


}  // namespace

bool someBlockMatches(const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t r) {
  return someBlockMatches(q, kind, i0, j0, r, q.windowEdits);
}

bool prefixAlignsForward(const Sequence& q, int32_t i0, int32_t j0, int32_t r) {
  return prefixDistance(q, forwardRepeat, i0, j0, r, q.windowEdits) <= q.windowEdits;
}

bool editSearchCanExceed(SearchState& st, const Sequence& q, RepeatKind kind, int32_t i0, int32_t j0, int32_t l0,
                      int32_t threshold, bool prefixAligns) {
  // The walk's nodes; after kEarlyWalk of them the potentials with
  // kEarlyStates states each (see the walk).
  constexpr int64_t kProbeBudget = 16384, kEarlyWalk = 2048, kEarlyStates = 1024, kWalkBeforeLookups = 64;
  if (l0 > threshold) return true;
  // A node scoring above the threshold has e >= 1 edits and ends beyond
  // threshold + c * e (c the smaller cost factor), so its path covers the next
  // r = threshold + c + 1 - l0 characters; by the window rule at most b of
  // its edits lie within k characters of the first. So when the first
  // min(r, k) characters cannot be aligned to the copy with b edits, no
  // node scores above the threshold.
  const int32_t cmin = std::min(q.editCost, q.deletionCost);
  if (!prefixAligns && q.windowEdits > 0 && q.windowLength > 0 && cmin >= 0) {
    const int64_t r = boundTestLength(q, threshold, l0);
    if (r > q.windowEdits && r <= 64 && i0 + r <= q.textLength &&
        (!someBlockMatches(q, kind, i0, j0, static_cast<int32_t>(r), q.windowEdits) ||
         prefixDistance(q, kind, i0, j0, static_cast<int32_t>(r), q.windowEdits) > q.windowEdits))
      return false;
  }
  const int32_t dir = kind == forwardRepeat ? 1 : -1;
  const int32_t end = q.textLength;
  const int32_t c1 = q.editCost, c2 = q.deletionCost;
  // The bound of the root's three edits from their potentials, computed
  // with at most `mostStates` states each (0: only those the table holds):
  // above the threshold where one edit's is (the answer is then known),
  // at most it where all three are, else undecided (INT32_MIN).
  const bool withPotentials = potentialApplies(st, q);
  constexpr int32_t kUndecided = INT32_MIN;
  auto rootBound = [&](int64_t mostStates) {
    int32_t most = l0;
    bool unknown = false;
    for (const EditOperation op : {editSubstitution, editInsertion, editDeletion}) {
      const int32_t i = op != editDeletion ? i0 + 1 : i0, j = op != editInsertion ? j0 + dir : j0;
      const int32_t via = l0 + (op != editDeletion ? 1 - c1 : -c2);
      const int32_t gain = mostStates > 0 ? potential(st, q, kind, i, j, threshold - via, mostStates)
                                          : knownPotential(st, q, kind, i, j);
      if (gain < 0) {
        unknown = true;
        continue;
      }
      most = std::max(most, via + gain);
      if (most > threshold) return most;
    }
    return unknown ? kUndecided : most;
  };
  if (withPotentials) {
    const int32_t known = rootBound(0);
    if (known != kUndecided && known <= threshold) return false;
  }
  std::vector<EditNode>& path = st.probe;
  startPath(path, i0, j0, l0);
  // The walk gives up after as many nodes as a search of some size takes
  // (the search itself prunes and memoises, the walk only passes over states
  // it has reached before at no lower score: st.walkVisits); the potentials
  // of the root's three edits then decide. They are asked once before, with
  // a few states each, where the walk has grown, and end it where they prove
  // no node above the threshold: in runs of one base broken by others they
  // prove that at once where the walk would take long, while in
  // microsatellites their bound lies above the threshold where the walk goes
  // on to end without a node above it, or to find one.
  int64_t budget = kProbeBudget;
  const bool trackVisits = q.windowEdits >= 1 && q.windowEdits <= 4;
  if (trackVisits) st.walkVisits.clear();
  while (!path.empty()) {
    checkAbandoned(st);
    if (spendsPastLimit(st, q.effortLimit)) throw PositionEffortSpent{}; // the candidate is left out
    if (--budget < 0) {
      if (!withPotentials) return true;
      const int32_t bound = rootBound(INT64_MAX); // (never undecided without a cap)
      return bound == kUndecided || bound > threshold;
    }
    if (budget == kProbeBudget - kEarlyWalk && withPotentials) {
      const int32_t early = rootBound(kEarlyStates);
      if (early != kUndecided && early <= threshold) return false;
    }
    EditNode& top = path.back();
    if (top.nextChild > top.lastChild) {
      path.pop_back();
      continue;
    }
    const auto op = static_cast<EditOperation>(top.nextChild++);
    const int32_t ec = top.editCount + (op != editDeletion);
    const int32_t edc = top.deletionCount + (op == editDeletion);
    int32_t i = top.i, j = top.j, l = top.extensionAt;
    if (op != editInsertion) j += dir;
    if (op != editDeletion) ++i, ++l;
    const int32_t cost = c1 * ec + c2 * edc;
    if (j < 0 || j >= i) {
      if (l - cost > threshold) return true;
      continue;
    }
    // A potential the table holds bounds how far any node below rises above
    // this one's score here (without the window rule or the dominance list).
    // Looked up once the walk has grown and the table holds some: most walks
    // are short, and most positions ask for no potential.
    if (withPotentials && budget < kProbeBudget - kWalkBeforeLookups && !st.potentials.empty()) {
      const int32_t known = knownPotential(st, q, kind, i, j);
      if (known >= 0 && l - cost + known <= threshold) continue;
    }
    // Matches needed for this node alone to score above the threshold.
    const int32_t needed = threshold + cost - l + 1;
    const int32_t limit = kind == forwardRepeat ? end - i : std::min(end - i, j + 1);
    const int32_t run = copyRun(q, kind, i, j, limit);
    if (run >= needed) return true;
    const bool matched = run > 0;
    i += run, j += dir * run, l += run;
    if (l - cost > threshold) return true;
    if (i == end || j == -1) continue;
    // The window rule at this node's mismatch, as in the search itself (the
    // node is not on the path yet: its depth is the path's length).
    if (refusedByWindow(q, path, path.size(), l)) continue;
    EditNode child;
    child.i = i;
    child.j = j;
    child.extensionAt = l;
    child.editCount = ec;
    child.deletionCount = edc;
    allowChildren(child, op, matched);
    if (trackVisits) {
      // A state reached again at its mismatch (i, j) (its extension l is then
      // the same too: l grows with i) is passed over where an earlier visit
      // came at no higher cost, with no fewer children allowed and none of
      // its last b edits later (so the window rule refuses it no more): each
      // path below this visit is one below the earlier, whose nodes score no
      // less. The earlier subtree is done (a state never recurs on one path:
      // every step moves i or j on) and found no node above the threshold,
      // or the walk would have ended. (The root's children are only
      // recorded: an earlier node at one's state took more edits.)
      // The positions of the child's last b edits, the most recent first:
      // those of the nodes above it (a node's mismatch is where its edit lies).
      int32_t recent[4];
      const size_t depth = path.size(); // the child's
      for (int32_t t = 0; t < q.windowEdits; ++t)
        recent[t] = depth >= static_cast<size_t>(t) + 1 ? path[depth - 1 - static_cast<size_t>(t)].extensionAt : INT32_MIN;
      WalkVisit& v = st.walkVisits.slotOf(i, j);
      if (depth >= 2 && v.stamp == st.walkVisits.stamp && v.i == i && v.j == j && v.cost <= cost && v.firstChild <= child.nextChild &&
          v.lastChild >= child.lastChild) {
        bool freer = true;
        for (int32_t t = 0; t < q.windowEdits; ++t) freer &= v.recent[t] <= recent[t];
        if (freer) continue;
      }
      v.i = i, v.j = j, v.cost = cost, v.stamp = st.walkVisits.stamp;
      v.firstChild = child.nextChild, v.lastChild = child.lastChild;
      for (int32_t t = 0; t < q.windowEdits; ++t) v.recent[t] = recent[t];
    }
    path.push_back(child); // invalidates `top`
  }
  return false;
}

// Bounds that prove a candidate or a subtree of its edit search hopeless.
//
// - The potential of a search state: the best gain of a relaxed search from
//   it, an upper bound for every real path (the comment at potential()
//   proves it). The relaxed search answers only what is asked: it stops at
//   the first path that gains more than the caller's threshold (any path's
//   gain is a lower bound of the potential), and stores only finished
//   values. Where the copy is at most b characters behind the text, its
//   alignment test leaves out the paths whose copy catches up
//   (closeBehindAligns): with them every such state would align, and the
//   search would run to the end of the text.
// - The bound test before a search (editSearchCanExceed): an alignment of the
//   next characters, the potentials the position's earlier candidates left,
//   and a short walk without the dominance list decide whether any node can
//   score above the candidate's hopeless score; a budget bounds the walk,
//   which passes over a state it has reached before at no lower score
//   (where edit orders meet, in repeats, a third of its nodes and more).
#include "lib/compress/search_bounds.h"

#include <algorithm>

#include "lib/compress/edit_search_memo.h"
#include "lib/compress/edit_tree.h"
#include "lib/compress/prefix_alignment.h"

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

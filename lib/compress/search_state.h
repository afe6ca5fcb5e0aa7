// The repeat search's records (the repeat descriptor, edits, the edit tree's
// nodes) and its working state at one walk position.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "lib/common/format.h"
#include "lib/compress/edit_search_memo.h"
#include "lib/compress/sequence.h"

// The repeat descriptor: the best repeat at a position, or the candidate under evaluation.
struct RepeatDescriptor {
  int32_t repeatLength = 0;       // full length minus minRepeatLength
  int32_t occurrencePosition = 0; // where the copy is (meaning depends on kind and part)
  int32_t currentPosition = 0;    // start of the repeat in text
  int32_t repeatDistance = 0;     // literals since the previous repeat
  int32_t part = 0;         // 0: copy in the input, 1: in the reference
  RepeatKind kind = forwardRepeat;
  int32_t compressionGain = 0;    // estimated bits saved
};

// One edit operation of a repeat.
struct EditRecord {
  EditOperation operation = editSubstitution;
  int32_t extensionAt = 0;   // extension length at the edit
  uint8_t charCode = 0;       // character code (DNA: 0 sim, 1 complement, 2 asim)
};

// One element of the dominance list.
struct DominanceEntry {
  int32_t i = 0;
  int32_t j = 0;
  int32_t editCount = 0;      // edits of all kinds with which the best path reaches (i, j)
};

// A node of the edit tree; the search keeps only the current path, as a stack.
// (A node's character code is derived from its parent's mismatch when needed.)
struct EditNode {
  int32_t i = -1;
  int32_t j = -1;
  int32_t extensionAt = -1;
  EditOperation viaEdit = editSubstitution; // edit leading from the parent to this node
  int32_t editCount = 0;      // substitutions plus insertions on the path
  int32_t deletionCount = 0;
  // Exploration bookkeeping: the children still to create, and the best
  // (deepest among the highest-scoring) non-root node on the path up to here.
  uint8_t nextChild = 0;
  uint8_t lastChild = 0;
  int32_t bestScore = 0;
  int32_t bestDepth = 0;     // 0: no non-root node scores above 0
  int32_t startI = -1, startJ = -1; // the state after the edit that made the node
  int32_t bound = INT32_MIN; // at least the score of any node of its subtree (without the dominance list)
  uint32_t since = 0;        // the improvement clock when it was made
  uint32_t firstNode = 0;    // the search's count of nodes when it was made
};

// Where a candidate's exact run stops: text position i, copy position j, of
// repeat kind `kind`.
struct PrefixStart {
  int32_t i, j;
  RepeatKind kind;
};

// Working state of the repeat search at one walk position. Owned by its caller,
// so that independent searches can run side by side.
struct alignas(64) SearchState { // cache lines of its own: each thread writes its state all the time
  RepeatDescriptor bestRepeat;     // best repeat so far at this position
  RepeatDescriptor candidate; // candidate under evaluation
  std::vector<EditRecord> bestEdits; // edit list of bestRepeat
  int32_t bestEditCount = 0;               // its substitutions and insertions
  int32_t bestDeletionCount = 0;         // its deletions

  // Position cost bound c1 of the current position for a copy in the input and
  // in the reference (set once per position).
  int32_t c1Input = 0, c1Reference = 0;
  int64_t fixedBase = 0; // gain terms shared by every candidate of the position

  // Runs every candidate's edit search in full, without the shortcuts that
  // drop candidates which provably cannot win (for tests of the shortcuts).
  bool exhaustive = false;
  // The edit search prunes (the memo, the bounds) once its tree has grown
  // past this many nodes, and asks for potentials past potentialTree: most
  // searches end sooner, and would only pay for it. In microsatellites a
  // search of a few thousand nodes reaches the array's end on many paths,
  // and the potentials of its states, each a search of hundreds of states,
  // prune little: asking for them from 1,024 nodes on took half the time
  // there. (Tests lower both, so that they prune from the first node.)
  int64_t smallTree = 1024;
  int64_t potentialTree = 8192;
  bool withMemo = true, withPotentials = true; // (tests turn one off to test the other alone)
  // A full potential table is cleared (its values are exact: only the work is
  // lost) for a search past this many nodes: there the potentials keep the
  // tree from the effort limit (long arrays of broken runs of one base). A
  // smaller search goes on without them: in microsatellites refilling the
  // table for every candidate costs far more than the potentials prune.
  // (The subtree memo is always cleared when full.)
  int64_t largeTree = 16384;

  // A search of a position below this value is given up (the position turned
  // out not to be needed): it throws SearchAbandoned. Null: never.
  const std::atomic<int32_t>* abandonBelow = nullptr;

  // Per-candidate scratch, reused between candidates.
  std::vector<EditRecord> editList;
  std::vector<DominanceEntry> dominanceList;   // dominance list, ascending i
  std::vector<EditNode> path;          // edit-tree path, root first
  std::vector<EditNode> probe;         // path of the bound test, root first
  WalkVisits walkVisits;               // the states it explored
  SubtreeMemo subtrees;                 // bounds of subtrees of the edit search, by their start
  uint32_t improvementClock = 0;        // ticks at every improvement of a candidate's best and every candidate
  PotentialTable potentials;            // potentials of search states of the text below
  std::vector<PotentialFrame> potentialStack;
  int64_t cutSearches = 0;              // positions whose search the effort limit stopped
  int64_t positionWork = 0;             // the current position's work so far (Sequence::effortLimit)
  bool positionCut = false;             // it passed the limit: no further candidate
  int64_t exploredNodes = 0;            // nodes the edit searches explored (for tests and measures)

  // Positions prepared ahead of their searches (searchAhead): the candidates
  // of their lookups in search order, each with its exact run past the word
  // (text i, copy j, length l; j is -1 where a backward copy ran out) and
  // whether the first k characters after it align (0 not known, 1 they do
  // not, 2 they do). Candidates that the block test already drops are left out.
  struct CandidateStart {
    int32_t i, j, l, p;
    RepeatKind kind;
    uint8_t prefix;
  };
  static constexpr int32_t kMostAhead = 4;
  std::vector<CandidateStart> starts;
  const void* aheadOf = nullptr;       // the text and index they were prepared from
  const void* aheadIndex = nullptr;
  int32_t aheadFrom = 0, aheadTo = 0;  // prepared positions [aheadFrom, aheadTo)
  int32_t aheadSize = 1;               // positions the next preparation covers
  uint32_t aheadAt[kMostAhead + 1] = {}; // starts of each prepared position
  uint8_t aheadKinds[kMostAhead] = {};   // its number of lookups (0: none)
  std::vector<PrefixStart> batch;      // alignments tested together
  std::vector<uint32_t> batchAt;       // their candidates
  std::vector<uint8_t> batchWithin;
};

struct SearchAbandoned {};
// Thrown where a position's search passed the effort limit, to end it with
// the best repeat found so far (searchPosition and searchAhead catch it).
struct PositionEffortSpent {};

// Counts one unit of the position's work (a node or a state): true once it
// passes the limit, which also ends the position at its next check.
inline bool spendsPastLimit(SearchState& st, int64_t limit) {
  if (limit < 0 || ++st.positionWork <= limit) return false;
  st.positionCut = true;
  return true;
}

// Called in the search's loops, so that a search is given up within moments,
// and a position past the effort limit takes no further candidate.
inline void checkAbandoned(const SearchState& st) {
  if (st.positionCut) throw PositionEffortSpent{};
  if (st.abandonBelow && st.abandonBelow->load(std::memory_order_relaxed) > st.candidate.currentPosition)
    throw SearchAbandoned{};
}

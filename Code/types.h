// Record types of the compressor and its read-only view of the text.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Code/block_fields.h"
#include "Code/packed_text.h"
#include "Code/subtree_memo.h"
#include "shared/basemaps.h"
#include "shared/format.h"

// The loaded text and every coding parameter; fixed once loading is done and
// read-only during the walk.
struct Sequence {
  std::vector<char> chaine;   // reference followed by input, no terminator
  int32_t refLength = 0;
  int32_t infLength = 0;
  int32_t file_size = 0;      // refLength + infLength
  Alphabet alphabet;

  int CompMethod1 = 0;        // a reference was given
  int CompMethod2 = 1;        // approximate repeats
  int CompMethod3 = 0;        // DNA
  int16_t kkk = 12;           // window length of the edit-density rule
  int16_t bbb = 3;            // edits allowed within one window
  // Explored nodes after which an edit search stops with the best result so
  // far (-1: no limit).
  int64_t effortLimit = -1;

  int32_t L_size = 0;         // word length
  int32_t L_bits = 0;         // bits per symbol index
  int32_t L_max = 0;          // number of word values (keys when keyed); also the "no word" mark
  // Where the direct word table would be too large, the words are keyed:
  // wordKey[p] is the rank of the word at p among the distinct words of the
  // text in ascending order of value, for every p <= file_size - L_size, and
  // L_max their number (see keyWords). Empty: the word values are the keys.
  std::vector<int32_t> wordKey;
  int32_t min_repeat_length = 0;
  int32_t bits_for_length = 0;
  int32_t max_for_length = 0;
  int32_t min_compression_gain = 0;
  int16_t cVal1 = 0;          // cost factor of a substitution or insertion
  int16_t cVal2 = 0;          // cost factor of a deletion
  double literalBits = 0;     // log2(alphabet_size): bits of one literal in the gain
  // hopelessBelow[m]: the largest s >= 0 with trunc((L_size + s) * literalBits) <= m,
  // or -1 when there is none (for m below its size).
  std::vector<int32_t> hopelessBelow;
  // blockMasks[r * bbb + t] (r < 30, DNA): the two bits per base of block t of
  // the bbb disjoint blocks that cut bases 1 .. r - 1 of an r-base window, the
  // first (r - 1) % bbb one base longer; all 0 where a block would be shorter
  // than two bases.
  std::vector<uint64_t> blockMasks;
  // finerMasks[r * (bbb + 1) + t]: the same for bbb + 1 blocks.
  std::vector<uint64_t> finerMasks;
  // The blocks and finer blocks of kkk bases as bit fields, where kkk <= 16
  // and they exist (all 0 otherwise); in lanes where bbb <= 3 as well.
  BlockFields kkkBlocks, kkkFiner;
  LaneFields kkkBlockLanes, kkkFinerLanes;

  // palindrome() of every byte, for the backward kinds' inner loops.
  unsigned char complement[256] = {};
  PackedText packed; // DNA only: the text two bits per base


  unsigned char at(int32_t i) const { return static_cast<unsigned char>(chaine[static_cast<size_t>(i)]); }
};

// Number of leading positions k < n with text[i + k] == text[j + k], compared
// eight bytes at a time.
inline int32_t matchRun(const char* text, int32_t i, int32_t j, int32_t n) {
  int32_t k = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; k + 8 <= n; k += 8) {
      uint64_t a, b;
      std::memcpy(&a, text + i + k, 8);
      std::memcpy(&b, text + j + k, 8);
      if (a != b) return k + std::countr_zero(a ^ b) / 8;
    }
  }
  while (k < n && text[i + k] == text[j + k]) ++k;
  return k;
}

// Number of leading k < limit with the character at i + k equal to the copy's
// expected character: kind 0 the one at j + k, kind 1 the complement of the one
// at j - k, kind 2 the one at j - k. The caller keeps i + limit <= file_size and
// the copy inside the buffer (for kinds 1 and 2, limit <= j + 1).
inline int32_t copyRun(const Sequence& q, int kind, int32_t i, int32_t j, int32_t limit) {
  if (!q.packed.empty()) return q.packed.run(kind, i, j, limit);
  if (kind == 0) return matchRun(q.chaine.data(), i, j, limit);
  int32_t k = 0;
  while (k < limit && q.at(i + k) == (kind == 1 ? q.complement[q.at(j - k)] : q.at(j - k))) ++k;
  return k;
}

// The repeat descriptor: the best repeat at a position, or the candidate under evaluation.
struct RepeatInfoStruct {
  int32_t repeatLength = 0;       // full length minus min_repeat_length
  int32_t occurrencePosition = 0; // where the copy is (meaning depends on kind and part)
  int32_t currentPosition = 0;    // start of the repeat in chaine
  int32_t repeatDistance = 0;     // literals since the previous repeat
  int32_t Which_Part = 0;         // 0: copy in the input, 1: in the reference
  int32_t Which_Repeat = forwardRepeat; // a RepeatKind
  int32_t compressionGain = 0;    // estimated bits saved
};

// One edit operation of a repeat.
struct ErrEditStruct {
  uint8_t ErrFlag = editSubstitution; // an EditOperation
  int32_t ErrPosition = 0;   // extension length at the edit
  uint8_t ErrChar = 0;       // character code (DNA: 0 sim, 1 complement, 2 asim)
};

// One element of the dominance list.
struct ExactStruct {
  int32_t i = 0;
  int32_t j = 0;
  int32_t ErrCount = 0;      // edits of all kinds with which the best path reaches (i, j)
};

// A node of the edit tree; the search keeps only the current path, as a stack.
// (A node's character code is derived from its parent's mismatch when needed.)
struct ErrStruct {
  int32_t i = -1;
  int32_t j = -1;
  int32_t ErrPosition = -1;
  uint8_t ErrLabel = 0;      // edit leading from the parent to this node
  int32_t ErrCount = 0;      // substitutions plus insertions on the path
  int32_t ErrDeleteCount = 0;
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
  int kind;
};

// Working state of the repeat search at one walk position. Owned by its caller,
// so that independent searches can run side by side.
struct alignas(64) SearchState { // cache lines of its own: each thread writes its state all the time
  RepeatInfoStruct RepeatInfo;     // best repeat so far at this position
  RepeatInfoStruct tempRepeatInfo; // candidate under evaluation
  std::vector<ErrEditStruct> CjErrList; // edit list of RepeatInfo
  int32_t CjErrCount = 0;               // its substitutions and insertions
  int32_t CjErrDeleteCount = 0;         // its deletions

  // Position cost bound c1 of the current position for a copy in the input and
  // in the reference (set once per position).
  int32_t c1Input = 0, c1Reference = 0;
  int64_t fixedBase = 0; // gain terms shared by every candidate of the position

  // Runs every candidate's edit search in full, without the shortcuts that
  // drop candidates which provably cannot win (for tests of the shortcuts).
  bool exhaustive = false;
  // The edit search prunes (the memo, the potentials, the bounds) once its
  // tree has grown past this many nodes: most searches end sooner, and would
  // only pay for it. (Tests lower it, so that they prune from the first node.)
  int64_t smallTree = 1024;
  bool withMemo = true, withPotentials = true; // (tests turn one off to test the other alone)

  // A search of a position below this value is given up (the position turned
  // out not to be needed): it throws SearchAbandoned. Null: never.
  const std::atomic<int32_t>* abandonBelow = nullptr;

  // Per-candidate scratch, reused between candidates.
  std::vector<ErrEditStruct> candidateList;
  std::vector<ExactStruct> ExactList;   // dominance list, ascending i
  std::vector<ErrStruct> path;          // edit-tree path, root first
  std::vector<ErrStruct> probe;         // path of the bound test, root first
  SubtreeMemo subtrees;                 // bounds of subtrees of the edit search, by their start
  uint32_t improvementClock = 0;        // ticks at every improvement of a candidate's best and every candidate
  PotentialTable potentials;            // potentials of search states of the text below
  std::vector<PotentialFrame> potentialStack;
  int64_t cutSearches = 0;              // edit searches stopped by the effort limit

  // Positions prepared ahead of their searches (searchAhead): the candidates
  // of their lookups in search order, each with its exact run past the word
  // (text i, copy j, length l; j is -1 where a backward copy ran out) and
  // whether the first kkk characters after it align (0 not known, 1 they do
  // not, 2 they do). Candidates that the block test already drops are left out.
  struct CandidateStart {
    int32_t i, j, l, p;
    uint8_t kind, prefix;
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

// Called in the search's loops, so that a search is given up within moments.
inline void checkAbandoned(const SearchState& st) {
  if (st.abandonBelow && st.abandonBelow->load(std::memory_order_relaxed) > st.tempRepeatInfo.currentPosition)
    throw SearchAbandoned{};
}

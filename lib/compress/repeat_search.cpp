// The repeat search: at one position of the compression walk, the earlier
// stretch whose copy saves the most bits.
//
// Algorithm
// ---------
// The word of wordLength characters that starts at position g is looked up in the
// word index: its chain lists, in ascending order, every earlier position
// whose word is the same. Each entry below g - wordLength is a candidate copy of
// a forward repeat. For DNA the inverse word (the reverse complement) is
// looked up too: its chain gives the candidates of complemented palindromes
// (the copy read backwards and complemented) and, with the value's bits
// flipped, those of reversed repeats (read backwards as it stands). So a
// position makes at most three lookups, each walking one chain.
//
// A candidate is extended past its word: first by its exact run (the
// characters that equal the copy's), then, with approximate repeats (b > 0),
// by the edit search from the first mismatch (edit_search.cpp), which returns
// the best extension through substitutions, insertions and deletions under
// the window rule (any b + 1 consecutive edits span at least k characters).
// The candidate's gain is the bits the repeat record saves over coding its
// characters as literals: length times the literal bits, less the record's
// fixed fields, its position and length codes and its edits. The candidate of
// strictly greatest gain becomes the position's repeat (ties keep the earlier
// candidate, in the order the lookups and chains give), and the walk takes it
// when its gain, less the cost of the literal run before it, is positive.
//
// Properties
// ----------
// - The result is a function of the text, the options and the position only:
//   what a search keeps between positions (its tables) is cleared at each one,
//   so that any thread may search any position, in any order, and the file is
//   the same for every thread count.
// - Every candidate's result is the one the full search of that candidate
//   finds (where the effort limit does not cut it): each shortcut below drops
//   work only where it provably cannot change which candidate wins.
// - The effort limit (--effort) bounds a position's work: the nodes of its
//   candidates' edit searches and bound tests and the states of their
//   potentials, together. The count starts at 0 at each position and
//   depends on nothing else, so a cut falls on the same positions for every
//   thread count and processor; the position then keeps the best repeat
//   found so far (a search under way ends with its best so far).
//
// Degenerate cases
// ----------------
// - Long chains: low-complexity words (runs of one base, microsatellites,
//   AT-rich sequence) and text whose word length is short for its content
//   (FASTA as text: 4 characters over mostly four letters) give a position
//   thousands of candidates. Each costs a few memory reads and bit-parallel
//   tests; the work is linear in the chain. Where the candidates that pass
//   the block tests are many (a run of one base broken by others: tens of
//   thousands, each one's bound test a walk of thousands of nodes), the
//   effort limit ends the position.
// - Exponential edit trees in periodic sequence: bounded by the edit search's
//   exact pruning and, where that does not suffice, by the effort limit,
//   which leaves a valid, shorter repeat.
// - A single-symbol alphabet: no candidate can gain (a literal costs 0 bits),
//   so the position makes no lookup at all.
//
// Optimizations, and why each is sound
// -------------------------------------
// - The hopeless score (hopelessScore). A result of edit-search score s has
//   extension s + editCost * (substitutions + insertions) + deletionCost * deletions;
//   where the edits cost at least the literal bits they add (deletionCost * log2(A)
//   <= editCost * bitsPerSymbol, the literal bits at most bitsPerSymbol: boundedSearch), its
//   gain is at most (wordLength + s) * log2(A) less the fixed cost. So a candidate
//   whose search cannot score above the largest s that still loses to the best
//   gain so far is dropped without searching.
// - The bound test before a search (editSearchCanExceed): a node that scores
//   above that score covers the next min(k, ...) characters with at most b
//   edits (the window rule), so when they cannot be aligned to the copy with
//   b edits no node can, and the candidate is dropped. A block test by
//   pigeonhole (b edits leave one of b disjoint blocks of those characters
//   exact, at an offset of at most b) rejects most candidates before the
//   alignment; both are necessary conditions only, never a drop of a
//   candidate that could win.
// - Prepared positions (prepareAhead, searchPrepared): the exact runs and the
//   block tests of the candidates of a few consecutive positions, computed
//   before their searches, with one read of the packed copy serving both,
//   and the alignments of the survivors run in vector lanes together. A test
//   is made there only where its outcome cannot depend on the best gain found
//   later at the position: where the run is at most the hopeless score with
//   no best yet, and that score already makes the tested length k. The
//   searches then take the prepared candidates in the same order as
//   searchPosition would, with the same results. The preparation and the
//   terms of a candidate live in repeat_search_steps.h, compiled here for any
//   processor and in repeat_search_avx2.cpp for AVX2, where the block tests
//   of a candidate at all its offsets take one vector register; the text's
//   Sequence::instructions chooses between them per call.
// - On text (searchTextChain), the bound test's first step runs in the chain
//   walk itself, from one read of the text and of the copy's offsets, with
//   the finer blocks as on DNA; a candidate it drops is scored as the test's
//   "no" leaves it, one it passes goes on with the step marked done.
// - Costs shared by a position's candidates (enterPosition) and by ranges of
//   candidates (a copy far enough back costs the position's full c1 bits) are
//   computed once; chains, copies and the next positions' chain heads are
//   fetched ahead of their use (a prepared batch asks for the copies of all
//   its positions' first candidates before it starts). None of this changes a
//   value.

#include "lib/compress/repeat_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "lib/common/fibonacci_code.h"
#include "lib/common/instruction_set.h"
#include "lib/compress/edit_search.h"
#include "lib/compress/prefix_alignment.h"
#include "lib/compress/search_bounds.h"
#include "lib/compress/parameters.h"
#include "lib/compress/repeat_search_steps.h"
#include "lib/compress/text_block_test.h"

namespace {

// Whether searchTextChain serves the forward chains of this text: text
// (not packed), candidates dropped by their hopeless score, an edit filter
// that tests characters after the run, and SSE2 for its reads.
bool testsTextInline(const SearchState& st, const Sequence& q) {
  return q.packed.empty() && boundedSearch(st, q) && includes(q.instructions, InstructionSet::sse2) &&
         q.windowEdits > 0 && q.windowEdits <= TextBlocks::kMostEdits && q.windowLength > 0 &&
         std::min(q.editCost, q.deletionCost) >= 0;
}

// searchChain for a forward chain of text, with the same results: the first
// test of editSearchCanExceed (the characters after the run must align to
// the copy with b edits) made here, before the call, by the block test of
// text_block_test.h and then the alignment itself. A candidate either fails
// it, and is scored as editSearchCanExceed's "no" would leave it (no
// extension), or passes with the test marked done. Where the reads would
// leave the text, the candidate takes the general path.
template <int Most>
void searchTextChain(SearchState& st, const Sequence& q, int32_t ich, std::span<const int32_t> chain) {
  constexpr auto blocksMatch = textBlocksMatch<Most>;
  const int32_t limit = ich - q.wordLength;
  const int32_t end = q.textLength, most = q.windowEdits;
  const auto* bytes = reinterpret_cast<const unsigned char*>(q.text.data());
  const bool sse2 = includes(q.instructions, InstructionSet::sse2);
  TextBlocks blocks;
  constexpr size_t kAhead = 8; // the copies are random places in the text
  for (size_t k = 0; k < chain.size() && k < kAhead; ++k) __builtin_prefetch(bytes + chain[k] + q.wordLength);
  for (size_t k = 0; k < chain.size(); ++k) {
    checkAbandoned(st);
    const int32_t p = chain[k];
    if (k + kAhead < chain.size()) __builtin_prefetch(bytes + chain[k + kAhead] + q.wordLength);
    if (endsCandidates(forwardRepeat, p, limit)) break;
    CandidateStart c = exactContinuation(q, forwardRepeat, ich, p);
    const int64_t fixed = fixedCost(st, q, forwardRepeat, p);
    const int32_t hopeless = hopelessScore(q, fixed, st.bestRepeat.compressionGain);
    if (hopeless >= 0 && c.i != end && c.l <= hopeless) {
      // editSearchCanExceed's test, on the r characters from the mismatch.
      const int64_t r = boundTestLength(q, hopeless, c.l);
      if (r > most && r <= 17 && c.i + 17 <= end && c.j + 1 - most >= 0 && c.j + 1 + most + 16 <= end) {
        const auto length = static_cast<int32_t>(r);
        if (blocks.r != length) blocks.make(length, most);
        if (!blocksMatch(bytes + c.i + 1, bytes + c.j + 1 - most, most, blocks, sse2) ||
            !prefixAlignsForward(q, c.i, c.j, length)) {
          st.editList.clear();
          keepIfBetter(st, q, fixed, EditResult{});
          continue;
        }
        c.prefix = 2;
      }
    }
    keepIfBetter(st, q, fixed, extendFrom(st, q, c, hopeless));
  }
}

// Walks the chain of one lookup from its head and evaluates each candidate.
void searchChain(SearchState& st, const Sequence& q, RepeatKind kind, int32_t ich, std::span<const int32_t> chain) {
  if (kind == forwardRepeat && testsTextInline(st, q)) {
    switch (q.windowEdits) { // (the default b, and the smaller ones, unrolled)
      case 1: return searchTextChain<1>(st, q, ich, chain);
      case 2: return searchTextChain<2>(st, q, ich, chain);
      case 3: return searchTextChain<3>(st, q, ich, chain);
      default: return searchTextChain<0>(st, q, ich, chain);
    }
  }
  const int32_t limit = ich - q.wordLength;
  const bool bounded = boundedSearch(st, q);
  // Ask for the copies of the first four candidates now and for each further
  // one four candidates ahead.
  const bool packed = !q.packed.empty();
  if (packed)
    for (size_t k = 0; k < chain.size() && k < 4; ++k) fetchCopy(q, kind, chain[k]);
  for (size_t k = 0; k < chain.size(); ++k) {
    checkAbandoned(st);
    const int32_t p = chain[k];
    if (packed && k + 4 < chain.size()) fetchCopy(q, kind, chain[k + 4]);
    if (endsCandidates(kind, p, limit)) break;
    evaluateCandidate(st, q, exactContinuation(q, kind, ich, p), fixedCost(st, q, kind, p), bounded);
  }
}

// One lookup of kind `kind` (0 forward, 1 complemented palindrome, 2
// reversed) for the word value `value` at position `ich`. Replaces
// st.bestRepeat (and st.bestEdits) only by a candidate of strictly greater gain.
void searchLookup(SearchState& st, const Sequence& q, const WordIndex& w, int32_t ich, RepeatKind kind, int32_t value) {
  st.candidate.kind = kind;
  if (value == q.wordValueCount) return;
  const std::span<const int32_t> chain = w.chain(value);
  if (!chain.empty() && chain.front() < ich - q.wordLength) searchChain(st, q, kind, ich, chain);
}

}  // namespace

void searchPosition(SearchState& st, const Sequence& q, const WordIndex& w, int32_t g, int32_t forward,
                    int32_t inverse) {
  startPositionTables(st);
  enterPosition(st, q, g);
  // With a single symbol every character costs 0 bits as a literal, so no
  // candidate can have a positive gain: skip the (quadratic) chain walk.
  if (q.alphabet.symbolCount <= 1) return;
  // The three chains are independent random places in the index: start their
  // loads together rather than one after the other's search.
  const bool inverseLookups = q.dna && inverse != q.wordValueCount;
  if (inverseLookups && forward != q.wordValueCount) {
    __builtin_prefetch(w.chain(forward).data());
    __builtin_prefetch(w.chain(inverse).data());
    __builtin_prefetch(w.chain(inverse ^ (q.wordValueCount - 1)).data());
  }
  try {
    searchLookup(st, q, w, g, forwardRepeat, forward);
    if (inverseLookups) {
      searchLookup(st, q, w, g, complementedPalindrome, inverse);
      searchLookup(st, q, w, g, reversedRepeat, inverse ^ (q.wordValueCount - 1));
    }
  } catch (const PositionEffortSpent&) {
    st.candidate.kind = inverseLookups ? reversedRepeat : forwardRepeat; // as after the last lookup
  }
  if (st.positionCut) ++st.cutSearches;
}

namespace {
// The chains of the positions just ahead are random places in the index: ask
// for their heads early (the chain starts of g + 16, then the first chain
// entries of g + 8, whose starts were asked for eight positions before), and
// for the copies of the first candidates of g + 4, which the search reads
// straight after the chain entry.
void prefetchChains(const Sequence& q, const WordIndex& w, int32_t g) {
  if (q.packed.empty() || w.positions.empty()) return;
  int32_t forward, inverse;
  wordValues(q, g + 16, forward, inverse);
  if (inverse != q.wordValueCount) {
    __builtin_prefetch(&w.chainStart[static_cast<size_t>(forward)]);
    __builtin_prefetch(&w.chainStart[static_cast<size_t>(inverse)]);
    __builtin_prefetch(&w.chainStart[static_cast<size_t>(inverse ^ (q.wordValueCount - 1))]);
  }
  wordValues(q, g + 8, forward, inverse);
  if (inverse != q.wordValueCount) {
    for (int32_t v : {forward, inverse, inverse ^ (q.wordValueCount - 1)}) {
      // Both ends: a chain of a dozen entries often spans two cache lines.
      const int32_t last = static_cast<int32_t>(w.positions.size()) - 1;
      const auto at = static_cast<size_t>(v);
      __builtin_prefetch(&w.positions[static_cast<size_t>(std::min(w.chainStart[at], last))]);
      __builtin_prefetch(&w.positions[static_cast<size_t>(std::clamp(w.chainStart[at + 1] - 1, 0, last))]);
    }
  }
  fetchFirstCopies(q, w, g + 4);
}
}  // namespace

namespace {
// The preparation as compiled for any processor, or, where the text's search
// may use AVX2, its twin in repeat_search_avx2.cpp.
void prepareAhead(SearchState& st, const Sequence& q, const WordIndex& w, int32_t from, int32_t to) {
#if ZOR_HAS_AVX2_PATH
  if (includes(q.instructions, InstructionSet::avx2)) return prepareAheadAvx2(st, q, w, from, to);
#endif
  prepareWith<false>(st, q, w, from, to);
}

// searchPosition(g) from the prepared candidates, with the same result.
void searchPrepared(SearchState& st, const Sequence& q, int32_t g) {
  const auto slot = static_cast<size_t>(g - st.aheadFrom);
  st.candidate.currentPosition = g;
  st.bestRepeat.compressionGain = 0;
  const int kinds = st.aheadKinds[slot];
  if (kinds == 0) return;
  const uint32_t first = st.aheadAt[slot], last = st.aheadAt[slot + 1];
  startPositionTables(st);
  if (first < last) { // (most positions keep no candidate: their cost terms are not needed)
    enterPosition(st, q, g);
    const bool bounded = boundedSearch(st, q);
    try {
      for (uint32_t x = first; x < last; ++x) {
        checkAbandoned(st);
        const CandidateStart& c = st.starts[x];
        if (c.prefix == 1) continue;
        st.candidate.kind = c.kind;
        evaluateCandidate(st, q, c, fixedCost(st, q, c.kind, c.p), bounded);
      }
    } catch (const PositionEffortSpent&) {
    }
    if (st.positionCut) ++st.cutSearches;
  }
  st.candidate.kind = static_cast<RepeatKind>(kinds - 1); // the last lookup searchPosition makes (of 1 or 3)
}
}  // namespace

void searchAhead(SearchState& st, const Sequence& q, const WordIndex& w, int32_t g, PositionResult& out) {
  st.candidate.repeatDistance = 0;
  const int64_t cutBefore = st.cutSearches;
  prefetchChains(q, w, g);
  if (prepares(st, q)) {
    // Positions are prepared a few at a time, more while the searches go on
    // from one position to the next, one after a jump.
    const bool same = st.aheadOf == &q && st.aheadIndex == &w;
    if (!same || g < st.aheadFrom || g >= st.aheadTo) {
      st.aheadSize = same && g == st.aheadTo ? std::min(2 * st.aheadSize, SearchState::kMostAhead) : 1;
      prepareAhead(st, q, w, g, std::max(g + 1, std::min(g + st.aheadSize, q.textLength)));
    }
    searchPrepared(st, q, g);
  } else {
    int32_t forward, inverse;
    wordValues(q, g, forward, inverse);
    searchPosition(st, q, w, g, forward, inverse);
  }
  out.gain = st.bestRepeat.compressionGain;
  out.cut = static_cast<int32_t>(st.cutSearches - cutBefore);
  out.list.clear();
  if (out.gain <= 0) return;
  out.info = st.bestRepeat;
  std::swap(out.list, st.bestEdits);
  out.editCount = st.bestEditCount;
  out.deletionCount = st.bestDeletionCount;
}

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
//
// Degenerate cases
// ----------------
// - Long chains: low-complexity words (runs of one base, microsatellites,
//   AT-rich sequence) and text whose word length is short for its content
//   (FASTA as text: 4 characters over mostly four letters) give a position
//   thousands of candidates. Each costs a few memory reads and bit-parallel
//   tests; the work is linear in the chain, which nothing here shortens.
// - Exponential edit trees in periodic sequence: bounded by the edit search's
//   exact pruning and, where that does not suffice, by the effort limit per
//   candidate (--effort), which leaves a valid, shorter repeat.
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
//   searchPosition would, with the same results.
// - Costs shared by a position's candidates (enterPosition) and by ranges of
//   candidates (a copy far enough back costs the position's full c1 bits) are
//   computed once; chains, copies and the next positions' chain heads are
//   fetched ahead of their use. None of this changes a value.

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
#include "lib/compress/parameters.h"

namespace {

// fiboReach[c]: the smallest value whose Fibonacci code takes at least c bits
// (INT64_MAX when none does); codes grow with the value.
constexpr std::array<int64_t, 65> makeFiboReach() {
  std::array<int64_t, 65> reach{};
  for (int c = 0; c <= 64; ++c) {
    int64_t lo = 0, hi = INT64_MAX; // the answer lies in [lo, hi]
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (CalculateFiboBits(mid) >= c) hi = mid;
      else lo = mid + 1;
    }
    reach[static_cast<size_t>(c)] = CalculateFiboBits(lo) >= c ? lo : INT64_MAX;
  }
  return reach;
}
constexpr std::array<int64_t, 65> fiboReach = makeFiboReach();

// Asks for the copy of a candidate at p of kind `kind` from where its
// comparison starts: the candidates are random places in the text.
[[gnu::always_inline]] inline void fetchCopy(const Sequence& q, int kind, int32_t p) {
  const PackedText& packed = q.packed;
  if (kind == 0) __builtin_prefetch(&packed.forward[static_cast<size_t>(p + q.wordLength) / 32]);
  else __builtin_prefetch(&packed.reverse[static_cast<size_t>(packed.n - p) / 32]);
}

// Fills the candidate's stored position and part, and returns the bits of its
// gain that depend on neither its length nor its edits.
[[gnu::always_inline]] inline int64_t fixedCost(SearchState& st, const Sequence& q, int kind, int32_t p) {
  RepeatDescriptor& t = st.candidate;
  if (kind == 0) {
    if (p >= q.refLength) {
      t.part = 0;
      t.occurrencePosition = p - q.refLength;
    } else {
      t.part = 1;
      t.occurrencePosition = p;
    }
  } else {
    const int32_t e = p + q.wordLength - 1;
    if (e >= q.refLength) {
      t.part = 0;
      t.occurrencePosition = t.currentPosition - e;
    } else {
      t.part = 1;
      t.occurrencePosition = q.refLength - e;
    }
  }
  const int c1 = t.part == 0 ? st.c1Input : st.c1Reference;
  // Most copies lie far enough back that their code is no shorter than c1.
  if (t.occurrencePosition >= fiboReach[static_cast<size_t>(c1)]) return st.fixedBase + c1;
  return st.fixedBase + std::min(c1, CalculateFiboBits(t.occurrencePosition));
}

// Fills the candidate's stored length and returns its gain, given its fixed cost.
[[gnu::always_inline]] inline int64_t candidateGain(SearchState& st, const Sequence& q, int32_t len, int64_t fixed, const EditResult& edits) {
  RepeatDescriptor& t = st.candidate;
  int64_t gain = static_cast<int64_t>(len * q.literalBits) - fixed;
  t.repeatLength = len - q.minRepeatLength;
  if (t.repeatLength >= q.maxLengthField)
    gain -= CalculateFiboBits(static_cast<int64_t>(t.repeatLength) - q.maxLengthField + 1);
  if (q.approximate) gain -= static_cast<int64_t>(edits.editCount + edits.deletionCount) * q.editCost * q.bitsPerSymbol;
  return gain;
}

// The highest edit-search score s at which a candidate of fixed cost `fixed`
// still cannot gain more than `best`. A result of score s has extension
// s + editCost * editCount + deletionCost * deletionCount, whose literal bits the edit
// term outweighs (deletionCost * log2(A) <= editCost * bitsPerSymbol, checked by the caller),
// so its gain is at most (wordLength + s) * log2(A) - fixed; one bit of slack
// covers the rounding of the logarithm.
[[gnu::always_inline]] inline int32_t hopelessScore(const Sequence& q, int64_t fixed, int32_t best) {
  const int64_t most = static_cast<int64_t>(best) + fixed - 1; // bound(s) <= best: literal bits <= most
  if (most < 0) return -1;
  if (most < static_cast<int64_t>(q.hopelessBelow.size())) return q.hopelessBelow[static_cast<size_t>(most)];
  return largestScoreWithin(q, most);
}

using CandidateStart = SearchState::CandidateStart;

// A candidate's exact run past its word.
[[gnu::always_inline]] inline CandidateStart exactContinuation(const Sequence& q, int kind, int32_t ich, int32_t p) {
  const int32_t end = q.textLength;
  const int32_t i = ich + q.wordLength;
  const auto kindCode = static_cast<uint8_t>(kind);
  if (kind == 0) {
    const int32_t j = p + q.wordLength; // j < i throughout
    const int32_t run = copyRun(q, 0, i, j, end - i);
    return {i + run, j + run, run, p, kindCode, 0};
  }
  const int32_t j = p - 1;
  const int32_t run = copyRun(q, kind, i, j, std::min(end - i, j + 1));
  return {i + run, j - run, run, p, kindCode, 0};
}

// When `hopeless` >= 0, a candidate whose edit search cannot score above it is
// dropped without running the search (its gain could not beat the best).
[[gnu::always_inline]] inline EditResult extendFrom(SearchState& st, const Sequence& q, const CandidateStart& c,
                                                     int32_t hopeless) {
  EditResult r;
  st.editList.clear();
  if (c.i == q.textLength) {
    r.extension = c.l;
    return r;
  }
  if (c.j < 0) return r; // a backward copy reached the start of the buffer: dropped
  if (!q.approximate) {
    r.extension = c.l;
    return r;
  }
  if (hopeless >= 0 && !editSearchCanExceed(st, q, c.kind, c.i, c.j, c.l, hopeless, c.prefix == 2)) return r;
  return editSearch(st, q, c.kind, c.i, c.j, c.l);
}

// Whether candidates may be dropped by their hopeless score.
bool boundedSearch(const SearchState& st, const Sequence& q) {
  const double bits = q.literalBits;
  return !st.exhaustive && q.approximate && q.editCost >= 0 && bits <= q.bitsPerSymbol && q.deletionCost * bits <= q.editCost * q.bitsPerSymbol;
}

// Makes the candidate under evaluation, of fixedCost `fixed` and extension
// `r` (its edit list in st.editList), the position's best if it beats it.
[[gnu::always_inline]] inline void keepIfBetter(SearchState& st, const Sequence& q, int64_t fixed, const EditResult& r) {
  const int32_t len = q.wordLength + r.extension;
  if (len < q.minRepeatLength) return;
  int64_t gain = candidateGain(st, q, len, fixed, r);
  if (gain > st.bestRepeat.compressionGain) {
    st.candidate.compressionGain = static_cast<int32_t>(gain);
    st.bestRepeat = st.candidate;
    std::swap(st.bestEdits, st.editList);
    st.bestEditCount = r.editCount;
    st.bestDeletionCount = r.deletionCount;
  }
}

// Scores one candidate, whose fixedCost is `fixed`, and makes it the
// position's best if it beats it.
[[gnu::always_inline]] inline void evaluateCandidate(SearchState& st, const Sequence& q, const CandidateStart& c,
                                                     int64_t fixed, bool bounded) {
  const int32_t hopeless = bounded ? hopelessScore(q, fixed, st.bestRepeat.compressionGain) : -1;
  keepIfBetter(st, q, fixed, extendFrom(st, q, c, hopeless));
}

// Whether chain entry p of kind `kind` ends the candidates of a position
// whose candidates lie below `limit` (g - wordLength): the chain ascends, so they
// end at the first that is not one (for the backward kinds a position 0 or 1
// can only be the chain's head).
[[gnu::always_inline]] inline bool endsCandidates(int kind, int32_t p, int32_t limit) {
  return kind == 0 ? p >= limit : p <= 1 || p > limit;
}

// The edit search's tables hold what one position's searches found: cleared
// at each position, so that a search never depends on the positions searched
// before (the effort limit's count would otherwise depend on them).
inline void startPositionTables(SearchState& st) {
  st.potentials.clear();
  st.subtrees.clear();
}

// The terms of position g that its candidates share, with no best yet.
[[gnu::always_inline]] inline void enterPosition(SearchState& st, const Sequence& q, int32_t g) {
  st.candidate.currentPosition = g;
  st.bestRepeat.compressionGain = 0;
  // c1 = trunc(log2(span)) + 1; a span of 0 has no candidate of that part.
  // Only at a power of two can the rounding of the logarithm matter.
  auto c1 = [](int32_t span) {
    if (span <= 0) return 0;
    const auto x = static_cast<uint32_t>(span);
    const bool power = (x & (x - 1)) == 0; // (not std::has_single_bit: a library call without popcnt)
    return power ? static_cast<int32_t>(log2Estimate(span)) + 1 : static_cast<int32_t>(std::bit_width(x));
  };
  st.c1Input = c1(g - q.refLength);
  st.c1Reference = c1(q.refLength);
  st.fixedBase = 2 + CalculateFiboBits(static_cast<int64_t>(st.candidate.repeatDistance) + 1) +
                 q.lengthFieldBits + (q.approximate ? 2 : 0) + q.minCompressionGain;
}

// Walks the chain of one lookup from its head and evaluates each candidate.
void searchChain(SearchState& st, const Sequence& q, int kind, int32_t ich, std::span<const int32_t> chain) {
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
void searchLookup(SearchState& st, const Sequence& q, const WordIndex& w, int32_t ich, int kind, int32_t value) {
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
  if (q.dna && inverse != q.wordValueCount && forward != q.wordValueCount) {
    __builtin_prefetch(w.chain(forward).data());
    __builtin_prefetch(w.chain(inverse).data());
    __builtin_prefetch(w.chain(inverse ^ (q.wordValueCount - 1)).data());
  }
  searchLookup(st, q, w, g, 0, forward);
  if (q.dna && inverse != q.wordValueCount) {
    searchLookup(st, q, w, g, 1, inverse);
    searchLookup(st, q, w, g, 2, inverse ^ (q.wordValueCount - 1));
  }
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
  wordValues(q, g + 4, forward, inverse);
  if (inverse != q.wordValueCount) {
    auto firstCopies = [&]<int Kind>(int32_t v) {
      const std::span<const int32_t> chain = w.chain(v);
      for (size_t k = 0; k < chain.size() && k < 4; ++k) fetchCopy(q, Kind, chain[k]);
    };
    firstCopies.template operator()<0>(forward);
    firstCopies.template operator()<1>(inverse);
    firstCopies.template operator()<2>(inverse ^ (q.wordValueCount - 1));
  }
}
}  // namespace

namespace {
// Prepares positions [from, to) for searchAhead: their candidates' exact runs
// and the first test of each one's edit filter where it is sure to test the
// first k characters. That is so where the run is at most the
// candidate's hopeless score with no best yet and that score makes the
// filter's length min(k, hopeless + min(editCost, deletionCost) + 1 - run) equal to
// k: the score only grows with the best. The block test runs here; the
// alignments of the candidates it passes, for all the positions together.
// Worth it only where candidates can be dropped so: DNA, approximate repeats,
// and an edit filter that tests characters after the run.
bool prepares(const SearchState& st, const Sequence& q) {
  return boundedSearch(st, q) && !q.packed.empty() && q.windowEdits > 0 && q.windowLength > q.windowEdits && q.windowLength <= 64 &&
         std::min(q.editCost, q.deletionCost) >= 0;
}

// prepareAhead's work; with InLanes the block tests of up to three blocks run
// in vector lanes (anyBlockInLanes).
template <bool InLanes>
[[gnu::always_inline]] inline void prepareWith(SearchState& st, const Sequence& q, const WordIndex& w, int32_t from,
                                               int32_t to) {
  st.starts.clear(), st.batch.clear(), st.batchAt.clear();
  const int64_t cmin = std::min(q.editCost, q.deletionCost);
  // (Else editSearchCanExceed aligns them one by one.)
  const bool batched = hasInstructions(InstructionSet::sse2) && prefixWithinApplies(q, q.windowLength);
  // One read of a candidate's copy, from b bases before its word's end,
  // serves both its exact run and its block test where the run is at most
  // `shortRun`, both reads lie inside the text and the block test reads one
  // window (as someBlockMatches does).
  const PackedText& packed = q.packed;
  constexpr int32_t window = PackedText::kWindow;
  const int32_t most = q.windowEdits;
  const uint64_t* masks =
      q.windowLength < 30 && !q.blockMasks.empty() ? &q.blockMasks[static_cast<size_t>(q.windowLength * most)] : nullptr;
  const bool fused = masks && masks[0] != 0 && q.windowLength + 2 * most <= window;
  const int32_t shortRun = window - q.windowLength - 2 * most;
  const uint64_t held = (uint64_t{1} << (2 * (window - most))) - 1; // the bases the read holds past the word
  const BlockFields* inFields = fused && q.windowLength <= 16 ? &q.kkkBlocks : nullptr;
  // (With one block the finer ones lie inside it and add nothing.)
  const BlockFields* inFiner = inFields && most > 1 && q.kkkFiner.tops != 0 ? &q.kkkFiner : nullptr;
  const bool lanes = InLanes && inFields && most <= 3;
  const LaneFields* inLaneFiner = lanes && inFiner ? &q.kkkFinerLanes : nullptr;
  for (int32_t h = from; h < to; ++h) {
    const auto slot = static_cast<size_t>(h - from);
    st.aheadAt[slot] = static_cast<uint32_t>(st.starts.size());
    st.aheadKinds[slot] = 0;
    enterPosition(st, q, h);
    if (q.alphabet.symbolCount <= 1) continue; // no candidate can gain (see searchPosition)
    int32_t forward, inverse;
    wordValues(q, h, forward, inverse);
    const int kinds = q.dna && inverse != q.wordValueCount ? 3 : 1;
    st.aheadKinds[slot] = static_cast<uint8_t>(kinds);
    const int32_t values[3] = {forward, inverse, inverse ^ (q.wordValueCount - 1)};
    const int32_t textAt = h + q.wordLength; // where every candidate's run starts in the text
    const bool textInside = fused && textAt + window <= packed.n;
    // Most copies lie in the input and far enough back to cost c1 (fixedCost):
    // they share the longest run at which their filter is sure to test the
    // first k characters (-1: none).
    const int64_t reach = fiboReach[static_cast<size_t>(st.c1Input)];
    auto longestTestedRun = [&](int64_t fixed) -> int64_t {
      const int64_t least = hopelessScore(q, fixed, 0);
      return least < 0 ? -1 : std::min(least, least + cmin + 1 - q.windowLength);
    };
    const int64_t farRun = longestTestedRun(st.fixedBase + st.c1Input);
    const uint64_t text = textInside ? PackedText::window(packed.forward, textAt) : 0;
    // One lookup, its kind a constant: the candidates of a chain where the
    // copy's read lies inside the text (p in [inLow, inHigh]) and where it
    // costs c1 (p in [farLow, farHigh]) are ranges of p.
    auto prepareChain = [&]<int Kind>(std::span<const int32_t> chain) {
      const std::vector<uint64_t>& copy = Kind == 0 ? packed.forward : packed.reverse;
      constexpr uint64_t flip = Kind == 1 ? ~uint64_t{0} : 0;
      const int64_t n = packed.n, L = q.wordLength;
      // The copy's run starts at base p + L (forwards) or n - p (backwards) of its packed text.
      const int64_t inLow = Kind == 0 ? most - L : window - most;
      const int64_t inHigh = !textInside ? inLow - 1 : Kind == 0 ? n - window - L + most : n - most;
      const int64_t farLow = Kind == 0 ? (reach > INT64_MAX - q.refLength ? INT64_MAX : q.refLength + reach)
                                       : q.refLength - L + 1;
      const int64_t farHigh = Kind == 0 ? INT64_MAX : h - L + 1 - reach;
      const int32_t limit = h - q.wordLength;
      const size_t last = chain.size() - 1;
      for (size_t k = 0; k < 4; ++k) fetchCopy(q, Kind, chain[std::min(k, last)]);
      for (size_t k = 0; k <= last; ++k) {
        fetchCopy(q, Kind, chain[std::min(k + 4, last)]);
        const int32_t p = chain[k];
        if (endsCandidates(Kind, p, limit)) break;
        int32_t run = -1;
        uint64_t wide = 0;
        if (p >= inLow && p <= inHigh) {
          wide = PackedText::window(copy, (Kind == 0 ? p + L : n - p) - most) ^ flip;
          const uint64_t x = (text ^ (wide >> (2 * most))) & held;
          if (x != 0 && std::countr_zero(x) / 2 <= shortRun) run = std::countr_zero(x) / 2;
        }
        CandidateStart c;
        bool filtered; // the filter's first k characters lie inside the text
        if (run >= 0) {
          // Both reads inside the text and the run at most shortRun: so do
          // the k characters after it, and a backward copy starts at j >= 0.
          c = Kind == 0 ? CandidateStart{textAt + run, p + q.wordLength + run, run, p, Kind, 0}
                        : CandidateStart{textAt + run, p - 1 - run, run, p, Kind, 0};
          filtered = true;
        } else {
          c = exactContinuation(q, Kind, h, p);
          filtered = c.i != q.textLength && c.j >= 0 && c.i + q.windowLength <= q.textLength;
        }
        if (filtered) {
          const bool far = p >= farLow && p <= farHigh;
          if (c.l <= (far ? farRun : longestTestedRun(fixedCost(st, q, Kind, p)))) {
            const bool some = run < 0 ? someBlockMatches(q, Kind, c.i, c.j, q.windowLength)
                              : lanes ? anyBlockInLanes(text >> (2 * run), wide >> (2 * run), q.kkkBlockLanes, inLaneFiner)
                                      : blocksMatchInWindows(text >> (2 * run), wide >> (2 * run), masks, most, inFields, inFiner);
            if (!some) continue;
            if (batched) {
              st.batch.push_back({c.i, c.j, Kind});
              st.batchAt.push_back(static_cast<uint32_t>(st.starts.size()));
            }
          }
        }
        st.starts.push_back(c);
      }
    };
    for (int kind = 0; kind < kinds; ++kind) {
      if (values[kind] == q.wordValueCount) continue;
      const std::span<const int32_t> chain = w.chain(values[kind]);
      // As searchLookup: a chain whose head is not below h - wordLength is passed
      // over whole, even where a backward kind's head equals it.
      if (chain.empty() || chain.front() >= h - q.wordLength) continue;
      if (kind == 0) prepareChain.template operator()<0>(chain);
      else if (kind == 1) prepareChain.template operator()<1>(chain);
      else prepareChain.template operator()<2>(chain);
    }
  }
  st.aheadAt[to - from] = static_cast<uint32_t>(st.starts.size());
  if (!st.batch.empty()) {
    st.batchWithin.resize(st.batch.size());
    prefixWithin(q, st.batch, q.windowLength, st.batchWithin.data());
    for (size_t b = 0; b < st.batch.size(); ++b) st.starts[st.batchAt[b]].prefix = st.batchWithin[b] ? 2 : 1;
  }
  st.aheadOf = &q, st.aheadIndex = &w;
  st.aheadFrom = from, st.aheadTo = to;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2,bmi,bmi2")]] void prepareInLanes(SearchState& st, const Sequence& q, const WordIndex& w,
                                                     int32_t from, int32_t to) {
  prepareWith<true>(st, q, w, from, to);
}

#endif

// The preparation as compiled for any processor, and, where the processor
// has AVX2 (and BMI), with a candidate's block tests at all its offsets in
// one vector register.
void prepareAhead(SearchState& st, const Sequence& q, const WordIndex& w, int32_t from, int32_t to) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (hasInstructions(InstructionSet::avx2)) return prepareInLanes(st, q, w, from, to);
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
    for (uint32_t x = first; x < last; ++x) {
      checkAbandoned(st);
      const CandidateStart& c = st.starts[x];
      if (c.prefix == 1) continue;
      st.candidate.kind = c.kind;
      evaluateCandidate(st, q, c, fixedCost(st, q, c.kind, c.p), bounded);
    }
  }
  st.candidate.kind = kinds - 1; // the last lookup searchPosition makes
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
  out.errCount = st.bestEditCount;
  out.deleteCount = st.bestDeletionCount;
}

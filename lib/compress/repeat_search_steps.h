// The steps of the repeat search (repeat_search.cpp) that both of its
// translation units compile: the terms of a candidate's gain and extension,
// shared by the plain and the prepared search, and the preparation of
// positions, compiled once for any processor and once for AVX2
// (repeat_search_avx2.cpp), where a candidate's block tests at all its
// offsets take one vector register.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "lib/common/fibonacci_code.h"
#include "lib/common/instruction_set.h"
#include "lib/compress/edit_search.h"
#include "lib/compress/prefix_alignment.h"
#include "lib/compress/search_bounds.h"
#include "lib/compress/parameters.h"
#include "lib/compress/repeat_search.h"

// Whether this build has the AVX2 twin of the preparation.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOR_HAS_AVX2_PATH 1
#else
#define ZOR_HAS_AVX2_PATH 0
#endif

// Internal to each of the two translation units, so that the compiler
// inlines these steps as it does within one file.
namespace {

// fiboReach[c]: the smallest value whose Fibonacci code takes at least c bits
// (INT64_MAX when none does); codes grow with the value.
constexpr std::array<int64_t, 65> makeFiboReach() {
  std::array<int64_t, 65> reach{};
  for (int c = 0; c <= 64; ++c) {
    int64_t lo = 0, hi = INT64_MAX; // the answer lies in [lo, hi]
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (fibonacciLengthEstimate(mid) >= c) hi = mid;
      else lo = mid + 1;
    }
    reach[static_cast<size_t>(c)] = fibonacciLengthEstimate(lo) >= c ? lo : INT64_MAX;
  }
  return reach;
}
inline constexpr std::array<int64_t, 65> fiboReach = makeFiboReach();

// Asks for the copy of a candidate at p of kind `kind` from where its
// comparison starts: the candidates are random places in the text.
[[gnu::always_inline]] inline void fetchCopy(const Sequence& q, RepeatKind kind, int32_t p) {
  const PackedText& packed = q.packed;
  if (kind == forwardRepeat) __builtin_prefetch(&packed.forward[static_cast<size_t>(p + q.wordLength) / 32]);
  else __builtin_prefetch(&packed.reverse[static_cast<size_t>(packed.n - p) / 32]);
}

// Fills the candidate's stored position and part, and returns the bits of its
// gain that depend on neither its length nor its edits.
[[gnu::always_inline]] inline int64_t fixedCost(SearchState& st, const Sequence& q, RepeatKind kind, int32_t p) {
  RepeatDescriptor& t = st.candidate;
  if (kind == forwardRepeat) {
    if (p >= q.referenceLength) {
      t.part = 0;
      t.occurrencePosition = p - q.referenceLength;
    } else {
      t.part = 1;
      t.occurrencePosition = p;
    }
  } else {
    const int32_t e = p + q.wordLength - 1;
    if (e >= q.referenceLength) {
      t.part = 0;
      t.occurrencePosition = t.currentPosition - e;
    } else {
      t.part = 1;
      t.occurrencePosition = q.referenceLength - e;
    }
  }
  const int c1 = t.part == 0 ? st.c1Input : st.c1Reference;
  // Most copies lie far enough back that their code is no shorter than c1.
  if (t.occurrencePosition >= fiboReach[static_cast<size_t>(c1)]) return st.fixedBase + c1;
  return st.fixedBase + std::min(c1, fibonacciLengthEstimate(t.occurrencePosition));
}

// Fills the candidate's stored length and returns its gain, given its fixed cost.
[[gnu::always_inline]] inline int64_t candidateGain(SearchState& st, const Sequence& q, int32_t len, int64_t fixed, const EditResult& edits) {
  RepeatDescriptor& t = st.candidate;
  int64_t gain = static_cast<int64_t>(len * q.literalBits) - fixed;
  t.repeatLength = len - q.minRepeatLength;
  if (t.repeatLength >= q.maxLengthField)
    gain -= fibonacciLengthEstimate(static_cast<int64_t>(t.repeatLength) - q.maxLengthField + 1);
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

// Asks for the copies of the first four candidates of each of position h's
// chains (DNA).
inline void fetchFirstCopies(const Sequence& q, const WordIndex& w, int32_t h) {
  int32_t forward, inverse;
  wordValues(q, h, forward, inverse);
  if (inverse == q.wordValueCount) return;
  auto firstCopies = [&]<RepeatKind Kind>(int32_t v) {
    const std::span<const int32_t> chain = w.chain(v);
    for (size_t k = 0; k < chain.size() && k < 4; ++k) fetchCopy(q, Kind, chain[k]);
  };
  firstCopies.template operator()<forwardRepeat>(forward);
  firstCopies.template operator()<complementedPalindrome>(inverse);
  firstCopies.template operator()<reversedRepeat>(inverse ^ (q.wordValueCount - 1));
}

using CandidateStart = SearchState::CandidateStart;

// A candidate's exact run past its word.
[[gnu::always_inline]] inline CandidateStart exactContinuation(const Sequence& q, RepeatKind kind, int32_t ich, int32_t p) {
  const int32_t end = q.textLength;
  const int32_t i = ich + q.wordLength;
  if (kind == forwardRepeat) {
    const int32_t j = p + q.wordLength; // j < i throughout
    const int32_t run = copyRun(q, forwardRepeat, i, j, end - i);
    return {i + run, j + run, run, p, kind, 0};
  }
  const int32_t j = p - 1;
  const int32_t run = copyRun(q, kind, i, j, std::min(end - i, j + 1));
  return {i + run, j - run, run, p, kind, 0};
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
inline bool boundedSearch(const SearchState& st, const Sequence& q) {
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
[[gnu::always_inline]] inline bool endsCandidates(RepeatKind kind, int32_t p, int32_t limit) {
  return kind == forwardRepeat ? p >= limit : p <= 1 || p > limit;
}

// The edit search's tables hold what one position's searches found: cleared
// at each position, so that a search never depends on the positions searched
// before (the effort limit's count would otherwise depend on them). The
// position's work starts at 0.
inline void startPositionTables(SearchState& st) {
  st.potentials.clear();
  st.subtrees.clear();
  st.positionWork = 0;
  st.positionCut = false;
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
  st.c1Input = c1(g - q.referenceLength);
  st.c1Reference = c1(q.referenceLength);
  st.fixedBase = 2 + fibonacciLengthEstimate(static_cast<int64_t>(st.candidate.repeatDistance) + 1) +
                 q.lengthFieldBits + (q.approximate ? 2 : 0) + q.minCompressionGain;
}

// Prepares positions [from, to) for searchAhead: their candidates' exact runs
// and the first test of each one's edit filter where it is sure to test the
// first k characters. That is so where the run is at most the
// candidate's hopeless score with no best yet and that score makes the
// filter's length min(k, hopeless + min(editCost, deletionCost) + 1 - run) equal to
// k: the score only grows with the best. The block test runs here; the
// alignments of the candidates it passes, for all the positions together.
// Worth it only where candidates can be dropped so: DNA, approximate repeats,
// and an edit filter that tests characters after the run.
inline bool prepares(const SearchState& st, const Sequence& q) {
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
  const bool batched = includes(q.instructions, InstructionSet::sse2) && prefixWithinApplies(q, q.windowLength);
  // One read of a candidate's copy, from b bases before its word's end,
  // serves both its exact run and its block test where the run is at most
  // `shortRun`, both reads lie inside the text and the block test reads one
  // window (as someBlockMatches does).
  const PackedText& packed = q.packed;
  constexpr int32_t window = PackedText::kWindow;
  const int32_t most = q.windowEdits;
  const uint64_t* masks = blockMasksOf(q, q.windowLength, most);
  const bool fused = masks && q.windowLength + 2 * most <= window;
  const int32_t shortRun = window - q.windowLength - 2 * most;
  const uint64_t held = (uint64_t{1} << (2 * (window - most))) - 1; // the bases the read holds past the word
  const BlockFields* inFields = fused && q.windowLength <= 16 ? &q.windowBlocks : nullptr;
  // (With one block the finer ones lie inside it and add nothing.)
  const BlockFields* inFiner = inFields && most > 1 && q.windowFinerBlocks.tops != 0 ? &q.windowFinerBlocks : nullptr;
  const bool lanes = InLanes && inFields && most <= 3;
  const LaneFields* inLaneFiner = lanes && inFiner ? &q.windowFinerLanes : nullptr;
  // The copies of the first candidates of every position are asked for
  // before the first is prepared: they are random places in the text, and
  // reading them one position after the other leaves little time for each.
  if (to - from > 1 && q.alphabet.symbolCount > 1)
    for (int32_t h = from; h < to; ++h) fetchFirstCopies(q, w, h);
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
    auto prepareChain = [&]<RepeatKind Kind>(std::span<const int32_t> chain) {
      // One view for the whole chain, taken once so that this loop, the
      // search's hottest, keeps it in registers: the read of candidate p,
      // from `most` bases before its copy's run, starts p bases along it
      // (forwards) or p bases before it (backwards).
      const int64_t n = packed.n, L = q.wordLength;
      const CopyView reads = packed.copyView(Kind, Kind == forwardRepeat ? L - most : most - 1);
      // The copy's run starts at base p + L (forwards) or n - p (backwards) of its packed text.
      const int64_t inLow = Kind == forwardRepeat ? most - L : window - most;
      const int64_t inHigh = !textInside ? inLow - 1 : Kind == forwardRepeat ? n - window - L + most : n - most;
      const int64_t farLow = Kind == forwardRepeat ? (reach > INT64_MAX - q.referenceLength ? INT64_MAX : q.referenceLength + reach)
                                       : q.referenceLength - L + 1;
      const int64_t farHigh = Kind == forwardRepeat ? INT64_MAX : h - L + 1 - reach;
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
          wide = reads.window(Kind == forwardRepeat ? int64_t{p} : -int64_t{p});
          const uint64_t x = (text ^ (wide >> (2 * most))) & held;
          if (x != 0 && std::countr_zero(x) / 2 <= shortRun) run = std::countr_zero(x) / 2;
        }
        CandidateStart c;
        bool filtered; // the filter's first k characters lie inside the text
        if (run >= 0) {
          // Both reads inside the text and the run at most shortRun: so do
          // the k characters after it, and a backward copy starts at j >= 0.
          c = Kind == forwardRepeat ? CandidateStart{textAt + run, p + q.wordLength + run, run, p, Kind, 0}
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
                              : lanes ? anyBlockInLanes(text >> (2 * run), wide >> (2 * run), q.windowBlockLanes, inLaneFiner)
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
    for (int k = 0; k < kinds; ++k) {
      const auto kind = static_cast<RepeatKind>(k); // values[] is indexed by kind
      if (values[kind] == q.wordValueCount) continue;
      const std::span<const int32_t> chain = w.chain(values[kind]);
      // As searchLookup: a chain whose head is not below h - wordLength is passed
      // over whole, even where a backward kind's head equals it.
      if (chain.empty() || chain.front() >= h - q.wordLength) continue;
      if (kind == forwardRepeat) prepareChain.template operator()<forwardRepeat>(chain);
      else if (kind == complementedPalindrome) prepareChain.template operator()<complementedPalindrome>(chain);
      else prepareChain.template operator()<reversedRepeat>(chain);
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

}  // namespace

#if ZOR_HAS_AVX2_PATH
// prepareWith<true> compiled for AVX2 with BMI1 and BMI2 (repeat_search_avx2.cpp).
void prepareAheadAvx2(SearchState& st, const Sequence& q, const WordIndex& w, int32_t from, int32_t to);
#endif

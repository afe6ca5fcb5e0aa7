// The search's shortcuts (candidates dropped because they provably cannot win)
// never change a position's winner, its edits or its gain.
#include <gtest/gtest.h>

#include <random>

#include "lib/common/instruction_set.h"
#include "lib/compress/compressor.h"
#include "lib/compress/edit_search.h"
#include "lib/compress/prefix_alignment.h"
#include "lib/compress/search_bounds.h"
#include "lib/compress/edit_search_memo.h"
#include "lib/compress/repeat_search.h"
#include "lib/compress/text_block_test.h"
#include "lib/compress/word_index.h"
#include "lib/decompress/decompressor.h"
#include "pack_fixtures.h"

namespace {

// DNA with copies of all three kinds carrying substitutions, insertions and
// deletions at a given rate.
std::string editedCopies(size_t n, unsigned seed, double rate) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::string s = randomDna(n, seed);
  for (size_t pos = 300; pos + 400 < n; pos += 150 + gen() % 400) {
    const size_t src = gen() % pos, len = std::min<size_t>(20 + gen() % 300, pos - src);
    std::string piece;
    for (char c : s.substr(src, len)) {
      const double r = u(gen);
      if (r < rate) piece += "acgt"[gen() % 4];
      else if (r < 1.5 * rate) continue;
      else if (r < 2 * rate) piece += std::string(1, c) + "acgt"[gen() % 4];
      else piece += c;
    }
    if (gen() % 3 == 1) piece = complementReversed(piece);
    if (gen() % 3 == 2) std::reverse(piece.begin(), piece.end());
    s.replace(pos, std::min(piece.size(), n - pos), piece.substr(0, n - pos));
  }
  return s;
}

// Six letters: the non-DNA word length and edit codes.
std::string editedText(size_t n, unsigned seed) {
  std::string s = editedCopies(n, seed, 0.05);
  std::mt19937 gen(seed);
  for (char& c : s)
    if (gen() % 7 == 0) c = "nx"[gen() % 2];
  for (size_t pos = 500; pos + 300 < n; pos += 700) s.replace(pos, 200, s.substr(pos - 400, 200));
  return s;
}

TEST(SearchShortcuts, SameWinnerAsTheFullSearch) {
  struct Case {
    std::string name, input, reference;
    int k, b;
  };
  const std::string dna = editedCopies(12000, 5, 0.03);
  std::string lowComplexity;
  for (int k = 0; k < 120; ++k) lowComplexity += std::string(2 + k % 5, "acgt"[k % 4]) + "ac"[k % 2];
  const std::vector<Case> cases = {
      {"DNA", dna, "", 12, 3},
      {"DNA dense edits", editedCopies(8000, 9, 0.08), "", 12, 3},
      {"DNA k 8 b 2", dna, "", 8, 2},
      {"DNA k 20 b 5", dna.substr(0, 1500), "", 20, 5},
      {"DNA k 4 b 1", dna, "", 4, 1},
      {"DNA against a reference", dna.substr(6000), dna.substr(0, 6000), 12, 3},
      {"six letters", editedText(8000, 3), "", 12, 3},
      {"low complexity", lowComplexity, "", 12, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sequence q = loadSequence(c.input, c.reference, c.k, c.b);
    WordIndex w = indexOf(q);
    SearchState fast, full;
    full.exhaustive = true;
    int repeats = 0;
    for (int32_t g = q.referenceLength; g < q.textLength; ++g) {
      PositionResult a, b;
      searchAhead(fast, q, w, g, a);
      searchAhead(full, q, w, g, b);
      ASSERT_EQ(a.gain, b.gain) << g;
      if (b.gain <= 0) continue;
      ++repeats;
      expectSameRepeat(a, b, g);
    }
    EXPECT_GT(repeats, 10);
  }
}

// Sequence where the edit tree explodes without pruning: many edit orders
// reach the same states. `kind`: 0 tandem copies of a short unit with point
// mutations, 1 microsatellites, 2 runs of one base broken by single others,
// 3 minisatellites (longer units, 10 % divergence), 4 80 % a/t, 5 a
// microsatellite followed by its reverse complement (the backward kinds).
std::string lowComplexityDna(int kind, size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  auto base = [&] { return "acgt"[gen() % 4]; };
  auto mutate = [&](std::string unit, unsigned percent) {
    for (char& c : unit)
      if (gen() % 100 < percent) c = base();
    return unit;
  };
  std::string s;
  if (kind == 4) {
    while (s.size() < n) s += gen() % 10 < 8 ? "at"[gen() % 2] : "cg"[gen() % 2];
  } else if (kind == 2) {
    while (s.size() < n) s += std::string(3 + gen() % 20, 'a') + "cgt"[gen() % 3];
  } else {
    std::string unit;
    const size_t length = kind == 0 ? 4 + gen() % 10 : kind == 3 ? 15 + gen() % 16 : 1 + gen() % 4;
    for (size_t k = 0; k < length; ++k) unit += base();
    const unsigned percent = kind == 3 ? 10 : kind == 0 ? 4 : 3;
    s = randomDna(10 + gen() % 20, seed + 1);
    while (s.size() < (kind == 5 ? n / 2 : n)) s += gen() % 5 == 0 ? mutate(unit, percent) : unit;
    if (kind == 5) s += complementReversed(s);
  }
  s.resize(n);
  return s;
}

// The pruned edit search (the memo of hopeless subtrees, the potentials, the
// bounded probe) finds at every position exactly what the full search finds,
// on short inputs of every kind where the full search explodes; pruning from
// the first node, and as the program does.
TEST(SearchShortcuts, PrunedSearchFindsWhatTheFullSearchFinds) {
  struct Case {
    std::string name, input, reference;
    int k, b;
  };
  std::vector<Case> cases;
  const char* kinds[] = {"tandem", "microsatellite", "broken runs", "minisatellite", "80 % a/t", "palindromic"};
  // Lengths at which the full search still ends within moments.
  const size_t lengths[] = {300, 300, 110, 400, 300, 300};
  for (int kind = 0; kind < 6; ++kind)
    for (unsigned seed = 1; seed <= 4; ++seed)
      cases.push_back({std::string(kinds[kind]) + " " + std::to_string(seed),
                       lowComplexityDna(kind, lengths[kind], seed), "", 12, 3});
  std::string periodic;
  for (int k = 0; k < 11; ++k) periodic += "acgtacgtaacgt";
  cases.push_back({"acgtacgtaacgt repeated", periodic, "", 12, 3});
  cases.push_back({"microsatellite k 8 b 2", lowComplexityDna(1, 300, 7), "", 8, 2});
  cases.push_back({"tandem k 20 b 4", lowComplexityDna(0, 300, 8), "", 20, 4});
  cases.push_back({"broken runs against a reference", lowComplexityDna(2, 90, 9), lowComplexityDna(2, 70, 10), 12, 3});
  // Text: upper-case DNA in lines whose breaks fall at different places in
  // the copies (each needs an insertion and a deletion).
  std::string lines;
  const std::string unit = "ACGTTGCAAGGCTTAACG";
  for (int k = 0; k < 12; ++k) lines += unit.substr(0, 7 + k % 5) + "\n" + unit.substr(7 + k % 5);
  cases.push_back({"text with shifted line breaks", lines.substr(0, 200), "", 12, 3});
  cases.push_back({"poly-A text", "ANNA" + std::string(60, 'A') + "C" + std::string(50, 'A') + "NA" + std::string(40, 'A'), "", 12, 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sequence q = loadSequence(c.input, c.reference, c.k, c.b);
    WordIndex w = indexOf(q);
    // As the program prunes; each bound alone from the first node; the full search.
    SearchState states[4];
    for (int v = 1; v <= 2; ++v) states[v].smallTree = states[v].potentialTree = 0;
    states[1].withPotentials = false;
    states[2].withMemo = false;
    states[3].exhaustive = true;
    for (int32_t g = q.referenceLength; g < q.textLength; ++g) {
      PositionResult r[4];
      for (int v = 0; v < 4; ++v) searchAhead(states[v], q, w, g, r[v]);
      for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        ASSERT_EQ(r[v].gain, r[3].gain) << g;
        EXPECT_EQ(r[v].cut, 0) << g;
        if (r[3].gain > 0) expectSameRepeat(r[v], r[3], g);
      }
    }
  }
}

// A search that the effort limit cuts keeps the best repeat found so far: the
// file restores exactly, and it is the same for every thread count, since
// the limit counts the search's own nodes. The cut searches are counted.
TEST(SearchShortcuts, EffortLimitCutsSearchesIntoValidFiles) {
  const std::string input = lowComplexityDna(2, 1500, 5) + lowComplexityDna(1, 1500, 6);
  std::string console;
  Sink sink{nullptr, &console};
  const PackedFile one = packInMemory(input, nullptr, 12, 3, sink, "in.txt", "ref.txt", 1, 300);
  EXPECT_GT(one.cutSearches, 0);
  EXPECT_EQ(unpackInMemory(one.bytes, nullptr, sink), input);
  for (int threads : {2, 5}) {
    const PackedFile many = packInMemory(input, nullptr, 12, 3, sink, "in.txt", "ref.txt", threads, 300);
    EXPECT_EQ(many.bytes, one.bytes) << threads;
    EXPECT_EQ(many.log, one.log) << threads;
    EXPECT_EQ(many.cutSearches, one.cutSearches) << threads;
  }
  // A higher limit cuts fewer.
  const PackedFile higher = packInMemory(input, nullptr, 12, 3, sink, "in.txt", "ref.txt", 1, 3000);
  EXPECT_LT(higher.cutSearches, one.cutSearches);
  EXPECT_EQ(unpackInMemory(higher.bytes, nullptr, sink), input);
}

// The effort limit bounds the work of a whole position, not only of one
// search: in microsatellites and in runs of one base broken by others a
// position has hundreds of candidates, each one's search far below the limit.
// A position past it keeps the best repeat found before, and has the same
// result prepared or not and under every instruction set, so that the file
// does not depend on the processor.
TEST(SearchShortcuts, EffortLimitBoundsTheWorkOfAPosition) {
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    Sequence q = loadSequence(lowComplexityDna(kind, 2500, 4));
    q.effortLimit = 500;
    const WordIndex w = indexOf(q);
    std::vector<PositionResult> first;
    for (InstructionSet set : {InstructionSet::generic, InstructionSet::sse2, InstructionSet::avx2}) {
      if (!hasInstructions(set)) continue;
      q.instructions = set;
      SearchState ahead, direct;
      int cut = 0;
      for (int32_t g = 0; g < q.textLength; ++g) {
        PositionResult a;
        searchAhead(ahead, q, w, g, a);
        const int64_t nodes = direct.exploredNodes, cuts = direct.cutSearches;
        searchPosition(direct, q, w, g, wordValueAt(q, g), inverseWordValueAt(q, g));
        ASSERT_LE(direct.exploredNodes - nodes, q.effortLimit) << g;
        ASSERT_EQ(a.cut, direct.cutSearches - cuts) << g;
        ASSERT_EQ(a.gain, direct.bestRepeat.compressionGain) << g;
        cut += a.cut;
        if (set == InstructionSet::generic) {
          first.push_back(std::move(a));
          continue;
        }
        const PositionResult& expected = first[static_cast<size_t>(g)];
        ASSERT_EQ(a.cut, expected.cut) << g;
        ASSERT_EQ(a.gain, expected.gain) << g;
        if (a.gain > 0) expectSameRepeat(a, expected, g);
      }
      EXPECT_GT(cut, 20) << static_cast<int>(set);
    }
  }
}

// searchAhead prepares a few positions at a time; in whatever order the
// positions come (one after another, jumps inside and past what is prepared,
// back again), each gets the search searchPosition gives it.
// Searches the positions of q through searchAhead and through searchPosition
// and requires the same result: in order, or, with `jumps`, in a random order
// with jumps, as the walk and the search threads do. Counts the positions
// visited and the repeats found.
void expectSameSearches(const Sequence& q, std::mt19937* jumps, int& visited, int& repeats) {
  WordIndex w = indexOf(q);
  SearchState ahead, direct;
  for (int32_t g = 0; g < q.textLength; ++visited) {
    PositionResult a;
    searchAhead(ahead, q, w, g, a);
    direct.candidate.repeatDistance = 0;
    int32_t forward, inverse;
    wordValues(q, g, forward, inverse);
    searchPosition(direct, q, w, g, forward, inverse);
    ASSERT_EQ(a.gain, direct.bestRepeat.compressionGain) << g;
    if (a.gain > 0) {
      ++repeats;
      PositionResult b;
      b.info = direct.bestRepeat;
      b.list = direct.bestEdits;
      b.editCount = direct.bestEditCount;
      b.deletionCount = direct.bestDeletionCount;
      expectSameRepeat(a, b, g);
      EXPECT_EQ(a.info.currentPosition, g);
    }
    if (!jumps) {
      ++g;
      continue;
    }
    const uint32_t step = (*jumps)() % 10;
    g += step < 6 ? 1 : step < 8 ? 2 + static_cast<int32_t>((*jumps)() % 3) : step < 9 ? 50 : -static_cast<int32_t>(std::min<uint32_t>(g, 3));
  }
}

// Under edit densities whose block tests take each of their forms (one to
// four blocks, one or two windows, fields of two offsets or not).
TEST(SearchShortcuts, PreparedPositionsGiveTheSameSearch) {
  const struct {
    int k, b;
    size_t n;
    double rate; // of edits in the copies: more edits per window make the search explode
  } densities[] = {{12, 3, 20000, 0.03}, {8, 2, 20000, 0.03}, {10, 1, 20000, 0.03},
                   {24, 2, 20000, 0.03}, {16, 4, 20000, 0.01}, {20, 5, 20000, 0.005}};
  for (const auto& [k, b, n, rate] : densities) {
    SCOPED_TRACE(testing::Message() << "-o " << k << " " << b);
    std::mt19937 jumps(3);
    int visited = 0, repeats = 0;
    expectSameSearches(loadSequence(editedCopies(n, 7, rate), "", k, b), &jumps, visited, repeats);
    EXPECT_GT(visited, 3000);
    EXPECT_GT(repeats, 200);
  }
}

// A long run of one base, where a backward kind's chain can start exactly at
// g - wordLength: the chain walk passes over a chain whose head is not below
// g - wordLength, although it takes an entry equal to g - wordLength further down.
TEST(SearchShortcuts, PreparedSearchPassesOverAChainWhoseHeadIsNoCandidate) {
  const std::string text = "ctaaatactaatactcaca" + std::string(108, 't') + "aattttttttactaaatactaatactcacatttacttttgtctc";
  int visited = 0, repeats = 0;
  expectSameSearches(loadSequence(text), nullptr, visited, repeats);
  EXPECT_EQ(visited, static_cast<int>(text.size()));
  EXPECT_GT(repeats, 0);
}

// Edit distance between text[0 .. k) and the closest prefix of copy[0 .. k + b).
int prefixEditDistance(const std::vector<int>& text, const std::vector<int>& copy, int k, int b) {
  std::vector<int> row(static_cast<size_t>(k + b + 1));
  for (int j = 0; j <= k + b; ++j) row[static_cast<size_t>(j)] = j;
  for (int i = 1; i <= k; ++i) {
    int diagonal = row[0];
    row[0] = i;
    for (int j = 1; j <= k + b; ++j) {
      const int up = row[static_cast<size_t>(j)];
      row[static_cast<size_t>(j)] = std::min({up + 1, row[static_cast<size_t>(j - 1)] + 1,
                                              diagonal + (text[static_cast<size_t>(i - 1)] != copy[static_cast<size_t>(j - 1)])});
      diagonal = up;
    }
  }
  return *std::min_element(row.begin(), row.end());
}

// The bound test before a search (editSearchCanExceed: the alignment of the
// next characters, the walk that passes over states reached before at no
// lower cost, with no fewer children and no later edits, and the
// potentials) never says no where the full search scores above the
// threshold: at mismatch states of all three kinds, for thresholds up to just
// below that score, on inputs where many edit orders reach the same states.
TEST(SearchShortcuts, BoundTestNeverDropsAReachableScore) {
  struct Case {
    std::string name, input;
    int k, b;
  };
  const std::vector<Case> cases = {
      {"tandem", lowComplexityDna(0, 260, 3), 12, 3},     {"microsatellite", lowComplexityDna(1, 260, 4), 12, 3},
      {"minisatellite", lowComplexityDna(3, 300, 5), 12, 3}, {"palindromic", lowComplexityDna(5, 260, 6), 12, 3},
      {"tandem k 8 b 2", lowComplexityDna(0, 260, 7), 8, 2}, {"microsatellite k 20 b 4", lowComplexityDna(1, 200, 8), 20, 4},
      {"edited copies", editedCopies(1500, 11, 0.08), 12, 3}, {"edited copies k 6 b 1", editedCopies(1500, 12, 0.08), 6, 1},
      {"tandem k 20 b 1", lowComplexityDna(0, 260, 13), 20, 1}, {"tandem k 16 b 2", lowComplexityDna(0, 260, 14), 16, 2},
      {"minisatellite k 24 b 2", lowComplexityDna(3, 300, 15), 24, 2}, {"broken runs k 20 b 1", lowComplexityDna(2, 200, 16), 20, 1},
      {"broken runs k 12 b 2", lowComplexityDna(2, 160, 17), 12, 2},
  };
  std::mt19937 gen(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sequence q = loadSequence(c.input, "", c.k, c.b);
    const int32_t n = q.textLength;
    int reachable = 0, dropped = 0;
    for (int trial = 0; trial < 600; ++trial) {
      const auto kind = static_cast<RepeatKind>(trial % 3);
      auto expected = [&](int32_t at) { return kind == complementedPalindrome ? q.complement[q.at(at)] : q.at(at); };
      // A copy whose 6 characters before the state agree, where there is one
      // (else any): the states of real candidates.
      int32_t i = 7 + static_cast<int32_t>(gen() % static_cast<unsigned>(n - 7));
      std::vector<int32_t> copies;
      for (int32_t at = 7; at + 7 < i; ++at) {
        bool agree = true;
        for (int32_t t = 1; t <= 6 && agree; ++t)
          agree = q.at(i - t) == (kind == forwardRepeat ? q.at(at - t) : expected(at + t));
        if (agree) copies.push_back(at);
      }
      int32_t j = copies.empty() ? static_cast<int32_t>(gen() % static_cast<unsigned>(i))
                                 : copies[gen() % copies.size()];
      int32_t l = 0;
      while (i < n && j >= 0 && q.at(i) == expected(j)) ++i, j += kind == forwardRepeat ? 1 : -1, ++l;
      if (i == n || j < 0) continue;
      SearchState full;
      full.exhaustive = true;
      const EditResult r = editSearch(full, q, kind, i, j, l);
      const int32_t score = r.extension - q.editCost * r.editCount - q.deletionCost * r.deletionCount;
      for (int32_t threshold = l; threshold <= score + 2; ++threshold) {
        SearchState st;
        const bool can = editSearchCanExceed(st, q, kind, i, j, l, threshold);
        if (score > threshold) {
          ASSERT_TRUE(can) << "kind " << kind << " i " << i << " j " << j << " l " << l << " threshold " << threshold
                           << " score " << score;
          ++reachable;
        } else {
          dropped += !can;
        }
      }
    }
    EXPECT_GT(reachable, 50);
    EXPECT_GT(dropped, 50);
  }
}

// The block tests on windows (the blocks, and the finer blocks of which two
// must match; by offset, on bit fields, or all offsets in vector lanes) drop
// no start whose first k bases align to the copy with at most b edits, given
// that the first bases differ; the finer test drops more.
TEST(SearchShortcuts, BlockTestsKeepEveryAlignableStart) {
  for (const auto& [k, b] : {std::pair{12, 3}, {8, 2}, {10, 1}, {16, 4}, {14, 3}, {9, 2}, {16, 2}, {16, 3}}) {
    SCOPED_TRACE(testing::Message() << "-o " << k << " " << b);
    const Sequence q = loadSequence(randomDna(1000, 1), "", k, b);
    const uint64_t* masks = &q.blockMasks[static_cast<size_t>(k * b)];
    const uint64_t* finerMasks = &q.finerMasks[static_cast<size_t>(k * (b + 1))];
    ASSERT_NE(finerMasks[0], 0u);
    const BlockFields fields(masks, b), finer(finerMasks, b + 1);
    // The search takes them as made once with the sequence.
    EXPECT_EQ(q.windowBlocks.add2, fields.add2);
    EXPECT_EQ(q.windowBlocks.tops2, fields.tops2);
    EXPECT_EQ(q.windowFinerBlocks.add2, finer.add2);
    EXPECT_EQ(q.windowFinerBlocks.tops2, finer.tops2);
    std::mt19937 gen(static_cast<unsigned>(k * 10 + b));
    int alignable = 0, keptByBlocks = 0, keptByBoth = 0;
    const int trials = 20000;
    for (int trial = 0; trial < trials; ++trial) {
      // A copy made from the text by up to b + 2 edits, or an unrelated one.
      std::vector<int> text(static_cast<size_t>(k + 2 * b)), copy;
      for (int& x : text) x = static_cast<int>(gen() % 4);
      if (trial % 4 == 0) {
        for (int x = 0; x < k + 2 * b; ++x) copy.push_back(static_cast<int>(gen() % 4));
      } else {
        copy = text;
        for (int e = static_cast<int>(gen() % static_cast<unsigned>(b + 3)); e > 0; --e) {
          const auto at = static_cast<ptrdiff_t>(gen() % static_cast<unsigned>(k));
          const unsigned op = gen() % 3;
          if (op == 0) copy[static_cast<size_t>(at)] = static_cast<int>(gen() % 4);
          else if (op == 1) copy.insert(copy.begin() + at, static_cast<int>(gen() % 4));
          else copy.erase(copy.begin() + at);
        }
        copy.resize(static_cast<size_t>(k + 2 * b), 0);
      }
      if (copy[0] == text[0]) copy[0] ^= 1 + static_cast<int>(gen() % 3); // the run stopped here
      uint64_t textWindow = 0, wide = 0;
      for (int x = 0; x < k + 2 * b; ++x) textWindow |= static_cast<uint64_t>(text[static_cast<size_t>(x)]) << (2 * x);
      for (int x = 0; x < b; ++x) wide |= static_cast<uint64_t>(gen() % 4) << (2 * x); // the bases before the copy
      for (int x = 0; x < k + b; ++x) wide |= static_cast<uint64_t>(copy[static_cast<size_t>(x)]) << (2 * (b + x));
      const bool aligns = prefixEditDistance(text, copy, k, b) <= b;
      const bool blocks = blocksMatchInWindows(textWindow, wide, masks, b, &fields);
      const bool both = blocksMatchInWindows(textWindow, wide, masks, b, &fields, &finer);
      EXPECT_EQ(blocks, blocksMatchInWindows(textWindow, wide, masks, b)) << trial;
      if (b <= 3) {
        const LaneFields laneFields(fields, b), laneFiner(finer, b);
        EXPECT_EQ(blocks, anyBlockInLanes(textWindow, wide, laneFields, nullptr)) << trial;
        EXPECT_EQ(both, anyBlockInLanes(textWindow, wide, laneFields, &laneFiner)) << trial;
      }
      EXPECT_TRUE(!both || blocks) << trial;
      if (aligns) {
        ASSERT_TRUE(both) << trial;
      }
      alignable += aligns, keptByBlocks += blocks, keptByBoth += both;
    }
    EXPECT_GT(alignable, trials / 10);
    if (b > 1) { // with one block the finer ones lie inside it
      EXPECT_LT(keptByBoth, keptByBlocks);
    }
  }
}

// On text the block test compares bytes: it keeps every start whose next r
// characters align to the copy with at most b edits (given that the first
// differ), in windows of up to 16 characters after the first and longer
// ones, near the ends of the buffer too, and drops most unrelated starts.
TEST(SearchShortcuts, TextBlockTestKeepsEveryAlignableStart) {
  std::mt19937 gen(12);
  std::string input;
  while (input.size() < 3000) {
    std::string line;
    for (int x = 0; x < 40; ++x) line += "acgt"[gen() % 4];
    input += line + "\n";
    for (int copies = 0; copies < 2; ++copies) { // two edited copies of it
      std::string copy = line;
      for (char& c : copy)
        if (gen() % 12 == 0) c = "acgtN"[gen() % 5];
      if (gen() % 2) copy.insert(gen() % copy.size(), 1, 'a');
      if (gen() % 2) copy.erase(gen() % copy.size(), 1);
      input += copy + "\n";
    }
  }
  for (const auto& [k, b] : {std::pair{12, 3}, {8, 2}, {8, 1}, {17, 2}, {20, 4}, {30, 3}, {16, 5}, {6, 5}, {15, 7}}) {
    SCOPED_TRACE(testing::Message() << "-o " << k << " " << b);
    const Sequence q = loadSequence(input, "", k, b);
    ASSERT_TRUE(q.packed.empty());
    const std::vector<int> all(q.text.begin(), q.text.end());
    int alignable = 0, dropped = 0, inlineTested = 0, inlineDropped = 0, droppedThere = 0;
    TextBlocks blocks;
    for (int trial = 0; trial < 20000; ++trial) {
      const auto i = static_cast<int32_t>(1 + gen() % static_cast<unsigned>(q.textLength - k));
      // A start on a copy of the text there, or anywhere before it.
      const auto j = static_cast<int32_t>(trial % 2 && i > 45 ? i - 41 - static_cast<int32_t>(gen() % 5)
                                                              : static_cast<int32_t>(gen() % static_cast<unsigned>(i)));
      if (q.text[static_cast<size_t>(i)] == q.text[static_cast<size_t>(j)]) continue; // the run stopped here
      std::vector<int> text(all.begin() + i, all.begin() + i + k);
      std::vector<int> copy(all.begin() + j, all.begin() + std::min<int32_t>(q.textLength, j + k + b));
      copy.resize(static_cast<size_t>(k + b), -1); // past the buffer's end nothing matches
      const bool aligns = prefixEditDistance(text, copy, k, b) <= b;
      const bool kept = someBlockMatches(q, forwardRepeat, i, j, k);
      EXPECT_EQ(aligns, prefixAlignsForward(q, i, j, k)) << i << " " << j;
      if (aligns) {
        ASSERT_TRUE(kept) << i << " " << j;
      }
      alignable += aligns;
      dropped += !kept;
      // The chain walk's inline form, with the finer blocks, where its reads
      // lie inside the text: it keeps every alignable start too, on either
      // path, and drops no fewer.
      if (k <= 17 && i + 17 <= q.textLength && j + 1 - b >= 0 && j + 1 + b + 16 <= q.textLength) {
        blocks.make(k, b);
        const auto* bytes = reinterpret_cast<const unsigned char*>(q.text.data());
        const bool inlineKept = textBlocksMatch<0>(bytes + i + 1, bytes + j + 1 - b, b, blocks, true);
        EXPECT_EQ(inlineKept, textBlocksMatch<0>(bytes + i + 1, bytes + j + 1 - b, b, blocks, false));
        // The forms unrolled for b (all offsets in one register for b <= 3).
        auto unrolled = [&](bool sse2) {
          switch (b) {
            case 1: return textBlocksMatch<1>(bytes + i + 1, bytes + j + 1 - b, b, blocks, sse2);
            case 2: return textBlocksMatch<2>(bytes + i + 1, bytes + j + 1 - b, b, blocks, sse2);
            case 3: return textBlocksMatch<3>(bytes + i + 1, bytes + j + 1 - b, b, blocks, sse2);
            default: return inlineKept;
          }
        };
        EXPECT_EQ(inlineKept, unrolled(true)) << i << " " << j;
        EXPECT_EQ(inlineKept, unrolled(false)) << i << " " << j;
        if (aligns) {
          ASSERT_TRUE(inlineKept) << i << " " << j;
        }
        EXPECT_TRUE(kept || !inlineKept) << i << " " << j;
        inlineTested += 1, inlineDropped += !inlineKept, droppedThere += !kept;
      }
    }
    EXPECT_GT(alignable, 500);
    if (4 * b <= k) { // (more edits align almost anything)
      EXPECT_GT(dropped, 5000);
    }
    if (k <= 17) {
      EXPECT_GT(inlineTested, 5000);
      if (b > 1 && k - 1 > b) { // finer blocks of more than one character
        EXPECT_GT(inlineDropped, droppedThere);
      }
    }
  }
}

}  // namespace

// The potentials table keeps 16 bits: a larger potential must come back as
// a bound no lower than it (the characters left), never as its low bits.
TEST(SearchShortcuts, PotentialTableNeverLowersABound) {
  PotentialTable table;
  struct Case {
    int32_t stored, left, expected;
  } cases[] = {{0, 10, 0}, {12, 40, 12}, {65534, 70000, 65534}, {65535, 65535, 65535}, {70000, 90000, 90000},
               {1 << 30, 1 << 30, 1 << 30}};
  uint64_t key = 1;
  for (const Case& c : cases) {
    ASSERT_TRUE(table.insert(key, c.stored));
    EXPECT_EQ(table.find(key, c.left), c.expected) << c.stored;
    ++key;
  }
  EXPECT_EQ(table.find(key, 5), -1); // never stored
  table.clear();
  EXPECT_EQ(table.find(1, 10), -1); // cleared with the position
  // Its 16-bit generations wrap: an entry of 65,536 clears ago is gone too.
  ASSERT_TRUE(table.insert(7, 3));
  for (int k = 0; k < 65536; ++k) table.clear();
  EXPECT_EQ(table.find(7, 10), -1);
}

// Edits along a path whose copy stays behind the text, tried one by one: the
// reference for closeBehindAligns.
bool behindPathAligns(const std::vector<char>& s, int32_t i, int32_t j, int32_t r, int32_t most) {
  if (r == 0) return true;
  if (j < static_cast<int32_t>(s.size()) && s[static_cast<size_t>(i)] == s[static_cast<size_t>(j)] &&
      behindPathAligns(s, i + 1, j + 1, r - 1, most))
    return true;
  if (most == 0) return false;
  if (j < static_cast<int32_t>(s.size()) && behindPathAligns(s, i + 1, j + 1, r - 1, most - 1)) return true; // substitution
  if (behindPathAligns(s, i + 1, j, r - 1, most - 1)) return true;                                            // insertion
  return j + 1 < i && behindPathAligns(s, i, j + 1, r, most - 1);                                             // deletion
}

// Where the copy lies at most b characters behind the text, alignment must not
// let it catch up: on periodic, broken and random DNA, the table with its
// left-out cells against every edit path.
TEST(SearchShortcuts, CloseCopiesAlignOnlyBehindTheText) {
  std::mt19937 gen(5);
  int aligned = 0, refused = 0;
  for (const std::string unit : {"a", "ca", "tta", "gata"}) {
    std::string s;
    for (int n = 0; n < 40; ++n) s += n % 7 == 3 ? std::string(1, "acgt"[gen() % 4]) : unit;
    s += randomDna(60, 9);
    const Sequence q = loadSequence(s, "", 12, 3);
    for (int32_t i = 4; i + 12 <= q.textLength; ++i)
      for (int32_t d = 1; d <= 3; ++d)
        for (int32_t r : {4, 12}) {
          const bool expected = behindPathAligns(q.text, i, i - d, r, 3);
          ASSERT_EQ(closeBehindAligns(q, i, i - d, r, 3), expected) << unit << " i " << i << " d " << d << " r " << r;
          (expected ? aligned : refused)++;
        }
  }
  EXPECT_GT(aligned, 100);
  EXPECT_GT(refused, 100);
}

// The pruning tables fill up in long arrays of short copies (a position there
// asks for hundreds of thousands of states). A full table is cleared and the
// pruning goes on: a large search explores exactly as many nodes after tables
// that earlier candidates of its position filled as after empty ones (it
// would otherwise run on without potentials, into the effort limit).
TEST(SearchShortcuts, FullTablesKeepThePruning) {
  const Sequence q = loadSequence(lowComplexityDna(2, 4000, 11));
  auto nodesOf = [&](int32_t i, int32_t j, bool fill) {
    SearchState st;
    st.smallTree = st.potentialTree = st.largeTree = 0;
    if (fill) {
      // States of a part of the text no search here reaches.
      for (int32_t k = 0; !st.potentials.full(); ++k) st.potentials.insert(potentialKey(forwardRepeat, 1 << 24, k), 1);
      SubtreeKey key;
      key.i = 1 << 24;
      for (key.j = 0; !st.subtrees.full(); ++key.j) st.subtrees.insert(key, {0, 0, 0, 0});
    }
    const EditResult r = editSearch(st, q, forwardRepeat, i, j, 0);
    EXPECT_EQ(st.cutSearches, 0);
    return std::pair{st.exploredNodes, r.extension};
  };
  for (const auto& [i, j] : {std::pair{3000, 1000}, {3500, 2001}}) {
    const auto empty = nodesOf(i, j, false);
    EXPECT_GT(empty.first, 500); // a search that leans on its tables
    EXPECT_EQ(nodesOf(i, j, true), empty) << i << " " << j;
  }
}

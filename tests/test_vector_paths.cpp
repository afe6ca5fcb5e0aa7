// The vector paths of the search against their generic twins: the dispatcher
// obeys its override, each byte-wise kernel equals its twin, and the search
// and the word index give the same results under every instruction set the
// processor has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "lib/common/instruction_set.h"
#include "lib/compress/search_vectors.h"
#include "lib/compress/word_index.h"
#include "pack_fixtures.h"

namespace {

// The sets this processor can run, narrowest first.
std::vector<InstructionSet> runnableSets() {
  std::vector<InstructionSet> sets;
  for (InstructionSet s : {InstructionSet::generic, InstructionSet::sse2, InstructionSet::avx2})
    if (hasInstructions(s)) sets.push_back(s);
  return sets;
}

}  // namespace

// The suites run again under ZOR_INSTRUCTION_SET=generic and =sse2: there the
// search must really take the narrower paths.
TEST(VectorPaths, TheOverrideCapsTheChoice) {
  const char* asked = std::getenv("ZOR_INSTRUCTION_SET");
  const std::string_view name = asked ? asked : "";
  if (name == "generic") {
    EXPECT_EQ(instructionSet(), InstructionSet::generic);
  }
  if (name == "sse2") {
    EXPECT_FALSE(hasInstructions(InstructionSet::avx2));
  }
  EXPECT_EQ(Sequence{}.instructions, instructionSet()); // a text's search takes the dispatcher's choice
}

TEST(VectorPaths, OwnerMasksOfTheTwinsAgree) {
  // Position x owned by x % 16, so owner t holds positions t and t + 16.
  uint8_t cycle[16];
  for (int b = 0; b < 16; ++b) cycle[b] = static_cast<uint8_t>((2 * b % 16) | ((2 * b + 1) % 16) << 4);
  for (uint8_t t = 0; t < 16; ++t) EXPECT_EQ(ownedInBlockGeneric(cycle, t), (1u << t) | (1u << (t + 16))) << int{t};
#if defined(__SSE2__)
  if (!hasInstructions(InstructionSet::sse2)) GTEST_SKIP() << "no SSE2";
  std::mt19937 gen(4);
  for (int trial = 0; trial < 200; ++trial) {
    uint8_t owners[16];
    const unsigned spread = trial % 2 ? 16 : 3; // few owners: long runs of one
    for (uint8_t& b : owners) b = static_cast<uint8_t>(gen() % spread | (gen() % spread) << 4);
    for (uint8_t t = 0; t < 16; ++t) ASSERT_EQ(ownedInBlockSse2(owners, t), ownedInBlockGeneric(owners, t)) << trial;
  }
  for (uint8_t t = 0; t < 16; ++t) EXPECT_EQ(ownedInBlockSse2(cycle, t), ownedInBlockGeneric(cycle, t));
#endif
}

TEST(VectorPaths, EqualPositionsOfTheTwinsAgree) {
  EXPECT_EQ(equalPositionsGeneric(reinterpret_cast<const unsigned char*>("acgta"), 5, 'a'), 0b10001u);
#if defined(__SSE2__)
  if (!hasInstructions(InstructionSet::sse2)) GTEST_SKIP() << "no SSE2";
  std::mt19937 gen(5);
  std::vector<unsigned char> text(64);
  for (int32_t length = 1; length <= 64; ++length) {
    for (unsigned char& c : text) c = "acgtn"[gen() % 5];
    const int chunks = (length + 15) / 16;
    const uint64_t within = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    for (unsigned char ch : {'a', 'c', 'g', 't', 'n', 'x'})
      ASSERT_EQ(equalPositionsSse2(text.data(), chunks, ch) & within, equalPositionsGeneric(text.data(), length, ch))
          << length << " " << ch;
  }
#endif
}

// Every prepared search (block tests in lanes or not, alignments in lanes or
// one by one, the pattern compare) under each set equals the generic one at
// the positions the walk visits, at edit densities whose block tests take
// each form.
// Blocks of bytes at several offsets: a hand-made case, then the twins on
// random bytes over few letters (so that blocks match now and then).
TEST(VectorPaths, BlockEqualityOfTheTwinsAgree) {
  const auto* chars = reinterpret_cast<const unsigned char*>("xacgtacgtacgtacgtN");
  const auto* copy = reinterpret_cast<const unsigned char*>("..acgtTTTTTTTTTTTTTTTTT");
  const uint32_t front = 0b11110, back = 0b11110u << 8;
  EXPECT_TRUE(someBlockEqualGeneric(chars, copy, 2, &front, 1));   // bytes 1-4 at offset 1
  EXPECT_FALSE(someBlockEqualGeneric(chars, copy, 1, &front, 1));  // not at offset 0
  EXPECT_FALSE(someBlockEqualGeneric(chars, copy, 7, &back, 1));
#if defined(__SSE2__)
  if (!hasInstructions(InstructionSet::sse2)) GTEST_SKIP() << "no SSE2";
  std::mt19937 gen(6);
  int matched = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    unsigned char a[16], b[40];
    for (unsigned char& c : a) c = "acgt"[gen() % 4];
    for (unsigned char& c : b) c = "acgt"[gen() % 4];
    const auto offsets = static_cast<int32_t>(1 + gen() % 25);
    const auto blocks = static_cast<int32_t>(1 + gen() % 5);
    uint32_t bits[5];
    for (uint32_t& m : bits) {
      const unsigned length = 1 + gen() % 5, at = gen() % (17 - length);
      m = ((1u << length) - 1) << at;
    }
    const bool generic = someBlockEqualGeneric(a, b, offsets, bits, blocks);
    ASSERT_EQ(someBlockEqualSse2(a, b, offsets, bits, blocks), generic) << trial;
    matched += generic;
  }
  EXPECT_GT(matched, 400);
  EXPECT_LT(matched, 3600);
#endif
}

TEST(VectorPaths, SearchesAgreeUnderEverySet) {
  for (const auto& [k, b] : {std::pair{12, 3}, {10, 1}, {16, 4}, {24, 2}}) {
    SCOPED_TRACE(testing::Message() << "-o " << k << " " << b);
    Sequence q = loadSequence(plantedDna(100000, 60, static_cast<unsigned>(k + b), 4000, 300), "", k, b);
    WordIndex w = indexOf(q);
    std::vector<PositionResult> generic;
    int repeats = 0;
    for (InstructionSet set : runnableSets()) {
      q.instructions = set;
      SearchState st;
      size_t visit = 0;
      for (int32_t g = 0; g < q.textLength; ++visit) {
        PositionResult r;
        searchAhead(st, q, w, g, r);
        const int32_t next = r.gain > 0 ? g + r.info.repeatLength + q.minRepeatLength : g + 1;
        if (set == InstructionSet::generic) {
          repeats += r.gain > 0;
          generic.push_back(std::move(r));
        } else {
          ASSERT_LT(visit, generic.size());
          const PositionResult& expected = generic[visit];
          ASSERT_EQ(r.gain, expected.gain) << static_cast<int>(set) << " at " << g;
          if (r.gain > 0) expectSameRepeat(r, expected, g);
        }
        g = next;
      }
      EXPECT_EQ(visit, generic.size());
    }
    EXPECT_GT(repeats, 50);
  }
}

// The word index of text (owners kept in nibbles, scanned 32 at a time) on
// several threads, under each set.
TEST(VectorPaths, WordIndexAgreesUnderEverySet) {
  std::string text;
  std::mt19937 gen(9);
  while (text.size() < 120000) text += "word" + std::to_string(gen() % 3000) + (gen() % 7 == 0 ? ".\n" : " ");
  Sequence q = loadSequence(text);
  ASSERT_FALSE(q.dna);
  q.instructions = InstructionSet::generic;
  WordIndex one = indexOf(q, 1);
  for (InstructionSet set : runnableSets()) {
    q.instructions = set;
    WordIndex many = indexOf(q, 5);
    EXPECT_EQ(one.chainStart, many.chainStart) << static_cast<int>(set);
    EXPECT_EQ(one.positions, many.positions) << static_cast<int>(set);
  }
}

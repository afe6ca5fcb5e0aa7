// The compressor's read-only view of the text: reference and input with the
// alphabet and every coding parameter, and the runs of equal characters a copy
// of each kind makes in it.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/common/format.h"

#include "lib/common/alphabet.h"
#include "lib/common/instruction_set.h"
#include "lib/compress/block_fields.h"
#include "lib/compress/packed_dna.h"

// The loaded text and every coding parameter; fixed once loading is done and
// read-only during the walk.
struct Sequence {
  std::vector<char> text;   // reference followed by input, no terminator
  int32_t referenceLength = 0;
  int32_t inputLength = 0;
  int32_t textLength = 0;      // referenceLength + inputLength
  Alphabet alphabet;

  int withReference = 0;        // a reference was given
  int approximate = 1;        // approximate repeats
  int dna = 0;        // DNA
  int16_t windowLength = 12;           // window length of the edit-density rule
  int16_t windowEdits = 3;            // edits allowed within one window
  // The work one position's search may take (-1: no limit): the nodes its
  // edit searches and bound tests explore and the states of their potentials,
  // together. Past it the position keeps the best repeat found so far.
  int64_t effortLimit = -1;

  int32_t wordLength = 0;         // word length
  int32_t bitsPerSymbol = 0;         // bits per symbol index
  int32_t wordValueCount = 0;          // number of word values (keys when keyed); also the "no word" mark
  // Where the direct word table would be too large, the words are keyed:
  // wordKey[p] is the rank of the word at p among the distinct words of the
  // text in ascending order of value, for every p <= textLength - wordLength, and
  // wordValueCount their number (see keyWords). Empty: the word values are the keys.
  std::vector<int32_t> wordKey;
  int32_t minRepeatLength = 0;
  int32_t lengthFieldBits = 0;
  int32_t maxLengthField = 0;
  int32_t minCompressionGain = 0;
  int16_t editCost = 0;          // cost factor of a substitution or insertion
  int16_t deletionCost = 0;          // cost factor of a deletion
  double literalBits = 0;     // log2(symbolCount): bits of one literal in the gain
  // hopelessBelow[m]: the largest s >= 0 with trunc((wordLength + s) * literalBits) <= m,
  // or -1 when there is none (for m below its size).
  std::vector<int32_t> hopelessBelow;
  // blockMasks[r * b + t] (r < 30, DNA): the two bits per base of block t of
  // the b disjoint blocks that cut bases 1 .. r - 1 of an r-base window, the
  // first (r - 1) % b one base longer; all 0 where a block would be shorter
  // than two bases.
  std::vector<uint64_t> blockMasks;
  // finerMasks[r * (b + 1) + t]: the same for b + 1 blocks.
  std::vector<uint64_t> finerMasks;
  // The blocks and finer blocks of k bases as bit fields, where k <= 16
  // and they exist (all 0 otherwise); in lanes where b <= 3 as well.
  BlockFields windowBlocks, windowFinerBlocks;
  LaneFields windowBlockLanes, windowFinerLanes;

  // palindrome() of every byte, for the backward kinds' inner loops.
  unsigned char complement[256] = {};
  PackedText packed; // DNA only: the text two bits per base
  // The vector instructions the search of this text uses: the dispatcher's
  // choice, taken once with the text (tests set another to run its path).
  InstructionSet instructions = instructionSet();

  unsigned char at(int32_t i) const { return static_cast<unsigned char>(text[static_cast<size_t>(i)]); }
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
// expected character: forward the one at j + k, complemented palindrome the
// complement of the one at j - k, reversed the one at j - k. The caller keeps
// i + limit <= textLength and the copy inside the buffer (for the backward
// kinds, limit <= j + 1).
inline int32_t copyRun(const Sequence& q, RepeatKind kind, int32_t i, int32_t j, int32_t limit) {
  if (!q.packed.empty()) return q.packed.run(kind, i, j, limit);
  if (kind == forwardRepeat) return matchRun(q.text.data(), i, j, limit);
  int32_t k = 0;
  while (k < limit && q.at(i + k) == (kind == complementedPalindrome ? q.complement[q.at(j - k)] : q.at(j - k))) ++k;
  return k;
}

// Rules of the compressed file that the compressor and the decompressor share:
// the repeat kinds and edit operations as the records number them, the limits,
// the scratch file, and the coding parameters that follow from the header.
#pragma once
#include <bit>
#include <cstdint>

#include "lib/common/fibonacci_code.h"

// The kind of a repeat: how its copy is read from the text.
enum RepeatKind : uint8_t {
  forwardRepeat = 0,          // forwards, character for character
  complementedPalindrome = 1, // backwards, each character complemented
  reversedRepeat = 2,         // backwards, as it stands
};

// One edit of an approximate repeat.
enum EditOperation : uint8_t {
  editSubstitution = 0, // one character in place of the copy's
  editInsertion = 1,    // one character, the copy stays
  editDeletion = 2,     // the copy skips one character
};

// The largest text either program handles: positions, counts and distances are
// Fibonacci-coded, whose largest value is kMaxFiboValue.
inline constexpr int32_t kMaxTextLength = kMaxFiboValue - 1;

// The scratch file both programs create in the working directory (and the
// compressor's reference name when none is given).
inline constexpr const char* kScratchFileName = "temp.temp";

// Number of binary digits of x: the width of a field holding 0..x. 0 (and,
// from a damaged file, anything below) takes 1 bit.
constexpr int bitWidth(int64_t x) { return x <= 0 ? 1 : static_cast<int>(std::bit_width(static_cast<uint64_t>(x))); }

// Bits of one symbol index: the smallest b with 2^b >= size (0 for 0 or 1 symbols).
constexpr int symbolBits(int size) {
  int bits = 0;
  while ((1 << bits) < size) ++bits;
  return bits;
}

// How a record codes its repeat's length: the excess over minRepeatLength in
// bitsForLength bits, whose largest value maxForLength escapes to a Fibonacci
// continuation. Follows from the word length and whether the text is DNA.
struct LengthCoding {
  int64_t minRepeatLength;
  int bitsForLength;
  int64_t maxForLength;
};
constexpr LengthCoding lengthCoding(int64_t wordLength, bool dna) {
  LengthCoding c{};
  if (dna) {
    c.minRepeatLength = wordLength + wordLength / 2 + 1;
    c.bitsForLength = wordLength <= 4 ? 4 : wordLength <= 6 ? 5 : wordLength <= 8 ? 6 : 7;
  } else {
    c.minRepeatLength = 2 * wordLength;
    c.bitsForLength = bitWidth(wordLength) + 3;
  }
  c.maxForLength = (int64_t{1} << c.bitsForLength) - 1;
  return c;
}
